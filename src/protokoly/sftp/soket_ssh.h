// Large reads for the sockets of SSH connections.
//
// libssh 0.10 takes its socket's bytes 4 KiB at a time, each read behind a poll: over half a
// million system calls for every GiB downloaded, which costs more than the decryption. The
// build links a copy of libssh whose own `recv`, `poll` and `close` calls are renamed to the
// three `tarvenida_ssh_*` functions below; nothing else in the process reaches them, so GTK,
// WebKit, the FTP client and every other descriptor keep the C library's calls untouched. A
// socket registered here is read in large blocks: libssh's reads are served from the block
// and its polls answered from it while bytes are waiting there. A wait for a server that has
// been answering within a fraction of a millisecond asks again for that long before it sleeps.
//
// A registration belongs to one SSH session (`Registracia`) and owns the session's socket:
// whether libssh closes a socket handed to it depends on the path (freeing the session does,
// a disconnect only forgets it), so libssh's close of a registered socket only ends libssh's
// use of it, and the registration closes the descriptor exactly once when it ends (after the
// session was freed). The number therefore stays taken as long as its session lives. A number
// registered again (its descriptor was closed behind the owner's back and reused) starts with
// an empty block, and the old registration's end leaves the new one and its descriptor alone.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <memory>

#include "protokoly/tcp.h"
#include "zaklad/fd.h"

namespace tarvenida::soket_ssh {

// One SSH session's registration of its socket; ends when destroyed.
class [[nodiscard]] Registracia {
public:
    Registracia() = default;
    Registracia(Registracia&& o) noexcept
        : fd_(o.fd_), generacia_(o.generacia_), prerusenie_(std::move(o.prerusenie_)) {
        o.fd_ = -1;
    }
    // The registered socket, for libssh; -1 when none.
    int fd() const { return fd_; }
    Registracia& operator=(Registracia&& o) noexcept;
    Registracia(const Registracia&) = delete;
    Registracia& operator=(const Registracia&) = delete;
    ~Registracia() { skonci(); }
    // Ends the registration and closes the socket (unless the number was taken over meanwhile).
    void skonci();

private:
    friend Registracia zaregistruj(Fd soket, std::shared_ptr<PrerusenieSoketov> prerusenie);
    Registracia(int fd, uint64_t generacia, std::shared_ptr<PrerusenieSoketov> prerusenie)
        : fd_(fd), generacia_(generacia), prerusenie_(std::move(prerusenie)) {}
    int fd_ = -1;
    uint64_t generacia_ = 0;
    std::shared_ptr<PrerusenieSoketov> prerusenie_;  // knows the socket while it is open
};

// Takes the socket over: from now on libssh's reads of it go through a large block, and the
// registration closes it when it ends. Any descriptor number can be registered. The socket is
// known to `prerusenie`, when given, until it is closed.
Registracia zaregistruj(Fd soket, std::shared_ptr<PrerusenieSoketov> prerusenie = nullptr);
// Whether `fd` is registered now (tests).
bool zaregistrovany(int fd);

}  // namespace tarvenida::soket_ssh

// libssh's own socket calls, renamed at build time (see the top of this file).
extern "C" {
ssize_t tarvenida_ssh_recv(int fd, void* buf, size_t n, int flags);
int tarvenida_ssh_poll(pollfd* fds, nfds_t n, int cas_ms);
int tarvenida_ssh_close(int fd);
}
