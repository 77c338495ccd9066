#include "spojenia/vzdialene.h"

#include <algorithm>

#include "zaklad/text.h"
#include "spojenia/sedenie.h"
#include "spojenia/spojenie.h"

namespace tarvenida {

OperacieMazania operacie_mazania(VzdialeneSedenie& s) {
    return {[&s](const std::string& p) { return s.zoznam(p); },
            [&s](const std::string& p) { return s.zmaz_subor(p); },
            [&s](const std::string& p) { return s.zmaz_priecinok(p); },
            [&s](const std::vector<std::string>& c) { return s.zmaz_subory(c); }};
}

std::string vrchol_cesty(const std::string& cesta) {
    std::string vrchol = cesta;
    while (vrchol.size() > 1 && vrchol.back() == '/') vrchol.pop_back();
    return vrchol;
}

// ---------------------------------------------------------------- reconnecting operations

Vysledok<std::vector<Polozka>> zoznam_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_obnovou(s, [&](VzdialeneSedenie& se) { return se.zoznam(cesta); });
}

Vysledok<ZoznamNaUkazanie> zoznam_pohladu_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_obnovou(s, [&](VzdialeneSedenie& se) { return se.zoznam_pohladu(cesta); });
}

Vysledok<void> vytvor_priecinok_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_obnovou(s, [&](VzdialeneSedenie& se) { return se.vytvor_priecinok(cesta); });
}

Vysledok<void> premenuj_s_obnovou(Spojenie& s, const std::string& stara, const std::string& nova) {
    return s_obnovou(s, [&](VzdialeneSedenie& se) { return se.premenuj(stara, nova); });
}

Vysledok<void> premenuj_na_volne_s_obnovou(Spojenie& s, const std::string& stara, const std::string& nova) {
    bool prebehlo = false;
    Chyba strata;
    Obnova obnova;
    // Where the entry stands after the new login: under one name alone, or it can't be told.
    auto kde_stoji = [&]() -> Vysledok<bool> {
        SKUS(zabezpec_spojenie(s));
        auto stoji = [&](const std::string& cesta) -> Vysledok<bool> {
            SKUS_DO(const auto p, najdi_polozku(*s.sedenie, cesta));
            if (p) return true;
            // A listing may leave out a name that begins with a dot: a file's size is asked.
            auto v = s.sedenie->velkost(cesta);
            if (!v && je_strata_spojenia(s, v.chyba_hodnota())) return v.chyba_hodnota();
            return v.ok();
        };
        SKUS_DO(const bool pod_starym, stoji(stara));
        SKUS_DO(const bool pod_novym, stoji(nova));
        if (pod_starym == pod_novym) return chyba("");
        return pod_novym;
    };
    obnova.pred_opakovanim = [&]() -> Vysledok<void> {
        auto kde = kde_stoji();
        if (!kde) {
            // Whatever stopped the look, the rename may have gone through: the loss stands.
            Chyba c = strata;
            c.druh = DruhChyby::strata_spojenia;
            return c;
        }
        prebehlo = *kde;
        return {};
    };
    return s_obnovou(
        s,
        [&](VzdialeneSedenie& se) -> Vysledok<void> {
            if (prebehlo) return {};
            auto r = se.premenuj(stara, nova);
            if (!r) strata = r.chyba_hodnota();
            return r;
        },
        obnova);
}

Vysledok<void> premenuj_bez_prepisu(Spojenie& s, const std::string& stara, const std::string& nova) {
    return s_obnovou(s, [&](VzdialeneSedenie& se) -> Vysledok<void> {
        SKUS(najdi_polozku(se, stara));
        SKUS_DO(const auto ciel, najdi_polozku(se, nova));
        if (ciel) return chyba_uz_existuje(nova);
        return se.premenuj(stara, nova);
    });
}

Vysledok<std::string> premenuj_prepisom(Spojenie& s, const std::string& stara, const std::string& nova,
                                        bool* ciel_zmazany) {
    bool zmazany = false;
    auto r = s_obnovou(s, [&](VzdialeneSedenie& se) { return se.premenuj_prepisom(stara, nova, zmazany); });
    if (ciel_zmazany) *ciel_zmazany = zmazany;
    return r;
}

Vysledok<uint64_t> velkost_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_obnovou(s, [&](VzdialeneSedenie& se) { return se.velkost(cesta); });
}

Vysledok<void> over_jedine_meno_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_obnovou(s, [&](VzdialeneSedenie& se) -> Vysledok<void> {
        if (!se.mena_mozu_splyvat()) return {};
        const auto [rodic, meno] = priecinok_a_meno(cesta);
        if (posudok_nazvu(meno) != Nazov::platny) return {};
        auto zoznam = se.zoznam(rodic);
        // A folder that can't be listed leaves it to the transfer to say what is wrong with
        // the path; a lost link is the link's.
        if (!zoznam) return je_vypadok(zoznam.chyba_hodnota()) ? Vysledok<void>(zoznam.chyba_hodnota()) : Vysledok<void>{};
        SKUS(jedina_polozka(*zoznam, rodic, meno));
        return {};
    });
}

Vysledok<void> zmaz_s_obnovou(Spojenie& s, const std::string& cesta, bool priecinok) {
    // After a reconnect the whole delete starts again on what is left.
    return s_obnovou(s, [&](VzdialeneSedenie& se) -> Vysledok<void> {
        // A name its folder's listing holds twice could reach the other entry.
        if (se.mena_mozu_splyvat()) SKUS(najdi_polozku(se, cesta));
        return se.zmaz(cesta, priecinok);
    });
}

namespace {

// The path goes in front of a removal's error after the retry rule has judged it; a lost
// connection is about the link, not the path, and keeps its text.
Vysledok<void> s_cestou_po_obnove(Vysledok<void> v, const std::string& cesta) {
    if (v.ok() || v.chyba_hodnota().druh == DruhChyby::strata_spojenia) return v;
    return chyba_cesty(cesta, v.chyba_hodnota());
}

}  // namespace

Vysledok<void> zmaz_subor_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_cestou_po_obnove(s_obnovou(s, [&](VzdialeneSedenie& se) { return se.zmaz_subor(cesta); }), cesta);
}

Vysledok<void> zmaz_prazdny_priecinok_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_cestou_po_obnove(s_obnovou(s, [&](VzdialeneSedenie& se) { return se.zmaz_priecinok(cesta); }), cesta);
}

}  // namespace tarvenida
