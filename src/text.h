// Text helpers shared by every listing and protocol.
#pragma once
#include <string>
#include <string_view>

namespace tarvenida {

// Valid UTF-8 as it is; each invalid byte sequence replaced by U+FFFD.
std::string utf8_nahrad(std::string_view s);
// Full Unicode lower-casing (not only A to Z) of UTF-8 text; invalid bytes replaced first.
std::string male_pismena(std::string_view s);

// Without Unicode white space at both ends.
std::string orez_medzery(std::string_view s);

}  // namespace tarvenida
