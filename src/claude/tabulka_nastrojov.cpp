/*
 * Holds the table of Claude tools and the steps that turn one call into a run of its body. Each
 * entry carries its name, text, input schema, MCP hints, whether and when it writes, which
 * argument keys hold a remote and a local path, an optional check, exactly one body of one of
 * three kinds, and a builder of its one-line message; a compile-time check keeps the body kind in
 * line with the entry's rule flag and keys. A call goes through vykonaj_telo: over_argumenty
 * checks the arguments against the schema and fills the defaults, then, when a rule is given,
 * over_zapis and cesty_volania judge the write and the paths, and spusti_telo picks the body.
 * popis_pre_mcp publishes an entry without the defaults, and the sprava_ functions condense a
 * body's JSON report into one line.
 */
#include "claude/tabulka_nastrojov.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "claude/akcia.h"
#include "claude/cesty_pravidla.h"
#include "claude/nahravanie.h"
#include "claude/nastroje.h"
#include "claude/pripojenie_pristupu.h"
#include "claude/pristup.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {

// ---------------------------------------------------------------- schemas and hints

JsonMapa text_schema() { return JsonMapa{{"type", "string"}}; }
JsonMapa text_schema(std::string_view popis) { return JsonMapa{{"description", popis}, {"type", "string"}}; }

// A property the call may leave out, with the value the check then fills in for the tool.
JsonMapa s_predvolenou(JsonMapa vlastnost, JsonMapa predvolena) {
    // over_argumenty copies this value into the checked arguments when the key is absent, and
    // popis_pre_mcp erases it again before the schema is published.
    vlastnost["default"] = std::move(predvolena);
    return vlastnost;
}

// ftp_citaj's byte limit: its bound and default, written once for the schema and its text.
constexpr uint64_t NAJVIAC_NA_CITANIE = 1048576, PREDVOLENE_NA_CITANIE = 65536;

// "required" is written only when some key is mandatory; with no such key over_argumenty finds no
// list and treats every missing key as optional.
JsonMapa schema(JsonMapa vlastnosti, std::vector<std::string> povinne = {}) {
    JsonMapa s = JsonMapa::object();
    s["properties"] = std::move(vlastnosti);
    if (!povinne.empty()) s["required"] = povinne;
    s["type"] = "object";
    return s;
}

// Left out or empty, it names no profile: the one enabled rule is taken.
JsonMapa profil_schema() {
    // The empty default makes a left-out profile reach the checked arguments as an empty text, so
    // a reader of "profil" always finds a string.
    return s_predvolenou(
        text_schema("id alebo názov pripojenia z ftp_pripojenia (keď je povolené len jedno, môže chýbať)"), "");
}

// An object with no properties: nezname_kluce refuses any key at all, and its refusal then says
// the tool reads nothing.
JsonMapa bez_vstupu() { return schema(JsonMapa::object()); }

JsonMapa vstup_zoznamu() {
    // The empty default for "cesta" makes an omitted path name the server root, as the tool's
    // description says.
    return schema(JsonMapa{{"cesta", s_predvolenou(text_schema(), "")}, {"profil", profil_schema()}});
}

// 0 bytes read nothing: the header alone tells the file's size.
JsonMapa vstup_citania() {
    // The bounds go into the schema twice, as "minimum"/"maximum", which precitaj enforces, and as
    // the description text; a call with max_bajtov 2000000 is refused as "celé číslo od 0 do
    // 1048576". "cast" accepts only the two enum texts and defaults to the end of the file.
    return schema(
        JsonMapa{{"cast", s_predvolenou(JsonMapa{{"enum", JsonMapa::array({"koniec", "zaciatok"})}, {"type", "string"}},
                                        "koniec")},
                 {"cesta", text_schema()},
                 {"max_bajtov", s_predvolenou(JsonMapa{{"description", "najviac " + std::to_string(NAJVIAC_NA_CITANIE) +
                                                                          ", predvolene " +
                                                                          std::to_string(PREDVOLENE_NA_CITANIE)},
                                                       {"maximum", NAJVIAC_NA_CITANIE},
                                                       {"minimum", 0},
                                                       {"type", "integer"}},
                                              PREDVOLENE_NA_CITANIE)},
                 {"profil", profil_schema()}},
        {"cesta"});
}

JsonMapa vstup_nahratia() {
    // Both paths are required and have no default, so cesty_volania can always read them with
    // text() once the arguments passed.
    return schema(JsonMapa{{"lokalna", text_schema("celá lokálna cesta k súboru alebo priečinku")},
                           {"profil", profil_schema()},
                           {"vzdialena", text_schema("cieľová cesta na serveri (súbor; pri priečinku cieľový priečinok), relatívna ku koreňu")}},
                  {"lokalna", "vzdialena"});
}

JsonMapa vstup_balika() {
    // "skusobne" defaults to false and "vynechaj" to an empty list, so zapisuje_volanie and
    // telo_balika always find them; "items" makes precitaj check every pattern as a text.
    return schema(
        JsonMapa{{"lokalny_priecinok", text_schema()},
                 {"profil", profil_schema()},
                 {"skusobne", s_predvolenou(JsonMapa{{"type", "boolean"}}, false)},
                 {"vynechaj", s_predvolenou(JsonMapa{{"description", "vzory ako .gitignore (napr. node_modules, temp, log/*.log); .git a .DS_Store sa vynechávajú vždy"},
                                                     {"items", text_schema()},
                                                     {"type", "array"}},
                                            JsonMapa::array())},
                 {"vzdialeny_priecinok", text_schema("relatívne ku koreňu; prázdne = koreň")}},
        {"lokalny_priecinok", "vzdialeny_priecinok"});
}

JsonMapa vstup_cistenia() { return schema(JsonMapa{{"cesta", text_schema()}, {"profil", profil_schema()}}, {"cesta"}); }

JsonMapa len_citanie() { return JsonMapa{{"readOnlyHint", true}}; }
// Uploading overwrites, hence destructive, while the hint marks a repeated identical call as
// having no further effect.
JsonMapa zapis_opakovatelny() {
    return JsonMapa{{"destructiveHint", true}, {"idempotentHint", true}, {"readOnlyHint", false}};
}
// Deletion is marked destructive and carries no idempotent hint.
JsonMapa mazanie() { return JsonMapa{{"destructiveHint", true}, {"readOnlyHint", false}}; }

// ---------------------------------------------------------------- reading a result

const JsonMapa* clen(const JsonMapa& j, const char* kluc) {
    // A non-object input (an array, a text, null) gives nullptr, so every reader below may pass
    // any result unchecked. The pointer points into `j` and is valid only while `j` lives
    // unchanged.
    if (!j.is_object()) return nullptr;
    auto it = j.find(kluc);
    return it == j.end() ? nullptr : &*it;
}

size_t pocet_prvkov(const JsonMapa& j, const char* kluc) {
    const JsonMapa* c = clen(j, kluc);
    // Zero both when the key is missing and when it holds something other than an array.
    return c && c->is_array() ? c->size() : 0;
}

std::string hodnota_json(const JsonMapa& j, const char* kluc) {
    const JsonMapa* c = clen(j, kluc);
    // The member's JSON text, so a missing key shows as null instead of failing and a string value
    // shows with its quotes.
    return c ? zapis(*c) : "null";
}

// " · ostalo na serveri: {path} ({what it holds}); …" for the files an upload left beside its
// targets; empty when it left none.
std::string sprava_ostatkov(const JsonMapa& r) {
    // Each entry's "cesta" and "obsah" are read as texts, a missing or non-text field giving an
    // empty text; [{"cesta":"a.tmp","obsah":"x"}] gives " · ostalo na serveri: a.tmp (x)".
    const JsonMapa* o = clen(r, "ostalo_na_serveri");
    if (!o || !o->is_array() || o->empty()) return {};
    auto text = [](const JsonMapa& e, const char* k) {
        const JsonMapa* c = clen(e, k);
        return c && c->is_string() ? c->get<std::string>() : std::string();
    };
    std::string t;
    for (const auto& e : *o) t += (t.empty() ? "" : "; ") + text(e, "cesta") + " (" + text(e, "obsah") + ")";
    return " · ostalo na serveri: " + t;
}

// ---------------------------------------------------------------- checks before the approval

// One file, or a folder given where a file was expected.
Vysledok<void> over_nahratie(const Pristup&, CestyVolania& c) {
    // cesty_volania calls this only after it has filled both paths, and ftp_nahraj declares both
    // keys, so both optionals hold values here.
    const std::filesystem::path& zdroj = *c.lokalna;
    std::error_code ec;
    // The flag is read later by telo_nahratia to choose the folder upload. With `ec` an unreadable
    // or missing path reads as neither folder nor regular file, so it is refused just below
    // instead of throwing.
    c.lokalny_priecinok = std::filesystem::is_directory(zdroj, ec);
    if (c.lokalny_priecinok) return {};
    // A pipe or a device would block the call or feed it endless data.
    if (!std::filesystem::is_regular_file(zdroj, ec))
        return chyba(zdroj.string() + ": nie je obyčajný súbor ani priečinok — nenahrávam");
    // Only a single file needs a file name as target; a folder given to ftp_nahraj has already
    // returned above and may go to the root.
    if (c.vzdialena->empty()) return chyba("vzdialená cesta musí byť súbor (nie koreň)");
    return {};
}

Vysledok<void> over_balik(const Pristup&, CestyVolania& c) {
    std::error_code ec;
    // ftp_nahraj_balik accepts a folder only; a single file or a path that cannot be read is
    // refused with the local path in the text.
    c.lokalny_priecinok = std::filesystem::is_directory(*c.lokalna, ec);
    if (!c.lokalny_priecinok) return chyba(c.lokalna->string() + ": nie je priečinok");
    return {};
}

Vysledok<void> over_cistenie_cache(const Pristup& pravidlo, CestyVolania& c) {
    // Only the remote relative path is passed on to the rule's cleaning check; the local path is
    // never set for this tool.
    return over_cistenie(pravidlo, *c.vzdialena);
}

// ---------------------------------------------------------------- bodies

Telo telo_pripojeni(VolanieNastroja&) { return ftp_pripojenia(); }

Telo telo_zoznamu(VolanieNastroja& v, const Pristup& pravidlo, const std::string& rel) {
    return ftp_zoznam(v.env, pravidlo, rel, v.akcia);
}

Telo telo_citania(VolanieNastroja& v, const Pristup& pravidlo, const std::string& rel) {
    // With the enum allowing two texts and defaulting to "koniec", the flag is true unless
    // "zaciatok" came. max_bajtov is read as unsigned, which the minimum 0 and ako_cele_cislo's
    // unsigned form for non-negative numbers make fit.
    return ftp_citaj(v.env, pravidlo, rel, v.argumenty.cele_cislo("max_bajtov"), v.argumenty.text("cast") != "zaciatok",
                     v.akcia);
}

Telo telo_cistenia(VolanieNastroja& v, const Pristup& pravidlo, const std::string& rel) {
    return ftp_vycisti_cache(v.env, pravidlo, rel, v.akcia);
}

// After over_nahratie: one file, or a folder given where a file was expected.
Telo telo_nahratia(VolanieNastroja& v, const Pristup& pravidlo, const std::filesystem::path& zdroj,
                   const std::string& rel) {
    // A folder given to ftp_nahraj goes the folder-upload way of ftp_nahraj_balik, with no
    // exclusion patterns and never as a dry run.
    if (v.cesty.lokalny_priecinok) return nahraj_priecinok(v.env, pravidlo, v.akcia, zdroj, rel, {}, false);
    std::error_code ec;
    SKUS_DO(auto pp, otvor_pripojenie_pristupu(v.env, pravidlo, v.akcia));
    // A size that cannot be read sets the total to 0 instead of failing the call; the upload
    // itself then reports any real error.
    const auto velkost = std::filesystem::file_size(zdroj, ec);
    pp->akcia.celkom = ec ? 0 : velkost;
    pp->akcia.subory_celkom = 1;
    auto sprava = nahraj_subor_atomicky(*pp, zdroj, rel);
    // The counters are copied before the result is checked, so even a failed upload leaves the
    // caller's action record showing how far it got.
    Akcia& a = v.akcia;
    a.hotovo = pp->akcia.hotovo;
    a.celkom = pp->akcia.celkom;
    a.subory_spracovane = pp->akcia.subory_spracovane;
    a.subory_hotove = pp->akcia.subory_hotove;
    a.subory_celkom = pp->akcia.subory_celkom;
    if (!sprava) return sprava.chyba_hodnota();
    JsonMapa s = std::move(*sprava);
    // The step timings ride in the report so that the message builder's casy callback can turn
    // them into text.
    s["casy_krokov"] = zhrn_casy_krokov(*pp);
    return zapis_pekne(s);
}

Telo telo_balika(VolanieNastroja& v, const Pristup& pravidlo, const std::filesystem::path& zdroj,
                 const std::string& rel) {
    // The patterns and the dry-run flag are the checked arguments, both present through their
    // defaults.
    return nahraj_priecinok(v.env, pravidlo, v.akcia, zdroj, rel, v.argumenty.texty("vynechaj"),
                            v.argumenty.pravda("skusobne"));
}

// ---------------------------------------------------------------- one-line messages

std::string prvy_riadok(const JsonMapa&, const std::string& vysledok, const CasyKrokovSpravy&) {
    // find gives npos when there is no newline, and substr then keeps the whole text; "a\nb"
    // becomes "a", and a longer first line is cut by orez_na_znaky to 200.
    return std::string(orez_na_znaky(std::string_view(vysledok).substr(0, vysledok.find('\n')), 200));
}

std::string sprava_pripojeni(const JsonMapa& r, const std::string&, const CasyKrokovSpravy&) {
    // The tool's result is a JSON array of the enabled connections; anything else counts as 0.
    return "povolené pripojenia: " + std::to_string(r.is_array() ? r.size() : 0);
}

std::string sprava_cistenia(const JsonMapa& r, const std::string& vysledok, const CasyKrokovSpravy& casy) {
    // A folder that did not exist answers with a plain text, not the report.
    if (!r.is_object()) return prvy_riadok(r, vysledok, casy);
    // {"zmazane_subory":3,"zmazane_priecinky":1,"preskocene":["x"]} gives "zmazané súbory 3,
    // priečinky 1, preskočené 1".
    return "zmazané súbory " + hodnota_json(r, "zmazane_subory") + ", priečinky " + hodnota_json(r, "zmazane_priecinky") +
           ", preskočené " + std::to_string(pocet_prvkov(r, "preskocene"));
}

// A folder's report (a dry run or an upload); nothing for any other result.
std::optional<std::string> sprava_priecinka(const JsonMapa& r, const CasyKrokovSpravy& casy) {
    // A dry-run report is recognised by the presence of "skusobne", whatever its value; the mere
    // presence of "server_neovereny" adds the warning.
    if (clen(r, "skusobne"))
        return "skúšobne: nahralo by sa " + hodnota_json(r, "nahralo_by_sa") +
               (clen(r, "server_neovereny") ? ", ciele na serveri neoverené" : "");
    // Without "nahrane" the result is no folder report, and the callers fall back to their own
    // message.
    if (!clen(r, "nahrane")) return std::nullopt;
    // {"nahrane":2,"nove":["a"],"prepisane":["b"],"bajtov":10,"preskocene":[],"chyby":[]} gives
    // "nahrané 2 (1 nových, 1 prepísaných, 10 B), preskočené 0, chyby 0", followed by any
    // leftovers and the step timings.
    return "nahrané " + hodnota_json(r, "nahrane") + " (" + std::to_string(pocet_prvkov(r, "nove")) + " nových, " +
           std::to_string(pocet_prvkov(r, "prepisane")) + " prepísaných, " + hodnota_json(r, "bajtov") +
           " B), preskočené " + std::to_string(pocet_prvkov(r, "preskocene")) + ", chyby " +
           std::to_string(pocet_prvkov(r, "chyby")) + sprava_ostatkov(r) + (casy ? casy(r) : std::string());
}

std::string sprava_balika(const JsonMapa& r, const std::string& vysledok, const CasyKrokovSpravy& casy) {
    // Any result that is no folder report (a refusal text, say) shows as its first line.
    if (auto s = sprava_priecinka(r, casy)) return *s;
    return prvy_riadok(r, vysledok, casy);
}

std::string sprava_nahratia(const JsonMapa& r, const std::string&, const CasyKrokovSpravy& casy) {
    // A folder given to ftp_nahraj reports like a package; otherwise
    // {"bajtov":10,"prepisane":true,"atomicky":false} gives "10 B, prepísané, neatomicky". A
    // missing or non-boolean "prepisane" reads as "nové", and a missing "atomicky" adds nothing.
    if (auto s = sprava_priecinka(r, casy)) return *s;
    const JsonMapa* prepisane = clen(r, "prepisane");
    const JsonMapa* atomicky = clen(r, "atomicky");
    return hodnota_json(r, "bajtov") + " B, " +
           (prepisane && prepisane->is_boolean() && prepisane->get<bool>() ? "prepísané" : "nové") +
           (atomicky && atomicky->is_boolean() && !atomicky->get<bool>() ? ", neatomicky" : "") +
           sprava_ostatkov(r) + (casy ? casy(r) : std::string());
}

// ---------------------------------------------------------------- the table

constexpr NastrojClaude NASTROJE[] = {
    {.meno = "ftp_pripojenia",
     .popis = "Pripojenia, ku ktorým má Claude Code prístup (používateľ ich povolil vo Tarvenidi): koreň, režim, chránené a tajné cesty, priečinky na čistenie. Bez hesiel.",
     .vstup = bez_vstupu,
     .poznamky = len_citanie,
     .bez_pravidla = true,
     .telo_bez_pravidla = telo_pripojeni,
     .sprava = sprava_pripojeni},
    {.meno = "ftp_zoznam",
     .popis = "Výpis priečinka na serveri (pod povoleným koreňom). Cesta relatívna ku koreňu; prázdna = koreň.",
     .vstup = vstup_zoznamu,
     .poznamky = len_citanie,
     .vzdialeny_kluc = "cesta",
     .telo_vzdialene = telo_zoznamu,
     .sprava = prvy_riadok},
    {.meno = "ftp_citaj",
     .popis = "Prečíta malý textový súbor zo servera (logy, konfigurácia okrem tajných). Pri väčšom súbore vráti koniec (cast=koniec, predvolené) alebo začiatok.",
     .vstup = vstup_citania,
     .poznamky = len_citanie,
     .vzdialeny_kluc = "cesta",
     .telo_vzdialene = telo_citania,
     .nahlad = true,
     .sprava = prvy_riadok},
    {.meno = "ftp_nahraj",
     .popis = "Nahrá lokálny súbor (alebo priečinok rekurzívne) na server a PREPÍŠE existujúce. Atomicky cez dočasný názov a premenovanie. Chránené cesty preskočí.",
     .vstup = vstup_nahratia,
     .poznamky = zapis_opakovatelny,
     .zapisuje = Zapisuje::ano,
     .slovo = "nahrať",
     .vzdialeny_kluc = "vzdialena",
     .lokalny_kluc = "lokalna",
     .over = over_nahratie,
     .telo_prenosu = telo_nahratia,
     .sprava = sprava_nahratia},
    {.meno = "ftp_nahraj_balik",
     .popis = "Nahrá celý lokálny priečinok rekurzívne do priečinka na serveri, existujúce súbory PREPÍŠE. Vráti zoznam nahraných (nové / prepísané) a preskočených (chránené, odkazy, vynechané). skusobne=true len ukáže, čo by sa nahralo.",
     .vstup = vstup_balika,
     .poznamky = zapis_opakovatelny,
     .zapisuje = Zapisuje::okrem_skusky,
     .slovo = "nahrať priečinok",
     .vzdialeny_kluc = "vzdialeny_priecinok",
     .lokalny_kluc = "lokalny_priecinok",
     .over = over_balik,
     .telo_prenosu = telo_balika,
     .sprava = sprava_balika},
    {.meno = "ftp_vycisti_cache",
     .popis = "Zmaže OBSAH povoleného priečinka na čistenie (napr. temp/cache) — priečinok sám ostane. Jediná mazacia operácia; ide len ak ju používateľ povolil.",
     .vstup = vstup_cistenia,
     .poznamky = mazanie,
     .zapisuje = Zapisuje::ano,
     .slovo = "vymazať obsah cache",
     .vzdialeny_kluc = "cesta",
     .over = over_cistenie_cache,
     .telo_vzdialene = telo_cistenia,
     .sprava = sprava_cistenia},
    {.meno = "ftp_priebeh",
     .popis = "Priebeh akcie, ktorá vo Tarvenidi práve beží (napr. dlhé ftp_nahraj_balik): percentá (rovnaké ako v okne Tarvenide), aktuálny súbor, hotové a zvyšné súbory, odhad zostávajúceho času. Odpovie hneď, aj počas bežiacej akcie; server nekontaktuje. Keď nič nebeží, vráti výsledok poslednej akcie — aj keď Claude Code dlhé volanie prerušil, Tarvenida nahráva ďalej.",
     .vstup = bez_vstupu,
     .poznamky = len_citanie,
     .okamzity = true,
     .bez_pravidla = true},
};

// An entry whose body gets exactly what the entry declares: a body of the kind its rule and
// keys give, a rule wherever the call may write, and no body for the tool answered at once.
constexpr bool spravny_zaznam(const NastrojClaude& n) {
    // The rules the dispatch of spusti_telo needs: a rule-free entry takes no path keys and never
    // writes; an entry answered at once has no body and no rule; every other entry has exactly one
    // body, a rule-free body only when the entry is rule-free, a remote body with the remote key
    // alone, and a transfer body with both keys.
    const int tiel = int(n.telo_bez_pravidla != nullptr) + int(n.telo_vzdialene != nullptr) + int(n.telo_prenosu != nullptr);
    const bool kluce = n.vzdialeny_kluc != nullptr || n.lokalny_kluc != nullptr;
    if (n.bez_pravidla && (kluce || n.zapisuje != Zapisuje::nie)) return false;
    if (n.okamzity) return tiel == 0 && n.bez_pravidla;
    if (tiel != 1) return false;
    if (n.telo_bez_pravidla) return n.bez_pravidla;
    if (n.telo_vzdialene) return n.vzdialeny_kluc && !n.lokalny_kluc;
    return n.vzdialeny_kluc && n.lokalny_kluc;
}
// Checked while compiling, so a table entry that breaks these rules stops the build instead of
// failing at a call.
static_assert(std::ranges::all_of(NASTROJE, spravny_zaznam), "a tool entry does not match its body");

// The refusal over_zapis gives when a writing call meets a rule without write access.
constexpr std::string_view LEN_NA_CITANIE = "pripojenie je len na čítanie — používateľ môže v appke zapnúť zápis";

// ["a","b"] gives "a, b"; an empty list gives an empty text.
std::string spoj_kluce(const std::vector<std::string>& kluce) {
    std::string s;
    for (const auto& k : kluce) s += (s.empty() ? "" : ", ") + k;
    return s;
}

// ---------------------------------------------------------------- arguments against their schema

// The schema keywords the table uses: "type" (string, boolean, integer, array, object),
// "enum" of texts, "minimum"/"maximum" of an integer, "items" of an array, "required" and
// "default".
int64_t hranica(const JsonMapa& s, const char* kluc, int64_t inak) {
    // The fallback stands in for a bound the schema leaves out; precitaj passes the int64
    // extremes, so a missing bound admits any integer.
    const JsonMapa* h = clen(s, kluc);
    return h ? h->get<int64_t>() : inak;
}

// An integer as JSON Schema counts it, any number without a fraction (5.0, 1e3, -0.0 too),
// as an integer of the reader's kinds: unsigned from 0 on, signed below. Nothing for any other
// value, and for one beyond 64 bits, which no bound of the table admits.
std::optional<JsonMapa> ako_cele_cislo(const JsonMapa& h) {
    // 5 and 5.0 both give unsigned 5, -3.0 gives signed -3, 1.5 and 1e20 give nothing, the latter
    // being beyond 2^64.
    if (h.is_number_unsigned()) return h;
    if (h.is_number_integer()) {
        const int64_t i = h.get<int64_t>();
        // A non-negative signed value is re-stored as unsigned, so each sign has one form and a
        // later get<uint64_t> reads what it expects.
        return i < 0 ? JsonMapa(i) : JsonMapa(uint64_t(i));
    }
    if (!h.is_number_float()) return std::nullopt;
    const double d = h.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // 2^64 and −2^63 are exact doubles; −0.0 is 0.
    if (d >= 0 && d < 18446744073709551616.0) return JsonMapa(uint64_t(d));
    if (d < 0 && d >= -9223372036854775808.0) return JsonMapa(int64_t(d));
    return std::nullopt;
}

// Whether an integer lies within [od, do_], whatever sign and width the reader gave it.
bool v_rozsahu(const JsonMapa& h, int64_t od, int64_t do_) {
    if (h.is_number_unsigned()) {
        const uint64_t u = h.get<uint64_t>();
        // u is never turned signed, since a value above 2^63 − 1 would wrap; a negative lower
        // bound admits any unsigned value and a negative upper bound none. 2^63 against do_
        // 1048576 is out of range.
        return (od < 0 || u >= uint64_t(od)) && do_ >= 0 && u <= uint64_t(do_);
    }
    // Here the value is negative, since ako_cele_cislo gives every non-negative integer the
    // unsigned form.
    const int64_t i = h.get<int64_t>();
    return i >= od && i <= do_;
}

// The value as the tool will use it when it fits the property (an integer in the integer's
// form), nothing when it does not.
std::optional<JsonMapa> precitaj(const JsonMapa& s, const JsonMapa& h) {
    // A schema without "type" reads as an empty text and falls to the final refusal. Enum members
    // are compared as JSON values, so a number never matches a text option.
    const std::string typ = s.value("type", std::string());
    if (typ == "string") {
        if (!h.is_string()) return std::nullopt;
        const JsonMapa* moznosti = clen(s, "enum");
        if (moznosti && std::ranges::find(*moznosti, h) == moznosti->end()) return std::nullopt;
        return h;
    }
    if (typ == "boolean") return h.is_boolean() ? std::optional(h) : std::nullopt;
    if (typ == "integer") {
        auto c = ako_cele_cislo(h);
        if (!c || !v_rozsahu(*c, hranica(s, "minimum", std::numeric_limits<int64_t>::min()),
                             hranica(s, "maximum", std::numeric_limits<int64_t>::max())))
            return std::nullopt;
        return c;
    }
    // Elements are rebuilt one by one, so integers inside a list get the same unsigned or signed
    // form, and one bad element refuses the whole list.
    if (typ == "array") {
        if (!h.is_array()) return std::nullopt;
        const JsonMapa* prvok = clen(s, "items");
        if (!prvok) return h;
        JsonMapa v = JsonMapa::array();
        for (const JsonMapa& p : h) {
            auto c = precitaj(*prvok, p);
            if (!c) return std::nullopt;
            v.push_back(std::move(*c));
        }
        return v;
    }
    // An object is accepted as it came; its members are not checked against anything.
    if (typ == "object") return h.is_object() ? std::optional(h) : std::nullopt;
    return std::nullopt;  // a type this check cannot judge lets nothing through
}

// What the schema asks for, as the refusal says it.
std::string co_ma_byt(const JsonMapa& s) {
    // An enum wins over the type: the "cast" schema gives "jedno z „koniec“, „zaciatok“". A schema
    // without "type" gives an empty text.
    const std::string typ = s.value("type", std::string());
    if (const JsonMapa* moznosti = clen(s, "enum")) {
        std::string t;
        for (const auto& m : *moznosti) t += (t.empty() ? "„" : ", „") + m.get<std::string>() + "“";
        return "jedno z " + t;
    }
    if (typ == "string") return "text";
    if (typ == "boolean") return "true alebo false";
    if (typ == "integer") {
        const JsonMapa *od = clen(s, "minimum"), *do_ = clen(s, "maximum");
        // For max_bajtov this gives "celé číslo od 0 do 1048576".
        if (od && do_) return "celé číslo od " + zapis(*od) + " do " + zapis(*do_);
        if (od) return "celé číslo aspoň " + zapis(*od);
        if (do_) return "celé číslo najviac " + zapis(*do_);
        return "celé číslo";
    }
    if (typ == "array") {
        const JsonMapa* prvok = clen(s, "items");
        if (prvok && prvok->value("type", std::string()) == "string") return "zoznam textov";
        return "zoznam";
    }
    if (typ == "object") return "objekt";
    return typ;
}

// A number without a fraction written as an integer, at any depth: 1e3 shows as 1000, not
// as the reader's 1000.0.
JsonMapa cele_ako_cele(JsonMapa h) {
    // Objects and arrays are walked to any depth; a float beyond 64 bits or with a fraction stays
    // a float.
    if (h.is_number_float()) {
        if (auto c = ako_cele_cislo(h)) return *c;
    } else if (h.is_structured()) {
        for (auto& p : h) p = cele_ako_cele(std::move(p));
    }
    return h;
}

// What came, as its JSON text, cut and made safe to show on one line; a control character is
// escaped once, by JSON or, where JSON leaves it bare, here.
std::string ukazana_hodnota(const JsonMapa& h) { return bezpecny_json(skrat_s_vypustkou(zapis(cele_ako_cele(h)), 100)); }

}  // namespace

// The span views the constexpr table, which lives for the whole program.
std::span<const NastrojClaude> nastroje_claude() { return NASTROJE; }

// A linear search over the names, which in the table are all distinct; nullptr for an unknown
// name, which neznamy_nastroj then words.
const NastrojClaude* najdi_nastroj(std::string_view meno) {
    for (const NastrojClaude& n : NASTROJE)
        if (n.meno == meno) return &n;
    return nullptr;
}

std::string neznamy_nastroj(std::string_view meno) {
    // The unknown name is cut to 100 and passed through bezpecny_nazov before it is quoted, since
    // it comes from the call.
    return "neznámy nástroj „" + bezpecny_nazov(skrat_s_vypustkou(meno, 100)) +
           "“ — Tarvenida taký nástroj nemá (zoznam dá tools/list); nič som nevykonal";
}

// The object has the keys a tools/list entry lists: annotations, description, inputSchema and
// name.
JsonMapa popis_pre_mcp(const NastrojClaude& n) {
    JsonMapa j = JsonMapa::object();
    j["annotations"] = n.poznamky();
    j["description"] = n.popis;
    // The defaults stay the check's own: the published schemas carry none.
    JsonMapa vstup = n.vstup();
    // schema() always writes "properties", so the loop always has an object to walk; erasing a key
    // a property lacks does nothing.
    for (auto& vlastnost : vstup["properties"]) vlastnost.erase("default");
    j["inputSchema"] = std::move(vstup);
    j["name"] = n.meno;
    return j;
}

bool zapisuje_volanie(const NastrojClaude& n, const ArgumentyVolania& argumenty) {
    // Zapisuje::ano short-circuits before "skusobne" is read; for okrem_skusky the key is always
    // present through its default, so ftp_nahraj_balik writes unless skusobne is true.
    return n.zapisuje == Zapisuje::ano || (n.zapisuje == Zapisuje::okrem_skusky && !argumenty.pravda("skusobne"));
}

Vysledok<void> over_zapis(const NastrojClaude& n, const Pristup& pravidlo, const ArgumentyVolania& argumenty) {
    // In vykonaj_telo this runs before any path is judged, so a read-only rule refuses a write
    // without touching either file system.
    if (!pravidlo.zapis && zapisuje_volanie(n, argumenty)) return chyba(std::string(LEN_NA_CITANIE), DruhChyby::odmietnute);
    return {};
}

// at() finds only keys that were checked or defaulted; each key the bodies and checks here read is
// required or has a default in its schema, so the lookup succeeds once over_argumenty has passed.
const JsonMapa& ArgumentyVolania::clen(std::string_view kluc) const { return precitane_.at(std::string(kluc)); }
const std::string& ArgumentyVolania::text(std::string_view kluc) const {
    return clen(kluc).get_ref<const std::string&>();
}
// Relies on the unsigned form that precitaj gives to non-negative integers.
uint64_t ArgumentyVolania::cele_cislo(std::string_view kluc) const { return clen(kluc).get<uint64_t>(); }
bool ArgumentyVolania::pravda(std::string_view kluc) const { return clen(kluc).get<bool>(); }
std::vector<std::string> ArgumentyVolania::texty(std::string_view kluc) const {
    return clen(kluc).get<std::vector<std::string>>();
}

namespace {

// The keys of an object of arguments against the properties of the tool's schema.
Vysledok<void> nezname_kluce(const NastrojClaude& n, const JsonMapa& pozna, const JsonMapa& argumenty) {
    // Every unknown key is gathered, cut to 100, made safe and quoted, so one refusal names them
    // all. {"x":1} to ftp_pripojenia gives "ftp_pripojenia nepozná argument „x“ (číta len: nič) —
    // nič som nevykonal".
    std::vector<std::string> nezname, zname;
    for (auto it = argumenty.begin(); it != argumenty.end(); ++it)
        if (!pozna.contains(it.key())) nezname.push_back("„" + bezpecny_nazov(skrat_s_vypustkou(it.key(), 100)) + "“");
    if (nezname.empty()) return {};
    for (auto it = pozna.begin(); it != pozna.end(); ++it) zname.push_back(it.key());
    return chyba(std::string(n.meno) + " nepozná " + (nezname.size() == 1 ? "argument " : "argumenty ") +
                 spoj_kluce(nezname) + " (číta len: " + (zname.empty() ? std::string("nič") : spoj_kluce(zname)) +
                 ") — nič som nevykonal",
                 DruhChyby::odmietnute);
}

}  // namespace

// Unknown keys are refused before any value is judged, so a call with both an unknown key and a
// wrong value hears only of the key. Every other problem is gathered and reported together.
Vysledok<ArgumentyVolania> over_argumenty(const NastrojClaude& n, const JsonMapa& argumenty) {
    if (!argumenty.is_object())
        return chyba("argumenty musia byť objekt, prišlo „" + ukazana_hodnota(argumenty) + "“ — nič som nevykonal",
                     DruhChyby::odmietnute);
    // The schema is built afresh for each call; `vlastnosti` refers into this local copy.
    const JsonMapa vstup = n.vstup();
    const JsonMapa& vlastnosti = vstup.at("properties");
    SKUS(nezname_kluce(n, vlastnosti, argumenty));
    const JsonMapa* povinne = clen(vstup, "required");
    JsonMapa precitane = JsonMapa::object();
    std::string zle;
    const auto pridaj = [&](const std::string& t) { zle += (zle.empty() ? "" : "; ") + t; };
    // In the properties' order, which is the order of the keys of any object of arguments.
    for (auto it = vlastnosti.begin(); it != vlastnosti.end(); ++it) {
        const JsonMapa& s = *it;
        if (auto h = argumenty.find(it.key()); h != argumenty.end()) {
            if (auto c = precitaj(s, *h))
                precitane[it.key()] = std::move(*c);
            else
                pridaj("argument „" + it.key() + "“ musí byť " + co_ma_byt(s) + ", prišlo „" + ukazana_hodnota(*h) +
                       "“");
        } else if (povinne && std::ranges::find(*povinne, JsonMapa(it.key())) != povinne->end()) {
            // A missing required key is reported with what it should be and its description, e.g.
            // "chýba povinný argument „lokalna“ (text: celá lokálna cesta k súboru alebo
            // priečinku)".
            const JsonMapa* popis = clen(s, "description");
            pridaj("chýba povinný argument „" + it.key() + "“ (" + co_ma_byt(s) +
                   (popis ? ": " + popis->get<std::string>() : std::string()) + ")");
        } else if (const JsonMapa* predvolena = clen(s, "default")) {
            // The default is copied without passing precitaj; the table's defaults already have
            // the checked form, 65536 being an unsigned constant.
            precitane[it.key()] = *predvolena;
        }
    }
    // All problems go out joined by "; " in one refusal, and no default or path is looked at
    // further.
    if (!zle.empty()) return chyba(zle + " — nič som nevykonal", DruhChyby::odmietnute);
    return ArgumentyVolania(std::move(precitane));
}

// The local path is judged against the rule's local root and the upload home, the remote one
// against the rule's root, keeping only its relative part. The entry's own check runs last because
// it reads both paths, as over_nahratie does.
Vysledok<CestyVolania> cesty_volania(const NastrojClaude& n, const Pristup& pravidlo, const ArgumentyVolania& argumenty) {
    CestyVolania c;
    if (n.lokalny_kluc) {
        SKUS_DO(auto zdroj, over_lokalnu_cestu(pravidlo.lokalny_koren, argumenty.text(n.lokalny_kluc),
                                               domov_pre_nahravanie()));
        c.lokalna = std::move(zdroj);
    }
    if (n.vzdialeny_kluc) {
        SKUS_DO(auto ciel, over_vzdialenu_cestu(pravidlo.koren, argumenty.text(n.vzdialeny_kluc)));
        c.vzdialena = std::move(ciel.rel);
    }
    if (n.over) SKUS(n.over(pravidlo, c));
    return c;
}

Vysledok<std::string> spusti_telo(const NastrojClaude& n, ProstredieNastroja& env, const Pristup* pravidlo,
                                  const CestyVolania& cesty, const ArgumentyVolania& argumenty, Akcia& akcia) {
    // The bundle holds references, valid only for this call.
    VolanieNastroja v{env, cesty, argumenty, akcia};
    // A rule-free body runs even when a rule was passed; it reads no paths.
    if (n.telo_bez_pravidla) return n.telo_bez_pravidla(v);
    const bool ma_vzdialenu = pravidlo && cesty.vzdialena;
    if (n.telo_vzdialene && ma_vzdialenu) return n.telo_vzdialene(v, *pravidlo, *cesty.vzdialena);
    if (n.telo_prenosu && ma_vzdialenu && cesty.lokalna)
        return n.telo_prenosu(v, *pravidlo, *cesty.lokalna, *cesty.vzdialena);
    // Reached when no rule or no needed path was passed for a tool that needs them, and by an
    // entry with no body, such as ftp_priebeh.
    return chyba(std::string(n.meno) + " sa nedá spustiť bez pravidla a ciest, ktoré potrebuje — nič som nevykonal",
                 DruhChyby::odmietnute);
}

Vysledok<std::string> vykonaj_telo(const NastrojClaude& n, ProstredieNastroja& env, const Pristup* pravidlo,
                                   const JsonMapa& argumenty, Akcia& akcia) {
    // The arguments come first so that a malformed call is refused before any rule or path is
    // used. Without a rule the paths stay empty, so only a rule-free body can run.
    SKUS_DO(const ArgumentyVolania precitane, over_argumenty(n, argumenty));
    CestyVolania cesty;
    if (pravidlo) {
        SKUS(over_zapis(n, *pravidlo, precitane));
        SKUS_DO(cesty, cesty_volania(n, *pravidlo, precitane));
    }
    return spusti_telo(n, env, pravidlo, cesty, precitane, akcia);
}

}  // namespace tarvenida
