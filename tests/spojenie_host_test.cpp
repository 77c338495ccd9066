// pripoj and odpoj through the test host, as the page calls them, against vsftpd (plain and
// FTPS) and sshd; the `spojenie` events of a reconnect arrive on the host's event stream.
#include <gtest/gtest.h>

#include "host/testhost.h"
#include "zaklad/json.h"
#include "pomocky.h"
#include "spojenie_siet.h"

using namespace tarvenida;

namespace {

// For each of the three servers this connects through the host, kills the host process's
// server-side session, connects again to check reuse and the reconnect events, then disconnects
// twice. After the loop, an unknown protocol and an id outside the u32 range are each refused with
// status 400.
TEST(SpojenieCezHostitela, PripojOdpojAUdalosti) {
    struct Pripad {
        test::TestServer server;
        const char* domov;
    };
    const Pripad pripady[] = {
        {test::test_server("ftp", "TARVENIDA_VSFTPD_PORT", "TARVENIDA_FTP_USER", "TARVENIDA_FTP_HESLO"), "TARVENIDA_FTP_HOME"},
        {test::test_server("ftps", "TARVENIDA_VSFTPD_PORT", "TARVENIDA_FTP_USER", "TARVENIDA_FTP_HESLO"), "TARVENIDA_FTP_HOME"},
        {test::test_server("sftp", "TARVENIDA_SSHD_PORT", "TARVENIDA_SFTP_USER", "TARVENIDA_SFTP_HESLO"), "TARVENIDA_SFTP_HOME"},
    };
    test::DocasnyPriecinok domov;
    // HOME points at a temporary folder and SSL_CERT_FILE at the test certificate, so the host's
    // FTPS connection verifies vsftpd's certificate against it.
    test::TestHost host({{"HOME", domov.cesta().string()},
                         {"SSL_CERT_FILE", test::premenna_prostredia("TARVENIDA_FTP_CERT")}});
    // The event stream is subscribed before any pripoj, so the reconnect events of every case are
    // already being collected.
    test::OdberUdalosti prud(host.port());

    for (const auto& p : pripady) {
        ASSERT_TRUE(p.server.chyba.empty()) << p.server.chyba;
        SCOPED_TRACE(p.server.protokol);
        const std::string login = zapis(Json{{"p", {{"protokol", p.server.protokol}, {"host", p.server.host},
                                                    {"port", p.server.port}, {"pouzivatel", p.server.pouzivatel},
                                                    {"heslo", p.server.heslo}}}});
        auto prvy = host.invoke("pripoj", login);
        ASSERT_EQ(prvy.status, 200) << prvy.telo;
        Json j = Json::parse(prvy.telo);
        const uint32_t id = j["id"];
        EXPECT_EQ(j["cesta"], test::premenna_prostredia(p.domov));
        // The body must begin with the id key, which checks the order of keys in the answer and
        // not only its content.
        EXPECT_EQ(prvy.telo.rfind(R"({"id":)", 0), 0u) << prvy.telo;

        // The host's session dies; the next pripoj of the login reuses the id, reconnects
        // inside its start-folder step and the page hears about it.
        ASSERT_GT(test::zabi_relacie(p.server.port, host.pid()), 0u);
        // The same login again returns the same id and start folder; the dead session is replaced
        // inside this call rather than by a new record.
        auto druhy = host.invoke("pripoj", login);
        ASSERT_EQ(druhy.status, 200) << druhy.telo;
        EXPECT_EQ(Json::parse(druhy.telo)["id"], id);
        EXPECT_EQ(Json::parse(druhy.telo)["cesta"], j["cesta"]);
        const std::string obnovene = "event: spojenie\ndata: {\"id\":" + std::to_string(id) +
                                     ",\"stav\":\"obnovene\",\"sprava\":\"Spojenie obnovené\"}\n\n";
        // The whole "obnovene" event is awaited; the "obnovujem" event before it is matched only
        // up to the start of its message.
        ASSERT_TRUE(prud.cakaj_na(obnovene)) << prud.prijate();
        EXPECT_NE(prud.prijate().find("event: spojenie\ndata: {\"id\":" + std::to_string(id) +
                                      ",\"stav\":\"obnovujem\",\"sprava\":\"Spojenie sa prerušilo"),
                  std::string::npos)
            << prud.prijate();

        auto odpoj = host.invoke("odpoj", R"({"id":)" + std::to_string(id) + "}");
        EXPECT_EQ(odpoj.status, 200);
        EXPECT_EQ(odpoj.telo, "null");
        // A second odpoj of the same id also answers null.
        EXPECT_EQ(host.invoke("odpoj", R"({"id":)" + std::to_string(id) + "}").telo, "null");
    }
    auto zly = host.invoke("pripoj", R"({"p":{"protokol":"scp","host":"h","port":22,"pouzivatel":"u"}})");
    EXPECT_EQ(zly.status, 400);
    EXPECT_EQ(zly.telo, "\"neznámy protokol scp\"");
    auto arg = host.invoke("odpoj", R"({"id":-1})");
    EXPECT_EQ(arg.status, 400);
    // -1 fails to parse as u32 before the command runs, and the error names both the argument and
    // the command.
    EXPECT_EQ(arg.telo, "\"invalid args `id` for command `odpoj`: invalid value: integer `-1`, expected u32\"");
}

}  // namespace
