// Access rules: the strict reader, the stored form in the real keyring, the list order, the
// guard for a stored list that does not read, and the path patterns the rules use.
#include <gtest/gtest.h>

#include "claude/cesty_pravidla.h"
#include "claude/pristup.h"
#include "platforma/klucenka.h"
#include "pomocky.h"

using namespace tarvenida;
using tarvenida::test::Premenna;
using tarvenida::test::spusti_proces;

namespace {

// Builds a rule with fixed connection fields and only the id and name varying. Every other field
// keeps the Pristup defaults, which the stored form below shows as false and empty.
Pristup pravidlo(std::string id, std::string nazov) {
    Pristup p;
    p.profil_id = std::move(id);
    p.nazov = std::move(nazov);
    p.protokol = "sftp";
    p.host = "example.org";
    p.port = 22;
    p.pouzivatel = "u";
    p.koren = "/www";
    return p;
}

// Resolves the path of the running test binary through /proc/self/exe, so the keyring test can
// start this same binary again in a child process with a changed environment.
std::string vlastna_cesta() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace

// Each case goes through citaj_pristupy, which takes a list of rules either as positional arrays
// or as objects with named fields. Unknown object keys such as "ine" are ignored. The positional
// form reads with 7 up to 15 elements, so 6 or 16 fail. A port of 65536 or "21", a missing koren,
// a null zapis, a non-string item in tajne, trailing text, a top-level object, a bare number and
// non-JSON all fail. Any element that fails makes the whole list fail.
TEST(Pristup, CitanieZoznamuPodlaTabulky) {
    const std::string sedem = R"(["a","A","ftp","h",21,"u","/"])";
    struct Pripad {
        std::string text;
        // A count when the text must read, or nullopt when citaj_pristupy must fail.
        std::optional<size_t> pocet;  // nothing: the list does not read
    };
    const Pripad pripady[] = {
        {"[]", 0},
        {" [ ] \n", 0},
        {"[" + sedem + "]", 1},
        {R"([["a","A","ftp","h",21,"u","/",true,[],[],[],false,"",true,"x"]])", 1},
        {R"([["a","A","ftp","h",21,"u","/",true,[],[],[],false,"",true,"x",1]])", std::nullopt},
        {R"([["a","A","ftp","h",21,"u"]])", std::nullopt},
        {R"([{"profil_id":"a","nazov":"A","protokol":"ftp","host":"h","port":21,"pouzivatel":"u","koren":"/","ine":{}}])", 1},
        {R"([{"profil_id":"a","nazov":"A","protokol":"ftp","host":"h","port":65536,"pouzivatel":"u","koren":"/"}])", std::nullopt},
        {R"([{"profil_id":"a","nazov":"A","protokol":"ftp","host":"h","port":"21","pouzivatel":"u","koren":"/"}])", std::nullopt},
        {R"([{"profil_id":"a","nazov":"A","protokol":"ftp","host":"h","port":21,"pouzivatel":"u"}])", std::nullopt},
        {R"([{"profil_id":"a","nazov":"A","protokol":"ftp","host":"h","port":21,"pouzivatel":"u","koren":"/","zapis":null}])", std::nullopt},
        {R"([{"profil_id":"a","nazov":"A","protokol":"ftp","host":"h","port":21,"pouzivatel":"u","koren":"/","tajne":[1]}])", std::nullopt},
        {"[" + sedem + "," + sedem + "] x", std::nullopt},
        {"{}", std::nullopt},
        {"[5]", std::nullopt},
        {"nie json", std::nullopt},
    };
    for (const auto& p : pripady) {
        auto v = citaj_pristupy(p.text);
        // The reader's error text is appended to the failure message, so a wrong rejection shows
        // why it happened.
        ASSERT_EQ(v.ok(), p.pocet.has_value()) << p.text << (v.ok() ? "" : " → " + v.chyba());
        if (v.ok()) {
            EXPECT_EQ(v->size(), *p.pocet) << p.text;
        }
    }
    // Defaults of the short forms: switched off, read-only, empty lists.
    auto v = citaj_pristupy("[" + sedem + "]");
    // The seven-element form fills the remaining eight fields with false or empty values. The
    // brace list follows the same field order as the stored form checked below.
    EXPECT_EQ((*v)[0], (Pristup{"a", "A", "ftp", "h", 21, "u", "/", false, {}, {}, {}, false, "", false, ""}));
    // Both error texts are compared exactly. The length error names 15, the size of the full
    // positional form.
    EXPECT_EQ(citaj_pristupy("[5]").chyba(), "invalid type: integer `5`, expected struct Pristup");
    EXPECT_EQ(citaj_pristupy(R"([["a"]])").chyba(), "invalid length 1, expected struct Pristup with 15 elements");
}

TEST(Pristup, ZapisanyTvarAPoradie) {
    // The id carries a double quote, so the expected output proves that zapis_pristupy escapes it
    // as \" in compact one-line JSON.
    Pristup p = pravidlo("id\"1", "Web");
    p.chranene = {"a"};
    // All 15 fields are written in a fixed order even when they hold defaults, and the output has
    // no spaces or newlines.
    EXPECT_EQ(zapis_pristupy({p}),
              R"([{"profil_id":"id\"1","nazov":"Web","protokol":"sftp","host":"example.org","port":22,"pouzivatel":"u",)"
              R"("koren":"/www","zapis":false,"chranene":["a"],"tajne":[],"cistitelne":[],"cistenie":false,)"
              R"("lokalny_koren":"","zapnuty":false,"zmenene":""}])");
    EXPECT_EQ(zapis_pristupy({}), "[]");
    // Writing and reading back must give an equal rule, so the two forms cannot drift apart.
    auto spat = citaj_pristupy(zapis_pristupy({p}));
    ASSERT_TRUE(spat.ok());
    EXPECT_EQ((*spat)[0], p);

    std::vector<Pristup> zoznam = {pravidlo("1", "Čierny"), pravidlo("2", "beta"), pravidlo("3", "Alfa"),
                                   pravidlo("4", "zeta")};
    // The sort ignores case ("beta" lands between "Alfa" and "zeta"). "Čierny" comes after "zeta",
    // so letters outside ASCII are not placed by alphabet.
    zorad_pristupy(zoznam);
    std::vector<std::string> mena;
    for (const auto& r : zoznam) mena.push_back(r.nazov);
    EXPECT_EQ(mena, (std::vector<std::string>{"Alfa", "beta", "zeta", "Čierny"}));
    // One rule per profile after a save; a name differing only in case keeps saved order.
    auto nove = nahrad_pristup(zoznam, pravidlo("2", "ALFA"));
    mena.clear();
    for (const auto& r : nove) mena.push_back(r.profil_id + r.nazov);
    EXPECT_EQ(mena, (std::vector<std::string>{"3Alfa", "2ALFA", "4zeta", "1Čierny"}));

    // Whitespace, including a tab, and slashes are cut from both ends. Entries left empty by that,
    // such as "/" and "   ", are dropped, so five inputs give three patterns.
    EXPECT_EQ(uprav_vzory({" /temp/cache/ ", "/", "   ", "a//", "\t.env"}),
              (std::vector<std::string>{"temp/cache", "a", ".env"}));
}

// The stored list in the real keyring: a round trip, and a stored value that does not read
// is never replaced by a save.
TEST(Pristup, UlozenieVKlucenke) {
    POTREBUJE_KLUCENKU();
    // The test starts with no stored item. Reading then succeeds with an empty list and does not
    // fail.
    ASSERT_TRUE(platforma::klucenka().zmaz("tarvenida", UCET_PRISTUPOV).ok());
    auto prazdne = nacitaj_pristupy();
    ASSERT_TRUE(prazdne.ok()) << prazdne.chyba();
    EXPECT_TRUE(prazdne->empty());

    std::vector<Pristup> zoznam = {pravidlo("b", "Beta"), pravidlo("a", "Alfa")};
    zoznam[0].tajne = {"*.pem", "Čierne/*"};
    ASSERT_TRUE(uloz_pristupy(zoznam).ok());
    auto spat = nacitaj_pristupy();
    ASSERT_TRUE(spat.ok());
    // The save keeps the given order (Beta before Alfa) and does not sort.
    EXPECT_EQ(*spat, zoznam) << "stored in the order given";
    // The raw keyring value is byte for byte the compact text that zapis_pristupy produces.
    EXPECT_EQ(*platforma::klucenka().citaj("tarvenida", UCET_PRISTUPOV).hodnota(), zapis_pristupy(zoznam));

    const std::string poskodene = R"([{"profil_id":"a","port":"nie"}])";
    // zapis_do_klucenky writes the raw text directly, so a value whose port is a string can be
    // stored without going through the reader.
    ASSERT_TRUE(zapis_do_klucenky(UCET_PRISTUPOV, poskodene).ok());
    EXPECT_TRUE(nacitaj_pristupy()->empty()) << "readers see no rules";
    // Unlike nacitaj_pristupy, the loader used before a change reports the unreadable value as an
    // error. uloz_pristupy fails with that same text, so the stored value survives the save
    // attempt.
    auto na_zmenu = nacitaj_pristupy_na_zmenu();
    ASSERT_FALSE(na_zmenu.ok());
    auto ulozenie = uloz_pristupy({pravidlo("c", "C")});
    ASSERT_FALSE(ulozenie.ok());
    EXPECT_EQ(ulozenie.chyba(), na_zmenu.chyba());
    EXPECT_TRUE(ulozenie.chyba().starts_with("uložené pravidlá prístupu pre Claude Code sa nedajú prečítať"));
    EXPECT_EQ(*platforma::klucenka().citaj("tarvenida", UCET_PRISTUPOV).hodnota(), poskodene);
    ASSERT_TRUE(platforma::klucenka().zmaz("tarvenida", UCET_PRISTUPOV).ok());
}

// A keyring that does not answer is an error for readers and writers alike, never "no rules".
TEST(Pristup, NecitatelnaKlucenkaJeChyba) {
    // The test runs twice. The parent sets the marker variable, points the session bus at a socket
    // path that does not exist, removes DISPLAY, and reruns only this test. The child takes this
    // branch, where every keyring access must fail with the stated prefix.
    if (std::getenv("TARVENIDA_TEST_BEZ_ZBERNICE")) {
        auto r = nacitaj_pristupy();
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.chyba().starts_with("Kľúčenka (Secret Service) sa nedá použiť: ")) << r.chyba();
        EXPECT_FALSE(uloz_pristupy({}).ok());
        auto z = zapis_do_klucenky(UCET_PRISTUPOV, "[]");
        ASSERT_FALSE(z.ok());
        EXPECT_TRUE(z.chyba().starts_with("Kľúčenka (Secret Service) sa nedá použiť: ")) << z.chyba();
        return;
    }
    Premenna znacka("TARVENIDA_TEST_BEZ_ZBERNICE", "1");
    Premenna bez_zbernice("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvenida-bus");
    Premenna bez_displeja("DISPLAY", nullptr);
    auto p = spusti_proces({vlastna_cesta(), "--gtest_filter=Pristup.NecitatelnaKlucenkaJeChyba"}, "", 60);
    // GoogleTest exits with a nonzero status when an assertion fails, so status 0 means every
    // check in the child passed.
    EXPECT_EQ(p.status, 0) << p.out << p.err;
}

TEST(PristupCesty, KorenAVzory) {
    struct Koren {
        const char* vstup;
        const char* vysledok;  // the normal root or the error
    };
    for (const auto& k : {Koren{" /www/ ", "/www"}, Koren{"//a/./b", "/a/b"}, Koren{"/", "/"}, Koren{"/./", "/"},
                          Koren{"www", "koreň musí začínať lomkou (napr. /www): „www“"},
                          Koren{"  ", "koreň musí začínať lomkou (napr. /www): „“"},
                          Koren{"/a/../b", "koreň nesmie obsahovať .."}, Koren{"/a\\b", "koreň obsahuje nepovolený znak"},
                          Koren{"/a\x7f", "koreň obsahuje nepovolený znak"}}) {
        // over_koren trims spaces and folds repeated slashes and "." segments. It drops a trailing
        // slash but keeps a lone "/". The input is refused when it lacks a leading slash (an
        // all-space input is quoted as empty), contains "..", a backslash, or the DEL byte.
        auto r = over_koren(k.vstup);
        EXPECT_EQ(r.ok() ? r.hodnota() : r.chyba(), k.vysledok) << k.vstup;
    }
    struct Zhoda {
        const char* cesta;
        const char* vzor;
        bool zhoda;
    };
    // In these cases, a pattern without a slash matches any single path component, wherever it
    // sits. A pattern with a slash matches only from the start of the path, so "temp/sessions"
    // fails under "www/". Matching ignores case, also for "ČIERNE". "*" matches a run of any
    // length within a component, but never an empty path. "?" is a literal character. A pattern
    // that is only spaces and slashes matches nothing, and a pattern longer than the path fails.
    for (const auto& z : {Zhoda{"www/.htaccess", ".htaccess", true}, Zhoda{"temp/cache/a.php", "temp", true},
                          Zhoda{"a/temp/x", "temp", true}, Zhoda{"temp/sessions/x", "temp/sessions", true},
                          Zhoda{"www/temp/sessions", "temp/sessions", false}, Zhoda{"keys/server.PEM", "*.pem", true},
                          Zhoda{"ab", "a*b", true}, Zhoda{"axxb", "a*b", true}, Zhoda{"abx", "a*b", false},
                          Zhoda{"x", "*", true}, Zhoda{"", "*", false}, Zhoda{"x", " / ", false},
                          Zhoda{"ČIERNE/a", "čierne", true}, Zhoda{"a?c", "a?c", true}, Zhoda{"abc", "a?c", false},
                          Zhoda{"temp/cache", " /temp/cache/ ", true}, Zhoda{"temp", "temp/cache", false}}) {
        EXPECT_EQ(zodpoveda_vzoru(z.cesta, z.vzor), z.zhoda) << z.cesta << " ~ " << z.vzor;
    }
    // A secret pattern wins over a protected one when both match. popis_zhody quotes the pattern
    // exactly as given, with the leading space untrimmed, even though matching trims it.
    EXPECT_EQ(popis_zhody(*najdi_chraneny_alebo_tajny_vzor("www/.htaccess", {"x", ".htaccess"}, {"*.HTACCESS"})),
              "tajné (vzor „*.HTACCESS“)");
    EXPECT_EQ(popis_zhody(*najdi_chraneny_alebo_tajny_vzor("www/.htaccess", {"x", ".htaccess"}, {})),
              "chránené (vzor „.htaccess“)");
    EXPECT_EQ(popis_zhody(*najdi_chraneny_alebo_tajny_vzor("www/.htaccess", {"x"}, {" *.HTACCESS"})),
              "tajné (vzor „ *.HTACCESS“)");
    // With no matching pattern the result is empty, so the test checks it as a bool.
    EXPECT_FALSE(najdi_chraneny_alebo_tajny_vzor("www/a", {"x"}, {"y"}));
}
