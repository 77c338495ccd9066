/*
 * Turns system error numbers and error texts into a `DruhChyby`, and gives each kind its name for
 * the page. `chyba_cesty` settles the kind of a bare error, using `text_vypadku` on its text,
 * before it puts the path in front, so a path's words never choose the kind. `chyba_os_cesty`
 * builds its text through `os_chyba` and takes its kind only from the number.
 */
#include "zaklad/chyba.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "zaklad/text.h"

namespace tarvenida {

std::string os_chyba(int cislo) {
    char buf[256];
    const char* popis = strerror_r(cislo, buf, sizeof buf);
    return std::string(popis) + " (os error " + std::to_string(cislo) + ")";
}

const char* nazov_druhu(DruhChyby d) {
    switch (d) {
    case DruhChyby::neurceny: return "neurceny";
    case DruhChyby::strata_spojenia: return "strata_spojenia";
    case DruhChyby::zamok: return "zamok";
    case DruhChyby::zmeneny_kluc_servera: return "zmeneny_kluc_servera";
    case DruhChyby::odmietnute: return "odmietnute";
    case DruhChyby::nenajdene: return "nenajdene";
    case DruhChyby::neuplny_prenos: return "neuplny_prenos";
    case DruhChyby::ina: return "ina";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer.
    return "neurceny";
}

const char* nazov_zamku(DruhZamku z) {
    switch (z) {
    case DruhZamku::ziadny: return nullptr;
    case DruhZamku::subor: return "subor";
    case DruhZamku::priecinok: return "priecinok";
    }
    return nullptr;
}

namespace {
// All patterns are lower case because they are matched against the lowered text, so "Broken Pipe"
// and "broken pipe" both count.
constexpr std::string_view kVzoryVypadku[] = {
    "session closed",     "channel closed",        "sendererror",  "senderror",     "recverror",
    "broken pipe",        "connection reset",      "connection aborted", "connection lost",
    "connection closed",  "not connected",         "timed out",    "timeout",       "unexpected eof",
    "end of file",        "disconnected",          "keepalive",    "inactivity",    "os error 32",
    "os error 54",        "os error 57",           "os error 60",  "os error 104",  "os error 110",
    "invalid response: [421]", "[421]",            "spojenie sa prerušilo", "data connection is already open",
};
// Pins the count, so adding or removing a pattern also means editing this line.
static_assert(std::size(kVzoryVypadku) == 28);
}  // namespace

bool text_vypadku(std::string_view text) {
    std::string male = male_pismena(text);
    return std::any_of(std::begin(kVzoryVypadku), std::end(kVzoryVypadku),
                       [&](std::string_view vzor) { return male.find(vzor) != std::string::npos; });
}

// An error that already has a kind keeps it. Without one, Chyba{"Broken pipe"} is lowered, matches
// "broken pipe" and becomes strata_spojenia, while "permission denied" matches nothing and becomes
// ina. The result is never neurceny.
DruhChyby urceny_druh(const Chyba& c) {
    if (c.druh != DruhChyby::neurceny) return c.druh;
    return text_vypadku(c.text) ? DruhChyby::strata_spojenia : DruhChyby::ina;
}

Chyba chyba_cesty(const std::string& cesta, const Chyba& c) {
    Chyba r = c;
    // The kind is read from `c` before the path is joined on, so a path such as "/tmp/timeout"
    // cannot turn the error into a lost link.
    r.text = cesta + ": " + c.text;
    r.druh = urceny_druh(c);
    return r;
}

// Only a missing entry counts as nenajdene, and only the listed refusals count as odmietnute.
// Everything else is ina, so a local path's error is never strata_spojenia.
DruhChyby druh_os_chyby(int cislo) {
    switch (cislo) {
    case ENOENT:
    case ENOTDIR: return DruhChyby::nenajdene;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EEXIST:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case ETXTBSY: return DruhChyby::odmietnute;
    default: return DruhChyby::ina;
    }
}

Chyba chyba_os_cesty(const std::string& cesta, int cislo) {
    return Chyba{cesta + ": " + os_chyba(cislo), druh_os_chyby(cislo)};
}

}  // namespace tarvenida
