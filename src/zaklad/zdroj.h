// Local files used exactly as they were checked: the one way every reader opens a local file
// to send it, and the one way a download opens an existing file to write into.
//
// Whatever names a local file (the page, Claude, a dropped path) may change between the check
// and the open: a file swapped for a symbolic link, a named pipe that blocks every open, a
// device that never ends. So the last component is never followed, no open ever waits, the
// descriptor itself is asked what it is, and only a regular file is read.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "zaklad/chyba.h"
#include "zaklad/fd.h"

namespace tarvenida {

// Which file a check saw: its device and inode.
struct IdentitaSuboru {
    dev_t zariadenie = 0;
    ino_t cislo = 0;
    bool operator==(const IdentitaSuboru&) const = default;
};

// A regular local file open for reading, with its size when it was opened.
struct LokalnyZdroj {
    std::string cesta;  // as it was named, for the texts
    Fd fd;
    uint64_t velkost = 0;
    IdentitaSuboru identita;
};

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

// Opens a local file to be written (`priznaky` beside O_WRONLY: O_CREAT, O_TRUNC, ...), never
// waiting; a link to a regular file is written through, anything else that is not a regular
// file (a named pipe, a socket, a device) is refused as `odmietnute`. A file that does not
// exist (without O_CREAT) is `nenajdene`. Texts as `otvor_lokalny_zdroj`.
Vysledok<Fd> otvor_lokalny_ciel(const std::string& cesta, int priznaky = 0, mode_t prava = 0666);

}  // namespace tarvenida
