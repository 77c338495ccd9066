#include "zaklad/subor.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "zaklad/fd.h"
#include "zaklad/strom.h"
#include "zaklad/udalosti.h"

namespace tarvenida {

std::string domovsky_priecinok() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* vysledok = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &vysledok) == 0 && vysledok && vysledok->pw_dir &&
        *vysledok->pw_dir)
        return vysledok->pw_dir;
    return {};
}

std::filesystem::path cesta_dat() {
    // A relative XDG_DATA_HOME is ignored, as desktops do: it would name a place that moves with the working folder.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::filesystem::path(x) / "tarvenida";
    std::string d = domovsky_priecinok();
    if (d.empty()) return std::filesystem::path(".") / "tarvenida";
    return std::filesystem::path(d) / ".local" / "share" / "tarvenida";
}

std::filesystem::path stara_cesta_dat() {
    std::string d = domovsky_priecinok();
    if (d.empty()) return {};
    return std::filesystem::path(d) / "Library" / "Application Support" / "tarvenida";
}

bool je_sandbox() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

Vysledok<void> vytvor_sukromny_priecinok(const std::filesystem::path& cesta) {
    auto chyba = [](int e) { return Chyba{os_chyba(e)}; };
    // The missing folders, deepest first.
    std::vector<std::filesystem::path> chybaju;
    for (std::filesystem::path p = cesta; !p.empty();) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) return chyba(errno);
        chybaju.push_back(p);
        std::filesystem::path vyssi = p.parent_path();
        if (vyssi == p) break;
        p = std::move(vyssi);
    }
    for (auto it = chybaju.rbegin(); it != chybaju.rend(); ++it) {
        // Born 0700 (a umask only takes bits away), so others never see it open.
        if (::mkdir(it->c_str(), 0700) == 0)
            (void)::chmod(it->c_str(), 0700);  // a umask that took the owner's own bits
        else if (errno != EEXIST)
            return chyba(errno);
    }
    struct stat st{};
    if (::stat(cesta.c_str(), &st) != 0) return chyba(errno);
    if (!S_ISDIR(st.st_mode)) return chyba(ENOTDIR);
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 && ::chmod(cesta.c_str(), 0700) != 0)
        return chyba(errno);
    return {};
}

namespace {

// The error of a step of the copy: the path it failed on and the system's text.
std::string chyba_kopie(const std::string& cesta, int e) { return cesta + ": " + os_chyba(e); }

// Copies the content of the folder `zdroj` into the empty folder open as `ciel`, through the
// one walk of a local folder (no link followed): folders, regular files (content, mode and
// times) and links as links. A socket, a FIFO or a device can't be copied and is nobody's data
// (a bridge socket left by a crash): left out, with a line. A step that fails on the copy's side
// (no room, no rights there) names the entry in `novy`, the place the copy is for, not the old
// file, which is fine.
Vysledok<void> kopiruj_obsah(const std::string& zdroj, int ciel, const std::string& novy) {
    auto v_novom = [&](const std::string& rel) { return rel.empty() ? novy : spoj_cesty(novy, rel); };
    // The folders made on the walk's current path: each gets its mode and times once all it
    // holds is written.
    struct Uroven {
        std::string rel;
        Fd fd;
        struct stat st;
    };
    std::vector<Uroven> otvorene;
    auto dokonci = [&]() -> Vysledok<void> {
        Uroven& u = otvorene.back();
        const timespec casy[2] = {u.st.st_atim, u.st.st_mtim};
        if (::fchmod(*u.fd, u.st.st_mode & 07777) != 0 || ::futimens(*u.fd, casy) != 0)
            return Chyba{chyba_kopie(v_novom(u.rel), errno)};
        otvorene.pop_back();
        return {};
    };
    SKUS(prejdi_lokalny_priecinok(
        zdroj,
        [&](const PolozkaPrechodu& p) -> Vysledok<bool> {
            const size_t lomka = p.rel.rfind('/');
            const std::string rodic = lomka == std::string::npos ? std::string() : p.rel.substr(0, lomka);
            const std::string meno = lomka == std::string::npos ? p.rel : p.rel.substr(lomka + 1);
            while (!otvorene.empty() && otvorene.back().rel != rodic) SKUS(dokonci());
            const int kam = otvorene.empty() ? ciel : *otvorene.back().fd;
            if (S_ISDIR(p.st.st_mode)) {
                if (::mkdirat(kam, meno.c_str(), 0700) != 0) return Chyba{chyba_kopie(v_novom(p.rel), errno)};
                Fd c(::openat(kam, meno.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!c.platny()) return Chyba{chyba_kopie(v_novom(p.rel), errno)};
                otvorene.push_back({p.rel, std::move(c), p.st});
                return true;
            }
            if (S_ISREG(p.st.st_mode)) {
                // Opened as checked: no link followed, no wait, and the very file the walk saw.
                Fd z(::open(p.cesta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (!z.platny()) return Chyba{chyba_kopie(p.cesta, errno)};
                struct stat zst{};
                if (::fstat(*z, &zst) != 0) return Chyba{chyba_kopie(p.cesta, errno)};
                if (zst.st_dev != p.st.st_dev || zst.st_ino != p.st.st_ino)
                    return Chyba{p.cesta + ": súbor sa počas presunu vymenil"};
                const std::string kopia = v_novom(p.rel);
                Fd c(::openat(kam, meno.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                if (!c.platny()) return Chyba{chyba_kopie(kopia, errno)};
                char buf[65536];
                for (;;) {
                    auto n = citaj_raz(*z, buf, sizeof buf);
                    if (!n) return Chyba{p.cesta + ": " + n.chyba()};
                    if (*n == 0) break;
                    if (auto w = zapis_vsetko(*c, buf, *n, DruhFd::subor); !w) return Chyba{kopia + ": " + w.chyba()};
                }
                const timespec casy[2] = {zst.st_atim, zst.st_mtim};
                if (::fchmod(*c, zst.st_mode & 07777) != 0 || ::futimens(*c, casy) != 0)
                    return Chyba{chyba_kopie(kopia, errno)};
                if (auto z2 = c.zavri(); !z2) return Chyba{kopia + ": " + z2.chyba()};
                return false;
            }
            if (S_ISLNK(p.st.st_mode)) {
                std::string ciel_odkazu(size_t(p.st.st_size > 0 ? p.st.st_size : PATH_MAX) + 1, '\0');
                const ssize_t n = ::readlink(p.cesta.c_str(), ciel_odkazu.data(), ciel_odkazu.size());
                if (n < 0) return Chyba{chyba_kopie(p.cesta, errno)};
                if (size_t(n) >= ciel_odkazu.size()) return Chyba{chyba_kopie(p.cesta, ENAMETOOLONG)};
                ciel_odkazu.resize(size_t(n));
                if (::symlinkat(ciel_odkazu.c_str(), kam, meno.c_str()) != 0)
                    return Chyba{chyba_kopie(v_novom(p.rel), errno)};
                return false;
            }
            std::fprintf(stderr, "Tarvenida: %s nie je obyčajný súbor ani priečinok, pri presune ho vynechávam\n",
                         p.cesta.c_str());
            return false;
        },
        PrechodPriecinka::cely));
    while (!otvorene.empty()) SKUS(dokonci());
    return {};
}

bool je_prazdny_priecinok(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec) && std::filesystem::is_empty(p, ec) && !ec;
}

// Makes the renames in and out of `priecinok` durable: a crash afterwards finds it as it is now.
Vysledok<void> synchronizuj_priecinok(const std::filesystem::path& priecinok) {
    Fd d(::open(priecinok.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.platny() || ::fsync(*d) != 0) return Chyba{chyba_kopie(priecinok.string(), errno)};
    return {};
}

// The folder the old place names: the place itself, or where a link there leads, followed link
// by link to its end, also while that end is missing (its folder set aside by a move): the
// names the move sets aside and copies under come from there, so every start finds them.
// Empty when a link can't be read, or the links go round.
std::filesystem::path skutocne_miesto(const std::filesystem::path& stary) {
    namespace fs = std::filesystem;
    fs::path p = stary;
    for (int krok = 0; krok < 40; ++krok) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::error_code ec;
        fs::path ciel = fs::read_symlink(p, ec);
        if (ec) return {};
        if (ciel.is_relative()) ciel = p.parent_path() / ciel;
        // The folders on the way resolved, so that the next link's own target is read from
        // where that link really is.
        const fs::path meno = ciel.filename();
        if (meno.empty() || meno == "." || meno == "..") {
            p = fs::weakly_canonical(ciel, ec);
        } else {
            p = fs::weakly_canonical(ciel.parent_path(), ec) / meno;
        }
        if (ec) return {};
    }
    return {};
}

// Where a move sets the old folder aside once its copy is whole, before the copy goes into
// place: a start that finds it there knows the copy was whole.
std::filesystem::path odlozeny_stary(const std::filesystem::path& skutocny) {
    std::filesystem::path p = skutocny;
    p += ".presunuty";
    return p;
}

// Whether `priecinok` holds the move's mark: a regular file of this user (no link followed)
// with the mark's exact text. Only a folder with it is one the move made or set aside.
bool ma_znacku(const std::filesystem::path& priecinok) {
    Fd d(::open(priecinok.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d.platny()) return false;
    Fd z(::openat(*d, std::string(kZnackaPresunu).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!z.platny() || ::fstat(*z, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        uint64_t(st.st_size) != kTextZnackyPresunu.size())
        return false;
    std::string text(kTextZnackyPresunu.size(), '\0');
    return ::pread(*z, text.data(), text.size(), 0) == ssize_t(text.size()) && text == kTextZnackyPresunu;
}

// Writes the mark into the folder open as `priecinok` (at `cesta`) and makes it durable, so a
// crash afterwards still finds it.
Vysledok<void> zapis_znacku(int priecinok, const std::filesystem::path& cesta) {
    const std::string meno(kZnackaPresunu);
    const std::string kde = spoj_cesty(cesta.string(), meno);
    Fd z(::openat(priecinok, meno.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!z.platny()) return Chyba{chyba_kopie(kde, errno)};
    if (auto w = zapis_vsetko(*z, kTextZnackyPresunu, DruhFd::subor); !w) return Chyba{kde + ": " + w.chyba()};
    if (::fsync(*z) != 0 || ::fsync(priecinok) != 0) return Chyba{chyba_kopie(kde, errno)};
    if (auto c = z.zavri(); !c) return Chyba{kde + ": " + c.chyba()};
    return {};
}

// Takes the mark out of a folder that is no longer the move's (back in its place, or the data
// folder itself); a file of that name that isn't the mark stays.
void zmaz_znacku(const std::filesystem::path& priecinok) {
    if (ma_znacku(priecinok)) (void)::unlink((priecinok / std::string(kZnackaPresunu)).c_str());
}

// A folder the move made or set aside, removed with its mark last: a kill on the way, or an
// entry that can't be removed, leaves it marked, so the next start knows it for the move's and
// finishes it. What can't be removed stays.
void zmaz_oznaceny(const std::filesystem::path& priecinok) {
    Fd d(::open(priecinok.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d.platny()) return;
    std::vector<std::string> mena;
    {
        DIR* dir = ::fdopendir(::dup(*d));
        if (!dir) return;
        while (dirent* e = ::readdir(dir)) {
            const std::string meno = e->d_name;
            if (meno != "." && meno != ".." && meno != kZnackaPresunu) mena.push_back(meno);
        }
        ::closedir(dir);
    }
    for (const auto& meno : mena) {
        std::string kde;
        if (zmaz_v(*d, meno, kde) != 0) return;
    }
    // Its content gone for good before the mark goes.
    if (::fsync(*d) != 0) return;
    (void)::unlinkat(*d, std::string(kZnackaPresunu).c_str(), 0);
    (void)::rmdir(priecinok.c_str());
}

// Copies left by moves whose process was killed; only looked at under the move's lock, so
// none of them is still being made. Only a folder the move marked as its own goes: one of the
// user's that merely bears such a name stays.
void odstran_docasne_kopie(const std::filesystem::path& novy) {
    const std::string predpona = novy.filename().string() + ".presuva";
    std::error_code ec;
    std::vector<std::filesystem::path> kopie;
    for (const auto& e : std::filesystem::directory_iterator(novy.parent_path(), ec)) {
        const std::string meno = e.path().filename().string();
        if ((meno == predpona || meno.rfind(predpona + "-", 0) == 0) && ma_znacku(e.path())) kopie.push_back(e.path());
    }
    for (const auto& k : kopie) {
        std::fprintf(stderr, "Tarvenida: odstraňujem kópiu %s, ktorú nechal prerušený presun priečinka s dátami\n",
                     k.c_str());
        zmaz_oznaceny(k);
    }
}

// Why the old folder at `stary` can't be moved by this user, when it can't: it can't be opened
// (the system's reason), or it belongs to someone else. Nothing when there is no folder there.
std::optional<std::string> prekazka_stareho(const std::filesystem::path& stary) {
    Fd z(::open(stary.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!z.platny()) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return chyba_kopie(stary.string(), errno);
    }
    struct stat st{};
    if (::fstat(*z, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (st.st_uid != ::geteuid()) return std::string("patrí inému používateľovi");
    return std::nullopt;
}

bool je_ten_isty(const std::filesystem::path& cesta, int fd) {
    struct stat a{}, b{};
    return ::stat(cesta.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The move, with `drzanie` (when given) receiving the old folder held shared when it stays
// in use where it is.
std::optional<Vysledok<std::string>> presun(const std::filesystem::path& stary, const std::filesystem::path& novy,
                                            Fd* drzanie) {
    namespace fs = std::filesystem;
    struct stat st{};
    if (stary.empty()) return std::nullopt;
    const fs::path skutocny = skutocne_miesto(stary);
    if (skutocny.empty()) return std::nullopt;
    const bool odkaz = skutocny != stary;
    const std::string odkial =
        odkaz ? skutocny.string() + " (kam vedie odkaz " + stary.string() + ")" : stary.string();
    // An old folder that stays where it is while another place is used: said at every start.
    auto nepouzity = [&](const std::string& dovod) -> Vysledok<std::string> {
        return Chyba{"Tarvenida: priečinok s dátami " + odkial + " sa nepodarilo presunúť do " + novy.string() + " (" +
                     dovod + "); zostal na starom mieste a Tarvenida používa " + novy.string()};
    };
    const fs::path odlozeny = odlozeny_stary(skutocny);
    // Only a folder the move itself set aside is the move's: a folder of the user's that merely
    // bears that name is left alone.
    if (!ma_znacku(odlozeny)) {
        if (::lstat(stary.c_str(), &st) != 0) return std::nullopt;
        // A new folder left empty by a move that once failed doesn't count: the data is still to come.
        if (::lstat(novy.c_str(), &st) == 0 ? !je_prazdny_priecinok(novy) : errno != ENOENT) {
            if (auto dovod = prekazka_stareho(stary)) return nepouzity(*dovod);
            return std::nullopt;
        }
    }

    // Settled between processes (the window application and `--mcp` may start together) by a
    // lock on the folder holding the old place, which is there as long as anything is to move:
    // the first one moves, the others wait here and then find it moved.
    Fd zamok(::open(stary.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!zamok.platny()) return std::nullopt;
    while (::flock(*zamok, LOCK_EX) != 0)
        if (errno != EINTR) return std::nullopt;

    // What a killed move left: the old folder set aside goes once its copy is in place, and
    // back to its place when it isn't; a copy that is not in place is removed.
    if (ma_znacku(odlozeny)) {
        if (::lstat(novy.c_str(), &st) == 0 && !je_prazdny_priecinok(novy)) {
            std::fprintf(stderr,
                         "Tarvenida: dokončujem prerušený presun priečinka s dátami do %s: odstraňujem starý "
                         "priečinok %s\n",
                         novy.c_str(), odlozeny.c_str());
            zmaz_znacku(novy);
            zmaz_oznaceny(odlozeny);
        } else if (::renameat2(AT_FDCWD, odlozeny.c_str(), AT_FDCWD, skutocny.c_str(), RENAME_NOREPLACE) == 0) {
            std::fprintf(stderr,
                         "Tarvenida: prerušený presun priečinka s dátami: %s je späť na %s a presun začína znova\n",
                         odlozeny.c_str(), skutocny.c_str());
        }
    }
    odstran_docasne_kopie(novy);

    if (::lstat(stary.c_str(), &st) != 0) return std::nullopt;
    // A link is moved by the folder it leads to; the link itself stays.
    Fd zdroj(::open(stary.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!zdroj.platny()) {
        // Unreadable (no rights, a loop of links): it can't be used where it is either.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return nepouzity(chyba_kopie(stary.string(), errno));
    }
    struct stat zst{};
    if (::fstat(*zdroj, &zst) != 0 || !S_ISDIR(zst.st_mode)) return std::nullopt;
    auto nepresunuty = [&](const std::string& dovod) -> Vysledok<std::string> {
        // It stays in use where it is, held shared for the whole run, so no later start moves
        // it away meanwhile. Under the move's lock no one else holds it exclusively.
        if (drzanie) {
            int r;
            while ((r = ::flock(*zdroj, LOCK_SH)) != 0 && errno == EINTR) {
            }
            if (r == 0) *drzanie = std::move(zdroj);
        }
        return Chyba{"Tarvenida: priečinok s dátami " + odkial + " sa nepodarilo presunúť do " + novy.string() + " (" +
                     dovod + "); zostal na starom mieste a Tarvenida ho používa tam"};
    };
    // Another user's folder is not this program's to move (nor to remove): read where it is.
    if (zst.st_uid != ::geteuid()) return nepresunuty("patrí inému používateľovi");

    // Every process that uses the old folder holds it shared: it moves only when none does.
    while (::flock(*zdroj, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return nepresunuty("používa ho iný spustený proces Tarvenidy");
        if (errno != EINTR) return nepresunuty(os_chyba(errno));
    }
    if (!je_ten_isty(stary, *zdroj)) return std::nullopt;  // moved meanwhile, by someone else
    if (::lstat(novy.c_str(), &st) == 0) {
        std::error_code ec;
        if (!je_prazdny_priecinok(novy) || fs::is_empty(skutocny, ec) || ::rmdir(novy.c_str()) != 0)
            return std::nullopt;
    } else if (errno != ENOENT) {
        return std::nullopt;
    }
    // A mark a killed move left in the old folder before it could set it aside.
    zmaz_znacku(skutocny);
    if (auto z = vytvor_sukromny_priecinok(novy.parent_path()); !z.ok()) return nepresunuty(z.chyba());

    // No replace: a data folder made meanwhile by another program of the user is kept.
    if (::renameat2(AT_FDCWD, skutocny.c_str(), AT_FDCWD, novy.c_str(), RENAME_NOREPLACE) == 0) {
        (void)synchronizuj_priecinok(novy.parent_path());
    } else {
        const int e = errno;
        if (e == EEXIST) return std::nullopt;
        if (e != EXDEV) return nepresunuty(os_chyba(e));
        // Another file system: a whole copy in a temporary folder of this process, renamed
        // into place, and only then the old folder removed. The copy and the old folder set
        // aside each bear the move's mark, written first, so a later start removes only those.
        std::string vzor = (novy.parent_path() / (novy.filename().string() + ".presuva-XXXXXX")).string();
        if (!::mkdtemp(vzor.data())) return nepresunuty(chyba_kopie(novy.parent_path().string(), errno));
        const fs::path docasny = vzor;
        auto odstran_docasny = [&] { zmaz_oznaceny(docasny); };
        auto vrat_stary = [&] {
            if (::renameat2(AT_FDCWD, odlozeny.c_str(), AT_FDCWD, skutocny.c_str(), RENAME_NOREPLACE) == 0)
                zmaz_znacku(skutocny);
        };
        Fd ciel(::open(docasny.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!ciel.platny()) {
            const int e2 = errno;
            odstran_docasny();
            return nepresunuty(chyba_kopie(docasny.string(), e2));
        }
        if (auto z = zapis_znacku(*ciel, docasny); !z.ok()) {
            odstran_docasny();
            return nepresunuty(z.chyba());
        }
        if (auto k = kopiruj_obsah(skutocny.string(), *ciel, novy.string()); !k.ok()) {
            odstran_docasny();
            return nepresunuty(k.chyba());
        }
        const timespec casy[2] = {zst.st_atim, zst.st_mtim};
        (void)::futimens(*ciel, casy);
        if (::fchmod(*ciel, 0700) != 0 || ::syncfs(*ciel) != 0) {
            const int e2 = errno;
            odstran_docasny();
            return nepresunuty(chyba_kopie(novy.string(), e2));
        }
        // The whole copy is on disk: the old folder is marked and set aside where the next
        // start looks for it, so a move killed from here on is finished then, never taken for
        // an old folder of its own beside a new one.
        if (auto z = zapis_znacku(*zdroj, skutocny); !z.ok()) {
            odstran_docasny();
            return nepresunuty(z.chyba());
        }
        if (::renameat2(AT_FDCWD, skutocny.c_str(), AT_FDCWD, odlozeny.c_str(), RENAME_NOREPLACE) != 0) {
            const int e2 = errno;
            zmaz_znacku(skutocny);
            odstran_docasny();
            return nepresunuty(os_chyba(e2));
        }
        if (auto s = synchronizuj_priecinok(odlozeny.parent_path()); !s.ok()) {
            vrat_stary();
            odstran_docasny();
            return nepresunuty(s.chyba());
        }
        if (::renameat2(AT_FDCWD, docasny.c_str(), AT_FDCWD, novy.c_str(), RENAME_NOREPLACE) != 0) {
            const int e2 = errno;
            vrat_stary();
            odstran_docasny();
            if (e2 == EEXIST) return std::nullopt;
            return nepresunuty(os_chyba(e2));
        }
        // The old folder goes only once the new one is durably in place; when that can't be
        // made sure, it stays set aside and the next start removes it.
        if (synchronizuj_priecinok(novy.parent_path()).ok()) {
            zmaz_znacku(novy);
            zmaz_oznaceny(odlozeny);
        }
    }
    std::string riadok = "Tarvenida: priečinok s dátami presunutý z " + odkial + " do " + novy.string();
    if (odkaz) riadok += "; odkaz " + stary.string() + " zostal na mieste";
    return Vysledok<std::string>(std::move(riadok));
}

}  // namespace

std::optional<Vysledok<std::string>> presun_stary_priecinok(const std::filesystem::path& stary,
                                                            const std::filesystem::path& novy) {
    return presun(stary, novy, nullptr);
}

std::filesystem::path miesto_dat() {
    std::filesystem::path p = cesta_dat();
    // Stores ask from several threads: only one at a time may find the old folder and move it.
    static std::mutex zamok_presunu;
    std::lock_guard z(zamok_presunu);
    const std::filesystem::path stary = stara_cesta_dat();
    // Decided once per run for a place: the line about the move or the folder left where it
    // is comes once at each start, and every store then uses the same folder. An old folder
    // left in use is held for the whole run.
    struct Rozhodnutie {
        std::filesystem::path pouzity;
        Fd drzanie;
    };
    static std::map<std::pair<std::filesystem::path, std::filesystem::path>, Rozhodnutie> rozhodnute;
    if (auto r = rozhodnute.find({p, stary}); r != rozhodnute.end()) {
        Rozhodnutie& d = r->second;
        if (d.drzanie.platny() && !je_ten_isty(d.pouzity, *d.drzanie)) {
            // Taken away from under this process by something that doesn't wait for it: nothing
            // is written there any more, nor is it made there again.
            std::fprintf(stderr,
                         "Tarvenida: priečinok s dátami %s sa medzitým presunul alebo zmizol; Tarvenida doň už "
                         "nezapisuje a ďalej používa %s\n",
                         d.pouzity.c_str(), p.c_str());
            std::fflush(stderr);
            d.drzanie.zahod();
            d.pouzity = p;
        }
        return d.pouzity;
    }
    Rozhodnutie d{p, Fd{}};
    Fd drzanie;
    if (auto presun_ = presun(stary, p, &drzanie)) {
        std::fprintf(stderr, "%s\n", presun_->ok() ? presun_->hodnota().c_str() : presun_->chyba().c_str());
        std::fflush(stderr);
        if (!presun_->ok()) {
            // Not moved: the data stays in use where it is, and a later start tries again.
            if (drzanie.platny()) {
                d.pouzity = stary;
                d.drzanie = std::move(drzanie);
            }
        } else {
            // The folders only the old place needed, once empty (rmdir leaves any content alone).
            const std::filesystem::path library = stary.parent_path().parent_path();
            for (const auto& f : {library / "Caches" / "t", library / "Caches", stary.parent_path(), library})
                (void)::rmdir(f.c_str());
        }
    }
    const std::filesystem::path pouzity = d.pouzity;
    rozhodnute.emplace(std::make_pair(p, stary), std::move(d));
    return pouzity;
}

std::filesystem::path datovy_priecinok() {
    std::filesystem::path p = miesto_dat();
    (void)vytvor_sukromny_priecinok(p);
    return p;
}

namespace {

// What the guarded open found: the descriptor, or the system's number, or a file of another kind.
struct OtvoreneUlozisko {
    Fd fd;
    int cislo = 0;
    bool nie_je_subor = false;
};

OtvoreneUlozisko otvor_opatrne(const std::filesystem::path& cesta, int flagy, mode_t prava) {
    OtvoreneUlozisko o;
    // Never waits: a FIFO in the file's place opens at once (and is refused below) rather than
    // holding the thread until someone opens its other end.
    o.fd = Fd(::open(cesta.c_str(), flagy | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, prava));
    if (!o.fd.platny()) {
        o.cislo = errno;
        // A FIFO opened to be written with no reader at its other end.
        if (o.cislo == ENXIO) o.nie_je_subor = true;
        return o;
    }
    struct stat st{};
    int f = 0;
    if (::fstat(*o.fd, &st) != 0)
        o.cislo = errno;
    else if (S_ISDIR(st.st_mode))
        o.cislo = EISDIR;
    else if (!S_ISREG(st.st_mode))
        o.nie_je_subor = true;
    else if ((f = ::fcntl(*o.fd, F_GETFL)) < 0 || ::fcntl(*o.fd, F_SETFL, f & ~O_NONBLOCK) != 0)
        o.cislo = errno;
    if (o.cislo || o.nie_je_subor) o.fd.zahod();
    return o;
}

// The reason of a failed guarded open, and its kind.
Chyba dovod_otvorenia(const OtvoreneUlozisko& o) {
    if (o.nie_je_subor) return chyba("nie je obyčajný súbor", DruhChyby::odmietnute);
    return chyba(os_chyba(o.cislo), druh_os_chyby(o.cislo));
}

}  // namespace

Vysledok<Fd> otvor_ulozisko(const std::filesystem::path& cesta, int flagy, mode_t prava) {
    OtvoreneUlozisko o = otvor_opatrne(cesta, flagy, prava);
    if (o.fd.platny()) return std::move(o.fd);
    if (o.cislo == ENOENT && !(flagy & O_CREAT)) return Fd{};
    const Chyba d = dovod_otvorenia(o);
    const char* co = (flagy & O_ACCMODE) == O_RDONLY ? "prečítať" : "zapísať";
    return chyba_cesty(cesta.string(), chyba(std::string("súbor sa nedá ") + co + ": " + d.text, d.druh));
}

std::chrono::milliseconds kCakanieNaZamok{5000};

Vysledok<void> zamkni_s_limitom(int fd, const std::filesystem::path& cesta) {
    const auto koniec = std::chrono::steady_clock::now() + kCakanieNaZamok;
    auto pauza = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
            return chyba_cesty(cesta.string(), chyba("súbor sa nedá zamknúť: " + os_chyba(errno), druh_os_chyby(errno)));
        if (std::chrono::steady_clock::now() >= koniec) break;
        std::this_thread::sleep_for(pauza);
        pauza = std::min(pauza * 2, std::chrono::milliseconds(50));
    }
    const auto s = std::chrono::duration_cast<std::chrono::milliseconds>(kCakanieNaZamok).count();
    std::string sekundy = std::to_string(s / 1000);
    if (s % 1000) sekundy += "," + std::to_string(s % 1000 / 100);
    return chyba_cesty(cesta.string(), chyba("súbor drží iný proces Tarvenidy (zámok sa neuvoľnil ani za " + sekundy +
                                                 " s)",
                                             DruhChyby::odmietnute));
}

namespace {
// The stores this thread holds the lock of, and how many times: a save inside a
// read-modify-write takes it again without waiting on itself.
thread_local std::map<std::string, int> drzane_zamky;
}  // namespace

ZamokUloziska::ZamokUloziska(ZamokUloziska&& o) noexcept : kluc_(std::move(o.kluc_)), fd_(std::move(o.fd_)) {
    o.kluc_.clear();
}

ZamokUloziska::~ZamokUloziska() {
    if (kluc_.empty()) return;
    auto it = drzane_zamky.find(kluc_);
    if (it != drzane_zamky.end() && --it->second == 0) drzane_zamky.erase(it);
}

Vysledok<ZamokUloziska> zamkni_ulozisko(const std::filesystem::path& cesta) {
    std::filesystem::path subor = cesta;
    subor += ".zamok";
    ZamokUloziska z;
    if (auto it = drzane_zamky.find(subor.string()); it != drzane_zamky.end()) {
        ++it->second;
        z.kluc_ = subor.string();
        return z;
    }
    OtvoreneUlozisko o = otvor_opatrne(subor, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!o.fd.platny() && (o.cislo == EROFS || o.cislo == EACCES || o.cislo == EPERM))
        o = otvor_opatrne(subor, O_RDONLY | O_NOFOLLOW, 0600);
    if (!o.fd.platny()) {
        // Nothing can be made in the folder: no write can go ahead there, and it names the store.
        if (o.cislo == EROFS || o.cislo == EACCES || o.cislo == EPERM || o.cislo == ENOENT) return z;
        const Chyba d = dovod_otvorenia(o);
        return chyba_cesty(subor.string(), chyba("súbor sa nedá zamknúť: " + d.text, d.druh));
    }
    SKUS(zamkni_s_limitom(*o.fd, subor));
    z.fd_ = std::move(o.fd);
    z.kluc_ = subor.string();
    drzane_zamky[z.kluc_] = 1;
    return z;
}

Vysledok<Fd> novy_docasny_subor(const std::filesystem::path& docasny, mode_t prava) {
    auto os = [](int e) { return chyba(os_chyba(e), druh_os_chyby(e)); };
    for (int pokus = 0; pokus < 3; ++pokus) {
        Fd fd(::open(docasny.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, prava));
        if (fd.platny()) {
            const int f = ::fcntl(*fd, F_GETFL);
            if (f < 0 || ::fcntl(*fd, F_SETFL, f & ~O_NONBLOCK) != 0) return os(errno);
            return fd;
        }
        if (errno != EEXIST) return os(errno);
        // Left by a killed write: a file (perhaps a hard link to someone's file) or a link goes
        // by its name only, never written through.
        struct stat st{};
        if (::lstat(docasny.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return chyba("dočasný súbor " + docasny.string() +
                             (S_ISDIR(st.st_mode) ? " je priečinok" : " nie je obyčajný súbor"),
                         DruhChyby::odmietnute);
        if (::unlink(docasny.c_str()) != 0 && errno != ENOENT) return os(errno);
    }
    return os(EEXIST);
}

Vysledok<void> zapis_atomicky(const std::filesystem::path& cesta, const std::string& obsah, mode_t prava) {
    // Whatever step fails, the user learns which file could not be written and why.
    auto nezapisany = [&](const std::string& dovod, DruhChyby druh) {
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + dovod, druh));
    };
    auto os = [&](int e) { return nezapisany(os_chyba(e), druh_os_chyby(e)); };
    SKUS_DO(ZamokUloziska zamok, zamkni_ulozisko(cesta));
    std::filesystem::path docasny = cesta;
    docasny += ".tmp";
    auto nove = novy_docasny_subor(docasny, prava);
    if (!nove) return nezapisany(nove.chyba(), nove.chyba_hodnota().druh);
    Fd fd = std::move(nove).hodnota();
    auto zlyhanie = [&](Chyba c) {
        fd.zahod();
        ::unlink(docasny.c_str());
        return c;
    };
    if (auto z = zapis_vsetko(*fd, obsah.data(), obsah.size(), DruhFd::subor); !z)
        return zlyhanie(nezapisany(z.chyba(), DruhChyby::ina));
    // The mode asked for, whatever the umask took.
    if (::fchmod(*fd, prava) != 0 || ::fsync(*fd) != 0) return zlyhanie(os(errno));
    if (auto z = fd.zavri(); !z) return zlyhanie(nezapisany(z.chyba(), DruhChyby::ina));
    if (::rename(docasny.c_str(), cesta.c_str()) != 0) {
        const int e = errno;
        ::unlink(docasny.c_str());
        return os(e);
    }
    return {};
}

namespace {
// The name of the n-th copy set aside: "{name}.poskodeny", then "{name}.poskodeny-2", …
std::filesystem::path odlozena_kopia(const std::filesystem::path& cesta, int n) {
    std::filesystem::path bok = cesta;
    bok += ".poskodeny";
    // Appended piece by piece, not "-" + …: on that form GCC 12 warns falsely (-Wrestrict, its bug 105651).
    if (n > 1) (bok += "-") += std::to_string(n);
    return bok;
}
}  // namespace

std::vector<std::filesystem::path> odlozene_kopie(const std::filesystem::path& cesta) {
    std::vector<std::filesystem::path> v;
    for (int n = 1; n <= kNajviacOdlozenych; ++n) {
        std::filesystem::path bok = odlozena_kopia(cesta, n);
        struct stat st{};
        if (::lstat(bok.c_str(), &st) == 0) v.push_back(std::move(bok));
    }
    return v;
}

Vysledok<void> odloz_poskodeny(const std::filesystem::path& cesta) {
    // Every copy set aside is kept: a later one takes the next free number and never
    // replaces an earlier one.
    std::optional<std::filesystem::path> odlozeny;
    for (int n = 1; n <= kNajviacOdlozenych; ++n) {
        std::filesystem::path bok = odlozena_kopia(cesta, n);
        if (::renameat2(AT_FDCWD, cesta.c_str(), AT_FDCWD, bok.c_str(), RENAME_NOREPLACE) == 0) {
            odlozeny = bok;
            break;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: a hard link fails the same way on
            // a taken name.
            if (::link(cesta.c_str(), bok.c_str()) == 0) {
                ::unlink(cesta.c_str());
                odlozeny = bok;
                break;
            }
        }
        if (errno != EEXIST) break;
    }
    std::error_code ec;
    if (std::filesystem::symlink_status(cesta, ec).type() != std::filesystem::file_type::not_found)
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá prečítať ani odložiť bokom", DruhChyby::ina));
    if (odlozeny) {
        // Whatever the store held is now only in the copy: the user must learn where it is.
        const std::string sprava = "Súbor " + cesta.string() + " sa nedal prečítať, Tarvenida ho odložila ako " +
                                   odlozeny->string() + " a začína s prázdnym.";
        std::fprintf(stderr, "Tarvenida: %s\n", sprava.c_str());
        Json u = Json::object();
        u["subor"] = cesta.string();
        u["odlozeny"] = odlozeny->string();
        u["sprava"] = sprava;
        posli_udalost("ulozisko-odlozene", u);
    }
    return {};
}

Vysledok<std::optional<std::string>> citaj_ulozisko(const std::filesystem::path& cesta, uint64_t najviac) {
    SKUS_DO(Fd d, otvor_ulozisko(cesta, O_RDONLY));
    if (!d.platny()) return std::optional<std::string>{};
    auto privelky = [&] {
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá prečítať: je väčší než " + std::to_string(najviac) + " B",
                                                 DruhChyby::odmietnute));
    };
    struct stat st{};
    if (::fstat(*d, &st) != 0) return chyba_cesty(cesta.string(), chyba("súbor sa nedá prečítať: " + os_chyba(errno), druh_os_chyby(errno)));
    if (uint64_t(st.st_size) > najviac) return privelky();
    std::string text;
    text.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        auto n = citaj_raz(*d, buf, sizeof buf);
        if (!n) return chyba_cesty(cesta.string(), chyba("súbor sa nedá prečítať: " + n.chyba(), DruhChyby::ina));
        if (*n == 0) break;
        // A file that grows while it is read is bounded all the same.
        if (text.size() + *n > najviac) return privelky();
        text.append(buf, *n);
    }
    return std::optional<std::string>{std::move(text)};
}

}  // namespace tarvenida
