// The data folder, and whole-file reads and writes of the stores.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "zaklad/chyba.h"

namespace tarvenida {

// HOME when set and not empty, else the user database's home; empty when neither gives one.
std::string domovsky_priecinok();
// The data folder's path, built only (nothing is created or checked): the home folder's
// `Library/Application Support/tarvenida`, or `./tarvenida` with no known home.
std::filesystem::path cesta_dat();
// The same folder, created with its parents on every call; a failure is ignored.
std::filesystem::path datovy_priecinok();
// True exactly when APP_SANDBOX_CONTAINER_ID is present in the environment (any value).
bool je_sandbox();

// Writes `obsah` to a temporary sibling ("{name}.tmp"), flushes it and renames it over
// `cesta`, so a failed write never leaves a half-written store. The error is the system's text.
Vysledok<void> zapis_atomicky(const std::filesystem::path& cesta, const std::string& obsah, mode_t prava = 0644);

// A store that exists but can't be parsed is moved aside as "{name}.poskodeny" before
// anything rewrites it, so a corrupt file never turns silently into an empty store; when that
// name is taken, as "{name}.poskodeny-2", "-3", … up to the limit, so no earlier copy is lost.
// An error when the file is still in place afterwards: the change must then not go ahead.
// The user is told where the copy is: a line in the log and the event "ulozisko-odlozene"
// {subor, odlozeny, sprava} for the page's banner.
inline constexpr int kNajviacOdlozenych = 1000;
Vysledok<void> odloz_poskodeny(const std::filesystem::path& cesta);

// The whole file, or nothing when it can't be read.
std::optional<std::string> citaj_cely(const std::filesystem::path& cesta);

// A store's whole text: none when there is no file; an error "{path}: {reason}" when it
// exists but can't be opened or read (no rights, too many open files, a folder in its
// place), which is never a reason to set it aside.
Vysledok<std::optional<std::string>> citaj_ulozisko(const std::filesystem::path& cesta);

}  // namespace tarvenida
