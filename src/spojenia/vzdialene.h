// The remote pane's commands on paths: listing, tree, new folder, delete, rename, size.
//
// Names in a server's listing are data, never paths: every walk joins them to the folder it
// was given only after `posudok_nazvu` let them through, so a hostile listing ("..", "/abs",
// "a/b", a NUL) can never steer a walk or a delete out of that folder.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/polozka.h"

namespace tarvenida {

struct Spojenie;
class VzdialeneSedenie;

// "{folder}{name}" when the folder ends with "/", else "{folder}/{name}".
std::string spoj_vzdialenu_cestu(const std::string& priecinok, const std::string& nazov);

// What a walk does with one name of a listing.
enum class Nazov {
    platny,     // a name inside the folder
    preskoc,    // "." or "..": the folder itself or its parent, never content
    nebezpecny  // empty, or holding "/" or NUL: it would name another place
};
Nazov posudok_nazvu(const std::string& nazov);
// "{folder}: server poslal neplatný názov položky „{name}“ — ďalej nejdem".
Chyba chyba_nazvu(const std::string& priecinok, const std::string& nazov);

// The entry named `nazov` in a listing of the folder `priecinok`: none when it is not there.
// Two entries of that name (an FTP name holding a line break shows as the name before it)
// leave no way to tell which one a command would reach: refused, naming the path.
Vysledok<const Polozka*> jedina_polozka(const std::vector<Polozka>& zoznam, const std::string& priecinok,
                                        const std::string& nazov);
// The same, listing the folder of `cesta` on the server: the entry the path names, judged
// in its folder and never followed. None for a path without a name ("/").
Vysledok<std::optional<Polozka>> najdi_polozku(VzdialeneSedenie& s, const std::string& cesta);
// Before a transfer touches anything: where a listing can show two entries under one name
// (FTP), the path's name listed twice is refused as `najdi_polozku` refuses it, under the
// retry-once rule. Nothing is asked of a server whose names cannot merge; a folder that can't
// be listed is left to the transfer's own error.
Vysledok<void> over_jedine_meno_s_obnovou(Spojenie& s, const std::string& cesta);

// The most entries a tree may hold, and the text past it.
inline constexpr size_t MAX_POLOZIEK_STROMU = 50'000;
// The longest remote path a walk or a delete builds: no system keeps longer paths, so a
// listing that leads past it loops (a link the server lists as a folder, or a hostile one).
inline constexpr size_t MAX_DLZKA_CESTY = 4'096;

using ZoznamPriecinka = std::function<Vysledok<std::vector<Polozka>>(const std::string& cesta)>;
using UkonNaCeste = std::function<Vysledok<void>(const std::string& cesta)>;

// The depth-first walk of `vzdialene_strom` over any listing.
Vysledok<std::vector<PolozkaStromu>> prejdi_strom(const std::string& cesta, const ZoznamPriecinka& zoznam);

// The two recursive deletes, over any listing and removals. Each removal answers its own
// error text (the callers add the path); a listing's text is passed on unchanged.
struct OperacieMazania {
    ZoznamPriecinka zoznam;
    UkonNaCeste zmaz_subor;
    UkonNaCeste zmaz_priecinok;
    // Several files in order (`VzdialeneSedenie::zmaz_subory`, its failure naming the path);
    // without it, `zmaz_subor` one by one.
    std::function<Vysledok<void>(const std::vector<std::string>& cesty)> zmaz_subory = {};
};
// A session's own listing and removals.
OperacieMazania operacie_mazania(VzdialeneSedenie& s);
// The path a delete judges as itself: without its trailing "/", which would make the server
// resolve a link ("/" stays).
std::string vrchol_cesty(const std::string& cesta);
// FTP order: each folder emptied depth-first in listing order, then removed; the files that
// follow one another in a listing go to `zmaz_subory` together.
Vysledok<void> zmaz_rekurzivne_po_priecinkoch(const OperacieMazania& op, const std::string& cesta, bool priecinok);
// SFTP order: files removed while the tree is read, folders at the end, deepest first.
Vysledok<void> zmaz_rekurzivne_subory_najprv(const OperacieMazania& op, const std::string& cesta);

// The reconnecting operations; the caller holds the record's lock.
Vysledok<std::vector<Polozka>> zoznam_s_obnovou(Spojenie& s, const std::string& cesta);
// The remote pane's view (`VzdialeneSedenie::zoznam_pohladu`): only for showing, never for acting.
Vysledok<ZoznamNaUkazanie> zoznam_pohladu_s_obnovou(Spojenie& s, const std::string& cesta);
Vysledok<void> vytvor_priecinok_s_obnovou(Spojenie& s, const std::string& cesta);
Vysledok<void> premenuj_s_obnovou(Spojenie& s, const std::string& stara, const std::string& nova);
// A rename onto a name that is free, never sent again blindly: when the link is lost on its
// way, the new login looks where the entry stands. Under its old name alone (the new one free)
// the rename is sent once more; under its new name alone it went through. Anything else (both
// names, neither, a listing that fails) can't be told: the loss is given, and the entry may
// stand under either name.
Vysledok<void> premenuj_na_volne_s_obnovou(Spojenie& s, const std::string& stara, const std::string& nova);
// The remote pane's rename and move: never over an existing entry (refused, naming it) and
// never of a name its folder's listing holds twice; otherwise `premenuj_s_obnovou`'s rename.
Vysledok<void> premenuj_bez_prepisu(Spojenie& s, const std::string& stara, const std::string& nova);
// Puts `stara` in place of `nova`, which may exist (the upload's final step): over SFTP the
// server's posix-rename when it has one, else remove and rename; over FTP a rename, and when
// that is refused, delete and rename. Gives the way it went: "posix-rename", "premenovanie"
// or "zmazanie+premenovanie". `ciel_zmazany` is set once the target has been removed on the
// way (whatever comes after): from then on `stara` holds the only copy of the content.
Vysledok<std::string> premenuj_prepisom(Spojenie& s, const std::string& stara, const std::string& nova,
                                        bool* ciel_zmazany = nullptr);
Vysledok<uint64_t> velkost_s_obnovou(Spojenie& s, const std::string& cesta);
Vysledok<void> zmaz_s_obnovou(Spojenie& s, const std::string& cesta, bool priecinok);
// One file (FTP "DELE", SFTP remove); the failure as "{path}: {text}".
Vysledok<void> zmaz_subor_s_obnovou(Spojenie& s, const std::string& cesta);
// One folder, never its content (FTP "RMD", SFTP rmdir): a folder that is not empty stays and
// the server's refusal comes back as "{path}: {text}".
Vysledok<void> zmaz_prazdny_priecinok_s_obnovou(Spojenie& s, const std::string& cesta);

}  // namespace tarvenida
