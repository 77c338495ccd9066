// The upload's own bookkeeping on an injected clock: step timings and slow steps, the summary
// text, the per-file progress throttle, the temporary name and the exclusion list.
#include <gtest/gtest.h>

#include "claude/nahravanie.h"

using namespace tarvenida;
using namespace std::chrono_literals;

namespace {

class TestHodiny : public Hodiny {
public:
    Cas t = Cas{} + 1000h;
    Cas teraz() override { return t; }
    void spi(Trvanie d) override { t += d; }
};

struct SHodinami : ::testing::Test {
    std::shared_ptr<TestHodiny> h = std::make_shared<TestHodiny>();
    Pristup pravidlo;
    SHodinami() { nastav_hodiny(h); }
    ~SHodinami() override { nastav_hodiny(nullptr); }
};

TEST_F(SHodinami, CasyKrokovAPomaleKroky) {
    PripojeniePristupu pp(pravidlo, "/");
    auto krok = [&](const char* meno, Trvanie d) {
        const Cas z = h->t;
        h->t += d;
        zapis_cas_kroku(pp, "a.txt", meno, z);
    };
    krok("zapis_docasneho", 2400ms);
    krok("zapis_docasneho", 1900ms);
    krok("premenovanie_noveho", 12ms);
    EXPECT_EQ(zapis(zhrn_casy_krokov(pp)),
              R"({"premenovanie_noveho":{"max_ms":12,"pocet":1,"priemer_ms":12},)"
              R"("zapis_docasneho":{"max_ms":2400,"pocet":2,"priemer_ms":2150}})");
    ASSERT_EQ(pp.pomale_kroky.size(), 1u);
    EXPECT_EQ(zapis(pp.pomale_kroky[0]), R"({"cesta":"a.txt","krok":"zapis_docasneho","ms":2400})");
    for (int i = 0; i < 60; ++i) krok("prepis_ciela", 3s);
    EXPECT_EQ(pp.pomale_kroky.size(), 50u);
    EXPECT_EQ(zhrn_casy_krokov(pp)["prepis_ciela"]["pocet"], 60);
}

TEST(Nahravanie, SpravaCasovKrokov) {
    struct Pripad {
        const char* sprava;
        const char* text;
    };
    const Pripad pripady[] = {
        {R"({})", ""},
        {R"({"casy_krokov":{}})", ""},
        {R"({"casy_krokov":{"premenovanie_noveho":{"max_ms":12,"pocet":1,"priemer_ms":12},)"
         R"("zapis_docasneho":{"max_ms":300,"pocet":1,"priemer_ms":300}}})",
         " · kroky: premenovanie_noveho 1× Ø 12 ms max 12 ms, zapis_docasneho 1× Ø 300 ms max 300 ms"},
        {R"({"casy_krokov":{"x":{"pocet":2}}})", " · kroky: x 2× Ø null ms max null ms"},
        {R"({"pomale_kroky":[{"cesta":"a","krok":"k","ms":1},{"cesta":"b","krok":"k","ms":2},{"cesta":"c","krok":"k",)"
         R"("ms":3},{"cesta":"d","krok":"k","ms":4},{"cesta":"e","krok":"k","ms":5},{"cesta":"f","krok":"k","ms":6},)"
         R"({"cesta":7,"ms":7}]})",
         " · pomalé (7): a k 1 ms; b k 2 ms; c k 3 ms; d k 4 ms; e k 5 ms"},
        {R"({"opravene_sftp_odpovede":3})", " · opravené SFTP odpovede servera: 3"},
    };
    for (const auto& p : pripady) EXPECT_EQ(sprava_casov_krokov(citaj_mapu(p.sprava).hodnota()), p.text) << p.sprava;
}

TEST_F(SHodinami, HlasenieSuboruSaStlmi) {
    PripojeniePristupu pp(pravidlo, "/");
    std::vector<uint64_t> hlasene;
    pp.oznam_priebehu = [&](const Akcia& a) { hlasene.push_back(a.hotovo); };
    pp.cas_priebehu = h->t;
    pp.akcia.subor = "a.bin";

    // One chunk that is the whole file: reported once.
    HlasenieSuboru jeden(pp, 100, 1000);
    jeden(100);
    EXPECT_EQ(hlasene, (std::vector<uint64_t>{1100}));

    hlasene.clear();
    HlasenieSuboru viac(pp, 1000, 0);
    viac(100);          // 0 ms after the last report: quiet
    h->t += 100ms;
    viac(200);          // 100 ms: quiet
    h->t += 60ms;
    viac(300);          // 160 ms: reported
    h->t += 10ms;
    viac(400);          // quiet
    viac(1000);         // the last chunk always
    EXPECT_EQ(hlasene, (std::vector<uint64_t>{300, 1000}));
}

TEST(Nahravanie, DocasnyNazovAVypadok) {
    EXPECT_EQ(docasny_nazov("index.php", 4321, 57), ".index.php.tarvenida-4321057.tmp");
    // By the kind the error names: a failed reconnect stops the batch, a refused file whose
    // name holds the words of a lost link does not.
    EXPECT_TRUE(nejde_spojenie(chyba("Nepodarilo sa pripojiť: spojenie odmietnuté", DruhChyby::strata_spojenia)));
    EXPECT_FALSE(nejde_spojenie(chyba("a.txt: Permission denied", DruhChyby::odmietnute)));
    EXPECT_FALSE(nejde_spojenie(chyba("timeout/closed.txt: Permission denied", DruhChyby::odmietnute)));
}

}  // namespace
