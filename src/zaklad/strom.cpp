#include "zaklad/strom.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "zaklad/fd.h"
#include "zaklad/text.h"

namespace tarvenida {

std::string spoj_cesty(std::string_view cesta, std::string_view nazov) {
    if (nazov.starts_with('/')) return std::string(nazov);
    std::string s(cesta);
    if (!s.empty() && !s.ends_with('/')) s += '/';
    s += nazov;
    return s;
}

namespace {

// The names of the open folder `fd`, without "." and "..", in byte order; the descriptor
// stays open and its own (the stream reads a duplicate).
Vysledok<std::vector<std::string>> mena_v_priecinku(int fd) {
    const int kopia = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kopia < 0) return Chyba{os_chyba()};
    DIR* dir = ::fdopendir(kopia);
    if (!dir) {
        const int e = errno;
        ::close(kopia);
        return Chyba{os_chyba(e)};
    }
    std::unique_ptr<DIR, int (*)(DIR*)> d(dir, ::closedir);
    std::vector<std::string> mena;
    while (true) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno) return Chyba{os_chyba()};
            break;
        }
        if (std::string_view m = e->d_name; m != "." && m != "..") mena.emplace_back(m);
    }
    std::sort(mena.begin(), mena.end());
    return mena;
}

// The parent of the folder `fd`, which must still be the folder (`dev`, `ino`) the walk came
// down from: one moved meanwhile would put the rest of the walk somewhere else. Asked only of a
// folder the walk has opened a child in, so its search permission is already known.
Vysledok<Fd> nadradeny(int fd, dev_t dev, ino_t ino, const std::string& kde) {
    Fd rodic(::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rodic.platny()) return chyba_os_cesty(kde);
    struct stat st;
    if (::fstat(*rodic, &st) != 0) return chyba_os_cesty(kde);
    if (st.st_dev != dev || st.st_ino != ino)
        return chyba_cesty(kde, chyba("priečinok sa počas prechodu presunul — ďalej nejdem", DruhChyby::ina));
    return rodic;
}

// The longest path the tree walk enters, as on the remote side: the system takes no longer
// path, so nothing past it could be transferred anyway.
constexpr size_t kNajdlhsiaCestaStromu = PATH_MAX;

// Opens the folder `meno` of `dirfd` to empty it, never following a link. 0 with `fd` open; 0
// with `fd` closed when the entry is gone already (a file or link removed, an empty folder
// that may not be opened removed as it is); else an errno.
int otvor_na_mazanie(int dirfd, const std::string& meno, Fd& fd) {
    fd = Fd(::openat(dirfd, meno.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.platny()) return 0;
    const int e = errno;
    if (e == ENOTDIR || e == ELOOP) return ::unlinkat(dirfd, meno.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    // A folder without permissions is removed when it is empty: that needs none of its own.
    if (e == EACCES && ::unlinkat(dirfd, meno.c_str(), AT_REMOVEDIR) == 0) return 0;
    return e;
}

}  // namespace

Vysledok<void> prejdi_lokalny_priecinok(const std::string& cesta,
                                        const std::function<Vysledok<bool>(const PolozkaPrechodu&)>& navstiv,
                                        PrechodPriecinka ako) {
    Fd koren(::open(cesta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!koren.platny()) return chyba_os_cesty(cesta);

    // Depth-first in name order, on an explicit stack, so a deep tree cannot exhaust the
    // thread's stack; the path length bounds the depth. Open are only the folder being read
    // and the one holding it: a level keeps its names. Going back up needs no permission of
    // the folder left (it may be one that can be read but not entered): its parent is held.
    // The parent's own parent is then reopened as "..", checked to be the folder it was; the
    // walk opened a child in that parent, so entering it is allowed.
    struct Uroven {
        std::string rel;  // the folder's relative path
        std::vector<std::string> mena;
        size_t dalsie = 0;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::vector<Uroven> otvorene;
    Fd aktualny, rodic;
    auto kde = [&](const std::string& rel) { return utf8_nahrad(rel.empty() ? cesta : spoj_cesty(cesta, rel)); };
    auto otvor = [&](Fd f, std::string rel) -> Vysledok<void> {
        struct stat st;
        if (::fstat(*f, &st) != 0) return chyba_os_cesty(kde(rel));
        auto mena = mena_v_priecinku(*f);
        if (!mena) return chyba_cesty(kde(rel), chyba(mena.chyba(), DruhChyby::ina));
        otvorene.push_back({std::move(rel), std::move(*mena), 0, st.st_dev, st.st_ino});
        rodic = std::move(aktualny);
        aktualny = std::move(f);
        return {};
    };
    SKUS(otvor(std::move(koren), ""));
    while (!otvorene.empty()) {
        Uroven& u = otvorene.back();
        if (u.dalsie == u.mena.size()) {
            otvorene.pop_back();
            if (otvorene.empty()) break;
            aktualny = std::move(rodic);
            if (otvorene.size() > 1) {
                const Uroven& vyssi = otvorene[otvorene.size() - 2];
                SKUS_DO(rodic, nadradeny(*aktualny, vyssi.dev, vyssi.ino, kde(otvorene.back().rel)));
            }
            continue;
        }
        const std::string& meno = u.mena[u.dalsie++];
        // A backslash is an ordinary character of a file name here, not a separator.
        std::string rel_polozky = u.rel.empty() ? meno : u.rel + "/" + meno;
        const std::string plna = spoj_cesty(cesta, rel_polozky);
        struct stat st;
        if (::fstatat(*aktualny, meno.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (ako == PrechodPriecinka::cely) return chyba_os_cesty(utf8_nahrad(plna));
            continue;
        }
        SKUS_DO(const bool vojdi, navstiv(PolozkaPrechodu{rel_polozky, plna, st}));
        if (!vojdi || !S_ISDIR(st.st_mode)) continue;
        if (plna.size() > kNajdlhsiaCestaStromu)
            return chyba_cesty(cesta, chyba("podpriečinky idú hlbšie, než dovoľuje dĺžka cesty " +
                                                std::to_string(kNajdlhsiaCestaStromu) + " bajtov — ďalej nejdem",
                                            DruhChyby::odmietnute));
        // Opened in its parent, never through a link: what the walk lists is what lies there.
        Fd dalsi(::openat(*aktualny, meno.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dalsi.platny()) return chyba_os_cesty(utf8_nahrad(plna));
        SKUS(otvor(std::move(dalsi), std::move(rel_polozky)));  // may reallocate: `u` is not used after this
    }
    return {};
}

int zmaz_v(int dirfd, const std::string& meno, std::string& kde,
           const std::function<bool(const struct stat&)>& nase) {
    kde = meno;
    if (nase) {
        struct stat st;
        if (::fstatat(dirfd, meno.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
        if (!nase(st)) return 0;
    }
    Fd akt;
    if (int r = otvor_na_mazanie(dirfd, meno, akt); r || !akt.platny()) return r;
    struct Uroven {
        std::string rel;
        std::vector<std::string> mena;
        size_t dalsie = 0;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::vector<Uroven> otvorene;
    Fd rodic;
    auto otvor = [&](Fd f, std::string rel) -> int {
        struct stat st;
        if (::fstat(*f, &st) != 0) return errno;
        auto mena = mena_v_priecinku(*f);
        if (!mena) return errno ? errno : EIO;
        otvorene.push_back({std::move(rel), std::move(*mena), 0, st.st_dev, st.st_ino});
        rodic = std::move(akt);
        akt = std::move(f);
        return 0;
    };
    {
        Fd prvy = std::move(akt);
        if (int r = otvor(std::move(prvy), meno)) return r;
    }
    while (true) {
        Uroven& u = otvorene.back();
        if (u.dalsie < u.mena.size()) {
            const std::string& m = u.mena[u.dalsie++];
            kde = u.rel + "/" + m;
            if (nase) {
                struct stat st;
                if (::fstatat(*akt, m.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;
                    return errno;
                }
                if (!nase(st)) continue;
            }
            Fd dalsi;
            const int r = otvor_na_mazanie(*akt, m, dalsi);
            if (r == ENOENT) continue;  // gone meanwhile
            if (r) return r;
            if (!dalsi.platny()) continue;
            if (int o = otvor(std::move(dalsi), kde)) return o;  // may reallocate: `u` is not used after this
            continue;
        }
        const std::string hotovy = u.rel.substr(u.rel.rfind('/') + 1);
        kde = u.rel;
        otvorene.pop_back();
        if (otvorene.empty()) break;
        akt = std::move(rodic);
        if (otvorene.size() > 1) {
            const Uroven& vyssi = otvorene[otvorene.size() - 2];
            auto r = nadradeny(*akt, vyssi.dev, vyssi.ino, "");
            if (!r) return ESTALE;
            rodic = std::move(r).hodnota();
        }
        if (::unlinkat(*akt, hotovy.c_str(), AT_REMOVEDIR) != 0) return errno;
    }
    akt.zahod();
    rodic.zahod();
    kde = meno;
    return ::unlinkat(dirfd, meno.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace tarvenida
