// Events to every page of the window, and detached tasks. The window's shell (or the test
// host) installs the receiver; without one an event goes nowhere.
#pragma once
#include <functional>
#include <string>

#include "zaklad/json.h"

namespace tarvenida {

using PrijimacUdalosti = std::function<void(const std::string& meno, const std::string& data)>;
void nastav_prijimac_udalosti(PrijimacUdalosti p);
void posli_udalost(const std::string& meno, const Json& data);

// A detached task: nobody waits for it; an exception inside it is swallowed. Tasks run on
// threads that wait for the next one when done (a few are kept), so a command costs no new
// thread while one is idle; a task never waits for another to end.
void spusti_ulohu(std::function<void()> uloha);

}  // namespace tarvenida
