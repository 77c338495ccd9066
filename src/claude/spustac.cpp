#include "claude/spustac.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "claude/dennik.h"
#include "claude/most.h"
#include "claude/nahravanie.h"
#include "claude/nastroje.h"
#include "claude/tabulka_nastrojov.h"
#include "claude/povolenie.h"
#include "spojenia/spojenie.h"
#include "udaje/zamky.h"
#include "zaklad/text.h"

namespace tarvenida {

std::atomic<uint64_t> POCITADLO_AKCII{1};

namespace {

constexpr const char* ZIADNY_PRISTUP =
    "Prístup pre Claude Code nie je zapnutý pri žiadnom pripojení (Tarvenida → Claude).";

std::string orez_2000(const std::string& s) { return std::string(orez_na_znaky(s, NAJDLHSIA_SPRAVA)); }

const JsonMapa* clen(const JsonMapa& j, const char* kluc) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(kluc);
    return it == j.end() ? nullptr : &*it;
}

// The text of one of the call's keys (a path, the profile) as Claude sent it, for a call that
// ends before its arguments, rule and paths are settled; cut like the journal cuts it.
std::string text_kluca(const JsonMapa& a, const char* kluc) {
    return kluc ? skrat_s_vypustkou(text_argumentu(a, kluc), NAJDLHSI_TEXT_ZAZNAMU) : std::string();
}

// The record's answer, with the calls waiting for their turn: while the last action has
// ended, calls may still be queued behind it.
VysledokNastroja odpoved_priebehu() {
    JsonMapa j = json_priebehu(precitaj_priebeh(), std::chrono::steady_clock::now());
    j["cakajuce_volania"] = volania_na_rade();
    return {true, zapis_pekne(j)};
}

std::string text_nezapisaneho(const std::string& dovod) { return "záznam sa nezapísal do denníka akcií: " + dovod; }

// The refusal of a change the journal can't record, with why.
Chyba nezapisatelny_dennik(const std::string& dovod) {
    return chyba("Denník akcií sa nedá zapísať (" + dovod +
                     "), preto som nič nezmenil — používateľ by túto zmenu v denníku nevidel.",
                 DruhChyby::odmietnute);
}

// A call that would change something leaves its record in the journal, where the user sees
// what Claude did: when the journal can't take a record, the call is refused before it acts.
Vysledok<void> over_dennik_pred_zmenou(const NastrojClaude& n, const ArgumentyVolania& argumenty, bool& odmietol) {
    if (!zapisuje_volanie(n, argumenty)) return {};
    auto d = dennik_prijme_zaznam();
    if (d) return {};
    odmietol = true;
    return nezapisatelny_dennik(d.chyba());
}

// Claude's change is judged against the user's locks: while their list can't be read, none is
// made, the file named.
Vysledok<void> over_zamky_pred_zmenou(const NastrojClaude& n, const ArgumentyVolania& argumenty) {
    if (!zapisuje_volanie(n, argumenty)) return {};
    auto z = zamky_citatelne();
    if (z) return {};
    return chyba("Zámky používateľa sa nedajú prečítať (" + z.chyba() +
                     "), preto som nič nezmenil — nevedel by som, čo je zamknuté.",
                 DruhChyby::odmietnute);
}

// A journal record naming what the action is: both of its records, before and after, start so.
mcp::Zaznam zaznam_akcie(const Akcia& a) {
    mcp::Zaznam z;
    z.cas = a.cas;
    z.nastroj = a.nastroj;
    z.profil = a.profil;
    z.cesta = a.cesta;
    z.id = a.id;
    z.lokalna = a.lokalna;
    return z;
}

// The record of a change about to be made, written after the approval and before it acts, with
// the room for its outcome set by: when the journal can't take it, nothing is done. Left alone
// (the program ended during the action) it says the action began and its outcome is not known.
Vysledok<void> zapis_pred_zmenou(const Akcia& a, const std::string& popis, bool& odmietol) {
    mcp::Zaznam z = zaznam_akcie(a);
    z.sprava = popis + " — akcia sa začala; jej výsledok sa do denníka nezapísal";
    auto w = zapis_zaciatok(z);
    if (w) return {};
    odmietol = true;
    return nezapisatelny_dennik(w.chyba());
}

}  // namespace

std::string text_odhadu(uint64_t s) {
    std::string t;
    if (s < 60)
        t = std::to_string(s) + " s";
    else if (s < 3600)
        t = std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    else
        t = std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
    return "asi " + t;
}

JsonMapa json_priebehu(const std::optional<PriebehAkcie>& p, std::chrono::steady_clock::time_point teraz) {
    JsonMapa j;
    if (!p) {
        j["bezi"] = false;
        j["sprava"] = "Od spustenia Tarvenide Claude ešte nič nerobil.";
        return j;
    }
    const Akcia& r = p->akcia;
    const bool bezi = r.stav == "bezi" || r.stav == "caka";
    j["bezi"] = bezi;
    j["stav"] = r.stav == "ok"         ? "hotovo"
                : r.stav == "bezi"     ? "beží"
                : r.stav == "caka"     ? "čaká na povolenie používateľa vo Tarvenidi"
                : r.stav == "zamknute" ? "zamknuté"
                                       : "chyba";
    j["nastroj"] = r.nastroj;
    j["profil"] = r.profil;
    j["cesta"] = r.cesta;
    j["zacala"] = r.cas;
    if (!bezi) {
        j["vysledok"] = r.sprava;
        if (r.trvanie_ms) j["trvanie_s"] = *r.trvanie_ms / 1000;
        return j;
    }
    uint64_t percent = 0;
    if (r.celkom > 0)
        percent = std::min<uint64_t>(100, uint64_t(std::llround(double(r.hotovo) / double(r.celkom) * 100.0)));
    j["percent"] = percent;
    j["aktualny_subor"] = r.subor;
    j["bajty"] = {{"celkom", r.celkom}, {"hotovo", r.hotovo}};
    if (r.subory_celkom > 0) {
        j["subory"] = {{"celkom", r.subory_celkom},
                       {"hotove", r.subory_hotove},
                       {"spracovane", r.subory_spracovane},
                       {"zvysne", r.subory_celkom > r.subory_spracovane ? r.subory_celkom - r.subory_spracovane : 0}};
    }
    std::chrono::nanoseconds uplynulo{0};
    if (p->zaciatok_prenosu && teraz > *p->zaciatok_prenosu) uplynulo = teraz - *p->zaciatok_prenosu;
    j["trvanie_s"] = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(uplynulo).count());
    const double t = double(uplynulo.count()) / 1e9;
    if (t >= 1.0) {
        std::optional<double> odhad;
        if (r.hotovo > 0 && r.hotovo < r.celkom)
            odhad = t * double(r.celkom - r.hotovo) / double(r.hotovo);
        if (r.subory_spracovane > 0 && r.subory_spracovane < r.subory_celkom)
            odhad = std::max(odhad.value_or(0.0),
                             t * double(r.subory_celkom - r.subory_spracovane) / double(r.subory_spracovane));
        std::optional<uint64_t> sekundy;
        if (odhad)
            sekundy = uint64_t(std::llround(*odhad));
        else if (r.celkom > 0 && r.hotovo >= r.celkom)
            sekundy = 0;
        if (sekundy) {
            j["odhad_zostava_s"] = *sekundy;
            j["odhad_zostava"] = text_odhadu(*sekundy);
        }
    }
    return j;
}

Vysledok<Pristup> vyber_pristup(const std::vector<Pristup>& pravidla, const std::string& profil) {
    std::vector<const Pristup*> zapnute;
    for (const auto& p : pravidla)
        if (p.zapnuty) zapnute.push_back(&p);
    if (zapnute.empty()) return chyba(ZIADNY_PRISTUP);
    if (!profil.empty()) {
        const std::string male = male_pismena(profil);
        for (const Pristup* p : zapnute)
            if (p->profil_id == profil || male_pismena(p->nazov) == male) return *p;
        return chyba("pripojenie „" + profil + "“ nemá prístup pre Claude Code (alebo je vypnutý)");
    }
    if (zapnute.size() == 1) return *zapnute.front();
    return chyba("povolených pripojení je viac — zadaj profil (id alebo názov z ftp_pripojenia)");
}

std::string sprava_uspechu(const std::string& nastroj, const std::string& vysledok,
                           const std::function<std::string(const JsonMapa&)>& casy_krokov) {
    JsonMapa r;
    if (auto j = citaj_mapu(vysledok)) r = std::move(*j);
    const NastrojClaude* n = najdi_nastroj(nastroj);
    return n && n->sprava ? n->sprava(r, vysledok, casy_krokov) : std::string();
}

VysledokNastroja vykonaj_nastroj(const std::string& nastroj, const JsonMapa& argumenty, KontextNastroja& kontext) {
    const NastrojClaude* n = najdi_nastroj(nastroj);
    if (n && n->okamzity) {
        if (auto k = over_argumenty(*n, argumenty); !k) return {false, k.chyba()};
        return odpoved_priebehu();
    }
    const OznamAkcie hlas = hlas_priebeh(kontext.oznam_akcie, kontext.kanal_priebehu);

    // An id that wrapped would repeat one the journal holds, and the window's rows are keyed by
    // it: with none left, nothing runs (reached only by a journal edited up to the top).
    const std::optional<uint64_t> id = dalsie_id_akcie();
    if (!id) {
        std::fprintf(stderr, "Tarvenida: %s\n", std::string(CISLA_AKCII_MINUTE).c_str());
        return {false, std::string(CISLA_AKCII_MINUTE)};
    }
    Akcia a;
    a.id = *id;
    const auto zaciatok = std::chrono::steady_clock::now();
    a.cas = miestny_cas();
    a.nastroj = nastroj;
    // What the call gave, for a call refused before its rule and paths are settled.
    a.profil = text_kluca(argumenty, "profil");
    if (n) {
        a.cesta = text_kluca(argumenty, n->vzdialeny_kluc);
        a.lokalna = text_kluca(argumenty, n->lokalny_kluc);
    }
    a.stav = "bezi";

    ProstredieNastroja env{stav(), hlas};
    bool dennik_odmietol = false;
    Vysledok<std::string> vysledok = [&]() -> Vysledok<std::string> {
        // A name no tool has is refused as such, before any rule is looked at.
        if (!n) return chyba(neznamy_nastroj(nastroj), DruhChyby::odmietnute);
        // Arguments that do not fit the tool's schema are refused before a rule is chosen or
        // the user asked: a value of the wrong type is never read as one left out. From here
        // on the call's arguments are the ones the check read.
        SKUS_DO(const ArgumentyVolania precitane, over_argumenty(*n, argumenty));
        if (n->bez_pravidla) {
            hlas(a);
            return spusti_telo(*n, env, nullptr, {}, precitane, a);
        }
        const std::string profil = precitane.text("profil");
        auto pravidla = nacitaj_pristupy();
        Vysledok<Pristup> pravidlo = pravidla ? vyber_pristup(*pravidla, profil) : pravidla.chyba_hodnota();
        if (!pravidlo) {
            a.profil = profil;
            return pravidlo.chyba_hodnota();
        }
        a.profil = pravidlo->nazov;
        hlas(a);
        // Read-only is decided here, once, before any path is looked at or the user asked.
        SKUS(over_zapis(*n, *pravidlo, precitane));

        // What the tool touches, once: the prompt, the record, the journal and the body all
        // name these paths. The tool's own checks run here too, so nothing is asked about a
        // call that would then be refused.
        SKUS_DO(const CestyVolania cesty, cesty_volania(*n, *pravidlo, precitane));
        a.cesta = cesty.vzdialena.value_or("");
        a.lokalna = cesty.lokalna ? cesty.lokalna->string() : std::string();
        SKUS(over_dennik_pred_zmenou(*n, precitane, dennik_odmietol));
        SKUS(over_zamky_pred_zmenou(*n, precitane));

        if (zapisuje_volanie(*n, precitane)) {
            const std::string w = n->slovo ? n->slovo : nastroj;
            const std::string popis = cesty.lokalna
                                          ? w + ": " + a.lokalna + " → " + (a.cesta.empty() ? "(koreň)" : a.cesta)
                                          : w + ": " + a.cesta;
            a.stav = "caka";
            hlas(a);
            const bool povolene =
                kontext.povolenie && kontext.povolenie(Ziadost{a.id, nastroj, pravidlo->nazov, popis, a.cesta, a.lokalna});
            a.stav = "bezi";
            hlas(a);
            if (!povolene)
                return chyba(
                    "Používateľ túto akciu vo Tarvenidi nepovolil (zamietol alebo neodpovedal do 2 minút) — nič som "
                    "nezmenil.");
            SKUS(zapis_pred_zmenou(a, popis, dennik_odmietol));
        }
        return spusti_telo(*n, env, &*pravidlo, cesty, precitane, a);
    }();

    a.trvanie_ms = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - zaciatok).count());
    std::string sprava;
    if (!vysledok) {
        sprava = vysledok.chyba();
        a.zamknute.clear();
        a.stav = vysledok.chyba_hodnota().druh == DruhChyby::zamok ? "zamknute" : "chyba";
    } else {
        a.stav = "ok";
        sprava = sprava_uspechu(nastroj, *vysledok, sprava_casov_krokov);
        JsonMapa r;
        if (auto j = citaj_mapu(*vysledok)) r = std::move(*j);
        // The locked paths the body skipped are in `a.zamknute`, put there as it met them.
        if (const JsonMapa* b = clen(r, "bajtov"); b && b->is_number_unsigned()) a.bajtov = b->get<uint64_t>();
        if (n && n->nahlad) {
            if (auto k = vysledok->find("\n---\n"); k != std::string::npos) {
                const std::string_view text = std::string_view(*vysledok).substr(k + 5);
                a.bajtov = text.size();
                a.nahlad = std::string(orez_na_znaky(text, 4000));
            }
        }
        if (!a.zamknute.empty()) {
            std::string zoznam;
            for (size_t i = 0; i < a.zamknute.size(); ++i) zoznam += (i ? ", " : "") + a.zamknute[i];
            sprava += " · preskočené — zamknuté: " + zoznam;
        }
    }
    a.sprava = orez_2000(sprava);

    mcp::Zaznam z = zaznam_akcie(a);
    z.ok = a.stav == "ok";
    z.sprava = a.lokalna.empty() ? sprava : "z " + a.lokalna + " · " + sprava;
    z.stav = a.stav;
    z.bajtov = a.bajtov;
    z.trvanie_ms = a.trvanie_ms;
    z.zamknute = a.zamknute;
    // The window hears when the record is lost (the refusal above already says so).
    if (auto w = zapis_zaznam(z); !w && !dennik_odmietol)
        a.sprava = orez_2000(a.sprava + " · " + text_nezapisaneho(w.chyba()));
    hlas(a);
    if (!vysledok) return {false, vysledok.chyba()};
    return {true, *vysledok};
}

void pokracuj_v_cislovani_akcii() {
    const uint64_t najvyssie = najvyssie_id_dennika();
    // Past the highest id there is none left: the counter is used up, never wrapped.
    const uint64_t dalsie = najvyssie == std::numeric_limits<uint64_t>::max() ? 0 : najvyssie + 1;
    uint64_t teraz = POCITADLO_AKCII.load();
    while (teraz != 0 && teraz <= najvyssie && !POCITADLO_AKCII.compare_exchange_weak(teraz, dalsie)) {
    }
}

std::optional<uint64_t> dalsie_id_akcie() {
    uint64_t teraz = POCITADLO_AKCII.load();
    do {
        if (teraz == 0) return std::nullopt;
    } while (!POCITADLO_AKCII.compare_exchange_weak(
        teraz, teraz == std::numeric_limits<uint64_t>::max() ? 0 : teraz + 1));
    return teraz;
}

void zaregistruj_spustac() {
    pokracuj_v_cislovani_akcii();
    zaregistruj_vykonavatela(vykonaj_nastroj);
}

}  // namespace tarvenida
