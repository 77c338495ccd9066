// The tool runner: carries out one Claude tool call inside the application, as the tool table
// (claude/tabulka_nastrojov.h) describes the tool. It answers ftp_priebeh from the progress
// record; every other call gets an action id, its access rule, its paths checked, the user's
// approval before a write, the tool body, one condensed message, one journal line and the
// final claude-akcia.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude/akcia.h"
#include "claude/most.h"
#include "claude/nastroj.h"
#include "claude/pristup.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

// The action counter: the next action's id (the first is 1); 0 once the last id
// (2^64 − 1) has been given or the journal holds it.
extern std::atomic<uint64_t> POCITADLO_AKCII;
// Moves the counter past the journal's highest id (never back), so that the actions of this
// run never share an id with the journal's rows of earlier runs. A journal that holds the
// last id leaves none.
void pokracuj_v_cislovani_akcii();
// The next action's id; none when they are used up. Ids never wrap: every record of an action
// carries one, and none repeats an id the journal holds.
std::optional<uint64_t> dalsie_id_akcie();
// The answer to every call once the ids are used up.
inline constexpr std::string_view CISLA_AKCII_MINUTE =
    "Tarvenida nemá pre akciu voľné číslo: denník akcií Claude už obsahuje najvyššie možné. Používateľ musí v "
    "okne Claude vymazať denník a spustiť Tarvenidu znova — dovtedy sa nič nevykoná.";

// One tool call; blocks until it has ended. Registered with the bridge by `zaregistruj_spustac`.
VysledokNastroja vykonaj_nastroj(const std::string& nastroj, const JsonMapa& argumenty, KontextNastroja& kontext);
// Continues the numbering (above) and registers the runner.
void zaregistruj_spustac();

// The ftp_priebeh answer for a record (nothing: no action since the start), at `teraz`.
JsonMapa json_priebehu(const std::optional<PriebehAkcie>& p, std::chrono::steady_clock::time_point teraz);
// "asi 1 min 30 s" for 90 s.
std::string text_odhadu(uint64_t sekundy);

// The rule for a call: the enabled rules, then "profil" by id or by name (case ignored).
Vysledok<Pristup> vyber_pristup(const std::vector<Pristup>& pravidla, const std::string& profil);

// The one-line message of a successful call (the tool table's), before the locked paths are
// added; `casy_krokov` gives an upload's step-timing text.
std::string sprava_uspechu(const std::string& nastroj, const std::string& vysledok,
                           const std::function<std::string(const JsonMapa&)>& casy_krokov);

}  // namespace tarvenida
