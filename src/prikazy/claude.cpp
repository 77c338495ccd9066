// The commands of the Claude side of the window.
#include "claude/dennik.h"
#include "prikazy/tabulky.h"

namespace tarvenida {

void pridaj_prikazy_dennik(TabulkaPrikazov& t) {
    t.pridaj("claude_dennik", [](Argumenty& a) -> Vysledok<Json> { return dennik(a.volitelny<uint64_t>("pocet")); });
    t.pridaj("claude_dennik_vymaz", [](Argumenty&) -> Vysledok<Json> { return null_alebo_chyba(vymaz_dennik()); });
}

}  // namespace tarvenida
