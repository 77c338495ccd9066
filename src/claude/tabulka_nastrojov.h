// The one table of Claude's tools. Each entry holds all there is to know about one tool:
// what `tools/list` shows of it (name, description, input schema, hints), whether it writes
// (and so waits for the user's approval), the keys of the paths it touches, its body and its
// one-line message for the Claude window and the journal. `--mcp` lists the table; the tool
// runner finds a call's entry in it. A new tool is one new entry.
//
// A call's paths are read once, from the tool's own keys, after the path rules, and the tool's
// own checks of its arguments run with them (`cesty_volania`): all of it before the approval
// is asked, so the user is never asked about a call that is then refused. The approval
// prompt, the live action, the journal and the body all take the paths from there.
//
// The input schema `tools/list` publishes is also the one check of a call's arguments
// (`over_argumenty`), made before anything else about the call: its properties are the keys
// the tool reads (any other key is refused), each member given must fit its property (type,
// enum, bounds, the type of an array's items; an integer is any number without a fraction,
// as JSON Schema counts it), and each member it lists as required must be there. A member
// left out takes the default the schema publishes; one of the wrong type is refused, never
// read as left out. The check reads every argument once, into what the tool then uses
// (`ArgumentyVolania`): no tool reads the call's JSON again.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

struct Akcia;
struct NastrojClaude;
struct Pristup;
struct ProstredieNastroja;

// The paths one call touches, as the path rules gave them.
struct CestyVolania {
    std::optional<std::string> vzdialena;          // relative to the rule's root; empty: the root
    std::optional<std::filesystem::path> lokalna;  // the resolved local source
    bool lokalny_priecinok = false;                // the source is a folder, as the checks found it
};

// The arguments of one call as `over_argumenty` read them: every property of the tool's
// schema, of its type (an integer as an integer, whatever form it came in), a member left out
// holding its published default. Only the check makes one, so whatever a tool reads was
// checked, and read once. A key that is not a property of the tool is a fault of the caller's
// code (the table's tests read every key a body reads).
class ArgumentyVolania {
public:
    const std::string& text(std::string_view kluc) const;
    // The table's integers are all at least 0.
    uint64_t cele_cislo(std::string_view kluc) const;
    bool pravda(std::string_view kluc) const;
    std::vector<std::string> texty(std::string_view kluc) const;

private:
    friend Vysledok<ArgumentyVolania> over_argumenty(const NastrojClaude& n, const JsonMapa& argumenty);
    explicit ArgumentyVolania(JsonMapa precitane) : precitane_(std::move(precitane)) {}
    const JsonMapa& clen(std::string_view kluc) const;
    JsonMapa precitane_;
};

// What every body gets. The rule and the paths come as arguments of the body's own kind
// (`NastrojClaude`), so a body is never handed less than its entry declares.
struct VolanieNastroja {
    ProstredieNastroja& env;
    const CestyVolania& cesty;  // what the checks found beyond the paths (a source that is a folder)
    const ArgumentyVolania& argumenty;
    Akcia& akcia;
};
using Telo = Vysledok<std::string>;

// The step-timing text an upload's message ends with (given, so the message can be tested
// on its own).
using CasyKrokovSpravy = std::function<std::string(const JsonMapa&)>;

enum class Zapisuje { nie, ano, okrem_skusky };

struct NastrojClaude {
    std::string_view meno;
    std::string_view popis;
    JsonMapa (*vstup)();     // the input schema
    JsonMapa (*poznamky)();  // the hints: reads only, destructive, idempotent
    // Answered at once from the progress record: no action, no rule, no journal line, and
    // the bridge's tool gate is not waited for.
    bool okamzity = false;
    bool bez_pravidla = false;  // runs without choosing an access rule
    Zapisuje zapisuje = Zapisuje::nie;
    const char* slovo = nullptr;           // the approval prompt's action word
    const char* vzdialeny_kluc = nullptr;  // the key of the remote path it touches
    const char* lokalny_kluc = nullptr;    // the key of the local path it reads
    // The tool's own checks of its arguments beyond the path rules; the body relies on them.
    Vysledok<void> (*over)(const Pristup& pravidlo, CestyVolania& cesty) = nullptr;
    // The body, exactly one of three kinds, matching the entry (checked when the table is
    // compiled): without a rule and paths; with the rule and the remote path; with the rule,
    // the local source and the remote path.
    Telo (*telo_bez_pravidla)(VolanieNastroja&) = nullptr;
    Telo (*telo_vzdialene)(VolanieNastroja&, const Pristup&, const std::string& vzdialena) = nullptr;
    Telo (*telo_prenosu)(VolanieNastroja&, const Pristup&, const std::filesystem::path& lokalna,
                         const std::string& vzdialena) = nullptr;
    // The result is a header, "\n---\n" and a text: the window previews that text.
    bool nahlad = false;
    // The one-line message of a success: the result parsed (null when not JSON) and as text.
    std::string (*sprava)(const JsonMapa& r, const std::string& vysledok, const CasyKrokovSpravy& casy) = nullptr;
};

// Every tool, in the order `tools/list` gives them.
std::span<const NastrojClaude> nastroje_claude();
// The tool of that exact name, or nothing.
const NastrojClaude* najdi_nastroj(std::string_view meno);
// The refusal of a name no tool has, naming it (cut and made safe to show on one line).
std::string neznamy_nastroj(std::string_view meno);

// The descriptor `tools/list` gives for one tool.
JsonMapa popis_pre_mcp(const NastrojClaude& n);

// The arguments against the tool's input schema: an object, only keys the tool reads, every
// member the schema requires, each member of its property's type and within its enum or
// bounds. The refusal names each argument that does not fit or is missing, what it must be
// and what came; what passes is read once, defaults filled in.
Vysledok<ArgumentyVolania> over_argumenty(const NastrojClaude& n, const JsonMapa& argumenty);

// Whether this call changes the server (a dry run of the folder upload does not), and so
// waits for the user's approval.
bool zapisuje_volanie(const NastrojClaude& n, const ArgumentyVolania& argumenty);
// The one read-only decision: a call that writes, on a rule that does not let Claude write,
// is refused before anything else happens.
Vysledok<void> over_zapis(const NastrojClaude& n, const Pristup& pravidlo, const ArgumentyVolania& argumenty);

// The call's paths from the tool's own keys, after the path rules of the rule, and the tool's
// own checks of its arguments: whatever refuses the call before it does anything.
Vysledok<CestyVolania> cesty_volania(const NastrojClaude& n, const Pristup& pravidlo, const ArgumentyVolania& argumenty);
// The body with what its entry declares: a rule unless it works without one, and the paths
// of its keys; a call that lacks any of them is refused before the body starts.
Vysledok<std::string> spusti_telo(const NastrojClaude& n, ProstredieNastroja& env, const Pristup* pravidlo,
                                  const CestyVolania& cesty, const ArgumentyVolania& argumenty, Akcia& akcia);
// The check of the arguments, the read-only decision, the checks of `cesty_volania` and the
// body, in the runner's order (the approval left out).
Vysledok<std::string> vykonaj_telo(const NastrojClaude& n, ProstredieNastroja& env, const Pristup* pravidlo,
                                   const JsonMapa& argumenty, Akcia& akcia);

}  // namespace tarvenida
