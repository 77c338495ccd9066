// The user's locks on local and remote paths, and the one check every changing operation asks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "spojenia/spojenie.h"
#include "zaklad/chyba.h"
#include "zaklad/zdroj.h"

namespace tarvenida {


// The operation under test; a rename carries its new path.
struct Ukon {
    enum class Druh { prepis, novy_priecinok, zmazanie, premenovanie };
    Druh druh;
    std::string nova;  // premenovanie only

    static Ukon prepis() { return {Druh::prepis, {}}; }
    static Ukon novy_priecinok() { return {Druh::novy_priecinok, {}}; }
    static Ukon zmazanie() { return {Druh::zmazanie, {}}; }
    static Ukon premenovanie(std::string nova) { return {Druh::premenovanie, std::move(nova)}; }
};

// Local (no host) or remote on one host, written as the login has it.
struct RozsahZamkov {
    std::optional<std::string> host;
    static RozsahZamkov lokalny() { return {}; }
    static RozsahZamkov vzdialeny(std::string h) { return {std::move(h)}; }
};

// How the file system at one end answers for a path that exists, every link on it followed:
// the path it reaches; nothing when it cannot tell (the path is missing, a file stands where a
// folder was expected, entering is not allowed); an error stops the check (a lost connection).
using SkutocnaCesta = std::function<Vysledok<std::optional<std::string>>(const std::string&)>;
// For a path `SkutocnaCesta` could not follow: when its last component is a symbolic link, the
// link's end as the system gives it (absolute, or relative to the link's folder); nothing when
// it is no link; an error when it is one whose end cannot be told (the check then refuses).
using KoniecOdkazu = std::function<Vysledok<std::optional<std::string>>(const std::string&)>;

// The place a path reaches: the longest existing part as the file system resolves it, the
// rest appended as written, all in lexical form; a link met on the rest (one that dangles, or
// one the system resolves only as a folder) is followed to its end through `odkaz`, when
// given. A path nothing of which resolves stays as written (lexical form).
Vysledok<std::string> rozlis_cestu(const std::string& cesta, const SkutocnaCesta& skutocna,
                                   const KoniecOdkazu& odkaz = nullptr);

// What the check compares beyond the written paths: the places the paths reach. Both answer
// by the rule of `rozlis_cestu`. Locally, a lock also holds on every name of its file:
// `identita` gives the identity of what an exact lock's path reaches, compared with `ciel` (the
// file a write would change); for a file with more than one name `hladaj` searches a locked
// folder's place for it, answering where it lies there, nothing when it is not there, or an
// error saying why the search can't finish (the check then refuses, naming that folder and the
// reason, unless another locked folder is found to hold the file).
struct Rozlisenie {
    std::function<Vysledok<std::string>(const std::string&)> cesta;
    std::function<Vysledok<std::string>(const std::string&)> zamok;
    std::function<std::optional<IdentitaSuboru>(const std::string&)> identita;
    std::optional<IdentitaSuboru> ciel;
    std::function<Vysledok<std::optional<std::string>>(const std::string&)> hladaj;
};

// True when `kluc` is a key of the scope; its path and whether it is exact go to the out
// arguments. The host of a remote scope is compared without regard to (ASCII) case: host names
// are not case-sensitive, and the key keeps the host as it was entered.
bool kluc_rozsahu(const std::string& kluc, const RozsahZamkov& rozsah, std::string& cesta, bool& presny);

// The check itself on a given key list: ok when allowed, else the refusal text. The written
// paths are judged first; only when they pass and the scope has locks at all, `rozlisenie`
// (when given) is asked where the paths and the locks lead, and a lock reached either way
// refuses.
Vysledok<void> skontroluj_zamok(const std::vector<std::string>& kluce, const RozsahZamkov& rozsah, const Ukon& ukon,
                                const std::string& cesta, const Rozlisenie* rozlisenie = nullptr);
// True when the scope has locks at all: only then may a check ask where paths lead.
bool ma_zamky(const std::vector<std::string>& kluce, const RozsahZamkov& rozsah);
// Places resolved on one connection, kept by a caller for the length of one call (a tool call
// that checks many paths); never longer, so a link repointed between calls is seen.
using PamatMiest = std::map<std::string, std::string>;
// The check on a connection held under its lock, the places asked of its session afresh (one
// reconnect on a lost connection), the keys and the host taken by the caller under that same
// hold. Paths inside `koren` (when given) are known to pass no link below it: only `koren` is
// asked, the rest is appended as written. With `pamat`, the locks' and the root's places are
// asked once for everything checked with it.
Vysledok<void> skontroluj_zamok_na_spojeni(Spojenie& s, const std::vector<std::string>& kluce,
                                           const std::string& host, const Ukon& ukon, const std::string& cesta,
                                           const std::optional<std::string>& koren = std::nullopt,
                                           PamatMiest* pamat = nullptr);
// The check of a remote command on the paths as written, scoped to the connection's host ("?"
// when the id is not open): the answer before anything is sent or waited for.
Vysledok<void> skontroluj_zamok_vzdialeny(Stav& s, uint32_t id, const Ukon& ukon, const std::string& cesta);
// The whole check of a remote command and the command itself under one hold of the connection:
// the paths as written first (as above), then, with the record locked, the keys in force now
// and the places on the session, and only then `akcia`.
template <class F>
auto so_zamkom(Stav& s, uint32_t id, const Ukon& ukon, const std::string& cesta, F&& akcia)
    -> std::invoke_result_t<F&, Spojenie&>;
// The local scope; the places are the local system's (`realpath`, dangling links followed
// through their chain). `identita` is that of the file a write changes, when it is known;
// otherwise a write's path is asked for it. A file with more than one name is searched for in
// the locked folders (`hladaj_podla_identity`, bounded for each folder).
Vysledok<void> skontroluj_zamok_lokalny(const Ukon& ukon, const std::string& cesta,
                                        std::optional<IdentitaSuboru> identita = std::nullopt);
// The user's locks judging a local file about to be written, on its real place and identity
// (`otvor_ciel_na_zapis`).
Vysledok<void> posud_lokalny_zapis(const std::string& miesto, std::optional<IdentitaSuboru> identita);
// The local system's answers for `rozlis_cestu`.
Vysledok<std::optional<std::string>> skutocna_cesta_lokalna(const std::string& cesta);
Vysledok<std::optional<std::string>> koniec_odkazu_lokalny(const std::string& cesta);

// A copy of the list in memory; the first call reads `zamky.json`. A list that can't be read
// gives none and is read again at the next call.
std::vector<std::string> aktualne_zamky();
// Whether the list could be read at its last reading (read now when not held in memory): the
// error names the file and why. A change nobody watches (Claude's) is refused meanwhile.
Vysledok<void> zamky_citatelne();
// The keys of `zamky.json`, or none when it is missing or not an array of texts; an error
// naming the file when it can't be read (a folder or a FIFO in its place).
Vysledok<std::optional<std::vector<std::string>>> nacitaj_zamky();
std::filesystem::path cesta_zamkov();
// Drops blank keys, sorts and dedups, writes the file, then replaces the list in memory.
Vysledok<void> uloz_zamky(std::vector<std::string> kluce);
// Forgets the list in memory, so the next check reads the file again (tests only).
void zabudni_zamky_v_pamati();

template <class F>
auto so_zamkom(Stav& s, uint32_t id, const Ukon& ukon, const std::string& cesta, F&& akcia)
    -> std::invoke_result_t<F&, Spojenie&> {
    SKUS(skontroluj_zamok_vzdialeny(s, id, ukon, cesta));
    return so_spojenim(s, id, [&](Spojenie& sp) -> std::invoke_result_t<F&, Spojenie&> {
        SKUS(skontroluj_zamok_na_spojeni(sp, aktualne_zamky(), sp.host, ukon, cesta));
        return akcia(sp);
    });
}

}  // namespace tarvenida
