#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "appka/lib.h"
#include "pomocky.h"
#include "udaje/povolene.h"
#include "udaje/profily.h"

using namespace tarvenida;
using namespace tarvenida::test;
namespace fs = std::filesystem;

namespace {

struct Domov : DocasnyDomov {
    std::string stiahnute = (domov() / "Downloads").string();
    Domov() : DocasnyDomov("domov") { obnov_korene({}); }
    ~Domov() { obnov_korene({}); }
    std::string priecinok(const std::string& rel) {
        fs::create_directories(cesta() / rel);
        return (cesta() / rel).string();
    }
    fs::path subor() const { return cesta_povolenych(); }
};

std::string korene_text() { return zapis(json_korenov(kopia_korenov())); }

TEST(Povolene, PovolOdoberAMenaKorenov) {
    Domov t;
    std::string x = t.priecinok("x/Projekty"), y = t.priecinok("y/Projekty"), z = t.priecinok("z/Projekty (2)");
    auto r = prikaz("lokal_povol", {{"cesta", x}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    ASSERT_TRUE(prikaz("lokal_povol", {{"cesta", y}}).ok());
    r = prikaz("lokal_povol", {{"cesta", z}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), R"j([{"nazov":"Downloads","cesta":")j" + t.stiahnute + R"j(","pevny":true},{"nazov":"Projekty","cesta":")j" + x +
                             R"j(","pevny":false},{"nazov":"Projekty (2)","cesta":")j" + y +
                             R"j(","pevny":false},{"nazov":"Projekty (2) (2)","cesta":")j" + z + R"j(","pevny":false}])j");
    // Granting again moves the grant to the end; a second root is never made for one path.
    r = prikaz("lokal_povol", {{"cesta", x}});
    ASSERT_TRUE(r.ok());
    auto zaznamy = nacitaj_povolene();
    ASSERT_EQ(zaznamy.size(), 3u);
    EXPECT_EQ(zaznamy.back().cesta, x);
    EXPECT_EQ((*r)[3]["nazov"], "Projekty (3)");  // "Projekty (2)" is taken by now
    // The Downloads folder itself: stored, no second root.
    fs::create_directories(t.stiahnute);
    r = prikaz("lokal_povol", {{"cesta", t.stiahnute}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(nacitaj_povolene().size(), 4u);
    EXPECT_EQ(r->size(), 4u);
    // Dropping a path never granted says so and changes nothing.
    const std::string pred = citaj_subor(t.subor());
    EXPECT_EQ(prikaz("lokal_odober", {{"cesta", "/nie/je"}}).chyba(), "Priečinok /nie/je nie je medzi povolenými.");
    EXPECT_EQ(citaj_subor(t.subor()), pred);
    r = prikaz("lokal_odober", {{"cesta", y}});
    EXPECT_EQ(nacitaj_povolene().size(), 3u);
    EXPECT_EQ(r->size(), 3u);
    // A folder that is not there cannot be granted.
    EXPECT_EQ(prikaz("lokal_povol", {{"cesta", "/nie/je"}}).chyba(), "Priečinok /nie/je neexistuje alebo to nie je priečinok.");
}

// Grants are compared as normalised absolute paths; only an existing folder given by its whole
// path is granted.
TEST(Povolene, PorovnanieNormalizovanychCiest) {
    Domov t;
    const std::string dir = t.priecinok("x/dir1");
    zapis_subor(t.cesta() / "subor", "x");
    struct Pripad {
        std::string povol, odober;
    };
    const Pripad pripady[] = {
        {dir + "/", dir},
        {dir, dir + "/"},
        {dir + "//", t.cesta().string() + "/x/./dir1"},
        {t.cesta().string() + "/x/../x/dir1", dir},
    };
    for (const auto& p : pripady) {
        auto r = prikaz("lokal_povol", {{"cesta", p.povol}});
        ASSERT_TRUE(r.ok()) << p.povol << ": " << r.chyba();
        EXPECT_EQ(r->size(), 2u) << p.povol;
        // Granting the same folder again by another spelling makes no second grant.
        ASSERT_TRUE(prikaz("lokal_povol", {{"cesta", p.odober}}).ok());
        ASSERT_EQ(nacitaj_povolene().size(), 1u) << p.povol;
        EXPECT_EQ(nacitaj_povolene()[0].cesta, dir);
        r = prikaz("lokal_odober", {{"cesta", p.povol}});
        ASSERT_TRUE(r.ok()) << p.povol << ": " << r.chyba();
        EXPECT_TRUE(nacitaj_povolene().empty()) << p.povol;
        EXPECT_EQ(prikaz("lokal_odober", {{"cesta", p.odober}}).chyba(), "Priečinok " + p.odober + " nie je medzi povolenými.");
    }
    const std::string subor = (t.cesta() / "subor").string();
    EXPECT_EQ(prikaz("lokal_povol", {{"cesta", subor}}).chyba(), "Priečinok " + subor + " neexistuje alebo to nie je priečinok.");
    EXPECT_EQ(prikaz("lokal_povol", {{"cesta", "x/dir1"}}).chyba(),
              "Povoliť sa dá len priečinok zadaný celou cestou, nie „x/dir1“.");
    EXPECT_TRUE(nacitaj_povolene().empty());
}

TEST(Povolene, KoreneOkrajovePripady) {
    Domov t;
    obnov_korene({{"/", ""}, {"/a/..", ""}, {"/a/b/", ""}, {"/a/b", ""}});
    EXPECT_EQ(korene_text(), R"j([{"nazov":"Downloads","cesta":")j" + t.stiahnute +
                                 R"j(","pevny":true},{"nazov":"/","cesta":"/","pevny":false},{"nazov":"/a/..","cesta":"/a/..","pevny":false},)j"
                                 R"j({"nazov":"b","cesta":"/a/b/","pevny":false},{"nazov":"b (2)","cesta":"/a/b","pevny":false}])j");
    // No known home: only the granted folders.
    Premenna bez_domova("HOME", "/");
    obnov_korene({{"/x", ""}});
    EXPECT_EQ(kopia_korenov()[0].nazov, "Downloads");  // HOME "/" is still a home
}

TEST(Povolene, SuborTvarANeplatnyObsah) {
    Domov t;
    ASSERT_TRUE(zapis_povolene({}).ok());
    EXPECT_EQ(citaj_subor(t.subor()), "[]");
    ASSERT_TRUE(zapis_povolene({{"/a", "00ff"}, {"/b", ""}}).ok());
    EXPECT_EQ(citaj_subor(t.subor()),
              "[\n  {\n    \"cesta\": \"/a\",\n    \"zalozka\": \"00ff\"\n  },\n  {\n    \"cesta\": \"/b\",\n    \"zalozka\": \"\"\n  }\n]");
    struct {
        std::string obsah;
        size_t pocet;
    } tabulka[] = {
        {R"j( [{"zalozka":"1","cesta":"/a","ine":[1]},["/b","2"]] )j", 2},
        {R"j([{"cesta":"/a"}])j", 0},
        {R"j([["/b"]])j", 0},
        {R"j([["/b","2",3]])j", 0},
        {R"j([{"cesta":"/a","zalozka":"1","cesta":"/b"}])j", 0},
        {R"j([] x)j", 0},
        {"\xff", 0},
        {R"j({"cesta":"/a","zalozka":"1"})j", 0},
    };
    for (const auto& p : tabulka) {
        zapis_subor(t.subor(), p.obsah);
        EXPECT_EQ(nacitaj_povolene().size(), p.pocet) << p.obsah;
    }
    // A damaged file is kept aside before a command rewrites it.
    zapis_subor(t.subor(), "[poskodene");
    ASSERT_TRUE(prikaz("lokal_povol", {{"cesta", t.priecinok("p")}}).ok());
    EXPECT_EQ(citaj_subor(t.subor().string() + ".poskodeny"), "[poskodene");
    // An entry that can't be read is left out, and kept in the file by the next write.
    zapis_subor(t.subor(), R"j([{"cesta":"/zly"},{"cesta":"/a","zalozka":"1"}])j");
    ASSERT_EQ(nacitaj_povolene().size(), 1u);
    ASSERT_TRUE(prikaz("lokal_odober", {{"cesta", "/a"}}).ok());
    EXPECT_EQ(citaj_subor(t.subor()), "[\n  {\n    \"cesta\": \"/zly\"\n  }\n]");
    // A file that can't be read stops the command and stays where it is.
    fs::remove(t.subor());
    fs::create_directories(t.subor());
    EXPECT_FALSE(prikaz("lokal_povol", {{"cesta", t.priecinok("q")}}).ok());
    EXPECT_TRUE(fs::is_directory(t.subor()));
    EXPECT_FALSE(fs::exists(t.subor().string() + ".poskodeny-2"));
}

TEST(Povolene, ObnovaPriStarte) {
    Domov t;
    Premenna sandbox("APP_SANDBOX_CONTAINER_ID", "");
    std::string ostava = t.priecinok("ostava"), premenovany = t.priecinok("stare-meno"), presunuty = t.priecinok("a/presunuty"),
                zmazany = t.priecinok("zmazany"), nahradeny = t.priecinok("nahradeny");
    for (const auto& c : {ostava, premenovany, presunuty, zmazany, nahradeny}) ASSERT_TRUE(prikaz("lokal_povol", {{"cesta", c}}).ok());
    auto povodne = nacitaj_povolene();
    std::vector<povolene::Zaznam> zle = {{"/x", "abc"}, {"/x", "zz"}, {"/x", "c3a9"}, {"/x", ""}};
    auto vsetky = povodne;
    vsetky.insert(vsetky.end(), zle.begin(), zle.end());
    ASSERT_TRUE(zapis_povolene(vsetky).ok());

    // Everything still in place and nothing stale: the file is not rewritten.
    ASSERT_TRUE(zapis_povolene(povodne).ok());
    auto pred = fs::last_write_time(t.subor());
    struct stat st1{}, st2{};
    stat(t.subor().c_str(), &st1);
    obnov_povolene_pri_starte();
    stat(t.subor().c_str(), &st2);
    EXPECT_EQ(st1.st_ino, st2.st_ino);
    EXPECT_EQ(pred, fs::last_write_time(t.subor()));
    EXPECT_EQ(kopia_korenov().size(), 6u);

    ASSERT_TRUE(zapis_povolene(vsetky).ok());
    fs::rename(premenovany, t.cesta() / "nove-meno");               // renamed in its folder: found
    fs::rename(presunuty, t.cesta() / "presunuty");                // moved elsewhere: lost
    fs::remove(zmazany);                                             // gone
    fs::remove(nahradeny);                                           // another folder in its place,
    fs::create_directories(nahradeny);                               // maybe with a reused inode
    fs::create_directories(t.cesta() / "novy");                    // maybe with zmazany's inode
    obnov_povolene_pri_starte();
    auto po = nacitaj_povolene();
    ASSERT_EQ(po.size(), 2u);
    EXPECT_EQ(po[0], povodne[0]);
    EXPECT_EQ(po[1].cesta, (t.cesta() / "nove-meno").string());
    EXPECT_NE(po[1].zalozka, povodne[1].zalozka);  // renewed
    EXPECT_EQ(korene_text(), R"j([{"nazov":"Downloads","cesta":")j" + t.stiahnute + R"j(","pevny":true},{"nazov":"ostava","cesta":")j" +
                                 ostava + R"j(","pevny":false},{"nazov":"nove-meno","cesta":")j" + po[1].cesta + R"j(","pevny":false}])j");
    // The renewed bookmark resolves without change at the next start.
    stat(t.subor().c_str(), &st1);
    obnov_povolene_pri_starte();
    stat(t.subor().c_str(), &st2);
    EXPECT_EQ(st1.st_ino, st2.st_ino);
}

TEST(Povolene, RelativnaCestaSaPriObnoveZmeniNaAbsolutnu) {
    Domov t;
    t.priecinok("rel");
    std::error_code ec;
    auto stary = fs::current_path();
    fs::current_path(t.cesta());
    // A relative path is no grant now; a store written before may still hold one.
    EXPECT_FALSE(prikaz("lokal_povol", {{"cesta", "rel/"}}).ok());
    ASSERT_TRUE(zapis_povolene({{"rel/", vytvor_zalozku("rel/").value()}}).ok());
    fs::current_path(stary);
    povolene::Zaznam z = nacitaj_povolene().at(0);
    bool zmenene = false;
    ASSERT_TRUE(obnov_zalozku(z, zmenene));
    EXPECT_TRUE(zmenene);
    EXPECT_EQ(z.cesta, (t.cesta() / "rel").string());
}

}  // namespace
