/*
 * Checks and normalizes the remote root and matches paths against "*" patterns. `zlozky` splits at
 * "/" and skips empty components. `znaky` lowercases text and decodes it into code points, so
 * matching compares whole characters without regard to case. `over_koren` trims the root, requires
 * a leading "/", rejects control characters and backslashes, drops "." components and refuses
 * "..". The lookups return the first matching pattern, with the protected list searched before the
 * secret one.
 */
#include "claude/cesty.h"

#include <glib.h>

#include "zaklad/text.h"

namespace tarvenida {

namespace {

// Control characters (C0, DEL and C1) and the backslash.
bool ma_zakazany_znak(std::string_view s) {
    // Invalid bytes are replaced first, so stepping with `g_utf8_next_char` only walks valid
    // sequences.
    const std::string t = utf8_nahrad(s);
    for (const char* p = t.data(); p < t.data() + t.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c <= 31 || (c >= 127 && c <= 159) || c == '\\') return true;
    }
    return false;
}

std::vector<std::string_view> zlozky(std::string_view s) {
    std::vector<std::string_view> v;
    while (!s.empty()) {
        auto lomka = s.find('/');
        std::string_view z = s.substr(0, lomka);
        // Leading, trailing and doubled slashes give empty pieces, which are skipped: "//a/b/"
        // yields {a, b}.
        if (!z.empty()) v.push_back(z);
        if (lomka == std::string_view::npos) break;
        s.remove_prefix(lomka + 1);
    }
    return v;
}

std::u32string znaky(std::string_view s) {
    const std::string male = male_pismena(s);
    std::u32string v;
    for (const char* p = male.data(); p < male.data() + male.size(); p = g_utf8_next_char(p))
        v.push_back(g_utf8_get_char(p));
    return v;
}

}  // namespace

Vysledok<std::string> over_koren(std::string_view koren) {
    const std::string t = orez_medzery(koren);
    if (t.empty() || t.front() != '/') return Chyba{"koreň musí začínať lomkou (napr. /www): „" + t + "“"};
    if (ma_zakazany_znak(t)) return Chyba{"koreň obsahuje nepovolený znak"};
    std::string normalny;
    for (std::string_view z : zlozky(t)) {
        if (z == ".") continue;
        if (z == "..") return Chyba{"koreň nesmie obsahovať .."};
        normalny += "/";
        normalny += z;
    }
    // "/www/./site/" becomes "/www/site"; "/" or "/." leaves nothing, which gives "/".
    return normalny.empty() ? std::string("/") : normalny;
}

bool zhoda_hviezdicky(std::string_view vzor_text, std::string_view meno_text) {
    const std::u32string vzor = znaky(vzor_text), meno = znaky(meno_text);
    size_t v = 0, m = 0;
    std::optional<size_t> hviezda;
    size_t m_pri_hviezde = 0;
    while (m < meno.size()) {
        // On a mismatch after a star, the star takes one more character and matching resumes just
        // after it. For "*.txt" against "a.txt", '.' fails on 'a', the star takes 'a', and the
        // rest matches.
        if (v < vzor.size() && vzor[v] == U'*') {
            hviezda = v++;
            m_pri_hviezde = m;
        } else if (v < vzor.size() && vzor[v] == meno[m]) {
            ++v;
            ++m;
        } else if (hviezda) {
            v = *hviezda + 1;
            m = ++m_pri_hviezde;
        } else {
            return false;
        }
    }
    while (v < vzor.size() && vzor[v] == U'*') ++v;
    return v == vzor.size();
}

bool zodpoveda_vzoru(std::string_view cesta, std::string_view vzor) {
    const std::string orezany = orez_medzery(vzor);
    const auto casti_vzoru = zlozky(orezany);
    if (casti_vzoru.empty()) return false;
    const auto casti_cesty = zlozky(cesta);
    if (casti_vzoru.size() == 1) {
        for (std::string_view z : casti_cesty)
            if (zhoda_hviezdicky(casti_vzoru[0], z)) return true;
        return false;
    }
    if (casti_cesty.size() < casti_vzoru.size()) return false;
    for (size_t i = 0; i < casti_vzoru.size(); ++i)
        if (!zhoda_hviezdicky(casti_vzoru[i], casti_cesty[i])) return false;
    return true;
}

std::optional<std::string> najdi_vzor(std::string_view cesta, const std::vector<std::string>& vzory) {
    for (const auto& v : vzory)
        if (zodpoveda_vzoru(cesta, v)) return v;
    return std::nullopt;
}

std::optional<std::string> najdi_chraneny_alebo_tajny_vzor(std::string_view cesta,
                                                           const std::vector<std::string>& chranene,
                                                           const std::vector<std::string>& tajne) {
    // A path matched by both lists reports the protected pattern.
    if (auto v = najdi_vzor(cesta, chranene)) return v;
    return najdi_vzor(cesta, tajne);
}

}  // namespace tarvenida
