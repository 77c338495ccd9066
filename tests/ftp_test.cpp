// The FTP session against real servers: vsftpd (TLS session reuse required on data
// connections), pure-ftpd and ProFTPD (only the control connection's TLS session accepted on
// data connections), each plain and over explicit TLS.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "protokoly/ftp/ftp.h"
#include "spojenia/vzdialene.h"
#include "pomocky.h"

using namespace tarvenida;
using namespace tarvenida::test;
namespace fs = std::filesystem;

namespace {

struct Server {
    const char* meno;
    const char* premenna_portu;
    bool ftps;
};

void PrintTo(const Server& s, std::ostream* os) { *os << s.meno; }

const Server SERVERY[] = {
    {"vsftpd", "TARVENIDA_VSFTPD_PORT", false},
    {"vsftpd_tls", "TARVENIDA_VSFTPD_PORT", true},
    {"pureftpd", "TARVENIDA_PUREFTPD_PORT", false},
    {"pureftpd_tls", "TARVENIDA_PUREFTPD_PORT", true},
    {"proftpd", "TARVENIDA_PROFTPD_PORT", false},
    {"proftpd_tls", "TARVENIDA_PROFTPD_PORT", true},
};

class FtpServer : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        port_ = uint16_t(std::stoi(premenna_prostredia(GetParam().premenna_portu)));
        pouzivatel_ = premenna_prostredia("TARVENIDA_FTP_USER");
        heslo_ = premenna_prostredia("TARVENIDA_FTP_HESLO");
        domov_ = premenna_prostredia("TARVENIDA_FTP_HOME");
        // Each case works in a folder of its own: the cases run side by side.
        static std::atomic<int> pocitadlo{0};
        priecinok_ = std::string("t-") + GetParam().meno + "-" + std::to_string(::getpid()) + "-" +
                     std::to_string(pocitadlo++);
        fs::create_directory(fs::path(domov_) / priecinok_);
        const passwd* pw = ::getpwnam(pouzivatel_.c_str());
        ASSERT_NE(pw, nullptr);
        ASSERT_EQ(::chown((fs::path(domov_) / priecinok_).c_str(), pw->pw_uid, pw->pw_gid), 0);
        certifikat_ = std::make_unique<Premenna>("SSL_CERT_FILE", premenna_prostredia("TARVENIDA_FTP_CERT").c_str());
    }
    void TearDown() override { fs::remove_all(fs::path(domov_) / priecinok_); }

    std::unique_ptr<FtpSedenie> pripoj() {
        auto s = pripoj_ftp("127.0.0.1", port_, pouzivatel_, heslo_, GetParam().ftps);
        EXPECT_TRUE(s.ok()) << s.chyba();
        return s.ok() ? std::move(s).hodnota() : nullptr;
    }
    // What the connection manager does before each request: a login that can open no further
    // data connection (the server let its TLS session go) makes way for a new one.
    void pred_prenosom(std::unique_ptr<FtpSedenie>& s) {
        if (s && s->treba_nove_prihlasenie()) s = pripoj();
        ASSERT_TRUE(s);
    }
    std::string cesta(const std::string& meno) const { return domov_ + "/" + priecinok_ + "/" + meno; }
    fs::path lokalna(const std::string& meno) const { return fs::path(domov_) / priecinok_ / meno; }

    static Vysledok<void> nahraj(FtpSedenie& s, const std::string& cesta, const std::string& obsah, bool pripojit) {
        auto d = zacni_nahravanie_ftp(s, cesta, pripojit);
        if (!d) return d.chyba_hodnota();
        // Several writes, as the transfer engine does.
        for (size_t i = 0; i < obsah.size(); i += 7000) {
            auto z = d->zapis(obsah.data() + i, std::min<size_t>(7000, obsah.size() - i));
            if (!z) return z;
        }
        return d->dokonci();
    }
    static Vysledok<std::string> stiahni(FtpSedenie& s, const std::string& cesta) {
        auto d = zacni_stahovanie_ftp(s, cesta);
        if (!d) return d.chyba_hodnota();
        std::string von;
        char buf[4096];
        for (;;) {
            auto n = d->citaj(buf, sizeof buf);
            if (!n) return n.chyba_hodnota();
            if (*n == 0) break;
            von.append(buf, *n);
        }
        SKUS(d->dokonci());
        return von;
    }

    uint16_t port_ = 0;
    std::string pouzivatel_, heslo_, domov_, priecinok_;
    std::unique_ptr<Premenna> certifikat_;
};

std::string vzorka(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 251) & 0xff);
    return s;
}

}  // namespace

TEST_P(FtpServer, PrihlasenieStartovyPriecinokNoopAZatvorenie) {
    auto s = pripoj();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sifrovane(), GetParam().ftps);
    auto pwd = aktualny_priecinok_ftp(*s);
    ASSERT_TRUE(pwd.ok()) << pwd.chyba();
    EXPECT_FALSE(pwd->empty());
    EXPECT_TRUE(noop_ftp(*s).ok());
    auto q = zavri_ftp(*s);
    EXPECT_TRUE(q.ok()) << q.chyba();
    auto po = noop_ftp(*s);
    ASSERT_FALSE(po.ok());
    EXPECT_EQ(po.chyba(), "Connection error: not connected");
}

TEST_P(FtpServer, ZleHesloJePrihlasenie530) {
    auto s = pripoj_ftp("127.0.0.1", port_, pouzivatel_, heslo_ + "x", GetParam().ftps);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.chyba().rfind("prihlásenie: Invalid response: [530] 530", 0), 0u) << s.chyba();
}

TEST_P(FtpServer, NahratDoplnitStiahnutAjOdOffsetu) {
    auto s = pripoj();
    ASSERT_TRUE(s);
    const std::string a = vzorka(100'000), b = vzorka(33'333);
    auto n = nahraj(*s, cesta("f.bin"), a, false);
    ASSERT_TRUE(n.ok()) << n.chyba();
    pred_prenosom(s);
    auto p = nahraj(*s, cesta("f.bin"), b, true);
    ASSERT_TRUE(p.ok()) << p.chyba();
    EXPECT_EQ(citaj_subor(lokalna("f.bin")), a + b);

    pred_prenosom(s);
    auto cely = stiahni(*s, cesta("f.bin"));
    ASSERT_TRUE(cely.ok()) << cely.chyba();
    EXPECT_EQ(*cely, a + b);

    pred_prenosom(s);
    nastav_pokracovanie_ftp(*s, 99'990);
    auto zvysok = stiahni(*s, cesta("f.bin"));
    ASSERT_TRUE(zvysok.ok()) << zvysok.chyba();
    EXPECT_EQ(*zvysok, (a + b).substr(99'990));
    if (std::string(GetParam().meno).rfind("vsftpd", 0) == 0) {
        // vsftpd logs every command it received.
        EXPECT_NE(citaj_subor(premenna_prostredia("TARVENIDA_VSFTPD_LOG")).find("\"REST 99990\""), std::string::npos);
    }

    // The offset served one transfer only.
    pred_prenosom(s);
    auto znova = stiahni(*s, cesta("f.bin"));
    ASSERT_TRUE(znova.ok()) << znova.chyba();
    EXPECT_EQ(znova->size(), a.size() + b.size());

    auto v = velkost_ftp(*s, cesta("f.bin"));
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, a.size() + b.size());

    pred_prenosom(s);
    auto prazdny = nahraj(*s, cesta("prazdny"), "", false);
    ASSERT_TRUE(prazdny.ok()) << prazdny.chyba();
    EXPECT_EQ(fs::file_size(lokalna("prazdny")), 0u);
}

TEST_P(FtpServer, ZoznamPriecinokPremenovanieMazanie) {
    auto s = pripoj();
    ASSERT_TRUE(s);
    ASSERT_TRUE(nahraj(*s, cesta("b.txt"), "bbb", false).ok());
    pred_prenosom(s);
    ASSERT_TRUE(nahraj(*s, cesta("A s medzerou.txt"), "a", false).ok());
    auto m = vytvor_priecinok_ftp(*s, cesta("pod"));
    ASSERT_TRUE(m.ok()) << m.chyba();
    fs::create_symlink("b.txt", lokalna("odkaz"));

    pred_prenosom(s);
    auto z = zoznam_ftp(*s, cesta(""));
    ASSERT_TRUE(z.ok()) << z.chyba();
    std::vector<std::string> mena;
    for (const auto& p : *z) mena.push_back(p.nazov + (p.priecinok ? "/" : "") + (p.odkaz ? "@" : ""));
    EXPECT_EQ(mena, (std::vector<std::string>{"pod/", "A s medzerou.txt", "b.txt", "odkaz@"}));
    for (const auto& p : *z)
        if (p.nazov == "b.txt") {
            EXPECT_EQ(p.velkost, 3u);
            EXPECT_EQ(p.prava, "rw-r--r--");
            EXPECT_GT(p.zmenene, 1'600'000'000'000);
        }

    auto r = premenuj_ftp(*s, cesta("b.txt"), cesta("pod/c.txt"));
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_TRUE(fs::exists(lokalna("pod/c.txt")));
    auto zle = premenuj_ftp(*s, cesta("niet"), cesta("x"));
    ASSERT_FALSE(zle.ok());
    EXPECT_EQ(zle.chyba().rfind("Invalid response: [550]", 0), 0u) << zle.chyba();

    auto plny = zmaz_priecinok_ftp(*s, cesta("pod"));
    EXPECT_FALSE(plny.ok());
    ASSERT_TRUE(zmaz_subor_ftp(*s, cesta("pod/c.txt")).ok());
    auto rmd = zmaz_priecinok_ftp(*s, cesta("pod"));
    ASSERT_TRUE(rmd.ok()) << rmd.chyba();
    EXPECT_FALSE(fs::exists(lokalna("pod")));

    auto chybajuci = zmaz_subor_ftp_s_cestou(*s, cesta("niet"));
    ASSERT_FALSE(chybajuci.ok());
    EXPECT_EQ(chybajuci.chyba().rfind(cesta("niet") + ": Invalid response: [550]", 0), 0u) << chybajuci.chyba();

    pred_prenosom(s);
    auto neexistuje = zoznam_ftp(*s, cesta("niet/hlbsie"));
    // Servers differ: vsftpd lists nothing, pure-ftpd refuses. Either way the session goes on.
    if (!neexistuje.ok()) {
        EXPECT_EQ(neexistuje.chyba().rfind(cesta("niet/hlbsie") + ": ", 0), 0u);
    }
    EXPECT_TRUE(noop_ftp(*s).ok());
}

// A file named like the listing's option ("-a") is listed with the rest of its folder, dot
// names included, and alone when it is all the folder holds.
TEST_P(FtpServer, SuborMenomAkoVolbaZoznamu) {
    auto s = pripoj();
    ASSERT_TRUE(s);
    const std::vector<std::vector<std::string>> pripady = {{"-a"}, {"-a", ".skryty", "b"}};
    for (size_t i = 0; i < pripady.size(); ++i) {
        const std::string priecinok = "volba" + std::to_string(i);
        ASSERT_TRUE(vytvor_priecinok_ftp(*s, cesta(priecinok)).ok());
        for (const auto& meno : pripady[i]) {
            pred_prenosom(s);
            ASSERT_TRUE(nahraj(*s, cesta(priecinok + "/" + meno), meno, false).ok());
        }
        // A fresh login lists, as the page's pane does after the uploads.
        s = pripoj();
        ASSERT_TRUE(s);
        auto z = zoznam_ftp(*s, cesta(priecinok));
        ASSERT_TRUE(z.ok()) << z.chyba();
        std::vector<std::string> mena;
        for (const auto& p : *z) mena.push_back(p.nazov);
        std::sort(mena.begin(), mena.end());
        EXPECT_EQ(mena, pripady[i]) << priecinok;
    }
}

// Folders and files named like the listing's options, made on the server's disk: each
// folder lists exactly what it holds (MLSD where the server offers it, "LIST -a" where not),
// and a link's end is known where the listing may be asked for it safely.
TEST_P(FtpServer, PriecinkyMenomAkoVolbyZoznamu) {
    struct Pripad {
        std::vector<std::string> subory, priecinky;
        std::string cakane;  // the names, a folder's with "/" after it
    };
    const std::vector<Pripad> pripady = {
        {{"-a/inner", "outer.txt"}, {"-a"}, "-a/ outer.txt"},
        {{"b"}, {"-a", "-l"}, "-a/ -l/ b"},
        {{"-a", "-l", "-la", "-R", "--", "-1", "-al", "-t", "-d", ".skryty"}, {}, "-- -1 -R -a -al -d -l -la -t .skryty"},
        {{"-a/x"}, {"-a/-a/y"}, "-a/"},
    };
    const passwd* pw = ::getpwnam(pouzivatel_.c_str());
    ASSERT_NE(pw, nullptr);
    for (size_t i = 0; i < pripady.size(); ++i) {
        const fs::path koren = lokalna("volby" + std::to_string(i));
        for (const auto& d : pripady[i].priecinky) fs::create_directories(koren / d);
        for (const auto& f : pripady[i].subory) {
            fs::create_directories((koren / f).parent_path());
            zapis_subor(koren / f, f);
        }
        spusti_proces({"/bin/chown", "-R", pouzivatel_ + ":", koren.string()});
        auto s = pripoj();
        ASSERT_TRUE(s);
        auto z = zoznam_ftp(*s, cesta("volby" + std::to_string(i)));
        ASSERT_TRUE(z.ok()) << z.chyba();
        std::vector<std::string> mena;
        for (const auto& p : *z) mena.push_back(p.nazov + (p.priecinok ? "/" : ""));
        std::sort(mena.begin(), mena.end());
        std::string spolu;
        for (const auto& m : mena) spolu += (spolu.empty() ? "" : " ") + m;
        EXPECT_EQ(spolu, pripady[i].cakane) << i;
    }
    // Links beside a file and beside a folder named like an option, one of them without its
    // end (a listing may leave that out): each listed, with its end, on every server.
    struct Odkazy {
        std::string priecinok;
        std::vector<std::string> priecinky, subory;
        std::vector<std::pair<std::string, std::string>> odkazy;
        std::string cakane;
    };
    const Odkazy odkazy[] = {
        {"odkaz", {}, {"outer.txt"}, {{"lnk", "outer.txt"}, {"dang", "nikde"}}, "dang@nikde lnk@outer.txt outer.txt"},
        {"odkaz-a", {"-a"}, {"t"}, {{"dang", "nikde"}, {"zivy", "t"}}, "-a/ dang@nikde t zivy@t"},
    };
    for (const auto& o : odkazy) {
        SCOPED_TRACE(o.priecinok);
        for (const auto& d : o.priecinky) fs::create_directories(lokalna(o.priecinok + "/" + d));
        fs::create_directories(lokalna(o.priecinok));
        for (const auto& f : o.subory) zapis_subor(lokalna(o.priecinok + "/" + f), f);
        for (const auto& [meno, kam] : o.odkazy) fs::create_symlink(kam, lokalna(o.priecinok + "/" + meno));
        spusti_proces({"/bin/chown", "-R", "-h", pouzivatel_ + ":", lokalna(o.priecinok).string()});
        auto s = pripoj();
        ASSERT_TRUE(s);
        auto z = zoznam_ftp(*s, cesta(o.priecinok));
        ASSERT_TRUE(z.ok()) << z.chyba();
        std::vector<std::string> mena;
        for (const auto& p : *z) mena.push_back(p.nazov + (p.priecinok ? "/" : "") + (p.odkaz ? "@" + p.koniec_odkazu : ""));
        std::sort(mena.begin(), mena.end());
        std::string spolu;
        for (const auto& m : mena) spolu += (spolu.empty() ? "" : " ") + m;
        EXPECT_EQ(spolu, o.cakane);
    }
}

// The size check with the rename's first step sent ahead, then no rename: the server is left
// waiting for nothing (ProFTPD refuses every other request until RNTO comes), and the file can
// be removed and the session goes on.
TEST_P(FtpServer, VelkostSPremenovanimVopredBezPremenovania) {
    auto s = pripoj();
    ASSERT_TRUE(s);
    ASSERT_TRUE(nahraj(*s, cesta("x"), "xyz", false).ok());
    auto v = velkost_ftp(*s, cesta("x"), true);
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(*v, 3u);
    auto d = zmaz_subor_ftp(*s, cesta("x"));
    EXPECT_TRUE(d.ok()) << d.chyba();
    EXPECT_FALSE(fs::exists(lokalna("x")));
    auto p = aktualny_priecinok_ftp(*s);
    EXPECT_TRUE(p.ok()) << p.chyba();
    EXPECT_FALSE(s->treba_nove_prihlasenie());
    // Still a rename when the size is confirmed.
    ASSERT_TRUE(nahraj(*s, cesta("y"), "abcd", false).ok());
    ASSERT_TRUE(velkost_ftp(*s, cesta("y"), true).ok());
    ASSERT_TRUE(premenuj_ftp(*s, cesta("y"), cesta("z")).ok());
    EXPECT_EQ(citaj_subor(lokalna("z")), "abcd");
}

TEST_P(FtpServer, NedokoncenyPrenosBlokujeDalsi) {
    auto s = pripoj();
    ASSERT_TRUE(s);
    ASSERT_TRUE(nahraj(*s, cesta("x"), "xyz", false).ok());
    {
        auto d = zacni_stahovanie_ftp(*s, cesta("x"));
        ASSERT_TRUE(d.ok()) << d.chyba();
    }  // dropped without completing it
    auto z = zoznam_ftp(*s, cesta(""));
    ASSERT_FALSE(z.ok());
    EXPECT_EQ(z.chyba(), cesta("") + ": Data connection is already open");
}

TEST_P(FtpServer, CrLfVArgumenteSaNeposle) {
    auto s = pripoj();
    ASSERT_TRUE(s);
    auto d = zmaz_subor_ftp(*s, cesta("a\r\nDELE b"));
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.chyba(), "FTP command must not contain CR or LF");
    auto r = premenuj_ftp(*s, cesta("a"), cesta("b\n"));
    EXPECT_EQ(r.chyba(), "FTP command must not contain CR or LF");
    EXPECT_TRUE(noop_ftp(*s).ok());
}

// Data connections one after another in the orders the upload and the page use: each one
// must resume a TLS session the server accepts (ProFTPD accepts only the control
// connection's), whatever went before it on the control connection. A session given up as
// lost is met as the connection manager meets it: a new login and the request once more. No
// server gives one up: over TLS 1.3 the newest ticket is resumed again and again.
TEST_P(FtpServer, DatoveSpojeniaPoSebeVKazdomPoradi) {
    auto s = pripoj();
    ASSERT_TRUE(s);
    int novych = 0;
    auto s_obnovou = [&](auto poziadavka) {
        auto v = poziadavka();
        if (!v.ok() && s->rozbite()) {
            EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::strata_spojenia) << v.chyba();
            ++novych;
            s = pripoj();
            if (s) v = poziadavka();
        }
        return v;
    };
    for (int i = 0; i < 12; ++i) {
        const std::string docasny = cesta("d" + std::to_string(i)), cielovy = cesta("f" + std::to_string(i));
        auto n = s_obnovou([&] { return nahraj(*s, docasny, "obsah " + std::to_string(i), false); });
        ASSERT_TRUE(n.ok()) << i << ": " << n.chyba();
        auto r = s->premenuj(docasny, cielovy, true);
        ASSERT_TRUE(r.ok()) << i << ": " << r.chyba();
        if (i % 3 == 2) {
            auto z = s_obnovou([&] { return zoznam_ftp(*s, cesta("")); });
            ASSERT_TRUE(z.ok()) << i << ": " << z.chyba();
        }
        if (i % 4 == 3) {
            auto t = s_obnovou([&] { return stiahni(*s, cielovy); });
            ASSERT_TRUE(t.ok()) << i << ": " << t.chyba();
        }
    }
    EXPECT_EQ(novych, 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(citaj_subor(lokalna("f" + std::to_string(i))), "obsah " + std::to_string(i));
}

namespace {

// The names of a listing in order: a folder's with "/" and its rights, a link's with "@" and
// its end, a file's with its rights.
std::string mena_a_prava(const std::vector<Polozka>& z) {
    std::string v;
    for (const auto& p : z) {
        if (!v.empty()) v += " ";
        v += p.nazov + (p.priecinok ? "/" : "") + (p.odkaz ? "@" + p.koniec_odkazu : ":" + p.prava);
    }
    return v;
}

}  // namespace

// Set-id, sticky and mode-000 entries, as web hosts' shared folders hold them: each listed
// with its rights, the tree walked into the set-id folder.
TEST_P(FtpServer, PravaSoZvlastnymiBitmi) {
    const fs::path koren = lokalna("mody");
    fs::create_directories(koren / "shared");
    fs::create_directories(koren / "tmp");
    zapis_subor(koren / "shared" / "data.txt", "d");
    zapis_subor(koren / "nic", "");
    zapis_subor(koren / "x", "x");
    zapis_subor(koren / "run", "#!/bin/sh\n");
    spusti_proces({"/bin/chown", "-R", pouzivatel_ + ":", koren.string()});
    struct Mod {
        const char* meno;
        fs::perms prava;
    };
    for (const Mod& m : {Mod{"shared", fs::perms(02775)}, Mod{"tmp", fs::perms(01777)}, Mod{"nic", fs::perms(0)},
                         Mod{"x", fs::perms(0644)}, Mod{"run", fs::perms(04755)}})
        fs::permissions(koren / m.meno, m.prava);
    auto s = pripoj();
    ASSERT_TRUE(s);
    auto z = zoznam_ftp(*s, cesta("mody"));
    ASSERT_TRUE(z.ok()) << z.chyba();
    EXPECT_EQ(mena_a_prava(*z), "shared/:rwxrwxr-x tmp/:rwxrwxrwx nic:--------- run:rwxr-xr-x x:rw-r--r--");
    pred_prenosom(s);
    auto strom = prejdi_strom(cesta("mody"), [&](const std::string& c) {
        if (s->treba_nove_prihlasenie()) s = pripoj();
        return zoznam_ftp(*s, c);
    });
    ASSERT_TRUE(strom.ok()) << strom.chyba();
    std::string rel;
    for (const auto& p : *strom) rel += (rel.empty() ? "" : " ") + p.rel;
    EXPECT_EQ(rel, "shared tmp nic run x shared/data.txt");
}

// Links whose names or ends hold " -> ": each listed by its exact name, with its end where the
// listing tells it surely, on every server.
TEST_P(FtpServer, OdkazySoSipkouVNazve) {
    const fs::path koren = lokalna("sipky");
    fs::create_directories(koren);
    zapis_subor(koren / "x", "x");
    const std::pair<const char*, const char*> odkazy[] = {
        {"lnk -> x", "nikde"}, {"a", "b -> c"}, {"ok -> x", "x"}};
    for (const auto& [meno, kam] : odkazy) fs::create_symlink(kam, koren / meno);
    spusti_proces({"/bin/chown", "-R", "-h", pouzivatel_ + ":", koren.string()});
    auto s = pripoj();
    ASSERT_TRUE(s);
    auto z = zoznam_ftp(*s, cesta("sipky"));
    ASSERT_TRUE(z.ok()) << z.chyba();
    std::vector<std::string> mena;
    for (const auto& p : *z) mena.push_back(p.nazov + (p.odkaz ? "@" + p.koniec_odkazu : ""));
    std::sort(mena.begin(), mena.end());
    EXPECT_EQ(mena, (std::vector<std::string>{"a@b -> c", "lnk -> x@nikde", "ok -> x@x", "x"}));
}

// A folder another client keeps changing (a file made and removed every 2 ms) beside a link,
// whose end only a second listing tells: every listing comes, and holds exactly what stayed.
TEST_P(FtpServer, PriecinokMenenyPocasVypisu) {
    const fs::path koren = lokalna("meni");
    fs::create_directories(koren / "pod");
    for (int i = 0; i < 20; ++i) zapis_subor(koren / ("f" + std::to_string(i)), "f");
    fs::create_symlink("f0", koren / "lnk");
    spusti_proces({"/bin/chown", "-R", "-h", pouzivatel_ + ":", koren.string()});
    std::atomic<bool> koniec{false};
    std::thread menic;
    // Stopped however the case ends.
    struct Zastav {
        std::atomic<bool>& koniec;
        std::thread& t;
        ~Zastav() {
            koniec = true;
            if (t.joinable()) t.join();
        }
    } zastav{koniec, menic};
    menic = std::thread([&] {
        for (int i = 0; !koniec; ++i) {
            const fs::path f = koren / ("zmena" + std::to_string(i % 4));
            zapis_subor(f, "z");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::error_code ec;
            fs::remove(f, ec);
        }
    });
    auto s = pripoj();
    for (int i = 0; i < 10 && s; ++i) {
        pred_prenosom(s);
        auto z = zoznam_ftp(*s, cesta("meni"));
        ASSERT_TRUE(z.ok()) << i << ": " << z.chyba();
        std::string stale;
        for (const auto& p : *z)
            if (!p.nazov.starts_with("zmena"))
                stale += (stale.empty() ? "" : " ") + p.nazov + (p.priecinok ? "/" : "") + (p.odkaz ? "@" + p.koniec_odkazu : "");
        EXPECT_EQ(stale, "pod/ f0 f1 f10 f11 f12 f13 f14 f15 f16 f17 f18 f19 f2 f3 f4 f5 f6 f7 f8 f9 lnk@f0") << i;
    }
    ASSERT_TRUE(s);
}

// Only the TLS variants have a certificate to refuse.
class FtpsServer : public FtpServer {};

TEST_P(FtpsServer, CudzieMenoHostaCertifikatOdmietne) {
    // "127.1" reaches the same server, but the certificate names 127.0.0.1 and localhost.
    auto s = pripoj_ftp("127.1", port_, pouzivatel_, heslo_, true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.chyba().rfind("TLS: Secure error: ", 0), 0u) << s.chyba();
    EXPECT_NE(s.chyba().find("certificate verify failed"), std::string::npos) << s.chyba();

    // Without the test certificate among the trusted ones the chain itself is refused.
    Premenna bez("SSL_CERT_FILE", "/nonexistent");
    auto t = pripoj_ftp("127.0.0.1", port_, pouzivatel_, heslo_, true);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.chyba().rfind("TLS: Secure error: ", 0), 0u) << t.chyba();
}

// A server that takes TLS 1.3 alone and renews no ticket on a resumed data connection
// (ProFTPD with "TLSProtocol TLSv1.3"): one login serves 30 uploads, downloads and listings,
// its newest ticket resumed on every data connection, and never asks to be replaced.
class FtpsLenTls13 : public FtpServer {};

TEST_P(FtpsLenTls13, NahratiaAZoznamyBezKonca) {
    auto s = pripoj();
    ASSERT_TRUE(s);
    for (int i = 0; i < 30; ++i) {
        auto n = nahraj(*s, cesta("f" + std::to_string(i)), "obsah " + std::to_string(i), false);
        ASSERT_TRUE(n.ok()) << i << ": " << n.chyba();
        if (i % 10 == 9) {
            auto z = zoznam_ftp(*s, cesta(""));
            ASSERT_TRUE(z.ok()) << z.chyba();
            EXPECT_EQ(z->size(), size_t(i + 1));
            auto d = stiahni(*s, cesta("f" + std::to_string(i)));
            ASSERT_TRUE(d.ok()) << d.chyba();
            EXPECT_EQ(*d, "obsah " + std::to_string(i));
        }
        ASSERT_FALSE(s->treba_nove_prihlasenie()) << i;
    }
    for (int i = 0; i < 30; ++i) EXPECT_EQ(citaj_subor(lokalna("f" + std::to_string(i))), "obsah " + std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(Servery, FtpsLenTls13,
                         ::testing::Values(Server{"proftpd_tls13", "TARVENIDA_PROFTPD13_PORT", true}),
                         [](const auto& info) { return std::string(info.param.meno); });
INSTANTIATE_TEST_SUITE_P(Servery, FtpServer, ::testing::ValuesIn(SERVERY),
                         [](const auto& info) { return std::string(info.param.meno); });
INSTANTIATE_TEST_SUITE_P(Servery, FtpsServer, ::testing::Values(SERVERY[1], SERVERY[3], SERVERY[5]),
                         [](const auto& info) { return std::string(info.param.meno); });
