// The commands on the program's own data: the local pane, grants, locks, profiles, backup,
// Narimo, the known SSH servers.
#include "platforma/shell.h"
#include "prikazy/tabulky.h"
#include "protokoly/sftp/sftp.h"
#include "udaje/lokal.h"
#include "udaje/narimo.h"
#include "udaje/povolene.h"
#include "udaje/profily.h"
#include "udaje/zaloha.h"
#include "udaje/zamky.h"
#include "zaklad/polozka.h"

namespace tarvenida {

// All of these run as `hned` bodies according to the interface table.
void pridaj_prikazy_lokal(TabulkaPrikazov& t) {
    t.pridaj("lokal_domov", [](Argumenty&) -> Vysledok<Json> { return Json(lokal_domov()); });
    t.pridaj("lokal_rezim", [](Argumenty&) -> Vysledok<Json> { return lokal_rezim(); });
    t.pridaj("lokal_zoznam", [](Argumenty& a) -> Vysledok<Json> {
        auto cesta = a.povinny<std::string>("cesta");
        // Hidden entries are left out unless `skryte` is given as true; an absent or null value
        // means false.
        bool skryte = a.volitelny<bool>("skryte").value_or(false);
        SKUS_DO(auto v, lokal_zoznam(cesta, skryte));
        return json_poloziek(v);
    });
    t.pridaj("lokal_strom", [](Argumenty& a) -> Vysledok<Json> {
        SKUS_DO(auto v, lokal_strom(a.povinny<std::string>("cesta")));
        return json_stromu(v);
    });
    t.pridaj("lokal_velkost", [](Argumenty& a) -> Vysledok<Json> { return Json(lokal_velkost(a.povinny<std::string>("cesta"))); });
    t.pridaj("lokal_info", [](Argumenty& a) -> Vysledok<Json> {
        SKUS_DO(auto v, lokal_info(a.povinny<std::string>("cesta")));
        return json_polozky(v);
    });
    t.pridaj("lokal_spoj", [](Argumenty& a) -> Vysledok<Json> {
        auto cesta = a.povinny<std::string>("cesta");
        auto nazov = a.povinny<std::string>("nazov");
        return Json(lokal_spoj(cesta, nazov));
    });
    t.pridaj("lokal_nadradeny", [](Argumenty& a) -> Vysledok<Json> { return Json(lokal_nadradeny(a.povinny<std::string>("cesta"))); });
    // With no return type written, the lambda takes `null_alebo_chyba`'s `Vysledok<Json>`.
    t.pridaj("lokal_zmaz", [](Argumenty& a) { return null_alebo_chyba(lokal_zmaz(a.povinny<std::string>("cesta"))); });
    t.pridaj("lokal_premenuj", [](Argumenty& a) {
        auto stara = a.povinny<std::string>("stara");
        auto nova = a.povinny<std::string>("nova");
        return null_alebo_chyba(lokal_premenuj(stara, nova));
    });
    t.pridaj("lokal_novy_priecinok", [](Argumenty& a) { return null_alebo_chyba(lokal_novy_priecinok(a.povinny<std::string>("cesta"))); });
    t.pridaj("lokal_importuj", [](Argumenty& a) -> Vysledok<Json> {
        // `zdroje` and `ciel` are both path keys, so every source path and the target are refused
        // when they hold a NUL, before `lokal_importuj` runs.
        auto zdroje = a.povinny<std::vector<std::string>>("zdroje");
        auto ciel = a.povinny<std::string>("ciel");
        SKUS_DO(auto v, lokal_importuj(zdroje, ciel));
        return Json(v);
    });
    // The answer is made on the main thread, as the sharing sheet would be; the command waits.
    t.pridaj("lokal_zdielaj", [](Argumenty& a) -> Vysledok<Json> {
        (void)a.povinny<std::vector<std::string>>("cesty");
        return platforma::na_hlavnom_vlakne([]() -> Vysledok<Json> { return Chyba{"Zdieľanie je len na iPhone a iPade."}; });
    });
    // Does nothing and answers null.
    t.pridaj("ladenie_scenar", [](Argumenty&) -> Vysledok<Json> { return Json(nullptr); });
}

void pridaj_prikazy_povolene(TabulkaPrikazov& t) {
    // The lambda returns whatever `povol_priecinok` returns, which must convert to
    // `Vysledok<Json>` to fit the table's body type.
    t.pridaj("lokal_povol", [](Argumenty& a) { return povol_priecinok(a.povinny<std::string>("cesta")); });
    t.pridaj("lokal_odober", [](Argumenty& a) { return odober_priecinok(a.povinny<std::string>("cesta")); });
}

void pridaj_prikazy_zamky(TabulkaPrikazov& t) {
    t.pridaj("zamky_nacitaj", [](Argumenty&) -> Vysledok<Json> {
        SKUS_DO(auto k, nacitaj_zamky());
        // No stored locks gives JSON null rather than an empty list.
        return k ? Json(*k) : Json(nullptr);
    });
    t.pridaj("zamky_uloz", [](Argumenty& a) -> Vysledok<Json> {
        // `kluce` is not a path key, so these texts get no NUL check.
        return null_alebo_chyba(uloz_zamky(a.povinny<std::vector<std::string>>("kluce")));
    });
}

void pridaj_prikazy_profily(TabulkaPrikazov& t) {
    t.pridaj("profily_nacitaj", [](Argumenty&) -> Vysledok<Json> {
        SKUS_DO(auto v, nacitaj_profily_overene());
        return json_profilov(v);
    });
    t.pridaj("profily_uloz", [](Argumenty& a) -> Vysledok<Json> {
        // The profile and password are both read before `over_profil`, so a bad argument or a
        // profile that fails the check stops the command before anything is saved.
        Profil p = a.povinny<Profil>("profil");
        std::optional<std::string> heslo = a.volitelny<std::string>("heslo");
        SKUS(over_profil(p));
        SKUS_DO(auto v, uloz_profil(p, heslo));
        return json_profilov(v);
    });
    t.pridaj("profily_zmaz", [](Argumenty& a) -> Vysledok<Json> {
        SKUS_DO(auto v, zmaz_profil(a.povinny<std::string>("id")));
        return json_profilov(v);
    });
}

void pridaj_prikazy_zaloha(TabulkaPrikazov& t) {
    t.pridaj("zaloha_vytvor", [](Argumenty& a) -> Vysledok<Json> {
        auto cesta = a.povinny<std::string>("cesta");
        auto heslo = a.volitelny<std::string>("heslo");
        // The result is kept aside so the password is wiped whether the backup succeeded or
        // failed; unpacking first would return early on failure and skip `zotri`.
        auto r = zaloha_vytvor(cesta, heslo);
        if (heslo) zotri(*heslo);
        SKUS_DO(auto v, std::move(r));
        return Json(v);
    });
    t.pridaj("zaloha_ma_hesla", [](Argumenty& a) -> Vysledok<Json> {
        SKUS_DO(auto v, zaloha_ma_hesla(a.povinny<std::string>("cesta")));
        return Json(v);
    });
    t.pridaj("zaloha_obnov", [](Argumenty& a) -> Vysledok<Json> {
        auto cesta = a.povinny<std::string>("cesta");
        auto heslo = a.volitelny<std::string>("heslo");
        // Same order as when creating a backup: wipe the password, then hand back the result
        // unchanged.
        auto r = zaloha_obnov(cesta, heslo);
        if (heslo) zotri(*heslo);
        return r;
    });
}

void pridaj_prikazy_narimo(TabulkaPrikazov& t) {
    // The table runs this as a plain task, not in the keychain queue, so it answers while a
    // keychain change waits for its prompt.
    t.pridaj("narimo_stav", [](Argumenty&) -> Vysledok<Json> { return narimo::stav_parovania(); });
    t.pridaj("narimo_odpoj", [](Argumenty&) -> Vysledok<Json> { return null_alebo_chyba(narimo::odpoj_zariadenie()); });
    t.pridaj("narimo_paruj", [](Argumenty& a) -> Vysledok<Json> {
        auto url = a.povinny<std::string>("url");
        auto kod = a.povinny<std::string>("kod");
        return narimo::paruj_zariadenie(url, kod);
    });
    t.pridaj("narimo_sync", [](Argumenty&) -> Vysledok<Json> {
        SKUS_DO(auto v, narimo::synchronizuj_profily());
        return narimo::json_sync(v);
    });
    t.pridaj("narimo_nahraj", [](Argumenty&) -> Vysledok<Json> {
        SKUS_DO(auto v, narimo::nahraj_miestne_profily());
        return narimo::json_sync(v);
    });
}

void pridaj_prikazy_sftp(TabulkaPrikazov& t) {
    t.pridaj("sftp_zabudni_server", [](Argumenty& a) -> Vysledok<Json> {
        auto host = a.povinny<std::string>("host");
        // The port goes through the `uint16_t` reader, as the login's port does.
        auto port = a.povinny<uint16_t>("port");
        auto odtlacok = a.povinny<std::string>("odtlacok");
        return null_alebo_chyba(zabudni_server(host, port, odtlacok));
    });
}

}  // namespace tarvenida
