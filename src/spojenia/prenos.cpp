#include "spojenia/prenos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "spojenia/sedenie.h"
#include "spojenia/spojenie.h"
#include "zaklad/fd.h"
#include "zaklad/udalosti.h"
#include "zaklad/zdroj.h"

namespace tarvenida {

void posli_prenos(const std::string& stitok, uint64_t hotovo, uint64_t celkom) {
    try {
        Json j = Json::object();
        j["prenos"] = stitok;
        j["hotovo"] = hotovo;
        j["celkom"] = celkom;
        posli_priebeh("prenos", stitok, j);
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

// The size of an open file now; 0 when it cannot be read.
uint64_t velkost_otvoreneho(const LokalnyZdroj& zdroj) {
    struct stat st {};
    if (::fstat(*zdroj.fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

// What a download gathers before one write to the disk: many chunks per write, and few
// hand-overs to the writing thread.
constexpr size_t ZASOBNIK_ZAPISU = 1 << 20;
using Zasobnik = std::unique_ptr<char[]>;

// Writes a download's filled buffers on a thread of its own, so the disk's time overlaps the
// network's instead of adding to it. Two buffers take turns: the caller fills one while the
// other is written.
class ZapisovacNaPozadi {
public:
    explicit ZapisovacNaPozadi(int fd)
        : fd_(fd), buf_(std::make_unique_for_overwrite<char[]>(ZASOBNIK_ZAPISU)), vlakno_([this] { pracuj(); }) {}
    ZapisovacNaPozadi(const ZapisovacNaPozadi&) = delete;
    ZapisovacNaPozadi& operator=(const ZapisovacNaPozadi&) = delete;
    ~ZapisovacNaPozadi() {
        {
            std::lock_guard z(m_);
            koniec_ = true;
        }
        cv_.notify_all();
        vlakno_.join();
    }

    // Takes the first `n` bytes of `buf` to be written and leaves a free buffer in `buf`.
    // Waits while the previous one is being written; a failure of an earlier write is
    // reported here (and by every later call).
    Vysledok<void> odovzdaj(Zasobnik& buf, size_t n) {
        std::unique_lock z(m_);
        cv_.wait(z, [&] { return !ma_pracu_; });
        if (chyba_) return Chyba{*chyba_};
        std::swap(buf, buf_);
        n_ = n;
        ma_pracu_ = true;
        z.unlock();
        cv_.notify_all();
        return {};
    }

    // Waits until everything handed over is written; the first failure.
    Vysledok<void> dokonci() {
        std::unique_lock z(m_);
        cv_.wait(z, [&] { return !ma_pracu_; });
        if (chyba_) return Chyba{*chyba_};
        return {};
    }

private:
    void pracuj() {
        std::unique_lock z(m_);
        for (;;) {
            cv_.wait(z, [&] { return ma_pracu_ || koniec_; });
            if (!ma_pracu_) return;
            z.unlock();
            // `buf_` is the writer's alone while `ma_pracu_` holds.
            auto w = chyba_ ? Vysledok<void>{} : zapis_vsetko(fd_, buf_.get(), n_, DruhFd::subor);
            z.lock();
            if (!w && !chyba_) chyba_ = w.chyba();
            ma_pracu_ = false;
            cv_.notify_all();
        }
    }

    int fd_;
    Zasobnik buf_;
    size_t n_ = 0;
    bool ma_pracu_ = false;
    bool koniec_ = false;
    std::optional<std::string> chyba_;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread vlakno_;  // last: starts once the rest is in place
};

// The local file of a download, judged (`posud`) on what is opened. Checked before the server
// is asked (nothing is changed then), and cut or created only once the server has accepted the
// transfer, so a refused download never costs the user an existing file; it is judged again
// right before that, as the time between may have moved it. A resume writes at its offset.
class CielStahovania {
public:
    static Vysledok<CielStahovania> priprav(const std::string& lokalna, uint64_t od, const PosudokCiela& posud) {
        CielStahovania c(lokalna, od, posud);
        auto ciel = otvor_ciel_na_zapis(lokalna, Vytvorenie::nie, posud);
        if (!ciel.ok() && (od > 0 || ciel.chyba_hodnota().druh != DruhChyby::nenajdene)) return ciel.chyba_hodnota();
        if (ciel.ok()) {
            c.ciel_ = std::move(ciel).hodnota();
            struct stat st {};
            if (::fstat(*c.ciel_.fd, &st) != 0) return chyba_os_cesty(lokalna);
            if (od > static_cast<uint64_t>(st.st_size))
                return chyba_cesty(lokalna, tarvenida::chyba("lokálny súbor má len " + std::to_string(st.st_size) + " B, od " +
                                                      std::to_string(od) + " B sa pokračovať nedá",
                                                  DruhChyby::odmietnute));
        }
        return c;
    }

    Vysledok<void> otvor() {
        if (!ciel_.fd.platny()) {
            SKUS_DO(ciel_, otvor_ciel_na_zapis(cesta_, Vytvorenie::ak_chyba, posud_));
        } else {
            SKUS_DO(std::string miesto, skutocne_miesto(*ciel_.fd));
            SKUS(posud_(miesto, ciel_.identita));
            ciel_.miesto = std::move(miesto);
        }
        if (::ftruncate(*ciel_.fd, static_cast<off_t>(od_)) != 0) return chyba();
        if (::lseek(*ciel_.fd, static_cast<off_t>(od_), SEEK_SET) < 0) return chyba();
        return {};
    }

    // Room for the next chunk of at most `n` (≤ ZASOBNIK_ZAPISU) bytes, read straight into
    // it; `pridane` then counts what the read brought. Chunks are gathered and written a
    // buffer at a time, from the second buffer on by a thread of their own (a file that fits
    // one buffer costs no thread). A failure to write may surface a buffer later, or at `zavri`.
    Vysledok<char*> miesto(size_t n) {
        if (!zasobnik_) zasobnik_ = std::make_unique_for_overwrite<char[]>(ZASOBNIK_ZAPISU);
        if (ZASOBNIK_ZAPISU - plne_ < n) {
            if (!zapisovac_ && !bez_vlakna_) {
                try {
                    zapisovac_ = std::make_unique<ZapisovacNaPozadi>(*ciel_.fd);
                } catch (const std::system_error&) {
                    bez_vlakna_ = true;  // no thread to be had: the writes stay in this one
                }
            }
            auto v = zapisovac_ ? zapisovac_->odovzdaj(zasobnik_, plne_)
                                : zapis_vsetko(*ciel_.fd, zasobnik_.get(), plne_, DruhFd::subor);
            if (!v) return miestna(v);
            plne_ = 0;
        }
        return zasobnik_.get() + plne_;
    }
    void pridane(size_t n) { plne_ += n; }

    // Every byte gathered reaches the file before it is closed; the first failure of either.
    // Then the path must still name the file written: a file (or its folder) removed or
    // replaced meanwhile took the bytes with it, and the download has nothing to show.
    Vysledok<void> zavri() {
        Vysledok<void> zapisane;
        if (zapisovac_) {
            zapisane = zapisovac_->odovzdaj(zasobnik_, plne_);
            if (zapisane) zapisane = zapisovac_->dokonci();
        } else if (plne_ > 0) {
            zapisane = zapis_vsetko(*ciel_.fd, zasobnik_.get(), plne_, DruhFd::subor);
        }
        plne_ = 0;
        zapisovac_.reset();
        // Asked while the descriptor still holds the file, so its identity cannot be reused.
        const bool na_mieste = zapisane.ok() && ciel_na_mieste(ciel_);
        auto zavrete = ciel_.fd.zavri();
        if (!zapisane) return miestna(zapisane);
        if (!na_mieste)
            return chyba_cesty(cesta_, tarvenida::chyba("súbor, do ktorého sa sťahovalo, tu už nie je — niekto ho alebo jeho "
                                             "priečinok zmazal či presunul",
                                             DruhChyby::neuplny_prenos));
        if (!zavrete) return miestna(zavrete);
        return {};
    }

    // Drops what this attempt brought: nothing gathered is written, the file is cut back to
    // where the attempt began, and closed.
    Vysledok<void> zahod_pokus() {
        plne_ = 0;
        if (zapisovac_) (void)zapisovac_->dokonci();
        zapisovac_.reset();
        if (::ftruncate(*ciel_.fd, static_cast<off_t>(od_)) != 0) {
            Chyba c = chyba();
            ciel_.fd.zahod();
            return c;
        }
        auto zavrete = ciel_.fd.zavri();
        if (!zavrete) return chyba_cesty(cesta_, zavrete.chyba_hodnota());
        return {};
    }

private:
    CielStahovania(std::string cesta, uint64_t od, PosudokCiela posud)
        : cesta_(std::move(cesta)), od_(od), posud_(std::move(posud)) {}
    Chyba chyba() const { return chyba_os_cesty(cesta_); }
    // A write or close of the local file failed: never a lost link, whatever its text says.
    Chyba miestna(const Vysledok<void>& v) const { return chyba_cesty(cesta_, tarvenida::chyba(v.chyba(), DruhChyby::ina)); }

    std::string cesta_;
    uint64_t od_;
    PosudokCiela posud_;
    LokalnyCiel ciel_;
    Zasobnik zasobnik_;
    size_t plne_ = 0;
    bool bez_vlakna_ = false;
    std::unique_ptr<ZapisovacNaPozadi> zapisovac_;  // dropped (drained) before `ciel_.fd` closes
};

// What an upload sends straight from the file per call (and per progress event): no buffer
// of ours holds it, so only the number of calls and events counts.
constexpr size_t KUS_PRIAMO = size_t(1) << 20;

// The upload's local file, opened once for the whole transfer, positioned at an attempt's offset.
Vysledok<void> na_poziciu(const LokalnyZdroj& zdroj, uint64_t od) {
    if (::lseek(*zdroj.fd, static_cast<off_t>(od), SEEK_SET) < 0) return chyba_os_cesty(zdroj.cesta);
    return {};
}

// ---------------------------------------------------------------- one attempt

// How an attempt ended. A failure on the server's side keeps the server's error with its kind,
// which the retry rule judges; the path goes in front of it afterwards and keeps that kind. A
// failure of the local disk names the local path and is never a lost connection.
struct Pokus {
    std::optional<uint64_t> pozicia;
    Chyba chyba;
    bool miestna = false;
    bool rozbite = false;  // the session is known to be beyond use, whatever the text says
    bool otvoreny = false;  // an upload's remote file was opened for writing
    bool zdroj_zmeneny = false;  // an upload sent every byte read, from a source that changed

    static Pokus hotovo(uint64_t p) { return {p, {}, false, false}; }
    static Pokus vzdialena(Chyba c) { return {std::nullopt, std::move(c), false, false}; }
    static Pokus lokalna(Chyba c) { return {std::nullopt, std::move(c), true, false}; }
};

// A resume beyond the end of the server's file would transfer nothing and answer success
// (with the local file cut to the offset): refused while nothing has been changed. A size the
// server cannot give leaves the decision to the transfer, as before.
std::optional<Pokus> za_koncom(const Vysledok<uint64_t>& velkost, uint64_t od) {
    if (!velkost.ok() || od <= velkost.hodnota()) return std::nullopt;
    return Pokus::vzdialena(chyba("súbor na serveri má len " + std::to_string(velkost.hodnota()) + " B, od " +
                                      std::to_string(od) + " B sa pokračovať nedá",
                                  DruhChyby::odmietnute));
}

Pokus stiahni(VzdialeneSedenie& se, const std::string& vzdialena, const std::string& lokalna, uint64_t od,
              const Priebeh& priebeh, const PosudokCiela& posud) {
    auto ciel = CielStahovania::priprav(lokalna, od, posud);
    if (!ciel.ok()) return Pokus::lokalna(ciel.chyba_hodnota());
    if (od > 0)
        if (auto z = za_koncom(se.velkost(vzdialena), od)) return *z;
    auto zdroj = se.otvor_na_citanie(vzdialena, od);
    if (!zdroj.ok()) return Pokus::vzdialena(zdroj.chyba_hodnota());
    if (auto o = ciel->otvor(); !o) return Pokus::lokalna(o.chyba_hodnota());
    const size_t kus = se.kus();
    // The size the server gave for the file, where the end of data can't tell a whole file
    // from one cut short or one with bytes too many (FTP): done only at exactly that size.
    const std::optional<uint64_t> ohlasena = (*zdroj)->velkost();
    uint64_t pozicia = od;
    std::optional<Pokus> zlyhanie;
    bool koniec_dat_skor = false;  // the data ended or broke before the announced size
    bool prilis_dlhy = false;
    for (;;) {
        auto miesto = ciel->miesto(kus);
        if (!miesto.ok()) {
            zlyhanie = Pokus::lokalna(miesto.chyba_hodnota());
            break;
        }
        auto n = (*zdroj)->citaj(*miesto, kus);
        if (!n.ok()) {
            zlyhanie = Pokus::vzdialena(n.chyba_hodnota());
            koniec_dat_skor = true;
            break;
        }
        if (*n == 0) {
            // A data connection cut short ends like a whole one: the size the server gave for
            // the file tells them apart. What came stays on the disk for a resume.
            if (ohlasena && pozicia < *ohlasena) {
                zlyhanie = Pokus::vzdialena(chyba("prišlo len " + std::to_string(pozicia) + " B z " +
                                                      std::to_string(*ohlasena) +
                                                      " B, ktoré server pre súbor ohlásil — súbor nie je celý",
                                                  DruhChyby::neuplny_prenos));
                koniec_dat_skor = true;
            }
            break;
        }
        if (ohlasena && pozicia + *n > *ohlasena) {
            // More than the file has: not a version of it (a server that ignored the resume
            // offset sends the file from its start). Nothing of this attempt is kept, so the
            // local file is again what it was before it, a prefix to resume from.
            zlyhanie = Pokus::vzdialena(chyba(
                od > 0 ? "server poslal viac, než má súbor (" + std::to_string(*ohlasena) +
                             " B) — pokračovanie od " + std::to_string(od) +
                             " B nedodržal; prijaté bajty sa zahodili"
                       : "server poslal viac, než pre súbor ohlásil (" + std::to_string(*ohlasena) +
                             " B) — prijaté bajty sa zahodili",
                DruhChyby::neuplny_prenos));
            prilis_dlhy = true;
            break;
        }
        ciel->pridane(*n);
        pozicia += *n;
        priebeh(pozicia);
    }
    // The server's end is taken in every case, so the session stays in step.
    auto koniec = (*zdroj)->dokonci();
    auto zavrety = prilis_dlhy ? ciel->zahod_pokus() : ciel->zavri();
    // Data that ended early followed by the server's own refusal: the server says why.
    if (koniec_dat_skor && !koniec && koniec.chyba_hodnota().kod >= 400) return Pokus::vzdialena(koniec.chyba_hodnota());
    if (zlyhanie) return *zlyhanie;
    if (!koniec) return Pokus::vzdialena(koniec.chyba_hodnota());
    if (!zavrety) return Pokus::lokalna(zavrety.chyba_hodnota());
    return Pokus::hotovo(pozicia);
}

// The rest of an upload once its remote file is open.
Pokus po_otvoreni(VzdialeneSedenie& se, const LokalnyZdroj& zdroj, ZapisNaServer& ciel, uint64_t od,
                  const Priebeh& priebeh, std::optional<uint64_t>* velkost_na_serveri) {
    const std::string& lokalna = zdroj.cesta;
    // Straight from the file while the session can send it so (no copy through this
    // program); otherwise, or once that way is refused, a buffer at a time.
    bool priamo = true;
    std::vector<char> buf;
    uint64_t pozicia = od;
    for (;;) {
        size_t poslane = 0;
        if (priamo) {
            auto p = ciel.zapis_zo_suboru(*zdroj.fd, KUS_PRIAMO);
            if (!p) {
                priamo = false;
                continue;
            }
            if (!p->ok()) return Pokus::vzdialena(p->chyba_hodnota());
            poslane = **p;
        } else {
            if (buf.empty()) buf.resize(se.kus());
            auto n = citaj_raz(*zdroj.fd, buf.data(), buf.size());
            if (!n.ok()) return Pokus::lokalna(chyba_cesty(lokalna, chyba(n.chyba(), DruhChyby::ina)));
            if (*n > 0)
                if (auto w = ciel.zapis(buf.data(), *n); !w) return Pokus::vzdialena(w.chyba_hodnota());
            poslane = *n;
        }
        if (poslane == 0) break;
        pozicia += poslane;
        priebeh(pozicia);
    }
    if (pozicia < zdroj.velkost)
        return Pokus::lokalna(chyba_cesty(lokalna, chyba("súbor sa počas nahrávania skrátil — na začiatku mal " +
                                                             std::to_string(zdroj.velkost) + " B, prečítať sa dalo " +
                                                             std::to_string(pozicia) + " B",
                                                         DruhChyby::neuplny_prenos)));
    // Grown, or rewritten at the same size, while it was read: what went is no version of it.
    // Told before the server is asked for its size, so no request is sent ahead for a file
    // that fails.
    if (auto z = zdroj_sa_nezmenil(zdroj); !z) {
        Pokus p = Pokus::lokalna(chyba_cesty(lokalna, z.chyba_hodnota()));
        p.zdroj_zmeneny = true;
        return p;
    }
    // The server's own count of the file ends every upload: bytes that went astray on the way
    // (a link cut short, a write of another session) show as another size.
    auto k = ciel.dokonci_s_velkostou();
    if (!k) return Pokus::vzdialena(k.chyba_hodnota());
    if (velkost_na_serveri) *velkost_na_serveri = *k;
    if (*k && **k != pozicia)
        return Pokus::vzdialena(chyba("na serveri má súbor " + std::to_string(**k) + " B, poslaných bolo " +
                                          std::to_string(pozicia) + " B — nezhoduje sa so zdrojom",
                                      DruhChyby::neuplny_prenos));
    return Pokus::hotovo(pozicia);
}

// The source was opened once for the whole transfer, with its size and times then: a source
// that ends before that size was cut while it was read, and one that differs from what it was
// then at the end of its read (`zdroj_sa_nezmenil`) changed meanwhile; either way the server
// would get a file that is no version of it.
Pokus nahraj(VzdialeneSedenie& se, const LokalnyZdroj& zdroj, const std::string& vzdialena, uint64_t od,
             const Priebeh& priebeh, std::optional<uint64_t>* velkost_na_serveri, bool* neotvorene) {
    if (auto p = na_poziciu(zdroj, od); !p) return Pokus::lokalna(p.chyba_hodnota());
    auto ciel = se.otvor_na_zapis(vzdialena, od);
    if (!ciel.ok()) {
        // Only the server's answer to the opening itself says the file was not made; a
        // failure after it (an FTP data connection whose TLS handshake fails after the 150)
        // may leave a file the server created.
        const bool odmietnute = urceny_druh(ciel.chyba_hodnota()) == DruhChyby::odmietnute;
        if (neotvorene) *neotvorene = odmietnute;
        Pokus p = Pokus::vzdialena(ciel.chyba_hodnota());
        p.otvoreny = !odmietnute;
        return p;
    }
    Pokus p = po_otvoreni(se, zdroj, **ciel, od, priebeh, velkost_na_serveri);
    p.otvoreny = true;
    return p;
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
    obnova.je_strata = [&](const Chyba&) {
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
            return posledny.miestna ? posledny.chyba : chyba_cesty(vzdialena, posledny.chyba);
        },
        obnova);
}

}  // namespace

Vysledok<uint64_t> stiahni_subor(Spojenie& s, const std::string& vzdialena, const std::string& lokalna, uint64_t od,
                                 const Priebeh& priebeh, const PosudokCiela& posud) {
    return s_pokracovanim(
        s, vzdialena, od,
        [&](VzdialeneSedenie& se, uint64_t o) { return stiahni(se, vzdialena, lokalna, o, priebeh, posud); },
        // What reached the disk is kept; the server is not asked.
        [&]() -> Vysledok<uint64_t> { return velkost_lokalneho(lokalna); });
}

Vysledok<uint64_t> nahraj_subor(Spojenie& s, const std::string& lokalna, const std::string& vzdialena, uint64_t od,
                                const Priebeh& priebeh, std::optional<uint64_t>* velkost_na_serveri, bool* neotvorene,
                                StavCiela* ciel) {
    if (ciel) *ciel = StavCiela::nedotknuty;
    // Opened and checked before anything on the server is touched: a source that cannot be
    // read never costs the server's copy.
    SKUS_DO(LokalnyZdroj zdroj, otvor_lokalny_zdroj(lokalna));
    return nahraj_subor(s, zdroj, vzdialena, od, priebeh, velkost_na_serveri, neotvorene, ciel);
}

Vysledok<uint64_t> nahraj_subor(Spojenie& s, const LokalnyZdroj& zdroj, const std::string& vzdialena, uint64_t od,
                                const Priebeh& priebeh, std::optional<uint64_t>* velkost_na_serveri, bool* neotvorene,
                                StavCiela* ciel) {
    // The file counts as not opened only when every attempt's opening was refused: one that
    // went further may have created it, and a retry refused later does not undo that.
    bool mozno_vytvoreny = false;
    bool otvoreny = false;  // some attempt wrote into it
    bool zdroj_zmeneny = false;  // the last attempt sent all, from a changed source
    auto r = s_pokracovanim(
        s, vzdialena, od,
        [&](VzdialeneSedenie& se, uint64_t o) {
            if (velkost_na_serveri) velkost_na_serveri->reset();
            bool odmietnute = false;
            Pokus p = nahraj(se, zdroj, vzdialena, o, priebeh, velkost_na_serveri, &odmietnute);
            if (!odmietnute) mozno_vytvoreny = true;
            otvoreny = otvoreny || p.otvoreny;
            zdroj_zmeneny = p.zdroj_zmeneny;
            return p;
        },
        // The server's copy counts as a prefix of the local file when it is not longer.
        [&]() -> Vysledok<uint64_t> {
            const uint64_t lokalne = velkost_otvoreneho(zdroj);
            SKUS(zabezpec_spojenie(s));
            auto vzdialene = s.sedenie->velkost(vzdialena);
            if (!vzdialene.ok() || *vzdialene > lokalne) return uint64_t{0};
            return *vzdialene;
        });
    if (neotvorene) *neotvorene = !r && !mozno_vytvoreny;
    if (ciel)
        *ciel = r || !otvoreny ? StavCiela::nedotknuty : zdroj_zmeneny ? StavCiela::zmeneny : StavCiela::neuplny;
    return r;
}

// ---------------------------------------------------------------- one writer per file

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
// A remote path can't be resolved from here: one text for the spellings that surely name one
// file (doubled slashes, "." parts, a slash at the end); a relative path is the login's.
std::string kluc_na_serveri(const std::string& host, uint16_t port, const std::string& pouzivatel,
                            const std::string& cesta) {
    // Appended piece by piece, not "\n" + …: on that form GCC 12 warns falsely (-Wrestrict, its bug 105651).
    std::string k = std::string("\n").append(kluc_odstupu(host, port)).append("\n");
    if (!cesta.starts_with('/')) (k += '~') += pouzivatel;
    for (size_t a = 0; a < cesta.size();) {
        size_t b = cesta.find('/', a);
        if (b == std::string::npos) b = cesta.size();
        const std::string_view cast(cesta.data() + a, b - a);
        if (!cast.empty() && cast != ".") (k += '/') += cast;
        a = b + 1;
    }
    return k;
}
}  // namespace

Vysledok<ZapisDoSuboru> ZapisDoSuboru::zaber_kluc(std::string kluc, const std::string& cesta, const char* smer) {
    std::lock_guard z(zapisovane_zamok());
    if (!zapisovane().insert(kluc).second)
        return chyba_cesty(cesta, chyba(std::string("do tohto súboru práve ") + smer +
                                            " iný prenos — počkaj, kým sa skončí",
                                        DruhChyby::odmietnute));
    return ZapisDoSuboru(std::move(kluc));
}

Vysledok<ZapisDoSuboru> ZapisDoSuboru::zaber(const std::string& lokalna) {
    return zaber_kluc(kluc_suboru(lokalna), lokalna, "sťahuje");
}

Vysledok<ZapisDoSuboru> ZapisDoSuboru::zaber_na_serveri(const std::string& host, uint16_t port,
                                                        const std::string& pouzivatel, const std::string& vzdialena) {
    return zaber_kluc(kluc_na_serveri(host, port, pouzivatel, vzdialena), vzdialena, "nahráva");
}

ZapisDoSuboru::~ZapisDoSuboru() {
    if (!kluc_) return;
    std::lock_guard z(zapisovane_zamok());
    zapisovane().erase(*kluc_);
}

}  // namespace tarvenida
