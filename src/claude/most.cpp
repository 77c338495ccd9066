#include "claude/most.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "claude/dennik.h"
#include "claude/tabulka_nastrojov.h"
#include "zaklad/chyba.h"
#include "zaklad/fd.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida {


namespace {

// The home folder for the bridge's paths: "." when none is known.
std::filesystem::path domov_mostu() {
    std::string d = domovsky_priecinok();
    return d.empty() ? std::filesystem::path(".") : std::filesystem::path(d);
}

}  // namespace

std::pair<std::filesystem::path, std::filesystem::path> cesty_mostu() {
    // Where the data is in use: the old folder while it could not be moved.
    const std::filesystem::path data = miesto_dat();
    const std::filesystem::path domov = domov_mostu();
    const std::filesystem::path kratka = domov / ".cache" / "t" / "c.sock";
    std::vector<std::filesystem::path> kandidati;
    if (je_sandbox())
        kandidati = {kratka, domov / "t" / "c.sock"};
    else
        kandidati = {data / "claude.sock", kratka};
    // The first candidate short enough; else the shortest (the earlier on a tie), which the
    // length check then refuses.
    const std::filesystem::path* najkratsia = &kandidati.front();
    for (const auto& k : kandidati) {
        if (k.native().size() <= NAJDLHSIA_CESTA_MOSTU) return {k, data / "claude-most.json"};
        if (k.native().size() < najkratsia->native().size()) najkratsia = &k;
    }
    return {*najkratsia, data / "claude-most.json"};
}

std::optional<std::string> over_dlzku_cesty(const std::filesystem::path& cesta) {
    const std::size_t dlzka = cesta.native().size();
    if (dlzka <= NAJDLHSIA_CESTA_MOSTU) return std::nullopt;
    return "Most pre Claude Code sa nedá otvoriť: cesta k nemu má " + std::to_string(dlzka) +
           " znakov a dovolených je najviac " + std::to_string(NAJDLHSIA_CESTA_MOSTU) + " (" + cesta.native() +
           "). Pravdepodobne je veľmi dlhé meno používateľa — napíš na podporu Tarvenide.";
}

namespace {

// The bridge file holds a process id, a token and a version: anything larger is no bridge file.
constexpr uint64_t NAJVACSI_SUBOR_MOSTU = 64 * 1024;

InfoMostu info_z_textu(const std::optional<std::string>& text) {
    InfoMostu v;
    if (!text || !je_utf8(*text)) return v;
    auto j = citaj_mapu(*text);
    if (!j.ok() || !j->is_object()) return v;
    if (auto it = j->find("token"); it != j->end() && it->is_string()) v.token = it->get<std::string>();
    if (auto it = j->find("pid"); it != j->end() && it->is_number_unsigned()) v.pid = it->get<uint64_t>();
    return v;
}

}  // namespace

InfoMostu citaj_info_mostu(const std::filesystem::path& info) {
    // Through the one guarded read: a FIFO or a folder in its place is no bridge, and never waits.
    auto text = citaj_ulozisko(info, NAJVACSI_SUBOR_MOSTU);
    return info_z_textu(text ? *text : std::nullopt);
}

namespace {
std::mutex& zamok_suborov_mostu() {
    static std::mutex m;
    return m;
}
bool most_skoncil = false;  // under zamok_suborov_mostu
}  // namespace

std::optional<std::unique_lock<std::mutex>> zaber_subory_mostu() {
    std::unique_lock z(zamok_suborov_mostu());
    if (most_skoncil) return std::nullopt;
    return std::optional<std::unique_lock<std::mutex>>(std::move(z));
}

void uprac_most() {
    std::lock_guard z(zamok_suborov_mostu());
    most_skoncil = true;
    const auto [soket, info] = cesty_mostu();
    if (citaj_info_mostu(info).pid != static_cast<uint64_t>(::getpid())) return;
    std::error_code ec;
    std::filesystem::remove(soket, ec);
    std::filesystem::remove(info, ec);
}

bool OtvoreneMosty::pridaj(int fd) {
    std::lock_guard z(zamok_);
    if (zatvorene_) return false;
    spojenia_.insert(fd);
    return true;
}

void OtvoreneMosty::odober(int fd) {
    std::lock_guard z(zamok_);
    spojenia_.erase(fd);
}

void OtvoreneMosty::zavri_vsetky() {
    std::lock_guard z(zamok_);
    zatvorene_ = true;
    // Only shut down: the owner still closes its descriptor, so no number is reused early.
    for (int fd : spojenia_) ::shutdown(fd, SHUT_RDWR);
}

bool OtvoreneMosty::zatvorene() {
    std::lock_guard z(zamok_);
    return zatvorene_;
}

namespace {

constexpr std::size_t BUFFER_ODPOVEDE = 8192;

// Keeps the connection on the shutdown list while the call uses it.
class Evidencia {
public:
    Evidencia(OtvoreneMosty* mosty, int fd) : mosty_(mosty), fd_(fd) { prijata_ = !mosty_ || mosty_->pridaj(fd_); }
    ~Evidencia() {
        if (mosty_ && prijata_) mosty_->odober(fd_);
    }
    Evidencia(const Evidencia&) = delete;
    Evidencia& operator=(const Evidencia&) = delete;
    bool prijata() const { return prijata_; }

private:
    OtvoreneMosty* mosty_;
    int fd_;
    bool prijata_;
};

VysledokMostu zlyhanie(std::string text) { return {false, std::move(text)}; }
VysledokMostu nebezi() { return zlyhanie(std::string(APPKA_NEBEZI)); }
VysledokMostu nefunguje(const std::string& dovod) { return zlyhanie("Tarvenida: most nefunguje (" + dovod + ")"); }

// One line of the reply: the final outcome, or nothing when it was a progress line.
std::optional<VysledokMostu> spracuj_riadok(std::string_view riadok, const PrijimacPriebehu* priebeh) {
    if (!je_utf8(riadok)) return nefunguje("odpoveď nie je platné UTF-8");
    auto j = citaj_mapu(riadok);
    if (!j.ok()) return zlyhanie("Tarvenida: zlá odpoveď (" + j.chyba() + ")");
    if (j->is_object()) {
        if (auto p = j->find("priebeh"); p != j->end()) {
            if (priebeh) (*priebeh)(*p);
            return std::nullopt;
        }
    }
    VysledokMostu v;
    if (j->is_object()) {
        auto ok = j->find("ok");
        v.ok = ok != j->end() && ok->is_boolean() && ok->get<bool>();
        auto text = j->find("text");
        if (text != j->end() && text->is_string()) v.text = text->get<std::string>();
    }
    return v;
}

// The final line; nothing when the server closed without one.
std::optional<VysledokMostu> citaj_odpoved(int fd, const PrijimacPriebehu* priebeh) {
    std::string riadok;
    std::vector<char> buf(BUFFER_ODPOVEDE);
    for (;;) {
        Vysledok<std::size_t> n = citaj_raz(fd, buf.data(), buf.size());
        if (!n.ok()) return nefunguje(n.chyba());
        if (*n == 0) {
            // A last line without its line feed still counts.
            if (!riadok.empty()) {
                if (auto v = spracuj_riadok(riadok, priebeh)) return *v;
            }
            return std::nullopt;
        }
        std::string_view kus(buf.data(), *n);
        while (!kus.empty()) {
            auto lf = kus.find('\n');
            if (lf == std::string_view::npos) {
                riadok.append(kus);
                break;
            }
            riadok.append(kus.substr(0, lf));
            kus.remove_prefix(lf + 1);
            if (auto v = spracuj_riadok(riadok, priebeh)) return *v;
            riadok.clear();
        }
    }
}

// claude-most.json of a running application that is gone, or whose content is not what the
// application writes (empty, cut, not JSON, without a text token, far too long): said as such,
// never as a closed application, and journaled so.
VysledokMostu bez_infa(const std::filesystem::path& info, bool chyba) {
    VysledokMostu v = zlyhanie("Tarvenida: most pre Claude Code nepoužijem — " + info.native() +
                               (chyba ? " chýba" : " je poškodený") +
                               ". Tarvenida beží a zapíše ho nanovo, keď ju používateľ zavrie a spustí znova.");
    v.do_dennika = true;
    return v;
}

// A place of the bridge the client won't use: another user could have put it there.
VysledokMostu cudzi(const std::filesystem::path& cesta, const std::string& preco) {
    return zlyhanie("Tarvenida: most pre Claude Code nepoužijem — " + cesta.native() + " " + preco +
                    ". Mohol ho tam podstrčiť niekto iný; skontroluj to a spusti Tarvenidu znova.");
}

// A place of the bridge the client may not open: when it is another user's, said as the other
// refusals say it; else the system's words.
VysledokMostu nepristupne(int dirfd, const std::filesystem::path& cesta, int e) {
    struct stat st{};
    const bool cudzie = ::fstatat(dirfd, dirfd == AT_FDCWD ? cesta.c_str() : cesta.filename().c_str(), &st,
                                  AT_SYMLINK_NOFOLLOW) == 0 &&
                        st.st_uid != ::geteuid();
    if (cudzie) return cudzi(cesta, "patrí inému používateľovi");
    return zlyhanie("Tarvenida: most pre Claude Code nepoužijem — " + cesta.native() + " sa nedá otvoriť (" +
                    os_chyba(e) + "). Skontroluj jeho práva a spusti Tarvenidu znova.");
}

// What the client found in one place of the bridge: the folder's descriptor, or the answer
// to give instead (the application not running, or a refusal).
struct Miesto {
    Fd fd;
    std::optional<VysledokMostu> namiesto;
};

// The folder of a bridge file: it must belong to this user and nobody else may write into it
// (else whoever can could swap what it holds). Everything else is read through the descriptor.
Miesto otvor_priecinok(const std::filesystem::path& priecinok) {
    Miesto m;
    m.fd = Fd(::open(priecinok.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m.fd.platny()) {
        const int e = errno;
        m.namiesto = e == ENOENT    ? nebezi()
                     : e == ENOTDIR ? cudzi(priecinok, "nie je priečinok")
                     : e == EACCES || e == EPERM ? nepristupne(AT_FDCWD, priecinok, e)
                                                 : nefunguje(os_chyba(e));
        return m;
    }
    struct stat st{};
    if (::fstat(m.fd.fd(), &st) != 0)
        m.namiesto = nefunguje(os_chyba());
    else if (st.st_uid != ::geteuid())
        m.namiesto = cudzi(priecinok, "patrí inému používateľovi");
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        m.namiesto = cudzi(priecinok, "môže meniť aj iný používateľ");
    return m;
}

// What claude-most.json gave: its token, none when the file is missing (`chyba`) or its content
// damaged. Only the socket can then tell whether the application runs.
struct TokenMostu {
    std::optional<std::string> token;
    bool chyba = false;
};

// claude-most.json as the application wrote it: a regular file of this user, no link.
std::variant<TokenMostu, VysledokMostu> citaj_info(const Miesto& priecinok, const std::filesystem::path& info) {
    Fd f(::openat(priecinok.fd.fd(), info.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.platny()) {
        const int e = errno;
        if (e == ENOENT) return TokenMostu{std::nullopt, true};
        if (e == ELOOP) return cudzi(info, "je odkaz, nie súbor");
        if (e == EACCES || e == EPERM) return nepristupne(priecinok.fd.fd(), info, e);
        return nefunguje(os_chyba(e));
    }
    struct stat st{};
    if (::fstat(f.fd(), &st) != 0) return nefunguje(os_chyba());
    if (!S_ISREG(st.st_mode)) return cudzi(info, "nie je obyčajný súbor");
    if (st.st_uid != ::geteuid()) return cudzi(info, "patrí inému používateľovi");
    // The application writes a few dozen bytes: a longer file is damaged, and is not read.
    constexpr std::size_t NAJVIAC = 65536;
    if (std::uintmax_t(st.st_size) > NAJVIAC) return TokenMostu{};
    std::string text;
    char buf[4096];
    for (;;) {
        Vysledok<std::size_t> n = citaj_raz(f.fd(), buf, sizeof buf);
        if (!n.ok()) return nefunguje(n.chyba());
        if (*n == 0) break;
        text.append(buf, *n);
        if (text.size() > NAJVIAC) return TokenMostu{};
    }
    return TokenMostu{info_z_textu(text).token};
}

VysledokMostu spoj_a_volaj(const std::filesystem::path& soket, const std::filesystem::path& info,
                           const std::string& nastroj, const JsonMapa& argumenty, const PrijimacPriebehu* priebeh,
                           OtvoreneMosty* mosty) {
    Miesto priecinok_info = otvor_priecinok(info.parent_path());
    if (priecinok_info.namiesto) return *priecinok_info.namiesto;
    auto precitane = citaj_info(priecinok_info, info);
    if (auto* v = std::get_if<VysledokMostu>(&precitane)) return *v;
    const TokenMostu& token = std::get<TokenMostu>(precitane);

    // The socket: this user's, in a folder only this user can change, reached through that
    // folder's descriptor so the socket checked is the one connected to.
    Miesto priecinok_soketu = otvor_priecinok(soket.parent_path());
    if (priecinok_soketu.namiesto) return *priecinok_soketu.namiesto;
    struct stat st{};
    if (::fstatat(priecinok_soketu.fd.fd(), soket.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int e = errno;
        return e == ENOENT ? nebezi() : nefunguje(os_chyba(e));
    }
    if (!S_ISSOCK(st.st_mode)) return cudzi(soket, "nie je soket");
    if (st.st_uid != ::geteuid()) return cudzi(soket, "patrí inému používateľovi");

    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) return zlyhanie("Tarvenida: most nefunguje (" + os_chyba() + ") — " + std::string(APPKA_NEBEZI));
    Evidencia evidencia(mosty, s.fd());

    sockaddr_un adresa{};
    adresa.sun_family = AF_UNIX;
    const std::string cesta =
        "/proc/self/fd/" + std::to_string(priecinok_soketu.fd.fd()) + "/" + soket.filename().native();
    if (cesta.size() >= sizeof adresa.sun_path)
        return zlyhanie("Tarvenida: most nefunguje (" + os_chyba(ENAMETOOLONG) + ") — " + std::string(APPKA_NEBEZI));
    std::memcpy(adresa.sun_path, cesta.data(), cesta.size());
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&adresa), sizeof adresa) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ECONNREFUSED) return nebezi();
        return zlyhanie("Tarvenida: most nefunguje (" + os_chyba(e) + ") — " + std::string(APPKA_NEBEZI));
    }
    // The process listening there must be this user's too, before the token goes out.
    ucred druhy{};
    socklen_t dlzka = sizeof druhy;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_PEERCRED, &druhy, &dlzka) != 0) return nefunguje(os_chyba());
    if (druhy.uid != ::geteuid()) return cudzi(soket, "počúva proces iného používateľa");
    // The application answers, so a file without a token is missing or damaged, not the mark of a
    // closed application.
    if (!token.token) return bez_infa(info, token.chyba);
    // From here on the call waits for the application: a shutdown cuts it off.
    if (!evidencia.prijata() || (mosty && mosty->zatvorene())) return {false, {}, true};

    JsonMapa poziadavka = JsonMapa::object();
    poziadavka["argumenty"] = argumenty;
    poziadavka["nastroj"] = nastroj;
    if (priebeh) poziadavka["priebeh"] = true;
    poziadavka["token"] = *token.token;
    const std::string riadok = zapis(poziadavka) + "\n";
    if (riadok.size() > NAJDLHSIA_POZIADAVKA) return zlyhanie(text_pridlhej_poziadavky());
    if (auto z = zapis_vsetko(s.fd(), riadok.data(), riadok.size()); !z.ok()) {
        // The server may have answered before it stopped reading: its line says why.
        if (auto v = citaj_odpoved(s.fd(), nullptr)) return *v;
        return nefunguje(z.chyba());
    }

    VysledokMostu v = citaj_odpoved(s.fd(), priebeh)
                          .value_or(zlyhanie("Tarvenida spojenie s Claude zavrela bez odpovede (appka sa zavrela?)"));
    if (mosty && mosty->zatvorene()) v.zrusene = true;
    return v;
}

// The path the journal records for a call that never reached the application: the text of
// the tool's own remote path key, as it came.
std::string cesta_pre_dennik(const std::string& nastroj, const JsonMapa& argumenty) {
    const NastrojClaude* n = najdi_nastroj(nastroj);
    if (!n || !n->vzdialeny_kluc || !argumenty.is_object()) return {};
    auto it = argumenty.find(n->vzdialeny_kluc);
    return it != argumenty.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

VysledokMostu volaj_most(const std::string& nastroj, const JsonMapa& argumenty, const PrijimacPriebehu* priebeh,
                         OtvoreneMosty* mosty) {
    const auto [soket, info] = cesty_mostu();
    if (auto odmietnutie = over_dlzku_cesty(soket)) return zlyhanie(*odmietnutie);

    VysledokMostu v = spoj_a_volaj(soket, info, nastroj, argumenty, priebeh, mosty);
    if (!v.ok && (v.text == APPKA_NEBEZI || v.do_dennika)) {
        std::string profil;
        if (argumenty.is_object()) {
            auto it = argumenty.find("profil");
            if (it != argumenty.end() && it->is_string()) profil = it->get<std::string>();
        }
        novy_zaznam(nastroj, profil, cesta_pre_dennik(nastroj, argumenty), false,
                    v.do_dennika ? v.text : std::string("Tarvenida nebola spustená — nič sa nevykonalo"));
    }
    return v;
}

}  // namespace tarvenida
