// The tool runner's own decisions: the progress answer with its estimate, the choice of the
// rule, the one-line message of a result, and what the tool table tells of a call (its keys
// and the paths it touches).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>

#include <mutex>

#include "claude/dennik.h"
#include "claude/pristup.h"
#include "claude/spustac.h"
#include "claude/tabulka_nastrojov.h"
#include "platforma/klucenka.h"
#include "spojenia/spojenie.h"
#include "pomocky.h"

using namespace tarvenida;
using namespace std::chrono_literals;

namespace {

// The arguments of a call as the check reads them; the case must pass it.
ArgumentyVolania precitane(const char* nastroj, const JsonMapa& argumenty) {
    auto v = over_argumenty(*najdi_nastroj(nastroj), argumenty);
    EXPECT_TRUE(v.ok()) << nastroj << " " << zapis(argumenty) << ": " << v.chyba();
    return std::move(v).hodnota();
}

TEST(Spustac, PriebehPredPrvouAkciou) {
    EXPECT_EQ(zapis(json_priebehu(std::nullopt, std::chrono::steady_clock::now())),
              R"({"bezi":false,"sprava":"Od spustenia Tarvenide Claude ešte nič nerobil."})");
}

TEST(Spustac, PriebehSOdhadom) {
    const auto t0 = std::chrono::steady_clock::now();
    PriebehAkcie p;
    p.akcia.nastroj = "ftp_nahraj";
    p.akcia.profil = "Web";
    p.akcia.cesta = "app/a.zip";
    p.akcia.cas = "2026-01-02 03:04:05";
    p.akcia.stav = "bezi";
    p.akcia.subor = "a.zip";
    p.akcia.celkom = 100;
    p.akcia.hotovo = 10;
    p.zaciatok_prenosu = t0;
    auto j = json_priebehu(p, t0 + 10s);
    EXPECT_EQ(j["bezi"], true);
    EXPECT_EQ(j["stav"], "beží");
    EXPECT_EQ(j["percent"], 10);
    EXPECT_EQ(j["trvanie_s"], 10);
    EXPECT_EQ(j["odhad_zostava_s"], 90);
    EXPECT_EQ(j["odhad_zostava"], "asi 1 min 30 s");
    EXPECT_EQ(j["bajty"], (JsonMapa{{"celkom", 100}, {"hotovo", 10}}));
    EXPECT_FALSE(j.contains("subory"));
    EXPECT_EQ(j["aktualny_subor"], "a.zip");
    EXPECT_EQ(j["zacala"], "2026-01-02 03:04:05");

    // Files count too: the larger estimate wins.
    p.akcia.subory_celkom = 10;
    p.akcia.subory_spracovane = 1;
    p.akcia.subory_hotove = 1;
    j = json_priebehu(p, t0 + 10s);
    EXPECT_EQ(j["odhad_zostava_s"], 90);
    EXPECT_EQ(j["subory"], (JsonMapa{{"celkom", 10}, {"hotove", 1}, {"spracovane", 1}, {"zvysne", 9}}));
    p.akcia.hotovo = 50;
    j = json_priebehu(p, t0 + 10s);
    EXPECT_EQ(j["odhad_zostava_s"], 90);
    EXPECT_EQ(j["percent"], 50);

    // Under a second: no estimate; done bytes: zero left.
    j = json_priebehu(p, t0 + 500ms);
    EXPECT_FALSE(j.contains("odhad_zostava_s"));
    p.akcia.subory_celkom = 0;
    p.akcia.hotovo = 100;
    j = json_priebehu(p, t0 + 2s);
    EXPECT_EQ(j["odhad_zostava_s"], 0);
    EXPECT_EQ(j["percent"], 100);
    // No byte total: no estimate at all.
    p.akcia.celkom = 0;
    p.akcia.hotovo = 0;
    j = json_priebehu(p, t0 + 2s);
    EXPECT_FALSE(j.contains("odhad_zostava"));
    EXPECT_EQ(j["percent"], 0);

    p.akcia.stav = "caka";
    j = json_priebehu(p, t0 + 2s);
    EXPECT_EQ(j["bezi"], true);
    EXPECT_EQ(j["stav"], "čaká na povolenie používateľa vo Tarvenidi");

    p.akcia.stav = "zamknute";
    p.akcia.sprava = "Zamknutý súbor …";
    p.akcia.trvanie_ms = 2999;
    j = json_priebehu(p, t0 + 2s);
    EXPECT_EQ(zapis(j), R"({"bezi":false,"cesta":"app/a.zip","nastroj":"ftp_nahraj","profil":"Web","stav":"zamknuté",)"
                        R"("trvanie_s":2,"vysledok":"Zamknutý súbor …","zacala":"2026-01-02 03:04:05"})");
}

TEST(Spustac, TextOdhadu) {
    EXPECT_EQ(text_odhadu(0), "asi 0 s");
    EXPECT_EQ(text_odhadu(59), "asi 59 s");
    EXPECT_EQ(text_odhadu(60), "asi 1 min 0 s");
    EXPECT_EQ(text_odhadu(3599), "asi 59 min 59 s");
    EXPECT_EQ(text_odhadu(3600 * 2 + 61), "asi 2 h 1 min");
}

TEST(Spustac, VyberPravidla) {
    auto pravidlo = [](std::string id, std::string nazov, bool zapnuty) {
        Pristup p;
        p.profil_id = std::move(id);
        p.nazov = std::move(nazov);
        p.zapnuty = zapnuty;
        return p;
    };
    const std::vector<Pristup> jedno = {pravidlo("a", "Čierny Web", true), pravidlo("b", "Iný", false)};
    EXPECT_EQ(vyber_pristup(jedno, "")->profil_id, "a");
    EXPECT_EQ(vyber_pristup(jedno, "čIERNY web")->profil_id, "a");
    EXPECT_EQ(vyber_pristup(jedno, "a")->profil_id, "a");
    EXPECT_EQ(vyber_pristup(jedno, "b").chyba(), "pripojenie „b“ nemá prístup pre Claude Code (alebo je vypnutý)");
    EXPECT_EQ(vyber_pristup(jedno, "A").chyba(), "pripojenie „A“ nemá prístup pre Claude Code (alebo je vypnutý)");
    const std::vector<Pristup> dve = {pravidlo("a", "A", true), pravidlo("b", "B", true)};
    EXPECT_EQ(vyber_pristup(dve, "").chyba(),
              "povolených pripojení je viac — zadaj profil (id alebo názov z ftp_pripojenia)");
    EXPECT_EQ(vyber_pristup(dve, "b")->profil_id, "b");
    EXPECT_EQ(vyber_pristup({pravidlo("a", "A", false)}, "").chyba(),
              "Prístup pre Claude Code nie je zapnutý pri žiadnom pripojení (Tarvenida → Claude).");
}

TEST(Spustac, SpravaVysledku) {
    const auto casy = [](const JsonMapa&) { return std::string(" · kroky"); };
    struct Pripad {
        std::string nastroj, vysledok, sprava;
    };
    const Pripad pripady[] = {
        {"ftp_pripojenia", R"([{"a":1},{"b":2}])", "povolené pripojenia: 2"},
        {"ftp_pripojenia", "nie json", "povolené pripojenia: 0"},
        {"ftp_vycisti_cache", R"j({"chyby":[],"preskocene":["x (odkaz)"],"zmazane_priecinky":2,"zmazane_subory":5})j",
         "zmazané súbory 5, priečinky 2, preskočené 1"},
        {"ftp_vycisti_cache", "temp neexistuje — nie je čo čistiť", "temp neexistuje — nie je čo čistiť"},
        {"ftp_nahraj_balik", R"({"skusobne":true,"nahralo_by_sa":12})", "skúšobne: nahralo by sa 12"},
        {"ftp_nahraj_balik", R"({"skusobne":true,"nahralo_by_sa":3,"server_neovereny":"Nepodarilo sa pripojiť: x"})",
         "skúšobne: nahralo by sa 3, ciele na serveri neoverené"},
        {"ftp_nahraj_balik", R"({"nahrane":3,"nove":["a","b"],"prepisane":["c"],"bajtov":30,"preskocene":[],"chyby":[]})",
         "nahrané 3 (2 nových, 1 prepísaných, 30 B), preskočené 0, chyby 0 · kroky"},
        {"ftp_nahraj", R"({"bajtov":10,"prepisane":true,"atomicky":false})", "10 B, prepísané, neatomicky · kroky"},
        {"ftp_nahraj", R"({"bajtov":10})", "10 B, nové · kroky"},
        {"ftp_zoznam", "/www (2 položiek)\r\nd  a/\n", "/www (2 položiek)\r"},
        {"ftp_citaj", "", ""},
        {"ftp_citaj", std::string(300, 'x'), std::string(200, 'x')},
    };
    for (const auto& p : pripady) EXPECT_EQ(sprava_uspechu(p.nastroj, p.vysledok, casy), p.sprava) << p.vysledok;
}

// Each entry agrees with itself: a tool's path keys are keys it reads, a writing tool has an
// approval word, and its hints say whether it writes.
TEST(TabulkaNastrojov, ZaznamySuSudrzne) {
    for (const NastrojClaude& n : nastroje_claude()) {
        const JsonMapa vstup = n.vstup();
        for (const char* k : {n.vzdialeny_kluc, n.lokalny_kluc})
            if (k) EXPECT_TRUE(vstup["properties"].contains(k)) << n.meno << " " << k;
        // The runner reads the profile of every call that chooses a rule.
        EXPECT_EQ(vstup["properties"].contains("profil"), !n.bez_pravidla) << n.meno;
        EXPECT_EQ(n.zapisuje != Zapisuje::nie, n.slovo != nullptr) << n.meno;
        EXPECT_EQ(n.poznamky()["readOnlyHint"], n.zapisuje == Zapisuje::nie) << n.meno;
        EXPECT_TRUE(n.okamzity || n.telo_bez_pravidla || n.telo_vzdialene || n.telo_prenosu) << n.meno;
        EXPECT_EQ(najdi_nastroj(n.meno), &n);
        // Every property is either required or has the default a call that leaves it out
        // gets; the integers count from 0 at least; with only its required members (all texts)
        // a call passes the check and each property reads.
        JsonMapa povinne = JsonMapa::object();
        for (const auto& k : vstup.value("required", JsonMapa::array())) {
            EXPECT_EQ(vstup["properties"][k.get<std::string>()]["type"], "string") << n.meno << " " << k;
            povinne[k.get<std::string>()] = "";
        }
        const ArgumentyVolania a = precitane(std::string(n.meno).c_str(), povinne);
        for (auto it = vstup["properties"].begin(); it != vstup["properties"].end(); ++it) {
            EXPECT_TRUE(povinne.contains(it.key()) || it->contains("default")) << n.meno << " " << it.key();
            const std::string typ = (*it)["type"];
            if (typ == "string") EXPECT_NO_THROW((void)a.text(it.key())) << n.meno << " " << it.key();
            if (typ == "boolean") EXPECT_NO_THROW((void)a.pravda(it.key())) << n.meno << " " << it.key();
            if (typ == "array") EXPECT_NO_THROW((void)a.texty(it.key())) << n.meno << " " << it.key();
            if (typ == "integer") {
                EXPECT_GE((*it)["minimum"].get<int64_t>(), 0) << n.meno << " " << it.key();
                EXPECT_NO_THROW((void)a.cele_cislo(it.key())) << n.meno << " " << it.key();
            }
        }
    }
    EXPECT_EQ(najdi_nastroj("ftp_nieco"), nullptr);
}

TEST(TabulkaNastrojov, KlucNavyseSaOdmietne) {
    struct Pripad {
        const char* nastroj;
        JsonMapa argumenty;
        std::string chyba;  // empty: accepted
    };
    const Pripad pripady[] = {
        {"ftp_nahraj", {{"lokalna", "/a"}, {"vzdialena", "b"}, {"profil", "p"}}, ""},
        {"ftp_nahraj", {{"cesta", "docs/x"}, {"lokalna", "/a"}, {"vzdialena", "index.html"}},
         "ftp_nahraj nepozná argument „cesta“ (číta len: lokalna, profil, vzdialena) — nič som nevykonal"},
        {"ftp_nahraj_balik", {{"lokalna", "/a"}, {"lokalny_priecinok", "/b"}, {"vzdialeny_priecinok", ""}},
         "ftp_nahraj_balik nepozná argument „lokalna“ (číta len: lokalny_priecinok, profil, skusobne, vynechaj, "
         "vzdialeny_priecinok) — nič som nevykonal"},
        {"ftp_citaj", {{"cesta", "a"}, {"cast", "zaciatok"}, {"max_bajtov", 5}}, ""},
        {"ftp_pripojenia", {{"profil", "p"}, {"a\nb", 1}},
         "ftp_pripojenia nepozná argumenty „a\\nb“, „profil“ (číta len: nič) — nič som nevykonal"},
        {"ftp_priebeh", JsonMapa::object(), ""},
    };
    for (const auto& p : pripady) {
        auto v = over_argumenty(*najdi_nastroj(p.nastroj), p.argumenty);
        EXPECT_EQ(v.ok() ? std::string() : v.chyba(), p.chyba) << p.nastroj << " " << zapis(p.argumenty);
    }
}

// A call's arguments against its tool's published schema: a member of the wrong type, outside
// its enum or bounds, a required member left out, or arguments that are no object are
// refused, naming what each must be; an optional member left out takes its default. An
// integer is any number without a fraction, in whatever form it came.
TEST(TabulkaNastrojov, ArgumentyPodlaSchemy) {
    const std::string nic = " — nič som nevykonal";
    const std::string bajty = "argument „max_bajtov“ musí byť celé číslo od 0 do 1048576, prišlo ";
    const std::string cast = "argument „cast“ musí byť jedno z „koniec“, „zaciatok“, prišlo ";
    const JsonMapa balik = {{"lokalny_priecinok", "/a"}, {"vzdialeny_priecinok", ""}};
    const auto s_balikom = [&](const char* k, JsonMapa h) {
        JsonMapa a = balik;
        a[k] = std::move(h);
        return a;
    };
    struct Pripad {
        const char* nastroj;
        JsonMapa argumenty;
        std::string chyba;  // empty: accepted
    };
    const Pripad pripady[] = {
        // A dry run asked for in another type never becomes an upload.
        {"ftp_nahraj_balik", s_balikom("skusobne", "true"), "argument „skusobne“ musí byť true alebo false, prišlo „\"true\"“" + nic},
        {"ftp_nahraj_balik", s_balikom("skusobne", 1), "argument „skusobne“ musí byť true alebo false, prišlo „1“" + nic},
        {"ftp_nahraj_balik", s_balikom("skusobne", nullptr), "argument „skusobne“ musí byť true alebo false, prišlo „null“" + nic},
        {"ftp_nahraj_balik", s_balikom("skusobne", true), ""},
        {"ftp_nahraj_balik", s_balikom("skusobne", false), ""},
        {"ftp_nahraj_balik", balik, ""},
        // A list's items are of their own type too.
        {"ftp_nahraj_balik", s_balikom("vynechaj", "skip.log"), "argument „vynechaj“ musí byť zoznam textov, prišlo „\"skip.log\"“" + nic},
        {"ftp_nahraj_balik", s_balikom("vynechaj", JsonMapa::array({"a", 7})), "argument „vynechaj“ musí byť zoznam textov, prišlo „[\"a\",7]“" + nic},
        {"ftp_nahraj_balik", s_balikom("vynechaj", JsonMapa::array()), ""},
        {"ftp_nahraj_balik", s_balikom("vynechaj", JsonMapa::array({"log/*.log", "temp"})), ""},
        // Bounds: 0 and the stated limit are in, one past either end is out, whatever width the
        // number came in.
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", "abc"}}, bajty + "„\"abc\"“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", -5}}, bajty + "„-5“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", -1}}, bajty + "„-1“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 1048577}}, bajty + "„1048577“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", std::numeric_limits<uint64_t>::max()}},
         bajty + "„18446744073709551615“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", std::numeric_limits<int64_t>::min()}},
         bajty + "„-9223372036854775808“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 1.5}}, bajty + "„1.5“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 0}}, ""},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 1048576u}}, ""},
        // An integer written with a fraction of zero or an exponent is an integer; the refusal
        // shows it as one.
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 5.0}}, ""},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 1e3}}, ""},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", -0.0}}, ""},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 1048576.0}}, ""},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 1048577.0}}, bajty + "„1048577“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 2e6}}, bajty + "„2000000“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", -1e3}}, bajty + "„-1000“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 1e300}}, bajty + "„1e+300“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 30.5}}, bajty + "„30.5“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"cast", "stred"}}, cast + "„\"stred\"“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"cast", "Zaciatok"}}, cast + "„\"Zaciatok\"“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"cast", JsonMapa::array({"zaciatok"})}}, cast + "„[\"zaciatok\"]“" + nic},
        {"ftp_citaj", {{"cesta", "a"}, {"cast", "zaciatok"}}, ""},
        {"ftp_citaj", {{"cesta", "a"}, {"cast", "koniec"}}, ""},
        // Every text member, the path keys and the profile alike.
        {"ftp_zoznam", {{"cesta", 5}}, "argument „cesta“ musí byť text, prišlo „5“" + nic},
        {"ftp_zoznam", {{"cesta", nullptr}}, "argument „cesta“ musí byť text, prišlo „null“" + nic},
        {"ftp_zoznam", {{"profil", 7}}, "argument „profil“ musí byť text, prišlo „7“" + nic},
        {"ftp_nahraj", {{"lokalna", "/a"}, {"vzdialena", 5}}, "argument „vzdialena“ musí byť text, prišlo „5“" + nic},
        {"ftp_nahraj", {{"lokalna", JsonMapa{{"a", 1}}}, {"vzdialena", "b"}},
         "argument „lokalna“ musí byť text, prišlo „{\"a\":1}“" + nic},
        {"ftp_vycisti_cache", {{"cesta", false}}, "argument „cesta“ musí byť text, prišlo „false“" + nic},
        {"ftp_zoznam", JsonMapa::object(), ""},
        // Every member a schema requires, left out; the same member present, even empty, is
        // no fault ("" is the root where the schema says so).
        {"ftp_citaj", {{"max_bajtov", 10}}, "chýba povinný argument „cesta“ (text)" + nic},
        {"ftp_citaj", {{"cesta", ""}}, ""},
        {"ftp_nahraj", {{"vzdialena", "a.txt"}},
         "chýba povinný argument „lokalna“ (text: celá lokálna cesta k súboru alebo priečinku)" + nic},
        {"ftp_nahraj", {{"lokalna", "/a"}},
         "chýba povinný argument „vzdialena“ (text: cieľová cesta na serveri (súbor; pri priečinku cieľový "
         "priečinok), relatívna ku koreňu)" + nic},
        {"ftp_nahraj", {{"lokalna", "/a"}, {"vzdialena", ""}}, ""},
        {"ftp_nahraj_balik", {{"vzdialeny_priecinok", ""}}, "chýba povinný argument „lokalny_priecinok“ (text)" + nic},
        {"ftp_nahraj_balik", {{"lokalny_priecinok", "/a"}, {"skusobne", true}},
         "chýba povinný argument „vzdialeny_priecinok“ (text: relatívne ku koreňu; prázdne = koreň)" + nic},
        {"ftp_vycisti_cache", {{"profil", "p"}}, "chýba povinný argument „cesta“ (text)" + nic},
        {"ftp_vycisti_cache", {{"cesta", ""}}, ""},
        // Each left out and each of a wrong type is named, in key order; null is no absence.
        {"ftp_nahraj", JsonMapa::object(),
         "chýba povinný argument „lokalna“ (text: celá lokálna cesta k súboru alebo priečinku); chýba povinný "
         "argument „vzdialena“ (text: cieľová cesta na serveri (súbor; pri priečinku cieľový priečinok), relatívna "
         "ku koreňu)" + nic},
        {"ftp_nahraj_balik", {{"lokalny_priecinok", 5}, {"vzdialeny_priecinok", nullptr}},
         "argument „lokalny_priecinok“ musí byť text, prišlo „5“; argument „vzdialeny_priecinok“ musí byť text, "
         "prišlo „null“" + nic},
        // Each member that does not fit is named, in key order.
        {"ftp_citaj", {{"cesta", 5}, {"cast", 1}, {"max_bajtov", 10}},
         "argument „cast“ musí byť jedno z „koniec“, „zaciatok“, prišlo „1“; argument „cesta“ musí byť text, prišlo „5“" + nic},
        // What came is shown cut and on one line.
        {"ftp_zoznam", {{"cesta", JsonMapa::array({std::string(200, 'x')})}},
         "argument „cesta“ musí byť text, prišlo „[\"" + std::string(97, 'x') + "…“" + nic},
        {"ftp_zoznam", {{"profil", JsonMapa::array({"a\u202Eb"})}},
         "argument „profil“ musí byť text, prišlo „[\"a\\u{202e}b\"]“" + nic},
        // Control characters are escaped once: JSON's own escapes stay as they are, what JSON
        // leaves bare is escaped here.
        {"ftp_zoznam", {{"profil", JsonMapa::array({"a\nb\x01\x7f\\"})}},
         "argument „profil“ musí byť text, prišlo „[\"a\\nb\\u0001\\u{7f}\\\\\"]“" + nic},
        // Arguments that are no object at all.
        {"ftp_zoznam", "profil=x", "argumenty musia byť objekt, prišlo „\"profil=x\"“" + nic},
        {"ftp_zoznam", JsonMapa::array({1, 2}), "argumenty musia byť objekt, prišlo „[1,2]“" + nic},
        {"ftp_zoznam", nullptr, "argumenty musia byť objekt, prišlo „null“" + nic},
        {"ftp_priebeh", 1, "argumenty musia byť objekt, prišlo „1“" + nic},
        {"ftp_priebeh", JsonMapa::object(), ""},
        {"ftp_pripojenia", JsonMapa::object(), ""},
        // A key the tool does not read is refused as such, before any type is looked at.
        {"ftp_zoznam", {{"cesta", 5}, {"vzdialena", "x"}},
         "ftp_zoznam nepozná argument „vzdialena“ (číta len: cesta, profil) — nič som nevykonal"},
    };
    for (const auto& p : pripady) {
        auto v = over_argumenty(*najdi_nastroj(p.nastroj), p.argumenty);
        EXPECT_EQ(v.ok() ? std::string() : v.chyba(), p.chyba) << p.nastroj << " " << zapis(p.argumenty);
        if (!v.ok()) {
            EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::odmietnute);
        }
    }
}

// What passes the check is read once, into the values the tools use: an integer in any of its
// forms as that integer, a member left out as its published default.
TEST(TabulkaNastrojov, ArgumentyPrecitaneRaz) {
    struct Pripad {
        const char* nastroj;
        JsonMapa argumenty;
        const char* kluc;
        JsonMapa hodnota;
    };
    const JsonMapa balik = {{"lokalny_priecinok", "/a"}, {"vzdialeny_priecinok", ""}};
    const Pripad pripady[] = {
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 30}}, "max_bajtov", 30u},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 5.0}}, "max_bajtov", 5u},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 1e3}}, "max_bajtov", 1000u},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", -0.0}}, "max_bajtov", 0u},
        {"ftp_citaj", {{"cesta", "a"}, {"max_bajtov", 1048576.0}}, "max_bajtov", 1048576u},
        {"ftp_citaj", {{"cesta", "a"}}, "max_bajtov", 65536u},
        {"ftp_citaj", {{"cesta", "a"}}, "cast", "koniec"},
        {"ftp_citaj", {{"cesta", "a"}, {"cast", "zaciatok"}}, "cast", "zaciatok"},
        {"ftp_citaj", {{"cesta", "a"}}, "profil", ""},
        {"ftp_citaj", {{"cesta", " a "}, {"profil", "Web"}}, "cesta", " a "},
        {"ftp_citaj", {{"cesta", "a"}, {"profil", "Web"}}, "profil", "Web"},
        {"ftp_zoznam", JsonMapa::object(), "cesta", ""},
        {"ftp_nahraj_balik", balik, "skusobne", false},
        {"ftp_nahraj_balik", balik, "vynechaj", JsonMapa::array()},
        {"ftp_nahraj_balik", {{"lokalny_priecinok", "/a"}, {"vzdialeny_priecinok", ""}, {"skusobne", true}}, "skusobne", true},
        {"ftp_nahraj_balik", {{"lokalny_priecinok", "/a"}, {"vzdialeny_priecinok", ""}, {"vynechaj", {"vendor", " build/out "}}},
         "vynechaj", JsonMapa::array({"vendor", " build/out "})},
        {"ftp_nahraj_balik", balik, "vzdialeny_priecinok", ""},
    };
    for (const auto& p : pripady) {
        const ArgumentyVolania a = precitane(p.nastroj, p.argumenty);
        const std::string co = std::string(p.nastroj) + " " + zapis(p.argumenty) + " " + p.kluc;
        if (p.hodnota.is_string()) EXPECT_EQ(a.text(p.kluc), p.hodnota.get<std::string>()) << co;
        if (p.hodnota.is_boolean()) EXPECT_EQ(a.pravda(p.kluc), p.hodnota.get<bool>()) << co;
        if (p.hodnota.is_number()) EXPECT_EQ(a.cele_cislo(p.kluc), p.hodnota.get<uint64_t>()) << co;
        if (p.hodnota.is_array()) EXPECT_EQ(a.texty(p.kluc), p.hodnota.get<std::vector<std::string>>()) << co;
    }
}

// The bounds the check applies are the ones tools/list publishes.
TEST(TabulkaNastrojov, HraniceVSchemeCitania) {
    const JsonMapa s = najdi_nastroj("ftp_citaj")->vstup()["properties"]["max_bajtov"];
    EXPECT_EQ(s["minimum"], 0);
    EXPECT_EQ(s["maximum"], 1048576);
    EXPECT_EQ(s["default"], 65536);
    EXPECT_EQ(s["description"], "najviac 1048576, predvolene 65536");
}

// A call's paths come from its own keys after the path rules, whatever else it carries.
TEST(TabulkaNastrojov, CestyVolaniaZVlastnychKlucov) {
    test::DocasnyDomov domov;
    const std::filesystem::path subor = domov.cesta() / "a.txt";
    test::zapis_subor(subor, "a");
    Pristup p;
    p.koren = "/www";
    p.zapis = true;
    auto c = cesty_volania(*najdi_nastroj("ftp_nahraj"), p,
                           precitane("ftp_nahraj", JsonMapa{{"lokalna", " " + domov.cesta().string() + "/./a.txt"},
                                                            {"vzdialena", "./x//y/"}}));
    ASSERT_TRUE(c.ok()) << c.chyba();
    EXPECT_EQ(c->vzdialena, "x/y");
    EXPECT_EQ(c->lokalna, std::filesystem::canonical(subor));

    c = cesty_volania(*najdi_nastroj("ftp_nahraj_balik"), p,
                      precitane("ftp_nahraj_balik",
                                JsonMapa{{"lokalny_priecinok", domov.cesta().string()}, {"vzdialeny_priecinok", "/www"}}));
    ASSERT_TRUE(c.ok()) << c.chyba();
    EXPECT_EQ(c->vzdialena, "");
    EXPECT_EQ(c->lokalna, std::filesystem::canonical(domov.cesta()));

    c = cesty_volania(*najdi_nastroj("ftp_zoznam"), p, precitane("ftp_zoznam", JsonMapa::object()));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->vzdialena, "");
    EXPECT_FALSE(c->lokalna);

    c = cesty_volania(*najdi_nastroj("ftp_vycisti_cache"), p,
                      precitane("ftp_vycisti_cache", JsonMapa{{"cesta", std::string(".htaccess\0", 10)}}));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.chyba(), "Cesta obsahuje nulový znak (NUL) — takú cestu nepoužijem.");
}

// A rule that does not let Claude write: every writing call gets the one refusal before any
// path is checked or the user asked, whatever tool it is; a dry run writes nothing and passes.
// Once per process: the runner looks the application state up.
void priprav_stav() {
    static std::once_flag raz;
    std::call_once(raz, [] {
        spravuj_stav(std::make_unique<Stav>());
        stav().nastav_hlasenie([](uint32_t, const ZmenaSpojenia&) {});
    });
}

// A home with a local folder web/a.txt and one enabled rule for "Web" (nothing listens on its
// port: the calls here end before they connect). Returns the local folder.
std::filesystem::path priprav_pravidlo(const test::DocasnyDomov& domov, bool zapis, bool cistenie = false) {
    priprav_stav();
    platforma::nastav_klucenku(platforma::suborova_klucenka(domov.cesta() / "trezor.json"));
    const std::filesystem::path zdroj = domov.cesta() / "web";
    std::filesystem::create_directories(zdroj);
    test::zapis_subor(zdroj / "a.txt", "a");
    Pristup p;
    p.profil_id = "p";
    p.nazov = "Web";
    p.protokol = "sftp";
    p.host = "127.0.0.1";
    p.port = 1;
    p.pouzivatel = "u";
    p.koren = "/www";
    p.zapis = zapis;
    p.cistenie = cistenie;
    if (cistenie) p.cistitelne = {"temp"};
    p.zapnuty = true;
    auto ulozene = uloz_pristupy({p});
    EXPECT_TRUE(ulozene.ok()) << ulozene.chyba();
    return zdroj;
}

TEST(Spustac, LenNaCitanieRozhodneSpustacRaz) {
    test::DocasnyDomov domov;
    const std::filesystem::path zdroj = priprav_pravidlo(domov, false, true);
    int opytane = 0;
    KontextNastroja k;
    k.povolenie = [&](Ziadost) { return ++opytane, true; };
    const std::string odmietnutie = "pripojenie je len na čítanie — používateľ môže v appke zapnúť zápis";
    struct Pripad {
        const char* nastroj;
        JsonMapa argumenty;
    };
    const Pripad pripady[] = {
        {"ftp_nahraj", {{"lokalna", (zdroj / "a.txt").string()}, {"vzdialena", "a.txt"}}},
        // A folder given to ftp_nahraj, and a path the path rules would refuse: the same refusal.
        {"ftp_nahraj", {{"lokalna", zdroj.string()}, {"vzdialena", "../von"}}},
        {"ftp_nahraj_balik", {{"lokalny_priecinok", zdroj.string()}, {"vzdialeny_priecinok", "web"}}},
        {"ftp_nahraj_balik", {{"lokalny_priecinok", zdroj.string()}, {"vzdialeny_priecinok", "web"}, {"skusobne", false}}},
        {"ftp_vycisti_cache", {{"cesta", "temp"}}},
    };
    for (const auto& c : pripady) {
        auto v = vykonaj_nastroj(c.nastroj, c.argumenty, k);
        EXPECT_FALSE(v.ok) << c.nastroj;
        EXPECT_EQ(v.text, odmietnutie) << c.nastroj << " " << zapis(c.argumenty);
    }
    EXPECT_EQ(opytane, 0);

    auto v = vykonaj_nastroj(
        "ftp_nahraj_balik", {{"lokalny_priecinok", zdroj.string()}, {"vzdialeny_priecinok", "web"}, {"skusobne", true}}, k);
    ASSERT_TRUE(v.ok) << v.text;
    EXPECT_EQ(citaj_mapu(v.text)->at("nahralo_by_sa"), 1);
    EXPECT_EQ(opytane, 0);
}

// Arguments that do not fit the tool's schema are refused by the runner before a rule is
// chosen or the user asked, and journaled like any refusal: a dry run asked for as "true" or 1
// is no upload, a profile of the wrong type is no profile left out.
TEST(Spustac, ArgumentyZlehoTypuPredPovolenim) {
    test::DocasnyDomov domov;
    const std::filesystem::path zdroj = priprav_pravidlo(domov, true);
    int opytane = 0;
    KontextNastroja k;
    k.povolenie = [&](Ziadost) { return ++opytane, true; };
    const std::string nic = " — nič som nevykonal";
    const JsonMapa balik = {{"lokalny_priecinok", zdroj.string()}, {"vzdialeny_priecinok", "web"}};
    const auto s_balikom = [&](const char* kluc, JsonMapa h) {
        JsonMapa a = balik;
        a[kluc] = std::move(h);
        return a;
    };
    struct Pripad {
        const char* nastroj;
        JsonMapa argumenty;
        std::string chyba;
    };
    const Pripad pripady[] = {
        {"ftp_nahraj_balik", s_balikom("skusobne", "true"), "argument „skusobne“ musí byť true alebo false, prišlo „\"true\"“" + nic},
        {"ftp_nahraj_balik", s_balikom("skusobne", 1), "argument „skusobne“ musí byť true alebo false, prišlo „1“" + nic},
        {"ftp_nahraj", {{"lokalna", (zdroj / "a.txt").string()}, {"vzdialena", 5}},
         "argument „vzdialena“ musí byť text, prišlo „5“" + nic},
        {"ftp_citaj", {{"cesta", "a.txt"}, {"max_bajtov", -5}},
         "argument „max_bajtov“ musí byť celé číslo od 0 do 1048576, prišlo „-5“" + nic},
        {"ftp_zoznam", {{"profil", 7}}, "argument „profil“ musí byť text, prišlo „7“" + nic},
        {"ftp_zoznam", "profil=p", "argumenty musia byť objekt, prišlo „\"profil=p\"“" + nic},
        // A target the schema requires, left out, never becomes the root; the journal names the
        // profile the call gave.
        {"ftp_nahraj_balik", {{"profil", "p"}, {"lokalny_priecinok", zdroj.string()}},
         "chýba povinný argument „vzdialeny_priecinok“ (text: relatívne ku koreňu; prázdne = koreň)" + nic},
        {"ftp_nahraj", {{"profil", "Web"}, {"lokalna", zdroj.string()}},
         "chýba povinný argument „vzdialena“ (text: cieľová cesta na serveri (súbor; pri priečinku cieľový "
         "priečinok), relatívna ku koreňu)" + nic},
        {"ftp_citaj", {{"profil", "iný"}, {"cesta", "a.txt"}, {"max_bajtov", 0.5}},
         "argument „max_bajtov“ musí byť celé číslo od 0 do 1048576, prišlo „0.5“" + nic},
    };
    for (const auto& c : pripady) {
        const size_t pred = dennik(std::nullopt).size();
        auto v = vykonaj_nastroj(c.nastroj, c.argumenty, k);
        EXPECT_FALSE(v.ok) << c.nastroj;
        EXPECT_EQ(v.text, c.chyba) << c.nastroj << " " << zapis(c.argumenty);
        const Json zoznam = dennik(std::nullopt);
        ASSERT_EQ(zoznam.size(), pred + 1) << c.nastroj;
        const Json& z = zoznam[0];
        EXPECT_EQ(z["nastroj"], c.nastroj);
        EXPECT_EQ(z["ok"], false);
        EXPECT_EQ(z["stav"], "chyba");
        EXPECT_TRUE(z["sprava"].get<std::string>().ends_with(c.chyba)) << z["sprava"];
        const bool s_profilom = c.argumenty.is_object() && c.argumenty.contains("profil") && c.argumenty["profil"].is_string();
        EXPECT_EQ(z["profil"], s_profilom ? c.argumenty["profil"].get<std::string>() : "") << zapis(c.argumenty);
    }
    EXPECT_EQ(opytane, 0);

    // The progress answer takes no arguments of another shape either, and writes no journal.
    const size_t pred = dennik(std::nullopt).size();
    auto v = vykonaj_nastroj("ftp_priebeh", "x", k);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "argumenty musia byť objekt, prišlo „\"x\"“" + nic);
    EXPECT_EQ(dennik(std::nullopt).size(), pred);

    // The right types still run: a dry run answers without asking.
    v = vykonaj_nastroj("ftp_nahraj_balik", s_balikom("skusobne", true), k);
    ASSERT_TRUE(v.ok) << v.text;
    EXPECT_EQ(citaj_mapu(v.text)->at("nahralo_by_sa"), 1);
    EXPECT_EQ(opytane, 0);
}

// Everything that refuses a call is checked with its paths, before any approval is asked:
// the tool's own rules as well as the path rules.
TEST(TabulkaNastrojov, VlastneKontrolyNastrojaPredPovolenim) {
    test::DocasnyDomov domov;
    const std::string d = domov.cesta().string();
    test::zapis_subor(domov.cesta() / "a.txt", "a");
    const std::string rura = d + "/rura";
    ASSERT_EQ(::mkfifo(rura.c_str(), 0600), 0);
    Pristup p;
    p.koren = "/www";
    p.zapis = true;
    p.cistenie = true;
    p.cistitelne = {"/temp/"};
    Pristup len_citanie = p;
    len_citanie.zapis = false;
    struct Pripad {
        const char* nastroj;
        const Pristup& pravidlo;
        JsonMapa argumenty;
        std::string chyba;  // empty: allowed
    };
    const Pripad pripady[] = {
        {"ftp_nahraj", p, {{"lokalna", d + "/a.txt"}, {"vzdialena", "a.txt"}}, ""},
        {"ftp_nahraj", p, {{"lokalna", d + "/a.txt"}, {"vzdialena", ""}}, "vzdialená cesta musí byť súbor (nie koreň)"},
        {"ftp_nahraj", p, {{"lokalna", d + "/a.txt"}, {"vzdialena", "/www/"}}, "vzdialená cesta musí byť súbor (nie koreň)"},
        {"ftp_nahraj", p, {{"lokalna", d}, {"vzdialena", ""}}, ""},  // a folder may go to the root
        {"ftp_nahraj", p, {{"lokalna", rura}, {"vzdialena", "r"}},
         std::filesystem::canonical(rura).string() + ": nie je obyčajný súbor ani priečinok — nenahrávam"},
        {"ftp_nahraj_balik", p, {{"lokalny_priecinok", d}, {"vzdialeny_priecinok", ""}}, ""},
        {"ftp_nahraj_balik", p, {{"lokalny_priecinok", d + "/a.txt"}, {"vzdialeny_priecinok", "x"}},
         std::filesystem::canonical(d + "/a.txt").string() + ": nie je priečinok"},
        {"ftp_vycisti_cache", p, {{"cesta", "temp"}}, ""},
        {"ftp_vycisti_cache", p, {{"cesta", "temp2"}}, "temp2 nie je v zozname priečinkov na čistenie (/temp/)"},
        {"ftp_vycisti_cache", p, {{"cesta", ""}}, "koreň nie je v zozname priečinkov na čistenie (/temp/)"},
        // Read-only is the runner's decision (over_zapis), not a path check.
        {"ftp_vycisti_cache", len_citanie, {{"cesta", "temp"}}, ""},
    };
    for (const Pripad& c : pripady) {
        auto v = cesty_volania(*najdi_nastroj(c.nastroj), c.pravidlo, precitane(c.nastroj, c.argumenty));
        EXPECT_EQ(v.ok() ? std::string() : v.chyba(), c.chyba) << c.nastroj << " " << zapis(c.argumenty);
    }
}

// The last id goes to a call as any other, recorded in the journal with it; after it no id is
// left, and a call is refused before anything runs or is recorded, rather than numbered from 1
// again (which would repeat the journal's ids) or recorded without an id.
TEST(Spustac, PoPoslednomCisleSaNicNevykona) {
    priprav_stav();
    test::DocasnyDomov domov;
    POCITADLO_AKCII = std::numeric_limits<uint64_t>::max();
    KontextNastroja k;
    auto v = vykonaj_nastroj("ftp_nic", JsonMapa::object(), k);
    EXPECT_FALSE(v.ok);
    EXPECT_NE(v.text, CISLA_AKCII_MINUTE);
    auto zoznam = dennik(std::nullopt);
    ASSERT_EQ(zoznam.size(), 1u);
    EXPECT_EQ(zoznam[0]["id"], std::numeric_limits<uint64_t>::max());

    for (int i = 0; i < 2; ++i) {
        v = vykonaj_nastroj("ftp_nic", JsonMapa::object(), k);
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.text, CISLA_AKCII_MINUTE);
    }
    EXPECT_EQ(dennik(std::nullopt).size(), 1u);
    POCITADLO_AKCII = 1;
}

}  // namespace
