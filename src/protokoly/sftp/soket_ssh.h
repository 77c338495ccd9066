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
// A registration belongs to one SSH session (`Registracia`) and ends with it, or earlier when
// libssh closes the socket. A number registered again (a new session got a reused descriptor
// number) starts with an empty block, and the old session's end leaves the new one alone.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tarvenida::soket_ssh {

// One SSH session's registration of its socket; ends when destroyed.
class [[nodiscard]] Registracia {
public:
    Registracia() = default;
    Registracia(Registracia&& o) noexcept : fd_(o.fd_), generacia_(o.generacia_) { o.fd_ = -1; }
    Registracia& operator=(Registracia&& o) noexcept;
    Registracia(const Registracia&) = delete;
    Registracia& operator=(const Registracia&) = delete;
    ~Registracia() { skonci(); }
    void skonci();

private:
    friend Registracia zaregistruj(int fd);
    Registracia(int fd, uint64_t generacia) : fd_(fd), generacia_(generacia) {}
    int fd_ = -1;
    uint64_t generacia_ = 0;
};

// From now on libssh's reads of `fd` go through a large block. Descriptors above the table's
// size are left as they are (they work, only without the large reads).
Registracia zaregistruj(int fd);
// Whether `fd` is registered now (tests).
bool zaregistrovany(int fd);

}  // namespace tarvenida::soket_ssh

// libssh's own socket calls, renamed at build time (see the top of this file).
extern "C" {
ssize_t tarvenida_ssh_recv(int fd, void* buf, size_t n, int flags);
int tarvenida_ssh_poll(pollfd* fds, nfds_t n, int cas_ms);
int tarvenida_ssh_close(int fd);
}
