// The user's locks on local and remote paths, and the one check every changing operation asks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zaklad/chyba.h"

namespace tarvenida {

struct Stav;
struct Spojenie;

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

// The place a path reaches: the longest existing part as the file system resolves it, the
// rest appended as written, all in lexical form. A path nothing of which resolves stays as
// written (lexical form).
Vysledok<std::string> rozlis_cestu(const std::string& cesta, const SkutocnaCesta& skutocna);

// What the check compares beyond the written paths: the places the paths reach. Both answer
// by the rule of `rozlis_cestu`; `zamok` is asked for the locks' paths and may remember them.
struct Rozlisenie {
    std::function<Vysledok<std::string>(const std::string&)> cesta;
    std::function<Vysledok<std::string>(const std::string&)> zamok;
};

// The check itself on a given key list: ok when allowed, else the refusal text. The written
// paths are judged first; only when they pass and the scope has locks at all, `rozlisenie`
// (when given) is asked where the paths and the locks lead, and a lock reached either way
// refuses.
Vysledok<void> skontroluj_zamok(const std::vector<std::string>& kluce, const RozsahZamkov& rozsah, const Ukon& ukon,
                                const std::string& cesta, const Rozlisenie* rozlisenie = nullptr);
// True when the scope has locks at all: only then may a check ask where paths lead.
bool ma_zamky(const std::vector<std::string>& kluce, const RozsahZamkov& rozsah);
// The check on a connection held under its lock, the places asked of its session (one
// reconnect on a lost connection). The locks' places are remembered on the connection until
// the list changes or a session is opened anew. Paths inside `koren` (when given) are known
// to pass no link below it: only `koren` is asked, the rest is appended as written.
Vysledok<void> skontroluj_zamok_na_spojeni(Spojenie& s, const std::vector<std::string>& kluce,
                                           const std::string& host, const Ukon& ukon, const std::string& cesta,
                                           const std::optional<std::string>& koren = std::nullopt);
// The same on the list in memory, scoped to a connection's host ("?" when the id is not open);
// the written paths first, then, when the host has locks, the places on the connection.
Vysledok<void> skontroluj_zamok_vzdialeny(Stav& s, uint32_t id, const Ukon& ukon, const std::string& cesta);
// The local scope; the places are the local system's (`realpath`).
Vysledok<void> skontroluj_zamok_lokalny(const Ukon& ukon, const std::string& cesta);
// The local system's answer for `rozlis_cestu`.
Vysledok<std::optional<std::string>> skutocna_cesta_lokalna(const std::string& cesta);

// A copy of the list in memory; the first call reads `zamky.json`.
std::vector<std::string> aktualne_zamky();
// The keys of `zamky.json`, or none when it is missing, unreadable or not an array of texts.
std::optional<std::vector<std::string>> nacitaj_zamky();
std::filesystem::path cesta_zamkov();
// Drops blank keys, sorts and dedups, writes the file, then replaces the list in memory (and
// so forgets the places the connections remembered for the old list).
Vysledok<void> uloz_zamky(std::vector<std::string> kluce);
// Forgets the list in memory, so the next check reads the file again (tests only).
void zabudni_zamky_v_pamati();

}  // namespace tarvenida
