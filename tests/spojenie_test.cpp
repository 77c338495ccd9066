// The connection manager's own rules: login reading, lost-connection phrases, back-off and
// spacing (on a test clock), the table, status changes and the security report.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "appka/lib.h"
#include "protokoly/ftp/ftp.h"
#include "protokoly/sftp/sftp_klient.h"
#include "prikazy/citace.h"
#include "spojenia/spojenie.h"
#include "udaje/lokal.h"
#include "udaje/zamky.h"
#include "spojenia/prenos.h"
#include "zaklad/zdroj.h"
#include "pomocky.h"
#include "spojenie_pomocky.h"
#include "zaklad/fd.h"

using namespace tarvenida;
using namespace std::chrono_literals;
using tarvenida::test::TestovacieHodiny;
using tarvenida::test::Zmeny;

namespace {

// Reads the given value as the `p` argument of the `pripoj` command, as a Prihlasenie, and returns
// the reason from the ChybaArgumentu it throws; an empty string means the value read, which is how
// the table below marks accepted cases.
std::string chyba_prihlasenia(const Json& p) {
    Argumenty a("pripoj", Json{{"p", p}});
    try {
        a.povinny<Prihlasenie>("p");
    } catch (const ChybaArgumentu& e) {
        return e.dovod;
    }
    return "";
}

// A login reads either from an object, whose keys may come in any order, or from an array in field
// order: protocol, host, port, user, password, profile id. The host keeps its spaces as given,
// port 0 is accepted, and a null password reads as absent, as does a profile id left out.
TEST(Prihlasenie, CitanieObjektuAPola) {
    Argumenty a("pripoj", Json{{"p", {{"nazov", "x"}, {"pouzivatel", "u"}, {"port", 0}, {"host", " H "},
                                     {"protokol", "ftp"}, {"heslo", nullptr}}}});
    Prihlasenie p = a.povinny<Prihlasenie>("p");
    EXPECT_EQ(p.protokol, "ftp");
    EXPECT_EQ(p.host, " H ");
    EXPECT_EQ(p.port, 0);
    EXPECT_EQ(p.pouzivatel, "u");
    EXPECT_FALSE(p.heslo);
    EXPECT_FALSE(p.profil_id);

    // In the array form the password is the fifth element and the profile id the sixth; the
    // rejection cases below show that six elements are needed.
    Argumenty b("pripoj", Json{{"p", Json::array({"sftp", "h", 22, "u", "tajne", "prof-1"})}});
    Prihlasenie q = b.povinny<Prihlasenie>("p");
    EXPECT_EQ(q.port, 22);
    EXPECT_EQ(q.heslo.value(), "tajne");
    EXPECT_EQ(q.profil_id.value(), "prof-1");
}

// Each case pairs an input with the text that follows the common prefix. The port must fit a u16:
// 65536 and -1 fail on value, while 21.5 and "21" fail on type. An array of 5 elements is too
// short, one of 7 too long, and a plain string is no struct at all.
TEST(Prihlasenie, Odmietnutia) {
    const std::string pred = "invalid args `p` for command `pripoj`: ";
    Json zaklad{{"protokol", "ftp"}, {"host", "h"}, {"port", 21}, {"pouzivatel", "u"}};
    // Copies the accepted base record and replaces only its port, so each such case differs from
    // an accepted login in one field.
    auto s_portom = [&](Json port) {
        Json j = zaklad;
        j["port"] = port;
        return j;
    };
    Json bez_hosta = zaklad;
    bez_hosta.erase("host");
    const std::pair<Json, std::string> pripady[] = {
        {bez_hosta, "missing field `host`"},
        {s_portom(65536), "invalid value: integer `65536`, expected u16"},
        {s_portom(-1), "invalid value: integer `-1`, expected u16"},
        {s_portom(21.5), "invalid type: floating point `21.5`, expected u16"},
        {s_portom("21"), "invalid type: string \"21\", expected u16"},
        {Json::array({"ftp", "h", 21, "u", nullptr}), "invalid length 5, expected struct Prihlasenie with 6 elements"},
        {Json::array({"ftp", "h", 21, "u", nullptr, nullptr, 1}), "invalid length 7, expected fewer elements in array"},
        {Json("ftp://h"), "invalid type: string \"ftp://h\", expected struct Prihlasenie"},
        {Json{{"protokol", "ftp"}, {"host", "h"}, {"port", 21}, {"pouzivatel", "u"}, {"heslo", 5}},
         "invalid type: integer `5`, expected a string"},
        {zaklad, ""},
        {s_portom(0), ""},
    };
    // The prefix is added only to non-empty expectations, because chyba_prihlasenia returns ""
    // when the login reads.
    for (const auto& [j, chyba] : pripady)
        EXPECT_EQ(chyba_prihlasenia(j), chyba.empty() ? "" : pred + chyba) << j.dump();
}

// je_vypadok on bare text: the all-capital phrases match, so case is ignored. A 421 reply counts
// as a lost connection and a 550 does not. Permission errors, os error 11, a lock message and the
// empty string never count.
TEST(Vypadok, Vzory) {
    const std::pair<const char*, bool> pripady[] = {
        {"sftp: session closed", true},
        {"Connection error: Connection reset by peer (os error 104)", true},
        {"CONNECTION RESET", true},
        {"Broken pipe (os error 32)", true},
        {"Invalid response: [421] Timeout.\r\n", true},
        {"[421] Service not available", true},
        {"Data connection is already open", true},
        {"Spojenie sa prerušilo (x) — pripájam znova…", true},
        {"SPOJENIE SA PRERUŠILO", true},
        {"Connection error: connection closed before the response", true},
        {"Timeout", true},
        {"Connection timed out (os error 110)", true},
        {"unexpected EOF", true},
        {"keepalive", true},
        {"/x: Invalid response: [550] No such file.\r\n", false},
        {"Permission denied (os error 13)", false},
        {"Resource temporarily unavailable (os error 11)", false},
        {"Zamknutý priečinok /a", false},
        {"", false},
    };
    for (const auto& [text, vypadok] : pripady) EXPECT_EQ(je_vypadok(text), vypadok) << text;
}

// An error that says its kind is judged by the kind alone; the phrases only read errors
// without one.
TEST(Vypadok, DruhPredTextom) {
    // One case: an error's text, its declared kind, and whether the retry rule must treat it as a
    // lost connection.
    struct Pripad {
        std::string text;
        DruhChyby druh;
        bool vypadok;
    };
    // Only DruhChyby::neurceny falls back to the phrases. strata_spojenia counts even with no
    // known phrase, while zamok and zmeneny_kluc_servera never count, even when their text holds
    // "timeout" or "disconnected".
    const Pripad pripady[] = {
        {"Connection reset by peer (os error 104)", DruhChyby::neurceny, true},
        {"Permission denied (os error 13)", DruhChyby::neurceny, false},
        {"not connected", DruhChyby::strata_spojenia, true},
        {"bez známej frázy", DruhChyby::strata_spojenia, true},
        {"Zamknutý priečinok /timeout — nezmažem ho (odomkni ho vo Tarvenidi)", DruhChyby::zamok, false},
        {"Zamknutý priečinok /a", DruhChyby::zamok, false},
        {"ODTLACOK_ZMENENY|a|b|Server disconnected.example:22 sa preukázal iným kľúčom",
         DruhChyby::zmeneny_kluc_servera, false},
    };
    // chyba(text, druh) builds an error carrying the given kind, so the text and the kind can be
    // set against each other.
    for (const auto& p : pripady) EXPECT_EQ(je_vypadok(chyba(p.text, p.druh)), p.vypadok) << p.text;
}

// Where an error is known, its kind (and the server's code) goes with it: the FTP client's
// replies and broken streams, the SFTP client's statuses and broken streams, a lock, a path
// put in front. The retry rule and the page decide by that, never by the words.
TEST(Vypadok, DruhyChybOdZdroja) {
    // The `ftp` helper turns a server reply code and text into the FTP client's refusal. The
    // `sftp` helper turns an SFTP status code and message, tagged with language "en", into the
    // SFTP client's error.
    auto ftp = [](int kod, const char* text) { return odmietnutie_ftp(FtpOdpoved{kod, text}); };
    auto sftp = [](uint32_t kod, const char* sprava = "") { return chyba_stavu(StavSftp{kod, sprava, "en"}); };
    // Label, error, expected kind, and expected code, which is 0 where no server code exists.
    struct Pripad {
        const char* popis;
        Chyba chyba;
        DruhChyby druh;
        int kod;
    };
    // FTP 421 and 426 mean a lost link; 452, 530, 550 and 552 are refusals even when their text
    // says "timeout"; 227 is ina. SFTP 2 is nenajdene, 3, 4 and 8 are refusals, 6 and 7 a lost
    // link, 1 and 5 ina. A path put in front keeps the inner kind and code, and a kindless library
    // text under a path is sorted by its phrase.
    const Pripad pripady[] = {
        {"FTP 421", ftp(421, "421 Timeout.\r\n"), DruhChyby::strata_spojenia, 421},
        {"FTP 426", ftp(426, "426 Connection closed; transfer aborted.\r\n"), DruhChyby::strata_spojenia, 426},
        {"FTP 550 naming a timeout", ftp(550, "550 timeout: Permission denied.\r\n"), DruhChyby::odmietnute, 550},
        {"FTP 552", ftp(552, "552 Exceeded storage allocation.\r\n"), DruhChyby::odmietnute, 552},
        {"FTP 452", ftp(452, "452 Insufficient storage space.\r\n"), DruhChyby::odmietnute, 452},
        {"FTP 530", ftp(530, "530 Login incorrect.\r\n"), DruhChyby::odmietnute, 530},
        {"FTP 227 without an address", ftp(227, "227 passive\r\n"), DruhChyby::ina, 227},
        {"FTP stream closed", strata_spojenia_ftp("connection closed before the response"), DruhChyby::strata_spojenia, 0},
        {"FTP not connected", strata_spojenia_ftp("not connected"), DruhChyby::strata_spojenia, 0},
        {"SFTP no such file", sftp(2, "No such file"), DruhChyby::nenajdene, 2},
        {"SFTP permission denied", sftp(3, "Permission denied"), DruhChyby::odmietnute, 3},
        {"SFTP failure naming end of file", sftp(4, "end of file reached on disk"), DruhChyby::odmietnute, 4},
        {"SFTP unsupported", sftp(8), DruhChyby::odmietnute, 8},
        {"SFTP no connection", sftp(6), DruhChyby::strata_spojenia, 6},
        {"SFTP connection lost", sftp(7), DruhChyby::strata_spojenia, 7},
        {"SFTP eof as an error", sftp(1), DruhChyby::ina, 1},
        {"SFTP bad message", sftp(5), DruhChyby::ina, 5},
        {"a lock", skontroluj_zamok({"vzd:h:/timeout"}, RozsahZamkov{"h"}, Ukon::zmazanie(), "/timeout").chyba_hodnota(),
         DruhChyby::zamok, 0},
        {"a path before a refusal", chyba_cesty("/disconnected", ftp(550, "550 Failed to change directory.\r\n")),
         DruhChyby::odmietnute, 550},
        {"a path before a library text of a lost link", chyba_cesty("/a", chyba("Connection reset by peer (os error 104)")),
         DruhChyby::strata_spojenia, 0},
        {"a path before a library text of anything else", chyba_cesty("/end of file", chyba("Permission denied (os error 13)")),
         DruhChyby::ina, 0},
    };
    // For every case the retry rule must agree exactly with the kind: an error counts as a lost
    // connection if and only if it is strata_spojenia.
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        EXPECT_EQ(p.chyba.druh, p.druh) << p.chyba.text;
        EXPECT_EQ(p.chyba.kod, p.kod);
        EXPECT_EQ(je_vypadok(p.chyba), p.druh == DruhChyby::strata_spojenia) << p.chyba.text;
    }
    // The texts the user reads stay as they were.
    EXPECT_EQ(ftp(552, "552 plno\r\n").text, "Invalid response: [552] 552 plno\r\n");
    // chyba_cesty prefixes the path and ": " and leaves the inner text unchanged.
    EXPECT_EQ(chyba_cesty("/timeout", ftp(550, "550 nie\r\n")).text, "/timeout: Invalid response: [550] 550 nie\r\n");
    EXPECT_EQ(sftp(2).text, "No such file");
}

// Errors that name a local path, made by the code that knows them, with names that hold the
// words of a lost link: each keeps its own kind, and none reads as a lost connection.
TEST(DruhChyby, ChybyCiestMajuDruhBezOhladuNaMeno) {
    // The temporary folder's name holds lost-link words, so every local error text below carries
    // them through its path. Each case therefore proves that the kind, not the words, decides.
    tarvenida::test::DocasnyPriecinok d;
    const std::string p = (d.cesta() / "keepalive timeout").string();
    std::filesystem::create_directories(p);
    const std::string chyba_suboru = p + "/session closed.keepalive";
    const std::string rura = p + "/timeout.fifo";
    // A FIFO inside that folder stands for a local entry that is neither a regular file nor a
    // folder; the folder must exist first.
    ASSERT_EQ(::mkfifo(rura.c_str(), 0600), 0);
    // Keeps the first writer's claim on `broken pipe.txt` alive for the whole test, so the second
    // zaber on the same path below is refused.
    auto prvy = ZapisDoSuboru::zaber(p + "/broken pipe.txt");
    ASSERT_TRUE(prvy.ok());
    struct Pripad {
        const char* popis;
        Chyba chyba;
        DruhChyby druh;
    };
    const Pripad pripady[] = {
        {"a missing local file", otvor_lokalny_zdroj(chyba_suboru).chyba_hodnota(), DruhChyby::nenajdene},
        {"a local folder to send", otvor_lokalny_zdroj(p).chyba_hodnota(), DruhChyby::odmietnute},
        {"a pipe to send", otvor_lokalny_zdroj(rura).chyba_hodnota(), DruhChyby::odmietnute},
        {"a missing local folder listed", lokal_zoznam(p + "/connection reset", false).chyba_hodnota(),
         DruhChyby::nenajdene},
        {"a second download into one file", ZapisDoSuboru::zaber(p + "/broken pipe.txt").chyba_hodnota(),
         DruhChyby::odmietnute},
        {"a local system error whose text is a lost link's", chyba_os_cesty(p, EPIPE), DruhChyby::ina},
        {"our own refusal", chyba_cesty("/timeout", chyba("nie", DruhChyby::odmietnute)), DruhChyby::odmietnute},
    };
    // Each local error keeps its own kind, never reads as a lost connection, and its text begins
    // with the path it names.
    for (const auto& c : pripady) {
        SCOPED_TRACE(c.popis);
        EXPECT_EQ(c.chyba.druh, c.druh) << c.chyba.text;
        EXPECT_FALSE(je_vypadok(c.chyba)) << c.chyba.text;
        EXPECT_TRUE(c.chyba.text.starts_with(p) || c.chyba.text.starts_with("/timeout")) << c.chyba.text;
    }
}

// No profile store registered (set-up never ran): a login by profile is refused before any
// traffic instead of trying the server with an empty password.
TEST(Pripajanie, ProfilBezUlozistaNeskusaPrazdneHeslo) {
    // A non-blocking loopback listener. The address is zeroed, so the port is 0 and the system
    // picks one; getsockname then writes the chosen port back into `a`.
    Fd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(server.platny());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t dlzka = sizeof a;
    ASSERT_EQ(::bind(*server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(*server, 4), 0);
    ASSERT_EQ(::getsockname(*server, reinterpret_cast<sockaddr*>(&a), &dlzka), 0);

    Stav stav;
    // A login by profile id with an empty password, against a fresh Stav in which no profile store
    // was ever set up.
    Prihlasenie p{"ftp", "127.0.0.1", ntohs(a.sin_port), "u", "", std::string("profil-1")};
    auto v = pripoj(stav, p);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), "Nepodarilo sa pripojiť: uložené pripojenia nie sú pripravené — heslo sa nedá prečítať");
    // On the non-blocking listener accept4 returns at once with nothing pending, so an invalid Fd
    // proves no connection arrived, without the test waiting.
    Fd prisiel(::accept4(*server, nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_FALSE(prisiel.platny()) << "a connection reached the server";
}

// The security report: plain FTP is unencrypted and FTPS is classic TLS. SFTP reaches the
// post-quantum level only for the two hybrid exchange names listed; any other exchange name,
// including a bare "MLKEM768", is reported as classic. The SFTP detail names the exchange and the
// cipher.
TEST(Zabezpecenie, Urovne) {
    struct Pripad {
        const char* protokol;
        const char* vymena;
        const char* uroven;
        const char* popis;
        const char* detail;
    };
    const Pripad pripady[] = {
        {"ftp", "", "nesifrovane", "Nešifrované — heslo aj súbory idú otvorene",
         "Obyčajné FTP. Ak to server vie, prepni na SFTP alebo FTPS."},
        {"ftps", "", "klasicke", "Šifrované klasicky (TLS)", "FTPS cez systémové TLS — post-kvantové zatiaľ nie"},
        {"sftp", "mlkem768x25519-sha256", "pq", "Post-kvantové šifrovanie (ML-KEM)",
         "SSH · výmena kľúčov mlkem768x25519-sha256 · šifra aes256-gcm@openssh.com"},
        {"sftp", "sntrup761x25519-sha512@openssh.com", "pq", "Post-kvantové šifrovanie (ML-KEM)",
         "SSH · výmena kľúčov sntrup761x25519-sha512@openssh.com · šifra aes256-gcm@openssh.com"},
        {"sftp", "curve25519-sha256", "klasicke", "Šifrované klasicky — server post-kvantovú výmenu nepodporuje",
         "SSH · výmena kľúčov curve25519-sha256 · šifra aes256-gcm@openssh.com"},
        {"sftp", "MLKEM768", "klasicke", "Šifrované klasicky — server post-kvantovú výmenu nepodporuje",
         "SSH · výmena kľúčov MLKEM768 · šifra aes256-gcm@openssh.com"},
    };
    for (const auto& p : pripady) {
        // The record is built with host "h", user "u", port 1 and an empty stored password.
        // Exchange and cipher are set by hand, so no connection is made.
        Spojenie s({p.protokol, "h", "u", 1}, ZdrojHesla::ulozene(""));
        s.vymena_klucov = p.vymena;
        s.sifra = "aes256-gcm@openssh.com";
        Json j = zabezpecenie(s);
        // Serialized forms are compared, so all three fields must match and no extra field may
        // appear.
        EXPECT_EQ(zapis(j), zapis(Json{{"uroven", p.uroven}, {"popis", p.popis}, {"detail", p.detail}})) << p.vymena;
    }
}

TEST(Pripajanie, KlucServera) {
    // kluc_odstupu trims spaces, tabs and no-break spaces, lowercases non-ASCII letters too (Š
    // becomes š), and appends ":" and the port. An empty host still yields ":0".
    EXPECT_EQ(kluc_odstupu("  Example.COM \t", 21), "example.com:21");
    EXPECT_EQ(kluc_odstupu("ŠTÚDIO.sk", 22), "štúdio.sk:22");
    EXPECT_EQ(kluc_odstupu("\xC2\xA0h\xC2\xA0", 1), "h:1");  // no-break spaces around
    EXPECT_EQ(kluc_odstupu("", 0), ":0");
}

// A record whose protocol no session speaks: every attempt fails without touching the network,
// which is what the back-off and the spacing need.
struct NaTestovacichHodinach : ::testing::Test {
    // Installed for the code under test through nastav_hodiny; TearDown clears it so later tests
    // go back to the real clock.
    std::shared_ptr<TestovacieHodiny> hodiny = std::make_shared<TestovacieHodiny>();
    void SetUp() override { nastav_hodiny(hodiny); }
    void TearDown() override { nastav_hodiny(nullptr); }
};

using Odstup = NaTestovacichHodinach;

TEST_F(Odstup, PauzyPoZlyhaniACakanieNaServer) {
    // Zmeny collects status reports; pre(1) gives a reporter stamped with id 1.
    Zmeny zmeny;
    Spojenie s({"xyz", "odstup-pauzy.test", "u", 7}, ZdrojHesla::ulozene("p"));
    s.hlasenie = zmeny.pre(1);
    // The connection's lock is held across every attempt below, as a command would hold it.
    auto z = zamkni(s);
    const std::string prva = "Nepodarilo sa pripojiť: neznámy protokol xyz";

    // The first real attempt fails at once on the unknown protocol and reports a single "zlyhalo".
    Vysledok<void> v = pripoj_spojenie(s);
    EXPECT_EQ(v.chyba(), prva);
    EXPECT_EQ(zmeny.texty(), std::vector<std::string>{R"({"id":1,"stav":"zlyhalo","sprava":")" + prva + R"("})"});

    // The refusal inside a pause, carrying the seconds left before the next attempt is allowed.
    auto odmietnutie = [&](int s) {
        return "Nepodarilo sa pripojiť: neznámy protokol xyz (ďalší pokus najskôr o " + std::to_string(s) +
               " s — server chránim pred opakovanými pokusmi)";
    };
    // Inside the wait: refused at once, nothing changes, the wait does not grow.
    EXPECT_EQ(pripoj_spojenie(s).chyba(), odmietnutie(5));
    hodiny->posun(100ms);
    EXPECT_EQ(pripoj_spojenie(s).chyba(), odmietnutie(4));
    hodiny->posun(4800ms);
    EXPECT_EQ(pripoj_spojenie(s).chyba(), odmietnutie(1));
    // Refusals neither count as failures nor send a report.
    EXPECT_EQ(s.zlyhania, 1u);
    EXPECT_EQ(zmeny.pocet(), 1u);

    // 5, 15, 60, 300 and then 300 again.
    const int pauzy[] = {15, 60, 300, 300, 300};
    // Moves past the remaining 0.1 s, so the next call is a real attempt.
    hodiny->posun(100ms);
    for (int pauza : pauzy) {
        Cas pred = teraz();
        EXPECT_EQ(pripoj_spojenie(s).chyba(), prva);
        // The spacing sleep would move the test clock; it stays put because the previous attempt
        // lies far more than 3 s back.
        EXPECT_EQ(teraz(), pred) << "the last attempt was long ago: no spacing wait";
        EXPECT_EQ(pripoj_spojenie(s).chyba(), odmietnutie(pauza));
        // Moving exactly the pause lets the next call through, so the pause ends inclusively.
        hodiny->posun(std::chrono::seconds(pauza));
    }
    // Six failures: the first one plus five in the loop, each reported once.
    EXPECT_EQ(s.zlyhania, 6u);
    EXPECT_EQ(s.posledna_chyba, "neznámy protokol xyz");
    EXPECT_EQ(zmeny.pocet(), 6u);
}

// Attempts to one server key are spaced 3 s apart. Host case and surrounding spaces do not change
// the key, but the port does.
TEST_F(Odstup, DvaPokusyNaJedenServerSuTriSekundyOdSeba) {
    Spojenie a({"xyz", "Odstup-Server.test", "prvy", 21}, ZdrojHesla::ulozene(""));
    Spojenie b({"xyz", "  odstup-server.TEST ", "druhy", 21}, ZdrojHesla::ulozene(""));
    Spojenie ina({"xyz", "odstup-server.test", "treti", 2121}, ZdrojHesla::ulozene(""));
    Cas t0 = teraz();
    (void)pripoj_spojenie(a);
    EXPECT_EQ(teraz(), t0);
    hodiny->posun(1s);
    (void)pripoj_spojenie(b);  // same server key: waits out the rest of the 3 s
    EXPECT_EQ(teraz(), t0 + 3s);
    (void)pripoj_spojenie(ina);  // another port: another server
    EXPECT_EQ(teraz(), t0 + 3s);
    // b's attempt started at t0+3s; at t0+7s that is 4 s back, more than the spacing, so c does
    // not sleep.
    hodiny->posun(4s);  // the spacing is measured from the start of the last attempt
    Spojenie c({"xyz", "odstup-server.test", "stvrty", 21}, ZdrojHesla::ulozene(""));
    (void)pripoj_spojenie(c);
    EXPECT_EQ(teraz(), t0 + 7s);
}

// A clock whose sleeps last until the test moves it past their end: a test can tell a thread
// that sleeps from one that waits for something else.
class HodinyNaPovel : public Hodiny {
public:
    // Time is a fixed start plus the offset that posun adds; real time never moves it.
    Cas teraz() override {
        std::lock_guard z(m_);
        return zaciatok_ + posun_;
    }
    // Blocks until the offset reaches the end computed at entry. While blocked it counts as a
    // sleeper and notifies, so cakaj_na_spiaceho wakes.
    void spi(Trvanie d) override {
        std::unique_lock z(m_);
        const Trvanie koniec = posun_ + d;
        ++spiacich_;
        cv_.notify_all();
        // The predicate guards against spurious wakeups and against moves too small to reach the
        // end.
        cv_.wait(z, [&] { return posun_ >= koniec; });
        --spiacich_;
    }
    // Advances the offset and wakes every sleeper to recheck its end.
    void posun(Trvanie d) {
        std::lock_guard z(m_);
        posun_ += d;
        cv_.notify_all();
    }
    // True once any thread is inside spi; false if none arrives within 60 s of real time.
    bool cakaj_na_spiaceho() {
        std::unique_lock z(m_);
        return cv_.wait_for(z, 60s, [&] { return spiacich_ > 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    Cas zaciatok_ = std::chrono::steady_clock::now();
    Trvanie posun_{0};
    // The number of threads currently blocked in spi, guarded by m_.
    int spiacich_ = 0;
};

// A server's gate admits one attempt at a time, not one wait: while an attempt sleeps out its
// server's spacing, an attempt to another server goes ahead and ends.
TEST(Pripajanie, OdstupJednehoServeraNezdrziPokusNaIny) {
    // Installed for the whole process; the test clears it again at its end.
    auto hodiny = std::make_shared<HodinyNaPovel>();
    nastav_hodiny(hodiny);
    // Records whose protocol no session speaks: each attempt takes the gate and fails without
    // the network.
    Spojenie prvy({"xyz", "cakajuci-server.test", "prvy", 21}, ZdrojHesla::ulozene(""));
    Spojenie druhy({"xyz", "cakajuci-server.test", "druhy", 21}, ZdrojHesla::ulozene(""));
    Spojenie iny({"xyz", "iny-server.test", "u", 21}, ZdrojHesla::ulozene(""));
    // Each attempt takes its connection's lock and then connects, as in real use.
    auto pokus = [](Spojenie& s) {
        auto z = zamkni(s);
        return pripoj_spojenie(s);
    };
    (void)pokus(prvy);
    // That second attempt sleeps in spi on another thread until the test moves the clock.
    auto cakajuci = std::async(std::launch::async, pokus, std::ref(druhy));
    // If no thread sleeps, the clock is still moved before failing, so the async thread can end;
    // otherwise the future's destructor would block.
    if (!hodiny->cakaj_na_spiaceho()) {
        hodiny->posun(3s);
        FAIL() << "the second attempt to the server did not wait out its spacing";
    }
    // While the first server's attempt sleeps, an attempt to another key must finish within 30 s
    // of real time without the clock moving.
    auto druhy_server = std::async(std::launch::async, pokus, std::ref(iny));
    const bool skor = druhy_server.wait_for(30s) == std::future_status::ready;
    // Releases the sleeping attempt, so both futures can be read.
    hodiny->posun(3s);
    EXPECT_EQ(cakajuci.get().chyba(), "Nepodarilo sa pripojiť: neznámy protokol xyz");
    EXPECT_EQ(druhy_server.get().chyba(), "Nepodarilo sa pripojiť: neznámy protokol xyz");
    EXPECT_TRUE(skor) << "the attempt to another server waited for this server's spacing";
    nastav_hodiny(nullptr);
}

// s_obnovou with no session first tries to connect; the failure is returned and the request never
// runs. A second call within the 5 s pause is refused with the pause text.
TEST_F(Odstup, ObnovaOdmietnutaPauzouVratiJejText) {
    Zmeny zmeny;
    auto s = std::make_shared<Spojenie>(KlucPrihlasenia{"xyz", "obnova-pauza.test", "u", 1}, ZdrojHesla::ulozene(""));
    s->hlasenie = zmeny.pre(9);
    auto z = zamkni(*s);
    int volania = 0;
    // Counts how often the request runs; it must stay at zero, since no session ever opens.
    auto poziadavka = [&](VzdialeneSedenie&) -> Vysledok<int> {
        ++volania;
        return 1;
    };
    EXPECT_EQ(s_obnovou(*s, poziadavka).chyba(), "Nepodarilo sa pripojiť: neznámy protokol xyz");
    auto druhy = s_obnovou(*s, poziadavka);
    EXPECT_TRUE(druhy.chyba().starts_with("Nepodarilo sa pripojiť: neznámy protokol xyz (ďalší pokus najskôr o 5 s"))
        << druhy.chyba();
    EXPECT_EQ(volania, 0);
    EXPECT_EQ(zmeny.pocet(), 1u);  // one zlyhalo; the refusal reports nothing
    // Neither the failure nor the refusal counts as a reconnection.
    EXPECT_EQ(s->obnovenia, 0u);
}

TEST(Tabulka, RegistraciaHladanieAOdobratie) {
    Stav stav;
    auto zaznam = [](const char* host, const char* pouzivatel) {
        return std::make_shared<Spojenie>(KlucPrihlasenia{"ftp", host, pouzivatel, 21}, ZdrojHesla::ulozene(""));
    };
    // Ids start at 1 and rise with each registration. The third argument marks an entry as
    // Claude's (true) or the front end's (false), which changes how lookups rank it.
    auto [id1, s1] = zaregistruj_spojenie(stav, zaznam("h", "u"), true);
    auto [id2, s2] = zaregistruj_spojenie(stav, zaznam("h", "u"), true);
    auto [id3, s3] = zaregistruj_spojenie(stav, zaznam("H", "u"), false);
    EXPECT_EQ(id1, 1u);
    EXPECT_EQ(id2, 2u);
    EXPECT_EQ(id3, 3u);
    EXPECT_FALSE(s1->hlasenie) << "registered before set-up: no status reports";

    KlucPrihlasenia k{"ftp", "h", "u", 21};
    EXPECT_EQ(najdi_spojenie(stav, k)->first, 1u);  // two Claude entries: the lowest id
    auto [id4, s4] = zaregistruj_spojenie(stav, zaznam("h", "u"), false);
    EXPECT_EQ(najdi_spojenie(stav, k)->first, id4);  // a front-end entry first
    // After prevezmi_spojenie, entry 2 is found ahead of entry 4.
    prevezmi_spojenie(stav, 2);
    EXPECT_EQ(najdi_spojenie(stav, k)->first, 2u);
    // The port and the protocol must match exactly, and here host "H" is a different key from "h",
    // unlike the spacing key.
    EXPECT_FALSE(najdi_spojenie(stav, {"ftp", "h", "u", 22}));
    EXPECT_FALSE(najdi_spojenie(stav, {"ftps", "h", "u", 21}));
    EXPECT_EQ(najdi_spojenie(stav, {"ftp", "H", "u", 21})->first, 3u);

    {
        // odober_spojenie works on the table under spojenia_zamok; it returns true only the first
        // time an id is removed.
        std::lock_guard z(stav.spojenia_zamok);
        EXPECT_TRUE(odober_spojenie(stav.spojenia, 2));
        EXPECT_FALSE(odober_spojenie(stav.spojenia, 2));
    }
    EXPECT_EQ(spojenie_podla_id(stav, 2).chyba(), "spojenie už nie je otvorené");
    EXPECT_EQ(spojenie_podla_id(stav, 1).hodnota(), s1);
    // Id 5 follows id 4 even though id 2 was freed.
    auto [id5, s5] = zaregistruj_spojenie(stav, zaznam("x", "u"), false);
    EXPECT_EQ(id5, 5u) << "ids are not reused";
}

TEST(Tabulka, HlasenieViazaneNaId) {
    Stav stav;
    Zmeny zmeny;
    // The reporter is set before registration, so the new entry gets one bound to its id.
    stav.nastav_hlasenie(zmeny.hlasenie_stavu());
    auto s = std::make_shared<Spojenie>(KlucPrihlasenia{"ftp", "h", "u", 21}, ZdrojHesla::ulozene(""));
    // Uses up id 1, so the registration gets id 2, which the reports must carry.
    stav.nove_id();
    auto [id, h] = zaregistruj_spojenie(stav, s, false);
    EXPECT_EQ(id, 2u);
    // Entering the sleeping state sends its fixed message.
    posli_zmenu(*h, {ZmenaSpojenia::Uspane{}});
    auto z = zamkni(*h);
    // No session: the reason is cut to 160 characters, never inside a letter.
    std::string dlhy;
    // 300 ASCII characters; the report keeps the first 160.
    for (int i = 0; i < 150; ++i) dlhy += "ab";
    prerus_spojenie(*h, dlhy);
    std::string pismena;
    // 200 "ž", each two bytes in UTF-8; the report keeps 160 letters (320 bytes), so the limit
    // counts characters, not bytes.
    for (int i = 0; i < 200; ++i) pismena += "ž";
    prerus_spojenie(*h, pismena);
    prerus_spojenie(*h, "kratky");
    auto t = zmeny.texty();
    // One sleep report and three reconnect reports, in call order.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], R"({"id":2,"stav":"uspane","sprava":"Spojenie zavreté po dlhej nečinnosti — pri ďalšej akcii sa otvorí samo"})");
    EXPECT_EQ(t[1], R"({"id":2,"stav":"obnovujem","sprava":"Spojenie sa prerušilo ()" + dlhy.substr(0, 160) +
                        R"() — pripájam znova…"})");
    std::string pismena160;
    for (int i = 0; i < 160; ++i) pismena160 += "ž";
    EXPECT_EQ(t[2], R"({"id":2,"stav":"obnovujem","sprava":"Spojenie sa prerušilo ()" + pismena160 + R"() — pripájam znova…"})");
    EXPECT_EQ(t[3], R"({"id":2,"stav":"obnovujem","sprava":"Spojenie sa prerušilo (kratky) — pripájam znova…"})");
}

TEST(Udrziavanie, ObsadeneSpojeniePreskoci) {
    Stav stav;
    auto s = std::make_shared<Spojenie>(KlucPrihlasenia{"ftp", "h", "u", 21}, ZdrojHesla::ulozene(""));
    // Registered after no reporter was set, with an entry that has no session.
    auto [id, h] = zaregistruj_spojenie(stav, s, true);
    std::atomic<bool> hotovo{false};
    {
        auto z = zamkni(*h);  // a command holds it: the pass must not wait
        // The pass runs on another thread while this one holds the entry's lock. The lock is
        // released only after join, so if the pass waited for it, join would never return.
        std::thread t([&] {
            prejdi_spojenia(stav);
            hotovo = true;
        });
        t.join();
    }
    EXPECT_TRUE(hotovo);
    // With no session the pass closes nothing and the entry stays registered.
    EXPECT_TRUE(spojenie_podla_id(stav, id).ok()) << "no session: nothing to close, the entry stays";
}

}  // namespace
