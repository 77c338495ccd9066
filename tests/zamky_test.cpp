#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>


#include "appka/lib.h"
#include "pomocky.h"
#include "udaje/zamky.h"

using namespace tarvenida;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::Premenna;
using tarvenida::test::prikaz;

namespace {

struct Pripad {
    std::vector<std::string> kluce;
    std::optional<std::string> host;  // none: local scope
    Ukon ukon;
    std::string cesta;
    std::string ocakavane;  // empty: allowed
};

std::string over(const Pripad& p) {
    auto v = skontroluj_zamok(p.kluce, RozsahZamkov{p.host}, p.ukon, p.cesta);
    return v.ok() ? "" : v.chyba();
}

const std::string h = "h";

TEST(Zamky, KontrolaPodlaTabulky) {
    using U = Ukon;
    const Pripad tabulka[] = {
        // the three examples of refusals
        {{"vzd:h:/www"}, h, U::zmazanie(), "/www", "Zamknutý priečinok /www — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd-s:h:/www/index.html"}, h, U::zmazanie(), "/www/",
         "Zamknutý súbor /www/index.html je vnútri /www — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:/archiv"}, h, U::premenovanie("/archiv/a"), "/tmp/a",
         "Zamknutý priečinok /archiv — sem nepresuniem ani nepremenujem (odomkni ho vo Tarvenidi)"},
        // the root locks everything absolute in its scope
        {{"lok:/"}, std::nullopt, U::prepis(), "/x/y", "Zamknutý priečinok / — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/"}, std::nullopt, U::novy_priecinok(), "/n",
         "Zamknutý priečinok / — nový priečinok tu nevytvorím (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:/"}, h, U::zmazanie(), "/a", "Zamknutý priečinok / — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:/"}, h, U::premenovanie("/b"), "/a",
         "Zamknutý priečinok / — nepremenujem ani nepresuniem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/"}, std::nullopt, U::prepis(), "relativna", ""},
        // folder boundaries, both separators
        {{"lok:/a"}, std::nullopt, U::prepis(), "/ab", ""},
        {{"lok:/a"}, std::nullopt, U::prepis(), "/a/b", "Zamknutý priečinok /a — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/a"}, std::nullopt, U::prepis(), "/a\\b", "Zamknutý priečinok /a — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        // an exact lock covers only its own path
        {{"lok-s:/a"}, std::nullopt, U::prepis(), "/a", "Zamknutý súbor /a — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"lok-s:/a"}, std::nullopt, U::prepis(), "/a/b", ""},
        {{"lok-s:/a"}, std::nullopt, U::zmazanie(), "/a", "Zamknutý súbor /a — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/a"}, std::nullopt, U::zmazanie(), "/a/", "Zamknutý priečinok /a — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/a"}, std::nullopt, U::zmazanie(), "/a///\\", "Zamknutý priečinok /a — nezmažem ho (odomkni ho vo Tarvenidi)"},
        // the longer folder lock is named; an exact lock before both
        {{"vzd:h:/www", "vzd:h:/www/static"}, h, U::prepis(), "/www/static/x.css",
         "Zamknutý priečinok /www/static — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:/www", "vzd:h:/www/static", "vzd-s:h:/www/static/x.css"}, h, U::prepis(), "/www/static/x.css",
         "Zamknutý súbor /www/static/x.css — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        // scopes: host text byte for byte, local and remote apart
        {{"vzd:h:/www"}, "H", U::prepis(), "/www", ""},
        {{"vzd:h:/www"}, std::nullopt, U::prepis(), "/www", ""},
        {{"lok:/www"}, h, U::prepis(), "/www", ""},
        {{"vzd:?:/www"}, "?", U::prepis(), "/www/a", "Zamknutý priečinok /www — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:x:/p"}, "h:x", U::prepis(), "/p", "Zamknutý priečinok /p — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        // a lock inside the target, for delete and rename only
        {{"vzd:h:/a/b"}, h, U::zmazanie(), "/a", "Zamknutý priečinok /a/b je vnútri /a — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:/a/b"}, h, U::premenovanie("/c"), "/a",
         "Zamknutý priečinok /a/b je vnútri /a — nepremenujem ani nepresuniem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:/a/b"}, h, U::prepis(), "/a", ""},
        {{"vzd:h:/a/b"}, h, U::novy_priecinok(), "/a", ""},
        {{"vzd:h:/ab"}, h, U::zmazanie(), "/a", ""},
        {{"vzd:h:/x/1", "vzd-s:h:/x/2"}, h, U::zmazanie(), "/", "Zamknutý priečinok /x/1 je vnútri / — nezmažem ho (odomkni ho vo Tarvenidi)"},
        // the rename target
        {{"vzd-s:h:/b"}, h, U::premenovanie("/b/"), "/a",
         "Zamknutý súbor /b — sem nepresuniem ani nepremenujem (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:/b"}, h, U::premenovanie("/bc"), "/a", ""},
        {{"vzd:h:/x"}, h, U::premenovanie("/x"), "/x",
         "Zamknutý priečinok /x — nepremenujem ani nepresuniem ho (odomkni ho vo Tarvenidi)"},
        // both sides are compared in their lexical form: a key ending in a separator covers
        // its path, and every spelling of a locked path is refused; the label keeps the key
        {{"lok:/a/"}, std::nullopt, U::prepis(), "/a", "Zamknutý priečinok /a/ — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/a/"}, std::nullopt, U::prepis(), "/a/b", "Zamknutý priečinok /a/ — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"lok-s:/d/keep.txt"}, std::nullopt, U::zmazanie(), "/d/./keep.txt",
         "Zamknutý súbor /d/keep.txt — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/d/l"}, std::nullopt, U::zmazanie(), "/d/./l", "Zamknutý priečinok /d/l — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd-s:h:/home/u/locked.txt"}, h, U::zmazanie(), "/home/u//locked.txt",
         "Zamknutý súbor /home/u/locked.txt — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd-s:h:/home/u/locked.txt"}, h, U::prepis(), "//home/./x/../u/locked.txt/",
         "Zamknutý súbor /home/u/locked.txt — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/etc"}, std::nullopt, U::prepis(), "/../../etc/passwd", "Zamknutý priečinok /etc — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"lok-s:/d//./x/../l/"}, std::nullopt, U::prepis(), "/d/l", "Zamknutý súbor /d//./x/../l/ — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/d/l"}, std::nullopt, U::prepis(), "/d/l/x/..", "Zamknutý priečinok /d/l — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"lok:/d/l"}, std::nullopt, U::prepis(), "/d/l/..", ""},
        {{"vzd:h:/a/b"}, h, U::zmazanie(), "/a/./", "Zamknutý priečinok /a/b je vnútri /a — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:/a/./b"}, h, U::zmazanie(), "/a", "Zamknutý priečinok /a/./b je vnútri /a — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd:h:/archiv"}, h, U::premenovanie("/tmp/../archiv/a"), "/tmp/a",
         "Zamknutý priečinok /archiv — sem nepresuniem ani nepremenujem (odomkni ho vo Tarvenidi)"},
        // "\\" is part of a name: "..\\.." inside a locked folder does not climb out of it
        {{"lok:/x/d"}, std::nullopt, U::prepis(), "/x/d/..\\..", "Zamknutý priečinok /x/d — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        // keys of other forms are ignored
        {{"zamok:/a", "", "lok"}, std::nullopt, U::zmazanie(), "/a", ""},
        {{}, h, U::zmazanie(), "/", ""},
    };
    for (const auto& p : tabulka) {
        EXPECT_EQ(over(p), p.ocakavane) << (p.kluce.empty() ? "" : p.kluce.front()) << " " << p.cesta;
    }
}

// A small file system as a server or the local system answers for it: folders and files
// that exist, and links (targets absolute). Every path it was asked is counted.
struct MalySystem {
    std::set<std::string> existuje;
    std::map<std::string, std::string> odkazy;
    std::string pracovny = "/";
    std::vector<std::string> otazky;

    // realpath: every component must exist; links are followed, ".." steps back physically.
    std::optional<std::string> realpath(const std::string& cesta) const {
        std::vector<std::string> zostava;
        std::string vstup = cesta.starts_with('/') ? cesta : pracovny + "/" + cesta;
        std::vector<std::string> casti;
        std::stringstream ss(vstup);
        for (std::string c; std::getline(ss, c, '/');) casti.push_back(c);
        std::reverse(casti.begin(), casti.end());
        int skoky = 0;
        while (!casti.empty()) {
            std::string c = casti.back();
            casti.pop_back();
            if (c.empty() || c == ".") continue;
            if (c == "..") {
                if (!zostava.empty()) zostava.pop_back();
                continue;
            }
            zostava.push_back(c);
            std::string teraz;
            for (const auto& z : zostava) teraz += "/" + z;
            if (auto o = odkazy.find(teraz); o != odkazy.end()) {
                if (++skoky > 20) return std::nullopt;
                zostava.clear();
                std::stringstream t(o->second);
                std::vector<std::string> ciel;
                for (std::string x; std::getline(t, x, '/');) ciel.push_back(x);
                for (auto it = ciel.rbegin(); it != ciel.rend(); ++it) casti.push_back(*it);
                continue;
            }
            if (!existuje.count(teraz)) return std::nullopt;
        }
        std::string v;
        for (const auto& z : zostava) v += "/" + z;
        return v.empty() ? "/" : v;
    }
    SkutocnaCesta skutocna() {
        return [this](const std::string& c) -> Vysledok<std::optional<std::string>> {
            otazky.push_back(c);
            if (c.find("vypadok") != std::string::npos) return chyba("Connection error: reset", DruhChyby::strata_spojenia);
            return realpath(c);
        };
    }
    Rozlisenie rozlisenie() {
        Rozlisenie r;
        r.cesta = [this](const std::string& c) { return rozlis_cestu(c, skutocna()); };
        r.zamok = r.cesta;
        return r;
    }
};

// /www/app and /www/releases/v2 are folders; /www/applink -> /www/app, /www/current -> /www/releases/v2.
MalySystem web() {
    MalySystem m;
    m.existuje = {"/www", "/www/app", "/www/app/main.php", "/www/app/sub", "/www/releases", "/www/releases/v2",
                  "/www/releases/v2/cache", "/www/releases/v2/config.php", "/tmp", "/tmp/a"};
    m.odkazy = {{"/www/applink", "/www/app"}, {"/www/current", "/www/releases/v2"}};
    m.pracovny = "/www";
    return m;
}

TEST(Zamky, RozlisenieCestyPodlaTabulky) {
    struct Pripad {
        std::string cesta;
        std::string ocakavane;
    };
    const Pripad tabulka[] = {
        {"/www/current/cache", "/www/releases/v2/cache"},
        {"/www/current/cache/", "/www/releases/v2/cache"},
        {"/www/applink", "/www/app"},
        // the part that does not exist yet is appended as written, in lexical form
        {"/www/current/novy/x.txt", "/www/releases/v2/novy/x.txt"},
        {"/www/applink/a/./b/../c", "/www/app/a/c"},
        {"/nikde/a", "/nikde/a"},
        // ".." after a link steps back from where the link leads, as the file system does
        {"/www/current/../app", "/www/releases/app"},
        // a relative path starts in the current folder
        {"applink/x", "/www/app/x"},
        {"", "/"},
        {"/", "/"},
    };
    for (const auto& p : tabulka) {
        MalySystem m = web();
        auto v = rozlis_cestu(p.cesta, m.skutocna());
        ASSERT_TRUE(v.ok()) << p.cesta << ": " << v.chyba();
        EXPECT_EQ(*v, p.ocakavane) << p.cesta;
    }
    // Nothing resolves: the path as written.
    auto nic = rozlis_cestu("/a/b/../c/", [](const std::string&) { return Vysledok<std::optional<std::string>>(std::nullopt); });
    ASSERT_TRUE(nic.ok());
    EXPECT_EQ(*nic, "/a/c");
    // A failure of the asking stops the resolution with its error.
    MalySystem m = web();
    auto vypadok = rozlis_cestu("/www/vypadok/x", m.skutocna());
    ASSERT_FALSE(vypadok.ok());
    EXPECT_EQ(vypadok.chyba_hodnota().druh, DruhChyby::strata_spojenia);
    // The longest existing part is asked first, then each folder up to the first that resolves.
    m.otazky.clear();
    ASSERT_TRUE(rozlis_cestu("/www/applink/x/y", m.skutocna()).ok());
    EXPECT_EQ(m.otazky, (std::vector<std::string>{"/www/applink/x/y", "/www/applink/x", "/www/applink"}));
}

// Locks against paths that reach them through links, and locks written through links.
TEST(Zamky, KontrolaCezOdkazyPodlaTabulky) {
    using U = Ukon;
    const std::vector<std::string> kluce = {"vzd:h:/www/app", "vzd:h:/www/current/cache", "vzd-s:h:/www/current/config.php"};
    const std::string app = "Zamknutý priečinok /www/app";
    const std::string cache = "Zamknutý priečinok /www/current/cache";
    const std::string k = " (odomkni ho vo Tarvenidi)";
    struct Pripad {
        Ukon ukon;
        std::string cesta;
        std::string ocakavane;
    };
    const Pripad tabulka[] = {
        {U::zmazanie(), "/www/applink/main.php", app + " — nezmažem ho" + k},
        {U::zmazanie(), "/www/applink/sub/", app + " — nezmažem ho" + k},
        {U::prepis(), "/www/applink/c.txt", app + " — neprepíšem ho" + k},
        {U::novy_priecinok(), "/www/applink/novy", app + " — nový priečinok tu nevytvorím" + k},
        {U::novy_priecinok(), "/www/applink/sub/novy/hlbsie", app + " — nový priečinok tu nevytvorím" + k},
        {U::premenovanie("/tmp/von.php"), "/www/applink/main.php", app + " — nepremenujem ani nepresuniem ho" + k},
        {U::premenovanie("/www/applink/a"), "/tmp/a", app + " — sem nepresuniem ani nepremenujem" + k},
        // the link itself is removed or renamed, never what it points to
        {U::zmazanie(), "/www/applink", ""},
        {U::zmazanie(), "/www/applink/", ""},
        {U::premenovanie("/www/odkaz2"), "/www/applink", ""},
        // a lock written through a link holds on the place it reaches
        {U::zmazanie(), "/www/releases/v2/cache", cache + " — nezmažem ho" + k},
        {U::zmazanie(), "/www/releases/v2/cache/x", cache + " — nezmažem ho" + k},
        {U::zmazanie(), "/www/releases", cache + " je vnútri /www/releases — nezmažem ho" + k},
        {U::premenovanie("/tmp/r"), "/www/releases/v2", cache + " je vnútri /www/releases/v2 — nepremenujem ani nepresuniem ho" + k},
        {U::prepis(), "/www/releases/v2/config.php", "Zamknutý súbor /www/current/config.php — neprepíšem ho" + k},
        {U::prepis(), "/www/releases/v2/ine.php", ""},
        {U::zmazanie(), "/www/releases/v1", ""},
    };
    for (const auto& p : tabulka) {
        MalySystem m = web();
        const Rozlisenie r = m.rozlisenie();
        auto v = skontroluj_zamok(kluce, RozsahZamkov::vzdialeny("h"), p.ukon, p.cesta, &r);
        EXPECT_EQ(v.ok() ? "" : v.chyba(), p.ocakavane) << p.cesta;
        if (!v.ok()) {
            EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::zamok) << p.cesta;
        }
        // As written, none of them meets a lock.
        EXPECT_TRUE(skontroluj_zamok(kluce, RozsahZamkov::vzdialeny("h"), p.ukon, p.cesta).ok()) << p.cesta;
    }

    // A path refused as written, and a scope without locks, ask nothing.
    MalySystem m = web();
    const Rozlisenie r = m.rozlisenie();
    EXPECT_FALSE(skontroluj_zamok(kluce, RozsahZamkov::vzdialeny("h"), U::zmazanie(), "/www/app/x", &r).ok());
    EXPECT_TRUE(skontroluj_zamok(kluce, RozsahZamkov::vzdialeny("H"), U::zmazanie(), "/www/applink/x", &r).ok());
    EXPECT_TRUE(skontroluj_zamok(kluce, RozsahZamkov::lokalny(), U::zmazanie(), "/www/applink/x", &r).ok());
    EXPECT_TRUE(m.otazky.empty());
    // A failure of the asking is the check's answer, not a refusal.
    auto v = skontroluj_zamok(kluce, RozsahZamkov::vzdialeny("h"), U::zmazanie(), "/www/vypadok/x", &r);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::strata_spojenia);
}

std::string nacitane() {
    auto n = prikaz("zamky_nacitaj", Json::object());
    return n.ok() ? zapis(n.hodnota()) : "chyba: " + n.chyba();
}

std::filesystem::path subor_zamkov(const DocasnyPriecinok& d) {
    return d.cesta() / ".local" / "share" / "tarvenida" / "zamky.json";
}

TEST(Zamky, UlozenieTriediAVynechavaPrazdne) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    auto v = prikaz("zamky_uloz", Json::parse(R"({"kluce": [" b", "a", "", "a", "   "]})"));
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_TRUE(v->is_null());
    EXPECT_EQ(test::citaj_subor(subor_zamkov(d)), "[\n  \" b\",\n  \"a\"\n]");
    auto n = prikaz("zamky_nacitaj", Json::object());
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(zapis(*n), R"([" b","a"])");
    EXPECT_FALSE(std::filesystem::exists(subor_zamkov(d).string() + ".tmp"));

    // Unicode blanks count as blank; an untrimmed key keeps its blanks.
    ASSERT_TRUE(uloz_zamky({"\xc2\xa0\xe3\x80\x80", "\t\n", "lok:/a "}).ok());
    EXPECT_EQ(test::citaj_subor(subor_zamkov(d)), "[\n  \"lok:/a \"\n]");
    ASSERT_TRUE(uloz_zamky({}).ok());
    EXPECT_EQ(test::citaj_subor(subor_zamkov(d)), "[]");
    EXPECT_EQ(nacitane(), "[]");
}

TEST(Zamky, NacitanieZlehoSuboruJeNull) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    const std::pair<const char*, const char*> tabulka[] = {
        {nullptr, "null"},
        {"", "null"},
        {"{}", "null"},
        {"[1]", "null"},
        {"[\"a\", null]", "null"},
        {"[\"a\"] x", "null"},
        {"[\"a\"]\n\n ", "[\"a\"]"},
        {"[\"b\",\"a\",\"b\"]", "[\"b\",\"a\",\"b\"]"},
    };
    for (auto [obsah, ocakavane] : tabulka) {
        std::filesystem::remove(subor_zamkov(d));
        if (obsah) test::zapis_subor(subor_zamkov(d), obsah);
        auto n = prikaz("zamky_nacitaj", Json::object());
        ASSERT_TRUE(n.ok());
        EXPECT_EQ(zapis(*n), ocakavane) << (obsah ? obsah : "(missing)");
    }
}

TEST(Zamky, PamatSaNacitaRazANahradiUlozenim) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    zabudni_zamky_v_pamati();
    std::filesystem::create_directories(subor_zamkov(d).parent_path());
    test::zapis_subor(subor_zamkov(d), R"(["lok:/a"])");
    EXPECT_FALSE(skontroluj_zamok_lokalny(Ukon::prepis(), "/a/x").ok());
    // A change made behind the program's back is not seen by the checks...
    test::zapis_subor(subor_zamkov(d), R"(["lok:/b"])");
    EXPECT_TRUE(skontroluj_zamok_lokalny(Ukon::prepis(), "/b/x").ok());
    EXPECT_FALSE(skontroluj_zamok_lokalny(Ukon::prepis(), "/a/x").ok());
    // ...only by zamky_nacitaj, which leaves the memory alone.
    EXPECT_EQ(nacitane(), R"(["lok:/b"])");
    EXPECT_FALSE(skontroluj_zamok_lokalny(Ukon::prepis(), "/a/x").ok());
    ASSERT_TRUE(uloz_zamky({"lok:/c"}).ok());
    EXPECT_TRUE(skontroluj_zamok_lokalny(Ukon::prepis(), "/a/x").ok());
    EXPECT_FALSE(skontroluj_zamok_lokalny(Ukon::prepis(), "/c").ok());

    // A broken file reads as no locks and is kept aside by the next save.
    zabudni_zamky_v_pamati();
    test::zapis_subor(subor_zamkov(d), "[\"lok:/c\"");
    EXPECT_TRUE(skontroluj_zamok_lokalny(Ukon::prepis(), "/c").ok());
    ASSERT_TRUE(uloz_zamky({"lok:/d"}).ok());
    EXPECT_EQ(test::citaj_subor(subor_zamkov(d).string() + ".poskodeny"), "[\"lok:/c\"");
    EXPECT_EQ(test::citaj_subor(subor_zamkov(d)), "[\n  \"lok:/d\"\n]");
}

TEST(Zamky, ZlyhaneUlozenieNechaStaryZoznam) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    ASSERT_TRUE(uloz_zamky({"lok:/a"}).ok());
    std::filesystem::create_directories(subor_zamkov(d).string() + ".tmp");
    auto v = prikaz("zamky_uloz", Json::parse(R"({"kluce": ["lok:/b"]})"));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), "zámky: Is a directory (os error 21)");
    EXPECT_FALSE(skontroluj_zamok_lokalny(Ukon::prepis(), "/a").ok());
    EXPECT_TRUE(skontroluj_zamok_lokalny(Ukon::prepis(), "/b").ok());
    EXPECT_EQ(test::citaj_subor(subor_zamkov(d)), "[\n  \"lok:/a\"\n]");

    auto zly = prikaz("zamky_uloz", Json::parse(R"({"kluce": "lok:/b"})"));
    ASSERT_FALSE(zly.ok());
    EXPECT_EQ(zly.chyba(), "invalid args `kluce` for command `zamky_uloz`: invalid type: string \"lok:/b\", expected a sequence");
}

TEST(Zamky, VzdialenyRozsahPodlaHostaSpojenia) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    ASSERT_TRUE(uloz_zamky({"vzd:ftp.example:/www", "vzd:?:/tmp"}).ok());
    Stav s;
    s.spojenia[7] = OtvoreneSpojenie{"sftp", "ftp.example", "u", 22, nullptr, false};
    s.spojenia[8] = OtvoreneSpojenie{"sftp", "FTP.example", "u", 22, nullptr, false};
    EXPECT_FALSE(skontroluj_zamok_vzdialeny(s, 7, Ukon::prepis(), "/www/a").ok());
    EXPECT_TRUE(skontroluj_zamok_vzdialeny(s, 8, Ukon::prepis(), "/www/a").ok());
    // An id that is not open is checked as the host "?".
    EXPECT_TRUE(skontroluj_zamok_vzdialeny(s, 9, Ukon::prepis(), "/www/a").ok());
    EXPECT_EQ(skontroluj_zamok_vzdialeny(s, 9, Ukon::prepis(), "/tmp/x").chyba(),
              "Zamknutý priečinok /tmp — neprepíšem ho (odomkni ho vo Tarvenidi)");
}

}  // namespace
