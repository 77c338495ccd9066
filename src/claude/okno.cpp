/*
 * Serves the app window's Claude settings: it builds the status the window shows and stores what
 * the window changes. stav_pristupu gives the common answer: each rule with a changed-profile flag
 * and its keychain error, plus the bridge state, the registration command and the default pattern
 * lists. Saving, disabling and the asking switch all return it. A save first passes over_pristup,
 * which takes the login from the stored profile and normalizes and checks the pattern lists; then
 * the rules are rewritten and a journal entry is added.
 */
#include "claude/okno.h"

#include <unistd.h>

#include "spojenia/spojenie.h"
#include "claude/cesty_pravidla.h"
#include "claude/dennik.h"
#include "claude/most.h"
#include "claude/povolenie.h"
#include "udaje/profily.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {

// Where the installation puts the program, for when its own path can't be read.
constexpr const char* kNahradnaCesta = TARVENIDA_NAINSTALOVANY;

std::string cesta_programu() {
    std::error_code ec;
    // The running program's path comes from the /proc link. When the link can't be read, the empty
    // string makes program_na_registraciu fall back to the installed path.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return utf8_nahrad(program_na_registraciu(ec ? std::string() : p.native(), kNahradnaCesta));
}

// In double quotes when the shell would take nothing in the path specially there; else in
// single quotes, each ' written as '\''.
std::string v_uvodzovkach(const std::string& cesta) {
    if (cesta.find_first_of("\"$`\\!") == std::string::npos) return "\"" + cesta + "\"";
    std::string s = "'";
    for (char c : cesta) {
        if (c == '\'') s += "'\\''";
        else s += c;
    }
    return s + "'";
}

// A rule counts as changed when its profile's protocol, host, port or user now differ, and also
// when the profile no longer exists.
bool zmeneny(const Pristup& p, const std::vector<Profil>& profily) {
    for (const auto& profil : profily) {
        if (profil.id != p.profil_id) continue;
        return profil.protokol != p.protokol || profil.host != p.host || profil.port != p.port ||
               profil.pouzivatel != p.pouzivatel;
    }
    return true;
}

// A pattern entry with a ".." component or a control character or backslash in it.
bool neplatny_vzor(const std::string& vzor) {
    // The pattern is split on '/' and each component is compared with "..": "a/../b" is invalid,
    // while "a..b" passes.
    for (size_t i = 0; i < vzor.size();) {
        auto lomka = vzor.find('/', i);
        if (vzor.substr(i, lomka == std::string::npos ? std::string::npos : lomka - i) == "..") return true;
        if (lomka == std::string::npos) break;
        i = lomka + 1;
    }
    // The character check runs on the text after utf8_nahrad.
    const std::string t = utf8_nahrad(vzor);
    for (size_t i = 0; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x20 || c == 0x7f || c == '\\') return true;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) <= 0x9f) return true;
    }
    return false;
}

Vysledok<void> uprav_a_over(std::vector<std::string>& vzory) {
    // The lists are normalized first, so the check sees each entry as it will be stored.
    vzory = uprav_vzory(vzory);
    for (const auto& v : vzory)
        if (neplatny_vzor(v)) return Chyba{"neplatná cesta v zozname: " + v};
    return {};
}

// Checks and completes the rule as the window sent it; the profile's login is taken over.
Vysledok<Pristup> over_pristup(Pristup p) {
    const std::vector<Profil> profily = nacitaj_profily();
    const Profil* profil = nullptr;
    for (const auto& kandidat : profily) {
        if (kandidat.id == p.profil_id) {
            profil = &kandidat;
            break;
        }
    }
    if (!profil) return Chyba{"pripojenie sa nenašlo — ulož ho najprv v zozname pripojení"};
    // A password in the keychain is required only for a rule being turned on.
    if (p.zapnuty) {
        SKUS_DO(const auto heslo, heslo_profilu(p.profil_id));
        if (!heslo) return Chyba{"pripojenie nemá v kľúčenke heslo — ulož ho najprv s heslom"};
    }
    // The connection fields always come from the stored profile, whatever the window sent.
    p.nazov = profil->nazov;
    p.protokol = profil->protokol;
    p.host = profil->host;
    p.port = profil->port;
    p.pouzivatel = profil->pouzivatel;
    SKUS_DO(p.koren, over_koren(p.koren));
    for (auto* zoznam : {&p.chranene, &p.tajne, &p.cistitelne})
        SKUS(uprav_a_over(*zoznam));
    // Each cleanable folder must be an exact path without '*' and must not match a protected or
    // secret pattern.
    for (const auto& priecinok : p.cistitelne) {
        if (priecinok.find('*') != std::string::npos)
            return Chyba{"čistiteľný priečinok musí byť presná cesta, nie vzor: " + priecinok};
        if (najdi_chraneny_alebo_tajny_vzor(priecinok, p.chranene, p.tajne))
            return Chyba{priecinok + " je zároveň chránený — zo zoznamu na čistenie ho daj preč"};
    }
    p.lokalny_koren = orez_medzery(p.lokalny_koren);
    // After trimming, an empty local root means any folder; anything else must start with '/'.
    if (!p.lokalny_koren.empty() && p.lokalny_koren.front() != '/')
        return Chyba{"lokálny priečinok musí byť celá cesta (/home/…)"};
    p.zmenene = miestny_cas();
    return p;
}

}  // namespace

std::string program_na_registraciu(std::string bezi, const std::filesystem::path& nainstalovany) {
    constexpr std::string_view kZmazany = " (deleted)";
    // The link of a program whose file was replaced ends in " (deleted)". The suffix is cut so the
    // path can still match the installed one.
    if (bezi.ends_with(kZmazany)) bezi.resize(bezi.size() - kZmazany.size());
    if (bezi.empty() || bezi == nainstalovany.native()) return nainstalovany.native();
    std::error_code ec;
    const std::filesystem::path skutocny = std::filesystem::canonical(nainstalovany, ec);
    // When the installed path resolves through canonical to the running file, the installed path
    // is registered instead of the resolved one.
    if (!ec && skutocny.native() == bezi) return nainstalovany.native();
    return bezi;
}

std::string prikaz_registracie(const std::string& cesta) {
    return "claude mcp add --transport stdio --scope user tarvenida -- " + v_uvodzovkach(cesta) + " --mcp";
}

Json stav_pristupu(const std::vector<Pristup>& pristupy, std::optional<std::string> chyba_klucenky) {
    // Once the keychain has failed it is not asked again: a locked one would fail the same.
    bool pytat = true;
    if (!chyba_klucenky) {
        // Asking defaults to true. An error reading the setting becomes the keychain error, which
        // is then shown for every rule without asking the keychain again.
        auto p = pytat_sa_zapnute(true);
        if (p.ok()) pytat = *p;
        else chyba_klucenky = p.chyba();
    }
    const std::vector<Profil> profily = nacitaj_profily();
    Json zoznam = Json::array();
    for (const auto& p : pristupy) {
        Json j = json_pristupu(p);
        j["zmeneny"] = zmeneny(p, profily);
        j["heslo_chyba"] = nullptr;
        if (chyba_klucenky) {
            j["heslo_chyba"] = *chyba_klucenky;
        } else if (auto h = heslo_profilu(p.profil_id, true); !h.ok()) {
            j["heslo_chyba"] = h.chyba();
        }
        zoznam.push_back(std::move(j));
    }
    Json s = Json::object();
    s["pristupy"] = std::move(zoznam);
    s["pytat_pred_zapisom"] = pytat;
    s["povolene_relacia"] = POVOLENIE_RELACIE.load(std::memory_order_acquire);
    s["most"] = MOST_BEZI.load(std::memory_order_acquire);
    if (auto chyba = chyba_mostu()) s["most_chyba"] = *chyba;
    else s["most_chyba"] = nullptr;
    s["prikaz"] = prikaz_registracie(cesta_programu());
    s["predvolene_chranene"] = {"app/config/config.local.neon", "temp/sessions", ".htaccess", ".user.ini"};
    s["predvolene_tajne"] = {"config.local.neon", ".env", "*.pem", "*.key"};
    s["predvolene_cistitelne"] = {"temp/cache"};
    if (chyba_klucenky) s["klucenka_chyba"] = *chyba_klucenky;
    else s["klucenka_chyba"] = nullptr;
    return s;
}

Vysledok<Json> stav_claude() {
    auto pristupy = nacitaj_pristupy(true);
    // Rules that can't be read give a status with no rules and the read error in the keychain
    // field.
    if (!pristupy.ok()) return stav_pristupu({}, pristupy.chyba());
    return stav_pristupu(*pristupy);
}

Vysledok<Json> uloz_pristup_z_okna(Pristup pristup) {
    SKUS_DO(Pristup overeny, over_pristup(std::move(pristup)));
    // Read for a change: rules that are stored but unreadable are never replaced.
    SKUS_DO(auto pristupy, nacitaj_pristupy_na_zmenu());
    auto nove = nahrad_pristup(std::move(pristupy), std::move(overeny));
    SKUS(uloz_pristupy(nove));
    novy_zaznam("tarvenida", "", "", true, "nastavenia prístupu zmenené v appke");
    return stav_pristupu(nove);
}

Vysledok<Json> vypni_pristupy(const std::optional<std::string>& profil) {
    SKUS_DO(auto pristupy, nacitaj_pristupy_na_zmenu());
    for (auto& p : pristupy)
        if (!profil || p.profil_id == *profil) p.zapnuty = false;
    SKUS(uloz_pristupy(pristupy));
    novy_zaznam("tarvenida", profil.value_or("všetky"), "", true, "prístup vypnutý v appke");
    return stav_pristupu(pristupy);
}

Vysledok<Json> nastav_pytanie(bool zapnute) {
    SKUS(zapis_do_klucenky(UCET_PYTAT, zapnute ? "1" : "0"));
    novy_zaznam("tarvenida", "", "", true, zapnute ? "pýtať sa pred zápisom: zapnuté" : "pýtať sa pred zápisom: vypnuté");
    // Changing the setting also clears POVOLENIE_RELACIE before the new status is built.
    POVOLENIE_RELACIE.store(false, std::memory_order_release);
    return stav_claude();
}

}  // namespace tarvenida
