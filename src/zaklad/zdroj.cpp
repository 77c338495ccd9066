#include "zaklad/zdroj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tarvenida {

std::optional<std::string> druh_specialneho(mode_t rezim) {
    if (S_ISREG(rezim) || S_ISDIR(rezim)) return std::nullopt;
    if (S_ISLNK(rezim)) return "symbolický odkaz";
    if (S_ISFIFO(rezim)) return "pomenovaná rúra";
    if (S_ISSOCK(rezim)) return "soket";
    return "zariadenie";
}

namespace {

Chyba odmietnutie(const std::string& cesta, const std::string& preco) {
    return chyba_cesty(cesta, chyba(preco, DruhChyby::odmietnute));
}

Chyba nie_je_subor(const std::string& cesta, mode_t rezim) {
    if (S_ISLNK(rezim)) return odmietnutie(cesta, "je symbolický odkaz — cez odkazy nejdem");
    if (S_ISDIR(rezim)) return odmietnutie(cesta, "je priečinok, nie súbor");
    return odmietnutie(cesta, "nie je obyčajný súbor, ale " + *druh_specialneho(rezim));
}

// A failed open, told by what the path names when that is the reason: a link refused by
// O_NOFOLLOW, a pipe without a reader or a socket refused by O_NONBLOCK.
Chyba chyba_otvorenia(const std::string& cesta, int cislo) {
    struct stat st {};
    if ((cislo == ELOOP || cislo == ENXIO || cislo == EOPNOTSUPP) && ::lstat(cesta.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return nie_je_subor(cesta, st.st_mode);
    return chyba_os_cesty(cesta, cislo);
}

Vysledok<void> blokujuci(int fd, const std::string& cesta) {
    const int priznaky = ::fcntl(fd, F_GETFL);
    if (priznaky < 0 || ::fcntl(fd, F_SETFL, priznaky & ~O_NONBLOCK) != 0) return chyba_os_cesty(cesta);
    return {};
}

}  // namespace

Vysledok<LokalnyZdroj> otvor_lokalny_zdroj(const std::string& cesta, std::optional<IdentitaSuboru> ocakavana) {
    Fd fd(::open(cesta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.platny()) return chyba_otvorenia(cesta, errno);
    struct stat st {};
    if (::fstat(*fd, &st) != 0) return chyba_os_cesty(cesta);
    if (!S_ISREG(st.st_mode)) return nie_je_subor(cesta, st.st_mode);
    const IdentitaSuboru identita{st.st_dev, st.st_ino};
    if (ocakavana && *ocakavana != identita)
        return odmietnutie(cesta, "súbor po kontrole nahradil iný — nečítam ho");
    SKUS(blokujuci(*fd, cesta));
    return LokalnyZdroj{cesta, std::move(fd), st.st_size > 0 ? uint64_t(st.st_size) : 0, identita};
}

Vysledok<std::string> skutocne_miesto(int fd) {
    const std::string odkaz = "/proc/self/fd/" + std::to_string(fd);
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(odkaz.c_str(), buf, sizeof buf);
    if (n < 0) return chyba(os_chyba());
    if (size_t(n) >= sizeof buf) return chyba(os_chyba(ENAMETOOLONG));
    return std::string(buf, size_t(n));
}

Vysledok<Fd> otvor_lokalny_ciel(const std::string& cesta, int priznaky, mode_t prava) {
    Fd fd(::open(cesta.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | priznaky, prava));
    if (!fd.platny()) return chyba_otvorenia(cesta, errno);
    struct stat st {};
    if (::fstat(*fd, &st) != 0) return chyba_os_cesty(cesta);
    if (!S_ISREG(st.st_mode)) return nie_je_subor(cesta, st.st_mode);
    SKUS(blokujuci(*fd, cesta));
    return fd;
}

}  // namespace tarvenida
