// The Claude window's commands: the status document, the access rules, asking before
// writes and the answers to approval prompts.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "claude/pristup.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

class TabulkaPrikazov;

// The command line that registers this executable with Claude Code, the path quoted so that
// it stays one word when pasted into a shell, whatever characters it holds.
std::string prikaz_registracie(const std::string& cesta_programu);

// The status document for the given rules: every rule with `zmeneny`, the ask flag, the
// session approval, the bridge and its start error, the registration command, the defaults.
Vysledok<Json> stav_pristupu(const std::vector<Pristup>& pristupy);

void pridaj_prikazy_claude(TabulkaPrikazov& t);

}  // namespace tarvenida
