#include "spojenia/prenos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "spojenia/sedenie.h"
#include "spojenia/spojenie.h"
#include "zaklad/fd.h"
#include "zaklad/udalosti.h"

namespace tarvenida {

void posli_prenos(const std::string& stitok, uint64_t hotovo, uint64_t celkom) {
    try {
        Json j = Json::object();
        j["prenos"] = stitok;
        j["hotovo"] = hotovo;
        j["celkom"] = celkom;
        posli_udalost("prenos", j);
    } catch (...) {
        // A transfer never fails because of its progress event.
    }
}

Priebeh ohlas_prenos(std::string stitok, uint64_t celkom) {
    return [stitok = std::move(stitok), celkom](uint64_t hotovo) { posli_prenos(stitok, hotovo, celkom); };
}

namespace {

// ---------------------------------------------------------------- the local side

// The size the file system gives for a path; 0 when it cannot be read.
uint64_t velkost_lokalneho(const std::string& cesta) {
    struct stat st {};
    if (::stat(cesta.c_str(), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

// The local file of a download. Checked before the server is asked (nothing is changed
// then), and cut or created only once the server has accepted the transfer, so a refused
// download never costs the user an existing file. A resume writes at its offset.
class CielStahovania {
public:
    static Vysledok<CielStahovania> priprav(const std::string& lokalna, uint64_t od) {
        CielStahovania c(lokalna, od);
        int fd = ::open(lokalna.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 && (od > 0 || errno != ENOENT)) return Chyba{chyba_cesty(lokalna, os_chyba())};
        c.fd_ = Fd(fd);
        if (c.fd_.platny()) {
            struct stat st {};
            if (::fstat(*c.fd_, &st) != 0) return Chyba{chyba_cesty(lokalna, os_chyba())};
            c.bezny_ = S_ISREG(st.st_mode);
            if (c.bezny_ && od > static_cast<uint64_t>(st.st_size))
                return Chyba{chyba_cesty(lokalna, "lokálny súbor má len " + std::to_string(st.st_size) +
                                                      " B, od " + std::to_string(od) + " B sa pokračovať nedá")};
        }
        return c;
    }

    Vysledok<void> otvor() {
        if (!fd_.platny()) {
            fd_ = Fd(::open(cesta_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
            if (!fd_.platny()) return chyba();
            return {};
        }
        if (bezny_ && ::ftruncate(*fd_, static_cast<off_t>(od_)) != 0) return chyba();
        if (::lseek(*fd_, static_cast<off_t>(od_), SEEK_SET) < 0 && bezny_) return chyba();
        return {};
    }

    Vysledok<void> zapis(const void* data, size_t n) {
        if (auto v = zapis_vsetko(*fd_, data, n); !v) return Chyba{chyba_cesty(cesta_, v.chyba())};
        return {};
    }

    Vysledok<void> zavri() {
        if (auto v = fd_.zavri(); !v) return Chyba{chyba_cesty(cesta_, v.chyba())};
        return {};
    }

private:
    CielStahovania(std::string cesta, uint64_t od) : cesta_(std::move(cesta)), od_(od) {}
    Chyba chyba() const { return Chyba{chyba_cesty(cesta_, os_chyba())}; }

    std::string cesta_;
    uint64_t od_;
    Fd fd_;
    bool bezny_ = false;
};

// The local file of an upload, positioned at the offset.
Vysledok<Fd> otvor_zdroj(const std::string& lokalna, uint64_t od) {
    Fd fd(::open(lokalna.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.platny()) return Chyba{chyba_cesty(lokalna, os_chyba())};
    if (od > 0 && ::lseek(*fd, static_cast<off_t>(od), SEEK_SET) < 0) return Chyba{chyba_cesty(lokalna, os_chyba())};
    return fd;
}

// ---------------------------------------------------------------- one attempt

// How an attempt ended. A failure on the server's side keeps the server's bare text, which the
// retry rule reads; the path goes in front of it afterwards, so a file named "timeout" is never
// taken for a lost connection. A failure of the local disk names the local path and never
// reads as a lost connection, whatever words its text holds.
struct Pokus {
    std::optional<uint64_t> pozicia;
    std::string chyba;
    bool miestna = false;
    bool rozbite = false;  // the session is known to be beyond use, whatever the text says

    static Pokus hotovo(uint64_t p) { return {p, {}, false, false}; }
    static Pokus vzdialena(std::string t) { return {std::nullopt, std::move(t), false, false}; }
    static Pokus lokalna(std::string t) { return {std::nullopt, std::move(t), true, false}; }
};

// A resume beyond the end of the server's file would transfer nothing and answer success
// (with the local file cut to the offset): refused while nothing has been changed. A size the
// server cannot give leaves the decision to the transfer, as before.
std::optional<Pokus> za_koncom(const Vysledok<uint64_t>& velkost, uint64_t od) {
    if (!velkost.ok() || od <= velkost.hodnota()) return std::nullopt;
    return Pokus::vzdialena("súbor na serveri má len " + std::to_string(velkost.hodnota()) + " B, od " +
                            std::to_string(od) + " B sa pokračovať nedá");
}

Pokus stiahni(VzdialeneSedenie& se, const std::string& vzdialena, const std::string& lokalna, uint64_t od,
              const Priebeh& priebeh) {
    auto ciel = CielStahovania::priprav(lokalna, od);
    if (!ciel.ok()) return Pokus::lokalna(ciel.chyba());
    if (od > 0)
        if (auto z = za_koncom(se.velkost(vzdialena), od)) return *z;
    auto zdroj = se.otvor_na_citanie(vzdialena, od);
    if (!zdroj.ok()) return Pokus::vzdialena(zdroj.chyba());
    if (auto o = ciel->otvor(); !o) return Pokus::lokalna(o.chyba());
    std::vector<char> buf(se.kus());
    uint64_t pozicia = od;
    std::optional<Pokus> zlyhanie;
    for (;;) {
        auto n = (*zdroj)->citaj(buf.data(), buf.size());
        if (!n.ok()) {
            zlyhanie = Pokus::vzdialena(n.chyba());
            break;
        }
        if (*n == 0) break;
        if (auto w = ciel->zapis(buf.data(), *n); !w) {
            zlyhanie = Pokus::lokalna(w.chyba());
            break;
        }
        pozicia += *n;
        priebeh(pozicia);
    }
    // The server's end is taken in every case, so the session stays in step.
    auto koniec = (*zdroj)->dokonci();
    auto zavrety = ciel->zavri();
    if (zlyhanie) return *zlyhanie;
    if (!koniec) return Pokus::vzdialena(koniec.chyba());
    if (!zavrety) return Pokus::lokalna(zavrety.chyba());
    return Pokus::hotovo(pozicia);
}

Pokus nahraj(VzdialeneSedenie& se, const std::string& lokalna, const std::string& vzdialena, uint64_t od,
             const Priebeh& priebeh, std::optional<uint64_t>* velkost_na_serveri) {
    auto zdroj = otvor_zdroj(lokalna, od);
    if (!zdroj.ok()) return Pokus::lokalna(zdroj.chyba());
    auto ciel = se.otvor_na_zapis(vzdialena, od);
    if (!ciel.ok()) return Pokus::vzdialena(ciel.chyba());
    std::vector<char> buf(se.kus());
    uint64_t pozicia = od;
    for (;;) {
        auto n = citaj_raz(**zdroj, buf.data(), buf.size());
        if (!n.ok()) return Pokus::lokalna(chyba_cesty(lokalna, n.chyba()));
        if (*n == 0) break;
        if (auto w = (*ciel)->zapis(buf.data(), *n); !w) return Pokus::vzdialena(w.chyba());
        pozicia += *n;
        priebeh(pozicia);
    }
    if (velkost_na_serveri) {
        auto k = (*ciel)->dokonci_s_velkostou();
        if (!k) return Pokus::vzdialena(k.chyba());
        *velkost_na_serveri = *k;
        return Pokus::hotovo(pozicia);
    }
    if (auto k = (*ciel)->dokonci(); !k) return Pokus::vzdialena(k.chyba());
    return Pokus::hotovo(pozicia);
}

// One transfer under the retry-once rule: the attempt runs from the position reached, its
// failure names its path, and after a lost connection `kde_dalej` picks where the second
// attempt starts.
template <class FPokus>
Vysledok<uint64_t> s_pokracovanim(Spojenie& s, const std::string& vzdialena, uint64_t od, FPokus&& pokus,
                                  const std::function<Vysledok<uint64_t>()>& kde_dalej) {
    uint64_t pozicia = od;
    Pokus posledny;
    Obnova obnova;
    obnova.je_strata = [&](const std::string&) {
        return !posledny.miestna && (posledny.rozbite || je_strata_spojenia(s, posledny.chyba));
    };
    obnova.pred_opakovanim = [&]() -> Vysledok<void> {
        SKUS_DO(pozicia, kde_dalej());
        return {};
    };
    return s_obnovou(
        s,
        [&](VzdialeneSedenie& se) -> Vysledok<uint64_t> {
            posledny = pokus(se, pozicia);
            if (posledny.pozicia) return *posledny.pozicia;
            posledny.rozbite = se.rozbite();
            return Chyba{posledny.miestna ? posledny.chyba : chyba_cesty(vzdialena, posledny.chyba)};
        },
        obnova);
}

}  // namespace

Vysledok<uint64_t> stiahni_subor(Spojenie& s, const std::string& vzdialena, const std::string& lokalna, uint64_t od,
                                 const Priebeh& priebeh) {
    return s_pokracovanim(
        s, vzdialena, od,
        [&](VzdialeneSedenie& se, uint64_t o) { return stiahni(se, vzdialena, lokalna, o, priebeh); },
        // What reached the disk is kept; the server is not asked.
        [&]() -> Vysledok<uint64_t> { return velkost_lokalneho(lokalna); });
}

Vysledok<uint64_t> nahraj_subor(Spojenie& s, const std::string& lokalna, const std::string& vzdialena, uint64_t od,
                                const Priebeh& priebeh, std::optional<uint64_t>* velkost_na_serveri) {
    return s_pokracovanim(
        s, vzdialena, od,
        [&](VzdialeneSedenie& se, uint64_t o) {
            if (velkost_na_serveri) velkost_na_serveri->reset();
            return nahraj(se, lokalna, vzdialena, o, priebeh, velkost_na_serveri);
        },
        // The server's copy counts as a prefix of the local file when it is not longer.
        [&]() -> Vysledok<uint64_t> {
            const uint64_t lokalne = velkost_lokalneho(lokalna);
            SKUS(zabezpec_spojenie(s));
            auto vzdialene = s.sedenie->velkost(vzdialena);
            if (!vzdialene.ok() || *vzdialene > lokalne) return uint64_t{0};
            return *vzdialene;
        });
}

// ---------------------------------------------------------------- downloads into one file

namespace {
std::mutex& zapisovane_zamok() {
    static std::mutex m;
    return m;
}
std::set<std::string>& zapisovane() {
    static std::set<std::string> s;
    return s;
}
std::optional<std::string> skutocna(const std::string& c) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(c.c_str(), nullptr), &std::free);
    if (!r) return std::nullopt;
    return std::string(r.get());
}
// One text for every spelling of one file: resolved where it exists, else its folder
// resolved and the name added.
std::string kluc_suboru(const std::string& cesta) {
    if (auto r = skutocna(cesta)) return *r;
    std::string c = cesta;
    while (c.size() > 1 && c.back() == '/') c.pop_back();
    const size_t lomka = c.rfind('/');
    const std::string rodic = lomka == std::string::npos ? "." : lomka == 0 ? "/" : c.substr(0, lomka);
    const std::string meno = lomka == std::string::npos ? c : c.substr(lomka + 1);
    if (auto r = skutocna(rodic)) return (*r == "/" ? "" : *r) + "/" + meno;
    return c;
}
}  // namespace

Vysledok<ZapisDoSuboru> ZapisDoSuboru::zaber(const std::string& lokalna) {
    std::string kluc = kluc_suboru(lokalna);
    std::lock_guard z(zapisovane_zamok());
    if (!zapisovane().insert(kluc).second)
        return Chyba{chyba_cesty(lokalna, "do tohto súboru práve sťahuje iný prenos — počkaj, kým sa skončí")};
    return ZapisDoSuboru(std::move(kluc));
}

ZapisDoSuboru::~ZapisDoSuboru() {
    if (!kluc_) return;
    std::lock_guard z(zapisovane_zamok());
    zapisovane().erase(*kluc_);
}

}  // namespace tarvenida
