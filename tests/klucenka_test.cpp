#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <thread>

#include "platforma/klucenka.h"
#include "pomocky.h"

using namespace tarvenida;
using namespace tarvenida::test;
namespace fs = std::filesystem;

namespace {

std::string secret_tool(const std::string& sluzba, const std::string& ucet) {
    auto p = spusti_proces({"/usr/bin/secret-tool", "lookup", "service", sluzba, "account", ucet});
    return p.status == 0 ? p.out : "<" + std::to_string(p.status) + ">";
}

std::string vlastna_cesta() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(Klucenka, SecretServiceUlozCitajNahradZmaz) {
    POTREBUJE_KLUCENKU();
    auto& k = platforma::klucenka();
    const std::string ucet = "profil-\xC4\x8D-" + std::to_string(getpid());
    ASSERT_TRUE(k.uloz("tarvenida", ucet, "tajné heslo").ok());
    EXPECT_EQ(secret_tool("tarvenida", ucet), "tajné heslo");
    EXPECT_EQ(k.citaj("tarvenida", ucet).hodnota(), std::optional<std::string>("tajné heslo"));
    // The same account under another service is another item.
    EXPECT_EQ(k.citaj("tarvenida-narimo", ucet).hodnota(), std::nullopt);
    ASSERT_TRUE(k.uloz("tarvenida", ucet, "druhé").ok());
    EXPECT_EQ(k.citaj("tarvenida", ucet).hodnota(), std::optional<std::string>("druhé"));
    ASSERT_TRUE(k.zmaz("tarvenida", ucet).ok());
    EXPECT_EQ(k.citaj("tarvenida", ucet).hodnota(), std::nullopt);
    EXPECT_EQ(secret_tool("tarvenida", ucet), "<1>");
    EXPECT_TRUE(k.zmaz("tarvenida", ucet).ok());  // nothing there: still fine
    // An item another tool made is found too.
    auto p = spusti_proces({"/usr/bin/secret-tool", "store", "--label=x", "service", "tarvenida", "account", ucet}, "zvonka");
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(k.citaj("tarvenida", ucet).hodnota(), std::optional<std::string>("zvonka"));
    EXPECT_TRUE(k.zmaz("tarvenida", ucet).ok());
}

// Connections read passwords from worker threads while the window saves profiles.
TEST(Klucenka, SecretServiceZViacerychVlakien) {
    POTREBUJE_KLUCENKU();
    auto& k = platforma::klucenka();
    const std::string zaklad = "vlakno-" + std::to_string(getpid()) + "-";
    std::vector<std::thread> vlakna;
    std::atomic<int> chyby{0};
    for (int i = 0; i < 6; ++i) {
        vlakna.emplace_back([&, i] {
            const std::string ucet = zaklad + std::to_string(i);
            for (int kolo = 0; kolo < 5; ++kolo) {
                const std::string heslo = "h" + std::to_string(i * 10 + kolo);
                if (!k.uloz("tarvenida", ucet, heslo).ok()) ++chyby;
                auto c = k.citaj("tarvenida", ucet);
                if (!c.ok() || *c != std::optional<std::string>(heslo)) ++chyby;
            }
            if (!k.zmaz("tarvenida", ucet).ok()) ++chyby;
        });
    }
    for (auto& v : vlakna) v.join();
    EXPECT_EQ(chyby.load(), 0);
}

// Both keychains refuse an empty account: libsecret would store one, and then every lookup
// with an empty id would find it.
TEST(Klucenka, PrazdnyUcetOdmietnuty) {
    DocasnyPriecinok d;
    std::vector<std::shared_ptr<platforma::Klucenka>> klucenky = {platforma::suborova_klucenka(d.cesta() / "t.json")};
    if (ma_klucenku()) klucenky.push_back(std::shared_ptr<platforma::Klucenka>(&platforma::klucenka(), [](auto*) {}));
    for (auto& k : klucenky) {
        EXPECT_EQ(k->uloz("tarvenida", "", "x").chyba(), "účet v kľúčenke nesmie byť prázdny");
        EXPECT_FALSE(k->citaj("tarvenida", "").ok());
        EXPECT_FALSE(k->zmaz("tarvenida", "").ok());
    }
    EXPECT_FALSE(fs::exists(d.cesta() / "t.json"));
}

// With a session bus but nobody owning the Secret Service name, every call is an error that
// says so, never an empty password. Runs in a child on a bus of its own.
TEST(Klucenka, BezSecretServiceJasnaChyba) {
    if (std::getenv("TARVENIDA_TEST_BEZ_SLUZBY")) {
        auto c = platforma::klucenka().citaj("tarvenida", "x");
        ASSERT_FALSE(c.ok());
        EXPECT_TRUE(c.chyba().starts_with("služba Secret Service (kľúčenka) neodpovedá: ")) << c.chyba();
        auto u = platforma::klucenka().uloz("tarvenida", "x", "y");
        ASSERT_FALSE(u.ok());
        EXPECT_TRUE(u.chyba().starts_with("služba Secret Service (kľúčenka) neodpovedá: ")) << u.chyba();
        EXPECT_FALSE(platforma::klucenka().zmaz("tarvenida", "x").ok());
        return;
    }
    Premenna znacka("TARVENIDA_TEST_BEZ_SLUZBY", "1");
    auto p = spusti_proces({"/usr/bin/dbus-run-session",
                            "--config-file=" TARVENIDA_TESTS_DIR "/peers/zbernica-bez-sluzieb.conf", "--", vlastna_cesta(),
                            "--gtest_filter=Klucenka.BezSecretServiceJasnaChyba"}, "", 60);
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    // No bus at all answers just as clearly.
    Premenna bez_zbernice("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvenida-bus");
    Premenna bez_displeja("DISPLAY", nullptr);
    p = spusti_proces({vlastna_cesta(), "--gtest_filter=Klucenka.BezSecretServiceJasnaChyba"}, "", 60);
    EXPECT_EQ(p.status, 0) << p.out << p.err;
}

TEST(Klucenka, SuborovyTrezor) {
    DocasnyPriecinok d;
    fs::path subor = d.cesta() / "trezor.json";
    auto k = platforma::suborova_klucenka(subor);
    EXPECT_EQ(k->citaj("tarvenida", "a").hodnota(), std::nullopt);
    ASSERT_TRUE(k->uloz("tarvenida", "a", "1").ok());
    ASSERT_TRUE(k->uloz("tarvenida-narimo", "a", "2").ok());
    ASSERT_TRUE(k->uloz("tarvenida", "a", "3").ok());
    struct stat st{};
    ASSERT_EQ(stat(subor.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second vault on the same file sees the same items: nothing is cached.
    auto k2 = platforma::suborova_klucenka(subor);
    EXPECT_EQ(k2->citaj("tarvenida", "a").hodnota(), std::optional<std::string>("3"));
    EXPECT_EQ(k2->citaj("tarvenida-narimo", "a").hodnota(), std::optional<std::string>("2"));
    ASSERT_TRUE(k2->zmaz("tarvenida", "a").ok());
    EXPECT_EQ(k->citaj("tarvenida", "a").hodnota(), std::nullopt);
    EXPECT_TRUE(k->zmaz("tarvenida", "a").ok());

    // A damaged vault is an error, and it is left as it was.
    test::zapis_subor(subor, "[{\"sluzba\":");
    EXPECT_FALSE(k->citaj("tarvenida", "a").ok());
    EXPECT_FALSE(k->uloz("tarvenida", "a", "x").ok());
    EXPECT_EQ(test::citaj_subor(subor), "[{\"sluzba\":");
}

}  // namespace
