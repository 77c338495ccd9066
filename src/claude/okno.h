// The Claude window's work: the status document, the access rules and asking before writes.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "claude/pristup.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

// The command line that registers this executable with Claude Code, the path quoted so that
// it stays one word when pasted into a shell, whatever characters it holds.
std::string prikaz_registracie(const std::string& cesta_programu);
// The program that command names: the installed command `nainstalovany` when the running
// binary `bezi` (as /proc/self/exe reads; " (deleted)" once an upgrade replaced it) is that
// command or the file it resolves to; else the running binary's path; `nainstalovany` when
// the running one is not known.
std::string program_na_registraciu(std::string bezi, const std::filesystem::path& nainstalovany);

// The status document for the given rules: every rule with `zmeneny` and `heslo_chyba` (the
// keychain's error when its profile's password can't be read, else null), the ask flag, the
// session approval, the bridge and its start error, the registration command, the defaults,
// and `klucenka_chyba`: the keychain's error when it can't be read (then the ask flag shows
// what the tools do, ask). It reads the keychain without unlock prompts and never fails.
Json stav_pristupu(const std::vector<Pristup>& pristupy, std::optional<std::string> chyba_klucenky = std::nullopt);

// The status document of the stored rules, whatever the keychain does: rules it can't give
// are none, with its error in `klucenka_chyba`.
Vysledok<Json> stav_claude();
// Checks a rule from the window, puts it in place of its profile's rule and saves; the new status.
Vysledok<Json> uloz_pristup_z_okna(Pristup pristup);
// Switches off the rule of one profile, or every rule when none is named; the new status.
Vysledok<Json> vypni_pristupy(const std::optional<std::string>& profil_id);
// Asking before writes on or off; an approval for the session ends either way. The new status.
Vysledok<Json> nastav_pytanie(bool zapnute);

}  // namespace tarvenida
