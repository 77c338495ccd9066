#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pomocky.h"
#include "zaklad/subor.h"

using namespace tarvenida;

TEST(Subor, AtomickyZapisNahradiCelySubor) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "a.json";
    test::zapis_subor(p, "stare a dlhsie");
    ASSERT_TRUE(zapis_atomicky(p, "nove", 0600).ok());
    EXPECT_EQ(test::citaj_subor(p), "nove");
    EXPECT_FALSE(std::filesystem::exists(d.cesta() / "a.json.tmp"));
    struct stat st{};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Subor, ZlyhanyZapisNechaPovodny) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "chyba" / "a.json";  // the folder is missing
    auto r = zapis_atomicky(p, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.chyba().find("(os error 2)"), std::string::npos) << r.chyba();
}

TEST(Subor, PoskodenySaOdlozi) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "profily.json";
    test::zapis_subor(p, "{nie json");
    EXPECT_TRUE(odloz_poskodeny(p).ok());
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny"), "{nie json");
    EXPECT_FALSE(citaj_cely(p).has_value());
}

TEST(Subor, NeodlozenyPoskodenyJeChyba) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "profily.json";
    test::zapis_subor(p, "{nie json");
    // A folder in the way of the aside copy: the move fails even for root.
    std::filesystem::create_directories(d.cesta() / "profily.json.poskodeny");
    test::zapis_subor(d.cesta() / "profily.json.poskodeny" / "x", "");
    auto r = odloz_poskodeny(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), p.string() + ": súbor sa nedá prečítať ani odložiť bokom");
    EXPECT_EQ(test::citaj_subor(p), "{nie json");
}

TEST(Subor, ChybajuciNieJeChybaOdlozenia) {
    test::DocasnyPriecinok d;
    EXPECT_TRUE(odloz_poskodeny(d.cesta() / "nie.json").ok());
}
