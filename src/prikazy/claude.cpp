// The commands of the Claude side of the window.
#include "claude/dennik.h"
#include "claude/okno.h"
#include "claude/povolenie.h"
#include "prikazy/tabulky.h"

namespace tarvenida {

void pridaj_prikazy_dennik(TabulkaPrikazov& t) {
    // A `pocet` that is absent or null reaches `dennik` as nullopt.
    t.pridaj("claude_dennik", [](Argumenty& a) -> Vysledok<Json> { return dennik(a.volitelny<uint64_t>("pocet")); });
    // A success without a value is answered as JSON null.
    t.pridaj("claude_dennik_vymaz", [](Argumenty&) -> Vysledok<Json> { return null_alebo_chyba(vymaz_dennik()); });
}

void pridaj_prikazy_claude(TabulkaPrikazov& t) {
    t.pridaj("claude_stav", [](Argumenty&) -> Vysledok<Json> { return stav_claude(); });
    t.pridaj("claude_uloz", [](Argumenty& a) -> Vysledok<Json> { return uloz_pristup_z_okna(a.povinny<Pristup>("pristup")); });
    t.pridaj("claude_vypni",
             [](Argumenty& a) -> Vysledok<Json> { return vypni_pristupy(a.volitelny<std::string>("profilId")); });
    t.pridaj("claude_pytat", [](Argumenty& a) -> Vysledok<Json> { return nastav_pytanie(a.povinny<bool>("zapnute")); });
    // Both keys are read before anything acts, so a missing or ill-typed `id` or `volba` throws an
    // argument error and `odpovedz_na_ziadost` never runs; `id` is read first, so its error is the
    // one reported.
    t.pridaj("claude_povolenie", [](Argumenty& a) -> Vysledok<Json> {
        const uint64_t id = a.povinny<uint64_t>("id");
        const std::string volba = a.povinny<std::string>("volba");
        return null_alebo_chyba(odpovedz_na_ziadost(id, volba));
    });
}

}  // namespace tarvenida
