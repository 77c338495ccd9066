// The Claude tools that read (ftp_pripojenia, ftp_zoznam, ftp_citaj) and the one that empties a
// cleanable folder (ftp_vycisti_cache). The tool runner calls them after it has chosen the rule
// and checked the call's path (and, for cleaning, after the user allowed it); each gives the
// tool's result text or its error text. Outside text (names, file content) never adds a line of its own to a result.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "claude/akcia.h"
#include "claude/pripojenie_pristupu.h"
#include "claude/pristup.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

class VzdialeneSedenie;

// The member's text when it is a JSON string; empty when it is missing or of another type.
std::string text_argumentu(const JsonMapa& argumenty, std::string_view kluc);

// The bodies get their path (`rel`, relative to the rule's root) already checked, from the
// tool table (claude/tabulka_nastrojov.h).

// Pretty-printed array of the enabled rules as Claude sees them.
Vysledok<std::string> ftp_pripojenia();
// The folder `rel` under the rule as lines of text with marks.
Vysledok<std::string> ftp_zoznam(ProstredieNastroja& env, const Pristup& pravidlo, const std::string& rel,
                                 const Akcia& akcia);
// At most `limit` bytes of one small text file, from its end or its beginning: a header line,
// "---" and the text. A limit of 0 reads nothing: the header tells the size.
Vysledok<std::string> ftp_citaj(ProstredieNastroja& env, const Pristup& pravidlo, const std::string& rel,
                                uint64_t limit, bool od_konca, const Akcia& akcia);
// Whether the rule lets Claude empty `rel`: cleaning on and `rel` one of its cleanable
// folders. The runner asks it before the approval.
Vysledok<void> over_cistenie(const Pristup& pravidlo, const std::string& rel);
// Empties a folder that over_cistenie allowed; the pretty-printed report. The locked paths
// it left go to `akcia.zamknute` as they are found.
Vysledok<std::string> ftp_vycisti_cache(ProstredieNastroja& env, const Pristup& pravidlo, const std::string& rel,
                                        Akcia& akcia);

// At most `limit` bytes of a remote file from `od`; a failure names the path. Once the limit
// is read, a later error of the transfer is ignored.
Vysledok<std::string> citaj_zo_servera(VzdialeneSedenie& s, const std::string& cesta, uint64_t od, uint64_t limit);

// Above this many files and folders a folder is not a cache.
inline constexpr size_t MAX_POLOZIEK_CISTENIA = 200'000;

}  // namespace tarvenida
