/*
 * Converts access rules between JSON and the keychain text and guards their storage. Loading reads
 * the item with citaj_z_klucenky, parses the array with citaj_pristupy and each rule with
 * citaj_pristup through one index table; saving builds the text with json_pristupu and
 * zapis_pristupy. Writers load with nacitaj_pristupy_na_zmenu, and uloz_pristupy repeats that
 * check, so a stored value that no longer parses is never overwritten.
 */
#include "claude/pristup.h"

#include <algorithm>

#include "platforma/klucenka.h"
#include "udaje/profily.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {

// Member names indexed as nastav_clena's cases and in declaration order; positions in the array
// form follow the same order.
constexpr const char* kPoradie[] = {"profil_id",  "nazov",   "protokol", "host",       "port",
                                    "pouzivatel", "koren",   "zapis",    "chranene",   "tajne",
                                    "cistitelne", "cistenie", "lokalny_koren", "zapnuty", "zmenene"};
constexpr int kClenov = 15;
// The first seven names, profil_id through koren, must be present; the rest keep their defaults
// when absent.
constexpr int kPovinnych = 7;

void nastav_clena(Pristup& p, int i, const Json& v) {
    using Text = CitacArgumentu<std::string>;
    using Zoznam = CitacArgumentu<std::vector<std::string>>;
    using Prepinac = CitacArgumentu<bool>;
    switch (i) {
    case 0: p.profil_id = Text::citaj(v); break;
    case 1: p.nazov = Text::citaj(v); break;
    case 2: p.protokol = Text::citaj(v); break;
    case 3: p.host = Text::citaj(v); break;
    case 4: p.port = CitacArgumentu<uint16_t>::citaj(v); break;
    case 5: p.pouzivatel = Text::citaj(v); break;
    case 6: p.koren = Text::citaj(v); break;
    case 7: p.zapis = Prepinac::citaj(v); break;
    case 8: p.chranene = Zoznam::citaj(v); break;
    case 9: p.tajne = Zoznam::citaj(v); break;
    case 10: p.cistitelne = Zoznam::citaj(v); break;
    case 11: p.cistenie = Prepinac::citaj(v); break;
    case 12: p.lokalny_koren = Text::citaj(v); break;
    case 13: p.zapnuty = Prepinac::citaj(v); break;
    case 14: p.zmenene = Text::citaj(v); break;
    }
}

Pristup citaj_pristup_alebo_vynimka(const Json& j) {
    Pristup p;
    if (j.is_object()) {
        // Tracks which names were seen, so a name met twice fails and a missing required one can
        // be named.
        bool je[kClenov] = {};
        for (auto it = j.begin(); it != j.end(); ++it) {
            for (int i = 0; i < kClenov; ++i) {
                if (it.key() != kPoradie[i]) continue;
                if (je[i]) throw NespravnyTyp{std::string("duplicate field `") + kPoradie[i] + "`"};
                je[i] = true;
                nastav_clena(p, i, it.value());
            }
        }
        for (int i = 0; i < kPovinnych; ++i)
            if (!je[i]) throw NespravnyTyp{std::string("missing field `") + kPoradie[i] + "`"};
        return p;
    }
    if (j.is_array()) {
        // Array form is positional: nine values fill profil_id through chranene and the other six
        // keep their defaults; fewer than seven or more than fifteen fail.
        if (j.size() < kPovinnych)
            throw NespravnyTyp{"invalid length " + std::to_string(j.size()) +
                               ", expected struct Pristup with 15 elements"};
        if (j.size() > kClenov)
            throw NespravnyTyp{"invalid length " + std::to_string(j.size()) + ", expected fewer elements in array"};
        for (size_t i = 0; i < j.size(); ++i) nastav_clena(p, int(i), j[i]);
        return p;
    }
    nespravny_typ(j, "struct Pristup");
}

std::string kluc_poradia(const Pristup& p) { return male_pismena(p.nazov); }

// The stored text, or nothing for no item; a keychain error as it is.
Vysledok<std::optional<std::string>> ulozeny_text(bool bez_vyzvy = false) {
    return citaj_z_klucenky(UCET_PRISTUPOV, bez_vyzvy);
}

constexpr const char* kPoskodene =
    "uložené pravidlá prístupu pre Claude Code sa nedajú prečítať (položka „tarvenida:claude-pristup“ v "
    "kľúčenke) — nič som neprepísal, aby sa nestratili; oprav alebo zmaž tú položku v kľúčenke";

}  // namespace

Json json_pristupu(const Pristup& p) {
    Json j = Json::object();
    j["profil_id"] = p.profil_id;
    j["nazov"] = p.nazov;
    j["protokol"] = p.protokol;
    j["host"] = p.host;
    j["port"] = p.port;
    j["pouzivatel"] = p.pouzivatel;
    j["koren"] = p.koren;
    j["zapis"] = p.zapis;
    j["chranene"] = p.chranene;
    j["tajne"] = p.tajne;
    j["cistitelne"] = p.cistitelne;
    j["cistenie"] = p.cistenie;
    j["lokalny_koren"] = p.lokalny_koren;
    j["zapnuty"] = p.zapnuty;
    j["zmenene"] = p.zmenene;
    return j;
}

Vysledok<Pristup> citaj_pristup(const Json& j) {
    try {
        return citaj_pristup_alebo_vynimka(j);
    } catch (const NespravnyTyp& e) {
        return Chyba{e.dovod};
    }
}

Vysledok<std::vector<Pristup>> citaj_pristupy(std::string_view text) {
    SKUS_DO(auto j, citaj_prisne(text));
    if (!j.is_array()) {
        try {
            nespravny_typ(j, "a sequence");
        } catch (const NespravnyTyp& e) {
            return Chyba{e.dovod};
        }
    }
    std::vector<Pristup> v;
    v.reserve(j.size());
    for (const auto& prvok : j) {
        // The first rule that fails to read fails the whole list.
        SKUS_DO(auto p, citaj_pristup(prvok));
        v.push_back(std::move(p));
    }
    return v;
}

std::string zapis_pristupy(const std::vector<Pristup>& pristupy) {
    Json j = Json::array();
    for (const auto& p : pristupy) j.push_back(json_pristupu(p));
    return zapis(j);
}

Vysledok<std::optional<std::string>> citaj_z_klucenky(const std::string& ucet, bool bez_vyzvy) {
    auto& k = platforma::klucenka();
    auto r = bez_vyzvy ? k.citaj_bez_vyzvy(kSluzbaKlucenky, ucet) : k.citaj(kSluzbaKlucenky, ucet);
    if (!r.ok()) return r.chyba_hodnota();
    // A value that is not valid UTF-8 is refused rather than passed on as text.
    if (*r && !je_utf8(**r)) return Chyba{"kľúčenka: hodnota položky nie je platné UTF-8"};
    return *r;
}

Vysledok<void> zapis_do_klucenky(const std::string& ucet, const std::string& hodnota) {
    auto& k = platforma::klucenka();
    // What the item held goes back when the store fails: a keyring that did not answer in time
    // may still do the store, and the answer must stay true.
    auto stare = k.citaj(kSluzbaKlucenky, ucet);
    // If the current value can't be read, nothing is stored, since there would be nothing to
    // restore.
    if (!stare.ok()) return stare.chyba_hodnota();
    auto r = k.uloz(kSluzbaKlucenky, ucet, hodnota);
    if (!r.ok()) {
        // Hands the earlier value, present or not, back to the keychain before reporting the
        // store's error.
        k.vrat(kSluzbaKlucenky, ucet, *stare);
        return r.chyba_hodnota();
    }
    return {};
}

Vysledok<std::vector<Pristup>> nacitaj_pristupy(bool bez_vyzvy) {
    SKUS_DO(auto text, ulozeny_text(bez_vyzvy));
    if (!text) return std::vector<Pristup>{};
    auto v = citaj_pristupy(*text);
    // An unparseable stored value reads as no rules here, for callers that only look; changes use
    // nacitaj_pristupy_na_zmenu.
    if (!v.ok()) return std::vector<Pristup>{};
    return v;
}

Vysledok<std::vector<Pristup>> nacitaj_pristupy_na_zmenu() {
    SKUS_DO(auto text, ulozeny_text());
    if (!text) return std::vector<Pristup>{};
    auto v = citaj_pristupy(*text);
    // The same parse failure is an error here, so the caller cannot build a list without the
    // stored rules and write it back.
    if (!v.ok()) return Chyba{kPoskodene};
    return v;
}

Vysledok<void> uloz_pristupy(const std::vector<Pristup>& pristupy) {
    // The guard sits here, not only in the commands: no writer may replace rules it could not read.
    SKUS(nacitaj_pristupy_na_zmenu());
    return zapis_do_klucenky(UCET_PRISTUPOV, zapis_pristupy(pristupy));
}

std::vector<std::string> uprav_vzory(const std::vector<std::string>& vzory) {
    std::vector<std::string> v;
    for (const auto& vzor : vzory) {
        // Example: "  /www/tmp/ " becomes "www/tmp"; "/" alone becomes empty and is dropped; inner
        // slashes stay.
        const std::string orezany = orez_medzery(vzor);
        std::string_view s = orezany;
        while (!s.empty() && s.front() == '/') s.remove_prefix(1);
        while (!s.empty() && s.back() == '/') s.remove_suffix(1);
        if (!s.empty()) v.emplace_back(s);
    }
    return v;
}

std::vector<Pristup> nahrad_pristup(std::vector<Pristup> pristupy, Pristup novy) {
    // Every rule with the same profile id goes, so afterwards this profile has exactly one rule.
    std::erase_if(pristupy, [&](const Pristup& p) { return p.profil_id == novy.profil_id; });
    pristupy.push_back(std::move(novy));
    // The sort is stable, so a new rule whose lower-cased name equals another's lands after it:
    // [Alpha, Web] plus new "web" gives [Alpha, Web, web].
    zorad_pristupy(pristupy);
    return pristupy;
}

void zorad_pristupy(std::vector<Pristup>& pristupy) {
    std::stable_sort(pristupy.begin(), pristupy.end(),
                     [](const Pristup& a, const Pristup& b) { return kluc_poradia(a) < kluc_poradia(b); });
}

Pristup CitacArgumentu<Pristup>::citaj(const Json& j) { return citaj_pristup_alebo_vynimka(j); }

}  // namespace tarvenida
