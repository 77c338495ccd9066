// The Claude read and cleaning tools on the rule's connection, in process, against vsftpd
// (FTP), pure-ftpd and ProFTPD (FTPS) and OpenSSH (SFTP) on 127.0.0.1: what they show, what they refuse,
// and what cleaning leaves on the server's disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "appka/lib.h"
#include "docasny_mount.h"
#include "claude/cesty_pravidla.h"
#include "claude/dennik.h"
#include "claude/pristup.h"
#include "claude/spustac.h"
#include "claude/nastroje.h"
#include "claude/pripojenie_pristupu.h"
#include "claude/tabulka_nastrojov.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "premenne_servera.h"
#include "spojenia/spojenie.h"
#include "udaje/profily.h"
#include "udaje/zamky.h"

using namespace tarvenida;
namespace fs = std::filesystem;

namespace {

struct Server {
    std::string meno, protokol;
    uint16_t port = 0;
    std::string pouzivatel, heslo;
    fs::path domov;
};

Server server(const std::string& meno) {
    Server s;
    s.meno = meno;
    if (meno == "sftp") {
        s.protokol = "sftp";
        s.port = uint16_t(std::stoi(test::povinna_premenna("TARVENIDA_SSHD_PORT")));
        s.pouzivatel = test::povinna_premenna("TARVENIDA_SFTP_USER");
        s.heslo = test::povinna_premenna("TARVENIDA_SFTP_HESLO");
        s.domov = test::povinna_premenna("TARVENIDA_SFTP_HOME");
        return s;
    }
    s.protokol = meno.ends_with("-ftps") ? "ftps" : "ftp";
    s.port = uint16_t(std::stoi(test::povinna_premenna(meno == "pureftpd-ftps"   ? "TARVENIDA_PUREFTPD_PORT"
                                                       : meno == "proftpd-ftps" ? "TARVENIDA_PROFTPD_PORT"
                                                                                : "TARVENIDA_VSFTPD_PORT")));
    s.pouzivatel = test::povinna_premenna("TARVENIDA_FTP_USER");
    s.heslo = test::povinna_premenna("TARVENIDA_FTP_HESLO");
    s.domov = test::povinna_premenna("TARVENIDA_FTP_HOME");
    return s;
}

size_t pocet_spojeni() {
    std::lock_guard z(stav().spojenia_zamok);
    return stav().spojenia.size();
}

class Nastroje : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        static std::once_flag raz;
        std::call_once(raz, [] {
            spravuj_stav(std::make_unique<Stav>());
            stav().nastav_hlasenie([](uint32_t, const ZmenaSpojenia&) {});
            Casovanie c = casovanie();
            c.odstup = Trvanie::zero();
            c.pauzy = {Trvanie::zero(), Trvanie::zero(), Trvanie::zero(), Trvanie::zero()};
            nastav_casovanie(c);
        });
    }
    static void TearDownTestSuite() {
        std::vector<uint32_t> ids;
        {
            std::lock_guard z(stav().spojenia_zamok);
            for (const auto& [i, e] : stav().spojenia) ids.push_back(i);
        }
        for (uint32_t i : ids) odpoj(stav(), i);
    }

    void SetUp() override {
        srv = server(GetParam());
        ASSERT_FALSE(HasFailure());
        zaregistruj_profily();
        domov.emplace();
        cert.emplace("SSL_CERT_FILE", srv.protokol == "sftp" ? nullptr : test::povinna_premenna("TARVENIDA_FTP_CERT").c_str());
        platforma::nastav_klucenku(platforma::suborova_klucenka(domov->cesta() / "trezor.json"));
        ASSERT_TRUE(platforma::klucenka().uloz("tarvenida", "p-" + srv.meno, srv.heslo).ok());
        ASSERT_TRUE(uloz_zamky({}).ok());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string meno = std::string("nastroje-") + info->name() + "-" + std::to_string(getpid());
        for (auto& c : meno)
            if (c == '/') c = '_';
        koren = srv.domov / meno;
        fs::remove_all(koren);
        fs::create_directories(koren);
        vonku = fs::path("/tmp") / (meno + "-vonku");
        fs::remove_all(vonku);
        fs::create_directories(vonku);
        test::zapis_subor(vonku / "nedotknutelny.txt", "mimo koreňa");

        pravidlo.profil_id = "p-" + srv.meno;
        pravidlo.nazov = "Web " + srv.meno;
        pravidlo.protokol = srv.protokol;
        pravidlo.host = "127.0.0.1";
        pravidlo.port = srv.port;
        pravidlo.pouzivatel = srv.pouzivatel;
        pravidlo.koren = koren.string();
        pravidlo.zapis = true;
        pravidlo.cistenie = true;
        pravidlo.chranene = {"config.php"};
        pravidlo.tajne = {"*.key"};
        pravidlo.cistitelne = {"/temp/cache/"};
        pravidlo.zapnuty = true;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(koren, ec);
        fs::remove_all(vonku, ec);
    }
    // Everything under the root belongs to the server's user, as files it wrote itself.
    // So is the folder outside it: a delete that strayed there would succeed.
    void daj_serveru() {
        test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", koren.string(), vonku.string()});
    }

    // A tool as the runner calls it: its path checked under the rule, then its body.
    Vysledok<std::string> nastroj(const char* meno, const Pristup& p, const JsonMapa& arg) {
        return vykonaj_telo(*najdi_nastroj(meno), prostredie, &p, arg, akcia);
    }
    Vysledok<std::string> zoznam(const std::string& cesta) {
        return nastroj("ftp_zoznam", pravidlo, JsonMapa{{"cesta", cesta}});
    }
    Vysledok<std::string> citaj(JsonMapa arg) { return nastroj("ftp_citaj", pravidlo, arg); }
    Vysledok<std::string> vycisti(const std::string& cesta) {
        return nastroj("ftp_vycisti_cache", pravidlo, JsonMapa{{"cesta", cesta}});
    }

    Server srv;
    std::optional<test::DocasnyDomov> domov;
    std::optional<test::Premenna> cert;
    fs::path koren, vonku;
    Pristup pravidlo;
    Akcia akcia;
    ProstredieNastroja prostredie{stav(), [](const Akcia&) {}};
};

TEST_P(Nastroje, ZoznamSoZnackami) {
    fs::create_directories(koren / "app" / "sub");
    test::zapis_subor(koren / "app" / "index.php", "<?php echo 1;");
    test::zapis_subor(koren / "app" / "config.php", "<?php $db = 1;");
    test::zapis_subor(koren / "app" / "server.key", "tajné");
    test::zapis_subor(koren / "app" / "zamknuty.txt", "z");
    fs::create_symlink(vonku, koren / "app" / "ven");
    daj_serveru();
    ASSERT_TRUE(uloz_zamky({"vzd-s:127.0.0.1:" + (koren / "app" / "zamknuty.txt").string(),
                            "vzd:other-host:" + koren.string()})
                    .ok());

    auto v = zoznam("app");
    ASSERT_TRUE(v.ok()) << v.chyba();
    std::istringstream r(*v);
    std::vector<std::string> riadky;
    for (std::string l; std::getline(r, l);) riadky.push_back(l);
    ASSERT_EQ(riadky.size(), 7u) << *v;
    EXPECT_EQ(riadky[0], (koren / "app").string() + " (6 položiek)");
    EXPECT_EQ(riadky[1], "d  sub/");
    EXPECT_TRUE(riadky[2].starts_with("f  config.php  14 B  2")) << riadky[2];
    EXPECT_TRUE(riadky[2].ends_with("  [chránené]")) << riadky[2];
    EXPECT_TRUE(riadky[3].starts_with("f  index.php  13 B  ")) << riadky[3];
    EXPECT_TRUE(riadky[4].ends_with("  [tajné]")) << riadky[4];
    EXPECT_TRUE(riadky[5].find("ven") != std::string::npos && riadky[5].ends_with("  [odkaz]")) << riadky[5];
    EXPECT_TRUE(riadky[6].ends_with("  [zamknuté vo Tarvenidi]")) << riadky[6];

    // The same folder by its absolute path, and the root itself.
    auto abs = zoznam(" " + (koren / "app").string() + "/ ");
    ASSERT_TRUE(abs.ok()) << abs.chyba();
    EXPECT_EQ(*abs, *v);
    auto k = zoznam("");
    ASSERT_TRUE(k.ok()) << k.chyba();
    EXPECT_EQ(*k, koren.string() + " (1 položiek)\nd  app/\n");
}

TEST_P(Nastroje, OdmietnutiaMimoKorena) {
    fs::create_directories(koren / "app");
    test::zapis_subor(koren / "app" / "a.txt", "a");
    test::zapis_subor(koren / "app" / "x.key", "k");
    fs::create_symlink(vonku, koren / "ven");
    daj_serveru();
    const std::string k = koren.string();
    struct Pripad {
        std::string cesta, chyba;
    };
    const Pripad pripady[] = {
        {"../", "cesta nesmie obsahovať ..: ../"},
        {"app/../../x", "cesta nesmie obsahovať ..: app/../../x"},
        {"/etc", "/etc je mimo povoleného koreňa " + k},
        {k + "2/a", k + "2/a je mimo povoleného koreňa " + k},
        {"ven", "ven je symbolický odkaz — cez odkazy nejdem (mohol by viesť mimo koreňa)"},
        {"ven/nedotknutelny.txt", "ven je symbolický odkaz — cez odkazy nejdem (mohol by viesť mimo koreňa)"},
        {"app\nb", "cesta obsahuje nepovolený znak (riadiaci znak alebo \\): app\\nb"},
        {"app/x.key", "app/x.key je tajné (vzor „*.key“)"},
        {"nie", "nie neexistuje"},
        {"app/a.txt", "app/a.txt je súbor — na obsah použi ftp_citaj"},
        {"app/a.txt/b", "app/a.txt nie je priečinok"},
    };
    for (const auto& p : pripady) {
        auto v = zoznam(p.cesta);
        ASSERT_FALSE(v.ok()) << p.cesta << " → " << *v;
        EXPECT_EQ(v.chyba(), p.chyba) << p.cesta;
    }
    auto c = citaj({{"cesta", "ven/nedotknutelny.txt"}});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.chyba(), "ven je symbolický odkaz — cez odkazy nejdem (mohol by viesť mimo koreňa)");
    c = citaj({{"cesta", "app/x.key"}});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.chyba(), "app/x.key je tajné (vzor „*.key“) — nečítam");
    c = citaj({{"cesta", "app"}});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.chyba(), "app je priečinok — použi ftp_zoznam");
    c = citaj({{"cesta", ""}});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.chyba(), "zadaj súbor");
}

TEST_P(Nastroje, CitanieZaciatkuAKonca) {
    std::string sto;
    for (int i = 0; i < 100; ++i) sto += char('a' + i % 26);
    test::zapis_subor(koren / "sto.txt", sto);
    test::zapis_subor(koren / "prazdny.txt", "");
    std::string bin(9000, 'x');
    bin[7999] = '\0';
    test::zapis_subor(koren / "bin.dat", bin);
    std::string neskor(9000, 'x');
    neskor[8000] = '\0';
    test::zapis_subor(koren / "neskor.dat", neskor);
    test::zapis_subor(koren / "utf.txt", "ščťž\x1b[2Jkoniec\n");
    daj_serveru();

    auto v = citaj({{"cesta", "sto.txt"}, {"max_bajtov", 30}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, "sto.txt · 100 B · posledných 30 B (od bajtu 70)\n---\n" + sto.substr(70));
    v = citaj({{"cesta", "sto.txt"}, {"max_bajtov", 30}, {"cast", "zaciatok"}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, "sto.txt · 100 B · prvých 30 B\n---\n" + sto.substr(0, 30));
    v = citaj({{"cesta", "sto.txt"}, {"max_bajtov", 200}, {"cast", "koniec"}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, "sto.txt · 100 B\n---\n" + sto);
    // An integer with a fraction of zero is that integer; 0 bytes read nothing and tell the size.
    v = citaj({{"cesta", "sto.txt"}, {"max_bajtov", 30.0}, {"cast", "zaciatok"}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, "sto.txt · 100 B · prvých 30 B\n---\n" + sto.substr(0, 30));
    v = citaj({{"cesta", "sto.txt"}, {"max_bajtov", 0}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, "sto.txt · 100 B · posledných 0 B (od bajtu 100)\n---\n");
    v = citaj({{"cesta", "sto.txt"}, {"max_bajtov", 0}, {"cast", "zaciatok"}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, "sto.txt · 100 B · prvých 0 B\n---\n");
    v = citaj({{"cesta", "prazdny.txt"}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, "prazdny.txt · 0 B\n---\n");
    v = citaj({{"cesta", "bin.dat"}});
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), "bin.dat vyzerá ako binárny súbor (9000 B) — ftp_citaj je na text");
    v = citaj({{"cesta", "neskor.dat"}, {"cast", "zaciatok"}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    // A read from the end that starts inside a character shows the replacement character;
    // an escape sequence in the content is shown, not passed on.
    v = citaj({{"cesta", "utf.txt"}, {"max_bajtov", 16}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, "utf.txt · 19 B · posledných 16 B (od bajtu 3)\n---\n\xef\xbf\xbd" "ťž\\u{1b}[2Jkoniec\n");
}

TEST_P(Nastroje, CistenieSetriOdkazyChraneneAZamknute) {
    const fs::path cache = koren / "temp" / "cache";
    fs::create_directories(cache / "a" / "b" / "c");
    fs::create_directories(cache / "zamknuty");
    fs::create_directories(cache / "s-chranenym");
    test::zapis_subor(cache / "1.tmp", "1");
    test::zapis_subor(cache / "a" / "2.tmp", "2");
    test::zapis_subor(cache / "a" / "b" / "c" / "3.tmp", "3");
    test::zapis_subor(cache / "zamknuty" / "4.tmp", "4");
    test::zapis_subor(cache / "s-chranenym" / "config.php", "5");
    test::zapis_subor(cache / "s-chranenym" / "server.key", "tajné");
    test::zapis_subor(cache / "zamknuty-subor.tmp", "6");
    fs::create_symlink(vonku, cache / "ven");
    test::zapis_subor(koren / "temp" / "mimo-cache.txt", "ostane");
    daj_serveru();
    ASSERT_TRUE(uloz_zamky({"vzd:127.0.0.1:" + (cache / "zamknuty").string(),
                            "vzd-s:127.0.0.1:" + (cache / "zamknuty-subor.tmp").string()})
                    .ok());

    auto v = vycisti("temp/cache/");
    ASSERT_TRUE(v.ok()) << v.chyba();
    auto r = JsonMapa::parse(*v);
    EXPECT_EQ(r["priecinok"], "temp/cache");
    EXPECT_EQ(r["zmazane_subory"], 3) << *v;
    EXPECT_EQ(r["zmazane_priecinky"], 3) << *v;  // a/b/c, a/b, a
    EXPECT_EQ(r["chyby"], JsonMapa::array()) << *v;
    std::set<std::string> preskocene(r["preskocene"].begin(), r["preskocene"].end());
    EXPECT_EQ(preskocene, (std::set<std::string>{"temp/cache/ven (odkaz)", "temp/cache/s-chranenym/config.php (chránené)",
                                                  "temp/cache/s-chranenym/server.key (tajné)",
                                                  "temp/cache/zamknuty (zamknuté vo Tarvenidi)",
                                                  "temp/cache/zamknuty-subor.tmp (zamknuté vo Tarvenidi)"}))
        << *v;

    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_FALSE(fs::exists(cache / "a"));
    EXPECT_FALSE(fs::exists(cache / "1.tmp"));
    EXPECT_TRUE(fs::exists(cache / "zamknuty" / "4.tmp"));
    EXPECT_TRUE(fs::exists(cache / "zamknuty-subor.tmp"));
    EXPECT_TRUE(fs::exists(cache / "s-chranenym" / "config.php"));
    EXPECT_TRUE(fs::is_symlink(cache / "ven"));
    EXPECT_EQ(test::citaj_subor(vonku / "nedotknutelny.txt"), "mimo koreňa");
    EXPECT_TRUE(fs::exists(koren / "temp" / "mimo-cache.txt"));
}

// A cache folder whose only links dangle (ProFTPD leaves such links out of its machine
// listing): the listing counts them, and cleaning names each and leaves it with its folder.
TEST_P(Nastroje, CistenieAZoznamVidiaOdkazyBezCiela) {
    const fs::path cache = koren / "temp" / "cache";
    fs::create_directories(cache / "d");
    test::zapis_subor(cache / "1.tmp", "1");
    fs::create_symlink("nikde", cache / "mrtvy");
    fs::create_symlink("nikde", cache / "d" / "mrtvy2");
    daj_serveru();
    test::spusti_proces({"/bin/chown", "-h", srv.pouzivatel + ":", (cache / "mrtvy").string(), (cache / "d" / "mrtvy2").string()});
    auto z = zoznam("temp/cache");
    ASSERT_TRUE(z.ok()) << z.chyba();
    EXPECT_NE(z->find("mrtvy"), std::string::npos) << *z;
    EXPECT_NE(z->find(" (3 položiek)\n"), std::string::npos) << *z;
    auto v = vycisti("temp/cache");
    ASSERT_TRUE(v.ok()) << v.chyba();
    auto r = JsonMapa::parse(*v);
    EXPECT_EQ(r["zmazane_subory"], 1) << *v;
    EXPECT_EQ(r["zmazane_priecinky"], 0) << *v;
    EXPECT_EQ(r["chyby"], JsonMapa::array()) << *v;
    std::set<std::string> preskocene(r["preskocene"].begin(), r["preskocene"].end());
    EXPECT_EQ(preskocene, (std::set<std::string>{"temp/cache/mrtvy (odkaz)", "temp/cache/d/mrtvy2 (odkaz)"})) << *v;
    EXPECT_TRUE(fs::is_symlink(cache / "mrtvy"));
    EXPECT_TRUE(fs::is_symlink(cache / "d" / "mrtvy2"));
}

// Names with a blank at one end beside their trimmed twin a.txt (and a cleanable folder cache
// beside its twins): the listing marks each as a name Claude can't address, and naming one to
// read, to upload onto or to clean is refused; the twin and the named entry stay as they were.
TEST_P(Nastroje, PrazdnyZnakNaKrajiNazvu) {
    struct Pripad {
        std::string pred, za;  // the blank before or after the name
        std::string v_texte;   // the name as the refusal shows it, for a.txt
    };
    const Pripad pripady[] = {
        {"", " ", "a.txt "},
        {"", "\u00a0", "a.txt\\u{a0}"},
        {"\u3000", "", "\\u{3000}a.txt"},
        {"", "\t", "a.txt\\t"},
    };
    std::map<std::string, std::string> povodne;  // relative path -> content
    auto zapis = [&](const std::string& rel, const std::string& obsah) {
        test::zapis_subor(koren / rel, obsah);
        povodne[rel] = obsah;
    };
    zapis("a.txt", "dvojča 8");
    fs::create_directories(koren / "cache");
    zapis("cache/x.tmp", "x");
    for (size_t i = 0; i < std::size(pripady); ++i) {
        const auto& p = pripady[i];
        zapis(p.pred + "a.txt" + p.za, "vlastný " + std::to_string(i));
        fs::create_directories(koren / (p.pred + "cache" + p.za));
        zapis(p.pred + "cache" + p.za + "/x.tmp", "x " + std::to_string(i));
    }
    daj_serveru();
    test::zapis_subor(vonku / "novy.txt", "nový obsah");
    pravidlo.cistitelne = {"cache"};

    auto v = zoznam("");
    ASSERT_TRUE(v.ok()) << v.chyba();
    const std::string znacka = "  [" + std::string(TEXT_PRAZDNEHO_OKRAJA) + "]";
    for (const auto& p : pripady) {
        // pure-ftpd leaves names holding a control character out of its listings.
        if (p.za == "\t" && srv.meno == "pureftpd-ftps") continue;
        const std::string subor = bezpecny_nazov(p.pred + "a.txt" + p.za);
        const std::string priecinok = bezpecny_nazov(p.pred + "cache" + p.za);
        EXPECT_NE(v->find("\nf  " + subor + "  "), std::string::npos) << *v;
        EXPECT_NE(v->find("\nd  " + priecinok + "/" + znacka + "\n"), std::string::npos) << *v;
        const size_t riadok = v->find("\nf  " + subor + "  ");
        if (riadok != std::string::npos)
            EXPECT_EQ(v->substr(riadok + 1, v->find('\n', riadok + 1) - riadok - 1).ends_with(znacka), true) << *v;
    }
    EXPECT_EQ(v->find("d  cache/  ["), std::string::npos) << *v;

    for (size_t i = 0; i < std::size(pripady); ++i) {
        const auto& p = pripady[i];
        const std::string meno = p.pred + "a.txt" + p.za;
        const std::string odmietnutie = "„" + p.v_texte + "“: " + std::string(TEXT_PRAZDNEHO_OKRAJA);
        auto c = citaj({{"cesta", meno}});
        ASSERT_FALSE(c.ok()) << *c;
        EXPECT_EQ(c.chyba(), odmietnutie);
        // Below the root a leading blank is inside the path: that name exactly, or a refusal.
        c = citaj({{"cesta", koren.string() + "/" + meno}});
        if (c.ok()) EXPECT_TRUE(c->ends_with("\n---\nvlastný " + std::to_string(i))) << *c;
        auto n = nastroj("ftp_nahraj", pravidlo, {{"lokalna", (vonku / "novy.txt").string()}, {"vzdialena", meno}});
        ASSERT_FALSE(n.ok()) << *n;
        EXPECT_EQ(n.chyba(), odmietnutie);
        auto m = vycisti(p.pred + "cache" + p.za);
        EXPECT_FALSE(m.ok()) << *m;
    }
    std::map<std::string, std::string> teraz;
    for (const auto& e : fs::recursive_directory_iterator(koren))
        if (e.is_regular_file()) teraz[fs::relative(e.path(), koren).string()] = test::citaj_subor(e.path());
    EXPECT_EQ(teraz, povodne);
}

// Inside a folder a blank in front of a name is inside the path Claude gives ("app/ lead.txt"),
// not at its end: the listing leaves such an entry unmarked and reading it by that path reads
// that very file, not its twin without the blank. A blank at a name's end stays marked there too.
TEST_P(Nastroje, PrazdnyZnakPredNazvomVPriecinku) {
    fs::create_directories(koren / "app");
    const std::pair<std::string, bool> mena[] = {
        {" lead.txt", false},
        {"\u3000lead.txt", false},
        {"\u00a0lead.txt", false},
        {"lead.txt ", true},
    };
    test::zapis_subor(koren / "app" / "lead.txt", "dvojča");
    for (const auto& [meno, oznacene] : mena) test::zapis_subor(koren / "app" / meno, "vlastný " + meno);
    daj_serveru();

    auto v = zoznam("app");
    ASSERT_TRUE(v.ok()) << v.chyba();
    const std::string znacka = "  [" + std::string(TEXT_PRAZDNEHO_OKRAJA) + "]";
    for (const auto& [meno, oznacene] : mena) {
        SCOPED_TRACE(bezpecny_nazov(meno));
        const size_t z = v->find("\nf  " + bezpecny_nazov(meno) + "  ");
        ASSERT_NE(z, std::string::npos) << *v;
        const std::string riadok = v->substr(z + 1, v->find('\n', z + 1) - z - 1);
        EXPECT_EQ(riadok.ends_with(znacka), oznacene) << riadok;
        auto c = citaj({{"cesta", "app/" + meno}});
        EXPECT_EQ(!c.ok(), oznacene) << (c.ok() ? *c : c.chyba());
        if (c.ok()) {
            EXPECT_TRUE(c->ends_with("\n---\nvlastný " + meno)) << *c;
        }
    }
    EXPECT_EQ(test::citaj_subor(koren / "app" / "lead.txt"), "dvojča");
}

// The listing marks as unreachable exactly the names the path rules refuse: a control
// character at the end (U+0085, C1) or inside (U+0001), a backslash. A name that only looks
// odd (a zero-width joiner, a space inside) stays unmarked and can be read.
TEST_P(Nastroje, ZnackaNazvuPodlaPravidielCiest) {
    struct Pripad {
        std::string meno;
        bool odmietnute;
    };
    const Pripad pripady[] = {
        {"nel\u0085", true},
        {"a\x01" "b.txt", true},
        {"a\\b.txt", true},
        {"rodina\u200d.txt", false},
        {"a b.txt", false},
    };
    for (const auto& p : pripady) test::zapis_subor(koren / p.meno, "obsah");
    daj_serveru();

    auto v = zoznam("");
    ASSERT_TRUE(v.ok()) << v.chyba();
    const std::string znacka = "  [" + std::string(TEXT_ZAKAZANEHO_ZNAKU_NAZVU) + "]";
    for (const auto& p : pripady) {
        const size_t riadok = v->find("\nf  " + bezpecny_nazov(p.meno) + "  ");
        // pure-ftpd leaves names holding a control character out of its listings.
        if (riadok == std::string::npos && p.odmietnute && srv.meno == "pureftpd-ftps") continue;
        ASSERT_NE(riadok, std::string::npos) << *v;
        const std::string r = v->substr(riadok + 1, v->find('\n', riadok + 1) - riadok - 1);
        EXPECT_EQ(r.ends_with(znacka), p.odmietnute) << r;
        auto c = citaj({{"cesta", p.meno}});
        EXPECT_EQ(!c.ok(), p.odmietnute) << bezpecny_nazov(p.meno);
        if (!c.ok()) {
            EXPECT_TRUE(c.chyba().starts_with("cesta obsahuje nepovolený znak")) << c.chyba();
        }
    }
}

// A pattern typed in one spelling holds the name in the other: "há.txt" composed (NFC) and
// decomposed (NFD, as files made on a Mac are named). As a secret pattern both files are
// marked and neither is read; as a protected one both are marked and cleaning leaves both.
TEST_P(Nastroje, VzorPlatiPreObaZapisyNazvu) {
    const std::string nfc = "h\u00e1.txt", nfd = "ha\u0301.txt";
    for (const std::string& vzor : {nfc, nfd, std::string("H*\u00c1.TXT")}) {
        fs::remove_all(koren / "app");
        fs::remove_all(koren / "temp");
        fs::create_directories(koren / "app");
        fs::create_directories(koren / "temp" / "cache");
        for (const std::string& m : {nfc, nfd}) {
            test::zapis_subor(koren / "app" / m, "obsah " + m);
            test::zapis_subor(koren / "temp" / "cache" / m, "cache " + m);
        }
        test::zapis_subor(koren / "temp" / "cache" / "ine.tmp", "x");
        daj_serveru();

        pravidlo.tajne = {vzor};
        pravidlo.chranene = {};
        auto v = zoznam("app");
        ASSERT_TRUE(v.ok()) << v.chyba();
        for (const std::string& m : {nfc, nfd}) {
            EXPECT_NE(v->find("f  " + m + "  "), std::string::npos) << *v;
            const size_t r = v->find("f  " + m + "  ");
            if (r != std::string::npos) EXPECT_TRUE(v->substr(r, v->find('\n', r) - r).ends_with("  [tajné]")) << *v;
            auto c = citaj({{"cesta", "app/" + m}});
            ASSERT_FALSE(c.ok()) << vzor << " " << m << ": " << *c;
            EXPECT_EQ(c.chyba(), "app/" + m + " je tajné (vzor „" + vzor + "“) — nečítam");
        }

        pravidlo.tajne = {};
        pravidlo.chranene = {vzor};
        v = zoznam("app");
        ASSERT_TRUE(v.ok()) << v.chyba();
        for (const std::string& m : {nfc, nfd}) {
            const size_t r = v->find("f  " + m + "  ");
            ASSERT_NE(r, std::string::npos) << *v;
            EXPECT_TRUE(v->substr(r, v->find('\n', r) - r).ends_with("  [chránené]")) << *v;
        }
        auto cistenie = vycisti("temp/cache");
        ASSERT_TRUE(cistenie.ok()) << cistenie.chyba();
        auto r = JsonMapa::parse(*cistenie);
        EXPECT_EQ(r["zmazane_subory"], 1) << *cistenie;
        std::set<std::string> preskocene(r["preskocene"].begin(), r["preskocene"].end());
        EXPECT_EQ(preskocene, (std::set<std::string>{"temp/cache/" + nfc + " (chránené)", "temp/cache/" + nfd + " (chránené)"}))
            << vzor << " " << *cistenie;
        for (const std::string& m : {nfc, nfd}) EXPECT_EQ(test::citaj_subor(koren / "temp" / "cache" / m), "cache " + m);
        EXPECT_FALSE(fs::exists(koren / "temp" / "cache" / "ine.tmp"));
    }
    // The cleanable folder typed in one spelling names the folder spelled in the other.
    pravidlo.chranene = {};
    for (const auto& [zoznam_cistenia, priecinok] :
         {std::pair{"temp/c\u00e1che", "ca\u0301che"}, std::pair{"temp/ca\u0301che", "c\u00e1che"}}) {
        fs::remove_all(koren / "temp");
        fs::create_directories(koren / "temp" / priecinok);
        test::zapis_subor(koren / "temp" / priecinok / "x.tmp", "x");
        daj_serveru();
        pravidlo.cistitelne = {zoznam_cistenia};
        auto c = vycisti(std::string("temp/") + priecinok);
        ASSERT_TRUE(c.ok()) << zoznam_cistenia << ": " << c.chyba();
        EXPECT_FALSE(fs::exists(koren / "temp" / priecinok / "x.tmp")) << *c;
    }
}

TEST_P(Nastroje, CoSaCistitNeda) {
    fs::create_directories(koren / "temp" / "cache");
    test::zapis_subor(koren / "temp" / "subor", "x");
    daj_serveru();
    struct Pripad {
        std::vector<std::string> cistitelne;
        std::string cesta;
        std::string chyba;
    };
    const Pripad pripady[] = {
        {{"/temp/cache/"}, "temp/Cache", "temp/Cache nie je v zozname priečinkov na čistenie (/temp/cache/)"},
        {{"/temp/cache/"}, "temp/cache/sub", "temp/cache/sub nie je v zozname priečinkov na čistenie (/temp/cache/)"},
        // An empty or slash-only entry never makes the root cleanable.
        {{"", "/"}, "", "koreň nie je v zozname priečinkov na čistenie (, /)"},
        {{"", "/"}, "/", "koreň nie je v zozname priečinkov na čistenie (, /)"},
        {{"temp/subor"}, "temp/subor", "temp/subor nie je priečinok"},
    };
    for (const auto& p : pripady) {
        pravidlo.cistitelne = p.cistitelne;
        auto v = vycisti(p.cesta);
        ASSERT_FALSE(v.ok()) << p.cesta << " → " << *v;
        EXPECT_EQ(v.chyba(), p.chyba);
    }
    pravidlo.cistitelne = {"temp/nie"};
    auto v = vycisti("temp/nie");
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, "temp/nie neexistuje — nie je čo čistiť");
    pravidlo.cistenie = false;
    v = vycisti("temp/nie");
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), "mazanie je pre toto pripojenie vypnuté (v appke: Claude → povoliť čistenie temp/cache)");
    // The root "/" is not cleanable even when the rule's root is "/".
    pravidlo.cistenie = true;
    pravidlo.koren = "/";
    pravidlo.cistitelne = {"/"};
    v = vycisti("/");
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), "koreň nie je v zozname priečinkov na čistenie (/)");
    EXPECT_TRUE(fs::exists(koren / "temp" / "subor"));
}

TEST_P(Nastroje, JednoSpojenieAZleHeslo) {
    test::zapis_subor(koren / "a.txt", "a");
    daj_serveru();
    const size_t pred = pocet_spojeni();
    ASSERT_TRUE(zoznam("").ok());
    ASSERT_TRUE(citaj({{"cesta", "a.txt"}}).ok());
    EXPECT_LE(pocet_spojeni(), pred + 1);
    {
        std::lock_guard z(stav().spojenia_zamok);
        size_t moje = 0;
        for (const auto& [i, e] : stav().spojenia)
            if (e.protokol == srv.protokol && e.port == srv.port) {
                ++moje;
                EXPECT_TRUE(e.pre_claude);
            }
        EXPECT_EQ(moje, 1u);
    }

    // Another login of the same server whose stored password is wrong: the connection's
    // error, nothing registered, and no hang.
    pravidlo.pouzivatel = srv.pouzivatel;
    pravidlo.profil_id = "p-zle-" + srv.meno;
    pravidlo.port = srv.port;
    Pristup zle = pravidlo;
    zle.pouzivatel = srv.pouzivatel + "x";
    ASSERT_TRUE(platforma::klucenka().uloz("tarvenida", zle.profil_id, "nespravne").ok());
    const size_t pocet = pocet_spojeni();
    auto v = nastroj("ftp_zoznam", zle, JsonMapa{{"cesta", ""}});
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(v.chyba().starts_with("Nepodarilo sa pripojiť: ") || v.chyba().starts_with("prihlásenie: "))
        << v.chyba();
    EXPECT_EQ(pocet_spojeni(), pocet);

    Pristup bez_hesla = pravidlo;
    bez_hesla.pouzivatel = srv.pouzivatel + "y";
    bez_hesla.profil_id = "p-bez-hesla";
    v = nastroj("ftp_zoznam", bez_hesla, JsonMapa{{"cesta", ""}});
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), "heslo pripojenia nie je v kľúčenke — používateľ ho musí uložiť v appke Tarvenida");
    EXPECT_EQ(pocet_spojeni(), pocet);
}

// A folder larger than a server lists (pure-ftpd stops at 10,000 entries and says so in its
// closing reply): Claude's listing, the pane's listing and the walk a folder download starts
// with all fail and name the count, never working on a part; servers that list it whole give
// all of it.
TEST_P(Nastroje, PriecinokNadLimitVypisuServera) {
    if (srv.protokol == "sftp") GTEST_SKIP() << "only FTP servers cut listings";
    constexpr int N = 12'000;
    fs::create_directories(koren / "velky");
    for (int i = 0; i < N; ++i) std::ofstream(koren / "velky" / ("s" + std::to_string(i)));
    daj_serveru();
    const bool skrati = srv.meno == "pureftpd-ftps";
    const std::string priecinok = (koren / "velky").string();
    // Its count says 10,000 with "." and ".."; the folder's entries it listed are 9,998.
    const std::string pricina = "server vypísal len 9998 položiek priečinka — ďalšie vo výpise vynechal";

    auto claude = zoznam("velky");
    if (skrati) {
        ASSERT_FALSE(claude.ok());
        EXPECT_TRUE(claude.chyba().starts_with(priecinok + ": " + pricina)) << claude.chyba();
    } else {
        ASSERT_TRUE(claude.ok()) << claude.chyba();
        EXPECT_TRUE(claude->starts_with(priecinok + " (12000 položiek)\n")) << claude->substr(0, 200);
    }

    Json profil = {{"protokol", srv.protokol}, {"host", "127.0.0.1"},      {"port", srv.port},
                   {"pouzivatel", srv.pouzivatel}, {"heslo", srv.heslo}};
    auto spojenie = test::prikaz("pripoj", {{"p", profil}});
    ASSERT_TRUE(spojenie.ok()) << spojenie.chyba();
    const uint32_t id = (*spojenie)["id"].get<uint32_t>();
    auto pane = test::prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", priecinok}});
    auto strom = test::prikaz("vzdialene_strom", {{"id", id}, {"cesta", koren.string()}});
    (void)test::prikaz("odpoj", {{"id", id}});
    for (const auto* v : {&pane, &strom}) {
        if (skrati) {
            ASSERT_FALSE(v->ok());
            EXPECT_TRUE(v->chyba().starts_with(priecinok + ": " + pricina)) << v->chyba();
        } else {
            ASSERT_TRUE(v->ok()) << v->chyba();
            EXPECT_EQ((*v)->size(), v == &pane ? size_t(N) : size_t(N + 1));
        }
    }
}

// A call that would change something leaves its record in the journal: when the journal can't
// take one, an upload is refused before it asks the user or touches the server, naming the
// journal and why; a reading call answers as ever, and the window's row says its record was lost.
TEST_P(Nastroje, BezZaznamuVDennikuSaNicNezmeni) {
    test::zapis_subor(koren / "a.txt", "a");
    daj_serveru();
    ASSERT_TRUE(uloz_pristupy({pravidlo}).ok());
    const fs::path dennik = cesta_dennika();
    test::zapis_subor(dennik, "");
    // Read-only for root too: the journal bind-mounted so.
    ASSERT_EQ(::mount(dennik.c_str(), dennik.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    struct Odpoj {
        fs::path p;
        ~Odpoj() { ::umount2(p.c_str(), MNT_DETACH); }
    } odpoj{dennik};
    ASSERT_EQ(::mount(nullptr, dennik.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    const fs::path lokalny = vonku / "novy.txt";
    test::zapis_subor(lokalny, "novy");
    int opytane = 0;
    std::vector<Akcia> oznamy;
    KontextNastroja k;
    k.povolenie = [&](Ziadost) { return ++opytane, true; };
    k.oznam_akcie = [&](const Akcia& a) { oznamy.push_back(a); };
    const std::string nezapisany = dennik.string() + ": súbor sa nedá zapísať: Read-only file system (os error 30)";
    auto v = vykonaj_nastroj("ftp_nahraj", {{"lokalna", lokalny.string()}, {"vzdialena", "novy.txt"}}, k);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "Denník akcií sa nedá zapísať (" + nezapisany +
                          "), preto som nič nezmenil — používateľ by túto zmenu v denníku nevidel.");
    EXPECT_EQ(opytane, 0);
    EXPECT_FALSE(fs::exists(koren / "novy.txt"));
    ASSERT_FALSE(oznamy.empty());
    EXPECT_EQ(oznamy.back().sprava, v.text);

    oznamy.clear();
    v = vykonaj_nastroj("ftp_zoznam", {{"cesta", ""}}, k);
    EXPECT_TRUE(v.ok) << v.text;
    EXPECT_NE(v.text.find("a.txt"), std::string::npos) << v.text;
    ASSERT_FALSE(oznamy.empty());
    EXPECT_TRUE(oznamy.back().sprava.ends_with(" · záznam sa nezapísal do denníka akcií: " + nezapisany))
        << oznamy.back().sprava;
    EXPECT_EQ(test::citaj_subor(dennik), "");
}

// A change whose record can't be written, or whose locks can't be read, is refused before it
// acts, naming the file and why: a journal on a full file system (which opens all the same), a
// journal made read only while the user's approval is open, a lock list that can't be read. A
// reading call answers as ever; once the cause is gone, the change goes through.
TEST_P(Nastroje, ZmenaBezZaznamuAleboZamkovSaOdmietne) {
    struct Pripad {
        const char* nazov;
        std::function<std::vector<test::DocasnyMount>()> pred;           // before the call
        std::function<std::vector<test::DocasnyMount>()> pri_povoleni;  // while the approval is open
        std::function<std::string()> dovod;
    };
    const fs::path dennik = cesta_dennika();
    const std::string nezapisany = "Denník akcií sa nedá zapísať (" + dennik.string() + ": súbor sa nedá zapísať: ";
    const std::string koniec_dennika = "), preto som nič nezmenil — používateľ by túto zmenu v denníku nevidel.";
    test::DocasnyPriecinok plny;
    auto len_na_citanie = [&]() {
        std::vector<test::DocasnyMount> m;
        m.push_back(test::DocasnyMount::bind(dennik, dennik));
        EXPECT_EQ(::mount(nullptr, dennik.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
        return m;
    };
    const Pripad tabulka[] = {
        {"denník na plnom súborovom systéme",
         [&]() {
             std::vector<test::DocasnyMount> m;
             m.push_back(test::DocasnyMount::tmpfs(plny.cesta()));
             test::zapis_subor(plny.cesta() / "dennik", "");
             {
                 std::ofstream vypln(plny.cesta() / "vypln", std::ios::binary);
                 const std::string blok(4096, 'x');
                 while (vypln.write(blok.data(), blok.size())) {
                 }
             }
             Fd f(::open((plny.cesta() / "vypln").c_str(), O_WRONLY | O_APPEND));
             while (::write(*f, "x", 1) == 1) {
             }
             m.push_back(test::DocasnyMount::bind(plny.cesta() / "dennik", dennik));
             return m;
         },
         nullptr, [&] { return nezapisany + "No space left on device (os error 28)" + koniec_dennika; }},
        {"denník len na čítanie počas povolenia", nullptr, len_na_citanie,
         [&] { return nezapisany + "Read-only file system (os error 30)" + koniec_dennika; }},
        {"zoznam zámkov sa nedá prečítať",
         [&]() {
             fs::create_directory(cesta_zamkov());
             zabudni_zamky_v_pamati();
             return std::vector<test::DocasnyMount>{};
         },
         nullptr,
         [&] {
             return "Zámky používateľa sa nedajú prečítať (" + cesta_zamkov().string() +
                    ": súbor sa nedá prečítať: Is a directory (os error 21)), preto som nič nezmenil — nevedel by "
                    "som, čo je zamknuté.";
         }},
    };
    test::zapis_subor(koren / "a.txt", "a");
    daj_serveru();
    ASSERT_TRUE(uloz_pristupy({pravidlo}).ok());
    const fs::path lokalny = vonku / "novy.txt";
    test::zapis_subor(lokalny, "novy");
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        test::zapis_subor(dennik, "");
        std::vector<test::DocasnyMount> mounty;
        if (p.pred) mounty = p.pred();
        for (const auto& m : mounty) ASSERT_TRUE(m.ok()) << m.chyba();
        int opytane = 0;
        KontextNastroja k;
        k.povolenie = [&](Ziadost) {
            // The cause made while the first call's approval is open; the later call goes through.
            if (++opytane == 1 && p.pri_povoleni)
                for (auto& m : p.pri_povoleni()) mounty.push_back(std::move(m));
            return true;
        };
        auto v = vykonaj_nastroj("ftp_nahraj", {{"lokalna", lokalny.string()}, {"vzdialena", "novy.txt"}}, k);
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.text, p.dovod());
        EXPECT_LE(opytane, 1);
        EXPECT_FALSE(fs::exists(koren / "novy.txt"));
        v = vykonaj_nastroj("ftp_zoznam", {{"cesta", ""}}, k);
        EXPECT_TRUE(v.ok) << v.text;

        mounty.clear();
        fs::remove(cesta_zamkov());
        v = vykonaj_nastroj("ftp_nahraj", {{"lokalna", lokalny.string()}, {"vzdialena", "novy.txt"}}, k);
        EXPECT_TRUE(v.ok) << v.text;
        EXPECT_EQ(test::citaj_subor(koren / "novy.txt"), "novy");
        // The record written before it acted and its outcome: listed once, as the outcome.
        const Json zoznam = tarvenida::dennik(std::nullopt);
        ASSERT_FALSE(zoznam.empty());
        EXPECT_EQ(zoznam[0]["nastroj"], "ftp_nahraj");
        EXPECT_EQ(zoznam[0]["stav"], "ok");
        if (zoznam.size() > 1) {
            EXPECT_NE(zoznam[1]["id"], zoznam[0]["id"]);
        }
        fs::remove(koren / "novy.txt");
    }
}

INSTANTIATE_TEST_SUITE_P(Servery, Nastroje, ::testing::Values("vsftpd-ftp", "pureftpd-ftps", "proftpd-ftps", "sftp"),
                         [](const auto& i) {
                             std::string n = i.param;
                             for (auto& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace
