// The user's locks on local and remote paths, and the one check every changing operation asks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zaklad/chyba.h"

namespace tarvenida {

struct Stav;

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

// The check itself on a given key list: ok when allowed, else the refusal text.
Vysledok<void> skontroluj_zamok(const std::vector<std::string>& kluce, const RozsahZamkov& rozsah, const Ukon& ukon,
                                const std::string& cesta);
// The same on the list in memory, scoped to a connection's host ("?" when the id is not open).
Vysledok<void> skontroluj_zamok_vzdialeny(Stav& s, uint32_t id, const Ukon& ukon, const std::string& cesta);
Vysledok<void> skontroluj_zamok_lokalny(const Ukon& ukon, const std::string& cesta);

// A copy of the list in memory; the first call reads `zamky.json`.
std::vector<std::string> aktualne_zamky();
// The keys of `zamky.json`, or none when it is missing, unreadable or not an array of texts.
std::optional<std::vector<std::string>> nacitaj_zamky();
std::filesystem::path cesta_zamkov();
// Drops blank keys, sorts and dedups, writes the file, then replaces the list in memory.
Vysledok<void> uloz_zamky(std::vector<std::string> kluce);
// Forgets the list in memory, so the next check reads the file again (tests only).
void zabudni_zamky_v_pamati();

}  // namespace tarvenida
