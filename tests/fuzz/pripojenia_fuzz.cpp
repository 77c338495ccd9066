// The mount table's reader on arbitrary text: never a crash; every record it takes is written
// back as the kernel would write it and read again to the same record; a path's mount is one
// the table holds, whose point holds the path.
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "zaklad/pripojenia.h"

using namespace tarvenida;

namespace {

// As the kernel escapes a name: a space, tab, line feed and backslash as \ooo.
std::string escapuj(std::string_view s) {
    std::string v;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            const unsigned char u = static_cast<unsigned char>(c);
            v += '\\';
            v += char('0' + (u >> 6));
            v += char('0' + ((u >> 3) & 7));
            v += char('0' + (u & 7));
        } else {
            v += c;
        }
    }
    return v;
}

std::string riadok(const Pripojenie& p) {
    std::string v = std::to_string(p.id) + " " + std::to_string(p.rodic) + " " + std::to_string(major(p.zariadenie)) +
                    ":" + std::to_string(minor(p.zariadenie)) + " " + escapuj(p.koren) + " " + escapuj(p.bod) + " " +
                    p.volby;
    for (const auto& o : p.volitelne) v += " " + o;
    v += " - " + escapuj(p.typ) + " " + escapuj(p.zdroj) + " ";
    for (size_t i = 0; i < p.volby_systemu.size(); ++i) v += (i ? "," : "") + p.volby_systemu[i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t i = 0, cislo = 0;
    std::optional<size_t> neprecitany;
    while (i <= text.size()) {
        size_t k = text.find('\n', i);
        if (k == std::string_view::npos) k = text.size();
        ++cislo;
        if (auto p = citaj_riadok_pripojenia(text.substr(i, k - i))) {
            if (!p->bod.starts_with('/') || p->koren.empty() || p->typ.empty()) std::abort();
            auto znova = citaj_riadok_pripojenia(riadok(*p));
            if (!znova || *znova != *p) std::abort();
        } else if (k > i && !neprecitany) {
            neprecitany = cislo;
        }
        i = k + 1;
    }
    const TabulkaPripojeni t(text);
    // A line left out is never passed over in silence.
    if (t.neprecitany_riadok() != neprecitany) std::abort();
    for (const auto& p : t.zaznamy()) {
        for (const std::string& c : {p.bod, p.bod + "/x"}) {
            const Pripojenie* m = t.podla_cesty(c);
            if (m && (!je_v_mieste(c, m->bod) || m < t.zaznamy().data() || m >= t.zaznamy().data() + t.zaznamy().size()))
                std::abort();
            if (auto miesto = t.miesto_cesty(c); miesto.has_value() != (m != nullptr)) std::abort();
        }
    }
    return 0;
}
