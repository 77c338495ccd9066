#include "protokoly/sftp/soket_ssh.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace tarvenida::soket_ssh {
namespace {

constexpr int MAX_FD = 4096;
// One block per registered socket: a few large reads per MiB, and little memory.
constexpr size_t KAPACITA = 256 * 1024;

// The slot of one descriptor number. The table is static, so a call that found a slot can
// never touch freed memory; only the block inside comes and goes, under the slot's mutex.
struct Slot {
    std::mutex m;
    bool aktivny = false;
    std::unique_ptr<char[]> blok;
    size_t od = 0, po = 0;  // the waiting bytes are blok[od, po)
};
// Constant-initialised: usable from the first call, whatever runs before main.
Slot SLOTY[MAX_FD];
// Registrations alive: while none, every call goes straight through after one load.
std::atomic<int> AKTIVNE{0};

template <class F>
F povodna(const char* meno) {
    // The next definition after ours: the C library's (or a sanitizer's in front of it).
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, meno));
}
using FnRecv = ssize_t (*)(int, void*, size_t, int);
using FnPoll = int (*)(pollfd*, nfds_t, int);
using FnClose = int (*)(int);
FnRecv povodny_recv() {
    static const FnRecv f = povodna<FnRecv>("recv");
    return f;
}
FnPoll povodny_poll() {
    static const FnPoll f = povodna<FnPoll>("poll");
    return f;
}
FnClose povodny_close() {
    static const FnClose f = povodna<FnClose>("close");
    return f;
}

Slot* slot(int fd) {
    if (fd < 0 || fd >= MAX_FD || AKTIVNE.load(std::memory_order_acquire) == 0) return nullptr;
    return &SLOTY[fd];
}

// Bytes waiting in the block of `fd` (0 when it is not registered).
bool caka(int fd) {
    Slot* s = slot(fd);
    if (!s) return false;
    std::lock_guard z(s->m);
    return s->aktivny && s->po > s->od;
}

void odregistruj(int fd) {
    Slot* s = slot(fd);
    if (!s) return;
    // Never waits: a child process closing descriptors after a fork may hold a copy of a
    // mutex that a thread of the parent had locked. A slot in use is never closed meanwhile.
    std::unique_lock z(s->m, std::try_to_lock);
    if (!z.owns_lock() || !s->aktivny) return;
    s->aktivny = false;
    s->blok.reset();
    s->od = s->po = 0;
    AKTIVNE.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

void zaregistruj(int fd) {
    if (fd < 0 || fd >= MAX_FD) return;
    // Resolve the originals now, not inside the first call on some other thread.
    (void)povodny_recv();
    (void)povodny_poll();
    (void)povodny_close();
    Slot* s = &SLOTY[fd];
    std::lock_guard z(s->m);
    if (s->aktivny) return;
    s->blok = std::make_unique_for_overwrite<char[]>(KAPACITA);
    s->od = s->po = 0;
    s->aktivny = true;
    AKTIVNE.fetch_add(1, std::memory_order_acq_rel);
}

bool zaregistrovany(int fd) {
    Slot* s = slot(fd);
    if (!s) return false;
    std::lock_guard z(s->m);
    return s->aktivny;
}

}  // namespace tarvenida::soket_ssh

using namespace tarvenida::soket_ssh;

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags) {
    if (flags == 0) {
        if (Slot* s = slot(fd)) {
            std::lock_guard z(s->m);
            if (s->aktivny) {
                if (s->po == s->od) {
                    // A read as large as the block gains nothing from it.
                    if (n >= KAPACITA) return povodny_recv()(fd, buf, n, 0);
                    ssize_t r = povodny_recv()(fd, s->blok.get(), KAPACITA, 0);
                    if (r <= 0) return r;
                    s->od = 0;
                    s->po = size_t(r);
                }
                size_t k = std::min(n, s->po - s->od);
                std::memcpy(buf, s->blok.get() + s->od, k);
                s->od += k;
                return ssize_t(k);
            }
        }
    }
    return povodny_recv()(fd, buf, n, flags);
}

extern "C" int poll(pollfd* fds, nfds_t n, int cas_ms) {
    if (AKTIVNE.load(std::memory_order_acquire) > 0) {
        // Bytes already in a block make their socket readable now, whatever the kernel says.
        bool nieco = false;
        for (nfds_t i = 0; i < n && !nieco; ++i) nieco = (fds[i].events & POLLIN) && caka(fds[i].fd);
        if (nieco) {
            // Answered without asking the kernel: the others count as not ready this time,
            // which the next poll, once the block is empty, corrects.
            int pocet = 0;
            for (nfds_t i = 0; i < n; ++i) {
                fds[i].revents = (fds[i].events & POLLIN) && caka(fds[i].fd) ? POLLIN : 0;
                if (fds[i].revents) ++pocet;
            }
            return pocet;
        }
    }
    return povodny_poll()(fds, n, cas_ms);
}

extern "C" int close(int fd) {
    odregistruj(fd);
    return povodny_close()(fd);
}
