#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <vector>

#include "pomocky.h"
#include "zaklad/subor.h"
#include "zaklad/udalosti.h"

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
    // The user learns which file was set aside, and where its copy is.
    std::mutex z;
    std::vector<std::pair<std::string, std::string>> udalosti;
    nastav_prijimac_udalosti([&](const std::string& meno, const std::string& data) {
        std::lock_guard l(z);
        udalosti.emplace_back(meno, data);
    });
    EXPECT_TRUE(odloz_poskodeny(p).ok());
    EXPECT_TRUE(odloz_poskodeny(d.cesta() / "nie-je.json").ok());  // nothing to set aside: no word
    nastav_prijimac_udalosti(nullptr);
    ASSERT_EQ(udalosti.size(), 1u);
    EXPECT_EQ(udalosti[0].first, "ulozisko-odlozene");
    const Json u = Json::parse(udalosti[0].second);
    EXPECT_EQ(u["subor"], p.string());
    EXPECT_EQ(u["odlozeny"], p.string() + ".poskodeny");
    EXPECT_EQ(u["sprava"], "Súbor " + p.string() + " sa nedal prečítať, Tarvenida ho odložila ako " + p.string() +
                               ".poskodeny a začína s prázdnym.");
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny"), "{nie json");
    EXPECT_FALSE(citaj_cely(p).has_value());
}

// Each corrupt file set aside keeps its own copy; none overwrites an earlier one.
TEST(Subor, KazdyOdlozenySaZachova) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "profily.json";
    for (int i = 1; i <= 3; ++i) {
        test::zapis_subor(p, "{zly " + std::to_string(i));
        ASSERT_TRUE(odloz_poskodeny(p).ok()) << i;
        EXPECT_FALSE(std::filesystem::exists(p));
    }
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny"), "{zly 1");
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny-2"), "{zly 2");
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny-3"), "{zly 3");
    // A gap is filled, and anything at a taken name (here a folder) is left alone.
    std::filesystem::remove(d.cesta() / "profily.json.poskodeny-2");
    std::filesystem::create_directory(d.cesta() / "profily.json.poskodeny-4");
    test::zapis_subor(p, "{zly 4");
    ASSERT_TRUE(odloz_poskodeny(p).ok());
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny-2"), "{zly 4");
    test::zapis_subor(p, "{zly 5");
    ASSERT_TRUE(odloz_poskodeny(p).ok());
    EXPECT_TRUE(std::filesystem::is_directory(d.cesta() / "profily.json.poskodeny-4"));
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny-5"), "{zly 5");
}

TEST(Subor, NeodlozenyPoskodenyJeChyba) {
    test::DocasnyPriecinok d;
    // A name so long that only the first aside name fits the file system's limit of 255
    // bytes: with that one taken, no move can succeed, even for root.
    auto p = d.cesta() / (std::string(240, 'p') + ".json");
    test::zapis_subor(p, "{nie json");
    std::filesystem::create_directories(p.string() + ".poskodeny");
    test::zapis_subor(p.string() + ".poskodeny/x", "");
    auto r = odloz_poskodeny(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), p.string() + ": súbor sa nedá prečítať ani odložiť bokom");
    EXPECT_EQ(test::citaj_subor(p), "{nie json");
}

TEST(Subor, ChybajuciNieJeChybaOdlozenia) {
    test::DocasnyPriecinok d;
    EXPECT_TRUE(odloz_poskodeny(d.cesta() / "nie.json").ok());
}

// A store is read whole; a missing one is no error, one that can't be opened or read is.
TEST(Subor, CitanieUloziska) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "s.json";
    auto r = citaj_ulozisko(p);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    const std::string velky(200000, 'x');
    test::zapis_subor(p, velky);
    r = citaj_ulozisko(p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(**r, velky);
    std::filesystem::remove(p);
    std::filesystem::create_directory(p);
    r = citaj_ulozisko(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), p.string() + ": Is a directory (os error 21)");
    auto rura = d.cesta() / "rura";
    ASSERT_EQ(::mkfifo(rura.c_str(), 0600), 0);
    r = citaj_ulozisko(rura);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), rura.string() + ": nie je obyčajný súbor");
}

// The data folder an earlier build kept under ~/Library/Application Support moves to the XDG
// place once, whole, and nothing moves when the new one exists already.
TEST(Subor, StaryDatovyPriecinokSaPresunieRaz) {
    namespace fs = std::filesystem;
    struct Pripad {
        const char* nazov;
        bool stary;
        bool novy_uz_je;
        bool xdg_inde;        // XDG_DATA_HOME on another file system (the move is a copy)
        bool iny_v_library;   // ~/Library holds something of its own
    };
    const Pripad tabulka[] = {
        {"starý sa presunie", true, false, false, false},
        {"nový už je: nič sa nehýbe", true, true, false, false},
        {"bez starého", false, false, false, false},
        {"XDG_DATA_HOME na inom súborovom systéme", true, false, true, false},
        {"~/Library s iným obsahom ostane", true, false, false, true},
    };
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        test::DocasnyDomov d;
        const fs::path library = d.domov() / "Library";
        const fs::path stary = library / "Application Support" / "tarvenida";
        std::optional<test::DocasnyPriecinok> shm;
        std::optional<test::Premenna> xdg;
        if (p.xdg_inde) {
            if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
            shm.emplace();
            const fs::path inde = "/dev/shm" / shm->cesta().filename();
            fs::create_directory(inde);
            xdg.emplace("XDG_DATA_HOME", inde.c_str());
        }
        struct Odstran {
            std::optional<test::DocasnyPriecinok>& shm;
            ~Odstran() {
                if (shm) fs::remove_all("/dev/shm" / shm->cesta().filename());
            }
        } odstran{shm};
        const fs::path novy = cesta_dat();
        if (p.stary) {
            fs::create_directories(stary / "zaloha");
            test::zapis_subor(stary / "profily.json", "[1]");
            ::chmod((stary / "profily.json").c_str(), 0600);
            test::zapis_subor(stary / "zaloha" / "a", "b");
        }
        if (p.iny_v_library) test::zapis_subor(library / "ine", "x");
        if (p.novy_uz_je) {
            fs::create_directories(novy);
            test::zapis_subor(novy / "profily.json", "[2]");
        }

        testing::internal::CaptureStderr();
        EXPECT_EQ(datovy_priecinok(), novy);
        const std::string log = testing::internal::GetCapturedStderr();
        const bool presun = p.stary && !p.novy_uz_je;
        struct stat st{};
        ASSERT_EQ(::stat(novy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        if (presun) {
            EXPECT_EQ(log, "Tarvenida: priečinok s dátami presunutý z " + stary.string() + " do " + novy.string() + "\n");
            EXPECT_EQ(test::citaj_subor(novy / "profily.json"), "[1]");
            EXPECT_EQ(test::citaj_subor(novy / "zaloha" / "a"), "b");
            ASSERT_EQ(::stat((novy / "profily.json").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_FALSE(fs::exists(stary));
            EXPECT_EQ(fs::exists(library), p.iny_v_library) << "a ~/Library left only for the old folder goes";
            EXPECT_FALSE(fs::exists(library / "Application Support"));
        } else {
            EXPECT_EQ(log, "");
            EXPECT_EQ(fs::exists(stary / "profily.json"), p.stary);
            EXPECT_EQ(fs::exists(novy / "profily.json"), p.novy_uz_je);
        }
        // Once only: an old folder appearing later is left where it is.
        fs::create_directories(stary);
        testing::internal::CaptureStderr();
        datovy_priecinok();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(fs::exists(stary));
    }
}
