#include <gtest/gtest.h>

#include "zaklad/polozka.h"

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
    EXPECT_TRUE(porovnaj_polozky(priecinok("z"), subor("a")));
    EXPECT_FALSE(porovnaj_polozky(subor("A"), subor("a")));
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
