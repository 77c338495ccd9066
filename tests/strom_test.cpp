// The walk and the two recursive deletes over a listing given as a table: the order of the
// requests they make and what a hostile listing can (not) make them do.
#include <gtest/gtest.h>

#include <map>

#include "spojenia/vzdialene.h"

using namespace tarvenida;

namespace {

Polozka subor(std::string n, uint64_t v = 1) { return {std::move(n), false, v, 0, "", false}; }
Polozka priecinok(std::string n) { return {std::move(n), true, 0, 0, "", false}; }
Polozka odkaz(std::string n) { return {std::move(n), false, 7, 0, "", true}; }

// A server as a map from folder path to its listing; every request is written down.
struct Server {
    // Keys are matched exactly, so "/d/" and "/d/a" in the table show that the walk keeps the root
    // as given but joins a child to it without doubling the slash.
    std::map<std::string, std::vector<Polozka>> priecinky;
    // Each request is recorded in call order; a listed path is cut to 64 bytes so that the loop
    // tests do not store paths thousands of bytes long.
    std::vector<std::string> poziadavky;
    // When set, it answers every path with the same listing and the map is ignored, which gives a
    // tree that never ends.
    std::function<std::vector<Polozka>(const std::string&)> generator;  // for endless trees

    Vysledok<std::vector<Polozka>> zoznam(const std::string& c) {
        poziadavky.push_back("LIST " + c.substr(0, 64));
        if (generator) return generator(c);
        auto it = priecinky.find(c);
        // The error text is the path followed by ": No such file", and ChybyALimit expects this
        // text unchanged as the result of the whole walk.
        if (it == priecinky.end()) return Chyba{c + ": No such file"};
        return it->second;
    }
    // The three callbacks list a folder, delete a file and remove a folder, in that order, and
    // each captures this, so the Server must outlive what is returned. Deleting any path that ends
    // in "chraneny" is refused, so a test can stop a delete partway through.
    OperacieMazania operacie() {
        return {[this](const std::string& c) { return zoznam(c); },
                [this](const std::string& c) -> Vysledok<void> {
                    poziadavky.push_back("DELE " + c);
                    if (c.ends_with("chraneny")) return Chyba{"Permission denied"};
                    return {};
                },
                [this](const std::string& c) -> Vysledok<void> {
                    poziadavky.push_back("RMD " + c);
                    return {};
                }};
    }
};

// Each entry is written as its relative path, with "/" added for a folder and a space after every
// entry; folder a holding file x gives "a/ a/x ".
std::string strom_text(const std::vector<PolozkaStromu>& s) {
    std::string t;
    for (const auto& p : s) t += p.rel + (p.priecinok ? "/ " : " ");
    return t;
}

TEST(Strom, PoradieAPrepojenieCiest) {
    struct Pripad {
        std::string koren;
        std::map<std::string, std::vector<Polozka>> priecinky;
        std::string strom;
        std::vector<std::string> poziadavky;
    };
    // Each case gives a root, the server's listings, the expected walk text and the expected
    // requests. In the "/r" case all of a level's entries come out in listing order, and then its
    // folders are entered last first: b, then c inside b, and a only at the end.
    const Pripad tabulka[] = {
        {"/prazdny", {{"/prazdny", {}}}, "", {"LIST /prazdny"}},
        {"/", {{"/", {priecinok("a")}}, {"/a", {subor("x")}}}, "a/ a/x ", {"LIST /", "LIST /a"}},
        {"/data", {{"/data", {priecinok("a")}}, {"/data/a", {subor("x")}}}, "a/ a/x ", {"LIST /data", "LIST /data/a"}},
        {"/d/", {{"/d/", {priecinok("a")}}, {"/d/a", {}}}, "a/ ", {"LIST /d/", "LIST /d/a"}},
        // the last folder of a level is visited first; a folder before everything inside it
        {"/r",
         {{"/r", {priecinok("a"), priecinok("b"), subor("x", 5)}},
          {"/r/a", {subor("a1")}},
          {"/r/b", {priecinok("c")}},
          {"/r/b/c", {subor("c1", 9)}}},
         "a/ b/ x b/c/ b/c/c1 a/a1 ",
         {"LIST /r", "LIST /r/b", "LIST /r/b/c", "LIST /r/a"}},
        // a link is a file entry and never entered; "." and ".." are never content
        {"/l", {{"/l", {odkaz("ln"), priecinok("."), priecinok(".."), subor("f")}}}, "ln f ", {"LIST /l"}},
    };
    for (const auto& p : tabulka) {
        Server s{p.priecinky, {}, {}};
        auto v = prejdi_strom(p.koren, [&](const std::string& c) { return s.zoznam(c); });
        // ASSERT ends the loop at the first case that fails, so later cases do not run with a
        // broken walk.
        ASSERT_TRUE(v.ok()) << p.koren << ": " << v.chyba();
        EXPECT_EQ(strom_text(*v), p.strom) << p.koren;
        EXPECT_EQ(s.poziadavky, p.poziadavky) << p.koren;
    }
}

TEST(Strom, ChybyALimit) {
    // A folder that cannot be listed fails the whole walk with its text.
    Server s{{{"/r", {priecinok("a"), priecinok("b")}}, {"/r/a", {subor("x")}}}, {}, {}};
    auto v = prejdi_strom("/r", [&](const std::string& c) { return s.zoznam(c); });
    ASSERT_FALSE(v.ok());
    // Folder b is listed before a because the last folder is entered first, so the walk fails
    // before /r/a is ever listed, even though /r/a exists.
    EXPECT_EQ(v.chyba(), "/r/b: No such file");

    const std::string limit = "priečinok má cez 50 000 položiek — prenášaj ho po častiach";
    auto plochy = [](size_t n) {
        std::vector<Polozka> v;
        for (size_t i = 0; i < n; ++i) v.push_back(subor("f" + std::to_string(i)));
        return v;
    };
    Server presne{{{"/p", plochy(50'000)}}, {}, {}};
    auto ok = prejdi_strom("/p", [&](const std::string& c) { return presne.zoznam(c); });
    ASSERT_TRUE(ok.ok());
    // Exactly 50 000 entries still pass and 50 001 fail, so the limit is inclusive. The wide loop
    // below shows that it counts entries over the whole walk, not per folder.
    EXPECT_EQ(ok->size(), 50'000u);
    Server viac{{{"/p", plochy(50'001)}}, {}, {}};
    auto zle = prejdi_strom("/p", [&](const std::string& c) { return viac.zoznam(c); });
    ASSERT_FALSE(zle.ok());
    EXPECT_EQ(zle.chyba(), limit);

    // A listing that loops (every folder holds itself again) ends at the longest path, long
    // before its entries could fill the memory.
    Server slucka;
    slucka.generator = [](const std::string&) { return std::vector<Polozka>{priecinok("znova"), subor("f")}; };
    // Each level adds "/znova" (6 bytes) to the path, so the walk stops once the path would pass
    // 4096 bytes. The error names the root "/s", not the deep path.
    auto s2 = prejdi_strom("/s", [&](const std::string& c) { return slucka.zoznam(c); });
    ASSERT_FALSE(s2.ok());
    EXPECT_EQ(s2.chyba(), "/s: podpriečinky idú hlbšie, než dovoľuje dĺžka cesty 4096 bajtov (zrejme slučka odkazov) — "
                          "ďalej nejdem");
    // A wide listing that loops ends at the entry limit.
    Server siroka;
    // Each level adds 300 entries, so the limit of 50 000 is passed after 167 listings (167 × 300
    // = 50 100). The path is then only about 2 + 167 × 5 bytes long, so the entry limit trips
    // before the path limit.
    siroka.generator = [](const std::string&) {
        std::vector<Polozka> v;
        for (int i = 0; i < 300; ++i) v.push_back(priecinok("p" + std::to_string(i)));
        return v;
    };
    auto s3 = prejdi_strom("/s", [&](const std::string& c) { return siroka.zoznam(c); });
    ASSERT_FALSE(s3.ok());
    EXPECT_EQ(s3.chyba(), limit);
}

TEST(Strom, NazvyZoServeraNieSuCesty) {
    const std::pair<std::string, Nazov> posudky[] = {
        {"a", Nazov::platny},         {".a", Nazov::platny},      {"...", Nazov::platny},
        {"a\\b", Nazov::platny},      {"..a", Nazov::platny},     {".", Nazov::preskoc},
        {"..", Nazov::preskoc},       {"", Nazov::nebezpecny},    {"/", Nazov::nebezpecny},
        {"/etc", Nazov::nebezpecny},  {"a/b", Nazov::nebezpecny}, {"../x", Nazov::nebezpecny},
        {std::string("a\0b", 3), Nazov::nebezpecny},
    };
    // A backslash is an ordinary name character here, while an empty name, any "/" and an embedded
    // NUL make a name dangerous; "." and ".." are only skipped.
    for (const auto& [n, o] : posudky) EXPECT_EQ(posudok_nazvu(n), o) << n;

    for (const std::string& zly : {std::string("../../etc"), std::string("/etc"), std::string("x\0y", 3)}) {
        Server s{{{"/r", {priecinok("ok"), priecinok(zly)}}, {"/r/ok", {}}}, {}, {}};
        auto v = prejdi_strom("/r", [&](const std::string& c) { return s.zoznam(c); });
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), chyba_nazvu("/r", zly).text);
        // "ok" is valid and comes first, yet /r/ok is never listed, so every name in a listing is
        // checked before any folder in it is entered.
        EXPECT_EQ(s.poziadavky, std::vector<std::string>{"LIST /r"});
        // Neither delete touches anything once a listing names another place.
        Server m{{{"/r", {subor("f"), priecinok(zly)}}}, {}, {}};
        // File f comes before the bad name but is not deleted, so both deletes check the whole
        // listing before they send any request.
        ASSERT_FALSE(zmaz_rekurzivne_po_priecinkoch(m.operacie(), "/r", true).ok());
        EXPECT_EQ(m.poziadavky, std::vector<std::string>{"LIST /r"});
        m.poziadavky.clear();
        ASSERT_FALSE(zmaz_rekurzivne_subory_najprv(m.operacie(), "/r").ok());
        EXPECT_EQ(m.poziadavky, std::vector<std::string>{"LIST /r"});
    }
    // A NUL byte in the name is shown as "\0", so the message stays printable.
    EXPECT_EQ(chyba_nazvu("/r", std::string("x\0y", 3)).text,
              "/r: server poslal neplatný názov položky „x\\0y“ — ďalej nejdem");
}

TEST(Strom, MazaniePoradieRequestov) {
    const std::map<std::string, std::vector<Polozka>> strom = {
        {"/a/", {subor("x"), priecinok("y"), odkaz("ln"), priecinok("..")}},
        {"/a/y", {subor("z")}},
    };
    Server ftp{strom, {}, {}};
    ASSERT_TRUE(zmaz_rekurzivne_po_priecinkoch(ftp.operacie(), "/a/", true).ok());
    // This delete follows listing order: it deletes x, lists y when y is reached, removes y after
    // its contents and removes the root last. The link is deleted with DELE and never listed, and
    // ".." is ignored.
    EXPECT_EQ(ftp.poziadavky, (std::vector<std::string>{"LIST /a/", "DELE /a/x", "LIST /a/y", "DELE /a/y/z", "RMD /a/y",
                                                         "DELE /a/ln", "RMD /a/"}));
    Server sftp{strom, {}, {}};
    ASSERT_TRUE(zmaz_rekurzivne_subory_najprv(sftp.operacie(), "/a/").ok());
    // This delete removes every file of a level, the link included, before it lists any subfolder.
    EXPECT_EQ(sftp.poziadavky, (std::vector<std::string>{"LIST /a/", "DELE /a/x", "DELE /a/ln", "LIST /a/y",
                                                          "DELE /a/y/z", "RMD /a/y", "RMD /a/"}));

    Server jeden{{}, {}, {}};
    // With false the path is treated as a file, so a single DELE is sent and nothing is listed.
    ASSERT_TRUE(zmaz_rekurzivne_po_priecinkoch(jeden.operacie(), "/f", false).ok());
    EXPECT_EQ(jeden.poziadavky, std::vector<std::string>{"DELE /f"});

    // The first refused removal stops the delete and names its path.
    Server odmieta{{{"/b", {subor("chraneny"), subor("dalsi")}}}, {}, {}};
    auto v = zmaz_rekurzivne_po_priecinkoch(odmieta.operacie(), "/b", true);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), "/b/chraneny: Permission denied");
    // The delete stops at the refusal, so "dalsi" is never deleted and no RMD is sent.
    EXPECT_EQ(odmieta.poziadavky.back(), "DELE /b/chraneny");

    // A listing that loops is not followed without end.
    for (int druh = 0; druh < 2; ++druh) {
        Server slucka;
        slucka.generator = [](const std::string&) { return std::vector<Polozka>{priecinok("s")}; };
        auto r = druh == 0 ? zmaz_rekurzivne_po_priecinkoch(slucka.operacie(), "/s", true)
                           : zmaz_rekurzivne_subory_najprv(slucka.operacie(), "/s");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.chyba(), "/s: podpriečinky idú hlbšie, než dovoľuje dĺžka cesty 4096 bajtov (zrejme slučka "
                             "odkazov) — ďalej nejdem");
        // Each level adds "/s", which is 2 bytes, so the path limit allows at most half of
        // MAX_DLZKA_CESTY listings.
        EXPECT_LE(slucka.poziadavky.size(), MAX_DLZKA_CESTY / 2);
        // Only LIST requests appear, so a loop is found before either delete removes anything.
        for (const auto& p : slucka.poziadavky) EXPECT_TRUE(p.starts_with("LIST /s")) << p;
    }
}

}  // namespace
