/*
 * Opens local files for reading or writing only after asking the opened descriptor itself what it
 * is, so an entry swapped between a caller's check and the open cannot redirect the I/O. Reading
 * opens without following or waiting, checks the descriptor's metadata, then restores blocking;
 * `zdroj_sa_nezmenil` later compares the same metadata to catch a change during the read. Writing
 * opens the parent folder by descriptor, names it through /proc/self/fd, and walks symbolic links
 * at the last component by hand, giving each real place to the caller's judge before anything is
 * created or written. Refusals come from `odmietnutie` and `nie_je_subor`, system failures from
 * `chyba_os_cesty`.
 */
#include "zaklad/zdroj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "zaklad/text.h"

namespace tarvenida {

// Regular files and folders give nothing; a mode that is not a link, pipe or socket falls through
// to "zariadenie", which covers character and block devices.
std::optional<std::string> druh_specialneho(mode_t rezim) {
    if (S_ISREG(rezim) || S_ISDIR(rezim)) return std::nullopt;
    if (S_ISLNK(rezim)) return "symbolický odkaz";
    if (S_ISFIFO(rezim)) return "pomenovaná rúra";
    if (S_ISSOCK(rezim)) return "soket";
    return "zariadenie";
}

namespace {

// Wraps a reason as an error of the kind `odmietnute` under the path's name.
Chyba odmietnutie(const std::string& cesta, const std::string& preco) {
    return chyba_cesty(cesta, chyba(preco, DruhChyby::odmietnute));
}

// A folder is caught by its own check, so when the last line runs the mode is neither regular nor
// a folder and `druh_specialneho` has a value to dereference.
Chyba nie_je_subor(const std::string& cesta, mode_t rezim) {
    if (S_ISLNK(rezim)) return odmietnutie(cesta, "je symbolický odkaz — cez odkazy nejdem");
    if (S_ISDIR(rezim)) return odmietnutie(cesta, "je priečinok, nie súbor");
    return odmietnutie(cesta, "nie je obyčajný súbor, ale " + *druh_specialneho(rezim));
}

// A failed open, told by what the path names when that is the reason: a link refused by
// O_NOFOLLOW, a pipe without a reader or a socket refused by O_NONBLOCK.
// `pomenuj` names the path in the text when the one looked at is a link's end.
Chyba chyba_otvorenia(const std::string& cesta, int cislo, const std::string& pomenuj) {
    // `lstat` looks at the entry itself, so a link is reported as a link rather than as what it
    // leads to. Only ELOOP, ENXIO and EOPNOTSUPP prompt the lookup; any other errno, or an entry
    // that turns out regular or a folder, falls back to the system's own error under `pomenuj`.
    struct stat st {};
    if ((cislo == ELOOP || cislo == ENXIO || cislo == EOPNOTSUPP) && ::lstat(cesta.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return nie_je_subor(pomenuj, st.st_mode);
    return chyba_os_cesty(pomenuj, cislo);
}
// The usual case: the path looked at is also the one named in the text.
Chyba chyba_otvorenia(const std::string& cesta, int cislo) { return chyba_otvorenia(cesta, cislo, cesta); }

// O_NONBLOCK only keeps the open from waiting; it is cleared so later reads and writes block
// normally. A failing F_GETFL or F_SETFL reports errno against the path.
Vysledok<void> blokujuci(int fd, const std::string& cesta) {
    const int priznaky = ::fcntl(fd, F_GETFL);
    if (priznaky < 0 || ::fcntl(fd, F_SETFL, priznaky & ~O_NONBLOCK) != 0) return chyba_os_cesty(cesta);
    return {};
}

}  // namespace

Vysledok<LokalnyZdroj> otvor_lokalny_zdroj(const std::string& cesta, std::optional<IdentitaSuboru> ocakavana) {
    // O_NOCTTY keeps a terminal from becoming the process's controlling terminal; O_CLOEXEC keeps
    // the descriptor out of spawned programs.
    Fd fd(::open(cesta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.platny()) return chyba_otvorenia(cesta, errno);
    struct stat st {};
    // `fstat` on the descriptor, not the path, so every check below describes what was actually
    // opened.
    if (::fstat(*fd, &st) != 0) return chyba_os_cesty(cesta);
    if (!S_ISREG(st.st_mode)) return nie_je_subor(cesta, st.st_mode);
    const IdentitaSuboru identita{st.st_dev, st.st_ino};
    // A device or inode differing from the caller's check means the entry was replaced after that
    // check.
    if (ocakavana && *ocakavana != identita)
        return odmietnutie(cesta, "súbor po kontrole nahradil iný — nečítam ho");
    SKUS(blokujuci(*fd, cesta));
    // A negative size is clamped to 0; both times are kept for `zdroj_sa_nezmenil` to compare
    // against.
    return LokalnyZdroj{cesta,
                        std::move(fd),
                        st.st_size > 0 ? uint64_t(st.st_size) : 0,
                        identita,
                        {int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)},
                        {int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)}};
}

Vysledok<void> zdroj_sa_nezmenil(const LokalnyZdroj& zdroj) {
    struct stat st {};
    if (::fstat(*zdroj.fd, &st) != 0) return chyba(os_chyba(errno), DruhChyby::ina);
    const uint64_t velkost = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    const std::pair<int64_t, int64_t> zmeneny{st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
        stav_zmeneny{st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    // Change time is compared too, since it moves on any write or metadata change even when the
    // modification time is set back. Example: a file opened at 1000 B and grown to 1024 B yields
    // "na začiatku mal 1000 B, teraz má 1024 B".
    if (IdentitaSuboru{st.st_dev, st.st_ino} != zdroj.identita || velkost != zdroj.velkost ||
        zmeneny != zdroj.zmeneny || stav_zmeneny != zdroj.stav_zmeneny)
        return chyba("súbor sa počas nahrávania zmenil — na začiatku mal " + std::to_string(zdroj.velkost) +
                         " B, teraz má " + std::to_string(velkost) +
                         " B; prečítaná kópia nemusí byť žiadnou jeho verziou",
                     DruhChyby::neuplny_prenos);
    return {};
}

Vysledok<std::string> skutocne_miesto(int fd) {
    // The kernel exposes each descriptor's current path as the target of this link, so a renamed
    // folder is reported where it now lies.
    const std::string odkaz = "/proc/self/fd/" + std::to_string(fd);
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(odkaz.c_str(), buf, sizeof buf);
    if (n < 0) return chyba(os_chyba());
    // `readlink` does not terminate the text and cuts it silently; a result that fills the whole
    // buffer may have been cut, so it is refused as ENAMETOOLONG.
    if (size_t(n) >= sizeof buf) return chyba(os_chyba(ENAMETOOLONG));
    return std::string(buf, size_t(n));
}

namespace {

// Avoids "//name" when the folder is the root: "/" and "a" give "/a".
std::string v_priecinku(const std::string& priecinok, const std::string& meno) {
    return (priecinok == "/" ? "" : priecinok) + "/" + meno;
}

// Links followed by hand before the chain counts as a loop (the system's own limit).
constexpr int MAX_ODKAZOV = 40;

}  // namespace

// Each round opens the folder of the current path, asks the system its real name and tries the
// name without following. ELOOP means a link: its text becomes the next round's path. At most
// MAX_ODKAZOV + 1 rounds run, links and EEXIST retries alike, before ELOOP is returned.
Vysledok<LokalnyCiel> otvor_ciel_na_zapis(const std::string& cesta, Vytvorenie vytvor, const PosudokCiela& posud,
                                          mode_t prava) {
    constexpr int kPriznaky = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    std::string teraz = cesta;  // the path of this round: the written one, then each link's end
    for (int kolo = 0; kolo <= MAX_ODKAZOV; ++kolo) {
        const auto [priecinok, meno] = priecinok_a_meno(teraz);
        // A path ending in nothing, "." or ".." names a folder, refused as EISDIR.
        if (meno.empty() || meno == "." || meno == "..")
            return chyba_otvorenia(cesta, EISDIR);
        // O_PATH needs no read permission on the folder; every later open and readlink is relative
        // to this descriptor, so a parent renamed meanwhile cannot redirect them.
        Fd p(::open(priecinok.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!p.platny()) return chyba_otvorenia(cesta, errno);
        SKUS_DO(const std::string skutocny, skutocne_miesto(*p));
        const std::string miesto = v_priecinku(skutocny, meno);

        LokalnyCiel c;
        // For `len_novy` no open is tried; the invalid descriptor is treated as ENOENT so the
        // exclusive create alone decides.
        if (vytvor != Vytvorenie::len_novy) c.fd = Fd(::openat(*p, meno.c_str(), kPriznaky));
        if (!c.fd.platny()) {
            const int e = vytvor == Vytvorenie::len_novy ? ENOENT : errno;
            if (e == ELOOP) {
                // A link at the end: its end is opened the same way, judged where it leads.
                char buf[PATH_MAX + 1];
                const ssize_t n = ::readlinkat(*p, meno.c_str(), buf, sizeof buf);
                if (n < 0) return chyba_os_cesty(cesta);
                if (size_t(n) >= sizeof buf) return chyba_os_cesty(cesta, ENAMETOOLONG);
                const std::string koniec(buf, size_t(n));
                // A relative end is resolved in the folder's real name, not the text given: a link
                // in /home/u holding "b/c" leads the next round to /home/u/b/c.
                teraz = koniec.starts_with('/') ? koniec : v_priecinku(skutocny, koniec);
                continue;
            }
            // Looked up at the real place, but the text still names the caller's path.
            if (e != ENOENT) return chyba_otvorenia(miesto, e, cesta);
            SKUS(posud(miesto, std::nullopt));
            if (vytvor == Vytvorenie::nie) return chyba_os_cesty(cesta, ENOENT);
            c.fd = Fd(::openat(*p, meno.c_str(), kPriznaky | O_CREAT | O_EXCL, prava));
            if (!c.fd.platny()) {
                // Only `ak_chyba` retries; for `len_novy` an existing entry, a link included,
                // fails here with EEXIST.
                if (errno == EEXIST && vytvor == Vytvorenie::ak_chyba) {
                    // Something took the name meanwhile: it is opened and judged afresh.
                    teraz = miesto;
                    continue;
                }
                return chyba_otvorenia(miesto, errno, cesta);
            }
            c.novy = true;
        }
        struct stat st {};
        if (::fstat(*c.fd, &st) != 0) return chyba_os_cesty(cesta);
        // A pipe, socket or device opened at the name is refused before any byte is written.
        if (!S_ISREG(st.st_mode)) return nie_je_subor(cesta, st.st_mode);
        c.identita = {st.st_dev, st.st_ino};
        SKUS_DO(c.miesto, skutocne_miesto(*c.fd));
        // A new file was judged at its place before creation and has no earlier identity; only an
        // existing one is judged here, on the descriptor's real place and identity.
        if (!c.novy) SKUS(posud(c.miesto, c.identita));
        SKUS(blokujuci(*c.fd, cesta));
        return c;
    }
    return chyba_os_cesty(cesta, ELOOP);
}

bool ciel_na_mieste(const LokalnyCiel& ciel) {
    struct stat drzany {}, na_mieste {};
    // `fstat` describes the held file, `lstat` the entry now at the place, so a link put there
    // compares as its own inode and gives false; any failing call gives false too.
    if (::fstat(*ciel.fd, &drzany) != 0 || ::lstat(ciel.miesto.c_str(), &na_mieste) != 0) return false;
    return drzany.st_dev == na_mieste.st_dev && drzany.st_ino == na_mieste.st_ino;
}

std::optional<IdentitaSuboru> identita_cesty(const std::string& cesta) {
    struct stat st {};
    // `stat` follows links, unlike the `lstat` in `ciel_na_mieste`.
    if (::stat(cesta.c_str(), &st) != 0) return std::nullopt;
    return IdentitaSuboru{st.st_dev, st.st_ino};
}

}  // namespace tarvenida
