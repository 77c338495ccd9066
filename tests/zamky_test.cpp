#include <fcntl.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>


#include "appka/lib.h"
#include "pomocky.h"
#include "spojenia/prenos.h"
#include "udaje/lokal.h"
#include "udaje/zamky.h"
#include "zaklad/zdroj.h"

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
        // scopes: host names without regard to case, keys kept as entered; local and remote apart
        {{"vzd:h:/www"}, "H", U::prepis(), "/www", "Zamknutý priečinok /www — neprepíšem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd-s:LocalHost:/a"}, "localhost", U::zmazanie(), "/a", "Zamknutý súbor /a — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {{"vzd:localhost:/a"}, "127.0.0.1", U::prepis(), "/a", ""},
        {{"vzd:hh:/a"}, "h", U::prepis(), "/a", ""},
        {{"VZD:h:/a"}, "h", U::prepis(), "/a", ""},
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

// Which lock refused travels beside the text, and a path put in front keeps it: the page and
// Claude's upload tell a file's lock from a folder's by it, whatever the text begins with.
TEST(Zamky, DruhZamkuIdeSOdmietnutim) {
    using U = Ukon;
    struct P {
        std::vector<std::string> kluce;
        Ukon ukon;
        std::string cesta;
        DruhZamku zamok;
    };
    const P tabulka[] = {
        {{"vzd-s:h:/a"}, U::prepis(), "/a", DruhZamku::subor},
        {{"vzd:h:/a"}, U::prepis(), "/a/b", DruhZamku::priecinok},
        {{"vzd:h:/a"}, U::zmazanie(), "/a", DruhZamku::priecinok},
        // a lock inside what is deleted
        {{"vzd-s:h:/www/index.html"}, U::zmazanie(), "/www", DruhZamku::subor},
        {{"vzd:h:/a/b"}, U::zmazanie(), "/a", DruhZamku::priecinok},
        // the rename target
        {{"vzd-s:h:/b"}, U::premenovanie("/b"), "/a", DruhZamku::subor},
        {{"vzd:h:/b"}, U::premenovanie("/b/c"), "/a", DruhZamku::priecinok},
        // the exact lock is named before the folder's around it
        {{"vzd:h:/www", "vzd-s:h:/www/x.css"}, U::prepis(), "/www/x.css", DruhZamku::subor},
    };
    for (const auto& p : tabulka) {
        auto v = skontroluj_zamok(p.kluce, RozsahZamkov{h}, p.ukon, p.cesta);
        ASSERT_FALSE(v.ok()) << p.kluce.front() << " " << p.cesta;
        EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::zamok) << p.kluce.front() << " " << p.cesta;
        EXPECT_EQ(v.chyba_hodnota().zamok, p.zamok) << p.kluce.front() << " " << p.cesta;
        // A path in front that reads like the other kind changes nothing.
        const Chyba c = chyba_cesty(p.zamok == DruhZamku::subor ? "Zamknutý priečinok" : "Zamknutý súbor",
                                    v.chyba_hodnota());
        EXPECT_EQ(c.druh, DruhChyby::zamok) << c.text;
        EXPECT_EQ(c.zamok, p.zamok) << c.text;
    }
    // Other errors name no lock, with a path in front or not.
    EXPECT_EQ(chyba_cesty("/Zamknutý súbor", chyba("Permission denied (os error 13)")).zamok, DruhZamku::ziadny);
    EXPECT_EQ(chyba_os_cesty("/Zamknutý súbor", EACCES).zamok, DruhZamku::ziadny);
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
                if (++skoky > 20 || o->second.empty()) return std::nullopt;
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
            auto r = realpath(c);
            // An FTP server resolves only what it can enter: a name with a dot is a file here.
            if (len_priecinky && r && r->substr(r->rfind('/')).find('.') != std::string::npos) return std::optional<std::string>();
            return r;
        };
    }
    // The listing's answer: the end of a link as written in `odkazy` (an empty one: not told).
    KoniecOdkazu koniec() {
        return [this](const std::string& c) -> Vysledok<std::optional<std::string>> {
            std::string bez = c;
            while (bez.size() > 1 && bez.back() == '/') bez.pop_back();
            if (auto o = odkazy.find(bez.starts_with('/') ? bez : pracovny + "/" + bez); o != odkazy.end())
                return std::optional<std::string>(o->second);
            return std::optional<std::string>();
        };
    }
    Rozlisenie rozlisenie() {
        Rozlisenie r;
        r.cesta = [this](const std::string& c) { return rozlis_cestu(c, skutocna(), s_koncami ? koniec() : nullptr); };
        r.zamok = r.cesta;
        return r;
    }
    bool len_priecinky = false;
    bool s_koncami = false;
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
    EXPECT_TRUE(skontroluj_zamok(kluce, RozsahZamkov::vzdialeny("h2"), U::zmazanie(), "/www/applink/x", &r).ok());
    EXPECT_TRUE(skontroluj_zamok(kluce, RozsahZamkov::lokalny(), U::zmazanie(), "/www/applink/x", &r).ok());
    EXPECT_TRUE(m.otazky.empty());
    // A failure of the asking is the check's answer, not a refusal.
    auto v = skontroluj_zamok(kluce, RozsahZamkov::vzdialeny("h"), U::zmazanie(), "/www/vypadok/x", &r);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::strata_spojenia);
}

// Links the server would not follow for the check: dangling ones, and (as on FTP, which
// resolves only folders) links to files. Their ends as the listing gives them are followed,
// against the link's folder, through the whole chain.
TEST(Zamky, KonceOdkazovPodlaTabulky) {
    auto system = [] {
        MalySystem m;
        m.existuje = {"/w", "/w/free", "/w/free/ok.txt", "/w/locked", "/w/locked/a.txt", "/w/lockedfile.txt"};
        m.odkazy = {{"/w/free/filelink.txt", "../lockedfile.txt"},
                    {"/w/free/dangling.txt", "../locked/new.txt"},
                    {"/w/free/abs.txt", "/w/locked/abs.txt"},
                    {"/w/free/chain.txt", "dangling.txt"},
                    {"/w/free/sub", "../locked"},
                    {"/w/free/loop.txt", "loop.txt"},
                    {"/w/free/unknown.txt", ""}};
        m.pracovny = "/w";
        m.len_priecinky = true;
        m.s_koncami = true;
        return m;
    };
    struct Rozlisenie_ {
        std::string cesta, ocakavane;
    };
    const Rozlisenie_ rozlisenia[] = {
        {"/w/free/filelink.txt", "/w/lockedfile.txt"},
        {"/w/free/dangling.txt", "/w/locked/new.txt"},
        {"/w/free/abs.txt", "/w/locked/abs.txt"},
        {"/w/free/chain.txt", "/w/locked/new.txt"},
        {"/w/free/sub/x/y.txt", "/w/locked/x/y.txt"},
        {"free/dangling.txt", "/w/locked/new.txt"},
        {"/w/free/ok.txt", "/w/free/ok.txt"},
        {"/w/free/new.txt", "/w/free/new.txt"},
    };
    for (const auto& p : rozlisenia) {
        MalySystem m = system();
        auto v = rozlis_cestu(p.cesta, m.skutocna(), m.koniec());
        ASSERT_TRUE(v.ok()) << p.cesta << ": " << v.chyba();
        EXPECT_EQ(*v, p.ocakavane) << p.cesta;
    }
    for (const char* c : {"/w/free/loop.txt", "/w/free/unknown.txt"}) {
        MalySystem m = system();
        auto v = rozlis_cestu(c, m.skutocna(), m.koniec());
        ASSERT_FALSE(v.ok()) << c;
        EXPECT_EQ(v.chyba(), std::string(c) + " je symbolický odkaz, ktorého cieľ sa nedá zistiť — zámky ho nevedia "
                                               "posúdiť, preto cezeň nič nezmením");
        EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::odmietnute);
    }

    // Every write through such a link meets the lock of its end, and a lock on the link holds
    // on its end: both ways round.
    const std::string k = " (odomkni ho vo Tarvenidi)";
    struct Pripad {
        std::vector<std::string> kluce;
        Ukon ukon;
        std::string cesta;
        std::string ocakavane;
    };
    const Pripad pripady[] = {
        {{"vzd-s:h:/w/lockedfile.txt"}, Ukon::prepis(), "/w/free/filelink.txt", "Zamknutý súbor /w/lockedfile.txt — neprepíšem ho" + k},
        {{"vzd:h:/w/locked"}, Ukon::prepis(), "/w/free/dangling.txt", "Zamknutý priečinok /w/locked — neprepíšem ho" + k},
        {{"vzd:h:/w/locked"}, Ukon::prepis(), "/w/free/chain.txt", "Zamknutý priečinok /w/locked — neprepíšem ho" + k},
        {{"vzd-s:h:/w/free/filelink.txt"}, Ukon::prepis(), "/w/lockedfile.txt", "Zamknutý súbor /w/free/filelink.txt — neprepíšem ho" + k},
        {{"vzd-s:h:/w/free/dangling.txt"}, Ukon::prepis(), "/w/locked/new.txt", "Zamknutý súbor /w/free/dangling.txt — neprepíšem ho" + k},
        {{"vzd:h:/w/locked"}, Ukon::prepis(), "/w/free/unknown.txt",
         "/w/free/unknown.txt je symbolický odkaz, ktorého cieľ sa nedá zistiť — zámky ho nevedia posúdiť, preto cezeň nič nezmením"},
        // the link itself is removed or renamed, never its end; a lock whose own link can't be
        // followed still holds where it is written and blocks nothing else
        {{"vzd-s:h:/w/lockedfile.txt"}, Ukon::zmazanie(), "/w/free/filelink.txt", ""},
        {{"vzd-s:h:/w/free/unknown.txt"}, Ukon::prepis(), "/w/free/ok.txt", ""},
        {{"vzd:h:/w/locked"}, Ukon::prepis(), "/w/free/ok.txt", ""},
    };
    for (const auto& p : pripady) {
        MalySystem m = system();
        const Rozlisenie r = m.rozlisenie();
        auto v = skontroluj_zamok(p.kluce, RozsahZamkov::vzdialeny("h"), p.ukon, p.cesta, &r);
        EXPECT_EQ(v.ok() ? "" : v.chyba(), p.ocakavane) << p.kluce.front() << " " << p.cesta;
    }
}

// Local writes are judged on what is opened: a dangling link through its chain, another name
// (hard link) of a locked file as that file, a link that appears at the name between the check
// and the create. Nothing in a locked place changes, and nothing is created there.
TEST(Zamky, LokalnyZapisSaPosudzujeNaOtvorenom) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    namespace fs = std::filesystem;
    const fs::path m = fs::canonical(d.cesta()) / "m";
    fs::create_directories(m / "free");
    fs::create_directories(m / "locked");
    test::zapis_subor(m / "lockedfile.txt", "povodny");
    fs::create_symlink("../locked/new.txt", m / "free" / "dangling.txt");
    fs::create_symlink("dangling.txt", m / "free" / "chain.txt");
    fs::create_symlink("../lockedfile.txt", m / "free" / "filelink.txt");
    fs::create_hard_link(m / "lockedfile.txt", m / "free" / "hard.txt");
    ASSERT_TRUE(uloz_zamky({"lok:" + (m / "locked").string(), "lok-s:" + (m / "lockedfile.txt").string()}).ok());
    const std::string k = " — neprepíšem ho (odomkni ho vo Tarvenidi)";
    const std::string priecinok = "Zamknutý priečinok " + (m / "locked").string() + k;
    const std::string subor = "Zamknutý súbor " + (m / "lockedfile.txt").string() + k;
    const PosudokCiela posud = [](const std::string& miesto, std::optional<IdentitaSuboru> identita) {
        return skontroluj_zamok_lokalny(Ukon::prepis(), miesto, identita);
    };
    struct Pripad {
        std::string cesta;
        std::string ocakavane;  // empty: opened
        DruhZamku zamok;
    };
    const Pripad pripady[] = {
        {"free/dangling.txt", priecinok, DruhZamku::priecinok},
        {"free/chain.txt", priecinok, DruhZamku::priecinok},
        {"free/filelink.txt", subor, DruhZamku::subor},
        {"free/hard.txt", subor, DruhZamku::subor},
        {"free/new.txt", "", DruhZamku::ziadny},
    };
    for (const auto& p : pripady) {
        const std::string c = (m / p.cesta).string();
        // The check on the path, and the open for every way a write may create it.
        auto v = skontroluj_zamok_lokalny(Ukon::prepis(), c);
        EXPECT_EQ(v.ok() ? "" : v.chyba(), p.ocakavane) << p.cesta;
        EXPECT_EQ(v.ok() ? DruhZamku::ziadny : v.chyba_hodnota().zamok, p.zamok) << p.cesta;
        for (Vytvorenie vytvor : {Vytvorenie::nie, Vytvorenie::ak_chyba}) {
            auto o = otvor_ciel_na_zapis(c, vytvor, posud);
            if (p.ocakavane.empty()) {
                EXPECT_TRUE(o.ok() || (vytvor == Vytvorenie::nie && o.chyba_hodnota().druh == DruhChyby::nenajdene)) << p.cesta;
            } else {
                ASSERT_FALSE(o.ok()) << p.cesta;
                EXPECT_EQ(o.chyba(), p.ocakavane) << p.cesta;
                EXPECT_EQ(o.chyba_hodnota().druh, DruhChyby::zamok) << p.cesta;
                EXPECT_EQ(o.chyba_hodnota().zamok, p.zamok) << p.cesta;
            }
        }
    }
    EXPECT_FALSE(fs::exists(m / "locked" / "new.txt"));
    EXPECT_EQ(test::citaj_subor(m / "lockedfile.txt"), "povodny");
    // The download opened what was judged: the real place, no link in it.
    auto novy = otvor_ciel_na_zapis((m / "free" / "new.txt").string(), Vytvorenie::ak_chyba, posud);
    ASSERT_TRUE(novy.ok()) << novy.chyba();
    EXPECT_EQ(novy->miesto, (m / "free" / "new.txt").string());
    EXPECT_TRUE(ciel_na_mieste(*novy));
    fs::remove(m / "free" / "new.txt");
    fs::create_symlink("../lockedfile.txt", m / "free" / "new.txt");
    EXPECT_FALSE(ciel_na_mieste(*novy));  // a link in its place is another entry

    // A link made at the name while the missing target is being judged: it is judged too.
    const fs::path t = m / "free" / "t.txt";
    int volania = 0;
    auto o = otvor_ciel_na_zapis(t.string(), Vytvorenie::ak_chyba,
                                 [&](const std::string& miesto, std::optional<IdentitaSuboru> identita) {
                                     // The first answer (the place is free) comes back just
                                     // as the link is made.
                                     if (volania++ > 0) return posud(miesto, identita);
                                     fs::create_symlink("../lockedfile.txt", t);
                                     return Vysledok<void>();
                                 });
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.chyba(), subor);
    EXPECT_EQ(volania, 2);
    EXPECT_EQ(test::citaj_subor(m / "lockedfile.txt"), "povodny");
    // A new file only: whatever stands at the name refuses, a dangling link too.
    auto len_novy = otvor_ciel_na_zapis((m / "free" / "dangling.txt").string(), Vytvorenie::len_novy, posud);
    ASSERT_FALSE(len_novy.ok());
    EXPECT_FALSE(fs::exists(m / "locked" / "new.txt"));

    // An import asks the same for every file and folder it creates.
    fs::create_directories(m / "zdroj" / "sub");
    test::zapis_subor(m / "zdroj" / "sub" / "a.txt", "a");
    test::zapis_subor(m / "b.txt", "b");
    for (const fs::path& zdroj : {m / "zdroj", m / "b.txt"}) {
        auto r = lokal_importuj({zdroj.string()}, (m / "locked").string());
        ASSERT_FALSE(r.ok()) << zdroj;
        EXPECT_EQ(r.chyba_hodnota().druh, DruhChyby::zamok) << zdroj << " " << r.chyba();
        EXPECT_EQ(r.chyba_hodnota().zamok, DruhZamku::priecinok) << zdroj << " " << r.chyba();
    }
    EXPECT_TRUE(fs::is_empty(m / "locked"));
    auto r = lokal_importuj({(m / "zdroj").string()}, (m / "free").string());
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(test::citaj_subor(m / "free" / "zdroj" / "sub" / "a.txt"), "a");
}

// A locked folder on another device may hold a bind mount of the file's device, and a name
// of the file under it: the search goes there too. Set up as root (the tests run as root), on
// a private tmpfs, always unmounted.
TEST(Zamky, DruheMenoCezPripojenyPriecinok) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    namespace fs = std::filesystem;
    const fs::path m = fs::canonical(d.cesta()) / "m";
    fs::create_directories(m / "data");
    fs::create_directories(m / "L");
    test::zapis_subor(m / "data" / "f.txt", "povodny");
    fs::create_hard_link(m / "data" / "f.txt", m / "druhe");
    struct Odpoj {
        fs::path p;
        ~Odpoj() {
            if (!p.empty()) ::umount2(p.c_str(), MNT_DETACH);
        }
    };
    if (::mount("tmpfs", (m / "L").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mount: " << std::strerror(errno);
    Odpoj tmpfs{m / "L"};
    fs::create_directories(m / "L" / "b");
    ASSERT_EQ(::mount((m / "data").c_str(), (m / "L" / "b").c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    Odpoj bind{m / "L" / "b"};
    const std::string L = (m / "L").string();
    ASSERT_TRUE(uloz_zamky({"lok:" + L}).ok());
    auto v = skontroluj_zamok_lokalny(Ukon::prepis(), (m / "druhe").string());
    EXPECT_EQ(v.ok() ? "" : v.chyba(), "Zamknutý priečinok " + L + " — neprepíšem ho (odomkni ho vo Tarvenidi)");
    ASSERT_TRUE(uloz_zamky({}).ok());
}

// A second name (hard link) of a file inside a locked folder is that file: every local write
// onto it is judged by identity too, names the lock nearest to the file, and a search of the
// locked folders that can't finish refuses. What writes nothing there (an import beside it, a
// rename of the second name) and a second name of a file outside every lock go on.
TEST(Zamky, DruheMenoSuboruVZamknutomPriecinku) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    namespace fs = std::filesystem;
    const fs::path m = fs::canonical(d.cesta()) / "m";
    fs::create_directories(m / "L" / "vnutorny");
    fs::create_directories(m / "out");
    fs::create_directories(m / "hlboky");
    test::zapis_subor(m / "L" / "inside.txt", "povodny");
    test::zapis_subor(m / "L" / "vnutorny" / "b.txt", "povodny b");
    test::zapis_subor(m / "volny.txt", "volny");
    fs::create_hard_link(m / "L" / "inside.txt", m / "out" / "hard");
    fs::create_hard_link(m / "L" / "vnutorny" / "b.txt", m / "out" / "hard-b");
    fs::create_hard_link(m / "volny.txt", m / "out" / "hard-volny");
    fs::create_symlink("hard", m / "out" / "odkaz-na-hard");
    const std::string L = (m / "L").string(), vnutorny = (m / "L" / "vnutorny").string(),
                      hlboky = (m / "hlboky").string();
    ASSERT_TRUE(uloz_zamky({"lok:" + L, "lok:" + vnutorny, "lok:" + hlboky}).ok());
    const std::string k = " — neprepíšem ho (odomkni ho vo Tarvenidi)";
    const PosudokCiela posud = posud_lokalny_zapis;
    auto zapis = [&](const std::string& rel, Vytvorenie vytvor) -> std::string {
        auto o = otvor_ciel_na_zapis((m / rel).string(), vytvor, posud);
        return o.ok() ? "" : o.chyba();
    };
    auto kontrola = [&](const std::string& rel) -> std::string {
        auto v = skontroluj_zamok_lokalny(Ukon::prepis(), (m / rel).string());
        return v.ok() ? "" : v.chyba();
    };
    struct Pripad {
        const char* co;
        std::function<std::string()> urob;
        std::string ocakavane;  // empty: allowed
    };
    const Pripad pripady[] = {
        {"kontrola pred stiahnutím", [&] { return kontrola("out/hard"); }, "Zamknutý priečinok " + L + k},
        {"stiahnutie do existujúceho", [&] { return zapis("out/hard", Vytvorenie::nie); }, "Zamknutý priečinok " + L + k},
        {"stiahnutie od začiatku", [&] { return zapis("out/hard", Vytvorenie::ak_chyba); }, "Zamknutý priečinok " + L + k},
        {"cez odkaz na druhé meno", [&] { return zapis("out/odkaz-na-hard", Vytvorenie::ak_chyba); },
         "Zamknutý priečinok " + L + k},
        {"v zámku vnútri zámku", [&] { return zapis("out/hard-b", Vytvorenie::ak_chyba); },
         "Zamknutý priečinok " + vnutorny + k},
        {"druhé meno voľného súboru", [&] { return zapis("out/hard-volny", Vytvorenie::nie); }, ""},
        {"import vedľa druhého mena",
         [&] {
             auto r = lokal_importuj({(m / "out" / "hard").string()}, (m / "out").string());
             return r.ok() ? "" : r.chyba();
         },
         ""},
        {"premenovanie druhého mena",
         [&] {
             auto r = lokal_premenuj((m / "out" / "hard-b").string(), (m / "out" / "hard-b2").string());
             return r.ok() ? "" : r.chyba();
         },
         ""},
        {"premenovanie na druhé meno",
         [&] {
             auto r = lokal_premenuj((m / "volny.txt").string(), (m / "out" / "hard").string());
             return r.ok() ? "" : r.chyba();
         },
         "„" + (m / "out" / "hard").string() + "“ už existuje — neprepíšem ho; zvoľ iný názov alebo ho najprv zmaž"},
    };
    for (const auto& p : pripady) EXPECT_EQ(p.urob(), p.ocakavane) << p.co;
    EXPECT_EQ(test::citaj_subor(m / "L" / "inside.txt"), "povodny");
    EXPECT_EQ(test::citaj_subor(m / "L" / "vnutorny" / "b.txt"), "povodny b");
    EXPECT_EQ(test::citaj_subor(m / "out" / "hard (2)"), "povodny");  // a copy of its own
    EXPECT_EQ(fs::hard_link_count(m / "L" / "inside.txt"), 2u);

    // A locked folder deeper than any path the system takes can't be searched to its end:
    // another name of any file on its device can't be told apart from one inside it.
    {
        int fd = ::open(hlboky.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 2100; ++i) {
            ASSERT_EQ(::mkdirat(fd, "a", 0755), 0);
            const int dalsi = ::openat(fd, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = dalsi;
        }
        ::close(fd);
    }
    const std::string neprehladany = "Zamknutý priečinok " + hlboky + " sa nedal celý prehľadať (" + hlboky +
                                     ": podpriečinky idú hlbšie, než dovoľuje dĺžka cesty " + std::to_string(PATH_MAX) +
                                     " bajtov — ďalej nejdem) — " + (m / "out" / "hard-volny").string() +
                                     " môže byť iným menom súboru v ňom, neprepíšem ho (odomkni ho vo Tarvenidi)";
    EXPECT_EQ(kontrola("out/hard-volny"), neprehladany);
    EXPECT_EQ(zapis("out/hard-volny", Vytvorenie::ak_chyba), neprehladany);
    // A file of one name needs no search.
    EXPECT_EQ(zapis("out/novy", Vytvorenie::ak_chyba), "");
    ASSERT_TRUE(uloz_zamky({}).ok());
    ASSERT_TRUE(lokal_zmaz(hlboky).ok());  // a path too long for the usual removal
}

// A locked folder of more entries than the search looks at can't be told free of a file with
// several names: the write is refused with that reason, naming the folder whose search was cut,
// unless another locked folder is found to hold the file (then that one is named). A file of one
// name needs no search.
TEST(Zamky, HladanieNadHranicou) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    namespace fs = std::filesystem;
    const fs::path m = fs::canonical(d.cesta()) / "m";
    fs::create_directories(m / "big");
    fs::create_directories(m / "small");
    fs::create_directories(m / "out");
    {
        const int fd = ::open((m / "big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 100'001; ++i) {
            const int f = ::openat(fd, std::to_string(i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(f, 0) << std::strerror(errno);
            ::close(f);
        }
        ::close(fd);
    }
    test::zapis_subor(m / "small" / "f.txt", "povodny");
    test::zapis_subor(m / "volny.txt", "volny");
    fs::create_hard_link(m / "small" / "f.txt", m / "out" / "hard-small");
    fs::create_hard_link(m / "volny.txt", m / "out" / "hard-volny");
    const std::string big = (m / "big").string(), small = (m / "small").string();
    ASSERT_TRUE(uloz_zamky({"lok:" + big, "lok:" + small}).ok());
    const std::string k = " (odomkni ho vo Tarvenidi)";
    struct Pripad {
        const char* rel;
        std::string ocakavane;  // empty: allowed
    };
    const Pripad pripady[] = {
        {"out/hard-volny", "Zamknutý priečinok " + big + " sa nedal celý prehľadať (viac ako 100000 položiek) — " +
                               (m / "out" / "hard-volny").string() + " môže byť iným menom súboru v ňom, neprepíšem ho" + k},
        {"out/hard-small", "Zamknutý priečinok " + small + " — neprepíšem ho" + k},
        {"out/novy.txt", ""},
    };
    for (const auto& p : pripady) {
        const std::string c = (m / p.rel).string();
        auto v = skontroluj_zamok_lokalny(Ukon::prepis(), c);
        EXPECT_EQ(v.ok() ? "" : v.chyba(), p.ocakavane) << p.rel;
        if (!v.ok()) {
            EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::zamok) << p.rel;
            EXPECT_EQ(v.chyba_hodnota().zamok, DruhZamku::priecinok) << p.rel;
        }
        auto o = otvor_ciel_na_zapis(c, Vytvorenie::ak_chyba, posud_lokalny_zapis);
        EXPECT_EQ(o.ok() ? "" : o.chyba(), p.ocakavane) << p.rel;
    }
    EXPECT_EQ(test::citaj_subor(m / "small" / "f.txt"), "povodny");
    EXPECT_EQ(test::citaj_subor(m / "volny.txt"), "volny");
    ASSERT_TRUE(uloz_zamky({}).ok());
}

// Host names are not case-sensitive for the one-writer guard of remote files either.
TEST(Zamky, JedenZapisovatelBezOhladuNaVelkostPismenHosta) {
    auto prvy = ZapisDoSuboru::zaber_na_serveri("LocalHost", 21, "u", "/www/a.txt");
    ASSERT_TRUE(prvy.ok());
    auto druhy = ZapisDoSuboru::zaber_na_serveri("localhost", 21, "v", "/www/a.txt");
    ASSERT_FALSE(druhy.ok());
    EXPECT_EQ(druhy.chyba(), "/www/a.txt: do tohto súboru práve nahráva iný prenos — počkaj, kým sa skončí");
    EXPECT_TRUE(ZapisDoSuboru::zaber_na_serveri("127.0.0.1", 21, "u", "/www/a.txt").ok());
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
    EXPECT_EQ(v.chyba(), "zámky: " + subor_zamkov(d).string() + ": súbor sa nedá zapísať: dočasný súbor " +
                             subor_zamkov(d).string() + ".tmp je priečinok");
    EXPECT_FALSE(skontroluj_zamok_lokalny(Ukon::prepis(), "/a").ok());
    EXPECT_TRUE(skontroluj_zamok_lokalny(Ukon::prepis(), "/b").ok());
    EXPECT_EQ(test::citaj_subor(subor_zamkov(d)), "[\n  \"lok:/a\"\n]");

    auto zly = prikaz("zamky_uloz", Json::parse(R"({"kluce": "lok:/b"})"));
    ASSERT_FALSE(zly.ok());
    EXPECT_EQ(zly.chyba(), "invalid args `kluce` for command `zamky_uloz`: invalid type: string \"lok:/b\", expected a sequence");
}

// A key holding a control character names no path anyone locked; a NUL in one would cut the
// path short where it is used (the SFTP server ends the session on it). Saving refuses the
// list and keeps the old one; a stored one is left out on reading, kept in the file and logged.
TEST(Zamky, KlucSRiadiacimZnakom) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    ASSERT_TRUE(uloz_zamky({"lok:/a"}).ok());
    const std::pair<std::string, std::string> zle[] = {
        {std::string("vzd-s:h:/zz-b\xef\xbf\xbd.txt") + '\0' + "1", "vzd-s:h:/zz-b\xef\xbf\xbd.txt\\u00001"},
        {"lok:/x\ny", "lok:/x\\u000Ay"},
        {"lok:/x\x1b[31m", "lok:/x\\u001B[31m"},
        {"lok:/x\x7f", "lok:/x\\u007F"},
        {"lok:/x\xc2\x85", "lok:/x\\u0085"},
    };
    for (const auto& [kluc, ukazany] : zle) {
        SCOPED_TRACE(ukazany);
        auto v = prikaz("zamky_uloz", Json{{"kluce", Json::array({"lok:/b", kluc})}});
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), "zámky: kľúč „" + ukazany + "“ obsahuje riadiaci znak — taký zámok neuložím");
        EXPECT_EQ(test::citaj_subor(subor_zamkov(d)), "[\n  \"lok:/a\"\n]");
        EXPECT_FALSE(skontroluj_zamok_lokalny(Ukon::prepis(), "/a").ok());
        EXPECT_TRUE(skontroluj_zamok_lokalny(Ukon::prepis(), "/b").ok());
    }
    // Blanks of other kinds inside a key are no control characters.
    ASSERT_TRUE(uloz_zamky({"lok:/x\xc2\xa0y"}).ok());

    const std::string ulozeny = R"(["lok:/a", "vzd-s:h:/zz-b\u0000", "lok:/c", "lok:/d\n"])";
    test::zapis_subor(subor_zamkov(d), ulozeny);
    zabudni_zamky_v_pamati();
    testing::internal::CaptureStderr();
    EXPECT_EQ(nacitane(), R"(["lok:/a","lok:/c"])");
    EXPECT_FALSE(skontroluj_zamok_lokalny(Ukon::prepis(), "/c").ok());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Tarvenida: zámky: kľúč „vzd-s:h:/zz-b\\u0000“ obsahuje riadiaci znak — vynechávam ho (v súbore ostáva)\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find("„lok:/d\\u000A“"), std::string::npos) << log;
    EXPECT_EQ(aktualne_zamky(), (std::vector<std::string>{"lok:/a", "lok:/c"}));
    EXPECT_EQ(test::citaj_subor(subor_zamkov(d)), ulozeny);
    EXPECT_FALSE(std::filesystem::exists(subor_zamkov(d).string() + ".poskodeny"));
    // A refusal has its kind; a rewrite keeps the stored bad entries as they were.
    EXPECT_EQ(uloz_zamky({"lok:/x\n"}).chyba_hodnota().druh, DruhChyby::odmietnute);
    ASSERT_TRUE(uloz_zamky({"lok:/e", "lok:/a"}).ok());
    EXPECT_EQ(aktualne_zamky(), (std::vector<std::string>{"lok:/a", "lok:/e"}));
    EXPECT_EQ(Json::parse(test::citaj_subor(subor_zamkov(d))),
              Json::array({"lok:/a", "lok:/d\n", "lok:/e", std::string("vzd-s:h:/zz-b") + '\0'}));
    EXPECT_FALSE(std::filesystem::exists(subor_zamkov(d).string() + ".poskodeny"));
}

TEST(Zamky, VzdialenyRozsahPodlaHostaSpojenia) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    ASSERT_TRUE(uloz_zamky({"vzd:ftp.example:/www", "vzd:?:/tmp"}).ok());
    Stav s;
    s.spojenia[7] = OtvoreneSpojenie{"sftp", "ftp.example", "u", 22, nullptr, false};
    s.spojenia[8] = OtvoreneSpojenie{"sftp", "FTP.example", "u", 22, nullptr, false};
    EXPECT_FALSE(skontroluj_zamok_vzdialeny(s, 7, Ukon::prepis(), "/www/a").ok());
    EXPECT_FALSE(skontroluj_zamok_vzdialeny(s, 8, Ukon::prepis(), "/www/a").ok());
    // An id that is not open is checked as the host "?".
    EXPECT_TRUE(skontroluj_zamok_vzdialeny(s, 9, Ukon::prepis(), "/www/a").ok());
    EXPECT_EQ(skontroluj_zamok_vzdialeny(s, 9, Ukon::prepis(), "/tmp/x").chyba(),
              "Zamknutý priečinok /tmp — neprepíšem ho (odomkni ho vo Tarvenidi)");
}

}  // namespace
