// The one way to name a temporary file beside its target: the uploads and the backup alike.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvenida {

// No file system we write to takes a longer name.
inline constexpr size_t NAJDLHSI_NAZOV = 255;

// ".{nazov}.tarvenida-{cislo}.tmp", the file's own name shortened (at a character's start) so
// that the whole stays within 255 bytes: a target whose name is legal always has a temporary
// name that is too.
std::string meno_docasneho(std::string_view nazov, uint64_t cislo);

}  // namespace tarvenida
