/*
 * Tests the client for the remote profile service: address normalisation, how HTTP replies become
 * messages, redirects, time limits, proxies, TLS roots, and pairing, synchronisation and upload
 * against the real keyring. Dvojnik runs a Python double as a child process and reads its port
 * from the first line it prints. Tests script it by POSTing JSON to its /test/ paths and read back
 * the requests it recorded. NarimoTest gives each test a fresh temporary HOME, and ParovanieTest
 * adds a double and clears the keyring token before and after each test. Keyring failure cases
 * re-run this same binary, filtered to one test, in a child on a keyring of a chosen kind.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "appka/lib.h"
#include "udaje/narimo.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "udaje/profily.h"

using namespace tarvenida;
using namespace tarvenida::narimo;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::Premenna;

namespace {

// libcurl write callback: appends the size-times-count bytes it is handed to the std::string
// passed as user data. It returns that same count because libcurl treats any shorter return as a
// failed write and aborts the transfer.
size_t do_retazca(char* d, size_t s, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(d, s * n);
    return s * n;
}

// The Narimo double, a Python process of its own on a free port.
class Dvojnik {
public:
    // Forks a child that runs the double with any extra options, for example the --cert and --key
    // pair used in the HTTPS test. The parent reads the child's stdout one byte at a time up to
    // the first newline or EOF. A line not starting with "PORT=" throws, and that includes the
    // empty line seen when exec fails and the child exits at once.
    explicit Dvojnik(const std::vector<std::string>& volby = {}) {
        int p[2];
        if (pipe(p) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
            // Sends the child's stdout into the pipe, so the double's "PORT=" line reaches the
            // parent.
            dup2(p[1], 1);
            close(p[0]);
            std::vector<std::string> a{"/usr/bin/python3", std::string(TARVENIDA_TESTS_DIR) + "/narimo/dvojnik.py"};
            a.insert(a.end(), volby.begin(), volby.end());
            std::vector<char*> argv;
            for (auto& s : a) argv.push_back(s.data());
            argv.push_back(nullptr);
            // execv returns only on failure. _exit then ends the child without running the test
            // framework's exit handlers, which belong to the parent.
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent must close its copy of the write end. Otherwise read() never sees EOF when a
        // failed child writes nothing, and the constructor would block.
        close(p[1]);
        std::string riadok;
        char c;
        while (read(p[0], &c, 1) == 1 && c != '\n') riadok += c;
        close(p[0]);
        // rfind with position 0 is a prefix test. For "PORT=43817", substr(5) yields "43817",
        // which stoi turns into the port.
        if (riadok.rfind("PORT=", 0) != 0) throw std::runtime_error("double did not start: " + riadok);
        port_ = std::stoi(riadok.substr(5));
    }
    // Kills and then reaps the child, so no double outlives its object or stays as a zombie.
    ~Dvojnik() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Setting POSTFIELDS makes this a POST with the dumped JSON as body; the strings t and u stay
    // alive across curl_easy_perform. The empty CURLOPT_PROXY turns proxies off for control
    // traffic, including any from the environment, so ProxyZPremennych can set proxy variables and
    // still query its doubles directly. The reply is parsed as JSON.
    JsonMapa ovladaj(const std::string& cesta, const JsonMapa& telo = JsonMapa::object()) const {
        CURL* c = curl_easy_init();
        std::string odpoved, t = telo.dump(), u = url() + cesta;
        curl_easy_setopt(c, CURLOPT_URL, u.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, t.c_str());
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, do_retazca);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &odpoved);
        curl_easy_perform(c);
        curl_easy_cleanup(c);
        return JsonMapa::parse(odpoved);
    }
    // Wraps one path's scenario as {"scenare":{path: scenario}} and posts it to /test/nastav. For
    // example, scenar("/api/x", {{"status",500}}) posts {"scenare":{"/api/x":{"status":500}}}.
    void scenar(const std::string& cesta, JsonMapa s) const {
        JsonMapa n;
        n["scenare"][cesta] = std::move(s);
        ovladaj("/test/nastav", n);
    }
    // Returns the double's record of requests. Tests read fields such as cesta, metoda, telo,
    // autorizacia, content_type, accept_encoding and proxy from it.
    JsonMapa poziadavky() const { return ovladaj("/test/poziadavky"); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Each test that uses this fixture sees HOME pointing at a fresh temporary folder, so state files
// and profiles start empty.
class NarimoTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the folder exists before HOME is pointed at its
    // path.
    DocasnyPriecinok domov;
    Premenna home{"HOME", domov.cesta().c_str()};
    // The data folder under this home, not under the keyring session's XDG_DATA_HOME.
    Premenna xdg{"XDG_DATA_HOME", nullptr};
    // Resets the client's test settings (custom roots text, time limit), so a root or a short
    // limit set by one test cannot affect the next.
    void TearDown() override { nastav_pre_test({}); }
};

TEST(NarimoAdresa, NormalizaciaAKontrola) {
    struct Pripad {
        std::string vstup, normalizovana;
        bool povolena;
    };
    const Pripad pripady[] = {
        {"  narimo.sk///  ", "https://narimo.sk", true},
        {"http://localhost:3000/", "http://localhost:3000", true},
        {"http://127.0.0.1", "http://127.0.0.1", true},
        {"http://127.0.0.1/api", "http://127.0.0.1/api", true},
        {"http://example.com", "http://example.com", false},
        {"http://localhost.example.com", "http://localhost.example.com", false},
        {"http://127.0.0.1.nip.io", "http://127.0.0.1.nip.io", false},
        {"http://localhost:x@elsewhere.sk/", "http://localhost:x@elsewhere.sk", false},
        {"http://localhost@elsewhere.sk", "http://localhost@elsewhere.sk", false},
        {" / ", "https://", true},
        {"HTTPS://narimo.sk", "https://HTTPS://narimo.sk", true},
        {"\u00a0narimo.sk\u3000", "https://narimo.sk", true},
    };
    // Both checks run on every row; the allow check is applied to the normalised form, and
    // streaming the input labels any failure.
    for (const auto& p : pripady) {
        EXPECT_EQ(normalizuj_adresu(p.vstup), p.normalizovana) << p.vstup;
        EXPECT_EQ(adresa_povolena(normalizuj_adresu(p.vstup)), p.povolena) << p.vstup;
    }
}

// Maps error replies to user messages. 401 always gives the fixed re-pair advice whatever the body
// says. A trimmed statusMessage wins over message. A null or blank text, a non-object or non-JSON
// body, or an oversized body falls back to the generic text with the status. A gzipped body is
// decoded before it is read. A body with invalid UTF-8 still yields the message the table expects.
TEST_F(NarimoTest, ChybovyStavSaZmeniNaSpravu) {
    Dvojnik d;
    struct Pripad {
        JsonMapa scenar;
        std::string sprava;
    };
    const Pripad pripady[] = {
        {{{"status", 401}, {"telo", {{"message", "iné"}}}},
         "Narimo zariadenie nepozná — spáruj ho znova (Narimo → Nastavenia → Tarvenida)."},
        {{{"status", 500}, {"telo", {{"statusMessage", "  Údržba  "}, {"message", "nie"}}}}, "Údržba"},
        {{{"status", 500}, {"telo", {{"statusMessage", nullptr}, {"message", "nie"}}}}, "Narimo odpovedalo chybou 500"},
        {{{"status", 404}, {"telo", {{"message", "   "}}}}, "Narimo odpovedalo chybou 404"},
        {{{"status", 422}, {"telo", {{"message", "Zlé údaje"}}}}, "Zlé údaje"},
        {{{"status", 502}, {"telo", "<html>Bad gateway</html>"}, {"typ", "text/html"}}, "Narimo odpovedalo chybou 502"},
        {{{"status", 500}, {"telo", "[\"message\"]"}}, "Narimo odpovedalo chybou 500"},
        {{{"status", 503}, {"velke_telo", true}}, "Narimo odpovedalo chybou 503"},
        {{{"status", 500}, {"neplatne_utf8", true}}, "zl\xef\xbf\xbd"},
        {{{"status", 500}, {"telo", {{"statusMessage", "zip"}}}, {"gzip", true}}, "zip"},
    };
    // One double serves every row; each scenar call replaces that path's script before the request
    // is sent. The Poziadavka fields used here are method, URL, Authorization value and optional
    // body.
    for (const auto& p : pripady) {
        d.scenar("/api/tarvenida/profily", p.scenar);
        auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
        ASSERT_FALSE(r.ok()) << p.scenar.dump();
        EXPECT_EQ(r.chyba(), p.sprava) << p.scenar.dump();
    }
}

// The profile list is set through /test/nastav and the path is scripted to gzip its reply. The
// test checks that the body comes back decoded and that the recorded Accept-Encoding header named
// gzip.
TEST_F(NarimoTest, UspesnaOdpovedAGzip) {
    Dvojnik d;
    d.ovladaj("/test/nastav", {{"profily", {{{"id", 1}, {"host", "h"}, {"protokol", "ftp"}, {"port", 21}}}}});
    d.scenar("/api/tarvenida/profily", {{"gzip", true}});
    auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
    ASSERT_TRUE(r.ok()) << r.chyba();
    // citaj_json reports parse errors, so a transport success can still fail here, as NeplatnyJson
    // shows.
    auto j = citaj_json(r.hodnota());
    ASSERT_TRUE(j.ok()) << j.chyba();
    EXPECT_EQ(j.hodnota()["profily"][0]["host"], "h");
    auto poz = d.poziadavky();
    EXPECT_NE(poz.back()["accept_encoding"].get<std::string>().find("gzip"), std::string::npos);
}

// A 200 reply with a non-JSON body counts as a transport success; the failure shows only when
// citaj_json reads it, with an error text that starts with the fixed prefix.
TEST_F(NarimoTest, NeplatnyJson) {
    Dvojnik d;
    d.scenar("/api/tarvenida/profily", {{"status", 200}, {"telo", "nie json"}});
    auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
    ASSERT_TRUE(r.ok());
    auto j = citaj_json(r.hodnota());
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.chyba().rfind("Failed to read JSON: ", 0), 0u) << j.chyba();
}

// Two hops with 302 and then with 307 give three recorded requests. Only the first carries the
// bearer token, so the client drops Authorization on every redirect it follows.
TEST_F(NarimoTest, PresmerovanieBezAutorizacie) {
    Dvojnik d;
    for (int kod : {302, 307}) {
        // Clears the double's record, so each loop counts only its own three requests.
        d.ovladaj("/test/vymaz");
        d.scenar("/api/tarvenida/profily", {{"presmerovania", 2}, {"kod", kod}});
        auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
        ASSERT_TRUE(r.ok()) << kod << " " << r.chyba();
        auto poz = d.poziadavky();
        ASSERT_EQ(poz.size(), 3u);
        EXPECT_EQ(poz[0]["autorizacia"], "Bearer tok-abc");
        EXPECT_TRUE(poz[1]["autorizacia"].is_null()) << kod;
        EXPECT_TRUE(poz[2]["autorizacia"].is_null()) << kod;
    }
    // 307 keeps the method and the body; six hops are one too many.
    d.ovladaj("/test/vymaz");
    // One 307 hop on a POST: the second recorded request must still be a POST.
    d.scenar("/api/tarvenida/parovanie", {{"presmerovania", 1}, {"kod", 307}});
    auto p = posli(Poziadavka{"POST", d.url() + "/api/tarvenida/parovanie", std::nullopt, R"({"kod":"123456"})"});
    ASSERT_TRUE(p.ok()) << p.chyba();
    EXPECT_EQ(d.poziadavky()[1]["metoda"], "POST");
    d.ovladaj("/test/vymaz");
    // Six redirects in a row: six requests are recorded, the original and five hops. The sixth
    // redirect is not followed, and the error is the unreachable one.
    d.scenar("/api/tarvenida/profily", {{"presmerovania", 6}});
    auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba().rfind("Narimo nie je dostupné: ", 0), 0u) << r.chyba();
    EXPECT_EQ(d.poziadavky().size(), 6u);
}

// With a 700 ms limit, a reply delayed before its headers gives the "nie je dostupné" error. A
// delay inside the body, after headers arrived, gives a different error that contains "imed out",
// which matches either capitalisation of "timed out".
TEST_F(NarimoTest, CasovyLimit) {
    Dvojnik d;
    nastav_pre_test({"", std::chrono::milliseconds(700)});
    d.scenar("/api/tarvenida/profily", {{"zdrzanie_pred", 3}});
    auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba().rfind("Narimo nie je dostupné: ", 0), 0u) << r.chyba();

    d.scenar("/api/tarvenida/profily", {{"zdrzanie_v_tele", 3}, {"telo", {{"profily", JsonMapa::array()}}}});
    r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba().find("Narimo nie je dostupné"), std::string::npos) << r.chyba();
    EXPECT_NE(r.chyba().find("imed out"), std::string::npos) << r.chyba();
}

// Nothing listens on loopback port 1, so the connection is refused and reported with the
// unreachable prefix.
TEST_F(NarimoTest, NedostupnyServer) {
    auto r = posli(Poziadavka{"GET", "http://127.0.0.1:1/api/tarvenida/profily", std::nullopt, std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba().rfind("Narimo nie je dostupné: ", 0), 0u) << r.chyba();
}

// ALL_PROXY holds garbage and HTTPS_PROXY is unset, while lowercase http_proxy points at a second
// double. The plain-http request can only succeed through http_proxy, and the double records that
// it was reached as a proxy.
TEST_F(NarimoTest, ProxyZPremennych) {
    Dvojnik proxy;
    Premenna all("ALL_PROXY", "::nie adresa::"), https("HTTPS_PROXY", nullptr), http("http_proxy", proxy.url().c_str());
    // Nothing listens on port 1: the reply can only come through the proxy.
    auto r = posli(Poziadavka{"POST", "http://localhost:1/api/tarvenida/parovanie", std::nullopt, R"({"kod":"123456"})"});
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_TRUE(proxy.poziadavky()[0]["proxy"].get<bool>());
}

TEST_F(NarimoTest, HttpsLenSVlastnymiKorenmi) {
    DocasnyPriecinok d;
    auto cert = d.cesta() / "cert.pem", kluc = d.cesta() / "key.pem";
    auto p = test::spusti_proces({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                                  kluc.string(), "-out", cert.string()});
    ASSERT_EQ(p.status, 0) << p.err;
    Dvojnik server({"--cert", cert.string(), "--key", kluc.string()});
    // The URL uses the name localhost, which the certificate's DNS subject-alternative name
    // covers.
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/api/tarvenida/parovanie";
    // Trusted by the system's own store variable, but not by the built-in roots: refused.
    {
        Premenna f("SSL_CERT_FILE", cert.c_str());
        auto r = posli(Poziadavka{"POST", url, std::nullopt, R"({"kod":"123456"})"});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.chyba().rfind("Narimo nie je dostupné: ", 0), 0u) << r.chyba();
    }
    nastav_pre_test({test::citaj_subor(cert), {}});
    auto r = posli(Poziadavka{"POST", url, std::nullopt, R"({"kod":"123456"})"});
    ASSERT_TRUE(r.ok()) << r.chyba();
}


// ---- pairing, synchronisation and upload, through the real keyring ----

// Every failure of the transfer begins as Narimo's messages do: a reply whose headers trickle
// in and never end in time is no reply, and a redirect is followed without reading its body,
// however long that body would be.
TEST_F(NarimoTest, KvapkajucaOdpovedAPresmerovanieBezTela) {
    // With a 1.5 s limit, headers that trickle in slowly fail as unreachable. A 302 or 307 whose
    // body never ends still succeeds. The client does not read the redirect body: it follows to
    // the second request, which carries no Authorization, and returns that final reply's body.
    Dvojnik d;
    struct Pripad {
        const char* nazov;
        JsonMapa scenar;
        std::string zaciatok;  // of the error; empty: the request succeeds
    };
    const Pripad pripady[] = {
        {"hlavičky kvapkajú", {{"kvapkanie", 4}}, "Narimo nie je dostupné: "},
        {"302 s nekonečným telom", {{"presmeruj_s_nekonecnym_telom", true}, {"kod", 302}}, ""},
        {"307 s nekonečným telom", {{"presmeruj_s_nekonecnym_telom", true}, {"kod", 307}}, ""},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        nastav_pre_test({"", std::chrono::milliseconds(1500)});
        d.ovladaj("/test/vymaz");
        d.scenar("/api/tarvenida/profily", p.scenar);
        auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
        // An empty expected prefix marks a row that must succeed; error rows check the prefix and
        // skip the success checks.
        if (!p.zaciatok.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.chyba().rfind(p.zaciatok, 0), 0u) << r.chyba();
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.chyba();
        EXPECT_EQ(r->telo, R"({"profily": []})");
        auto poz = d.poziadavky();
        ASSERT_EQ(poz.size(), 2u);
        EXPECT_TRUE(poz[1]["autorizacia"].is_null());
    }
}

// Adds one double per test. The keyring item that holds the pairing token is deleted before the
// test and again after it, together with every saved profile. The result of each delete is ignored
// because the item may not exist.
class ParovanieTest : public NarimoTest {
protected:
    Dvojnik d;
    void SetUp() override { (void)platforma::klucenka().zmaz("tarvenida-narimo", "token"); }
    void TearDown() override {
        for (const auto& p : nacitaj_profily()) (void)zmaz_profil(p.id);
        (void)platforma::klucenka().zmaz("tarvenida-narimo", "token");
        NarimoTest::TearDown();
    }
    // Pairs against the double with a trailing slash and a padded code; ParovanieAStav shows the
    // code arrives trimmed. An ASSERT in this void helper only leaves the helper, and the test
    // goes on.
    void sparuj() {
        auto r = paruj_zariadenie(d.url() + "/", " 123456 ");
        ASSERT_TRUE(r.ok()) << r.chyba();
    }
    // Builds one profile as the double lists it. Tests that check ids find a new local copy under
    // "m" plus this id (m1, m11) unless that id is already taken.
    static JsonMapa profil_narima(int64_t id, std::string host, std::string heslo = "") {
        return {{"id", id}, {"skupina", "Web"}, {"nazov", "N" + std::to_string(id)}, {"protokol", "sftp"}, {"host", host},
                {"port", 22}, {"pouzivatel", "u"}, {"heslo", heslo}, {"cesta", "/www"}, {"lokalna_cesta", "/tmp/n"}};
    }
    void nastav_profily(JsonMapa zoznam) { d.ovladaj("/test/nastav", {{"profily", std::move(zoznam)}}); }
    // Returns a pointer into v, valid only while v lives. Calls that pass a temporary use the
    // result within the same full-expression.
    static const Profil* najdi(const std::vector<Profil>& v, const std::string& id) {
        for (const auto& p : v)
            if (p.id == id) return &p;
        return nullptr;
    }
};

// Checks the state before and after pairing, and the recorded pairing request: JSON content type,
// trimmed code plus device name, and no Authorization. The keyring item holds JSON with the
// address and the token. The state file must not contain the token. Deleting only the keyring item
// while the file stays must read as unpaired.
TEST_F(ParovanieTest, ParovanieAStav) {
    EXPECT_EQ(zapis(stav_parovania()),
              R"({"pripojene":false,"url":"","instancia":"","meno":"","email":"","posledna_sync":""})");
    sparuj();
    EXPECT_EQ(zapis(stav_parovania()), R"({"pripojene":true,"url":")" + d.url() +
                                           R"(","instancia":"Firma","meno":"Jana","email":"jana@example.sk","posledna_sync":""})");
    auto poz = d.poziadavky();
    EXPECT_EQ(poz[0]["telo"], R"x({"kod":"123456","zariadenie":"Tarvenida (linux)"})x");
    EXPECT_EQ(poz[0]["content_type"], "application/json");
    EXPECT_TRUE(poz[0]["autorizacia"].is_null());
    auto lookup = test::spusti_proces({"/usr/bin/secret-tool", "lookup", "service", "tarvenida-narimo", "account", "token"});
    // The token is kept with the address it was issued for.
    EXPECT_EQ(lookup.out, R"({"url":")" + d.url() + R"(","token":"tok-abc"})");
    EXPECT_EQ(token_narima(), "tok-abc");
    // The file holds no token.
    EXPECT_EQ(test::citaj_subor(cesta_stavu_narima()).find("tok-abc"), std::string::npos);
    // Half a state is no pairing.
    ASSERT_TRUE(platforma::klucenka().zmaz("tarvenida-narimo", "token").ok());
    EXPECT_FALSE(stav_parovania()["pripojene"].get<bool>());
}

// An http address that is not local is refused before any request, and so is a code that is not a
// pairing code. A token that is not a string fails and leaves no state file. An empty token string
// pairs. An empty instance name stays empty, a missing instance becomes "Narimo", and a non-object
// user gives an empty name.
TEST_F(ParovanieTest, ChybyParovania) {
    auto r = paruj_zariadenie("http://example.com", "1");
    EXPECT_EQ(r.chyba(), "Adresa Narima musí byť https://");
    r = paruj_zariadenie(d.url(), "zly");
    EXPECT_EQ(r.chyba(), "Neplatný kód");
    d.scenar("/api/tarvenida/parovanie", {{"status", 200}, {"telo", {{"token", 5}}}});
    r = paruj_zariadenie(d.url(), "123456");
    EXPECT_EQ(r.chyba(), "Narimo nevrátilo token");
    EXPECT_FALSE(std::filesystem::exists(cesta_stavu_narima()));
    // An empty token is a token; missing texts take their defaults.
    d.scenar("/api/tarvenida/parovanie", {{"status", 200}, {"telo", {{"token", ""}, {"instancia", {{"nazov", ""}}}, {"pouzivatel", "x"}}}});
    r = paruj_zariadenie(d.url(), "123456");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(r.hodnota()["instancia"], "");
    EXPECT_EQ(r.hodnota()["meno"], "");
    EXPECT_TRUE(stav_parovania()["pripojene"].get<bool>());
    d.scenar("/api/tarvenida/parovanie", {{"status", 200}, {"telo", {{"token", "t"}}}});
    r = paruj_zariadenie(d.url(), "123456");
    EXPECT_EQ(r.hodnota()["instancia"], "Narimo");
}

// Only the state file varies, because a bare token is already in the keyring. An object with or
// without posledna_sync counts as paired, and so does an array of four strings. A missing email, a
// duplicate key, a non-string address or trailing text after the JSON counts as unpaired.
TEST_F(ParovanieTest, StavZoSuboru) {
    ASSERT_TRUE(platforma::klucenka().uloz("tarvenida-narimo", "token", "t").ok());
    struct Pripad {
        std::string obsah;
        bool pripojene;
    };
    const Pripad pripady[] = {
        {R"({"url":"https://a","instancia":"I","meno":"M","email":"E","posledna_sync":"1. 2. 2026 10:00"})", true},
        {R"({"url":"https://a","instancia":"I","meno":"M","email":"E"})", true},
        {R"(["https://a","I","M","E"])", true},
        {R"({"url":"https://a","instancia":"I","meno":"M"})", false},
        {R"({"url":"https://a","url":"https://b","instancia":"I","meno":"M","email":"E"})", false},
        {R"({"url":1,"instancia":"I","meno":"M","email":"E"})", false},
        {R"({"url":"https://a","instancia":"I","meno":"M","email":"E"} x)", false},
    };
    for (const auto& p : pripady) {
        test::zapis_subor(cesta_stavu_narima(), p.obsah);
        EXPECT_EQ(stav_parovania()["pripojene"].get<bool>(), p.pripojene) << p.obsah;
    }
}

// Sync before pairing fails with the unpaired message. Local p1 (sftp, user u, port 22, host
// differing only in case) is linked to remote 8 and keeps its local path and password. Local m7 is
// left alone even though remote 7 would take that id, so remote 7 is stored under another id with
// password h7.
TEST_F(ParovanieTest, SynchronizaciaPridaZmeniOdoberie) {
    EXPECT_EQ(synchronizuj_profily().chyba(), "Tarvenida nie je spárovaná s Narimom.");
    sparuj();
    // A local profile with the same login (host in other case) is taken over; one whose id
    // would collide with "m7" is left alone.
    Profil miestny{"p1", "Môj", "", "sftp", "HOST-B", 22, "u", "/", "/moje", std::nullopt, false, std::nullopt};
    Profil cudzi{"m7", "Cudzí", "", "ftp", "iny", 21, "x", "/", "", std::nullopt, false, std::nullopt};
    ASSERT_TRUE(uloz_profil(miestny, "lokalne-heslo").ok());
    ASSERT_TRUE(uloz_profil(cudzi, "cudzie-heslo").ok());
    nastav_profily({profil_narima(7, "host-a", "h7"), profil_narima(8, "host-b")});

    auto v = synchronizuj_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v->pribudlo, 1u);
    EXPECT_EQ(v->zmenene, 1u);
    EXPECT_EQ(v->odobrate, 0u);
    auto profily = nacitaj_profily();
    ASSERT_EQ(profily.size(), 3u);
    const Profil* m7 = najdi(profily, "m7");
    ASSERT_NE(m7, nullptr);
    EXPECT_FALSE(m7->narimo_id.has_value()) << "the unrelated local m7 was overwritten";
    EXPECT_EQ(test::heslo_v_klucenke("m7"), "cudzie-heslo");
    const Profil* p1 = najdi(profily, "p1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1->narimo_id, 8);
    EXPECT_EQ(p1->lokalna_cesta, "/moje");
    EXPECT_EQ(test::heslo_v_klucenke("p1"), "lokalne-heslo");
    std::string nove_id;
    for (const auto& p : profily)
        if (p.narimo_id == 7) nove_id = p.id;
    ASSERT_FALSE(nove_id.empty());
    EXPECT_EQ(test::heslo_v_klucenke(nove_id), "h7");
    EXPECT_FALSE(nacitaj_stav_narima()->posledna_sync.empty());

    // Unchanged data is not counted; a changed name is; a profile Narimo no longer lists goes.
    auto zmeneny = profil_narima(8, "host-b");
    zmeneny["nazov"] = "";
    nastav_profily({profil_narima(7, "host-a", "h7-nove"), zmeneny});
    v = synchronizuj_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v->pribudlo, 0u);
    EXPECT_EQ(v->zmenene, 1u);
    EXPECT_EQ(test::heslo_v_klucenke(nove_id), "h7-nove");
    EXPECT_EQ(najdi(nacitaj_profily(), "p1")->nazov, "host-b");

    nastav_profily(JsonMapa::array());
    v = synchronizuj_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v->odobrate, 2u);
    EXPECT_FALSE(test::heslo_v_klucenke(nove_id).has_value());
    ASSERT_EQ(nacitaj_profily().size(), 1u);
    EXPECT_EQ(nacitaj_profily()[0].id, "m7");
}

// Each bad reply must fail the sync and save nothing. The bad replies are: no list, a null list,
// an entry without protocol, port 70000, a fractional id, a null host, and an array entry with a
// thirteenth element. A raw body with a duplicate "id" key fails too. A six-element array entry is
// accepted, and its missing name falls back to the host "h".
TEST_F(ParovanieTest, ChybnyZoznamNicNezmeni) {
    sparuj();
    const JsonMapa zle[] = {
        {{"nie_profily", 1}},
        {{"profily", nullptr}},
        {{"profily", {{{"id", 1}, {"host", "h"}, {"port", 22}}}}},
        {{"profily", {{{"id", 1}, {"host", "h"}, {"protokol", "ftp"}, {"port", 70000}}}}},
        {{"profily", {{{"id", 1.5}, {"host", "h"}, {"protokol", "ftp"}, {"port", 21}}}}},
        {{"profily", {{{"id", 1}, {"host", nullptr}, {"protokol", "ftp"}, {"port", 21}}}}},
        {{"profily", {JsonMapa::array({1, "", "", "ftp", "h", 21, "", "", "", "", false, nullptr, "navyse"})}}},
    };
    for (const auto& z : zle) {
        d.scenar("/api/tarvenida/profily", {{"status", 200}, {"telo", z}});
        auto v = synchronizuj_profily();
        EXPECT_FALSE(v.ok()) << z.dump();
        EXPECT_TRUE(nacitaj_profily().empty());
    }
    d.scenar("/api/tarvenida/profily", {{"status", 200}, {"telo", R"({"profily":[{"id":1,"id":2,"host":"h","protokol":"ftp","port":21}]})"}});
    EXPECT_FALSE(synchronizuj_profily().ok());
    d.scenar("/api/tarvenida/profily", {{"status", 200}, {"telo", {{"profily", {JsonMapa::array({3, "", "", "ftp", "h", 21})}}}}});
    auto v = synchronizuj_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(nacitaj_profily()[0].nazov, "h");
}

// With no local profiles the upload succeeds without any POST. With one, the recorded body lists
// it with its keyring password, keys in sorted order. The profile keeps its id and gains a link. A
// 401 on upload gives the re-pair advice. Unpairing removes the token and the state file and
// clears every link, while passwords stay.
TEST_F(ParovanieTest, NahratieAOdparovanie) {
    sparuj();
    EXPECT_TRUE(nahraj_miestne_profily().ok());  // nothing to send: no POST
    for (const auto& p : d.poziadavky()) EXPECT_NE(p["cesta"], "/api/tarvenida/profily-nahrat");

    Profil a{"a1", "A", "Kat", "ftp", "ftp.sk", 21, "jano", "/w", "/l", std::nullopt, true, "ok"};
    ASSERT_TRUE(uloz_profil(a, "tajne").ok());
    auto v = nahraj_miestne_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    std::string telo;
    for (const auto& p : d.poziadavky())
        if (p["cesta"] == "/api/tarvenida/profily-nahrat") telo = p["telo"];
    EXPECT_EQ(telo, R"({"profily":[{"cesta":"/w","heslo":"tajne","host":"ftp.sk","lokalna_cesta":"/l","nazov":"A",)"
                    R"("port":21,"pouzivatel":"jano","poznamka":"","protokol":"ftp","skupina":"Kat"}]})");
    EXPECT_EQ(v->zmenene, 1u);
    ASSERT_EQ(nacitaj_profily().size(), 1u);
    EXPECT_EQ(nacitaj_profily()[0].id, "a1");
    EXPECT_TRUE(nacitaj_profily()[0].narimo_id.has_value());

    d.scenar("/api/tarvenida/profily-nahrat", {{"status", 401}});
    ASSERT_TRUE(uloz_profil(Profil{"b", "B", "", "ftp", "b", 21, "", "", "", std::nullopt, false, std::nullopt}, "").ok());
    EXPECT_EQ(nahraj_miestne_profily().chyba(),
              "Narimo zariadenie nepozná — spáruj ho znova (Narimo → Nastavenia → Tarvenida).");

    ASSERT_TRUE(odpoj_zariadenie().ok());
    EXPECT_FALSE(token_narima().has_value());
    EXPECT_FALSE(std::filesystem::exists(cesta_stavu_narima()));
    for (const auto& p : nacitaj_profily()) EXPECT_FALSE(p.narimo_id.has_value()) << p.id;
    EXPECT_EQ(test::heslo_v_klucenke("a1"), "tajne");
}

// A request that carries a secret goes only where it was meant to: a redirect to another
// host, port or scheme is not followed, and nothing but Narimo's own answer is a success.
TEST_F(ParovanieTest, PresmerovanieInamSaNenasleduje) {
    sparuj();
    Dvojnik inam;
    ASSERT_TRUE(uloz_profil(Profil{"a1", "A", "", "ftp", "ftp.sk", 21, "jano", "", "", std::nullopt, false, std::nullopt},
                            "tajne-heslo")
                    .ok());
    for (int kod : {301, 302, 303, 307, 308}) {
        d.ovladaj("/test/vymaz");
        d.scenar("/api/tarvenida/profily-nahrat", {{"presmeruj_na", inam.url() + "/steal"}, {"kod", kod}});
        auto r = nahraj_miestne_profily();
        ASSERT_FALSE(r.ok()) << kod;
        EXPECT_EQ(r.chyba(), "Narimo presmerovalo požiadavku na inú adresu (http://127.0.0.1:" + std::to_string(inam.port()) +
                                 "); Tarvenida ju tam neposlala.")
            << kod;
        d.ovladaj("/test/vymaz");
        d.scenar("/api/tarvenida/profily", {{"presmeruj_na", "http://localhost:" + std::to_string(d.port()) + "/x"}, {"kod", kod}});
        EXPECT_FALSE(synchronizuj_profily().ok()) << kod;
    }
    EXPECT_TRUE(inam.poziadavky().empty()) << inam.poziadavky().dump();
    EXPECT_FALSE(nacitaj_profily()[0].narimo_id.has_value());

    // A redirect that is not followed, or any other status below 400, is no success either.
    for (int kod : {300, 302, 304}) {
        d.ovladaj("/test/vymaz");
        d.scenar("/api/tarvenida/profily-nahrat", {{"status", kod}, {"telo", {{"ok", true}}}});
        auto r = nahraj_miestne_profily();
        ASSERT_FALSE(r.ok()) << kod;
        EXPECT_EQ(r.chyba(), "Narimo odpovedalo neočakávaným stavom " + std::to_string(kod)) << kod;
    }
}

// A reply of any status is read only up to its cap, and the command ends in good time.
TEST_F(ParovanieTest, VelkaOdpovedMaHranicu) {
    // A 200 reply larger than the cap fails with the 10 MB message, and no profile is saved from
    // it.
    sparuj();
    d.scenar("/api/tarvenida/profily", {{"status", 200}, {"velke_telo", true}});
    auto v = synchronizuj_profily();
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), "Narimo poslalo priveľkú odpoveď (viac než 10 MB).");
    EXPECT_TRUE(nacitaj_profily().empty());
}

// Profiles from Narimo are held to what a user may save; those that fail stay out (a linked
// local copy stays as it is), and the counts tell what resulted.
TEST_F(ParovanieTest, NepriatelskeProfilyZNarima) {
    // Entries with protocol "file", an empty host, port 0 or a host with user-info are skipped. A
    // second entry with id 1 is dropped and the first wins, so m1 keeps its host and password p1.
    // Only remotes 1 and 2 are added.
    sparuj();
    auto zmen = [&](int64_t id, const char* kluc, JsonMapa hodnota) {
        auto p = profil_narima(id, "h" + std::to_string(id) + ".example");
        p[kluc] = std::move(hodnota);
        return p;
    };
    nastav_profily({
        profil_narima(1, "h1.example", "p1"),
        profil_narima(2, "h2.example"),
        zmen(3, "protokol", "file"),
        zmen(4, "host", ""),
        zmen(5, "port", 0),
        zmen(6, "host", "evil@127.0.0.1"),
        profil_narima(1, "druhy.example", "ine"),
    });
    auto v = synchronizuj_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    auto profily = nacitaj_profily();
    ASSERT_EQ(profily.size(), 2u);
    EXPECT_EQ(v->pribudlo, 2u);
    EXPECT_EQ(v->zmenene, 0u);
    ASSERT_NE(najdi(profily, "m1"), nullptr);
    EXPECT_EQ(najdi(profily, "m1")->host, "h1.example");
    EXPECT_EQ(test::heslo_v_klucenke("m1"), "p1");

    // Unchanged: nothing counted. A linked profile whose entry turns bad is kept, not removed.
    nastav_profily({profil_narima(1, "h1.example", "p1"), zmen(2, "port", 0)});
    v = synchronizuj_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v->pribudlo, 0u);
    EXPECT_EQ(v->zmenene, 0u);
    EXPECT_EQ(v->odobrate, 0u);
    EXPECT_EQ(nacitaj_profily(), profily);

    // Two Narimo profiles with one local login: the first takes it over, the second is new.
    ASSERT_TRUE(uloz_profil(Profil{"loc", "Môj", "", "sftp", "spolocny.example", 22, "u", "", "", std::nullopt, false,
                                   std::nullopt},
                            "moje")
                    .ok());
    // Remotes 10 and 11 share local loc's login. The first, 10, links loc and keeps loc's
    // password; 11 becomes new profile m11. The counts are 1 added and 1 changed.
    nastav_profily({profil_narima(1, "h1.example", "p1"), profil_narima(2, "h2.example"),
                    profil_narima(10, "spolocny.example"), profil_narima(11, "spolocny.example")});
    v = synchronizuj_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v->pribudlo, 1u);
    EXPECT_EQ(v->zmenene, 1u);
    profily = nacitaj_profily();
    EXPECT_EQ(profily.size(), 4u);
    EXPECT_EQ(najdi(profily, "loc")->narimo_id, 10);
    EXPECT_EQ(najdi(profily, "m11")->narimo_id, 11);
    EXPECT_EQ(test::heslo_v_klucenke("loc"), "moje");
}

// A list with good and bad profiles: the bad ones stay out, the answer counts them with the
// reasons of the first few, and no text of any size gets in.
TEST_F(ParovanieTest, ZmiesanyZoznamRataVynechane) {
    // Of nine entries, 1 and 2 are added and seven are skipped: ports, hosts, a newline in the
    // user, scp, the duplicate 1 and a 3 MB name. Only the first three reasons are kept.
    sparuj();
    auto zmen = [&](int64_t id, const char* kluc, JsonMapa hodnota) {
        auto p = profil_narima(id, "h" + std::to_string(id) + ".example");
        p[kluc] = std::move(hodnota);
        return p;
    };
    nastav_profily({
        profil_narima(1, "h1.example", "p1"),
        zmen(3, "port", 0),
        zmen(4, "host", "evil@h4"),
        zmen(5, "host", "h5/x"),
        zmen(6, "pouzivatel", "u\nx"),
        zmen(7, "protokol", "scp"),
        profil_narima(1, "druhy.example"),
        zmen(9, "nazov", std::string(3000000, 'n')),
        profil_narima(2, "h2.example"),
    });
    auto v = synchronizuj_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v->pribudlo, 2u);
    EXPECT_EQ(v->vynechane, 7u);
    ASSERT_EQ(v->dovody_vynechania.size(), 3u);
    EXPECT_EQ(v->dovody_vynechania[0], "Profil „N3“: port musí byť 1 až 65535.");
    EXPECT_EQ(v->dovody_vynechania[1], "Profil „N4“: neplatný server „evil@h4“.");
    EXPECT_EQ(v->dovody_vynechania[2], "Profil „N5“: neplatný server „h5/x“.");
    auto profily = nacitaj_profily();
    ASSERT_EQ(profily.size(), 2u);
    EXPECT_NE(najdi(profily, "m1"), nullptr);
    EXPECT_NE(najdi(profily, "m2"), nullptr);

    // The command's answer carries the count and the reasons to the page.
    auto j = tarvenida::test::prikaz("narimo_sync", Json::object());
    ASSERT_TRUE(j.ok()) << j.chyba();
    EXPECT_EQ((*j)["vynechane"], 7);
    EXPECT_EQ((*j)["dovody_vynechania"].size(), 3u);
    EXPECT_EQ((*j)["pribudlo"], 0);

    // Only the bound decides: a name of exactly the bound is taken.
    nastav_profily({zmen(9, "nazov", std::string(kNajdlhsiTextProfilu, 'n')),
                    zmen(10, "cesta", "/" + std::string(kNajdlhsiTextProfilu, 'c'))});
    v = synchronizuj_profily();
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v->pribudlo, 1u);
    EXPECT_EQ(v->vynechane, 1u);
    ASSERT_EQ(v->dovody_vynechania.size(), 1u);
    EXPECT_EQ(v->dovody_vynechania[0], "Profil 10: text „cesta“ je dlhší než 4096 bajtov.");
}

// Pairing changes its token and its state together, and the token goes only to the address
// it was issued for.
TEST_F(ParovanieTest, ParovanieJeJedenKrok) {
    // The state is written through this ".tmp" path. Creating a folder there makes the write fail.
    const auto tmp = cesta_stavu_narima().string() + ".tmp";
    auto token_v_klucenke = [] {
        auto p = test::spusti_proces({"/usr/bin/secret-tool", "lookup", "service", "tarvenida-narimo", "account", "token"});
        // A failed lookup becomes a marker text, so "no item" can be compared with stored content.
        return p.status == 0 ? p.out : "<žiadny>";
    };
    // A first pairing that can't write its state leaves no token behind.
    std::filesystem::create_directories(tmp);
    // A first pairing whose state can't be written must leave no token in the keyring and read as
    // unpaired.
    ASSERT_FALSE(paruj_zariadenie(d.url(), "123456").ok());
    EXPECT_EQ(token_v_klucenke(), "<žiadny>");
    EXPECT_FALSE(stav_parovania()["pripojene"].get<bool>());
    std::filesystem::remove(tmp);

    sparuj();
    Dvojnik b;
    b.ovladaj("/test/nastav", {{"token", "tok-b"}});
    const std::string pred = token_v_klucenke();
    EXPECT_EQ(pred.find("tok-abc") != std::string::npos, true);
    // Re-pairing with B while the state can't be written: A stays, with A's token.
    for (bool priecinok_stavu : {false, true}) {
        // Saved first, so the original state can be written back after the state path is replaced
        // by a folder.
        const std::string text_stavu = test::citaj_subor(cesta_stavu_narima());
        if (priecinok_stavu) {
            std::filesystem::remove(cesta_stavu_narima());
            std::filesystem::create_directories(cesta_stavu_narima());
        } else {
            std::filesystem::create_directories(tmp);
        }
        EXPECT_FALSE(paruj_zariadenie(b.url(), "123456").ok());
        EXPECT_EQ(token_v_klucenke(), pred);
        if (priecinok_stavu) {
            // A state that can't be read is not set aside.
            EXPECT_TRUE(std::filesystem::is_directory(cesta_stavu_narima()));
            EXPECT_FALSE(std::filesystem::exists(cesta_stavu_narima().string() + ".poskodeny"));
            std::filesystem::remove(cesta_stavu_narima());
            test::zapis_subor(cesta_stavu_narima(), text_stavu);
        } else {
            std::filesystem::remove(tmp);
        }
        // After restoring, the state still names A, and a sync sends A's token. B must only ever
        // see pairing requests.
        EXPECT_EQ(stav_parovania()["url"], d.url());
        d.ovladaj("/test/vymaz");
        ASSERT_TRUE(synchronizuj_profily().ok());
        EXPECT_EQ(d.poziadavky().back()["autorizacia"], "Bearer tok-abc");
    }
    for (const auto& p : b.poziadavky()) EXPECT_EQ(p["cesta"], "/api/tarvenida/parovanie");

    // A token issued for another address than the state names is never sent.
    ASSERT_TRUE(platforma::klucenka()
                    .uloz("tarvenida-narimo", "token", R"({"url":")" + b.url() + R"(","token":"tok-b"})")
                    .ok());
    d.ovladaj("/test/vymaz");
    EXPECT_EQ(synchronizuj_profily().chyba(), "Tarvenida nie je spárovaná s Narimom.");
    EXPECT_TRUE(d.poziadavky().empty());
    EXPECT_FALSE(stav_parovania()["pripojene"].get<bool>());
    // A bare token, as stored before, still pairs with the state it is found with.
    ASSERT_TRUE(platforma::klucenka().uloz("tarvenida-narimo", "token", "tok-abc").ok());
    ASSERT_TRUE(synchronizuj_profily().ok());
    EXPECT_EQ(d.poziadavky().back()["autorizacia"], "Bearer tok-abc");
}

// ---------------------------------------------------------------- keyrings that can't keep a secret

std::string vlastna_cesta() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs one test of this file in a child on a keyring of its own kind ("zamknuta": locked,
// "bez-sluzby": a bus with no Secret Service, or a kind tests/peers/s-klucenkou knows), with
// no display, so no unlock prompt can be shown.
void v_klucenke(const char* test, const char* znacka, const std::string& druh) {
    // The child sees this variable set to the kind and runs the inner body instead of spawning
    // again.
    Premenna z(znacka, druh.c_str());
    // No display variables, so the child has no display for an unlock prompt.
    Premenna bez_displeja("DISPLAY", nullptr);
    Premenna bez_waylandu("WAYLAND_DISPLAY", nullptr);
    Premenna nova_relacia("_TARVENIDA_V_KLUCENKE", nullptr);
    std::optional<Premenna> kind;
    std::vector<std::string> argv = {vlastna_cesta(), std::string("--gtest_filter=") + test};
    // "bez-sluzby" runs the child in a fresh session bus with no Secret Service, using the bundled
    // config. Every other kind runs under the s-klucenkou wrapper, and each kind but "zamknuta" is
    // also passed in TARVENIDA_KLUCENKA.
    if (druh == "bez-sluzby") {
        argv.insert(argv.begin(), {"/usr/bin/dbus-run-session",
                                   "--config-file=" TARVENIDA_TESTS_DIR "/peers/zbernica-bez-sluzieb.conf", "--"});
    } else {
        argv.insert(argv.begin(), TARVENIDA_TESTS_DIR "/peers/s-klucenkou");
        if (druh != "zamknuta") kind.emplace("TARVENIDA_KLUCENKA", druh.c_str());
    }
    // The child must exit 0 and report exactly one passed test. A filter that matched nothing
    // would pass zero tests and fail this check.
    auto p = test::spusti_proces(argv, "", 120);
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("[  PASSED  ] 1 test"), std::string::npos) << p.out;
}

// Collects each recorded request's path, so a test can count the hits on one endpoint.
std::vector<std::string> cesty_poziadaviek(const Dvojnik& d) {
    std::vector<std::string> v;
    for (const auto& p : d.poziadavky()) v.push_back(p["cesta"]);
    return v;
}

// The pairing code is good for one pairing: with a keyring that can't keep the token it
// brings, the code is never sent, so the advice to mend the keyring and pair again can work.
void parovanie_bez_klucenky(const std::string& druh) {
    // Not a fixture, so it sets up its own temporary HOME and cleared XDG_DATA_HOME, as NarimoTest
    // does.
    DocasnyPriecinok domov;
    Premenna home{"HOME", domov.cesta().c_str()};
    Premenna xdg{"XDG_DATA_HOME", nullptr};
    Dvojnik d;
    // Locks the login collection over D-Bus through the Secret Service Lock method. With no
    // display, nothing can unlock it.
    if (druh == "zamknuta") {
        auto p = test::spusti_proces({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                                      "--object-path", "/org/freedesktop/secrets", "--method",
                                      "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"});
        ASSERT_EQ(p.status, 0) << p.err;
    }
    // Pairing must fail with the keyring message, no request may reach the pairing path, and no
    // state may be saved.
    auto r = paruj_zariadenie(d.url(), "123456");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.chyba().starts_with("Kľúčenka (Secret Service) sa nedá použiť: ")) << r.chyba();
    const auto cesty = cesty_poziadaviek(d);
    EXPECT_EQ(std::count(cesty.begin(), cesty.end(), "/api/tarvenida/parovanie"), 0) << testing::PrintToString(cesty);
    EXPECT_FALSE(nacitaj_stav_narima());
}

TEST(NarimoKlucenka, ParovanieNeminieKodKymKlucenkaTokenNeudrzi) {
    // Inside the child the flag names the kind and the body runs. Outside, one child runs per
    // kind.
    if (const char* druh = std::getenv("TARVENIDA_TEST_PAROVANIE")) return parovanie_bez_klucenky(druh);
    for (const char* druh : {"zamknuta", "bez-sluzby", "poskodena-login"}) {
        SCOPED_TRACE(druh);
        v_klucenke("NarimoKlucenka.ParovanieNeminieKodKymKlucenkaTokenNeudrzi", "TARVENIDA_TEST_PAROVANIE", druh);
    }
}

// An item put into the keyring's session collection: the only place a keyring without a
// default collection keeps anything.
void uloz_do_relacie(const char* sluzba, const char* ucet, const char* heslo) {
    // DONT_MATCH_NAME lets items be found by the service and account attributes alone, whatever
    // schema they were stored with. The entry with a null name ends the attribute list.
    static const SecretSchema schema = {"com.tarvenida.test.Relacia", SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GError* e = nullptr;
    // Stores into the session collection with the label "test", passing the attributes as name and
    // value pairs ended by nullptr.
    const gboolean ok = secret_password_store_sync(&schema, SECRET_COLLECTION_SESSION, "test", heslo, nullptr, &e,
                                                   "service", sluzba, "account", ucet, nullptr);
    ASSERT_TRUE(ok) << (e ? e->message : "");
}

// A keyring that lost its default collection may have lost a profile's password: the upload
// leaves that profile out and names it, never sends it with an empty password. A profile
// Narimo accepted keeps its link when the synchronisation after the upload fails, so a retry
// posts nothing twice.
void nahratie_so_stratenym_heslom() {
    DocasnyPriecinok domov;
    Premenna home{"HOME", domov.cesta().c_str()};
    Premenna xdg{"XDG_DATA_HOME", nullptr};
    Dvojnik d;
    uloz_do_relacie("tarvenida-narimo", "token", "tok-abc");
    // State fields in order: address, instance, user name, email and last sync.
    ASSERT_TRUE(uloz_stav_narima({d.url(), "Firma", "", "", ""}).ok());
    const Profil stratene{"d", "Prof D", "", "ftp", "d.sk", 21, "u", "", "", std::nullopt, false, std::nullopt};
    const Profil ulozene{"e", "Prof E", "", "ftp", "e.sk", 21, "u", "", "", std::nullopt, false, std::nullopt};
    // Profiles are written straight to the profile store. Only e's password is then put in the
    // session collection, so d has none in the keyring.
    ASSERT_TRUE(zapis_profily({stratene, ulozene}).ok());
    uloz_do_relacie("tarvenida", "e", "heslo-e");
    // Narimo holds a profile with a password this keyring can't take: the synchronisation
    // after the upload fails on it.
    JsonMapa zoznam = JsonMapa::array();
    // A remote profile with a password the sync after the upload will fail to store, because there
    // is no default collection.
    zoznam.push_back({{"id", 7}, {"nazov", "X"}, {"protokol", "ftp"}, {"host", "x.sk"}, {"port", 21}, {"pouzivatel", "u"},
                      {"heslo", "x"}});
    d.ovladaj("/test/nastav", {{"profily", zoznam}});

    auto nahrate = [&] {
        std::vector<std::string> tela;
        for (const auto& p : d.poziadavky())
            if (p["cesta"] == "/api/tarvenida/profily-nahrat") tela.push_back(p["telo"]);
        return tela;
    };
    // The upload fails with the no-default-collection message. The one POST still carried e with
    // its password, left out d, and sent no empty password, and e kept its link.
    auto v = nahraj_miestne_profily();
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(v.chyba().starts_with("Kľúčenka (Secret Service) sa nedá použiť: nemá predvolenú kľúčenku")) << v.chyba();
    auto tela = nahrate();
    ASSERT_EQ(tela.size(), 1u);
    EXPECT_NE(tela[0].find(R"("heslo":"heslo-e")"), std::string::npos) << tela[0];
    EXPECT_EQ(tela[0].find("Prof D"), std::string::npos) << tela[0];
    EXPECT_EQ(tela[0].find(R"("heslo":"")"), std::string::npos) << tela[0];
    std::optional<int64_t> prepojenie;
    for (const auto& p : nacitaj_profily())
        if (p.id == "e") prepojenie = p.narimo_id;
    EXPECT_TRUE(prepojenie.has_value()) << "a profile Narimo accepted keeps its link";

    // Narimo's profiles without passwords now: the retry posts nothing and names the profile
    // it leaves out.
    JsonMapa narimo = d.ovladaj("/test/stav")["profily"];
    for (auto& p : narimo) p["heslo"] = "";
    d.ovladaj("/test/nastav", {{"profily", narimo}});
    // The retry succeeds without a second POST, skips d with a reason naming it, and leaves d
    // unlinked.
    auto w = nahraj_miestne_profily();
    ASSERT_TRUE(w.ok()) << w.chyba();
    EXPECT_EQ(nahrate().size(), 1u);
    EXPECT_EQ(w->vynechane, 1u);
    ASSERT_EQ(w->dovody_vynechania.size(), 1u);
    EXPECT_TRUE(w->dovody_vynechania[0].starts_with("Pripojenie „Prof D“ som do Narima neposlal: ")) << w->dovody_vynechania[0];
    for (const auto& p : nacitaj_profily()) {
        if (p.id == "d") EXPECT_FALSE(p.narimo_id.has_value());
    }
}

TEST(NarimoKlucenka, NahratieVynechaProfilSoStratenymHeslom) {
    if (std::getenv("TARVENIDA_TEST_NAHRATIE")) return nahratie_so_stratenym_heslom();
    // Runs the body in a child whose keyring has no default collection.
    v_klucenke("NarimoKlucenka.NahratieVynechaProfilSoStratenymHeslom", "TARVENIDA_TEST_NAHRATIE", "bez-predvolenej");
}

}  // namespace
