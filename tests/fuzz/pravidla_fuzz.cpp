// The remote path normaliser and the pattern matcher on arbitrary text: a path let through
// never leaves its root, and a name made safe for display never breaks a line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "claude/cesty_pravidla.h"
#include "zaklad/text.h"

using namespace tarvenida;

namespace {

bool ma_riadiaci(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return s.find("\xc2\x85") != std::string::npos || s.find("\xe2\x80\xa8") != std::string::npos ||
           s.find("\xe2\x80\xa9") != std::string::npos;
}

// What a remote path may never hold: C0 and C1 controls, DEL.
bool ma_zakazany(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // First line: the root; the rest: the path (and the pattern).
    const size_t lf = text.find('\n');
    const std::string koren = lf == std::string::npos ? "/www" : text.substr(0, lf);
    const std::string cesta = lf == std::string::npos ? text : text.substr(lf + 1);

    if (auto k = over_koren(koren)) {
        if (k->empty() || k->front() != '/' || (k->size() > 1 && k->back() == '/')) std::abort();
        // The stored root is the root in force: it reads back as itself.
        if (auto znova = over_koren(*k); !znova || *znova != *k) std::abort();
        if (auto v = over_vzdialenu_cestu(*k, cesta)) {
            const std::string& rel = v->rel;
            if (v->na_serveri != cesta_na_serveri(*k, rel)) std::abort();
            if (!v->na_serveri.starts_with(*k)) std::abort();
            if (rel.starts_with("/") || rel.ends_with("/") || rel.find("//") != std::string::npos) std::abort();
            if (("/" + rel + "/").find("/../") != std::string::npos) std::abort();
            if (("/" + rel + "/").find("/./") != std::string::npos) std::abort();
            if (rel.find('\\') != std::string::npos || ma_zakazany(rel)) std::abort();
            // The normal form is a fixed point, relative and absolute (blanks at its ends
            // and a leading "~" aside: the whole path is trimmed, not each component, and only a
            // relative path may not start with "~").
            if (orez_medzery(rel) != rel || rel.starts_with("~")) return 0;
            auto znova = over_vzdialenu_cestu(*k, rel);
            if (!znova || znova->rel != rel) std::abort();
            auto absolutna = over_vzdialenu_cestu(*k, v->na_serveri);
            if (!absolutna || absolutna->rel != rel) std::abort();
            // A path always matches a pattern equal to itself.
            if (!rel.empty() && !zodpoveda_vzoru(rel, rel)) std::abort();
            // A blank at either end that touches a name is never trimmed onto the name
            // without it: such a path is refused, only blanks set off by "/" go.
            const std::string t = orez_medzery(cesta);
            if (je_utf8(cesta) && !t.empty() &&
                ((!cesta.starts_with(t) && t.front() != '/') || (!cesta.ends_with(t) && t.back() != '/')))
                std::abort();
        }
    }
    (void)zodpoveda_vzoru(koren, cesta);
    (void)zhoda_hviezdicky(cesta, koren);
    if (ma_riadiaci(bezpecny_nazov(text))) std::abort();
    const std::string obsah = bezpecny_obsah(text);
    for (size_t i = 0; i < obsah.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(obsah[i]);
        if (c < 0x20 && c != '\n' && c != '\t' && !(c == '\r' && i + 1 < obsah.size() && obsah[i + 1] == '\n'))
            std::abort();
    }
    return 0;
}
