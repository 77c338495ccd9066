#include "protokoly/sftp/sftp.h"

#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive is declared here in 0.10
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "protokoly/sftp/soket_ssh.h"
#include "protokoly/tcp.h"
#include "zaklad/cesta_s_nul.h"
#include "zaklad/zdroj.h"

#include <openssl/evp.h>

namespace tarvenida {

using namespace std::chrono;

namespace {

// The settings every connection starts from: libssh keeps the names it knows, so the hybrid
// post-quantum method stays first and a libssh that knows it negotiates it.
constexpr const char* VYMENY_KLUCOV =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256,ext-info-c,ext-info-s,kex-strict-c-v00@openssh.com,"
    "kex-strict-s-v00@openssh.com";
constexpr const char* KLUCE_SERVERA =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr const char* SIFRY = "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* MAC = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr const char* KOMPRESIA = "none,zlib,zlib@openssh.com";
constexpr uint64_t PREKLUCENIE_BAJTOV = 1073741824;
constexpr uint32_t PREKLUCENIE_SEKUND = 3600;
constexpr int MAX_KEEPALIVE = 3;

}  // namespace

// ---------------------------------------------------------------- SSH connection

struct SshSpojenie::Vnutro {
    std::mutex zamok;  // every libssh call on this connection
    ssh_session s = nullptr;
    soket_ssh::Registracia registracia;  // owns the socket; ends after `s` is freed
    std::atomic<bool> zatvorene{false};
    bool odpojene = false;
    ssh_channel hlavny = nullptr;  // read by the keep-alive to let libssh take in what arrived

    // keep-alive
    milliseconds udrziavanie{30000};
    steady_clock::time_point posledny_prijem = steady_clock::now();
    steady_clock::time_point posledny_keepalive = steady_clock::now();
    int bez_odpovede = 0;
    std::thread vlakno;
    std::mutex cv_zamok;
    std::condition_variable cv;
    bool zastav = false;

    ~Vnutro() {
        if (s) ssh_free(s);  // frees its channels; `registracia` then closes the socket
    }
    void oznac_ak_zatvorene() {
        if (!s || odpojene || !ssh_is_connected(s)) zatvorene.store(true);
    }
    void nastav_limit(milliseconds limit) {
        long sek = std::max<long>(1, long((limit.count() + 999) / 1000));
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &sek);
    }
    void krok_udrziavania();
};

SshSpojenie::SshSpojenie(std::unique_ptr<Vnutro> v) : v_(std::move(v)) {}

SshSpojenie::~SshSpojenie() {
    {
        std::lock_guard z(v_->cv_zamok);
        v_->zastav = true;
    }
    v_->cv.notify_all();
    if (v_->vlakno.joinable()) v_->vlakno.join();
}

bool SshSpojenie::zatvorene() {
    if (v_->zatvorene.load()) return true;
    std::unique_lock z(v_->zamok, std::try_to_lock);
    if (z.owns_lock()) v_->oznac_ak_zatvorene();
    return v_->zatvorene.load();
}

void SshSpojenie::odpoj() {
    std::lock_guard z(v_->zamok);
    if (v_->odpojene) return;
    if (v_->s && ssh_is_connected(v_->s)) {
        // Reason 11 (by application). libssh 0.10 sends its own description ("Bye Bye") in
        // place of an empty one and an empty language tag; neither can be set.
        // libssh 0.10 only queues the disconnect packet unless the socket is known to be
        // writable: flush what is queued, then say so.
        ssh_blocking_flush(v_->s, 1000);
        ssh_set_fd_towrite(v_->s);
        // libssh closes its socket with unread replies in it, which resets the connection
        // before the server reads the disconnect. A second descriptor keeps the socket open:
        // after the disconnect we end our side, take what the server still sends, then close.
        int kopia = ::fcntl(ssh_get_fd(v_->s), F_DUPFD_CLOEXEC, 0);
        ssh_disconnect(v_->s);
        if (kopia >= 0) {
            ::shutdown(kopia, SHUT_WR);
            auto koniec = steady_clock::now() + milliseconds(500);
            char buf[4096];
            for (long zostava; (zostava = ms_do(koniec)) > 0;) {
                pollfd p{kopia, POLLIN, 0};
                if (::poll(&p, 1, int(zostava)) <= 0 || ::read(kopia, buf, sizeof buf) <= 0) break;
            }
            ::close(kopia);
        }
    }
    v_->odpojene = true;
    v_->zatvorene.store(true);
}

// One step of the keep-alive, with the connection's mutex held. Hearing from the server is
// read from the kernel (time since the socket last received data), whoever consumed it.
void SshSpojenie::Vnutro::krok_udrziavania() {
    oznac_ak_zatvorene();
    if (zatvorene.load()) return;
    auto teraz = steady_clock::now();
    int fd = ssh_get_fd(s);
    tcp_info ti{};
    socklen_t dl = sizeof ti;
    if (fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &dl) == 0)
        posledny_prijem = std::max(posledny_prijem, teraz - milliseconds(ti.tcpi_last_data_recv));
    if (posledny_prijem > posledny_keepalive) bez_odpovede = 0;
    // Let libssh take in replies to earlier keep-alives (and whatever the channel carries).
    if (hlavny) {
        ssh_channel_poll_timeout(hlavny, 0, 0);
        oznac_ak_zatvorene();
        if (zatvorene.load()) return;
    }
    if (teraz - std::max(posledny_prijem, posledny_keepalive) < udrziavanie) return;
    if (bez_odpovede >= MAX_KEEPALIVE) {
        // Three requests and one more interval without a word: the server is gone.
        ssh_disconnect(s);
        odpojene = true;
        zatvorene.store(true);
        return;
    }
    // libssh 0.10 lets one keep-alive wait for its reply inside the next call, which then
    // sends nothing: a second call goes out when the first only collected a reply.
    ssh_set_blocking(s, 0);
    ssh_send_keepalive(s);
    ssh_send_keepalive(s);
    ssh_set_blocking(s, 1);
    ++bez_odpovede;
    posledny_keepalive = teraz;
}

namespace {

void spusti_udrziavanie(SshSpojenie::Vnutro& v) {
    v.vlakno = std::thread([&v] {
        auto krok = std::clamp(duration_cast<milliseconds>(v.udrziavanie / 10), milliseconds(50), milliseconds(1000));
        std::unique_lock cz(v.cv_zamok);
        while (!v.zastav) {
            v.cv.wait_for(cz, krok);
            if (v.zastav) break;
            cz.unlock();
            {
                // Never wait for a running request: it hears from the server itself.
                std::unique_lock z(v.zamok, std::try_to_lock);
                if (z.owns_lock()) v.krok_udrziavania();
            }
            cz.lock();
        }
    });
}

// The channel as a byte stream; every call under the connection's mutex.
class KanalSsh : public Prud {
public:
    KanalSsh(std::shared_ptr<SshSpojenie> ssh, ssh_channel ch) : ssh_(std::move(ssh)), ch_(ch) {}
    ~KanalSsh() override {
        auto& v = ssh_->vnutro();
        std::lock_guard z(v.zamok);
        if (v.hlavny == ch_) v.hlavny = nullptr;
        // A disconnect already freed every channel of the session.
        if (v.odpojene) return;
        if (ssh_is_connected(v.s) && !ssh_channel_is_closed(ch_)) {
            ssh_channel_send_eof(ch_);
            ssh_channel_close(ch_);
        }
        ssh_channel_free(ch_);
    }
    Vysledok<long> citaj(uint8_t* buf, size_t max, int cas_ms) override {
        auto& v = ssh_->vnutro();
        std::lock_guard z(v.zamok);
        if (v.odpojene) return chyba("session closed", DruhChyby::strata_spojenia);
        int n = ssh_channel_read_timeout(ch_, buf, uint32_t(std::min<size_t>(max, 1u << 20)), 0, cas_ms);
        if (n > 0) {
            v.posledny_prijem = steady_clock::now();
            return long(n);
        }
        if (n == SSH_ERROR) {
            v.oznac_ak_zatvorene();
            return chyba("session closed: " + std::string(ssh_get_error(v.s)), DruhChyby::strata_spojenia);
        }
        if (ssh_channel_is_eof(ch_) || ssh_channel_is_closed(ch_) || !ssh_is_connected(v.s)) {
            v.oznac_ak_zatvorene();
            return 0L;
        }
        return Prud::NIC;
    }
    Vysledok<void> zapis(const uint8_t* data, size_t n) override {
        auto& v = ssh_->vnutro();
        std::lock_guard z(v.zamok);
        if (v.odpojene) return chyba("session closed", DruhChyby::strata_spojenia);
        size_t hotovo = 0;
        while (hotovo < n) {
            int w = ssh_channel_write(ch_, data + hotovo, uint32_t(std::min<size_t>(n - hotovo, 1u << 20)));
            if (w == SSH_ERROR) {
                v.oznac_ak_zatvorene();
                return chyba("session closed: " + std::string(ssh_get_error(v.s)), DruhChyby::strata_spojenia);
            }
            if (w <= 0) return chyba("channel write timed out", DruhChyby::strata_spojenia);
            hotovo += size_t(w);
        }
        return {};
    }

private:
    std::shared_ptr<SshSpojenie> ssh_;
    ssh_channel ch_;
};

}  // namespace

Vysledok<std::unique_ptr<Prud>> SshSpojenie::otvor_subsystem(const std::string& meno, milliseconds limit) {
    auto& v = *v_;
    std::lock_guard z(v.zamok);
    if (v.odpojene) return chyba("session closed", DruhChyby::strata_spojenia);
    v.nastav_limit(limit);
    ssh_channel ch = ssh_channel_new(v.s);
    if (!ch) {
        v.nastav_limit(CASOVY_LIMIT_SFTP);
        return Chyba{ssh_get_error(v.s)};
    }
    std::string chyba;
    if (ssh_channel_open_session(ch) != SSH_OK)
        chyba = ssh_get_error(v.s);
    else if (ssh_channel_request_subsystem(ch, meno.c_str()) != SSH_OK)
        chyba = ssh_get_error(v.s);
    v.nastav_limit(CASOVY_LIMIT_SFTP);
    if (!chyba.empty()) {
        if (ssh_channel_is_open(ch)) ssh_channel_close(ch);
        ssh_channel_free(ch);
        v.oznac_ak_zatvorene();
        return Chyba{chyba.empty() ? std::string("channel request failed") : chyba};
    }
    if (!v.hlavny) v.hlavny = ch;
    return std::unique_ptr<Prud>(new KanalSsh(shared_from_this(), ch));
}

// ---------------------------------------------------------------- connecting

std::shared_ptr<DvojicaTextov> novy_rozpor_klucov() { return std::make_shared<DvojicaTextov>(); }

namespace {

// The server's key in its wire form.
std::string kluc_v_tvare_wire(ssh_key k) {
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(k, &b64) != SSH_OK || !b64) return {};
    std::string text(b64);
    ssh_string_free_char(b64);
    std::string von((text.size() / 4) * 3 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(von.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return {};
    // The decoder counts the padding as zero bytes.
    size_t vyplne = size_t(std::count(text.end() - std::min<size_t>(2, text.size()), text.end(), '='));
    von.resize(size_t(n) - vyplne);
    return von;
}

}  // namespace

Vysledok<std::unique_ptr<SftpSedenie>> pripoj_sftp(const std::string& host, uint16_t port, const std::string& pouzivatel,
                                                   const std::string& heslo, milliseconds udrziavanie, milliseconds limit,
                                                   std::shared_ptr<PrerusenieSoketov> prerusenie) {
    const auto koniec = steady_clock::now() + limit;
    auto vyprsalo = [&] { return Chyba{text_vyprsaneho_pripojenia(host, port, limit)}; };
    auto algoritmy = novy_rozpor_klucov();
    auto rozpor = novy_rozpor_klucov();
    const std::string kluc = kluc_servera(host, port);

    auto tcp = pripoj_tcp(host, port, koniec);
    switch (tcp.zlyhanie) {
    case PripojenieTcp::Zlyhanie::ziadne: break;
    case PripojenieTcp::Zlyhanie::vyprsalo: return vyprsalo();
    case PripojenieTcp::Zlyhanie::preklad:
    case PripojenieTcp::Zlyhanie::bez_adresy: return Chyba{"spojenie: could not resolve to any address"};
    default: return Chyba{"spojenie: " + tcp.chyba};
    }
    Fd fd = std::move(tcp.soket);

    auto v = std::make_unique<SshSpojenie::Vnutro>();
    // libssh is linked statically (see soket_ssh.h), so nothing sets it up for us.
    static const int pripravene = ssh_init();
    if (pripravene != SSH_OK) return Chyba{"spojenie: ssh_init failed"};
    v->s = ssh_new();
    if (!v->s) return Chyba{"spojenie: ssh_new failed"};
    v->udrziavanie = udrziavanie;
    ssh_session s = v->s;
    int nie = 0, ano = 1, ticho = SSH_LOG_NOLOG;
    unsigned int cislo_portu = port;
    uint64_t bajty = PREKLUCENIE_BAJTOV;
    uint32_t sekundy = PREKLUCENIE_SEKUND;
    struct Nastavenie {
        ssh_options_e co;
        const void* hodnota;
    };
    const Nastavenie nastavenia[] = {
        {SSH_OPTIONS_LOG_VERBOSITY, &ticho},
        {SSH_OPTIONS_PROCESS_CONFIG, &nie},
        {SSH_OPTIONS_HOST, host.c_str()},
        {SSH_OPTIONS_PORT, &cislo_portu},
        {SSH_OPTIONS_USER, pouzivatel.c_str()},
        {SSH_OPTIONS_KEY_EXCHANGE, VYMENY_KLUCOV},
        {SSH_OPTIONS_HOSTKEYS, KLUCE_SERVERA},
        {SSH_OPTIONS_CIPHERS_C_S, SIFRY},
        {SSH_OPTIONS_CIPHERS_S_C, SIFRY},
        {SSH_OPTIONS_HMAC_C_S, MAC},
        {SSH_OPTIONS_HMAC_S_C, MAC},
        {SSH_OPTIONS_COMPRESSION_C_S, KOMPRESIA},
        {SSH_OPTIONS_COMPRESSION_S_C, KOMPRESIA},
        {SSH_OPTIONS_NODELAY, &ano},
        {SSH_OPTIONS_REKEY_DATA, &bajty},
        {SSH_OPTIONS_REKEY_TIME, &sekundy},
    };
    for (const auto& n : nastavenia)
        if (ssh_options_set(s, n.co, n.hodnota) != SSH_OK) return Chyba{"spojenie: " + std::string(ssh_get_error(s))};
    v->nastav_limit(milliseconds(std::max(1L, ms_do(koniec))));
    // The registration owns the socket and closes it once the session is freed; libssh only
    // uses it (whether libssh would close a socket handed to it depends on the path).
    v->registracia = soket_ssh::zaregistruj(std::move(fd), std::move(prerusenie));
    socket_t sfd = v->registracia.fd();
    ssh_options_set(s, SSH_OPTIONS_FD, &sfd);

    if (ssh_connect(s) != SSH_OK) {
        if (ms_do(koniec) <= 0) return vyprsalo();
        return Chyba{"spojenie: " + std::string(ssh_get_error(s))};
    }
    {
        const char* kex = ssh_get_kex_algo(s);
        const char* sifra = ssh_get_cipher_out(s);
        std::lock_guard z(algoritmy->zamok);
        algoritmy->hodnota = std::make_pair(std::string(kex ? kex : ""), std::string(sifra ? sifra : ""));
    }
    // The host key is checked before any password leaves this machine.
    ssh_key k = nullptr;
    std::string wire;
    if (ssh_get_server_publickey(s, &k) == SSH_OK && k) {
        wire = kluc_v_tvare_wire(k);
        ssh_key_free(k);
    }
    if (wire.empty() || !over_kluc_servera(kluc, *rozpor, wire)) {
        ssh_disconnect(s);
        std::lock_guard z(rozpor->zamok);
        if (rozpor->hodnota)
            return chyba_zmeneneho_kluca(rozpor->hodnota->first, rozpor->hodnota->second, host, port, rozpor->sprava);
        return Chyba{"spojenie: server host key rejected"};
    }

    v->nastav_limit(milliseconds(std::max(1L, ms_do(koniec))));
    int a = ssh_userauth_password(s, nullptr, heslo.c_str());
    if (a == SSH_AUTH_DENIED || a == SSH_AUTH_PARTIAL) return Chyba{"prihlásenie: server odmietol meno alebo heslo"};
    if (a != SSH_AUTH_SUCCESS) {
        if (ms_do(koniec) <= 0) return vyprsalo();
        return Chyba{"prihlásenie: " + std::string(ssh_get_error(s))};
    }

    auto ssh = std::make_shared<SshSpojenie>(std::move(v));
    auto kanal = ssh->otvor_subsystem("sftp", milliseconds(std::max(1L, ms_do(koniec))));
    if (!kanal) {
        ssh->odpoj();
        if (ms_do(koniec) <= 0) return vyprsalo();
        return kanal.chyba_hodnota();
    }
    auto zdielane = std::make_shared<ZdielaneSftp>();
    auto klient = KlientSftp::zacni(std::make_unique<KanalSftp>(std::move(*kanal), zdielane),
                                    milliseconds(std::max(1L, ms_do(koniec))));
    if (!klient) {
        ssh->odpoj();
        if (ms_do(koniec) <= 0) return vyprsalo();
        return Chyba{"sftp: " + klient.chyba()};
    }
    (*klient)->nastav_casovy_limit(CASOVY_LIMIT_SFTP);

    auto sedenie = std::make_unique<SftpSedenie>();
    sedenie->klient = std::move(*klient);
    sedenie->ssh = ssh;
    {
        std::lock_guard z(algoritmy->zamok);
        if (algoritmy->hodnota) std::tie(sedenie->vymena_klucov, sedenie->sifra) = *algoritmy->hodnota;
    }
    sedenie->zdielane = std::move(zdielane);
    spusti_udrziavanie(ssh->vnutro());
    return sedenie;
}

void zavri_sftp(std::unique_ptr<SftpSedenie> sedenie) {
    if (!sedenie) return;
    {
        std::lock_guard z(sedenie->pomocne_sftp.zamok);
        if (sedenie->pomocne_sftp.klient) sedenie->pomocne_sftp.klient->zavri();
        sedenie->pomocne_sftp.klient.reset();
    }
    if (sedenie->klient) sedenie->klient->zavri();
    if (sedenie->ssh) sedenie->ssh->odpoj();
}

// ---------------------------------------------------------------- lost sessions

Chyba text_chyby_sftp(const Chyba& c, SftpSedenie& sedenie) {
    if (sedenie.klient && sedenie.klient->pokazeny()) sedenie.mrtve.store(true, std::memory_order_seq_cst);
    return c;
}

// ---------------------------------------------------------------- operations

namespace {
template <class T>
Vysledok<T> s_textom(Vysledok<T> v, SftpSedenie& s) {
    if (!v) return text_chyby_sftp(v.chyba_hodnota(), s);
    return v;
}
Vysledok<void> s_textom(Vysledok<void> v, SftpSedenie& s) {
    if (!v) return text_chyby_sftp(v.chyba_hodnota(), s);
    return v;
}
Vysledok<void> s_cestou(Vysledok<void> v, const std::string& cesta) {
    if (!v) return chyba_cesty(cesta, v.chyba_hodnota());
    return v;
}
}  // namespace

Vysledok<std::string> skutocna_cesta_sftp(SftpSedenie& s, const std::string& cesta) {
    return s_textom(s.klient->realpath(cesta), s);
}

Polozka polozka_sftp(std::string_view meno, const AtributySftp& a) {
    Polozka v;
    nastav_nazov(v, meno);
    if (a.prava) {
        uint32_t m = *a.prava;
        v.prava.resize(9);
        for (int i = 0; i < 9; ++i) v.prava[size_t(i)] = (m >> (8 - i)) & 1 ? "rwx"[i % 3] : '-';
        // Only the folder type is a folder: sockets (0140000) and block devices (0060000) share its bit.
        v.priecinok = (m & 0170000) == 0040000;
        v.odkaz = (m & 0120000) == 0120000;
        // A pipe, socket or device is listed as what it is, never as a file to transfer.
        const uint32_t typ = m & 0170000;
        if (typ == 0010000 || typ == 0020000 || typ == 0060000 || typ == 0140000)
            v.druh = druh_specialneho(mode_t(typ)).value_or("");
    }
    v.velkost = a.velkost.value_or(0);
    v.zmenene = a.mtime ? int64_t(*a.mtime) * 1000 : 0;
    return v;
}

Polozka polozka_sftp(const PolozkaSftp& p) { return polozka_sftp(p.meno, p.atributy); }

Vysledok<std::vector<Polozka>> zoznam_sftp(SftpSedenie& s, const std::string& cesta) {
    // Entries go to the sorter as they arrive: no copy of the server's raw listing is kept.
    ZoradovacPoloziek polozky;
    auto r = s.klient->citaj_priecinok(cesta, [&](std::string_view meno, std::string_view, const AtributySftp& a) {
        if (meno == "." || meno == "..") return;
        polozky.pridaj(polozka_sftp(meno, a));
    });
    if (!r) return chyba_cesty(cesta, text_chyby_sftp(r.chyba_hodnota(), s));
    return polozky.zorad();
}

Vysledok<void> premenuj_sftp(SftpSedenie& s, const std::string& stara, const std::string& nova) {
    return s_textom(s.klient->rename(stara, nova), s);
}

Vysledok<void> zmaz_sftp(SftpSedenie& s, const std::string& cesta) { return s_textom(s.klient->remove(cesta), s); }

Vysledok<void> zmaz_sftp_s_cestou(SftpSedenie& s, const std::string& cesta) {
    return s_cestou(zmaz_sftp(s, cesta), cesta);
}

Vysledok<void> vytvor_priecinok_sftp(SftpSedenie& s, const std::string& cesta) {
    return s_textom(s.klient->mkdir(cesta), s);
}

Vysledok<void> zmaz_priecinok_sftp(SftpSedenie& s, const std::string& cesta) {
    return s_textom(s.klient->rmdir(cesta), s);
}

Vysledok<uint64_t> velkost_sftp(SftpSedenie& s, const std::string& cesta) {
    auto a = s.klient->stat(cesta);
    if (!a) return text_chyby_sftp(a.chyba_hodnota(), s);
    return a->velkost.value_or(0);
}

Vysledok<bool> je_odkaz_sftp(SftpSedenie& s, const std::string& cesta) {
    auto a = s.klient->lstat(cesta);
    if (!a) return text_chyby_sftp(a.chyba_hodnota(), s);
    return a->prava && (*a->prava & 0170000u) == 0120000u;
}

Vysledok<std::unique_ptr<SuborSftp>> otvor_subor_sftp(SftpSedenie& s, const std::string& cesta, uint32_t pflags) {
    return s_textom(s.klient->otvor(cesta, pflags), s);
}

namespace {
// Tries the extension on the auxiliary session; true when the server moved the file.
bool skus_posix_rename(SftpSedenie& s, const std::string& stara, const std::string& nova) {
    auto& p = s.pomocne_sftp;
    std::lock_guard z(p.zamok);
    if (p.faza == PomocneSftp::Faza::neotvorene) {
        p.faza = PomocneSftp::Faza::zlyhalo;
        auto koniec = steady_clock::now() + LIMIT_POMOCNEHO_SFTP;
        auto kanal = s.ssh->otvor_subsystem("sftp", LIMIT_POMOCNEHO_SFTP);
        if (kanal) {
            auto zostava = milliseconds(std::max(1L, ms_do(koniec)));
            auto k = KlientSftp::zacni(std::move(*kanal), zostava);
            if (k) {
                p.klient = std::move(*k);
                p.faza = PomocneSftp::Faza::otvorene;
            }
        }
    }
    if (p.faza != PomocneSftp::Faza::otvorene) return false;
    ZapisovacSpravy data(0);
    data.retazec(stara).retazec(nova);
    std::string telo = data.hotova().substr(5);
    auto o = p.klient->rozsirena("posix-rename@openssh.com", telo);
    if (!o) {
        p.klient->zavri();
        p.klient.reset();
        p.faza = PomocneSftp::Faza::zlyhalo;
        return false;
    }
    return o->stav && o->stav->kod == sftp::FX_OK;
}
}  // namespace

Vysledok<std::string> premenuj_prepisom_sftp(SftpSedenie& s, const std::string& stara, const std::string& nova,
                                             const std::function<bool(const Chyba&)>& je_vypadok,
                                             bool* ciel_zmazany) {
    // Before the extension request: the auxiliary session would end on such a path, and the
    // fallback would remove the target for a rename that can't follow.
    SKUS(bez_nul(stara));
    SKUS(bez_nul(nova));
    if (s.zdielane && s.zdielane->ma_rozsirenie("posix-rename@openssh.com") && skus_posix_rename(s, stara, nova))
        return std::string("posix-rename");
    auto z = zmaz_sftp_s_cestou(s, nova);
    if (z && ciel_zmazany) *ciel_zmazany = true;
    if (!z && (s.je_mrtve() || (je_vypadok && je_vypadok(z.chyba_hodnota())))) return z.chyba_hodnota();
    SKUS(premenuj_sftp(s, stara, nova));
    return std::string("zmazanie+premenovanie");
}

}  // namespace tarvenida
