// The one bounded search of local places for files by identity (device and inode). A file has
// more ways in than its path: another name (a hard link), a bind mount of its folder or of the
// file itself, which gives it a second path with one link. So what a place holds is told by
// identity: the secret places of Claude's uploads collect every file they hold, a write onto a
// file with several names looks for it in the user's locked folders.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvenida {

// A place whose walk was cut (or which could not be looked at): files of it were not seen.
struct NeprezreteMiesto {
    std::string miesto;          // as given to the search
    std::string dovod;           // "viac ako {n} položiek", or the entry's "{path}: {system error}"
    std::set<dev_t> zariadenia;  // the devices of the folders left unread; empty: any device
};

struct Hladanie {
    std::optional<std::string> najdene;  // the path of the entry `zhoda` accepted
    std::vector<NeprezreteMiesto> neprezrete;
    // The first place that was not seen whole and may hold files of device `dev`; none when the
    // search covered that device.
    const NeprezreteMiesto* nepokryte(dev_t dev) const;
};

// Walks the places in order (each a folder or a file, never a symbolic link followed at its
// end), folders on other devices too: one may be a bind mount. `zhoda` is asked of every entry
// that is not a folder, by its own metadata, and a true answer ends the search there. At most
// `hranica` entries are looked at over all the places: once they are spent, the place being
// walked and those after it are reported as not seen, as is a place whose walk meets an entry
// it can't read. A place that does not exist holds nothing.
Hladanie hladaj_podla_identity(const std::vector<std::string>& miesta, size_t hranica,
                               const std::function<bool(const struct stat&)>& zhoda);

}  // namespace tarvenida
