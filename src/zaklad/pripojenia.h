// The mount table of this process (/proc/self/mountinfo) and where a file lies by it.
//
// A path tells only how a file was reached: a bind mount shows a folder or a file of one file
// system at a second path, an overlay shows the files of its lower and upper folders at a path
// on a device of its own. Where a file really lies is its place inside its own file system: the
// device the table names for the mount that holds it, and the mount's root inside that file
// system joined with the file's path below the mount point. Two paths show the same file's
// place when these agree, however each was reached; nothing is walked to tell it.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"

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
    // paths given when it was mounted, so they may name nothing here.
    std::vector<std::string> vrstvy;
    bool operator==(const Pripojenie&) const = default;
};

// One line of /proc/self/mountinfo ("36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root
// rw"); the kernel's \ooo escapes (a space is \040) are undone in every field but the options.
// Nothing for a line that is not one.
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

// The mount table of this process, read once; asked again when a descriptor's mount is not in
// it (mounted since).
class TabulkaPripojeni {
public:
    // The lines as given; those that can't be read are left out.
    explicit TabulkaPripojeni(std::string_view text);
    static Vysledok<TabulkaPripojeni> tejto_procesu();

    const std::vector<Pripojenie>& zaznamy() const { return zaznamy_; }
    const Pripojenie* podla_id(int id) const;
    // The mount a path shows as this process sees it, by the text alone: of the mounts a path can
    // reach (the top one at its point, its parent reached too), the one with the deepest mount
    // point that holds it. The path must be absolute and normalized.
    const Pripojenie* podla_cesty(std::string_view cesta) const;
    // The place a path names by the text alone, through `podla_cesty`.
    std::optional<MiestoVSysteme> miesto_cesty(std::string_view cesta) const;

    // Where the file open at `fd` lies (any kind of descriptor, O_PATH too). An error when its
    // mount or its path can't be told: the file is then not judged.
    Vysledok<MiestaSuboru> miesta(int fd);
    // As `miesta`, for what a path names (links followed); nothing when it does not exist, and
    // its place by the text alone (`miesto_cesty`) when it can't be opened.
    std::optional<MiestaSuboru> miesta_cesty(const std::string& cesta);

private:
    Vysledok<MiestaSuboru> miesta(int fd, int hlbka);
    std::vector<Pripojenie> zaznamy_;
    std::vector<bool> videny_;  // reached by a path (not hidden under another mount)
};

}  // namespace tarvenida
