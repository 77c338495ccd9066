/*
 * Opens TCP connections and lets another thread cut them off. `pripoj_tcp` resolves the host and
 * hands each address in turn to `pripoj_jednu`, which connects without blocking, waits for the
 * result with `poll` within its limit, then makes the socket blocking and sets TCP_NODELAY. Each
 * address gets the smaller of the time left and `limit_adresy`, and a caller's `prijmi` may refuse
 * a connected socket so the next address is tried. `PrerusenieSoketov` keeps a mutex-guarded list
 * of descriptors to shut down, and `SoketSPrerusenim` adds its socket when built and removes it
 * before closing.
 */
#include "protokoly/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

namespace tarvenida {

using namespace std::chrono;

// duration_cast truncates, so 0.9 ms left counts as 0, which `pripoj_tcp` already treats as a
// passed deadline.
long ms_do(KoniecPokusu koniec) { return long(duration_cast<milliseconds>(koniec - steady_clock::now()).count()); }

namespace {

enum class Vysledok1 { ok, chyba, vyprsalo };

// Connects one socket within `limit_ms`; on failure `chyba` holds the system's text.
Vysledok1 pripoj_jednu(const AdresaTcp& a, long limit_ms, Fd& von, std::string& chyba) {
    Fd s(::socket(a.adresa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.platny()) {
        chyba = os_chyba();
        return Vysledok1::chyba;
    }
    if (::connect(*s, reinterpret_cast<const sockaddr*>(&a.adresa), a.dlzka) < 0) {
        if (errno != EINPROGRESS) {
            chyba = os_chyba();
            return Vysledok1::chyba;
        }
        pollfd p{*s, POLLOUT, 0};
        int k;
        // A limit of zero or less skips the wait: k stays 0 and the attempt ends as timed out.
        do k = limit_ms > 0 ? ::poll(&p, 1, int(limit_ms)) : 0;
        while (k < 0 && errno == EINTR);
        if (k < 0) {
            chyba = os_chyba();
            return Vysledok1::chyba;
        }
        if (k == 0) {
            chyba = os_chyba(ETIMEDOUT);
            return Vysledok1::vyprsalo;
        }
        // Writability only says the connect finished; whether it succeeded (or was refused) is
        // read from SO_ERROR.
        int e = 0;
        socklen_t el = sizeof e;
        if (::getsockopt(*s, SOL_SOCKET, SO_ERROR, &e, &el) < 0) e = errno;
        if (e != 0) {
            chyba = os_chyba(e);
            return Vysledok1::chyba;
        }
    }
    // Callers get a blocking socket, so the flag set for the connect is taken back off here.
    int priznaky = ::fcntl(*s, F_GETFL);
    if (priznaky < 0 || ::fcntl(*s, F_SETFL, priznaky & ~O_NONBLOCK) < 0) {
        chyba = os_chyba();
        return Vysledok1::chyba;
    }
    // Without it every small request waits for the peer's delayed acknowledgement.
    int jedna = 1;
    (void)::setsockopt(*s, IPPROTO_TCP, TCP_NODELAY, &jedna, sizeof jedna);
    von = std::move(s);
    return Vysledok1::ok;
}

}  // namespace

PripojenieTcp pripoj_tcp(const std::string& host, uint16_t port, KoniecPokusu koniec,
                         std::optional<milliseconds> limit_adresy, const PrijmiSoket& prijmi) {
    PripojenieTcp v;
    addrinfo rada{};
    rada.ai_family = AF_UNSPEC;
    rada.ai_socktype = SOCK_STREAM;
    addrinfo* adresy = nullptr;
    const std::string port_text = std::to_string(port);
    int r = ::getaddrinfo(host.c_str(), port_text.c_str(), &rada, &adresy);
    if (r != 0) {
        v.zlyhanie = PripojenieTcp::Zlyhanie::preklad;
        // Only for EAI_SYSTEM does errno hold the cause; every other code has its own resolver
        // text.
        v.chyba = r == EAI_SYSTEM ? os_chyba(errno) : std::string(gai_strerror(r));
        return v;
    }
    // Frees the address list on every return below.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> drz(adresy, freeaddrinfo);
    // Stays the answer only when the list holds no address to try.
    v.zlyhanie = PripojenieTcp::Zlyhanie::bez_adresy;
    for (addrinfo* a = adresy; a; a = a->ai_next) {
        AdresaTcp adresa;
        std::memcpy(&adresa.adresa, a->ai_addr, a->ai_addrlen);
        adresa.dlzka = a->ai_addrlen;
        long zostava = ms_do(koniec);
        if (zostava <= 0) {
            v.zlyhanie = PripojenieTcp::Zlyhanie::vyprsalo;
            return v;
        }
        // With 10000 ms left and a 3000 ms limit per address, this address gets 3000 ms and its
        // timeout moves on; with only 2000 ms left it gets 2000 ms, and a timeout ends the whole
        // attempt.
        const bool do_konca = !limit_adresy || zostava <= long(limit_adresy->count());
        const long limit = do_konca ? zostava : long(limit_adresy->count());
        Fd soket;
        std::string chyba;
        switch (pripoj_jednu(adresa, limit, soket, chyba)) {
        case Vysledok1::vyprsalo:
            // A timeout under the per-address limit becomes an ordinary failure of this address,
            // unless the deadline has passed meanwhile.
            if (do_konca || ms_do(koniec) <= 0) {
                v.zlyhanie = PripojenieTcp::Zlyhanie::vyprsalo;
                return v;
            }
            [[fallthrough]];
        case Vysledok1::chyba:
            v.zlyhanie = PripojenieTcp::Zlyhanie::spojenie;
            v.chyba = std::move(chyba);
            continue;
        case Vysledok1::ok: break;
        }
        if (prijmi) {
            auto p = prijmi(soket, adresa);
            if (!p) {
                // A refusal that came after the deadline ends the attempt as timed out instead of
                // trying further addresses.
                v.zlyhanie = ms_do(koniec) <= 0 ? PripojenieTcp::Zlyhanie::vyprsalo : PripojenieTcp::Zlyhanie::odmietnute;
                v.chyba = p.chyba();
                if (v.zlyhanie == PripojenieTcp::Zlyhanie::vyprsalo) return v;
                continue;
            }
        }
        v.soket = std::move(soket);
        v.adresa = adresa;
        v.zlyhanie = PripojenieTcp::Zlyhanie::ziadne;
        v.chyba.clear();
        return v;
    }
    return v;
}

Vysledok<Fd> pripoj_adresu(const AdresaTcp& adresa, milliseconds limit) {
    Fd soket;
    std::string chyba;
    if (pripoj_jednu(adresa, long(limit.count()), soket, chyba) != Vysledok1::ok) return Chyba{chyba};
    return soket;
}

std::string text_vyprsaneho_pripojenia(const std::string& host, uint16_t port, milliseconds limit) {
    return "spojenie: " + host + ":" + std::to_string(port) + " neodpovedal do " +
           std::to_string(duration_cast<seconds>(limit).count()) + " s (timed out)";
}

void PrerusenieSoketov::pridaj(int fd) {
    std::lock_guard z(m_);
    // A socket added after `prerus` is shut down at once, so it cannot escape the interruption.
    if (prerusene_) ::shutdown(fd, SHUT_RDWR);
    sokety_.push_back(fd);
}

void PrerusenieSoketov::odober(int fd) {
    std::lock_guard z(m_);
    // Removes a single entry, matching one `pridaj` per open socket.
    if (auto it = std::find(sokety_.begin(), sokety_.end(), fd); it != sokety_.end()) sokety_.erase(it);
}

void PrerusenieSoketov::prerus() {
    std::lock_guard z(m_);
    prerusene_ = true;
    for (int fd : sokety_) ::shutdown(fd, SHUT_RDWR);
}

bool PrerusenieSoketov::prerusene() const {
    std::lock_guard z(m_);
    return prerusene_;
}

SoketSPrerusenim::SoketSPrerusenim(Fd soket, std::shared_ptr<PrerusenieSoketov> prerusenie)
    : soket_(std::move(soket)), prerusenie_(std::move(prerusenie)) {
    // An invalid socket is never registered, matching the check in `zahod`.
    if (prerusenie_ && soket_.platny()) prerusenie_->pridaj(soket_.fd());
}

SoketSPrerusenim& SoketSPrerusenim::operator=(SoketSPrerusenim&& o) noexcept {
    if (this != &o) {
        // The old socket leaves the interruption and closes before the new one is taken over.
        zahod();
        soket_ = std::move(o.soket_);
        prerusenie_ = std::move(o.prerusenie_);
    }
    return *this;
}

void SoketSPrerusenim::zahod() {
    if (prerusenie_ && soket_.platny()) prerusenie_->odober(soket_.fd());
    soket_.zahod();
}

}  // namespace tarvenida
