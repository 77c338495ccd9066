// The two sessions behind the one interface: FTP/FTPS and SFTP. The only place above the
// protocol clients that knows them.
#include "spojenia/sedenie.h"

#include <algorithm>
#include <exception>
#include <set>

#include "zaklad/cesta_s_nul.h"
#include "zaklad/text.h"
#include "protokoly/ftp/ftp.h"
#include "protokoly/sftp/sftp.h"
#include "spojenia/spojenie.h"
#include "spojenia/vzdialene.h"

namespace tarvenida {

Vysledok<void> VzdialeneSedenie::zmaz_subory(const std::vector<std::string>& cesty) {
    for (const std::string& c : cesty)
        if (auto v = zmaz_subor(c); !v) return chyba_cesty(c, v.chyba_hodnota());
    return {};
}

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// A rename over a target that may first remove the target: a path the clients would refuse
// (a NUL in it) is refused before anything, so the target is never removed for a rename that
// can't follow. Every single request refuses such a path in its client.
Vysledok<void> obe_cesty_sa_daju_poslat(const std::string& stara, const std::string& nova) {
    for (const auto* c : {&stara, &nova})
        SKUS(bez_nul(*c));
    return {};
}

// A resume writes only where the server's copy ends: from byte `od` of a file that has
// exactly `od` bytes. Anything else would leave a hole or overwrite bytes that are there, and
// is refused before anything is written.
Vysledok<void> nadvazuje(std::optional<uint64_t> velkost, uint64_t od) {
    if (!velkost)
        return chyba("server nepovedal, koľko má súbor bajtov, a bez toho sa nedá overiť, že nahrávanie od " +
                         std::to_string(od) + " B nadviaže — odmietol som ho, na serveri sa nič nezmenilo",
                     DruhChyby::odmietnute);
    if (*velkost != od)
        return chyba("súbor na serveri má " + std::to_string(*velkost) + " B, nie " + std::to_string(od) +
                         " B, od ktorých sa malo pokračovať — nahrávanie som odmietol, na serveri sa nič "
                         "nezmenilo",
                     DruhChyby::odmietnute);
    return {};
}

// ---------------------------------------------------------------- FTP

// A running RETR, STOR or APPE. Whatever way it ends, the closing reply is read once, so the
// control connection stays in step for the next command. A failure of the data connection is
// a connection error in the client's words, unless the server cut the connection with its own
// refusal (a full disk: 452, 552), which is then the error, with its code. A plain data
// connection that is cut ends like a whole file, so the file's size is asked around the
// transfer: before a RETR, after a STOR.
class PrenosFtp final : public CitanieZoServera, public ZapisNaServer {
public:
    PrenosFtp(FtpData d, FtpSedenie& f, std::string cesta, std::optional<uint64_t> velkost = std::nullopt,
              bool potom_rnfr = false)
        : data_(std::move(d)), f_(f), cesta_(std::move(cesta)), velkost_(velkost), potom_rnfr_(potom_rnfr) {}
    ~PrenosFtp() override { (void)dokonci(); }

    Vysledok<size_t> citaj(char* buf, size_t n) override {
        auto r = data_.citaj(buf, n);
        if (!r) return po_chybe_dat(r.chyba());
        return r;
    }
    Vysledok<void> zapis(const char* data, size_t n) override {
        auto r = data_.zapis(data, n);
        if (!r) return po_chybe_dat(r.chyba());
        return r;
    }
    std::optional<Vysledok<size_t>> zapis_zo_suboru(int fd, size_t n) override {
        auto r = data_.zapis_zo_suboru(fd, n);
        if (r && !r->ok()) return Vysledok<size_t>(po_chybe_dat(r->chyba()));
        return r;
    }
    Vysledok<void> dokonci() override {
        if (hotovo_) return {};
        hotovo_ = true;
        return data_.dokonci();
    }
    std::optional<uint64_t> velkost() const override { return velkost_; }
    Vysledok<std::optional<uint64_t>> dokonci_s_velkostou() override {
        SKUS(dokonci());
        return velkost_ftp_ak_povie(f_, cesta_, potom_rnfr_);
    }

    // SIZE; a refusal (no such command, not for this file) tells nothing, a lost connection
    // is the error.
    static Vysledok<std::optional<uint64_t>> velkost_ftp_ak_povie(FtpSedenie& f, const std::string& cesta,
                                                                  bool potom_rnfr = false) {
        auto v = velkost_ftp(f, cesta, potom_rnfr);
        if (v) return std::optional<uint64_t>(*v);
        if (f.rozbite() || je_vypadok(v.chyba_hodnota())) return v.chyba_hodnota();
        return std::optional<uint64_t>{};
    }

private:
    Chyba po_chybe_dat(const std::string& text) {
        auto koniec = dokonci();
        if (!koniec && koniec.chyba_hodnota().druh == DruhChyby::odmietnute) return koniec.chyba_hodnota();
        return strata_spojenia_ftp(text);
    }

    FtpData data_;
    FtpSedenie& f_;
    std::string cesta_;
    std::optional<uint64_t> velkost_;
    bool potom_rnfr_ = false;  // the file is renamed once its size is confirmed
    bool hotovo_ = false;
};

class SedenieFtp final : public VzdialeneSedenie {
public:
    explicit SedenieFtp(std::unique_ptr<FtpSedenie> f) : f_(std::move(f)) {}

    Vysledok<std::vector<Polozka>> zoznam(const std::string& cesta) override { return zoznam_ftp(*f_, cesta); }
    Vysledok<ZoznamNaUkazanie> zoznam_pohladu(const std::string& cesta) override {
        return zoznam_pohladu_ftp(*f_, cesta);
    }
    Vysledok<void> vytvor_priecinok(const std::string& cesta) override { return vytvor_priecinok_ftp(*f_, cesta); }
    Vysledok<void> premenuj(const std::string& stara, const std::string& nova) override {
        return premenuj_ftp(*f_, stara, nova, std::exchange(prenos_po_premenovani_, false));
    }
    Vysledok<std::string> premenuj_prepisom(const std::string& stara, const std::string& nova,
                                            bool& ciel_zmazany) override {
        SKUS(obe_cesty_sa_daju_poslat(stara, nova));
        auto r = premenuj_ftp(*f_, stara, nova, std::exchange(prenos_po_premenovani_, false));
        if (r.ok()) return std::string("premenovanie");
        if (je_vypadok(r.chyba_hodnota())) return r.chyba_hodnota();
        // A server that will not rename over a file: the target goes first.
        auto z = zmaz_subor_ftp_s_cestou(*f_, nova);
        if (z.ok()) ciel_zmazany = true;
        if (!z.ok() && je_vypadok(z.chyba_hodnota())) return z.chyba_hodnota();
        auto d = premenuj_ftp(*f_, stara, nova);
        if (!d.ok()) return d.chyba_hodnota();
        return std::string("zmazanie+premenovanie");
    }
    Vysledok<void> zmaz_subor(const std::string& cesta) override { return zmaz_subor_ftp(*f_, cesta); }
    Vysledok<void> zmaz_subory(const std::vector<std::string>& cesty) override { return zmaz_subory_ftp(*f_, cesty); }
    Vysledok<void> zmaz_priecinok(const std::string& cesta) override { return zmaz_priecinok_ftp(*f_, cesta); }

    Vysledok<void> zmaz(const std::string& cesta, bool priecinok) override {
        // FTP has no LSTAT, and a plain listing hides dot names: "DELE" removes a link (or a
        // file) and never a folder, so it is tried first. A refusal mostly means a folder; a
        // link the server would not remove, as its folder's listing shows, is still never
        // entered. A lost connection shows again in the listing that follows.
        if (priecinok) {
            const std::string vrchol = vrchol_cesty(cesta);
            auto d = zmaz_subor_ftp(*f_, vrchol);
            if (d.ok()) return {};
            if (auto k = koniec_odkazu(vrchol); k.ok() && *k) return chyba_cesty(vrchol, d.chyba_hodnota());
        }
        return zmaz_rekurzivne_po_priecinkoch(operacie_mazania(*this), cesta, priecinok);
    }

    Vysledok<uint64_t> velkost(const std::string& cesta) override { return velkost_ftp(*f_, cesta); }
    Vysledok<std::string> pracovny_priecinok() override { return aktualny_priecinok_ftp(*f_); }
    bool mena_mozu_splyvat() const override { return true; }
    Vysledok<std::optional<std::string>> skutocna_cesta(const std::string& cesta) override {
        // The folder is entered and left as a listing enters it, so that relative paths of
        // later requests still mean what they meant.
        std::optional<std::string> skutocny;
        auto v = v_priecinku_ftp(*f_, cesta, [&]() -> Vysledok<void> {
            SKUS_DO(auto p, aktualny_priecinok_ftp(*f_));
            skutocny = std::move(p);
            return {};
        });
        if (!v && (f_->rozbite() || je_vypadok(v.chyba_hodnota()))) return v.chyba_hodnota();
        return skutocny;
    }

    Vysledok<std::optional<std::string>> koniec_odkazu(const std::string& cesta) override {
        const auto [rodic, meno] = priecinok_a_meno(cesta);
        if (meno.empty()) return std::optional<std::string>();
        auto zoznam = zoznam_ftp(*f_, rodic);
        if (!zoznam) {
            if (f_->rozbite() || je_vypadok(zoznam.chyba_hodnota())) return zoznam.chyba_hodnota();
            // A folder that can't be entered holds nothing a path could reach through it (the
            // folder itself is judged as the path's next part). One entered but not listed
            // whole may hold a link by this name, and where it leads can't be told.
            SKUS_DO(const auto priecinok, skutocna_cesta(rodic));
            if (!priecinok) return std::optional<std::string>();
            return chyba(cesta + ": nedá sa zistiť, či to nie je symbolický odkaz — výpis priečinka zlyhal (" +
                             zoznam.chyba() + "), zámky tak nevedia posúdiť, kam zápis vedie, preto cezeň nič nezmením",
                         DruhChyby::odmietnute);
        }
        // A name listed twice tells no one end: judged as a link whose end is unknown.
        std::optional<std::string> koniec;
        bool inak = false;
        for (const Polozka& p : *zoznam) {
            if (p.nazov != meno) continue;
            if (!p.odkaz) {
                inak = true;
                continue;
            }
            koniec = koniec && *koniec != p.koniec_odkazu ? std::string() : p.koniec_odkazu;
        }
        if (koniec && inak) koniec = std::string();
        return koniec;
    }

    Vysledok<std::unique_ptr<CitanieZoServera>> otvor_na_citanie(const std::string& cesta, uint64_t od) override {
        SKUS_DO(auto velkost, PrenosFtp::velkost_ftp_ak_povie(*f_, cesta));
        if (od > 0) nastav_pokracovanie_ftp(*f_, od);
        auto d = zacni_stahovanie_ftp(*f_, cesta);
        if (!d) return d.chyba_hodnota();
        return std::unique_ptr<CitanieZoServera>(std::make_unique<PrenosFtp>(std::move(*d), *f_, cesta, velkost));
    }
    Vysledok<std::unique_ptr<ZapisNaServer>> otvor_na_zapis(const std::string& cesta, uint64_t od) override {
        // APPE adds at the file's end whatever the offset: a resume goes on only where the
        // server's file ends exactly at the offset, else the bytes would land elsewhere and
        // leave a file that is no version of the source. Refused before anything is written.
        if (od > 0) {
            SKUS_DO(auto velkost, PrenosFtp::velkost_ftp_ak_povie(*f_, cesta));
            SKUS(nadvazuje(velkost, od));
        }
        const std::string ohlasene = std::exchange(premenuje_sa_, std::string());
        const bool premenuje_sa = od == 0 && ohlasene == cesta;
        auto d = zacni_nahravanie_ftp(*f_, cesta, od > 0);
        if (!d) return d.chyba_hodnota();
        return std::unique_ptr<ZapisNaServer>(
            std::make_unique<PrenosFtp>(std::move(*d), *f_, cesta, std::nullopt, premenuje_sa));
    }
    void premenuje_sa_po_zapise(const std::string& cesta) override { premenuje_sa_ = cesta; }
    void prenos_po_premenovani() override { prenos_po_premenovani_ = true; }
    size_t kus() const override { return KUS_FTP; }

    Vysledok<void> skuska() override { return noop_ftp(*f_); }
    // A broken control connection shows at its next exchange.
    bool mrtve() override { return false; }
    bool rozbite() override { return f_->rozbite(); }
    bool vymenit() override { return f_->treba_nove_prihlasenie(); }
    void zavri() override { (void)zavri_ftp(*f_); }  // QUIT; its answer does not matter
    void zavri_po_strate() override {}

private:
    std::unique_ptr<FtpSedenie> f_;
    std::string premenuje_sa_;  // `premenuje_sa_po_zapise`, until the write it names opens
    bool prenos_po_premenovani_ = false;  // until the next rename
};

// ---------------------------------------------------------------- SFTP

// Every SFTP failure goes through `text_chyby_sftp`, which marks a session that has ended as
// dead; the retry rule then reads the failure as a lost link.

class CitanieSftp final : public CitanieZoServera {
public:
    CitanieSftp(std::unique_ptr<SuborSftp> f, SftpSedenie& s) : f_(std::move(f)), s_(s) {}

    Vysledok<size_t> citaj(char* buf, size_t n) override {
        if (!f_) return size_t{0};
        auto r = f_->citaj(reinterpret_cast<uint8_t*>(buf), n);
        if (!r) return text_chyby_sftp(r.chyba_hodnota(), s_);
        return r;
    }
    // The handle is closed without waiting for the server's answer: nothing depends on it.
    Vysledok<void> dokonci() override {
        f_.reset();
        return {};
    }

private:
    std::unique_ptr<SuborSftp> f_;
    SftpSedenie& s_;
};

class ZapisSftp final : public ZapisNaServer {
public:
    ZapisSftp(std::unique_ptr<SuborSftp> f, SftpSedenie& s) : f_(std::move(f)), s_(s) {}

    Vysledok<void> zapis(const char* data, size_t n) override {
        auto r = f_->zapis(reinterpret_cast<const uint8_t*>(data), n);
        if (!r) return text_chyby_sftp(r.chyba_hodnota(), s_);
        return r;
    }
    // Closes the handle behind the writes in flight and waits for all their answers.
    Vysledok<void> dokonci() override {
        auto r = f_->dokonci();
        if (!r) return text_chyby_sftp(r.chyba_hodnota(), s_);
        return r;
    }
    Vysledok<std::optional<uint64_t>> dokonci_s_velkostou() override {
        auto r = f_->dokonci_s_velkostou();
        if (!r) return text_chyby_sftp(r.chyba_hodnota(), s_);
        return r;
    }

private:
    std::unique_ptr<SuborSftp> f_;
    SftpSedenie& s_;
};

// It keeps the client, not the session: a session replaced after a loss is gone by the time
// the answer is read, and a broken client marks its session dead at that session's next use.
class OdlozenaOdpovedSftp final : public OdlozenaOdpoved {
public:
    explicit OdlozenaOdpovedSftp(std::unique_ptr<OdpovedVopred> o) : o_(std::move(o)) {}
    Vysledok<void> vysledok() override { return o_->stav(); }

private:
    std::unique_ptr<OdpovedVopred> o_;
};

class SedenieSftp final : public VzdialeneSedenie {
public:
    explicit SedenieSftp(std::unique_ptr<SftpSedenie> s) : s_(std::move(s)) {}
    ~SedenieSftp() override = default;

    Vysledok<std::vector<Polozka>> zoznam(const std::string& cesta) override { return zoznam_sftp(*s_, cesta); }
    Vysledok<void> vytvor_priecinok(const std::string& cesta) override { return vytvor_priecinok_sftp(*s_, cesta); }
    Vysledok<void> premenuj(const std::string& stara, const std::string& nova) override {
        return premenuj_sftp(*s_, stara, nova);
    }
    Vysledok<std::string> premenuj_prepisom(const std::string& stara, const std::string& nova,
                                            bool& ciel_zmazany) override {
        SKUS(obe_cesty_sa_daju_poslat(stara, nova));
        return premenuj_prepisom_sftp(*s_, stara, nova, [](const Chyba& c) { return je_vypadok(c); },
                                      &ciel_zmazany);
    }
    Vysledok<void> zmaz_subor(const std::string& cesta) override { return zmaz_sftp(*s_, cesta); }
    Vysledok<void> zmaz_priecinok(const std::string& cesta) override { return zmaz_priecinok_sftp(*s_, cesta); }

    Vysledok<void> zmaz(const std::string& cesta, bool priecinok) override {
        if (!priecinok) return zmaz_sftp_s_cestou(*s_, cesta);
        // An LSTAT that fails decides nothing: the listing that follows reports it.
        const std::string vrchol = vrchol_cesty(cesta);
        if (auto odkaz = je_odkaz_sftp(*s_, vrchol); odkaz.ok() && *odkaz) return zmaz_sftp_s_cestou(*s_, vrchol);
        return zmaz_rekurzivne_subory_najprv(operacie_mazania(*this), cesta);
    }

    Vysledok<uint64_t> velkost(const std::string& cesta) override { return velkost_sftp(*s_, cesta); }
    Vysledok<std::string> pracovny_priecinok() override { return skutocna_cesta_sftp(*s_, "."); }
    bool mena_mozu_splyvat() const override { return false; }
    Vysledok<std::optional<std::string>> skutocna_cesta(const std::string& cesta) override {
        auto r = skutocna_cesta_sftp(*s_, cesta);
        if (r) return std::optional<std::string>(std::move(*r));
        if (mrtve() || je_vypadok(r.chyba_hodnota())) return r.chyba_hodnota();
        return std::optional<std::string>();
    }

    Vysledok<std::optional<std::string>> koniec_odkazu(const std::string&) override {
        return std::optional<std::string>();
    }

    Vysledok<std::unique_ptr<CitanieZoServera>> otvor_na_citanie(const std::string& cesta, uint64_t od) override {
        auto f = otvor_subor_sftp(*s_, cesta, sftp::PF_READ);
        if (!f) return f.chyba_hodnota();
        if (od > 0) (*f)->posun(od);
        return std::unique_ptr<CitanieZoServera>(std::make_unique<CitanieSftp>(std::move(*f), *s_));
    }
    Vysledok<std::unique_ptr<ZapisNaServer>> otvor_na_zapis(const std::string& cesta, uint64_t od) override {
        // Every write request names its offset; a resume opens without the append flag, under
        // which the server would put each write at the file's end whatever it names.
        if (od > 0) {
            SKUS_DO(const uint64_t velkost, velkost_sftp(*s_, cesta));
            SKUS(nadvazuje(velkost, od));
        }
        const uint32_t priznaky = od > 0                     ? sftp::PF_WRITE
                                  : nove_.erase(cesta) > 0 ? NOVY_SUBOR
                                                           : (sftp::PF_WRITE | sftp::PF_CREAT | sftp::PF_TRUNC);
        auto f = otvor_subor_sftp(*s_, cesta, priznaky);
        if (!f) return f.chyba_hodnota();
        if (od > 0) (*f)->posun(od);
        return std::unique_ptr<ZapisNaServer>(std::make_unique<ZapisSftp>(std::move(*f), *s_));
    }
    void zalozi_novy(const std::string& cesta) override { nove_.insert(cesta); }
    bool otvara_vopred() const override { return true; }
    bool otvor_na_zapis_vopred(const std::string& cesta) override {
        if (!s_ || !s_->klient || !s_->klient->otvor_vopred(cesta, NOVY_SUBOR)) return false;
        nove_.insert(cesta);
        return true;
    }
    bool zrus_otvorenie_vopred(const std::string& cesta) override {
        nove_.erase(cesta);
        return s_ && s_->klient && s_->klient->zrus_vopred(cesta);
    }
    std::unique_ptr<OdlozenaOdpoved> premenuj_vopred(const std::string& stara, const std::string& nova) override {
        if (!s_ || !s_->klient) return nullptr;
        auto o = s_->klient->premenuj_vopred(stara, nova);
        if (!o) return nullptr;
        return std::make_unique<OdlozenaOdpovedSftp>(std::move(o));
    }
    // Whole write requests per chunk: the upload then sends no short request between them.
    size_t kus() const override { return s_ && s_->klient ? s_->klient->kus_zapisu(KUS_SFTP) : KUS_SFTP; }

    Vysledok<void> skuska() override {
        auto r = skutocna_cesta_sftp(*s_, ".");
        if (!r.ok()) return r.chyba_hodnota();
        return {};
    }
    bool mrtve() override { return s_ && s_->je_mrtve(); }
    bool rozbite() override { return mrtve(); }
    void zavri() override { zavri_sftp(std::move(s_)); }
    void zavri_po_strate() override { zavri_sftp(std::move(s_)); }

private:
    static constexpr uint32_t NOVY_SUBOR = sftp::PF_WRITE | sftp::PF_CREAT | sftp::PF_EXCL;
    std::unique_ptr<SftpSedenie> s_;
    std::set<std::string> nove_;  // `zalozi_novy`, until the write it names opens
};

}  // namespace

bool nepovolene_serverom(const Chyba& c) {
    if (urceny_druh(c) != DruhChyby::odmietnute) return false;
    switch (c.kod) {
    // SFTP status codes
    case sftp::FX_PERMISSION_DENIED:
    case sftp::FX_OP_UNSUPPORTED:
    // FTP replies
    case 500: case 501: case 502: case 504: case 530: case 532: case 550: case 553:
        return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- opening

Vysledok<NoveSedenie> otvor_sedenie(const std::string& protokol, const std::string& host, uint16_t port,
                                    const std::string& pouzivatel, const std::string& heslo,
                                    std::chrono::nanoseconds udrziavanie,
                                    std::shared_ptr<PrerusenieSoketov> prerusenie) {
    const Casovanie c = casovanie();
    try {
        if (protokol == "ftp" || protokol == "ftps") {
            FtpLimity limity;
            limity.pripojenie = duration_cast<milliseconds>(c.ftp_pripojenie);
            limity.citanie_zapis = duration_cast<milliseconds>(c.ftp_citanie_zapis);
            limity.celkom = duration_cast<milliseconds>(c.limit_ftp);
            limity.zoznam = duration_cast<milliseconds>(c.ftp_zoznam);
            auto r = pripoj_ftp(host, port, pouzivatel, heslo, protokol == "ftps", limity, std::move(prerusenie));
            if (!r.ok()) return r.chyba_hodnota();
            return NoveSedenie{Sedenie(std::make_unique<SedenieFtp>(std::move(r.hodnota()))), std::nullopt};
        }
        // The session bounds the whole SFTP attempt by the limit (25 s) and names it.
        if (protokol == "sftp") {
            auto r = pripoj_sftp(host, port, pouzivatel, heslo, duration_cast<milliseconds>(udrziavanie),
                                 duration_cast<milliseconds>(c.limit_sftp), std::move(prerusenie));
            if (!r.ok()) return r.chyba_hodnota();
            auto algoritmy = std::make_pair(r.hodnota()->vymena_klucov, r.hodnota()->sifra);
            return NoveSedenie{Sedenie(std::make_unique<SedenieSftp>(std::move(r.hodnota()))), std::move(algoritmy)};
        }
    } catch (const std::exception& e) {
        return Chyba{e.what()};
    }
    return Chyba{"neznámy protokol " + protokol};
}

}  // namespace tarvenida
