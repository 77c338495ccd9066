/*
 * Closes owned descriptors and wraps raw reads and writes in loops that retry after a signal and
 * turn failures into a `Chyba` carrying the system's text.
 */
#include "zaklad/fd.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarvenida {

Vysledok<void> Fd::zavri() {
    // The descriptor is forgotten before close is called, so a failed close is never retried or
    // closed a second time by the destructor.
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return Chyba{os_chyba()};
    return {};
}

void Fd::zahod() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Vysledok<void> zapis_vsetko(int fd, const void* data, size_t n, DruhFd druh) {
    const char* p = static_cast<const char*>(data);
    bool soket = druh != DruhFd::subor;  // until the descriptor says otherwise
    while (n > 0) {
        ssize_t w = soket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
        // Once ENOTSOCK shows the descriptor is not a socket, every later chunk uses write.
        if (w < 0 && soket && errno == ENOTSOCK) {
            soket = false;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return Chyba{os_chyba()};
        // A write that takes zero bytes would otherwise loop forever.
        if (w == 0) return Chyba{"failed to write whole buffer"};
        p += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

Vysledok<size_t> citaj_raz(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Chyba{os_chyba()};
        return static_cast<size_t>(r);
    }
}

void zvys_limit_deskriptorov() {
    struct rlimit l;
    // Nothing is done when the soft limit already equals the hard one, and a failing setrlimit is
    // ignored.
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= l.rlim_max) return;
    l.rlim_cur = l.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &l);
}

}  // namespace tarvenida
