#include "spojenia/spojenie.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>
#include <vector>

#include "zaklad/text.h"
#include "zaklad/udalosti.h"

namespace tarvenida {

// ---------------------------------------------------------------- state

void Stav::nastav_hlasenie(HlasenieStavu h) {
    std::call_once(hlasenie_raz_, [&] {
        hlasenie_ = std::move(h);
        hlasenie_nastavene_.store(true, std::memory_order_release);
    });
}

const HlasenieStavu* Stav::hlasenie_stavu() const {
    return hlasenie_nastavene_.load(std::memory_order_acquire) ? &hlasenie_ : nullptr;
}

namespace {
// The state lives until the process ends and is never destroyed: tearing down open sessions
// from a static destructor would run after OpenSSL and libssh have shut down.
std::atomic<Stav*> spravovany_stav{nullptr};
std::once_flag stav_raz;
}  // namespace

void spravuj_stav(std::unique_ptr<Stav> s) {
    std::call_once(stav_raz, [&] { spravovany_stav.store(s.release()); });
}

Stav& stav() {
    Stav* s = spravovany_stav.load();
    if (!s) {
        std::fprintf(stderr, "state() called before manage() for tarvenida_lib::Stav\n");
        std::abort();
    }
    return *s;
}

// ---------------------------------------------------------------- time

namespace {

class SkutocneHodiny : public Hodiny {
public:
    Cas teraz() override { return std::chrono::steady_clock::now(); }
    void spi(Trvanie d) override {
        if (d > Trvanie::zero()) std::this_thread::sleep_for(d);
    }
};

std::mutex hodiny_zamok;
std::shared_ptr<Hodiny>& aktivne_hodiny() {
    static std::shared_ptr<Hodiny> h = std::make_shared<SkutocneHodiny>();
    return h;
}
std::shared_ptr<Hodiny> hodiny() {
    std::lock_guard z(hodiny_zamok);
    return aktivne_hodiny();
}

std::mutex casovanie_zamok;
Casovanie& aktivne_casovanie() {
    static Casovanie c;
    return c;
}

}  // namespace

Cas teraz() { return hodiny()->teraz(); }
void spi(Trvanie d) { hodiny()->spi(d); }

void nastav_hodiny(std::shared_ptr<Hodiny> h) {
    std::lock_guard z(hodiny_zamok);
    aktivne_hodiny() = h ? std::move(h) : std::make_shared<SkutocneHodiny>();
}

Casovanie casovanie() {
    std::lock_guard z(casovanie_zamok);
    return aktivne_casovanie();
}

void nastav_casovanie(const Casovanie& c) {
    std::lock_guard z(casovanie_zamok);
    aktivne_casovanie() = c;
}

// ---------------------------------------------------------------- login

namespace {
std::atomic<ProfilyPripojenia*> profily_pripojenia{nullptr};
}  // namespace

void nastav_profily_pripojenia(ProfilyPripojenia* p) { profily_pripojenia.store(p); }

Vysledok<std::string> ZdrojHesla::citaj() const {
    if (!profil_id) return heslo;
    ProfilyPripojenia* p = profily_pripojenia.load();
    if (!p) return Chyba{"Nepodarilo sa pripojiť: uložené pripojenia nie sú pripravené — heslo sa nedá prečítať"};
    // The profile's keychain item, read at every attempt; no item, or a keychain that can't
    // be used, fails the attempt before anything is sent.
    return p->heslo(*profil_id);
}

// ---------------------------------------------------------------- record

Spojenie::Spojenie(const KlucPrihlasenia& k, ZdrojHesla z)
    : protokol(k.protokol),
      host(k.host),
      pouzivatel(k.pouzivatel),
      port(k.port),
      zdroj_hesla(std::move(z)),
      posledne_pouzitie(teraz()),
      odstup(casovanie().odstup),
      udrziavanie(casovanie().udrziavanie_ssh) {}

// ---------------------------------------------------------------- table

bool rovnake_prihlasenie(const KlucPrihlasenia& k, const OtvoreneSpojenie& e) {
    return k.port == e.port && k.protokol == e.protokol && k.host == e.host && k.pouzivatel == e.pouzivatel;
}

Vysledok<std::shared_ptr<Spojenie>> spojenie_podla_id(Stav& stav, uint32_t id) {
    std::lock_guard z(stav.spojenia_zamok);
    auto it = stav.spojenia.find(id);
    if (it == stav.spojenia.end()) return chyba("spojenie už nie je otvorené", DruhChyby::strata_spojenia);
    return it->second.spojenie;
}

namespace {
// The caller holds the table lock.
std::optional<std::pair<uint32_t, std::shared_ptr<Spojenie>>> najdi_v_tabulke(
    const std::map<uint32_t, OtvoreneSpojenie>& tabulka, const KlucPrihlasenia& k) {
    const std::pair<const uint32_t, OtvoreneSpojenie>* najlepsie = nullptr;
    for (const auto& polozka : tabulka) {
        if (!rovnake_prihlasenie(k, polozka.second)) continue;
        // Front-end entries before Claude entries, then the lowest id (the map is ordered by id).
        if (!najlepsie || (najlepsie->second.pre_claude && !polozka.second.pre_claude)) najlepsie = &polozka;
    }
    if (!najlepsie) return std::nullopt;
    return std::make_pair(najlepsie->first, najlepsie->second.spojenie);
}
}  // namespace

std::optional<std::pair<uint32_t, std::shared_ptr<Spojenie>>> najdi_spojenie(Stav& stav, const KlucPrihlasenia& k) {
    std::lock_guard z(stav.spojenia_zamok);
    return najdi_v_tabulke(stav.spojenia, k);
}

void prevezmi_spojenie(Stav& stav, uint32_t id) {
    std::lock_guard z(stav.spojenia_zamok);
    auto it = stav.spojenia.find(id);
    if (it != stav.spojenia.end()) it->second.pre_claude = false;
}

std::pair<uint32_t, std::shared_ptr<Spojenie>> zaregistruj_spojenie(Stav& stav, std::shared_ptr<Spojenie> s,
                                                                     bool pre_claude) {
    uint32_t id = stav.nove_id();
    if (const HlasenieStavu* h = stav.hlasenie_stavu()) {
        auto z = zamkni(*s);
        s->hlasenie = [h = *h, id](const ZmenaSpojenia& zmena) { h(id, zmena); };
    }
    OtvoreneSpojenie e{s->protokol, s->host, s->pouzivatel, s->port, s, pre_claude};
    std::lock_guard z(stav.spojenia_zamok);
    stav.spojenia[id] = std::move(e);
    return {id, std::move(s)};
}

std::optional<OtvoreneSpojenie> odober_spojenie(std::map<uint32_t, OtvoreneSpojenie>& tabulka, uint32_t id) {
    auto it = tabulka.find(id);
    if (it == tabulka.end()) return std::nullopt;
    OtvoreneSpojenie e = std::move(it->second);
    tabulka.erase(it);
    return e;
}

void posli_zmenu(const Spojenie& s, ZmenaSpojenia z) {
    if (s.hlasenie) s.hlasenie(z);
}

// ---------------------------------------------------------------- connecting

namespace {

// Per server (by the spacing key): the time of the last attempt and the gate that admits one
// attempt to it at a time. Never pruned. A slow or dead server holds back only attempts to
// itself; every other server's attempts go on meanwhile.
struct BranaServera {
    std::optional<Cas> posledny;
    std::mutex brana;
};
struct OdstupyServerov {
    std::mutex zamok;
    std::map<std::string, BranaServera> servery;
};
OdstupyServerov& odstupy_serverov() {
    static OdstupyServerov o;
    return o;
}

// What is left of the server's spacing; the caller holds the map's lock.
Trvanie zvysok_odstupu(const BranaServera& server, Trvanie odstup) {
    if (!server.posledny) return Trvanie::zero();
    const Trvanie od_vtedy = teraz() - *server.posledny;
    return od_vtedy < odstup ? odstup - od_vtedy : Trvanie::zero();
}

// The server's gate admits one attempt at a time, not one wait: the spacing is waited out
// before the gate. The gate taken, the spacing is read again (another attempt to the server
// may have started meanwhile) and this attempt's start recorded; the answer holds the gate.
// `bez_odstupu` passes the spacing by and only takes the gate.
std::unique_lock<std::mutex> pusti_pokus(const Spojenie& s, bool bez_odstupu) {
    auto& o = odstupy_serverov();
    BranaServera* server;
    {
        std::lock_guard z(o.zamok);
        server = &o.servery[kluc_odstupu(s.host, s.port)];  // a map's entries stay where they are
    }
    for (;;) {
        const Trvanie odstup = bez_odstupu ? Trvanie::zero() : s.odstup;
        Trvanie cakanie;
        {
            std::lock_guard z(o.zamok);
            cakanie = zvysok_odstupu(*server, odstup);
        }
        if (cakanie > Trvanie::zero()) spi(cakanie);
        std::unique_lock brana(server->brana);
        std::lock_guard z(o.zamok);
        if (zvysok_odstupu(*server, odstup) > Trvanie::zero()) continue;
        server->posledny = teraz();
        return brana;
    }
}

}  // namespace

std::string kluc_odstupu(std::string_view host, uint16_t port) {
    return male_pismena(orez_medzery(host)) + ":" + std::to_string(port);
}

Vysledok<void> pripoj_spojenie(Spojenie& s, bool bez_odstupu) {
    // 1. Back-off: refused at once, nothing changes, the gate is not taken.
    Cas t = teraz();
    if (s.dalsi_pokus && *s.dalsi_pokus > t) {
        auto zostava = std::chrono::duration_cast<std::chrono::seconds>(*s.dalsi_pokus - t).count();
        if (zostava < 1) zostava = 1;
        return chyba("Nepodarilo sa pripojiť: " + s.posledna_chyba + " (ďalší pokus najskôr o " +
                         std::to_string(zostava) + " s — server chránim pred opakovanými pokusmi)",
                     DruhChyby::strata_spojenia);
    }
    // A record that `odpoj` ended while a command ran on it connects no more.
    if (s.prerusenie->prerusene()) return chyba("spojenie už nie je otvorené", DruhChyby::strata_spojenia);
    // 2. The password, read afresh at every attempt, before the gate.
    SKUS_DO(const std::string heslo, s.zdroj_hesla.citaj());

    // 3.-4. The spacing waited out, then one attempt at a time to this server, to the end of
    // the bookkeeping.
    const auto brana = pusti_pokus(s, bez_odstupu);
    Vysledok<NoveSedenie> v =
        otvor_sedenie(s.protokol, s.host, s.port, s.pouzivatel, heslo, s.udrziavanie, s.prerusenie);  // 5.

    if (!v.ok()) {  // 6.
        const auto pauzy = casovanie().pauzy;
        s.dalsi_pokus = teraz() + pauzy[std::min<size_t>(s.zlyhania, pauzy.size() - 1)];
        ++s.zlyhania;
        s.posledna_chyba = v.chyba();
        // A changed server key goes to the user as it is: the page asks whether to trust it.
        if (v.chyba_hodnota().druh == DruhChyby::zmeneny_kluc_servera) return v.chyba_hodnota();
        std::string text = "Nepodarilo sa pripojiť: " + v.chyba();
        posli_zmenu(s, {ZmenaSpojenia::Zlyhalo{text}});
        return chyba(std::move(text), DruhChyby::strata_spojenia);
    }
    NoveSedenie& n = v.hodnota();  // 7.
    if (n.algoritmy_ssh) std::tie(s.vymena_klucov, s.sifra) = *n.algoritmy_ssh;
    s.sedenie = std::move(n.sedenie);
    s.zlyhania = 0;
    s.dalsi_pokus.reset();
    s.posledna_chyba.clear();
    s.posledne_pouzitie = teraz();
    return {};
}

Vysledok<std::shared_ptr<Spojenie>> nove_spojenie(const KlucPrihlasenia& k, ZdrojHesla z) {
    auto s = std::make_shared<Spojenie>(k, std::move(z));
    auto zamok = zamkni(*s);
    SKUS(pripoj_spojenie(*s));
    return s;
}

// ---------------------------------------------------------------- lost connections

namespace {
// The first `n` characters (not bytes) of a text.
std::string prvych_znakov(std::string_view s, size_t n) {
    size_t znakov = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (znakov == n) return std::string(s.substr(0, i));
        ++znakov;
    }
    return std::string(s);
}
}  // namespace

bool je_vypadok(std::string_view chyba) { return text_vypadku(chyba); }

bool je_vypadok(const Chyba& chyba) {
    if (chyba.druh != DruhChyby::neurceny) return chyba.druh == DruhChyby::strata_spojenia;
    return je_vypadok(chyba.text);
}

bool je_strata_spojenia(const Spojenie& s, const Chyba& chyba) {
    return s.sedenie.prazdne() || je_vypadok(chyba) || s.sedenie.mrtve();
}

Vysledok<void> zabezpec_spojenie(Spojenie& s) {
    if (s.sedenie.mrtve()) {
        s.sedenie = Sedenie();  // dropped without a goodbye: there is nobody to say it to
        posli_zmenu(s, {ZmenaSpojenia::Obnovujem{"Spojenie sa prerušilo — pripájam znova…"}});
    } else if (!s.sedenie.prazdne() && s.sedenie->vymenit()) {
        // Not a loss: closed with its goodbye before the new login opens, which takes its
        // place unannounced. The spacing guards a server against repeated failed attempts;
        // this login worked, so its successor does not wait for it.
        s.sedenie.zavri();
        return pripoj_spojenie(s, true);
    }
    if (!s.sedenie.prazdne()) return {};
    SKUS(pripoj_spojenie(s));
    ++s.obnovenia;
    posli_zmenu(s, {ZmenaSpojenia::Obnovene{}});
    return {};
}

void prerus_spojenie(Spojenie& s, std::string_view dovod) {
    Sedenie stare = std::move(s.sedenie);
    stare.zavri_po_strate();
    posli_zmenu(s, {ZmenaSpojenia::Obnovujem{"Spojenie sa prerušilo (" + prvych_znakov(dovod, 160) +
                                             ") — pripájam znova…"}});
}

void zavri_spojenie(Spojenie& s) {
    Sedenie stare = std::move(s.sedenie);
    stare.zavri();
}

Vysledok<void> detail::s_obnovou(Spojenie& s, const std::function<Vysledok<void>(VzdialeneSedenie&)>& poziadavka,
                                 const Obnova& obnova) {
    bool opakovane = false;
    for (;;) {
        SKUS(zabezpec_spojenie(s));
        Vysledok<void> v = poziadavka(*s.sedenie);
        if (v.ok()) {
            s.posledne_pouzitie = teraz();
            return v;
        }
        std::string e = v.chyba();
        if (!(obnova.je_strata ? obnova.je_strata(v.chyba_hodnota()) : je_strata_spojenia(s, v.chyba_hodnota()))) {
            s.posledne_pouzitie = teraz();
            return v;
        }
        if (s.prerusenie->prerusene()) {
            // `odpoj` ended the connection under the request: it fails as it failed.
            Sedenie stare = std::move(s.sedenie);
            stare.zavri_po_strate();
            return v;
        }
        prerus_spojenie(s, e);
        if (opakovane) return chyba(chyba_druhej_straty(e), DruhChyby::strata_spojenia);
        opakovane = true;
        if (obnova.pred_opakovanim) SKUS(obnova.pred_opakovanim());
    }
}

std::string chyba_druhej_straty(const std::string& e) {
    return "Spojenie sa prerušilo a ani po novom pripojení to nešlo: " + e;
}

// ---------------------------------------------------------------- commands

Json zabezpecenie(const Spojenie& s) {
    auto zaznam = [](const char* uroven, const char* popis, std::string detail) {
        Json j = Json::object();
        j["uroven"] = uroven;
        j["popis"] = popis;
        j["detail"] = std::move(detail);
        return j;
    };
    if (s.protokol == "ftp")
        return zaznam("nesifrovane", "Nešifrované — heslo aj súbory idú otvorene",
                      "Obyčajné FTP. Ak to server vie, prepni na SFTP alebo FTPS.");
    if (s.protokol == "ftps")
        return zaznam("klasicke", "Šifrované klasicky (TLS)", "FTPS cez systémové TLS — post-kvantové zatiaľ nie");
    std::string detail = "SSH · výmena kľúčov " + s.vymena_klucov + " · šifra " + s.sifra;
    if (s.vymena_klucov.find("mlkem") != std::string::npos || s.vymena_klucov.find("sntrup") != std::string::npos)
        return zaznam("pq", "Post-kvantové šifrovanie (ML-KEM)", std::move(detail));
    return zaznam("klasicke", "Šifrované klasicky — server post-kvantovú výmenu nepodporuje", std::move(detail));
}

Vysledok<Json> pripoj(Stav& stav, const Prihlasenie& p) {
    if (p.profil_id) {
        // A missing or unreadable store, or no such profile, lets the login pass.
        ProfilyPripojenia* profily = profily_pripojenia.load();
        if (profily && profily->pozastaveny(*p.profil_id))
            return Chyba{"Pripojenie je v Narime pozastavené — obnov ho v Narimo → Nastavenia → Tarvenida."};
    }
    if (p.protokol != "ftp" && p.protokol != "ftps" && p.protokol != "sftp")
        return Chyba{"neznámy protokol " + p.protokol};

    ZdrojHesla zdroj = p.heslo && !p.heslo->empty() ? ZdrojHesla::ulozene(*p.heslo)
                       : p.profil_id               ? ZdrojHesla::z_profilu(*p.profil_id)
                                                   : ZdrojHesla::ulozene("");
    KlucPrihlasenia kluc{p.protokol, p.host, p.pouzivatel, p.port};

    // An open connection of the login, or the attempt another `pripoj` of it is making, or
    // this call's own attempt: looked up and claimed under one hold of the table lock.
    std::optional<std::pair<uint32_t, std::shared_ptr<Spojenie>>> najdene;
    std::shared_future<PripojenieLoginu> cudzi_pokus;
    std::promise<PripojenieLoginu> moj_pokus;
    {
        std::lock_guard z(stav.spojenia_zamok);
        najdene = najdi_v_tabulke(stav.spojenia, kluc);
        if (!najdene) {
            if (auto it = stav.pripajane.find(kluc); it != stav.pripajane.end())
                cudzi_pokus = it->second;
            else
                stav.pripajane.emplace(kluc, moj_pokus.get_future().share());
        }
    }
    if (cudzi_pokus.valid()) {
        const PripojenieLoginu& jeho = cudzi_pokus.get();
        if (!jeho.ok()) return jeho.chyba_hodnota();
        najdene = jeho.hodnota();
    }

    uint32_t id;
    std::shared_ptr<Spojenie> s;
    if (najdene) {
        std::tie(id, s) = std::move(*najdene);
        prevezmi_spojenie(stav, id);
        auto z = zamkni(*s);
        s->zdroj_hesla = std::move(zdroj);  // takes effect at the next connection attempt
    } else {
        // The claim ends on every way out, an exception's too: an attempt that ended, however,
        // never leaves the logins waiting for it (nor a later one finding its claim).
        struct Narok {
            Stav& stav;
            const KlucPrihlasenia& kluc;
            std::promise<PripojenieLoginu>& pokus;
            std::optional<PripojenieLoginu> vysledok;
            ~Narok() {
                // Registered first: from now on a new `pripoj` finds the connection in the table.
                {
                    std::lock_guard z(stav.spojenia_zamok);
                    stav.pripajane.erase(kluc);
                }
                pokus.set_value(vysledok ? std::move(*vysledok)
                                         : PripojenieLoginu(Chyba{"Nepodarilo sa pripojiť: pokus sa nedokončil"}));
            }
        } narok{stav, kluc, moj_pokus, std::nullopt};
        narok.vysledok = [&]() -> PripojenieLoginu {
            auto nove = nove_spojenie(kluc, std::move(zdroj));
            if (!nove.ok()) return nove.chyba_hodnota();
            return zaregistruj_spojenie(stav, std::move(nove.hodnota()), false);
        }();
        PripojenieLoginu vysledok = *narok.vysledok;
        if (!vysledok.ok()) return vysledok.chyba_hodnota();
        std::tie(id, s) = std::move(vysledok.hodnota());
    }

    auto z = zamkni(*s);
    Vysledok<std::string> cesta = s_obnovou(*s, [](VzdialeneSedenie& se) { return se.pracovny_priecinok(); });
    Json j = Json::object();
    j["id"] = id;
    j["cesta"] = cesta.ok() ? cesta.hodnota() : std::string("/");
    j["zabezpecenie"] = zabezpecenie(*s);
    return j;
}

void odpoj(Stav& stav, uint32_t id) {
    std::optional<OtvoreneSpojenie> e;
    {
        std::lock_guard z(stav.spojenia_zamok);
        e = odober_spojenie(stav.spojenia, id);
    }
    if (!e) return;
    Spojenie& s = *e->spojenie;
    std::unique_lock z(s.zamok, std::try_to_lock);
    if (!z.owns_lock()) {
        // A command still runs on the connection, maybe waiting for a server that never
        // answers: its sockets are shut down, so it ends now, failing as a lost link.
        s.prerusenie->prerus();
        z.lock();
    }
    zavri_spojenie(s);
}

// ---------------------------------------------------------------- keep-alive

void prejdi_spojenia(Stav& stav) {
    struct Zaznam {
        uint32_t id;
        bool pre_claude;
        std::shared_ptr<Spojenie> spojenie;
    };
    std::vector<Zaznam> snimka;
    {
        std::lock_guard z(stav.spojenia_zamok);
        for (const auto& [id, e] : stav.spojenia) snimka.push_back({id, e.pre_claude, e.spojenie});
    }
    const Casovanie c = casovanie();
    for (Zaznam& zaznam : snimka) {
        Spojenie& s = *zaznam.spojenie;
        bool odobrat = false;
        {
            std::unique_lock z(s.zamok, std::try_to_lock);
            if (!z.owns_lock()) continue;  // busy: a command, a transfer or a reconnect
            if (s.sedenie.prazdne()) continue;
            if (s.sedenie.mrtve()) {
                s.sedenie = Sedenie();
                continue;
            }
            Trvanie necinnost = teraz() - s.posledne_pouzitie;
            if (necinnost >= (zaznam.pre_claude ? c.necinnost_claude : c.necinnost)) {
                zavri_spojenie(s);
                posli_zmenu(s, {ZmenaSpojenia::Uspane{}});
                odobrat = zaznam.pre_claude;
            } else if (necinnost >= c.prah_skusky) {
                // A probe is not a use: the time of last use stays.
                if (!s.sedenie->skuska().ok()) s.sedenie = Sedenie();
            }
        }
        if (odobrat) {
            std::optional<OtvoreneSpojenie> odobrane;
            std::lock_guard z(stav.spojenia_zamok);
            odobrane = odober_spojenie(stav.spojenia, zaznam.id);
        }
    }
}

void spusti_udrziavanie() {
    spusti_ulohu([] {
        for (;;) {
            spi(casovanie().pauza_udrziavania);
            prejdi_spojenia(stav());
        }
    });
}

}  // namespace tarvenida
