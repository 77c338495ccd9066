#include "zaklad/subor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace tarvenida {

Vysledok<void> zapis_atomicky(const std::filesystem::path& cesta, const std::string& obsah, mode_t prava) {
    std::filesystem::path docasny = cesta;
    docasny += ".tmp";
    int fd = ::open(docasny.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, prava);
    if (fd < 0) return Chyba{os_chyba()};
    size_t napisane = 0;
    while (napisane < obsah.size()) {
        ssize_t n = ::write(fd, obsah.data() + napisane, obsah.size() - napisane);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string e = os_chyba();
            ::close(fd);
            ::unlink(docasny.c_str());
            return Chyba{e};
        }
        napisane += size_t(n);
    }
    // The mode is also forced on an existing temporary file left by an earlier crash.
    if (::fchmod(fd, prava) != 0 || ::fsync(fd) != 0) {
        std::string e = os_chyba();
        ::close(fd);
        ::unlink(docasny.c_str());
        return Chyba{e};
    }
    if (::close(fd) != 0) {
        std::string e = os_chyba();
        ::unlink(docasny.c_str());
        return Chyba{e};
    }
    if (::rename(docasny.c_str(), cesta.c_str()) != 0) {
        std::string e = os_chyba();
        ::unlink(docasny.c_str());
        return Chyba{e};
    }
    return {};
}

Vysledok<void> odloz_poskodeny(const std::filesystem::path& cesta) {
    std::filesystem::path bok = cesta;
    bok += ".poskodeny";
    ::rename(cesta.c_str(), bok.c_str());
    std::error_code ec;
    if (std::filesystem::symlink_status(cesta, ec).type() != std::filesystem::file_type::not_found)
        return Chyba{chyba_cesty(cesta.string(), "súbor sa nedá prečítať ani odložiť bokom")};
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
