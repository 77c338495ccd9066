#include "protokoly/ftp/ftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <functional>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "protokoly/ftp/ftp_zoznam.h"
#include "protokoly/tcp.h"
#include "zaklad/cesta_s_nul.h"
#include "zaklad/text.h"

namespace tarvenida {

const char* const FTP_ZLA_SYNTAX = "Response contains an invalid syntax";
const char* const FTP_DATA_UZ_OTVORENE = "Data connection is already open";
const char* const FTP_CR_LF = "FTP command must not contain CR or LF";

std::string chyba_spojenia_ftp(const std::string& systemova) { return "Connection error: " + systemova; }
std::string chyba_odpovede_ftp(const FtpOdpoved& o) { return "Invalid response: [" + std::to_string(o.kod) + "] " + o.text; }
std::string chyba_zabezpecenia_ftp(const std::string& tls) { return "Secure error: " + tls; }

Chyba strata_spojenia_ftp(const std::string& systemova) {
    return chyba(chyba_spojenia_ftp(systemova), DruhChyby::strata_spojenia);
}

DruhChyby druh_odpovede_ftp(int kod) {
    // 421: the server is closing the control connection; 426: the data connection broke and
    // the transfer with it. Any other 4xx or 5xx is the server's answer to the request.
    if (kod == 421 || kod == 426) return DruhChyby::strata_spojenia;
    if (kod >= 400 && kod <= 599) return DruhChyby::odmietnute;
    return DruhChyby::ina;
}

Chyba odmietnutie_ftp(const FtpOdpoved& o) { return chyba(chyba_odpovede_ftp(o), druh_odpovede_ftp(o.kod), o.kod); }

namespace {

// A reply longer than this is not an FTP reply; refusing it keeps memory bounded.
constexpr size_t NAJVIAC_RIADOK = 64 * 1024;
constexpr size_t NAJVIAC_ODPOVED = 1024 * 1024;

// A socket time-out surfaces as EAGAIN; it is named as one ("timed out").
std::string text_casoveho_limitu() { return "timed out: " + os_chyba(EAGAIN); }

// A stream that failed under way (time-out, reset, early end, broken TLS) has lost its peer.
Chyba strata(std::string text) { return chyba(std::move(text), DruhChyby::strata_spojenia); }

// ---- Handles ----

struct ZrusSsl { void operator()(SSL* s) const { SSL_free(s); } };
struct ZrusCtx { void operator()(SSL_CTX* c) const { SSL_CTX_free(c); } };
struct ZrusRelaciu { void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); } };
using SslPtr = std::unique_ptr<SSL, ZrusSsl>;
using CtxPtr = std::unique_ptr<SSL_CTX, ZrusCtx>;
using RelaciaPtr = std::unique_ptr<SSL_SESSION, ZrusRelaciu>;

// OpenSSL's queued errors as one text, with the certificate check's verdict when it failed.
std::string text_tls(const SSL* ssl = nullptr) {
    std::string t;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!t.empty()) t += "; ";
        t += buf;
    }
    if (ssl) {
        long v = SSL_get_verify_result(ssl);
        if (v != X509_V_OK) t += (t.empty() ? "" : ": ") + std::string(X509_verify_cert_error_string(v));
    }
    return t.empty() ? "TLS failure" : t;
}

void nastav_limity(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = time_t(limit.count() / 1000);
    tv.tv_usec = suseconds_t((limit.count() % 1000) * 1000);
    // A failure to set them is ignored: the exchange then simply waits longer.
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A TCP stream, with TLS on top once `ssl` is set. Errors are texts without a prefix.
struct Tok {
    SoketSPrerusenim soket;
    SslPtr ssl;
    // While connecting: the whole attempt's deadline, which bounds every read and write
    // together with their own limit.
    std::optional<KoniecPokusu> koniec;
    std::chrono::milliseconds limit{};

    Vysledok<void> pred_krokom() {
        if (!koniec) return {};
        long zostava = ms_do(*koniec);
        if (zostava <= 0) return strata(text_casoveho_limitu());
        nastav_limity(soket.fd(), std::min(limit, std::chrono::milliseconds(zostava)));
        return {};
    }

    Vysledok<size_t> citaj(char* buf, size_t n) {
        SKUS(pred_krokom());
        for (;;) {
            if (ssl) {
                ERR_clear_error();
                int k = SSL_read(ssl.get(), buf, int(std::min<size_t>(n, std::numeric_limits<int>::max())));
                if (k > 0) return size_t(k);
                int e = SSL_get_error(ssl.get(), k);
                if (e == SSL_ERROR_ZERO_RETURN) return size_t(0);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return strata(text_casoveho_limitu());
                if (e == SSL_ERROR_SYSCALL) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) return strata(text_casoveho_limitu());
                    if (ERR_peek_error() == 0) return strata(errno ? os_chyba(errno) : std::string("unexpected eof"));
                }
                return strata(text_tls());
            }
            ssize_t k = ::recv(soket.fd(), buf, n, 0);
            if (k >= 0) return size_t(k);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return strata(text_casoveho_limitu());
            return strata(os_chyba(errno));
        }
    }

    // True when a read now would find bytes without waiting for the peer (bar the rest of a
    // TLS record already under way).
    bool ma_pripravene() const {
        if (ssl) return SSL_has_pending(ssl.get()) == 1;
        pollfd p{soket.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    Vysledok<void> zapis(const char* buf, size_t n) {
        SKUS(pred_krokom());
        while (n > 0) {
            size_t zapisane = 0;
            if (ssl) {
                ERR_clear_error();
                int k = SSL_write(ssl.get(), buf, int(std::min<size_t>(n, 1 << 30)));
                if (k <= 0) {
                    int e = SSL_get_error(ssl.get(), k);
                    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return strata(text_casoveho_limitu());
                    if (e == SSL_ERROR_SYSCALL) {
                        if (errno == EINTR) continue;
                        if (errno == EAGAIN || errno == EWOULDBLOCK) return strata(text_casoveho_limitu());
                        if (ERR_peek_error() == 0 && errno) return strata(os_chyba(errno));
                    }
                    return strata(text_tls());
                }
                zapisane = size_t(k);
            } else {
                ssize_t k = ::send(soket.fd(), buf, n, MSG_NOSIGNAL);
                if (k < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) return strata(text_casoveho_limitu());
                    return strata(os_chyba(errno));
                }
                if (k == 0) return strata("failed to write whole buffer");
                zapisane = size_t(k);
            }
            buf += zapisane;
            n -= zapisane;
        }
        return {};
    }

    // Sends the TLS close alert (the peer reads it as the clean end of an upload), then closes.
    void zavri() {
        if (ssl) {
            ERR_clear_error();
            if (!(SSL_get_shutdown(ssl.get()) & SSL_SENT_SHUTDOWN)) SSL_shutdown(ssl.get());
            ssl.reset();
        }
        soket.zahod();
    }
};

bool ma_cr_lf(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// What a command line can't carry: CR or LF would end it early, a NUL would cut the path short
// on the server while every check here saw the whole text. Refused before anything is sent,
// so the session goes on.
Vysledok<void> over_argument(std::string_view s) {
    if (ma_cr_lf(s)) return chyba(FTP_CR_LF);
    SKUS(bez_nul(s));
    return {};
}

bool je_ip_adresa(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The writer of the process ignores SIGPIPE from its start; OpenSSL writes to sockets with
// write(2), so a library user that has not done so yet is covered here as well.
void ignoruj_sigpipe() {
    static std::once_flag raz;
    std::call_once(raz, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

// ---- Replies ----

Vysledok<FtpOdpoved> citaj_odpoved_ftp(const ZdrojBajtov& zdroj, std::string& zvysok) {
    // One line with its LF, or nullopt at the end of the stream.
    auto riadok = [&](std::string& von) -> Vysledok<bool> {
        size_t hladaj_od = 0;
        for (;;) {
            size_t k = zvysok.find('\n', hladaj_od);
            if (k != std::string::npos) {
                von.assign(zvysok, 0, k + 1);
                zvysok.erase(0, k + 1);
                return true;
            }
            if (zvysok.size() > NAJVIAC_RIADOK) return chyba(FTP_ZLA_SYNTAX);
            hladaj_od = zvysok.size();
            char buf[4096];
            auto n = zdroj(buf, sizeof buf);
            if (!n) return strata_spojenia_ftp(n.chyba());
            if (*n == 0) return false;
            zvysok.append(buf, *n);
        }
    };
    auto kod_riadku = [](const std::string& r) -> int {
        if (r.size() < 3) return -1;
        for (int i = 0; i < 3; ++i)
            if (r[i] < '0' || r[i] > '9') return -1;
        return (r[0] - '0') * 100 + (r[1] - '0') * 10 + (r[2] - '0');
    };

    std::string prvy;
    auto r = riadok(prvy);
    if (!r) return r.chyba_hodnota();
    if (!*r) return strata_spojenia_ftp("connection closed before the response");
    FtpOdpoved o;
    o.kod = kod_riadku(prvy);
    if (o.kod < 0) return chyba(FTP_ZLA_SYNTAX);
    std::string text = prvy;
    if (prvy.size() > 3 && prvy[3] == '-') {
        const std::string koniec = prvy.substr(0, 3);
        for (;;) {
            std::string dalsi;
            auto d = riadok(dalsi);
            if (!d) return d.chyba_hodnota();
            if (!*d) return strata_spojenia_ftp("connection closed during multiline response");
            text += dalsi;
            if (text.size() > NAJVIAC_ODPOVED) return chyba(FTP_ZLA_SYNTAX);
            if (dalsi.compare(0, 3, koniec) == 0 &&
                (dalsi.size() == 4 || dalsi[3] == ' ' || dalsi[3] == '\r'))
                break;
        }
    }
    o.text = utf8_nahrad(text);
    return o;
}

Vysledok<uint16_t> port_z_pasv(const FtpOdpoved& o) {
    const size_t z = o.text.find('(');
    const size_t k = z == std::string::npos ? z : o.text.find(')', z);
    if (k == std::string::npos) return odmietnutie_ftp(o);
    int cisla[6];
    size_t p = z + 1;
    for (int i = 0; i < 6; ++i) {
        if (p >= k || o.text[p] < '0' || o.text[p] > '9') return odmietnutie_ftp(o);
        int v = 0;
        while (p < k && o.text[p] >= '0' && o.text[p] <= '9' && v <= 255) v = v * 10 + (o.text[p++] - '0');
        if (v > 255) return odmietnutie_ftp(o);
        cisla[i] = v;
        if (i < 5) {
            if (p >= k || o.text[p] != ',') return odmietnutie_ftp(o);
            ++p;
        }
    }
    if (p != k) return odmietnutie_ftp(o);
    return uint16_t(cisla[4] * 256 + cisla[5]);
}

// ---- The session ----

struct FtpSedenie::Vnutro {
    std::mutex zamok;
    Tok riadenie;
    std::string zvysok;
    AdresaTcp protistrana;
    FtpLimity limity;
    std::string host;
    uint16_t port = 0;
    std::shared_ptr<PrerusenieSoketov> prerusenie;  // every socket of the session, for `odpoj`
    CtxPtr ctx;  // set for FTPS
    std::optional<uint64_t> pokracovanie;
    std::optional<std::string> domov;  // the start folder, once read
    std::optional<bool> mlsd;  // the server lists with "MLSD", once asked
    bool data_otvorene = false;
    std::atomic<bool> rozbite{false};  // also read without the lock
    // The TLS session every data connection resumes: over TLS 1.2 the control connection's
    // own, over TLS 1.3 the newest ticket the server handed out, on the control connection or
    // on a data connection. A ticket is offered again and again (ProFTPD and vsftpd take one
    // any number of times, and ProFTPD gives a resumed data connection no new one); a server
    // that takes each once gives a fresh one with every data connection, which the next one
    // offers. A session the server no longer takes shows as a refused data connection
    // (`relacia_neplatna`), and only a new login helps then.
    std::mutex relacie_zamok;
    RelaciaPtr najnovsia_relacia;
    std::atomic<uint64_t> prijate_relacie{0};
    // A data connection was refused or failed its handshake although the login is sound: the
    // server does not take this login's TLS session back any more.
    bool relacia_neplatna = false;
    // The key-exchange group the server chose for the control connection. Data connections
    // offer it first: a server limited to another group than our default (vsftpd takes only
    // P-256) would otherwise ask again for every file, one more round trip each.
    int skupina = 0;

    static int nova_relacia(SSL* ssl, SSL_SESSION* relacia) {
        auto* v = static_cast<Vnutro*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        std::lock_guard z(v->relacie_zamok);
        ++v->prijate_relacie;
        // Only the control connection's sessions: one a data connection brings (a TLS 1.2
        // one that was not resumed, a ticket ProFTPD issues there) is not taken back by a
        // server that ties data connections to the control connection.
        if (v->riadenie.ssl && ssl != v->riadenie.ssl.get()) return 0;
        if (SSL_SESSION_get_protocol_version(relacia) < TLS1_3_VERSION && v->najnovsia_relacia) return 0;
        v->najnovsia_relacia.reset(relacia);
        return 1;  // the session is ours now
    }

    // The session to resume on the next data connection. A copy: OpenSSL marks a TLS 1.3
    // session it resumed as used up, to keep a client from offering one ticket twice, which
    // only matters where connections must not be linked; these all belong to one login.
    RelaciaPtr relacia_pre_data() {
        std::lock_guard z(relacie_zamok);
        if (najnovsia_relacia) return RelaciaPtr(SSL_SESSION_dup(najnovsia_relacia.get()));
        return RelaciaPtr(SSL_get1_session(riadenie.ssl.get()));
    }

    static std::string riadok_prikazu(std::string_view prikaz, std::optional<std::string_view> argument) {
        std::string riadok(prikaz);
        if (argument) {
            riadok += ' ';
            riadok += *argument;
        }
        riadok += "\r\n";
        return riadok;
    }

    Vysledok<void> posli(std::string_view prikaz, std::optional<std::string_view> argument) {
        if (argument) SKUS(over_argument(*argument));
        SKUS(over_argument(prikaz));
        return posli_riadky(riadok_prikazu(prikaz, argument));
    }

    // Request lines already checked, in one write; a failed write breaks the session.
    Vysledok<void> posli_riadky(std::string_view riadky) {
        if (rozbite) return strata_spojenia_ftp("not connected");
        if (auto z = riadenie.zapis(riadky.data(), riadky.size()); !z) {
            rozbite = true;
            return strata_spojenia_ftp(z.chyba());
        }
        return {};
    }

    Vysledok<FtpOdpoved> odpoved(std::initializer_list<int> kody) {
        if (rozbite) return strata_spojenia_ftp("not connected");
        auto o = citaj_odpoved_ftp([this](char* b, size_t n) { return riadenie.citaj(b, n); }, zvysok);
        if (!o) {
            // A reply stream that failed once can no longer be trusted.
            rozbite = true;
            return o;
        }
        if (o->kod == 421) rozbite = true;
        // "Bad sequence of commands": the server stands in a state this session did not lead
        // it to, so it is replaced before its next request.
        if (o->kod == 503) stav_neznamy = true;
        for (int k : kody)
            if (o->kod == k) return o;
        return odmietnutie_ftp(*o);
    }

    // The request sent ahead whose reply is still to be read (`vymena_a_vopred`).
    std::optional<std::string> vopred;

    // The server's state is not the one this session expects: only a new login helps.
    bool stav_neznamy = false;

    // The reply to a request sent ahead that no exchange took: read and dropped. Only a
    // failed reply stream is an error. An RNFR the server took waits for its RNTO, and a
    // server may refuse everything else until it comes (ProFTPD does): the rename is given up
    // by renaming the file onto its own name, which changes nothing. Where even that is
    // refused, the session is replaced before its next request.
    Vysledok<void> zahod_vopred() {
        if (!vopred) return {};
        const std::string poslany = *std::exchange(vopred, std::nullopt);
        auto o = odpoved({});
        if (!o && rozbite) return o.chyba_hodnota();
        if (poslany.starts_with("RNFR ") && !o && o.chyba_hodnota().kod == 350) {
            const std::string_view cesta = std::string_view(poslany).substr(5, poslany.size() - 5 - 2);
            SKUS(posli("RNTO", cesta));
            auto r = odpoved({250, 200});
            if (!r && rozbite) return r.chyba_hodnota();
            if (!r) stav_neznamy = true;
        }
        return {};
    }

    // One exchange. When exactly this request went ahead, its reply is the answer; any other
    // request first reads the reply to the one sent ahead.
    Vysledok<FtpOdpoved> vymena(std::string_view prikaz, std::optional<std::string_view> argument,
                                std::initializer_list<int> kody) {
        if (vopred) {
            if (*vopred == riadok_prikazu(prikaz, argument)) {
                vopred.reset();
                return odpoved(kody);
            }
            SKUS(zahod_vopred());
        }
        SKUS(posli(prikaz, argument));
        return odpoved(kody);
    }

    Vysledok<FtpOdpoved> vymena_a_vopred(std::string_view prikaz, std::optional<std::string_view> argument,
                                         std::initializer_list<int> kody, std::string_view dalsi,
                                         std::optional<std::string_view> dalsi_argument) {
        SKUS(zahod_vopred());
        SKUS(posli(prikaz, argument));
        if (posli(dalsi, dalsi_argument)) vopred = riadok_prikazu(dalsi, dalsi_argument);
        return odpoved(kody);
    }

    Vysledok<std::optional<std::pair<size_t, Chyba>>> vymeny_v_rade(std::string_view prikaz,
                                                                    const std::vector<std::string>& argumenty,
                                                                    std::initializer_list<int> kody) {
        SKUS(zahod_vopred());
        SKUS(over_argument(prikaz));
        std::optional<std::pair<size_t, Chyba>> prva;
        // Only the arguments before the first that can't be sent go out.
        size_t poslatelnych = 0;
        while (poslatelnych < argumenty.size() && over_argument(argumenty[poslatelnych]).ok()) ++poslatelnych;
        std::string skupina;
        for (size_t od = 0; od < poslatelnych && !prva; od += FtpSedenie::RAD_PRIKAZOV) {
            const size_t po = std::min(poslatelnych, od + FtpSedenie::RAD_PRIKAZOV);
            skupina.clear();
            for (size_t i = od; i < po; ++i) skupina += riadok_prikazu(prikaz, argumenty[i]);
            SKUS(posli_riadky(skupina));
            // Every reply of the group is read, so the next request meets its own.
            for (size_t i = od; i < po; ++i) {
                auto o = odpoved(kody);
                if (o.ok()) continue;
                if (rozbite) return o.chyba_hodnota();
                if (!prva) prva.emplace(i, o.chyba_hodnota());
            }
        }
        if (!prva && poslatelnych < argumenty.size())
            prva.emplace(poslatelnych, over_argument(argumenty[poslatelnych]).chyba_hodnota());
        return prva;
    }

    // A TLS client over `soket` that checks the chain and the login's host name, resuming
    // `relacia` when given (servers tie data connections to the control connection that way).
    Vysledok<SslPtr> tls(int fd, SSL_SESSION* relacia) {
        ERR_clear_error();
        SslPtr ssl(SSL_new(ctx.get()));
        if (!ssl) return chyba(text_tls());
        if (je_ip_adresa(host)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1) return chyba(text_tls());
        } else {
            if (SSL_set1_host(ssl.get(), host.c_str()) != 1) return chyba(text_tls());
            SSL_set_tlsext_host_name(ssl.get(), host.c_str());
        }
        if (skupina != 0) {
            int skupiny[] = {skupina, NID_X25519, NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1};
            const auto koniec = std::remove(std::begin(skupiny) + 1, std::end(skupiny), skupina);
            if (SSL_set1_groups(ssl.get(), skupiny, int(koniec - std::begin(skupiny))) != 1) return chyba(text_tls());
        }
        if (relacia) {
            SSL_set_session(ssl.get(), relacia);
            // Bulk data: let OpenSSL take in many records per system call.
            SSL_set_read_ahead(ssl.get(), 1);
            SSL_set_default_read_buffer_len(ssl.get(), 256 * 1024);
        }
        SSL_set_fd(ssl.get(), fd);
        int k = SSL_connect(ssl.get());
        if (k != 1) {
            int e = SSL_get_error(ssl.get(), k);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return strata(text_casoveho_limitu());
            if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
                return strata(errno ? os_chyba(errno) : std::string("unexpected eof"));
            // A certificate we refused is our judgement, and a new login would meet it again.
            return chyba(text_tls(ssl.get()),
                         SSL_get_verify_result(ssl.get()) != X509_V_OK ? DruhChyby::ina : DruhChyby::neurceny);
        }
        return ssl;
    }

    Vysledok<void> zacni_tls() {
        ctx.reset(SSL_CTX_new(TLS_client_method()));
        if (!ctx) return chyba(chyba_zabezpecenia_ftp(text_tls()));
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
        // The system's trust store; SSL_CERT_FILE / SSL_CERT_DIR point it elsewhere.
        if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return chyba(chyba_zabezpecenia_ftp(text_tls()));
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_set_app_data(ctx.get(), this);
        SSL_CTX_sess_set_new_cb(ctx.get(), &Vnutro::nova_relacia);
        SKUS(riadenie.pred_krokom());  // the handshake's reads wait at most until the deadline
        auto ssl = tls(riadenie.soket.fd(), nullptr);
        if (!ssl) return chyba(chyba_zabezpecenia_ftp(ssl.chyba()));
        riadenie.ssl = std::move(*ssl);
        if (const int g = SSL_get_negotiated_group(riadenie.ssl.get()); g > 0 && !(g & TLSEXT_nid_unknown))
            skupina = g;
        return {};
    }
};

FtpSedenie::FtpSedenie(std::unique_ptr<Vnutro> v) : v_(std::move(v)) {}
FtpSedenie::~FtpSedenie() = default;

Vysledok<FtpOdpoved> FtpSedenie::vymena(std::string_view prikaz, std::optional<std::string_view> argument,
                                        std::initializer_list<int> kody) {
    std::lock_guard z(v_->zamok);
    return v_->vymena(prikaz, argument, kody);
}

Vysledok<FtpOdpoved> FtpSedenie::vymena_a_vopred(std::string_view prikaz, std::optional<std::string_view> argument,
                                                 std::initializer_list<int> kody, std::string_view dalsi,
                                                 std::optional<std::string_view> dalsi_argument) {
    std::lock_guard z(v_->zamok);
    return v_->vymena_a_vopred(prikaz, argument, kody, dalsi, dalsi_argument);
}

Vysledok<std::optional<std::pair<size_t, Chyba>>> FtpSedenie::vymeny_v_rade(std::string_view prikaz,
                                                                                const std::vector<std::string>& argumenty,
                                                                                std::initializer_list<int> kody) {
    std::lock_guard z(v_->zamok);
    return v_->vymeny_v_rade(prikaz, argumenty, kody);
}

void FtpSedenie::nastav_pokracovanie(uint64_t offset) {
    std::lock_guard z(v_->zamok);
    v_->pokracovanie = offset;
}

Vysledok<void> FtpSedenie::premenuj(std::string_view stara, std::string_view nova, bool potom_pasv) {
    // A new name that can't be sent must not leave an RNFR pending.
    SKUS(over_argument(nova));
    std::lock_guard z(v_->zamok);
    SKUS(v_->vymena("RNFR", stara, {350}));
    if (potom_pasv) SKUS(v_->vymena_a_vopred("RNTO", nova, {250, 200}, "PASV", std::nullopt));
    else SKUS(v_->vymena("RNTO", nova, {250, 200}));
    return {};
}

Vysledok<std::string> FtpSedenie::domov() {
    {
        std::lock_guard z(v_->zamok);
        if (v_->domov) return *v_->domov;
    }
    SKUS_DO(std::string d, aktualny_priecinok_ftp(*this));
    std::lock_guard z(v_->zamok);
    v_->domov = d;
    return d;
}

namespace {
// True when the server's feature list ("FEAT") names the machine listing: "MLST", which
// brings "MLSD" with it, or "MLSD" itself.
bool ponuka_mlsd(std::string_view text) {
    while (!text.empty()) {
        const size_t k = text.find('\n');
        std::string_view riadok = text.substr(0, k);
        text = k == std::string_view::npos ? std::string_view() : text.substr(k + 1);
        while (!riadok.empty() && riadok.front() == ' ') riadok.remove_prefix(1);
        const std::string_view slovo = riadok.substr(0, riadok.find_first_of(" \r"));
        if (slovo.size() != 4) continue;
        std::string velke(slovo);
        for (char& c : velke)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (velke == "MLST" || velke == "MLSD") return true;
    }
    return false;
}
}  // namespace

Vysledok<bool> FtpSedenie::strojovy_zoznam() {
    {
        std::lock_guard z(v_->zamok);
        if (v_->mlsd) return *v_->mlsd;
        // The reply still owed to an unfinished transfer would be read as the answer to "FEAT".
        if (v_->data_otvorene) return chyba(FTP_DATA_UZ_OTVORENE, DruhChyby::strata_spojenia);
    }
    auto o = vymena("FEAT", std::nullopt, {211});
    // A server that refuses the question has no feature to offer; a lost connection is the error.
    if (!o && (rozbite() || urceny_druh(o.chyba_hodnota()) == DruhChyby::strata_spojenia)) return o.chyba_hodnota();
    const bool ma = o && ponuka_mlsd(o->text);
    std::lock_guard z(v_->zamok);
    v_->mlsd = ma;
    return ma;
}

bool FtpSedenie::prenos_otvoreny() const {
    std::lock_guard z(v_->zamok);
    return v_->data_otvorene;
}

void FtpSedenie::odpoj() {
    std::lock_guard z(v_->zamok);
    v_->riadenie.ssl.reset();
    v_->riadenie.soket.zahod();
    v_->rozbite = true;
}

bool FtpSedenie::sifrovane() const { return bool(v_->ctx); }

bool FtpSedenie::treba_nove_prihlasenie() {
    std::lock_guard z(v_->zamok);
    return v_->stav_neznamy || v_->relacia_neplatna;
}
bool FtpSedenie::rozbite() const { return v_->rozbite.load(); }

// ---- Data connections ----

struct FtpData::Vnutro {
    FtpSedenie::Vnutro* sedenie;
    Tok prud;
    bool nahravanie = false;
    bool ponuknuta = false;  // the TLS handshake offered the login's session
    bool obnovena = false;   // and the server resumed it
    uint64_t prijate_na_zaciatku = 0;  // sessions received before this connection's handshake
    // The end or a failure met while topping up a read that already had bytes: reported by
    // the next read, so nothing of it is lost or turned into a clean end.
    bool koniec = false;
    std::optional<Chyba> odlozena_chyba;
    // A listing's bound on the whole of its data (the stream's deadline); none elsewhere.
    std::optional<std::chrono::milliseconds> limit_celku;

    // A read that failed once the whole listing's time was up: that is the error.
    Vysledok<size_t> po_limite_celku(Vysledok<size_t> r) const {
        if (r.ok() || !limit_celku || !prud.koniec || ms_do(*prud.koniec) > 0) return r;
        return chyba("zoznam neprišiel celý ani za " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*limit_celku).count()) +
                         " s — server ho posiela príliš pomaly",
                     DruhChyby::ina);
    }
};

FtpData::FtpData(std::unique_ptr<Vnutro> v) : v_(std::move(v)) {}
FtpData::FtpData(FtpData&&) noexcept = default;
FtpData& FtpData::operator=(FtpData&&) noexcept = default;
FtpData::~FtpData() = default;

Vysledok<size_t> FtpData::citaj(char* buf, size_t n) {
    if (!v_) return chyba(os_chyba(EBADF));
    Vnutro& d = *v_;
    if (d.odlozena_chyba) return *std::exchange(d.odlozena_chyba, std::nullopt);
    if (d.koniec) return size_t(0);
    auto prve = d.po_limite_celku(d.prud.citaj(buf, n));
    if (!prve || *prve == 0) return prve;
    // The first read waits; what has arrived meanwhile tops the chunk up, so the caller gets
    // large chunks (one disk write and one progress event each) instead of one per TLS record
    // or TCP segment.
    size_t spolu = *prve;
    while (spolu < n && d.prud.ma_pripravene()) {
        auto k = d.prud.citaj(buf + spolu, n - spolu);
        if (!k) {
            d.odlozena_chyba = d.po_limite_celku(std::move(k)).chyba_hodnota();
            break;
        }
        if (*k == 0) {
            d.koniec = true;
            break;
        }
        spolu += *k;
    }
    return spolu;
}

Vysledok<void> FtpData::zapis(const char* buf, size_t n) {
    if (!v_) return chyba(os_chyba(EBADF));
    return v_->prud.zapis(buf, n);
}

std::optional<Vysledok<size_t>> FtpData::zapis_zo_suboru(int fd, size_t n) {
    if (!v_) return Vysledok<size_t>(chyba(os_chyba(EBADF)));
    if (v_->prud.ssl) return std::nullopt;
    for (;;) {
        // The process ignores SIGPIPE (sendfile has no MSG_NOSIGNAL): a closed peer is EPIPE.
        ssize_t k = ::sendfile(v_->prud.soket.fd(), fd, nullptr, n);
        if (k >= 0) return Vysledok<size_t>(size_t(k));
        switch (errno) {
        case EINTR: continue;
        case EAGAIN: return Vysledok<size_t>(strata(text_casoveho_limitu()));
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ETIMEDOUT:
        case ECONNABORTED: return Vysledok<size_t>(strata(os_chyba(errno)));
        // Anything else (a file without page-cache reads, a read fault) goes the ordinary
        // way, which says whose fault it is.
        default: return std::nullopt;
        }
    }
}

namespace {
// A server that has sent its close alert closes its end at once. Our socket stays open until
// that close has come, so the kernel acknowledges it as any segment: closed in the same
// instant, the acknowledgement can get lost, and a server that waits on its close until it is
// acknowledged (vsftpd lingers) confirms the transfer only after a retransmission, ~200 ms
// later. Bounded, for a server that keeps its end open after all.
void pockaj_na_zatvorenie(int fd) {
    const KoniecPokusu koniec = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    char buf[512];
    for (;;) {
        const long zostava = ms_do(koniec);
        pollfd p{fd, POLLIN, 0};
        if (zostava < 0 || ::poll(&p, 1, int(zostava)) <= 0) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0 && !(n < 0 && errno == EINTR)) return;
    }
}
}  // namespace

Vysledok<void> FtpData::dokonci() {
    SKUS(dokonci_s_odpovedou());
    return {};
}

Vysledok<FtpOdpoved> FtpData::dokonci_s_odpovedou() {
    if (!v_) return chyba(os_chyba(EBADF));
    auto v = std::move(v_);
    if (v->nahravanie && v->prud.ssl && SSL_version(v->prud.ssl.get()) >= TLS1_3_VERSION) {
        // A TLS 1.3 server may issue a ticket on each data connection, and one that takes each
        // ticket once needs it for the next data connection, but an upload never reads. So:
        // send our close alert and the end of our stream, then read until the ticket is in or
        // the server has closed.
        ERR_clear_error();
        SSL_shutdown(v->prud.ssl.get());
        ::shutdown(v->prud.soket.fd(), SHUT_WR);
        char buf[4096];
        for (int i = 0; i < 256 && v->sedenie->prijate_relacie == v->prijate_na_zaciatku; ++i) {
            auto n = v->prud.citaj(buf, sizeof buf);
            if (!n || *n == 0) break;
        }
        if (SSL_get_shutdown(v->prud.ssl.get()) & SSL_RECEIVED_SHUTDOWN) pockaj_na_zatvorenie(v->prud.soket.fd());
    }
    v->prud.zavri();
    std::lock_guard z(v->sedenie->zamok);
    v->sedenie->data_otvorene = false;
    auto o = v->sedenie->odpoved({226, 250});
    if (!o) {
        // "425" (no data connection) or "522" (TLS on it refused) for a data connection that
        // offered the login's session and did not get it back: the server has let the session
        // go (its cache keeps sessions for a while only) and refuses every data connection of
        // this login from now on. The login is given up as lost, so the request runs again on
        // a new one; the reply's code decides, with the handshake's own outcome.
        const int kod = o.chyba_hodnota().kod;
        if (v->ponuknuta && !v->obnovena && (kod == 425 || kod == 522)) {
            v->sedenie->relacia_neplatna = true;
            return chyba(o.chyba(), DruhChyby::strata_spojenia, kod);
        }
        return o.chyba_hodnota();
    }
    return o;
}

Vysledok<FtpData> FtpSedenie::zacni_prenos(std::string_view prikaz, std::optional<std::string_view> cesta) {
    std::lock_guard z(v_->zamok);
    Vnutro& s = *v_;
    if (cesta) SKUS(over_argument(*cesta));
    // A transfer left open: the session is out of step and can only be replaced.
    if (s.data_otvorene) return chyba(FTP_DATA_UZ_OTVORENE, DruhChyby::strata_spojenia);
    if (s.relacia_neplatna) {
        // The connection manager replaces such a login before a request; one request with
        // several transfers may still meet it. Given up as lost before anything of this
        // transfer is sent (a PASV sent ahead goes with it), so the retry logs in anew and does
        // the whole request again.
        s.rozbite = true;
        return strata_spojenia_ftp("the server takes this login's TLS session no more on data connections");
    }
    // The offset serves the next transfer only, whatever kind it is.
    const auto pokracovanie = std::exchange(s.pokracovanie, std::nullopt);

    auto pasv = s.vymena("PASV", std::nullopt, {227});
    if (!pasv) return pasv.chyba_hodnota();
    auto port = port_z_pasv(*pasv);
    if (!port) return port.chyba_hodnota();
    // The address in the reply is not used: data goes to the peer we logged in to.
    AdresaTcp adresa = s.protistrana;
    if (adresa.adresa.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(adresa.adresa).sin_port = htons(*port);
    else
        reinterpret_cast<sockaddr_in6&>(adresa.adresa).sin6_port = htons(*port);
    auto soket = pripoj_adresu(adresa, s.limity.pripojenie);
    if (!soket) return strata_spojenia_ftp(soket.chyba());
    nastav_limity(soket->fd(), s.limity.citanie_zapis);

    if (pokracovanie && (prikaz == "RETR" || prikaz == "STOR" || prikaz == "APPE"))
        SKUS(s.vymena("REST", std::to_string(*pokracovanie), {350}));
    auto start = s.vymena(prikaz, cesta, {150, 125});
    if (!start) return start.chyba_hodnota();

    auto d = std::make_unique<FtpData::Vnutro>();
    d->sedenie = &s;
    d->nahravanie = prikaz == "STOR" || prikaz == "APPE";
    d->prijate_na_zaciatku = s.prijate_relacie;
    d->prud.soket = SoketSPrerusenim(std::move(*soket), s.prerusenie);
    if (prikaz == "LIST" || prikaz == "MLSD") {
        // A listing that trickles stays within every read's limit: the whole of it has one.
        d->prud.koniec = std::chrono::steady_clock::now() + s.limity.zoznam;
        d->prud.limit = s.limity.citanie_zapis;
        d->limit_celku = s.limity.zoznam;
    }
    if (s.ctx) {
        RelaciaPtr relacia = s.relacia_pre_data();
        auto ssl = s.tls(d->prud.soket.fd(), relacia.get());
        if (!ssl) {
            // The server answers the failed transfer on the control connection; read that
            // answer so the next exchange is in step.
            d->prud.zavri();
            (void)s.odpoved({226, 250});
            // The login's own handshake went through, so one on its data connection that
            // fails (a certificate we refused aside) is the server refusing this login's
            // session: only a new login helps.
            if (ssl.chyba_hodnota().druh == DruhChyby::ina)
                return chyba(chyba_zabezpecenia_ftp(ssl.chyba()), DruhChyby::ina);
            s.relacia_neplatna = true;
            return chyba(chyba_zabezpecenia_ftp(ssl.chyba()), DruhChyby::strata_spojenia);
        }
        d->prud.ssl = std::move(*ssl);
        d->ponuknuta = relacia != nullptr;
        d->obnovena = SSL_session_reused(d->prud.ssl.get()) == 1;
    }
    s.data_otvorene = true;
    return FtpData(std::move(d));
}

// ---- Connecting ----

Vysledok<std::unique_ptr<FtpSedenie>> pripoj_ftp(const std::string& host, uint16_t port,
                                                 const std::string& pouzivatel, const std::string& heslo,
                                                 bool ftps, const FtpLimity& limity,
                                                 std::shared_ptr<PrerusenieSoketov> prerusenie) {
    ignoruj_sigpipe();
    // The whole attempt has one deadline, so a server that dribbles its greeting (or any
    // later reply) can't hold the connect, and the server's connect gate with it, for longer.
    const KoniecPokusu koniec = std::chrono::steady_clock::now() + limity.celkom;
    auto vyprsalo = [&] { return chyba(text_vyprsaneho_pripojenia(host, port, limity.celkom)); };
    std::unique_ptr<FtpSedenie::Vnutro> v;
    auto tcp = pripoj_tcp(host, port, koniec, limity.pripojenie, [&](Fd& soket, const AdresaTcp& adresa) -> Vysledok<void> {
        auto kandidat = std::make_unique<FtpSedenie::Vnutro>();
        kandidat->riadenie.soket = SoketSPrerusenim(std::move(soket), prerusenie);
        kandidat->riadenie.koniec = koniec;
        kandidat->riadenie.limit = limity.citanie_zapis;
        kandidat->limity = limity;
        kandidat->host = host;
        kandidat->port = port;
        kandidat->prerusenie = prerusenie;
        kandidat->protistrana = adresa;
        auto pozdrav = kandidat->odpoved({220});
        if (!pozdrav) return pozdrav.chyba_hodnota();
        v = std::move(kandidat);
        return {};
    });
    switch (tcp.zlyhanie) {
    case PripojenieTcp::Zlyhanie::ziadne: break;
    case PripojenieTcp::Zlyhanie::preklad: return chyba("spojenie: " + host + ": " + tcp.chyba);
    case PripojenieTcp::Zlyhanie::bez_adresy: return chyba("spojenie: " + host + " nemá adresu");
    case PripojenieTcp::Zlyhanie::spojenie: return chyba("spojenie: " + chyba_spojenia_ftp(tcp.chyba));
    case PripojenieTcp::Zlyhanie::odmietnute: return chyba("spojenie: " + tcp.chyba);
    case PripojenieTcp::Zlyhanie::vyprsalo: return vyprsalo();
    }
    // Past the deadline every failure reads as the attempt that ran out of time.
    auto zlyhanie = [&](std::string text) { return ms_do(koniec) <= 0 ? vyprsalo() : chyba(std::move(text)); };

    if (ftps) {
        auto t = v->vymena("AUTH", "TLS", {234});
        if (!t) return zlyhanie("TLS: " + t.chyba());
        auto h = v->zacni_tls();
        if (!h) return zlyhanie("TLS: " + h.chyba());
        auto pbsz = v->vymena("PBSZ", "0", {200});
        if (!pbsz) return zlyhanie("TLS: " + pbsz.chyba());
        auto prot = v->vymena("PROT", "P", {200});
        if (!prot) return zlyhanie("TLS: " + prot.chyba());
    }
    auto user = v->vymena("USER", pouzivatel, {230, 331});
    if (!user) return zlyhanie("prihlásenie: " + user.chyba());
    if (user->kod == 331) {
        auto pass = v->vymena("PASS", heslo, {230});
        if (!pass) return zlyhanie("prihlásenie: " + pass.chyba());
    }
    auto typ = v->vymena("TYPE", "I", {200});
    if (!typ) return zlyhanie(typ.chyba());
    // Connected: from now on only each read and write has its limit.
    v->riadenie.koniec.reset();
    nastav_limity(v->riadenie.soket.fd(), limity.citanie_zapis);
    return std::make_unique<FtpSedenie>(std::move(v));
}

// ---- Single operations ----

Vysledok<void> zmaz_subor_ftp(FtpSedenie& s, const std::string& cesta) {
    SKUS(s.vymena("DELE", cesta, {250, 200}));
    return {};
}

Vysledok<void> zmaz_subor_ftp_s_cestou(FtpSedenie& s, const std::string& cesta) {
    auto r = zmaz_subor_ftp(s, cesta);
    if (!r) return chyba_cesty(cesta, r.chyba_hodnota());
    return {};
}

Vysledok<void> zmaz_subory_ftp(FtpSedenie& s, const std::vector<std::string>& cesty) {
    SKUS_DO(auto prva, s.vymeny_v_rade("DELE", cesty, {250, 200}));
    if (prva) return chyba_cesty(cesty[prva->first], std::move(prva->second));
    return {};
}

Vysledok<void> zmaz_priecinok_ftp(FtpSedenie& s, const std::string& cesta) {
    SKUS(s.vymena("RMD", cesta, {250, 200}));
    return {};
}

Vysledok<void> premenuj_ftp(FtpSedenie& s, const std::string& stara, const std::string& nova, bool potom_pasv) {
    return s.premenuj(stara, nova, potom_pasv);
}

void nastav_pokracovanie_ftp(FtpSedenie& s, uint64_t offset) { s.nastav_pokracovanie(offset); }

Vysledok<FtpData> zacni_stahovanie_ftp(FtpSedenie& s, const std::string& cesta) { return s.zacni_prenos("RETR", cesta); }

Vysledok<FtpData> zacni_nahravanie_ftp(FtpSedenie& s, const std::string& cesta, bool pripojit) {
    return s.zacni_prenos(pripojit ? "APPE" : "STOR", cesta);
}

Vysledok<void> vytvor_priecinok_ftp(FtpSedenie& s, const std::string& cesta) {
    SKUS(s.vymena("MKD", cesta, {257, 200}));
    return {};
}

Vysledok<uint64_t> velkost_ftp(FtpSedenie& s, const std::string& cesta, bool potom_rnfr) {
    auto o = potom_rnfr ? s.vymena_a_vopred("SIZE", cesta, {213}, "RNFR", cesta) : s.vymena("SIZE", cesta, {213});
    if (!o) return o.chyba_hodnota();
    std::string_view t = o->text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
        t.remove_suffix(1);
    size_t z = t.size();
    while (z > 0 && t[z - 1] >= '0' && t[z - 1] <= '9') --z;
    if (z == t.size() || z == 0 || !(t[z - 1] == ' ' || t[z - 1] == '\t' || t[z - 1] == '\r' || t[z - 1] == '\n'))
        return chyba(FTP_ZLA_SYNTAX);
    uint64_t v = 0;
    for (char c : t.substr(z)) {
        unsigned d = unsigned(c - '0');
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return chyba(FTP_ZLA_SYNTAX);
        v = v * 10 + d;
    }
    return v;
}

Vysledok<std::string> aktualny_priecinok_ftp(FtpSedenie& s) {
    auto o = s.vymena("PWD", std::nullopt, {257});
    if (!o) return o.chyba_hodnota();
    size_t a = o->text.find('"');
    size_t b = o->text.rfind('"');
    if (a == std::string::npos || a == b) return chyba(FTP_ZLA_SYNTAX);
    return o->text.substr(a + 1, b - a - 1);
}

Vysledok<void> noop_ftp(FtpSedenie& s) {
    SKUS(s.vymena("NOOP", std::nullopt, {200}));
    return {};
}

Vysledok<void> zavri_ftp(FtpSedenie& s) {
    auto o = s.vymena("QUIT", std::nullopt, {221});
    s.odpoj();
    if (!o) return o.chyba_hodnota();
    return {};
}

namespace {

// One listing ("LIST" or "MLSD") of the folder the session stands in, as the sorter's records.
Vysledok<ZoradovacPoloziek> zaznamy_tu_ftp(FtpSedenie& s, const std::string& cesta, FormaZoznamuFtp forma,
                                           std::optional<std::string_view> volby) {
    auto d = s.zacni_prenos(forma == FormaZoznamuFtp::mlsd ? "MLSD" : "LIST", volby);
    if (!d) return chyba_cesty(cesta, d.chyba_hodnota());
    // Parsed while it arrives: only the entries are kept, never the whole text.
    CitacZoznamuFtp citac(forma, int64_t(std::time(nullptr)));
    bool zlyhalo = false;
    std::optional<Chyba> po_limite;  // the whole listing's time ran out
    std::optional<std::string> prilis_velky;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        auto n = d->citaj(buf.data(), buf.size());
        if (!n) {
            zlyhalo = true;
            if (n.chyba_hodnota().druh == DruhChyby::ina) po_limite = n.chyba_hodnota();
            break;
        }
        if (*n == 0) break;
        if (auto v = citac.pridaj(std::string_view(buf.data(), *n)); !v) {
            // The server is answered by closing the data connection; its reply is read below.
            prilis_velky = v.chyba();
            break;
        }
    }
    auto k = d->dokonci_s_odpovedou();
    if (po_limite) return chyba_cesty(cesta, *po_limite);
    if (prilis_velky) return chyba_cesty(cesta, chyba(*prilis_velky, DruhChyby::ina));
    if (!k) return chyba_cesty(cesta, k.chyba_hodnota());
    if (zlyhalo) return chyba_cesty(cesta, chyba(FTP_ZLA_SYNTAX, DruhChyby::ina));
    // A listing the server cut short is no listing of the folder: whatever acts on the
    // folder's content would miss the rest.
    auto polozky = citac.dokonci_zaznamy();
    if (skratenie_vypisu(k->text).skrateny)
        return chyba_cesty(cesta, chyba(text_skrateneho_vypisu(polozky ? polozky->pocet() : citac.pocet()), DruhChyby::ina));
    if (!polozky) return chyba_cesty(cesta, chyba(polozky.chyba(), DruhChyby::ina));
    return std::move(*polozky);
}

// The same, the entries built in the listing order.
Vysledok<std::vector<Polozka>> zoznam_tu_ftp(FtpSedenie& s, const std::string& cesta, FormaZoznamuFtp forma,
                                             std::optional<std::string_view> volby) {
    SKUS_DO(auto zaznamy, zaznamy_tu_ftp(s, cesta, forma, volby));
    return zaznamy.zorad();
}

}  // namespace

Vysledok<void> v_priecinku_ftp(FtpSedenie& s, const std::string& cesta, const std::function<Vysledok<void>()>& ukon) {
    // The reply still owed to an unfinished transfer would be read as the answer to "CWD".
    if (s.prenos_otvoreny()) return chyba(FTP_DATA_UZ_OTVORENE, DruhChyby::strata_spojenia);
    SKUS_DO(const std::string domov, s.domov());
    // A path beginning with "~" would be read as a user's home.
    SKUS(s.vymena("CWD", cesta.starts_with('~') ? "./" + cesta : cesta, {250, 200}));
    auto r = ukon();
    if (!s.vymena("CWD", domov, {250, 200})) {
        // A session left standing elsewhere would take every relative path from there: it is
        // dropped, and the next operation opens a new one.
        s.odpoj();
    }
    return r;
}

namespace {

// The ends of links a machine listing names without them, and the links it leaves out
// (ProFTPD leaves out a link whose end is missing), taken from "LIST -a" of the same folder.
// A link's name is the machine listing's; a "LIST" line gives only its end, and only where the
// line can be matched to that name surely. "LIST" takes "-a" for the name of an entry called
// so, so with such an entry its answer counts only when it is surely this folder's: every
// folder and link the machine listing named is in it, and every other entry of it is in the
// machine listing. "-a ./" is tried next (it could name only a folder called "-a ", which the
// machine listing would have shown). False when no answer could be matched: the folder changed
// between the two listings, or "LIST" listed something else.
Vysledok<bool> dopln_z_list(FtpSedenie& s, const std::string& cesta, std::vector<Polozka>& polozky) {
    const bool volba_je_meno = std::any_of(polozky.begin(), polozky.end(), [](const Polozka& p) {
        return p.nazov == "-a" || (p.priecinok && p.nazov == "-a ");
    });
    const bool priecinok_a = std::any_of(polozky.begin(), polozky.end(),
                                         [](const Polozka& p) { return p.priecinok && p.nazov == "-a "; });
    std::unordered_map<std::string_view, size_t> podla_mena;
    podla_mena.reserve(polozky.size());
    for (size_t i = 0; i < polozky.size(); ++i) podla_mena.emplace(polozky[i].nazov, i);
    const size_t povinnych = size_t(std::count_if(polozky.begin(), polozky.end(),
                                                   [](const Polozka& p) { return p.priecinok || p.odkaz; }));
    constexpr std::string_view SIPKA = " -> ";
    for (const char* volby : {"-a", "-a ./"}) {
        const bool druhy = std::string_view(volby) == "-a ./";
        if (druhy && priecinok_a) break;
        // The first form refused, the second is judged strictly whatever the folder holds.
        const bool prisne = volba_je_meno || druhy;
        auto list = zoznam_tu_ftp(s, cesta, FormaZoznamuFtp::list_odkazy, volby);
        if (!list) {
            if (s.rozbite() || urceny_druh(list.chyba_hodnota()) == DruhChyby::strata_spojenia) return list.chyba_hodnota();
            continue;
        }
        // Each line of the answer against the machine listing's names. A link's line holds its
        // name, " -> " and its end, and the name may hold an arrow too: the line is a name's
        // only where it splits surely (`rozdel_pole_odkazu`), and gives an end only where the
        // link's size confirms it. A line that could be several names' tells none of them and
        // could hide a link the machine listing left out: the listing is not exact.
        std::vector<char> najdene(polozky.size(), 0);
        std::vector<uint8_t> riadkov(polozky.size(), 0);  // lines that are a link's, up to 2
        std::vector<std::optional<std::string>> konce(polozky.size());
        std::vector<Polozka> navyse;
        bool cudzi = false, neiste = false;
        for (Polozka& p : *list) {
            const std::string_view pole = p.nazov;
            if (!p.odkaz) {
                if (auto it = podla_mena.find(pole); it != podla_mena.end()) {
                    Polozka& m = polozky[it->second];
                    if (m.priecinok == p.priecinok && !m.odkaz) najdene[it->second] = 1;
                    // ProFTPD's machine listing calls a pipe or socket a file; its line says.
                    if (!m.priecinok && !m.odkaz && m.druh.empty()) m.druh = p.druh;
                } else {
                    cudzi = true;  // an entry the machine listing did not name
                }
                continue;
            }
            const PoleOdkazu r = rozdel_pole_odkazu(pole, p.velkost);
            if (!r.iste) {
                for (size_t k = pole.find(SIPKA, 1);; k = pole.find(SIPKA, k + 1)) {
                    if (auto it = podla_mena.find(k == std::string_view::npos ? pole : pole.substr(0, k));
                        it != podla_mena.end() && polozky[it->second].odkaz) {
                        najdene[it->second] = 1;
                        riadkov[it->second] = 2;
                    }
                    if (k == std::string_view::npos) break;
                }
                neiste = true;
                continue;
            }
            const auto it = podla_mena.find(r.nazov);
            if (it == podla_mena.end()) {
                // A link the machine listing left out (ProFTPD leaves out one whose end is
                // missing). The parts first: they point into the field the entry holds.
                std::string koniec(r.koniec.value_or(std::string_view()));
                std::string meno(r.nazov);
                p.nazov = std::move(meno);
                p.koniec_odkazu = std::move(koniec);
                navyse.push_back(std::move(p));
                continue;
            }
            const size_t i = it->second;
            if (!polozky[i].odkaz) continue;  // another kind there: the folder changed
            najdene[i] = 1;
            riadkov[i] = uint8_t(std::min(riadkov[i] + 1, 2));
            konce[i] = r.koniec ? std::optional<std::string>(std::string(*r.koniec)) : std::nullopt;
        }
        size_t najdenych = 0, chybajucich_odkazov = 0;
        for (size_t i = 0; i < polozky.size(); ++i) {
            if (!polozky[i].priecinok && !polozky[i].odkaz) continue;
            najdenych += najdene[i];
            chybajucich_odkazov += polozky[i].odkaz && !najdene[i];
        }
        if (prisne) {
            if (cudzi || neiste || najdenych != povinnych) continue;  // not this folder's listing
        } else if (neiste || chybajucich_odkazov > 0) {
            // "-a" names no entry here, so the answer is this folder's; a link one listing
            // shows and the other does not means the folder changed meanwhile. Other entries
            // that came or went since the machine listing do not touch what it says.
            return false;
        }
        // Two lines for one name: neither end is surely its.
        for (size_t i = 0; i < polozky.size(); ++i)
            if (riadkov[i] == 1 && konce[i] && polozky[i].koniec_odkazu.empty()) polozky[i].koniec_odkazu = std::move(*konce[i]);
        if (navyse.empty()) return true;
        ZoradovacPoloziek vsetky;
        for (Polozka& p : polozky) vsetky.pridaj(std::move(p));
        for (Polozka& p : navyse) vsetky.pridaj(std::move(p));
        polozky = vsetky.zorad();
        return true;
    }
    return false;
}

// What a listing is for: the view of a folder, or a path that acts on its content or on a
// name in it, which must see every entry.
enum class UcelZoznamuFtp { ukon, pohlad };

// "LIST" is asked where the machine listing names a link without its end: the one thing it
// does not tell (and a server that tells every end needs no second data connection). ProFTPD
// leaves a link whose end is missing out of its machine listing, and nothing in that listing
// shows it did: a listing for what acts on the folder's content asks "LIST" always, so it sees
// such a link in a folder of no other; the view's listing of a folder of no link costs one
// listing whatever its size.
bool treba_list_k_mlsd(const ZoradovacPoloziek& zaznamy, UcelZoznamuFtp ucel) {
    return ucel == UcelZoznamuFtp::ukon || zaznamy.ma_odkaz_bez_konca();
}

// The machine listing, with "LIST" asked only for what it leaves out; a folder that changed
// between the two listings is listed again, a few times, before it is called inexact. What
// needs no "LIST" stays the sorter's records (a view writes its text from them).
Vysledok<ZoznamNaUkazanie> strojovy_zoznam_ftp(FtpSedenie& s, const std::string& cesta, UcelZoznamuFtp ucel) {
    constexpr int POKUSOV = 3;
    for (int pokus = 0; pokus < POKUSOV; ++pokus) {
        SKUS_DO(auto zaznamy, zaznamy_tu_ftp(s, cesta, FormaZoznamuFtp::mlsd, std::nullopt));
        if (!treba_list_k_mlsd(zaznamy, ucel)) return ZoznamNaUkazanie(std::move(zaznamy));
        auto polozky = zaznamy.zorad();
        SKUS_DO(const bool presne, dopln_z_list(s, cesta, polozky));
        if (presne) return ZoznamNaUkazanie(std::move(polozky));
    }
    return chyba(cesta + ": zoznam sa nedá zostaviť presne — výpis LIST nezodpovedá výpisu MLSD", DruhChyby::ina);
}

// The folder's listing for `ucel`: what acts gets entries built; a view may get the records.
Vysledok<ZoznamNaUkazanie> zoznam_ftp_na(FtpSedenie& s, const std::string& cesta, UcelZoznamuFtp ucel) {
    // A server that offers the machine listing gets "MLSD": it takes no options and names
    // every entry exactly. "LIST" takes options and paths alike, and a server that finds an
    // entry named "-a" lists that entry (or what a folder of that name holds) instead.
    auto mlsd = s.strojovy_zoznam();
    if (!mlsd) return chyba_cesty(cesta, mlsd.chyba_hodnota());
    std::optional<Vysledok<ZoznamNaUkazanie>> vysledok;
    // A plain listing as the purpose takes it; one of a single entry built, for the check below.
    const auto list = [&](std::optional<std::string_view> volby) -> Vysledok<ZoznamNaUkazanie> {
        SKUS_DO(auto zaznamy, zaznamy_tu_ftp(s, cesta, FormaZoznamuFtp::list, volby));
        if (ucel == UcelZoznamuFtp::ukon || zaznamy.pocet() <= 1) return ZoznamNaUkazanie(zaznamy.zorad());
        return ZoznamNaUkazanie(std::move(zaznamy));
    };
    auto v = v_priecinku_ftp(s, cesta, [&]() -> Vysledok<void> {
        if (*mlsd) {
            vysledok = strojovy_zoznam_ftp(s, cesta, ucel);
            return {};
        }
        // A listing argument is a pattern to some servers (pure-ftpd splits it at blanks and
        // expands "*", "?" and "[…]"), so the folder is entered and listed without a path. "-a"
        // is an option, never a path: it asks for the dot names too, so that what is listed is
        // what the folder holds.
        vysledok = list("-a");
        // A server that takes "-a" for a name it can't find still lists plainly.
        if (!vysledok->ok() && vysledok->chyba_hodnota().kod >= 500 &&
            vysledok->chyba_hodnota().druh != DruhChyby::strata_spojenia)
            vysledok = list(std::nullopt);
        // A server that finds a file named "-a" lists that file instead: one such entry alone
        // may be all the folder holds or only that file. "-a ./" names the folder, which no
        // file can be called; the answer is taken when it holds the file too (one server
        // answers that form with nothing, and then the first answer was the folder's).
        const auto* jedna = vysledok->ok() ? std::get_if<std::vector<Polozka>>(&**vysledok) : nullptr;
        if (jedna && jedna->size() == 1 && (*jedna)[0].nazov == "-a" && !(*jedna)[0].priecinok) {
            auto cely = zoznam_tu_ftp(s, cesta, FormaZoznamuFtp::list, "-a ./");
            if (!cely) vysledok = cely.chyba_hodnota();
            else if (std::any_of(cely->begin(), cely->end(), [](const Polozka& p) { return p.nazov == "-a"; }))
                vysledok = ZoznamNaUkazanie(std::move(*cely));
        }
        return {};
    });
    if (!v) return chyba_cesty(cesta, v.chyba_hodnota());
    return std::move(*vysledok);
}

}  // namespace

Vysledok<std::vector<Polozka>> zoznam_ftp(FtpSedenie& s, const std::string& cesta) {
    SKUS_DO(auto zoznam, zoznam_ftp_na(s, cesta, UcelZoznamuFtp::ukon));
    return polozky_zoznamu(std::move(zoznam));
}

Vysledok<ZoznamNaUkazanie> zoznam_pohladu_ftp(FtpSedenie& s, const std::string& cesta) {
    return zoznam_ftp_na(s, cesta, UcelZoznamuFtp::pohlad);
}

}  // namespace tarvenida
