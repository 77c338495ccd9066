// Connection profiles and the program's data folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platforma/klucenka.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "zaklad/citanie.h"

namespace tarvenida {

// One saved connection profile. Its password is never part of it: it lives in the keychain
// under service "tarvenida" and the profile's id.
struct Profil {
    std::string id;
    std::string nazov;
    std::string kategoria;
    std::string protokol;
    std::string host;
    uint16_t port = 0;
    std::string pouzivatel;
    std::string cesta;
    std::string lokalna_cesta;
    std::optional<int64_t> narimo_id;
    bool pozastaveny = false;
    std::optional<std::string> test_stav;

    bool operator==(const Profil&) const = default;
};

// The keychain service of profile passwords and of the application's own items.
inline constexpr const char* kSluzbaKlucenky = "tarvenida";
// Accounts beginning "tarvenida:" belong to the application itself (the Claude access rules
// and the ask flag); no profile id may take one.
bool je_vyhradeny_ucet(std::string_view id);
// A profile id is one keychain account: UTF-8 of at most kNajdlhsieIdProfilu bytes, without
// control or invisible formatting characters and without "/". The error says what is wrong.
inline constexpr size_t kNajdlhsieIdProfilu = 200;
Vysledok<void> over_id_profilu(std::string_view id);
// What a profile must hold to be saved from outside (the page, Narimo): a known protocol, a
// host without user-info, a port 1 to 65535, names without control or formatting characters.
Vysledok<void> over_profil(const Profil& p);

// Reading one profile: an object (members in any order, unknown ones skipped) or an array of
// 7 to 12 members in declaration order. The error names the member or the reason.
Vysledok<Profil> citaj_profil(const Json& j);
// A list: a JSON array of profiles; the first bad profile fails the whole list.
Vysledok<std::vector<Profil>> citaj_profily(const Json& j);
// The port readers: integers 0 to 65535 written as JSON integers, nothing else.
Vysledok<uint16_t> citaj_port(const Json& objekt, const char* kluc);
Vysledok<uint16_t> citaj_port_v_poli(const Json& pole, size_t index);

// The object with members in declaration order; `narimo_id` and `test_stav` only when present,
// `pozastaveny` only when true.
Json json_profilu(const Profil& p);
Json json_profilov(const std::vector<Profil>& profily);
// The compact text of a profile: equal texts mean an unchanged profile.
std::string profil_json(const Profil& p);
// Category, then name, both lower-cased (full Unicode), as UTF-8 bytes.
bool porovnaj_profily(const Profil& a, const Profil& b);

// `profily.json` in the data folder (the data folder is created first).
std::filesystem::path cesta_profilov();
// The saved profiles in file order; an empty list when the file is missing or can't be
// parsed; an error when it exists but can't be opened or read. An entry that can't be read is
// left out (with a log line) and kept in the file by every later write.
Vysledok<std::vector<Profil>> nacitaj_profily_overene();
// The same with an empty list for the error, for lookups that let a missing profile pass.
std::vector<Profil> nacitaj_profily();
// Writes the whole list (through a temporary sibling and a rename).
Vysledok<void> zapis_profily(const std::vector<Profil>& profily);
// Inserts or replaces by id, stores a non-empty password in the keychain, sorts, writes.
// A failure leaves both the store and the keychain as they were.
Vysledok<std::vector<Profil>> uloz_profil(const Profil& profil, const std::optional<std::string>& heslo);
// One profile of a save, with its password (none or empty: the stored one stays).
struct UkladanyProfil {
    Profil profil;
    const std::string* heslo = nullptr;
};
// The same list `uloz_profil` would give called for each in order, with one write of the
// store; a failure leaves both the store and the keychain as they were.
Vysledok<std::vector<Profil>> uloz_profily(const std::vector<UkladanyProfil>& profily);
// Removes every profile with the id and its keychain password, writes. The password goes only
// after the write, so a failed delete keeps it; a password the keychain keeps after the write
// (or a keychain that can't say whether it keeps one) is the error, naming the profile and the
// keychain's reason.
Vysledok<std::vector<Profil>> zmaz_profil(const std::string& id);
// The keychain password of a profile id; none when there is no item (or the id can't be a
// profile's); the keychain's own error when it can't be used (locked, unreachable, refusing).
// `bez_vyzvy`: a locked keyring is an error at once, with no unlock prompt.
Vysledok<std::optional<std::string>> heslo_profilu(const std::string& id, bool bez_vyzvy = false);
// A profile's password by the login rule: the keychain's; the empty one when the keychain
// answers with its default collection in place and holds none (saved without a password);
// or, in `strata`, the keychain's state when it may have lost the item (then `heslo` is empty
// and must not be used). The keychain's own error when it can't be used.
struct HesloPodlaPravidla {
    std::string heslo;
    std::optional<platforma::PoruchaKlucenky> strata;
};
Vysledok<HesloPodlaPravidla> heslo_podla_pravidla(const std::string& id);
// The password a login by profile uses: the keychain's, or an error (kind `nenajdene` when
// the keychain holds none, with its state when known), never an empty password nobody gave.
Vysledok<std::string> heslo_na_prihlasenie(const std::string& id);
// A profile's name as a message repeats it: the id when the name is empty or would draw as
// something else.
std::string nazov_v_sprave(const std::string& nazov, const std::string& id);
// Introduces the store to the connection manager (passwords, paused profiles); called at
// set-up. Until then a login by profile fails instead of trying an empty password.
void zaregistruj_profily();

template <>
struct CitacArgumentu<Profil> {
    static Profil citaj(const Json& j);
};

}  // namespace tarvenida
