// Known SSH server keys: servery.json, trust on first use, forgetting.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "appka/lib.h"
#include "pomocky.h"
#include "protokoly/sftp/sftp.h"
#include "zaklad/subor.h"

using namespace tarvenida;
using namespace tarvenida::test;
namespace fs = std::filesystem;

namespace {
struct Domov : DocasnyDomov {
    fs::path subor() const { return data() / "servery.json"; }
    Domov() { fs::create_directories(data()); }
};
}  // namespace

TEST(Servery, TextSuboru) {
    EXPECT_EQ(text_serverov({}), "{}");
    EXPECT_EQ(text_serverov({{"b:22", "SHA256:x"}, {"a:2222", "SHA256:y"}, {"ž:1", "q\"\\"}}),
              "{\n  \"a:2222\": \"SHA256:y\",\n  \"b:22\": \"SHA256:x\",\n  \"ž:1\": \"q\\\"\\\\\"\n}");
    EXPECT_EQ(kluc_servera("Server.EXAMPLE", 22), "server.example:22");
    EXPECT_EQ(kluc_servera("ŠTÚDIO", 2222), "štúdio:2222");
    EXPECT_EQ(kluc_servera(" h ", 0), " h :0");
    // The fingerprint of the empty key is SHA-256 of nothing, OpenSSH style.
    EXPECT_EQ(odtlacok_kluca(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(Servery, CitanieSuboru) {
    struct Pripad {
        std::string obsah;
        std::map<std::string, std::string> mapa;
    };
    const Pripad pripady[] = {
        {"{\n  \"a:1\": \"SHA256:x\"\n}", {{"a:1", "SHA256:x"}}},
        {" \t\r\n{\"a:1\":\"x\",\"a:1\":\"y\"}\n ", {{"a:1", "y"}}},
        {"[]", {}},
        {"42", {}},
        {"{\"a:1\": 5}", {}},
        {"{\"a:1\": \"x\"} z", {}},
        {"{\"a:1\": \"\xff\"}", {}},
        {"", {}},
        // Nested deeper than the reader's bound: a file that doesn't parse, not a crash.
        {"{\"a:1\": \"x\", \"b\": " + std::string(100000, '[') + std::string(100000, ']') + "}", {}},
        // Within the bound, a bad entry costs only itself.
        {"{\"a:1\": \"x\", \"b\": " + std::string(100, '[') + std::string(100, ']') + "}", {{"a:1", "x"}}},
    };
    for (const auto& p : pripady) {
        Domov d;
        zapis_subor(d.subor(), p.obsah);
        EXPECT_EQ(nacitaj_servery(), p.mapa) << p.obsah;
    }
    Domov prazdny;
    EXPECT_TRUE(nacitaj_servery().empty());
}

TEST(Servery, DoveraPriPrvomPouziti) {
    Domov d;
    auto rozpor = novy_rozpor_klucov();
    const std::string kluc_a = "kluc-a", kluc_b = "kluc-b";
    // first use: stored
    EXPECT_TRUE(over_kluc_servera("h:22", *rozpor, kluc_a));
    EXPECT_EQ(citaj_subor(d.subor()), "{\n  \"h:22\": \"" + odtlacok_kluca(kluc_a) + "\"\n}");
    // same key: accepted, file untouched
    auto cas = fs::last_write_time(d.subor());
    zapis_subor(d.subor(), citaj_subor(d.subor()));  // same text, new time
    cas = fs::last_write_time(d.subor());
    EXPECT_TRUE(over_kluc_servera("h:22", *rozpor, kluc_a));
    EXPECT_EQ(fs::last_write_time(d.subor()), cas);
    EXPECT_FALSE(rozpor->hodnota.has_value());
    // other port: its own entry
    EXPECT_TRUE(over_kluc_servera("h:23", *rozpor, kluc_b));
    // changed key: rejected, the pair recorded, the store unchanged
    std::string pred = citaj_subor(d.subor());
    EXPECT_FALSE(over_kluc_servera("h:22", *rozpor, kluc_b));
    ASSERT_TRUE(rozpor->hodnota.has_value());
    EXPECT_EQ(*rozpor->hodnota, std::make_pair(odtlacok_kluca(kluc_a), odtlacok_kluca(kluc_b)));
    EXPECT_EQ(citaj_subor(d.subor()), pred);
    EXPECT_FALSE(fs::exists(d.subor().string() + ".tmp"));
}

// A store that can't be read soundly, or a key that can't be remembered, is never silent trust:
// the user confirms the key as a changed one (by forgetting the server), and then it holds.
TEST(Servery, NeistyZoznamNieJeTichaDovera) {
    struct Pripad {
        const char* opis;
        std::function<void(const Domov&)> priprav;
        std::string v_sprave;  // a part of the reason given to the user
        bool odlozeny;         // the file is set aside once the user confirms
    };
    const Pripad pripady[] = {
        {"bajt navyše", [](const Domov& d) { zapis_subor(d.subor(), "{\"h:22\": \"SHA256:x\"}x"); }, "súbor je poškodený", true},
        {"nie mapa", [](const Domov& d) { zapis_subor(d.subor(), "[\"nie mapa\"]"); }, "súbor je poškodený", true},
        {"priečinok namiesto súboru", [](const Domov& d) { fs::create_directories(d.subor()); }, "Is a directory", false},
        {"nedá sa zapísať", [](const Domov& d) { fs::create_directories(d.subor().string() + ".tmp"); },
         "servery.json: súbor sa nedá zapísať: dočasný súbor ", false},
    };
    int n = 0;
    for (const auto& p : pripady) {
        Domov d;
        p.priprav(d);
        // A server of its own per case: a key confirmed holds for the whole run.
        const std::string host = "neisty" + std::to_string(++n) + ".example", kluc = host + ":22";
        auto rozpor = novy_rozpor_klucov();
        EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, "k")) << p.opis;
        ASSERT_TRUE(rozpor->hodnota.has_value()) << p.opis;
        EXPECT_EQ(*rozpor->hodnota, std::make_pair(std::string("neznámy"), odtlacok_kluca("k"))) << p.opis;
        EXPECT_NE(rozpor->sprava.find(p.v_sprave), std::string::npos) << p.opis << ": " << rozpor->sprava;
        const Chyba c = chyba_zmeneneho_kluca("neznámy", odtlacok_kluca("k"), host, 22, rozpor->sprava);
        EXPECT_EQ(c.text, "ODTLACOK_ZMENENY|neznámy|" + odtlacok_kluca("k") + "|" + rozpor->sprava);
        ASSERT_TRUE(c.kluc.has_value()) << p.opis;
        EXPECT_EQ(c.kluc->ulozeny, "neznámy") << p.opis;
        EXPECT_EQ(c.kluc->ponuknuty, odtlacok_kluca("k")) << p.opis;
        EXPECT_EQ(c.kluc->sprava, rozpor->sprava) << p.opis;
        // Nothing was set aside or rewritten without the user.
        EXPECT_FALSE(fs::exists(d.subor().string() + ".poskodeny")) << p.opis;
        // Another key for the same server is no more trusted than the first.
        EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, "iny")) << p.opis;
        EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, "k")) << p.opis;

        // A yes for another key than the one waiting lets nothing in and sets nothing aside.
        ASSERT_TRUE(prikaz("sftp_zabudni_server", Json{{"host", host}, {"port", 22}, {"odtlacok", odtlacok_kluca("iny")}}).ok());
        EXPECT_FALSE(fs::exists(d.subor().string() + ".poskodeny")) << p.opis;
        EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, "k")) << p.opis;
        auto r = prikaz("sftp_zabudni_server", Json{{"host", host}, {"port", 22}, {"odtlacok", odtlacok_kluca("k")}});
        ASSERT_TRUE(r.ok()) << p.opis << ": " << r.chyba();
        EXPECT_EQ(fs::exists(d.subor().string() + ".poskodeny"), p.odlozeny) << p.opis;
        EXPECT_TRUE(over_kluc_servera(kluc, *rozpor, "k")) << p.opis;
        // The confirmed key only: another one offered now is refused.
        EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, "iny")) << p.opis;
        if (p.odlozeny) EXPECT_EQ(nacitaj_servery(), (std::map<std::string, std::string>{{kluc, odtlacok_kluca("k")}}));
    }
}

TEST(Servery, PrikazZabudniServer) {
    Domov d;
    auto rozpor = novy_rozpor_klucov();
    ASSERT_TRUE(over_kluc_servera("host.example:22", *rozpor, "k"));
    ASSERT_TRUE(over_kluc_servera("host.example:2222", *rozpor, "k"));
    auto zavolaj = [](Json argumenty) { return prikaz("sftp_zabudni_server", std::move(argumenty)); };
    // The key the question showed, for the host as typed: stored under the lower-cased name.
    EXPECT_FALSE(over_kluc_servera("host.example:22", *rozpor, "k2"));
    auto r = zavolaj(Json{{"host", "HOST.Example"}, {"port", 22}, {"odtlacok", odtlacok_kluca("k2")}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_TRUE(r.hodnota().is_null());
    EXPECT_EQ(nacitaj_servery(), (std::map<std::string, std::string>{{"host.example:22", odtlacok_kluca("k2")},
                                                                      {"host.example:2222", odtlacok_kluca("k")}}));
    // Nothing waits for a host that is not stored, nor for the other port: the file stays.
    std::string pred = citaj_subor(d.subor());
    ASSERT_TRUE(zavolaj(Json{{"host", "iny"}, {"port", 1}, {"odtlacok", odtlacok_kluca("k")}}).ok());
    ASSERT_TRUE(zavolaj(Json{{"host", "host.example"}, {"port", 2222}, {"odtlacok", odtlacok_kluca("k2")}}).ok());
    EXPECT_EQ(citaj_subor(d.subor()), pred);

    struct Zly {
        Json argumenty;
        std::string chyba;
    };
    const Zly zle[] = {
        {Json{{"port", 22}, {"odtlacok", "x"}}, "invalid args `host` for command `sftp_zabudni_server`: command sftp_zabudni_server missing required key host"},
        {Json{{"host", "h"}, {"port", 65536}, {"odtlacok", "x"}}, "invalid args `port` for command `sftp_zabudni_server`: invalid value: integer `65536`, expected u16"},
        {Json{{"host", 5}, {"port", 22}, {"odtlacok", "x"}}, "invalid args `host` for command `sftp_zabudni_server`: invalid type: integer `5`, expected a string"},
        {Json{{"host", "h"}, {"port", 22}}, "invalid args `odtlacok` for command `sftp_zabudni_server`: command sftp_zabudni_server missing required key odtlacok"},
    };
    for (const auto& z : zle) {
        auto v = zavolaj(z.argumenty);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), z.chyba);
    }
}

// The user's yes goes to the key the question showed. When the server has shown another key
// since (to another attempt), the answer trusts neither: the next attempt asks again.
TEST(Servery, DoveraPatriKlucuZOtazky) {
    Domov d;
    const std::string kluc = "otazka.example:22";
    auto zabudni = [&](const std::string& k) {
        auto r = prikaz("sftp_zabudni_server", Json{{"host", "otazka.example"}, {"port", 22}, {"odtlacok", odtlacok_kluca(k)}});
        ASSERT_TRUE(r.ok()) << r.chyba();
    };
    auto rozpor = novy_rozpor_klucov();
    ASSERT_TRUE(over_kluc_servera(kluc, *rozpor, "ka"));
    const std::string ulozene = citaj_subor(d.subor());
    // The question shows kb; meanwhile another attempt meets kc.
    EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, "kb"));
    EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, "kc"));
    zabudni("kb");
    EXPECT_EQ(citaj_subor(d.subor()), ulozene);
    for (const char* k : {"kc", "kb"}) {
        rozpor = novy_rozpor_klucov();
        EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, k)) << k;
        ASSERT_TRUE(rozpor->hodnota.has_value()) << k;
        EXPECT_EQ(*rozpor->hodnota, std::make_pair(odtlacok_kluca("ka"), odtlacok_kluca(k))) << k;
    }
    // Asked again about kb, the user trusts it: kb alone is stored and let in.
    zabudni("kb");
    EXPECT_EQ(nacitaj_servery(), (std::map<std::string, std::string>{{kluc, odtlacok_kluca("kb")}}));
    EXPECT_TRUE(over_kluc_servera(kluc, *rozpor, "kb"));
    rozpor = novy_rozpor_klucov();
    EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, "kc"));
    ASSERT_TRUE(rozpor->hodnota.has_value());
    EXPECT_EQ(*rozpor->hodnota, std::make_pair(odtlacok_kluca("kb"), odtlacok_kluca("kc")));
    // A yes that comes twice changes nothing more.
    zabudni("kb");
    EXPECT_EQ(nacitaj_servery(), (std::map<std::string, std::string>{{kluc, odtlacok_kluca("kb")}}));
}

// A value nested far deeper than anything the program writes, in the store or in a copy set
// aside: read as a file that doesn't parse, so every connect and every answer goes on without
// a crash, and the text is kept as it was in the copy set aside.
TEST(Servery, HlbokoVnorenyZoznamNespadne) {
    const std::string hlboky = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Pripad {
        const char* nazov;
        bool ako_kopia;  // the text is a copy set aside earlier, the store itself is missing
    };
    int n = 0;
    for (const Pripad& p : {Pripad{"v zozname", false}, Pripad{"v odloženej kópii", true}}) {
        SCOPED_TRACE(p.nazov);
        Domov d;
        const std::string host = "hlboky" + std::to_string(++n) + ".example", kluc = host + ":22";
        zapis_subor(p.ako_kopia ? d.subor().string() + ".poskodeny" : d.subor().string(), hlboky);
        EXPECT_TRUE(nacitaj_servery().empty());
        auto rozpor = novy_rozpor_klucov();
        EXPECT_FALSE(over_kluc_servera(kluc, *rozpor, "k"));
        ASSERT_TRUE(rozpor->hodnota.has_value());
        EXPECT_EQ(*rozpor->hodnota, std::make_pair(std::string("neznámy"), odtlacok_kluca("k")));
        ASSERT_TRUE(prikaz("sftp_zabudni_server", Json{{"host", host}, {"port", 22}, {"odtlacok", odtlacok_kluca("k")}}).ok());
        EXPECT_TRUE(over_kluc_servera(kluc, *rozpor, "k"));
        EXPECT_EQ(nacitaj_servery(), (std::map<std::string, std::string>{{kluc, odtlacok_kluca("k")}}));
        EXPECT_EQ(citaj_subor(d.subor().string() + ".poskodeny"), hlboky);
    }
}

// A bad entry costs only itself: the other servers keep their keys, the entry stays in the
// file, and forgetting one server never makes another's changed key welcome.
TEST(Servery, ZlyZaznamStojiLenSeba) {
    Domov d;
    const std::string a = "zly-a.example:22", b = "zly-b.example:22", c = "zly-c.example:22";
    // Bad values the library would write otherwise: members reordered, numbers respelt.
    const std::string zly_c = "{\"z\": 1.50, \"a\": [1e2]}", zly_stray = std::string(100, '[') + std::string(100, ']');
    zapis_subor(d.subor(), "{\"" + a + "\": \"" + odtlacok_kluca("ka") + "\", \"" + b + "\": \"" +
                               odtlacok_kluca("kb") + "\", \"" + c + "\": " + zly_c + ", \"stray\": " + zly_stray + "}");
    EXPECT_EQ(nacitaj_servery(), (std::map<std::string, std::string>{{a, odtlacok_kluca("ka")}, {b, odtlacok_kluca("kb")}}));
    auto rozpor = novy_rozpor_klucov();
    EXPECT_TRUE(over_kluc_servera(a, *rozpor, "ka"));
    EXPECT_FALSE(over_kluc_servera(a, *rozpor, "ka2"));
    ASSERT_TRUE(rozpor->hodnota.has_value());
    EXPECT_EQ(*rozpor->hodnota, std::make_pair(odtlacok_kluca("ka"), odtlacok_kluca("ka2")));
    ASSERT_TRUE(prikaz("sftp_zabudni_server", Json{{"host", "zly-a.example"}, {"port", 22}, {"odtlacok", odtlacok_kluca("ka2")}}).ok());
    EXPECT_TRUE(over_kluc_servera(a, *rozpor, "ka2"));

    // The other server's changed key still asks, with the key remembered for it.
    rozpor = novy_rozpor_klucov();
    EXPECT_FALSE(over_kluc_servera(b, *rozpor, "kb2"));
    ASSERT_TRUE(rozpor->hodnota.has_value());
    EXPECT_EQ(*rozpor->hodnota, std::make_pair(odtlacok_kluca("kb"), odtlacok_kluca("kb2")));
    EXPECT_TRUE(over_kluc_servera(b, *rozpor, "kb"));
    // A server whose own entry can't be read is not new: its key is confirmed by the user.
    rozpor = novy_rozpor_klucov();
    EXPECT_FALSE(over_kluc_servera(c, *rozpor, "kc"));
    ASSERT_TRUE(rozpor->hodnota.has_value());
    EXPECT_EQ(rozpor->hodnota->first, "neznámy");
    EXPECT_NE(rozpor->sprava.find(c), std::string::npos) << rozpor->sprava;

    // The bad entries are written back as they were; nothing was set aside.
    EXPECT_EQ(citaj_subor(d.subor()), "{\n  \"stray\": " + zly_stray + ",\n  \"" + a + "\": \"" + odtlacok_kluca("ka2") +
                                          "\",\n  \"" + b + "\": \"" + odtlacok_kluca("kb") + "\",\n  \"" + c + "\": " + zly_c + "\n}");
    EXPECT_TRUE(odlozene_kopie(d.subor()).empty());
}

// A store that can't be parsed is set aside; every server it may have known then asks until
// the user answers for that server, and confirming one never lets another in silently.
TEST(Servery, PoskodenyZoznamSDvomaServermi) {
    struct Pripad {
        const char* nazov;
        bool kopia_citatelna;  // the copy set aside by an earlier build parses, with a bad entry
    };
    const Pripad pripady[] = {{"nedá sa rozobrať", false}, {"odložená kópia s jedným zlým záznamom", true}};
    int n = 0;
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        Domov d;
        ++n;
        const std::string ha = "posk-a" + std::to_string(n) + ".example", hb = "posk-b" + std::to_string(n) + ".example";
        const std::string a = ha + ":22", b = hb + ":22", c = "posk-c" + std::to_string(n) + ".example:22";
        const std::string dva = "{\"" + a + "\": \"" + odtlacok_kluca("ka") + "\", \"" + b + "\": \"" +
                                odtlacok_kluca("kb") + "\"";
        if (p.kopia_citatelna)
            zapis_subor(d.subor().string() + ".poskodeny", dva + ", \"stray\": 5}");
        else
            zapis_subor(d.subor(), dva);  // cut short
        auto rozpor = novy_rozpor_klucov();
        if (p.kopia_citatelna) {
            // Known by the copy: the same key is let in (and remembered), another one asks.
            EXPECT_TRUE(over_kluc_servera(a, *rozpor, "ka"));
            EXPECT_FALSE(rozpor->hodnota.has_value());
            EXPECT_EQ(nacitaj_servery(), (std::map<std::string, std::string>{{a, odtlacok_kluca("ka")}}));
        } else {
            EXPECT_FALSE(over_kluc_servera(a, *rozpor, "ka"));
            ASSERT_TRUE(prikaz("sftp_zabudni_server", Json{{"host", ha}, {"port", 22}, {"odtlacok", odtlacok_kluca("ka")}}).ok());
            EXPECT_EQ(odlozene_kopie(d.subor()), std::vector<fs::path>{d.subor().string() + ".poskodeny"});
            EXPECT_TRUE(over_kluc_servera(a, *rozpor, "ka"));
        }
        for (const char* kluc : {"kb2", "kb2", "kb"}) {
            rozpor = novy_rozpor_klucov();
            const bool zmeneny = std::string(kluc) == "kb2";
            // With an unreadable copy nothing tells the old key: even the same one asks.
            EXPECT_EQ(over_kluc_servera(b, *rozpor, kluc), p.kopia_citatelna && !zmeneny) << kluc;
            if (!p.kopia_citatelna || zmeneny) {
                ASSERT_TRUE(rozpor->hodnota.has_value()) << kluc;
                EXPECT_EQ(rozpor->hodnota->first, p.kopia_citatelna ? odtlacok_kluca("kb") : "neznámy") << kluc;
            }
        }
        // A server the damaged store may have held too asks.
        rozpor = novy_rozpor_klucov();
        EXPECT_FALSE(over_kluc_servera(c, *rozpor, "kc"));
        ASSERT_TRUE(rozpor->hodnota.has_value());
        EXPECT_EQ(rozpor->hodnota->first, "neznámy");
        EXPECT_NE(rozpor->sprava.find(d.subor().string() + ".poskodeny"), std::string::npos) << rozpor->sprava;
        // The user's answer for b lets in the key offered then, and only for b.
        rozpor = novy_rozpor_klucov();
        EXPECT_FALSE(over_kluc_servera(b, *rozpor, "kb3"));
        ASSERT_TRUE(prikaz("sftp_zabudni_server", Json{{"host", hb}, {"port", 22}, {"odtlacok", odtlacok_kluca("kb3")}}).ok());
        EXPECT_TRUE(over_kluc_servera(b, *rozpor, "kb3"));
        EXPECT_FALSE(over_kluc_servera(c, *rozpor, "kc"));
        EXPECT_EQ(nacitaj_servery(),
                  (std::map<std::string, std::string>{{a, odtlacok_kluca("ka")}, {b, odtlacok_kluca("kb3")}}));
        EXPECT_EQ(citaj_subor(d.subor().string() + ".poskodeny"),
                  dva + (p.kopia_citatelna ? ", \"stray\": 5}" : ""));
    }
}
