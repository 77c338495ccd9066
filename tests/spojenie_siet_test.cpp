// The connection manager against the real servers of the peer scripts (vsftpd plain and
// FTPS, OpenSSH sshd): connect and reuse, back-off without network traffic, lost sessions
// and the retry-once rule, the connect gate, the keep-alive, and the `spojenie` events.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>

#include "appka/lib.h"
#include "zaklad/udalosti.h"
#include "platforma/klucenka.h"
#include "udaje/profily.h"
#include "udaje/zamky.h"
#include "spojenia/spojenie.h"
#include "spojenia/vzdialene.h"
#include "zaklad/text.h"
#include "spojenie_pomocky.h"
#include "spojenie_siet.h"
#include "skriptovany_ftp.h"
#include "platforma/shell.h"

using namespace tarvenida;
using namespace std::chrono_literals;
using test::TestServer;
using test::Zmeny;

namespace {

// The servers of tests/peers/ftp.sh and tests/peers/sshd.sh.
TestServer ftp() { return test::test_server("ftp", "TARVENIDA_VSFTPD_PORT", "TARVENIDA_FTP_USER", "TARVENIDA_FTP_HESLO"); }
TestServer ftps() {
    return test::test_server("ftps", "TARVENIDA_VSFTPD_PORT", "TARVENIDA_FTP_USER", "TARVENIDA_FTP_HESLO");
}
TestServer sftp() {
    return test::test_server("sftp", "TARVENIDA_SSHD_PORT", "TARVENIDA_SFTP_USER", "TARVENIDA_SFTP_HESLO");
}

#define POTREBUJE(server) \
    ASSERT_TRUE((server).chyba.empty()) << (server).chyba

// One process-wide state, as the application has; its status callback sends the events,
// which this test collects from the event receiver.
class Prostredie : public ::testing::Environment {
public:
    void SetUp() override {
        domov_ = std::make_unique<test::DocasnyPriecinok>();  // servery.json goes there
        setenv("HOME", domov_->cesta().c_str(), 1);
        // FTPS verifies the test server's certificate against it, as against any other.
        if (const char* cert = std::getenv("TARVENIDA_FTP_CERT")) setenv("SSL_CERT_FILE", cert, 1);
        spravuj_stav(std::make_unique<Stav>());
        stav().nastav_hlasenie(ohlas_zmenu_spojenia);
    }
    void TearDown() override { domov_.reset(); }

private:
    std::unique_ptr<test::DocasnyPriecinok> domov_;
};
const auto* prostredie = ::testing::AddGlobalTestEnvironment(new Prostredie);

// Collects the `spojenie` events of one connection id.
class Udalosti {
public:
    Udalosti() {
        nastav_prijimac_udalosti([this](const std::string& meno, const std::string& data) {
            if (meno == "spojenie") zmeny_.pridaj(data);
        });
    }
    ~Udalosti() { nastav_prijimac_udalosti(nullptr); }
    // The `stav` words of the events of `id`, in order.
    std::vector<std::string> stavy(uint32_t id) {
        std::vector<std::string> v;
        for (const auto& t : zmeny_.texty()) {
            Json j = Json::parse(t);
            if (j["id"] == id) v.push_back(j["stav"]);
        }
        return v;
    }
    std::vector<Json> vsetky(uint32_t id) {
        std::vector<Json> v;
        for (const auto& t : zmeny_.texty()) {
            Json j = Json::parse(t);
            if (j["id"] == id) v.push_back(j);
        }
        return v;
    }

private:
    Zmeny zmeny_;
};

// Runs a command through the dispatcher and waits for its answer.
Vysledok<Json> prikaz(const std::string& meno, Json argumenty) {
    std::promise<Vysledok<Json>> p;
    auto f = p.get_future();
    bool najdeny = vybav_prikaz(meno, std::move(argumenty), [&](Vysledok<Json> v) { p.set_value(std::move(v)); });
    if (!najdeny) return Chyba{nenajdeny_prikaz(meno)};
    return f.get();
}

Json json_prihlasenia(const Prihlasenie& p) {
    Json j = Json::object();
    j["protokol"] = p.protokol;
    j["host"] = p.host;
    j["port"] = p.port;
    j["pouzivatel"] = p.pouzivatel;
    j["heslo"] = p.heslo ? Json(*p.heslo) : Json(nullptr);
    return j;
}

// The start folder request: the cheapest request both protocols answer.
Vysledok<std::string> pwd(Stav& s, uint32_t id) {
    return s_obnovou_podla_id(s, id, [](VzdialeneSedenie& se) -> Vysledok<std::string> { return test::pracovny_priecinok(se); });
}

// Network tests keep the spacing short so a reconnect does not wait 3 s; the rules are the
// same (their timing is tested on the test clock).
struct Siet : ::testing::Test {
    void SetUp() override {
        Casovanie c;
        c.odstup = 50ms;
        nastav_casovanie(c);
    }
    void TearDown() override { nastav_casovanie(Casovanie{}); }
};

using Pripoj = Siet;

TEST_F(Pripoj, OtvoriZnovuPouzijeAOdpoji) {
    struct Pripad {
        TestServer server;
        const char* domov;  // the variable naming the user's home: the start folder
        std::string uroven;
    };
    const Pripad pripady[] = {
        {ftp(), "TARVENIDA_FTP_HOME", "nesifrovane"},
        {ftps(), "TARVENIDA_FTP_HOME", "klasicke"},
        {sftp(), "TARVENIDA_SFTP_HOME", ""},
    };
    for (const auto& p : pripady) {
        POTREBUJE(p.server);
        SCOPED_TRACE(p.server.protokol);
        auto prvy = prikaz("pripoj", Json{{"p", json_prihlasenia(p.server.prihlasenie())}});
        ASSERT_TRUE(prvy.ok()) << prvy.chyba();
        const Json& j = prvy.hodnota();
        ASSERT_EQ(j.size(), 3u);
        EXPECT_EQ(j.begin().key(), "id");
        uint32_t id = j["id"];
        EXPECT_EQ(j["cesta"], test::premenna_prostredia(p.domov));
        if (p.server.protokol == "sftp") {
            // The report follows what was negotiated (classic with Debian 12's libssh), not what
            // was offered.
            std::string detail = j["zabezpecenie"]["detail"];
            EXPECT_TRUE(detail.starts_with("SSH · výmena kľúčov ")) << detail;
            bool pq = detail.find("mlkem") != std::string::npos || detail.find("sntrup") != std::string::npos;
            EXPECT_EQ(j["zabezpecenie"]["uroven"], pq ? "pq" : "klasicke") << detail;
        } else {
            EXPECT_EQ(j["zabezpecenie"]["uroven"], p.uroven);
        }

        // The same login again, even with another password: the same connection.
        auto druhy = prikaz("pripoj", Json{{"p", json_prihlasenia(p.server.prihlasenie("ine-heslo"))}});
        ASSERT_TRUE(druhy.ok()) << druhy.chyba();
        EXPECT_EQ(druhy.hodnota()["id"], id);
        EXPECT_EQ(druhy.hodnota()["cesta"], j["cesta"]);

        auto odpojene = prikaz("odpoj", Json{{"id", id}});
        ASSERT_TRUE(odpojene.ok());
        EXPECT_TRUE(odpojene.hodnota().is_null());
        EXPECT_TRUE(prikaz("odpoj", Json{{"id", id}}).hodnota().is_null());
        EXPECT_EQ(spojenie_podla_id(stav(), id).chyba(), "spojenie už nie je otvorené");
    }
}

TEST_F(Pripoj, ChybyBezRegistracie) {
    TestServer f = ftp();
    POTREBUJE(f);
    Udalosti udalosti;
    uint32_t pred = stav().posledne_id.load();
    auto zly = prikaz("pripoj", Json{{"p", json_prihlasenia({"gopher", "127.0.0.1", f.port, "u", "p", std::nullopt})}});
    EXPECT_EQ(zly.chyba(), "neznámy protokol gopher");
    auto heslo = prikaz("pripoj", Json{{"p", json_prihlasenia(f.prihlasenie("zle-heslo"))}});
    EXPECT_TRUE(heslo.chyba().starts_with("Nepodarilo sa pripojiť: prihlásenie: Invalid response: [530]")) << heslo.chyba();
    EXPECT_EQ(stav().posledne_id.load(), pred) << "a failed first connect registers nothing";
    EXPECT_TRUE(udalosti.stavy(pred + 1).empty()) << "and reports no status change";
    auto arg = prikaz("pripoj", Json{{"p", Json::array({"ftp"})}});
    EXPECT_EQ(arg.chyba(), "invalid args `p` for command `pripoj`: invalid length 1, expected struct Prihlasenie with 6 elements");
}

// Many `pripoj` of one login at once (a burst of clicks, several windows): one connection
// reaches the server, and every call answers its id.
TEST_F(Pripoj, SubezneVolaniaJednehoLoginuJednoSpojenie) {
    TestServer f = ftp();
    POTREBUJE(f);
    test::PocitadloSpojeni pocitadlo(f.port);
    TestServer cez = f;
    cez.port = pocitadlo.port();
    std::vector<std::future<Vysledok<Json>>> volania;
    for (int i = 0; i < 50; ++i)
        volania.push_back(std::async(std::launch::async, [&] {
            return prikaz("pripoj", Json{{"p", json_prihlasenia(cez.prihlasenie())}});
        }));
    std::vector<Vysledok<Json>> v;
    for (auto& volanie : volania) v.push_back(volanie.get());
    ASSERT_TRUE(v[0].ok()) << v[0].chyba();
    const uint32_t id = v[0].hodnota()["id"];
    for (const auto& odpoved : v) {
        ASSERT_TRUE(odpoved.ok()) << odpoved.chyba();
        EXPECT_EQ(odpoved.hodnota()["id"], id);
    }
    EXPECT_EQ(pocitadlo.pocet(), 1);
    odpoj(stav(), id);
}

// A `pripoj` that comes while another one of its login is connecting waits for that attempt
// and shares its outcome, a failure too: the server sees one attempt.
TEST_F(Siet, PripojPocasPokusuTohoIstehoLoginuHoZdiela) {
    Casovanie c = casovanie();
    c.ftp_citanie_zapis = 5s;
    c.limit_ftp = 5s;
    nastav_casovanie(c);
    test::NemyServer nemy(1);
    const Json p = json_prihlasenia({"ftp", "127.0.0.1", nemy.port(0), "u", "p", std::nullopt});
    auto prvy = std::async(std::launch::async, [&] { return prikaz("pripoj", Json{{"p", p}}); });
    for (int i = 0; i < 1000 && nemy.denik().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(nemy.denik().empty()) << "the first attempt never reached the server";
    auto druhy = std::async(std::launch::async, [&] { return prikaz("pripoj", Json{{"p", p}}); });
    Vysledok<Json> a = prvy.get(), b = druhy.get();
    ASSERT_FALSE(a.ok());
    EXPECT_TRUE(a.chyba().starts_with("Nepodarilo sa pripojiť: ")) << a.chyba();
    EXPECT_EQ(b.ok() ? std::string("ok") : b.chyba(), a.chyba());
    size_t prichody = 0;
    for (const auto& u : nemy.denik()) prichody += u.prichod;
    EXPECT_EQ(prichody, 1u);
}

// Reusing a connection never fails: with the server's session gone and the new password
// wrong, the id still comes back, with "/" as the start folder.
TEST_F(Pripoj, ZnovupouzitieNezlyhaAniBezServera) {
    TestServer f = ftp();
    POTREBUJE(f);
    Udalosti udalosti;
    auto v = pripoj(stav(), f.prihlasenie());
    ASSERT_TRUE(v.ok()) << v.chyba();
    uint32_t id = v.hodnota()["id"];
    ASSERT_GT(test::zabi_relacie(f.port), 0u);
    for (int i = 0; i < 2; ++i) {  // the second one inside the back-off
        auto znova = pripoj(stav(), f.prihlasenie("zle-heslo"));
        ASSERT_TRUE(znova.ok()) << znova.chyba();
        EXPECT_EQ(znova.hodnota()["id"], id);
        EXPECT_EQ(znova.hodnota()["cesta"], "/");
    }
    EXPECT_EQ(udalosti.stavy(id), (std::vector<std::string>{"obnovujem", "zlyhalo"}));
    auto r = pwd(stav(), id);
    EXPECT_TRUE(r.chyba().find("ďalší pokus najskôr o") != std::string::npos) << r.chyba();
    odpoj(stav(), id);
}

// A profile's password comes from the keychain (the real Secret Service of the test run) at
// every attempt; a profile paused in Narimo is refused before any network traffic.
TEST_F(Pripoj, HesloProfiluAPozastavenyProfil) {
    TestServer f = ftp();
    POTREBUJE(f);
    zaregistruj_profily();
    test::PocitadloSpojeni pocitadlo(f.port);
    const std::string id_profilu = "spojenie-test-" + std::to_string(getpid());
    Profil pozastaveny;
    pozastaveny.id = id_profilu + "-p";
    pozastaveny.nazov = "pozastaveny";
    pozastaveny.protokol = "ftp";
    pozastaveny.host = "127.0.0.1";
    pozastaveny.port = pocitadlo.port();
    pozastaveny.pouzivatel = f.pouzivatel;
    pozastaveny.pozastaveny = true;
    ASSERT_TRUE(zapis_profily({pozastaveny}).ok());
    Vysledok<void> ulozene = platforma::klucenka().uloz(kSluzbaKlucenky, id_profilu, f.heslo);
    ASSERT_TRUE(ulozene.ok()) << "the keychain must run (tests/peers/s-klucenkou): " << ulozene.chyba();

    Prihlasenie p{"ftp", "127.0.0.1", pocitadlo.port(), f.pouzivatel, "", pozastaveny.id};
    EXPECT_EQ(pripoj(stav(), p).chyba(),
              "Pripojenie je v Narime pozastavené — obnov ho v Narimo → Nastavenia → Tarvenida.");
    EXPECT_EQ(pocitadlo.pocet(), 0);

    // An empty password and a profile no store knows: the keychain item is read.
    p.profil_id = id_profilu;
    auto v = pripoj(stav(), p);
    ASSERT_TRUE(v.ok()) << v.chyba();
    uint32_t id = v.hodnota()["id"];
    EXPECT_EQ(pocitadlo.pocet(), 1);

    // Read again at the next attempt: a changed keychain password takes effect.
    ASSERT_TRUE(platforma::klucenka().uloz(kSluzbaKlucenky, id_profilu, "zmenene").ok());
    auto h = spojenie_podla_id(stav(), id).hodnota();
    {
        auto z = zamkni(*h);
        zavri_spojenie(*h);
        EXPECT_TRUE(pripoj_spojenie(*h).chyba().starts_with("Nepodarilo sa pripojiť: prihlásenie: "));
    }
    (void)platforma::klucenka().zmaz(kSluzbaKlucenky, id_profilu);
    odpoj(stav(), id);
}

TEST_F(Pripoj, PrevezmeSpojenieClauda) {
    TestServer s = sftp();
    POTREBUJE(s);
    auto nove = nove_spojenie(s.kluc(), ZdrojHesla::ulozene(s.heslo));
    ASSERT_TRUE(nove.ok()) << nove.chyba();
    auto [id, h] = zaregistruj_spojenie(stav(), nove.hodnota(), true);
    auto v = pripoj(stav(), s.prihlasenie());
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v.hodnota()["id"], id);
    {
        std::lock_guard z(stav().spojenia_zamok);
        EXPECT_FALSE(stav().spojenia.at(id).pre_claude);
    }
    odpoj(stav(), id);
}

// ---- back-off against the real server ----

struct NaTestovacichHodinach : Siet {
    std::shared_ptr<test::TestovacieHodiny> hodiny = std::make_shared<test::TestovacieHodiny>();
    void SetUp() override {
        Siet::SetUp();
        nastav_hodiny(hodiny);
    }
    void TearDown() override {
        nastav_hodiny(nullptr);
        Siet::TearDown();
    }
};
using Pauza = NaTestovacichHodinach;

TEST_F(Pauza, ZleHesloBezSieteVoVnutriPauzy) {
    for (TestServer server : {ftp(), sftp()}) {
        POTREBUJE(server);
        SCOPED_TRACE(server.protokol);
        test::PocitadloSpojeni pocitadlo(server.port);
        Zmeny zmeny;
        Spojenie s({server.protokol, "127.0.0.1", server.pouzivatel, pocitadlo.port()}, ZdrojHesla::ulozene("zle"));
        s.hlasenie = zmeny.pre(1);
        auto z = zamkni(s);

        Vysledok<void> prvy = pripoj_spojenie(s);
        std::string ocakavane = server.protokol == "sftp" ? "Nepodarilo sa pripojiť: prihlásenie: server odmietol meno alebo heslo"
                                                          : "Nepodarilo sa pripojiť: prihlásenie: Invalid response: [530]";
        EXPECT_TRUE(prvy.chyba().starts_with(ocakavane)) << prvy.chyba();
        EXPECT_EQ(pocitadlo.pocet(), 1);
        EXPECT_EQ(zmeny.pocet(), 1u);

        hodiny->posun(4s);
        Vysledok<void> druhy = pripoj_spojenie(s);
        EXPECT_EQ(druhy.chyba(), prvy.chyba() + " (ďalší pokus najskôr o 1 s — server chránim pred opakovanými pokusmi)");
        EXPECT_EQ(pocitadlo.pocet(), 1) << "refused inside the wait without a connection";
        EXPECT_EQ(zmeny.pocet(), 1u);

        hodiny->posun(1s);
        s.zdroj_hesla = ZdrojHesla::ulozene(server.heslo);  // the right password now
        Vysledok<void> treti = pripoj_spojenie(s);
        EXPECT_TRUE(treti.ok()) << treti.chyba();
        EXPECT_EQ(pocitadlo.pocet(), 2);
        EXPECT_EQ(s.zlyhania, 0u);
        EXPECT_FALSE(s.dalsi_pokus);
        EXPECT_EQ(s.posledna_chyba, "");
        zavri_spojenie(s);
    }
}

// Descriptors open in this process now.
size_t pocet_deskriptorov() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Every socket a connection opened is closed with it, whoever closes it on paper: connecting
// and disconnecting, a reconnect after the server's side died, and a keep-alive's idle close
// leave the process with the descriptors it had.
TEST_F(Pripoj, ZatvoreneSpojeniaNenechajuDeskriptory) {
    for (TestServer server : {sftp(), ftp(), ftps()}) {
        POTREBUJE(server);
        SCOPED_TRACE(server.protokol);
        auto kolo = [&](int i) {
            auto v = prikaz("pripoj", Json{{"p", json_prihlasenia(server.prihlasenie())}});
            ASSERT_TRUE(v.ok()) << v.chyba();
            const uint32_t id = v.hodnota()["id"];
            if (i % 3 == 1) {
                ASSERT_GT(test::zabi_relacie(server.port), 0u);
                auto r = pwd(stav(), id);
                ASSERT_TRUE(r.ok()) << r.chyba();
            }
            if (i % 3 == 2) {
                // Idle past the limit: the keep-alive closes the session, then the id goes.
                Casovanie c = casovanie();
                c.necinnost = 0s;
                nastav_casovanie(c);
                prejdi_spojenia(stav());
                c.necinnost = Casovanie{}.necinnost;
                nastav_casovanie(c);
            }
            ASSERT_TRUE(prikaz("odpoj", Json{{"id", id}}).ok());
        };
        kolo(0);  // whatever a first connection sets up for good is set up before counting
        const size_t pred = pocet_deskriptorov();
        for (int i = 0; i < 6; ++i) kolo(i);
        // Closing is done when `odpoj` answers; a little slack only for the server's side.
        size_t po = pocet_deskriptorov();
        for (int i = 0; i < 100 && po > pred; ++i, po = pocet_deskriptorov()) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(po, pred);
    }
}

// ---- lost connections ----

using Vypadok = Siet;

TEST_F(Vypadok, ZabitaRelaciaSaObnoviRaz) {
    for (TestServer server : {ftp(), ftps(), sftp()}) {
        POTREBUJE(server);
        SCOPED_TRACE(server.protokol);
        Udalosti udalosti;
        auto v = pripoj(stav(), server.prihlasenie());
        ASSERT_TRUE(v.ok()) << v.chyba();
        uint32_t id = v.hodnota()["id"];
        std::string cesta = v.hodnota()["cesta"];

        ASSERT_GT(test::zabi_relacie(server.port), 0u);
        auto r = pwd(stav(), id);
        ASSERT_TRUE(r.ok()) << r.chyba();
        EXPECT_EQ(r.hodnota(), cesta);
        EXPECT_EQ(udalosti.stavy(id), (std::vector<std::string>{"obnovujem", "obnovene"}));
        auto h = spojenie_podla_id(stav(), id).hodnota();
        EXPECT_EQ(h->obnovenia, 1u);
        odpoj(stav(), id);
    }
}

TEST_F(Vypadok, DruhaStrataKonciChybou) {
    for (TestServer server : {ftp(), sftp()}) {
        POTREBUJE(server);
        SCOPED_TRACE(server.protokol);
        Udalosti udalosti;
        auto v = pripoj(stav(), server.prihlasenie());
        ASSERT_TRUE(v.ok()) << v.chyba();
        uint32_t id = v.hodnota()["id"];

        int pokusy = 0;
        auto r = s_obnovou_podla_id(stav(), id, [&](VzdialeneSedenie& se) -> Vysledok<std::string> {
            ++pokusy;
            test::zabi_relacie(server.port);  // the server's session dies under every attempt
            return test::pracovny_priecinok(se);
        });
        EXPECT_EQ(pokusy, 2);
        EXPECT_TRUE(r.chyba().starts_with("Spojenie sa prerušilo a ani po novom pripojení to nešlo: ")) << r.chyba();
        EXPECT_EQ(udalosti.stavy(id), (std::vector<std::string>{"obnovujem", "obnovene", "obnovujem"}));
        auto h = spojenie_podla_id(stav(), id).hodnota();
        EXPECT_TRUE(h->sedenie.prazdne());

        // The next request reconnects by itself.
        auto dalsi = pwd(stav(), id);
        EXPECT_TRUE(dalsi.ok()) << dalsi.chyba();
        EXPECT_EQ(udalosti.stavy(id).back(), "obnovene");
        odpoj(stav(), id);
    }
}

// A session moved out of its handle leaves the handle empty, so a record whose session was
// taken away reads as having none and reconnects instead of calling into nothing.
TEST_F(Vypadok, PresunuteSedenieJePrazdne) {
    for (TestServer server : {ftp(), sftp()}) {
        POTREBUJE(server);
        SCOPED_TRACE(server.protokol);
        const Prihlasenie p = server.prihlasenie();
        auto n = otvor_sedenie(p.protokol, p.host, p.port, p.pouzivatel, p.heslo.value_or(""),
                               casovanie().udrziavanie_ssh);
        ASSERT_TRUE(n.ok()) << n.chyba();
        Sedenie a(std::move(n->sedenie));
        Sedenie b;
        b = std::move(a);
        for (Sedenie* prazdne : {&n->sedenie, &a}) {
            EXPECT_TRUE(prazdne->prazdne());
            EXPECT_FALSE(prazdne->mrtve());
            prazdne->zavri();  // nothing to close
            prazdne->zavri_po_strate();
        }
        ASSERT_FALSE(b.prazdne());
        EXPECT_TRUE(b->pracovny_priecinok().ok());
        b.zavri();
        EXPECT_TRUE(b.prazdne());

        Udalosti udalosti;
        auto v = pripoj(stav(), p);
        ASSERT_TRUE(v.ok()) << v.chyba();
        uint32_t id = v.hodnota()["id"];
        auto h = spojenie_podla_id(stav(), id).hodnota();
        const uint32_t pred = h->obnovenia;
        {
            auto z = zamkni(*h);
            Sedenie vzate = std::move(h->sedenie);
            vzate.zavri();
        }
        auto r = pwd(stav(), id);
        EXPECT_TRUE(r.ok()) << r.chyba();
        EXPECT_EQ(h->obnovenia, pred + 1);
        odpoj(stav(), id);
    }
}

TEST_F(Vypadok, ObycajnaChybaSaNeopakuje) {
    TestServer server = ftp();
    POTREBUJE(server);
    Udalosti udalosti;
    auto v = pripoj(stav(), server.prihlasenie());
    ASSERT_TRUE(v.ok()) << v.chyba();
    uint32_t id = v.hodnota()["id"];
    int pokusy = 0;
    auto r = s_obnovou_podla_id(stav(), id, [&](VzdialeneSedenie& se) -> Vysledok<void> {
        ++pokusy;
        return test::zmaz_neexistujuci(se);
    });
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(je_vypadok(r.chyba())) << r.chyba();
    EXPECT_EQ(pokusy, 1);
    EXPECT_TRUE(udalosti.stavy(id).empty());
    odpoj(stav(), id);
}

// The retry rule asks the error's kind first: a lock refusal on a path whose name reads as
// a lost connection is answered at once, and our own loss without a known phrase reconnects.
TEST_F(Vypadok, DruhChybyRozhodujeOObnove) {
    TestServer server = ftp();
    POTREBUJE(server);
    struct Pripad {
        const char* nazov;
        Chyba chyba;
        int pokusy;
        std::vector<std::string> stavy;
    };
    auto zamok = skontroluj_zamok({"vzd:h:/timeout"}, RozsahZamkov::vzdialeny("h"), Ukon::zmazanie(), "/timeout");
    ASSERT_FALSE(zamok.ok());
    ASSERT_TRUE(je_vypadok(zamok.chyba())) << "the text alone would read as a lost connection";
    const Pripad pripady[] = {
        {"zamok", zamok.chyba_hodnota(), 1, {}},
        {"strata", chyba("bez známej frázy", DruhChyby::strata_spojenia), 2, {"obnovujem", "obnovene"}},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        Udalosti udalosti;
        auto v = pripoj(stav(), server.prihlasenie());
        ASSERT_TRUE(v.ok()) << v.chyba();
        uint32_t id = v.hodnota()["id"];
        int pokusy = 0;
        auto r = s_obnovou_podla_id(stav(), id, [&](VzdialeneSedenie&) -> Vysledok<void> {
            if (++pokusy == 1) return p.chyba;
            return {};
        });
        EXPECT_EQ(r.ok(), p.pokusy == 2) << (r.ok() ? "" : r.chyba());
        if (!r.ok()) EXPECT_EQ(r.chyba(), p.chyba.text);
        EXPECT_EQ(pokusy, p.pokusy);
        EXPECT_EQ(udalosti.stavy(id), p.stavy);
        odpoj(stav(), id);
    }
}

// A server's refusal about a path whose name holds the words of a lost link ("timeout",
// "disconnected", "end of file") is answered as the server gave it: no reconnect, no retry.
// sshd refuses to list a folder it may not read; vsftpd lists any folder, so there its
// refusal to delete inside one is taken (the recursive delete puts the path in front too).
TEST_F(Vypadok, OdmietnutieCestySoSlovamiVypadku) {
    struct Pripad {
        TestServer server;
        const char* domov;
        bool zoznam;  // list the folder (else delete it with what is inside)
        std::string pripona;  // what the server says after "{path}: "
    };
    const Pripad pripady[] = {
        {sftp(), "TARVENIDA_SFTP_HOME", true, "Permission denied"},
        {ftp(), "TARVENIDA_FTP_HOME", false, "Invalid response: [550] 550 Delete operation failed.\r\n"},
    };
    for (const auto& p : pripady) {
        POTREBUJE(p.server);
        const std::string domov = test::premenna_prostredia(p.domov);
        ASSERT_FALSE(domov.empty()) << p.domov;
        const std::string koren = domov + "/vypadok-" + std::to_string(::getpid());
        for (const char* meno : {"timeout", "disconnected", "end of file"}) {
            SCOPED_TRACE(p.server.protokol + " " + meno);
            const std::string priecinok = koren + "/" + meno;
            std::filesystem::create_directories(priecinok);
            test::zapis_subor(priecinok + "/vnutri.txt", "x");
            test::prikaz("chown -R " + p.server.pouzivatel + " '" + koren + "'");
            // Not readable for sshd's listing; not writable for vsftpd's delete inside.
            std::filesystem::permissions(priecinok, p.zoznam ? std::filesystem::perms::none
                                                             : std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_exec);
            Udalosti udalosti;
            auto v = pripoj(stav(), p.server.prihlasenie());
            ASSERT_TRUE(v.ok()) << v.chyba();
            uint32_t id = v.hodnota()["id"];
            auto h = spojenie_podla_id(stav(), id).hodnota();
            Chyba c;
            {
                auto z = zamkni(*h);
                if (p.zoznam) {
                    auto r = zoznam_s_obnovou(*h, priecinok);
                    ASSERT_FALSE(r.ok());
                    c = r.chyba_hodnota();
                } else {
                    auto r = zmaz_s_obnovou(*h, priecinok, true);
                    ASSERT_FALSE(r.ok());
                    c = r.chyba_hodnota();
                }
            }
            const std::string cesta = p.zoznam ? priecinok : priecinok + "/vnutri.txt";
            EXPECT_EQ(c.text, cesta + ": " + p.pripona);
            EXPECT_FALSE(je_vypadok(c)) << c.text;
            EXPECT_EQ(udalosti.stavy(id), std::vector<std::string>{}) << "no reconnect";
            odpoj(stav(), id);
            std::filesystem::permissions(priecinok, std::filesystem::perms::owner_all);
        }
        std::filesystem::remove_all(koren);
    }
}

// A path holding a NUL never leaves the program: the SFTP server ends the whole session on
// one, an FTP server reads a shorter path than every check here saw. Each request that names
// a path refuses it at once with the same text, nothing is retried and the session goes on.
TEST_F(Vypadok, CestaSNulSaNeposiela) {
    const std::string nul = std::string("/tmp/zz-b\xef\xbf\xbd.txt") + '\0' + "1";
    const std::string dobra = "/tmp/tarvenida-bez-nul-" + std::to_string(::getpid());
    using Ziadost = std::function<Chyba(VzdialeneSedenie&)>;
    auto chyba_z = [](auto&& r) { return r.ok() ? Chyba{"prešlo"} : r.chyba_hodnota(); };
    const std::pair<const char*, Ziadost> ziadosti[] = {
        {"zoznam", [&](VzdialeneSedenie& s) { return chyba_z(s.zoznam(nul)); }},
        {"vytvor_priecinok", [&](VzdialeneSedenie& s) { return chyba_z(s.vytvor_priecinok(nul)); }},
        {"premenuj stara", [&](VzdialeneSedenie& s) { return chyba_z(s.premenuj(nul, dobra)); }},
        {"premenuj nova", [&](VzdialeneSedenie& s) { return chyba_z(s.premenuj(dobra, nul)); }},
        {"premenuj_prepisom", [&](VzdialeneSedenie& s) {
             bool zmazany = false;
             return chyba_z(s.premenuj_prepisom(nul, dobra, zmazany));
         }},
        {"zmaz_subor", [&](VzdialeneSedenie& s) { return chyba_z(s.zmaz_subor(nul)); }},
        {"zmaz_priecinok", [&](VzdialeneSedenie& s) { return chyba_z(s.zmaz_priecinok(nul)); }},
        {"zmaz", [&](VzdialeneSedenie& s) { return chyba_z(s.zmaz(nul, false)); }},
        {"velkost", [&](VzdialeneSedenie& s) { return chyba_z(s.velkost(nul)); }},
        {"otvor_na_citanie", [&](VzdialeneSedenie& s) { return chyba_z(s.otvor_na_citanie(nul, 0)); }},
        {"otvor_na_zapis", [&](VzdialeneSedenie& s) {
             s.otvor_na_zapis_vopred(nul);
             return chyba_z(s.otvor_na_zapis(nul, 0));
         }},
    };
    for (TestServer server : {ftp(), ftps(), sftp()}) {
        POTREBUJE(server);
        SCOPED_TRACE(server.protokol);
        Udalosti udalosti;
        auto v = pripoj(stav(), server.prihlasenie());
        ASSERT_TRUE(v.ok()) << v.chyba();
        uint32_t id = v.hodnota()["id"];
        auto h = spojenie_podla_id(stav(), id).hodnota();
        const uint32_t obnovenia = h->obnovenia;
        {
            auto z = zamkni(*h);
            for (const auto& [meno, ziadost] : ziadosti) {
                SCOPED_TRACE(meno);
                const Chyba c = ziadost(*h->sedenie);
                EXPECT_NE(c.text.find(CESTA_S_NUL), std::string::npos) << c.text;
                EXPECT_FALSE(je_vypadok(c)) << c.text;
                ASSERT_FALSE(h->sedenie.mrtve());
                ASSERT_FALSE(h->sedenie->rozbite());
            }
            // Where a path leads: nothing known, and the session still answers.
            auto k = h->sedenie->skutocna_cesta(nul);
            ASSERT_TRUE(k.ok()) << k.chyba();
            EXPECT_FALSE(k->has_value());
            auto p = test::pracovny_priecinok(*h->sedenie);
            EXPECT_TRUE(p.ok()) << p.chyba();
        }
        EXPECT_EQ(h->obnovenia, obnovenia);
        EXPECT_EQ(udalosti.stavy(id), std::vector<std::string>{}) << "no reconnect";
        odpoj(stav(), id);
    }
}

// A read that times out on Linux comes back as EAGAIN ("os error 11"); the FTP session
// names it a time-out, so it counts as a lost connection and the request is retried.
TEST_F(Vypadok, ZastavenyFtpServerJeStratou) {
    TestServer server = ftp();
    POTREBUJE(server);
    Casovanie c = casovanie();
    // The same limit holds for the reconnect's login, which a loaded machine can take over 1 s.
    c.ftp_citanie_zapis = 3s;
    nastav_casovanie(c);
    Udalosti udalosti;
    auto v = pripoj(stav(), server.prihlasenie());
    ASSERT_TRUE(v.ok()) << v.chyba();
    uint32_t id = v.hodnota()["id"];
    auto zastavene = test::zastav_relacie(server.port);
    ASSERT_FALSE(zastavene.empty());
    auto r = pwd(stav(), id);
    test::pokracuj(zastavene);
    EXPECT_TRUE(r.ok()) << r.chyba();
    auto u = udalosti.vsetky(id);
    ASSERT_EQ(u.size(), 2u);
    std::string dovod = u[0]["sprava"];
    EXPECT_NE(dovod.find("os error 11"), std::string::npos) << dovod;
    EXPECT_EQ(u[1]["stav"], "obnovene");
    odpoj(stav(), id);
}

// ---- one attempt at a time per server ----

TEST_F(Siet, BranaPustiJedenPokusNaServerNaraz) {
    Casovanie c = casovanie();
    c.ftp_citanie_zapis = 1s;
    c.limit_sftp = 1s;
    nastav_casovanie(c);
    test::NemyServer nemy(1);
    auto pokus = [&](const char* protokol, const char* pouzivatel) {
        Spojenie s({protokol, "127.0.0.1", pouzivatel, nemy.port(0)}, ZdrojHesla::ulozene(""));
        auto z = zamkni(s);
        return pripoj_spojenie(s);
    };
    auto fa = std::async(std::launch::async, pokus, "ftp", "a");
    auto fb = std::async(std::launch::async, pokus, "sftp", "b");
    Vysledok<void> ra = fa.get(), rb = fb.get();
    for (const auto* r : {&ra, &rb}) EXPECT_NE(r->chyba().find("timed out"), std::string::npos) << r->chyba();
    // The server saw two visits, and the second came only after the first had left.
    std::vector<test::NemyServer::Udalost> d;
    for (int i = 0; i < 500 && (d = nemy.denik()).size() < 4; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(d, (std::vector<test::NemyServer::Udalost>{{0, true}, {0, false}, {0, true}, {0, false}}));
}

// A server slow to greet holds back only attempts to itself: connections to vsftpd, sshd and
// another server, started while it keeps silent, connect meanwhile.
TEST_F(Siet, PomalyServerNezdrziInePripojenia) {
    POTREBUJE(ftp());
    POTREBUJE(sftp());
    using test::SkriptovanyFtp;
    auto prihlas_a_cakaj = [](SkriptovanyFtp::Klient& k) {
        k.prihlas();
        if (!k.odpovedaj_kym("QUIT").empty()) k.posli("221 bye\r\n");
    };
    std::promise<void> prisiel, pusti;
    std::shared_future<void> pustene = pusti.get_future().share();
    SkriptovanyFtp pomaly([&](SkriptovanyFtp::Klient& k) {
        prisiel.set_value();
        (void)pustene.wait_for(20s);  // greets only when the test lets it (or gives up on it)
        prihlas_a_cakaj(k);
    });
    SkriptovanyFtp iny(prihlas_a_cakaj);
    auto pripoj_k = [](KlucPrihlasenia k, std::string heslo) {
        auto s = nove_spojenie(k, ZdrojHesla::ulozene(std::move(heslo)));
        if (!s.ok()) return Vysledok<void>(s.chyba_hodnota());
        auto z = zamkni(**s);
        zavri_spojenie(**s);
        return Vysledok<void>();
    };
    auto f_pomaly = std::async(std::launch::async, pripoj_k, KlucPrihlasenia{"ftp", "127.0.0.1", "u", pomaly.port()},
                               std::string("h"));
    ASSERT_EQ(prisiel.get_future().wait_for(10s), std::future_status::ready);
    std::vector<std::pair<std::string, std::future<Vysledok<void>>>> ostatne;
    for (const TestServer& t : {ftp(), sftp()})
        ostatne.emplace_back(t.protokol, std::async(std::launch::async, pripoj_k, t.kluc(), t.heslo));
    ostatne.emplace_back("iny", std::async(std::launch::async, pripoj_k,
                                           KlucPrihlasenia{"ftp", "127.0.0.1", "u", iny.port()}, std::string("h")));
    std::vector<bool> skor;
    for (auto& [meno, f] : ostatne) skor.push_back(f.wait_for(15s) == std::future_status::ready);
    pusti.set_value();
    for (size_t i = 0; i < ostatne.size(); ++i) {
        SCOPED_TRACE(ostatne[i].first);
        EXPECT_TRUE(skor[i]) << "waited for the slow server";
        auto r = ostatne[i].second.get();
        EXPECT_TRUE(r.ok()) << r.chyba();
    }
    auto r = f_pomaly.get();
    EXPECT_TRUE(r.ok()) << r.chyba();
}

// ---- keep-alive ----

using Udrziavanie = NaTestovacichHodinach;

TEST_F(Udrziavanie, NecinneZavrieAClaudoveOdoberie) {
    TestServer server = ftp();
    POTREBUJE(server);
    Udalosti udalosti;
    auto v = pripoj(stav(), server.prihlasenie());
    ASSERT_TRUE(v.ok()) << v.chyba();
    uint32_t id = v.hodnota()["id"];
    auto nove = nove_spojenie(sftp().kluc(), ZdrojHesla::ulozene(sftp().heslo));
    ASSERT_TRUE(nove.ok()) << nove.chyba();
    auto [claude, hc] = zaregistruj_spojenie(stav(), nove.hodnota(), true);
    auto h = spojenie_podla_id(stav(), id).hodnota();

    // Idle for a minute: probed, the time of last use stays, nothing reported.
    Cas pouzite = h->posledne_pouzitie;
    hodiny->posun(60s);
    prejdi_spojenia(stav());
    EXPECT_EQ(h->posledne_pouzitie, pouzite);
    EXPECT_FALSE(h->sedenie.prazdne());
    EXPECT_FALSE(hc->sedenie.prazdne());

    // 300 s: the Claude connection is closed and removed; the front-end one stays open.
    hodiny->posun(240s);
    prejdi_spojenia(stav());
    EXPECT_TRUE(hc->sedenie.prazdne());
    EXPECT_EQ(spojenie_podla_id(stav(), claude).chyba(), "spojenie už nie je otvorené");
    EXPECT_EQ(udalosti.stavy(claude), std::vector<std::string>{"uspane"});
    EXPECT_FALSE(h->sedenie.prazdne());

    // 1800 s: closed in order, kept in the table; the next request reconnects.
    hodiny->posun(1500s);
    prejdi_spojenia(stav());
    EXPECT_TRUE(h->sedenie.prazdne());
    EXPECT_TRUE(spojenie_podla_id(stav(), id).ok());
    EXPECT_EQ(udalosti.stavy(id), std::vector<std::string>{"uspane"});
    EXPECT_TRUE(pwd(stav(), id).ok());
    EXPECT_EQ(udalosti.stavy(id), (std::vector<std::string>{"uspane", "obnovene"}));
    odpoj(stav(), id);
}

TEST_F(Udrziavanie, MrtveSedenieZahodiPotichu) {
    for (TestServer server : {sftp(), ftp()}) {
        POTREBUJE(server);
        SCOPED_TRACE(server.protokol);
        Udalosti udalosti;
        auto v = pripoj(stav(), server.prihlasenie());
        ASSERT_TRUE(v.ok()) << v.chyba();
        uint32_t id = v.hodnota()["id"];
        auto h = spojenie_podla_id(stav(), id).hodnota();
        ASSERT_GT(test::zabi_relacie(server.port), 0u);
        hodiny->posun(50s);
        prejdi_spojenia(stav());
        EXPECT_TRUE(h->sedenie.prazdne());
        EXPECT_TRUE(udalosti.stavy(id).empty()) << "dropped quietly";
        EXPECT_TRUE(spojenie_podla_id(stav(), id).ok());
        odpoj(stav(), id);
    }
}

}  // namespace
