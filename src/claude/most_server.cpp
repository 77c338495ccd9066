// The application's end of the bridge: one request line in, progress lines and one final
// line out. Connections whose request has not come whole wait in one poll set; a request
// read whole is served by the thread that read it, a bounded number at once.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "claude/most.h"
#include "zaklad/fd.h"
#include "zaklad/konfiguracia.h"
#include "zaklad/striedanie.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida {

std::atomic<bool> MOST_BEZI{false};

namespace {

std::mutex chyba_zamok;
std::optional<std::string> CHYBA_MOSTU;

constexpr std::size_t BUFFER_POZIADAVKY = 8192;
// Threads kept waiting for connections between calls; more than this end after their call.
constexpr std::size_t NAJVIAC_CAKAJUCICH_VLAKIEN = 2;
constexpr std::string_view NASTROJ_PRIEBEH = "ftp_priebeh";
constexpr std::string_view INA_TARVENIDA = "most: iná Tarvenida už počúva (Claude pôjde cez ňu)";
constexpr std::string_view ZLY_TOKEN =
    "Tarvenida volanie odmietla: neplatný token mostu (appka sa medzitým reštartovala? skús znova)";

Chyba chyba_os(int e = errno) { return Chyba{"most: " + os_chyba(e)}; }

Vysledok<sockaddr_un> adresa_soketu(const std::filesystem::path& cesta) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (cesta.native().size() >= sizeof a.sun_path) return chyba_os(ENAMETOOLONG);
    std::memcpy(a.sun_path, cesta.c_str(), cesta.native().size());
    return a;
}

// Another instance serves the bridge when something accepts on the socket.
bool niekto_pocuva(const sockaddr_un& a) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.platny()) return false;
    return ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

std::string riadok(const JsonMapa& j) { return zapis(j) + "\n"; }

std::string konecny_riadok(bool ok, const std::string& text) {
    JsonMapa j = JsonMapa::object();
    j["ok"] = ok;
    j["text"] = text;
    return riadok(j);
}

// Equal length and equal bytes; every byte is looked at whatever the first difference.
bool rovnaky_token(const std::string& dany, const std::string& nas) {
    if (dany.size() != nas.size()) return false;
    unsigned char rozdiel = 0;
    for (std::size_t i = 0; i < nas.size(); ++i)
        rozdiel |= static_cast<unsigned char>(dany[i]) ^ static_cast<unsigned char>(nas[i]);
    return rozdiel == 0;
}

// The tool gate: one tool at a time, waiters served in the order they came (a ticket lock;
// a plain mutex promises no order).
class BranaNastrojov {
public:
    void zober() {
        std::unique_lock z(m_);
        const uint64_t moj = dalsi_++;
        cv_.wait(z, [&] { return obsluhovany_ == moj; });
    }
    void pusti() {
        std::lock_guard z(m_);
        ++obsluhovany_;
        cv_.notify_all();
    }
    std::size_t cakajuce() {
        std::lock_guard z(m_);
        return std::size_t(dalsi_ - obsluhovany_) - (dalsi_ > obsluhovany_ ? 1 : 0);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t dalsi_ = 0;
    uint64_t obsluhovany_ = 0;
};

// Holds the gate from `zober` to the first `pusti`.
class DrzanieBrany {
public:
    explicit DrzanieBrany(BranaNastrojov* b) : b_(b) {
        if (b_) b_->zober();
    }
    ~DrzanieBrany() { pusti(); }
    DrzanieBrany(const DrzanieBrany&) = delete;
    DrzanieBrany& operator=(const DrzanieBrany&) = delete;
    void pusti() {
        if (std::exchange(drzi_, false) && b_) b_->pusti();
    }

private:
    BranaNastrojov* b_;
    bool drzi_ = true;
};

enum class Citanie { riadok, caka, koniec_spojenia, pridlhy };

// Reads what has come, up to and including the first line feed, at most
// NAJDLHSIA_POZIADAVKA bytes; the end of input also ends the line. Never waits: `caka` when
// the line is not whole yet. A read error ends the connection.
Citanie citaj_poziadavku(int fd, std::string& riadok) {
    char buf[BUFFER_POZIADAVKY];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Citanie::caka : Citanie::koniec_spojenia;
        }
        if (n == 0) return Citanie::riadok;
        std::string_view kus(buf, std::size_t(n));
        if (auto lf = kus.find('\n'); lf != std::string_view::npos) kus = kus.substr(0, lf + 1);
        if (riadok.size() + kus.size() > NAJDLHSIA_POZIADAVKA) return Citanie::pridlhy;
        riadok.append(kus);
        if (riadok.back() == '\n') return Citanie::riadok;
    }
}

VysledokNastroja zavolaj(const ZavolajNastroj& f, const std::string& nastroj, const JsonMapa& argumenty,
                         KanalPriebehu kanal) {
    try {
        return f(nastroj, argumenty, std::move(kanal));
    } catch (const std::exception& e) {
        return {false, std::string("most: ") + e.what()};
    } catch (...) {
        return {false, "most: nástroj zlyhal"};
    }
}

using Hodiny = std::chrono::steady_clock;

// An accepted connection whose request line has not come whole.
struct PrichadzajuceSpojenie {
    Fd spojenie;
    std::string riadok;
    Hodiny::time_point do_kedy;
};

// A connection whose request has been read: the line, or why there is none.
struct PrecitanaPoziadavka {
    Fd spojenie;
    std::string riadok;
    Citanie citanie;
};

}  // namespace

struct ServerMostu::Spolocne {
    ZavolajNastroj nastroj;
    BranaNastrojov brana;
    std::string token;
    uid_t uid = 0;
    LimityMostu limity;

    // The listening socket (non-blocking) and the wake-up for `zastav`. Both close with the
    // last thread that may still wait on them, so no number is reused under one of them.
    Fd soket;
    Fd budik;
    std::atomic<bool> zastaveny{false};

    // Touched only by the thread whose turn it is to wait (`Striedanie`): connections in
    // the order they came, and requests read whole that no thread has taken yet.
    std::deque<PrichadzajuceSpojenie> prichadzajuce;
    std::deque<PrecitanaPoziadavka> precitane;
};

namespace {

// The tool with progress lines: the tool runs on a thread of its own, so it never waits for
// the client; this thread writes what it queues until the result is there.
VysledokNastroja s_priebehom(int fd, ServerMostu::Spolocne& s, const std::string& nastroj, const JsonMapa& argumenty,
                             DrzanieBrany& brana) {
    auto rad = std::make_shared<RadPriebehu>();
    std::atomic<bool> hotovo{false};
    VysledokNastroja v;
    std::thread uloha([&] {
        v = zavolaj(s.nastroj, nastroj, argumenty, rad);
        brana.pusti();
        hotovo.store(true);
        rad->zobud();
    });
    bool pisem = true;
    while (auto hodnota = rad->cakaj([&] { return hotovo.load(); })) {
        JsonMapa r = JsonMapa::object();
        r["priebeh"] = std::move(*hodnota);
        if (pisem && !zapis_vsetko(fd, riadok(r)).ok()) {
            // The client has gone: the tool goes on to its end, unheard.
            pisem = false;
            rad->zavri();
        }
    }
    uloha.join();
    rad->zavri();
    return v;
}

void obsluz(PrecitanaPoziadavka& p, ServerMostu::Spolocne& s) {
    const int fd = p.spojenie.fd();
    switch (p.citanie) {
    case Citanie::caka:
    case Citanie::koniec_spojenia: return;
    case Citanie::pridlhy:
        (void)zapis_vsetko(fd, konecny_riadok(false, "most: zlá požiadavka: požiadavka je dlhšia ako " +
                                                         std::to_string(NAJDLHSIA_POZIADAVKA) + " bajtov"));
        ::shutdown(fd, SHUT_WR);
        return;
    case Citanie::riadok: break;
    }
    const std::string& text = p.riadok;
    if (!je_utf8(text)) return;

    auto j = citaj_mapu(text);
    if (!j.ok()) {
        (void)zapis_vsetko(fd, konecny_riadok(false, "most: zlá požiadavka: " + j.chyba()));
        ::shutdown(fd, SHUT_WR);
        return;
    }
    const JsonMapa& poziadavka = *j;
    const JsonMapa* token = nullptr;
    if (poziadavka.is_object()) {
        if (auto it = poziadavka.find("token"); it != poziadavka.end()) token = &*it;
    }
    if (!token || !token->is_string() || !rovnaky_token(token->get_ref<const std::string&>(), s.token)) {
        (void)zapis_vsetko(fd, konecny_riadok(false, std::string(ZLY_TOKEN)));
        ::shutdown(fd, SHUT_WR);
        return;
    }

    std::string nastroj;
    if (auto it = poziadavka.find("nastroj"); it != poziadavka.end() && it->is_string()) nastroj = it->get<std::string>();
    JsonMapa argumenty = JsonMapa::object();
    if (auto it = poziadavka.find("argumenty"); it != poziadavka.end()) argumenty = *it;
    bool priebeh = false;
    if (auto it = poziadavka.find("priebeh"); it != poziadavka.end() && it->is_boolean()) priebeh = it->get<bool>();

    // ftp_priebeh answers even while another tool runs or waits for the user.
    DrzanieBrany brana(nastroj == NASTROJ_PRIEBEH ? nullptr : &s.brana);
    VysledokNastroja v = priebeh ? s_priebehom(fd, s, nastroj, argumenty, brana)
                                 : zavolaj(s.nastroj, nastroj, argumenty, nullptr);
    brana.pusti();
    (void)zapis_vsetko(fd, konecny_riadok(v.ok, v.text));
    ::shutdown(fd, SHUT_WR);
}

void obsluz_spojenie_mostu(PrecitanaPoziadavka& p, ServerMostu::Spolocne& s) {
    try {
        obsluz(p, s);
    } catch (...) {
        // Out of threads or memory: this connection ends without a reply, the bridge goes on.
    }
}

// A connection just accepted: a peer of another user is closed unread; what has come of its
// request is read at once, so a client that wrote its line with the connect costs no wait.
void prijmi(ServerMostu::Spolocne& s, Fd spojenie) {
    ucred peer{};
    socklen_t dlzka = sizeof peer;
    if (::getsockopt(spojenie.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &dlzka) != 0 || dlzka != sizeof peer ||
        peer.uid != s.uid)
        return;
    std::string riadok;
    const Citanie c = citaj_poziadavku(spojenie.fd(), riadok);
    if (c != Citanie::caka) {
        s.precitane.push_back({std::move(spojenie), std::move(riadok), c});
        return;
    }
    s.prichadzajuce.push_back({std::move(spojenie), std::move(riadok), Hodiny::now() + s.limity.necinnost});
    // Too many silent connections: the oldest goes, so a flood never blocks a new call.
    if (s.prichadzajuce.size() > s.limity.cakajucich) s.prichadzajuce.pop_front();
}

// Waits, for the thread whose turn it is, until a request has been read whole: polls the
// listening socket and every connection still sending its request, accepts, reads, and
// closes the connections that stayed silent past the idle limit. Nothing once stopped.
std::optional<Striedanie::Praca> dalsia_poziadavka(const std::shared_ptr<ServerMostu::Spolocne>& sp) {
    ServerMostu::Spolocne& s = *sp;
    std::vector<pollfd> sledovane;
    for (;;) {
        if (s.zastaveny.load()) return std::nullopt;
        if (!s.precitane.empty()) {
            auto p = std::make_shared<PrecitanaPoziadavka>(std::move(s.precitane.front()));
            s.precitane.pop_front();
            return [sp, p] { obsluz_spojenie_mostu(*p, *sp); };
        }

        sledovane.clear();
        sledovane.push_back({s.soket.fd(), POLLIN, 0});
        sledovane.push_back({s.budik.fd(), POLLIN, 0});
        for (const auto& c : s.prichadzajuce) sledovane.push_back({c.spojenie.fd(), POLLIN, 0});
        int cakaj_ms = -1;
        if (!s.prichadzajuce.empty()) {
            // The oldest connection's limit comes first: all have the same idle limit.
            auto zostava = std::chrono::ceil<std::chrono::milliseconds>(s.prichadzajuce.front().do_kedy - Hodiny::now());
            cakaj_ms = int(std::clamp<int64_t>(zostava.count(), 0, 60'000));
        }
        if (::poll(sledovane.data(), sledovane.size(), cakaj_ms) < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (s.zastaveny.load()) return std::nullopt;

        // The connections already waiting first, in the order they came.
        const auto teraz = Hodiny::now();
        std::deque<PrichadzajuceSpojenie> dalej;
        for (std::size_t i = 0; i < s.prichadzajuce.size(); ++i) {
            PrichadzajuceSpojenie& c = s.prichadzajuce[i];
            if (sledovane[i + 2].revents != 0) {
                const Citanie stav = citaj_poziadavku(c.spojenie.fd(), c.riadok);
                if (stav != Citanie::caka) {
                    s.precitane.push_back({std::move(c.spojenie), std::move(c.riadok), stav});
                    continue;
                }
            }
            if (c.do_kedy <= teraz) continue;  // silent too long: closed
            dalej.push_back(std::move(c));
        }
        s.prichadzajuce = std::move(dalej);

        if (sledovane[0].revents == 0) continue;
        for (;;) {
            Fd spojenie(::accept4(s.soket.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (spojenie.platny()) {
                prijmi(s, std::move(spojenie));
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: give the open calls a moment to end instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            break;
        }
    }
}

}  // namespace

std::optional<std::string> chyba_mostu() {
    std::lock_guard z(chyba_zamok);
    return CHYBA_MOSTU;
}

std::string token_hex(const unsigned char* bajty, std::size_t pocet) {
    static constexpr char cifry[] = "0123456789abcdef";
    std::string t;
    t.reserve(pocet * 2);
    for (std::size_t i = 0; i < pocet; ++i) {
        t.push_back(cifry[bajty[i] >> 4]);
        t.push_back(cifry[bajty[i] & 0x0f]);
    }
    return t;
}

Vysledok<std::unique_ptr<ServerMostu>> ServerMostu::otvor(ZavolajNastroj nastroj, LimityMostu limity) {
    const auto [soket, info] = cesty_mostu();
    if (auto odmietnutie = over_dlzku_cesty(soket)) return Chyba{*odmietnutie};

    // The data folder through its one routine (an old one moved there first), the socket's
    // own folder when it lies elsewhere: both 0700 from their first moment.
    (void)datovy_priecinok();
    for (const auto& priecinok : {soket.parent_path(), info.parent_path()}) {
        if (priecinok.empty()) continue;
        if (auto z = vytvor_sukromny_priecinok(priecinok); !z.ok()) return Chyba{"most: " + z.chyba()};
    }

    SKUS_DO(auto adresa, adresa_soketu(soket));
    struct stat st{};
    if (::stat(soket.c_str(), &st) == 0 || ::lstat(soket.c_str(), &st) == 0) {
        // A live socket belongs to another instance: it keeps it, and Claude goes there.
        if (niekto_pocuva(adresa)) return Chyba{std::string(INA_TARVENIDA)};
        ::unlink(soket.c_str());
    }

    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.platny()) return chyba_os();
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&adresa), sizeof adresa) != 0) return chyba_os();
    if (::listen(s.fd(), SOMAXCONN) != 0) return chyba_os();
    if (::chmod(soket.c_str(), 0600) != 0) return chyba_os();
    if (::stat(soket.c_str(), &st) != 0) return chyba_os();
    Fd budik(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!budik.platny()) return chyba_os();

    unsigned char nahodne[32];
    for (std::size_t mam = 0; mam < sizeof nahodne;) {
        ssize_t n = ::getrandom(nahodne + mam, sizeof nahodne - mam, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return chyba_os();
        }
        mam += std::size_t(n);
    }
    std::string token = token_hex(nahodne, sizeof nahodne);

    JsonMapa obsah = JsonMapa::object();
    obsah["pid"] = static_cast<uint64_t>(::getpid());
    obsah["token"] = token;
    obsah["verzia"] = std::string(kVerziaAppky);
    if (auto z = zapis_atomicky(info, zapis(obsah), 0600); !z.ok()) return Chyba{"most: " + z.chyba()};

    std::unique_ptr<ServerMostu> server(new ServerMostu());
    server->spolocne_ = std::make_shared<Spolocne>();
    server->spolocne_->soket = std::move(s);
    server->spolocne_->budik = std::move(budik);
    server->spolocne_->limity = limity;
    server->spolocne_->nastroj = std::move(nastroj);
    server->spolocne_->token = std::move(token);
    server->spolocne_->uid = st.st_uid;
    return server;
}

ServerMostu::~ServerMostu() { zastav(); }

void ServerMostu::obsluhuj() {
    std::shared_ptr<Spolocne> s = spolocne_;
    auto striedanie = Striedanie::vytvor([s] { return dalsia_poziadavka(s); }, NAJVIAC_CAKAJUCICH_VLAKIEN,
                                         s->limity.naraz);
    striedanie->spusti();
    striedanie->cakaj_na_koniec();
}

void ServerMostu::zastav() {
    if (!spolocne_ || spolocne_->zastaveny.exchange(true)) return;
    // Wakes the thread waiting for connections; it sees the flag and ends, and so do the others.
    const uint64_t jedna = 1;
    (void)zapis_vsetko(spolocne_->budik.fd(), &jedna, sizeof jedna, DruhFd::subor);
}

const std::string& ServerMostu::token() const { return spolocne_->token; }

std::size_t ServerMostu::cakajuce() const { return spolocne_->brana.cakajuce(); }

void spusti_most(ZavolajNastroj nastroj) {
    auto server = ServerMostu::otvor(std::move(nastroj));
    if (!server.ok()) {
        std::fprintf(stderr, "Tarvenida: %s\n", server.chyba().c_str());
        std::fflush(stderr);
        std::lock_guard z(chyba_zamok);
        CHYBA_MOSTU = server.chyba();
        return;
    }
    MOST_BEZI.store(true, std::memory_order_release);
    (*server)->obsluhuj();
}

}  // namespace tarvenida
