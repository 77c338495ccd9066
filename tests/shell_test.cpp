// The shell's pieces that need no window: the page's files, the shell calls' checks,
// file-drop payloads and the hand-over to the main thread.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "zaklad/konfiguracia.h"
#include "platforma/shell.h"
#include "protokoly/sftp/sftp.h"
#include "udaje/zamky.h"
#include "platforma/volania.h"
#include "platforma/zdroje.h"
#include "pomocky.h"

using namespace tarvenida;
namespace pf = tarvenida::platforma;

namespace {

// Every file the front-end build produced is served byte for byte, and nothing else.
TEST(Zdroje, StrankaJeCelaAPresna) {
    // ui/dist sits beside the tests folder, next to the front end's sources.
    std::filesystem::path dist = std::filesystem::path(TARVENIDA_TESTS_DIR) / ".." / "ui" / "dist";
    // Without a build the loop below would find nothing and the count would match trivially, so a
    // missing index.html fails at once.
    ASSERT_TRUE(std::filesystem::exists(dist / "index.html")) << "the build makes ui/dist";
    size_t pocet = 0;
    for (const auto& s : std::filesystem::recursive_directory_iterator(dist)) {
        if (!s.is_regular_file()) continue;
        ++pocet;
        // The lookup key is "/" plus the path below dist with forward slashes, e.g.
        // dist/assets/x.js gives "/assets/x.js".
        std::string kluc = "/" + std::filesystem::relative(s.path(), dist).generic_string();
        const pf::Zdroj* z = pf::najdi_zdroj(kluc);
        ASSERT_NE(z, nullptr) << kluc;
        auto obsah = pf::rozbal(*z);
        ASSERT_TRUE(obsah.ok()) << obsah.chyba();
        EXPECT_EQ(obsah.hodnota(), test::citaj_subor(s.path())) << kluc;
        // The packed bytes must be fewer than the stated unpacked length, so each file really is
        // stored compressed.
        EXPECT_LT(z->zabalene.size(), z->dlzka) << kluc;
    }
    // Each file on disk was found above; an equal count means no extra entry is embedded either.
    EXPECT_EQ(pf::zdroje_stranky().size(), pocet);
    // The empty key and "/" both give the very same entry as "/index.html" (pointers are
    // compared).
    EXPECT_EQ(pf::najdi_zdroj(""), pf::najdi_zdroj("/index.html"));
    EXPECT_EQ(pf::najdi_zdroj("/"), pf::najdi_zdroj("/index.html"));
    // Lookup is exact: no added leading slash, no folder names, no ".." folding, no case folding,
    // no near-miss extension.
    for (const char* nie : {"/index.htm", "index.html", "/assets", "/assets/", "/../index.html", "/INDEX.HTML"})
        EXPECT_EQ(pf::najdi_zdroj(nie), nullptr) << nie;
    // The window icon: PNGs of 16 to 256 pixels, smallest first (GTK on X11 drops a larger one).
    std::vector<uint32_t> velkosti;
    for (std::string_view png : pf::ikony_png()) {
        // More than 24 bytes, so the width and height read at offsets 16 to 23 exist.
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(1, 3), "PNG");
        const auto bajt = [&](size_t i) { return uint32_t(static_cast<unsigned char>(png[i])); };
        // PNG stores the IHDR width big-endian at offset 16 and the height at 20; bytes 00 00 01
        // 00 give 256.
        const uint32_t sirka = bajt(16) << 24 | bajt(17) << 16 | bajt(18) << 8 | bajt(19);
        const uint32_t vyska = bajt(20) << 24 | bajt(21) << 16 | bajt(22) << 8 | bajt(23);
        EXPECT_EQ(sirka, vyska);
        velkosti.push_back(sirka);
    }
    // The order is checked as well as the sizes.
    EXPECT_EQ(velkosti, (std::vector<uint32_t>{16, 22, 24, 32, 48, 64, 128, 256}));
}

TEST(Zdroje, PoskodenySuborSaNerozbali) {
    // Bytes that are not brotli must fail, and the message names the key.
    const pf::Zdroj zly{"/a.js", "nie je to brotli", 100};
    auto v = pf::rozbal(zly);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), "/a.js: the embedded file is damaged");
    // The right bytes, but not the announced length.
    const pf::Zdroj* index = pf::najdi_zdroj("/index.html");
    ASSERT_NE(index, nullptr);
    // Valid packed bytes with a length one too large must fail, so the unpacked size is checked
    // against dlzka.
    pf::Zdroj kratky{index->kluc, index->zabalene, index->dlzka + 1};
    EXPECT_FALSE(pf::rozbal(kratky).ok());
}

TEST(Zdroje, TypyObsahu) {
    const std::pair<const char*, const char*> pripady[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-E9Vw9j0x.js", "text/javascript; charset=utf-8"},
        {"/assets/index-CP5ClRhd.css", "text/css; charset=utf-8"},
        {"/a.svg", "image/svg+xml"},
        {"/a.png", "image/png"},
        {"/a.woff2", "font/woff2"},
        {"/a.json", "application/json"},
        {"/bez-pripony", "application/octet-stream"},
        {"/priecinok.js/subor", "application/octet-stream"},
        {"/a.HTML", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    // The type comes from the suffix of the last path segment only and is case-sensitive:
    // "/priecinok.js/subor" and "/a.HTML" fall to octet-stream.
    for (const auto& [cesta, typ] : pripady) EXPECT_EQ(pf::typ_obsahu(cesta), typ) << cesta;
}

TEST(Zdroje, PolitikaPovoliLenVlastnyZdroj) {
    std::string p = pf::politika_obsahu("tarvenida:");
    // rfind at position 0 checks a prefix: the policy must open with default-src and script-src,
    // both set to the given scheme.
    EXPECT_EQ(p.rfind("default-src tarvenida:; script-src tarvenida:;", 0), 0u) << p;
    EXPECT_NE(p.find("connect-src tarvenida:;"), std::string::npos);
    EXPECT_NE(p.find("object-src 'none'"), std::string::npos);
    // No "http" anywhere, so neither http nor https sources are allowed.
    EXPECT_EQ(p.find("http"), std::string::npos);
    EXPECT_EQ(p.find("unsafe-eval"), std::string::npos);
}

TEST(Konfiguracia, IdentitaAOkno) {
    KonfiguraciaAppky k = kontext_appky();
    EXPECT_EQ(k.nazov, "Tarvenida");
    EXPECT_EQ(k.verzia, "0.7.2");
    EXPECT_EQ(k.identifikator, "com.tarvenida.app");
    EXPECT_EQ(k.popis, "Tarvenida — správca prenosov: FTP, FTPS, SFTP");
    EXPECT_EQ(k.okno.oznacenie, "main");
    EXPECT_EQ(k.okno.obsah, "index.html");
    EXPECT_EQ(k.okno.titulok, "Tarvenida");
    EXPECT_EQ(std::make_pair(k.okno.sirka, k.okno.vyska), std::make_pair(1180, 760));
    EXPECT_EQ(std::make_pair(k.okno.min_sirka, k.okno.min_vyska), std::make_pair(860, 560));
    // Only name, version and identifier reach the page; the description and window settings do
    // not.
    EXPECT_EQ(pf::info_aplikacie(k), Json({{"nazov", "Tarvenida"}, {"verzia", "0.7.2"}, {"identifikator", "com.tarvenida.app"}}));
}

TEST(Volania, AdresyLenPovolenychSchem) {
    const KonfiguraciaAppky k = kontext_appky();
    // The scheme is matched without regard to case (HTTP passes); a bare scheme, an empty or
    // spaced scheme, and a line break anywhere in the address are refused.
    const std::pair<const char*, bool> pripady[] = {
        {"https://narimo.sk/", true},
        {"HTTP://example.com", true},
        {"mailto:podpora@tarvenida.sk", true},
        {"tel:+421900000000", true},
        {"shareddocuments:///x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"tarvenida://localhost/index.html", false},
        {"/etc/passwd", false},
        {"https", false},
        {":https", false},
        {"ht tps://x", false},
        {"https://x\n--flag", false},
        {"", false},
    };
    for (const auto& [url, ok] : pripady) {
        auto v = pf::over_url(k, url);
        EXPECT_EQ(v.ok(), ok) << url;
        if (!ok) {
            // A refusal quotes the address exactly as given.
            EXPECT_EQ(v.chyba(), "url " + std::string(url) + " not allowed");
        }
    }
}

// The page gets an error's values beside its text, and only those that are set.
TEST(Volania, OdpovedStrankeNesieHodnotyChyby) {
    // Checks a rewrite of `cesta` against one lock key in host "h"; the cases below show
    // "vzd-s:h:/a" on "/a" giving a file lock and "vzd:h:/a" on "/a/b" giving a folder lock.
    const auto zamok = [](const std::string& kluc, const std::string& cesta) {
        return skontroluj_zamok({kluc}, RozsahZamkov{"h"}, Ukon::prepis(), cesta).chyba_hodnota();
    };
    // The numeric code 550 is not written out; druh always is, zamok only for lock errors, and
    // kluc only for a changed server key, whose host and port stay out.
    const std::pair<Vysledok<Json>, const char*> pripady[] = {
        {Json(1), R"({"ok":true,"hodnota":1})"},
        {chyba("Permission denied", DruhChyby::odmietnute, 550),
         R"({"ok":false,"chyba":"Permission denied","druh":"odmietnute"})"},
        {zamok("vzd-s:h:/a", "/a"),
         R"j({"ok":false,"chyba":"Zamknutý súbor /a — neprepíšem ho (odomkni ho vo Tarvenidi)","druh":"zamok","zamok":"subor"})j"},
        {chyba_cesty("/Zamknutý súbor", zamok("vzd:h:/a", "/a/b")),
         R"j({"ok":false,"chyba":"/Zamknutý súbor: Zamknutý priečinok /a — neprepíšem ho (odomkni ho vo Tarvenidi)","druh":"zamok","zamok":"priecinok"})j"},
        {chyba_zmeneneho_kluca("SHA256:a", "SHA256:b", "h", 22, "Iný | kľúč."),
         R"({"ok":false,"chyba":"ODTLACOK_ZMENENY|SHA256:a|SHA256:b|Iný | kľúč.","druh":"zmeneny_kluc_servera",)"
         R"("kluc":{"ulozeny":"SHA256:a","ponuknuty":"SHA256:b","sprava":"Iný | kľúč."}})"},
    };
    for (const auto& [v, ocakavane] : pripady) {
        // The serialized text is compared whole, so key order and escaping are part of the check.
        EXPECT_EQ(zapis(pf::odpoved_stranke(v)), ocakavane);
    }
}

TEST(Volania, MoznostiDialogu) {
    // The page's English keys are mapped onto the dialog options.
    auto m = pf::citaj_moznosti_dialogu(
        Json::parse(R"({"title":"Obnoviť zo zálohy","multiple":true,"directory":false,"defaultPath":"/tmp/z.json",
                        "filters":[{"name":"Záloha","extensions":["json","tarvenida"]}]})"));
    ASSERT_TRUE(m.ok()) << m.chyba();
    EXPECT_EQ(m->titulok, "Obnoviť zo zálohy");
    EXPECT_TRUE(m->viac);
    EXPECT_FALSE(m->priecinok);
    EXPECT_EQ(m->predvolena_cesta, "/tmp/z.json");
    ASSERT_EQ(m->filtre.size(), 1u);
    EXPECT_EQ(m->filtre[0].nazov, "Záloha");
    EXPECT_EQ(m->filtre[0].pripony, (std::vector<std::string>{"json", "tarvenida"}));

    // Each wrongly typed field gets its own message; an array instead of an object is refused
    // before any field is read.
    const std::pair<const char*, const char*> chybne[] = {
        {"[]", "dialog options must be an object"},
        {R"({"title":1})", "dialog option title must be a string"},
        {R"({"multiple":"ano"})", "dialog option multiple must be a boolean"},
        {R"({"directory":1})", "dialog option directory must be a boolean"},
        {R"({"filters":{}})", "dialog option filters must be a list"},
        {R"({"filters":[1]})", "a dialog filter must be an object"},
        {R"({"filters":[{"name":"x"}]})", "a dialog filter needs a list of extensions"},
        {R"({"filters":[{"name":"x","extensions":[1]}]})", "a filter extension must be a string"},
    };
    for (const auto& [vstup, text] : chybne) {
        auto v = pf::citaj_moznosti_dialogu(Json::parse(vstup));
        ASSERT_FALSE(v.ok()) << vstup;
        EXPECT_EQ(v.chyba(), text) << vstup;
    }
    // Null options and a null field count as absent, and unknown keys are ignored.
    EXPECT_TRUE(pf::citaj_moznosti_dialogu(Json(nullptr)).ok());
    EXPECT_TRUE(pf::citaj_moznosti_dialogu(Json::parse(R"({"title":null,"extra":1})")).ok());
}

TEST(Presun, CestyZoZoznamuUri) {
    // Lines may end in CRLF, LF or nothing; "#" lines are comments; percent escapes are decoded,
    // so %C5%BE gives "ž" and %FF a raw byte.
    const std::pair<const char*, std::vector<std::string>> pripady[] = {
        {"file:///tmp/a.txt\r\n", {"/tmp/a.txt"}},
        {"file:///tmp/a%20b.txt\r\nfile:///tmp/%C5%BE\r\n", {"/tmp/a b.txt", "/tmp/ž"}},
        {"# komentár\r\nfile:///x", {"/x"}},
        {"file://localhost/x\n", {"/x"}},
        {"file://iny-stroj/x\r\n", {}},
        {"https://example.com/a\r\nfile:///b\r\n", {"/b"}},
        {"file:///a%00b\r\n", {}},
        {"\r\n\r\n", {}},
        {"", {}},
        {"file:///bez-konca", {"/bez-konca"}},
        // Read by the program's one reader of file addresses: every local form, the host in any case.
        {"file:/bez-hostitela\r\nfile://LOCALHOST/velky\r\n", {"/bez-hostitela", "/velky"}},
        {"file:///a%FF\r\n", {"/a\xFF"}},
        // An address that names no path is no file to drop.
        {"file://localhost\r\nfile://\r\nfile:///c\r\n", {"/c"}},
        // The scheme in any case; a query or a fragment makes no file of it.
        {"FILE:///d\r\nfile:///e?x=1\r\nfile:///f#g\r\nfile:///h%3Fi%23j\r\n", {"/d", "/h?i#j"}},
    };
    // Lines that yield no path are skipped, so one bad address leaves the others.
    for (const auto& [zoznam, cesty] : pripady) EXPECT_EQ(pf::cesty_z_uri_zoznamu(zoznam), cesty) << zoznam;
}

TEST(Presun, UdalostiFaz) {
    using F = pf::FazaPresunu;
    std::vector<std::string> c{"/a"};
    // Enter and drop carry the paths, over only the position, leave neither; whole coordinates are
    // written as floats, 1 as 1.0.
    EXPECT_EQ(zapis(pf::udalost_presunu(F::vstup, c, 1, 2)), R"({"type":"enter","paths":["/a"],"position":{"x":1.0,"y":2.0}})");
    EXPECT_EQ(zapis(pf::udalost_presunu(F::nad, c, 3, 4)), R"({"type":"over","position":{"x":3.0,"y":4.0}})");
    EXPECT_EQ(zapis(pf::udalost_presunu(F::pustenie, c, 3, 4)), R"({"type":"drop","paths":["/a"],"position":{"x":3.0,"y":4.0}})");
    EXPECT_EQ(zapis(pf::udalost_presunu(F::odchod, c, 3, 4)), R"({"type":"leave"})");
}

// With nobody running the main loop the routine runs at once on the caller's thread.
TEST(HlavneVlakno, BezSluckyBeziHned) {
    auto ja = std::this_thread::get_id();
    // The test thread owns no running loop here, so the routine's value is this thread's own id.
    EXPECT_EQ(pf::na_hlavnom_vlakne([] { return std::this_thread::get_id(); }), ja);
}

// With the loop running, a worker's routine runs on the loop's thread and the worker waits
// for its value; the loop's own thread never waits on itself; exceptions come back.
TEST(HlavneVlakno, PracovnikCakaNaSlucku) {
    // A loop on the default context (nullptr), run below by this test thread, which makes it the
    // thread the routines must reach.
    GMainLoop* slucka = g_main_loop_new(nullptr, FALSE);
    auto hlavne = std::this_thread::get_id();
    std::atomic<bool> hotovo{false};
    std::thread::id kde_bezalo, kde_vnorene;
    int hodnota = 0;
    bool vynimka = false;
    // The worker starts once the loop runs: before that, the context is free and a worker
    // that took it first would rightly run its routine itself.
    std::thread pracovnik;
    // Runs on the worker: one routine that returns a value, then one that throws, then it stops
    // the loop.
    auto prace = [&] {
        // The worker blocks here until the loop's thread has run the routine and handed back 42.
        hodnota = pf::na_hlavnom_vlakne([&] {
            kde_bezalo = std::this_thread::get_id();
            // Called again from the loop's own thread: runs at once.
            kde_vnorene = pf::na_hlavnom_vlakne([] { return std::this_thread::get_id(); });
            return 42;
        });
        try {
            // The exception is thrown on the loop's thread and must surface here, on the worker
            // that asked.
            pf::na_hlavnom_vlakne([] { throw std::runtime_error("zlyhanie"); });
        } catch (const std::runtime_error& e) {
            vynimka = std::string(e.what()) == "zlyhanie";
        }
        hotovo = true;
        // Quitting from the worker is what makes g_main_loop_run below return; without it the test
        // would hang.
        g_main_loop_quit(slucka);
    };
    std::function<void()> zacni = [&] { pracovnik = std::thread(prace); };
    // The idle source fires only once g_main_loop_run is dispatching, so the worker starts with
    // the loop already running; zacni is passed by address and stays alive until after the run
    // returns.
    g_idle_add_once([](gpointer z) { (*static_cast<std::function<void()>*>(z))(); }, &zacni);
    g_main_loop_run(slucka);
    // Joined before the loop is freed and before the results are read, so every write the worker
    // made is seen.
    pracovnik.join();
    g_main_loop_unref(slucka);
    EXPECT_TRUE(hotovo);
    EXPECT_EQ(hodnota, 42);
    // The routine ran on the test thread, which is the one running the loop.
    EXPECT_EQ(kde_bezalo, hlavne);
    EXPECT_EQ(kde_vnorene, hlavne);
    EXPECT_TRUE(vynimka);
}

}  // namespace
