/*
 * These tests cover how profiles are read, written and sorted, how they reach the data file and
 * how their passwords reach the keyring. Reading one profile is checked first, then the exact file
 * layout, loading that tolerates bad input, and the setting aside of a corrupt file before a
 * rewrite. Sorting and merging by id come next, and after them the profily_uloz, profily_zmaz and
 * profily_nacitaj commands with their argument errors, reserved and malformed ids, and passwords.
 * The order between the file write and the keyring change is tested by making each one fail in
 * turn. Each test works in its own Domov home, and some swap in a file-backed keyring.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "appka/lib.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "udaje/profily.h"
#include "zaklad/subor.h"

using namespace tarvenida;
using namespace tarvenida::test;
namespace fs = std::filesystem;

namespace {

// Looks the item up through the external secret-tool program, not the application's own keyring
// code, so the test sees what is really stored. A nonzero exit becomes "<žiadne>", which keeps a
// missing item apart from any real password.
std::string secret_tool(const std::string& ucet) {
    auto p = spusti_proces({"/usr/bin/secret-tool", "lookup", "service", "tarvenida", "account", ucet});
    return p.status == 0 ? p.out : "<žiadne>";
}

// A fresh home with its own data folder for every test.
struct Domov : DocasnyDomov {
    // The profile store inside the test home's data folder.
    fs::path subor() const { return data() / "profily.json"; }
    // The data folder is created up front because several tests write the store file directly with
    // zapis_subor.
    Domov() { fs::create_directories(data()); }
};

// Runs the two reading stages apart from each other. A strict JSON failure is prefixed "json: "
// and a profile failure "chyba: ". A success is written back through profil_json, so the table
// compares canonical text.
std::string citaj(const std::string& text) {
    auto j = citaj_prisne(text);
    if (!j.ok()) return "json: " + j.chyba();
    auto p = citaj_profil(*j);
    return p.ok() ? profil_json(*p) : "chyba: " + p.chyba();
}

// Key order does not matter. Unknown keys are ignored, null is accepted for narimo_id and
// test_stav, and pozastaveny false is left out of the output. A missing required field names the
// first one absent in the order id, nazov, protokol, host, port, pouzivatel. The port must be an
// integer from 0 to 65535, so 65536, -1, "22", 22.0 and 2e1 all fail; the last is reported as
// 20.0. narimo_id must fit i64. The array form takes 7 to 12 positional elements. A duplicate key
// already fails in citaj_prisne.
TEST(ProfilCitanie, Tabulka) {
    const std::string zaklad = R"("id":"1","nazov":"N","protokol":"sftp","host":"h","port":22,"pouzivatel":"u")";
    // The canonical form always carries kategoria, cesta and lokalna_cesta, as empty strings when
    // absent. Optional fields appear only when set.
    const std::string vysledok = R"({"id":"1","nazov":"N","kategoria":"","protokol":"sftp","host":"h","port":22,"pouzivatel":"u","cesta":"","lokalna_cesta":""})";
    struct {
        std::string vstup, ocakavane;
    } tabulka[] = {
        {"{" + zaklad + "}", vysledok},
        {"{" + zaklad + R"(,"neznamy":{"a":[1]},"narimo_id":null,"test_stav":null,"pozastaveny":false})", vysledok},
        {R"({"port":22,"pouzivatel":"u","host":"h","protokol":"sftp","nazov":"N","id":"1"})", vysledok},
        {"{" + zaklad + R"(,"narimo_id":-9223372036854775808,"pozastaveny":true,"test_stav":"ok"})",
         R"({"id":"1","nazov":"N","kategoria":"","protokol":"sftp","host":"h","port":22,"pouzivatel":"u","cesta":"","lokalna_cesta":"","narimo_id":-9223372036854775808,"pozastaveny":true,"test_stav":"ok"})"},
        {R"({"nazov":"N"})", "chyba: missing field `id`"},
        {R"({"id":"1","host":"h"})", "chyba: missing field `nazov`"},
        {R"({"id":"1","nazov":"N","host":"h","port":1,"pouzivatel":"u"})", "chyba: missing field `protokol`"},
        {R"({"id":"1","nazov":"N","protokol":"ftp","port":1,"pouzivatel":"u"})", "chyba: missing field `host`"},
        {R"({"id":"1","nazov":"N","protokol":"ftp","host":"h","pouzivatel":"u"})", "chyba: missing field `port`"},
        {R"({"id":"1","nazov":"N","protokol":"ftp","host":"h","port":1})", "chyba: missing field `pouzivatel`"},
        {"{" + zaklad + R"(,"kategoria":null})", "chyba: invalid type: null, expected a string"},
        {"{" + zaklad + R"(,"pozastaveny":null})", "chyba: invalid type: null, expected a boolean"},
        {R"({"id":"1","nazov":"N","protokol":"ftp","host":"h","port":65536,"pouzivatel":"u"})",
         "chyba: invalid value: integer `65536`, expected u16"},
        {R"({"id":"1","nazov":"N","protokol":"ftp","host":"h","port":-1,"pouzivatel":"u"})",
         "chyba: invalid value: integer `-1`, expected u16"},
        {R"({"id":"1","nazov":"N","protokol":"ftp","host":"h","port":"22","pouzivatel":"u"})",
         "chyba: invalid type: string \"22\", expected u16"},
        {R"({"id":"1","nazov":"N","protokol":"ftp","host":"h","port":22.0,"pouzivatel":"u"})",
         "chyba: invalid type: floating point `22.0`, expected u16"},
        {R"({"id":"1","nazov":"N","protokol":"ftp","host":"h","port":2e1,"pouzivatel":"u"})",
         "chyba: invalid type: floating point `20.0`, expected u16"},
        {"{" + zaklad + R"(,"narimo_id":9223372036854775808})", "chyba: invalid value: integer `9223372036854775808`, expected i64"},
        {"{" + zaklad + R"(,"narimo_id":1.5})", "chyba: invalid type: floating point `1.5`, expected i64"},
        {R"(["1","N","","sftp","h",22,"u"])", vysledok},
        {R"(["1","N","k","sftp","h",22,"u","/r","/l",7,true,"t"])",
         R"({"id":"1","nazov":"N","kategoria":"k","protokol":"sftp","host":"h","port":22,"pouzivatel":"u","cesta":"/r","lokalna_cesta":"/l","narimo_id":7,"pozastaveny":true,"test_stav":"t"})"},
        {R"(["1","N","","sftp","h",22])", "chyba: invalid length 6, expected struct Profil with 12 elements"},
        {R"(["1","N","","sftp","h",22,"u","","",null,false,null,1])", "chyba: invalid length 13, expected fewer elements in array"},
        {R"("profil")", "chyba: invalid type: string \"profil\", expected struct Profil"},
        {"{" + zaklad + R"(,"id":"2"})", "json: kľúč `id` je dvakrát"},
    };
    for (const auto& p : tabulka) EXPECT_EQ(citaj(p.vstup), p.ocakavane) << p.vstup;
}

// A valid sftp profile whose id, name and category vary. It has no password; tests pass that
// separately.
Profil profil(std::string id, std::string nazov, std::string kategoria = "") {
    Profil p;
    p.id = std::move(id);
    p.nazov = std::move(nazov);
    p.kategoria = std::move(kategoria);
    p.protokol = "sftp";
    p.host = "127.0.0.1";
    p.port = 22;
    p.pouzivatel = "ja";
    return p;
}

TEST(ProfilSubor, PresnyTvarAPoradie) {
    Domov d;
    // Removing the empty data folder checks that a load on a missing store returns an empty list
    // and creates the folder again.
    fs::remove(d.subor().parent_path());
    EXPECT_TRUE(nacitaj_profily().empty());
    EXPECT_TRUE(fs::is_directory(d.subor().parent_path()));  // the data folder exists after a load
    ASSERT_TRUE(zapis_profily({}).ok());
    // An empty list is written as exactly "[]", with no newline.
    EXPECT_EQ(citaj_subor(d.subor()), "[]");
    Profil a = profil("a", "Žltý kôň \"x\"");
    a.narimo_id = 5;
    a.test_stav = "ok";
    Profil b = profil("b", "B");
    b.pozastaveny = true;
    ASSERT_TRUE(zapis_profily({a, b}).ok());
    // A non-empty list is indented by two spaces and has no trailing newline. Non-ASCII text stays
    // raw and quotes are escaped. narimo_id and test_stav appear only on a, and pozastaveny only
    // on b, where it is true.
    EXPECT_EQ(citaj_subor(d.subor()), "[\n  {\n    \"id\": \"a\",\n    \"nazov\": \"Žltý kôň \\\"x\\\"\",\n    \"kategoria\": \"\",\n"
                                      "    \"protokol\": \"sftp\",\n    \"host\": \"127.0.0.1\",\n    \"port\": 22,\n"
                                      "    \"pouzivatel\": \"ja\",\n    \"cesta\": \"\",\n    \"lokalna_cesta\": \"\",\n"
                                      "    \"narimo_id\": 5,\n    \"test_stav\": \"ok\"\n  },\n  {\n    \"id\": \"b\",\n"
                                      "    \"nazov\": \"B\",\n    \"kategoria\": \"\",\n    \"protokol\": \"sftp\",\n"
                                      "    \"host\": \"127.0.0.1\",\n    \"port\": 22,\n    \"pouzivatel\": \"ja\",\n"
                                      "    \"cesta\": \"\",\n    \"lokalna_cesta\": \"\",\n    \"pozastaveny\": true\n  }\n]");
    EXPECT_EQ(nacitaj_profily(), (std::vector<Profil>{a, b}));
    // The save goes through a ".tmp" file (the error text in a later test names it), and it must
    // not leave one behind.
    EXPECT_FALSE(fs::exists(d.subor().string() + ".tmp"));
}

TEST(ProfilSubor, NecitatelnySuborJePrazdny) {
    Domov d;
    const std::string p = R"({"id":"1","nazov":"N","protokol":"ftp","host":"h","port":21,"pouzivatel":"u"})";
    struct {
        std::string obsah;
        size_t pocet;
    } tabulka[] = {
        {" \n[" + p + "]\n\t", 1}, {"[]", 0}, {"[" + p + "] x", 0}, {"[" + p + ",", 0}, {"{}", 0},
        {"[" + p + ",{\"id\":1}]", 1}, {"\xff", 0},
        {R"([{"id":"1","nazov":"N","protokol":"ftp","host":"h","port":21,"pouzivatel":"u","pozastaveny":null}])", 0},
        {R"([{"id":"1","nazov":"N","protokol":"ftp","host":"h","port":"21","pouzivatel":"u"}])", 0},
        {R"([{"id":"1","id":"1","nazov":"N","protokol":"ftp","host":"h","port":21,"pouzivatel":"u"}])", 0},
    };
    for (const auto& t : tabulka) {
        // Each case overwrites the store. nacitaj_profily never fails. Surrounding whitespace
        // reads, but trailing text, truncation, an object at the top level and an invalid byte all
        // give an empty list. A single entry that fails is dropped, so {"id":1} next to a good
        // entry still yields 1.
        zapis_subor(d.subor(), t.obsah);
        EXPECT_EQ(nacitaj_profily().size(), t.pocet) << t.obsah;
    }
}

// A file that exists but cannot be read is kept aside before the save rewrites it.
TEST(ProfilSubor, PoskodenySuborPrezijeUlozenie) {
    Domov d;
    zapis_subor(d.subor(), "[{\"id\":\"stary\", poskodene");
    // The store is broken JSON. The save first copies it aside to ".poskodeny" unchanged, then
    // writes a list holding only the new profile.
    auto r = prikaz("profily_uloz", {{"profil", json_profilu(profil("n", "Nový"))}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(r->size(), 1u);
    EXPECT_EQ(citaj_subor(d.subor().string() + ".poskodeny"), "[{\"id\":\"stary\", poskodene");
    EXPECT_EQ(nacitaj_profily().size(), 1u);
    // The same on a delete.
    zapis_subor(d.subor(), "nie json");
    // The id includes the process id because a delete also removes the keyring item of that id.
    // Deleting an id that no profile has still rewrites the unreadable store as "[]".
    ASSERT_TRUE(prikaz("profily_zmaz", {{"id", "nie-je-" + std::to_string(getpid())}}).ok());
    EXPECT_EQ(citaj_subor(d.subor()), "[]");
    EXPECT_TRUE(fs::exists(d.subor().string() + ".poskodeny"));
    // The second corrupt file gets a copy of its own: the first one is not overwritten.
    EXPECT_EQ(citaj_subor(d.subor().string() + ".poskodeny"), "[{\"id\":\"stary\", poskodene");
    // An existing ".poskodeny" is kept, and the next copy gets the "-2" suffix.
    EXPECT_EQ(citaj_subor(d.subor().string() + ".poskodeny-2"), "nie json");
}

TEST(ProfilSubor, TriedenieARovnakeId) {
    Domov d;
    Profil dvakrat = profil("d", "stary");
    // zapis_profily writes the duplicate id as given. The next uloz_profil of "d" replaces every
    // entry with that id, leaving one.
    ASSERT_TRUE(zapis_profily({dvakrat, profil("z", "Z"), dvakrat}).ok());
    ASSERT_TRUE(uloz_profil(profil("d", "novy"), std::nullopt).ok());
    ASSERT_TRUE(uloz_profil(profil("1", "A", "x"), std::nullopt).ok());
    ASSERT_TRUE(uloz_profil(profil("2", "a", "X"), std::nullopt).ok());
    auto r = uloz_profil(profil("3", "b"), std::nullopt);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> ids;
    for (const auto& p : *r) ids.push_back(p.id);
    // The order is by category ignoring case, with the empty category first, then by name ignoring
    // case. Within "" the names run b, novy, Z. "1" (A, x) and "2" (a, X) tie on both keys and
    // stay in the order they were saved, so the sort is stable.
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "d", "z", "1", "2"}));
    EXPECT_EQ(nacitaj_profily(), *r);
    // Full Unicode lower-casing: "Č" sorts with "č", after "c".
    r = uloz_profil(profil("4", "\xC4\x8C" "a"), std::nullopt);
    r = uloz_profil(profil("5", "cz"), std::nullopt);
    ids.clear();
    for (const auto& p : *r) ids.push_back(p.id);
    // "cz" lands between "b" and "novy". The "Č" name, once lowered, still sorts after "z", so
    // names compare by code point and not by a national alphabet.
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "5", "d", "z", "4", "1", "2"}));
    // A delete keeps the order it finds.
    zapis_profily({profil("z", "Z"), profil("a", "A")}).ok();
    // A delete that removes nothing rewrites the store without sorting, so "z" stays ahead of "a".
    r = zmaz_profil("nie-je-" + std::to_string(getpid()));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].id, "z");
}

TEST(ProfilPrikazy, ArgumentyAVyhradeneUcty) {
    Domov d;
    Json bez_nazvu = json_profilu(profil("1", "N"));
    bez_nazvu.erase("nazov");
    // Argument errors name both the argument and the command. "heslo" must be a string, and the
    // null form is accepted in a later test.
    EXPECT_EQ(prikaz("profily_uloz", {{"profil", bez_nazvu}}).chyba(),
              "invalid args `profil` for command `profily_uloz`: missing field `nazov`");
    EXPECT_EQ(prikaz("profily_uloz", {{"profil", json_profilu(profil("1", "N"))}, {"heslo", 5}}).chyba(),
              "invalid args `heslo` for command `profily_uloz`: invalid type: integer `5`, expected a string");
    // An id with the application's reserved prefix is refused before anything is written, so no
    // store file and no keyring item appear.
    auto r = prikaz("profily_uloz", {{"profil", json_profilu(profil("tarvenida:claude-pristup", "N"))}});
    EXPECT_EQ(r.chyba(), "Id profilu „tarvenida:claude-pristup“ nie je dovolené: účty kľúčenky začínajúce „tarvenida:“ patria aplikácii.");
    EXPECT_FALSE(fs::exists(d.subor()));
    EXPECT_EQ(heslo_v_klucenke("tarvenida:claude-pristup"), std::nullopt);
    // The array form of a profile is accepted as an argument too.
    r = prikaz("profily_uloz", {{"profil", Json::array({"9", "N", "", "ftp", "h", 21, "u"})}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(r->dump(), R"([{"id":"9","nazov":"N","kategoria":"","protokol":"ftp","host":"h","port":21,"pouzivatel":"u","cesta":"","lokalna_cesta":""}])");
    EXPECT_EQ(prikaz("profily_nacitaj", Json::object())->dump(), r->dump());
}

TEST(ProfilPrikazy, HeslaCezKlucenku) {
    POTREBUJE_KLUCENKU();
    Domov d;
    // The process id keeps this account apart from other runs that use the same real keyring.
    const std::string id = "profil-" + std::to_string(getpid());
    auto r = prikaz("profily_uloz", {{"profil", json_profilu(profil(id, "N"))}, {"heslo", "heslo ľ"}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(secret_tool(id), "heslo ľ");
    EXPECT_EQ(heslo_v_klucenke(id), std::optional<std::string>("heslo ľ"));
    // The password reaches only the keyring. The file does not even contain the substring "heslo",
    // as a key or otherwise.
    EXPECT_EQ(citaj_subor(d.subor()).find("heslo"), std::string::npos);  // never in the file
    // An empty or absent password keeps the stored one; a new one replaces it.
    ASSERT_TRUE(prikaz("profily_uloz", {{"profil", json_profilu(profil(id, "N2"))}, {"heslo", ""}}).ok());
    ASSERT_TRUE(prikaz("profily_uloz", {{"profil", json_profilu(profil(id, "N3"))}, {"heslo", nullptr}}).ok());
    EXPECT_EQ(secret_tool(id), "heslo ľ");
    ASSERT_TRUE(prikaz("profily_uloz", {{"profil", json_profilu(profil(id, "N4"))}, {"heslo", "nové"}}).ok());
    EXPECT_EQ(heslo_v_klucenke(id), std::optional<std::string>("nové"));
    EXPECT_EQ(nacitaj_profily().size(), 1u);
    // Deleting removes the item; deleting an id no profile has still removes its item.
    r = prikaz("profily_zmaz", {{"id", id}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), "[]");
    EXPECT_EQ(secret_tool(id), "<žiadne>");
    EXPECT_EQ(heslo_v_klucenke(id), std::nullopt);
    ASSERT_TRUE(platforma::klucenka().uloz("tarvenida", id + "-sirota", "x").ok());
    ASSERT_TRUE(prikaz("profily_zmaz", {{"id", id + "-sirota"}}).ok());
    EXPECT_EQ(secret_tool(id + "-sirota"), "<žiadne>");
    // An empty id cannot hold a password.
    r = prikaz("profily_uloz", {{"profil", json_profilu(profil("", "N"))}, {"heslo", "x"}});
    EXPECT_EQ(r.chyba(), "Id profilu nesmie byť prázdne.");
    EXPECT_EQ(heslo_v_klucenke(""), std::nullopt);
    // The application's own items are never deleted through a profile id.
    // (An account of its own here: other tests on this keyring use the real ones.)
    const std::string vlastny = "tarvenida:test-" + std::to_string(getpid());
    ASSERT_TRUE(platforma::klucenka().uloz("tarvenida", vlastny, "1").ok());
    // The delete succeeds but leaves the reserved item alone. heslo_v_klucenke also returns
    // nullopt for a reserved id even though the item exists. Cleanup therefore goes straight
    // through the keyring.
    ASSERT_TRUE(prikaz("profily_zmaz", {{"id", vlastny}}).ok());
    EXPECT_EQ(secret_tool(vlastny), "1");
    EXPECT_EQ(heslo_v_klucenke(vlastny), std::nullopt);
    ASSERT_TRUE(platforma::klucenka().zmaz("tarvenida", vlastny).ok());
}

TEST(ProfilPrikazy, KlucenkaOdmietneUlozenie) {
    Domov d;
    // A vault that cannot be read makes the keychain refuse: nothing is written.
    zapis_subor(d.cesta() / "trezor.json", "poskodeny");
    // The process keyring is replaced by a file vault holding text that cannot be read.
    platforma::nastav_klucenku(platforma::suborova_klucenka(d.cesta() / "trezor.json"));
    // A save without a password does not touch the keyring, so it succeeds even on the broken
    // vault.
    ASSERT_TRUE(zapis_profily({profil("a", "A")}).ok());
    const std::string pred = citaj_subor(d.subor());
    auto r = prikaz("profily_uloz", {{"profil", json_profilu(profil("b", "B"))}, {"heslo", "x"}});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.chyba().starts_with("Kľúčenka (Secret Service) sa nedá použiť: ")) << r.chyba();
    // The keyring refusal comes before the store write, so the file stays byte for byte as it was.
    EXPECT_EQ(citaj_subor(d.subor()), pred);
    // A failing keychain is its error, never "no password".
    auto h = heslo_profilu("a");
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(h.chyba().starts_with("Kľúčenka (Secret Service) sa nedá použiť: ")) << h.chyba();
}

// A save or a delete whose store write fails leaves the keychain as it was.
TEST(ProfilPrikazy, ZlyhanyZapisNechaKlucenku) {
    Domov d;
    platforma::nastav_klucenku(platforma::suborova_klucenka(d.cesta() / "trezor.json"));
    // The second argument is the password. "stare" is stored through the file vault, so it can be
    // read back later.
    ASSERT_TRUE(uloz_profil(profil("a", "A"), "stare").ok());
    const std::string pred = citaj_subor(d.subor());
    // A folder in the way of the store's temporary file: the write fails even for root.
    fs::create_directory(d.subor().string() + ".tmp");
    // The exact text every command must report. It names the store and the ".tmp" path that is
    // blocked by a directory.
    const std::string nezapisany =
        d.subor().string() + ": súbor sa nedá zapísať: dočasný súbor " + d.subor().string() + ".tmp je priečinok";
    // Saving an existing id keeps its old password, saving a new id gets no item, and deleting
    // keeps the item. The store is written first, and the keyring changes only once that write has
    // succeeded.
    auto r = prikaz("profily_uloz", {{"profil", json_profilu(profil("a", "A2"))}, {"heslo", "nove"}});
    EXPECT_EQ(r.chyba(), nezapisany);
    EXPECT_EQ(heslo_v_klucenke("a"), "stare");
    r = prikaz("profily_uloz", {{"profil", json_profilu(profil("b", "B"))}, {"heslo", "x"}});
    EXPECT_EQ(r.chyba(), nezapisany);
    EXPECT_EQ(heslo_v_klucenke("b"), std::nullopt);
    r = prikaz("profily_zmaz", {{"id", "a"}});
    EXPECT_EQ(r.chyba(), nezapisany);
    EXPECT_EQ(heslo_v_klucenke("a"), "stare");
    EXPECT_EQ(citaj_subor(d.subor()), pred);
    // With the store writable again both go through, password and all.
    fs::remove(d.subor().string() + ".tmp");
    ASSERT_TRUE(prikaz("profily_uloz", {{"profil", json_profilu(profil("b", "B"))}, {"heslo", "x"}}).ok());
    EXPECT_EQ(heslo_v_klucenke("b"), "x");
    ASSERT_TRUE(prikaz("profily_zmaz", {{"id", "a"}}).ok());
    EXPECT_EQ(heslo_v_klucenke("a"), std::nullopt);
}

// Several profiles saved with one write give the list that saving them one by one gives:
// replaced ids, repeated ids, equal sort keys and an unsorted store alike.
TEST(ProfilSubor, HromadneUlozenieAkoPoJednom) {
    // The stored list starts unsorted. The new profiles repeat "n1", replace "d" and "a", share
    // the names "a" and "A", and include an empty name.
    const std::vector<Profil> ulozene{profil("z", "Z"), profil("a", "a"), profil("d", "stary"), profil("q", "A")};
    const std::vector<Profil> nove{profil("n1", "a"),  profil("d", "nový", "k"), profil("n2", "A"),
                                   profil("n1", "b"),  profil("x", ""),          profil("a", "Z"),
                                   profil("n3", "a")};
    std::vector<Profil> po_jednom;
    {
        Domov d;
        ASSERT_TRUE(zapis_profily(ulozene).ok());
        for (const auto& p : nove) ASSERT_TRUE(uloz_profil(p, std::nullopt).ok());
        po_jednom = nacitaj_profily();
    }
    Domov d;
    ASSERT_TRUE(zapis_profily(ulozene).ok());
    std::vector<UkladanyProfil> spolu;
    // The second field of UkladanyProfil is the password; nullptr means none, as std::nullopt does
    // for uloz_profil.
    for (const auto& p : nove) spolu.push_back({p, nullptr});
    auto r = uloz_profily(spolu);
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(*r, po_jednom);
    EXPECT_EQ(nacitaj_profily(), po_jednom);
    // A reserved id anywhere refuses the whole save.
    spolu.push_back({profil("tarvenida:x", "X"), nullptr});
    // The whole batch is refused, and the stored list is left as it was.
    EXPECT_FALSE(uloz_profily(spolu).ok());
    EXPECT_EQ(nacitaj_profily(), po_jednom);
}

// An entry with a bad field is left out and the others load; a later save keeps it in the file,
// so nothing is lost and nothing is set aside.
TEST(ProfilSubor, ZlyZaznamVynechanyOstatneOstanu) {
    Domov d;
    // This entry fails only because its port is a string.
    const std::string zly = R"({"id":"b","nazov":"B","protokol":"sftp","host":"h","port":"22","pouzivatel":"u"})";
    // The id carries an escaped NUL, which the id rules refuse.
    const std::string s_nul = R"({"id":"c\u0000d","nazov":"C","protokol":"sftp","host":"h","port":22,"pouzivatel":"u"})";
    zapis_profily({profil("a", "A"), profil("e", "E")}).ok();
    std::string text = citaj_subor(d.subor());
    // Both raw entries are spliced into the pretty-printed array text ahead of an existing object,
    // keeping the file valid JSON.
    text.insert(text.find("{", 2) - 0, zly + "," + s_nul + ",");
    zapis_subor(d.subor(), text);
    auto nacitane = prikaz("profily_nacitaj", Json::object());
    ASSERT_TRUE(nacitane.ok()) << nacitane.chyba();
    // Only a and e load, in the order they appear in the file.
    ASSERT_EQ(nacitane->size(), 2u);
    EXPECT_EQ((*nacitane)[0]["id"], "a");
    EXPECT_EQ((*nacitane)[1]["id"], "e");
    auto r = prikaz("profily_uloz", {{"profil", json_profilu(profil("f", "F"))}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    // Three profiles are returned (a, e and f), yet the two skipped entries stay in the file
    // verbatim. The file still reads as JSON, so nothing is set aside.
    EXPECT_EQ(r->size(), 3u);
    EXPECT_FALSE(fs::exists(d.subor().string() + ".poskodeny"));
    const std::string po = citaj_subor(d.subor());
    EXPECT_NE(po.find("\"port\": \"22\""), std::string::npos) << po;
    EXPECT_NE(po.find("c\\u0000d"), std::string::npos) << po;
    ASSERT_TRUE(prikaz("profily_zmaz", {{"id", "a"}}).ok());
    // A later delete also carries the skipped entry through unchanged.
    EXPECT_NE(citaj_subor(d.subor()).find("\"port\": \"22\""), std::string::npos);
}

// A store that exists but can't be read is an error for the command, and nothing changes:
// it is not set aside and no empty list is written over it.
TEST(ProfilSubor, ChybaCitaniaNicNezmeni) {
    Domov d;
    // Making the store path a non-empty directory makes reading fail with an operating-system
    // error, not with a parse error.
    fs::create_directories(d.subor());
    zapis_subor(d.subor() / "vnutri", "x");
    for (const char* prikaz_ : {"profily_nacitaj", "profily_uloz", "profily_zmaz"}) {
        Json arg = Json::object();
        if (std::string(prikaz_) == "profily_uloz") arg["profil"] = json_profilu(profil("n", "N"));
        if (std::string(prikaz_) == "profily_zmaz") arg["id"] = "n";
        auto r = prikaz(prikaz_, arg);
        ASSERT_FALSE(r.ok()) << prikaz_;
        // All three commands fail with the same text, which includes the OS error. Nothing is
        // copied aside, and no empty list replaces the directory.
        EXPECT_EQ(r.chyba(), d.subor().string() + ": súbor sa nedá prečítať: Is a directory (os error 21)") << prikaz_;
        EXPECT_TRUE(fs::is_directory(d.subor())) << prikaz_;
        EXPECT_FALSE(fs::exists(d.subor().string() + ".poskodeny")) << prikaz_;
    }
    // The checked loader reports the failure, while nacitaj_profily still returns an empty list.
    EXPECT_FALSE(nacitaj_profily_overene().ok());
    EXPECT_TRUE(nacitaj_profily().empty());
}

// A profile id is one keychain item: ids that could name another item, or that draw as
// something else, are refused; deleting by such an id touches no keychain item.
TEST(ProfilPrikazy, IdProfilu) {
    POTREBUJE_KLUCENKU();
    Domov d;
    const std::string a = "a-" + std::to_string(getpid());
    // Profile a's password is the sentinel that every bad id must leave intact.
    auto ulozene = prikaz("profily_uloz", {{"profil", json_profilu(profil(a, "A"))}, {"heslo", "PW-A"}});
    ASSERT_TRUE(ulozene.ok()) << ulozene.chyba();
    struct Pripad {
        std::string id, chyba;
    };
    const std::string riadiaci = "Id profilu obsahuje riadiaci alebo neviditeľný znak.";
    const Pripad zle[] = {
        {a + std::string("\0", 1) + "iny", riadiaci},
        {a + "\n", riadiaci},
        {"\xE2\x80\xAE" + a, riadiaci},
        {"x\xE2\x81\xA6y", riadiaci},
        {"x\xC2\x85", riadiaci},
        {"\xEF\xBB\xBFx", riadiaci},
        {"x\xE2\x80\x8By", riadiaci},
        {"../x", "Id profilu „../x“ nesmie obsahovať „/“."},
        {"a/b", "Id profilu „a/b“ nesmie obsahovať „/“."},
        {std::string(100000, 'x'), "Id profilu je dlhšie než 200 bajtov."},
        {std::string(201, 'x'), "Id profilu je dlhšie než 200 bajtov."},
    };
    for (const auto& z : zle) {
        auto r = prikaz("profily_uloz", {{"profil", json_profilu(profil(z.id, "Z"))}, {"heslo", "ZLE"}});
        ASSERT_FALSE(r.ok()) << z.id.substr(0, 40);
        EXPECT_EQ(r.chyba(), z.chyba) << z.id.substr(0, 40);
        EXPECT_FALSE(uloz_profil(profil(z.id, "Z"), "ZLE").ok());
        EXPECT_EQ(heslo_v_klucenke(z.id), std::nullopt);
        // A delete by a refused id still answers ok, but it touches no item. The id with a NUL,
        // for example, must not reach a's account.
        ASSERT_TRUE(prikaz("profily_zmaz", {{"id", z.id}}).ok());
        EXPECT_EQ(heslo_v_klucenke(a), "PW-A") << z.id.substr(0, 40);
        EXPECT_EQ(secret_tool(a), "PW-A");
    }
    EXPECT_EQ(nacitaj_profily().size(), 1u);
    // The longest id and ordinary ones still go.
    for (const std::string& id : {std::string(200, 'x'), std::string("m42-2"), std::string("z0123abcd"), std::string("Žltý kôň")}) {
        ASSERT_TRUE(prikaz("profily_uloz", {{"profil", json_profilu(profil(id, "N"))}}).ok()) << id;
        ASSERT_TRUE(prikaz("profily_zmaz", {{"id", id}}).ok());
    }
    // The keychain itself refuses an account with a NUL, so no caller can reach another item.
    EXPECT_FALSE(platforma::klucenka().uloz("tarvenida", a + std::string("\0x", 2), "ZLE").ok());
    EXPECT_FALSE(platforma::klucenka().zmaz("tarvenida", a + std::string("\0x", 2)).ok());
    EXPECT_EQ(heslo_v_klucenke(a), "PW-A");
    ASSERT_TRUE(prikaz("profily_zmaz", {{"id", a}}).ok());
}

// A profile saved from the page is held to a known protocol, a host without user-info, a
// port 1 to 65535 and a user name and paths without control or formatting characters.
TEST(ProfilPrikazy, UlozenieOveriProfil) {
    Domov d;
    // Copies the valid base profile and applies one change, so each case differs in a single
    // field.
    auto zmen = [](auto f) {
        Profil p = profil("p", "N");
        f(p);
        return p;
    };
    // Refused: an unknown protocol, a protocol in upper case, an empty host, a host with "@", a
    // slash or a space, port 0, and a DEL byte in the user name.
    const Profil zle[] = {
        zmen([](Profil& p) { p.protokol = "file"; }),
        zmen([](Profil& p) { p.protokol = "SFTP"; }),
        zmen([](Profil& p) { p.host = ""; }),
        zmen([](Profil& p) { p.host = "evil@127.0.0.1"; }),
        zmen([](Profil& p) { p.host = "h/x"; }),
        zmen([](Profil& p) { p.host = "h x"; }),
        zmen([](Profil& p) { p.port = 0; }),
        zmen([](Profil& p) { p.pouzivatel = "u\x7f"; }),
    };
    for (const Profil& p : zle) {
        auto r = prikaz("profily_uloz", {{"profil", json_profilu(p)}});
        EXPECT_FALSE(r.ok()) << profil_json(p);
    }
    // None of the refused profiles created the store.
    EXPECT_FALSE(fs::exists(d.subor()));
    // Accepted: a bracketed IPv6 host, port 65535, and names or categories with control or
    // formatting bytes, since those fields are not checked.
    for (const Profil& p : {zmen([](Profil& p) { p.host = "[::1]"; }), zmen([](Profil& p) { p.port = 65535; }),
                            zmen([](Profil& p) { p.nazov = "Žltý kôň – web"; }),
                            // Names the page draws visibly, as any name from a backup or Narimo.
                            zmen([](Profil& p) { p.nazov = "a\x1b[31m"; }),
                            zmen([](Profil& p) { p.nazov = "\xE2\x80\xAEgnp.exe"; }),
                            zmen([](Profil& p) { p.kategoria = "k\r\n"; })})
        EXPECT_TRUE(prikaz("profily_uloz", {{"profil", json_profilu(p)}}).ok()) << profil_json(p);
}

TEST(ProfilDomov, PrazdnyHomeIdeZDatabazy) {
    // With HOME set to empty, domovsky_priecinok falls back to the home directory from the
    // password database.
    Premenna home("HOME", "");
    EXPECT_EQ(domovsky_priecinok(), std::string(getpwuid(getuid())->pw_dir));
}

}  // namespace

namespace {
// Two programs on one data folder, each saving its own profiles one by one at once: every save
// answered as done is in the file.
TEST(ProfilSubor, DvaProgramyNaJednomPriecinku) {
    Domov d;
    constexpr int PROGRAMOV = 2, PROFILOV = 50;
    std::vector<pid_t> deti;
    int brana[2];
    // The pipe is a start gate. Each child blocks reading it until the parent closes the write
    // end; read then returns end of file and both start saving together.
    ASSERT_EQ(::pipe(brana), 0);
    for (int k = 0; k < PROGRAMOV; ++k) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(brana[1]);
            char c;
            (void)!::read(brana[0], &c, 1);
            int zlyhane = 0;
            for (int i = 0; i < PROFILOV; ++i) {
                // Ids are unique across both children, so each of the 100 saves adds a new entry.
                const std::string id = std::to_string(k) + "-" + std::to_string(i);
                if (auto r = uloz_profil(profil(id, "P " + id), std::nullopt); !r.ok()) {
                    std::fprintf(stderr, "%s\n", r.chyba().c_str());
                    ++zlyhane;
                }
            }
            ::_exit(zlyhane);
        }
        deti.push_back(pid);
    }
    ::close(brana[0]);
    ::close(brana[1]);
    for (pid_t pid : deti) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A child that saw any failed save exits nonzero, and its count is printed.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "failed saves: " << WEXITSTATUS(st);
    }
    std::set<std::string> ids;
    for (const Profil& p : nacitaj_profily()) ids.insert(p.id);
    // All 100 ids must be present, so neither program's rewrite may drop a save the other had
    // already reported as done.
    EXPECT_EQ(ids.size(), size_t(PROGRAMOV * PROFILOV));
}
}  // namespace
