// The command table of each subject. The application adds them all to its one table.
#pragma once
#include "prikazy/prikazy.h"

namespace tarvenida {

// `pripoj`, `odpoj`.
void pridaj_prikazy_spojenie(TabulkaPrikazov& t);
// `vzdialene_zoznam`, `vzdialene_strom`, `vzdialene_novy_priecinok`, `vzdialene_zmaz`,
// `vzdialene_premenuj`, `vzdialene_velkost`.
void pridaj_prikazy_vzdialene(TabulkaPrikazov& t);
// `stiahni`, `nahraj`.
void pridaj_prikazy_prenosy(TabulkaPrikazov& t);
// `sftp_zabudni_server`.
void pridaj_prikazy_sftp(TabulkaPrikazov& t);
// `lokal_*` and `ladenie_scenar`.
void pridaj_prikazy_lokal(TabulkaPrikazov& t);
// `lokal_povol`, `lokal_odober`.
void pridaj_prikazy_povolene(TabulkaPrikazov& t);
// `zamky_nacitaj`, `zamky_uloz`.
void pridaj_prikazy_zamky(TabulkaPrikazov& t);
// `profily_nacitaj`, `profily_uloz`, `profily_zmaz`.
void pridaj_prikazy_profily(TabulkaPrikazov& t);
// `zaloha_vytvor`, `zaloha_ma_hesla`, `zaloha_obnov`.
void pridaj_prikazy_zaloha(TabulkaPrikazov& t);
// `narimo_stav`, `narimo_odpoj`, `narimo_paruj`, `narimo_sync`, `narimo_nahraj`.
void pridaj_prikazy_narimo(TabulkaPrikazov& t);
// `claude_dennik`, `claude_dennik_vymaz`.
void pridaj_prikazy_dennik(TabulkaPrikazov& t);
// `claude_stav`, `claude_uloz`, `claude_vypni`, `claude_pytat`, `claude_povolenie`.
void pridaj_prikazy_claude(TabulkaPrikazov& t);

}  // namespace tarvenida
