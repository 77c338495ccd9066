#include "protokoly/sftp/soket_ssh.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace tarvenida::soket_ssh {
namespace {

// One block per registered socket: a few large reads per MiB, and little memory.
constexpr size_t KAPACITA = 256 * 1024;
// How long a wait for the server first asks again without sleeping. A reply that comes within
// it is taken as it arrives: a thread put to sleep wakes a scheduler's turn later, which on a
// near server costs as much as the reply's own way there and back. Used only while the
// socket's recent waits ended within it, so a far server costs no spinning.
constexpr auto KRUZENIE = std::chrono::microseconds(300);
using Hodiny = std::chrono::steady_clock;

// The slot of one descriptor number. Slots are never freed, so a call that found a slot can
// never touch freed memory; only the block inside comes and goes, under the slot's mutex.
struct Slot {
    std::mutex m;
    bool aktivny = false;       // a registration owns the number
    bool libssh_zavrel = false;  // libssh is done with the socket; its calls go to the kernel
    uint64_t generacia = 0;     // which registration holds the slot
    std::unique_ptr<char[]> blok;
    size_t od = 0, po = 0;  // the waiting bytes are blok[od, po)
    bool blizko = true;     // the last wait for this socket ended within KRUZENIE
};
// Slots come in groups of KUS numbers, made when a number of the group is first registered,
// so every descriptor number has one and the usual low numbers cost one group.
constexpr size_t KUS = 4096;
constexpr size_t SKUPIN = (size_t(std::numeric_limits<int>::max()) + 1) / KUS;
// Constant-initialised: usable from the first call, whatever runs before main.
std::atomic<Slot*> SKUPINY[SKUPIN];
std::mutex SKUPINY_ZAMOK;
// Registrations alive: while none, every call goes straight through after one load.
std::atomic<int> AKTIVNE{0};
std::atomic<uint64_t> GENERACIE{0};

Slot* slot(int fd) {
    if (fd < 0 || AKTIVNE.load(std::memory_order_acquire) == 0) return nullptr;
    Slot* skupina = SKUPINY[size_t(fd) / KUS].load(std::memory_order_acquire);
    return skupina ? &skupina[size_t(fd) % KUS] : nullptr;
}

// The slot of `fd`, its group made when missing. Groups live as long as the process: a
// thread of libssh may still ask for one while the process ends.
Slot& slot_na_registraciu(int fd) {
    std::atomic<Slot*>& miesto = SKUPINY[size_t(fd) / KUS];
    Slot* skupina = miesto.load(std::memory_order_acquire);
    if (!skupina) {
        std::lock_guard z(SKUPINY_ZAMOK);
        skupina = miesto.load(std::memory_order_acquire);
        if (!skupina) {
            skupina = std::make_unique<Slot[]>(KUS).release();
            miesto.store(skupina, std::memory_order_release);
        }
    }
    return skupina[size_t(fd) % KUS];
}

// Bytes waiting in the block of `fd`.
bool caka(int fd) {
    Slot* s = slot(fd);
    if (!s) return false;
    std::lock_guard z(s->m);
    return s->aktivny && !s->libssh_zavrel && s->po > s->od;
}

// Ends the registration `generacia` of the slot; false when another holds it now.
bool uvolni(int fd, uint64_t generacia) {
    Slot* s = slot(fd);
    if (!s) return false;
    std::lock_guard z(s->m);
    if (!s->aktivny || s->generacia != generacia) return false;
    s->aktivny = false;
    s->libssh_zavrel = false;
    s->blok.reset();
    s->od = s->po = 0;
    AKTIVNE.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

}  // namespace

Registracia& Registracia::operator=(Registracia&& o) noexcept {
    if (this != &o) {
        skonci();
        fd_ = o.fd_;
        generacia_ = o.generacia_;
        prerusenie_ = std::move(o.prerusenie_);
        o.fd_ = -1;
    }
    return *this;
}

void Registracia::skonci() {
    if (fd_ >= 0) {
        // This registration's own entry leaves the interruption in any case: a number kept
        // there would later shut down whatever socket has that number then.
        if (prerusenie_) prerusenie_->odober(fd_);
        // Closed after the slot is free: the number can't be handed out again before that.
        if (uvolni(fd_, generacia_)) ::close(fd_);
    }
    fd_ = -1;
    prerusenie_.reset();
}

Registracia zaregistruj(Fd soket, std::shared_ptr<PrerusenieSoketov> prerusenie) {
    if (!soket.platny()) return {};
    const int fd = soket.fd();
    Slot* s = &slot_na_registraciu(fd);
    std::lock_guard z(s->m);
    // A number still marked from an earlier session starts clean: its bytes were that
    // session's, never this one's.
    if (!s->aktivny) {
        s->blok = std::make_unique_for_overwrite<char[]>(KAPACITA);
        s->aktivny = true;
        AKTIVNE.fetch_add(1, std::memory_order_acq_rel);
    }
    s->od = s->po = 0;
    s->blizko = true;
    s->libssh_zavrel = false;
    s->generacia = GENERACIE.fetch_add(1, std::memory_order_relaxed) + 1;
    (void)soket.uvolni();  // the registration's now
    if (prerusenie) prerusenie->pridaj(fd);
    return Registracia(fd, s->generacia, std::move(prerusenie));
}

namespace {

// A wait of libssh's for one registered socket: asked again without sleeping for a while
// when the socket's server has been answering quickly, then slept as asked.
int cakaj_na_soket(pollfd* fds, nfds_t n, int cas_ms) {
    Slot* s = n == 1 && cas_ms != 0 ? slot(fds[0].fd) : nullptr;
    if (!s) return ::poll(fds, n, cas_ms);
    bool blizko;
    {
        std::lock_guard z(s->m);
        blizko = s->aktivny && !s->libssh_zavrel && s->blizko;
    }
    const auto zaciatok = Hodiny::now();
    int r = 0;
    if (blizko) {
        do r = ::poll(fds, n, 0);
        while (r == 0 && Hodiny::now() - zaciatok < KRUZENIE);
    }
    if (r == 0) r = ::poll(fds, n, cas_ms);
    const bool rychlo = r > 0 && Hodiny::now() - zaciatok < KRUZENIE;
    std::lock_guard z(s->m);
    s->blizko = rychlo;
    return r;
}

}  // namespace

bool zaregistrovany(int fd) {
    Slot* s = slot(fd);
    if (!s) return false;
    std::lock_guard z(s->m);
    return s->aktivny && !s->libssh_zavrel;
}

}  // namespace tarvenida::soket_ssh

using namespace tarvenida::soket_ssh;

extern "C" ssize_t tarvenida_ssh_recv(int fd, void* buf, size_t n, int flags) {
    if (flags == 0) {
        if (Slot* s = slot(fd)) {
            std::lock_guard z(s->m);
            if (s->aktivny && !s->libssh_zavrel) {
                if (s->po == s->od) {
                    // A read as large as the block gains nothing from it.
                    if (n >= KAPACITA) return ::recv(fd, buf, n, 0);
                    ssize_t r = ::recv(fd, s->blok.get(), KAPACITA, 0);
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
    return ::recv(fd, buf, n, flags);
}

extern "C" int tarvenida_ssh_poll(pollfd* fds, nfds_t n, int cas_ms) {
    if (AKTIVNE.load(std::memory_order_acquire) > 0) {
        // Bytes already in a block make their socket readable now, whatever the kernel says.
        nfds_t s_bajtmi = 0;
        bool len_citanie = true;
        for (nfds_t i = 0; i < n; ++i) {
            fds[i].revents = (fds[i].events & POLLIN) && caka(fds[i].fd) ? POLLIN : 0;
            if (fds[i].revents) ++s_bajtmi;
            len_citanie = len_citanie && fds[i].revents && fds[i].events == POLLIN;
        }
        // libssh's usual question, one socket for reading with bytes in its block, needs no
        // system call: that is where the large reads save their polls.
        if (s_bajtmi > 0 && len_citanie) return int(s_bajtmi);
        if (s_bajtmi > 0) {
            // Anything else is the kernel's to answer, without waiting, for the rest.
            int r = ::poll(fds, n, 0);
            if (r < 0) return r;
            int pocet = 0;
            for (nfds_t i = 0; i < n; ++i) {
                if ((fds[i].events & POLLIN) && caka(fds[i].fd)) fds[i].revents |= POLLIN;
                if (fds[i].revents) ++pocet;
            }
            return pocet;
        }
    }
    return cakaj_na_soket(fds, n, cas_ms);
}

extern "C" int tarvenida_ssh_close(int fd) {
    // A registered socket is its registration's to close; libssh is only done with it.
    if (Slot* s = slot(fd)) {
        std::lock_guard z(s->m);
        if (s->aktivny) {
            s->libssh_zavrel = true;
            s->od = s->po = 0;
            return 0;
        }
    }
    return ::close(fd);
}
