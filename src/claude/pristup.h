// Claude Code's access rules: one per connection profile, all kept together in one keychain
// item as a compact JSON array.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "zaklad/citanie.h"

namespace tarvenida {

struct Pristup {
    std::string profil_id;
    std::string nazov;
    std::string protokol;
    std::string host;
    uint16_t port = 0;
    std::string pouzivatel;
    std::string koren;
    bool zapis = false;
    std::vector<std::string> chranene;
    std::vector<std::string> tajne;
    std::vector<std::string> cistitelne;
    bool cistenie = false;
    std::string lokalny_koren;
    bool zapnuty = false;
    std::string zmenene;

    bool operator==(const Pristup&) const = default;
};

inline constexpr const char* UCET_PRISTUPOV = "tarvenida:claude-pristup";

// The object with all fifteen members in declaration order.
Json json_pristupu(const Pristup& p);
// One rule from its object form (members in any order, unknown ones skipped) or its array
// form (7 to 15 values in declaration order). The error is the reader's description.
Vysledok<Pristup> citaj_pristup(const Json& j);
// The stored text: a JSON array of rules, white space around values allowed.
Vysledok<std::vector<Pristup>> citaj_pristupy(std::string_view text);
// The stored text of a list: compact, objects in the order given.
std::string zapis_pristupy(const std::vector<Pristup>& pristupy);

// The keychain item of the service "tarvenida" under `ucet`: nothing when there is none, the
// keychain's own error (which names it) when it cannot be read.
// `bez_vyzvy`: a locked keyring is an error at once, with no unlock prompt.
Vysledok<std::optional<std::string>> citaj_z_klucenky(const std::string& ucet, bool bez_vyzvy = false);
// Creates or replaces the item; the error is the keychain's own.
Vysledok<void> zapis_do_klucenky(const std::string& ucet, const std::string& hodnota);

// The stored rules. A missing item and a value that does not read as a list both give no
// rules; a keychain that cannot be read is an error, never "no rules".
Vysledok<std::vector<Pristup>> nacitaj_pristupy(bool bez_vyzvy = false);
// The stored rules for a change that writes them back: a stored value that does not read as
// a list is an error, so the rules in it are never replaced by a list built without them.
Vysledok<std::vector<Pristup>> nacitaj_pristupy_na_zmenu();
// Stores the list whole, in the order given. Refused when the stored value exists but does
// not read as a list (it stays as it is).
Vysledok<void> uloz_pristupy(const std::vector<Pristup>& pristupy);

// Trimmed entries (white space, then every "/" at both ends), empty ones dropped.
std::vector<std::string> uprav_vzory(const std::vector<std::string>& vzory);
// The list with `novy` in place of every rule of its profile, sorted.
std::vector<Pristup> nahrad_pristup(std::vector<Pristup> pristupy, Pristup novy);
// Stable order by the lower-cased name (full Unicode), compared as UTF-8 bytes.
void zorad_pristupy(std::vector<Pristup>& pristupy);

template <>
struct CitacArgumentu<Pristup> {
    static Pristup citaj(const Json& j);
};

}  // namespace tarvenida
