// Claude's uploads: one file put in place through a temporary name (`nahraj_subor_atomicky`)
// and a whole local folder, file by file on one connection (`nahraj_priecinok`).
//
// One file: the content goes under ".{name}.tarvenida-{n}.tmp" beside the target, its size is
// checked, and it is renamed over the target; a server that refuses that gets a direct write
// (the old file set aside first, and put back when the write fails) and the report says so. A
// failure never leaves a half-renamed target, and the temporary file is removed wherever the
// server lets us; a file the server won't let us remove is named, with what it holds, in the
// report ("ostalo_na_serveri") or in the error.
//
// A folder: the walk leaves out version-control and editor folders, the caller's patterns,
// local symbolic links and every secret place inside the source; protected, secret and locked
// targets are skipped; it stops after 20 errors or a connection lost for good.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "claude/akcia.h"
#include "claude/pripojenie_pristupu.h"
#include "claude/pristup.h"
#include "spojenia/spojenie.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "zaklad/zdroj.h"

namespace tarvenida {

// Names always left out of a folder upload, matched as one-component patterns.
inline constexpr const char* VZDY_VYNECHANE[] = {".git", ".DS_Store", "Thumbs.db", ".idea", ".vscode"};
inline constexpr size_t MAX_SUBOROV_BALIKA = 20'000;
inline constexpr size_t MAX_CHYB_BALIKA = 20;

// ---------------------------------------------------------------- step timings

// Records one finished step of the upload of `rel` (a slow one also in pomale_kroky).
void zapis_cas_kroku(PripojeniePristupu& pp, const std::string& rel, const char* krok, Cas zaciatok);
// {step: {max_ms, pocet, priemer_ms}} in byte order of the step names.
JsonMapa zhrn_casy_krokov(const PripojeniePristupu& pp);
// The end of an upload's one-line message: " · kroky: …", " · pomalé (n): …", …
std::string sprava_casov_krokov(const JsonMapa& sprava);

// The error means the connection is gone (also after the reconnect).
bool nejde_spojenie(const Chyba& chyba);

// ".{name}.tarvenida-{pid × 1000 + ms}.tmp", the name shortened (at a character's start) so
// that the whole is at most 255 bytes.
std::string docasny_nazov(std::string_view nazov, uint64_t pid, uint64_t milisekundy);

// Progress of one file: reports the call's record at most every 160 ms, and the last chunk.
class HlasenieSuboru {
public:
    HlasenieSuboru(PripojeniePristupu& pp, uint64_t velkost, uint64_t pred);
    void operator()(uint64_t pozicia);

private:
    Akcia kopia_;
    Cas posledne_;
    OznamAkcie oznam_;
    uint64_t velkost_;
    uint64_t pred_;
};

// ---------------------------------------------------------------- one file

// Uploads the checked local file to `rel` (not empty, normal form) below the rule's root. The
// report {atomicky, bajtov, cesta, prepisane, sposob}, with ostalo_na_serveri [{cesta, obsah}]
// when files stay beside the target, or the error text.
// The local file is opened first (`otvor_zdroj_nahravania`); nothing reaches the server when
// it fails.
Vysledok<JsonMapa> nahraj_subor_atomicky(PripojeniePristupu& pp, const std::filesystem::path& lokalna,
                                         const std::string& rel);
// The same from a source already opened and checked; every write reads that one file.
Vysledok<JsonMapa> nahraj_subor_atomicky(PripojeniePristupu& pp, const LokalnyZdroj& zdroj, const std::string& rel);

// ---------------------------------------------------------------- folder

// The whole folder upload of the checked local folder `zdroj` into `ciel` (relative to the
// root): walk, plan, dry run or upload. The pretty-printed report, or the report as the error
// when nothing was uploaded and something failed. The dry run only reads on the rule's
// connection: each target folder listed once, every target judged by the upload's own checks,
// nothing written; a server it can't reach leaves the plan unchecked, said in
// "server_neovereny".
Vysledok<std::string> nahraj_priecinok(ProstredieNastroja& env, const Pristup& pravidlo, Akcia& akcia,
                                       const std::filesystem::path& zdroj, const std::string& ciel,
                                       const std::vector<std::string>& vynechaj, bool skusobne);

}  // namespace tarvenida
