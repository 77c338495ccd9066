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
    std::optional<std::filesystem::path> odlozeny;
    for (int n = 1; n <= kNajviacOdlozenych; ++n) {
        std::filesystem::path bok = cesta;
        bok += ".poskodeny";
        if (n > 1) bok += "-" + std::to_string(n);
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
        return Chyba{chyba_cesty(cesta.string(), "súbor sa nedá prečítať ani odložiť bokom")};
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
        return Chyba{chyba_cesty(cesta.string(), os_chyba())};
    }
    struct stat st{};
    if (::fstat(*d, &st) != 0) return Chyba{chyba_cesty(cesta.string(), os_chyba())};
    if (S_ISDIR(st.st_mode)) return Chyba{chyba_cesty(cesta.string(), os_chyba(EISDIR))};
    if (!S_ISREG(st.st_mode)) return Chyba{chyba_cesty(cesta.string(), "nie je obyčajný súbor")};
    std::string text;
    char buf[65536];
    for (;;) {
        auto n = citaj_raz(*d, buf, sizeof buf);
        if (!n) return Chyba{chyba_cesty(cesta.string(), n.chyba())};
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
