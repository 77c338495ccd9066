// The form in which names are compared without regard to case or to how accents are spelled.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarvenida {

// Case-folded and in canonical composed form (NFC), so "há" typed composed and "ha" followed by
// a combining acute, as files made on a Mac are named, are one text. Invalid bytes replaced
// first; nothing when the Unicode library fails. Without `bez_velkosti` the case is kept: only
// the spelling of accents is made one (a name that picks what gets deleted).
std::optional<std::u32string> tvar_na_porovnanie(std::string_view s, bool bez_velkosti = true);

}  // namespace tarvenida
