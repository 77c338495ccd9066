#include "claude/nahravanie.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "claude/cesty_pravidla.h"
#include "spojenia/prenos.h"
#include "spojenia/sedenie.h"
#include "spojenia/vzdialene.h"
#include "udaje/lokal.h"
#include "zaklad/docasne_meno.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {

constexpr auto KROK_PRIEBEHU = std::chrono::milliseconds(160);
constexpr size_t MAX_POMALYCH = 50;

uint64_t ms_od(Cas zaciatok) {
    const auto d = teraz() - zaciatok;
    return d.count() < 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The listing entry a new folder or a freshly uploaded file stands for in the call's cache.
Polozka nova_polozka(const std::string& nazov, bool priecinok, uint64_t velkost) {
    Polozka p;
    p.nazov = nazov;
    p.priecinok = priecinok;
    p.velkost = velkost;
    return p;
}

// How the checks of an upload's target use the server.
enum class Overenie {
    zapis,   // before the upload writes: a missing folder on the way is created
    nahlad,  // a look ahead while another file's transfer is open: nothing is asked
    skuska,  // the dry run: listings are asked, nothing is created
};

// A dry run's refusal of a target whose place on the server could not be seen, keeping the kind.
Chyba neovereny_ciel(const Chyba& c) {
    Chyba v = c;
    v.text = "cieľ na serveri sa nedal overiť: " + c.text;
    return v;
}

// The entry named exactly `nazov` in the cached listing of `rel`; a name listed twice is refused.
// In a dry run a listing that fails leaves what stands in the folder unknown: every target in
// it is refused as one that can't be judged, and the folder is not asked again in the call (a
// lost connection is given as it is: the dry run asks nothing more after it).
Vysledok<const Polozka*> najdi(PripojeniePristupu& pp, const std::string& rel, const std::string& nazov,
                               Overenie rezim) {
    if (rezim == Overenie::skuska)
        if (auto it = pp.neoverene_zoznamy.find(rel); it != pp.neoverene_zoznamy.end()) return it->second;
    auto zoznam = zoznam_pod_korenom(pp, rel);
    if (!zoznam) {
        if (rezim != Overenie::skuska || nejde_spojenie(zoznam.chyba_hodnota())) return zoznam.chyba_hodnota();
        return pp.neoverene_zoznamy.emplace(rel, neovereny_ciel(zoznam.chyba_hodnota())).first->second;
    }
    return jedina_polozka(**zoznam, cesta_na_serveri(pp.koren, rel), nazov);
}

// Goes through the folders on the way to `priecinok`, refusing a link or a file among them;
// a missing one is created after the user's lock allows it (a dry run only counts it as made).
// A look ahead asks nothing of the server: false when a folder is missing or a listing on the
// way is not at hand.
Vysledok<bool> vytvor_rodicov(PripojeniePristupu& pp, const std::string& priecinok, Overenie rezim) {
    const bool nahlad = rezim == Overenie::nahlad;
    std::string predpona;
    size_t i = 0;
    while (i <= priecinok.size()) {
        size_t k = priecinok.find('/', i);
        if (k == std::string::npos) k = priecinok.size();
        const std::string zlozka = priecinok.substr(i, k - i);
        i = k + 1;
        if (nahlad && !pp.zoznamy.contains(predpona)) return false;
        SKUS_DO(const Polozka* p, najdi(pp, predpona, zlozka, rezim));
        const std::string cesta = spoj_relativne(predpona, zlozka);
        if (p) {
            if (p->odkaz) return chyba(cesta + " je symbolický odkaz — cez odkazy nejdem", DruhChyby::odmietnute);
            if (!p->priecinok) return chyba(cesta + " je súbor, nie priečinok", DruhChyby::odmietnute);
        } else {
            if (nahlad) return false;
            SKUS(zamok_pristupu(pp, Ukon::novy_priecinok(), cesta));
            if (rezim == Overenie::zapis) {
                auto v = vytvor_priecinok_s_obnovou(pp.spojenie(), cesta_na_serveri(pp.koren, cesta));
                if (!v) return chyba_cesty("priečinok " + cesta, v.chyba_hodnota());
            }
            // Empty as made: nothing below it is asked of the server, by the dry run either.
            if (auto it = pp.zoznamy.find(predpona); it != pp.zoznamy.end())
                it->second.push_back(nova_polozka(zlozka, true, 0));
            pp.zoznamy[cesta] = {};
        }
        predpona = cesta;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- step timings

void zapis_cas_kroku(PripojeniePristupu& pp, const std::string& rel, const char* krok, Cas zaciatok) {
    const uint64_t ms = ms_od(zaciatok);
    StatistikaKroku& s = pp.casy_krokov[krok];
    s.pocet += 1;
    s.sucet_ms += ms;
    s.max_ms = std::max(s.max_ms, ms);
    if (ms >= 2000 && pp.pomale_kroky.size() < MAX_POMALYCH)
        pp.pomale_kroky.push_back(JsonMapa{{"cesta", rel}, {"krok", krok}, {"ms", ms}});
}

JsonMapa zhrn_casy_krokov(const PripojeniePristupu& pp) {
    JsonMapa j = JsonMapa::object();
    for (const auto& [krok, s] : pp.casy_krokov)
        j[krok] = {{"max_ms", s.max_ms}, {"pocet", s.pocet}, {"priemer_ms", s.sucet_ms / std::max<uint64_t>(s.pocet, 1)}};
    return j;
}

std::string sprava_casov_krokov(const JsonMapa& r) {
    if (!r.is_object()) return {};
    auto hodnota = [](const JsonMapa& o, const char* k) {
        auto it = o.is_object() ? o.find(k) : o.end();
        return it == o.end() ? std::string("null") : zapis(*it);
    };
    auto text = [](const JsonMapa& o, const char* k) {
        auto it = o.is_object() ? o.find(k) : o.end();
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string v;
    if (auto it = r.find("casy_krokov"); it != r.end() && it->is_object() && !it->empty()) {
        std::string kroky;
        for (auto k = it->begin(); k != it->end(); ++k) {
            if (!kroky.empty()) kroky += ", ";
            kroky += k.key() + " " + hodnota(*k, "pocet") + "× Ø " + hodnota(*k, "priemer_ms") + " ms max " +
                     hodnota(*k, "max_ms") + " ms";
        }
        v += " · kroky: " + kroky;
    }
    if (auto it = r.find("pomale_kroky"); it != r.end() && it->is_array()) {
        std::string pomale;
        for (size_t i = 0; i < std::min<size_t>(5, it->size()); ++i) {
            const JsonMapa& e = (*it)[i];
            if (i) pomale += "; ";
            pomale += text(e, "cesta") + " " + text(e, "krok") + " " + hodnota(e, "ms") + " ms";
        }
        v += " · pomalé (" + std::to_string(it->size()) + "): " + pomale;
    }
    if (auto it = r.find("opravene_sftp_odpovede"); it != r.end())
        v += " · opravené SFTP odpovede servera: " + zapis(*it);
    return v;
}

bool nejde_spojenie(const Chyba& chyba) { return je_vypadok(chyba); }

std::string docasny_nazov(std::string_view nazov, uint64_t pid, uint64_t milisekundy) {
    return meno_docasneho(nazov, pid * 1000 + milisekundy);
}

HlasenieSuboru::HlasenieSuboru(PripojeniePristupu& pp, uint64_t velkost, uint64_t pred)
    : kopia_(pp.akcia), posledne_(pp.cas_priebehu), oznam_(pp.oznam_priebehu), velkost_(velkost), pred_(pred) {}

void HlasenieSuboru::operator()(uint64_t pozicia) {
    const Cas t = teraz();
    if (pozicia != velkost_ && t - posledne_ < KROK_PRIEBEHU) return;
    posledne_ = t;
    kopia_.hotovo = pred_ + pozicia;
    if (oznam_) oznam_(kopia_);
}

// ---------------------------------------------------------------- one file

namespace {
// "{rel}: {error}{what became of the files}", keeping the error's kind.
Chyba s_doslovom(const std::string& rel, const Chyba& c, const std::string& doslov) {
    Chyba v = chyba_cesty(rel, c);
    v.text += doslov;
    return v;
}
}  // namespace

Vysledok<JsonMapa> nahraj_subor_atomicky(PripojeniePristupu& pp, const std::filesystem::path& lokalna,
                                         const std::string& rel) {
    SKUS_DO(const LokalnyZdroj zdroj,
            otvor_zdroj_nahravania(pp.pravidlo.lokalny_koren, lokalna, domov_pre_nahravanie()));
    return nahraj_subor_atomicky(pp, zdroj, rel);
}

namespace {

// What the upload of one file settled before anything of it reaches the server: every check of
// the target and of its temporary name passed, the folders on its way exist.
struct PripravaSuboru {
    std::string rel, priecinok, nazov;
    std::string ciel, docasny, docasny_na_serveri;
    std::string docasny_rel;  // its path below the root, as texts name it
    uint64_t cislo_docasneho = 0;  // the number in the temporary name
    bool prepisane = false;
    bool otvoreny_vopred = false;  // its temporary file's opening went out ahead
};

// The temporary name of the file with the first number from `cislo` on that names nothing in
// the folder's listing held by the call, none of the call's own files and no temporary name
// the call chose before; its locks checked. A temporary copy written over an entry that is
// there, then renamed onto the target, would take that entry with it; and FTP's STOR cuts a
// file of that name, so another file's temporary copy not yet renamed would be lost.
Vysledok<void> zvol_docasny(PripojeniePristupu& pp, PripravaSuboru& p, uint64_t cislo) {
    std::set<std::string_view> obsadene;
    if (auto it = pp.zoznamy.find(p.priecinok); it != pp.zoznamy.end())
        for (const Polozka& e : it->second)
            if (e.nazov.starts_with('.') && e.nazov.ends_with(".tmp")) obsadene.insert(e.nazov);
    std::string meno, rel;
    for (;; ++cislo) {
        meno = meno_docasneho(p.nazov, cislo);
        rel = spoj_relativne(p.priecinok, meno);
        if (!obsadene.contains(meno) && !pp.vlastne_subory.contains(rel) && !pp.docasne_mena.contains(rel)) break;
    }
    SKUS(zamok_pristupu(pp, Ukon::prepis(), rel));
    SKUS(zamok_pristupu(pp, Ukon::premenovanie(p.ciel), rel));
    pp.docasne_mena.insert(rel);
    p.docasny = std::move(meno);
    p.docasny_rel = rel;
    p.docasny_na_serveri = cesta_na_serveri(pp.koren, rel);
    p.cislo_docasneho = cislo;
    return {};
}

// Where one file's target stands, as its checks found it.
struct CielSuboru {
    std::string priecinok, nazov;  // `rel` split at its last slash
    bool prepisane = false;        // a file of that name is there and gets replaced
};

// Every check of one target the upload makes before anything of the file is written, and the
// dry run alike, so the dry run refuses what the upload would, in the same words: protected
// and secret patterns, the user's locks (on the places the paths reach on the server), the
// folders on the way (see `vytvor_rodicov`) and the entry the name holds in the listing that
// sees every entry (a link, live or dangling, or a folder is refused; a file is replaced). A
// look ahead (`Overenie::nahlad`) gets nothing where it would have to ask the server (a folder
// to create or list, locks whose places the server would be asked for).
Vysledok<std::optional<CielSuboru>> over_ciel(PripojeniePristupu& pp, const std::string& rel, Overenie rezim) {
    const Pristup& pr = pp.pravidlo;
    const bool nahlad = rezim == Overenie::nahlad;
    if (nahlad && ma_zamky(pp.kluce_zamkov, RozsahZamkov::vzdialeny(pr.host))) return std::optional<CielSuboru>();
    if (auto z = najdi_chraneny_alebo_tajny_vzor(rel, pr.chranene, pr.tajne))
        return chyba(rel + " je " + popis_zhody(*z) + " — neprepíšem", DruhChyby::odmietnute);
    SKUS(zamok_pristupu(pp, Ukon::prepis(), rel));

    CielSuboru c;
    const size_t lomka = rel.rfind('/');
    c.priecinok = lomka == std::string::npos ? std::string() : rel.substr(0, lomka);
    c.nazov = lomka == std::string::npos ? rel : rel.substr(lomka + 1);
    if (!c.priecinok.empty()) {
        SKUS_DO(const bool su, vytvor_rodicov(pp, c.priecinok, rezim));
        if (!su) return std::optional<CielSuboru>();
    }
    if (nahlad && !pp.zoznamy.contains(c.priecinok)) return std::optional<CielSuboru>();
    SKUS_DO(const Polozka* e, najdi(pp, c.priecinok, c.nazov, rezim));
    if (e) {
        if (e->odkaz) return chyba(rel + " je na serveri symbolický odkaz — neprepíšem", DruhChyby::odmietnute);
        if (e->priecinok) return chyba(rel + " je na serveri priečinok, nie súbor", DruhChyby::odmietnute);
        c.prepisane = true;
    }
    return std::optional<CielSuboru>(std::move(c));
}

// The checks of one target (`over_ciel`) and its temporary name. With `nahlad` (a look ahead
// while another file's transfer is open), nothing is asked of the server: nothing is given when
// that would take a question.
Vysledok<std::optional<PripravaSuboru>> priprav_subor(PripojeniePristupu& pp, const std::string& rel, bool nahlad) {
    SKUS_DO(std::optional<CielSuboru> c, over_ciel(pp, rel, nahlad ? Overenie::nahlad : Overenie::zapis));
    if (!c) return std::optional<PripravaSuboru>();
    PripravaSuboru p;
    p.rel = rel;
    p.priecinok = std::move(c->priecinok);
    p.nazov = std::move(c->nazov);
    p.prepisane = c->prepisane;
    p.ciel = cesta_na_serveri(pp.koren, rel);
    const auto ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() %
                             1000);
    SKUS(zvol_docasny(pp, p, uint64_t(::getpid()) * 1000 + ms));
    return std::optional<PripravaSuboru>(std::move(p));
}

// Prepares the next file of a folder, when there is one and it may go up.
using DalsiSubor = std::function<PripravaSuboru*()>;

// The file's bytes written under its temporary name and the size the server holds checked: the
// bytes sent (counted as done in `pp.akcia`). Nothing when the server refuses the temporary
// file itself (its creation not permitted or not supported): the file then goes up directly.
// Any other failure fails the file with the target untouched and the temporary file removed
// (or named). A name found taken on the server takes the next number. With `dalsi`, the next
// file is prepared once this one's last bytes are written, and its temporary file opened ahead
// on a session that can, so the opening goes with this file's closing requests.
Vysledok<std::optional<uint64_t>> zapis_docasny(PripojeniePristupu& pp, const LokalnyZdroj& zdroj,
                                                PripravaSuboru& p, const DalsiSubor& dalsi);

// The temporary copy put in place of the target, by replacing it when a plain rename is refused,
// or the file sent straight to the target when the server will not rename it at all (or when
// `docasny` is nothing); any other failure leaves the target as it was. `vopred` is the outcome
// of the rename sent ahead; without it the rename is made here. With `dalsi_nasleduje`, another
// file's upload comes next, and a session may ask for its transfer with this file's rename.
Vysledok<JsonMapa> dokonci_subor(PripojeniePristupu& pp, const LokalnyZdroj& zdroj, const PripravaSuboru& p,
                                 std::optional<uint64_t> docasny, std::unique_ptr<OdlozenaOdpoved> vopred,
                                 bool dalsi_nasleduje);

}  // namespace

Vysledok<JsonMapa> nahraj_subor_atomicky(PripojeniePristupu& pp, const LokalnyZdroj& zdroj, const std::string& rel) {
    SKUS_DO(std::optional<PripravaSuboru> p, priprav_subor(pp, rel, false));
    SKUS_DO(const std::optional<uint64_t> docasny, zapis_docasny(pp, zdroj, *p, {}));
    return dokonci_subor(pp, zdroj, *p, docasny, nullptr, false);
}

namespace {

Vysledok<std::optional<uint64_t>> zapis_docasny(PripojeniePristupu& pp, const LokalnyZdroj& zdroj,
                                                PripravaSuboru& p, const DalsiSubor& dalsi) {
    const uint64_t velkost = zdroj.velkost;
    const uint64_t pred = pp.akcia.hotovo;
    pp.akcia.subor = p.rel;
    HlasenieSuboru hlasenie(pp, velkost, pred);
    Spojenie& s = pp.spojenie();
    bool dalsi_pripraveny = false;
    const Priebeh priebeh = [&](uint64_t poz) {
        hlasenie(poz);
        if (dalsi_pripraveny || poz < velkost || !dalsi) return;
        dalsi_pripraveny = true;
        if (PripravaSuboru* d = dalsi(); d && !s.sedenie.prazdne())
            d->otvoreny_vopred = s.sedenie->otvor_na_zapis_vopred(d->docasny_na_serveri);
    };

    // A name taken meanwhile (the server refuses the exclusive create) takes the next number;
    // a few tries, then the file fails like any other refusal.
    constexpr int POKUSOV_O_MENO = 8;
    std::optional<uint64_t> velkost_zo_zapisu;
    Vysledok<uint64_t> zapisane = uint64_t{0};
    bool neotvorene = false;
    bool vopred_mozno_vytvorene = false;
    for (int pokus = 1;; ++pokus) {
        const Cas zaciatok = teraz();
        if (!s.sedenie.prazdne()) {
            // An opening sent ahead asked for a new file itself; one sent on a session lost since
            // may have created the file, which is then ours to write.
            if (!p.otvoreny_vopred) s.sedenie->zalozi_novy(p.docasny_na_serveri);
            s.sedenie->premenuje_sa_po_zapise(p.docasny_na_serveri);
        }
        zapisane = nahraj_subor(s, zdroj, p.docasny_na_serveri, 0, priebeh, &velkost_zo_zapisu, &neotvorene);
        // An opening asked ahead that the transfer did not take holds no handle past it.
        if (!s.sedenie.prazdne()) vopred_mozno_vytvorene = s.sedenie->zrus_otvorenie_vopred(p.docasny_na_serveri);
        zapis_cas_kroku(pp, p.rel, "zapis_docasneho", zaciatok);
        if (zapisane || !neotvorene || nejde_spojenie(zapisane.chyba_hodnota()) || pokus == POKUSOV_O_MENO) break;
        // Refused to be opened: taken by an entry the listing did not show, or not allowed.
        if (!velkost_s_obnovou(s, p.docasny_na_serveri)) break;
        SKUS(zvol_docasny(pp, p, p.cislo_docasneho + 1));
        p.otvoreny_vopred = false;
    }
    if (!zapisane) {
        const Chyba c = zapisane.chyba_hodnota();
        // The server will not have the temporary file at all: the one case for a direct write,
        // unless one already failed in that folder (a refusal that may have been no room).
        if (neotvorene && !nejde_spojenie(c) && nepovolene_serverom(c)) {
            if (!pp.bez_priameho_zapisu.contains(p.priecinok)) return std::optional<uint64_t>();
            Chyba v = c;
            v.text += " (cieľ som nezmenil; priamy zápis do tohto priečinka v tomto volaní už zlyhal)";
            return v;
        }
        // The target was never touched. What the failed write left under the temporary name goes;
        // a refused opening left nothing of ours there, and a name found taken is not ours.
        std::string doslov = " (cieľ som nezmenil)";
        if (!neotvorene || vopred_mozno_vytvorene) {
            auto z = zmaz_subor_s_obnovou(s, p.docasny_na_serveri);
            if (z || z.chyba_hodnota().druh == DruhChyby::nenajdene)
                doslov = " (cieľ som nezmenil, dočasný súbor som zmazal)";
            else
                doslov = " (cieľ som nezmenil, dočasný súbor ostal na serveri ako " + p.docasny_rel + ")";
        }
        Chyba v = c;
        v.text += doslov;
        return v;
    }
    const Cas pred_velkostou = teraz();
    // The size the server gave as the write ended; a server that would not tell is asked.
    auto na_serveri =
        velkost_zo_zapisu ? Vysledok<uint64_t>(*velkost_zo_zapisu) : velkost_s_obnovou(s, p.docasny_na_serveri);
    zapis_cas_kroku(pp, p.rel, "velkost_docasneho", pred_velkostou);
    if (na_serveri && *na_serveri != velkost) {
        const bool zmazany = zmaz_subor_s_obnovou(s, p.docasny_na_serveri).ok();
        return chyba(p.rel + ": na server prišlo " + std::to_string(*na_serveri) + " B z " + std::to_string(velkost) +
                         " B — prerušené, cieľ som nezmenil" +
                         (zmazany ? std::string() : " (dočasný súbor ostal na serveri ako " + p.docasny_rel + ")"),
                     DruhChyby::neuplny_prenos);
    }
    // What was sent, not what the file measured when it was opened.
    pp.akcia.hotovo = pred + *zapisane;
    return std::optional<uint64_t>(*zapisane);
}

// After a rename whose answer a lost connection took, with its source (the temporary file)
// gone: the target, which was not there, holding exactly the bytes sent means it went through.
// Over an old target nothing can tell.
bool premenovanie_prebehlo(Spojenie& s, const PripravaSuboru& p, uint64_t bajtov) {
    if (p.prepisane) return false;
    auto v = velkost_s_obnovou(s, p.ciel);
    return v && *v == bajtov;
}

// The old target moved aside before a direct write: its path below the root and on the server.
struct Odlozeny {
    std::string rel, na_serveri;
};

// Before a direct write over the existing target (`existuje`): the target renamed to a
// temporary name of its own, which is given. Nothing when there is no target or the server
// will not rename it (nor a lock allow it): the write then goes over the target in place.
// A rename whose answer was lost is looked into after the new login (where the old file
// stands); when that can't be told the file fails: the old file may stand under either name.
Vysledok<std::optional<Odlozeny>> odloz_ciel(PripojeniePristupu& pp, const PripravaSuboru& p, bool existuje) {
    if (!existuje) return std::optional<Odlozeny>();
    PripravaSuboru o = p;
    if (!zvol_docasny(pp, o, p.cislo_docasneho + 1)) return std::optional<Odlozeny>();
    if (!zamok_pristupu(pp, Ukon::premenovanie(o.docasny_na_serveri), p.rel)) return std::optional<Odlozeny>();
    auto r = premenuj_na_volne_s_obnovou(pp.spojenie(), p.ciel, o.docasny_na_serveri);
    if (r) return std::optional<Odlozeny>(Odlozeny{o.docasny_rel, o.docasny_na_serveri});
    if (nejde_spojenie(r.chyba_hodnota()))
        return s_doslovom(p.rel, r.chyba_hodnota(),
                          " (pôvodný súbor je na serveri pod svojím menom alebo ako " + o.docasny_rel + ")");
    return std::optional<Odlozeny>();
}

// After a failed direct write onto a target moved aside as `odlozeny`: what the write left
// (`mozno_zapisane`) goes, and the old file comes back. The text that tells what became of it.
std::string vrat_odlozeny(PripojeniePristupu& pp, const PripravaSuboru& p, const Odlozeny& odlozeny,
                          bool mozno_zapisane) {
    Spojenie& s = pp.spojenie();
    bool ciel_volny = true;
    if (mozno_zapisane) {
        auto z = zmaz_subor_s_obnovou(s, p.ciel);
        ciel_volny = z || z.chyba_hodnota().druh == DruhChyby::nenajdene;
    }
    if (ciel_volny) {
        auto r = premenuj_na_volne_s_obnovou(s, odlozeny.na_serveri, p.ciel);
        if (r) return " (cieľ som nezmenil)";
        if (nejde_spojenie(r.chyba_hodnota()))
            return " (pôvodný súbor je na serveri pod svojím menom alebo ako " + odlozeny.rel + ")";
    }
    bool zmazany = false;
    if (premenuj_prepisom(s, odlozeny.na_serveri, p.ciel, &zmazany)) return " (cieľ som nezmenil)";
    return std::string(ciel_volny ? " (" : " (cieľ je zapísaný len čiastočne, ") + "pôvodný súbor ostal na serveri ako " +
           odlozeny.rel + ")";
}

Vysledok<JsonMapa> dokonci_subor(PripojeniePristupu& pp, const LokalnyZdroj& zdroj, const PripravaSuboru& p,
                                 std::optional<uint64_t> docasny, std::unique_ptr<OdlozenaOdpoved> vopred,
                                 bool dalsi_nasleduje) {
    const std::string& rel = p.rel;
    const std::string& ciel = p.ciel;
    const std::string& docasny_na_serveri = p.docasny_na_serveri;
    const bool prepisane = p.prepisane;
    const uint64_t velkost = zdroj.velkost;
    Spojenie& s = pp.spojenie();

    // The temporary copy's bytes count as done only once it is in place.
    const uint64_t bajtov_docasneho = docasny.value_or(0);
    pp.akcia.hotovo -= bajtov_docasneho;
    const uint64_t pred = pp.akcia.hotovo;
    bool atomicky = true;
    std::string sposob;
    uint64_t bajtov = bajtov_docasneho;
    bool priamo = !docasny;
    bool ciel_zmazany = false;  // the replace removed the target on its way
    const std::string po_zmazani_ciela =
        " (pôvodný súbor na serveri som už zmazal, nový obsah ostal na serveri ako " + p.docasny_rel + ")";
    auto odstran_docasny = [&] { return zmaz_subor_s_obnovou(s, docasny_na_serveri).ok(); };
    // What this upload leaves on the server beside the target (the server would not remove
    // it): each file by its path below the root and what it holds, in the report and in every
    // error that comes after.
    JsonMapa ostalo = JsonMapa::array();
    auto ostava = [&](const std::string& cesta, const char* co) {
        ostalo.push_back({{"cesta", cesta}, {"obsah", std::string(co) + " " + rel}});
    };
    auto s_ostatkom = [&](Chyba v) {
        for (const auto& o : ostalo)
            v.text += " (na serveri ostal aj " + o["cesta"].get<std::string>() + ": " + o["obsah"].get<std::string>() + ")";
        return v;
    };

    if (docasny) {
        Cas zaciatok = teraz();
        Vysledok<std::string> premenovanie = chyba("");
        if (dalsi_nasleduje && !s.sedenie.prazdne()) s.sedenie->prenos_po_premenovani();
        if (prepisane) {
            premenovanie = premenuj_prepisom(s, docasny_na_serveri, ciel, &ciel_zmazany);
            zapis_cas_kroku(pp, rel, "prepis_ciela", zaciatok);
        } else {
            const uint32_t obnovenia = s.obnovenia;
            Vysledok<void> r = vopred ? vopred->vysledok() : premenuj_s_obnovou(s, docasny_na_serveri, ciel);
            const bool strata = vopred ? !r && nejde_spojenie(r.chyba_hodnota()) : s.obnovenia != obnovenia;
            // An answer sent ahead and lost with the connection: asked again, as after any lost
            // request.
            if (vopred && strata) r = premenuj_s_obnovou(s, docasny_na_serveri, ciel);
            // Asked again after a loss and refused for a source that is gone: replacing would
            // remove the new content the first attempt put in place and send it again.
            if (strata && !r && r.chyba_hodnota().druh == DruhChyby::nenajdene &&
                premenovanie_prebehlo(s, p, bajtov_docasneho))
                r = {};
            zapis_cas_kroku(pp, rel, "premenovanie_noveho", zaciatok);
            if (r) {
                premenovanie = std::string("premenovanie");
            } else if (nejde_spojenie(r.chyba_hodnota())) {
                premenovanie = r.chyba_hodnota();
            } else {
                zaciatok = teraz();
                premenovanie = premenuj_prepisom(s, docasny_na_serveri, ciel, &ciel_zmazany);
                zapis_cas_kroku(pp, rel, "prepis_ciela", zaciatok);
            }
        }
        if (premenovanie) {
            sposob = *premenovanie;
        } else if (ciel_zmazany) {
            // The old content is gone and the temporary file holds the only copy of the new
            // one: it stays until the new content is in place.
            if (nejde_spojenie(premenovanie.chyba_hodnota()))
                return s_doslovom(rel, premenovanie.chyba_hodnota(), po_zmazani_ciela);
            priamo = true;
        } else if (nejde_spojenie(premenovanie.chyba_hodnota())) {
            // The rename may or may not have happened; once the temporary file is removed the
            // target is known to be the old one.
            const Chyba& strata = premenovanie.chyba_hodnota();
            auto z = zmaz_subor_s_obnovou(s, docasny_na_serveri);
            if (z) return s_doslovom(rel, strata, " (cieľ som nezmenil, dočasný súbor som zmazal)");
            if (z.chyba_hodnota().druh != DruhChyby::nenajdene || !premenovanie_prebehlo(s, p, bajtov_docasneho))
                return s_doslovom(rel, strata, " (nový obsah ostal na serveri ako " + p.docasny_rel + ")");
            sposob = "premenovanie";
        } else {
            // Only a server that will not rename our file at all gets the direct write; any
            // other refusal fails the file with the target as it was.
            const Chyba& c = premenovanie.chyba_hodnota();
            const bool zmazany = odstran_docasny();
            if (!nepovolene_serverom(c))
                return s_doslovom(rel, c,
                                  zmazany ? std::string(" (cieľ som nezmenil, dočasný súbor som zmazal)")
                                          : " (cieľ som nezmenil, dočasný súbor ostal na serveri ako " + p.docasny_rel + ")");
            if (!zmazany) ostava(p.docasny_rel, "kópia nového obsahu");
            priamo = true;
        }
    }

    if (priamo) {
        atomicky = false;
        sposob = "priamo";
        // The old file is moved aside first wherever the server renames it: a write that
        // fails (no room) then costs nothing, as the old file is put back.
        auto odlozenie = odloz_ciel(pp, p, prepisane && !ciel_zmazany);
        if (!odlozenie) return s_ostatkom(odlozenie.chyba_hodnota());
        const std::optional<Odlozeny>& odlozeny = *odlozenie;
        pp.akcia.subor = rel;
        HlasenieSuboru hlasenie(pp, velkost, pred);
        const Cas zaciatok = teraz();
        bool neotvorene = false;
        auto r = nahraj_subor(s, zdroj, ciel, 0, [&](uint64_t poz) { hlasenie(poz); }, nullptr, &neotvorene);
        zapis_cas_kroku(pp, rel, "zapis_priamo", zaciatok);
        if (!r && odlozeny) {
            pp.bez_priameho_zapisu.insert(p.priecinok);
            Chyba v = r.chyba_hodnota();
            v.text += vrat_odlozeny(pp, p, *odlozeny, !neotvorene);
            return s_ostatkom(std::move(v));
        }
        if (odlozeny) {
            // The new file is in place: the old one goes. One the server won't remove stays
            // under its temporary name, and is named.
            auto z = zmaz_subor_s_obnovou(s, odlozeny->na_serveri);
            if (!z && z.chyba_hodnota().druh != DruhChyby::nenajdene) ostava(odlozeny->rel, "pôvodný obsah");
        }
        if (!r) {
            // The refusal that led here may have been no room: the folder gets no other.
            pp.bez_priameho_zapisu.insert(p.priecinok);
            // A new target that stopped halfway is no file anyone wants.
            const bool zmazany = (!prepisane || ciel_zmazany) && zmaz_subor_s_obnovou(s, ciel).ok();
            if (ciel_zmazany) return s_doslovom(rel, r.chyba_hodnota(), po_zmazani_ciela);
            // Writing in place cuts the old file as it opens.
            Chyba v = r.chyba_hodnota();
            if (neotvorene) v.text += prepisane ? " (cieľ som nezmenil)" : "";
            else if (prepisane) v.text += " (cieľ je prepísaný len čiastočne)";
            else if (!zmazany) v.text += " (neúplný cieľ ostal na serveri)";
            return s_ostatkom(std::move(v));
        }
        bajtov = *r;
        if (ciel_zmazany && !odstran_docasny()) ostava(p.docasny_rel, "kópia nového obsahu");
    }

    pp.akcia.hotovo = pred + bajtov;
    if (auto it = pp.zoznamy.find(p.priecinok); it != pp.zoznamy.end()) {
        std::erase_if(it->second, [&](const Polozka& e) { return e.nazov == p.nazov; });
        it->second.push_back(nova_polozka(p.nazov, false, bajtov));
    }
    JsonMapa sprava{{"atomicky", atomicky}, {"bajtov", bajtov}, {"cesta", rel}, {"prepisane", prepisane},
                    {"sposob", sposob}};
    if (!ostalo.empty()) sprava["ostalo_na_serveri"] = std::move(ostalo);
    return sprava;
}

}  // namespace

// ---------------------------------------------------------------- folder

namespace {

size_t limit_suborov() {
    // Tests lower the limit to reach it with a small tree; nothing can raise it.
    if (const char* t = std::getenv("TARVENIDA_TEST_MAX_SUBOROV")) {
        char* koniec = nullptr;
        const unsigned long long n = std::strtoull(t, &koniec, 10);
        if (koniec != t && n > 0 && n < MAX_SUBOROV_BALIKA) return size_t(n);
    }
    return MAX_SUBOROV_BALIKA;
}

struct SuborPlanu {
    std::filesystem::path lokalna;
    std::string rel;
    IdentitaSuboru identita;  // the file the walk saw: only that one is sent
    uint64_t velkost = 0;
};

bool vynechany(const std::string& rel, const std::vector<std::string>& vynechaj) {
    for (const char* v : VZDY_VYNECHANE)
        if (zodpoveda_vzoru(rel, v)) return true;
    for (const auto& v : vynechaj)
        if (zodpoveda_vzoru(rel, v)) return true;
    return false;
}

// The walk of the local folder: regular files with their paths relative to it, in byte order.
// Every folder is opened inside its parent without following a link, so nothing behind a link
// is ever listed; links, pipes, sockets and devices are skipped with what they are. A skip
// names the entry as every skip does: its path below the rule's root, inside `ciel`.
Vysledok<std::vector<SuborPlanu>> prejdi_lokalny(const std::filesystem::path& zdroj, const std::string& ciel,
                                                 const std::vector<std::string>& vynechaj,
                                                 const std::vector<std::filesystem::path>& tajne, JsonMapa& preskocene) {
    const size_t limit = limit_suborov();
    // Only a secret place inside the source can hold an entry of the walk (the source itself is
    // outside them all, or it would have been refused): the others need no test per entry.
    std::vector<std::filesystem::path> tajne_vnutri;
    for (const auto& m : tajne)
        if (je_pod(m, zdroj)) tajne_vnutri.push_back(m);
    std::vector<SuborPlanu> subory;
    SKUS(prejdi_lokalny_priecinok(zdroj.string(), [&](const PolozkaPrechodu& p) -> Vysledok<bool> {
        const std::string rel = utf8_nahrad(p.rel);
        auto preskoc = [&](std::string dovod) {
            preskocene.push_back({{"cesta", spoj_relativne(ciel, rel)}, {"dovod", std::move(dovod)}});
            return false;
        };
        // Sent under its drawn name it would land on another file: skipped, and said why.
        if (!je_utf8(p.rel)) return preskoc(std::string(TEXT_NEPRESNEHO_NAZVU));
        if (vynechany(rel, vynechaj)) return false;
        if (S_ISLNK(p.st.st_mode)) return preskoc("lokálny symbolický odkaz");
        if (auto druh = druh_specialneho(p.st.st_mode)) return preskoc("nie je obyčajný súbor, ale " + *druh);
        const std::filesystem::path cesta(p.cesta);
        // Uploading the home folder must not take ~/.ssh or a keyring with it.
        if (std::any_of(tajne_vnutri.begin(), tajne_vnutri.end(), [&](const auto& m) { return je_pod(cesta, m); }))
            return preskoc("tajné miesto (kľúče, heslá) — nenahrávam");
        if (S_ISDIR(p.st.st_mode)) return true;
        subory.push_back({cesta, rel, {p.st.st_dev, p.st.st_ino}, uint64_t(p.st.st_size)});
        if (subory.size() > limit)
            return chyba("priečinok má cez " + std::to_string(limit) +
                             " súborov — nahraj ho po častiach alebo pridaj vynechaj",
                         DruhChyby::odmietnute);
        return false;
    }));
    std::sort(subory.begin(), subory.end(), [](const SuborPlanu& a, const SuborPlanu& b) { return a.rel < b.rel; });
    return subory;
}

// A file the user's lock refused at the server, as the report and the call's record name it.
void preskoc_zamknuty(JsonMapa& preskocene, Akcia& akcia, const std::string& rel, const Chyba& c) {
    preskocene.push_back({{"cesta", rel}, {"dovod", "preskočené – " + c.text}});
    akcia.zamknute.push_back(rel);
}

constexpr size_t MAX_CIEST_SKUSKY = 500;

// The dry run of a folder upload. Each planned file as the upload takes it before writing: its
// local file opened without following a link, its kind, where it really lies and which file it
// is (another name of a file a secret place holds), the descriptor dropped at once; then its
// target, on the rule's connection, by the upload's own checks (`over_ciel`), which list each
// folder once and write nothing. What the upload would skip is skipped with the same reason; a
// target that could not be seen is skipped as such. A server that can't be reached at all leaves
// every target unchecked: the local plan is given, and `server_neovereny` says why.
std::string skusobne_nahratie(ProstredieNastroja& env, const Pristup& pravidlo, Akcia& akcia, TajneMiesta& tajne,
                              std::vector<SuborPlanu> plan, JsonMapa preskocene) {
    std::unique_ptr<PripojeniePristupu> pp;
    std::optional<std::string> server_neovereny;
    if (!plan.empty()) {
        if (auto o = otvor_pripojenie_pristupu(env, pravidlo, akcia))
            pp = std::move(*o);
        else
            server_neovereny = o.chyba();
    }
    std::optional<Chyba> vypadok;  // the connection lost for good: nothing more is asked
    std::erase_if(plan, [&](const SuborPlanu& f) {
        auto zdroj = otvor_zdroj_nahravania(pravidlo.lokalny_koren, f.lokalna, tajne, f.identita);
        if (!zdroj) {
            preskocene.push_back({{"cesta", f.rel}, {"dovod", zdroj.chyba()}});
            return true;
        }
        if (!pp) return false;
        auto ciel = vypadok ? Vysledok<std::optional<CielSuboru>>(*vypadok) : over_ciel(*pp, f.rel, Overenie::skuska);
        if (ciel) return false;
        const Chyba& c = ciel.chyba_hodnota();
        if (!vypadok && nejde_spojenie(c)) vypadok = neovereny_ciel(c);
        if (c.druh == DruhChyby::zamok)
            preskoc_zamknuty(preskocene, akcia, f.rel, c);
        else
            preskocene.push_back({{"cesta", f.rel}, {"dovod", vypadok ? vypadok->text : c.text}});
        return true;
    });
    JsonMapa zoznam = JsonMapa::array();
    for (size_t i = 0; i < std::min(plan.size(), MAX_CIEST_SKUSKY); ++i) zoznam.push_back(plan[i].rel);
    JsonMapa sprava{{"nahralo_by_sa", plan.size()},
                    {"preskocene", std::move(preskocene)},
                    {"skusobne", true},
                    {"subory", std::move(zoznam)}};
    if (server_neovereny) sprava["server_neovereny"] = *server_neovereny;
    return zapis_pekne(sprava);
}

}  // namespace

Vysledok<std::string> nahraj_priecinok(ProstredieNastroja& env, const Pristup& pravidlo, Akcia& akcia,
                                       const std::filesystem::path& zdroj, const std::string& ciel,
                                       const std::vector<std::string>& vynechaj, bool skusobne) {
    TajneMiesta tajne(domov_pre_nahravanie());
    JsonMapa preskocene = JsonMapa::array();
    auto subory = prejdi_lokalny(zdroj, ciel, vynechaj, tajne.cesty(), preskocene);
    if (!subory) return subory.chyba_hodnota();

    const std::vector<std::string> kluce = snimka_zamkov();
    std::vector<SuborPlanu> plan;
    for (auto& f : *subory) {
        const std::string rel = spoj_relativne(ciel, f.rel);
        if (auto z = najdi_chraneny_alebo_tajny_vzor(rel, pravidlo.chranene, pravidlo.tajne)) {
            preskocene.push_back({{"cesta", rel}, {"dovod", popis_zhody(*z)}});
            continue;
        }
        if (auto z = zamok_pristupu(pravidlo, kluce, Ukon::prepis(), rel); !z) {
            const char* co = z.chyba_hodnota().zamok == DruhZamku::subor ? "zamknutý súbor" : "zamknutý priečinok";
            preskocene.push_back(
                {{"cesta", rel}, {"dovod", std::string("preskočené – ") + co + " (používateľ si ho zamkol vo Tarvenidi)"}});
            akcia.zamknute.push_back(rel);
            continue;
        }
        if (auto o = over_vzdialenu_cestu(pravidlo.koren, rel); !o) {
            preskocene.push_back({{"cesta", rel}, {"dovod", o.chyba()}});
            continue;
        }
        plan.push_back({std::move(f.lokalna), rel, f.identita, f.velkost});
    }

    if (skusobne) return skusobne_nahratie(env, pravidlo, akcia, tajne, std::move(plan), std::move(preskocene));

    auto otvorene = otvor_pripojenie_pristupu(env, pravidlo, akcia);
    if (!otvorene) return otvorene.chyba_hodnota();
    PripojeniePristupu& pp = **otvorene;
    for (const auto& f : plan) pp.vlastne_subory.insert(f.rel);

    uint64_t celkom = 0;
    for (const auto& f : plan) celkom += f.velkost;
    pp.akcia.celkom = celkom;
    pp.akcia.hotovo = 0;
    pp.akcia.subory_celkom = plan.size();

    JsonMapa nove = JsonMapa::array(), prepisane = JsonMapa::array(), chyby = JsonMapa::array();
    JsonMapa ostalo = JsonMapa::array();  // files left beside their targets, the files' own lists
    uint64_t bajtov = 0, neatomicky = 0;
    std::optional<size_t> prerusene_od;
    // On a session that can open ahead, the next file is checked and its source opened once this
    // one's bytes are written, so its temporary file is opened on the server with this one's
    // closing requests instead of a round trip of its own. Only a file whose folders exist
    // already: the look ahead creates nothing on the server, and a check it fails is made again
    // in the file's turn, which reports it.
    struct Pripraveny {
        size_t i;
        LokalnyZdroj zdroj;
        PripravaSuboru p;
    };
    auto priprav_dalsi = [&](size_t j) -> std::optional<Pripraveny> {
        if (j >= plan.size()) return std::nullopt;
        auto zdroj = otvor_zdroj_nahravania(pravidlo.lokalny_koren, plan[j].lokalna, tajne, plan[j].identita);
        if (!zdroj) return std::nullopt;
        auto p = priprav_subor(pp, plan[j].rel, true);
        if (!p || !*p) return std::nullopt;
        return Pripraveny{j, std::move(*zdroj), std::move(**p)};
    };
    std::optional<Pripraveny> dalsi;
    // A file whose rename went out ahead with the next file's requests: settled once those are
    // written, so both wait for the server in one round trip.
    struct Rozpracovany {
        Pripraveny t;
        uint64_t bajtov;
        std::unique_ptr<OdlozenaOdpoved> premenovanie;
    };
    std::optional<Rozpracovany> cakajuci;
    // Takes a file's result; false when the upload stops there.
    auto zaznamenaj = [&](size_t i, const Vysledok<JsonMapa>& r) -> bool {
        const std::string& rel = plan[i].rel;
        if (r) {
            if (auto b = r->find("bajtov"); b != r->end() && b->is_number_unsigned()) bajtov += b->get<uint64_t>();
            if (auto a = r->find("atomicky"); a != r->end() && a->is_boolean() && !a->get<bool>()) ++neatomicky;
            if (auto o = r->find("ostalo_na_serveri"); o != r->end() && o->is_array())
                for (const auto& e : *o) ostalo.push_back(e);
            auto p = r->find("prepisane");
            (p != r->end() && p->is_boolean() && p->get<bool>() ? prepisane : nove).push_back(rel);
            return true;
        }
        if (nejde_spojenie(r.chyba_hodnota())) {
            chyby.push_back({{"cesta", rel}, {"chyba", r.chyba()}});
            prerusene_od = i;
            return false;
        }
        if (r.chyba_hodnota().druh == DruhChyby::zamok) {
            preskoc_zamknuty(preskocene, akcia, rel, r.chyba_hodnota());
            return true;
        }
        chyby.push_back({{"cesta", rel}, {"chyba", r.chyba()}});
        if (chyby.size() == MAX_CHYB_BALIKA) {
            chyby.push_back({{"chyba", "20 chýb — zastavil som, zvyšok sa nenahral"}});
            return false;
        }
        return true;
    };
    auto dokonci_cakajuci = [&]() -> bool {
        if (!cakajuci) return true;
        Rozpracovany c = std::move(*cakajuci);
        cakajuci.reset();
        return zaznamenaj(c.t.i, dokonci_subor(pp, c.t.zdroj, c.t.p, c.bajtov, std::move(c.premenovanie), true));
    };
    for (size_t i = 0; i < plan.size(); ++i) {
        const auto& f = plan[i];
        if (i > 0) {
            pp.akcia.subory_spracovane = i;
            pp.akcia.subory_hotove = nove.size() + prepisane.size();
            if (teraz() - pp.cas_priebehu >= KROK_PRIEBEHU) {
                pp.cas_priebehu = teraz();
                if (pp.oznam_priebehu) pp.oznam_priebehu(pp.akcia);
            }
        }
        std::optional<Pripraveny> tento = std::exchange(dalsi, std::nullopt);
        std::optional<Vysledok<JsonMapa>> odmietnuty;  // its checks refused it
        if (tento && tento->i != i) tento.reset();
        if (!tento) {
            // A file that is no longer the one the walk saw (a link, a pipe, another file in its
            // place, or now inside a secret place) is skipped; nothing of it reaches the server.
            auto zdroj = otvor_zdroj_nahravania(pravidlo.lokalny_koren, f.lokalna, tajne, f.identita);
            if (!zdroj) {
                preskocene.push_back({{"cesta", f.rel}, {"dovod", zdroj.chyba()}});
            } else if (auto p = priprav_subor(pp, f.rel, false)) {
                tento = Pripraveny{i, std::move(*zdroj), std::move(**p)};
            } else {
                odmietnuty = p.chyba_hodnota();
            }
        }
        // Its temporary copy: the bytes on the server, nothing (it goes up directly) or its error.
        std::optional<Vysledok<std::optional<uint64_t>>> docasny;
        if (tento) {
            DalsiSubor pripravi_dalsi;
            if (Spojenie& s = pp.spojenie(); !s.sedenie.prazdne() && s.sedenie->otvara_vopred())
                pripravi_dalsi = [&, i]() -> PripravaSuboru* {
                    dalsi = priprav_dalsi(i + 1);
                    return dalsi ? &dalsi->p : nullptr;
                };
            docasny = zapis_docasny(pp, tento->zdroj, tento->p, pripravi_dalsi);
        }
        // The bytes of its temporary copy, when one was written.
        const std::optional<uint64_t> bajty = docasny && *docasny ? **docasny : std::nullopt;
        if (!dokonci_cakajuci()) {
            // Stopped before this file's rename: its temporary copy goes.
            if (bajty) {
                pp.akcia.hotovo -= *bajty;
                if (!zmaz_subor_s_obnovou(pp.spojenie(), tento->p.docasny_na_serveri))
                    chyby.push_back({{"cesta", f.rel},
                                     {"chyba", f.rel + ": nahrávanie sa zastavilo pred premenovaním, nový obsah ostal "
                                                       "na serveri ako " + tento->p.docasny_rel}});
            }
            break;
        }
        if (!tento) {
            if (odmietnuty && !zaznamenaj(i, *odmietnuty)) break;
            continue;
        }
        if (!*docasny) {
            if (!zaznamenaj(i, docasny->chyba_hodnota())) break;
            continue;
        }
        // A new target's rename goes with the next file's requests when that file is already
        // opened; a replace keeps its own steps.
        if (bajty && !tento->p.prepisane && dalsi && dalsi->i == i + 1 && dalsi->p.otvoreny_vopred) {
            Spojenie& s = pp.spojenie();
            if (auto o = s.sedenie.prazdne() ? nullptr
                                             : s.sedenie->premenuj_vopred(tento->p.docasny_na_serveri, tento->p.ciel)) {
                cakajuci = Rozpracovany{std::move(*tento), *bajty, std::move(o)};
                continue;
            }
        }
        if (!zaznamenaj(i, dokonci_subor(pp, tento->zdroj, tento->p, bajty, nullptr, i + 1 < plan.size()))) break;
    }
    // Only a file whose next file was still to come can be waiting; settled in any case.
    (void)dokonci_cakajuci();

    if (dalsi && dalsi->p.otvoreny_vopred) {
        // Stopped before the file looked ahead: the temporary file its opening may have created
        // goes (over a new connection too, as a file's own does after a lost one), or is named.
        // One the server refused to open is not ours, and stays.
        Spojenie& s = pp.spojenie();
        const bool mozno_vytvoreny =
            s.sedenie.prazdne() || s.sedenie->zrus_otvorenie_vopred(dalsi->p.docasny_na_serveri);
        if (mozno_vytvoreny) {
            auto z = zmaz_subor_s_obnovou(s, dalsi->p.docasny_na_serveri);
            if (!z && z.chyba_hodnota().druh != DruhChyby::nenajdene)
                chyby.push_back({{"cesta", dalsi->p.rel},
                                 {"chyba", dalsi->p.rel + ": nahrávanie sa zastavilo skôr, než tento súbor prišiel na "
                                                          "rad; jeho prázdny dočasný súbor ostal na serveri ako " +
                                                          dalsi->p.docasny_rel}});
        }
    }

    const uint64_t nahrane = nove.size() + prepisane.size();
    JsonMapa sprava{{"bajtov", bajtov},
                    {"casy_krokov", zhrn_casy_krokov(pp)},
                    {"chyby", chyby},
                    {"nahrane", nahrane},
                    {"neatomicky", neatomicky},
                    {"nove", std::move(nove)},
                    {"prepisane", std::move(prepisane)},
                    {"preskocene", std::move(preskocene)}};
    if (!pp.pomale_kroky.empty()) sprava["pomale_kroky"] = pp.pomale_kroky;
    if (!ostalo.empty()) sprava["ostalo_na_serveri"] = std::move(ostalo);
    if (prerusene_od) {
        sprava["spojenie_prerusene_zostava"] = plan.size() - *prerusene_od;
        JsonMapa zostava = JsonMapa::array();
        for (size_t i = *prerusene_od; i < plan.size() && zostava.size() < 50; ++i) zostava.push_back(plan[i].rel);
        sprava["zostava_prvych_50"] = std::move(zostava);
    }
    akcia.hotovo = pp.akcia.hotovo;
    akcia.celkom = pp.akcia.celkom;
    akcia.subory_spracovane = pp.akcia.subory_spracovane;
    akcia.subory_hotove = nahrane;
    akcia.subory_celkom = pp.akcia.subory_celkom;
    std::string text = zapis_pekne(sprava);
    if (!chyby.empty() && nahrane == 0) return chyba(std::move(text));
    return text;
}

}  // namespace tarvenida
