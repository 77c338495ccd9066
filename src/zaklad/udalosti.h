// Events to every page of the window, and detached tasks. The window's shell (or the test
// host) installs the receiver; without one an event goes nowhere.
#pragma once
#include <functional>
#include <string>

#include "zaklad/json.h"

namespace tarvenida {

using PrijimacUdalosti = std::function<void(const std::string& meno, const std::string& data)>;
// `kazdy_priebeh`: the receiver takes every progress as it is sent, on the sending thread
// (a receiver that acts on a transfer's chunks, not a page drawing them).
void nastav_prijimac_udalosti(PrijimacUdalosti p, bool kazdy_priebeh = false);
// Sent at once, after any progress still held (so the receiver sees them in the order sent).
void posli_udalost(const std::string& meno, const Json& data);

// How often one progress (`posli_priebeh`) reaches the receiver at most: the pace at which the
// page redraws a running queue (ui/src/stav/fronta/jadro.js, `odstupZverejnenia`). Sent more
// often, two of three never reached the screen, yet each cost the window's main loop and the
// web process a script, on the CPU the transfer runs on.
inline constexpr int ROZSTUP_PRIEBEHU_MS = 250;

// A progress value, of which only the latest counts: the first of `kluc` goes at once, one
// sent sooner than ROZSTUP_PRIEBEHU_MS after the last that went is held, replaced by any newer
// one, and goes when its time comes, or earlier, ahead of any other event or answer
// (`vyprazdni_priebehy`). So a page gets a transfer's progress at the pace the eye needs,
// not once per chunk, and always its last value.
void posli_priebeh(const std::string& meno, const std::string& kluc, const Json& data);

// Sends every progress still held now. Called before a command's answer goes out, so no
// answer overtakes a progress of its own work.
void vyprazdni_priebehy();

// A detached task: nobody waits for it; an exception inside it is swallowed. Tasks run on
// threads that wait for the next one when done (a few are kept), so a command costs no new
// thread while one is idle; a task never waits for another to end.
void spusti_ulohu(std::function<void()> uloha);

}  // namespace tarvenida
