// The path rules of the Claude tools: root confinement, the pattern matcher, escapes of
// outside text, and the local upload source check on a real file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include "claude/cesty_pravidla.h"
#include "docasny_mount.h"
#include "obycajny_pouzivatel.h"
#include "pomocky.h"

using namespace tarvenida;
namespace fs = std::filesystem;

namespace {

struct PripadKorena {
    const char* vstup;
    const char* vysledok;  // nullptr: refused with `chyba`
    const char* chyba;
};

TEST(CestyPravidla, Koren) {
    const PripadKorena pripady[] = {
        {" /www/ ", "/www", nullptr},
        {"//a/./b", "/a/b", nullptr},
        {"/", "/", nullptr},
        {"/./", "/", nullptr},
        {"/ /", "/", nullptr},
        {"/www /", "/www", nullptr},
        {"/a b/c", "/a b/c", nullptr},
        {"www", nullptr, "koreň musí začínať lomkou (napr. /www): „www“"},
        {"  ", nullptr, "koreň musí začínať lomkou (napr. /www): „“"},
        {"/a/../b", nullptr, "koreň nesmie obsahovať .."},
        {"/a\tb", nullptr, "koreň obsahuje nepovolený znak"},
        {"/a\\b", nullptr, "koreň obsahuje nepovolený znak"},
        {"/a\xc2\x85" "b", nullptr, "koreň obsahuje nepovolený znak"},  // U+0085
    };
    for (const auto& p : pripady) {
        auto v = over_koren(p.vstup);
        if (p.vysledok) {
            ASSERT_TRUE(v.ok()) << p.vstup << ": " << v.chyba();
            EXPECT_EQ(*v, p.vysledok) << p.vstup;
        } else {
            ASSERT_FALSE(v.ok()) << p.vstup;
            EXPECT_EQ(v.chyba(), p.chyba) << p.vstup;
        }
    }
}

struct PripadCesty {
    const char* koren;
    std::string cesta;
    const char* na_serveri;  // nullptr: refused
    std::string rel_alebo_chyba;
};

TEST(CestyPravidla, VzdialenaCesta) {
    const PripadCesty pripady[] = {
        {"/www", "index.php", "/www/index.php", "index.php"},
        {"/www", "/www/a/./b/", "/www/a/b", "a/b"},
        {"/www", "/www", "/www", ""},
        {"/www", "", "/www", ""},
        {"/www", " / ", "/www", ""},
        {"/www", "\n /www/a/b/ \n", "/www/a/b", "a/b"},
        {"/www", " /www/a.txt", "/www/a.txt", "a.txt"},
        {"/www", "a.txt/ ", "/www/a.txt", "a.txt"},
        // Set off by "/" a blank is no part of a name; inside the path it is the name's own.
        {"/www", "./ a.txt", "/www/ a.txt", " a.txt"},
        {"/www", "a.txt /", "/www/a.txt ", "a.txt "},
        {"/www", "www/x", "/www/www/x", "www/x"},
        {"/www", "a/..b", "/www/a/..b", "a/..b"},
        {"/www", "a/~b", "/www/a/~b", "a/~b"},
        {"/", "/etc/passwd", "/etc/passwd", "etc/passwd"},
        {"/", "", "/", ""},
        {"/www/", "/www/x", "/www/x", "x"},
        {"/www", "/www2/x", nullptr, "/www2/x je mimo povoleného koreňa /www"},
        {"/www/a", "/www", nullptr, "/www je mimo povoleného koreňa /www/a"},
        {"/www", "/etc/passwd", nullptr, "/etc/passwd je mimo povoleného koreňa /www"},
        {"/www", "a/../b", nullptr, "cesta nesmie obsahovať ..: a/../b"},
        {"/www", "..", nullptr, "cesta nesmie obsahovať ..: .."},
        {"/www", "/www/../etc", nullptr, "cesta nesmie obsahovať ..: /www/../etc"},
        {"/www", "~/x", nullptr, "cesta nesmie začínať ~ — zadaj ju relatívne ku koreňu"},
        {"/www", "a\tb", nullptr, "cesta obsahuje nepovolený znak (riadiaci znak alebo \\): a\\tb"},
        {"/www", "a\\b", nullptr, "cesta obsahuje nepovolený znak (riadiaci znak alebo \\): a\\\\b"},
        {"/www", "a\nb", nullptr, "cesta obsahuje nepovolený znak (riadiaci znak alebo \\): a\\nb"},
        {"/www", "a\x7f\"b'", nullptr,
         "cesta obsahuje nepovolený znak (riadiaci znak alebo \\): a\\u{7f}\\\"b\\'"},
        {"www", "x", nullptr, "koreň musí začínať lomkou (napr. /www): „www“"},
        // A blank at either end that touches a name may be the name's own: trimming it would
        // act on the twin without it, so the path is refused.
        {"/www", "a.txt ", nullptr, "„a.txt “: " + std::string(TEXT_PRAZDNEHO_OKRAJA)},
        {"/www", "a.txt\u00a0", nullptr, "„a.txt\\u{a0}“: " + std::string(TEXT_PRAZDNEHO_OKRAJA)},
        {"/www", "\u3000a.txt", nullptr, "„\\u{3000}a.txt“: " + std::string(TEXT_PRAZDNEHO_OKRAJA)},
        {"/www", "\ta.txt", nullptr, "„\\ta.txt“: " + std::string(TEXT_PRAZDNEHO_OKRAJA)},
        {"/www", "\n a/b \n", nullptr, "„\\n a/b \\n“: " + std::string(TEXT_PRAZDNEHO_OKRAJA)},
        {"/www", "/www/a/. ", nullptr, "„/www/a/. “: " + std::string(TEXT_PRAZDNEHO_OKRAJA)},
        // A NUL is refused as itself, never read as U+FFFD.
        {"/www", std::string(".htaccess\0", 10), nullptr, "Cesta obsahuje nulový znak (NUL) — takú cestu nepoužijem."},
        {"/www", std::string("a\0/../../etc", 12), nullptr, "Cesta obsahuje nulový znak (NUL) — takú cestu nepoužijem."},
    };
    for (const auto& p : pripady) {
        auto v = over_vzdialenu_cestu(p.koren, p.cesta);
        if (p.na_serveri) {
            ASSERT_TRUE(v.ok()) << p.koren << " " << p.cesta << ": " << v.chyba();
            EXPECT_EQ(v->na_serveri, p.na_serveri) << p.cesta;
            EXPECT_EQ(v->rel, p.rel_alebo_chyba) << p.cesta;
        } else {
            ASSERT_FALSE(v.ok()) << p.koren << " " << p.cesta;
            EXPECT_EQ(v.chyba(), p.rel_alebo_chyba) << p.cesta;
        }
    }
}

TEST(CestyPravidla, SpajanieCiest) {
    EXPECT_EQ(cesta_na_serveri("/", "a/b"), "/a/b");
    EXPECT_EQ(cesta_na_serveri("/www", ""), "/www");
    EXPECT_EQ(cesta_na_serveri("/www", "a"), "/www/a");
    EXPECT_EQ(spoj_relativne("", "b"), "b");
    EXPECT_EQ(spoj_relativne("a", ""), "a");
    EXPECT_EQ(spoj_relativne("a", "b"), "a/b");
}

struct PripadVzoru {
    const char* cesta;
    const char* vzor;
    bool zhoda;
};

TEST(CestyPravidla, Vzory) {
    const PripadVzoru pripady[] = {
        {"www/.htaccess", ".htaccess", true},
        {"www/.HTACCESS", ".htaccess", true},
        {"temp/cache/a.php", "temp", true},
        {"a/temp/b", "temp", true},
        {"temp/sessions", "temp/sessions", true},
        {"temp/sessions/x", "temp/sessions", true},
        {"www/temp/sessions", "temp/sessions", false},
        {"temp", "temp/sessions", false},
        {"keys/server.PEM", "*.pem", true},
        {"config.local.neon", "config.local.neon", true},
        {"CONFIG.LOCAL.NEON", "config.local.neon", true},
        {"config.local.neonx", "config.local.neon", false},
        {"ab", "a*b", true},
        {"axxb", "a*b", true},
        {"abx", "a*b", false},
        {"aXbXb", "a*b", true},
        {"x", "*", true},
        {"", "*", false},
        {"a/b", "*", true},
        {"a", " / / ", false},
        {"a", "", false},
        {"a", "///", false},
        {"ab", "a?", false},
        {"a?", "a?", true},
        {"a[1]", "a[1]", true},
        {"Čierny/x", "čierny", true},
        {"ČIERNY", "č*", true},
        {"x/secret.key", " /*.key/ ", true},
        {"a/b/c", "a/*/c", true},
        {"a/b/c", "a/*", true},
        {"aaa", "a*a*a", true},
        {"aa", "a*a*a", false},
        {"", "", false},
        {"a/.env", ".env*", true},
        {"a/.envrc", ".env", false},
        // One spelling matches the other: composed (NFC) and decomposed (NFD, as a Mac names
        // files) on either side, after case folding.
        {"x/ha\u0301.txt", "h\u00e1.txt", true},
        {"x/h\u00e1.txt", "ha\u0301.txt", true},
        {"HA\u0301.TXT", "h\u00e1.txt", true},
        {"HA\u0301.TXT", "*\u00e1.txt", true},
        {"ha\u0301.txt", "ha.txt", false},
        {"Stra\u00dfe", "strasse", true},
        {"\u1e9b\u0323", "\u1e69", true},  // long s with dots, folded and composed
        {"\u00c5ngstr\u00f6m", "A\u030angstro\u0308m", true},
        {"\u212bngstr\u00f6m", "\u00e5ngstr\u00f6m", true},  // the Ångström sign
    };
    for (const auto& p : pripady) EXPECT_EQ(zodpoveda_vzoru(p.cesta, p.vzor), p.zhoda) << p.cesta << " ~ " << p.vzor;
}

// The mark a listing gives a name and the refusal of the path that names it are one rule: a
// name is marked exactly when the path rules refuse it, or would read it as another path.
// The listing's mark of an entry is what the path rules answer for the path the listing names it
// by: at the root's level the name itself, inside a folder "app/" and the name. A blank in front
// of a name inside a folder is inside the path, so that entry is reachable and unmarked.
TEST(CestyPravidla, PrekazkaNazvuPodlaPravidielCiest) {
    using Znacka = std::optional<std::string_view>;
    const Znacka okraj = TEXT_PRAZDNEHO_OKRAJA, znak = TEXT_ZAKAZANEHO_ZNAKU_NAZVU;
    struct Pripad {
        std::string nazov;
        Znacka v_koreni, v_priecinku;
    };
    const Pripad tabulka[] = {
        {"a.txt", std::nullopt, std::nullopt},
        {"a b.txt", std::nullopt, std::nullopt},
        {"rodina\u200d.txt", std::nullopt, std::nullopt},
        {"x\u2028y", std::nullopt, std::nullopt},
        {"nel\u0085", znak, znak},
        {"\u0085nel", znak, znak},
        {"a\x01" "b", znak, znak},
        {"a\x7f", znak, znak},
        {"a\\b", znak, znak},
        {"a\tb", znak, znak},
        {"a ", okraj, okraj},
        {"a\u3000", okraj, okraj},
        {"a\t", okraj, okraj},
        {" ", okraj, okraj},
        {" lead.txt", okraj, std::nullopt},
        {"\u00a0a", okraj, std::nullopt},
        {"\u3000a", okraj, std::nullopt},
    };
    for (const auto& p : tabulka) {
        SCOPED_TRACE(escapuj_text(p.nazov));
        EXPECT_EQ(prekazka_nazvu(p.nazov), p.v_koreni);
        EXPECT_EQ(prekazka_nazvu("app/" + p.nazov), p.v_priecinku);
        // The rules themselves: a marked path is refused or names another entry, an unmarked one
        // names exactly this entry.
        for (const auto& [rel, znacka] : {std::pair{p.nazov, p.v_koreni}, std::pair{"app/" + p.nazov, p.v_priecinku}}) {
            auto c = over_vzdialenu_cestu("/www", rel);
            EXPECT_EQ(!c || c->rel != rel, znacka.has_value()) << escapuj_text(rel);
        }
    }
    // "~" only opens a path at the root: not a name's obstacle (it is reached as "./~x").
    EXPECT_EQ(prekazka_nazvu("~x"), std::nullopt);
    EXPECT_EQ(over_vzdialenu_cestu("/www", "./~x")->rel, "~x");
}

TEST(CestyPravidla, HladanieVzorov) {
    const std::vector<std::string> chranene = {"config", ".htaccess"};
    const std::vector<std::string> tajne = {" *.key ", "*.HTACCESS"};
    EXPECT_EQ(najdi_vzor("a/x.key", tajne), " *.key ");
    EXPECT_EQ(najdi_vzor("a/x.txt", tajne), std::nullopt);
    // A secret pattern is named first: it says more (not even read) than a protected one.
    struct P {
        const char* cesta;
        std::vector<std::string> chranene, tajne;
        std::optional<std::string> popis;
    };
    const P tabulka[] = {
        {"www/.htaccess", chranene, tajne, "tajné (vzor „*.HTACCESS“)"},
        {"www/.htaccess", chranene, {}, "chránené (vzor „.htaccess“)"},
        {"www/.htaccess", {}, tajne, "tajné (vzor „*.HTACCESS“)"},
        {"www/a.key", chranene, tajne, "tajné (vzor „ *.key “)"},
        {"keys/server.PEM", {"config"}, {"*.pem"}, "tajné (vzor „*.pem“)"},
        {"www/config/a", {"config"}, {"*.pem"}, "chránené (vzor „config“)"},
        {"www/a.txt", chranene, tajne, std::nullopt},
    };
    for (const auto& p : tabulka) {
        auto z = najdi_chraneny_alebo_tajny_vzor(p.cesta, p.chranene, p.tajne);
        EXPECT_EQ(z ? std::optional(popis_zhody(*z)) : std::nullopt, p.popis) << p.cesta;
    }
}

TEST(CestyPravidla, NazvyZoServeraNevytvoriaRiadky) {
    EXPECT_EQ(bezpecny_nazov("a\nb"), "a\\nb");
    EXPECT_EQ(bezpecny_nazov("a\r\nf  x  1 B  [tajné]"), "a\\r\\nf  x  1 B  [tajné]");
    EXPECT_EQ(bezpecny_nazov("a\\b"), "a\\\\b");
    EXPECT_EQ(bezpecny_nazov("a\xe2\x80\xa8" "b"), "a\\u{2028}b");  // line separator
    EXPECT_EQ(bezpecny_nazov("a\xe2\x80\xae" "b"), "a\\u{202e}b");  // right-to-left override
    EXPECT_EQ(bezpecny_nazov("a\x1b[2Jb"), "a\\u{1b}[2Jb");
    EXPECT_EQ(bezpecny_nazov("čaj ☕.txt"), "čaj ☕.txt");
    EXPECT_EQ(bezpecny_nazov("a\xff"), "a\xef\xbf\xbd");
    EXPECT_EQ(bezpecny_obsah("a\r\nb\tc\n\x1b[31m\rd\\"), "a\r\nb\tc\n\\u{1b}[31m\\rd\\");
}

// ---------------------------------------------------------------- local sources

class LokalnaCesta : public ::testing::Test {
protected:
    test::DocasnyPriecinok tmp;
    fs::path domov, projekt;
    void SetUp() override {
        domov = tmp.cesta() / "domov";
        projekt = domov / "Projekt";
        fs::create_directories(projekt / "src");
        fs::create_directories(domov / ".ssh");
        test::zapis_subor(domov / ".ssh" / "id_rsa", "kluc");
        test::zapis_subor(projekt / "src" / "a.php", "<?php");
        fs::create_directories(tmp.cesta() / "Projekt-2");
        test::zapis_subor(tmp.cesta() / "Projekt-2" / "a", "x");
    }
};

TEST_F(LokalnaCesta, Odmietnutia) {
    const std::string d = domov.string();
    const std::string p = projekt.string();
    fs::create_symlink(domov / ".ssh" / "id_rsa", projekt / "kluc");
    fs::create_directories(domov / ".sshx");
    test::zapis_subor(domov / ".sshx" / "a", "x");
    fs::create_directories(domov / ".local" / "share" / "keyrings");
    test::zapis_subor(domov / ".local" / "share" / "keyrings" / "login.keyring", "x");
    fs::create_directories(domov / "Library" / "Application Support" / "tarvenida");
    test::zapis_subor(domov / "Library" / "Application Support" / "tarvenida" / "profily.json", "[]");
    fs::create_directories(domov / ".local" / "share" / "tarvenida");
    test::zapis_subor(domov / ".local" / "share" / "tarvenida" / "profily.json", "[]");
    // The data folder where XDG_DATA_HOME puts it, outside the home.
    const fs::path xdg = tmp.cesta() / "xdg";
    fs::create_directories(xdg / "tarvenida");
    test::zapis_subor(xdg / "tarvenida" / "profily.json", "[]");
    test::Premenna xdg_data("XDG_DATA_HOME", xdg.c_str());

    struct Pripad {
        std::string koren, cesta;
        std::string chyba;  // empty: accepted
    };
    const Pripad pripady[] = {
        {"", p + "/src/a.php", ""},
        {"", " " + p + "/src/a.php", ""},
        {"", p + "/src/a.php\n", "„" + p + "/src/a.php\\n“: " + std::string(TEXT_PRAZDNEHO_OKRAJA)},
        {"", p + "/src/a.php\u00a0", "„" + p + "/src/a.php\\u{a0}“: " + std::string(TEXT_PRAZDNEHO_OKRAJA)},
        {"", "src/a.php", "lokálna cesta musí byť celá (/home/…): src/a.php"},
        {"", "  ", "lokálna cesta musí byť celá (/home/…):   "},
        {"", d + "/.ssh/id_rsa", d + "/.ssh/id_rsa: z tohto miesta Claude nič nenahrá"},
        {"", d + "/.ssh", d + "/.ssh: z tohto miesta Claude nič nenahrá"},
        {"", p + "/kluc", p + "/kluc: z tohto miesta Claude nič nenahrá"},
        {"", p + "/../.ssh/id_rsa", p + "/../.ssh/id_rsa: z tohto miesta Claude nič nenahrá"},
        {"", d + "/.sshx/a", ""},
        {"", d + "/.local/share/keyrings/login.keyring",
         d + "/.local/share/keyrings/login.keyring: z tohto miesta Claude nič nenahrá"},
        {"", d + "/Library/Application Support/tarvenida/profily.json",
         d + "/Library/Application Support/tarvenida/profily.json: z tohto miesta Claude nič nenahrá"},
        {"", d + "/.local/share/tarvenida/profily.json",
         d + "/.local/share/tarvenida/profily.json: z tohto miesta Claude nič nenahrá"},
        {"", xdg.string() + "/tarvenida/profily.json",
         xdg.string() + "/tarvenida/profily.json: z tohto miesta Claude nič nenahrá"},
        {"", "/proc/self/environ", "/proc/self/environ: z tohto miesta Claude nič nenahrá"},
        {"", "/dev/null", "/dev/null: z tohto miesta Claude nič nenahrá"},
        {"", p + "/nie.txt", p + "/nie.txt: No such file or directory (os error 2)"},
        {p, p + "/src/a.php", ""},
        {p, p, ""},
        {p, (tmp.cesta() / "Projekt-2" / "a").string(),
         (tmp.cesta() / "Projekt-2" / "a").string() + " je mimo povoleného lokálneho priečinka " + p},
        {p + "/nie", p + "/src/a.php", "lokálny koreň " + p + "/nie: No such file or directory (os error 2)"},
        {"", p + "/src/a.php" + std::string("\0", 1) + "x", "Cesta obsahuje nulový znak (NUL) — takú cestu nepoužijem."},
    };
    for (const auto& c : pripady) {
        auto v = over_lokalnu_cestu(c.koren, c.cesta, d);
        if (c.chyba.empty()) {
            EXPECT_TRUE(v.ok()) << c.cesta << ": " << v.chyba();
        } else {
            ASSERT_FALSE(v.ok()) << c.cesta;
            EXPECT_EQ(v.chyba(), c.chyba);
        }
    }
    auto v = over_lokalnu_cestu("", " " + p + "/src/./a.php", d);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, fs::canonical(projekt / "src" / "a.php"));
}

// Another path to a secret file is that file: a hard link made inside the allowed folder, a bind
// mount of ~/.ssh there, or one of the key alone (a second path with one link). The check of the
// path and the opened source refuse each, whatever name it was reached by; a file of the project
// with two names of its own is not taken for one. The mounts are made as root (the tests run as
// root) and always undone.
TEST_F(LokalnaCesta, InaCestaKTajnemuSuboru) {
    const std::string d = domov.string();
    const std::string p = projekt.string();
    fs::create_directories(projekt / "binddir");
    test::zapis_subor(projekt / "bindfile", "");
    auto priecinok = test::DocasnyMount::bind(domov / ".ssh", projekt / "binddir");
    ASSERT_TRUE(priecinok.ok()) << priecinok.chyba();
    auto subor = test::DocasnyMount::bind(domov / ".ssh" / "id_rsa", projekt / "bindfile");
    ASSERT_TRUE(subor.ok()) << subor.chyba();
    ASSERT_EQ(fs::hard_link_count(projekt / "bindfile"), 1u);
    // Another key for the hard link: the mounted one keeps its single link.
    test::zapis_subor(domov / ".ssh" / "id_ed25519", "kluc 2");
    fs::create_hard_link(domov / ".ssh" / "id_ed25519", projekt / "kopia");
    fs::create_hard_link(projekt / "src" / "a.php", projekt / "b.php");

    const fs::path tajne_cesty[] = {projekt / "kopia", projekt / "binddir" / "id_rsa", projekt / "bindfile"};
    for (const fs::path& c : tajne_cesty) {
        auto v = over_lokalnu_cestu(p, c.string(), d);
        ASSERT_FALSE(v.ok()) << c;
        EXPECT_EQ(v.chyba(), c.string() + ": z tohto miesta Claude nič nenahrá");
        EXPECT_FALSE(otvor_zdroj_nahravania(p, c, d).ok()) << c;
    }
    EXPECT_TRUE(over_lokalnu_cestu(p, p + "/b.php", d).ok());
    EXPECT_TRUE(over_lokalnu_cestu(p, p + "/src/a.php", d).ok());
    // One set of places for a whole call, as the folder upload keeps it.
    TajneMiesta tajne(d);
    for (int i = 0; i < 2; ++i) {
        for (const fs::path& c : tajne_cesty) {
            auto z = otvor_zdroj_nahravania(p, c, tajne);
            ASSERT_FALSE(z.ok()) << c;
            EXPECT_EQ(z.chyba(), c.string() + ": z tohto miesta Claude nič nenahrá");
            EXPECT_EQ(z.chyba_hodnota().druh, DruhChyby::odmietnute);
        }
        EXPECT_TRUE(otvor_zdroj_nahravania(p, projekt / "b.php", tajne).ok());
        EXPECT_TRUE(otvor_zdroj_nahravania(p, projekt / "src" / "a.php", tajne).ok());
    }
}

// A search of the secret places that can't finish can't tell which files they hold: a folder of
// ~/.ssh the user can't open sorts before the key, so the walk stops before it. A file with
// several names on the device the walk could not cover is then refused with a text that says the
// places could not be checked; one with a single name, or on another device, is taken. Run as an
// unprivileged user: root opens every folder.
TEST_F(LokalnaCesta, NedokoncenyPrechodTajnychMiestOdmieta) {
    const std::string d = domov.string();
    const std::string p = projekt.string();
    for (const fs::path& c : {tmp.cesta(), domov, domov / ".ssh", projekt, projekt / "src"})
        fs::permissions(c, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(domov / ".ssh" / "a");
    fs::permissions(domov / ".ssh" / "a", fs::perms::owner_all);
    fs::permissions(domov / ".ssh" / "id_rsa", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
    fs::create_hard_link(domov / ".ssh" / "id_rsa", projekt / "kopia");
    fs::create_hard_link(projekt / "src" / "a.php", projekt / "b.php");
    test::zapis_subor(projekt / "c.txt", "c");
    fs::create_directories(projekt / "ine");
    auto ine = test::DocasnyMount::tmpfs(projekt / "ine");
    ASSERT_TRUE(ine.ok()) << ine.chyba();
    test::zapis_subor(projekt / "ine" / "d.txt", "d");
    fs::permissions(projekt / "ine" / "d.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
    auto neoverene = [&](const std::string& c) {
        return c + ": tajné miesto " + d + "/.ssh sa nepodarilo celé prezrieť (" + d +
               "/.ssh/a: Permission denied (os error 13)) — nedá sa overiť, že tento súbor nie je z neho, preto ho "
               "Claude nenahrá";
    };
    // Every place the user may look at, the program's data folder too: only the folder inside
    // ~/.ssh stops the walk.
    test::Premenna home("HOME", domov.c_str());
    test::Premenna xdg("XDG_DATA_HOME", nullptr);
    const std::string vystup = test::ako_obycajny_pouzivatel([&] {
        std::string v;
        auto cesta = over_lokalnu_cestu(p, p + "/kopia", d);
        v += (cesta ? std::string("prijaté") : cesta.chyba()) + "\n";
        TajneMiesta tajne(d);
        for (const char* rel : {"kopia", "c.txt", "b.php", "ine/d.txt"}) {
            auto zdroj = otvor_zdroj_nahravania(p, projekt / rel, tajne);
            v += (zdroj ? std::string("otvorené") : zdroj.chyba()) + "\n";
        }
        return v;
    });
    EXPECT_EQ(vystup, neoverene(p + "/kopia") + "\n" + neoverene(p + "/kopia") + "\n" + "otvorené\n" +
                          neoverene(p + "/b.php") + "\n" + "otvorené\n");
}

// What an unprivileged user's check answers for each file of the project, the path check first.
std::string over_ako_obycajny(const fs::path& domov, const fs::path& projekt, const std::vector<std::string>& rel) {
    const std::string d = domov.string(), p = projekt.string();
    test::Premenna home("HOME", d.c_str());
    test::Premenna xdg("XDG_DATA_HOME", nullptr);
    return test::ako_obycajny_pouzivatel([&] {
        std::string v;
        for (const auto& r : rel) {
            auto cesta = over_lokalnu_cestu(p, p + "/" + r, d);
            v += (cesta ? std::string("prijaté") : cesta.chyba()) + "\n";
        }
        TajneMiesta tajne(d);
        for (const auto& r : rel) {
            auto zdroj = otvor_zdroj_nahravania(p, projekt / r, tajne);
            v += (zdroj ? std::string("otvorené") : zdroj.chyba()) + "\n";
        }
        return v;
    });
}

void pristupne_pre_vsetkych(const std::vector<fs::path>& priecinky) {
    for (const fs::path& c : priecinky)
        fs::permissions(c, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

// Secret places too big to search (200,001 files in ~/.mozilla) or with a folder the user can't
// open (one left by a command run as root in ~/.docker): a file with one name can be reached by
// no other path than a mount gives it, so where it lies decides and it uploads; only a file with
// several names needs the search, and only it is refused when the search can't finish.
TEST_F(LokalnaCesta, VelkeANecitatelneTajneMiestaNebrania) {
    pristupne_pre_vsetkych({tmp.cesta(), domov, projekt, projekt / "src"});
    test::vytvor_subory(domov / ".mozilla" / "velky", 200'001);
    fs::create_directories(domov / ".docker" / "od-roota");
    fs::permissions(domov / ".docker" / "od-roota", fs::perms::owner_all);
    test::zapis_subor(projekt / "c.txt", "c");
    fs::create_hard_link(projekt / "src" / "a.php", projekt / "b.php");
    const std::string d = domov.string(), p = projekt.string();
    const std::string b = p + "/b.php: tajné miesto " + d + "/.docker sa nepodarilo celé prezrieť (" + d +
                          "/.docker/od-roota: Permission denied (os error 13)) — nedá sa overiť, že tento súbor nie "
                          "je z neho, preto ho Claude nenahrá\n";
    EXPECT_EQ(over_ako_obycajny(domov, projekt, {"c.txt", "b.php"}), "prijaté\n" + b + "otvorené\n" + b);
}

// A tmpfs whose content is also mounted deep inside ~/.ssh, behind a folder the user can't open:
// its key is the place's under its own path too. The mount is known from the mount table, not
// from a walk that stops at that folder, and the project's file beside it uploads.
TEST_F(LokalnaCesta, PripojenieHlbokoVTajnomMieste) {
    pristupne_pre_vsetkych({tmp.cesta(), domov, domov / ".ssh", projekt, projekt / "src"});
    fs::create_directories(domov / ".ssh" / "aa" / "bb" / "zz");
    fs::create_directories(projekt / "t");
    auto t = test::DocasnyMount::tmpfs(projekt / "t");
    ASSERT_TRUE(t.ok()) << t.chyba();
    test::zapis_subor(projekt / "t" / "key.txt", "kluc");
    auto v_ssh = test::DocasnyMount::bind(projekt / "t", domov / ".ssh" / "aa" / "bb" / "zz");
    ASSERT_TRUE(v_ssh.ok()) << v_ssh.chyba();
    fs::permissions(domov / ".ssh" / "aa", fs::perms::owner_all);
    test::zapis_subor(projekt / "c.txt", "c");
    const std::string k = projekt.string() + "/t/key.txt: z tohto miesta Claude nič nenahrá\n";
    EXPECT_EQ(over_ako_obycajny(domov, projekt, {"t/key.txt", "c.txt"}), k + "prijaté\n" + k + "otvorené\n");
}

// Overlays: a file is the places' when its path in any of the overlay's folders lies in one (a
// lower folder in ~/.ssh or holding it, an upper one inside it, whichever folder the file comes
// from), and what an overlay made inside ~/.ssh shows is secret where its folders lie too.
TEST_F(LokalnaCesta, OverlayZTajnehoMiesta) {
    const fs::path o = tmp.cesta() / "o";
    for (const char* c : {"cudzi", "cudzi2", "prazdny", "m"}) fs::create_directories(o / c);
    test::zapis_subor(o / "cudzi" / "x.txt", "x");
    test::zapis_subor(o / "cudzi2" / "y.txt", "y");
    fs::create_directories(domov / ".ssh" / "horny");
    fs::create_directories(domov / ".ssh" / "prac");
    fs::create_directories(domov / ".ssh" / "ov");
    test::zapis_subor(domov / ".ssh" / "horny" / "h.txt", "h");
    const fs::path ssh = domov / ".ssh";
    struct Pripad {
        const char* nazov;
        std::vector<fs::path> dolne;
        fs::path horny, kde, subor;
        bool tajny;
    };
    const Pripad pripady[] = {
        {"lower folder ~/.ssh", {ssh, o / "prazdny"}, {}, o / "m", o / "m" / "id_rsa", true},
        {"lower folder holds ~/.ssh", {domov, o / "prazdny"}, {}, o / "m", o / "m" / ".ssh" / "id_rsa", true},
        {"lower folder holds ~/.ssh, a file outside it", {domov, o / "prazdny"}, {}, o / "m",
         o / "m" / "Projekt" / "src" / "a.php", false},
        {"upper folder in ~/.ssh", {o / "cudzi"}, ssh / "horny", o / "m", o / "m" / "h.txt", true},
        {"upper folder in ~/.ssh, a file of the lower one", {o / "cudzi"}, ssh / "horny", o / "m",
         o / "m" / "x.txt", true},
        {"unrelated folders", {o / "cudzi", o / "prazdny"}, {}, o / "m", o / "m" / "x.txt", false},
        {"made inside ~/.ssh, its lower folder", {o / "cudzi2", o / "prazdny"}, {}, ssh / "ov",
         o / "cudzi2" / "y.txt", true},
    };
    const std::string d = domov.string();
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        auto m = test::DocasnyMount::overlay(p.dolne, p.horny, ssh / "prac", p.kde);
        ASSERT_TRUE(m.ok()) << m.chyba();
        const std::string tajne = p.subor.string() + ": z tohto miesta Claude nič nenahrá";
        auto v = over_lokalnu_cestu("", p.subor.string(), d);
        EXPECT_EQ(v ? std::string("prijaté") : v.chyba(), p.tajny ? tajne : "prijaté");
        auto z = otvor_zdroj_nahravania("", p.subor, d);
        EXPECT_EQ(z ? std::string("otvorené") : z.chyba(), p.tajny ? tajne : "otvorené");
    }
}

// A home reached through a link, and a ~/.ssh that is itself a link elsewhere: both the
// written and the resolved form of each place are refused.
TEST_F(LokalnaCesta, OdkazovanyDomovAjSsh) {
    const fs::path inde = tmp.cesta() / "kluce";
    fs::create_directories(inde);
    test::zapis_subor(inde / "id_ed25519", "k");
    fs::remove_all(domov / ".ssh");
    fs::create_symlink(inde, domov / ".ssh");
    const fs::path odkaz_domova = tmp.cesta() / "home-link";
    fs::create_symlink(domov, odkaz_domova);

    for (const fs::path& h : {domov, odkaz_domova}) {
        for (const fs::path& c : {inde / "id_ed25519", domov / ".ssh" / "id_ed25519",
                                  odkaz_domova / ".ssh" / "id_ed25519"}) {
            auto v = over_lokalnu_cestu("", c.string(), h.string());
            ASSERT_FALSE(v.ok()) << h << " " << c;
            EXPECT_EQ(v.chyba(), c.string() + ": z tohto miesta Claude nič nenahrá");
        }
        EXPECT_TRUE(over_lokalnu_cestu("", (projekt / "src" / "a.php").string(), h.string()).ok());
    }
}

TEST(CestyPravidla, JePod) {
    EXPECT_TRUE(je_pod("/a/b", "/a"));
    EXPECT_TRUE(je_pod("/a", "/a"));
    EXPECT_TRUE(je_pod("/a/", "/a"));
    EXPECT_FALSE(je_pod("/ab", "/a"));
    EXPECT_FALSE(je_pod("/a", "/a/b"));
    EXPECT_TRUE(je_pod("/x", "/"));
}

}  // namespace
