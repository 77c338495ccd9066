// The action journal: its file, trimming, the record reader and the two commands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "claude/dennik.h"
#include "claude/spustac.h"
#include "appka/lib.h"
#include "docasny_mount.h"
#include "pomocky.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

using namespace tarvenida;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::Premenna;

namespace {

class Domov : public tarvenida::test::DocasnyDomov {
public:
    std::filesystem::path subor() const { return data() / "claude-dennik.jsonl"; }
    std::string obsah() const { return tarvenida::test::citaj_subor(subor()); }
    void zapis(const std::string& s) const {
        std::filesystem::create_directories(subor().parent_path());
        tarvenida::test::zapis_subor(subor(), s);
    }
};

mcp::Zaznam zaznam(std::string sprava) {
    mcp::Zaznam z;
    z.cas = "2026-01-02 03:04:05";
    z.nastroj = "ftp_zoznam";
    z.sprava = std::move(sprava);
    return z;
}

const std::string NOVY = R"({"cas":"2026-01-02 03:04:05","nastroj":"ftp_zoznam","profil":"","cesta":"","ok":false,"sprava":"novy"})"
                         "\n";

std::string riadok(char c, size_t dlzka, const char* koniec = "\n") { return std::string(dlzka, c) + koniec; }

struct Orezanie {
    const char* nazov;
    std::string pred;
    std::string po;  // before the new line
};

// An append that would take the journal past 2,000,000 bytes first keeps the newest lines
// that fit in 1,000,000 bytes.
TEST(Dennik, OrezaniePodlaTabulky) {
    const size_t n = NOVY.size();
    const Orezanie tabulka[] = {
        {"s novým riadkom presne 2 000 000 bajtov", riadok('a', 1'999'999 - n), riadok('a', 1'999'999 - n)},
        {"nad limit s novým riadkom", riadok('a', 1'000'000) + riadok('b', 999'999, ""),
         riadok('b', 999'999)},
        {"5 riadkov", riadok('a', 400'000) + riadok('b', 400'000) + riadok('c', 400'000) + riadok('d', 400'000) +
                          riadok('e', 400'000),
         riadok('d', 400'000) + riadok('e', 400'000)},
        {"6 riadkov", riadok('a', 400'000) + riadok('b', 400'000) + riadok('c', 400'000) + riadok('d', 400'000) +
                          riadok('e', 400'000) + riadok('f', 1),
         riadok('d', 400'000) + riadok('e', 400'000) + riadok('f', 1)},
        // A line over the bound by itself is dropped alone: the older lines that fit stay.
        {"malý riadok za veľkým", riadok('a', 1'999'900) + riadok('b', 10), riadok('b', 10)},
        {"veľký poškodený riadok medzi záznamami",
         riadok('a', 300'000) + riadok('b', 300'000) + riadok('x', 1'300'000) + riadok('c', 300'000),
         riadok('a', 300'000) + riadok('b', 300'000) + riadok('c', 300'000)},
        {"staršie riadky len kým sa zmestia",
         riadok('a', 500'000) + riadok('b', 500'000) + riadok('x', 1'300'000) + riadok('c', 300'000),
         riadok('b', 500'000) + riadok('c', 300'000)},
        {"jeden riadok bez LF", riadok('a', 2'000'001, ""), ""},
        {"CRLF a prázdny riadok", riadok('a', 700'000, "\r\n") + riadok('b', 700'000, "\r\n") + "\r\n" +
                                      riadok('c', 700'000, "\r\n"),
         "\n" + riadok('c', 700'000)},
        // The trim works on lines, whatever their bytes: a damaged one is kept or dropped as a line.
        {"neplatné UTF-8 na jednom riadku", riadok('a', 1'000'000) + "x\xffy\n" + riadok('b', 999'990),
         "x\xffy\n" + riadok('b', 999'990)},
        {"neplatné UTF-8 v staršej polovici", riadok('a', 1'000'000, "\xff\n") + riadok('b', 999'990),
         riadok('b', 999'990)},
        // A record is never glued onto a line a crash left without its line feed.
        {"posledný riadok bez LF", riadok('a', 10, ""), riadok('a', 10)},
        {"posledný riadok bez LF s neplatným bajtom", "{\"id\":5,\xff", "{\"id\":5,\xff\n"},
    };
    for (const auto& p : tabulka) {
        Domov d;
        d.zapis(p.pred);
        zapis_do_dennika(zaznam("novy"));
        const std::string obsah = d.obsah();
        EXPECT_EQ(obsah.size(), p.po.size() + NOVY.size()) << p.nazov;
        EXPECT_TRUE(obsah == p.po + NOVY) << p.nazov;
    }
}

// Each text of a record has its cap, so one call with huge arguments cannot push the
// earlier records out.
TEST(Dennik, TextyZaznamuMajuStrop) {
    Domov d;
    for (int i = 0; i < 160; ++i) zapis_do_dennika(zaznam("skôr " + std::to_string(i)));
    mcp::Zaznam velky = zaznam(std::string(5000, 's'));
    velky.cesta = std::string(1'000'000, 'c');
    velky.lokalna = "/" + std::string(1'000'000, 'l');
    velky.profil = std::string(3000, 'p');
    velky.zamknute.assign(500, std::string(5000, 'z'));
    for (int i = 0; i < 8; ++i) zapis_do_dennika(velky);

    const std::string o = d.obsah();
    EXPECT_LT(o.size(), NAJVACSI_DENNIK);
    const auto riadky = riadky_dennika(o);
    ASSERT_EQ(riadky.size(), 168u);
    for (int i = 0; i < 160; ++i) EXPECT_EQ(citaj_zaznam(riadky[size_t(i)])->sprava, "skôr " + std::to_string(i));
    auto z = citaj_zaznam(riadky.back());
    ASSERT_TRUE(z);
    EXPECT_EQ(z->cesta, std::string(NAJDLHSI_TEXT_ZAZNAMU - 1, 'c') + "…");
    EXPECT_EQ(z->lokalna, "/" + std::string(NAJDLHSI_TEXT_ZAZNAMU - 2, 'l') + "…");
    EXPECT_EQ(z->profil, std::string(NAJDLHSI_TEXT_ZAZNAMU - 1, 'p') + "…");
    EXPECT_EQ(z->sprava, std::string(NAJDLHSIA_SPRAVA, 's'));
    ASSERT_EQ(z->zamknute.size(), NAJVIAC_ZNAKOV_ZAMKNUTYCH / NAJDLHSI_TEXT_ZAZNAMU);
    EXPECT_EQ(z->zamknute[0], std::string(NAJDLHSI_TEXT_ZAZNAMU - 1, 'z') + "…");
    velky.zamknute.assign(500, "z");
    EXPECT_EQ(obmedz_zaznam(velky).zamknute.size(), NAJVIAC_ZAMKNUTYCH_V_ZAZNAME);
    // A text at the cap stays whole, by characters, not bytes.
    std::string tisic_c;
    for (size_t i = 0; i < NAJDLHSI_TEXT_ZAZNAMU; ++i) tisic_c += "č";
    velky.cesta = tisic_c;
    EXPECT_EQ(obmedz_zaznam(velky).cesta, tisic_c);
    velky.cesta += "ž";
    EXPECT_EQ(obmedz_zaznam(velky).cesta, tisic_c.substr(0, tisic_c.size() - 2) + "…");
}

TEST(Dennik, PrvyZapisVytvoriPriecinokASuborLenPreVlastnika) {
    Domov d;
    ASSERT_FALSE(std::filesystem::exists(d.subor().parent_path()));
    novy_zaznam("tarvenida", "", "", true, "nastavenia prístupu zmenené v appke");
    auto z = citaj_zaznam(d.obsah().substr(0, d.obsah().size() - 1));
    ASSERT_TRUE(z);
    EXPECT_EQ(z->sprava, "nastavenia prístupu zmenené v appke");
    EXPECT_EQ(z->cas.size(), 19u);
    EXPECT_EQ(zapis(zaznam_json(*z)).find("\"id\""), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat(d.subor().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Dennik, SpravaSaOrezavaPoZnakoch) {
    std::string dve_tisic_c;
    for (int i = 0; i < 2000; ++i) dve_tisic_c += "č";
    const std::pair<std::string, std::string> tabulka[] = {
        {std::string(2001, 'x'), std::string(2000, 'x')},
        {std::string(2000, 'x'), std::string(2000, 'x')},
        {dve_tisic_c, dve_tisic_c},
        {dve_tisic_c + "ž", dve_tisic_c},
        {"", ""},
    };
    for (const auto& [sprava, ulozena] : tabulka) {
        Domov d;
        novy_zaznam("ftp_citaj", "p", "c", false, sprava);
        const std::string o = d.obsah();
        auto z = citaj_zaznam(std::string_view(o).substr(0, o.size() - 1));
        ASSERT_TRUE(z);
        EXPECT_EQ(z->sprava, ulozena);
    }
}

struct Citanie {
    std::string riadok;
    std::optional<std::string> zapisane;  // the record written back, or unreadable
};

TEST(Dennik, CitanieRiadkaPodlaTabulky) {
    const std::string zaklad = R"("cas":"c","nastroj":"n","profil":"p","cesta":"x","ok":true,"sprava":"s")";
    const std::string ako_zapisany = "{" + zaklad + "}";
    const Citanie tabulka[] = {
        {ako_zapisany, ako_zapisany},
        {" \t{" + zaklad + "}\r ", ako_zapisany},
        {R"({"sprava":"s","ok":true,"cesta":"x","profil":"p","nastroj":"n","cas":"c"})", ako_zapisany},
        {"{" + zaklad + R"(,"iny":[1,{"a":2}]})", ako_zapisany},
        {"{" + zaklad + R"(,"id":0,"lokalna":"","stav":"","bajtov":null,"trvanie_ms":null,"zamknute":[]})", ako_zapisany},
        {"{" + zaklad + R"(,"zamknute":["a","b"],"trvanie_ms":0,"bajtov":18446744073709551615,"stav":"zamknute","lokalna":"/l","id":9})",
         "{" + zaklad + R"(,"id":9,"lokalna":"/l","stav":"zamknute","bajtov":18446744073709551615,"trvanie_ms":0,"zamknute":["a","b"]})"},
        {R"(["c","n","p","x",true,"s"])", ako_zapisany},
        {R"(["c","n","p","x",true,"s",3,"/l","ok",null,5,["z"]])",
         "{" + zaklad + R"(,"id":3,"lokalna":"/l","stav":"ok","trvanie_ms":5,"zamknute":["z"]})"},
        {R"(["c","n","p","x",true])", std::nullopt},
        {R"(["c","n","p","x",true,"s",3,"/l","ok",null,5,["z"],1])", std::nullopt},
        {R"({"cas":"c","nastroj":"n","profil":"p","cesta":"x","ok":true})", std::nullopt},
        {"{" + zaklad + R"(,"id":-1})", std::nullopt},
        {"{" + zaklad + R"(,"id":1.0})", std::nullopt},
        {"{" + zaklad + R"(,"id":null})", std::nullopt},
        {"{" + zaklad + R"(,"id":18446744073709551616})", std::nullopt},
        {"{" + zaklad + R"(,"bajtov":"5"})", std::nullopt},
        {"{" + zaklad + R"(,"zamknute":[1]})", std::nullopt},
        {"{" + zaklad + R"(,"lokalna":null})", std::nullopt},
        {"{" + zaklad + R"(,"cas":"d"})", std::nullopt},
        {"{" + zaklad + R"(,"x":1,"x":2})", std::nullopt},
        {R"({"cas":"c","nastroj":"n","profil":"p","cesta":"x","ok":"true","sprava":"s"})", std::nullopt},
        {R"({"cas":5,"nastroj":"n","profil":"p","cesta":"x","ok":true,"sprava":"s"})", std::nullopt},
        {ako_zapisany + " {}", std::nullopt},
        {ako_zapisany + "x", std::nullopt},
        {"\"text\"", std::nullopt},
        {"", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : tabulka) {
        auto z = citaj_zaznam(c.riadok);
        EXPECT_EQ(z.has_value(), c.zapisane.has_value()) << c.riadok;
        if (z && c.zapisane) {
            EXPECT_EQ(zapis(zaznam_json(*z)), *c.zapisane) << c.riadok;
        }
    }
}

TEST(Dennik, ZapisJeKompaktny) {
    mcp::Zaznam z = zaznam("\"\\\b\t\n\f\r\x01\x1f\x7f á/");
    z.zamknute = {"a"};
    EXPECT_EQ(zapis(zaznam_json(z)),
              R"({"cas":"2026-01-02 03:04:05","nastroj":"ftp_zoznam","profil":"","cesta":"","ok":false,"sprava":"\"\\\b\t\n\f\r\u0001\u001f)"
              "\x7f"
              R"( á/","zamknute":["a"]})");
}

Json prikaz(const std::string& meno, Json argumenty, bool& ok) {
    Json vysledok;
    std::string chyba;
    EXPECT_TRUE(vybav_prikaz(meno, std::move(argumenty), [&](Vysledok<Json> v) {
        ok = v.ok();
        if (v.ok())
            vysledok = v.hodnota();
        else
            vysledok = v.chyba();
    }));
    return vysledok;
}

TEST(Dennik, PrikazClaudeDennik) {
    Domov d;
    std::string obsah;
    for (int i = 0; i < 305; ++i) {
        obsah += zapis(zaznam_json(zaznam(std::to_string(i)))) + "\n";
        if (i == 300) obsah += "\n{zle}\n" R"({"cas":"c","nastroj":"n","profil":"p","cesta":"x","ok":true})" "\n";
    }
    d.zapis(obsah);
    struct P {
        Json argumenty;
        size_t pocet;
        std::string najnovsia;
    };
    const P tabulka[] = {
        {Json::object(), 300, "304"},
        {Json{{"pocet", nullptr}}, 300, "304"},
        {Json{{"pocet", 0}}, 0, ""},
        {Json{{"pocet", 6}}, 6, "304"},
        {Json{{"pocet", 1000}}, 305, "304"},
    };
    for (const auto& p : tabulka) {
        bool ok = false;
        Json j = prikaz("claude_dennik", p.argumenty, ok);
        ASSERT_TRUE(ok) << j;
        ASSERT_EQ(j.size(), p.pocet) << p.argumenty;
        if (p.pocet) {
            EXPECT_EQ(j[0]["sprava"], p.najnovsia);
            // The unreadable lines do not count: the sixth record is 299.
            if (p.pocet >= 6) {
                EXPECT_EQ(j[5]["sprava"], "299");
            }
            EXPECT_EQ(j.back()["sprava"], std::to_string(305 - p.pocet));
        }
    }
    bool ok = true;
    Json chyba = prikaz("claude_dennik", Json{{"pocet", -1}}, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(chyba.get<std::string>().starts_with("invalid args `pocet` for command `claude_dennik`: ")) << chyba;
    chyba = prikaz("claude_dennik", Json{{"pocet", "5"}}, ok);
    EXPECT_FALSE(ok);
}

// Action ids start at 1 in every run: a new run numbers its actions past the journal's
// highest id, so its rows never share an id (the window's key for a row) with earlier runs'.
TEST(Dennik, CislaAkciiPokracujuZaDennikom) {
    constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
    auto s_id = [](uint64_t id, const char* sprava) {
        mcp::Zaznam z = zaznam(sprava);
        z.id = id;
        return zapis(zaznam_json(z)) + "\n";
    };
    const std::string dva_behy = s_id(1, "a") + s_id(2, "b") + s_id(3, "c") + s_id(1, "d") + s_id(2, "e");
    struct P {
        const char* nazov;
        std::optional<std::string> dennik;  // none: no journal yet
        uint64_t pred;                      // the counter before
        uint64_t po;
    };
    const P tabulka[] = {
        {"bez denníka", std::nullopt, 1, 1},
        {"prázdny denník", "", 1, 1},
        {"dva behy", dva_behy, 1, 4},
        {"záznamy bez id (nastavenia, appka nebežala)", dva_behy + zapis(zaznam_json(zaznam("x"))) + "\n", 1, 4},
        {"nečitateľný riadok s vyšším id sa nepočíta", dva_behy + R"({"id":99,"sprava":"bez ostatných"})" "\n", 1, 4},
        {"najvyššie id nie je posledné", s_id(41, "a") + s_id(7, "b"), 1, 42},
        // A bad line stands only for itself; one whose text a cut character damaged keeps its id.
        {"riadok, ktorý nie je UTF-8", s_id(5, "a") + "\xff\n", 1, 6},
        {"záznam s neplatným bajtom v texte", s_id(3, "a") + R"({"cas":"c","nastroj":"n","profil":"p","cesta":"x","ok":true,"sprava":")" "\xff" R"(","id":400})" "\n", 1, 401},
        {"odrezaný posledný riadok", s_id(7, "a") + R"({"cas":"2026","nastroj":"ftp_zoznam","ok":true,"id":50)", 1, 8},
        // No id past the last one: the counter is used up rather than wrapped to 1.
        {"najvyššie id je posledné možné", s_id(MAX, "a") + s_id(2, "b"), 1, 0},
        {"o jedno nižšie", s_id(MAX - 1, "a"), 1, MAX},
        {"vyčerpané počítadlo ostáva", dva_behy, 0, 0},
        {"počítadlo už je ďalej", dva_behy, 50, 50},
        {"počítadlo práve na najvyššom id", dva_behy, 3, 4},
    };
    for (const auto& p : tabulka) {
        Domov d;
        if (p.dennik) d.zapis(*p.dennik);
        POCITADLO_AKCII = p.pred;
        pokracuj_v_cislovani_akcii();
        EXPECT_EQ(POCITADLO_AKCII.load(), p.po) << p.nazov;
        // The stored format stays: the journal is only read.
        if (p.dennik) {
            EXPECT_EQ(d.obsah(), *p.dennik) << p.nazov;
        }
    }
    POCITADLO_AKCII = 1;
}

// The ids handed out at the top of the range: the last one, then none, never 0 or 1 again.
TEST(Dennik, CislaAkciiNepretecu) {
    constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
    POCITADLO_AKCII = MAX - 1;
    EXPECT_EQ(dalsie_id_akcie(), MAX - 1);
    EXPECT_EQ(dalsie_id_akcie(), MAX);
    EXPECT_EQ(dalsie_id_akcie(), std::nullopt);
    EXPECT_EQ(dalsie_id_akcie(), std::nullopt);
    EXPECT_EQ(POCITADLO_AKCII.load(), 0u);
    POCITADLO_AKCII = 1;
}

// One bad line of the journal (a byte a crash or a full disk cut, a line cut short, text that
// is no record) stands only for itself: the list shows every good record and says the bad one
// on standard error, the numbering goes on past the highest id, the next record starts a line
// of its own, and a trim still holds the bound.
TEST(Dennik, ZlyRiadokStojiLenZaSeba) {
    auto s_id = [](uint64_t id, const std::string& sprava) { mcp::Zaznam z = zaznam(sprava); z.id = id; return zapis(zaznam_json(z)); };
    struct P {
        const char* nazov;
        std::string zly;  // the bad line, without a line feed
        bool na_konci;    // the journal's last line, without its line feed
        uint64_t dalsie_id;
    };
    const P tabulka[] = {
        {"neplatný bajt", R"({"cas":"c","nastroj":"n","profil":"p","cesta":"x","ok":true,"sprava":")" "\xff" R"(","id":400})", false, 401},
        {"neplatný bajt na konci", R"({"cas":"c","nastroj":"n","profil":"p","cesta":"x","ok":true,"sprava":")" "\xe2\x82", true, 4},
        {"odrezaný posledný riadok", R"({"cas":"2026","nastroj":"ftp_zoznam","ok":true,"id":50)", true, 4},
        {"nie je JSON", "{zle", false, 4},
        {"id nie je číslo", R"({"cas":"c","nastroj":"n","profil":"p","cesta":"x","ok":true,"sprava":"s","id":"9"})", false, 4},
    };
    for (const auto& p : tabulka) {
        Domov d;
        std::string obsah = s_id(1, "a") + "\n" + s_id(2, "b") + "\n";
        if (!p.na_konci) obsah += p.zly + "\n";
        obsah += s_id(3, "c") + "\n";
        if (p.na_konci) obsah += p.zly;
        d.zapis(obsah);

        POCITADLO_AKCII = 1;
        pokracuj_v_cislovani_akcii();
        EXPECT_EQ(POCITADLO_AKCII.load(), p.dalsie_id) << p.nazov;
        zapis_do_dennika([&] { mcp::Zaznam z = zaznam("nová"); z.id = p.dalsie_id; return z; }());
        EXPECT_TRUE(d.obsah().starts_with(obsah)) << p.nazov << ": the bad line stays in the file";

        bool ok = false;
        testing::internal::CaptureStderr();
        const Json zoznam = prikaz("claude_dennik", Json{{"pocet", 50}}, ok);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << p.nazov;
        std::vector<std::string> spravy;
        for (const auto& z : zoznam) spravy.push_back(z["sprava"]);
        EXPECT_EQ(spravy, (std::vector<std::string>{"nová", "c", "b", "a"})) << p.nazov;
        EXPECT_EQ(zoznam[0]["id"], p.dalsie_id) << p.nazov;
        EXPECT_NE(log.find("Tarvenida: denník Claude: riadok „"), std::string::npos) << p.nazov << log;
        EXPECT_NE(log.find("vynechávam ho (v súbore ostáva)"), std::string::npos) << p.nazov << log;

        // Grown past the bound with the bad line among the newer ones: one append trims it.
        std::string velky;
        for (int i = 0; i < 2100; ++i) velky += s_id(uint64_t(10 + i), std::string(900, 'v')) + "\n";
        d.zapis(velky + p.zly + (p.na_konci ? "" : "\n"));
        zapis_do_dennika(zaznam("po orezaní"));
        const std::string po = d.obsah();
        EXPECT_LE(po.size(), NAJVACSI_DENNIK / 2 + NOVY.size() + 16) << p.nazov;
        EXPECT_NE(po.find(p.zly + "\n"), std::string::npos) << p.nazov;
        EXPECT_TRUE(po.ends_with("\"sprava\":\"po orezaní\"}\n")) << p.nazov;
        for (auto r : riadky_dennika(po)) EXPECT_TRUE(r == p.zly || citaj_zaznam(r).has_value()) << p.nazov;
    }
    POCITADLO_AKCII = 1;
}

TEST(Dennik, PrikazVymaz) {
    Domov d;
    bool ok = false;
    EXPECT_EQ(prikaz("claude_dennik_vymaz", Json::object(), ok), Json(nullptr));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(std::filesystem::exists(d.subor()));
    EXPECT_EQ(d.obsah(), "");
    struct stat st{};
    ASSERT_EQ(stat(d.subor().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(prikaz("claude_dennik", Json::object(), ok), Json::array());

    novy_zaznam("a", "", "", true, "x");
    EXPECT_EQ(prikaz("claude_dennik", Json::object(), ok).size(), 1u);
    EXPECT_EQ(prikaz("claude_dennik_vymaz", Json::object(), ok), Json(nullptr));
    EXPECT_EQ(d.obsah(), "");
}

TEST(Dennik, VymazZlyhaSChybouSystemu) {
    Domov d;
    std::filesystem::create_directories(d.subor());  // a folder where the file should be
    bool ok = true;
    Json chyba = prikaz("claude_dennik_vymaz", Json::object(), ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(chyba, d.subor().string() + ": súbor sa nedá zapísať: Is a directory (os error 21)");
}

// Writers racing a trim: the lock keeps every appended line.
TEST(Dennik, SubezneZapisyPocasOrezania) {
    Domov d;
    std::string plny;
    for (int i = 0; i < 4000; ++i) plny += std::string(499, 'p') + "\n";
    ASSERT_EQ(plny.size(), 2'000'000u);
    d.zapis(plny);
    constexpr int VLAKIEN = 8, ZAPISOV = 50;
    std::vector<std::future<void>> vlakna;
    for (int v = 0; v < VLAKIEN; ++v)
        vlakna.push_back(std::async(std::launch::async, [v] {
            for (int i = 0; i < ZAPISOV; ++i) zapis_do_dennika(zaznam(std::to_string(v) + "-" + std::to_string(i)));
        }));
    for (auto& f : vlakna) f.get();
    const std::string obsah = d.obsah();
    std::set<std::string> spravy;
    size_t vyplne = 0;
    for (auto r : riadky_dennika(obsah)) {
        if (auto z = citaj_zaznam(r))
            spravy.insert(z->sprava);
        else
            ++vyplne;
    }
    EXPECT_EQ(spravy.size(), size_t(VLAKIEN * ZAPISOV));
    EXPECT_EQ(vyplne, 2000u) << "exactly one trim";
}

namespace {

mcp::Zaznam akcia(uint64_t id, std::string sprava) {
    mcp::Zaznam z = zaznam(std::move(sprava));
    z.nastroj = "ftp_nahraj";
    z.id = id;
    return z;
}

// The longest record the journal keeps: every text at its cut, made of the characters JSON
// writes longest.
mcp::Zaznam najdlhsi_zaznam() {
    const std::string riadiace(3 * NAJDLHSI_TEXT_ZAZNAMU, '\x01');
    mcp::Zaznam z;
    for (std::string* t : {&z.cas, &z.nastroj, &z.profil, &z.cesta, &z.lokalna, &z.stav}) *t = riadiace;
    z.sprava = std::string(3 * NAJDLHSIA_SPRAVA, '\x01');
    z.id = std::numeric_limits<uint64_t>::max();
    z.bajtov = z.trvanie_ms = std::numeric_limits<uint64_t>::max();
    for (int i = 0; i < 300; ++i) z.zamknute.push_back(std::string(100, '\x01'));
    return z;
}

uint64_t vm_kb(const char* pole) {
    const std::string status = tarvenida::test::citaj_subor("/proc/self/status");
    const auto i = status.find(pole);
    return i == std::string::npos ? 0 : std::stoull(status.substr(i + std::strlen(pole)));
}

}  // namespace

// The record written before a change sets room by for the outcome: on a file system that is
// full afterwards, the outcome (even the longest one) is still written; a record before a
// change that finds no room is refused, naming the journal, and leaves nothing.
TEST(Dennik, ZaznamPredZmenouMaMiestoNaVysledok) {
    EXPECT_LE(zapis(zaznam_json(obmedz_zaznam(najdlhsi_zaznam()))).size() + 1, MIESTO_NA_VYSLEDOK / 2);

    Domov d;
    std::filesystem::create_directories(d.data());
    auto m = tarvenida::test::DocasnyMount::tmpfs(d.data());
    ASSERT_TRUE(m.ok()) << m.chyba();
    ASSERT_TRUE(zapis_zaciatok(akcia(7, "začatá")).ok());
    // Everything else the file system holds taken.
    {
        Fd vypln(::open((d.data() / "vypln").c_str(), O_WRONLY | O_CREAT, 0600));
        const std::string blok(65536, 'x');
        while (::write(*vypln, blok.data(), blok.size()) > 0) {
        }
        char b = 'x';
        while (::write(*vypln, &b, 1) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
    }
    mcp::Zaznam vysledok = najdlhsi_zaznam();
    vysledok.id = 7;
    EXPECT_TRUE(zapis_zaznam(vysledok).ok());

    auto z = zapis_zaciatok(akcia(8, "ďalšia"));
    ASSERT_FALSE(z.ok());
    EXPECT_EQ(z.chyba(), d.subor().string() + ": súbor sa nedá zapísať: No space left on device (os error 28)");
    const Json zoznam = dennik(std::nullopt);
    ASSERT_EQ(zoznam.size(), 1u) << zoznam.dump();
    EXPECT_EQ(zoznam[0]["id"], 7u);
    EXPECT_EQ(zoznam[0]["sprava"], zaznam_json(obmedz_zaznam(vysledok))["sprava"]);
}

// The record of an action that has its outcome is listed once, as its outcome; one without
// (the program ended during it) as itself; records without an id each as themselves.
TEST(Dennik, AkciaSaVypiseRaz) {
    Domov d;
    for (const auto& z : {akcia(1, "1 začatá"), akcia(1, "1 hotová"), akcia(2, "2 začatá"), zaznam("nastavenie"),
                          zaznam("nastavenie"), akcia(3, "3 začatá"), akcia(3, "3 hotová")})
        ASSERT_TRUE(zapis_zaznam(z).ok());
    std::vector<std::string> spravy;
    for (const auto& z : dennik(std::nullopt)) spravy.push_back(z["sprava"]);
    EXPECT_EQ(spravy, (std::vector<std::string>{"3 hotová", "nastavenie", "nastavenie", "2 začatá", "1 hotová"}));
    EXPECT_EQ(dennik(2).size(), 2u);
}

// A process killed at any moment of a trim leaves the journal whole: the old one, or its newest
// part with the new record; never an empty or cut one. A temporary file a kill left is no
// obstacle to the next trim.
TEST(Dennik, ZabitiePocasOrezania) {
    Domov d;
    std::string plny;
    for (int i = 0; i < 4000; ++i) {
        std::string r = zapis(zaznam_json(akcia(uint64_t(i + 1), std::string(350, 'p'))));
        r.resize(499, ' ');
        plny += r + "\n";
    }
    ASSERT_EQ(plny.size(), 2'000'000u);
    const std::string najnovsi = std::string(riadky_dennika(plny).back());
    for (int pokus = 0; pokus < 25; ++pokus) {
        SCOPED_TRACE(pokus);
        d.zapis(plny);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            (void)zapis_zaznam(akcia(5000, "nový"));
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pokus * 250));
        ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        const std::string obsah = d.obsah();
        auto riadky = riadky_dennika(obsah);
        ASSERT_GE(riadky.size(), 1900u) << "journal cut to " << obsah.size() << " bytes";
        size_t zaznamov = 0;
        for (auto r : riadky) zaznamov += citaj_zaznam(r).has_value();
        EXPECT_EQ(zaznamov, riadky.size());
        EXPECT_NE(obsah.find(najnovsi), std::string::npos);
    }
    EXPECT_TRUE(zapis_zaznam(akcia(5001, "po zabitiach")).ok());
    EXPECT_EQ(dennik(1)[0]["sprava"], "po zabitiach");
}

// A journal grown far past every bound (by an older build): its list gives the newest records,
// the next action's id goes on from the highest kept, and a trim reads only the part it keeps.
TEST(Dennik, DennikNadHranicou) {
    Domov d;
    d.zapis("");
    {
        // A hole far past the bounds, then the newest records.
        Fd f(::open(d.subor().c_str(), O_WRONLY));
        ASSERT_EQ(::ftruncate(*f, off_t(512) << 20), 0);
        std::string koniec = "\n";
        for (uint64_t id = 72'320; id <= 72'327; ++id) koniec += zapis(zaznam_json(akcia(id, std::to_string(id)))) + "\n";
        ASSERT_EQ(::pwrite(*f, koniec.data(), koniec.size(), off_t(512) << 20), ssize_t(koniec.size()));
    }
    const Json zoznam = dennik(3);
    ASSERT_EQ(zoznam.size(), 3u) << zoznam.dump();
    EXPECT_EQ(zoznam[0]["id"], 72'327u);
    EXPECT_EQ(zoznam[2]["id"], 72'325u);
    EXPECT_EQ(najvyssie_id_dennika(), 72'327u);
    POCITADLO_AKCII = 1;
    pokracuj_v_cislovani_akcii();
    EXPECT_EQ(dalsie_id_akcie(), std::optional<uint64_t>(72'328));

    const uint64_t pred = vm_kb("VmRSS:");
    tarvenida::test::zapis_subor("/proc/self/clear_refs", "5");
    ASSERT_TRUE(zapis_zaznam(akcia(72'328, "nový")).ok());
    EXPECT_LT(vm_kb("VmHWM:"), pred + 128 * 1024) << "the trim read more than the part it keeps";
    EXPECT_LE(std::filesystem::file_size(d.subor()), NAJVACSI_DENNIK);
    const Json po = dennik(std::nullopt);
    ASSERT_EQ(po.size(), 9u) << po.dump();
    EXPECT_EQ(po[0]["id"], 72'328u);
}

// Another process holding the journal's lock: the record waits a while, then fails naming the
// journal, and is no longer waited for.
TEST(Dennik, DrzanyZamokMaLimit) {
    Domov d;
    d.zapis("");
    const auto povodny = kCakanieNaZamok;
    kCakanieNaZamok = std::chrono::milliseconds(300);
    Fd drzi(::open(d.subor().c_str(), O_RDONLY));
    ASSERT_EQ(::flock(*drzi, LOCK_EX), 0);
    auto w = zapis_zaznam(zaznam("čaká"));
    auto v = vymaz_dennik();
    kCakanieNaZamok = povodny;
    const std::string drzany =
        d.subor().string() + ": súbor drží iný proces Tarvenidy (zámok sa neuvoľnil ani za 0,3 s)";
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.chyba(), drzany);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), drzany);
    drzi.zahod();
    EXPECT_TRUE(zapis_zaznam(zaznam("po uvoľnení")).ok());
    EXPECT_EQ(dennik(std::nullopt).size(), 1u);
}

// One rule for the characters a text may not hold, two sets: the controls alone (paths and
// lock keys, whose names may hold an emoji's joiner or a direction mark), or also whatever
// draws nothing or reorders the rest (a profile's texts).
TEST(Text, RiadiaceZnakyPodlaDruhu) {
    struct P {
        std::string text;
        bool riadiace, neviditelne;
    };
    const P tabulka[] = {
        {"abc á€", false, false},
        {"a\x01", true, true},
        {std::string("a\0b", 3), true, true},
        {"a\x7f", true, true},
        {"nel\u0085", true, true},
        {"a\u009f", true, true},
        {"rodina\u200d", false, true},
        {"\u200bskryté", false, true},
        {"a\u202eb", false, true},
        {"a\u2028b", false, true},
        {"a\u2066b", false, true},
        {"\ufeffa", false, true},
        {"\xc2", false, false},  // cut: not looked at here
    };
    for (const auto& p : tabulka) {
        EXPECT_EQ(ma_riadiace_znaky(p.text, RiadiaceZnaky::len_riadiace), p.riadiace) << ukaz_riadiace(p.text);
        EXPECT_EQ(ma_riadiace_znaky(p.text, RiadiaceZnaky::aj_neviditelne), p.neviditelne) << ukaz_riadiace(p.text);
    }
}

TEST(Text, Utf8AZnaky) {
    const std::pair<std::string, bool> platne[] = {
        {"", true},           {"abc", true},          {std::string("\0", 1), true}, {"á€𝄞", true},
        {"\xc3", false},      {"\xc0\x80", false},    {"\xe0\x80\x80", false},      {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false}, {"\xf8\x88\x80\x80\x80", false}, {"\x80", false}, {"a\xe2\x82", false},
    };
    for (const auto& [s, ok] : platne) EXPECT_EQ(je_utf8(s), ok) << s;
    EXPECT_EQ(orez_na_znaky("a€𝄞b", 3), "a€𝄞");
    EXPECT_EQ(orez_na_znaky("a€𝄞b", 4), "a€𝄞b");
    EXPECT_EQ(orez_na_znaky("a€𝄞b", 9), "a€𝄞b");
    EXPECT_EQ(orez_na_znaky("a€", 0), "");
}

}  // namespace
