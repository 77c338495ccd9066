// The one owner of a file descriptor, and the one loop that writes a whole buffer.
#pragma once
#include <cstddef>
#include <string_view>
#include <utility>

#include "zaklad/chyba.h"

namespace tarvenida {

// Owns a descriptor (a file, a socket, a folder): closed when dropped. Move-only.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            zahod();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { zahod(); }

    int fd() const { return fd_; }
    int operator*() const { return fd_; }
    bool platny() const { return fd_ >= 0; }
    // Gives the descriptor away (to a library that closes it itself).
    int uvolni() { return std::exchange(fd_, -1); }
    // Closes now and reports what the system says: a late write error shows up only here.
    Vysledok<void> zavri();
    // Closes now, ignoring what the system says.
    void zahod();

private:
    int fd_ = -1;
};

// What a descriptor is known to be. A socket gets no SIGPIPE; a descriptor of unknown kind is
// tried as a socket first, which costs a failed system call on every write to a file, so the
// hot loops that know they write a file say so.
enum class DruhFd { nevedno, subor };

// Writes all `n` bytes (a socket without SIGPIPE), retrying after a signal. The error is the
// system's text; a write that takes nothing is "failed to write whole buffer".
Vysledok<void> zapis_vsetko(int fd, const void* data, size_t n, DruhFd druh = DruhFd::nevedno);
inline Vysledok<void> zapis_vsetko(int fd, std::string_view data, DruhFd druh = DruhFd::nevedno) {
    return zapis_vsetko(fd, data.data(), data.size(), druh);
}
// One read of at most `n` bytes (0 at the end), retrying after a signal.
Vysledok<size_t> citaj_raz(int fd, void* buf, size_t n);

// Raises the soft limit of open descriptors to the hard one, once at start: the usual desktop
// soft limit (1,024) is far below what a busy window with many connections may hold.
void zvys_limit_deskriptorov();

}  // namespace tarvenida
