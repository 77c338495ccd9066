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
#include <fstream>
#include <mutex>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "zaklad/fd.h"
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

// Copies the content of the folder open as `zdroj` into the empty folder open as `ciel`:
// folders, regular files (content, mode and times) and links as links. A socket, a FIFO or a
// device can't be copied and is nobody's data (a bridge socket left by a crash): left out.
// `cesta` names the source folder in the error.
Vysledok<void> kopiruj_obsah(int zdroj, int ciel, const std::string& cesta) {
    Fd citac(::dup(zdroj));
    if (!citac.platny()) return Chyba{chyba_kopie(cesta, errno)};
    DIR* d = ::fdopendir(*citac);
    if (!d) return Chyba{chyba_kopie(cesta, errno)};
    (void)citac.uvolni();  // closedir owns it now
    std::unique_ptr<DIR, int (*)(DIR*)> priecinok(d, ::closedir);
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno) return Chyba{chyba_kopie(cesta, errno)};
            break;
        }
        const std::string meno = e->d_name;
        if (meno == "." || meno == "..") continue;
        const std::string cela = cesta + "/" + meno;
        struct stat st{};
        if (::fstatat(zdroj, meno.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Chyba{chyba_kopie(cela, errno)};
        if (S_ISDIR(st.st_mode)) {
            if (::mkdirat(ciel, meno.c_str(), 0700) != 0) return Chyba{chyba_kopie(cela, errno)};
            Fd z(::openat(zdroj, meno.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!z.platny()) return Chyba{chyba_kopie(cela, errno)};
            Fd c(::openat(ciel, meno.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!c.platny()) return Chyba{chyba_kopie(cela, errno)};
            SKUS(kopiruj_obsah(*z, *c, cela));
            const timespec casy[2] = {st.st_atim, st.st_mtim};
            if (::fchmod(*c, st.st_mode & 07777) != 0 || ::futimens(*c, casy) != 0)
                return Chyba{chyba_kopie(cela, errno)};
        } else if (S_ISREG(st.st_mode)) {
            // Opened as checked: no link followed, no wait, and still a regular file.
            Fd z(::openat(zdroj, meno.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!z.platny()) return Chyba{chyba_kopie(cela, errno)};
            struct stat zst{};
            if (::fstat(*z, &zst) != 0) return Chyba{chyba_kopie(cela, errno)};
            if (!S_ISREG(zst.st_mode)) continue;
            Fd c(::openat(ciel, meno.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!c.platny()) return Chyba{chyba_kopie(cela, errno)};
            char buf[65536];
            for (;;) {
                auto n = citaj_raz(*z, buf, sizeof buf);
                if (!n) return Chyba{cela + ": " + n.chyba()};
                if (*n == 0) break;
                if (auto w = zapis_vsetko(*c, buf, *n, DruhFd::subor); !w) return Chyba{cela + ": " + w.chyba()};
            }
            const timespec casy[2] = {zst.st_atim, zst.st_mtim};
            if (::fchmod(*c, zst.st_mode & 07777) != 0 || ::futimens(*c, casy) != 0)
                return Chyba{chyba_kopie(cela, errno)};
            if (auto z2 = c.zavri(); !z2) return Chyba{cela + ": " + z2.chyba()};
        } else if (S_ISLNK(st.st_mode)) {
            std::string ciel_odkazu(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
            const ssize_t n = ::readlinkat(zdroj, meno.c_str(), ciel_odkazu.data(), ciel_odkazu.size());
            if (n < 0) return Chyba{chyba_kopie(cela, errno)};
            if (size_t(n) >= ciel_odkazu.size()) return Chyba{chyba_kopie(cela, ENAMETOOLONG)};
            ciel_odkazu.resize(size_t(n));
            if (::symlinkat(ciel_odkazu.c_str(), ciel, meno.c_str()) != 0) return Chyba{chyba_kopie(cela, errno)};
        } else {
            std::fprintf(stderr, "Tarvenida: %s nie je obyčajný súbor ani priečinok, pri presune ho vynechávam\n",
                         cela.c_str());
        }
    }
    return {};
}

bool je_prazdny_priecinok(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec) && std::filesystem::is_empty(p, ec) && !ec;
}

// Temporary folders of moves that ended with their process: only looked at under the move's lock.
void odstran_stare_docasne(const std::filesystem::path& novy) {
    const std::string predpona = novy.filename().string() + ".presuva";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(novy.parent_path(), ec)) {
        const std::string meno = e.path().filename().string();
        if (meno == predpona || meno.rfind(predpona + "-", 0) == 0) {
            std::error_code ignoruj;
            std::filesystem::remove_all(e.path(), ignoruj);
        }
    }
}

}  // namespace

std::optional<Vysledok<std::string>> presun_stary_priecinok(const std::filesystem::path& stary,
                                                            const std::filesystem::path& novy) {
    struct stat st{};
    if (stary.empty()) return std::nullopt;
    // A new folder left empty by a move that once failed doesn't count: the data is still to come.
    if (::lstat(novy.c_str(), &st) == 0 ? !je_prazdny_priecinok(novy) : errno != ENOENT) return std::nullopt;
    if (::lstat(stary.c_str(), &st) != 0) return std::nullopt;
    const bool odkaz = S_ISLNK(st.st_mode);
    // A link is moved by the folder it leads to; the link itself stays.
    Fd zdroj(::open(stary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!zdroj.platny()) return std::nullopt;
    struct stat zst{};
    if (::fstat(*zdroj, &zst) != 0 || !S_ISDIR(zst.st_mode) || zst.st_uid != ::geteuid()) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path skutocny = odkaz ? std::filesystem::canonical(stary, ec) : stary;
    if (ec) return std::nullopt;
    const std::string odkial =
        odkaz ? skutocny.string() + " (kam vedie odkaz " + stary.string() + ")" : stary.string();
    auto nepresunuty = [&](const std::string& dovod) -> Vysledok<std::string> {
        return Chyba{"Tarvenida: priečinok s dátami " + odkial + " sa nepodarilo presunúť do " + novy.string() + " (" +
                     dovod + "); zostal na starom mieste a Tarvenida ho používa tam"};
    };

    // Settled once between processes (the window application and `--mcp` may start together):
    // the first one moves, the others wait here and then find the new folder in place.
    while (::flock(*zdroj, LOCK_EX) != 0)
        if (errno != EINTR) return nepresunuty(os_chyba(errno));
    struct stat teraz{};
    if (::stat(stary.c_str(), &teraz) != 0 || teraz.st_dev != zst.st_dev || teraz.st_ino != zst.st_ino)
        return std::nullopt;  // moved meanwhile
    if (::lstat(novy.c_str(), &st) == 0) {
        if (!je_prazdny_priecinok(novy) || std::filesystem::is_empty(skutocny, ec) || ::rmdir(novy.c_str()) != 0)
            return std::nullopt;
    } else if (errno != ENOENT) {
        return std::nullopt;
    }
    if (auto z = vytvor_sukromny_priecinok(novy.parent_path()); !z.ok()) return nepresunuty(z.chyba());
    odstran_stare_docasne(novy);

    // No replace: a data folder made meanwhile by another program of the user is kept.
    if (::renameat2(AT_FDCWD, skutocny.c_str(), AT_FDCWD, novy.c_str(), RENAME_NOREPLACE) != 0) {
        const int e = errno;
        if (e == EEXIST) return std::nullopt;
        if (e != EXDEV) return nepresunuty(os_chyba(e));
        // Another file system: a whole copy in a temporary folder of this process, renamed
        // into place, and only then the old folder removed.
        std::string vzor = (novy.parent_path() / (novy.filename().string() + ".presuva-XXXXXX")).string();
        if (!::mkdtemp(vzor.data())) return nepresunuty(os_chyba(errno));
        const std::filesystem::path docasny = vzor;
        auto zlyhanie = [&](const std::string& dovod) {
            std::error_code ignoruj;
            std::filesystem::remove_all(docasny, ignoruj);
            return nepresunuty(dovod);
        };
        Fd ciel(::open(docasny.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!ciel.platny()) return zlyhanie(os_chyba(errno));
        if (auto k = kopiruj_obsah(*zdroj, *ciel, skutocny.string()); !k.ok()) return zlyhanie(k.chyba());
        const timespec casy[2] = {zst.st_atim, zst.st_mtim};
        (void)::futimens(*ciel, casy);
        if (::fchmod(*ciel, 0700) != 0 || ::syncfs(*ciel) != 0) return zlyhanie(os_chyba(errno));
        if (::renameat2(AT_FDCWD, docasny.c_str(), AT_FDCWD, novy.c_str(), RENAME_NOREPLACE) != 0) {
            const int e2 = errno;
            if (e2 == EEXIST) {
                (void)zlyhanie("");
                return std::nullopt;
            }
            return zlyhanie(os_chyba(e2));
        }
        std::filesystem::remove_all(skutocny, ec);
    }
    std::string riadok = "Tarvenida: priečinok s dátami presunutý z " + odkial + " do " + novy.string();
    if (odkaz) riadok += "; odkaz " + stary.string() + " zostal na mieste";
    return Vysledok<std::string>(std::move(riadok));
}

std::filesystem::path miesto_dat() {
    std::filesystem::path p = cesta_dat();
    // Stores ask from several threads: only one at a time may find the old folder and move it.
    static std::mutex zamok_presunu;
    std::lock_guard z(zamok_presunu);
    const std::filesystem::path stary = stara_cesta_dat();
    // Decided once per run for a place: the line about the move or the folder left where it
    // is comes once at each start, and every store then uses the same folder.
    static std::map<std::pair<std::filesystem::path, std::filesystem::path>, std::filesystem::path> rozhodnute;
    if (auto r = rozhodnute.find({p, stary}); r != rozhodnute.end()) return r->second;
    std::filesystem::path pouzity = p;
    if (auto presun = presun_stary_priecinok(stary, p)) {
        std::fprintf(stderr, "%s\n", presun->ok() ? presun->hodnota().c_str() : presun->chyba().c_str());
        std::fflush(stderr);
        std::error_code ec;
        if (!presun->ok()) {
            // Not moved: the data stays in use where it is, and the next start tries again.
            if (std::filesystem::is_directory(stary, ec)) pouzity = stary;
        } else {
            // The folders only the old place needed, once empty (rmdir leaves any content alone).
            const std::filesystem::path library = stary.parent_path().parent_path();
            for (const auto& f : {library / "Caches" / "t", library / "Caches", stary.parent_path(), library})
                (void)::rmdir(f.c_str());
        }
    }
    rozhodnute[{p, stary}] = pouzity;
    return pouzity;
}

std::filesystem::path datovy_priecinok() {
    std::filesystem::path p = miesto_dat();
    (void)vytvor_sukromny_priecinok(p);
    return p;
}

Vysledok<void> zapis_atomicky(const std::filesystem::path& cesta, const std::string& obsah, mode_t prava) {
    // Whatever step fails, the user learns which file could not be written and why.
    auto nezapisany = [&](const std::string& dovod, DruhChyby druh) {
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + dovod, druh));
    };
    auto os = [&](int e) { return nezapisany(os_chyba(e), druh_os_chyby(e)); };
    std::filesystem::path docasny = cesta;
    docasny += ".tmp";
    Fd fd(::open(docasny.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, prava));
    if (!fd.platny()) return os(errno);
    auto zlyhanie = [&](Chyba c) {
        fd.zahod();
        ::unlink(docasny.c_str());
        return c;
    };
    if (auto z = zapis_vsetko(*fd, obsah.data(), obsah.size()); !z)
        return zlyhanie(nezapisany(z.chyba(), DruhChyby::ina));
    // The mode is also forced on an existing temporary file left by an earlier crash.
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

Vysledok<std::optional<std::string>> citaj_ulozisko(const std::filesystem::path& cesta) {
    Fd d(::open(cesta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!d.platny()) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return chyba_os_cesty(cesta.string());
    }
    struct stat st{};
    if (::fstat(*d, &st) != 0) return chyba_os_cesty(cesta.string());
    if (S_ISDIR(st.st_mode)) return chyba_os_cesty(cesta.string(), EISDIR);
    if (!S_ISREG(st.st_mode)) return chyba_cesty(cesta.string(), chyba("nie je obyčajný súbor", DruhChyby::ina));
    std::string text;
    char buf[65536];
    for (;;) {
        auto n = citaj_raz(*d, buf, sizeof buf);
        if (!n) return chyba_cesty(cesta.string(), n.chyba_hodnota());
        if (*n == 0) break;
        text.append(buf, *n);
    }
    return std::optional<std::string>{std::move(text)};
}

std::optional<std::string> citaj_cely(const std::filesystem::path& cesta) {
    std::ifstream in(cesta, std::ios::binary);
    if (!in) return std::nullopt;
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return s;
}

}  // namespace tarvenida
