#include "zaklad/subor.h"

#include <fcntl.h>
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

std::optional<Vysledok<std::string>> presun_stary_priecinok(const std::filesystem::path& stary,
                                                            const std::filesystem::path& novy) {
    struct stat st{};
    if (stary.empty() || ::lstat(novy.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
    if (::lstat(stary.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    auto nepresunuty = [&](const std::string& dovod) -> Vysledok<std::string> {
        return Chyba{"Tarvenida: priečinok s dátami " + stary.string() + " sa nepodarilo presunúť do " +
                     novy.string() + " (" + dovod + "); zostal na starom mieste"};
    };
    if (auto z = vytvor_sukromny_priecinok(novy.parent_path()); !z.ok()) return nepresunuty(z.chyba());
    // No replace: a data folder made meanwhile by another process of the user is kept.
    if (::renameat2(AT_FDCWD, stary.c_str(), AT_FDCWD, novy.c_str(), RENAME_NOREPLACE) != 0) {
        const int e = errno;
        if (e == EEXIST) return std::nullopt;
        if (e != EXDEV) return nepresunuty(os_chyba(e));
        // Another file system: a whole copy under a temporary name, renamed into place, and
        // only then the old folder removed.
        std::filesystem::path docasny = novy;
        docasny += ".presuva";
        std::error_code ec;
        std::filesystem::remove_all(docasny, ec);
        std::filesystem::copy(stary, docasny,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                              ec);
        if (!ec && ::renameat2(AT_FDCWD, docasny.c_str(), AT_FDCWD, novy.c_str(), RENAME_NOREPLACE) != 0)
            ec = std::error_code(errno, std::generic_category());
        if (ec) {
            std::error_code ignoruj;
            std::filesystem::remove_all(docasny, ignoruj);
            return nepresunuty(os_chyba(ec.value()));
        }
        std::filesystem::remove_all(stary, ec);
    }
    return Vysledok<std::string>("Tarvenida: priečinok s dátami presunutý z " + stary.string() + " do " +
                                 novy.string());
}

std::filesystem::path datovy_priecinok() {
    std::filesystem::path p = cesta_dat();
    // Stores ask from several threads: only one at a time may find the old folder and move it.
    static std::mutex zamok_presunu;
    std::lock_guard z(zamok_presunu);
    const std::filesystem::path stary = stara_cesta_dat();
    if (auto presun = presun_stary_priecinok(stary, p)) {
        std::fprintf(stderr, "%s\n", presun->ok() ? presun->hodnota().c_str() : presun->chyba().c_str());
        std::fflush(stderr);
        // The folders only the old place needed, once empty (rmdir leaves any content alone).
        const std::filesystem::path library = stary.parent_path().parent_path();
        for (const auto& f : {library / "Caches" / "t", library / "Caches", stary.parent_path(), library})
            (void)::rmdir(f.c_str());
    }
    (void)vytvor_sukromny_priecinok(p);
    return p;
}

Vysledok<void> zapis_atomicky(const std::filesystem::path& cesta, const std::string& obsah, mode_t prava) {
    std::filesystem::path docasny = cesta;
    docasny += ".tmp";
    Fd fd(::open(docasny.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, prava));
    if (!fd.platny()) return Chyba{os_chyba()};
    auto zlyhanie = [&](std::string e) {
        fd.zahod();
        ::unlink(docasny.c_str());
        return Chyba{std::move(e)};
    };
    if (auto z = zapis_vsetko(*fd, obsah.data(), obsah.size()); !z) return zlyhanie(z.chyba());
    // The mode is also forced on an existing temporary file left by an earlier crash.
    if (::fchmod(*fd, prava) != 0 || ::fsync(*fd) != 0) return zlyhanie(os_chyba());
    if (auto z = fd.zavri(); !z) return zlyhanie(z.chyba());
    if (::rename(docasny.c_str(), cesta.c_str()) != 0) {
        std::string e = os_chyba();
        ::unlink(docasny.c_str());
        return Chyba{e};
    }
    return {};
}

Vysledok<void> odloz_poskodeny(const std::filesystem::path& cesta) {
    // Every copy set aside is kept: a later one takes the next free number and never
    // replaces an earlier one.
    std::optional<std::filesystem::path> odlozeny;
    for (int n = 1; n <= kNajviacOdlozenych; ++n) {
        std::filesystem::path bok = cesta;
        bok += ".poskodeny";
        // Appended piece by piece, not "-" + …: on that form GCC 12 warns falsely (-Wrestrict, its bug 105651).
        if (n > 1) (bok += "-") += std::to_string(n);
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
