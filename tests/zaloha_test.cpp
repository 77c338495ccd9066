#include "zaloha.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pomocky.h"

using namespace tarvenida;
using tarvenida::test::citaj_subor;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::Premenna;
using tarvenida::test::zapis_subor;

namespace {

std::vector<uint8_t> bajty(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(uint8_t(x));
    return v;
}

std::vector<uint8_t> rad(int od, int pocet) {
    std::vector<uint8_t> v;
    for (int i = 0; i < pocet; ++i) v.push_back(uint8_t(od + i));
    return v;
}

// ---------------------------------------------------------------- hex

TEST(Hex, TextJeMalymiPismenami) {
    EXPECT_EQ(hex_text(bajty({})), "");
    EXPECT_EQ(hex_text(bajty({0x00, 0x0f, 0xa0, 0xff})), "000fa0ff");
}

TEST(Hex, Dekodovanie) {
    struct Pripad {
        std::string text;
        std::optional<std::vector<uint8_t>> bajty;
    };
    const Pripad tabulka[] = {
        {"", std::vector<uint8_t>{}},
        {"00ff", bajty({0x00, 0xff})},
        {"A0fF", bajty({0xa0, 0xff})},
        {"0", std::nullopt},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {"g0", std::nullopt},
        {" 0", std::nullopt},
        {"0x", std::nullopt},
        {"+1", std::nullopt},
        {"\xc3\xa1" "0", std::nullopt},  // two bytes of one non-ASCII letter, then a digit
        {"\xc3\xa1", std::nullopt},
        {std::string("0\0", 2), std::nullopt},
    };
    for (const auto& p : tabulka) {
        auto v = dekoduj_hex(p.text);
        if (p.bajty) {
            ASSERT_TRUE(v.ok()) << p.text;
            EXPECT_EQ(*v, *p.bajty) << p.text;
        } else {
            ASSERT_FALSE(v.ok()) << p.text;
            EXPECT_EQ(v.chyba(), "poškodená záloha") << p.text;
        }
    }
}

// ---------------------------------------------------------------- the password block

// Computed once outside this program (Python's hashlib.pbkdf2_hmac with 310000 iterations and
// the cryptography package's AESGCM), so a change to the format cannot pass unnoticed.
const std::string kHesloVzoru = "heslo-zálohy";
const std::vector<uint8_t> kSolVzoru = rad(0x00, 16);
const std::vector<uint8_t> kNonceVzoru = rad(0xa0, 12);
const std::string kMapaVzoru = R"({"p1":"tajné","p2":"x\"y"})";
const std::string kDataVzoru =
    "f7197ffb1d5ee29344ec7bed4ff1b48677466973e8898269d386909770d9df9b85f61a6ff6cee257451839";

TEST(BlokHesiel, ZnamyVzor) {
    auto h = zapecat_hesla(kHesloVzoru, kSolVzoru, kNonceVzoru, kMapaVzoru);
    ASSERT_TRUE(h.ok()) << h.chyba();
    EXPECT_EQ(h->sol, "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(h->nonce, "a0a1a2a3a4a5a6a7a8a9aaab");
    EXPECT_EQ(h->data, kDataVzoru);

    TajnyText plaintext;
    auto o = otvor_hesla(Hesla{h->sol, h->nonce, kDataVzoru}, kHesloVzoru, plaintext);
    ASSERT_TRUE(o.ok()) << o.chyba();
    EXPECT_EQ(plaintext.text(), kMapaVzoru);
    auto m = citaj_mapu_hesiel(plaintext.text());
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->velkost(), 2u);
    EXPECT_EQ(*m->najdi("p1"), "tajné");
    EXPECT_EQ(*m->najdi("p2"), "x\"y");
}

TEST(BlokHesiel, PrazdnaMapaMa36Cifier) {
    auto h = zapecat_hesla(kHesloVzoru, kSolVzoru, kNonceVzoru, "{}");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->data, "f7464df10d7791bbeab174c878bb5622a125");
}

// Every way a block can fail to open, with the text each must give.
TEST(BlokHesiel, ChybyOtvorenia) {
    const std::string sol = hex_text(kSolVzoru), nonce = hex_text(kNonceVzoru);
    std::string pretocena_znacka = kDataVzoru;
    pretocena_znacka.back() = pretocena_znacka.back() == '0' ? '1' : '0';
    std::string pretoceny_text = kDataVzoru;
    pretoceny_text[0] = pretoceny_text[0] == '0' ? '1' : '0';
    struct Pripad {
        const char* opis;
        Hesla h;
        std::string heslo;
        std::string chyba;
    };
    const Pripad tabulka[] = {
        {"nesprávne heslo", {sol, nonce, kDataVzoru}, "heslo-zalohy", "Nesprávne heslo zálohy."},
        {"iná normalizácia hesla", {sol, nonce, kDataVzoru}, "heslo-za\xcc\x81lohy", "Nesprávne heslo zálohy."},
        {"pretočená značka", {sol, nonce, pretocena_znacka}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"pretočený šifrový text", {sol, nonce, pretoceny_text}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"skrátené dáta", {sol, nonce, kDataVzoru.substr(0, kDataVzoru.size() - 2)}, kHesloVzoru,
         "Nesprávne heslo zálohy."},
        {"dáta kratšie ako značka", {sol, nonce, kDataVzoru.substr(0, 30)}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"prázdne dáta", {sol, nonce, ""}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"iná soľ", {hex_text(rad(1, 16)), nonce, kDataVzoru}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"prázdna soľ", {"", nonce, kDataVzoru}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"zlá soľ", {sol + "0", nonce, kDataVzoru}, kHesloVzoru, "poškodená záloha"},
        {"nonce 11 bajtov", {sol, nonce.substr(0, 22), kDataVzoru}, kHesloVzoru, "poškodená záloha"},
        {"nonce 13 bajtov", {sol, nonce + "00", kDataVzoru}, kHesloVzoru, "poškodená záloha"},
        {"nonce nie je hex", {sol, "zz" + nonce.substr(2), kDataVzoru}, kHesloVzoru, "poškodená záloha"},
        {"dáta s nie-ASCII znakom", {sol, nonce, kDataVzoru.substr(2) + "é"}, kHesloVzoru, "poškodená záloha"},
        {"dáta nepárnej dĺžky", {sol, nonce, kDataVzoru + "0"}, kHesloVzoru, "poškodená záloha"},
    };
    for (const auto& p : tabulka) {
        TajnyText plaintext;
        auto o = otvor_hesla(p.h, p.heslo, plaintext);
        ASSERT_FALSE(o.ok()) << p.opis;
        EXPECT_EQ(o.chyba(), p.chyba) << p.opis;
        EXPECT_EQ(plaintext.text(), "") << p.opis;
    }
}

TEST(BlokHesiel, MapaHesiel) {
    struct Pripad {
        std::string text;
        std::optional<std::map<std::string, std::string>> mapa;
    };
    using M = std::map<std::string, std::string>;
    const Pripad tabulka[] = {
        {"{}", M{}},
        {R"({"a":"1","b":""})", M{{"a", "1"}, {"b", ""}}},
        {R"({"a":"1","a":"2"})", M{{"a", "2"}}},
        {R"( {"a":"\u00e9"} )", M{{"a", "é"}}},
        {R"({"a":1})", std::nullopt},
        {R"({"a":null})", std::nullopt},
        {R"({"a":["x"]})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"("a")", std::nullopt},
        {R"({"a":"1"} x)", std::nullopt},
        {R"({"a":"1")", std::nullopt},
        {"{\"a\":\"\xff\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& p : tabulka) {
        auto m = citaj_mapu_hesiel(p.text);
        if (!p.mapa) {
            ASSERT_FALSE(m.ok()) << p.text;
            EXPECT_EQ(m.chyba(), "poškodená záloha") << p.text;
            continue;
        }
        ASSERT_TRUE(m.ok()) << p.text;
        EXPECT_EQ(m->velkost(), p.mapa->size()) << p.text;
        for (const auto& [id, heslo] : *p.mapa) {
            ASSERT_TRUE(m->najdi(id)) << p.text;
            EXPECT_EQ(*m->najdi(id), heslo) << p.text;
        }
    }
}

// What the writer puts into the block must read back as the same map, whatever the texts hold.
TEST(BlokHesiel, ZapisMapySaPrecitaRovnako) {
    MapaHesiel m;
    const std::pair<std::string, std::string> polozky[] = {
        {"1", "obyčajné"}, {"úvodzovka\"", "lomka\\"}, {"riadky", "a\nb\r\tc\b\f"}, {"riadiace", std::string("\x01\x1f\x7f", 3)},
        {"prázdne", ""}, {"zlé UTF-8", "a\xff" "b"},
    };
    for (const auto& [id, heslo] : polozky) m.nastav(id, heslo);
    TajnyText text;
    m.zapis_do(text);
    auto spat = citaj_mapu_hesiel(text.text());
    ASSERT_TRUE(spat.ok()) << text.text();
    EXPECT_EQ(spat->velkost(), m.velkost());
    for (const auto& [id, heslo] : polozky) {
        ASSERT_TRUE(spat->najdi(id)) << id;
        EXPECT_EQ(*spat->najdi(id), id == "zlé UTF-8" ? "a\xef\xbf\xbd" "b" : heslo) << id;
    }
    MapaHesiel prazdna;
    prazdna.zapis_do(text);
    EXPECT_EQ(text.text(), "{}");
}

TEST(BlokHesiel, DveZapecatiaSaLisia) {
    // The writer draws salt and nonce anew each time; two draws never repeat.
    auto a = zapecat_hesla("x", rad(0, 16), rad(0, 12), "{}");
    auto b = zapecat_hesla("x", rad(1, 16), rad(0, 12), "{}");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->data, b->data);
}

// ---------------------------------------------------------------- vytvorene

TEST(Vytvorene, TvarCasu) {
    using namespace std::chrono;
    Premenna tz("TZ", "UTC");
    tzset();
    const auto zaklad = system_clock::time_point(seconds(1765711800));  // 2025-12-14 11:30:00 UTC
    struct Pripad {
        nanoseconds navyse;
        const char* text;
    };
    const Pripad tabulka[] = {
        {nanoseconds(0), "2025-12-14T11:30:00+00:00"},
        {milliseconds(120), "2025-12-14T11:30:00.120+00:00"},
        {microseconds(120500), "2025-12-14T11:30:00.120500+00:00"},
        {nanoseconds(120500001), "2025-12-14T11:30:00.120500001+00:00"},
        {nanoseconds(1), "2025-12-14T11:30:00.000000001+00:00"},
        {seconds(1), "2025-12-14T11:30:01+00:00"},
    };
    for (const auto& p : tabulka)
        EXPECT_EQ(text_vytvorene(time_point_cast<system_clock::duration>(zaklad + p.navyse)), p.text);
    {
        Premenna bratislava("TZ", "Europe/Bratislava");
        tzset();
        EXPECT_EQ(text_vytvorene(zaklad), "2025-12-14T12:30:00+01:00");
        Premenna newfoundland("TZ", "America/St_Johns");
        tzset();
        EXPECT_EQ(text_vytvorene(zaklad), "2025-12-14T08:00:00-03:30");
    }
    tzset();
}

// ---------------------------------------------------------------- writing

TEST(ZapisSuboru, NahradiStarySuborCely) {
    DocasnyPriecinok d;
    const auto cesta = (d.cesta() / "záloha.json").string();
    zapis_subor(cesta, std::string(10000, 'x'));
    ::chmod(cesta.c_str(), 0600);
    ASSERT_TRUE(zapis_subor_nahradou(cesta, "novy").ok());
    EXPECT_EQ(citaj_subor(cesta), "novy");
    struct stat st{};
    ASSERT_EQ(::stat(cesta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.cesta()), {}), 1);
}

TEST(ZapisSuboru, OdkazSaSleduje) {
    DocasnyPriecinok d;
    const auto skutocny = d.cesta() / "skutocny.json";
    zapis_subor(skutocny, "stary");
    std::filesystem::create_symlink(skutocny, d.cesta() / "odkaz.json");
    ASSERT_TRUE(zapis_subor_nahradou((d.cesta() / "odkaz.json").string(), "novy").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(d.cesta() / "odkaz.json"));
    EXPECT_EQ(citaj_subor(skutocny), "novy");
}

TEST(ZapisSuboru, ChybyNesuCestuAkoPrisla) {
    DocasnyPriecinok d;
    const auto nie = (d.cesta() / "nie" / "z.json").string();
    auto r = zapis_subor_nahradou(nie, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), nie + ": No such file or directory (os error 2)");

    // A file:// text is a relative path of that very text.
    auto u = zapis_subor_nahradou("file:///nikde/z.json", "x");
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.chyba(), "file:///nikde/z.json: No such file or directory (os error 2)");

    // A folder in the way: the write fails and the folder stays.
    std::filesystem::create_directory(d.cesta() / "priecinok");
    const auto pr = (d.cesta() / "priecinok").string();
    auto p = zapis_subor_nahradou(pr, "x");
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.chyba().rfind(pr + ": ", 0), 0u) << p.chyba();
    EXPECT_TRUE(std::filesystem::is_directory(pr));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.cesta()), {}), 1);

    auto prazdna = zapis_subor_nahradou("", "x");
    ASSERT_FALSE(prazdna.ok());
    EXPECT_EQ(prazdna.chyba(), ": No such file or directory (os error 2)");
}

// A write that fails half-way leaves the good backup that was there, and no stray sibling.
TEST(ZapisSuboru, ZlyhanyZapisNechaStaruZalohu) {
    DocasnyPriecinok d;
    const auto cesta = (d.cesta() / "z.json").string();
    zapis_subor(cesta, "dobra zaloha");
    // The file size limit cuts the write off after 100 bytes.
    auto stary = std::signal(SIGXFSZ, SIG_IGN);
    rlimit povodny{};
    ::getrlimit(RLIMIT_FSIZE, &povodny);
    rlimit maly = povodny;
    maly.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &maly), 0);
    auto r = zapis_subor_nahradou(cesta, std::string(5000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &povodny);
    std::signal(SIGXFSZ, stary);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), cesta + ": File too large (os error 27)");
    EXPECT_EQ(citaj_subor(cesta), "dobra zaloha");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.cesta()), {}), 1);
}

}  // namespace
