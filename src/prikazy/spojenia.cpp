// The commands on connections: connecting, the remote pane, transfers.
#include "prikazy/citace.h"
#include "prikazy/tabulky.h"
#include "spojenia/prenos.h"
#include "spojenia/spojenie.h"
#include "spojenia/vzdialene.h"
#include "udaje/zamky.h"

namespace tarvenida {

void pridaj_prikazy_spojenie(TabulkaPrikazov& t) {
    t.pridaj("pripoj", [](Argumenty& a) -> Vysledok<Json> { return pripoj(stav(), a.povinny<Prihlasenie>("p")); });
    t.pridaj("odpoj", [](Argumenty& a) -> Vysledok<Json> {
        odpoj(stav(), a.povinny<uint32_t>("id"));
        return Json(nullptr);
    });
}

void pridaj_prikazy_vzdialene(TabulkaPrikazov& t) {
    t.pridaj("vzdialene_zoznam", [](Argumenty& a) -> Vysledok<Json> {
        auto id = a.povinny<uint32_t>("id");
        auto cesta = a.povinny<std::string>("cesta");
        // Only shown: the pane acts on a name through commands that list again for themselves.
        SKUS_DO(auto v, so_spojenim(stav(), id, [&](Spojenie& s) { return zoznam_pohladu_s_obnovou(s, cesta); }));
        // Written straight as the page's text (from the listing's records where it is still
        // those): a folder of 100,000 entries as a tree of JSON values, or as entries built
        // only to be written, took longer than the server took to list it.
        return json_poloziek_textom(std::move(v));
    });
    t.pridaj("vzdialene_strom", [](Argumenty& a) -> Vysledok<Json> {
        auto id = a.povinny<uint32_t>("id");
        auto cesta = a.povinny<std::string>("cesta");
        // The record's lock is held across every listing of the walk.
        SKUS_DO(auto strom, so_spojenim(stav(), id, [&](Spojenie& s) {
                    return prejdi_strom(cesta, [&](const std::string& p) { return zoznam_s_obnovou(s, p); });
                }));
        return json_stromu(strom);
    });
    t.pridaj("vzdialene_novy_priecinok", [](Argumenty& a) -> Vysledok<Json> {
        auto id = a.povinny<uint32_t>("id");
        auto cesta = a.povinny<std::string>("cesta");
        return null_alebo_chyba(so_zamkom(stav(), id, Ukon::novy_priecinok(), cesta,
                                          [&](Spojenie& s) { return vytvor_priecinok_s_obnovou(s, cesta); }));
    });
    t.pridaj("vzdialene_zmaz", [](Argumenty& a) -> Vysledok<Json> {
        auto id = a.povinny<uint32_t>("id");
        auto cesta = a.povinny<std::string>("cesta");
        auto priecinok = a.povinny<bool>("priecinok");
        return null_alebo_chyba(so_zamkom(stav(), id, Ukon::zmazanie(), cesta,
                                          [&](Spojenie& s) { return zmaz_s_obnovou(s, cesta, priecinok); }));
    });
    t.pridaj("vzdialene_premenuj", [](Argumenty& a) -> Vysledok<Json> {
        auto id = a.povinny<uint32_t>("id");
        auto stara = a.povinny<std::string>("stara");
        auto nova = a.povinny<std::string>("nova");
        return null_alebo_chyba(so_zamkom(stav(), id, Ukon::premenovanie(nova), stara,
                                          [&](Spojenie& s) { return premenuj_bez_prepisu(s, stara, nova); }));
    });
    t.pridaj("vzdialene_velkost", [](Argumenty& a) -> Vysledok<Json> {
        auto id = a.povinny<uint32_t>("id");
        auto cesta = a.povinny<std::string>("cesta");
        SKUS_DO(auto v, so_spojenim(stav(), id, [&](Spojenie& s) { return velkost_s_obnovou(s, cesta); }));
        return Json(v);
    });
}

void pridaj_prikazy_prenosy(TabulkaPrikazov& t) {
    t.pridaj("stiahni", [](Argumenty& a) -> Vysledok<Json> {
        auto id = a.povinny<uint32_t>("id");
        auto vzdialena = a.povinny<std::string>("vzdialena");
        auto lokalna = a.povinny<std::string>("lokalna");
        auto celkom = a.povinny<uint64_t>("celkom");
        auto od = a.volitelny<uint64_t>("od").value_or(0);
        SKUS(skontroluj_zamok_lokalny(Ukon::prepis(), lokalna));
        SKUS_DO(auto zapis, ZapisDoSuboru::zaber(lokalna));  // held to the end of the download
        // The target is judged again on what is opened: the place the descriptor lies, and the file.
        const PosudokCiela posud = posud_lokalny_zapis;
        SKUS_DO(auto v, so_spojenim(stav(), id, [&](Spojenie& s) -> Vysledok<uint64_t> {
                    // Before the local file is touched: a name listed twice could bring the
                    // other entry's bytes.
                    SKUS(over_jedine_meno_s_obnovou(s, vzdialena));
                    return stiahni_subor(s, vzdialena, lokalna, od, ohlas_prenos("↓ " + vzdialena, celkom), posud);
                }));
        return Json(v);
    });
    t.pridaj("nahraj", [](Argumenty& a) -> Vysledok<Json> {
        auto id = a.povinny<uint32_t>("id");
        auto lokalna = a.povinny<std::string>("lokalna");
        auto vzdialena = a.povinny<std::string>("vzdialena");
        auto celkom = a.povinny<uint64_t>("celkom");
        auto od = a.volitelny<uint64_t>("od").value_or(0);
        SKUS(skontroluj_zamok_vzdialeny(stav(), id, Ukon::prepis(), vzdialena));
        // The login of a record never changes, so it is read without the record's lock: a
        // second upload into the file is refused, not queued behind the first.
        SKUS_DO(auto spojenie, spojenie_podla_id(stav(), id));
        SKUS_DO(auto zapis, ZapisDoSuboru::zaber_na_serveri(spojenie->host, spojenie->port, spojenie->pouzivatel,
                                                            vzdialena));  // held to the end of the upload
        StavCiela ciel = StavCiela::nedotknuty;
        auto v = so_zamkom(stav(), id, Ukon::prepis(), vzdialena, [&](Spojenie& s) -> Vysledok<uint64_t> {
            SKUS(over_jedine_meno_s_obnovou(s, vzdialena));
            return nahraj_subor(s, lokalna, vzdialena, od, ohlas_prenos("↑ " + lokalna, celkom), nullptr, nullptr,
                                &ciel);
        });
        if (!v) {
            // The upload writes into the target itself: a failure says what that left there.
            Chyba c = v.chyba_hodnota();
            if (ciel == StavCiela::zmeneny)
                c.text += " (cieľ na serveri už obsahuje túto prečítanú kópiu)";
            else if (ciel == StavCiela::neuplny)
                c.text += " (v cieli na serveri ostala neúplná kópia)";
            return c;
        }
        return Json(*v);
    });
}

}  // namespace tarvenida
