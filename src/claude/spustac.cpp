#include "claude/spustac.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>

#include "claude/cesty_pravidla.h"
#include "claude/dennik.h"
#include "claude/nastroje.h"
#include "claude/povolenie.h"
#include "spojenia/spojenie.h"
#include "zaklad/text.h"

namespace tarvenida {

std::atomic<uint64_t> POCITADLO_AKCII{1};

namespace {

constexpr const char* ZIADNY_PRISTUP =
    "Prístup pre Claude Code nie je zapnutý pri žiadnom pripojení (Tarvenida → Claude).";
constexpr const char* KLUCE_CESTY[] = {"cesta", "vzdialena", "vzdialeny_priecinok"};
constexpr const char* KLUCE_LOKALNEJ[] = {"lokalna", "lokalny_priecinok"};

std::mutex nahravanie_zamok;
std::shared_ptr<const Nahravanie> nahravanie;

std::shared_ptr<const Nahravanie> aktualne_nahravanie() {
    std::lock_guard z(nahravanie_zamok);
    return nahravanie;
}

const char* popis_nastroja(const std::string& nastroj) {
    if (nastroj == "ftp_nahraj") return "nahrať";
    if (nastroj == "ftp_nahraj_balik") return "nahrať priečinok";
    if (nastroj == "ftp_vycisti_cache") return "vymazať obsah cache";
    return nullptr;
}

std::string prvy_z(const JsonMapa& a, const auto& kluce) {
    for (const char* k : kluce)
        if (auto t = text_argumentu(a, k); !t.empty()) return t;
    return {};
}

bool je_pravda(const JsonMapa& a, const char* kluc) {
    if (!a.is_object()) return false;
    auto it = a.find(kluc);
    return it != a.end() && it->is_boolean() && it->get<bool>();
}

const JsonMapa* clen(const JsonMapa& j, const char* kluc) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(kluc);
    return it == j.end() ? nullptr : &*it;
}

size_t pocet_prvkov(const JsonMapa& j, const char* kluc) {
    const JsonMapa* c = clen(j, kluc);
    return c && c->is_array() ? c->size() : 0;
}

std::string hodnota_json(const JsonMapa& j, const char* kluc) {
    const JsonMapa* c = clen(j, kluc);
    return c ? zapis(*c) : "null";
}

std::string prvy_riadok(const std::string& text) {
    return std::string(orez_na_znaky(std::string_view(text).substr(0, text.find('\n')), 200));
}

std::string orez_2000(const std::string& s) { return std::string(orez_na_znaky(s, NAJDLHSIA_SPRAVA)); }

// The locked paths a report skipped, as the window lists them.
std::vector<std::string> zamknute_zo_spravy(const JsonMapa& sprava) {
    std::vector<std::string> v;
    const JsonMapa* p = clen(sprava, "preskocene");
    if (!p || !p->is_array()) return v;
    static const std::string pripona = " (zamknuté vo Tarvenidi)";
    for (const auto& e : *p) {
        if (e.is_string()) {
            std::string t = e.get<std::string>();
            if (t.find("zamknuté") == std::string::npos) continue;
            while (t.ends_with(pripona)) t.resize(t.size() - pripona.size());
            v.push_back(std::move(t));
        } else if (e.is_object()) {
            const JsonMapa* d = clen(e, "dovod");
            if (!d || !d->is_string() || d->get<std::string>().find("amknut") == std::string::npos) continue;
            const JsonMapa* c = clen(e, "cesta");
            v.push_back(c && c->is_string() ? c->get<std::string>() : std::string());
        }
    }
    return v;
}

VysledokNastroja odpoved_priebehu() {
    return {true, zapis_pekne(json_priebehu(precitaj_priebeh(), std::chrono::steady_clock::now()))};
}

// The tool itself (step 6 of a call): a result text or an error text.
Vysledok<std::string> spusti_nastroj(const std::string& nastroj, const JsonMapa& arg, ProstredieNastroja& env,
                                     const Pristup& pravidlo, Akcia& a) {
    if (nastroj == "ftp_zoznam") return ftp_zoznam(env, pravidlo, arg, a);
    if (nastroj == "ftp_citaj") return ftp_citaj(env, pravidlo, arg, a);
    if (nastroj == "ftp_vycisti_cache") return ftp_vycisti_cache(env, pravidlo, arg, a);
    if (nastroj == "ftp_nahraj_balik") {
        auto n = aktualne_nahravanie();
        if (!n || !n->priecinok) return chyba("nahrávanie priečinka v tejto zostave Tarvenide chýba");
        std::vector<std::string> vynechaj;
        if (const JsonMapa* v = clen(arg, "vynechaj"); v && v->is_array() && n->vynechaj) vynechaj = n->vynechaj(*v);
        return n->priecinok(env, pravidlo, a, text_argumentu(arg, "lokalny_priecinok"),
                            text_argumentu(arg, "vzdialeny_priecinok"), vynechaj, je_pravda(arg, "skusobne"));
    }
    if (nastroj == "ftp_nahraj") {
        if (!pravidlo.zapis) return chyba("pripojenie je len na čítanie — používateľ môže v appke zapnúť zápis");
        const std::string lokalna = text_argumentu(arg, "lokalna");
        SKUS_DO(auto zdroj, over_lokalnu_cestu(pravidlo.lokalny_koren, lokalna, domov_pre_nahravanie()));
        SKUS_DO(auto ciel, over_vzdialenu_cestu(pravidlo.koren, text_argumentu(arg, "vzdialena")));
        auto n = aktualne_nahravanie();
        std::error_code ec;
        if (std::filesystem::is_directory(zdroj, ec)) {
            if (!n || !n->priecinok) return chyba("nahrávanie priečinka v tejto zostave Tarvenide chýba");
            return n->priecinok(env, pravidlo, a, zdroj.string(), ciel.rel, {}, false);
        }
        // A pipe or a device would block the call or feed it endless data.
        if (!std::filesystem::is_regular_file(zdroj, ec))
            return chyba(lokalna + ": nie je obyčajný súbor ani priečinok — nenahrávam");
        if (ciel.rel.empty()) return chyba("vzdialená cesta musí byť súbor (nie koreň)");
        if (!n || !n->subor) return chyba("nahrávanie súboru v tejto zostave Tarvenide chýba");
        SKUS_DO(auto pp, otvor_pripojenie_pristupu(env, pravidlo, a));
        const auto velkost = std::filesystem::file_size(zdroj, ec);
        pp->akcia.celkom = ec ? 0 : velkost;
        pp->akcia.subory_celkom = 1;
        auto sprava = n->subor(*pp, zdroj, ciel.rel);
        a.hotovo = pp->akcia.hotovo;
        a.celkom = pp->akcia.celkom;
        a.subory_spracovane = pp->akcia.subory_spracovane;
        a.subory_hotove = pp->akcia.subory_hotove;
        a.subory_celkom = pp->akcia.subory_celkom;
        if (!sprava) return sprava.chyba_hodnota();
        JsonMapa s = std::move(*sprava);
        s["casy_krokov"] = n->casy_krokov ? n->casy_krokov(*pp) : JsonMapa::object();
        return zapis_pekne(s);
    }
    return chyba("neznámy nástroj " + nastroj);
}

}  // namespace

void nastav_nahravanie(Nahravanie n) {
    auto nove = std::make_shared<const Nahravanie>(std::move(n));
    std::lock_guard z(nahravanie_zamok);
    nahravanie = std::move(nove);
}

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
    const bool nahravanie = nastroj == "ftp_nahraj" || nastroj == "ftp_nahraj_balik";
    auto casy = [&] { return casy_krokov ? casy_krokov(r) : std::string(); };
    if (nastroj == "ftp_pripojenia") return "povolené pripojenia: " + std::to_string(r.is_array() ? r.size() : 0);
    if (nastroj == "ftp_vycisti_cache" && r.is_object())
        return "zmazané súbory " + hodnota_json(r, "zmazane_subory") + ", priečinky " +
               hodnota_json(r, "zmazane_priecinky") + ", preskočené " + std::to_string(pocet_prvkov(r, "preskocene"));
    if (nahravanie && clen(r, "skusobne")) return "skúšobne: nahralo by sa " + hodnota_json(r, "nahralo_by_sa");
    if (nahravanie && clen(r, "nahrane"))
        return "nahrané " + hodnota_json(r, "nahrane") + " (" + std::to_string(pocet_prvkov(r, "nove")) + " nových, " +
               std::to_string(pocet_prvkov(r, "prepisane")) + " prepísaných, " + hodnota_json(r, "bajtov") +
               " B), preskočené " + std::to_string(pocet_prvkov(r, "preskocene")) + ", chyby " +
               std::to_string(pocet_prvkov(r, "chyby")) + casy();
    if (nastroj == "ftp_nahraj") {
        const JsonMapa* prepisane = clen(r, "prepisane");
        const JsonMapa* atomicky = clen(r, "atomicky");
        return hodnota_json(r, "bajtov") + " B, " +
               (prepisane && prepisane->is_boolean() && prepisane->get<bool>() ? "prepísané" : "nové") +
               (atomicky && atomicky->is_boolean() && !atomicky->get<bool>() ? ", neatomicky" : "") + casy();
    }
    return prvy_riadok(vysledok);
}

VysledokNastroja vykonaj_nastroj(const std::string& nastroj, const JsonMapa& argumenty, KontextNastroja& kontext) {
    if (nastroj == "ftp_priebeh") return odpoved_priebehu();
    const OznamAkcie hlas = hlas_priebeh(kontext.oznam_akcie, kontext.kanal_priebehu);

    Akcia a;
    a.id = POCITADLO_AKCII.fetch_add(1);
    const auto zaciatok = std::chrono::steady_clock::now();
    a.cas = miestny_cas();
    a.nastroj = nastroj;
    a.cesta = prvy_z(argumenty, KLUCE_CESTY);
    a.lokalna = prvy_z(argumenty, KLUCE_LOKALNEJ);
    a.stav = "bezi";

    ProstredieNastroja env{stav(), hlas};
    Vysledok<std::string> vysledok = [&]() -> Vysledok<std::string> {
        if (nastroj == "ftp_pripojenia") {
            hlas(a);
            return ftp_pripojenia();
        }
        const std::string profil = text_argumentu(argumenty, "profil");
        auto pravidla = nacitaj_pristupy();
        Vysledok<Pristup> pravidlo = pravidla ? vyber_pristup(*pravidla, profil) : pravidla.chyba_hodnota();
        if (!pravidlo) {
            a.profil = profil;
            return pravidlo.chyba_hodnota();
        }
        a.profil = pravidlo->nazov;
        hlas(a);

        const bool pise = nastroj == "ftp_nahraj" || nastroj == "ftp_vycisti_cache" ||
                          (nastroj == "ftp_nahraj_balik" && !je_pravda(argumenty, "skusobne"));
        if (pravidlo->zapis && pise) {
            const char* slovo = popis_nastroja(nastroj);
            const std::string w = slovo ? slovo : nastroj;
            const std::string popis = !a.lokalna.empty()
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
        }
        return spusti_nastroj(nastroj, argumenty, env, *pravidlo, a);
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
        auto n = aktualne_nahravanie();
        sprava = sprava_uspechu(nastroj, *vysledok, n ? n->sprava_casov_krokov : nullptr);
        JsonMapa r;
        if (auto j = citaj_mapu(*vysledok)) r = std::move(*j);
        a.zamknute = zamknute_zo_spravy(r);
        if (const JsonMapa* b = clen(r, "bajtov"); b && b->is_number_unsigned()) a.bajtov = b->get<uint64_t>();
        if (nastroj == "ftp_citaj") {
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

    mcp::Zaznam z;
    z.cas = a.cas;
    z.nastroj = a.nastroj;
    z.profil = a.profil;
    z.cesta = a.cesta;
    z.ok = a.stav == "ok";
    z.sprava = orez_2000(a.lokalna.empty() ? sprava : "z " + a.lokalna + " · " + sprava);
    z.id = a.id;
    z.lokalna = a.lokalna;
    z.stav = a.stav;
    z.bajtov = a.bajtov;
    z.trvanie_ms = a.trvanie_ms;
    z.zamknute.assign(a.zamknute.begin(), a.zamknute.begin() + std::min<size_t>(a.zamknute.size(), 200));
    zapis_do_dennika(z);
    hlas(a);
    if (!vysledok) return {false, vysledok.chyba()};
    return {true, *vysledok};
}

void zaregistruj_spustac() { zaregistruj_vykonavatela(vykonaj_nastroj); }

}  // namespace tarvenida
