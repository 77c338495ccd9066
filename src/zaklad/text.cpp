#include "zaklad/text.h"

#include <glib.h>

#include <cstdio>
#include <memory>

namespace tarvenida {

std::string utf8_nahrad(std::string_view s) {
    if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return std::string(s);
    // Invalid sequences become U+FFFD; the unique_ptr frees GLib's copy once it has been copied
    // into the returned string.
    std::unique_ptr<gchar, decltype(&g_free)> v(g_utf8_make_valid(s.data(), gssize(s.size())), g_free);
    return v.get();
}

// Trailing slashes are dropped except a lone "/": "/a/b/" gives {"/a","b"}, "/x" gives {"/","x"},
// "meno" gives {".","meno"} and "/" gives {"/",""}.
std::pair<std::string, std::string> priecinok_a_meno(std::string c) {
    while (c.size() > 1 && c.back() == '/') c.pop_back();
    const size_t lomka = c.rfind('/');
    if (lomka == std::string::npos) return {".", c};
    return {lomka == 0 ? "/" : c.substr(0, lomka), c.substr(lomka + 1)};
}

bool rovnake_bez_velkosti(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Only ASCII letters are folded; every other byte must match exactly.
    auto male = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (male(a[i]) != male(b[i])) return false;
    return true;
}

std::string male_pismena(std::string_view s) {
    std::string platny = utf8_nahrad(s);
    std::unique_ptr<gchar, decltype(&g_free)> v(g_utf8_strdown(platny.data(), gssize(platny.size())), g_free);
    return v.get();
}

std::string orez_medzery(std::string_view s) {
    std::string t = utf8_nahrad(s);
    const char* zaciatok = t.data();
    const char* koniec = t.data() + t.size();
    while (zaciatok < koniec && g_unichar_isspace(g_utf8_get_char(zaciatok))) zaciatok = g_utf8_next_char(zaciatok);
    // Walks back one whole character at a time; a null from g_utf8_find_prev_char means no
    // character start remains after `zaciatok`, which ends the trim.
    while (koniec > zaciatok) {
        const char* pred = g_utf8_find_prev_char(zaciatok, koniec);
        if (!pred || !g_unichar_isspace(g_utf8_get_char(pred))) break;
        koniec = pred;
    }
    return std::string(zaciatok, koniec);
}

}  // namespace tarvenida

namespace tarvenida {

bool je_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t dlzka;
        unsigned char dole = 0x80, hore = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            dlzka = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            dlzka = 3;
            if (b == 0xE0) dole = 0xA0;  // overlong
            if (b == 0xED) hore = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            dlzka = 4;
            if (b == 0xF0) dole = 0x90;  // overlong
            if (b == 0xF4) hore = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is invalid.
        if (n - i < dlzka) return false;
        // The second byte must lie in [dole, hore]; each later byte must be a continuation byte
        // 10xxxxxx.
        if (p[i + 1] < dole || p[i + 1] > hore) return false;
        for (std::size_t k = 2; k < dlzka; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += dlzka;
    }
    return true;
}

bool ma_riadiace_znaky(std::string_view s, RiadiaceZnaky ktore) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char b = p[i];
        // C0 and C1 controls count in either mode; the invisible format characters below are
        // checked only for the other mode.
        if (riadiaci_znak_na(s, i)) return true;
        if (ktore == RiadiaceZnaky::len_riadiace) continue;
        if (b == 0xE2 && i + 2 < s.size()) {
            // Packs the two bytes after 0xE2: U+2028 is E2 80 A8, so c is 0x80A8. The check `i + 2
            // < s.size()` guarantees both bytes exist.
            const unsigned c = (unsigned(p[i + 1]) << 8) | p[i + 2];
            // U+200B–U+200F, U+2028–U+202E, U+2060–U+206F
            if ((c >= 0x808B && c <= 0x808F) || (c >= 0x80A8 && c <= 0x80AE) || (c >= 0x81A0 && c <= 0x81AF))
                return true;
        }
        if (b == 0xEF && i + 2 < s.size() && p[i + 1] == 0xBB && p[i + 2] == 0xBF) return true;  // U+FEFF
    }
    return false;
}

std::optional<std::pair<char32_t, std::size_t>> riadiaci_znak_na(std::string_view s, std::size_t i) {
    // Precondition: `i < s.size()`, since `s[i]` is read unchecked.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return je_riadiaci(b) ? std::optional(std::pair{char32_t(b), std::size_t(1)}) : std::nullopt;
    // Only U+0080 to U+00BF begin with 0xC2; the C1 controls are among them.
    if (b == 0xC2 && i + 1 < s.size()) {
        const auto d = static_cast<unsigned char>(s[i + 1]);
        if (d >= 0x80 && d <= 0xBF && je_riadiaci(d)) return std::pair{char32_t(d), std::size_t(2)};
    }
    return std::nullopt;
}

std::string ukaz_riadiace(std::string_view s) {
    std::string v;
    for (std::size_t i = 0; i < s.size();) {
        if (auto z = riadiaci_znak_na(s, i)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(z->first));
            v += buf;
            i += z->second;
        } else {
            v += s[i++];
        }
    }
    return v;
}

std::string_view orez_na_znaky(std::string_view s, std::size_t pocet) {
    std::size_t znakov = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Every byte that does not continue a sequence starts a character.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Cuts just before the start of character `pocet + 1`, so the last kept character
            // keeps its continuation bytes: "aé" (61 C3 A9) with `pocet` 1 gives "a".
            if (znakov == pocet) return s.substr(0, i);
            ++znakov;
        }
    }
    return s;
}

std::string skrat_s_vypustkou(std::string_view s, std::size_t pocet) {
    // A text that already fits is returned whole; otherwise `pocet - 1` characters plus "…" make
    // exactly `pocet`: "abcdef" with 4 gives "abc…".
    if (orez_na_znaky(s, pocet).size() == s.size()) return std::string(s);
    if (pocet == 0) return {};
    return std::string(orez_na_znaky(s, pocet - 1)) + "…";
}

}  // namespace tarvenida
