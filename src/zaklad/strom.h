// The one walk of a local folder and the one careful delete of a local tree, for the local
// pane and for the program's own folders alike: neither follows a link, and both hold only
// the folder being read and its parent.
#pragma once
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "zaklad/chyba.h"

namespace tarvenida {

// `nazov` when it begins with "/"; else `cesta`, a "/" unless `cesta` is empty or ends with
// one, then `nazov`.
std::string spoj_cesty(std::string_view cesta, std::string_view nazov);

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

// Removes the entry `meno` of the folder `dirfd` with everything inside, never following a
// symbolic link: each folder is opened relative to its parent with O_NOFOLLOW. Open are only the
// folder being emptied and the one holding it, so no depth runs out of descriptors, and going
// back up needs no permission of the folder left; the parent's own parent is reopened as "..",
// checked to be the folder it was (a child was opened in that parent, so it may be entered).
// With `nase`, only entries it accepts (by their own metadata) are removed: the others stay,
// and a folder holding one stays too. 0, or an errno with `kde` set to the entry it stopped at
// (relative to `meno`'s folder).
int zmaz_v(int dirfd, const std::string& meno, std::string& kde,
           const std::function<bool(const struct stat&)>& nase = nullptr);

}  // namespace tarvenida
