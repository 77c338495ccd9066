/*
 * Carries out the read tools and the cache-cleaning tool on one rule's connection. Each tool opens
 * the rule's connection, resolves its path with prejdi_cestu_bez_odkazov, and works on server
 * paths built from the rule's root by cesta_na_serveri. Names and content from the server pass
 * through bezpecny_nazov or bezpecny_obsah before they reach a result. Cleaning walks the whole
 * tree with listings only and deletes afterwards: files first, then folders, deepest first.
 */
#include "claude/nastroje.h"

#include <algorithm>
#include <ctime>

#include "claude/cesty_pravidla.h"
#include "spojenia/spojenie.h"
#include "spojenia/vzdialene.h"
#include "udaje/zamky.h"
#include "zaklad/porovnanie.h"
#include "zaklad/text.h"

namespace tarvenida {

// A non-object argument map, a missing key and a non-string value all give the empty string, the
// same as a string that is really empty.
std::string text_argumentu(const JsonMapa& argumenty, std::string_view kluc) {
    if (!argumenty.is_object()) return {};
    auto it = argumenty.find(std::string(kluc));
    if (it == argumenty.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

namespace {

constexpr const char* ZIADNY_PRISTUP =
    "Prístup pre Claude Code nie je zapnutý pri žiadnom pripojení (Tarvenida → Claude).";

// The user's locks of one host that concern a rule, as Claude is told them.
std::vector<std::string> zamky_pravidla(const Pristup& p, const std::vector<std::string>& kluce) {
    std::vector<std::string> v;
    for (const auto& k : kluce) {
        std::string cesta;
        bool presny = false;
        // Keys that kluc_rozsahu doesn't match for this host's remote scope are skipped; a key
        // that isn't exact is shown as a folder lock.
        if (!kluc_rozsahu(k, RozsahZamkov::vzdialeny(p.host), cesta, presny)) continue;
        const bool je_priecinok = !presny;
        // A lock inside the root is shown relative to it, the root itself as "(celý koreň)", and a
        // folder lock gets the "/ (priečinok)" suffix.
        if (auto c = over_vzdialenu_cestu(p.koren, cesta)) {
            v.push_back((c->rel.empty() ? std::string("(celý koreň)") : c->rel) + (je_priecinok ? "/ (priečinok)" : ""));
            continue;
        }
        // A lock outside the root counts only when it is an ancestor of the root. Trailing slashes
        // are dropped first: lock "/var/www/" becomes "/var/www", and root "/var/www/site" starts
        // with "/var/www/", so the whole root is shown locked. Other outside locks are not listed.
        std::string bez = cesta;
        while (!bez.empty() && bez.back() == '/') bez.pop_back();
        if (cesta == "/" || p.koren.starts_with(bez + "/")) v.push_back("(celý koreň — zamknutý priečinok nad ním)");
    }
    return v;
}

// "%Y-%m-%d %H:%M" in UTC; empty when unknown or out of range.
std::string datum(int64_t ms) {
    // The argument is milliseconds since the epoch, and zero or less gives empty text. The seconds
    // come from integer division: 1700000000999 ms → 1700000000 s.
    if (ms <= 0) return {};
    const std::time_t s = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    // Years past 9999 give empty text, like a failed conversion.
    if (!gmtime_r(&s, &tm) || tm.tm_year + 1900 > 9999) return {};
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return {};
    return buf;
}

std::string spoj(const std::vector<std::string>& v, const char* oddelovac) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += oddelovac;
        s += v[i];
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------- ftp_pripojenia

Vysledok<std::string> ftp_pripojenia() {
    // The lock snapshot is taken once and shared by every rule's entry.
    const std::vector<std::string> kluce = snimka_zamkov();
    SKUS_DO(auto pravidla, nacitaj_pristupy());
    JsonMapa pole = JsonMapa::array();
    for (const Pristup& p : pravidla) {
        if (!p.zapnuty) continue;
        // Cleaning is shown only for a rule that also writes; otherwise the cleanable list is
        // reported empty, even when one is stored.
        const bool cistenie = p.zapis && p.cistenie;
        JsonMapa e;
        e["chranene_nikdy_neprepisat"] = p.chranene;
        e["cistenie_povolene"] = cistenie;
        e["host"] = p.host;
        e["koren"] = p.koren;
        e["lokalny_priecinok"] = p.lokalny_koren.empty() ? std::string("ľubovoľný (okrem tajných miest Linuxu)")
                                                         : p.lokalny_koren;
        e["nazov"] = p.nazov;
        e["priecinky_na_cistenie"] = cistenie ? p.cistitelne : std::vector<std::string>{};
        e["profil"] = p.profil_id;
        e["protokol"] = p.protokol;
        e["rezim"] = p.zapis ? "čítať a zapisovať" : "len čítať";
        e["tajne_ani_necitat"] = p.tajne;
        e["zamknute_vo_tarvenidi"] = zamky_pravidla(p, kluce);
        pole.push_back(std::move(e));
    }
    // With no enabled rule the tool fails with a hint on where to turn access on, instead of
    // returning an empty array.
    if (pole.empty()) return chyba(ZIADNY_PRISTUP);
    return zapis_pekne(pole);
}

// ---------------------------------------------------------------- ftp_zoznam

Vysledok<std::string> ftp_zoznam(ProstredieNastroja& env, const Pristup& pravidlo, const std::string& r,
                                 const Akcia& akcia) {
    // The secret check runs on the path as given, before any connection is opened.
    if (auto v = najdi_vzor(r, pravidlo.tajne)) return chyba(r + " je tajné (vzor „" + *v + "“)");

    SKUS_DO(auto pp, otvor_pripojenie_pristupu(env, pravidlo, akcia));
    // A missing path gives an empty result, reported as not existing; the empty path stands for
    // the root.
    SKUS_DO(auto polozka, prejdi_cestu_bez_odkazov(*pp, r));
    if (!polozka) return chyba((r.empty() ? std::string("koreň") : r) + " neexistuje");
    if (!polozka->priecinok) return chyba(r + " je súbor — na obsah použi ftp_citaj");
    SKUS_DO(auto zoznam, zoznam_pod_korenom(*pp, r));
    const std::vector<Polozka> polozky = *zoznam;

    std::string text = cesta_na_serveri(pp->koren, r) + " (" + std::to_string(polozky.size()) + " položiek)\n";
    for (const Polozka& p : polozky) {
        const std::string dieta = spoj_relativne(r, p.nazov);
        std::vector<std::string> znacky;
        if (p.odkaz) znacky.emplace_back("odkaz");
        if (!p.druh.empty()) znacky.emplace_back(p.druh);
        // A name that isn't valid UTF-8 can't be named in a later call, so this mark takes the
        // place of the name-obstacle check.
        if (p.nepresne) znacky.emplace_back("názov nie je platné UTF-8 — nedá sa naň odkázať");
        else if (auto prekazka = prekazka_nazvu(dieta)) znacky.emplace_back(*prekazka);
        if (auto z = najdi_chraneny_alebo_tajny_vzor(dieta, pravidlo.chranene, pravidlo.tajne))
            znacky.emplace_back(z->tajny ? "tajné" : "chránené");
        // The mark uses the lock check an overwrite of that child would meet.
        if (!zamok_pristupu(*pp, Ukon::prepis(), dieta).ok())
            znacky.emplace_back("zamknuté vo Tarvenidi");
        const std::string cast_znaciek = znacky.empty() ? std::string() : "  [" + spoj(znacky, ", ") + "]";
        // A name is the server's text: escaped, so it can never start a line of its own.
        const std::string nazov = bezpecny_nazov(p.nazov);
        // Folders end in "/". Files carry their size in bytes and the UTC modification time, which
        // is empty when unknown.
        if (p.priecinok)
            text += "d  " + nazov + "/" + cast_znaciek + "\n";
        else
            text += "f  " + nazov + "  " + std::to_string(p.velkost) + " B  " + datum(p.zmenene) + cast_znaciek + "\n";
    }
    return text;
}

// ---------------------------------------------------------------- ftp_citaj

Vysledok<std::string> citaj_zo_servera(VzdialeneSedenie& s, const std::string& cesta, uint64_t od, uint64_t limit) {
    // The transfer starts at offset `od`. Each read asks for at most what is left of the limit, so
    // the result never grows past `limit` bytes.
    auto f = s.otvor_na_citanie(cesta, od);
    if (!f) return chyba_cesty(cesta, f.chyba_hodnota());
    std::string bajty;
    std::optional<Chyba> chyba_citania;
    std::vector<char> buf(65536);
    while (bajty.size() < limit) {
        auto n = (*f)->citaj(buf.data(), std::min<uint64_t>(buf.size(), limit - bajty.size()));
        if (!n) {
            chyba_citania = n.chyba_hodnota();
            break;
        }
        // A read of zero bytes is the end of the file.
        if (*n == 0) break;
        bajty.append(buf.data(), *n);
    }
    // The transfer is finished even after a read error. When both a read error and a finish error
    // occur, the read error is the one reported.
    auto koniec = (*f)->dokonci();
    if (bajty.size() >= limit) return bajty;
    if (chyba_citania) return chyba_cesty(cesta, *chyba_citania);
    if (!koniec) return chyba_cesty(cesta, koniec.chyba_hodnota());
    return bajty;
}

Vysledok<std::string> ftp_citaj(ProstredieNastroja& env, const Pristup& pravidlo, const std::string& r,
                                uint64_t m, bool od_konca, const Akcia& akcia) {
    // The empty path is the root, a folder, so it is refused before connecting.
    if (r.empty()) return chyba("zadaj súbor");
    if (auto v = najdi_vzor(r, pravidlo.tajne)) return chyba(r + " je tajné (vzor „" + *v + "“) — nečítam");

    SKUS_DO(auto pp, otvor_pripojenie_pristupu(env, pravidlo, akcia));
    SKUS_DO(auto polozka, prejdi_cestu_bez_odkazov(*pp, r));
    if (!polozka) return chyba(r + " neexistuje");
    if (polozka->priecinok) return chyba(r + " je priečinok — použi ftp_zoznam");

    Spojenie& s = pp->spojenie();
    const std::string cesta = cesta_na_serveri(pp->koren, r);
    uint64_t velkost = polozka->velkost;
    // A size of 0 from the listing is asked again directly. When that query fails, the size stays
    // 0.
    if (velkost == 0) {
        auto v = velkost_s_obnovou(s, cesta);
        velkost = v ? *v : 0;
    }
    // Reading from the end starts at size − limit: a size of 10000 with a limit of 4000 gives
    // offset 6000. A file no longer than the limit, or a read from the start, begins at 0. With
    // od_konca and a limit of 0, the offset equals the size.
    const uint64_t o = od_konca && velkost > m ? velkost - m : 0;
    // A limit of 0 asks for the size alone: no transfer is started for it.
    std::string b;
    if (m > 0) {
        SKUS_DO(b, s_obnovou(s, [&](VzdialeneSedenie& se) { return citaj_zo_servera(se, cesta, o, m); }));
    }
    const size_t n = b.size();
    // Only the first 8000 bytes are searched for a NUL; one NUL rejects the whole read as binary.
    if (b.substr(0, std::min<size_t>(n, 8000)).find('\0') != std::string::npos)
        return chyba(r + " vyzerá ako binárny súbor (" + std::to_string(velkost) + " B) — ftp_citaj je na text");

    // There are three headers: a tail (offset above 0), the whole file (n reaches the size), or a
    // shorter head. With od_konca and a limit of 0, the tail header reports 0 bytes read from the
    // size onward.
    std::string hlavicka;
    if (o > 0)
        hlavicka = r + " · " + std::to_string(velkost) + " B · posledných " + std::to_string(n) + " B (od bajtu " +
                   std::to_string(o) + ")\n";
    else if (n >= velkost)
        hlavicka = r + " · " + std::to_string(velkost) + " B\n";
    else
        hlavicka = r + " · " + std::to_string(velkost) + " B · prvých " + std::to_string(n) + " B\n";
    // The content is the server's text: control characters other than line ends and tabs
    // are escaped, so it cannot steer a terminal or hide lines.
    return hlavicka + "---\n" + bezpecny_obsah(b);
}

// ---------------------------------------------------------------- ftp_vycisti_cache

Vysledok<void> over_cistenie(const Pristup& pravidlo, const std::string& r) {
    // The cleaning switch is checked first, so a rule with cleaning off is refused whatever the
    // path.
    if (!pravidlo.cistenie)
        return chyba("mazanie je pre toto pripojenie vypnuté (v appke: Claude → povoliť čistenie temp/cache)");
    // The root is never cleanable, so an entry that is empty or only slashes matches nothing.
    // A folder is named the same however its accents are spelled (composed or decomposed), as
    // the patterns compare; the case and any invalid bytes count as written: a near name
    // never makes another folder cleanable.
    bool cistitelny = false;
    // The request's comparison form is computed once. A path that isn't valid UTF-8 has none and
    // can match an entry only byte for byte.
    const auto tvar = je_utf8(r) ? tvar_na_porovnanie(r, false) : std::nullopt;
    for (const auto& e : pravidlo.cistitelne) {
        // Surrounding slashes are trimmed, so the entry "/temp/cache/" becomes "temp/cache" and
        // matches the request "temp/cache".
        std::string_view holy = e;
        while (!holy.empty() && holy.front() == '/') holy.remove_prefix(1);
        while (!holy.empty() && holy.back() == '/') holy.remove_suffix(1);
        if (holy.empty()) continue;
        if (holy == r || (tvar && je_utf8(holy) && tvar_na_porovnanie(holy, false) == tvar)) cistitelny = true;
    }
    // The empty path is refused even when an entry matched it. The error lists the entries as
    // stored.
    if (r.empty() || !cistitelny)
        return chyba((r.empty() ? std::string("koreň") : r) + " nie je v zozname priečinkov na čistenie (" +
                     spoj(pravidlo.cistitelne, ", ") + ")");
    return {};
}

Vysledok<std::string> ftp_vycisti_cache(ProstredieNastroja& env, const Pristup& pravidlo, const std::string& r,
                                        Akcia& akcia) {
    SKUS_DO(auto otvorene, otvor_pripojenie_pristupu(env, pravidlo, akcia));
    PripojeniePristupu& pp = *otvorene;
    Spojenie& s = pp.spojenie();
    SKUS_DO(auto polozka, prejdi_cestu_bez_odkazov(pp, r));
    // A missing target is a success text, not an error.
    if (!polozka) return r + " neexistuje — nie je čo čistiť";
    if (!polozka->priecinok) return chyba(r + " nie je priečinok");

    // The walk: listings only, nothing is deleted before it has finished.
    std::vector<std::string> zasobnik{r}, subory, priecinky, preskocene, chyby;
    // The walk is depth-first with an explicit stack, and each folder reached is listed once.
    while (!zasobnik.empty()) {
        const std::string d = zasobnik.back();
        zasobnik.pop_back();
        const std::string cesta_d = cesta_na_serveri(pp.koren, d);
        // A failed listing ends the whole tool before anything has been deleted.
        SKUS_DO(auto zoznam, zoznam_s_obnovou(s, cesta_d));
        for (const Polozka& p : zoznam) {
            // A listing's names are data: one that would name another place ends the walk.
            switch (posudok_nazvu(p.nazov)) {
            case Nazov::preskoc: continue;
            case Nazov::nebezpecny: return chyba_nazvu(cesta_d, p.nazov);
            case Nazov::platny: break;
            }
            const std::string dieta = spoj_relativne(d, p.nazov);
            // Links, and names that can't be named exactly, are neither entered nor removed. They
            // are only reported as skipped.
            if (p.odkaz) {
                preskocene.push_back(dieta + " (odkaz)");
                continue;
            }
            if (p.nepresne) {
                preskocene.push_back(dieta + " (" + std::string(TEXT_NEPRESNEHO_NAZVU) + ")");
                continue;
            }
            if (auto z = najdi_chraneny_alebo_tajny_vzor(dieta, pravidlo.chranene, pravidlo.tajne)) {
                preskocene.push_back(dieta + (z->tajny ? " (tajné)" : " (chránené)"));
                continue;
            }
            // Only an entry the listing states to be a folder is entered; anything else is
            // removed as one file.
            const bool volne = zamok_pristupu(pp, Ukon::zmazanie(), dieta).ok();
            if (!p.priecinok) {
                if (volne) {
                    subory.push_back(dieta);
                } else {
                    preskocene.push_back(dieta + " (zamknuté vo Tarvenidi)");
                    akcia.zamknute.push_back(dieta);
                }
                continue;
            }
            if (volne || zamok_pristupu(pp, Ukon::prepis(), dieta).ok()) {
                priecinky.push_back(dieta);
                zasobnik.push_back(dieta);
            } else {
                preskocene.push_back(dieta + " (zamknuté vo Tarvenidi)");
                akcia.zamknute.push_back(dieta);
            }
        }
        // The count is checked after each folder's listing, so the tool stops at most one listing
        // past the limit, still before any deletion.
        if (subory.size() + priecinky.size() > MAX_POLOZIEK_CISTENIA)
            return chyba(r + " má cez " + std::to_string(MAX_POLOZIEK_CISTENIA) +
                         " položiek — to už nie je cache, nečistím");
    }

    uint32_t zmazane_subory = 0, zmazane_priecinky = 0;
    for (const auto& f : subory) {
        if (auto v = zmaz_subor_s_obnovou(s, cesta_na_serveri(pp.koren, f)))
            ++zmazane_subory;
        else
            chyby.push_back(v.chyba());
    }
    // Folders are sorted deepest first by their count of '/': a/b/c (2) comes before a/b (1),
    // which comes before a (0). Every child folder is thus tried before its parent. The stable
    // sort keeps walk order among folders of equal depth.
    std::stable_sort(priecinky.begin(), priecinky.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const auto& f : priecinky) {
        // A folder that holds a skipped entry is not tried. With "a/b/x (odkaz)" skipped, both a/b
        // and a are left in place.
        const bool drzi_preskocene = std::any_of(preskocene.begin(), preskocene.end(),
                                                 [&](const std::string& p) { return p.starts_with(f + "/"); });
        if (drzi_preskocene) continue;
        if (auto v = zmaz_prazdny_priecinok_s_obnovou(s, cesta_na_serveri(pp.koren, f)))
            ++zmazane_priecinky;
        else
            chyby.push_back(v.chyba());
    }
    // Only the first 20 errors go into the report; the counts still cover every deletion.
    if (chyby.size() > 20) chyby.resize(20);
    JsonMapa sprava;
    sprava["chyby"] = chyby;
    sprava["preskocene"] = preskocene;
    sprava["priecinok"] = r;
    sprava["zmazane_priecinky"] = zmazane_priecinky;
    sprava["zmazane_subory"] = zmazane_subory;
    return zapis_pekne(sprava);
}

}  // namespace tarvenida
