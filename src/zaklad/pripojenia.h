// The mount table of this process (/proc/self/mountinfo) and where a file lies by it.
//
// A path tells only how a file was reached: a bind mount shows a folder or a file of one file
// system at a second path, an overlay shows the files of its lower and upper folders at a path
// on a device of its own. Where a file really lies is its place inside its own file system: the
// device the table names for the mount that holds it, and the mount's root inside that file
// system joined with the file's path below the mount point. Two paths show the same file's
// place when these agree, however each was reached; nothing is walked to tell it.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/fd.h"

namespace tarvenida {

// One line of the mount table.
struct Pripojenie {
    int id = -1;
    int rodic = -1;
    dev_t zariadenie = 0;                // the source's device, as the table gives it
    std::string koren;                   // the mount's root inside its source file system
    std::string bod;                     // where it is mounted, as this process sees it
    std::string volby;                   // the mount's own options ("rw,relatime")
    std::vector<std::string> volitelne;  // the optional fields ("shared:1", "master:2"…)
    std::string typ;                     // the file system type ("ext4", "overlay", "fuse.sshfs"…)
    std::string zdroj;                   // the source ("/dev/vda", "tmpfs"…)
    std::vector<std::string> volby_systemu;  // the file system's options, each as written (escapes kept)
    // For an overlay: every lower folder in order, then the upper one, as paths. These are the
    // paths given when it was mounted, so they may name nothing here, or be relative (to the
    // folder the mount was made from, which nothing here tells).
    std::vector<std::string> vrstvy;
    bool operator==(const Pripojenie&) const = default;
};

// One line of /proc/self/mountinfo ("36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root
// rw"); the kernel's \ooo escapes (a space is \040) are undone in every field but the options.
// An overlay's folders are read as the kernel took them: `lowerdir=` (folders split at a colon),
// and `upperdir=` with the overlay's own backslash escapes, `lowerdir+=` and
// `datadir+=` literally. Nothing for a line that is not one.
std::optional<Pripojenie> citaj_riadok_pripojenia(std::string_view riadok);

// True when the normalized absolute path `cesta` is `miesto` or lies below it, by whole
// components ("/" holds every absolute path).
bool je_v_mieste(std::string_view cesta, std::string_view miesto);

// A place inside one file system: the device of the mounts that show it and the path from its
// root.
struct MiestoVSysteme {
    dev_t zariadenie = 0;
    std::string cesta;
    bool operator==(const MiestoVSysteme&) const = default;
};

// Where an open file lies: its own place and, when it is shown by an overlay, its place in each
// of the overlay's folders (the same file when it comes from that one, else the path it would
// have there). A folder of an overlay that can't be opened here is known only by the text of the
// path the file would have in it (`len_text`).
struct MiestaSuboru {
    std::vector<MiestoVSysteme> miesta;  // its own first
    std::vector<std::string> len_text;
};

// What a table read after the file was opened lets pass: its line is the file's mount all the
// same. A mount whose files show a device of their own (a subvolume's, an overlay's folder's),
// and a root the file can't be reached by again (a mount over the way, a removed file).
struct PrijateNezhody {
    std::set<std::pair<int, dev_t>> zariadenia;  // (mount id, the file's device)
    bool koren = false;
};

// Why a file could not be placed by a table.
enum class Nezhoda {
    ziadna,
    riadok,    // the table's line for its mount does not fit it (missing, its point or device
               // another): the table may be older than the file's mount
    zariadenie,  // only the device is another (`zariadenie_nezhody`)
    koren,       // the line's root, reached again through another mount of its device, is not
                 // where the file is (a folder renamed since the table was read sends no signal)
};

// The mount table as one reading gave it. Nothing in it changes once it is made.
class TabulkaPripojeni {
public:
    // The lines as given; those that can't be read are left out (`neprecitany_riadok`).
    explicit TabulkaPripojeni(std::string_view text);

    const std::vector<Pripojenie>& zaznamy() const { return zaznamy_; }
    // The first line (counted from 1) that is not one of the table, if any.
    std::optional<size_t> neprecitany_riadok() const { return neprecitany_; }
    const Pripojenie* podla_id(int id) const;
    // The mount a path shows as this process sees it, by the text alone: of the mounts a path can
    // reach (the top one at its point, its parent reached too), the one with the deepest mount
    // point that holds it. The path must be absolute and normalized.
    const Pripojenie* podla_cesty(std::string_view cesta) const;
    // The place a path names by the text alone, through `podla_cesty`.
    std::optional<MiestoVSysteme> miesto_cesty(std::string_view cesta) const;

    // Where the file open at `fd` lies (any kind of descriptor, O_PATH too), judged by the line of
    // its own mount: the line must fit the file (its mount point holds the file's path, its device
    // is the file's unless `prijate` holds the pair, and its root, reached through another mount
    // of the device, leads to the file), else `nezhoda` says so. An error too when
    // its path can't be told or an overlay's folder can't be placed (given as a relative path):
    // the file is then not judged.
    struct Nezhody {
        Nezhoda druh = Nezhoda::ziadna;
        std::pair<int, dev_t> zariadenie{-1, 0};  // with Nezhoda::zariadenie
    };
    Vysledok<MiestaSuboru> miesta(int fd, const PrijateNezhody& prijate, Nezhody& nezhoda) const;
    // As `miesta`, for what a path names (links followed); nothing when it does not exist, and
    // its place by the text alone (`miesto_cesty`) when it can't be opened or placed.
    std::optional<MiestaSuboru> miesta_cesty(const std::string& cesta, const PrijateNezhody& prijate) const;

private:
    Vysledok<MiestaSuboru> miesta(int fd, const PrijateNezhody& prijate, Nezhody& nezhoda, int hlbka) const;
    bool koren_sedi(const Pripojenie& p, std::string_view pod, const struct stat& st) const;
    std::vector<Pripojenie> zaznamy_;
    std::unordered_map<int, size_t> podla_id_;
    std::vector<bool> videny_;  // reached by a path (not hidden under another mount)
    std::optional<size_t> neprecitany_;
};

// The mount table of the calling thread's mount namespace, kept between calls: the kernel's
// writing of it grows with the mounts (with the square of a stack's depth), so it is read again
// only when the kernel says it changed (its file signals a change to poll), when the thread is
// in another namespace, or when a file's line does not fit it. One for the process.
class SledovanaTabulka {
public:
    static SledovanaTabulka& procesu();

    // A reading of the table; `verzia` grows with every new one.
    struct Snimka {
        std::shared_ptr<const TabulkaPripojeni> tabulka;
        uint64_t verzia = 0;
        PrijateNezhody prijate;
    };
    // The table as it is now. An error when it can't be read (whatever the reason: it is then
    // not known).
    Vysledok<Snimka> aktualna();
    // Where the file open at `fd` lies by the table as it is now, and the reading that told it.
    // A line that does not fit the file makes the table read again, once; a file whose mount
    // still has no fitting line is an error.
    struct Umiestnenie {
        MiestaSuboru miesta;
        Snimka snimka;
    };
    Vysledok<Umiestnenie> miesta(int fd);

private:
    Vysledok<void> obnov(bool nasilu);
    Vysledok<void> precitaj();
    std::mutex zamok_;
    Fd subor_;                          // the table's file, open in the namespace it was read in
    std::pair<dev_t, ino_t> priestor_{0, 0};  // that namespace
    Snimka snimka_;
};

}  // namespace tarvenida
