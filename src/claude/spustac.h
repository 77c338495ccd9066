// The tool runner: carries out one Claude tool call inside the application. It answers
// ftp_priebeh from the progress record; every other call gets an action id, its access rule,
// the user's approval before a write, the tool body, one condensed message, one journal line
// and the final claude-akcia.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "claude/akcia.h"
#include "claude/most.h"
#include "claude/nastroj.h"
#include "claude/pripojenie_pristupu.h"
#include "claude/pristup.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

// The action counter: the next action's id (the first is 1).
extern std::atomic<uint64_t> POCITADLO_AKCII;

// One tool call; blocks until it has ended. Registered with the bridge by `zaregistruj_spustac`.
VysledokNastroja vykonaj_nastroj(const std::string& nastroj, const JsonMapa& argumenty, KontextNastroja& kontext);
void zaregistruj_spustac();

// The ftp_priebeh answer for a record (nothing: no action since the start), at `teraz`.
JsonMapa json_priebehu(const std::optional<PriebehAkcie>& p, std::chrono::steady_clock::time_point teraz);
// "asi 1 min 30 s" for 90 s.
std::string text_odhadu(uint64_t sekundy);

// The rule for a call: the enabled rules, then "profil" by id or by name (case ignored).
Vysledok<Pristup> vyber_pristup(const std::vector<Pristup>& pravidla, const std::string& profil);

// The one-line message of a successful call, before the locked paths are added.
std::string sprava_uspechu(const std::string& nastroj, const std::string& vysledok,
                           const std::function<std::string(const JsonMapa&)>& casy_krokov);

// The upload bodies; the runner has made the checks it owns before it calls them (write
// allowed, local source outside the secret places, remote path under the root, a single file
// a regular file). Until they are set, the two upload tools answer that uploading is missing.
struct Nahravanie {
    // One file: the context opened by the runner (celkom and subory_celkom set), the checked
    // local path, the path relative to the root. The report object.
    std::function<Vysledok<JsonMapa>(PripojeniePristupu&, const std::filesystem::path&, const std::string&)> subor;
    // The step statistics of a single file's report ("casy_krokov").
    std::function<JsonMapa(PripojeniePristupu&)> casy_krokov;
    // A folder: the local folder as given or checked, the remote folder, exclusions, dry run.
    std::function<Vysledok<std::string>(ProstredieNastroja&, const Pristup&, Akcia&, const std::string&,
                                        const std::string&, const std::vector<std::string>&, bool)>
        priecinok;
    // The exclusion patterns of "vynechaj" (an array).
    std::function<std::vector<std::string>(const JsonMapa&)> vynechaj;
    // The step-timing text at the end of an upload's message.
    std::function<std::string(const JsonMapa&)> sprava_casov_krokov;
};
void nastav_nahravanie(Nahravanie n);

}  // namespace tarvenida
