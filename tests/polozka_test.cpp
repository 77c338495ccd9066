#include <gtest/gtest.h>

#include <algorithm>

#include "zaklad/polozka.h"
#include "zaklad/text.h"

using namespace tarvenida;

namespace {

std::vector<std::string> mena(const std::vector<Polozka>& v) {
    std::vector<std::string> m;
    for (const auto& p : v) m.push_back(p.nazov);
    return m;
}

Polozka subor(std::string n) { return Polozka{std::move(n), false, 0, 0, "", false}; }
Polozka priecinok(std::string n) { return Polozka{std::move(n), true, 0, 0, "", false}; }

TEST(Polozka, Poradie) {
    struct Pripad {
        std::vector<Polozka> vstup;
        std::vector<std::string> ocakavane;
    };
    const Pripad pripady[] = {
        {{subor("b.txt"), priecinok("Zeta"), subor("A.txt"), subor("a.txt")}, {"Zeta", "A.txt", "a.txt", "b.txt"}},
        {{subor("a.txt"), subor("A.txt")}, {"a.txt", "A.txt"}},
        {{subor("abcd"), subor("abc")}, {"abc", "abcd"}},
        {{subor("Čaj"), subor("zoo")}, {"zoo", "Čaj"}},
        {{subor("ÉCOLE"), subor("école")}, {"ÉCOLE", "école"}},
        {{subor("b"), subor("1"), subor("_"), subor("B")}, {"1", "_", "b", "B"}},
        {{subor("\xff\xfe"), subor("a")}, {"a", "\xff\xfe"}},
        {{}, {}},
    };
    for (const auto& p : pripady) {
        auto v = p.vstup;
        zorad_polozky(v);
        EXPECT_EQ(mena(v), p.ocakavane);
    }
    // Entries with the same key keep the order they came in, however far apart.
    std::vector<Polozka> rovnake;
    for (int i = 0; i < 40; ++i) rovnake.push_back(Polozka{i % 2 ? "a" : "A", i % 5 == 0, uint64_t(i), 0, "", false});
    zorad_polozky(rovnake);
    for (size_t i = 1; i < rovnake.size(); ++i)
        if (rovnake[i].priecinok == rovnake[i - 1].priecinok) EXPECT_LT(rovnake[i - 1].velkost, rovnake[i].velkost);
    // ASCII names (lower-cased without the Unicode tables) sort as the full lower-casing
    // sorts them, mixed with names that need it.
    std::vector<Polozka> ascii;
    for (int c = 1; c < 128; ++c) ascii.push_back(subor(std::string("x") + char(c) + "y"));
    ascii.push_back(subor("xÁy"));
    ascii.push_back(subor("xáz"));
    auto zoradene = ascii;
    zorad_polozky(zoradene);
    std::vector<std::string> ocakavane = mena(ascii);
    std::stable_sort(ocakavane.begin(), ocakavane.end(),
                     [](const std::string& a, const std::string& b) { return male_pismena(a) < male_pismena(b); });
    EXPECT_EQ(mena(zoradene), ocakavane);

    EXPECT_TRUE(porovnaj_polozky(priecinok("z"), subor("a")));
    EXPECT_FALSE(porovnaj_polozky(subor("A"), subor("a")));
}

TEST(Polozka, ZoradovacCezVelaBlokov) {
    // A listing read as it arrives, spread over many of the sorter's blocks, comes out in the
    // same order as the same entries sorted at once: folders first, equal keys in the order
    // they came in (the sizes number the arrival).
    std::vector<Polozka> vstup;
    uint32_t x = 12345;
    for (uint64_t i = 0; i < 10'000; ++i) {
        x = x * 1103515245u + 12345u;
        const std::string mena[] = {"Fotka", "fotka", "súbor", "SÚBOR", "a", "Ä"};
        vstup.push_back(Polozka{mena[(x >> 8) % 6] + std::to_string((x >> 16) % 50), (x >> 4) % 7 == 0, i, 0, "rw-r--r--",
                                false});
    }
    ZoradovacPoloziek z;
    for (const auto& p : vstup) z.pridaj(p);
    EXPECT_EQ(z.pocet(), vstup.size());
    auto zoradene = z.zorad();
    EXPECT_EQ(z.pocet(), 0u);
    auto naraz = vstup;
    zorad_polozky(naraz);
    ASSERT_EQ(zoradene.size(), naraz.size());
    for (size_t i = 0; i < naraz.size(); ++i) {
        EXPECT_EQ(zoradene[i].nazov, naraz[i].nazov) << i;
        EXPECT_EQ(zoradene[i].velkost, naraz[i].velkost) << i;
    }
    auto ocakavane = vstup;
    std::stable_sort(ocakavane.begin(), ocakavane.end(), porovnaj_polozky);
    for (size_t i = 0; i < naraz.size(); ++i) EXPECT_EQ(naraz[i].velkost, ocakavane[i].velkost) << i;
    // Every fact of an entry comes out as it went in, its texts however long (one larger than
    // the sorter's piece of text store among them).
    Polozka odkaz{"l", false, 7, -5, "rwxrwxrwx", true, "a -> b", false, ""};
    Polozka ruraa{"r", false, 0, 18, "", false, "", true, "pomenovaná rúra"};
    Polozka dlhy{std::string(3 << 20, 'x'), true, 18446744073709551615ull, 1, "r--------", false};
    for (int i = 0; i < 3; ++i) z.pridaj(Polozka{std::string(700'000, char('c' + i)), false, 0, 0, "", false});
    z.pridaj(odkaz);
    EXPECT_FALSE(z.ma_odkaz_bez_konca());  // a link with its end, a file without one
    z.pridaj(ruraa);
    z.pridaj(dlhy);
    z.pridaj(Polozka{"bez konca", false, 0, 0, "", true});
    EXPECT_TRUE(z.ma_odkaz_bez_konca());
    auto vsetko = z.zorad();
    EXPECT_FALSE(z.ma_odkaz_bez_konca());
    ASSERT_EQ(vsetko.size(), 7u);
    EXPECT_EQ(vsetko[1].nazov, "bez konca");
    vsetko.erase(vsetko.begin() + 1);
    ASSERT_EQ(vsetko.size(), 6u);
    EXPECT_EQ(zapis_polozku(vsetko[0]), zapis_polozku(dlhy));
    EXPECT_EQ(zapis_polozku(vsetko[4]), zapis_polozku(odkaz));
    EXPECT_EQ(vsetko[4].koniec_odkazu, "a -> b");
    EXPECT_EQ(zapis_polozku(vsetko[5]), zapis_polozku(ruraa));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vsetko[1 + i].nazov, std::string(700'000, char('c' + i)));
    // The sorter serves again once emptied.
    z.pridaj(subor("b"));
    z.pridaj(priecinok("a"));
    EXPECT_EQ(mena(z.zorad()), (std::vector<std::string>{"a", "b"}));
}

TEST(Polozka, Json) {
    EXPECT_EQ(zapis_polozku(Polozka{"a\"b", false, 5, 0, "rw-r--r--", false}),
              R"({"nazov":"a\"b","priecinok":false,"velkost":5,"zmenene":0,"prava":"rw-r--r--"})");
    EXPECT_EQ(zapis_polozku(Polozka{"l", false, 0, -1000, "", true}),
              R"({"nazov":"l","priecinok":false,"velkost":0,"zmenene":-1000,"prava":"","odkaz":true})");
    EXPECT_EQ(zapis_polozky({}), "[]");
    EXPECT_EQ(zapis_strom({{"a/b", false, 18446744073709551615ull}, {"a", true, 0}}),
              R"([{"rel":"a/b","priecinok":false,"velkost":18446744073709551615},{"rel":"a","priecinok":true,"velkost":0}])");
}

}  // namespace

// A listing written straight as its text (the pane's big folders) reads exactly as the tree of
// the same entries written by the serializer: every member, every number's range and every
// string the serializer escapes or mends, in the page's envelope too.
TEST(Polozka, JsonTextomAkoStrom) {
    auto p = [](std::string n, bool d, uint64_t v, int64_t t, std::string pr) { return Polozka{std::move(n), d, v, t, std::move(pr), false}; };
    std::vector<Polozka> riadky = {
        p("a.txt", false, 0, 0, "rw-r--r--"),
        p("Fotka Čísl 0000010.JPG", true, 18446744073709551615ull, 1797469645000, "rwxr-xr-x"),
        p("úvodzovky \" a \\ lomka", false, 1, -1000, ""),
        p("riadiace \x01\x08\t\n\x0c\r\x1f \x7f", false, 9, -9223372036854775807LL - 1, "---------"),
        p("neplatné \xff\xfe a \xc3", false, 2, 3, "\xe2\x82"),
        p("", false, 0, 0, ""),
        p("emoji 😀 a znak ﷽", false, 10, 10, "r"),
    };
    riadky[1].odkaz = true;
    riadky[2].nepresne = true;
    riadky[3].druh = "soket";
    riadky[4].odkaz = true;
    riadky[4].nepresne = true;
    riadky[4].druh = "neznámy \"druh\"";
    for (size_t n = 0; n <= riadky.size(); ++n) {
        const std::vector<Polozka> v(riadky.begin(), riadky.begin() + long(n));
        const std::string strom = zapis_polozky(v);
        const Json text = json_poloziek_textom(v);
        ASSERT_NE(hotovy_text(text), nullptr);
        EXPECT_EQ(zapis(text), strom) << n;
        Json obal = {{"ok", true}, {"hodnota", text}, {"za", {1, "b", nullptr}}};
        EXPECT_EQ(zapis(obal), R"({"ok":true,"hodnota":)" + strom + R"(,"za":[1,"b",null]})") << n;
        auto precitane = citaj_prisne(zapis(text));
        ASSERT_TRUE(precitane.ok()) << precitane.chyba();
        EXPECT_EQ(zapis(*precitane), strom) << n;
    }
    // A view's listing goes either way: entries built, or the sorter's records written
    // straight (every fact of the table, a link's end kept but never shown); each gives the
    // text of the same entries in the listing order.
    riadky[1].koniec_odkazu = "ciel -> dalej";
    const auto zoradene = [](std::vector<Polozka> v) {
        zorad_polozky(v);
        return v;
    };
    const auto zaznamy = [](const std::vector<Polozka>& v) {
        ZoradovacPoloziek z;
        for (const Polozka& x : v) z.pridaj(x);
        return z;
    };
    for (size_t n = 0; n <= riadky.size(); ++n) {
        const std::vector<Polozka> v(riadky.begin(), riadky.begin() + long(n));
        const std::string strom = zapis_polozky(zoradene(v));
        EXPECT_EQ(zapis(json_poloziek_textom(ZoznamNaUkazanie(zoradene(v)))), strom) << n;
        const Json text = json_poloziek_textom(ZoznamNaUkazanie(zaznamy(v)));
        ASSERT_NE(hotovy_text(text), nullptr);
        EXPECT_EQ(zapis(text), strom) << n;
        EXPECT_EQ(zapis_polozky(polozky_zoznamu(ZoznamNaUkazanie(zaznamy(v)))), strom) << n;
    }
    // Many entries: the text is sized once and holds them all, either way.
    std::vector<Polozka> vela;
    for (size_t i = 0; i < 10'000; ++i) vela.push_back(p("položka " + std::to_string(i), i % 7 == 0, i * 3, int64_t(i) * 1000, i % 2 ? "rw-r--r--" : ""));
    EXPECT_EQ(zapis(json_poloziek_textom(vela)), zapis_polozky(vela));
    EXPECT_EQ(zapis(zaznamy(vela).zorad_textom()), zapis_polozky(zoradene(vela)));
    // Only the written text counts as one: a value read from outside never does.
    EXPECT_EQ(hotovy_text(Json::binary({1, 2, 3})), nullptr);
    EXPECT_EQ(hotovy_text(Json("[]")), nullptr);
}
