#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <thread>

#include "appka/lib.h"
#include "claude/pristup.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "skriptovany_ftp.h"
#include "udaje/narimo.h"
#include "udaje/profily.h"

using namespace tarvenida;
using namespace tarvenida::test;
namespace fs = std::filesystem;

namespace {

std::string secret_tool(const std::string& sluzba, const std::string& ucet) {
    auto p = spusti_proces({"/usr/bin/secret-tool", "lookup", "service", sluzba, "account", ucet});
    return p.status == 0 ? p.out : "<" + std::to_string(p.status) + ">";
}

std::string vlastna_cesta() { return fs::read_symlink("/proc/self/exe").string(); }

constexpr std::string_view kKlucenka = "Kľúčenka (Secret Service) sa nedá použiť: ";
const std::string kNedostupna = std::string(kKlucenka) + "neodpovedá (";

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
        EXPECT_TRUE(c.chyba().starts_with(kNedostupna)) << c.chyba();
        auto u = platforma::klucenka().uloz("tarvenida", "x", "y");
        ASSERT_FALSE(u.ok());
        EXPECT_TRUE(u.chyba().starts_with(kNedostupna)) << u.chyba();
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

// A keyring that can't be used, as each command that needs it meets it: the command names the
// keyring, its state and what to do, never "no password" (an empty password sent, a backup
// without passwords, a Claude rule refused for a missing password). The Claude status
// answers anyway, with the keyring's error beside it. Each case runs in a child with a
// session of its own; none has a display, so gnome-keyring's unlock prompt can't be shown.
struct PoruchaKlucenky {
    const char* nazov;
    // The reason in the text: where the user may be asked to unlock (connect, save, backup,
    // Claude's save), and where nobody is asked (Claude's status).
    const char* s_vyzvou;
    const char* bez_vyzvy;
};
const PoruchaKlucenky kPoruchy[] = {
    {"bez-zbernice", "neodpovedá (", "neodpovedá ("},
    {"bez-sluzby", "neodpovedá (", "neodpovedá ("},
    {"zamknuta", "ostala zamknutá (", "je zamknutá"},
    {"poskodena", "jej úložisko sa nedá prečítať", "jej úložisko sa nedá prečítať"},
};

// Locks the session's keyring as a desktop does after a while; unlocking it again needs the
// user's prompt.
void zamkni_klucenku() {
    auto p = spusti_proces({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                            "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                            "['/org/freedesktop/secrets/collection/login']"});
    ASSERT_EQ(p.status, 0) << p.err;
}

void over_poruchu(const PoruchaKlucenky& c) {
    DocasnyDomov d;
    spravuj_stav(std::make_unique<Stav>());
    zaregistruj_profily();
    Profil p;
    p.id = "p";
    p.nazov = "Web";
    p.protokol = "sftp";
    p.host = "127.0.0.1";
    p.port = 9;
    p.pouzivatel = "u";
    ASSERT_TRUE(zapis_profily({p}).ok());
    const std::string nazov = c.nazov;
    ASSERT_TRUE(narimo::uloz_stav_narima({"https://narimo.test", "Narimo", "Ja", "ja@narimo.test", ""}).ok());
    if (nazov == "zamknuta") {
        // The items are there, behind the lock.
        ASSERT_TRUE(platforma::klucenka().uloz("tarvenida", "p", "tajne").ok());
        ASSERT_TRUE(zapis_do_klucenky(UCET_PRISTUPOV, "[]").ok());
        ASSERT_TRUE(platforma::klucenka().uloz("tarvenida-narimo", "token", "t").ok());
        zamkni_klucenku();
    } else if (nazov == "poskodena") {
        zapis_subor(d.cesta() / "trezor.json", "[{\"sluzba\":");
        platforma::nastav_klucenku(platforma::suborova_klucenka(d.cesta() / "trezor.json"));
    }
    auto nazyva = [&](const std::string& text, const char* dovod) {
        return text.starts_with(std::string(kKlucenka) + dovod) && text.find(" — ") != std::string::npos;
    };

    Json login = {{"protokol", "sftp"}, {"host", "127.0.0.1"}, {"port", 9}, {"pouzivatel", "u"}, {"profil_id", "p"}};
    auto pripoj = prikaz("pripoj", {{"p", login}});
    ASSERT_FALSE(pripoj.ok());
    EXPECT_TRUE(nazyva(pripoj.chyba(), c.s_vyzvou)) << "pripoj: " << pripoj.chyba();

    auto uloz = prikaz("profily_uloz", {{"profil", json_profilu(p)}, {"heslo", "nove"}});
    ASSERT_FALSE(uloz.ok());
    EXPECT_TRUE(nazyva(uloz.chyba(), c.s_vyzvou)) << "profily_uloz: " << uloz.chyba();
    // One name of the keyring, not two.
    EXPECT_EQ(uloz.chyba().find("kľúčenka"), std::string::npos) << uloz.chyba();

    const std::string zaloha = (d.cesta() / "zaloha.json").string();
    auto zal = prikaz("zaloha_vytvor", {{"cesta", zaloha}, {"heslo", "heslo zálohy"}});
    ASSERT_FALSE(zal.ok());
    EXPECT_TRUE(nazyva(zal.chyba(), c.s_vyzvou)) << "zaloha_vytvor: " << zal.chyba();
    EXPECT_FALSE(fs::exists(zaloha));
    // A backup without passwords needs no keyring.
    EXPECT_TRUE(prikaz("zaloha_vytvor", {{"cesta", zaloha}}).ok());

    auto stav = prikaz("claude_stav", Json::object());
    ASSERT_TRUE(stav.ok()) << stav.chyba();
    ASSERT_TRUE((*stav)["klucenka_chyba"].is_string()) << zapis(*stav);
    EXPECT_TRUE(nazyva((*stav)["klucenka_chyba"].get<std::string>(), c.bez_vyzvy)) << zapis(*stav);
    EXPECT_TRUE((*stav)["prikaz"].get<std::string>().starts_with("claude mcp add ")) << zapis(*stav);
    EXPECT_EQ((*stav)["pytat_pred_zapisom"], true) << "the tools ask when the flag can't be read";

    Json pristup = {{"profil_id", "p"}, {"nazov", ""}, {"protokol", ""},  {"host", ""},
                    {"port", 0},        {"pouzivatel", ""}, {"koren", "/www"}, {"zapnuty", true}};
    auto claude = prikaz("claude_uloz", {{"pristup", pristup}});
    ASSERT_FALSE(claude.ok());
    EXPECT_TRUE(nazyva(claude.chyba(), c.s_vyzvou)) << "claude_uloz: " << claude.chyba();

    // The pairing's status raises no prompt and reads a token it can't see now as unknown,
    // not as missing: the saved state answers.
    auto narimo = prikaz("narimo_stav", Json::object());
    ASSERT_TRUE(narimo.ok()) << narimo.chyba();
    EXPECT_EQ((*narimo)["pripojene"], true) << zapis(*narimo);

    // A removal the keyring doesn't do is said, with the item it left and the keyring's reason.
    auto zmaz = prikaz("profily_zmaz", {{"id", "p"}});
    ASSERT_FALSE(zmaz.ok());
    const std::string ostalo = "Pripojenie „Web“ je zmazané, ale jeho heslo ostalo v kľúčenke: ";
    EXPECT_TRUE(zmaz.chyba().starts_with(ostalo) && nazyva(zmaz.chyba().substr(ostalo.size()), c.s_vyzvou))
        << "profily_zmaz: " << zmaz.chyba();
    EXPECT_EQ(prikaz("profily_nacitaj", Json::object()).hodnota(), Json::array());
    auto odpoj = prikaz("narimo_odpoj", Json::object());
    ASSERT_FALSE(odpoj.ok());
    const std::string token = "Tarvenida je odpojená od Narima, ale prístupový token Narima ostal v kľúčenke: ";
    EXPECT_TRUE(odpoj.chyba().starts_with(token) && nazyva(odpoj.chyba().substr(token.size()), c.s_vyzvou))
        << "narimo_odpoj: " << odpoj.chyba();
    EXPECT_FALSE(narimo::nacitaj_stav_narima());
}

TEST(Klucenka, PoruchaSaNazyvaVsade) {
    if (const char* porucha = std::getenv("TARVENIDA_TEST_PORUCHA")) {
        for (const auto& c : kPoruchy)
            if (std::string(c.nazov) == porucha) over_poruchu(c);
        return;
    }
    for (const auto& c : kPoruchy) {
        SCOPED_TRACE(c.nazov);
        Premenna znacka("TARVENIDA_TEST_PORUCHA", c.nazov);
        Premenna bez_displeja("DISPLAY", nullptr);
        Premenna bez_waylandu("WAYLAND_DISPLAY", nullptr);
        // A session of the child's own, never the one the other tests share.
        Premenna nova_relacia("_TARVENIDA_V_KLUCENKE", nullptr);
        std::vector<std::string> argv = {vlastna_cesta(), "--gtest_filter=Klucenka.PoruchaSaNazyvaVsade"};
        const std::string nazov = c.nazov;
        std::optional<Premenna> zbernica;
        if (nazov == "bez-zbernice") {
            zbernica.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvenida-bus");
        } else if (nazov == "bez-sluzby") {
            argv.insert(argv.begin(), {"/usr/bin/dbus-run-session",
                                       "--config-file=" TARVENIDA_TESTS_DIR "/peers/zbernica-bez-sluzieb.conf", "--"});
        } else {
            argv.insert(argv.begin(), TARVENIDA_TESTS_DIR "/peers/s-klucenkou");
        }
        auto p = spusti_proces(argv, "", 120);
        EXPECT_EQ(p.status, 0) << p.out << p.err;
        EXPECT_NE(p.out.find("[  PASSED  ] 1 test"), std::string::npos) << p.out;
    }
}

// A keyring without its default collection: a new user's (no login keyring yet) and one whose
// login keyring file is damaged (gnome-keyring then offers only its session collection). A
// saved profile's password is simply not found there: connecting says so and sends no
// password nobody gave; saving one names the missing keyring and what to do. Each case runs
// in a child with a gnome-keyring of its own.
const char* const kBezPredvolenej[] = {"poskodena-login", "bez-predvolenej"};

// A connection that only ends a scripted server's wait for its next client.
int socket_k(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// A scripted server that keeps every login line; it logs in with any password, the empty
// one only when `prazdne` allows it.
std::unique_ptr<test::SkriptovanyFtp> server_prihlaseni(std::atomic<int>& klienti, int kolko, bool prazdne) {
    return std::make_unique<test::SkriptovanyFtp>(
        [&klienti, prazdne](test::SkriptovanyFtp::Klient& k) {
            ++klienti;
            k.posli("220 skript\r\n");
            if (k.prikaz().empty()) return;
            k.posli("331 heslo\r\n");
            const std::string pass = k.prikaz();
            if (!prazdne && (pass == "PASS" || pass == "PASS ")) {
                k.posli("530 prázdne heslo\r\n");
                return;
            }
            k.posli("230 ok\r\n");
            if (!k.odpovedaj_kym("QUIT").empty()) k.posli("221 bye\r\n");
        },
        kolko);
}

Profil profil_servera(uint16_t port) {
    Profil p;
    p.id = "p";
    p.nazov = "Web";
    p.protokol = "ftp";
    p.host = "127.0.0.1";
    p.port = port;
    p.pouzivatel = "u";
    return p;
}

void over_bez_predvolenej() {
    DocasnyDomov d;
    spravuj_stav(std::make_unique<Stav>());
    zaregistruj_profily();
    std::atomic<int> klienti{0};
    auto server_p = server_prihlaseni(klienti, 2, false);
    auto& server = *server_p;
    const Profil p = profil_servera(server.port());
    ASSERT_TRUE(zapis_profily({p}).ok());
    const std::string stav = platforma::stav_klucenky(platforma::PoruchaKlucenky::bez_predvolenej);
    EXPECT_EQ(stav, "Kľúčenka (Secret Service): nemá predvolenú kľúčenku (zbierku, kam ukladá nové heslá)");

    Json login = {{"protokol", "ftp"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"pouzivatel", "u"}, {"profil_id", "p"}};
    auto pripoj = prikaz("pripoj", {{"p", login}});
    ASSERT_FALSE(pripoj.ok());
    EXPECT_EQ(pripoj.chyba(), "V kľúčenke nie je heslo pripojenia „Web“ — napíš heslo do formulára a pripoj sa, alebo "
                              "pripojenie ulož znova s heslom (" + stav + ")");
    EXPECT_EQ(pripoj.chyba_hodnota().druh, DruhChyby::nenajdene);
    // The password typed in the form goes.
    login["heslo"] = "z formulára";
    auto napisane = prikaz("pripoj", {{"p", login}});
    ASSERT_TRUE(napisane.ok()) << napisane.chyba();
    ASSERT_TRUE(prikaz("odpoj", {{"id", (*napisane)["id"]}}).ok());
    for (int i = klienti.load(); i < 2; ++i) close(socket_k(server.port()));
    const auto riadky = server.dokonci();
    EXPECT_EQ(std::count(riadky.begin(), riadky.end(), "PASS z formulára"), 1) << testing::PrintToString(riadky);
    EXPECT_EQ(std::count_if(riadky.begin(), riadky.end(), [](const std::string& r) { return r.starts_with("PASS"); }), 1)
        << "no login with a password nobody gave: " << testing::PrintToString(riadky);

    // Saving a password: the keyring is named as missing its default, with what to do, and
    // nothing is saved; without a password the profile saves.
    const std::string chyba_predvolenej =
        "Kľúčenka (Secret Service) sa nedá použiť: nemá predvolenú kľúčenku (zbierku, kam ukladá nové heslá) — "
        "vytvor ju v nástroji na heslá (napríklad Heslá a kľúče), alebo ulož pripojenie bez hesla";
    Profil q = p;
    q.id = "q";
    auto uloz = prikaz("profily_uloz", {{"profil", json_profilu(q)}, {"heslo", "nove"}});
    EXPECT_EQ(uloz.chyba(), chyba_predvolenej);
    EXPECT_EQ(prikaz("profily_nacitaj", Json::object()).hodnota().size(), 1u);
    // The other items the application stores meet the same keyring.
    EXPECT_EQ(prikaz("claude_pytat", {{"zapnute", false}}).chyba(), chyba_predvolenej);
    auto bez_hesla = prikaz("profily_uloz", {{"profil", json_profilu(q)}});
    ASSERT_TRUE(bez_hesla.ok()) << bez_hesla.chyba();
    EXPECT_EQ(bez_hesla->size(), 2u);
    // Nothing is there to remove, so a delete is a plain success.
    EXPECT_TRUE(prikaz("profily_zmaz", {{"id", "p"}}).ok());
}

TEST(Klucenka, BezPredvolenejKlucenky) {
    if (std::getenv("TARVENIDA_TEST_BEZ_PREDVOLENEJ")) {
        over_bez_predvolenej();
        return;
    }
    for (const char* klucenka : kBezPredvolenej) {
        SCOPED_TRACE(klucenka);
        Premenna znacka("TARVENIDA_TEST_BEZ_PREDVOLENEJ", klucenka);
        Premenna druh("TARVENIDA_KLUCENKA", klucenka);
        Premenna bez_displeja("DISPLAY", nullptr);
        Premenna bez_waylandu("WAYLAND_DISPLAY", nullptr);
        Premenna nova_relacia("_TARVENIDA_V_KLUCENKE", nullptr);
        auto p = spusti_proces({TARVENIDA_TESTS_DIR "/peers/s-klucenkou", vlastna_cesta(),
                                "--gtest_filter=Klucenka.BezPredvolenejKlucenky"}, "", 120);
        EXPECT_EQ(p.status, 0) << p.out << p.err;
        EXPECT_NE(p.out.find("[  PASSED  ] 1 test"), std::string::npos) << p.out;
    }
}

// A keyring that answers, its default collection in place, and holds no item for the profile:
// it was saved without a password (an anonymous login) and logs in with the empty one, as it
// always has.
TEST(Klucenka, ProfilBezHeslaSaPrihlasiPrazdnym) {
    DocasnyDomov d;
    spravuj_stav(std::make_unique<Stav>());
    zaregistruj_profily();
    std::atomic<int> klienti{0};
    auto server = server_prihlaseni(klienti, 1, true);
    ASSERT_TRUE(zapis_profily({profil_servera(server->port())}).ok());
    Json login = {{"protokol", "ftp"}, {"host", "127.0.0.1"}, {"port", server->port()}, {"pouzivatel", "u"}, {"profil_id", "p"}};
    auto pripoj = prikaz("pripoj", {{"p", login}});
    ASSERT_TRUE(pripoj.ok()) << pripoj.chyba();
    ASSERT_TRUE(prikaz("odpoj", {{"id", (*pripoj)["id"]}}).ok());
    const auto riadky = server->dokonci();
    EXPECT_EQ(std::count_if(riadky.begin(), riadky.end(), [](const std::string& r) { return r == "PASS" || r == "PASS "; }), 1)
        << testing::PrintToString(riadky);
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
