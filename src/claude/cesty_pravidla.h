// Path rules of the Claude tools: every path Claude names passes through here before anything
// touches a server or the local disk. Pure text operations, except the local check (which
// resolves the path on the file system).
//
// Two forms of a remote path:
//   - `rel`: relative to the rule's root, components joined by "/", no leading or trailing
//     "/", no empty, "." or ".." component; the empty text is the root itself.
//   - the server path: `cesta_na_serveri(koren, rel)`.
// Patterns and lock keys are matched against `rel` (patterns) and the server path (locks).
//
// The pattern language (the one matcher of the program; the folder upload's exclusions use
// it too): "/"-separated components, "*" inside a component stands for any run of characters
// (the empty one too), nothing else is special; both sides are compared case-folded and in one
// Unicode normal form (`tvar_na_porovnanie`), so a name matches however its accents are spelled.
// Lock keys are not patterns: they stay exact paths.
// A one-component pattern matches that component at any depth ("temp" matches a/temp/b);
// a longer one matches the path's leading components ("temp/sessions" matches
// temp/sessions/x, not www/temp/sessions).
//
// Names that come from a server are data: `bezpecny_nazov` makes one safe to show on one line.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "udaje/hladanie_identity.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "zaklad/pripojenia.h"
#include "zaklad/zdroj.h"

namespace tarvenida {

// ---------------------------------------------------------------- remote paths

// U+0000–U+001F, U+007F–U+009F and the backslash: refused in remote paths and roots.
bool je_zakazany_znak(char32_t c);

// The path rules trim a path's ends (Unicode white space: a space, U+00A0, U+3000, a tab…), so
// Claude can't name an entry whose name a trimmed blank touches: such a path is refused with
// `TEXT_PRAZDNEHO_OKRAJA`, and the listing marks these entries with it.
inline constexpr std::string_view TEXT_PRAZDNEHO_OKRAJA =
    "názov začína alebo končí prázdnym znakom (medzera, tabulátor…) — nedá sa naň odkázať";
// The mark of a name holding a character the path rules refuse (`je_zakazany_znak`).
inline constexpr std::string_view TEXT_ZAKAZANEHO_ZNAKU_NAZVU =
    "názov obsahuje nepovolený znak (riadiaci znak alebo \\) — nedá sa naň odkázať";
// Why Claude can't name the entry at `rel` (the listed folder's relative path joined with the
// entry's name, valid UTF-8) by that path: the mark the listing gives it, decided by the tests
// the path rules refuse a path by; nothing when the rules take it. So a blank in front of a
// name inside a folder ("app/ a.txt") is no obstacle, one at the root's level or at a name's
// end is.
std::optional<std::string_view> prekazka_nazvu(std::string_view rel);

// A text as a one-line literal: backslash, quote and apostrophe escaped with a backslash,
// NUL, tab, line feed and carriage return as \0 \t \n \r, other control and non-printable
// characters as \u{hex}. Invalid UTF-8 bytes are replaced first.
std::string escapuj_text(std::string_view s);

// A name from a server (or any outside text) safe to show inside one line of a tool's text:
// control characters, line and paragraph separators, bidirectional overrides and the
// backslash are written as escapes (\n, \t, \u{…}, \\); everything else stays.
std::string bezpecny_nazov(std::string_view s);
// The written form of a JSON value, safe to show inside one line the same way: its own
// escapes (\n, \u0001, \\) stay as they are, so each control character is escaped once.
std::string bezpecny_json(std::string_view s);
// File content shown to Claude: as `bezpecny_nazov`, but line feeds, tabs and a carriage
// return before a line feed stay, and a backslash stays itself.
std::string bezpecny_obsah(std::string_view s);

// The normal form of a rule's root ("/" or "/a/b"), or the refusal text.
Vysledok<std::string> over_koren(std::string_view koren);

struct VzdialenaCesta {
    std::string na_serveri;  // the absolute server path
    std::string rel;         // relative to the root; empty for the root
};
// Confines a path Claude gave below the root: absolute paths must start with the root's
// components, relative ones are taken below it; "..", "~" at the start and refused
// characters are refused. Gives both forms or the refusal text.
Vysledok<VzdialenaCesta> over_vzdialenu_cestu(std::string_view koren, std::string_view cesta);

// `koren` when `rel` is empty; "/" + rel under the root "/"; else koren + "/" + rel.
std::string cesta_na_serveri(std::string_view koren, std::string_view rel);
// a + "/" + b; the other alone when one is empty.
std::string spoj_relativne(std::string_view a, std::string_view b);

// ---------------------------------------------------------------- patterns

// One pattern component against one path component ("*" only wildcard, case ignored).
bool zhoda_hviezdicky(std::string_view vzor, std::string_view nazov);
// A pattern against a relative path (see the header comment). A pattern that is only
// slashes or blanks matches nothing; the empty path (the root) matches no pattern.
bool zodpoveda_vzoru(std::string_view rel, std::string_view vzor);
// The first pattern of the list that matches, spelled as in the list.
std::optional<std::string> najdi_vzor(std::string_view rel, const std::vector<std::string>& vzory);
// A pattern that keeps a path from being changed, and which list it is from.
struct ZhodaVzoru {
    std::string vzor;  // spelled as in the list
    bool tajny;        // a secret pattern (not even read); else a protected one
};
// "tajné (vzor „…“)" or "chránené (vzor „…“)": how every refusal and skip names the match.
std::string popis_zhody(const ZhodaVzoru& z);
// The first matching pattern of `tajne`, else of `chranene`: the path may not be changed. A
// secret one comes first, as it says more.
std::optional<ZhodaVzoru> najdi_chraneny_alebo_tajny_vzor(std::string_view rel,
                                                          const std::vector<std::string>& chranene,
                                                          const std::vector<std::string>& tajne);

// ---------------------------------------------------------------- local paths

// The home folder for the local rule: HOME when set and not empty, else the user database's
// entry, else "/".
std::string domov_pre_nahravanie();

// The places no upload may come from, as `domov` + each relative place (credentials,
// keyrings, browser profiles, the application's data folder) and the system's pseudo file
// systems (/proc, /sys, /dev). Written form: as the home is given.
std::vector<std::filesystem::path> tajne_miesta(const std::filesystem::path& domov);

// The secret places in every form a path may take: written and resolved, under the home as
// given and under the resolved home. The folder upload skips them inside its source.
std::vector<std::filesystem::path> tajne_miesta_vsetky(const std::string& domov);

// How a file stands to the secret places.
struct PosudokTajnych {
    enum class Druh {
        mimo,        // none of them holds it
        tajny,       // one of them holds it, under whatever path it was reached
        nezistene,   // where it lies can't be told (`dovod`)
        neprezrete,  // it has other names, and the search for them could not finish (`miesto`)
    } druh = Druh::mimo;
    std::string dovod;
    const NeprezreteMiesto* miesto = nullptr;
};

// The secret places of one call, resolved once (`tajne_miesta_vsetky`), and what they hold
// wherever it shows. Where a file lies is told by the mount table as it is when the file is judged
// (`SledovanaTabulka`: a mount made during the call counts), never by
// walking the places: a file is theirs when its place on its own file system lies in a place's
// (a bind mount of a place's folder or of one of its files shows it at another path), when an
// overlay shows it from a folder in a place, or when it lies in what a mount made inside a place
// holds, wherever else that shows. Only a file with more than one link can also be reached by
// another name made anywhere on its device: for it alone the places are searched by identity,
// once per call (a bounded walk, `hladaj_podla_identity`). The pseudo file systems are told by
// their device.
class TajneMiesta {
public:
    explicit TajneMiesta(const std::string& domov);
    const std::vector<std::filesystem::path>& cesty() const { return cesty_; }
    // The path is at or below one of the places.
    bool obsahuje(const std::filesystem::path& cesta) const;
    // The file open at `fd` (`st` its metadata, as fstat gave it).
    PosudokTajnych posud(int fd, const struct stat& st);

private:
    void pripoj(const SledovanaTabulka::Snimka& s);
    void prejdi();
    std::vector<std::filesystem::path> cesty_;
    std::set<dev_t> systemove_;  // devices of the pseudo file systems
    // From the mount table as it was when a file was judged, again whenever it changed since.
    uint64_t verzia_ = 0;  // of the reading below (0: none yet)
    std::shared_ptr<const TabulkaPripojeni> tabulka_;
    std::vector<std::string> texty_;         // the places as normalized text
    std::vector<MiestoVSysteme> oblasti_;    // what the places hold, on their file systems
    // The search by identity, the first time a file with several links is judged.
    bool prejdene_ = false;
    std::set<IdentitaSuboru> subory_;  // the files with several links found inside the places
    Hladanie prechod_;                 // its places not seen whole
};

// Checks a local upload source: absolute, existing, not at or below a secret place (each
// place compared in its written and its resolved form, the path likewise), for a file also not
// one the places hold (`TajneMiesta::posud`), and inside `lokalny_koren` when that is set.
// Gives the resolved path, or the refusal text (which names the path as Claude gave it).
Vysledok<std::filesystem::path> over_lokalnu_cestu(std::string_view lokalny_koren, std::string_view cesta,
                                                   const std::string& domov);

// Opens a checked local upload source as `otvor_lokalny_zdroj` does (no link at the last
// component, no wait, a regular file, with `ocakavana` only the file the check saw), then checks
// where the opened file really lies, whatever the path led through, and which file it is: not
// at or below a secret place nor a file one holds (`TajneMiesta::posud`), and inside
// `lokalny_koren` when that is set. The refusals name `cesta`.
Vysledok<LokalnyZdroj> otvor_zdroj_nahravania(std::string_view lokalny_koren, const std::filesystem::path& cesta,
                                              TajneMiesta& tajne,
                                              std::optional<IdentitaSuboru> ocakavana = std::nullopt);
Vysledok<LokalnyZdroj> otvor_zdroj_nahravania(std::string_view lokalny_koren, const std::filesystem::path& cesta,
                                              const std::string& domov,
                                              std::optional<IdentitaSuboru> ocakavana = std::nullopt);

// True when `cesta` is `miesto` or lies below it, compared by whole components.
bool je_pod(const std::filesystem::path& cesta, const std::filesystem::path& miesto);

}  // namespace tarvenida
