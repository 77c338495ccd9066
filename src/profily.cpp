/*
 * Finds the user's home folder and the program's data folder under it. The home comes from HOME,
 * or else from the user database. The data folder is built from that home, and it is created on
 * every call to `datovy_priecinok`.
 */
#include "profily.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarvenida {

std::string domovsky_priecinok() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    // A fixed 16384-byte buffer: if the user's entry needs more, `getpwuid_r` fails and the home
    // comes back empty.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* vysledok = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &vysledok) == 0 && vysledok && vysledok->pw_dir &&
        *vysledok->pw_dir)
        return vysledok->pw_dir;
    return {};
}

std::filesystem::path datovy_priecinok() {
    std::string domov = domovsky_priecinok();
    std::filesystem::path p = domov.empty() ? std::filesystem::path("tarvenida")
                                            : std::filesystem::path(domov) / "Library" / "Application Support" / "tarvenida";
    std::error_code ec;
    // The error_code overload keeps a failed creation from throwing; the path is returned whether
    // or not the folder exists.
    std::filesystem::create_directories(p, ec);
    return p;
}

}  // namespace tarvenida
