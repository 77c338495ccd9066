// Folders granted to the sandboxed application, and the roots of the local pane.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

namespace povolene {
// One granted folder: its path and its bookmark as lower-case hexadecimal text.
struct Zaznam {
    std::string cesta;
    std::string zalozka;
    bool operator==(const Zaznam&) const = default;
};
}  // namespace povolene

// One root of the local pane when sandboxed.
struct Koren {
    std::string nazov;
    std::string cesta;
    bool pevny = false;  // only the Downloads folder
    bool operator==(const Koren&) const = default;
};
Json json_korenov(const std::vector<Koren>& korene);

std::filesystem::path cesta_povolenych();
// The grants in file order; empty when the file is missing or invalid in any way.
std::vector<povolene::Zaznam> nacitaj_povolene();
Vysledok<void> zapis_povolene(const std::vector<povolene::Zaznam>& zaznamy);

// The bookmark stand-in: the folder's absolute path and its identity (device, inode, birth
// time), so that a folder that is gone or was replaced by another one no longer resolves. None
// when the path does not exist.
std::optional<std::string> vytvor_zalozku(const std::string& cesta);
// Re-opens one grant; false when it must be dropped. Sets `zmenene` when the path or the
// bookmark changed (a folder renamed inside its parent resolves to its new name).
bool obnov_zalozku(povolene::Zaznam& zaznam, bool& zmenene);
// Rebuilds the roots list: Downloads first, then each granted folder, names made unique.
void obnov_korene(const std::vector<povolene::Zaznam>& zaznamy);
std::vector<Koren> kopia_korenov();
// Lookups under the roots lock, nothing else done while it is held.
std::optional<std::string> cesta_korena(const std::string& nazov);
bool je_cesta_korena(const std::string& cesta);

// Start-up, called only in sandbox mode: restore every grant, rewrite the file when something changed,
// rebuild the roots.
void obnov_povolene_pri_starte();

// `lokal_povol`: grants the folder (replacing an earlier grant of it), answers the new roots.
Vysledok<Json> povol_priecinok(const std::string& cesta);
// `lokal_odober`: drops the folder's grant, answers the new roots.
Vysledok<Json> odober_priecinok(const std::string& cesta);

}  // namespace tarvenida
