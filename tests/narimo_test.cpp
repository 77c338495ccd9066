#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib.h"
#include "narimo.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "profily.h"

using namespace tarvenida;
using namespace tarvenida::narimo;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::Premenna;

namespace {

size_t do_retazca(char* d, size_t s, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(d, s * n);
    return s * n;
}

// The Narimo double, a Python process of its own on a free port.
class Dvojnik {
public:
    explicit Dvojnik(const std::vector<std::string>& volby = {}) {
        int p[2];
        if (pipe(p) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(p[1], 1);
            close(p[0]);
            std::vector<std::string> a{"/usr/bin/python3", std::string(TARVENIDA_TESTS_DIR) + "/narimo/dvojnik.py"};
            a.insert(a.end(), volby.begin(), volby.end());
            std::vector<char*> argv;
            for (auto& s : a) argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(p[1]);
        std::string riadok;
        char c;
        while (read(p[0], &c, 1) == 1 && c != '\n') riadok += c;
        close(p[0]);
        if (riadok.rfind("PORT=", 0) != 0) throw std::runtime_error("double did not start: " + riadok);
        port_ = std::stoi(riadok.substr(5));
    }
    ~Dvojnik() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
    void scenar(const std::string& cesta, JsonMapa s) const {
        JsonMapa n;
        n["scenare"][cesta] = std::move(s);
        ovladaj("/test/nastav", n);
    }
    JsonMapa poziadavky() const { return ovladaj("/test/poziadavky"); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

class NarimoTest : public ::testing::Test {
protected:
    DocasnyPriecinok domov;
    Premenna home{"HOME", domov.cesta().c_str()};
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
    for (const auto& p : pripady) {
        EXPECT_EQ(normalizuj_adresu(p.vstup), p.normalizovana) << p.vstup;
        EXPECT_EQ(adresa_povolena(normalizuj_adresu(p.vstup)), p.povolena) << p.vstup;
    }
}

TEST_F(NarimoTest, ChybovyStavSaZmeniNaSpravu) {
    Dvojnik d;
    struct Pripad {
        JsonMapa scenar;
        std::string sprava;
    };
    const std::string neplatne = std::string("{\"message\":\"zl") + "\xff" + "\"}";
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
        {{{"status", 500}, {"telo", neplatne}}, "zl\xef\xbf\xbd"},
        {{{"status", 500}, {"telo", {{"statusMessage", "zip"}}}, {"gzip", true}}, "zip"},
    };
    for (const auto& p : pripady) {
        d.scenar("/api/tarvenida/profily", p.scenar);
        auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
        ASSERT_FALSE(r.ok()) << p.scenar.dump();
        EXPECT_EQ(r.chyba(), p.sprava) << p.scenar.dump();
    }
}

TEST_F(NarimoTest, UspesnaOdpovedAGzip) {
    Dvojnik d;
    d.ovladaj("/test/nastav", {{"profily", {{{"id", 1}, {"host", "h"}, {"protokol", "ftp"}, {"port", 21}}}}});
    d.scenar("/api/tarvenida/profily", {{"gzip", true}});
    auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
    ASSERT_TRUE(r.ok()) << r.chyba();
    auto j = citaj_json(r.hodnota());
    ASSERT_TRUE(j.ok()) << j.chyba();
    EXPECT_EQ(j.hodnota()["profily"][0]["host"], "h");
    auto poz = d.poziadavky();
    EXPECT_NE(poz.back()["accept_encoding"].get<std::string>().find("gzip"), std::string::npos);
}

TEST_F(NarimoTest, NeplatnyJson) {
    Dvojnik d;
    d.scenar("/api/tarvenida/profily", {{"status", 200}, {"telo", "nie json"}});
    auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
    ASSERT_TRUE(r.ok());
    auto j = citaj_json(r.hodnota());
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.chyba().rfind("Failed to read JSON: ", 0), 0u) << j.chyba();
}

TEST_F(NarimoTest, PresmerovanieBezAutorizacie) {
    Dvojnik d;
    for (int kod : {302, 307}) {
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
    d.scenar("/api/tarvenida/parovanie", {{"presmerovania", 1}, {"kod", 307}});
    auto p = posli(Poziadavka{"POST", d.url() + "/api/tarvenida/parovanie", std::nullopt, R"({"kod":"123456"})"});
    ASSERT_TRUE(p.ok()) << p.chyba();
    EXPECT_EQ(d.poziadavky()[1]["metoda"], "POST");
    d.ovladaj("/test/vymaz");
    d.scenar("/api/tarvenida/profily", {{"presmerovania", 6}});
    auto r = posli(Poziadavka{"GET", d.url() + "/api/tarvenida/profily", "Bearer tok-abc", std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba().rfind("Narimo nie je dostupné: ", 0), 0u) << r.chyba();
    EXPECT_EQ(d.poziadavky().size(), 6u);
}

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
    EXPECT_NE(r.chyba().find("imeout"), std::string::npos) << r.chyba();
}

TEST_F(NarimoTest, NedostupnyServer) {
    auto r = posli(Poziadavka{"GET", "http://127.0.0.1:1/api/tarvenida/profily", std::nullopt, std::nullopt});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba().rfind("Narimo nie je dostupné: ", 0), 0u) << r.chyba();
}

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

}  // namespace
