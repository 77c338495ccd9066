// Lines of an FTP "LIST" reply (UNIX, DOS and MLSx forms) into listing entries.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/polozka.h"

namespace tarvenida {

// One line (without its line end) read as UNIX, then DOS, then MLSx; nullopt when no form
// accepts it. `teraz` (seconds since the epoch) decides the year of a UNIX "Mon dd hh:mm" date.
std::optional<Polozka> citaj_riadok_ftp(std::string_view riadok, int64_t teraz);

// The data of a whole listing: cut into lines at LF (one trailing CR removed, empty lines
// skipped, UTF-8 with invalid bytes replaced), parsed, "." and ".." dropped, sorted.
std::vector<Polozka> citaj_zoznam_ftp(std::string_view data, int64_t teraz);

}  // namespace tarvenida
