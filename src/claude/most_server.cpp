// The application's end of the bridge: one request line in, progress lines and one final
// line out, each connection on a thread of its own (kept for the next connection afterwards).
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "zaklad/konfiguracia.h"
#include "claude/most.h"
#include "udaje/profily.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida {

std::atomic<bool> MOST_BEZI{false};

namespace {

std::mutex chyba_zamok;
std::optional<std::string> CHYBA_MOSTU;

constexpr std::size_t BUFFER_POZIADAVKY = 8192;
constexpr std::string_view NASTROJ_PRIEBEH = "ftp_priebeh";
constexpr std::string_view INA_TARVENIDA = "most: iná Tarvenida už počúva (Claude pôjde cez ňu)";
constexpr std::string_view ZLY_TOKEN =
    "Tarvenida volanie odmietla: neplatný token mostu (appka sa medzitým reštartovala? skús znova)";

Chyba chyba_os(int e = errno) { return Chyba{"most: " + os_chyba(e)}; }

class Deskriptor {
public:
    explicit Deskriptor(int fd = -1) : fd_(fd) {}
    ~Deskriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Deskriptor(const Deskriptor&) = delete;
    Deskriptor& operator=(const Deskriptor&) = delete;
    int fd() const { return fd_; }
    int pusti() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Vysledok<sockaddr_un> adresa_soketu(const std::filesystem::path& cesta) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (cesta.native().size() >= sizeof a.sun_path) return chyba_os(ENAMETOOLONG);
    std::memcpy(a.sun_path, cesta.c_str(), cesta.native().size());
    return a;
}

// Another instance serves the bridge when something accepts on the socket.
bool niekto_pocuva(const sockaddr_un& a) {
    Deskriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) return false;
    return ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool posli_cele(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(std::size_t(n));
    }
    return true;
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

enum class Citanie { riadok, koniec_spojenia, pridlhy };

// Reads up to and including the first line feed, at most NAJDLHSIA_POZIADAVKA bytes; the
// end of input also ends the line. A read error ends the connection.
Citanie citaj_poziadavku(int fd, std::string& riadok) {
    char buf[BUFFER_POZIADAVKY];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Citanie::koniec_spojenia;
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

}  // namespace

struct ServerMostu::Spolocne {
    ZavolajNastroj nastroj;
    BranaNastrojov brana;
    std::string token;
    uid_t uid = 0;

    // The listening socket, closed by the last thread that may still call accept on it, so
    // its number is never reused under one of them.
    int fd = -1;
    std::atomic<bool> zastaveny{false};

    // The connection threads: each waits in accept and serves the connection it took itself,
    // so a call costs neither a thread start nor a hand-over. `cakajuce_vlakna` count those in
    // (or on their way to) accept; when the last of them takes a connection another one is
    // started, so a call held at the gate never keeps the next one from being accepted.
    std::mutex vlakna_zamok;
    std::condition_variable vlakna_cv;
    int cakajuce_vlakna = 0;

    ~Spolocne() {
        if (fd >= 0) ::close(fd);
    }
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
        if (pisem && !posli_cele(fd, riadok(r))) {
            // The client has gone: the tool goes on to its end, unheard.
            pisem = false;
            rad->zavri();
        }
    }
    uloha.join();
    rad->zavri();
    return v;
}

void obsluz(int fd_spojenia, const std::shared_ptr<ServerMostu::Spolocne>& s) {
    Deskriptor spojenie(fd_spojenia);
    const int fd = spojenie.fd();

    ucred peer{};
    socklen_t dlzka = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &dlzka) != 0 || dlzka != sizeof peer || peer.uid != s->uid)
        return;

    std::string text;
    switch (citaj_poziadavku(fd, text)) {
    case Citanie::koniec_spojenia: return;
    case Citanie::pridlhy:
        posli_cele(fd, konecny_riadok(false, "most: zlá požiadavka: požiadavka je dlhšia ako " +
                                                 std::to_string(NAJDLHSIA_POZIADAVKA) + " bajtov"));
        ::shutdown(fd, SHUT_WR);
        return;
    case Citanie::riadok: break;
    }
    if (!je_utf8(text)) return;

    auto j = citaj_mapu(text);
    if (!j.ok()) {
        posli_cele(fd, konecny_riadok(false, "most: zlá požiadavka: " + j.chyba()));
        ::shutdown(fd, SHUT_WR);
        return;
    }
    const JsonMapa& poziadavka = *j;
    const JsonMapa* token = nullptr;
    if (poziadavka.is_object()) {
        if (auto it = poziadavka.find("token"); it != poziadavka.end()) token = &*it;
    }
    if (!token || !token->is_string() || !rovnaky_token(token->get_ref<const std::string&>(), s->token)) {
        posli_cele(fd, konecny_riadok(false, std::string(ZLY_TOKEN)));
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
    DrzanieBrany brana(nastroj == NASTROJ_PRIEBEH ? nullptr : &s->brana);
    VysledokNastroja v = priebeh ? s_priebehom(fd, *s, nastroj, argumenty, brana)
                                 : zavolaj(s->nastroj, nastroj, argumenty, nullptr);
    brana.pusti();
    posli_cele(fd, konecny_riadok(v.ok, v.text));
    ::shutdown(fd, SHUT_WR);
}

void obsluz_spojenie_mostu(int fd, std::shared_ptr<ServerMostu::Spolocne> s) {
    try {
        obsluz(fd, s);
    } catch (...) {
        // Out of threads or memory: this connection ends without a reply, the bridge goes on.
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

Vysledok<std::unique_ptr<ServerMostu>> ServerMostu::otvor(ZavolajNastroj nastroj) {
    const auto [soket, info] = cesty_mostu();
    if (auto odmietnutie = over_dlzku_cesty(soket)) return Chyba{*odmietnutie};

    for (const auto& priecinok : {soket.parent_path(), info.parent_path()}) {
        if (priecinok.empty()) continue;
        std::error_code ec;
        std::filesystem::create_directories(priecinok, ec);
        if (ec) return Chyba{"most: " + os_chyba(ec.value())};
        ::chmod(priecinok.c_str(), 0700);
    }

    SKUS_DO(auto adresa, adresa_soketu(soket));
    struct stat st{};
    if (::stat(soket.c_str(), &st) == 0 || ::lstat(soket.c_str(), &st) == 0) {
        // A live socket belongs to another instance: it keeps it, and Claude goes there.
        if (niekto_pocuva(adresa)) return Chyba{std::string(INA_TARVENIDA)};
        ::unlink(soket.c_str());
    }

    Deskriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) return chyba_os();
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&adresa), sizeof adresa) != 0) return chyba_os();
    if (::listen(s.fd(), SOMAXCONN) != 0) return chyba_os();
    if (::chmod(soket.c_str(), 0600) != 0) return chyba_os();
    if (::stat(soket.c_str(), &st) != 0) return chyba_os();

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
    server->spolocne_->fd = s.pusti();
    server->spolocne_->nastroj = std::move(nastroj);
    server->spolocne_->token = std::move(token);
    server->spolocne_->uid = st.st_uid;
    return server;
}

ServerMostu::~ServerMostu() { zastav(); }

namespace {

// Connection threads kept waiting in accept between calls; more than this end after their call.
constexpr int NAJVIAC_CAKAJUCICH_VLAKIEN = 2;

void prijimaj(std::shared_ptr<ServerMostu::Spolocne> s);

// One more thread waiting in accept; false when none could be started.
bool pridaj_vlakno(const std::shared_ptr<ServerMostu::Spolocne>& s) {
    {
        std::lock_guard z(s->vlakna_zamok);
        ++s->cakajuce_vlakna;
    }
    try {
        std::thread(prijimaj, s).detach();
        return true;
    } catch (...) {
        std::lock_guard z(s->vlakna_zamok);
        --s->cakajuce_vlakna;
        s->vlakna_cv.notify_all();
        return false;
    }
}

// The loop of one connection thread, until the server stops or enough others wait.
void prijimaj(std::shared_ptr<ServerMostu::Spolocne> s) {
    for (;;) {
        int fd = s->zastaveny.load() ? -1 : ::accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (s->zastaveny.load()) break;
            // Out of descriptors: give the open calls a moment to end instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        bool posledne;
        {
            std::lock_guard z(s->vlakna_zamok);
            posledne = --s->cakajuce_vlakna == 0;
        }
        // No thread to be had: this one accepts again once its call has ended.
        if (posledne) pridaj_vlakno(s);
        obsluz_spojenie_mostu(fd, s);
        std::lock_guard z(s->vlakna_zamok);
        if (s->cakajuce_vlakna >= NAJVIAC_CAKAJUCICH_VLAKIEN) return;
        ++s->cakajuce_vlakna;
    }
    std::lock_guard z(s->vlakna_zamok);
    --s->cakajuce_vlakna;
    s->vlakna_cv.notify_all();
}

}  // namespace

void ServerMostu::obsluhuj() {
    std::shared_ptr<Spolocne> s = spolocne_;
    if (!pridaj_vlakno(s)) {
        // Not even one thread: accept and serve here until threads can be had again.
        {
            std::lock_guard z(s->vlakna_zamok);
            ++s->cakajuce_vlakna;
        }
        prijimaj(s);
    }
    std::unique_lock z(s->vlakna_zamok);
    s->vlakna_cv.wait(z, [&] { return s->zastaveny.load(); });
}

void ServerMostu::zastav() {
    if (!spolocne_ || spolocne_->zastaveny.exchange(true)) return;
    {
        // Under the lock, so `obsluhuj` cannot miss the wake-up between its check and its wait.
        std::lock_guard z(spolocne_->vlakna_zamok);
        spolocne_->vlakna_cv.notify_all();
    }
    // Wakes every thread in accept; they see the flag and end.
    if (spolocne_->fd >= 0) ::shutdown(spolocne_->fd, SHUT_RDWR);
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
