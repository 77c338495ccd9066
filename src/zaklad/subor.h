// Whole-file writes of the stores.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "zaklad/chyba.h"

namespace tarvenida {

// Writes `obsah` to a temporary sibling ("{name}.tmp"), flushes it and renames it over
// `cesta`, so a failed write never leaves a half-written store. The error is the system's text.
Vysledok<void> zapis_atomicky(const std::filesystem::path& cesta, const std::string& obsah, mode_t prava = 0644);

// A store that exists but can't be parsed is moved aside as "{name}.poskodeny" before
// anything rewrites it, so a corrupt file never turns silently into an empty store; when that
// name is taken, as "{name}.poskodeny-2", "-3", … up to the limit, so no earlier copy is lost.
// An error when the file is still in place afterwards: the change must then not go ahead.
inline constexpr int kNajviacOdlozenych = 1000;
Vysledok<void> odloz_poskodeny(const std::filesystem::path& cesta);

// The whole file, or nothing when it can't be read.
std::optional<std::string> citaj_cely(const std::filesystem::path& cesta);

}  // namespace tarvenida
