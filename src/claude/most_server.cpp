// The application's end of the bridge: one request line in, progress lines and one final
// line out. One thread accepts and reads: connections whose request has not come whole wait
// in one poll set. A request read whole is answered by a bounded set of threads; a call
// waiting for the tool gate is a record in the gate's queue, not a waiting thread.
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
#include <functional>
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
// Answering threads kept waiting for work between calls; more than this end after their call.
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

// Writes the whole line unless the client keeps it waiting past `do_kedy`: a client that
// stops reading holds the thread that answers it no longer than that.
bool zapis_do(int fd, std::string_view data, Hodiny::time_point do_kedy) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        const auto zostava = std::chrono::ceil<std::chrono::milliseconds>(do_kedy - Hodiny::now()).count();
        if (zostava <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, int(std::min<int64_t>(zostava, 60'000))) < 0 && errno != EINTR) return false;
    }
    return true;
}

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

// A request whose token held: what it asks for.
struct Volanie {
    Fd spojenie;
    std::string nastroj;
    JsonMapa argumenty;
    bool priebeh = false;
    bool klient_necita = false;  // a progress line was not taken: no final line either
};

// Calls waiting for the tool gate, over every bridge server of the process (ftp_priebeh tells it).
std::atomic<std::size_t> VOLANIA_NA_RADE{0};

}  // namespace

std::size_t volania_na_rade() { return VOLANIA_NA_RADE.load(); }

struct ServerMostu::Spolocne {
    ZavolajNastroj nastroj;
    std::string token;
    uid_t uid = 0;
    LimityMostu limity;

    // The listening socket (non-blocking) and the wake-up for `zastav`; used only by the
    // thread that accepts, and closed after it has ended.
    Fd soket;
    Fd budik;
    std::atomic<bool> zastaveny{false};

    // Touched only by the thread that accepts: connections in the order they came.
    std::deque<PrichadzajuceSpojenie> prichadzajuce;

    // The tool gate: one tool at a time, the others waiting here in the order they came.
    // A waiting call is only a record, so it holds no thread.
    std::mutex brana_zamok;
    bool brana_drzana = false;
    std::deque<Volanie> na_rade;

    // Work for the answering threads: refusals, ftp_priebeh and the call holding the gate.
    std::mutex prace_zamok;
    std::condition_variable prace_cv;
    std::deque<std::function<void()>> prace;
    bool prace_koniec = false;
};

namespace {

void zadaj(ServerMostu::Spolocne& s, std::function<void()> praca) {
    std::lock_guard z(s.prace_zamok);
    if (s.prace_koniec) return;
    s.prace.push_back(std::move(praca));
    s.prace_cv.notify_one();
}

void vykonaj_pri_brane(ServerMostu::Spolocne& s, Volanie v);

// Hands the gate to the first call waiting, or frees it.
void pusti_branu(ServerMostu::Spolocne& s) {
    std::lock_guard z(s.brana_zamok);
    if (s.na_rade.empty()) {
        s.brana_drzana = false;
        return;
    }
    auto dalsi = std::make_shared<Volanie>(std::move(s.na_rade.front()));
    s.na_rade.pop_front();
    --VOLANIA_NA_RADE;
    zadaj(s, [&s, dalsi] { vykonaj_pri_brane(s, std::move(*dalsi)); });
}

// Holds the gate from the call's start to the first `pusti`.
class DrzanieBrany {
public:
    explicit DrzanieBrany(ServerMostu::Spolocne* s) : s_(s) {}
    ~DrzanieBrany() { pusti(); }
    DrzanieBrany(const DrzanieBrany&) = delete;
    DrzanieBrany& operator=(const DrzanieBrany&) = delete;
    void pusti() {
        if (auto* s = std::exchange(s_, nullptr)) pusti_branu(*s);
    }

private:
    ServerMostu::Spolocne* s_;
};

Hodiny::time_point termin_zapisu(const ServerMostu::Spolocne& s) { return Hodiny::now() + s.limity.zapis; }

// A refusal or a result: the final line, then the end of sending.
void odpovedz(ServerMostu::Spolocne& s, int fd, bool ok, const std::string& text) {
    (void)zapis_do(fd, konecny_riadok(ok, text), termin_zapisu(s));
    ::shutdown(fd, SHUT_WR);
}

// The tool with progress lines: the tool runs on a thread of its own, so it never waits for
// the client; this thread writes what it queues until the result is there.
VysledokNastroja s_priebehom(Volanie& c, ServerMostu::Spolocne& s, DrzanieBrany& brana) {
    auto rad = std::make_shared<RadPriebehu>();
    std::atomic<bool> hotovo{false};
    VysledokNastroja v;
    std::thread uloha([&] {
        v = zavolaj(s.nastroj, c.nastroj, c.argumenty, rad);
        brana.pusti();
        hotovo.store(true);
        rad->zobud();
    });
    bool pisem = true;
    while (auto hodnota = rad->cakaj([&] { return hotovo.load(); })) {
        JsonMapa r = JsonMapa::object();
        r["priebeh"] = std::move(*hodnota);
        if (pisem && !zapis_do(c.spojenie.fd(), riadok(r), termin_zapisu(s))) {
            // The client has gone or stopped reading: the tool goes on to its end, unheard.
            pisem = false;
            c.klient_necita = true;
            rad->zavri();
        }
    }
    uloha.join();
    rad->zavri();
    return v;
}

// One call from the tool to its reply; `brana` is released before the reply is written.
void vykonaj(ServerMostu::Spolocne& s, Volanie& c, DrzanieBrany& brana) {
    VysledokNastroja v = c.priebeh ? s_priebehom(c, s, brana) : zavolaj(s.nastroj, c.nastroj, c.argumenty, nullptr);
    brana.pusti();
    if (!c.klient_necita) odpovedz(s, c.spojenie.fd(), v.ok, v.text);
}

void vykonaj_pri_brane(ServerMostu::Spolocne& s, Volanie v) {
    DrzanieBrany brana(&s);
    vykonaj(s, v, brana);
}

// A request read whole: refused at once, or a call. ftp_priebeh goes straight to a thread,
// so it answers even while another tool runs or waits for the user; every other call takes
// the gate or waits for it without a thread.
void roztried(ServerMostu::Spolocne& s, PrecitanaPoziadavka p) {
    auto refuse = [&s](Fd spojenie, std::string text) {
        auto fd = std::make_shared<Fd>(std::move(spojenie));
        zadaj(s, [&s, fd, text = std::move(text)] { odpovedz(s, fd->fd(), false, text); });
    };
    switch (p.citanie) {
    case Citanie::caka:
    case Citanie::koniec_spojenia: return;
    case Citanie::pridlhy: return refuse(std::move(p.spojenie), text_pridlhej_poziadavky());
    case Citanie::riadok: break;
    }
    if (!je_utf8(p.riadok)) return;
    auto j = citaj_mapu(p.riadok);
    if (!j.ok()) return refuse(std::move(p.spojenie), "most: zlá požiadavka: " + j.chyba());
    const JsonMapa& poziadavka = *j;
    const JsonMapa* token = nullptr;
    if (poziadavka.is_object()) {
        if (auto it = poziadavka.find("token"); it != poziadavka.end()) token = &*it;
    }
    if (!token || !token->is_string() || !rovnaky_token(token->get_ref<const std::string&>(), s.token))
        return refuse(std::move(p.spojenie), std::string(ZLY_TOKEN));

    auto c = std::make_shared<Volanie>();
    c->spojenie = std::move(p.spojenie);
    c->argumenty = JsonMapa::object();
    if (auto it = poziadavka.find("nastroj"); it != poziadavka.end() && it->is_string())
        c->nastroj = it->get<std::string>();
    if (auto it = poziadavka.find("argumenty"); it != poziadavka.end()) c->argumenty = std::move(*it);
    if (auto it = poziadavka.find("priebeh"); it != poziadavka.end() && it->is_boolean()) c->priebeh = it->get<bool>();

    if (c->nastroj == NASTROJ_PRIEBEH) {
        zadaj(s, [&s, c] {
            DrzanieBrany ziadna(nullptr);
            vykonaj(s, *c, ziadna);
        });
        return;
    }
    std::lock_guard z(s.brana_zamok);
    if (s.brana_drzana) {
        s.na_rade.push_back(std::move(*c));
        ++VOLANIA_NA_RADE;
        return;
    }
    s.brana_drzana = true;
    zadaj(s, [&s, c] { vykonaj_pri_brane(s, std::move(*c)); });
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
        roztried(s, {std::move(spojenie), std::move(riadok), c});
        return;
    }
    s.prichadzajuce.push_back({std::move(spojenie), std::move(riadok), Hodiny::now() + s.limity.necinnost});
    // Too many silent connections: the oldest goes, so a flood never blocks a new call.
    if (s.prichadzajuce.size() > s.limity.cakajucich) s.prichadzajuce.pop_front();
}

// One round of the accepting thread: polls the listening socket and every connection still
// sending its request, accepts, reads, sorts what came whole, and closes the connections
// that stayed silent past the idle limit.
void kolo_prijimania(ServerMostu::Spolocne& s, std::vector<pollfd>& sledovane) {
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
        return;
    }
    if (s.zastaveny.load()) return;

    // The connections already waiting first, in the order they came.
    const auto teraz = Hodiny::now();
    std::deque<PrichadzajuceSpojenie> dalej;
    for (std::size_t i = 0; i < s.prichadzajuce.size(); ++i) {
        PrichadzajuceSpojenie& c = s.prichadzajuce[i];
        if (sledovane[i + 2].revents != 0) {
            const Citanie stav = citaj_poziadavku(c.spojenie.fd(), c.riadok);
            if (stav != Citanie::caka) {
                roztried(s, {std::move(c.spojenie), std::move(c.riadok), stav});
                continue;
            }
        }
        if (c.do_kedy <= teraz) continue;  // silent too long: closed
        dalej.push_back(std::move(c));
    }
    s.prichadzajuce = std::move(dalej);

    if (sledovane[0].revents == 0) return;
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

// The accepting thread, until `zastav`. A failure inside a round (out of memory, a thread
// that cannot start) is written to standard error and the next round goes on.
void prijimaj(ServerMostu::Spolocne& s) {
    std::vector<pollfd> sledovane;
    while (!s.zastaveny.load()) {
        try {
            kolo_prijimania(s, sledovane);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Tarvenida: most: %s\n", e.what());
            std::fflush(stderr);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } catch (...) {
            std::fprintf(stderr, "Tarvenida: most: neznáma chyba pri prijímaní\n");
            std::fflush(stderr);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

// For the answering thread whose turn it is: the next piece of work; nothing once stopped.
std::optional<Striedanie::Praca> dalsia_praca(ServerMostu::Spolocne& s) {
    std::unique_lock z(s.prace_zamok);
    s.prace_cv.wait(z, [&] { return s.prace_koniec || !s.prace.empty(); });
    if (s.prace_koniec) return std::nullopt;
    auto p = std::move(s.prace.front());
    s.prace.pop_front();
    return [p = std::move(p)] {
        try {
            p();
        } catch (...) {
            // Out of threads or memory: this connection ends without a reply, the bridge goes on.
        }
    };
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
    const auto drzanie = zaber_subory_mostu();
    if (!drzanie) return Chyba{"most: aplikácia sa končí"};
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
    auto striedanie = Striedanie::vytvor([s] { return dalsia_praca(*s); }, NAJVIAC_CAKAJUCICH_VLAKIEN, s->limity.naraz);
    // Started from a thread of its own: without any other thread it would take turns on this
    // one, which accepts.
    std::thread([striedanie] { striedanie->spusti(); }).detach();
    prijimaj(*s);
    s->soket.zahod();

    // Stopped: work not started and calls waiting for the gate end unanswered; the work
    // running goes on to its end.
    std::deque<std::function<void()>> neodpovedane;
    std::deque<Volanie> cakali;
    {
        std::lock_guard z(s->prace_zamok);
        s->prace_koniec = true;
        neodpovedane.swap(s->prace);
        s->prace_cv.notify_all();
    }
    {
        std::lock_guard z(s->brana_zamok);
        VOLANIA_NA_RADE -= s->na_rade.size();
        cakali.swap(s->na_rade);
    }
    striedanie->cakaj_na_koniec();
}

void ServerMostu::zastav() {
    if (!spolocne_ || spolocne_->zastaveny.exchange(true)) return;
    // Wakes the thread waiting for connections; it sees the flag and ends, and so do the others.
    const uint64_t jedna = 1;
    (void)zapis_vsetko(spolocne_->budik.fd(), &jedna, sizeof jedna, DruhFd::subor);
}

const std::string& ServerMostu::token() const { return spolocne_->token; }

std::size_t ServerMostu::cakajuce() const {
    std::lock_guard z(spolocne_->brana_zamok);
    return spolocne_->na_rade.size();
}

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
