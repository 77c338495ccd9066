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

// A listing taken over into its JSON (the pane's big folders) is written exactly as one that
// is only read, whatever its size: the entries given up on the way keep their places.
TEST(Polozka, JsonPrevzatehoZoznamu) {
    for (size_t n : {size_t(0), size_t(1), size_t(4095), size_t(10'000)}) {
        std::vector<Polozka> v;
        for (size_t i = 0; i < n; ++i) {
            Polozka p{"polozka s dlhym menom " + std::to_string(i), i % 7 == 0, i * 3, int64_t(i) * 1000,
                      i % 2 ? "rw-r--r--" : "rwxr-xr-x", i % 11 == 0};
            p.nepresne = i % 13 == 0;
            v.push_back(std::move(p));
        }
        const std::string cakane = zapis_polozky(v);
        EXPECT_EQ(zapis(json_poloziek(std::move(v))), cakane) << n;
    }
}
