#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sstream>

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
    // The keyring showed that the profile's password and the token are still there after a
    // removal (locked, its unlock not shown); otherwise it could not say.
    bool ostava;
};
const PoruchaKlucenky kPoruchy[] = {
    {"bez-zbernice", "neodpovedá (", "neodpovedá (", false},
    {"bez-sluzby", "neodpovedá (", "neodpovedá (", false},
    {"zamknuta", "ostala zamknutá (", "je zamknutá", true},
    {"poskodena", "jej úložisko sa nedá prečítať", "jej úložisko sa nedá prečítať", false},
};

// What the Secret Service is asked on the session bus, as dbus-monitor shows it, from the
// moment this starts listening until `zastav`.
class OdpocuvanieKlucenky {
public:
    OdpocuvanieKlucenky() : subor_(priecinok_.cesta() / "monitor.txt") {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int fd = ::open(subor_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            execl("/usr/bin/dbus-monitor", "dbus-monitor", "--session",
                  "type='method_call',destination='org.freedesktop.secrets'", nullptr);
            _exit(127);
        }
        // Listening once it has said hello to the bus.
        for (int i = 0; i < 100 && citaj_subor(subor_).find("NameAcquired") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~OdpocuvanieKlucenky() { zastav(); }
    // The methods called, in order ("SearchItems", "Unlock", "Prompt", ...).
    std::vector<std::string> zastav() {
        if (pid_ > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::vector<std::string> metody;
        const std::string text = citaj_subor(subor_);
        for (size_t i = text.find("member="); i != std::string::npos; i = text.find("member=", i + 1)) {
            const size_t k = text.find_first_of(" \n", i);
            metody.push_back(text.substr(i + 7, k - i - 7));
        }
        return metody;
    }

private:
    DocasnyPriecinok priecinok_;
    fs::path subor_;
    pid_t pid_ = -1;
};

bool obsahuje(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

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

    // Saving without the password is advice only where the user saves a profile's password:
    // it helps no login, delete, backup, Claude rule or pairing.
    const std::string bez_hesla = "alebo ulož pripojenie bez hesla";
    auto neradi_bez_hesla = [&](const std::string& text) { return text.find(bez_hesla) == std::string::npos; };

    Json login = {{"protokol", "sftp"}, {"host", "127.0.0.1"}, {"port", 9}, {"pouzivatel", "u"}, {"profil_id", "p"}};
    auto pripoj = prikaz("pripoj", {{"p", login}});
    ASSERT_FALSE(pripoj.ok());
    EXPECT_TRUE(nazyva(pripoj.chyba(), c.s_vyzvou)) << "pripoj: " << pripoj.chyba();
    EXPECT_TRUE(neradi_bez_hesla(pripoj.chyba())) << pripoj.chyba();

    auto uloz = prikaz("profily_uloz", {{"profil", json_profilu(p)}, {"heslo", "nove"}});
    ASSERT_FALSE(uloz.ok());
    EXPECT_TRUE(nazyva(uloz.chyba(), c.s_vyzvou)) << "profily_uloz: " << uloz.chyba();
    EXPECT_TRUE(uloz.chyba().ends_with(", " + bez_hesla)) << uloz.chyba();
    // One name of the keyring, not two.
    EXPECT_EQ(uloz.chyba().find("kľúčenka"), std::string::npos) << uloz.chyba();

    const std::string zaloha = (d.cesta() / "zaloha.json").string();
    auto zal = prikaz("zaloha_vytvor", {{"cesta", zaloha}, {"heslo", "heslo zálohy"}});
    ASSERT_FALSE(zal.ok());
    EXPECT_TRUE(nazyva(zal.chyba(), c.s_vyzvou)) << "zaloha_vytvor: " << zal.chyba();
    EXPECT_TRUE(neradi_bez_hesla(zal.chyba())) << zal.chyba();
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
    EXPECT_TRUE(neradi_bez_hesla(claude.chyba())) << claude.chyba();

    // The pairing's status raises no prompt and reads a token it can't see now as unknown,
    // not as missing: the saved state answers.
    auto narimo = prikaz("narimo_stav", Json::object());
    ASSERT_TRUE(narimo.ok()) << narimo.chyba();
    EXPECT_EQ((*narimo)["pripojene"], true) << zapis(*narimo);

    // A removal the keyring doesn't do is said, with the keyring's reason: that the item
    // stayed where the keyring showed it, that nobody can tell where it could not. A locked
    // keyring is asked to unlock first, as a save asks.
    std::optional<OdpocuvanieKlucenky> odpocuvanie;
    if (nazov == "zamknuta") odpocuvanie.emplace();
    auto zmaz = prikaz("profily_zmaz", {{"id", "p"}});
    ASSERT_FALSE(zmaz.ok());
    const std::string ostalo = c.ostava ? "Pripojenie „Web“ je zmazané, ale jeho heslo ostalo v kľúčenke: "
                                        : "Pripojenie „Web“ je zmazané, no či v kľúčenke neostalo jeho heslo, sa nedá zistiť: ";
    EXPECT_TRUE(zmaz.chyba().starts_with(ostalo) && nazyva(zmaz.chyba().substr(ostalo.size()), c.s_vyzvou))
        << "profily_zmaz: " << zmaz.chyba();
    EXPECT_TRUE(neradi_bez_hesla(zmaz.chyba())) << zmaz.chyba();
    if (odpocuvanie) {
        const auto metody = odpocuvanie->zastav();
        EXPECT_TRUE(obsahuje(metody, "Unlock") && obsahuje(metody, "Prompt")) << testing::PrintToString(metody);
        odpocuvanie.emplace();
    }
    EXPECT_EQ(prikaz("profily_nacitaj", Json::object()).hodnota(), Json::array());
    auto odpoj = prikaz("narimo_odpoj", Json::object());
    ASSERT_FALSE(odpoj.ok());
    const std::string token =
        c.ostava ? "Tarvenida je odpojená od Narima, ale prístupový token Narima ostal v kľúčenke: "
                 : "Tarvenida je odpojená od Narima, no či v kľúčenke neostal prístupový token Narima, sa nedá zistiť: ";
    EXPECT_TRUE(odpoj.chyba().starts_with(token) && nazyva(odpoj.chyba().substr(token.size()), c.s_vyzvou))
        << "narimo_odpoj: " << odpoj.chyba();
    EXPECT_TRUE(neradi_bez_hesla(odpoj.chyba())) << odpoj.chyba();
    if (odpocuvanie) {
        const auto metody = odpocuvanie->zastav();
        EXPECT_TRUE(obsahuje(metody, "Unlock") && obsahuje(metody, "Prompt")) << testing::PrintToString(metody);
    }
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
        "vytvor ju v nástroji na heslá (napríklad Heslá a kľúče)";
    Profil q = p;
    q.id = "q";
    auto uloz = prikaz("profily_uloz", {{"profil", json_profilu(q)}, {"heslo", "nove"}});
    EXPECT_EQ(uloz.chyba(), chyba_predvolenej + ", alebo ulož pripojenie bez hesla");
    EXPECT_EQ(prikaz("profily_nacitaj", Json::object()).hodnota().size(), 1u);
    // The other items the application stores meet the same keyring; a profile saved without
    // its password is no way out for them.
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

// Unlocks the session's login keyring with its password, as a desktop's login does, with no
// prompt (gnome-keyring's own method for that). The password travels in a plain session,
// which lives as long as the connection that opened it, so both calls go over one.
void odomkni_klucenku() {
    GError* e = nullptr;
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> c(
        g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &e),
        g_object_unref);
    ASSERT_TRUE(c) << e->message;
    std::unique_ptr<GVariant, decltype(&g_variant_unref)> sedenie(
        g_dbus_connection_call_sync(c.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service", "OpenSession",
                                    g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e),
        g_variant_unref);
    ASSERT_TRUE(sedenie) << e->message;
    const gchar* cesta = nullptr;
    g_variant_get_child(sedenie.get(), 1, "&o", &cesta);
    const std::string heslo = "tarvenida-test";  // tests/peers/s-klucenkou's
    GVariant* tajomstvo = g_variant_new("(o@ay@ays)", cesta, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, heslo.data(), heslo.size(), 1),
                                        "text/plain");
    std::unique_ptr<GVariant, decltype(&g_variant_unref)> odpoved(
        g_dbus_connection_call_sync(c.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                                    g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", tajomstvo),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e),
        g_variant_unref);
    ASSERT_TRUE(odpoved) << e->message;
}

// The process that owns the Secret Service's name on the session bus.
pid_t pid_klucenky() {
    auto p = spusti_proces({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "org.freedesktop.secrets"});
    const auto i = p.out.find("uint32 ");
    return i == std::string::npos ? -1 : pid_t(std::stol(p.out.substr(i + 7)));
}

// Runs one test of this file in a child with a gnome-keyring of its own and no display, so
// no unlock prompt can be shown; `znacka` tells the child it is the child.
void v_novej_klucenke(const char* test, const char* znacka) {
    Premenna z(znacka, "1");
    Premenna bez_displeja("DISPLAY", nullptr);
    Premenna bez_waylandu("WAYLAND_DISPLAY", nullptr);
    Premenna nova_relacia("_TARVENIDA_V_KLUCENKE", nullptr);
    auto p = spusti_proces({TARVENIDA_TESTS_DIR "/peers/s-klucenkou", vlastna_cesta(), std::string("--gtest_filter=") + test},
                           "", 240);
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("[  PASSED  ] 1 test"), std::string::npos) << p.out;
}

using namespace std::chrono_literals;

// The answer of a command started on its own thread, or the end of the child: a command that
// never answers must not hang the run.
Vysledok<Json> odpoved_do(std::future<Vysledok<Json>>& f, std::chrono::seconds limit, const std::string& co) {
    if (f.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << co << ": no answer in " << limit.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return f.get();
}

Json login_profilu(const Profil& p, const char* heslo = nullptr) {
    Json j = {{"protokol", p.protokol}, {"host", p.host}, {"port", p.port}, {"pouzivatel", p.pouzivatel},
              {"profil_id", p.id}};
    if (heslo) j["heslo"] = heslo;
    return j;
}

void pod_zatazou() {
    DocasnyDomov d;
    spravuj_stav(std::make_unique<Stav>());
    zaregistruj_profily();
    std::atomic<int> klienti{0};
    auto server = server_prihlaseni(klienti, 1, false);
    // Three users of one server, each saved with a password, then the keyring locks.
    std::vector<Profil> traja;
    for (int i = 0; i < 3; ++i) {
        Profil p = profil_servera(server->port());
        p.id = "p" + std::to_string(i);
        p.pouzivatel = "u" + std::to_string(i);
        ASSERT_TRUE(uloz_profil(p, "heslo-" + p.id).ok());
        traja.push_back(p);
    }
    zamkni_klucenku();

    // Three logins by profile at once (a queue starting three transfers): one prompt is
    // tried, which can't be shown here, and the others take its outcome.
    const auto zaciatok = std::chrono::steady_clock::now();
    std::vector<std::future<Vysledok<Json>>> odpovede;
    for (const Profil& p : traja)
        odpovede.push_back(std::async(std::launch::async, [p] { return prikaz("pripoj", {{"p", login_profilu(p)}}); }));
    for (auto& f : odpovede) {
        auto v = odpoved_do(f, 30s, "pripoj");
        ASSERT_FALSE(v.ok());
        EXPECT_TRUE(v.chyba().starts_with(std::string(kKlucenka) + "ostala zamknutá (")) << v.chyba();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - zaciatok, 10s);
    // Nothing waits for those attempts: the same login with a typed password goes.
    auto f = std::async(std::launch::async, [&] { return prikaz("pripoj", {{"p", login_profilu(traja[0], "napísané")}}); });
    auto napisane = odpoved_do(f, 30s, "pripoj s napísaným heslom");
    ASSERT_TRUE(napisane.ok()) << napisane.chyba();
    ASSERT_TRUE(prikaz("odpoj", {{"id", (*napisane)["id"]}}).ok());
    const auto riadky = server->dokonci();
    EXPECT_EQ(std::count(riadky.begin(), riadky.end(), "PASS napísané"), 1) << testing::PrintToString(riadky);

    // Twenty saves and twenty logins while the keyring is locked and unlocked every 0.25 s.
    // The logins go to ports nobody listens on: a password read ends in a refused connect.
    odomkni_klucenku();
    constexpr int kKolko = 20;
    std::vector<Profil> prihlasenia;
    for (int i = 0; i < kKolko; ++i) {
        Profil p = profil_servera(uint16_t(1 + i));
        p.id = "l" + std::to_string(i);
        ASSERT_TRUE(uloz_profil(p, "heslo-" + p.id).ok());
        prihlasenia.push_back(p);
    }
    std::atomic<bool> koniec{false};
    std::thread striedanie([&] {
        for (bool zamknut = true; !koniec; zamknut = !zamknut) {
            if (zamknut) zamkni_klucenku();
            else odomkni_klucenku();
            std::this_thread::sleep_for(250ms);
        }
    });
    std::vector<std::future<Vysledok<Json>>> ulozenia, logy;
    for (int i = 0; i < kKolko; ++i) {
        Profil p = profil_servera(9);
        p.id = "s" + std::to_string(i);
        ulozenia.push_back(std::async(std::launch::async, [p] {
            return prikaz("profily_uloz", {{"profil", json_profilu(p)}, {"heslo", "nove-" + p.id}});
        }));
        logy.push_back(std::async(std::launch::async, [p = prihlasenia[size_t(i)]] {
            return prikaz("pripoj", {{"p", login_profilu(p)}});
        }));
    }
    std::vector<bool> ulozene;
    for (auto& u : ulozenia) {
        auto v = odpoved_do(u, 60s, "profily_uloz");
        if (!v.ok()) {
            EXPECT_TRUE(v.chyba().starts_with(kKlucenka)) << v.chyba();
        }
        ulozene.push_back(v.ok());
    }
    for (auto& l : logy) {
        auto v = odpoved_do(l, 60s, "pripoj");
        ASSERT_FALSE(v.ok());
        EXPECT_TRUE(v.chyba().starts_with(kKlucenka) || v.chyba().starts_with("Nepodarilo sa pripojiť: ")) << v.chyba();
    }
    koniec = true;
    striedanie.join();
    // Store and keyring agree: a save that answered yes holds both, one that answered no neither.
    odomkni_klucenku();
    const auto ulozene_profily = nacitaj_profily();
    for (int i = 0; i < kKolko; ++i) {
        const std::string id = "s" + std::to_string(i);
        const bool v_subore = std::any_of(ulozene_profily.begin(), ulozene_profily.end(), [&](const Profil& p) { return p.id == id; });
        EXPECT_EQ(v_subore, ulozene[size_t(i)]) << id;
        EXPECT_EQ(heslo_v_klucenke(id), ulozene[size_t(i)] ? std::optional<std::string>("nove-" + id) : std::nullopt) << id;
    }
}

TEST(Klucenka, ZamknutaPodZatazouOdpovieKazdy) {
    if (std::getenv("TARVENIDA_TEST_POD_ZATAZOU")) return pod_zatazou();
    v_novej_klucenke("Klucenka.ZamknutaPodZatazouOdpovieKazdy", "TARVENIDA_TEST_POD_ZATAZOU");
}

// A keyring daemon that stopped answering (frozen, not gone): the statuses answer at once, a
// login by profile and a save fail as not answering, and a typed password still logs in.
void zamrznuta() {
    DocasnyDomov d;
    spravuj_stav(std::make_unique<Stav>());
    zaregistruj_profily();
    const Profil p = profil_servera(9);
    ASSERT_TRUE(uloz_profil(p, "ulozene").ok());
    ASSERT_TRUE(narimo::uloz_stav_narima({"https://narimo.test", "Narimo", "Ja", "ja@narimo.test", ""}).ok());
    const pid_t demon = pid_klucenky();
    ASSERT_GT(demon, 0);
    ASSERT_EQ(kill(demon, SIGSTOP), 0);
    struct Pokracuj {
        pid_t pid;
        ~Pokracuj() { kill(pid, SIGCONT); }
    } pokracuj{demon};

    const std::string neodpoveda = std::string(kKlucenka) + "neodpovedá (požiadavku nevybavila včas)";
    struct Pripad {
        const char* prikaz;
        Json argumenty;
        bool ok;
    };
    const Pripad pripady[] = {
        {"claude_stav", Json::object(), true},
        {"narimo_stav", Json::object(), true},
        {"pripoj", {{"p", login_profilu(p)}}, false},
        {"profily_uloz", {{"profil", json_profilu(p)}, {"heslo", "nove"}}, false},
        {"profily_zmaz", {{"id", "p"}}, false},
    };
    for (const auto& c : pripady) {
        SCOPED_TRACE(c.prikaz);
        const auto zaciatok = std::chrono::steady_clock::now();
        auto f = std::async(std::launch::async, [&] { return prikaz(c.prikaz, c.argumenty); });
        auto v = odpoved_do(f, 60s, c.prikaz);
        EXPECT_LT(std::chrono::steady_clock::now() - zaciatok, 6s);
        ASSERT_EQ(v.ok(), c.ok) << (v.ok() ? zapis(*v) : v.chyba());
        if (c.ok) continue;
        EXPECT_NE(v.chyba().find(neodpoveda), std::string::npos) << v.chyba();
    }
    auto stav = prikaz("claude_stav", Json::object());
    ASSERT_TRUE(stav.ok());
    EXPECT_TRUE((*stav)["klucenka_chyba"].get<std::string>().starts_with(neodpoveda)) << zapis(*stav);

    std::atomic<int> klienti{0};
    auto server = server_prihlaseni(klienti, 1, false);
    Profil na_server = p;
    na_server.port = server->port();
    auto f = std::async(std::launch::async, [&] { return prikaz("pripoj", {{"p", login_profilu(na_server, "napísané")}}); });
    auto napisane = odpoved_do(f, 30s, "pripoj s napísaným heslom");
    ASSERT_TRUE(napisane.ok()) << napisane.chyba();
    ASSERT_TRUE(prikaz("odpoj", {{"id", (*napisane)["id"]}}).ok());
    const auto riadky = server->dokonci();
    EXPECT_EQ(std::count(riadky.begin(), riadky.end(), "PASS napísané"), 1) << testing::PrintToString(riadky);
}

TEST(Klucenka, ZamrznutaNeodpovedaVCase) {
    if (std::getenv("TARVENIDA_TEST_ZAMRZNUTA")) return zamrznuta();
    v_novej_klucenke("Klucenka.ZamrznutaNeodpovedaVCase", "TARVENIDA_TEST_ZAMRZNUTA");
}

// A connection of its own to the session bus, beside the program's.
std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> nove_spojenie() {
    GError* e = nullptr;
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> c(
        g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &e),
        g_object_unref);
    if (!c) ADD_FAILURE() << e->message;
    return c;
}

// Sees the method calls named `metoda` on the session bus as they go out, on a monitor
// connection of its own, and calls `pri` at the n-th: the daemon can be stopped right as a
// call reaches it, before it has answered.
class PriVolani {
public:
    PriVolani(const char* metoda, int kolkate, std::function<void()> pri)
        : metoda_(metoda), kolkate_(kolkate), pri_(std::move(pri)), spojenie_(nove_spojenie()) {
        if (!spojenie_) return;
        g_dbus_connection_add_filter(spojenie_.get(), &filter, this, nullptr);
        const std::string pravidlo = "type='method_call',member='" + metoda_ + "'";
        const gchar* pravidla[] = {pravidlo.c_str(), nullptr};
        GError* e = nullptr;
        GVariant* v = g_dbus_connection_call_sync(spojenie_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(^asu)", pravidla, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  10000, nullptr, &e);
        if (v) g_variant_unref(v);
        else ADD_FAILURE() << e->message;
    }
    ~PriVolani() {
        if (spojenie_) g_dbus_connection_close_sync(spojenie_.get(), nullptr, nullptr);
    }
    bool nastalo() const { return nastalo_; }

private:
    std::string metoda_;
    int kolkate_;
    std::function<void()> pri_;
    std::atomic<int> videne_{0};
    std::atomic<bool> nastalo_{false};
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> spojenie_;

    // On GDBus's own thread, as each message arrives. A monitor must not answer what it sees,
    // so the calls are dropped here.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* sprava, gboolean prichadzajuca, gpointer data) {
        auto* p = static_cast<PriVolani*>(data);
        if (!prichadzajuca || g_dbus_message_get_message_type(sprava) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return sprava;
        const char* clen = g_dbus_message_get_member(sprava);
        if (clen && p->metoda_ == clen && ++p->videne_ == p->kolkate_) {
            p->pri_();
            p->nastalo_ = true;
        }
        g_object_unref(sprava);
        return nullptr;
    }
};

// The desktop's prompter as one that never answers: it owns the prompter's name on the bus and
// takes every call without a reply, so gnome-keyring's unlock prompt stays open.
class TichyVyzyvac {
public:
    TichyVyzyvac() : spojenie_(nove_spojenie()) {
        if (!spojenie_) return;
        g_dbus_connection_add_filter(spojenie_.get(), &filter, this, nullptr);
        GError* e = nullptr;
        GVariant* v = g_dbus_connection_call_sync(spojenie_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
        if (!v) {
            ADD_FAILURE() << e->message;
            return;
        }
        guint32 odpoved = 0;
        g_variant_get(v, "(u)", &odpoved);
        g_variant_unref(v);
        EXPECT_EQ(odpoved, 1u) << "the prompter's name is taken";
    }
    ~TichyVyzyvac() {
        if (spojenie_) g_dbus_connection_close_sync(spojenie_.get(), nullptr, nullptr);
    }
    // gnome-keyring has begun prompting.
    bool vyzyva() const { return vyzyva_; }

private:
    std::atomic<bool> vyzyva_{false};
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> spojenie_;

    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* sprava, gboolean prichadzajuca, gpointer data) {
        if (!prichadzajuca || g_dbus_message_get_message_type(sprava) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return sprava;
        static_cast<TichyVyzyvac*>(data)->vyzyva_ = true;
        g_object_unref(sprava);
        return nullptr;
    }
};

const std::string kNeodpoveda = std::string(kKlucenka) + "neodpovedá (požiadavku nevybavila včas)";

// The daemon stops right as a save's store reaches it, and goes on only after the save has
// answered. Two profiles saved in one change, one with an earlier password and one new: the
// first store goes through, the daemon stops at the second, which ends on libsecret's own
// 25 s limit. The answer is a failure named as not answering, and once the daemon goes on,
// the keyring holds what that answer said: the earlier password, and no item for the new one.
void zastavena_pri_ulozeni() {
    DocasnyDomov d;
    spravuj_stav(std::make_unique<Stav>());
    zaregistruj_profily();
    Profil stary = profil_servera(9);
    stary.id = "stary";
    ASSERT_TRUE(uloz_profil(stary, std::string("stare")).ok());
    const pid_t demon = pid_klucenky();
    ASSERT_GT(demon, 0);
    struct Pokracuj {
        pid_t pid;
        ~Pokracuj() { kill(pid, SIGCONT); }
    } pokracuj{demon};

    // A stop that came after the daemon had answered leaves nothing to see: tried again.
    std::optional<Vysledok<std::vector<Profil>>> v;
    std::string novy_id, drzane = "stare";
    for (int pokus = 0; pokus < 3 && (!v || v->ok()); ++pokus) {
        novy_id = "novy" + std::to_string(pokus);
        Profil novy = profil_servera(9);
        novy.id = novy_id;
        const std::string heslo_stareho = "nove-" + std::to_string(pokus), heslo_noveho = "nove-nove";
        PriVolani zastav("CreateItem", 2, [demon] { kill(demon, SIGSTOP); });
        auto f = std::async(std::launch::async, [&] {
            return uloz_profily({UkladanyProfil{stary, &heslo_stareho}, UkladanyProfil{novy, &heslo_noveho}});
        });
        if (f.wait_for(90s) != std::future_status::ready) {
            ADD_FAILURE() << "uloz_profily: no answer in 90 s";
            std::fflush(stdout);
            std::_Exit(1);
        }
        v = f.get();
        EXPECT_TRUE(zastav.nastalo());
        kill(demon, SIGCONT);
        if (v->ok()) drzane = heslo_stareho;
    }
    ASSERT_TRUE(v && !v->ok()) << "the daemon answered every store before it stopped";
    EXPECT_NE(v->chyba().find(kNeodpoveda), std::string::npos) << v->chyba();
    EXPECT_EQ(v->chyba().find("Timeout"), std::string::npos) << v->chyba();

    // The login by the saved profile sends the password the keyring held before the save.
    std::atomic<int> klienti{0};
    auto server = server_prihlaseni(klienti, 1, false);
    Profil na_server = stary;
    na_server.port = server->port();
    auto pripoj = prikaz("pripoj", {{"p", login_profilu(na_server)}});
    ASSERT_TRUE(pripoj.ok()) << pripoj.chyba();
    ASSERT_TRUE(prikaz("odpoj", {{"id", (*pripoj)["id"]}}).ok());
    const auto riadky = server->dokonci();
    EXPECT_EQ(std::count(riadky.begin(), riadky.end(), "PASS " + drzane), 1) << testing::PrintToString(riadky);
    EXPECT_EQ(heslo_v_klucenke(novy_id), std::nullopt);
    EXPECT_EQ(secret_tool("tarvenida", novy_id), "<1>");
    for (const Profil& p : nacitaj_profily()) EXPECT_NE(p.id, novy_id);
}

TEST(Klucenka, ZastavenaPriUlozeniDrziOdpoved) {
    if (std::getenv("TARVENIDA_TEST_ZASTAVENA")) return zastavena_pri_ulozeni();
    v_novej_klucenke("Klucenka.ZastavenaPriUlozeniDrziOdpoved", "TARVENIDA_TEST_ZASTAVENA");
}

// The daemon killed while its unlock prompt is open: two logins by profile and a save wait on
// that prompt, and each answers within seconds that the keyring is not running.
void zabita_pod_vyzvou() {
    DocasnyDomov d;
    spravuj_stav(std::make_unique<Stav>());
    zaregistruj_profily();
    std::vector<Profil> dvaja;
    for (int i = 0; i < 2; ++i) {
        Profil p = profil_servera(9);
        p.id = "p" + std::to_string(i);
        p.pouzivatel = "u" + std::to_string(i);
        ASSERT_TRUE(uloz_profil(p, "heslo-" + p.id).ok());
        dvaja.push_back(p);
    }
    TichyVyzyvac vyzyvac;
    zamkni_klucenku();
    const pid_t demon = pid_klucenky();
    ASSERT_GT(demon, 0);

    std::vector<std::future<Vysledok<Json>>> odpovede;
    for (const Profil& p : dvaja)
        odpovede.push_back(std::async(std::launch::async, [p] { return prikaz("pripoj", {{"p", login_profilu(p)}}); }));
    Profil treti = profil_servera(9);
    treti.id = "p2";
    odpovede.push_back(std::async(std::launch::async, [treti] {
        return prikaz("profily_uloz", {{"profil", json_profilu(treti)}, {"heslo", "nove"}});
    }));
    for (int i = 0; i < 200 && !vyzyvac.vyzyva(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(vyzyvac.vyzyva()) << "gnome-keyring began no prompt";
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(kill(demon, SIGKILL), 0);
    for (auto& f : odpovede) {
        auto v = odpoved_do(f, 15s, "a call waiting on the prompt");
        ASSERT_FALSE(v.ok());
        EXPECT_TRUE(v.chyba().starts_with(kNedostupna + "nie je spustená")) << v.chyba();
    }
}

TEST(Klucenka, ZabitaPodVyzvouOdpovieHned) {
    if (std::getenv("TARVENIDA_TEST_ZABITA")) return zabita_pod_vyzvou();
    Premenna z("TARVENIDA_TEST_ZABITA", "1");
    Premenna bez_displeja("DISPLAY", nullptr);
    Premenna bez_waylandu("WAYLAND_DISPLAY", nullptr);
    Premenna nova_relacia("_TARVENIDA_V_KLUCENKE", nullptr);
    auto p = spusti_proces({TARVENIDA_TESTS_DIR "/peers/s-klucenkou", vlastna_cesta(),
                            "--gtest_filter=Klucenka.ZabitaPodVyzvouOdpovieHned"}, "", 120);
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("[  PASSED  ] 1 test"), std::string::npos) << p.out;
    // The prompt the daemon left ends without a GLib critical (the daemon's own lines aside).
    std::istringstream riadky(p.err);
    for (std::string r; std::getline(riadky, r);)
        EXPECT_TRUE(r.find("CRITICAL") == std::string::npos || r.find("gnome-keyring") != std::string::npos) << r;
}

// Items another tool made with a profile's attributes (`secret-tool store service tarvenida
// account …`, with more attributes or none): one there before a save is removed by it; one made
// after it with more attributes (the keyring's store replaces only an item holding all the
// attributes it is given, so it stays beside the saved one) loses to the saved item. Either
// way the login sends the saved password.
TEST(Klucenka, CudziaPolozkaNevyhraNadUlozenou) {
    POTREBUJE_KLUCENKU();
    DocasnyDomov d;
    spravuj_stav(std::make_unique<Stav>());
    zaregistruj_profily();
    struct Pripad {
        std::vector<std::string> atributy;  // beyond service and account
        bool pred_ulozenim;
        size_t poloziek;  // the profile's items afterwards
    };
    const Pripad pripady[] = {
        {{}, true, 1},
        {{"xdg:schema", "org.freedesktop.Secret.Generic"}, true, 1},
        {{"poznamka", "stara"}, true, 1},
        {{"poznamka", "neskorsia"}, false, 2},
    };
    std::atomic<int> klienti{0};
    auto server = server_prihlaseni(klienti, int(std::size(pripady)), false);
    std::vector<Profil> profily;
    for (size_t i = 0; i < std::size(pripady); ++i) {
        const auto& c = pripady[i];
        SCOPED_TRACE(i);
        Profil p = profil_servera(server->port());
        p.id = "cudzia-" + std::to_string(getpid()) + "-" + std::to_string(i);
        p.pouzivatel = "u" + std::to_string(i);
        std::vector<std::string> cudzia = {"/usr/bin/secret-tool", "store", "--label=cudzia", "service", "tarvenida", "account", p.id};
        cudzia.insert(cudzia.end(), c.atributy.begin(), c.atributy.end());
        if (c.pred_ulozenim) ASSERT_EQ(spusti_proces(cudzia, "cudzie").status, 0);
        ASSERT_TRUE(uloz_profil(p, "ulozene-" + std::to_string(i)).ok());
        if (!c.pred_ulozenim) ASSERT_EQ(spusti_proces(cudzia, "cudzie").status, 0);
        auto hladanie = spusti_proces({"/usr/bin/secret-tool", "search", "--all", "service", "tarvenida", "account", p.id});
        size_t n = 0;
        for (size_t k = hladanie.out.find("[/"); k != std::string::npos; k = hladanie.out.find("[/", k + 1)) ++n;
        EXPECT_EQ(n, c.poloziek) << hladanie.out;
        profily.push_back(p);
    }
    for (const Profil& p : profily) {
        auto pripoj = prikaz("pripoj", {{"p", login_profilu(p)}});
        ASSERT_TRUE(pripoj.ok()) << pripoj.chyba();
        ASSERT_TRUE(prikaz("odpoj", {{"id", (*pripoj)["id"]}}).ok());
    }
    const auto riadky = server->dokonci();
    EXPECT_EQ(std::count(riadky.begin(), riadky.end(), "PASS cudzie"), 0) << testing::PrintToString(riadky);
    for (size_t i = 0; i < profily.size(); ++i) {
        EXPECT_EQ(std::count(riadky.begin(), riadky.end(), "PASS ulozene-" + std::to_string(i)), 1) << i;
        EXPECT_TRUE(platforma::klucenka().zmaz("tarvenida", profily[i].id).ok());
    }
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
