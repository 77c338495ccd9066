// The one reader of file addresses (file://…), for every text that may be one: a path typed
// or passed to a command, a line of a desktop drop's URI list.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "zaklad/chyba.h"

namespace tarvenida {

// A local file address ("file:///p", "file://localhost/p" with the host in any case, or
// "file:/p"; the scheme in any case) as the path p, percent-decoded to the exact bytes it names
// (a name that is not valid UTF-8 stays as it is: replaced, it would name another file).
// Refused: an address of another host; one with a query or a fragment ("?…", "#…": a file's
// path has neither, and the name meant would be unsure); one with no path ("file://"); a NUL,
// raw or decoded from "%00" (every system call would stop at it, at another file). None for a
// text that is no file address.
std::optional<Vysledok<std::string>> cesta_z_adresy(std::string_view text);
// The path a text names: a file address as above, any other text unchanged (a NUL refused).
Vysledok<std::string> cesta_z_url(std::string_view text);

}  // namespace tarvenida
