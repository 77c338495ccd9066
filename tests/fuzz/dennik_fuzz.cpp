// The journal's line reader and line splitting on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "claude/dennik.h"
#include "zaklad/json.h"

using namespace tarvenida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A record read back writes and reads again as the same record.
    if (auto z = citaj_zaznam(text)) {
        auto znova = citaj_zaznam(zapis(zaznam_json(*z)));
        if (!znova || !(*znova == *z)) std::abort();
    }
    // Halving keeps the newer lines, each ended by one line feed.
    auto riadky = riadky_dennika(text);
    std::string polovica = polovica_dennika(text);
    auto po = riadky_dennika(polovica);
    if (!riadky.empty()) {
        if (po.size() != riadky.size() - riadky.size() / 2) std::abort();
        // A carriage return ending the unterminated last line turns into part of the line end.
        std::string_view posledny = riadky.back();
        if (posledny.ends_with('\r')) posledny.remove_suffix(1);
        if (po.back() != posledny) std::abort();
    }
    if (polovica.empty() || polovica.back() != '\n') std::abort();
    return 0;
}
