#include <gtest/gtest.h>

#include <limits>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "appka/lib.h"
#include "zaklad/striedanie.h"
#include "zaklad/udalosti.h"
#include "claude/most.h"
#include "pomocky.h"
#include "platforma/shell.h"

using namespace tarvenida;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::Premenna;

namespace {

struct Rezim {
    std::vector<std::string> argumenty;
    int status;
    bool odmietnute;  // the refusal line on stderr
};

// The window application cannot start in the test (no shell), so it ends with 101; what
// matters is that neither of the other two modes was chosen.
TEST(Vstup, ArgumentyVyberuRezim) {
    const int okno = 101;
    const Rezim tabulka[] = {
        {{}, okno, false},
        {{"--mcp"}, 0, false},
        {{"--appka-bez-okna", "--mcp"}, 0, false},
        {{"--mcp", "--appka-bez-okna"}, 0, false},
        {{"--", "--mcp"}, 0, false},
        {{"--mcp=1"}, okno, false},
        {{"--MCP"}, okno, false},
        {{"-mcp"}, okno, false},
        {{"--mcp "}, okno, false},
        {{"--appka-bez-okna"}, 2, true},
        {{"--appka-bez-okna", "x"}, 2, true},
        {{"\xff\xfe"}, okno, false},
    };
    for (const auto& r : tabulka) {
        std::vector<std::string> argv{TARVENIDA_BIN};
        argv.insert(argv.end(), r.argumenty.begin(), r.argumenty.end());
        Premenna display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr);
        auto p = test::spusti_proces(argv, "");
        std::string opis = r.argumenty.empty() ? "(none)" : r.argumenty.front();
        EXPECT_EQ(p.status, r.status) << opis << " stderr: " << p.err;
        EXPECT_EQ(p.out, "") << opis;
        if (r.odmietnute) {
            EXPECT_EQ(p.err, "--appka-bez-okna je len pre ladiaci build s TARVENIDA_TEST_TREZOR\n") << opis;
        }
    }
}

TEST(Vstup, ProgramMenomMcpNevyberaMcp) {
    DocasnyPriecinok d;
    auto odkaz = d.cesta() / "--mcp";
    std::filesystem::create_symlink(TARVENIDA_BIN, odkaz);
    Premenna display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr);
    auto p = test::spusti_proces({odkaz.string()}, "");
    EXPECT_EQ(p.status, 101);
}

TEST(Vstup, ZatvorenyVystupNevadi) {
    // stdout closed at start: the refusal still goes to stderr and the status stays 2.
    auto p = test::spusti_proces({"/bin/sh", "-c", std::string("exec \"") + TARVENIDA_BIN + "\" --appka-bez-okna >&-"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "--appka-bez-okna je len pre ladiaci build s TARVENIDA_TEST_TREZOR\n");
}

TEST(Stav, IdentifikatoryIduOdJednej) {
    Stav s;
    EXPECT_EQ(s.nove_id(), 1u);
    EXPECT_EQ(s.nove_id(), 2u);
    EXPECT_EQ(s.posledne_id.load(), 2u);
}

TEST(Stav, HlasenieSaNastaviLenRaz) {
    Stav s;
    EXPECT_EQ(s.hlasenie_stavu(), nullptr);
    int prve = 0, druhe = 0;
    s.nastav_hlasenie([&](uint32_t, const ZmenaSpojenia&) { ++prve; });
    s.nastav_hlasenie([&](uint32_t, const ZmenaSpojenia&) { ++druhe; });
    (*s.hlasenie_stavu())(1, ZmenaSpojenia{ZmenaSpojenia::Obnovene{}});
    EXPECT_EQ(prve, 1);
    EXPECT_EQ(druhe, 0);
}

TEST(Udalost, SpojenieMaPoradieAText) {
    EXPECT_EQ(zapis(udalost_spojenia(3, {ZmenaSpojenia::Obnovujem{"x"}})), R"({"id":3,"stav":"obnovujem","sprava":"x"})");
    EXPECT_EQ(zapis(udalost_spojenia(1, {ZmenaSpojenia::Obnovene{}})),
              R"({"id":1,"stav":"obnovene","sprava":"Spojenie obnovené"})");
    EXPECT_EQ(zapis(udalost_spojenia(2, {ZmenaSpojenia::Zlyhalo{"zle"}})), R"({"id":2,"stav":"zlyhalo","sprava":"zle"})");
    std::string uspane = udalost_spojenia(4, {ZmenaSpojenia::Uspane{}})["sprava"];
    EXPECT_EQ(uspane.size(), 77u);

    std::vector<std::pair<std::string, std::string>> prijate;
    nastav_prijimac_udalosti([&](const std::string& m, const std::string& d) { prijate.emplace_back(m, d); });
    ohlas_zmenu_spojenia(5, {ZmenaSpojenia::Zlyhalo{"e"}});
    nastav_prijimac_udalosti(nullptr);
    ASSERT_EQ(prijate.size(), 1u);
    EXPECT_EQ(prijate[0].first, "spojenie");
    EXPECT_EQ(prijate[0].second, R"({"id":5,"stav":"zlyhalo","sprava":"e"})");
}

// A transfer's progress reaches the page at a bounded pace, its last value always, and never
// after an event or an answer that followed it.
TEST(Udalost, PriebehIdeTempomAPoslednyVzdy) {
    struct Prijate {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::pair<std::string, std::string>> v;
        std::vector<std::pair<std::string, std::string>> snimka() {
            std::lock_guard z(m);
            return v;
        }
        bool cakaj_na(const std::string& data) {
            std::unique_lock z(m);
            return cv.wait_for(z, std::chrono::seconds(5), [&] {
                return std::any_of(v.begin(), v.end(), [&](const auto& p) { return p.second == data; });
            });
        }
    };
    auto p = std::make_shared<Prijate>();
    nastav_prijimac_udalosti([p](const std::string& m, const std::string& d) {
        {
            std::lock_guard z(p->m);
            p->v.emplace_back(m, d);
        }
        p->cv.notify_all();
    });
    const auto h = [](int i) { return Json{{"prenos", "a"}, {"hotovo", i}}; };

    // Many in a burst: the first at once, the last after the pause, few between, in order.
    const auto zaciatok = std::chrono::steady_clock::now();
    for (int i = 1; i <= 2000; ++i) posli_priebeh("prenos", "a", h(i));
    const auto trvalo = std::chrono::steady_clock::now() - zaciatok;
    ASSERT_TRUE(p->cakaj_na(zapis(h(2000))));
    auto v = p->snimka();
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v.front().second, zapis(h(1)));
    const auto najviac = 2 + std::chrono::duration_cast<std::chrono::milliseconds>(trvalo).count() / ROZSTUP_PRIEBEHU_MS;
    EXPECT_LE(int64_t(v.size()), najviac) << "progress not held back";
    int predosle = 0;
    for (const auto& [m, d] : v) {
        EXPECT_EQ(m, "prenos");
        const int i = citaj_prisne(d)->at("hotovo").get<int>();
        EXPECT_GT(i, predosle);
        predosle = i;
    }

    // What is held goes ahead of a later event, of another key's first progress, and of an
    // answer (`vyprazdni_priebehy`), at once.
    struct Pripad {
        const char* nazov;
        std::function<void()> potom;
        std::vector<std::string> ocakavane;  // after b's first two values
    };
    const auto b = [](int i) { return Json{{"prenos", "b"}, {"hotovo", i}}; };
    const Pripad pripady[] = {
        {"event", [] { posli_udalost("spojenie", Json{{"id", 1}}); }, {zapis(b(2)), R"({"id":1})"}},
        {"another key", [] { posli_priebeh("prenos", "c", Json{{"prenos", "c"}}); }, {zapis(b(2)), R"({"prenos":"c"})"}},
        {"answer", [] { vyprazdni_priebehy(); }, {zapis(b(2))}},
    };
    for (const auto& c : pripady) {
        SCOPED_TRACE(c.nazov);
        nastav_prijimac_udalosti(nullptr);  // forgets the keys: each case starts fresh
        {
            std::lock_guard z(p->m);
            p->v.clear();
        }
        nastav_prijimac_udalosti([p](const std::string& m, const std::string& d) {
            std::lock_guard z(p->m);
            p->v.emplace_back(m, d);
        });
        posli_priebeh("prenos", "b", b(1));
        posli_priebeh("prenos", "b", b(2));
        c.potom();
        std::vector<std::string> data;
        for (const auto& [m, d] : p->snimka()) data.push_back(d);
        std::vector<std::string> ocakavane{zapis(b(1))};
        ocakavane.insert(ocakavane.end(), c.ocakavane.begin(), c.ocakavane.end());
        EXPECT_EQ(data, ocakavane);
    }

    // Held again after an event sent the held one out: the newest of the new run still comes
    // when its time does, with nothing else sent (the timer must hear of the new wait).
    nastav_prijimac_udalosti(nullptr);
    {
        std::lock_guard z(p->m);
        p->v.clear();
    }
    nastav_prijimac_udalosti([p](const std::string& m, const std::string& d) {
        {
            std::lock_guard z(p->m);
            p->v.emplace_back(m, d);
        }
        p->cv.notify_all();
    });
    posli_priebeh("prenos", "b", b(1));
    posli_priebeh("prenos", "b", b(2));
    posli_udalost("spojenie", Json{{"id", 1}});
    for (int i = 3; i <= 50; ++i) posli_priebeh("prenos", "b", b(i));
    ASSERT_TRUE(p->cakaj_na(zapis(b(50))));
    {
        std::vector<std::string> data;
        for (const auto& [m, d] : p->snimka()) data.push_back(d);
        EXPECT_EQ(data, (std::vector<std::string>{zapis(b(1)), zapis(b(2)), R"({"id":1})", zapis(b(50))}));
    }

    // A receiver that takes every progress (one acting on chunks, not drawing them) gets each
    // value as it is sent, on the sending thread, none held.
    nastav_prijimac_udalosti(nullptr);
    {
        std::lock_guard z(p->m);
        p->v.clear();
    }
    nastav_prijimac_udalosti(
        [p](const std::string& m, const std::string& d) {
            std::lock_guard z(p->m);
            p->v.emplace_back(m, d);
        },
        true);
    for (int i = 1; i <= 50; ++i) {
        posli_priebeh("prenos", "a", h(i));
        ASSERT_EQ(p->snimka().size(), size_t(i));
        EXPECT_EQ(p->snimka().back().second, zapis(h(i)));
    }
    nastav_prijimac_udalosti(nullptr);
}

// ---- argument reading ----

std::string chyba_argumentu(const char* prikaz, const Json& obj, const std::function<void(Argumenty&)>& f) {
    Argumenty a(prikaz, obj);
    try {
        f(a);
    } catch (const ChybaArgumentu& e) {
        return e.dovod;
    }
    return "";
}

TEST(Argumenty, Chyby) {
    struct Pripad {
        Json obj;
        std::function<void(Argumenty&)> f;
        std::string ocakavane;
    };
    auto u32 = [](Argumenty& a) { a.povinny<uint32_t>("id"); };
    auto u16 = [](Argumenty& a) { a.povinny<uint16_t>("port"); };
    const Pripad pripady[] = {
        {Json{{"cesta", "/"}}, [](Argumenty& a) { a.povinny<std::string>("cesta"); a.povinny<std::string>("nazov"); },
         "invalid args `nazov` for command `lokal_spoj`: command lokal_spoj missing required key nazov"},
        {Json{{"skryte", "ano"}}, [](Argumenty& a) { a.volitelny<bool>("skryte"); },
         "invalid args `skryte` for command `lokal_spoj`: invalid type: string \"ano\", expected a boolean"},
        {Json{{"id", -1}}, u32, "invalid args `id` for command `lokal_spoj`: invalid value: integer `-1`, expected u32"},
        {Json{{"id", 4294967296ull}}, u32,
         "invalid args `id` for command `lokal_spoj`: invalid value: integer `4294967296`, expected u32"},
        {Json{{"id", 1.5}}, u32, "invalid args `id` for command `lokal_spoj`: invalid type: floating point `1.5`, expected u32"},
        {Json{{"id", nullptr}}, u32, "invalid args `id` for command `lokal_spoj`: invalid type: null, expected u32"},
        {Json{{"port", 70000}}, u16, "invalid args `port` for command `lokal_spoj`: invalid value: integer `70000`, expected u16"},
        {Json{{"zdroje", Json::array({"a", 1})}}, [](Argumenty& a) { a.povinny<std::vector<std::string>>("zdroje"); },
         "invalid args `zdroje` for command `lokal_spoj`: invalid type: integer `1`, expected a string"},
    };
    for (const auto& p : pripady) EXPECT_EQ(chyba_argumentu("lokal_spoj", p.obj, p.f), p.ocakavane) << p.obj.dump();
}

TEST(Argumenty, VolitelneANeznameClenove) {
    Argumenty a("stiahni", Json{{"od", nullptr}, {"stav", 5}, {"profil_id", "x"}});
    EXPECT_FALSE(a.volitelny<uint64_t>("od").has_value());
    EXPECT_FALSE(a.volitelny<std::string>("profilId").has_value());
    Argumenty b("stiahni", Json::object());
    EXPECT_FALSE(b.volitelny<uint64_t>("od").has_value());
    Argumenty c("stiahni", Json{{"od", 7}});
    EXPECT_EQ(c.volitelny<uint64_t>("od").value(), 7u);
}

// A NUL inside any path argument is refused while the arguments are read, before the body's
// lock check, system call or server traffic; the other keys and arguments stay as they are.
TEST(Dispecer, CestaSNulSaOdmietne) {
    spravuj_stav(std::make_unique<Stav>());
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    const std::string nul("/tmp/x\0zz", 10);
    struct Pripad {
        const char* prikaz;
        Json argumenty;
    };
    const Pripad pripady[] = {
        {"lokal_povol", {{"cesta", nul}}},
        {"lokal_odober", {{"cesta", nul}}},
        {"lokal_zoznam", {{"cesta", nul}}},
        {"lokal_strom", {{"cesta", nul}}},
        {"lokal_velkost", {{"cesta", nul}}},
        {"lokal_info", {{"cesta", nul}}},
        {"lokal_spoj", {{"cesta", nul}, {"nazov", "a"}}},
        {"lokal_nadradeny", {{"cesta", nul}}},
        {"lokal_zmaz", {{"cesta", nul}}},
        {"lokal_premenuj", {{"stara", "/tmp/a"}, {"nova", nul}}},
        {"lokal_premenuj", {{"stara", nul}, {"nova", "/tmp/a"}}},
        {"lokal_novy_priecinok", {{"cesta", nul}}},
        {"lokal_importuj", {{"zdroje", Json::array({"/tmp/a", nul})}, {"ciel", "/tmp"}}},
        {"lokal_importuj", {{"zdroje", Json::array()}, {"ciel", nul}}},
        {"lokal_zdielaj", {{"cesty", Json::array({nul})}}},
        {"zaloha_vytvor", {{"cesta", nul}}},
        {"zaloha_ma_hesla", {{"cesta", nul}}},
        {"zaloha_obnov", {{"cesta", nul}}},
        {"vzdialene_zoznam", {{"id", 999999}, {"cesta", nul}}},
        {"vzdialene_strom", {{"id", 999999}, {"cesta", nul}}},
        {"vzdialene_novy_priecinok", {{"id", 999999}, {"cesta", nul}}},
        {"vzdialene_zmaz", {{"id", 999999}, {"cesta", nul}, {"priecinok", true}}},
        {"vzdialene_premenuj", {{"id", 999999}, {"stara", nul}, {"nova", "/b"}}},
        {"vzdialene_premenuj", {{"id", 999999}, {"stara", "/a"}, {"nova", nul}}},
        {"vzdialene_velkost", {{"id", 999999}, {"cesta", nul}}},
        {"stiahni", {{"id", 999999}, {"vzdialena", nul}, {"lokalna", "/tmp/a"}, {"celkom", 1}}},
        {"stiahni", {{"id", 999999}, {"vzdialena", "/a"}, {"lokalna", nul}, {"celkom", 1}}},
        {"nahraj", {{"id", 999999}, {"lokalna", nul}, {"vzdialena", "/a"}, {"celkom", 1}}},
        {"nahraj", {{"id", 999999}, {"lokalna", "/tmp/a"}, {"vzdialena", nul}, {"celkom", 1}}},
    };
    for (const auto& p : pripady) {
        // Async commands answer from their task: wait for it.
        std::promise<Vysledok<Json>> odpoved;
        auto f = odpoved.get_future();
        ASSERT_TRUE(vybav_prikaz(p.prikaz, p.argumenty, [&](Vysledok<Json> v) { odpoved.set_value(std::move(v)); }));
        EXPECT_EQ(f.get().chyba(), kCestaSNul) << p.prikaz << " " << p.argumenty.dump();
    }
    // Only paths: a NUL in a password or a name is no path's business.
    auto r = test::prikaz("lokal_spoj", {{"cesta", "/a"}, {"nazov", std::string("b\0c", 3)}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(r->get<std::string>(), std::string("/a/b\0c", 6));
}

// Every command that writes or deletes keychain items takes its turn with the others, off the
// main thread; the two status reads are plain tasks, waiting for none of them.
TEST(Dispecer, PrikazyKlucenkyBeziaPoJednom) {
    struct Pripad {
        const char* prikaz;
        Beh beh;
    };
    const Pripad pripady[] = {
        {"profily_uloz", Beh::klucenka},  {"profily_zmaz", Beh::klucenka},  {"zaloha_vytvor", Beh::klucenka},
        {"zaloha_obnov", Beh::klucenka},  {"narimo_paruj", Beh::klucenka},  {"narimo_odpoj", Beh::klucenka},
        {"narimo_sync", Beh::klucenka},   {"narimo_nahraj", Beh::klucenka}, {"claude_uloz", Beh::klucenka},
        {"claude_vypni", Beh::klucenka},  {"claude_pytat", Beh::klucenka},  {"narimo_stav", Beh::uloha},
        {"claude_stav", Beh::uloha},      {"pripoj", Beh::uloha},
    };
    for (const auto& p : pripady) EXPECT_EQ(beh_prikazu(p.prikaz), p.beh) << p.prikaz;
    EXPECT_EQ(beh_prikazu("neexistuje"), std::nullopt);
}

TEST(Dispecer, NeznamyPrikaz) {
    bool odpovedane = false;
    for (const char* meno : {"neexistuje", "Lokal_domov", "lokal_domov ", ""}) {
        EXPECT_FALSE(vybav_prikaz(meno, Json::object(), [&](Vysledok<Json>) { odpovedane = true; })) << meno;
    }
    EXPECT_FALSE(odpovedane);
    EXPECT_EQ(nenajdeny_prikaz("x"), "Command x not found");
}

// ---- exit clean-up ----

TEST(Koniec, OdstraniMostLenPreVlastnyPid) {
    const std::string pid = std::to_string(getpid());
    struct Pripad {
        std::string obsah;  // empty: no claude-most.json
        bool odstranene;
    };
    const Pripad pripady[] = {
        {"{\"pid\":" + pid + ",\"token\":\"t\"}", true},
        {"{\"pid\":" + std::to_string(getpid() + 1) + "}", false},
        {"{\"pid\":\"" + pid + "\"}", false},
        {"{\"pid\":" + pid + ".5}", false},
        {"{\"pid\":-1}", false},
        {"{\"token\":\"t\"}", false},
        {"nie json", false},
        {"", false},
    };
    for (const auto& p : pripady) {
        DocasnyPriecinok d;
        Premenna home("HOME", d.cesta().c_str());
        auto [socket, info] = cesty_mostu();
        // Choosing the paths creates nothing: the bridge makes the folder when it starts.
        std::filesystem::create_directories(info.parent_path());
        test::zapis_subor(socket, "");
        if (!p.obsah.empty()) test::zapis_subor(info, p.obsah);
        uprac_pri_konci();
        EXPECT_EQ(!std::filesystem::exists(socket), p.odstranene) << p.obsah;
        if (!p.obsah.empty()) {
            EXPECT_EQ(!std::filesystem::exists(info), p.odstranene) << p.obsah;
        }
    }
}

TEST(Koniec, ChybajuciSocketNebraniOdstraneniuSuboru) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    auto [socket, info] = cesty_mostu();
    std::filesystem::create_directories(info.parent_path());
    test::zapis_subor(info, "{\"pid\":" + std::to_string(getpid()) + "}");
    ASSERT_TRUE(std::filesystem::exists(info));
    uprac_pri_konci();
    EXPECT_FALSE(std::filesystem::exists(info));
}

// A bridge start still on its way when the application ends makes no file after the clean-up:
// it is refused, and neither the socket nor claude-most.json appears.
TEST(Koniec, MostPoUpratanieNevznikne) {
    DocasnyPriecinok d;
    Premenna home("HOME", d.cesta().c_str());
    uprac_pri_konci();
    auto s = ServerMostu::otvor([](const std::string&, const JsonMapa&, KanalPriebehu) { return VysledokNastroja{}; });
    EXPECT_FALSE(s.ok());
    const auto [socket, info] = cesty_mostu();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(std::filesystem::exists(info));
}

// The compact writer gives the library's own text for every kind of value, escapes and
// invalid UTF-8 (replaced) included.
TEST(Json, ZapisAkoKniznica) {
    Json velky = Json::array();
    for (int i = 0; i < 3000; ++i)
        velky.push_back({{"nazov", "s-" + std::to_string(i) + "\"\n\x01"}, {"velkost", uint64_t(i) * 1000003}, {"z", -i}});
    const Json pripady[] = {
        Json(nullptr),
        Json(true),
        Json::object(),
        Json::array(),
        Json(std::numeric_limits<int64_t>::min()),
        Json(std::numeric_limits<uint64_t>::max()),
        Json(0),
        Json(-1.5e300),
        Json(0.1),
        Json("Čísl\u00e9 \"ú\" \\ \t\x7f"),
        Json(std::string("zl\xff\xc3 utf")),
        Json{{"a", Json::array({1, "x", nullptr, Json::object({{"b", false}})})}, {"", ""}},
        velky,
    };
    for (const auto& j : pripady) EXPECT_EQ(zapis(j), j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST(Json, PrisneCitanie) {
    EXPECT_TRUE(citaj_prisne(R"({"a":1,"b":[1,2,{"c":null}]})").ok());
    EXPECT_EQ(zapis(citaj_prisne(R"({"b":1,"a":2})").hodnota()), R"({"b":1,"a":2})");
    EXPECT_FALSE(citaj_prisne(R"({"a":1,"a":2})").ok());
    EXPECT_FALSE(citaj_prisne(R"({"x":{"a":1,"a":2}})").ok());
    EXPECT_FALSE(citaj_prisne("123456789012345678901234567890").ok());
    EXPECT_TRUE(citaj_prisne("1.5e300").ok());
    EXPECT_FALSE(citaj_prisne("{} x").ok());
    EXPECT_FALSE(citaj_prisne("{").ok());
    EXPECT_TRUE(citaj_prisne_mapa(R"([{"a":1},{"a":1}])").ok());
    // Nesting: 127 levels are read, deeper is refused (never a crash, even when the deep
    // value sits in an object that grows afterwards).
    auto vnorene = [](int n) { return std::string(size_t(n), '[') + std::string(size_t(n), ']'); };
    EXPECT_TRUE(citaj_prisne(vnorene(127)).ok());
    EXPECT_TRUE(citaj_prisne_mapa(vnorene(127)).ok());
    EXPECT_EQ(citaj_prisne(vnorene(128)).chyba(), "príliš hlboké vnorenie");
    EXPECT_FALSE(citaj_prisne_mapa(vnorene(128)).ok());
    EXPECT_FALSE(citaj_prisne("{\"x\":" + vnorene(200000) + ",\"a\":1,\"b\":2,\"c\":3}").ok());
    EXPECT_FALSE(citaj_prisne(std::string(200000, '{')).ok());
    // The lenient protocol reader: the same cap, the later of two members, big integers as
    // floating point.
    EXPECT_TRUE(citaj_mapu(vnorene(127)).ok());
    EXPECT_EQ(citaj_mapu(vnorene(128)).chyba(), "príliš hlboké vnorenie");
    EXPECT_EQ(citaj_mapu(vnorene(150000)).chyba(), "príliš hlboké vnorenie");
    EXPECT_EQ(zapis(citaj_mapu(R"({"a":1,"b":{"c":1,"c":2},"a":3})").hodnota()), R"({"a":3,"b":{"c":2}})");
    EXPECT_TRUE(citaj_mapu("123456789012345678901234567890")->is_number_float());
    EXPECT_FALSE(citaj_mapu("{} x").ok());
}

}  // namespace

// An exception while waiting for work ends nothing: the next wait brings the work.
TEST(Striedanie, VynimkaPriCakaniNekonci) {
    std::atomic<int> kolo{0};
    std::promise<void> hotovo;
    auto s = Striedanie::vytvor(
        [&]() -> std::optional<Striedanie::Praca> {
            switch (kolo++) {
            case 0: throw std::runtime_error("skúška");
            case 1: return [&] { hotovo.set_value(); };
            default: return std::nullopt;
            }
        },
        1);
    s->spusti();
    EXPECT_EQ(hotovo.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    s->cakaj_na_koniec();
    EXPECT_TRUE(s->cakaj_na_pracu(std::chrono::seconds(20)));
}
