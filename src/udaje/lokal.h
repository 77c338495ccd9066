// The local pane: reading and changing local files, and the path arithmetic it needs.
#pragma once
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/adresa_suboru.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "zaklad/polozka.h"
#include "zaklad/strom.h"

namespace tarvenida {

// The last name component of a path ("/" at the end ignored, "." components skipped); none
// for "/", the empty path and a path ending in "..". Invalid UTF-8 is replaced: a name to show.
std::optional<std::string> posledna_zlozka(std::string_view cesta);
// The path without its last component; none for "/" and the empty path.
std::optional<std::string> nadradena_cesta(std::string_view cesta);

// The commands' bodies, for the dispatcher and for tests.
std::string lokal_domov();
Json lokal_rezim();
Vysledok<std::vector<Polozka>> lokal_zoznam(const std::string& cesta, bool skryte);
Vysledok<std::vector<PolozkaStromu>> lokal_strom(const std::string& cesta);
uint64_t lokal_velkost(const std::string& cesta);
Vysledok<Polozka> lokal_info(const std::string& cesta);
std::string lokal_spoj(const std::string& cesta, const std::string& nazov);
std::string lokal_nadradeny(const std::string& cesta);
Vysledok<void> lokal_zmaz(const std::string& cesta);
Vysledok<void> lokal_premenuj(const std::string& stara, const std::string& nova);
Vysledok<void> lokal_novy_priecinok(const std::string& cesta);
Vysledok<std::vector<std::string>> lokal_importuj(const std::vector<std::string>& zdroje, const std::string& ciel);

}  // namespace tarvenida
