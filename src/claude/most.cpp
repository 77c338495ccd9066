#include "claude/most.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    const std::filesystem::path data = cesta_dat();
    const std::filesystem::path domov = domov_mostu();
    const std::filesystem::path kratka = domov / "Library" / "Caches" / "t" / "c.sock";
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

InfoMostu citaj_info_mostu(const std::filesystem::path& info) {
    InfoMostu v;
    std::optional<std::string> text = citaj_cely(info);
    if (!text || !je_utf8(*text)) return v;
    auto j = citaj_mapu(*text);
    if (!j.ok() || !j->is_object()) return v;
    if (auto it = j->find("token"); it != j->end() && it->is_string()) v.token = it->get<std::string>();
    if (auto it = j->find("pid"); it != j->end() && it->is_number_unsigned()) v.pid = it->get<uint64_t>();
    return v;
}

void uprac_most() {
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

VysledokMostu spoj_a_volaj(const std::filesystem::path& soket, const std::filesystem::path& info,
                           const std::string& nastroj, const JsonMapa& argumenty, const PrijimacPriebehu* priebeh,
                           OtvoreneMosty* mosty) {
    std::optional<std::string> token = citaj_info_mostu(info).token;
    if (!token) return nebezi();

    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) return zlyhanie("Tarvenida: most nefunguje (" + os_chyba() + ") — " + std::string(APPKA_NEBEZI));
    Evidencia evidencia(mosty, s.fd());

    sockaddr_un adresa{};
    adresa.sun_family = AF_UNIX;
    const std::string& cesta = soket.native();
    if (cesta.size() >= sizeof adresa.sun_path)
        return zlyhanie("Tarvenida: most nefunguje (" + os_chyba(ENAMETOOLONG) + ") — " + std::string(APPKA_NEBEZI));
    std::memcpy(adresa.sun_path, cesta.data(), cesta.size());
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&adresa), sizeof adresa) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ECONNREFUSED) return nebezi();
        return zlyhanie("Tarvenida: most nefunguje (" + os_chyba(e) + ") — " + std::string(APPKA_NEBEZI));
    }
    // From here on the call waits for the application: a shutdown cuts it off.
    if (!evidencia.prijata() || (mosty && mosty->zatvorene())) return {false, {}, true};

    JsonMapa poziadavka = JsonMapa::object();
    poziadavka["argumenty"] = argumenty;
    poziadavka["nastroj"] = nastroj;
    if (priebeh) poziadavka["priebeh"] = true;
    poziadavka["token"] = *token;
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
    if (!v.ok && v.text == APPKA_NEBEZI) {
        std::string profil;
        if (argumenty.is_object()) {
            auto it = argumenty.find("profil");
            if (it != argumenty.end() && it->is_string()) profil = it->get<std::string>();
        }
        novy_zaznam(nastroj, profil, cesta_pre_dennik(nastroj, argumenty), false,
                    "Tarvenida nebola spustená — nič sa nevykonalo");
    }
    return v;
}

}  // namespace tarvenida
