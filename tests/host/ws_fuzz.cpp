// The channel's frame reader against arbitrary bytes: the first byte sets the size of the
// pieces the rest arrives in, as a socket hands them over.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http.h"
#include "zaklad/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvenida::testhost;
    if (size == 0) return 0;
    constexpr size_t kNajviac = 1024;  // small, so that the size limits are reached
    const size_t kus = 1 + data[0] % 64;
    std::string_view vstup(reinterpret_cast<const char*>(data + 1), size - 1);

    auto r = citaj_ramec(vstup, kNajviac);
    if (auto* f = std::get_if<RamecWs>(&r))
        if (f->dlzka > vstup.size() || f->data.size() > kNajviac) __builtin_trap();

    CitacWs citac(kNajviac);
    std::optional<ChybaWs> chyba;
    for (size_t od = 0; od < vstup.size(); od += kus) {
        citac.pridaj(vstup.substr(od, kus));
        for (;;) {
            auto v = citac.dalsia();
            if (auto* s = std::get_if<SpravaWs>(&v)) {
                if (chyba) __builtin_trap();  // nothing is read after an error
                if (s->op == OpWs::text && (s->data.size() > kNajviac || !tarvenida::je_utf8(s->data)))
                    __builtin_trap();
                if (s->op != OpWs::text && s->data.size() > 125) __builtin_trap();
                continue;
            }
            if (auto* ch = std::get_if<ChybaWs>(&v)) {
                if (chyba && chyba->kod != ch->kod) __builtin_trap();
                chyba = *ch;
            }
            break;
        }
    }
    return 0;
}
