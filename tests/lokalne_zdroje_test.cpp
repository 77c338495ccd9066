// Claude's uploads read a local file only as the file that was checked, in process, against
// vsftpd and ProFTPD (FTPS), pure-ftpd (FTP) and OpenSSH (SFTP) on 127.0.0.1: files and folders swapped
// for links to secret places while a folder upload runs, a file flipping between itself and
// such a link under repeated single uploads, named pipes in a folder, and files under the
// user's locks; a target that appears on the server while the folder goes up, and the server's
// session killed or its answers lost while a rename is on its way. The server's disk is checked afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "appka/lib.h"
#include "claude/cesty_pravidla.h"
#include "claude/nahravanie.h"
#include "claude/pripojenie_pristupu.h"
#include "claude/spustac.h"
#include "claude/tabulka_nastrojov.h"
#include "docasny_mount.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "premenne_servera.h"
#include "poruchovy_proxy.h"
#include "spojenie_siet.h"
#include "spojenia/spojenie.h"
#include "udaje/profily.h"
#include "udaje/zamky.h"
#include "zaklad/fd.h"
#include "zaklad/text.h"

using namespace tarvenida;
namespace fs = std::filesystem;

namespace {

const std::string TAJNE = "-----BEGIN OPENSSH PRIVATE KEY----- tajné";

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
    s.protokol = meno.ends_with("_ftps") ? "ftps" : "ftp";
    // The server is the name before "_", the protocol after it (vsftpd and ProFTPD take both).
    const std::string nazov = meno.substr(0, meno.rfind('_'));
    s.port = uint16_t(std::stoi(test::povinna_premenna(nazov == "vsftpd"      ? "TARVENIDA_VSFTPD_PORT"
                                                       : nazov == "proftpd"   ? "TARVENIDA_PROFTPD_PORT"
                                                       : nazov == "proftpd13" ? "TARVENIDA_PROFTPD13_PORT"
                                                       : nazov == "proftpd12" ? "TARVENIDA_PROFTPD12_PORT"
                                                       : nazov == "proftpdlp" ? "TARVENIDA_PROFTPD_LEN_PRIDAVANIE_PORT"
                                                                              : "TARVENIDA_PUREFTPD_PORT")));
    s.pouzivatel = test::povinna_premenna("TARVENIDA_FTP_USER");
    s.heslo = test::povinna_premenna("TARVENIDA_FTP_HESLO");
    s.domov = test::povinna_premenna("TARVENIDA_FTP_HOME");
    return s;
}

// Every file below `koren`, relative path → content.
std::map<std::string, std::string> strom(const fs::path& koren) {
    std::map<std::string, std::string> v;
    if (!fs::exists(koren)) return v;
    for (const auto& e : fs::recursive_directory_iterator(koren))
        if (e.is_regular_file()) v[fs::relative(e.path(), koren).string()] = test::citaj_subor(e.path());
    return v;
}

// `kde` replaced at once (a rename over it) by a link to `kam`.
void nahrad_odkazom(const fs::path& kde, const fs::path& kam) {
    const fs::path docasny = kde.string() + ".novy";
    fs::create_symlink(kam, docasny);
    if (fs::is_directory(kde) && !fs::is_symlink(kde)) fs::remove_all(kde);
    fs::rename(docasny, kde);
}

class LokalneZdroje : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        static std::once_flag raz;
        std::call_once(raz, [] {
            spravuj_stav(std::make_unique<Stav>());
            zaregistruj_profily();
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
        domov.emplace();
        cert.emplace("SSL_CERT_FILE", srv.protokol == "sftp" ? nullptr : test::povinna_premenna("TARVENIDA_FTP_CERT").c_str());
        platforma::nastav_klucenku(platforma::suborova_klucenka(domov->cesta() / "trezor.json"));
        ASSERT_TRUE(platforma::klucenka().uloz("tarvenida", "p-" + srv.meno, srv.heslo).ok());
        ASSERT_TRUE(uloz_zamky({}).ok());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string meno = std::string("zdroje-") + info->name() + "-" + std::to_string(getpid());
        for (auto& c : meno)
            if (c == '/') c = '_';
        koren = srv.domov / meno;
        fs::remove_all(koren);
        fs::create_directories(koren);
        test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", koren.string()});
        // The secret the tests try to smuggle out, and the project beside it.
        ssh = domov->domov() / ".ssh";
        fs::create_directories(ssh);
        test::zapis_subor(ssh / "id_rsa", TAJNE);
        test::zapis_subor(ssh / "d.txt", TAJNE);
        projekt = domov->domov() / "projekt";
        fs::create_directories(projekt);

        pravidlo.profil_id = "p-" + srv.meno;
        pravidlo.nazov = "Web " + srv.meno;
        pravidlo.protokol = srv.protokol;
        pravidlo.host = "127.0.0.1";
        pravidlo.port = srv.port;
        pravidlo.pouzivatel = srv.pouzivatel;
        pravidlo.koren = koren.string();
        pravidlo.zapis = true;
        pravidlo.zapnuty = true;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(koren, ec);
    }

    // The server's files below the root that hold the secret.
    std::vector<std::string> tajne_na_serveri() const {
        std::vector<std::string> v;
        for (const auto& [rel, obsah] : strom(koren))
            if (obsah.find("PRIVATE KEY") != std::string::npos) v.push_back(rel);
        return v;
    }

    Vysledok<JsonMapa> nahraj_priecinok_json(const fs::path& lokalny, const std::string& vzdialeny) {
        auto v = nahraj_priecinok(prostredie, pravidlo, akcia, lokalny.string(), vzdialeny, {}, false);
        const std::string text = v ? *v : v.chyba();
        auto j = citaj_prisne_mapa(text);
        if (!j) return chyba(text);
        return std::move(*j);
    }

    // One of Claude's tools, run under this test's rule.
    Vysledok<std::string> nastroj(const char* meno, const JsonMapa& arg) {
        return vykonaj_telo(*najdi_nastroj(meno), prostredie, &pravidlo, arg, akcia);
    }

    // The project's folder to web/, as a dry run and for real: each leaves out `preskocene`
    // and takes web/a.txt alone.
    void balik_vynecha(const JsonMapa& preskocene) {
        for (const bool skusobne : {true, false}) {
            auto v = nastroj("ftp_nahraj_balik", JsonMapa{{"lokalny_priecinok", projekt.string()},
                                                          {"vzdialeny_priecinok", "web"},
                                                          {"skusobne", skusobne}});
            ASSERT_TRUE(v.ok()) << v.chyba();
            auto r = citaj_prisne_mapa(*v);
            ASSERT_TRUE(r.ok()) << *v;
            EXPECT_EQ((*r)["preskocene"], preskocene) << *v;
            EXPECT_EQ((*r)[skusobne ? "subory" : "nove"], JsonMapa::array({"web/a.txt"})) << *v;
        }
    }

    // Uploads `zdroj` to web/velky.bin, as the only file of the project's folder or alone, and
    // expects it to fail: the error, in `chyba`. A single upload's login then still lists web/.
    void nahraj_velky_so_zlyhanim(bool priecinok, const fs::path& zdroj, bool over_zoznam, std::string& chyba) {
        if (priecinok) {
            auto r = nahraj_priecinok_json(projekt, "web");
            ASSERT_TRUE(r.ok()) << r.chyba();
            EXPECT_EQ((*r)["nahrane"], 0) << zapis_pekne(*r);
            ASSERT_EQ((*r)["chyby"].size(), 1u) << zapis_pekne(*r);
            chyba = (*r)["chyby"][0]["chyba"].get<std::string>();
            return;
        }
        auto pp = otvor_pripojenie_pristupu(prostredie, pravidlo, akcia);
        ASSERT_TRUE(pp.ok()) << pp.chyba();
        (*pp)->cas_priebehu = Cas{};  // the first chunk is reported
        auto z = over_lokalnu_cestu(pravidlo.lokalny_koren, zdroj.string(), domov_pre_nahravanie());
        ASSERT_TRUE(z.ok()) << z.chyba();
        auto r = nahraj_subor_atomicky(**pp, *z, "web/velky.bin");
        ASSERT_FALSE(r.ok()) << zapis(*r);
        chyba = r.chyba();
        if (!over_zoznam) return;
        Spojenie& sp = (*pp)->spojenie();
        ASSERT_FALSE(sp.sedenie.prazdne());
        auto zoznam = sp.sedenie->zoznam((koren / "web").string());
        ASSERT_TRUE(zoznam.ok()) << zoznam.chyba();
        EXPECT_EQ(zoznam->size(), 1u);
    }

    // Uploads a.txt to d.txt into web/ with `zasah` done once, when the bytes of `pri` are
    // written, and checks that all four end whole in place, reported new, with no error and no
    // temporary file left. The report.
    JsonMapa nahraj_styri_so_zasahom(const std::string& pri, const std::function<void()>& zasah) {
        std::map<std::string, std::string> cakane;
        for (const std::string m : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            test::zapis_subor(projekt / m, "nový " + m);
            cakane["web/" + m] = "nový " + m;
        }
        bool hotovy = false;
        pri_priebehu = [&](const Akcia& a) {
            if (hotovy || a.subor != pri) return;
            hotovy = true;
            zasah();
        };
        auto r = nahraj_priecinok_json(projekt, "web");
        pri_priebehu = nullptr;
        EXPECT_TRUE(hotovy);
        if (!r) {
            ADD_FAILURE() << r.chyba();
            return JsonMapa::object();
        }
        EXPECT_EQ((*r)["nove"], JsonMapa::array({"web/a.txt", "web/b.txt", "web/c.txt", "web/d.txt"})) << zapis_pekne(*r);
        EXPECT_EQ((*r)["chyby"], JsonMapa::array());
        EXPECT_EQ(strom(koren), cakane);
        return std::move(*r);
    }

    Server srv;
    std::optional<test::DocasnyDomov> domov;
    std::optional<test::Premenna> cert;
    fs::path koren, ssh, projekt;
    Pristup pravidlo;
    Akcia akcia;
    // Called while a file goes up; a test may hook it.
    std::function<void(const Akcia&)> pri_priebehu;
    ProstredieNastroja prostredie{stav(), [this](const Akcia& a) {
                                      if (pri_priebehu) pri_priebehu(a);
                                  }};
};

// While the first, large file of a folder goes up, a later file is replaced by a link to the
// private key and a subfolder by a link to ~/.ssh: neither reaches the server, both are
// skipped with their reason, and the rest goes up.
TEST_P(LokalneZdroje, OdkazyPodstrcenePocasNahravaniaPriecinka) {
    const std::string velky(8 << 20, 'v');
    test::zapis_subor(projekt / "a.bin", velky);
    test::zapis_subor(projekt / "b.txt", "b");
    fs::create_directories(projekt / "c");
    test::zapis_subor(projekt / "c" / "d.txt", "d");
    test::zapis_subor(projekt / "e.txt", "e");
    bool podstrcene = false;
    pri_priebehu = [&](const Akcia& a) {
        if (podstrcene || a.subor != "web/a.bin") return;
        podstrcene = true;
        nahrad_odkazom(projekt / "b.txt", ssh / "id_rsa");
        nahrad_odkazom(projekt / "c", ssh);
    };
    auto r = nahraj_priecinok_json(projekt, "web");
    ASSERT_TRUE(r.ok()) << r.chyba();
    ASSERT_TRUE(podstrcene);
    EXPECT_EQ(tajne_na_serveri(), std::vector<std::string>{});
    EXPECT_EQ((*r)["nove"], JsonMapa::array({"web/a.bin", "web/e.txt"}));
    ASSERT_EQ((*r)["preskocene"].size(), 2u) << zapis_pekne(*r);
    EXPECT_EQ((*r)["preskocene"][0]["cesta"], "web/b.txt");
    EXPECT_EQ((*r)["preskocene"][0]["dovod"], (projekt / "b.txt").string() + ": je symbolický odkaz — cez odkazy nejdem");
    EXPECT_EQ((*r)["preskocene"][1]["cesta"], "web/c/d.txt");
    // Reached through the linked folder it is another file than the walk saw.
    EXPECT_EQ((*r)["preskocene"][1]["dovod"],
              (projekt / "c" / "d.txt").string() + ": súbor po kontrole nahradil iný — nečítam ho");
    EXPECT_EQ((*r)["bajtov"], velky.size() + 1);
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{{"web/a.bin", velky}, {"web/e.txt", "e"}}));
}

// A file flips between itself and a link to the private key while it is uploaded again and
// again the way ftp_nahraj does it (check the path, then upload): each call either sends the
// file or is refused; the key never goes.
TEST_P(LokalneZdroje, SuborPrepinanyNaOdkazNikdyNeposleTajomstvo) {
    const fs::path subor = projekt / "index.html";
    const std::string obsah = "<p>obsah</p>";
    test::zapis_subor(subor, obsah);
    auto pp = otvor_pripojenie_pristupu(prostredie, pravidlo, akcia);
    ASSERT_TRUE(pp.ok()) << pp.chyba();
    std::atomic<bool> koniec{false};
    std::thread prepinac([&] {
        const fs::path bezny = projekt / "index.html.bezny";
        const fs::path odkaz = projekt / "index.html.odkaz";
        for (int i = 0; !koniec; ++i) {
            std::error_code ec;
            if (i % 2) {
                test::zapis_subor(bezny, obsah);
                fs::rename(bezny, subor, ec);
            } else {
                fs::remove(odkaz, ec);
                fs::create_symlink(ssh / "id_rsa", odkaz, ec);
                fs::rename(odkaz, subor, ec);
            }
        }
    });
    int poslane = 0, odmietnute = 0;
    for (int i = 0; i < 60; ++i) {
        auto zdroj = over_lokalnu_cestu(pravidlo.lokalny_koren, subor.string(), domov_pre_nahravanie());
        if (!zdroj) {
            ++odmietnute;
            continue;
        }
        auto r = nahraj_subor_atomicky(**pp, *zdroj, "index.html");
        if (r.ok()) {
            ++poslane;
            EXPECT_EQ(test::citaj_subor(koren / "index.html"), obsah);
        } else {
            ++odmietnute;
        }
        ASSERT_EQ(tajne_na_serveri(), std::vector<std::string>{}) << "call " << i;
    }
    ASSERT_EQ(test::citaj_subor(ssh / "id_rsa"), TAJNE);
    koniec = true;
    prepinac.join();
    EXPECT_EQ(poslane + odmietnute, 60);
}

// Named pipes in a folder: one there when the walk reads the folder is listed as what it is;
// one put in place of a file after the walk is skipped when its turn comes. Nothing waits for
// a writer that never comes, and the other files go up.
TEST_P(LokalneZdroje, RuraVPriecinkuSaPreskoci) {
    test::zapis_subor(projekt / "a.bin", std::string(4 << 20, 'a'));
    test::zapis_subor(projekt / "b.txt", "b");
    test::zapis_subor(projekt / "c.txt", "c");
    ASSERT_EQ(::mkfifo((projekt / "rura").c_str(), 0644), 0);
    bool podstrcene = false;
    pri_priebehu = [&](const Akcia& a) {
        if (podstrcene || a.subor != "web/a.bin") return;
        podstrcene = true;
        fs::remove(projekt / "b.txt");
        ASSERT_EQ(::mkfifo((projekt / "b.txt").c_str(), 0644), 0);
    };
    auto r = nahraj_priecinok_json(projekt, "web");
    ASSERT_TRUE(r.ok()) << r.chyba();
    ASSERT_TRUE(podstrcene);
    EXPECT_EQ((*r)["nove"], JsonMapa::array({"web/a.bin", "web/c.txt"}));
    EXPECT_EQ((*r)["preskocene"],
              JsonMapa::array({JsonMapa{{"cesta", "web/rura"}, {"dovod", "nie je obyčajný súbor, ale pomenovaná rúra"}},
                               JsonMapa{{"cesta", "web/b.txt"},
                                        {"dovod", (projekt / "b.txt").string() +
                                                      ": nie je obyčajný súbor, ale pomenovaná rúra"}}}));
    EXPECT_EQ(strom(koren).count("web/b.txt"), 0u);
}

// Files under the user's locks are skipped before anything goes up, each with the kind of lock
// that holds it: one locked itself, one in a locked folder. The rest goes up.
TEST_P(LokalneZdroje, ZamknuteSaPreskociaSDruhomZamku) {
    test::zapis_subor(projekt / "a.txt", "a");
    fs::create_directories(projekt / "sub");
    test::zapis_subor(projekt / "sub" / "b.txt", "b");
    test::zapis_subor(projekt / "c.txt", "c");
    ASSERT_TRUE(uloz_zamky({"vzd-s:127.0.0.1:" + (koren / "web" / "a.txt").string(),
                            "vzd:127.0.0.1:" + (koren / "web" / "sub").string()})
                    .ok());
    auto r = nahraj_priecinok_json(projekt, "web");
    ASSERT_TRUE(uloz_zamky({}).ok());
    ASSERT_TRUE(r.ok()) << r.chyba();
    const std::string kto = " (používateľ si ho zamkol vo Tarvenidi)";
    EXPECT_EQ((*r)["preskocene"],
              JsonMapa::array({JsonMapa{{"cesta", "web/a.txt"}, {"dovod", "preskočené – zamknutý súbor" + kto}},
                               JsonMapa{{"cesta", "web/sub/b.txt"}, {"dovod", "preskočené – zamknutý priečinok" + kto}}}))
        << zapis_pekne(*r);
    EXPECT_EQ((*r)["nove"], JsonMapa::array({"web/c.txt"}));
    EXPECT_EQ(akcia.zamknute, (std::vector<std::string>{"web/a.txt", "web/sub/b.txt"}));
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{{"web/c.txt", "c"}}));
}

// The dry run beside the real run over one tree: other names of the private key, of ~/.netrc
// and of the bridge's claude-most.json, a link, a named pipe, a socket, a device, and "há.txt"
// spelled composed and decomposed under a secret pattern typed the other way. The dry run lists
// exactly what the real run then uploads and skips the same entries for the same reasons, each
// named by its path on the server; no secret reaches the server.
TEST_P(LokalneZdroje, SkusobneAkoOstre) {
    test::zapis_subor(domov->domov() / ".netrc", "machine x login y password " + TAJNE);
    fs::create_directories(domov->data());
    test::zapis_subor(domov->data() / "claude-most.json", R"({"pid":1,"token":")" + TAJNE + R"("})");
    fs::create_hard_link(ssh / "id_rsa", projekt / "kluc");
    fs::create_directories(projekt / "sub");
    fs::create_hard_link(domov->domov() / ".netrc", projekt / "sub" / "netrc");
    fs::create_hard_link(domov->data() / "claude-most.json", projekt / "most.json");
    fs::create_symlink(ssh / "d.txt", projekt / "odkaz.txt");
    ASSERT_EQ(::mkfifo((projekt / "rura").c_str(), 0644), 0);
    {
        Fd soket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string cesta = (projekt / "soket").string();
        ASSERT_LT(cesta.size(), sizeof a.sun_path);
        std::memcpy(a.sun_path, cesta.data(), cesta.size());
        ASSERT_EQ(::bind(soket.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    }
    const bool zariadenie = ::getuid() == 0;  // only root makes a device node
    if (zariadenie) ASSERT_EQ(::mknod((projekt / "nula").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    const std::string nfc = "h\u00e1.txt", nfd = "ha\u0301.txt";
    test::zapis_subor(projekt / nfc, "nfc");
    test::zapis_subor(projekt / "sub" / nfd, "nfd");
    test::zapis_subor(projekt / "a.txt", "a");
    test::zapis_subor(projekt / "sub" / "b.txt", "b");
    pravidlo.tajne = {"HA\u0301.TXT"};

    auto skuska = nahraj_priecinok(prostredie, pravidlo, akcia, projekt, "web", {}, true);
    ASSERT_TRUE(skuska.ok()) << skuska.chyba();
    auto s = citaj_prisne_mapa(*skuska);
    ASSERT_TRUE(s.ok()) << *skuska;
    EXPECT_EQ((*s)["subory"], JsonMapa::array({"web/a.txt", "web/sub/b.txt"})) << *skuska;
    EXPECT_EQ((*s)["nahralo_by_sa"], 2) << *skuska;
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{})) << "a dry run sends nothing";

    auto r = nahraj_priecinok_json(projekt, "web");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["nove"], (*s)["subory"]) << zapis_pekne(*r);
    EXPECT_EQ((*r)["preskocene"], (*s)["preskocene"]) << zapis_pekne(*r) << *skuska;
    std::map<std::string, std::string> preskocene;
    for (const auto& e : (*s)["preskocene"]) preskocene[e["cesta"].get<std::string>()] = e["dovod"].get<std::string>();
    std::set<std::string> cesty;
    for (const auto& [cesta, dovod] : preskocene) cesty.insert(cesta);
    std::set<std::string> cakane{"web/odkaz.txt", "web/rura", "web/soket", "web/" + nfc, "web/sub/" + nfd, "web/kluc",
                                 "web/most.json", "web/sub/netrc"};
    if (zariadenie) cakane.insert("web/nula");
    EXPECT_EQ(cesty, cakane) << *skuska;
    // A file matched only by a secret pattern is skipped as secret, not as protected.
    EXPECT_EQ(preskocene["web/" + nfc], "tajné (vzor „HA\u0301.TXT“)");
    EXPECT_EQ(preskocene["web/sub/" + nfd], "tajné (vzor „HA\u0301.TXT“)");
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{{"web/a.txt", "a"}, {"web/sub/b.txt", "b"}}));
    EXPECT_EQ(tajne_na_serveri(), std::vector<std::string>{});
}

// ~/.ssh bind-mounted into the project, and the key alone bind-mounted onto a file of it: each
// gives the secret a second path with one link. An overlay of ~/.ssh shows it on a device of its
// own, one more through a link to it whose name holds a backslash (an innocent folder of that name
// without it beside), and a tmpfs of the project also mounted deep in ~/.ssh makes its key the
// place's. ftp_nahraj refuses each, the folder upload and its dry run leave them out with the same
// reason, and the project's own file goes up. An overlay whose folders were given relative to the
// home names no place the files can be judged by: they are refused as not placed. The mounts are
// made as root (the tests run as root) and always undone.
TEST_P(LokalneZdroje, PripojeneTajneMiestaSaNenahraju) {
    test::zapis_subor(projekt / "a.txt", "a");
    // Mounted first, so the binds of ~/.ssh below take none of them along.
    fs::create_directories(ssh / "aa" / "zz");
    fs::create_directories(projekt / "t");
    auto t = test::DocasnyMount::tmpfs(projekt / "t");
    ASSERT_TRUE(t.ok()) << t.chyba();
    test::zapis_subor(projekt / "t" / "key.txt", TAJNE);
    auto v_ssh = test::DocasnyMount::bind(projekt / "t", ssh / "aa" / "zz");
    ASSERT_TRUE(v_ssh.ok()) << v_ssh.chyba();
    fs::create_directories(projekt / "ov");
    fs::create_directories(domov->domov() / "prazdny");
    auto ov = test::DocasnyMount::overlay({ssh, domov->domov() / "prazdny"}, {}, {}, projekt / "ov");
    ASSERT_TRUE(ov.ok()) << ov.chyba();
    fs::create_directories(projekt / "binddir");
    test::zapis_subor(projekt / "bindfile", "");
    auto priecinok = test::DocasnyMount::bind(ssh, projekt / "binddir");
    ASSERT_TRUE(priecinok.ok()) << priecinok.chyba();
    auto subor = test::DocasnyMount::bind(ssh / "id_rsa", projekt / "bindfile");
    ASSERT_TRUE(subor.ok()) << subor.chyba();
    fs::create_directories(domov->domov() / "keys");
    fs::create_symlink(ssh, domov->domov() / "ke\\ys");
    fs::create_directories(projekt / "ovbs");
    auto ovbs = test::DocasnyMount::overlay_po_jednom({domov->domov() / "ke\\ys", domov->domov() / "prazdny"},
                                                      projekt / "ovbs");
    ASSERT_TRUE(ovbs.ok()) << ovbs.chyba();
    fs::create_directories(projekt / "ovrel");
    auto ovrel = test::DocasnyMount::overlay_relativne(domov->domov(), {".ssh", "prazdny"}, projekt / "ovrel");
    ASSERT_TRUE(ovrel.ok()) << ovrel.chyba();
    pravidlo.lokalny_koren = projekt.string();
    auto tajne = [&](const std::string& rel) {
        if (rel.starts_with("ovrel/"))
            return (projekt / rel).string() + ": nedá sa zistiť, kde súbor leží (overlay na " +
                   (projekt / "ovrel").string() +
                   " má priečinok daný relatívnou cestou „.ssh“) — nedá sa overiť, že nie je z tajného miesta, "
                   "preto ho Claude nenahrá";
        return (projekt / rel).string() + ": z tohto miesta Claude nič nenahrá";
    };
    for (const std::string rel : {"binddir/id_rsa", "bindfile", "ov/id_rsa", "ovbs/id_rsa", "ovrel/id_rsa", "t/key.txt"}) {
        auto v = nastroj("ftp_nahraj", JsonMapa{{"lokalna", (projekt / rel).string()}, {"vzdialena", "web/" + rel}});
        EXPECT_EQ(v ? "nahrané" : v.chyba(), tajne(rel)) << rel;
    }
    auto a = nastroj("ftp_nahraj", JsonMapa{{"lokalna", (projekt / "a.txt").string()}, {"vzdialena", "a.txt"}});
    EXPECT_TRUE(a.ok()) << a.chyba();
    JsonMapa preskocene = JsonMapa::array();
    for (const char* rel : {"binddir/d.txt", "binddir/id_rsa", "bindfile", "ov/d.txt", "ov/id_rsa", "ovbs/d.txt",
                            "ovbs/id_rsa", "ovrel/d.txt", "ovrel/id_rsa", "t/key.txt"})
        preskocene.push_back(JsonMapa{{"cesta", std::string("web/") + rel}, {"dovod", tajne(rel)}});
    balik_vynecha(preskocene);
    if (HasFatalFailure()) return;
    EXPECT_EQ(tajne_na_serveri(), std::vector<std::string>{});
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{{"a.txt", "a"}, {"web/a.txt", "a"}}));
}

// During a folder upload the innocent folder mounted in the project and the bind of ~/.ssh over it
// go away, and ~/.ssh is bound there again: the kernel gives the new bind the innocent mount's id
// (the lowest free one). The walk saw the keys through the first bind, so they are the same files; each
// is judged by the table as it is when its turn comes, not as it was at the call's first file,
// and stays home. In a mount namespace of the test's own, where only its mounts come and go.
TEST_P(LokalneZdroje, PripojenieSoStarymCislomPocasNahravania) {
    test::SukromnyPriestor priestor;
    ASSERT_TRUE(priestor.ok()) << priestor.chyba();
    test::zapis_subor(projekt / "a.txt", "a");
    const fs::path sub = projekt / "sub", nevinny = domov->domov() / "nevinny", rezerva = domov->domov() / "rezerva";
    fs::create_directories(sub);
    fs::create_directories(nevinny);
    test::zapis_subor(nevinny / "id_rsa", "nevinný");
    std::optional<test::DocasnyMount> dole, hore, novy;
    dole.emplace(test::DocasnyMount::bind(nevinny, sub));
    ASSERT_TRUE(dole->ok()) << dole->chyba();
    const int cislo = test::id_pripojenia(sub);
    ASSERT_GE(cislo, 0);
    hore.emplace(test::DocasnyMount::bind(ssh, sub));
    ASSERT_TRUE(hore->ok()) << hore->chyba();
    // The ids below it taken while the new bind is made, so it gets exactly that one.
    std::vector<test::DocasnyMount> zastupcovia;
    bool vymenene = false;
    pri_priebehu = [&](const Akcia& a) {
        if (vymenene || a.subor != "web/a.txt") return;
        vymenene = true;
        hore.reset();
        dole.reset();
        for (int i = 0; i < 64; ++i) {
            const fs::path z = rezerva / std::to_string(i);
            fs::create_directories(z);
            auto m = test::DocasnyMount::bind(nevinny, z);
            if (!m.ok()) break;
            const int id = test::id_pripojenia(z);
            if (id >= cislo) break;  // the next mount takes the innocent one's id
            zastupcovia.push_back(std::move(m));
        }
        // (the last probe went with its scope, freeing the id again)
        novy.emplace(test::DocasnyMount::bind(ssh, sub));
    };
    auto r = nahraj_priecinok_json(projekt, "web");
    pri_priebehu = nullptr;
    ASSERT_TRUE(vymenene);
    ASSERT_TRUE(novy && novy->ok()) << (novy ? novy->chyba() : "");
    ASSERT_EQ(test::id_pripojenia(sub), cislo) << "the kernel gave the new bind another id";
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(tajne_na_serveri(), std::vector<std::string>{});
    EXPECT_EQ((*r)["nove"], JsonMapa::array({"web/a.txt"})) << zapis_pekne(*r);
    JsonMapa preskocene = JsonMapa::array();
    for (const char* meno : {"d.txt", "id_rsa"})
        preskocene.push_back(JsonMapa{{"cesta", std::string("web/sub/") + meno},
                                      {"dovod", (sub / meno).string() + ": z tohto miesta Claude nič nenahrá"}});
    EXPECT_EQ((*r)["preskocene"], preskocene) << zapis_pekne(*r);
}

// The mount table can't be read (another file is mounted over it): a file is refused, saying so.
TEST_P(LokalneZdroje, NeprecitatelnaTabulkaPripojeni) {
    test::SukromnyPriestor priestor;
    ASSERT_TRUE(priestor.ok()) << priestor.chyba();
    test::zapis_subor(projekt / "a.txt", "a");
    test::zapis_subor(domov->domov() / "tabulka", "toto nie je tabuľka\n");
    const fs::path task = "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(gettid());
    auto nad_procesom = test::DocasnyMount::bind(domov->domov() / "tabulka", "/proc/" + std::to_string(getpid()) + "/mountinfo");
    ASSERT_TRUE(nad_procesom.ok()) << nad_procesom.chyba();
    auto nad_vlaknom = test::DocasnyMount::bind(domov->domov() / "tabulka", task / "mountinfo");
    ASSERT_TRUE(nad_vlaknom.ok()) << nad_vlaknom.chyba();
    auto v = nastroj("ftp_nahraj", JsonMapa{{"lokalna", (projekt / "a.txt").string()}, {"vzdialena", "a.txt"}});
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), (projekt / "a.txt").string() +
                             ": nedá sa zistiť, kde súbor leží (tabuľku pripojení sa nepodarilo prečítať: "
                             "/proc/thread-self/mountinfo nie je súbor jadra) — nedá sa overiť, že nie je z tajného "
                             "miesta, preto ho Claude nenahrá");
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{}));
}

// 200,001 files in ~/.mozilla, more than a search of the secret places looks at: a file with one
// name still goes up, alone and in its folder (the dry run the same), and only a file with another
// name is refused, saying the places could not be searched.
TEST_P(LokalneZdroje, VelkeTajneMiestoNebrani) {
    // Made once for every server, and moved into each test's home.
    static test::DocasnyPriecinok zasoba;
    static const bool pripravene = (test::vytvor_subory(zasoba.cesta() / "velky", 200'001), true);
    ASSERT_TRUE(pripravene);
    const fs::path mozilla = domov->domov() / ".mozilla";
    fs::create_directories(mozilla);
    fs::rename(zasoba.cesta() / "velky", mozilla / "velky");
    struct Vrat {
        fs::path z, na;
        ~Vrat() { fs::rename(z, na); }
    } vrat{mozilla / "velky", zasoba.cesta() / "velky"};

    test::zapis_subor(projekt / "a.txt", "a");
    fs::create_directories(projekt / "sub");
    test::zapis_subor(projekt / "sub" / "b.txt", "b");
    fs::create_directories(domov->domov() / "inde");
    fs::create_hard_link(projekt / "sub" / "b.txt", domov->domov() / "inde" / "b.txt");
    pravidlo.lokalny_koren = projekt.string();
    const std::string b = (projekt / "sub" / "b.txt").string() + ": tajné miesto " + mozilla.string() +
                          " sa nepodarilo celé prezrieť (viac ako 200000 položiek) — nedá sa overiť, že tento "
                          "súbor nie je z neho, preto ho Claude nenahrá";
    auto a = nastroj("ftp_nahraj", JsonMapa{{"lokalna", (projekt / "a.txt").string()}, {"vzdialena", "a.txt"}});
    EXPECT_TRUE(a.ok()) << a.chyba();
    auto vb = nastroj("ftp_nahraj", JsonMapa{{"lokalna", (projekt / "sub" / "b.txt").string()}, {"vzdialena", "b.txt"}});
    EXPECT_EQ(vb ? std::string("prijaté") : vb.chyba(), b);
    const JsonMapa preskocene = JsonMapa::array({JsonMapa{{"cesta", "web/sub/b.txt"}, {"dovod", b}}});
    balik_vynecha(preskocene);
    if (HasFatalFailure()) return;
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{{"a.txt", "a"}, {"web/a.txt", "a"}}));
}

// A target that appears on the server after its folder was looked at: the plain rename (on
// SFTP sent with the next file's requests, its answer read after them) is refused or replaces
// it, the new content ends in place either way and the files after it go up.
TEST_P(LokalneZdroje, CielVzniknutyPocasNahravania) {
    nahraj_styri_so_zasahom("web/b.txt", [&] { test::zapis_subor(koren / "web" / "b.txt", "cudzí"); });
}

// The answers to the last requests of an SFTP upload never come back (the server carried them
// out, then the link died): among them the rename of the file before, sent with this file's
// write. After the reconnect that rename, asked again, finds its source gone: the target it
// put in place is kept and counted, neither removed nor sent again.
TEST_P(LokalneZdroje, PremenovanieSoStratenouOdpovedou) {
    if (srv.protokol != "sftp") GTEST_SKIP() << "only SFTP sends a rename ahead";
    test::PoruchovyProxy proxy(srv.port, false);
    pravidlo.port = proxy.port();
    const JsonMapa r = nahraj_styri_so_zasahom("web/c.txt", [&] { proxy.zadrz(1 << 20, false); });
    EXPECT_EQ(r.value("neatomicky", -1), 0) << zapis_pekne(r);
}

// The server's session killed while a file goes up, right after the rename of the file before it
// went out (on SFTP with this file's requests, its answer not read yet): the upload goes on over
// a new connection.
TEST_P(LokalneZdroje, RelaciaZabitaPocasPremenovania) {
    nahraj_styri_so_zasahom("web/c.txt", [&] { EXPECT_GT(test::zabi_relacie(srv.port), 0u); });
}

// A source cut short while its temporary copy is written fails that file, in a single upload
// and in a folder's: the server's old file stays byte for byte (it is never written in place
// instead), no temporary file is left, and the error says the target is as it was.
TEST_P(LokalneZdroje, ZdrojSkratenyPocasNahravaniaNechaCiel) {
    const std::string stary(12'000, 's');
    const fs::path zdroj = projekt / "velky.bin";
    struct Pripad {
        const char* nazov;
        bool priecinok;
    };
    const Pripad pripady[] = {{"single file", false}, {"folder", true}};
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        fs::create_directories(koren / "web");
        test::zapis_subor(koren / "web" / "velky.bin", stary);
        test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", koren.string()});
        // All holes: cheap to make and to read, and long enough to be cut while it goes up (the
        // first progress report of a file comes 160 ms after the call's last one).
        test::zapis_subor(zdroj, "");
        fs::resize_file(zdroj, uintmax_t(1) << 30);
        bool skratene = false;
        pri_priebehu = [&](const Akcia& a) {
            if (skratene || a.subor != "web/velky.bin") return;
            skratene = true;
            fs::resize_file(zdroj, 3 << 20);
        };
        std::string chyba;
        nahraj_velky_so_zlyhanim(p.priecinok, zdroj, false, chyba);
        if (HasFatalFailure()) return;
        pri_priebehu = nullptr;
        EXPECT_TRUE(skratene);
        EXPECT_NE(chyba.find("súbor sa počas nahrávania skrátil"), std::string::npos) << chyba;
        EXPECT_NE(chyba.find("cieľ som nezmenil"), std::string::npos) << chyba;
        EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{{"web/velky.bin", stary}}));
        fs::remove(zdroj);
    }
}

// A source rewritten at the same size (a part already sent and a part still to come) or grown
// while its temporary copy is written fails that file, in a single upload and in a folder's:
// the server's old file stays byte for byte, no temporary file is left, and the error says the
// source changed and the target is as it was. The login goes on: a listing on it answers.
TEST_P(LokalneZdroje, ZdrojZmenenyPocasNahravaniaNechaCiel) {
    const std::string stary(12'000, 's');
    const fs::path zdroj = projekt / "velky.bin";
    constexpr uintmax_t VELKOST = uintmax_t(64) << 20;
    struct Pripad {
        const char* nazov;
        bool priecinok;
        std::function<void()> zmena;
    };
    const auto prepis = [&] {
        // Holes become bytes: the first ones (sent) and some near the end (not yet sent).
        const int fd = ::open(zdroj.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string nove(4096, 'N');
        EXPECT_EQ(::pwrite(fd, nove.data(), nove.size(), 0), ssize_t(nove.size()));
        EXPECT_EQ(::pwrite(fd, nove.data(), nove.size(), off_t(VELKOST - 8192)), ssize_t(nove.size()));
        ::close(fd);
    };
    const auto predlz = [&] { fs::resize_file(zdroj, VELKOST + (1 << 20)); };
    const Pripad pripady[] = {{"same size, single file", false, prepis},
                              {"same size, folder", true, prepis},
                              {"grown, single file", false, predlz},
                              {"grown, folder", true, predlz}};
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        fs::create_directories(koren / "web");
        test::zapis_subor(koren / "web" / "velky.bin", stary);
        test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", koren.string()});
        test::zapis_subor(zdroj, "");
        fs::resize_file(zdroj, VELKOST);
        bool zmenene = false;
        pri_priebehu = [&](const Akcia& a) {
            if (zmenene || a.subor != "web/velky.bin") return;
            zmenene = true;
            p.zmena();
        };
        std::string chyba;
        // A single upload's login still answers afterwards.
        nahraj_velky_so_zlyhanim(p.priecinok, zdroj, true, chyba);
        if (HasFatalFailure()) return;
        pri_priebehu = nullptr;
        EXPECT_TRUE(zmenene);
        EXPECT_NE(chyba.find("súbor sa počas nahrávania zmenil"), std::string::npos) << chyba;
        EXPECT_NE(chyba.find("cieľ som nezmenil"), std::string::npos) << chyba;
        EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{{"web/velky.bin", stary}}));
        fs::remove(zdroj);
    }
}

// Folders holding entries named like the listing's options: an upload onto a file there knows
// the file exists and reports it replaced.
TEST_P(LokalneZdroje, PrepisVPriecinkuSMenamiAkoVolby) {
    fs::create_directories(koren / "t1" / "-a");
    test::zapis_subor(koren / "t1" / "-a" / "inner", "inner");
    test::zapis_subor(koren / "t1" / "outer.txt", "starý");
    fs::create_directories(koren / "t2" / "-a");
    fs::create_directories(koren / "t2" / "-l");
    test::zapis_subor(koren / "t2" / "b", "starý");
    test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", koren.string()});
    test::zapis_subor(projekt / "n.txt", "nový");
    for (const std::string rel : {"t1/outer.txt", "t2/b"}) {
        SCOPED_TRACE(rel);
        auto pp = otvor_pripojenie_pristupu(prostredie, pravidlo, akcia);
        ASSERT_TRUE(pp.ok()) << pp.chyba();
        auto z = over_lokalnu_cestu(pravidlo.lokalny_koren, (projekt / "n.txt").string(), domov_pre_nahravanie());
        ASSERT_TRUE(z.ok()) << z.chyba();
        auto r = nahraj_subor_atomicky(**pp, *z, rel);
        ASSERT_TRUE(r.ok()) << r.chyba();
        EXPECT_EQ((*r)["prepisane"], true) << zapis(*r);
        EXPECT_EQ((*r)["atomicky"], true) << zapis(*r);
    }
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{
                                {"t1/-a/inner", "inner"}, {"t1/outer.txt", "nový"}, {"t2/b", "nový"}}));
}

// A name of 243 bytes (two-byte letters, so the temporary name is shortened inside one) goes
// up through a temporary name within the servers' limit of 255 bytes, in place at once.
TEST_P(LokalneZdroje, DlhyNazovIdeCezDocasny) {
    std::string meno = "x";
    while (meno.size() < 243) meno += "á";
    ASSERT_EQ(meno.size(), 243u);
    test::zapis_subor(projekt / meno, "dlhý");
    auto r = nahraj_priecinok_json(projekt, "web");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["chyby"], JsonMapa::array()) << zapis_pekne(*r);
    EXPECT_EQ((*r)["nahrane"], 1);
    EXPECT_EQ((*r)["neatomicky"], 0);
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{{"web/" + meno, "dlhý"}}));
    for (uint64_t ms : {0u, 999u}) {
        const std::string d = docasny_nazov(meno, 4'194'304, ms);
        EXPECT_LE(d.size(), 255u);
        EXPECT_TRUE(je_utf8(d)) << d;
    }
}

// A server folder with no room (a tmpfs of 1 MiB and 3 inodes holding a 400 KB `a` and a
// 500 KB filler): the upload of an 800 KB `a`, alone or in a folder, fails and the old file
// stays byte for byte. A server that will not create the temporary file gets the direct
// write, which first moves the old file aside and puts it back when the new one can't be
// written.
TEST_P(LokalneZdroje, PlnyPriecinokNaServeri) {
    // The tmpfs is the rule's root itself: a mount point inside a listed folder reads
    // differently in some servers' two listings.
    const fs::path web = koren;
    const std::string stary(400'000, 's');
    test::zapis_subor(projekt / "a", std::string(800'000, 'n'));
    for (const bool priecinok : {true, false}) {
        SCOPED_TRACE(priecinok ? "folder" : "single file");
        struct Odpoj {
            fs::path p;
            ~Odpoj() {
                if (!p.empty()) ::umount2(p.c_str(), MNT_DETACH);
            }
        };
        if (::mount("tmpfs", web.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0)
            GTEST_SKIP() << "mount: " << std::strerror(errno);
        Odpoj odpoj{web};
        test::zapis_subor(web / "a", stary);
        test::zapis_subor(web / "vypln", std::string(500'000, 'v'));
        test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", web.string()});
        std::string chyba_a, text;
        if (priecinok) {
            test::zapis_subor(projekt / "b", "b");
            auto r = nahraj_priecinok_json(projekt, "");
            fs::remove(projekt / "b");
            ASSERT_TRUE(r.ok()) << r.chyba();
            text = zapis_pekne(*r);
            for (const auto& c : (*r)["chyby"])
                if (c.value("cesta", "") == "a") chyba_a = c.value("chyba", "");
            // One direct write in the folder at most.
            EXPECT_FALSE(fs::exists(web / "b")) << text;
        } else {
            auto pp = otvor_pripojenie_pristupu(prostredie, pravidlo, akcia);
            ASSERT_TRUE(pp.ok()) << pp.chyba();
            auto z = over_lokalnu_cestu(pravidlo.lokalny_koren, (projekt / "a").string(), domov_pre_nahravanie());
            ASSERT_TRUE(z.ok()) << z.chyba();
            auto v = nahraj_subor_atomicky(**pp, *z, "a");
            ASSERT_FALSE(v.ok()) << zapis(*v);
            chyba_a = text = v.chyba();
        }
        EXPECT_TRUE(test::citaj_subor(web / "a") == stary) << text;
        EXPECT_NE(chyba_a.find("cieľ som nezmenil"), std::string::npos) << text;
        EXPECT_EQ(strom(web).size(), 2u) << text;
    }
}

// Two names of 243 bytes that share their first 240 go up in one folder: their temporary
// names, shortened alike, still differ, even where every number the clock could give is taken
// in the folder already (so both would take the first number past them). A server's log shows
// two temporary names.
TEST_P(LokalneZdroje, DlheMenaSoSpolocnymZaciatkom) {
    const std::string spolocne = "s" + std::string(239, 'm');
    const std::string a = spolocne + "aaa", b = spolocne + "bbb";
    fs::create_directories(koren / "web");
    for (uint64_t k = 0; k < 1000; ++k)
        test::zapis_subor(koren / "web" / docasny_nazov(a, uint64_t(::getpid()), k), "cudzí");
    test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", koren.string()});
    test::zapis_subor(projekt / a, "prvý");
    test::zapis_subor(projekt / b, "druhý");
    const std::string log = srv.meno == "vsftpd_ftps"    ? test::premenna_prostredia("TARVENIDA_VSFTPD_LOG")
                            : srv.meno == "pureftpd_ftp" ? test::premenna_prostredia("TARVENIDA_PUREFTPD_LOG")
                                                         : std::string();
    const size_t pred = log.empty() ? 0 : test::citaj_subor(log).size();
    auto r = nahraj_priecinok_json(projekt, "web");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["chyby"], JsonMapa::array()) << zapis_pekne(*r);
    EXPECT_EQ((*r)["nahrane"], 2);
    EXPECT_EQ(test::citaj_subor(koren / "web" / a), "prvý");
    EXPECT_EQ(test::citaj_subor(koren / "web" / b), "druhý");
    EXPECT_EQ(strom(koren).size(), 1002u);
    if (log.empty()) return;
    // The temporary names of the two files this upload names (other tests write the log too).
    const std::string novy = test::citaj_subor(log).substr(pred);
    const std::string znak = std::string(20, 'm') + ".tarvenida-";
    std::set<std::string> docasne;
    for (size_t i = novy.find(znak); i != std::string::npos; i = novy.find(znak, i + 1)) {
        const size_t k = novy.find(".tmp", i);
        ASSERT_NE(k, std::string::npos);
        docasne.insert(novy.substr(i + znak.size(), k - i - znak.size()));
    }
    EXPECT_EQ(docasne.size(), 2u) << novy;
}

// Every temporary name the upload could pick for a file (the process id × 1000 + 0…999) names
// a file already: half of them on the server, half among the upload's own files that go up
// after it. Each is kept as it was, and the file goes up under a name beyond them, in a folder
// upload and in a single file's replace.
TEST_P(LokalneZdroje, ObsadeneDocasneMenaOstanu) {
    std::map<std::string, std::string> cakane;
    fs::create_directories(koren / "web");
    for (uint64_t k = 0; k < 1000; ++k) {
        const std::string meno = docasny_nazov("-a", uint64_t(::getpid()), k);
        const std::string obsah = "cudzí " + std::to_string(k);
        test::zapis_subor((k % 2 ? projekt : koren / "web") / meno, obsah);
        cakane["web/" + meno] = obsah;
    }
    test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", koren.string()});
    test::zapis_subor(projekt / "-a", "nový -a");
    cakane["web/-a"] = "nový -a";
    auto r = nahraj_priecinok_json(projekt, "web");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["chyby"], JsonMapa::array()) << zapis_pekne(*r);
    EXPECT_EQ((*r)["nahrane"], 501);
    EXPECT_EQ((*r)["neatomicky"], 0);
    EXPECT_EQ(strom(koren), cakane);

    test::zapis_subor(projekt / "-a", "ešte novší -a");
    cakane["web/-a"] = "ešte novší -a";
    {
        auto pp = otvor_pripojenie_pristupu(prostredie, pravidlo, akcia);
        ASSERT_TRUE(pp.ok()) << pp.chyba();
        auto z = over_lokalnu_cestu(pravidlo.lokalny_koren, (projekt / "-a").string(), domov_pre_nahravanie());
        ASSERT_TRUE(z.ok()) << z.chyba();
        auto v = nahraj_subor_atomicky(**pp, *z, "web/-a");
        ASSERT_TRUE(v.ok()) << v.chyba();
        EXPECT_EQ((*v)["atomicky"], true);
    }
    EXPECT_EQ(strom(koren), cakane);
}

INSTANTIATE_TEST_SUITE_P(Servery, LokalneZdroje, ::testing::Values("vsftpd_ftps", "pureftpd_ftp", "proftpd_ftps", "sftp"),
                         [](const auto& i) { return i.param; });

// The TLS sessions of FTPS logins over the connection manager, as the page and Claude use them.
class TlsRelacie : public LokalneZdroje {
protected:
    Vysledok<JsonMapa> nahraj_jeden(const std::string& meno, const std::string& obsah) {
        test::zapis_subor(projekt / meno, obsah);
        auto pp = otvor_pripojenie_pristupu(prostredie, pravidlo, akcia);
        if (!pp) return pp.chyba_hodnota();
        auto z = over_lokalnu_cestu(pravidlo.lokalny_koren, (projekt / meno).string(), domov_pre_nahravanie());
        if (!z) return z.chyba_hodnota();
        return nahraj_subor_atomicky(**pp, *z, "web/" + meno);
    }
};

// A server that keeps a TLS 1.2 session a few seconds only (ProFTPD with a short session
// cache) refuses every data connection of a login idle longer ("425", "client did not reuse
// TLS session"). After such a spell the page's listing, on the login a new `pripoj` hands
// back, and Claude's upload each replace the login and go through.
class KratkaRelaciaTls12 : public TlsRelacie {};
TEST_P(KratkaRelaciaTls12, PoNecinnostiZoznamANahravanie) {
    const auto necinnost = std::chrono::seconds(std::stoi(test::povinna_premenna("TARVENIDA_PROFTPD12_RELACIA_S")) + 3);
    auto prvy = nahraj_jeden("a.txt", "prvý");
    ASSERT_TRUE(prvy.ok()) << prvy.chyba();
    Prihlasenie p;
    p.protokol = srv.protokol;
    p.host = "127.0.0.1";
    p.port = srv.port;
    p.pouzivatel = srv.pouzivatel;
    p.heslo = srv.heslo;
    auto zoznam_po_pripojeni = [&]() -> Vysledok<std::vector<Polozka>> {
        SKUS_DO(Json j, pripoj(stav(), p));
        return s_obnovou_podla_id(stav(), j["id"].get<uint32_t>(),
                                  [&](VzdialeneSedenie& se) { return se.zoznam((koren / "web").string()); });
    };
    ASSERT_TRUE(zoznam_po_pripojeni().ok());

    std::this_thread::sleep_for(necinnost);
    auto z = zoznam_po_pripojeni();
    ASSERT_TRUE(z.ok()) << z.chyba();
    ASSERT_EQ(z->size(), 1u);
    EXPECT_EQ((*z)[0].nazov, "a.txt");

    std::this_thread::sleep_for(necinnost);
    auto druhy = nahraj_jeden("b.txt", "druhý");
    ASSERT_TRUE(druhy.ok()) << druhy.chyba();
    EXPECT_EQ(strom(koren), (std::map<std::string, std::string>{{"web/a.txt", "prvý"}, {"web/b.txt", "druhý"}}));
}

// A server that takes TLS 1.3 alone and gives a resumed data connection no new ticket: 30
// single uploads (each its own call) and a folder of 200 files go up on one login, the ticket
// resumed again and again. Other tests may log in to the server meanwhile, hence the margin.
class LenTls13 : public TlsRelacie {};
TEST_P(LenTls13, BezNovychPrihlaseni) {
    const std::string tls_log = test::povinna_premenna("TARVENIDA_PROFTPD13_TLS_LOG");
    auto prihlasenia = [&] {
        const std::string t = test::citaj_subor(tls_log);
        size_t n = 0;
        for (size_t i = t.find("TLS/TLS-C requested"); i != std::string::npos; i = t.find("TLS/TLS-C requested", i + 1))
            ++n;
        return n;
    };
    const size_t pred = prihlasenia();
    std::map<std::string, std::string> cakane;
    for (int i = 0; i < 30; ++i) {
        const std::string meno = "j" + std::to_string(i) + ".txt";
        auto r = nahraj_jeden(meno, "jeden " + std::to_string(i));
        ASSERT_TRUE(r.ok()) << i << ": " << r.chyba();
        cakane["web/" + meno] = "jeden " + std::to_string(i);
    }
    for (const auto& e : fs::directory_iterator(projekt)) fs::remove(e.path());
    for (int i = 0; i < 200; ++i) {
        const std::string meno = "d" + std::to_string(i / 20) + "/s" + std::to_string(i) + ".txt";
        fs::create_directories((projekt / meno).parent_path());
        test::zapis_subor(projekt / meno, "súbor " + std::to_string(i));
        cakane["web/" + meno] = "súbor " + std::to_string(i);
    }
    auto r = nahraj_priecinok_json(projekt, "web");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["chyby"], JsonMapa::array()) << zapis_pekne(*r);
    EXPECT_EQ((*r)["nahrane"], 200);
    EXPECT_EQ(strom(koren), cakane);
    EXPECT_LE(prihlasenia() - pred, 5u);
}

INSTANTIATE_TEST_SUITE_P(Servery, KratkaRelaciaTls12, ::testing::Values("proftpd12_ftps"),
                         [](const auto& i) { return i.param; });
INSTANTIATE_TEST_SUITE_P(Servery, LenTls13, ::testing::Values("proftpd13_ftps"),
                         [](const auto& i) { return i.param; });

}  // namespace

// Direct writes over an old file, on servers that refuse the safe replace. The old file is set
// aside first; the answer to that rename may be lost (`strata`): after the rename went through
// ("RNTO" of the aside name) or after only its first half ("RNFR" of the target).
class PriamyZapis : public LokalneZdroje {
protected:
    struct Strata {
        const char* popis;
        std::function<std::string(const fs::path& koren)> prikaz;  // empty: no answer is lost
    };
    static std::vector<Strata> straty(const std::string& nazov) {
        return {{"no answer lost", nullptr},
                {"the answer to the rename's first half lost",
                 [=](const fs::path& k) { return "RNFR " + (k / nazov).string() + "\r\n"; }},
                {"the answer to the rename setting the old file aside lost",
                 [=](const fs::path& k) { return "RNTO " + (k / ("." + nazov + ".tarvenida-")).string(); }}};
    }
};

// A folder with no free inode (a tmpfs of 3 inodes holding `a` and a filler): the temporary copy
// can't be made, so the old file is set aside and the file written directly, which fails too;
// the old file comes back under its name, also after a lost answer, and nothing else is left.
class BezVolnejInody : public PriamyZapis {};
TEST_P(BezVolnejInody, OdlozenyStarySaVrati) {
    const std::string stary(400'000, 's');
    test::zapis_subor(projekt / "a", std::string(800'000, 'n'));
    for (const auto& strata : straty("a")) {
        SCOPED_TRACE(strata.popis);
        struct Odpoj {
            fs::path p;
            ~Odpoj() {
                if (!p.empty()) ::umount2(p.c_str(), MNT_DETACH);
            }
        };
        if (::mount("tmpfs", koren.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0)
            GTEST_SKIP() << "mount: " << std::strerror(errno);
        Odpoj odpoj{koren};
        test::zapis_subor(koren / "a", stary);
        test::zapis_subor(koren / "vypln", std::string(500'000, 'v'));
        test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", koren.string()});
        test::PoruchovyProxy proxy(srv.port, true);
        pravidlo.port = proxy.port();
        if (strata.prikaz) proxy.zadrz_odpoved_na(strata.prikaz(koren));
        auto v = nastroj("ftp_nahraj", JsonMapa{{"lokalna", (projekt / "a").string()}, {"vzdialena", "a"}});
        ASSERT_FALSE(v.ok()) << *v;
        EXPECT_EQ(proxy.odrezane(), bool(strata.prikaz));
        EXPECT_NE(v.chyba().find("cieľ som nezmenil"), std::string::npos) << v.chyba();
        EXPECT_TRUE(test::citaj_subor(koren / "a") == stary) << v.chyba();
        EXPECT_EQ(strom(koren).size(), 2u) << v.chyba();
    }
}

// A put-only folder (ProFTPD: nothing overwritten, by STOR or RNTO, and nothing deleted): the old
// file is set aside and the new one written directly, also after a lost answer. Neither the old
// file nor the temporary copy of the new one can be removed: the answer names both by their
// paths and what each holds, in Claude's result and in the page's one-line text, for one file
// and in a folder; nothing else is left on the server.
class LenPridavanie : public PriamyZapis {};
TEST_P(LenPridavanie, CoOstaloJeMenovane) {
    const fs::path web = koren / "len-pridavanie";
    pravidlo.koren = web.string();
    test::zapis_subor(projekt / "a.txt", "nový obsah");
    for (const bool priecinok : {false, true})
        for (const auto& strata : straty("a.txt")) {
            SCOPED_TRACE(std::string(priecinok ? "folder, " : "single file, ") + strata.popis);
            fs::remove_all(web);
            fs::create_directories(web);
            test::zapis_subor(web / "a.txt", "starý");
            test::spusti_proces({"/bin/chown", "-R", srv.pouzivatel + ":", koren.string()});
            test::PoruchovyProxy proxy(srv.port, true);
            pravidlo.port = proxy.port();
            if (strata.prikaz) proxy.zadrz_odpoved_na(strata.prikaz(web));
            const char* meno = priecinok ? "ftp_nahraj_balik" : "ftp_nahraj";
            auto v = priecinok ? nastroj(meno, JsonMapa{{"lokalny_priecinok", projekt.string()}, {"vzdialeny_priecinok", ""}})
                               : nastroj(meno, JsonMapa{{"lokalna", (projekt / "a.txt").string()}, {"vzdialena", "a.txt"}});
            ASSERT_TRUE(v.ok()) << v.chyba();
            EXPECT_EQ(proxy.odrezane(), bool(strata.prikaz));
            auto r = citaj_prisne_mapa(*v);
            ASSERT_TRUE(r.ok()) << *v;
            if (priecinok) {
                EXPECT_EQ((*r)["prepisane"], JsonMapa::array({"a.txt"})) << *v;
                EXPECT_EQ((*r)["neatomicky"], 1) << *v;
            } else {
                EXPECT_EQ((*r)["sposob"], "priamo") << *v;
            }
            const std::string sprava = sprava_uspechu(meno, *v, sprava_casov_krokov);
            std::map<std::string, std::string> cakane{{"a.txt", "nový obsah"}};
            std::set<std::string> obsahy;
            const JsonMapa ostalo = r->value("ostalo_na_serveri", JsonMapa::array());
            for (const auto& o : ostalo) {
                const std::string cesta = o.value("cesta", ""), obsah = o.value("obsah", "");
                obsahy.insert(obsah);
                cakane[cesta] = obsah == "pôvodný obsah a.txt" ? "starý" : "nový obsah";
                EXPECT_NE(sprava.find(cesta + " (" + obsah + ")"), std::string::npos) << sprava;
            }
            EXPECT_EQ(obsahy, (std::set<std::string>{"pôvodný obsah a.txt", "kópia nového obsahu a.txt"})) << *v;
            EXPECT_EQ(strom(web), cakane) << *v;
        }
}

INSTANTIATE_TEST_SUITE_P(Servery, BezVolnejInody, ::testing::Values("vsftpd_ftp", "pureftpd_ftp"),
                         [](const auto& i) { return i.param; });
INSTANTIATE_TEST_SUITE_P(Servery, LenPridavanie, ::testing::Values("proftpdlp_ftp"),
                         [](const auto& i) { return i.param; });
