// The keep-alive loop as set-up starts it, on short settings, against vsftpd: an idle
// connection is closed, `uspane` arrives on the event stream, and the connection reopens on
// its next use. Its own executable: the loop runs until the process ends.
#include <gtest/gtest.h>

#include <future>

#include "appka/lib.h"
#include "zaklad/udalosti.h"
#include "spojenia/spojenie.h"
#include "spojenie_pomocky.h"
#include "spojenie_siet.h"

using namespace tarvenida;
using namespace std::chrono_literals;

namespace {

TEST(UdrziavanieVSlucke, NecinneSpojenieUspiAOhlasi) {
    test::TestServer server =
        test::test_server("ftp", "TARVENIDA_VSFTPD_PORT", "TARVENIDA_FTP_USER", "TARVENIDA_FTP_HESLO");
    ASSERT_TRUE(server.chyba.empty()) << server.chyba;

    test::Zmeny udalosti;
    nastav_prijimac_udalosti([&](const std::string& meno, const std::string& data) {
        if (meno == "spojenie") udalosti.pridaj(data);
    });
    Casovanie c;
    c.pauza_udrziavania = 100ms;
    c.prah_skusky = 200ms;
    c.necinnost = 1s;
    c.odstup = 50ms;
    nastav_casovanie(c);
    spravuj_stav(std::make_unique<Stav>());
    nastav_appku();  // the status callback and the keep-alive loop

    std::promise<Vysledok<Json>> p;
    Json login{{"protokol", "ftp"}, {"host", server.host}, {"port", server.port}, {"pouzivatel", server.pouzivatel},
               {"heslo", server.heslo}};
    ASSERT_TRUE(vybav_prikaz("pripoj", Json{{"p", login}}, [&](Vysledok<Json> v) { p.set_value(std::move(v)); }));
    Vysledok<Json> v = p.get_future().get();
    ASSERT_TRUE(v.ok()) << v.chyba();
    uint32_t id = v.hodnota()["id"];

    ASSERT_TRUE(udalosti.cakaj_na(1));
    EXPECT_EQ(udalosti.texty().front(), R"({"id":)" + std::to_string(id) +
                                            R"(,"stav":"uspane","sprava":"Spojenie zavreté po dlhej nečinnosti — pri ďalšej akcii sa otvorí samo"})");
    auto h = spojenie_podla_id(stav(), id);
    ASSERT_TRUE(h.ok()) << "a front-end connection stays in the table";

    auto cesta = s_obnovou_podla_id(stav(), id, [](VzdialeneSedenie& s) { return test::pracovny_priecinok(s); });
    EXPECT_TRUE(cesta.ok()) << cesta.chyba();
    ASSERT_TRUE(udalosti.cakaj_na(2));
    EXPECT_EQ(Json::parse(udalosti.texty()[1])["stav"], "obnovene");
    odpoj(stav(), id);
    nastav_prijimac_udalosti(nullptr);
    // Park the loop in a long pause so no pass runs while the process tears its state down.
    c.pauza_udrziavania = std::chrono::hours(1);
    nastav_casovanie(c);
    std::this_thread::sleep_for(300ms);
}

}  // namespace
