// The test host's own HTTP reading, and the host driven over loopback as other tests do.
#include "testhost.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "http.h"
#include "zaklad/json.h"
#include "pomocky.h"
#include "udaje/profily.h"
#include "zaklad/subor.h"

using namespace tarvenida;
using namespace tarvenida::testhost;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::Premenna;
using tarvenida::test::TestHost;

namespace {

struct PripadHlavicky {
    const char* vstup;
    int status;  // 0: read fine
    const char* cesta;
    size_t dlzka;
    bool zavriet;
};

TEST(Http, HlavickaPoziadavky) {
    const PripadHlavicky pripady[] = {
        {"GET / HTTP/1.1\r\n", 0, "/", 0, false},
        {"GET /assets/a%20b.js?v=1 HTTP/1.1\r\nHost: x\r\n", 0, "/assets/a b.js", 0, false},
        {"POST /invoke/lokal_domov HTTP/1.1\r\nContent-Length: 2\r\n", 0, "/invoke/lokal_domov", 2, false},
        {"POST /x HTTP/1.1\r\ncontent-length:  7 \r\nConnection: close\r\n", 0, "/x", 7, true},
        {"GET / HTTP/1.0\r\n", 0, "/", 0, true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n", 0, "/", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n", 0, "/x", 2, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n", 400, "", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: -1\r\n", 400, "", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 1x\r\n", 400, "", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 99999999999999\r\n", 400, "", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 16777217\r\n", 413, "", 0, false},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 501, "", 0, false},
        {"GET /%2 HTTP/1.1\r\n", 400, "", 0, false},
        {"GET /%zz HTTP/1.1\r\n", 400, "", 0, false},
        {"GET /%00 HTTP/1.1\r\n", 400, "", 0, false},
        {"GET x HTTP/1.1\r\n", 400, "", 0, false},
        {"GET / HTTP/2\r\n", 400, "", 0, false},
        {"GET  / HTTP/1.1\r\n", 400, "", 0, false},
        {"GET / HTTP/1.1 x\r\n", 400, "", 0, false},
        {"G(T / HTTP/1.1\r\n", 400, "", 0, false},
        {"GET / HTTP/1.1\r\nBez dvojbodky\r\n", 400, "", 0, false},
        {"GET / HTTP/1.1\r\nX: a\x01" "b\r\n", 400, "", 0, false},
        {"GET / HTTP/1.1", 400, "", 0, false},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.vstup);
        auto v = citaj_hlavicku(p.vstup);
        if (p.status) {
            ASSERT_TRUE(std::holds_alternative<ChybaHlavicky>(v));
            EXPECT_EQ(std::get<ChybaHlavicky>(v).status, p.status);
        } else {
            ASSERT_TRUE(std::holds_alternative<Poziadavka>(v)) << std::get<ChybaHlavicky>(v).text;
            const auto& r = std::get<Poziadavka>(v);
            EXPECT_EQ(r.cesta, p.cesta);
            EXPECT_EQ(r.dlzka_tela, p.dlzka);
            EXPECT_EQ(r.zavriet, p.zavriet);
        }
    }
}

class Hostitel : public ::testing::Test {
protected:
    DocasnyPriecinok domov;
    TestHost host{{{"HOME", domov.cesta().string()},
                   {"TARVENIDA_TEST_TREZOR", (domov.cesta() / "trezor.json").string()}}};
};

TEST_F(Hostitel, PrikazyAVolaniaShellu) {
    struct Pripad {
        const char* cesta;
        const char* telo;
        int status;
        const char* odpoved;
    };
    const Pripad pripady[] = {
        {"/invoke/neexistuje", "{}", 400, "\"Command neexistuje not found\""},
        {"/invoke/neexistuje", "", 400, "\"Command neexistuje not found\""},
        {"/invoke/claude_dennik", "{}", 200, "[]"},
        {"/invoke/claude_dennik", "", 200, "[]"},
        {"/invoke/claude_dennik", "{\"pocet\":\"x\"}", 400,
         "\"invalid args `pocet` for command `claude_dennik`: invalid type: string \\\"x\\\", expected u64\""},
        {"/invoke/lokal_domov", "{\"a\":1,\"a\":2}", 400, nullptr},
        {"/invoke/lokal_domov", "{", 400, nullptr},
        {"/shell/app_info", "{}", 200, "{\"nazov\":\"Tarvenida\",\"verzia\":\"0.7.2\",\"identifikator\":\"com.tarvenida.app\"}"},
        {"/shell/okno_nastav_velkost", "{}", 400, "\"shell call okno_nastav_velkost not allowed\""},
        {"/shell/otvor_url", "{\"url\":\"file:///etc/passwd\"}", 400, "\"url file:///etc/passwd not allowed\""},
        {"/shell/otvor_url", "{\"url\":\"javascript:alert(1)\"}", 400, "\"url javascript:alert(1) not allowed\""},
        {"/shell/otvor_url", "{\"url\":\"HTTPS://example.com/\"}", 200, "null"},
        {"/shell/otvor_url", "{\"url\":\"mailto:a@b.sk\"}", 200, "null"},
        {"/shell/dialog_otvor", "{\"multiple\":\"ano\"}", 400, "\"dialog option multiple must be a boolean\""},
        {"/nic", "{}", 404, nullptr},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(std::string(p.cesta) + " " + p.telo);
        auto r = host.posli("POST", p.cesta, p.telo);
        EXPECT_EQ(r.status, p.status);
        if (p.odpoved) {
            EXPECT_EQ(r.telo, p.odpoved);
        }
    }
}

// A command's error keeps its text as the body; its kind goes beside it in a header, which
// readers of the text alone ignore.
TEST_F(Hostitel, ChybaPrikazuNesieDruh) {
    struct Pripad {
        const char* cesta;
        const char* telo;
        const char* odpoved;
        const char* druh;
    };
    const Pripad pripady[] = {
        {"/invoke/vzdialene_zoznam", R"({"id":4242,"cesta":"/timeout"})", "\"spojenie už nie je otvorené\"",
         "strata_spojenia"},
        {"/invoke/neexistuje", "{}", "\"Command neexistuje not found\"", "neurceny"},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.cesta);
        auto r = host.posli("POST", p.cesta, p.telo);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.telo, p.odpoved);
        EXPECT_NE(r.hlavicka.find(std::string("\r\nX-Tarvenida-Druh: ") + p.druh), std::string::npos) << r.hlavicka;
    }
}

TEST_F(Hostitel, DialogyOdpovedajuNastavenymHodnotam) {
    ASSERT_EQ(host.posli("POST", "/test/dialog", "\"/tmp/zaloha.json\"").status, 200);
    ASSERT_EQ(host.posli("POST", "/test/dialog", "[\"/a\",\"/b\"]").status, 200);
    auto r = host.posli("POST", "/shell/dialog_uloz",
                        R"({"title":"Uložiť zálohu","defaultPath":"zaloha.json","filters":[{"name":"JSON","extensions":["json"]}]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.telo, "\"/tmp/zaloha.json\"");
    EXPECT_EQ(host.posli("POST", "/shell/dialog_otvor", R"({"multiple":true})").telo, "[\"/a\",\"/b\"]");
    // Nothing queued: the user cancelled.
    EXPECT_EQ(host.posli("POST", "/shell/dialog_otvor", "{}").telo, "null");
    auto zaznamy = citaj_prisne(host.posli("GET", "/test/dialog").telo);
    ASSERT_TRUE(zaznamy.ok());
    ASSERT_EQ(zaznamy->size(), 3u);
    EXPECT_EQ((*zaznamy)[0]["druh"], "uloz");
    EXPECT_EQ((*zaznamy)[0]["moznosti"]["title"], "Uložiť zálohu");
    EXPECT_EQ((*zaznamy)[0]["moznosti"]["filters"][0]["extensions"][0], "json");
    EXPECT_EQ((*zaznamy)[1]["moznosti"]["multiple"], true);
}

TEST_F(Hostitel, StrankaSTypmiAPolitikou) {
    auto r = host.posli("GET", "/");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.hlavicka.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(r.hlavicka.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(r.telo.find("<title>Tarvenida</title>"), std::string::npos);
    auto js = r.telo.find("./assets/");
    ASSERT_NE(js, std::string::npos);
    std::string cesta = r.telo.substr(js + 1, r.telo.find('"', js) - js - 1);
    auto skript = host.posli("GET", cesta);
    EXPECT_EQ(skript.status, 200);
    EXPECT_NE(skript.hlavicka.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_EQ(host.posli("GET", "/assets/nie-je.js").status, 404);
    EXPECT_EQ(host.posli("GET", "/../etc/passwd").status, 404);
}

TEST_F(Hostitel, HraniceVelkosti) {
    std::string dlha(20000, 'a');
    EXPECT_EQ(host.posli("GET", "/" + dlha).status, 431);
    // A body over the limit is refused from its announced length, before it is read.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(host.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string r = "POST /invoke/x HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n";
    ASSERT_EQ(::send(s, r.data(), r.size(), MSG_NOSIGNAL), ssize_t(r.size()));
    char buf[256] = {};
    ASSERT_GT(::recv(s, buf, sizeof buf - 1, 0), 12);
    EXPECT_EQ(std::string(buf).substr(0, 12), "HTTP/1.1 413");
    ::close(s);
}

TEST_F(Hostitel, UdalostiAPresunyIduDoPrudu) {
    test::OdberUdalosti prud(host.port());
    EXPECT_NE(prud.prijate().find("Content-Type: text/event-stream"), std::string::npos);

    ASSERT_EQ(host.posli("POST", "/test/udalost",
                         R"({"meno":"spojenie","data":{"id":3,"stav":"obnovujem","sprava":"x"}})")
                  .status,
              200);
    EXPECT_TRUE(prud.cakaj_na("event: spojenie\ndata: {\"id\":3,\"stav\":\"obnovujem\",\"sprava\":\"x\"}\n\n"))
        << prud.prijate();

    ASSERT_EQ(host.posli("POST", "/test/drop", R"({"paths":["/tmp/a b.txt"],"position":{"x":5,"y":6}})").status, 200);
    // enter, over and drop, in this order
    EXPECT_TRUE(prud.cakaj_na("event: tarvenida://drag-drop\ndata: {\"type\":\"enter\",\"paths\":[\"/tmp/a b.txt\"],"
                              "\"position\":{\"x\":5.0,\"y\":6.0}}\n\n"))
        << prud.prijate();
    EXPECT_TRUE(prud.cakaj_na("data: {\"type\":\"over\",\"position\":{\"x\":5.0,\"y\":6.0}}")) << prud.prijate();
    EXPECT_TRUE(prud.cakaj_na("data: {\"type\":\"drop\",\"paths\":[\"/tmp/a b.txt\"]")) << prud.prijate();
}

TEST_F(Hostitel, KoniecUpratujeMostTejtoInstancie) {
    Premenna h("HOME", domov.cesta().c_str());
    auto info = datovy_priecinok() / "claude-most.json";
    auto soket = datovy_priecinok() / "claude.sock";
    test::zapis_subor(info, "{\"pid\":" + std::to_string(host.pid()) + "}");
    test::zapis_subor(soket, "");
    host.zastav();
    EXPECT_FALSE(std::filesystem::exists(info));
    EXPECT_FALSE(std::filesystem::exists(soket));
}

}  // namespace
