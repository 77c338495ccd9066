#include "zaklad/subor.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "zaklad/fd.h"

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
    std::string d = domovsky_priecinok();
    if (d.empty()) return std::filesystem::path(".") / "tarvenida";
    return std::filesystem::path(d) / "Library" / "Application Support" / "tarvenida";
}

bool je_sandbox() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

std::filesystem::path datovy_priecinok() {
    std::filesystem::path p = cesta_dat();
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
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
    for (int n = 1; n <= kNajviacOdlozenych; ++n) {
        std::filesystem::path bok = cesta;
        bok += ".poskodeny";
        if (n > 1) bok += "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, cesta.c_str(), AT_FDCWD, bok.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: a hard link fails the same way on
            // a taken name.
            if (::link(cesta.c_str(), bok.c_str()) == 0) {
                ::unlink(cesta.c_str());
                break;
            }
        }
        if (errno != EEXIST) break;
    }
    std::error_code ec;
    if (std::filesystem::symlink_status(cesta, ec).type() != std::filesystem::file_type::not_found)
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá prečítať ani odložiť bokom", DruhChyby::ina));
    return {};
}

std::optional<std::string> citaj_cely(const std::filesystem::path& cesta) {
    std::ifstream in(cesta, std::ios::binary);
    if (!in) return std::nullopt;
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return s;
}

}  // namespace tarvenida
