// The window application: its state, the command dispatcher over every subject's table,
// set-up and exit. The `--mcp` process never comes here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "prikazy/prikazy.h"
#include "spojenia/spojenie.h"
#include "zaklad/json.h"

namespace tarvenida {

// ---- the dispatcher ----

// True when `meno` is a command of the table (the call is then answered, now or later);
// false otherwise, without answering: the shell replies "Command {} not found".
bool vybav_prikaz(const std::string& meno, Json argumenty, Odpovedac odpovedac);
// True when `meno` runs as a task: its delivery only starts it, from any thread.
bool prikaz_je_uloha(const std::string& meno);
// Where `meno` runs; none for a name the table doesn't have.
std::optional<Beh> beh_prikazu(const std::string& meno);

// ---- set-up and exit ----
void ohlas_zmenu_spojenia(uint32_t id, const ZmenaSpojenia& zmena);
Json udalost_spojenia(uint32_t id, const ZmenaSpojenia& zmena);
void nastav_appku();
void uprac_pri_konci();

// Builds and runs the window application; never returns.
[[noreturn]] void spusti_appku();

}  // namespace tarvenida
