#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "appka/lib.h"
#include "udaje/lokal.h"
#include "obycajny_pouzivatel.h"
#include "pomocky.h"
#include "udaje/povolene.h"
#include "udaje/zamky.h"
#include "zaklad/text.h"

using namespace tarvenida;
using namespace tarvenida::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> mena(const std::vector<Polozka>& p) {
    std::vector<std::string> v;
    for (const auto& x : p) v.push_back(x.nazov);
    return v;
}

// A tree with the awkward cases of a real disk.
struct Strom : DocasnyDomov {
    fs::path k;  // the tree's root
    Strom() : DocasnyDomov("domov"), k(cesta() / "strom") {
        fs::create_directories(k / "c");
        zapis_subor(k / "b", "bb");
        zapis_subor(k / "A", "a");
        zapis_subor(k / ".x", "");
        zapis_subor(k / ".DS_Store", "");
        zapis_subor(k / "s medzerou.txt", "12345");
        zapis_subor(k / "a\\b", "z");
        zapis_subor(k / "zle\xff\xfe.bin", "");
        zapis_subor(k / "c" / "vnutri.txt", "abc");
        fs::create_symlink("c", k / "odkaz-na-c");
        fs::create_symlink("nikde", k / "mrtvy-odkaz");
        mkfifo((k / "rura").c_str(), 0644);
        zabudni_zamky_v_pamati();
    }
    ~Strom() { zabudni_zamky_v_pamati(); }
    std::string s(const fs::path& p) const { return p.string(); }
};

TEST(LokalCitanie, ZoznamSkryteOdkazyRuraANeplatneMena) {
    Strom t;
    auto r = lokal_zoznam(t.k.string(), false);
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(mena(*r), (std::vector<std::string>{"c", "A", "a\\b", "b", "mrtvy-odkaz", "odkaz-na-c", "rura",
                                                  "s medzerou.txt", "zle\xEF\xBF\xBD\xEF\xBF\xBD.bin"}));
    for (const auto& p : *r) {
        EXPECT_EQ(p.priecinok, p.nazov == "c") << p.nazov;  // a link to a folder is not a folder
        // A link says so: nothing may take it for the file it leads to.
        EXPECT_EQ(p.odkaz, p.nazov == "odkaz-na-c" || p.nazov == "mrtvy-odkaz") << p.nazov;
        if (p.nazov == "odkaz-na-c") {
            EXPECT_EQ(p.velkost, 1u);  // the link's own size
        }
        if (p.nazov == "s medzerou.txt") {
            EXPECT_EQ(p.velkost, 5u);
        }
        if (p.nazov == "c") {
            EXPECT_EQ(p.velkost, 0u);
        }
        EXPECT_GT(p.zmenene, 1'000'000'000'000) << p.nazov;
        EXPECT_EQ(p.prava, "");
    }
    auto so_skrytymi = lokal_zoznam(t.k.string(), true);
    ASSERT_TRUE(so_skrytymi.ok());
    EXPECT_EQ(mena(*so_skrytymi)[1], ".x");  // after the folder, before A
    EXPECT_EQ(so_skrytymi->size(), r->size() + 1);  // .DS_Store never

    // Through the dispatcher: the JSON form, and `skryte` null hides.
    auto j = prikaz("lokal_zoznam", {{"cesta", t.k.string()}, {"skryte", nullptr}});
    ASSERT_TRUE(j.ok());
    EXPECT_EQ((*j)[0].dump(), R"({"nazov":"c","priecinok":true,"velkost":0,"zmenene":)" +
                                  std::to_string((*r)[0].zmenene) + R"(,"prava":""})");
}

TEST(LokalCitanie, ChybyNesuCestuAOsChybu) {
    Strom t;
    std::string chyba_cesta = (t.k / "chyba").string();
    std::string subor = (t.k / "b").string();
    EXPECT_EQ(lokal_zoznam(chyba_cesta, false).chyba(), chyba_cesta + ": No such file or directory (os error 2)");
    EXPECT_EQ(lokal_zoznam(subor, false).chyba(), subor + ": Not a directory (os error 20)");
    EXPECT_EQ(lokal_strom(chyba_cesta).chyba(), chyba_cesta + ": No such file or directory (os error 2)");
    EXPECT_EQ(lokal_strom("").chyba(), ": No such file or directory (os error 2)");
    EXPECT_EQ(lokal_info(chyba_cesta).chyba(), chyba_cesta + ": No such file or directory (os error 2)");
    EXPECT_EQ(lokal_velkost(chyba_cesta), 0u);
    EXPECT_EQ(lokal_velkost((t.k / "mrtvy-odkaz").string()), 0u);
}

TEST(LokalCitanie, StromPoradieRelASpatneLomitko) {
    Strom t;
    for (std::string cesta : {t.k.string(), t.k.string() + "/"}) {
        auto r = lokal_strom(cesta);
        ASSERT_TRUE(r.ok()) << r.chyba();
        std::vector<std::string> rel;
        for (const auto& p : *r) rel.push_back(p.rel + (p.priecinok ? "/" : ""));
        // Byte order, hidden names kept, .DS_Store left out, a backslash stays part of the name,
        // links are entries of their own and never walked into.
        EXPECT_EQ(rel, (std::vector<std::string>{".x", "A", "a\\b", "b", "c/", "c/vnutri.txt", "mrtvy-odkaz", "odkaz-na-c",
                                                 "rura", "s medzerou.txt", "zle\xEF\xBF\xBD\xEF\xBF\xBD.bin"}));
        EXPECT_EQ((*r)[5].velkost, 3u);
        EXPECT_EQ((*r)[4].velkost, 0u);
        // Links, pipes and names that are not valid UTF-8 are listed as what they are, never as
        // files to send.
        for (const auto& p : *r)
            EXPECT_EQ(p.druh, p.rel == "rura"                                     ? "pomenovaná rúra"
                              : p.rel == "mrtvy-odkaz" || p.rel == "odkaz-na-c" ? "symbolický odkaz"
                              : p.rel.starts_with("zle")                        ? std::string(TEXT_NEPRESNEHO_NAZVU)
                                                                                : "")
                << p.rel;
    }
    auto j = prikaz("lokal_strom", {{"cesta", t.k.string()}});
    ASSERT_TRUE(j.ok()) << j.chyba();
    EXPECT_EQ((*j)[1].dump(), R"({"rel":"A","priecinok":false,"velkost":1})");
    EXPECT_EQ((*j)[8].dump(), R"({"rel":"rura","priecinok":false,"velkost":0,"druh":"pomenovaná rúra"})");
}

// A chain of `hlbka` folders "a" under `koren`, made relative to open folders so that no
// path grows long; removed from the top, each next link moved up in place of the last.
struct Retaz {
    int koren;
    int hlbka;
    Retaz(const fs::path& k, int h) : koren(::open(k.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), hlbka(h) {
        int fd = ::dup(koren);
        for (int i = 0; i < hlbka; ++i) {
            ::mkdirat(fd, "a", 0755);
            int dalsi = ::openat(fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = dalsi;
        }
        ::close(fd);
    }
    ~Retaz() {
        while (::renameat(koren, "a/a", koren, "b") == 0) {
            ::unlinkat(koren, "a", AT_REMOVEDIR);
            ::renameat(koren, "b", koren, "a");
        }
        ::unlinkat(koren, "a", AT_REMOVEDIR);
        ::close(koren);
    }
};

// A folder tree far deeper than any path the system takes: an error, never a crash.
TEST(LokalCitanie, HlbokyStromJeChybaNieZrutenie) {
    // In memory where there is a tmpfs: removing 30,000 folders from a busy disk takes minutes.
    std::string sablona = fs::is_directory("/dev/shm") ? "/dev/shm/tarvenida-strom.XXXXXX" : "/tmp/tarvenida-strom.XXXXXX";
    ASSERT_NE(::mkdtemp(sablona.data()), nullptr);
    const fs::path d = sablona;
    struct Uprac {
        fs::path p;
        ~Uprac() { fs::remove_all(p); }
    } uprac{d};
    {
        Retaz r(d, 30000);
        auto s = lokal_strom(d.string());
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.chyba(), d.string() + ": podpriečinky idú hlbšie, než dovoľuje dĺžka cesty 4096 bajtov — ďalej nejdem");
        auto p = prikaz("lokal_strom", {{"cesta", d.string()}});
        EXPECT_EQ(p.chyba(), s.chyba());
    }
    // Deep but within the limit: every level is listed, in order.
    Retaz r(d, 1000);
    auto s = lokal_strom(d.string());
    ASSERT_TRUE(s.ok()) << s.chyba();
    ASSERT_EQ(s->size(), 1000u);
    EXPECT_EQ((*s)[0].rel, "a");
    EXPECT_EQ((*s)[2].rel, "a/a/a");
    EXPECT_TRUE((*s)[999].priecinok);
}

// The usual desktop limit of open files: a walk or a delete of a tree deeper than it holds
// only a few descriptors at a time. The soft limit is put back after.
TEST(LokalCitanie, HlbokyStromPodLimitomSuborov) {
    struct Limit {
        rlimit povodny{};
        Limit() {
            ::getrlimit(RLIMIT_NOFILE, &povodny);
            rlimit l = povodny;
            l.rlim_cur = std::min<rlim_t>(1024, povodny.rlim_max);
            ::setrlimit(RLIMIT_NOFILE, &l);
        }
        ~Limit() { ::setrlimit(RLIMIT_NOFILE, &povodny); }
    } limit;
    DocasnyDomov domov("domov");
    zabudni_zamky_v_pamati();
    const fs::path d = domov.cesta() / "hlboky";
    fs::create_directories(d);
    {
        Retaz r(d, 1900);
        auto s = lokal_strom(d.string());
        ASSERT_TRUE(s.ok()) << s.chyba();
        EXPECT_EQ(s->size(), 1900u);
    }
    Retaz r(d, 5000);
    zapis_subor(d / "a" / "a" / "subor", "x");
    auto z = lokal_zmaz((d / "a").string());
    ASSERT_TRUE(z.ok()) << z.chyba();
    EXPECT_FALSE(fs::exists(d / "a"));
    zabudni_zamky_v_pamati();
}

// A delete that stops inside a tree says where, and what is left.
TEST(LokalZmeny, ZmazanieKtoreSaZastaviPovieCoOstalo) {
    DocasnyDomov domov("domov");
    zabudni_zamky_v_pamati();
    const fs::path d = domov.cesta() / "koren";
    fs::create_directories(d / "a" / "b");
    zapis_subor(d / "a" / "b" / "subor", "x");
    zapis_subor(d / "a" / "prvy", "x");
    for (const fs::path& p : {domov.cesta(), d, d / "a"}) fs::permissions(p, fs::perms::all);
    // "b" can be listed but nothing in it removed.
    fs::permissions(d / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string vystup = ako_obycajny_pouzivatel([&] { return lokal_zmaz((d / "a").string()).chyba(); });
    EXPECT_EQ(vystup, "Permission denied (os error 13) — mazanie sa zastavilo pri „" + (d / "a/b/subor").string() +
                          "“; ostal priečinok „" + (d / "a").string() + "“ s tým, čo sa dovtedy nezmazalo");
    EXPECT_TRUE(fs::exists(d / "a" / "b" / "subor"));
    fs::permissions(d / "a" / "b", fs::perms::all);
    zabudni_zamky_v_pamati();
}

// Names drawn alike on the local side: two names that are not valid UTF-8 and a real U+FFFD
// name. Each row says whether its name is exact; the exact name reaches only its own file.
TEST(LokalCitanie, TriMenaKresleneRovnako) {
    DocasnyDomov domov("domov");
    zabudni_zamky_v_pamati();
    const fs::path d = domov.cesta() / "tri";
    fs::create_directories(d);
    const std::string nahradeny = "bad\xEF\xBF\xBD.txt";
    zapis_subor(d / "bad\xFF.txt", "sestnast bajtov!");
    zapis_subor(d / "bad\xFE.txt", "sestnast bajtov?");
    zapis_subor(d / nahradeny, "dvadsatsedem bajtov obsahu!");
    auto r = lokal_zoznam(d.string(), false);
    ASSERT_TRUE(r.ok()) << r.chyba();
    std::vector<std::pair<uint64_t, bool>> riadky;
    for (const auto& p : *r) {
        EXPECT_EQ(p.nazov, nahradeny);
        riadky.emplace_back(p.velkost, p.nepresne);
    }
    std::sort(riadky.begin(), riadky.end());
    EXPECT_EQ(riadky, (std::vector<std::pair<uint64_t, bool>>{{16, true}, {16, true}, {27, false}}));
    auto j = prikaz("lokal_zoznam", {{"cesta", d.string()}, {"skryte", false}});
    ASSERT_TRUE(j.ok()) << j.chyba();
    size_t oznacene = 0;
    for (const auto& p : *j) oznacene += p.value("nepresne", false);
    EXPECT_EQ(oznacene, 2u);
    ASSERT_TRUE(lokal_zmaz((d / nahradeny).string()).ok());
    EXPECT_EQ(citaj_subor(d / "bad\xFF.txt"), "sestnast bajtov!");
    EXPECT_EQ(citaj_subor(d / "bad\xFE.txt"), "sestnast bajtov?");
    EXPECT_FALSE(fs::exists(d / nahradeny));
    zabudni_zamky_v_pamati();
}

TEST(LokalCitanie, InfoNasledujeOdkazy) {
    Strom t;
    auto odkaz = lokal_info((t.k / "odkaz-na-c").string());
    ASSERT_TRUE(odkaz.ok());
    EXPECT_TRUE(odkaz->priecinok);
    EXPECT_EQ(odkaz->nazov, "odkaz-na-c");
    EXPECT_EQ(odkaz->velkost, 0u);
    EXPECT_TRUE(odkaz->odkaz);  // described as what it leads to, and said to be a link
    auto subor = lokal_info((t.k / "s medzerou.txt").string());
    ASSERT_TRUE(subor.ok());
    EXPECT_EQ(subor->velkost, 5u);
    EXPECT_FALSE(subor->odkaz);
    EXPECT_EQ(lokal_info(t.k.string() + "/c/").hodnota().nazov, "c");
    EXPECT_EQ(lokal_info("/").hodnota().nazov, "");
    EXPECT_EQ(lokal_info(t.k.string() + "/c/..").hodnota().nazov, "");
    EXPECT_EQ(lokal_velkost((t.k / "s medzerou.txt").string()), 5u);
}

// Tests run as root, which no folder permission stops; the denial is seen by a child that
// drops to an unprivileged user first.
TEST(LokalCitanie, PriecinokBezPrav) {
    Strom t;
    fs::permissions(t.cesta(), fs::perms::all);
    fs::permissions(t.k, fs::perms::all);
    fs::create_directories(t.k / "zamknute" / "vnutri");
    fs::permissions(t.k / "zamknute", fs::perms::none);
    const std::string vystup = ako_obycajny_pouzivatel([&] {
        return lokal_zoznam((t.k / "zamknute").string(), false).chyba() + "\n" + lokal_strom(t.k.string()).chyba() +
               "\n" + std::to_string(lokal_zoznam(t.k.string(), false).ok());
    });
    std::string z = (t.k / "zamknute").string();
    EXPECT_EQ(vystup, z + ": Permission denied (os error 13)\n" + z + ": Permission denied (os error 13)\n1");
}

TEST(LokalCesty, SpojANadradenyBezSandboxu) {
    Strom t;
    struct {
        std::string cesta, nazov, ocakavane;
    } spoj[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "/c", "/c"}, {"", "b", "b"}, {"", "", ""}};
    for (const auto& p : spoj) EXPECT_EQ(lokal_spoj(p.cesta, p.nazov), p.ocakavane) << p.cesta << " " << p.nazov;
    struct {
        std::string cesta, ocakavane;
    } nad[] = {{"/", "/"}, {"/a", "/"}, {"a", ""}, {"", "/"}, {"/a/b/", "/a"}, {"/a/b", "/a"}, {"a/b", "a"},
               {"/a/b/..", "/a/b"}, {"/a/./b", "/a"}, {"//a", "/"}};
    for (const auto& p : nad) EXPECT_EQ(lokal_nadradeny(p.cesta), p.ocakavane) << p.cesta;
}

TEST(LokalCesty, DomovARezim) {
    Strom t;
    EXPECT_EQ(lokal_domov(), (t.cesta() / "domov").string());
    {
        Premenna prazdny("HOME", "");
        EXPECT_EQ(lokal_domov(), std::string(getpwuid(getuid())->pw_dir));  // the user database
    }
    obnov_korene({});
    EXPECT_EQ(zapis(lokal_rezim()), R"({"sandbox":false,"korene":[{"nazov":"Downloads","cesta":")" +
                                        (t.cesta() / "domov" / "Downloads").string() +
                                        R"(","pevny":true}],"platforma":"linux"})");
    Premenna sandbox("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_EQ(lokal_domov(), "");
    EXPECT_EQ(lokal_rezim()["sandbox"], true);
}

TEST(LokalCesty, SandboxKoreneAkoHornaUroven) {
    Strom t;
    Premenna sandbox("APP_SANDBOX_CONTAINER_ID", "com.tarvenida.app");
    fs::create_directories(t.cesta() / "domov" / "Downloads");
    obnov_korene({{t.k.string(), "00"}});
    auto r = lokal_zoznam("", false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(mena(*r), (std::vector<std::string>{"Downloads", "strom"}));
    EXPECT_TRUE((*r)[1].priecinok);
    EXPECT_EQ(lokal_spoj("", "strom"), t.k.string());
    EXPECT_EQ(lokal_spoj("", "ziadny"), "");
    EXPECT_EQ(lokal_spoj(t.k.string(), "c"), t.k.string() + "/c");
    EXPECT_EQ(lokal_nadradeny(""), "");
    EXPECT_EQ(lokal_nadradeny(t.k.string() + "//"), "");
    EXPECT_EQ(lokal_nadradeny((t.k / "c").string()), t.k.string());
    EXPECT_FALSE(lokal_strom("").ok());  // no top level for the tree walk
    obnov_korene({});
}

TEST(LokalZmeny, ZmazPremenujNovyPriecinok) {
    Strom t;
    // A link to a folder goes, the folder stays.
    ASSERT_TRUE(lokal_zmaz((t.k / "odkaz-na-c").string()).ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.k / "odkaz-na-c")));
    EXPECT_TRUE(fs::exists(t.k / "c" / "vnutri.txt"));
    // A folder with a link inside: the link's target survives.
    fs::create_directories(t.k / "x" / "y");
    fs::create_symlink(t.k / "c", t.k / "x" / "y" / "von");
    ASSERT_TRUE(lokal_zmaz((t.k / "x").string()).ok());
    EXPECT_FALSE(fs::exists(t.k / "x"));
    EXPECT_TRUE(fs::exists(t.k / "c" / "vnutri.txt"));
    EXPECT_TRUE(lokal_zmaz((t.k / "rura").string()).ok());
    EXPECT_EQ(lokal_zmaz((t.k / "nic").string()).chyba(), "No such file or directory (os error 2)");

    EXPECT_TRUE(lokal_premenuj((t.k / "b").string(), (t.k / "c" / "b2").string()).ok());
    EXPECT_EQ(citaj_subor(t.k / "c" / "b2"), "bb");
    // Nothing at the new path is ever replaced: a file, an empty folder, a link that leads
    // nowhere. The refusal names what is there.
    fs::create_directories(t.k / "prazdny");
    fs::create_directories(t.k / "iny-prazdny");
    fs::create_symlink(t.k / "nikam", t.k / "odkaz-nikam");
    const std::pair<const char*, const char*> obsadene[] = {
        {"A", "c/b2"}, {"A", "prazdny"}, {"iny-prazdny", "prazdny"}, {"A", "odkaz-nikam"}, {"prazdny", "c/b2"}};
    for (const auto& [stara, nova] : obsadene) {
        SCOPED_TRACE(nova);
        auto v = lokal_premenuj((t.k / stara).string(), (t.k / nova).string());
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), "„" + (t.k / nova).string() + "“ už existuje — neprepíšem ho; zvoľ iný názov alebo ho najprv zmaž");
        EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::odmietnute);
    }
    EXPECT_EQ(citaj_subor(t.k / "c" / "b2"), "bb");
    EXPECT_EQ(citaj_subor(t.k / "A"), "a");
    EXPECT_TRUE(fs::is_directory(t.k / "iny-prazdny"));
    EXPECT_TRUE(fs::is_symlink(t.k / "odkaz-nikam"));
    EXPECT_EQ(lokal_premenuj((t.k / "nic").string(), (t.k / "x").string()).chyba(), "No such file or directory (os error 2)");

    EXPECT_TRUE(lokal_novy_priecinok((t.k / "n" / "o" / "p").string()).ok());
    EXPECT_TRUE(fs::is_directory(t.k / "n" / "o" / "p"));
    EXPECT_TRUE(lokal_novy_priecinok((t.k / "n").string()).ok());
    EXPECT_EQ(lokal_novy_priecinok((t.k / "s medzerou.txt").string()).chyba(), "File exists (os error 17)");
    EXPECT_EQ(lokal_novy_priecinok((t.k / "s medzerou.txt" / "x").string()).chyba(), "Not a directory (os error 20)");
}

TEST(LokalZmeny, ZamkyOdmietnuSkorNezSaNiecoStane) {
    Strom t;
    std::string c = (t.k / "c").string();
    ASSERT_TRUE(uloz_zamky({"lok:" + c}).ok());
    auto zmaz = prikaz("lokal_zmaz", {{"cesta", c + "/vnutri.txt"}});
    ASSERT_FALSE(zmaz.ok());
    EXPECT_TRUE(zmaz.chyba().starts_with("Zamknutý priečinok " + c)) << zmaz.chyba();
    EXPECT_TRUE(fs::exists(t.k / "c" / "vnutri.txt"));
    auto sem = lokal_premenuj((t.k / "b").string(), c + "/b");
    EXPECT_TRUE(sem.chyba().starts_with("Zamknutý priečinok " + c)) << sem.chyba();
    EXPECT_TRUE(fs::exists(t.k / "b"));
    auto novy = lokal_novy_priecinok(c + "/novy");
    EXPECT_TRUE(novy.chyba().starts_with("Zamknutý priečinok " + c)) << novy.chyba();
    EXPECT_FALSE(fs::exists(t.k / "c" / "novy"));
    // The folder holding the lock cannot go either.
    EXPECT_FALSE(lokal_zmaz(t.k.string()).ok());
    EXPECT_TRUE(fs::exists(t.k));
    ASSERT_TRUE(uloz_zamky({}).ok());
}

// A link leads into a locked folder, or a lock is written through a link: the paths are
// compared as the system resolves them too, and nothing changes on the disk.
TEST(LokalZmeny, ZamokPlatiAjCezOdkazy) {
    Strom t;
    const std::string k = t.k.string();
    fs::create_directories(t.k / "c" / "hlbka");
    fs::create_symlink("c", t.k / "alias");
    fs::create_symlink("c/hlbka", t.k / "iny");
    fs::create_directories(t.k / "releases" / "v2" / "cache");
    zapis_subor(t.k / "releases" / "v2" / "cache" / "x", "x");
    fs::create_symlink("releases/v2", t.k / "current");
    ASSERT_TRUE(uloz_zamky({"lok:" + k + "/c", "lok:" + k + "/current/cache"}).ok());
    const std::string c = "Zamknutý priečinok " + k + "/c — ";
    const std::string cache = "Zamknutý priečinok " + k + "/current/cache";
    const std::string o = " (odomkni ho vo Tarvenidi)";
    struct Pripad {
        const char* prikaz;
        Json argumenty;
        std::string chyba;
    };
    const Pripad pripady[] = {
        {"lokal_zmaz", {{"cesta", k + "/alias/vnutri.txt"}}, c + "nezmažem ho" + o},
        {"lokal_premenuj", {{"stara", k + "/alias/vnutri.txt"}, {"nova", k + "/von.txt"}}, c + "nepremenujem ani nepresuniem ho" + o},
        {"lokal_premenuj", {{"stara", k + "/b"}, {"nova", k + "/alias/b"}}, c + "sem nepresuniem ani nepremenujem" + o},
        {"lokal_novy_priecinok", {{"cesta", k + "/iny/novy/hlbsie"}}, c + "nový priečinok tu nevytvorím" + o},
        {"lokal_zmaz", {{"cesta", k + "/iny/"}}, ""},  // the link itself goes, never what it points to
        {"lokal_zmaz", {{"cesta", k + "/releases/v2/cache"}}, cache + " — nezmažem ho" + o},
        {"lokal_zmaz", {{"cesta", k + "/releases"}}, cache + " je vnútri " + k + "/releases — nezmažem ho" + o},
        {"lokal_premenuj", {{"stara", k + "/releases/v2"}, {"nova", k + "/v3"}},
         cache + " je vnútri " + k + "/releases/v2 — nepremenujem ani nepresuniem ho" + o},
    };
    for (const auto& p : pripady) {
        auto r = prikaz(p.prikaz, p.argumenty);
        EXPECT_EQ(r.ok() ? "" : r.chyba(), p.chyba) << p.prikaz << " " << p.argumenty.dump();
    }
    EXPECT_EQ(citaj_subor(t.k / "c" / "vnutri.txt"), "abc");
    EXPECT_EQ(citaj_subor(t.k / "b"), "bb");
    EXPECT_FALSE(fs::exists(t.k / "von.txt"));
    EXPECT_FALSE(fs::exists(t.k / "c" / "hlbka" / "novy"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.k / "iny")));
    EXPECT_TRUE(fs::is_directory(t.k / "c" / "hlbka"));
    EXPECT_EQ(citaj_subor(t.k / "releases" / "v2" / "cache" / "x"), "x");
    ASSERT_TRUE(uloz_zamky({}).ok());
}

// Other spellings of a locked path, and a NUL that the system call would stop at.
TEST(LokalZmeny, ZamokPlatiNaKazdyZapisCesty) {
    Strom t;
    const std::string c = (t.k / "c").string(), b = (t.k / "b").string();
    ASSERT_TRUE(uloz_zamky({"lok-s:" + b, "lok:" + c}).ok());
    struct Pripad {
        std::string cesta;
        std::string zaciatok;
    };
    const Pripad pripady[] = {
        {b + std::string("\0zz", 3), "Cesta obsahuje nulový znak"},
        {t.k.string() + "/./b", "Zamknutý súbor " + b},
        {t.k.string() + "//b", "Zamknutý súbor " + b},
        {t.k.string() + "/c/../b", "Zamknutý súbor " + b},
        {t.k.string() + "/./c", "Zamknutý priečinok " + c},
        {t.k.string() + "/c/.", "Zamknutý priečinok " + c},
        {t.k.string() + "/x/../c/vnutri.txt", "Zamknutý priečinok " + c},
    };
    for (const auto& p : pripady) {
        auto r = prikaz("lokal_zmaz", {{"cesta", p.cesta}});
        ASSERT_FALSE(r.ok()) << p.cesta;
        EXPECT_TRUE(r.chyba().starts_with(p.zaciatok)) << p.cesta << ": " << r.chyba();
    }
    EXPECT_EQ(citaj_subor(t.k / "b"), "bb");
    EXPECT_TRUE(fs::exists(t.k / "c" / "vnutri.txt"));
    ASSERT_TRUE(uloz_zamky({}).ok());
}

// A path that names a link removes the link, also written with a trailing "/"; the folder it
// points to keeps everything, even when it is locked.
TEST(LokalZmeny, ZmazanieOdkazuNevyprazdniCiel) {
    Strom t;
    const std::string c = (t.k / "c").string();
    ASSERT_TRUE(uloz_zamky({"lok:" + c}).ok());
    for (const std::string koniec : {"/", "//", ""}) {
        fs::create_symlink("c", t.k / "sc");
        auto r = prikaz("lokal_zmaz", {{"cesta", (t.k / "sc").string() + koniec}});
        ASSERT_TRUE(r.ok()) << koniec << ": " << r.chyba();
        EXPECT_FALSE(fs::exists(fs::symlink_status(t.k / "sc"))) << koniec;
        EXPECT_EQ(citaj_subor(t.k / "c" / "vnutri.txt"), "abc") << koniec;
    }
    ASSERT_TRUE(uloz_zamky({}).ok());
    // "." and ".." at the end name no entry of their own: refused, nothing emptied.
    fs::create_symlink("c", t.k / "sc");
    for (const std::string koniec : {"/.", "/./", "/.."}) {
        auto r = lokal_zmaz((t.k / "sc").string() + koniec);
        EXPECT_EQ(r.chyba(), "Invalid argument (os error 22)") << koniec;
    }
    EXPECT_EQ(citaj_subor(t.k / "c" / "vnutri.txt"), "abc");
    EXPECT_TRUE(fs::is_symlink(t.k / "sc"));
    // A folder given with a trailing "/" still goes whole.
    ASSERT_TRUE(lokal_zmaz(c + "/").ok());
    EXPECT_FALSE(fs::exists(t.k / "c"));
    EXPECT_EQ(lokal_zmaz(t.k.string() + "/nic/").chyba(), "No such file or directory (os error 2)");
    EXPECT_EQ(lokal_zmaz((t.k / "b").string() + "/x").chyba(), "Not a directory (os error 20)");
}

TEST(LokalZmeny, ImportVolneMenaAUrl) {
    Strom t;
    fs::path ciel = t.cesta() / "ciel";
    fs::create_directories(ciel);
    zapis_subor(ciel / "a.txt", "");
    zapis_subor(ciel / "a (2).txt", "");
    zapis_subor(ciel / "a.tar.gz", "");
    zapis_subor(ciel / ".bashrc", "");
    fs::create_directories(ciel / "data");
    fs::create_symlink("nikde", ciel / "mrtvy");
    fs::path zdroj = t.cesta() / "zdroj";
    fs::create_directories(zdroj / "data" / "hlbsie");
    for (auto m : {"a.txt", "a.tar.gz", ".bashrc", "mrtvy", "bez bodky"}) zapis_subor(zdroj / m, m);
    zapis_subor(zdroj / "data" / "hlbsie" / "x", "x");
    fs::permissions(zdroj / "a.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

    std::vector<std::string> zdroje = {(zdroj / "a.txt").string(),
                                       (zdroj / "a.tar.gz").string(),
                                       (zdroj / ".bashrc").string(),
                                       (zdroj / "data").string(),
                                       (zdroj / "mrtvy").string(),
                                       "file://" + zdroj.string() + "/bez%20bodky",
                                       "file://" + zdroj.string() + "/bez%20bodky"};
    auto r = prikaz("lokal_importuj", {{"zdroje", zdroje}, {"ciel", ciel.string()}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(r->dump(), R"j(["a (3).txt","a.tar (2).gz",".bashrc (2)","data (2)","mrtvy (2)","bez bodky","bez bodky (2)"])j");
    EXPECT_EQ(citaj_subor(ciel / "a (3).txt"), "a.txt");
    EXPECT_EQ(fs::status(ciel / "a (3).txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    EXPECT_EQ(citaj_subor(ciel / "data (2)" / "hlbsie" / "x"), "x");
    EXPECT_TRUE(fs::is_symlink(ciel / "mrtvy"));  // never written through
    EXPECT_EQ(prikaz("lokal_importuj", {{"zdroje", Json::array()}, {"ciel", ciel.string()}})->dump(), "[]");
}

TEST(LokalZmeny, ImportChyby) {
    Strom t;
    fs::path ciel = t.cesta() / "ciel";
    fs::create_directories(ciel);
    std::string subor = (t.k / "b").string();
    EXPECT_EQ(lokal_importuj({subor}, subor).chyba(), subor + ": cieľový priečinok neexistuje");
    EXPECT_EQ(lokal_importuj({"/"}, ciel.string()).chyba(), "/: nemá meno súboru");
    // An address without a path is refused by the one reader of file addresses.
    EXPECT_EQ(lokal_importuj({"file://"}, ciel.string()).chyba(), "file://: adresa neobsahuje cestu k súboru");
    // The second source is missing: the first copy stays, and the text says so.
    auto r = lokal_importuj({subor, (t.k / "nie je").string(), (t.k / "A").string()}, ciel.string());
    EXPECT_EQ(r.chyba(), "nie je: No such file or directory (os error 2) — v „" + ciel.string() +
                             "“ ostalo, čo sa skopírovalo predtým: „b“");
    EXPECT_TRUE(fs::exists(ciel / "b"));
    EXPECT_FALSE(fs::exists(ciel / "A"));
    // A fifo is refused at once instead of waiting for a writer.
    EXPECT_EQ(lokal_importuj({(t.k / "rura").string()}, ciel.string()).chyba(), "rura: nie je obyčajný súbor ani priečinok");
}

TEST(LokalZmeny, ImportDoSebaAleboSluckouSaOdmietne) {
    Strom t;
    fs::path a = t.cesta() / "a";
    fs::create_directories(a / "pod");
    zapis_subor(a / "f", "f");
    EXPECT_EQ(lokal_importuj({a.string()}, a.string()).chyba(), "a: priečinok nemožno skopírovať do seba samého");
    EXPECT_EQ(lokal_importuj({a.string()}, (a / "pod").string()).chyba(), "a: priečinok nemožno skopírovať do seba samého");
    EXPECT_FALSE(fs::exists(a / "a (2)"));
    EXPECT_FALSE(fs::exists(a / "pod" / "a"));

    // A link back to an ancestor of the copied folder.
    fs::path s = t.cesta() / "s";
    fs::create_directories(s / "x");
    fs::create_symlink("..", s / "x" / "hore");
    fs::path ciel = t.cesta() / "ciel";
    fs::create_directories(ciel);
    EXPECT_EQ(lokal_importuj({s.string()}, ciel.string()).chyba(), "s: symbolický odkaz vedie späť do kopírovaného priečinka");

    // A link from inside the source into the target: the copy would walk its own output.
    fs::path u = t.cesta() / "u";
    fs::create_directories(u);
    fs::create_symlink(ciel, u / "do-ciela");
    EXPECT_EQ(lokal_importuj({u.string()}, ciel.string()).chyba(), "u: priečinok nemožno skopírovať do seba samého");
}

TEST(LokalZmeny, CestaZUrl) {
    struct {
        std::string vstup, ocakavane;
    } tabulka[] = {
        {"file:///a%20b", "/a b"},        {"file:///a%2", "/a%2"},          {"file:///a%zz", "/a%zz"},
        {"file:///%C3%A9", "/\xC3\xA9"},  {"file:///%FF", "/\xFF"},
        // The scheme in any case.
        {"FILE:///a%20", "/a "},           {"File://LOCALHOST/a", "/a"},      {"fILe:/a", "/a"},
        {"/a%20b", "/a%20b"},             {"", ""},                          {"file:///100%", "/100%"},
        // The local forms of an address: no host, "localhost" (as any host name, in any case),
        // or no authority at all.
        {"file://localhost/a%20b", "/a b"}, {"file://LocalHost/a", "/a"},   {"file:/a%20b", "/a b"},
        {"file:////a", "//a"},            {"file:a", "file:a"},              {"file:", "file:"},
        {"filex:///a", "filex:///a"},
        // An address without a path names no file.
        {"file://", "file://: adresa neobsahuje cestu k súboru"},
        {"file://localhost", "file://localhost: adresa neobsahuje cestu k súboru"},
        // A query or a fragment is not part of the path: refused, not read into the name.
        {"file:///a/b.json?x=1",
         "file:///a/b.json?x=1: adresa súboru nesmie mať časť za „?“ ani „#“ — tieto znaky v mene súboru sa píšu ako %3F a %23"},
        {"file:///a/b.json#frag",
         "file:///a/b.json#frag: adresa súboru nesmie mať časť za „?“ ani „#“ — tieto znaky v mene súboru sa píšu ako %3F a %23"},
        {"file://localhost?x", "file://localhost?x: adresa súboru nesmie mať časť za „?“ ani „#“ — tieto znaky v mene súboru sa píšu ako %3F a %23"},
        {"file:///a%3Fx%23y", "/a?x#y"},   {"/a?x#y", "/a?x#y"},
        // Another computer's file is not the same path here.
        {"file://host/x", "file://host/x: adresa vedie na iný počítač („host“) — použiť viem len súbory z tohto počítača"},
        {"file://host", "file://host: adresa vedie na iný počítač („host“) — použiť viem len súbory z tohto počítača"},
        {"file://localhost.example/x",
         "file://localhost.example/x: adresa vedie na iný počítač („localhost.example“) — použiť viem len súbory z tohto počítača"},
        // A NUL would cut the path short at another file: refused, raw or decoded.
        {"file:///a%00b", std::string(CESTA_S_NUL)}, {std::string("/a\0b", 4), std::string(CESTA_S_NUL)},
        {std::string("file:///a\0b", 11), std::string(CESTA_S_NUL)},
    };
    for (const auto& p : tabulka) {
        auto r = cesta_z_url(p.vstup);
        EXPECT_EQ(r.ok() ? *r : r.chyba(), p.ocakavane) << p.vstup;
    }
}

// A file dropped as an address in any local form is the local file; another host's is refused
// before anything is copied.
TEST(LokalZmeny, ImportAdriesVKazdejForme) {
    Strom t;
    const fs::path zdroj = t.cesta() / "zdroj";
    fs::create_directories(zdroj);
    zapis_subor(zdroj / "q", "obsah q");
    const std::string z = zdroj.string();
    struct Pripad {
        std::string adresa;
        std::string vysledok;  // the name given to the copy, or the error
    };
    const Pripad pripady[] = {
        {"file://" + z + "/q", "q"},
        {"file://localhost" + z + "/q", "q"},
        {"file:" + z + "/q", "q"},
        {"file://iny.example" + z + "/q",
         "file://iny.example" + z + "/q: adresa vedie na iný počítač („iny.example“) — použiť viem len súbory z tohto počítača"},
    };
    int n = 0;
    for (const auto& p : pripady) {
        const fs::path ciel = t.cesta() / ("ciel" + std::to_string(++n));
        fs::create_directories(ciel);
        auto r = lokal_importuj({p.adresa}, ciel.string());
        EXPECT_EQ(r.ok() ? (*r).at(0) : r.chyba(), p.vysledok) << p.adresa;
        if (r.ok()) {
            EXPECT_EQ(citaj_subor(ciel / "q"), "obsah q") << p.adresa;
        } else {
            EXPECT_TRUE(fs::is_empty(ciel)) << p.adresa;
        }
    }
}

// A file:// address names exact bytes: a name that is not valid UTF-8 is copied as itself, never
// as its drawn twin whose name holds a real U+FFFD.
TEST(LokalZmeny, ImportAdresyNeplatnehoMena) {
    Strom t;
    const fs::path zdroj = t.cesta() / "zdroj";
    const fs::path ciel = t.cesta() / "ciel";
    fs::create_directories(zdroj);
    fs::create_directories(ciel);
    const std::string nahradeny = "a\xEF\xBF\xBD.txt";
    zapis_subor(zdroj / "a\xFF.txt", "bajt FF");
    zapis_subor(zdroj / nahradeny, "skutocne U+FFFD");
    struct {
        std::string adresa;
        fs::path kopia;
        std::string obsah;
    } pripady[] = {
        {"file://" + zdroj.string() + "/a%FF.txt", ciel / "a\xFF.txt", "bajt FF"},
        {"file://" + zdroj.string() + "/a%EF%BF%BD.txt", ciel / nahradeny, "skutocne U+FFFD"},
    };
    for (const auto& p : pripady) {
        auto r = lokal_importuj({p.adresa}, ciel.string());
        ASSERT_TRUE(r.ok()) << p.adresa << ": " << r.chyba();
        EXPECT_EQ(*r, std::vector<std::string>{nahradeny}) << p.adresa;  // shown as drawn
        EXPECT_EQ(citaj_subor(p.kopia), p.obsah) << p.adresa;
    }
    // A decoded NUL would cut the path short at the system call: refused, nothing copied.
    zapis_subor(zdroj / "a", "iny subor");
    EXPECT_EQ(lokal_importuj({"file://" + zdroj.string() + "/a%00.txt"}, ciel.string()).chyba(),
              "Cesta obsahuje nulový znak (NUL) — takú cestu nepoužijem.");
    size_t pocet = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(ciel)) ++pocet;
    EXPECT_EQ(pocet, 2u);
}

// A chain of `hlbka` folders named `meno` under `koren`, made relative to open folders so that
// no path grows long.
void retaz_mien(const fs::path& koren, const std::string& meno, int hlbka) {
    int fd = ::open(koren.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < hlbka; ++i) {
        ::mkdirat(fd, meno.c_str(), 0755);
        const int dalsi = ::openat(fd, meno.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = dalsi;
    }
    ::close(fd);
}

// An import that stops partway takes back what it copied of that source: a tree deeper than
// any path the system takes, and a lock on a place inside the copy. Nothing of it is left in
// the target; a source copied whole before the failure stays.
TEST(LokalZmeny, ZastavenyImportNechaCielAkoBol) {
    Strom t;
    const fs::path ciel = t.cesta() / "ciel";
    const fs::path zdroj = t.cesta() / "zdroj";
    fs::create_directories(ciel);
    fs::create_directories(zdroj / "data" / "hlbsie");
    zapis_subor(zdroj / "data" / "a.txt", "a");
    zapis_subor(zdroj / "data" / "hlbsie" / "x", "x");
    fs::create_directories(zdroj / "hlboky");
    zapis_subor(zdroj / "hlboky" / "prvy.txt", "1");
    retaz_mien(zdroj / "hlboky", std::string(200, 'n'), 25);
    zapis_subor(ciel / "uz-tu.txt", "uz");
    ASSERT_TRUE(uloz_zamky({"lok:" + (ciel / "data" / "hlbsie").string()}).ok());
    struct {
        const char* co;
        std::vector<std::string> zdroje;
        std::string chyba;
    } pripady[] = {
        {"hĺbka", {(zdroj / "hlboky").string()}, "hlboky: File name too long (os error 36)"},
        // A later source refused before anything is copied: the first one is not copied either.
        {"NUL v druhom", {(t.k / "b").string(), "file://" + zdroj.string() + "/x%00y"}, std::string(CESTA_S_NUL)},
        {"bez mena v druhom", {(t.k / "b").string(), "/"}, "/: nemá meno súboru"},
        {"do seba v druhom", {(t.k / "b").string(), ciel.string()}, "ciel: priečinok nemožno skopírovať do seba samého"},
        // Stopped in a later copy: the whole copies before it stay and are named.
        {"hĺbka v druhom", {(t.k / "A").string(), (zdroj / "hlboky").string()},
         "hlboky: File name too long (os error 36) — v „" + ciel.string() + "“ ostalo, čo sa skopírovalo predtým: „A“"},
        {"zámok vnútri", {(t.k / "b").string(), (zdroj / "data").string()},
         "Zamknutý priečinok " + (ciel / "data" / "hlbsie").string() +
             " — nový priečinok tu nevytvorím (odomkni ho vo Tarvenidi) — v „" + ciel.string() +
             "“ ostalo, čo sa skopírovalo predtým: „b“"},
    };
    for (const auto& p : pripady) {
        auto r = lokal_importuj(p.zdroje, ciel.string());
        EXPECT_EQ(r.ok() ? "" : r.chyba(), p.chyba) << p.co;
    }
    std::vector<std::string> v_cieli;
    for (const auto& e : fs::directory_iterator(ciel)) v_cieli.push_back(e.path().filename().string());
    std::sort(v_cieli.begin(), v_cieli.end());
    EXPECT_EQ(v_cieli, (std::vector<std::string>{"A", "b", "uz-tu.txt"}));
    EXPECT_EQ(citaj_subor(ciel / "b"), "bb");
    ASSERT_TRUE(uloz_zamky({}).ok());
    ASSERT_TRUE(lokal_zmaz((zdroj / "hlboky").string()).ok());  // paths too long for the usual removal
}

// A folder that can be read but not entered, and empty folders without permissions: the walk
// lists them and goes on, the delete removes what it may. Seen by an unprivileged user (root
// ignores permissions), in a child process.
TEST(LokalZmeny, PriecinkyBezPravaVstupu) {
    Strom t;
    const fs::path s = t.cesta() / "s";
    fs::create_directories(s / "a" / "b");
    fs::create_directories(s / "nevstupis" / "vnutri");
    zapis_subor(s / "nevstupis" / "subor", "x");
    zapis_subor(s / "a" / "b" / "f.txt", "f");
    zapis_subor(s / "z.txt", "z");
    fs::create_directories(s / "a" / "b" / "prazdny-444");
    for (const fs::path& p : {t.cesta(), s, s / "a", s / "a" / "b"}) fs::permissions(p, fs::perms::all);
    for (const fs::path& p : {s / "a", s / "a" / "b", s / "z.txt", s / "a" / "b" / "f.txt"}) ::chown(p.c_str(), 65534, 65534);
    const auto r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(s / "nevstupis", r | fs::perms::owner_write | fs::perms::others_write);  // 0646
    fs::permissions(s / "a" / "b" / "prazdny-444", r);
    (void)aktualne_zamky();  // read here: the user of the child may not read the store
    const std::string vystup = ako_obycajny_pouzivatel([&] {
        std::string v;
        auto strom = lokal_strom(s.string());
        if (!strom) return "strom: " + strom.chyba();
        for (const auto& p : *strom) v += p.rel + (p.priecinok ? "/" : "") + "\n";
        // One that may be neither read nor entered goes too when it is empty.
        if (::mkdir((s / "a" / "prazdny-000").c_str(), 0) != 0) return std::string("mkdir zlyhal");
        auto z = lokal_zmaz((s / "a").string());
        v += z.ok() ? "zmazane" : z.chyba();
        return v;
    });
    EXPECT_EQ(vystup, "a/\na/b/\na/b/f.txt\na/b/prazdny-444/\nnevstupis/\nz.txt\nzmazane");
    EXPECT_FALSE(fs::exists(s / "a"));
    EXPECT_TRUE(fs::exists(s / "nevstupis" / "subor"));
}

TEST(LokalZmeny, PevneOdpovede) {
    EXPECT_EQ(prikaz("ladenie_scenar", Json::object())->dump(), "null");
    EXPECT_EQ(prikaz("lokal_zdielaj", {{"cesty", Json::array()}}).chyba(), "Zdieľanie je len na iPhone a iPade.");
    EXPECT_EQ(prikaz("lokal_zdielaj", {{"cesty", {"/a", "/b"}}}).chyba(), "Zdieľanie je len na iPhone a iPade.");
    // From a worker thread too: the answer still comes (run at once while no main loop runs).
    std::optional<Vysledok<Json>> z_vlakna;
    std::thread([&] { z_vlakna.emplace(prikaz("lokal_zdielaj", {{"cesty", {"/a"}}})); }).join();
    EXPECT_EQ(z_vlakna->chyba(), "Zdieľanie je len na iPhone a iPade.");
}

}  // namespace
