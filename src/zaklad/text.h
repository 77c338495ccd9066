// Text helpers shared by every listing and protocol.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvenida {

// Valid UTF-8 as it is; each invalid byte sequence replaced by U+FFFD.
std::string utf8_nahrad(std::string_view s);
// Full Unicode lower-casing (not only A to Z) of UTF-8 text; invalid bytes replaced first.
std::string male_pismena(std::string_view s);

// Equal but for the case of A to Z (host names, lock-key host parts).
bool rovnake_bez_velkosti(std::string_view a, std::string_view b);

// The folder and the name of a path whose trailing slashes are dropped ("." for a bare name,
// "/" for a name at the root).
std::pair<std::string, std::string> priecinok_a_meno(std::string cesta);

// Without Unicode white space at both ends.
std::string orez_medzery(std::string_view s);

// The refusal of a path holding a NUL byte: the system call or the server would stop at it
// while every check saw the whole text.
inline constexpr std::string_view CESTA_S_NUL = "Cesta obsahuje nulový znak (NUL) — takú cestu nepoužijem.";

}  // namespace tarvenida

namespace tarvenida {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF); a zero byte is an ordinary character.
bool je_utf8(std::string_view s);
// The first `pocet` characters (Unicode scalar values) of valid UTF-8; the whole text when
// it is shorter. Texts are cut by characters, never by bytes.
std::string_view orez_na_znaky(std::string_view s, std::size_t pocet);
// At most `pocet` characters: a longer text keeps its first `pocet` − 1 and ends in "…".
std::string skrat_s_vypustkou(std::string_view s, std::size_t pocet);
// The characters `ma_riadiace_znaky` looks for.
enum class RiadiaceZnaky {
    // C0 and C1 controls and DEL: what a path or a lock key may not hold. A name may hold the
    // others (an emoji's zero-width joiner, a right-to-left mark in a Hebrew name).
    len_riadiace,
    // Also every character that draws nothing or changes how the rest is drawn: zero-width and
    // direction marks, embeddings, overrides and isolates, line and paragraph separators, the
    // byte-order mark. What a profile's texts may not hold.
    aj_neviditelne,
};
// True when the text holds one of those characters. Invalid bytes are not looked at here.
bool ma_riadiace_znaky(std::string_view s, RiadiaceZnaky ktore = RiadiaceZnaky::aj_neviditelne);

// A control character: C0, DEL or C1.
constexpr bool je_riadiaci(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }
// The control character that begins at `s[i]` (as UTF-8): its code and its length in bytes;
// none when another character begins there.
std::optional<std::pair<char32_t, std::size_t>> riadiaci_znak_na(std::string_view s, std::size_t i);
// The text with every control character written as \uXXXX, so a message shows it and holds none.
std::string ukaz_riadiace(std::string_view s);

}  // namespace tarvenida
