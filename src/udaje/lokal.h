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

namespace tarvenida {

// The last name component of a path ("/" at the end ignored, "." components skipped); none
// for "/", the empty path and a path ending in "..". Invalid UTF-8 is replaced: a name to show.
std::optional<std::string> posledna_zlozka(std::string_view cesta);
// `nazov` when it begins with "/"; else `cesta`, a "/" unless `cesta` is empty or ends with
// one, then `nazov`.
std::string spoj_cesty(std::string_view cesta, std::string_view nazov);
// The path without its last component; none for "/" and the empty path.
std::optional<std::string> nadradena_cesta(std::string_view cesta);

// One entry met by a walk of a local folder.
struct PolozkaPrechodu {
    const std::string& rel;    // relative to the walked folder, "/"-joined, the names' own bytes
    const std::string& cesta;  // the walked folder joined with `rel`
    const struct stat& st;     // the entry's own metadata: a symbolic link is not followed
};
// What a walk does with an entry whose metadata can't be read (a folder that may be read but
// not entered lists names the system then tells nothing of).
enum class PrechodPriecinka {
    citatelne,  // left out: the walk goes on with what can be read
    cely,       // ends the walk with "{path}: {system error}": a search that must see everything
};
// Walks a local folder depth-first, the names of each folder in byte order, every folder
// opened inside its parent without following a link (so nothing reached through a link is
// ever listed). `navstiv` answers whether to enter a folder, or an error that ends the walk.
// A folder that cannot be opened ends it with "{path}: {system error}". Going back up needs no
// permission of the folder left, and a few descriptors at any depth.
Vysledok<void> prejdi_lokalny_priecinok(const std::string& cesta,
                                        const std::function<Vysledok<bool>(const PolozkaPrechodu&)>& navstiv,
                                        PrechodPriecinka ako = PrechodPriecinka::citatelne);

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
