// The journal's line reader and line splitting on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "claude/dennik.h"
#include "zaklad/json.h"
#include "zaklad/text.h"

using namespace tarvenida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A record read back writes and reads again as the same record; bytes that are not UTF-8
    // never read as one, and with them replaced the line reads (or not) without a fault.
    if (!je_utf8(text)) {
        if (citaj_zaznam(text)) std::abort();
        (void)citaj_zaznam(utf8_nahrad(text));
    }
    if (auto z = citaj_zaznam(text)) {
        auto znova = citaj_zaznam(zapis(zaznam_json(*z)));
        if (!znova || !(*znova == *z)) std::abort();
    }
    // Trimming keeps the newest lines that fit, each ended by one line feed, and no more.
    auto riadky = riadky_dennika(text);
    const std::uintmax_t najviac = size / 2;
    std::string novsie = novsie_riadky(text, najviac);
    auto po = riadky_dennika(novsie);
    if (novsie.size() > najviac || po.size() > riadky.size()) std::abort();
    if (!novsie.empty() && novsie.back() != '\n') std::abort();
    for (std::size_t i = 0; i < po.size(); ++i) {
        std::string_view r = riadky[riadky.size() - po.size() + i];
        // A carriage return the line still ends with turns into part of its new line end.
        if (r.ends_with('\r')) r.remove_suffix(1);
        if (po[i] != r) std::abort();
    }
    if (po.size() < riadky.size() && novsie.size() + riadky[riadky.size() - po.size() - 1].size() + 1 <= najviac)
        std::abort();
    return 0;
}
