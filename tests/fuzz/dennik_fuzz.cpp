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
    // Trimming keeps the newest lines that fit, each ended by one line feed, and no more: a
    // line over the bound by itself is left out alone, the older ones still kept while they fit.
    auto riadky = riadky_dennika(text);
    const std::uintmax_t najviac = size / 2;
    std::string novsie = novsie_riadky(text, najviac);
    auto po = riadky_dennika(novsie);
    if (novsie.size() > najviac || po.size() > riadky.size()) std::abort();
    if (!novsie.empty() && novsie.back() != '\n') std::abort();
    auto sam_nad_hranicou = [&](std::string_view r) { return r.size() + 1 > najviac; };
    std::size_t j = riadky.size();
    for (std::size_t i = po.size(); i > 0; --i) {
        for (;;) {
            if (j == 0) std::abort();
            std::string_view r = riadky[--j];
            // A carriage return the line still ends with turns into part of its new line end.
            if (r.ends_with('\r')) r.remove_suffix(1);
            if (po[i - 1] == r && !sam_nad_hranicou(riadky[j])) break;
            if (!sam_nad_hranicou(riadky[j])) std::abort();  // a line that fitted was skipped
        }
    }
    // The first older line that could fit by itself did not fit beside the kept ones.
    while (j > 0 && sam_nad_hranicou(riadky[j - 1])) --j;
    if (j > 0 && novsie.size() + riadky[j - 1].size() + 1 <= najviac) std::abort();
    return 0;
}
