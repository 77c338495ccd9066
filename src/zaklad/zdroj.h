// Local files used exactly as they were checked: the one way every reader opens a local file
// to send it, and the one way a local file is opened to be written (a download, an import).
//
// Whatever names a local file (the page, Claude, a dropped path) may change between the check
// and the open: a file swapped for a symbolic link, a named pipe that blocks every open, a
// device that never ends. So the last component is never followed, no open ever waits, the
// descriptor itself is asked what it is, and only a regular file is read.
#pragma once
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "zaklad/chyba.h"
#include "zaklad/fd.h"

namespace tarvenida {

// Which file a check saw: its device and inode.
struct IdentitaSuboru {
    dev_t zariadenie = 0;
    ino_t cislo = 0;
    bool operator==(const IdentitaSuboru&) const = default;
    auto operator<=>(const IdentitaSuboru&) const = default;
};

// A regular local file open for reading, with its size when it was opened.
struct LokalnyZdroj {
    std::string cesta;  // as it was named, for the texts
    Fd fd;
    uint64_t velkost = 0;
    IdentitaSuboru identita;
    // The modification and change times as it was opened (seconds, nanoseconds).
    std::pair<int64_t, int64_t> zmeneny{}, stav_zmeneny{};
};

// Nothing when the open file is still what it was when it was opened (size, modification and
// change time, identity), so that what was read from it is one version of it; otherwise
// "súbor sa počas nahrávania zmenil — …" of the kind `neuplny_prenos`, without a path.
Vysledok<void> zdroj_sa_nezmenil(const LokalnyZdroj& zdroj);

// What a file is when it is neither a regular file nor a folder ("symbolický odkaz",
// "pomenovaná rúra", "soket", "zariadenie"); nothing for those two.
std::optional<std::string> druh_specialneho(mode_t rezim);

// Opens a local file to be read: no symbolic link followed at the last component, no wait
// (O_NONBLOCK, cleared once open), then the descriptor's own metadata: only a regular file,
// and with `ocakavana` only the very file the check saw. A refusal is "{path}: {why}" of the
// kind `odmietnute`; a failing open is "{path}: {system error}".
Vysledok<LokalnyZdroj> otvor_lokalny_zdroj(const std::string& cesta,
                                           std::optional<IdentitaSuboru> ocakavana = std::nullopt);

// Where an open descriptor really lies now, as the system names it.
Vysledok<std::string> skutocne_miesto(int fd);

// A local file open to be written, and where it really lies.
struct LokalnyCiel {
    Fd fd;
    std::string miesto;  // its real place: the folder as the system names it, then the name
    IdentitaSuboru identita;
    bool novy = false;   // created by this open
};

// Judges the place about to be written before a byte of it changes: the real place (every link
// resolved) and, for a file that exists, its identity. An error refuses, and is returned as it is.
using PosudokCiela = std::function<Vysledok<void>(const std::string& miesto, std::optional<IdentitaSuboru> identita)>;

// Whether a write target may or must be created.
enum class Vytvorenie {
    nie,       // only a file that exists; a missing one is `nenajdene`, once its place is judged
    ak_chyba,  // an existing file, or a new one when none is there
    len_novy,  // only a new file; whatever stands at the name (a link too) refuses as it exists
};

// Opens a local file to be written, judged on what is opened. The folder is opened first and
// named by the system; the last component is never followed by the open: a symbolic link there
// is read and its end (through its whole chain, a dangling one too) opened the same way, so the
// place judged is the place written. An existing file is opened without truncating, then the
// descriptor's own place and identity are judged (the caller cuts it afterwards); a missing one
// is judged at its place in the opened folder and created there exclusively, as `vytvor` allows
// (an entry that appears meanwhile is judged afresh).
// Anything but a regular file (a named pipe, a socket, a device) is refused as `odmietnute`,
// and no open waits. Texts name `cesta` as `otvor_lokalny_zdroj` does.
Vysledok<LokalnyCiel> otvor_ciel_na_zapis(const std::string& cesta, Vytvorenie vytvor, const PosudokCiela& posud,
                                          mode_t prava = 0666);

// True while the real place of an opened target still holds the very file the descriptor holds
// (nothing followed at the end: a link put in its place is another entry).
bool ciel_na_mieste(const LokalnyCiel& ciel);

// The identity of what a path reaches (links followed), none when it cannot be read.
std::optional<IdentitaSuboru> identita_cesty(const std::string& cesta);

}  // namespace tarvenida
