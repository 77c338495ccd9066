// The Claude window's commands through the dispatcher: saving, checking and switching off
// rules, the ask flag, the journal lines, the status document and the registration command.
#include <gtest/gtest.h>

#include "claude/dennik.h"
#include "claude/okno.h"
#include "claude/povolenie.h"
#include "claude/pristup.h"
#include "host/testhost.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "udaje/profily.h"

using namespace tarvenida;
using tarvenida::test::DocasnyDomov;
using tarvenida::test::prikaz;

namespace {

// A fresh home, a keychain file of its own and two saved profiles, one with a password.
class Okno : public ::testing::Test {
protected:
    // SetUp points the keychain at a file inside the temporary home, so every test starts with an
    // empty store. It also clears the session permission flag that PytatSaPredZapisom sets. One
    // profile is saved with a password and one without, because claude_uloz refuses an enabled
    // rule whose profile has no stored password.
    void SetUp() override {
        platforma::nastav_klucenku(platforma::suborova_klucenka(d_.cesta() / "trezor.json"));
        POVOLENIE_RELACIE = false;
        Profil web{"web", "Web", "", "sftp", "example.org", 22, "jano", "/", "", {}, false, {}};
        Profil bez{"bez", "Bez hesla", "", "ftp", "ftp.example.org", 21, "fero", "/", "", {}, false, {}};
        ASSERT_TRUE(uloz_profil(web, std::string("tajne")).ok());
        ASSERT_TRUE(uloz_profil(bez, std::nullopt).ok());
    }
    // Splits the journal file into lines with the journal's own splitter and parses each line as
    // JSON, oldest first, so indexes follow the order of the commands.
    std::vector<Json> dennik() {
        std::vector<Json> v;
        auto text = tarvenida::test::citaj_subor(cesta_dennika());
        for (auto r : riadky_dennika(text)) v.push_back(Json::parse(r));
        return v;
    }
    DocasnyDomov d_;
};

// Builds the rule object that claude_uloz takes. Name, protocol, host, port and user are left
// empty so the test can show the save filling them in from the saved profile. Entries in zmeny
// overwrite or add keys one at a time; for example {{"zapnuty", false}} gives the same object with
// only zapnuty changed.
Json pristup(const std::string& id, Json zmeny = Json::object()) {
    Json j = {{"profil_id", id}, {"nazov", ""},       {"protokol", ""}, {"host", ""},    {"port", 0},
              {"pouzivatel", ""}, {"koren", "/www"},   {"zapis", true},  {"zapnuty", true}, {"zmenene", ""}};
    for (auto it = zmeny.begin(); it != zmeny.end(); ++it) j[it.key()] = it.value();
    return j;
}

}  // namespace

TEST_F(Okno, UlozenieDoplniPrihlasenieATriedi) {
    // The protected list mixes a padded path, a bare "/", a blank entry and "...". The expected
    // result shows that spaces and outer slashes are trimmed, entries that end up empty are
    // dropped, and "..." is kept as an ordinary name.
    auto s = prikaz("claude_uloz", {{"pristup", pristup("web", {{"chranene", {" /temp/cache/ ", "/", "  ", "..."}},
                                                                 {"lokalny_koren", " /Users/x/web "}})}});
    ASSERT_TRUE(s.ok()) << s.chyba();
    const Json& r = (*s)["pristupy"][0];
    EXPECT_EQ(r["nazov"], "Web");
    EXPECT_EQ(r["protokol"], "sftp");
    EXPECT_EQ(r["host"], "example.org");
    EXPECT_EQ(r["port"], 22);
    EXPECT_EQ(r["pouzivatel"], "jano");
    EXPECT_EQ(r["chranene"], Json({"temp/cache", "..."}));
    EXPECT_EQ(r["lokalny_koren"], "/Users/x/web");
    // The change stamp is checked only by its 19-character length, since the time itself differs
    // between runs.
    EXPECT_EQ(r["zmenene"].get<std::string>().size(), 19u);
    EXPECT_EQ(r["zmeneny"], false);
    std::vector<std::string> kluce;
    for (auto it = s->begin(); it != s->end(); ++it) kluce.push_back(it.key());
    // Keys are compared in order, so the status document keeps a fixed key order; adding or moving
    // a key breaks this check.
    EXPECT_EQ(kluce, (std::vector<std::string>{"pristupy", "pytat_pred_zapisom", "povolene_relacia", "most", "most_chyba",
                                               "prikaz", "predvolene_chranene", "predvolene_tajne",
                                               "predvolene_cistitelne", "klucenka_chyba"}));
    // Both error fields are present and null when nothing has failed.
    EXPECT_EQ(s->at("most_chyba"), nullptr);
    EXPECT_EQ(s->at("klucenka_chyba"), nullptr);

    // A rule switched off needs no password; saving again replaces; the list is sorted.
    ASSERT_TRUE(prikaz("claude_uloz", {{"pristup", pristup("bez", {{"zapnuty", false}})}}).ok());
    // Saving "web" again replaces its earlier rule instead of adding a second one, so the sorted
    // list holds exactly two rules with the "bez" rule first.
    s = prikaz("claude_uloz", {{"pristup", pristup("web", {{"koren", "/"}})}});
    ASSERT_TRUE(s.ok());
    ASSERT_EQ((*s)["pristupy"].size(), 2u);
    EXPECT_EQ((*s)["pristupy"][0]["nazov"], "Bez hesla");
    EXPECT_EQ((*s)["pristupy"][1]["koren"], "/");

    // The profile changes its host: the rule is marked changed; a profile gone, too.
    Profil web{"web", "Web", "", "sftp", "novy.example.org", 22, "jano", "/", "", {}, false, {}};
    // Resaving with nullopt leaves the stored password alone here; only the host differs from the
    // saved rule. The rule at index 0 ("bez") is then marked changed because its profile is gone,
    // and the one at index 1 because its host moved.
    ASSERT_TRUE(uloz_profil(web, std::nullopt).ok());
    ASSERT_TRUE(zmaz_profil("bez").ok());
    s = prikaz("claude_stav", Json::object());
    EXPECT_EQ((*s)["pristupy"][0]["zmeneny"], true);
    EXPECT_EQ((*s)["pristupy"][1]["zmeneny"], true);

    // One journal line per successful claude_uloz, three in all; claude_stav writes none.
    auto zaznamy = dennik();
    ASSERT_EQ(zaznamy.size(), 3u);
    for (const auto& z : zaznamy) {
        EXPECT_EQ(z["nastroj"], "tarvenida");
        EXPECT_EQ(z["sprava"], "nastavenia prístupu zmenené v appke");
        EXPECT_EQ(z["profil"], "");
    }
}

// Each case expects one exact message. The "bez" case fails on the password because the rule
// defaults to enabled. The last two conflict cases show that a secret pattern counts as protected,
// and that "*.PHP" matches "cache/x.php" regardless of case.
TEST_F(Okno, ChybyOverenia) {
    struct Pripad {
        std::string id;
        Json zmeny;
        std::string chyba;
    };
    const Pripad pripady[] = {
        {"nie", Json::object(), "pripojenie sa nenašlo — ulož ho najprv v zozname pripojení"},
        {"bez", Json::object(), "pripojenie nemá v kľúčenke heslo — ulož ho najprv s heslom"},
        {"web", {{"koren", "www"}}, "koreň musí začínať lomkou (napr. /www): „www“"},
        {"web", {{"koren", "/a/../b"}}, "koreň nesmie obsahovať .."},
        {"web", {{"chranene", Json::array({"a/../b"})}}, "neplatná cesta v zozname: a/../b"},
        {"web", {{"tajne", Json::array({" /x\\y/ "})}}, "neplatná cesta v zozname: x\\y"},
        {"web", {{"tajne", Json::array({"x\u0085"})}}, "neplatná cesta v zozname: x\u0085"},
        {"web", {{"cistitelne", Json::array({"temp/*"})}}, "čistiteľný priečinok musí byť presná cesta, nie vzor: temp/*"},
        {"web", {{"chranene", Json::array({"temp/sessions"})}, {"cistitelne", Json::array({"temp/sessions"})}},
         "temp/sessions je zároveň chránený — zo zoznamu na čistenie ho daj preč"},
        {"web", {{"tajne", Json::array({"*.PHP"})}, {"cistitelne", Json::array({"/cache/x.php/"})}},
         "cache/x.php je zároveň chránený — zo zoznamu na čistenie ho daj preč"},
        {"web", {{"lokalny_koren", "Users/x"}}, "lokálny priečinok musí byť celá cesta (/home/…)"},
    };
    // Each case carries a single fault, so the message names the first check it trips.
    for (const auto& p : pripady) {
        auto s = prikaz("claude_uloz", {{"pristup", pristup(p.id, p.zmeny)}});
        ASSERT_FALSE(s.ok()) << p.chyba;
        EXPECT_EQ(s.chyba(), p.chyba);
    }
    // Argument errors come before everything else.
    auto s = prikaz("claude_uloz", Json::object());
    EXPECT_EQ(s.chyba(), "invalid args `pristup` for command `claude_uloz`: command claude_uloz missing required key pristup");
    s = prikaz("claude_uloz", {{"pristup", pristup("web", {{"port", 70000}})}});
    EXPECT_TRUE(s.chyba().starts_with("invalid args `pristup` for command `claude_uloz`: ")) << s.chyba();
    // Not one of the failed saves above stored a rule or wrote a journal line.
    EXPECT_FALSE(std::filesystem::exists(cesta_dennika())) << "nothing journalled";
    EXPECT_TRUE(prikaz("claude_stav", Json::object())->at("pristupy").empty());
}

TEST_F(Okno, VypnutieJednehoAVsetkych) {
    // Three saves give three journal lines. The second "bez" save replaces koren "/b" with the
    // default "/www".
    ASSERT_TRUE(prikaz("claude_uloz", {{"pristup", pristup("web")}}).ok());
    ASSERT_TRUE(prikaz("claude_uloz", {{"pristup", pristup("bez", {{"zapnuty", false}, {"koren", "/b"}})}}).ok());
    ASSERT_TRUE(prikaz("claude_uloz", {{"pristup", pristup("bez", {{"zapnuty", false}})}}).ok());
    // Snapshot of the stored rules, taken so that zmenene can be compared after the switch-off.
    auto pred = nacitaj_pristupy();
    auto s = prikaz("claude_vypni", {{"profilId", "web"}});
    ASSERT_TRUE(s.ok());
    // Index 1 is "web", since "bez" sorts first. Switching off changes zapnuty but not the time of
    // the last save.
    EXPECT_EQ((*s)["pristupy"][1]["zapnuty"], false);
    EXPECT_EQ((*s)["pristupy"][1]["zmenene"], (*pred)[1].zmenene) << "the time of the last save stays";
    ASSERT_TRUE(prikaz("claude_uloz", {{"pristup", pristup("web")}}).ok());
    // A null profilId switches off every rule, and the journal records the profile as "všetky".
    s = prikaz("claude_vypni", {{"profilId", nullptr}});
    for (const auto& r : (*s)["pristupy"]) EXPECT_EQ(r["zapnuty"], false);
    // An unknown profile id still succeeds and is journalled, giving 3 saves + 3 switch-offs + 1
    // save = 7 lines.
    ASSERT_TRUE(prikaz("claude_vypni", {{"profilId", "nikto"}}).ok());
    auto zaznamy = dennik();
    ASSERT_EQ(zaznamy.size(), 7u);
    EXPECT_EQ(zaznamy[3]["profil"], "web");
    EXPECT_EQ(zaznamy[3]["sprava"], "prístup vypnutý v appke");
    EXPECT_EQ(zaznamy[5]["profil"], "všetky");
    EXPECT_EQ(zaznamy[6]["profil"], "nikto");
}

// A stored list that does not read is never replaced by a save or a switch-off.
TEST_F(Okno, NecitatelnyZoznamSaNeprepise) {
    // The stored value is valid JSON but not a rule list. The status command shows an empty list,
    // yet both writing commands refuse rather than overwrite it.
    ASSERT_TRUE(zapis_do_klucenky(UCET_PRISTUPOV, "[{\"zle\":1}]").ok());
    EXPECT_TRUE(prikaz("claude_stav", Json::object())->at("pristupy").empty());
    for (auto [meno, argumenty] : {std::pair<std::string, Json>{"claude_uloz", {{"pristup", pristup("web")}}},
                                   std::pair<std::string, Json>{"claude_vypni", Json::object()}}) {
        auto s = prikaz(meno, argumenty);
        ASSERT_FALSE(s.ok()) << meno;
        EXPECT_TRUE(s.chyba().starts_with("uložené pravidlá prístupu pre Claude Code sa nedajú prečítať")) << s.chyba();
    }
    // The unreadable text stays byte for byte, and no journal file was created.
    EXPECT_EQ(*citaj_z_klucenky(UCET_PRISTUPOV).hodnota(), "[{\"zle\":1}]");
    EXPECT_FALSE(std::filesystem::exists(cesta_dennika()));
}

TEST_F(Okno, PytatSaPredZapisom) {
    // The flag is set true before each call; the response reporting povolene_relacia false shows
    // that changing the ask setting clears any session permission.
    for (bool zapnute : {true, false, true}) {
        POVOLENIE_RELACIE = true;
        auto s = prikaz("claude_pytat", {{"zapnute", zapnute}});
        ASSERT_TRUE(s.ok());
        EXPECT_EQ((*s)["pytat_pred_zapisom"], zapnute);
        EXPECT_EQ((*s)["povolene_relacia"], false);
        // The keychain stores the setting as "1" or "0".
        EXPECT_EQ(*citaj_z_klucenky(UCET_PYTAT).hodnota(), zapnute ? "1" : "0");
    }
    auto zaznamy = dennik();
    ASSERT_EQ(zaznamy.size(), 3u);
    EXPECT_EQ(zaznamy[0]["sprava"], "pýtať sa pred zápisom: zapnuté");
    EXPECT_EQ(zaznamy[1]["sprava"], "pýtať sa pred zápisom: vypnuté");
    EXPECT_EQ(prikaz("claude_pytat", {{"zapnute", "ano"}}).chyba(),
              "invalid args `zapnute` for command `claude_pytat`: invalid type: string \"ano\", expected a boolean");
    // No request with id 5 is waiting in this process, so the answer reports it as expired.
    EXPECT_EQ(prikaz("claude_povolenie", {{"id", 5}, {"volba", "povolit"}}).chyba(), "žiadosť už vypršala");
}

// The registration command stays one word per argument when pasted into a shell.
TEST(OknoPrikaz, RegistraciaCezShell) {
    tarvenida::test::DocasnyPriecinok d;
    const auto bin = d.cesta() / "bin";
    std::filesystem::create_directories(bin);
    // A stand-in "claude" that prints its arguments one a line.
    tarvenida::test::zapis_subor(bin / "claude", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
    // The temporary bin directory comes first in PATH so that /bin/sh -c finds the script there.
    tarvenida::test::Premenna path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    // The paths carry a space, double and single quotes, $HOME, backticks, "!" and a backslash,
    // each of which the shell would otherwise expand or split.
    for (const std::string cesta : {"/opt/Moja appka/tarvenida", "/opt/a\"b $HOME `id` 'c' !x\\y/tarvenida",
                                    "/usr/bin/tarvenida"}) {
        const std::string p = prikaz_registracie(cesta);
        auto v = tarvenida::test::spusti_proces({"/bin/sh", "-c", p});
        EXPECT_EQ(v.status, 0) << p << v.err;
        // Each argument must arrive unchanged as its own line, the path included.
        EXPECT_EQ(v.out, "mcp\nadd\n--transport\nstdio\n--scope\nuser\ntarvenida\n--\n" + cesta + "\n--mcp\n") << p;
    }
    // A plain path is still wrapped in double quotes.
    EXPECT_EQ(prikaz_registracie("/usr/bin/tarvenida"),
              "claude mcp add --transport stdio --scope user tarvenida -- \"/usr/bin/tarvenida\" --mcp");
}

// The command names the program as installed, also when that is a link or the running binary
// was replaced meanwhile (an upgrade); a binary run from elsewhere is named where it is.
TEST(OknoPrikaz, ProgramNaRegistraciu) {
    tarvenida::test::DocasnyPriecinok d;
    const auto skutocny = d.cesta() / "opt" / "tarvenida";
    const auto odkaz = d.cesta() / "bin" / "tarvenida";
    std::filesystem::create_directories(skutocny.parent_path());
    std::filesystem::create_directories(odkaz.parent_path());
    tarvenida::test::zapis_subor(skutocny, "");
    std::filesystem::create_symlink(skutocny, odkaz);
    const std::string s = skutocny.string(), o = odkaz.string();
    struct P {
        std::string bezi;
        std::string nainstalovany;
        std::string ocakavany;
    };
    // Rows: a running binary that resolves to the installed file, even with the " (deleted)"
    // suffix, is named by the installed path, so a symlink name wins. A binary elsewhere is named
    // by its own path with the suffix removed. An empty running path falls back to the installed
    // one.
    const P tabulka[] = {
        {s, o, o},
        {s + " (deleted)", o, o},
        {o + " (deleted)", o, o},
        {s, s, s},
        {"/home/ja/src/build/tarvenida", o, "/home/ja/src/build/tarvenida"},
        {"/home/ja/src/build/tarvenida (deleted)", o, "/home/ja/src/build/tarvenida"},
        {"/usr/local/bin/tarvenida (deleted)", "/usr/local/bin/tarvenida", "/usr/local/bin/tarvenida"},
        {"", "/usr/bin/tarvenida", "/usr/bin/tarvenida"},
    };
    for (const auto& p : tabulka)
        EXPECT_EQ(program_na_registraciu(p.bezi, p.nainstalovany), p.ocakavany) << p.bezi << " / " << p.nainstalovany;
}

// The status of the bridge as the window sees it, in a test host whose bridge cannot start.
TEST(OknoPrikaz, StavPoNeuspesnomStarteMostu) {
    DocasnyDomov d;
    std::filesystem::create_directories(d.domov());
    // A regular file named .local makes any directory the bridge creates beneath it fail with
    // ENOTDIR (os error 20).
    tarvenida::test::zapis_subor(d.domov() / ".local", "");
    tarvenida::test::TestHost host({{"HOME", d.domov().string()},
                                    {"TARVENIDA_TEST_TREZOR", (d.cesta() / "trezor.json").string()}});
    Json s;
    // The bridge error appears only after the host's start attempt, so the status is polled up to
    // 400 times, 25 ms apart, roughly 10 s in all.
    for (int i = 0; i < 400; ++i) {
        auto r = host.invoke("claude_stav");
        ASSERT_EQ(r.status, 200) << r.telo;
        s = Json::parse(r.telo);
        if (!s["most_chyba"].is_null()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(s["most"], false);
    EXPECT_EQ(s["most_chyba"], "most: Not a directory (os error 20)");
    // The registration command names the test host's binary, quoted, followed by --mcp, in the
    // same form prikaz_registracie gives.
    EXPECT_TRUE(s["prikaz"].get<std::string>().ends_with("tarvenida-testhost\" --mcp")) << s["prikaz"];
}
