// The remote commands and the transfers through the dispatcher, as the front end calls them,
// against vsftpd, pure-ftpd, ProFTPD (plain FTP and FTPS) and OpenSSH sshd on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "appka/lib.h"
#include "docasny_mount.h"
#include "zaklad/udalosti.h"
#include "pomocky.h"
#include "premenne_servera.h"
#include "poruchovy_proxy.h"
#include "spojenia/prenos.h"
#include "spojenia/spojenie.h"
#include "udaje/zamky.h"
#include "spojenia/sedenie.h"

using namespace tarvenida;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::prikaz;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- the servers

struct Server {
    std::string meno;      // for test names
    std::string protokol;  // ftp, ftps, sftp
    uint16_t port = 0;
    std::string pouzivatel, heslo;
    fs::path domov;        // the user's home on this machine
    fs::path log;          // the server's log of requests, when it keeps one
    bool ukazuje_bodky = true;  // dot files appear in listings
};

uint16_t port_z(const std::string& s) { return s.empty() ? 0 : static_cast<uint16_t>(std::stoi(s)); }

// Our own sshd instance (started through the peer script) whose SFTP server gets every
// request through `tee`, so the raw requests (paths in clear inside them) land in a file.
struct VlastnySshd {
    std::string meno;
    uint16_t port = 0;
    fs::path log;
    bool spusteny = false;

    void spusti() {
        if (spusteny) return;
        spusteny = true;
        meno = "prenosy-" + std::to_string(getpid());
        log = fs::path(test::povinna_premenna("TARVENIDA_SSHD_DIR")) / (meno + "-poziadavky.bin");
        test::zapis_subor(log, "");
        fs::permissions(log, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
        auto p = test::spusti_proces({test::povinna_premenna("TARVENIDA_SSHD_SKRIPT"), "instancia", test::povinna_premenna("TARVENIDA_SSHD_DIR"), meno, "0", "a",
                                      "Subsystem sftp tee -a " + log.string() + " | /usr/lib/openssh/sftp-server"},
                                     "", 30);
        ASSERT_EQ(p.status, 0) << p.err;
        std::istringstream r(p.out);
        for (std::string riadok; std::getline(r, riadok);)
            if (riadok.starts_with("PORT=")) port = port_z(riadok.substr(5));
    }
    ~VlastnySshd() {
        if (!spusteny) return;
        test::spusti_proces({test::povinna_premenna("TARVENIDA_SSHD_SKRIPT"), "zastav", test::povinna_premenna("TARVENIDA_SSHD_DIR"), meno}, "", 30);
        std::error_code ec;
        fs::remove(log, ec);
    }
};
VlastnySshd& vlastny_sshd() {
    static VlastnySshd s;
    s.spusti();
    return s;
}

Server server(const std::string& meno) {
    Server s;
    s.meno = meno;
    if (meno == "sftp") {
        s.protokol = "sftp";
        s.port = vlastny_sshd().port;
        s.log = vlastny_sshd().log;
        s.pouzivatel = test::povinna_premenna("TARVENIDA_SFTP_USER");
        s.heslo = test::povinna_premenna("TARVENIDA_SFTP_HESLO");
        s.domov = test::povinna_premenna("TARVENIDA_SFTP_HOME");
        return s;
    }
    const bool vs = meno.starts_with("vsftpd");
    s.protokol = meno.ends_with("ftps") ? "ftps" : "ftp";
    s.port = port_z(test::povinna_premenna(vs                             ? "TARVENIDA_VSFTPD_PORT"
                                           : meno.starts_with("proftpd50") ? "TARVENIDA_PROFTPD50_PORT"
                                           : meno.starts_with("proftpd")   ? "TARVENIDA_PROFTPD_PORT"
                                                                           : "TARVENIDA_PUREFTPD_PORT"));
    s.pouzivatel = test::povinna_premenna("TARVENIDA_FTP_USER");
    s.heslo = test::povinna_premenna("TARVENIDA_FTP_HESLO");
    s.domov = test::povinna_premenna("TARVENIDA_FTP_HOME");
    if (vs) s.log = test::povinna_premenna("TARVENIDA_VSFTPD_LOG");
    return s;
}

// ---------------------------------------------------------------- events and commands

// Every event the back end sends, in order; a hook runs on the sending thread.
struct Udalosti {
    std::mutex m;
    std::vector<std::pair<std::string, Json>> zoznam;
    std::function<void(const std::string&, const Json&)> hak;

    void prijmi(const std::string& meno, const std::string& data) {
        Json j = Json::parse(data);
        std::function<void(const std::string&, const Json&)> h;
        {
            std::lock_guard z(m);
            zoznam.emplace_back(meno, j);
            h = hak;
        }
        if (h) h(meno, j);
    }
    void vycisti() {
        std::lock_guard z(m);
        zoznam.clear();
        hak = nullptr;
    }
    std::vector<Json> s_menom(const std::string& meno) {
        std::lock_guard z(m);
        std::vector<Json> v;
        for (auto& [n, j] : zoznam)
            if (n == meno) v.push_back(j);
        return v;
    }
    std::vector<std::string> stavy_spojenia() {
        std::vector<std::string> v;
        for (auto& j : s_menom("spojenie")) v.push_back(j["stav"].get<std::string>());
        return v;
    }
};
Udalosti& udalosti() {
    static Udalosti u;
    return u;
}

// ---------------------------------------------------------------- files

std::string sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string t;
    for (unsigned i = 0; i < n; ++i) {
        t += hex[md[i] >> 4];
        t += hex[md[i] & 15];
    }
    return t;
}

std::string nahodne(size_t n, uint32_t semienko) {
    std::mt19937 g(semienko);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

// The server's user must own what the tests put in its home.
void daj_pouzivatelovi(const fs::path& p, const std::string& pouzivatel) {
    test::spusti_proces({"/bin/chown", "-R", pouzivatel + ":", p.string()});
}

size_t pocet_vlakien() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// ---------------------------------------------------------------- the fixture

class Prenosy : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        static std::once_flag raz;
        std::call_once(raz, [] {
            spravuj_stav(std::make_unique<Stav>());
            stav().nastav_hlasenie(ohlas_zmenu_spojenia);
            // Every chunk's progress, on the transfer's thread: the tests act at a chosen chunk.
            nastav_prijimac_udalosti([](const std::string& m, const std::string& d) { udalosti().prijmi(m, d); }, true);
            // Reconnects in these tests need not wait out the spacing meant to spare servers.
            Casovanie c = casovanie();
            c.odstup = Trvanie::zero();
            nastav_casovanie(c);
        });
    }

    // Closes what the tests opened while the libraries beneath the sessions still stand
    // (the state itself lives until the very end of the process).
    static void TearDownTestSuite() {
        std::vector<uint32_t> ids;
        {
            std::lock_guard z(stav().spojenia_zamok);
            for (const auto& [i, e] : stav().spojenia) ids.push_back(i);
        }
        for (uint32_t i : ids) (void)prikaz("odpoj", {{"id", i}});
        // Commands answer just before their threads end; let those threads finish (their
        // per-thread library state goes with them) before the process does.
        for (int i = 0; i < 500 && pocet_vlakien() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void SetUp() override {
        srv = server(GetParam());
        ASSERT_FALSE(HasFailure());
        home.emplace("HOME", data.cesta().c_str());
        cert.emplace("SSL_CERT_FILE", srv.protokol == "sftp" ? nullptr : test::povinna_premenna("TARVENIDA_FTP_CERT").c_str());
        ASSERT_TRUE(uloz_zamky({}).ok());
        // A folder of this test alone inside the user's home: other runs share the server.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string meno = std::string("prenosy-") + info->name() + "-" + std::to_string(getpid());
        for (auto& c : meno)
            if (c == '/') c = '_';
        lokal_servera = srv.domov / meno;
        fs::remove_all(lokal_servera);
        fs::create_directories(lokal_servera);
        daj_pouzivatelovi(lokal_servera, srv.pouzivatel);
        vzd = srv.domov.string() + "/" + meno;

        Json p = {{"protokol", srv.protokol}, {"host", "127.0.0.1"}, {"port", srv.port},
                  {"pouzivatel", srv.pouzivatel}, {"heslo", srv.heslo}};
        auto v = prikaz("pripoj", Json{{"p", p}});
        ASSERT_TRUE(v.ok()) << v.chyba();
        id = (*v)["id"].get<uint32_t>();
        udalosti().vycisti();
    }

    void TearDown() override {
        udalosti().vycisti();
        std::error_code ec;
        fs::remove_all(lokal_servera, ec);
    }

    // A path on the server, and the same place on this machine.
    std::string r(const std::string& rel) const { return vzd + "/" + rel; }
    fs::path l(const std::string& rel) const { return lokal_servera / rel; }
    void na_server(const std::string& rel, const std::string& obsah) {
        fs::create_directories(l(rel).parent_path());
        test::zapis_subor(l(rel), obsah);
        daj_pouzivatelovi(lokal_servera, srv.pouzivatel);
    }

    Vysledok<Json> stiahni(const std::string& vzdialena, const fs::path& lokalna, std::optional<uint64_t> od = {},
                           uint64_t celkom = 0) {
        Json a = {{"id", id}, {"vzdialena", vzdialena}, {"lokalna", lokalna.string()}, {"celkom", celkom}};
        if (od) a["od"] = *od;
        return prikaz("stiahni", a);
    }
    Vysledok<Json> nahraj(const fs::path& lokalna, const std::string& vzdialena, std::optional<uint64_t> od = {},
                          uint64_t celkom = 0) {
        Json a = {{"id", id}, {"lokalna", lokalna.string()}, {"vzdialena", vzdialena}, {"celkom", celkom}};
        if (od) a["od"] = *od;
        return prikaz("nahraj", a);
    }
    std::string obsah_logu() const { return srv.log.empty() ? "" : test::citaj_subor(srv.log); }

    Server srv;
    DocasnyPriecinok data;   // HOME of the program: zamky.json, servery.json
    DocasnyPriecinok miestny;  // the local side of transfers
    std::optional<test::Premenna> home, cert;
    fs::path lokal_servera;
    std::string vzd;
    uint32_t id = 0;
};

// ---------------------------------------------------------------- listing and tree

TEST_P(Prenosy, ZoznamAStrom) {
    na_server("t/x.txt", "12345");
    na_server("t/.skryty", "s");
    na_server("t/a/b/hlboko.bin", std::string(3000, 'h'));
    na_server("t/a/f", "");
    na_server("t/.bodkovany/v", "vv");
    fs::create_symlink("x.txt", l("t/odkaz"));
    fs::create_symlink("a", l("t/odkaz-na-priecinok"));
    fs::create_directories(l("t/prazdny"));
    // A fifo and a socket share bits of their type with folders; neither is one.
    fs::create_directories(l("t/specialne"));
    ASSERT_EQ(mkfifo(l("t/specialne/fifo").c_str(), 0644), 0);
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string c = l("t/specialne/soket").string();
        ASSERT_LT(c.size(), sizeof a.sun_path);
        std::memcpy(a.sun_path, c.c_str(), c.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    daj_pouzivatelovi(lokal_servera, srv.pouzivatel);
    auto sp = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", r("t/specialne")}});
    ASSERT_TRUE(sp.ok()) << sp.chyba();
    for (const auto& p : *sp) EXPECT_FALSE(p["priecinok"].get<bool>()) << p["nazov"];
    fs::remove_all(l("t/specialne"));

    auto z = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", r("t")}});
    ASSERT_TRUE(z.ok()) << z.chyba();
    std::vector<std::string> mena;
    for (const auto& p : *z) {
        std::string n = p["nazov"].get<std::string>();
        if (p["priecinok"].get<bool>()) n += "/";
        if (p.contains("odkaz")) n += "@";
        mena.push_back(n);
    }
    std::vector<std::string> ocakavane = {".bodkovany/", "a/", "prazdny/", ".skryty", "odkaz@", "odkaz-na-priecinok@",
                                          "x.txt"};
    if (!srv.ukazuje_bodky) ocakavane = {"a/", "prazdny/", "odkaz@", "odkaz-na-priecinok@", "x.txt"};
    EXPECT_EQ(mena, ocakavane);
    for (const auto& p : *z)
        if (p["nazov"] == "x.txt") {
            EXPECT_EQ(p["velkost"].get<uint64_t>(), 5u);
        }

    auto s = prikaz("vzdialene_strom", {{"id", id}, {"cesta", r("t")}});
    ASSERT_TRUE(s.ok()) << s.chyba();
    std::vector<std::string> strom;
    for (const auto& p : *s) strom.push_back(p["rel"].get<std::string>() + (p["priecinok"].get<bool>() ? "/" : ""));
    std::vector<std::string> ocak_strom = {".bodkovany/", "a/",   "prazdny/", ".skryty", "odkaz", "odkaz-na-priecinok",
                                           "x.txt",       "a/b/", "a/f",      "a/b/hlboko.bin", ".bodkovany/v"};
    if (!srv.ukazuje_bodky)
        ocak_strom = {"a/", "prazdny/", "odkaz", "odkaz-na-priecinok", "x.txt", "a/b/", "a/f", "a/b/hlboko.bin"};
    EXPECT_EQ(strom, ocak_strom);

    // An empty folder; a folder that does not exist fails with the server's text, once.
    auto prazdny = prikaz("vzdialene_strom", {{"id", id}, {"cesta", r("t/prazdny")}});
    ASSERT_TRUE(prazdny.ok());
    EXPECT_EQ(zapis(*prazdny), "[]");
    auto chyba = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", r("nie-je")}});
    ASSERT_FALSE(chyba.ok());
    EXPECT_TRUE(chyba.chyba().starts_with(r("nie-je") + ": ")) << chyba.chyba();
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());

    auto zle_id = prikaz("vzdialene_strom", {{"id", 999999}, {"cesta", "/"}});
    ASSERT_FALSE(zle_id.ok());
    EXPECT_EQ(zle_id.chyba(), "spojenie už nie je otvorené");
}

// ---------------------------------------------------------------- names taken literally

// Folder names a server could read as patterns or split at blanks: each lists exactly what it
// holds, alone and in a tree, and the session's later relative paths are not moved.
TEST_P(Prenosy, MenaSaVypisuDoslovne) {
    const std::vector<std::string> priecinky = {"a *", "a", "x y", "x", "link_ou[t]", "link_out", "q?", "qq",
                                                "tra ", "~w", "b .."};
    for (size_t i = 0; i < priecinky.size(); ++i) na_server(priecinky[i] + "/v" + std::to_string(i), "x");
    daj_pouzivatelovi(lokal_servera, srv.pouzivatel);
    for (size_t i = 0; i < priecinky.size(); ++i) {
        SCOPED_TRACE(priecinky[i]);
        auto z = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", r(priecinky[i])}});
        ASSERT_TRUE(z.ok()) << z.chyba();
        ASSERT_EQ(z->size(), 1u) << zapis(*z);
        EXPECT_EQ((*z)[0]["nazov"], "v" + std::to_string(i));
    }
    auto strom = prikaz("vzdialene_strom", {{"id", id}, {"cesta", r("")}});
    ASSERT_TRUE(strom.ok()) << strom.chyba();
    std::set<std::string> vsetko, ocakavane;
    for (const auto& p : *strom) vsetko.insert(p["rel"].get<std::string>());
    for (size_t i = 0; i < priecinky.size(); ++i) {
        ocakavane.insert(priecinky[i]);
        ocakavane.insert(priecinky[i] + "/v" + std::to_string(i));
    }
    EXPECT_EQ(vsetko, ocakavane);
    // The session still stands in its start folder (the home): a relative path reaches its file.
    auto v = prikaz("vzdialene_velkost", {{"id", id}, {"cesta", lokal_servera.filename().string() + "/a */v0"}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(zapis(*v), "1");
}

// A rename or move never replaces what is at the new path, on any server; the refusal names it.
TEST_P(Prenosy, PremenovanieNeprepise) {
    na_server("a.txt", "obsah a");
    na_server("b.txt", "obsah b");
    na_server(".skryty", "s");
    na_server("pod/a.txt", "v pod");
    daj_pouzivatelovi(lokal_servera, srv.pouzivatel);
    const std::pair<std::string, std::string> pripady[] = {
        {"a.txt", "b.txt"}, {"a.txt", "pod/a.txt"}, {"a.txt", "pod"}, {"b.txt", ".skryty"}, {"pod", "a.txt"}, {"pod", "b.txt/"}};
    for (const auto& [stara, nova] : pripady) {
        SCOPED_TRACE(stara + " -> " + nova);
        auto v = prikaz("vzdialene_premenuj", {{"id", id}, {"stara", r(stara)}, {"nova", r(nova)}});
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), "„" + r(nova) + "“ už existuje — neprepíšem ho; zvoľ iný názov alebo ho najprv zmaž");
    }
    EXPECT_EQ(test::citaj_subor(l("a.txt")), "obsah a");
    EXPECT_EQ(test::citaj_subor(l("b.txt")), "obsah b");
    EXPECT_EQ(test::citaj_subor(l(".skryty")), "s");
    EXPECT_EQ(test::citaj_subor(l("pod/a.txt")), "v pod");
    ASSERT_TRUE(prikaz("vzdialene_premenuj", {{"id", id}, {"stara", r("a.txt")}, {"nova", r("pod/c.txt")}}).ok());
    EXPECT_EQ(test::citaj_subor(l("pod/c.txt")), "obsah a");
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());
}

// A name with a line break: where the server lists it as a second row named like the other
// file (vsftpd), neither is deleted or renamed; elsewhere the name reaches exactly its file.
TEST_P(Prenosy, MenoSoZalomenimNezasiahneInySubor) {
    na_server("dolezite.txt", "dolezity obsah");
    na_server("dolezite.txt\nfake", "podvrh!!");
    daj_pouzivatelovi(lokal_servera, srv.pouzivatel);
    auto z = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", r("")}});
    ASSERT_TRUE(z.ok()) << z.chyba();
    size_t riadkov = 0;
    for (const auto& p : *z) riadkov += p["nazov"] == "dolezite.txt";
    auto zm = prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("dolezite.txt")}, {"priecinok", false}});
    if (riadkov == 2) {
        ASSERT_FALSE(zm.ok());
        EXPECT_EQ(zm.chyba(), r("dolezite.txt") +
                                  ": server ukazuje dve položky s týmto názvom (jedna má v názve znak, ktorý nevie "
                                  "preniesť) — nemením ani jednu, neviem, ktorú by príkaz zasiahol");
        auto pr = prikaz("vzdialene_premenuj", {{"id", id}, {"stara", r("dolezite.txt")}, {"nova", r("iny.txt")}});
        EXPECT_FALSE(pr.ok());
        EXPECT_EQ(test::citaj_subor(l("dolezite.txt")), "dolezity obsah");
    } else {
        EXPECT_EQ(riadkov, 1u);
        ASSERT_TRUE(zm.ok()) << zm.chyba();
        EXPECT_FALSE(fs::exists(l("dolezite.txt")));
    }
    EXPECT_EQ(test::citaj_subor(l("dolezite.txt\nfake")), "podvrh!!");
}

// A transfer by a name its folder lists twice is refused like a delete, before the local file
// is made and before anything on the server is written; the file listed once transfers.
TEST_P(Prenosy, PrenosMenaVypisanehoDvakratOdmietnuty) {
    na_server("dolezite.txt", "dolezity obsah");
    na_server("dolezite.txt\nfake", "podvrh!!");
    auto z = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", r("")}});
    ASSERT_TRUE(z.ok()) << z.chyba();
    size_t riadkov = 0;
    for (const auto& p : *z) riadkov += p["nazov"] == "dolezite.txt";
    if (riadkov != 2) GTEST_SKIP() << "this server lists the name with a line break apart";
    const std::string dve = r("dolezite.txt") +
                            ": server ukazuje dve položky s týmto názvom (jedna má v názve znak, ktorý nevie "
                            "preniesť) — nemením ani jednu, neviem, ktorú by príkaz zasiahol";
    auto st = stiahni(r("dolezite.txt"), miestny.cesta() / "d.txt");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.chyba(), dve);
    EXPECT_FALSE(fs::exists(miestny.cesta() / "d.txt"));
    test::zapis_subor(miestny.cesta() / "novy.txt", "novy");
    auto nh = nahraj(miestny.cesta() / "novy.txt", r("dolezite.txt"));
    ASSERT_FALSE(nh.ok());
    EXPECT_EQ(nh.chyba(), dve);
    EXPECT_EQ(test::citaj_subor(l("dolezite.txt")), "dolezity obsah");
    EXPECT_EQ(test::citaj_subor(l("dolezite.txt\nfake")), "podvrh!!");
}

// Names drawn alike are never taken for one another: a leading blank belongs to the name, and
// a name that is not valid UTF-8 is marked (drawn with U+FFFD beside a real U+FFFD name) and
// no walk goes through it.
TEST_P(Prenosy, MenaKresleneRovnakoSaNezamenia) {
    na_server(" x", "sedem B");
    na_server("x", "pat B");
    auto z = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", r("")}});
    ASSERT_TRUE(z.ok()) << z.chyba();
    std::multiset<std::string> mena;
    for (const auto& p : *z) mena.insert(p["nazov"].get<std::string>());
    EXPECT_EQ(mena, (std::multiset<std::string>{" x", "x"}));
    for (const auto& [meno, obsah] : {std::pair<std::string, std::string>{" x", "sedem B"}, {"x", "pat B"}}) {
        SCOPED_TRACE("„" + meno + "“");
        const fs::path ciel = miestny.cesta() / ("stiahnute" + std::to_string(meno.size()));
        auto v = stiahni(r(meno), ciel);
        ASSERT_TRUE(v.ok()) << v.chyba();
        EXPECT_EQ(test::citaj_subor(ciel), obsah);
    }
    if (srv.protokol != "sftp") return;

    const std::string nahradeny = "bad\xEF\xBF\xBD.txt";
    na_server("tri/bad\xFF.txt", "sestnast bajtov!");
    na_server("tri/bad\xFE.txt", "sestnast bajtov?");
    na_server("tri/" + nahradeny, "dvadsatsedem bajtov obsahu!");
    auto t = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", r("tri")}});
    ASSERT_TRUE(t.ok()) << t.chyba();
    std::vector<std::pair<uint64_t, bool>> riadky;
    for (const auto& p : *t) {
        EXPECT_EQ(p["nazov"], nahradeny);
        riadky.emplace_back(p["velkost"].get<uint64_t>(), p.value("nepresne", false));
    }
    std::sort(riadky.begin(), riadky.end());
    EXPECT_EQ(riadky, (std::vector<std::pair<uint64_t, bool>>{{16, true}, {16, true}, {27, false}}));
    // The name that is exactly so reaches exactly its file.
    auto v = stiahni(r("tri/" + nahradeny), miestny.cesta() / "b.txt");
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(test::citaj_subor(miestny.cesta() / "b.txt"), "dvadsatsedem bajtov obsahu!");
    // A walk stops at a marked name before it deletes anything under it by a drawn name.
    auto zm = prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("tri")}, {"priecinok", true}});
    ASSERT_FALSE(zm.ok());
    EXPECT_NE(zm.chyba().find("názov nie je platný text UTF-8"), std::string::npos) << zm.chyba();
    EXPECT_EQ(test::citaj_subor(l("tri/bad\xFF.txt")), "sestnast bajtov!");
    EXPECT_EQ(test::citaj_subor(l("tri/bad\xFE.txt")), "sestnast bajtov?");
    EXPECT_EQ(test::citaj_subor(l("tri/" + nahradeny)), "dvadsatsedem bajtov obsahu!");
}

// ---------------------------------------------------------------- changes

TEST_P(Prenosy, VytvorPremenujZmazVelkost) {
    ASSERT_TRUE(prikaz("vzdialene_novy_priecinok", {{"id", id}, {"cesta", r("novy")}}).ok());
    EXPECT_TRUE(fs::is_directory(l("novy")));

    na_server("subor.txt", "ahoj svet");
    auto v = prikaz("vzdialene_velkost", {{"id", id}, {"cesta", r("subor.txt")}});
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(zapis(*v), "9");

    ASSERT_TRUE(prikaz("vzdialene_premenuj", {{"id", id}, {"stara", r("subor.txt")}, {"nova", r("novy/iny.txt")}}).ok());
    EXPECT_FALSE(fs::exists(l("subor.txt")));
    EXPECT_EQ(test::citaj_subor(l("novy/iny.txt")), "ahoj svet");

    ASSERT_TRUE(prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("novy/iny.txt")}, {"priecinok", false}}).ok());
    EXPECT_FALSE(fs::exists(l("novy/iny.txt")));

    // A whole tree, with a link to a folder outside it that must survive.
    na_server("mimo/zostane", "z");
    na_server("strom/a/b/c.txt", "c");
    na_server("strom/a/d", "d");
    na_server("strom/.skryty", "s");
    fs::create_symlink(l("mimo"), l("strom/a/odkaz"));
    daj_pouzivatelovi(lokal_servera, srv.pouzivatel);
    auto z = prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("strom") + "/"}, {"priecinok", true}});
    if (srv.ukazuje_bodky) {
        ASSERT_TRUE(z.ok()) << z.chyba();
        EXPECT_FALSE(fs::exists(l("strom")));
    } else {
        // A server that hides dot files leaves the folder not empty: the server's refusal.
        ASSERT_FALSE(z.ok());
        EXPECT_TRUE(z.chyba().starts_with(r("strom") + "/: ")) << z.chyba();
        EXPECT_FALSE(fs::exists(l("strom/a")));
    }
    EXPECT_EQ(test::citaj_subor(l("mimo/zostane")), "z");

    // Refusals are the server's texts, with the path where the Parts put it.
    auto zly = prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("nie-je")}, {"priecinok", false}});
    ASSERT_FALSE(zly.ok());
    EXPECT_TRUE(zly.chyba().starts_with(r("nie-je") + ": ")) << zly.chyba();
    auto velkost = prikaz("vzdialene_velkost", {{"id", id}, {"cesta", r("nie-je")}});
    ASSERT_FALSE(velkost.ok());
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());
}

// A folder delete of a path that names a link removes the link, with or without a trailing
// "/"; the folder it points to keeps everything, even when it is locked.
TEST_P(Prenosy, ZmazanieOdkazuNevyprazdniCiel) {
    na_server("ciel/a.txt", "a");
    ASSERT_TRUE(uloz_zamky({"vzd:127.0.0.1:" + r("ciel")}).ok());
    for (const std::string koniec : {"", "/"}) {
        fs::create_symlink("ciel", l("lnkdir"));
        auto z = prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("lnkdir") + koniec}, {"priecinok", true}});
        ASSERT_TRUE(z.ok()) << koniec << ": " << z.chyba();
        EXPECT_FALSE(fs::exists(fs::symlink_status(l("lnkdir")))) << koniec;
        EXPECT_EQ(test::citaj_subor(l("ciel/a.txt")), "a") << koniec;
    }
    ASSERT_TRUE(uloz_zamky({}).ok());
    // A real folder still goes whole.
    ASSERT_TRUE(prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("ciel") + "/"}, {"priecinok", true}}).ok());
    EXPECT_FALSE(fs::exists(l("ciel")));
}

TEST_P(Prenosy, ZamokOdmietneSkorAkoSaNieconPosle) {
    na_server("chraneny/a.txt", "a");
    na_server("volny/b.txt", "b");
    na_server("volny.txt", "v");
    ASSERT_TRUE(uloz_zamky({"vzd:127.0.0.1:" + r("chraneny"), "vzd:localhost:" + r("volny")}).ok());
    const std::string pred = obsah_logu();
    const std::string zamknuty = "Zamknutý priečinok " + r("chraneny");
    struct Pripad {
        const char* prikaz;
        Json argumenty;
        std::string chyba;
    };
    const fs::path lokalny = miestny.cesta() / "x";
    test::zapis_subor(lokalny, "x");
    const Pripad tabulka[] = {
        {"vzdialene_novy_priecinok", {{"id", id}, {"cesta", r("chraneny/novy-zamknuty")}},
         zamknuty + " — nový priečinok tu nevytvorím (odomkni ho vo Tarvenidi)"},
        {"vzdialene_zmaz", {{"id", id}, {"cesta", r("chraneny/a.txt")}, {"priecinok", false}},
         zamknuty + " — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {"vzdialene_zmaz", {{"id", id}, {"cesta", vzd}, {"priecinok", true}},
         zamknuty + " je vnútri " + vzd + " — nezmažem ho (odomkni ho vo Tarvenidi)"},
        {"vzdialene_premenuj", {{"id", id}, {"stara", r("volny.txt")}, {"nova", r("chraneny/presunuty-zamknuty")}},
         zamknuty + " — sem nepresuniem ani nepremenujem (odomkni ho vo Tarvenidi)"},
        {"nahraj", {{"id", id}, {"lokalna", lokalny.string()}, {"vzdialena", r("chraneny/nahraty-zamknuty")}, {"celkom", 1}},
         zamknuty + " — neprepíšem ho (odomkni ho vo Tarvenidi)"},
    };
    for (const auto& p : tabulka) {
        auto v = prikaz(p.prikaz, p.argumenty);
        ASSERT_FALSE(v.ok()) << p.prikaz;
        EXPECT_EQ(v.chyba(), p.chyba) << p.prikaz;
    }
    EXPECT_TRUE(fs::exists(l("chraneny/a.txt")));
    EXPECT_TRUE(fs::exists(l("volny.txt")));
    EXPECT_FALSE(fs::exists(l("chraneny/novy-zamknuty")));
    // None of the refused requests reached the server (vsftpd and our sshd log every request).
    const std::string po = obsah_logu();
    EXPECT_EQ(po.substr(std::min(pred.size(), po.size())).find(r("chraneny")), std::string::npos);

    // Reading is never refused; a key of another host text does not protect this one.
    auto velkost = prikaz("vzdialene_velkost", {{"id", id}, {"cesta", r("chraneny/a.txt")}});
    ASSERT_TRUE(velkost.ok()) << velkost.chyba();
    ASSERT_TRUE(prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("volny/b.txt")}, {"priecinok", false}}).ok());

    // A download checks the local target.
    ASSERT_TRUE(uloz_zamky({"lok:" + miestny.cesta().string()}).ok());
    auto s = stiahni(r("volny.txt"), miestny.cesta() / "v.txt");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.chyba(), "Zamknutý priečinok " + miestny.cesta().string() + " — neprepíšem ho (odomkni ho vo Tarvenidi)");
    EXPECT_FALSE(fs::exists(miestny.cesta() / "v.txt"));
}

// A lock key holding a NUL, stored by an earlier page (the key of a row whose name is not
// valid UTF-8): it is left out, and every change on that host goes on; over SFTP the server
// would have ended the session on the NUL while the lock check asked where the key leads.
// The host's other lock still holds.
TEST_P(Prenosy, ZamokSNulVUlozenomSubore) {
    na_server("a.txt", "a");
    na_server("chraneny/b.txt", "b");
    const Json kluce = Json::array({"vzd-s:127.0.0.1:" + r("zz-b\xef\xbf\xbd.txt") + '\0' + "1",
                                    "vzd:127.0.0.1:" + r("chraneny")});
    test::zapis_subor(cesta_zamkov(), zapis(kluce));
    zabudni_zamky_v_pamati();
    const fs::path lokalny = miestny.cesta() / "x";
    test::zapis_subor(lokalny, "nahrate");
    struct Pripad {
        const char* prikaz;
        Json argumenty;
    };
    const Pripad tabulka[] = {
        {"vzdialene_novy_priecinok", {{"id", id}, {"cesta", r("novy")}}},
        {"vzdialene_premenuj", {{"id", id}, {"stara", r("a.txt")}, {"nova", r("a2.txt")}}},
        {"nahraj", {{"id", id}, {"lokalna", lokalny.string()}, {"vzdialena", r("nahraty.txt")}, {"celkom", 7}}},
        {"vzdialene_zmaz", {{"id", id}, {"cesta", r("a2.txt")}, {"priecinok", false}}},
    };
    for (const auto& p : tabulka) {
        auto v = prikaz(p.prikaz, p.argumenty);
        EXPECT_TRUE(v.ok()) << p.prikaz << ": " << v.chyba();
    }
    EXPECT_TRUE(fs::is_directory(l("novy")));
    EXPECT_FALSE(fs::exists(l("a.txt")));
    EXPECT_FALSE(fs::exists(l("a2.txt")));
    EXPECT_EQ(test::citaj_subor(l("nahraty.txt")), "nahrate");
    auto z = prikaz("vzdialene_novy_priecinok", {{"id", id}, {"cesta", r("chraneny/novy")}});
    ASSERT_FALSE(z.ok());
    EXPECT_EQ(z.chyba(), "Zamknutý priečinok " + r("chraneny") + " — nový priečinok tu nevytvorím (odomkni ho vo Tarvenidi)");
    // The file keeps the key as it was.
    EXPECT_EQ(test::citaj_subor(cesta_zamkov()), zapis(kluce));
}

// Links on the server lead into a locked folder, or a lock is written through a link: each
// change is refused with the usual text and nothing changes; so is a download through a
// local link.
TEST_P(Prenosy, ZamkyPlatiaAjCezOdkazy) {
    na_server("www/app/main.php", "m");
    na_server("www/app/sub/s.txt", "s");
    na_server("www/releases/v2/cache/c.txt", "c");
    na_server("www/volny.txt", "v");
    fs::create_symlink("app", l("www/applink"));
    fs::create_symlink("releases/v2", l("www/current"));
    ASSERT_TRUE(uloz_zamky({"vzd:127.0.0.1:" + r("www/app"), "vzd:127.0.0.1:" + r("www/current/cache")}).ok());
    const std::string app = "Zamknutý priečinok " + r("www/app") + " — ";
    const std::string cache = "Zamknutý priečinok " + r("www/current/cache");
    const std::string o = " (odomkni ho vo Tarvenidi)";
    const fs::path lokalny = miestny.cesta() / "x";
    test::zapis_subor(lokalny, "x");
    struct Pripad {
        const char* prikaz;
        Json argumenty;
        std::string chyba;
    };
    const Pripad tabulka[] = {
        {"vzdialene_zmaz", {{"id", id}, {"cesta", r("www/applink/main.php")}, {"priecinok", false}}, app + "nezmažem ho" + o},
        {"vzdialene_novy_priecinok", {{"id", id}, {"cesta", r("www/applink/novy")}}, app + "nový priečinok tu nevytvorím" + o},
        {"vzdialene_zmaz", {{"id", id}, {"cesta", r("www/applink/sub")}, {"priecinok", true}}, app + "nezmažem ho" + o},
        {"vzdialene_premenuj", {{"id", id}, {"stara", r("www/applink/main.php")}, {"nova", r("www/von.php")}},
         app + "nepremenujem ani nepresuniem ho" + o},
        {"vzdialene_premenuj", {{"id", id}, {"stara", r("www/volny.txt")}, {"nova", r("www/applink/volny.txt")}},
         app + "sem nepresuniem ani nepremenujem" + o},
        {"nahraj", {{"id", id}, {"lokalna", lokalny.string()}, {"vzdialena", r("www/applink/main.php")}, {"celkom", 1}},
         app + "neprepíšem ho" + o},
        {"vzdialene_zmaz", {{"id", id}, {"cesta", r("www/releases/v2/cache")}, {"priecinok", true}}, cache + " — nezmažem ho" + o},
        {"vzdialene_zmaz", {{"id", id}, {"cesta", r("www/releases")}, {"priecinok", true}},
         cache + " je vnútri " + r("www/releases") + " — nezmažem ho" + o},
    };
    for (const auto& p : tabulka) {
        auto v = prikaz(p.prikaz, p.argumenty);
        EXPECT_EQ(v.ok() ? "" : v.chyba(), p.chyba) << p.prikaz << " " << p.argumenty.dump();
    }
    EXPECT_EQ(test::citaj_subor(l("www/app/main.php")), "m");
    EXPECT_EQ(test::citaj_subor(l("www/app/sub/s.txt")), "s");
    EXPECT_EQ(test::citaj_subor(l("www/releases/v2/cache/c.txt")), "c");
    EXPECT_EQ(test::citaj_subor(l("www/volny.txt")), "v");
    EXPECT_FALSE(fs::exists(l("www/app/novy")));
    EXPECT_FALSE(fs::exists(l("www/von.php")));
    // The link itself is not what the lock protects: it goes, its target stays.
    auto odkaz = prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("www/applink")}, {"priecinok", true}});
    EXPECT_TRUE(odkaz.ok()) << odkaz.chyba();
    EXPECT_EQ(test::citaj_subor(l("www/app/main.php")), "m");

    // The download's local target, through a link into a locked folder.
    const fs::path m = miestny.cesta();
    fs::create_directories(m / "dolezite" / "vnutri");
    test::zapis_subor(m / "dolezite" / "c.txt", "povodny");
    fs::create_symlink("dolezite", m / "alias");
    fs::create_symlink("dolezite", m / "iny");
    ASSERT_TRUE(uloz_zamky({"lok:" + (m / "dolezite").string()}).ok());
    const std::string dolezite = "Zamknutý priečinok " + (m / "dolezite").string() + " — neprepíšem ho" + o;
    for (const fs::path& ciel : {m / "alias" / "c.txt", m / "iny" / "vnutri" / "new.txt"}) {
        auto s = stiahni(r("www/volny.txt"), ciel);
        EXPECT_EQ(s.ok() ? "" : s.chyba(), dolezite) << ciel;
    }
    EXPECT_EQ(test::citaj_subor(m / "dolezite" / "c.txt"), "povodny");
    EXPECT_FALSE(fs::exists(m / "dolezite" / "vnutri" / "new.txt"));
}

// Links to files on the server: FTP resolves only folders, so the check follows a link to a
// file (or a dangling one) to its end as the folder's listing gives it. An upload through such
// a link into a locked place is refused, and so is one onto the end of a locked link; nothing
// locked changes, nothing is created. SFTP's server resolves them itself: the same answers.
TEST_P(Prenosy, ZamkyPosudiaKoniecOdkazuNaSubor) {
    na_server("lockedfile.txt", "zamknuty");
    na_server("locked/a.txt", "a");
    na_server("free/ok.txt", "ok");
    fs::create_symlink("../lockedfile.txt", l("free/filelink.txt"));
    fs::create_symlink("../locked/new.txt", l("free/dangling.txt"));
    const fs::path lokalny = miestny.cesta() / "x";
    test::zapis_subor(lokalny, "novy");
    const std::string o = " — neprepíšem ho (odomkni ho vo Tarvenidi)";
    struct Pripad {
        std::vector<std::string> kluce;
        std::string ciel;
        std::string chyba;
    };
    const std::string h = "vzd-s:127.0.0.1:";
    const Pripad pripady[] = {
        {{h + r("lockedfile.txt"), "vzd:127.0.0.1:" + r("locked")}, r("free/filelink.txt"),
         "Zamknutý súbor " + r("lockedfile.txt") + o},
        {{h + r("lockedfile.txt"), "vzd:127.0.0.1:" + r("locked")}, r("free/dangling.txt"),
         "Zamknutý priečinok " + r("locked") + o},
        {{h + r("free/filelink.txt"), h + r("free/dangling.txt")}, r("lockedfile.txt"),
         "Zamknutý súbor " + r("free/filelink.txt") + o},
        {{h + r("free/filelink.txt"), h + r("free/dangling.txt")}, r("locked/new.txt"),
         "Zamknutý súbor " + r("free/dangling.txt") + o},
    };
    for (const auto& p : pripady) {
        ASSERT_TRUE(uloz_zamky(p.kluce).ok());
        auto v = nahraj(lokalny, p.ciel);
        EXPECT_EQ(v.ok() ? "" : v.chyba(), p.chyba) << p.ciel;
        // An upload beside them still goes.
        auto ok = nahraj(lokalny, r("free/ok.txt"));
        EXPECT_TRUE(ok.ok()) << ok.chyba();
    }
    EXPECT_EQ(test::citaj_subor(l("lockedfile.txt")), "zamknuty");
    EXPECT_FALSE(fs::exists(l("locked/new.txt")));
    EXPECT_EQ(test::citaj_subor(l("free/ok.txt")), "novy");
}

// Links whose end the folder's listing shows only in part: a name that could be two links'
// (" -> " in a dangling link's name) and an end holding a line break (the listing shows only
// its first line). A write through each into a locked file is refused, and the file stays.
TEST_P(Prenosy, ZapisCezOdkazSNeistymKoncomOdmietnuty) {
    na_server("locked.txt", "zamknuty");
    na_server("free\n/f", "f");  // a folder whose name ends in a line break
    fs::create_symlink("locked.txt", l("x"));
    fs::create_symlink("z", l("x -> y"));
    fs::create_symlink("free\n/../locked.txt", l("L"));
    test::spusti_proces({"/bin/chown", "-R", "-h", srv.pouzivatel + ":", lokal_servera.string()});
    ASSERT_TRUE(uloz_zamky({"vzd-s:127.0.0.1:" + r("locked.txt")}).ok());
    const fs::path lokalny = miestny.cesta() / "x";
    test::zapis_subor(lokalny, "novy");
    const std::string zamknuty = "Zamknutý súbor " + r("locked.txt") + " — neprepíšem ho (odomkni ho vo Tarvenidi)";
    struct Pripad {
        std::string ciel;
        std::string chyba;  // FTP's; SFTP's server follows every link itself
    };
    const Pripad pripady[] = {
        {"x", zamknuty},
        {"L", r("L") + " je symbolický odkaz, ktorého cieľ sa nedá zistiť — zámky ho nevedia posúdiť, preto cezeň nič "
                       "nezmením"},
    };
    for (const auto& p : pripady) {
        auto v = nahraj(lokalny, r(p.ciel));
        EXPECT_EQ(v.ok() ? "" : v.chyba(), srv.protokol == "sftp" ? zamknuty : p.chyba) << p.ciel;
    }
    EXPECT_EQ(test::citaj_subor(l("locked.txt")), "zamknuty");
    // The dangling link named with an arrow is listed by its own name.
    auto z = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", vzd}});
    ASSERT_TRUE(z.ok()) << z.chyba();
    std::set<std::string> mena;
    for (const auto& e : *z) mena.insert(e["nazov"].get<std::string>());
    EXPECT_TRUE(mena.contains("x -> y")) << z->dump();
}

// A folder whose only links dangle (ProFTPD leaves such links out of its machine listing):
// the walk lists them, the rename onto one is refused, and the folder's delete removes it all.
TEST_P(Prenosy, OdkazyBezCielaVidiKazdyUkon) {
    na_server("d/f.txt", "f");
    na_server("d/sub/g.txt", "g");
    fs::create_symlink("nikde", l("d/dang"));
    fs::create_symlink("../nikde", l("d/sub/dang2"));
    test::spusti_proces({"/bin/chown", "-R", "-h", srv.pouzivatel + ":", lokal_servera.string()});
    auto strom = prikaz("vzdialene_strom", {{"id", id}, {"cesta", r("d")}});
    ASSERT_TRUE(strom.ok()) << strom.chyba();
    std::set<std::string> mena;
    for (const auto& e : *strom) mena.insert(e["rel"].get<std::string>());
    EXPECT_EQ(mena, (std::set<std::string>{"dang", "f.txt", "sub", "sub/dang2", "sub/g.txt"}));
    auto v = prikaz("vzdialene_premenuj", {{"id", id}, {"stara", r("d/f.txt")}, {"nova", r("d/dang")}});
    EXPECT_EQ(v.ok() ? "" : v.chyba(),
              "„" + r("d/dang") + "“ už existuje — neprepíšem ho; zvoľ iný názov alebo ho najprv zmaž");
    EXPECT_TRUE(fs::is_symlink(l("d/dang")));
    auto zmaz = prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("d")}, {"priecinok", true}});
    EXPECT_TRUE(zmaz.ok()) << zmaz.chyba();
    EXPECT_FALSE(fs::exists(fs::symlink_status(l("d"))));
}

// A pipe and a socket beside a file: the walk a folder download starts with names each as what
// it is (no file to transfer), and the folder's delete removes them with the rest, or, where
// the server won't remove a pipe (pure-ftpd), stops naming it.
TEST_P(Prenosy, PolozkyInychDruhovSaNestratia) {
    na_server("d/a.txt", "a");
    ASSERT_EQ(::mkfifo(l("d/rura").c_str(), 0644), 0);
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string c = l("d/sok").string();
        ASSERT_LT(c.size(), sizeof a.sun_path);
        std::memcpy(a.sun_path, c.c_str(), c.size() + 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    daj_pouzivatelovi(lokal_servera, srv.pouzivatel);
    auto strom = prikaz("vzdialene_strom", {{"id", id}, {"cesta", r("d")}});
    ASSERT_TRUE(strom.ok()) << strom.chyba();
    std::map<std::string, bool> druhy;  // name → named as no file
    for (const auto& e : *strom) druhy[e["rel"].get<std::string>()] = e.contains("druh");
    EXPECT_EQ(druhy, (std::map<std::string, bool>{{"a.txt", false}, {"rura", true}, {"sok", true}})) << strom->dump();
    auto zmaz = prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("d")}, {"priecinok", true}});
    if (srv.meno.starts_with("pureftpd")) {
        ASSERT_FALSE(zmaz.ok());
        EXPECT_TRUE(zmaz.chyba().starts_with(r("d/rura") + ": ")) << zmaz.chyba();
        EXPECT_TRUE(fs::exists(fs::symlink_status(l("d/rura"))));
    } else {
        EXPECT_TRUE(zmaz.ok()) << zmaz.chyba();
        EXPECT_FALSE(fs::exists(fs::symlink_status(l("d"))));
    }
}

// A deploy's link repointed between two commands: each command judges where it leads now.
TEST_P(Prenosy, PresmerovanyOdkazSaPosudiZnova) {
    na_server("www/releases/v1/a.txt", "1");
    na_server("www/releases/v2/a.txt", "2");
    fs::create_symlink("releases/v1", l("www/current"));
    const fs::path lokalny = miestny.cesta() / "x";
    test::zapis_subor(lokalny, "novy");
    ASSERT_TRUE(uloz_zamky({"vzd:127.0.0.1:" + r("www/current")}).ok());
    const std::string zamknute = "Zamknutý priečinok " + r("www/current") + " — neprepíšem ho (odomkni ho vo Tarvenidi)";
    auto v1 = nahraj(lokalny, r("www/releases/v1/n.txt"));
    EXPECT_EQ(v1.ok() ? "" : v1.chyba(), zamknute);
    ASSERT_TRUE(nahraj(lokalny, r("www/releases/v2/n.txt")).ok());
    fs::remove(l("www/current"));
    fs::create_symlink("releases/v2", l("www/current"));
    auto v2 = nahraj(lokalny, r("www/releases/v2/m.txt"));
    EXPECT_EQ(v2.ok() ? "" : v2.chyba(), zamknute);
    EXPECT_FALSE(fs::exists(l("www/releases/v2/m.txt")));
    EXPECT_TRUE(nahraj(lokalny, r("www/releases/v1/m.txt")).ok());
}

// Downloads into local links and names: a dangling link into a locked folder, another name
// (hard link) of a locked file and of a file inside a locked folder, are refused; nothing
// locked changes, nothing is created.
TEST_P(Prenosy, StiahnutieCezOdkazyDoZamknuteho) {
    na_server("a.txt", "zo servera");
    const fs::path m = fs::canonical(miestny.cesta());
    fs::create_directories(m / "free");
    fs::create_directories(m / "locked");
    test::zapis_subor(m / "lockedfile.txt", "povodny");
    test::zapis_subor(m / "locked" / "inside.txt", "vnutri");
    fs::create_symlink("../locked/new.txt", m / "free" / "dangling.txt");
    fs::create_hard_link(m / "lockedfile.txt", m / "free" / "hard.txt");
    fs::create_hard_link(m / "locked" / "inside.txt", m / "free" / "hard-inside.txt");
    ASSERT_TRUE(uloz_zamky({"lok:" + (m / "locked").string(), "lok-s:" + (m / "lockedfile.txt").string()}).ok());
    const std::string o = " — neprepíšem ho (odomkni ho vo Tarvenidi)";
    const std::pair<fs::path, std::string> pripady[] = {
        {m / "free" / "dangling.txt", "Zamknutý priečinok " + (m / "locked").string() + o},
        {m / "free" / "hard.txt", "Zamknutý súbor " + (m / "lockedfile.txt").string() + o},
        {m / "free" / "hard-inside.txt", "Zamknutý priečinok " + (m / "locked").string() + o},
    };
    for (const auto& [ciel, chyba] : pripady) {
        auto v = stiahni(r("a.txt"), ciel);
        EXPECT_EQ(v.ok() ? "" : v.chyba(), chyba) << ciel;
    }
    EXPECT_FALSE(fs::exists(m / "locked" / "new.txt"));
    EXPECT_EQ(test::citaj_subor(m / "lockedfile.txt"), "povodny");
    EXPECT_EQ(test::citaj_subor(m / "locked" / "inside.txt"), "vnutri");
    auto ok = stiahni(r("a.txt"), m / "free" / "new.txt");
    ASSERT_TRUE(ok.ok()) << ok.chyba();
    EXPECT_EQ(test::citaj_subor(m / "free" / "new.txt"), "zo servera");
}

// What the server received, told apart by the session: for the SFTP server the requests of
// this process (its own server's raw log) by type; for vsftpd the command names of the
// session that sent the marker `SIZE {znacka}` (its log line carries the session's pid).
std::multiset<std::string> prijate_od(const Server& srv, const std::string& log, size_t od, const std::string& znacka) {
    std::multiset<std::string> v;
    const std::string cast = log.substr(std::min(od, log.size()));
    if (srv.protokol == "sftp") {
        // uint32 length, then the type byte; the requests come whole, one after the other.
        for (size_t i = 0; i + 5 <= cast.size();) {
            const auto b = [&](size_t k) { return uint32_t(uint8_t(cast[i + k])); };
            const uint32_t dlzka = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
            v.insert(std::to_string(b(4)));
            i += 4 + dlzka;
        }
        return v;
    }
    const std::string hladaj = "\"SIZE " + znacka + "\"";
    const size_t z = cast.find(hladaj);
    if (z == std::string::npos) return v;
    const size_t zaciatok_riadku = cast.rfind('\n', z) == std::string::npos ? 0 : cast.rfind('\n', z) + 1;
    const size_t p = cast.find("[pid ", zaciatok_riadku);
    const std::string pid = cast.substr(p, cast.find(']', p) - p + 1);
    std::istringstream riadky(cast.substr(z));
    const std::string uvod = "FTP command: Client \"127.0.0.1\", \"";
    for (std::string riadok; std::getline(riadky, riadok);) {
        const size_t k = riadok.find(uvod);
        if (riadok.find(pid) == std::string::npos || k == std::string::npos) continue;
        const std::string prikaz_ = riadok.substr(k + uvod.size());
        v.insert(prikaz_.substr(0, prikaz_.find_first_of(" \"")));
    }
    return v;
}

// A connection whose host has no locks asks its server nothing beyond the change itself;
// one with locks asks where the locks lead once, and again only after the list changed.
TEST_P(Prenosy, ZamkyInehoHostaNestojaZiadnuOtazku) {
    if (srv.log.empty()) GTEST_SKIP() << "the server keeps no log of commands";
    na_server("zamknute/a.txt", "a");
    const std::string otazka = srv.protokol == "sftp" ? "16" : "CWD";  // SSH_FXP_REALPATH; FTP: CWD and PWD
    int znacky = 0;
    // Runs `co` between two markers (a size asked of a missing path) and answers what the
    // server received for it, the markers left out.
    auto medzi = [&](const std::function<void()>& co) {
        const std::string znacka = r("znacka-" + std::to_string(++znacky));
        const size_t od = obsah_logu().size();
        (void)prikaz("vzdialene_velkost", {{"id", id}, {"cesta", znacka}});
        co();
        const std::string koniec = r("znacka-" + std::to_string(++znacky));
        (void)prikaz("vzdialene_velkost", {{"id", id}, {"cesta", koniec}});
        std::string log;
        for (int i = 0; i < 200; ++i) {  // vsftpd writes its log line after it answers
            log = obsah_logu();
            if (log.find(koniec, od) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto v = prijate_od(srv, log, od, znacka);
        v.erase(srv.protokol == "sftp" ? "17" : "SIZE");  // SSH_FXP_STAT
        return v;
    };
    auto zmeny = [&](const std::string& meno) {
        return medzi([&] {
            EXPECT_TRUE(prikaz("vzdialene_novy_priecinok", {{"id", id}, {"cesta", r(meno)}}).ok());
            EXPECT_TRUE(prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r(meno)}, {"priecinok", true}}).ok());
        });
    };
    // Locks only for another host text: the server receives exactly what it receives with
    // no locks at all (an FTP listing enters its folder with CWD itself, so the commands are
    // compared whole). The first change of the session reads its start folder once.
    ASSERT_TRUE(uloz_zamky({}).ok());
    (void)zmeny("n0");
    const auto ziadne = zmeny("n1");
    ASSERT_TRUE(uloz_zamky({"vzd:localhost:" + r("zamknute"), "lok:/nikde"}).ok());
    auto bez = zmeny("n2");
    EXPECT_EQ(bez, ziadne);
    EXPECT_FALSE(bez.empty());
    // Locks for this host: every change asks afresh where the lock and its paths lead (a link
    // may have been repointed since), and a longer list asks for more.
    ASSERT_TRUE(uloz_zamky({"vzd:127.0.0.1:" + r("zamknute")}).ok());
    const size_t prva = zmeny("n3").count(otazka);
    const size_t druha = zmeny("n4").count(otazka);
    ASSERT_TRUE(uloz_zamky({"vzd:127.0.0.1:" + r("zamknute"), "vzd:127.0.0.1:" + r("iny")}).ok());
    const size_t po_zmene = zmeny("n5").count(otazka);
    EXPECT_GT(druha, 0u);
    EXPECT_EQ(prva, druha);
    EXPECT_GT(po_zmene, druha);
    // A path refused as written costs nothing at all.
    auto odmietnute = medzi([&] {
        auto v = prikaz("vzdialene_zmaz", {{"id", id}, {"cesta", r("zamknute/a.txt")}, {"priecinok", false}});
        EXPECT_FALSE(v.ok());
    });
    EXPECT_TRUE(odmietnute.empty()) << odmietnute.size();
    EXPECT_TRUE(fs::exists(l("zamknute/a.txt")));
}

// ---------------------------------------------------------------- transfers

TEST_P(Prenosy, NahrajAStiahniBajtZaBajtom) {
    struct Velkost {
        const char* meno;
        size_t n;
    };
    // Empty, smaller than a chunk, several chunks of both protocols with an odd tail, and
    // several of the buffers a download gathers before each write to the disk.
    const Velkost velkosti[] = {{"prazdny", 0},
                                {"maly", 1000},
                                {"viac-kusov", 3 * KUS_SFTP + 12345},
                                {"viac-zasobnikov", (size_t(5) << 20) / 2 + KUS_FTP + 7}};
    uint32_t semienko = 1;
    for (const auto& v : velkosti) {
        SCOPED_TRACE(v.meno);
        const std::string obsah = nahodne(v.n, semienko++);
        const fs::path zdroj = miestny.cesta() / (std::string(v.meno) + ".zdroj");
        test::zapis_subor(zdroj, obsah);
        udalosti().vycisti();
        auto n = nahraj(zdroj, r(v.meno), std::nullopt, v.n);
        ASSERT_TRUE(n.ok()) << n.chyba();
        EXPECT_EQ(n->get<uint64_t>(), v.n);
        EXPECT_EQ(sha256(test::citaj_subor(l(v.meno))), sha256(obsah));
        auto hore = udalosti().s_menom("prenos");
        if (v.n == 0) {
            EXPECT_TRUE(hore.empty());
        } else {
            ASSERT_FALSE(hore.empty());
            EXPECT_EQ(zapis(hore.back()), zapis(Json{{"prenos", "↑ " + zdroj.string()}, {"hotovo", v.n}, {"celkom", v.n}}));
            uint64_t predosle = 0;
            for (const auto& j : hore) {
                EXPECT_GT(j["hotovo"].get<uint64_t>(), predosle);
                predosle = j["hotovo"].get<uint64_t>();
            }
        }

        udalosti().vycisti();
        const fs::path ciel = miestny.cesta() / (std::string(v.meno) + ".stiahnuty");
        test::zapis_subor(ciel, "stary obsah, dlhsi nez nic");
        auto s = stiahni(r(v.meno), ciel, std::nullopt, 77);
        ASSERT_TRUE(s.ok()) << s.chyba();
        EXPECT_EQ(s->get<uint64_t>(), v.n);
        EXPECT_EQ(sha256(test::citaj_subor(ciel)), sha256(obsah));
        auto dole = udalosti().s_menom("prenos");
        EXPECT_EQ(dole.empty(), v.n == 0);
        if (!dole.empty()) {
            EXPECT_EQ(zapis(dole.back()), zapis(Json{{"prenos", "↓ " + r(v.meno)}, {"hotovo", v.n}, {"celkom", 77}}));
        }
    }
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());
}

// Sources the kernel will not send straight from its cache upload the ordinary way, and a
// source that opens but cannot be read is the local side's fault, not a lost connection.
TEST_P(Prenosy, NahravanieZoZdrojovBezPriamehoOdoslania) {
    const std::string verzia = test::citaj_subor("/proc/version");
    ASSERT_FALSE(verzia.empty());
    auto n = nahraj("/proc/version", r("verzia.txt"));
    ASSERT_TRUE(n.ok()) << n.chyba();
    EXPECT_EQ(n->get<uint64_t>(), verzia.size());
    EXPECT_EQ(test::citaj_subor(l("verzia.txt")), verzia);

    // A folder is no source: refused before the server is asked for anything.
    auto p = nahraj(miestny.cesta(), r("priecinok.bin"));
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.chyba(), miestny.cesta().string() + ": je priečinok, nie súbor");
    EXPECT_FALSE(fs::exists(l("priecinok.bin")));
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());
}

TEST_P(Prenosy, PokracovanieOdPozicie) {
    const std::string obsah = nahodne(2 * KUS_SFTP + 999, 42);
    const fs::path zdroj = miestny.cesta() / "zdroj";
    test::zapis_subor(zdroj, obsah);

    // Upload: the server has the first part, the rest goes on from there.
    const size_t cast = 100'000;
    na_server("hore.bin", obsah.substr(0, cast));
    auto n = nahraj(zdroj, r("hore.bin"), cast);
    ASSERT_TRUE(n.ok()) << n.chyba();
    EXPECT_EQ(n->get<uint64_t>(), obsah.size());
    EXPECT_EQ(sha256(test::citaj_subor(l("hore.bin"))), sha256(obsah));
    // An offset at the end sends nothing and answers the offset.
    auto koniec = nahraj(zdroj, r("hore.bin"), obsah.size());
    ASSERT_TRUE(koniec.ok()) << koniec.chyba();
    EXPECT_EQ(koniec->get<uint64_t>(), obsah.size());
    EXPECT_EQ(sha256(test::citaj_subor(l("hore.bin"))), sha256(obsah));

    // Download: the local file has the first part; a longer local file is cut back to the
    // offset first, so the result is the remote file and nothing after it.
    na_server("dole.bin", obsah);
    for (const std::string& lokalne : {obsah.substr(0, cast), obsah.substr(0, cast) + std::string(600'000, 'Z')}) {
        const fs::path ciel = miestny.cesta() / "dole";
        test::zapis_subor(ciel, lokalne);
        auto s = stiahni(r("dole.bin"), ciel, cast);
        ASSERT_TRUE(s.ok()) << s.chyba();
        EXPECT_EQ(s->get<uint64_t>(), obsah.size());
        EXPECT_EQ(sha256(test::citaj_subor(ciel)), sha256(obsah));
    }

    // A resume with no local file fails on the local side before the server is asked.
    auto bez = stiahni(r("nikdy-nepytany.bin"), miestny.cesta() / "chyba", 10);
    ASSERT_FALSE(bez.ok());
    EXPECT_EQ(bez.chyba(), (miestny.cesta() / "chyba").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(obsah_logu().find(r("nikdy-nepytany.bin")), std::string::npos);
    // A resume past the end of a shorter local file would leave a hole: refused.
    test::zapis_subor(miestny.cesta() / "kratky", "abc");
    auto diera = stiahni(r("dole.bin"), miestny.cesta() / "kratky", 10);
    ASSERT_FALSE(diera.ok());
    EXPECT_EQ(test::citaj_subor(miestny.cesta() / "kratky"), "abc");
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());
}

// A resume beyond the end of the server's file is an error, and the local file stays whole.
TEST_P(Prenosy, PokracovanieZaKoncomJeChyba) {
    na_server("kratky.txt", "0123456789");
    const fs::path ciel = miestny.cesta() / "dlhy.txt";
    const std::string povodny(100, 'x');
    test::zapis_subor(ciel, povodny);
    auto v = stiahni(r("kratky.txt"), ciel, 50);
    EXPECT_EQ(v.chyba(), r("kratky.txt") + ": súbor na serveri má len 10 B, od 50 B sa pokračovať nedá");
    EXPECT_EQ(test::citaj_subor(ciel), povodny);
    // Right at the end there is nothing left to transfer: no error.
    auto k = stiahni(r("kratky.txt"), ciel, 10);
    ASSERT_TRUE(k.ok()) << k.chyba();
    EXPECT_EQ(zapis(*k), "10");
}

// While a download writes a local file, a second one into the same file (written otherwise)
// is refused at once; afterwards the file holds the first source whole.
TEST_P(Prenosy, DruhyPrenosDoTohoIstehoSuboruSaOdmietne) {
    const std::string a = nahodne(3 << 20, 7), b = nahodne(3 << 20, 8);
    na_server("a.bin", a);
    na_server("b.bin", b);
    const fs::path ciel = miestny.cesta() / "ciel.bin";
    const std::string ina = (miestny.cesta() / "." / "ciel.bin").string();
    std::atomic<bool> raz{false};
    auto druhy = std::make_shared<std::promise<Vysledok<Json>>>();
    auto f = druhy->get_future();
    std::optional<Vysledok<Json>> odpoved;
    {
        std::lock_guard z(udalosti().m);
        udalosti().hak = [&, druhy](const std::string& meno, const Json&) {
            if (meno != "prenos" || raz.exchange(true)) return;
            Json arg = {{"id", id}, {"vzdialena", r("b.bin")}, {"lokalna", ina}, {"celkom", 0}};
            vybav_prikaz("stiahni", arg, [druhy](Vysledok<Json> v) { druhy->set_value(std::move(v)); });
            if (f.wait_for(std::chrono::seconds(20)) == std::future_status::ready) odpoved = f.get();
        };
    }
    auto prvy = stiahni(r("a.bin"), ciel);
    ASSERT_TRUE(prvy.ok()) << prvy.chyba();
    if (!odpoved) {
        ADD_FAILURE() << "the second download waited for the first instead of being refused";
        odpoved = f.get();
    }
    EXPECT_EQ(odpoved->chyba(), ina + ": do tohto súboru práve sťahuje iný prenos — počkaj, kým sa skončí");
    EXPECT_EQ(sha256(test::citaj_subor(ciel)), sha256(a));
    // Once the first has ended, the file can be downloaded into again.
    udalosti().vycisti();
    ASSERT_TRUE(stiahni(r("b.bin"), ina).ok());
    EXPECT_EQ(sha256(test::citaj_subor(ciel)), sha256(b));
}

TEST_P(Prenosy, OdmietnutyPrenosNechaMiestnySubor) {
    // The server refuses the file: an existing local file keeps its content.
    const fs::path ciel = miestny.cesta() / "dolezity";
    test::zapis_subor(ciel, "nestratit");
    auto s = stiahni(r("nie-je.bin"), ciel);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.chyba().starts_with(r("nie-je.bin") + ": ")) << s.chyba();
    EXPECT_EQ(test::citaj_subor(ciel), "nestratit");
    const fs::path novy = miestny.cesta() / "novy";
    ASSERT_FALSE(stiahni(r("nie-je.bin"), novy).ok());
    EXPECT_FALSE(fs::exists(novy));

    // A local disk that takes no more is the disk's error, not a lost connection. (A device
    // such as /dev/full is no download target at all: see CielStahovaniaJeLenObycajnySubor.)
    na_server("velky.bin", nahodne(KUS_SFTP + 5, 7));
    const fs::path obmedzeny = miestny.cesta() / "obmedzeny";
    Vysledok<Json> plny = Json();
    {
        auto povodny_signal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit povodny{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &povodny), 0);
        rlimit maly = povodny;
        maly.rlim_cur = 100'000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &maly), 0);
        plny = stiahni(r("velky.bin"), obmedzeny);
        ::setrlimit(RLIMIT_FSIZE, &povodny);
        ::signal(SIGXFSZ, povodny_signal);
    }
    ASSERT_FALSE(plny.ok());
    EXPECT_EQ(plny.chyba(), obmedzeny.string() + ": File too large (os error 27)");
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());
    // The connection serves the next command. (Under load pure-ftpd over TLS may leave the
    // aborted transfer's closing reply unsent until the control time-out; that command then
    // reconnects first.)
    auto z = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", vzd}});
    ASSERT_TRUE(z.ok()) << z.chyba();
    udalosti().vycisti();

    // A local file that cannot be read: its path and the system's text, no reconnect.
    auto n = nahraj(miestny.cesta() / "nie-je", r("x"));
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.chyba(), (miestny.cesta() / "nie-je").string() + ": No such file or directory (os error 2)");
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());

    auto zle_id = prikaz("stiahni", {{"id", 999999}, {"vzdialena", "/x"}, {"lokalna", (miestny.cesta() / "y").string()},
                                     {"celkom", 0}});
    ASSERT_FALSE(zle_id.ok());
    EXPECT_EQ(zle_id.chyba(), "spojenie už nie je otvorené");
}

// A Unix socket bound at `cesta`, left behind as a file-system entry.
void soket_na(const fs::path& cesta) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string c = cesta.string();
    ASSERT_LT(c.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, c.c_str(), c.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);
}

// Only a regular file, named by its own path, is sent. A folder, a link, a pipe, a socket or
// a device is refused before anything on the server is touched: the remote file it would
// replace stays whole, no reconnect is tried and nothing waits (a pipe without a writer held
// the connection for good).
TEST_P(Prenosy, ZdrojNahravaniaJeLenObycajnySubor) {
    const std::string povodny = nahodne(300'000, 3);
    na_server("ciel.bin", povodny);
    const fs::path d = miestny.cesta();
    const std::string obsah = nahodne(2 * KUS_SFTP + 7, 4);
    test::zapis_subor(d / "subor.bin", obsah);
    fs::create_directories(d / "priecinok");
    fs::create_symlink(d / "subor.bin", d / "odkaz-na-subor");
    fs::create_symlink(d / "priecinok", d / "odkaz-na-priecinok");
    ASSERT_EQ(mkfifo((d / "rura").c_str(), 0644), 0);
    soket_na(d / "soket");
    ASSERT_FALSE(HasFailure());
    struct Pripad {
        fs::path zdroj;
        std::string dovod;
    };
    const Pripad pripady[] = {
        {d / "priecinok", "je priečinok, nie súbor"},
        {d / "odkaz-na-subor", "je symbolický odkaz — cez odkazy nejdem"},
        {d / "odkaz-na-priecinok", "je symbolický odkaz — cez odkazy nejdem"},
        {d / "rura", "nie je obyčajný súbor, ale pomenovaná rúra"},
        {d / "soket", "nie je obyčajný súbor, ale soket"},
        {"/dev/null", "nie je obyčajný súbor, ale zariadenie"},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.zdroj.string());
        auto v = nahraj(p.zdroj, r("ciel.bin"));
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), p.zdroj.string() + ": " + p.dovod);
        EXPECT_EQ(sha256(test::citaj_subor(l("ciel.bin"))), sha256(povodny));
        EXPECT_TRUE(udalosti().s_menom("prenos").empty());
        EXPECT_TRUE(udalosti().stavy_spojenia().empty());
    }
    // The file itself goes, and the command answers the bytes it sent.
    auto v = nahraj(d / "subor.bin", r("ciel.bin"));
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v->get<uint64_t>(), obsah.size());
    EXPECT_EQ(sha256(test::citaj_subor(l("ciel.bin"))), sha256(obsah));
}

// A download target that exists is opened without waiting: a pipe, a socket or a device is
// refused at once (the connection serves the next command), a link to a regular file is
// written through.
TEST_P(Prenosy, CielStahovaniaJeLenObycajnySubor) {
    const std::string obsah = nahodne(KUS_SFTP + 11, 8);
    na_server("a.bin", obsah);
    const fs::path d = miestny.cesta();
    ASSERT_EQ(mkfifo((d / "rura").c_str(), 0644), 0);
    soket_na(d / "soket");
    ASSERT_FALSE(HasFailure());
    struct Pripad {
        fs::path ciel;
        std::string dovod;
    };
    const Pripad pripady[] = {
        {d / "rura", "nie je obyčajný súbor, ale pomenovaná rúra"},
        {d / "soket", "nie je obyčajný súbor, ale soket"},
        {"/dev/full", "nie je obyčajný súbor, ale zariadenie"},
    };
    for (const auto& p : pripady) {
        for (uint64_t od : {uint64_t(0), uint64_t(5)}) {
            SCOPED_TRACE(p.ciel.string() + " od " + std::to_string(od));
            auto v = stiahni(r("a.bin"), p.ciel, od);
            ASSERT_FALSE(v.ok());
            EXPECT_EQ(v.chyba(), p.ciel.string() + ": " + p.dovod);
            EXPECT_TRUE(udalosti().stavy_spojenia().empty());
            auto z = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", vzd}});
            ASSERT_TRUE(z.ok()) << z.chyba();
        }
    }
    test::zapis_subor(d / "skutocny", "stary obsah");
    fs::create_symlink(d / "skutocny", d / "odkaz");
    auto v = stiahni(r("a.bin"), d / "odkaz");
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_TRUE(fs::is_symlink(d / "odkaz"));
    EXPECT_EQ(sha256(test::citaj_subor(d / "skutocny")), sha256(obsah));
}

// Every failure names the file it is about, the same way in both directions on every
// protocol: the remote path on the server's side, the local path on the disk's.
TEST_P(Prenosy, ChybaPrenosuMenujeSubor) {
    na_server("priecinok/a.txt", "a");
    const fs::path zdroj = miestny.cesta() / "zdroj.txt";
    test::zapis_subor(zdroj, "obsah");
    const fs::path bez_priecinka = miestny.cesta() / "nie-je" / "a.txt";
    struct Pripad {
        const char* nazov;
        std::function<Vysledok<Json>()> prenos;
        std::string cesta;
    };
    const Pripad pripady[] = {
        {"download of a folder", [&] { return stiahni(r("priecinok"), miestny.cesta() / "p"); }, r("priecinok")},
        {"download of a missing file", [&] { return stiahni(r("nie-je.bin"), miestny.cesta() / "q"); }, r("nie-je.bin")},
        {"upload over a folder", [&] { return nahraj(zdroj, r("priecinok")); }, r("priecinok")},
        {"upload into a missing folder", [&] { return nahraj(zdroj, r("nie-je/x.txt")); }, r("nie-je/x.txt")},
        {"download into a missing local folder", [&] { return stiahni(r("priecinok/a.txt"), bez_priecinka); },
         bez_priecinka.string()},
    };
    for (const auto& p : pripady) {
        auto v = p.prenos();
        ASSERT_FALSE(v.ok()) << p.nazov;
        EXPECT_TRUE(v.chyba().starts_with(p.cesta + ": ")) << p.nazov << ": " << v.chyba();
        EXPECT_TRUE(udalosti().stavy_spojenia().empty()) << p.nazov;
    }
}

// The server's session process is killed while a transfer runs: once → the transfer
// reconnects and the file is whole; twice → the second-loss text, and the partial file is
// exactly as long as the last progress event said.
TEST_P(Prenosy, ZabitaRelaciaPocasPrenosu) {
    // Larger than everything the sockets on the way can hold, so that a kill early in the
    // transfer always leaves most of it to go.
    const std::string obsah = nahodne(32 << 20, 99);
    const fs::path zdroj = miestny.cesta() / "zdroj";
    test::zapis_subor(zdroj, obsah);
    na_server("dole.bin", obsah);

    // Kills the session `kolko` times: first once 1 MiB has gone, then at the first chunk
    // after each reconnect. Answers the last position a progress event gave.
    auto zabijaj = [&](int kolko) {
        auto stav_zabijania = std::make_shared<std::pair<int, int>>(0, 0);  // kills done, reconnects seen
        auto posledne = std::make_shared<std::atomic<uint64_t>>(0);
        std::lock_guard z(udalosti().m);
        udalosti().hak = [this, kolko, stav_zabijania, posledne](const std::string& meno, const Json& j) {
            auto& [zabite, obnovene] = *stav_zabijania;
            if (meno == "spojenie" && j["stav"] == "obnovene") ++obnovene;
            if (meno != "prenos") return;
            uint64_t h = j["hotovo"].get<uint64_t>();
            posledne->store(h);
            if (zabite < kolko && zabite == obnovene && (zabite > 0 || h >= (1u << 20))) {
                ++zabite;
                EXPECT_GT(test::zabi_relacie(srv.port), 0u);
            }
        };
        return posledne;
    };

    for (bool nahravanie : {false, true}) {
        SCOPED_TRACE(nahravanie ? "nahraj" : "stiahni");
        udalosti().vycisti();
        zabijaj(1);
        const fs::path ciel = miestny.cesta() / "ciel";
        fs::remove(ciel);
        auto v = nahravanie ? nahraj(zdroj, r("hore.bin")) : stiahni(r("dole.bin"), ciel);
        ASSERT_TRUE(v.ok()) << v.chyba();
        EXPECT_EQ(v->get<uint64_t>(), obsah.size());
        EXPECT_EQ(sha256(test::citaj_subor(nahravanie ? l("hore.bin") : ciel)), sha256(obsah));
        EXPECT_EQ(udalosti().stavy_spojenia(), (std::vector<std::string>{"obnovujem", "obnovene"}));

        udalosti().vycisti();
        auto posledne = zabijaj(2);
        fs::remove(ciel);
        auto dva = nahravanie ? nahraj(zdroj, r("hore2.bin")) : stiahni(r("dole.bin"), ciel);
        ASSERT_FALSE(dva.ok());
        // Both directions on every protocol name the remote file the same way.
        const std::string druha = "Spojenie sa prerušilo a ani po novom pripojení to nešlo: ";
        EXPECT_TRUE(dva.chyba().starts_with(druha + r(nahravanie ? "hore2.bin" : "dole.bin") + ": ")) << dva.chyba();
        EXPECT_EQ(udalosti().stavy_spojenia(), (std::vector<std::string>{"obnovujem", "obnovene", "obnovujem"}));
        // What is on the receiving side is a prefix of the file; a download's is exactly as
        // long as the last progress event said.
        const std::string kus = test::citaj_subor(nahravanie ? l("hore2.bin") : ciel);
        if (nahravanie)
            EXPECT_LE(kus.size(), posledne->load());
        else
            EXPECT_EQ(kus.size(), posledne->load());
        EXPECT_EQ(sha256(kus), sha256(obsah.substr(0, kus.size())));
        udalosti().vycisti();
        // The next command reconnects on its own.
        auto z = prikaz("vzdialene_zoznam", {{"id", id}, {"cesta", vzd}});
        ASSERT_TRUE(z.ok()) << z.chyba();
    }
}

// ---------------------------------------------------------------- the target holds the source

// Runs `hak` once, on the transfer's first progress event (on the transfer's own thread, so
// the transfer waits for it).
void pri_prvom_priebehu(std::function<void()> hak) {
    auto raz = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard z(udalosti().m);
    udalosti().hak = [raz, hak = std::move(hak)](const std::string& meno, const Json&) {
        if (meno == "prenos" && !raz->exchange(true)) hak();
    };
}

// A download whose target path no longer names the file written (its folder removed, or
// another file put in its place) has nothing to show for it: an error, not a success.
TEST_P(Prenosy, CielPresunutyPocasStahovaniaJeChyba) {
    const std::string obsah = nahodne(8 << 20, 23);
    na_server("velky.bin", obsah);
    struct Pripad {
        const char* nazov;
        std::function<void(const fs::path& priecinok, const fs::path& ciel)> zasah;
        bool ciel_existuje;
    };
    const Pripad pripady[] = {
        {"folder removed", [](const fs::path& p, const fs::path&) { fs::remove_all(p); }, false},
        {"another file in its place",
         [](const fs::path& p, const fs::path& c) {
             test::zapis_subor(p / "iny", "iny");
             fs::rename(p / "iny", c);
         },
         true},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        udalosti().vycisti();
        const fs::path priecinok = miestny.cesta() / "ciel";
        fs::create_directories(priecinok);
        const fs::path ciel = priecinok / "velky.bin";
        pri_prvom_priebehu([&] { p.zasah(priecinok, ciel); });
        auto v = stiahni(r("velky.bin"), ciel);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), ciel.string() + ": súbor, do ktorého sa sťahovalo, tu už nie je — niekto ho alebo jeho "
                                              "priečinok zmazal či presunul");
        EXPECT_EQ(fs::exists(ciel), p.ciel_existuje);
        if (p.ciel_existuje) {
            EXPECT_EQ(test::citaj_subor(ciel), "iny");
        }
        EXPECT_TRUE(udalosti().stavy_spojenia().empty());
        fs::remove_all(priecinok);
    }
}

// A local file cut shorter while it is uploaded: an error naming it, not a success with what
// was read, and saying that the target it was written into holds only part of it.
TEST_P(Prenosy, ZdrojSkratenyPocasNahravaniaJeChyba) {
    const fs::path zdroj = miestny.cesta() / "zdroj.bin";
    test::zapis_subor(zdroj, nahodne(8 << 20, 29));
    pri_prvom_priebehu([&] { fs::resize_file(zdroj, 3 << 20); });
    auto v = nahraj(zdroj, r("hore.bin"));
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.chyba(), zdroj.string() + ": súbor sa počas nahrávania skrátil — na začiatku mal 8388608 B, prečítať "
                                          "sa dalo 3145728 B (v cieli na serveri ostala neúplná kópia)");
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());
}

// A local file rewritten at the same size (a part already sent, a part still to come) or grown
// while it is uploaded: the page's upload says it changed, never that it is done, and that the
// target it wrote into holds that copy.
TEST_P(Prenosy, ZdrojZmenenyPocasNahravaniaJeChyba) {
    const fs::path zdroj = miestny.cesta() / "zdroj.bin";
    struct Pripad {
        const char* nazov;
        std::function<void()> zmena;
        uint64_t potom;
    };
    const Pripad pripady[] = {
        {"same size",
         [&] {
             const int fd = ::open(zdroj.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::pwrite(fd, "NNNN", 4, 0), 4);
             EXPECT_EQ(::pwrite(fd, "NNNN", 4, (8 << 20) - 8), 4);
             ::close(fd);
         },
         8 << 20},
        {"grown", [&] { fs::resize_file(zdroj, 9 << 20); }, 9 << 20},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        test::zapis_subor(zdroj, nahodne(8 << 20, 29));
        pri_prvom_priebehu(p.zmena);
        auto v = nahraj(zdroj, r("hore.bin"));
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), zdroj.string() + ": súbor sa počas nahrávania zmenil — na začiatku mal 8388608 B, teraz má " +
                                 std::to_string(p.potom) +
                                 " B; prečítaná kópia nemusí byť žiadnou jeho verziou (cieľ na serveri už obsahuje "
                                 "túto prečítanú kópiu)");
        EXPECT_TRUE(udalosti().stavy_spojenia().empty());
    }
}

// The page's upload writes into the target itself: on a server folder that runs out of room
// part way (a tmpfs of 1 MiB holding the target and a filler), the error says the target now
// holds an incomplete copy. A target the server refuses to open is left as it was, and the
// text says nothing of it.
TEST_P(Prenosy, BezMiestaPovieCoJeVCieli) {
    const fs::path plny = l("plny");
    fs::create_directories(plny);
    auto mount = test::DocasnyMount::tmpfs(plny);
    if (!mount.ok()) GTEST_SKIP() << "mount: " << mount.chyba();
    test::zapis_subor(plny / "ciel.bin", std::string(400'000, 's'));
    test::zapis_subor(plny / "vypln", std::string(500'000, 'v'));
    daj_pouzivatelovi(plny, srv.pouzivatel);
    const fs::path zdroj = miestny.cesta() / "velky.bin";
    test::zapis_subor(zdroj, nahodne(800'000, 41));
    auto v = nahraj(zdroj, r("plny/ciel.bin"));
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(v.chyba().ends_with(" (v cieli na serveri ostala neúplná kópia)")) << v.chyba();
    EXPECT_LT(fs::file_size(plny / "ciel.bin"), 800'000u) << v.chyba();

    // Refused before anything is written: the folder is not the user's to write.
    ASSERT_EQ(::chown(plny.c_str(), 0, 0), 0);
    test::zapis_subor(plny / "ciel.bin", "starý");
    auto w = nahraj(zdroj, r("plny/novy.bin"));
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.chyba().find("kópia"), std::string::npos) << w.chyba();
}

// A resume writes only where the server's copy ends: over a server's file shorter or longer
// than the offset it is refused before anything is written (SFTP would otherwise leave a hole
// or overwrite bytes from the offset; FTP can only append), and the file stays as it was.
TEST_P(Prenosy, PokracovanieNadDlhsimSuboromNaServeriJeChyba) {
    struct Pripad {
        const char* nazov;
        size_t na_serveri;  // bytes of the server's file: the source's prefix, then other bytes
        size_t od;
        size_t zdroj;
    };
    const Pripad pripady[] = {
        {"shorter", 1'000, 5'000, 10'000},
        {"longer, within the source", 10'400, 5'000, 10'000},
        {"longer than the source", 1'000'000, 100'000, 500'000},
    };
    uint32_t semienko = 31;
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        const std::string obsah = nahodne(p.zdroj, semienko++);
        const fs::path zdroj = miestny.cesta() / "zdroj.bin";
        test::zapis_subor(zdroj, obsah);
        const size_t spolocne = std::min(p.na_serveri, p.od);
        const std::string na_serveri = obsah.substr(0, spolocne) + std::string(p.na_serveri - spolocne, 'x');
        na_server("dlhy.bin", na_serveri);
        auto v = nahraj(zdroj, r("dlhy.bin"), p.od);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), r("dlhy.bin") + ": súbor na serveri má " + std::to_string(p.na_serveri) + " B, nie " +
                                 std::to_string(p.od) +
                                 " B, od ktorých sa malo pokračovať — nahrávanie som odmietol, na serveri sa nič "
                                 "nezmenilo");
        EXPECT_EQ(sha256(test::citaj_subor(l("dlhy.bin"))), sha256(na_serveri));
    }
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());
}

// Two connections of one login upload into one remote file at once (the page's and one of
// Claude's tools, say): the second is refused while the first runs, whatever spelling of the
// path it uses, and the file is the first source whole.
TEST_P(Prenosy, DruheNahravanieDoTohoIstehoSuboruSaOdmietne) {
    auto druhe = nove_spojenie(KlucPrihlasenia{srv.protokol, "127.0.0.1", srv.pouzivatel, srv.port},
                               ZdrojHesla::ulozene(srv.heslo));
    ASSERT_TRUE(druhe.ok()) << druhe.chyba();
    const uint32_t id2 = zaregistruj_spojenie(stav(), std::move(druhe.hodnota()), true).first;
    const std::string a = nahodne(3 << 20, 17), b = nahodne(3 << 20, 18);
    const fs::path za = miestny.cesta() / "a.bin", zb = miestny.cesta() / "b.bin";
    test::zapis_subor(za, a);
    test::zapis_subor(zb, b);
    const std::string ina = vzd + "//./ciel.bin";
    std::optional<Vysledok<Json>> odpoved;
    pri_prvom_priebehu([&] {
        auto druhy = std::make_shared<std::promise<Vysledok<Json>>>();
        auto f = druhy->get_future();
        vybav_prikaz("nahraj", {{"id", id2}, {"lokalna", zb.string()}, {"vzdialena", ina}, {"celkom", 0}},
                     [druhy](Vysledok<Json> v) { druhy->set_value(std::move(v)); });
        if (f.wait_for(std::chrono::seconds(20)) == std::future_status::ready) odpoved = f.get();
    });
    auto prvy = nahraj(za, r("ciel.bin"));
    ASSERT_TRUE(prvy.ok()) << prvy.chyba();
    ASSERT_TRUE(odpoved) << "the second upload waited for the first instead of being refused";
    ASSERT_FALSE(odpoved->ok()) << "both uploads ran at once";
    EXPECT_EQ(odpoved->chyba(), ina + ": do tohto súboru práve nahráva iný prenos — počkaj, kým sa skončí");
    EXPECT_EQ(sha256(test::citaj_subor(l("ciel.bin"))), sha256(a));
    // Once the first has ended, the other connection uploads into it.
    udalosti().vycisti();
    auto potom = prikaz("nahraj", {{"id", id2}, {"lokalna", zb.string()}, {"vzdialena", r("ciel.bin")}, {"celkom", 0}});
    ASSERT_TRUE(potom.ok()) << potom.chyba();
    EXPECT_EQ(sha256(test::citaj_subor(l("ciel.bin"))), sha256(b));
    (void)prikaz("odpoj", {{"id", id2}});
}

// A connection of this test's login through the fault-injecting proxy; `odpoj` at the end.
class CezProxy {
public:
    CezProxy(const Server& srv, bool ftp) : proxy(srv.port, ftp) {
        Json p = {{"protokol", srv.protokol}, {"host", "127.0.0.1"}, {"port", proxy.port()},
                  {"pouzivatel", srv.pouzivatel}, {"heslo", srv.heslo}};
        auto v = prikaz("pripoj", Json{{"p", p}});
        EXPECT_TRUE(v.ok()) << v.chyba();
        if (v.ok()) id = (*v)["id"].get<uint32_t>();
    }
    ~CezProxy() { (void)prikaz("odpoj", {{"id", id}}); }
    Vysledok<Json> nahraj(const fs::path& lokalna, const std::string& vzdialena) {
        return prikaz("nahraj", {{"id", id}, {"lokalna", lokalna.string()}, {"vzdialena", vzdialena}, {"celkom", 0}});
    }
    Vysledok<Json> stiahni(const std::string& vzdialena, const fs::path& lokalna) {
        return prikaz("stiahni", {{"id", id}, {"vzdialena", vzdialena}, {"lokalna", lokalna.string()}, {"celkom", 0}});
    }
    test::PoruchovyProxy proxy;
    uint32_t id = 0;
};

// The link of an SFTP upload dies while bytes of it are still on their way: the program
// reconnects and resumes, and only then do the held bytes reach the old server session. The
// file on the server is still the source, byte for byte.
TEST_P(Prenosy, NeskoreBajtyStratenejRelacieNepokazia) {
    if (srv.protokol != "sftp") GTEST_SKIP() << "the held link is an SSH one";
    CezProxy cez(srv, false);
    ASSERT_FALSE(HasFailure());
    const std::string obsah = nahodne(24 << 20, 37);
    const fs::path zdroj = miestny.cesta() / "zdroj.bin";
    test::zapis_subor(zdroj, obsah);
    const fs::path na_serveri = l("hore.bin");
    auto stav_testu = std::make_shared<std::pair<int, size_t>>(0, 0);  // phase, bytes held
    {
        std::lock_guard z(udalosti().m);
        udalosti().hak = [&, stav_testu](const std::string& meno, const Json& j) {
            auto& [faza, zadrzane] = *stav_testu;
            if (meno == "spojenie" && j["stav"] == "obnovene" && faza == 1) faza = 2;
            if (meno != "prenos") return;
            if (faza == 0 && j["hotovo"].get<uint64_t>() >= (4u << 20)) {
                cez.proxy.zadrz(512 << 10);  // the link dies once this much is held
                faza = 1;
            } else if (faza == 2) {
                // The resumed upload has begun: now the old session gets its bytes, and the
                // upload goes on once they are in the file.
                faza = 3;
                zadrzane = cez.proxy.cakaj_na_odrezanie();
                cez.proxy.dorucit();
                cez.proxy.cakaj_na_dorucenie();
                std::error_code ec;
                uintmax_t predtym = 0;
                for (int rovnako = 0, i = 0; rovnako < 10 && i < 500; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    const uintmax_t teraz = fs::file_size(na_serveri, ec);
                    rovnako = teraz == predtym ? rovnako + 1 : 0;
                    predtym = teraz;
                }
            }
        };
    }
    auto v = cez.nahraj(zdroj, r("hore.bin"));
    EXPECT_EQ(stav_testu->first, 3);
    EXPECT_GE(stav_testu->second, size_t(512) << 10);
    ASSERT_TRUE(v.ok()) << v.chyba();
    EXPECT_EQ(v->get<uint64_t>(), obsah.size());
    EXPECT_EQ(sha256(test::citaj_subor(na_serveri)), sha256(obsah));
    EXPECT_EQ(udalosti().stavy_spojenia(), (std::vector<std::string>{"obnovujem", "obnovene"}));
}

// Plain FTP data connections cut short by the link end like whole ones (the server's 226
// comes from its own side): a download that ends before the size the server gave, and an
// upload the server holds less of than was sent, are errors, not successes.
TEST_P(Prenosy, SkratenyDatovySpojJeChyba) {
    if (srv.protokol != "ftp") GTEST_SKIP() << "only plain FTP's data can be cut short unseen";
    CezProxy cez(srv, true);
    ASSERT_FALSE(HasFailure());
    const std::string obsah = nahodne(8 << 20, 41);
    na_server("dole.bin", obsah);
    const fs::path zdroj = miestny.cesta() / "zdroj.bin";
    test::zapis_subor(zdroj, obsah);
    const size_t n = 3'000'000;

    cez.proxy.skrat_dalsie_data(false, n);
    const fs::path ciel = miestny.cesta() / "dole.bin";
    auto dole = cez.stiahni(r("dole.bin"), ciel);
    ASSERT_FALSE(dole.ok());
    EXPECT_EQ(dole.chyba(), r("dole.bin") + ": prišlo len 3000000 B z 8388608 B, ktoré server pre súbor ohlásil — "
                                            "súbor nie je celý");
    // What came stays, for a resume.
    EXPECT_EQ(test::citaj_subor(ciel), obsah.substr(0, n));

    cez.proxy.skrat_dalsie_data(true, n);
    auto hore = cez.nahraj(zdroj, r("hore.bin"));
    ASSERT_FALSE(hore.ok());
    EXPECT_EQ(hore.chyba(),
              r("hore.bin") + ": na serveri má súbor 3000000 B, poslaných bolo 8388608 B — nezhoduje sa so zdrojom "
                              "(v cieli na serveri ostala neúplná kópia)");
    EXPECT_TRUE(udalosti().stavy_spojenia().empty());

    // The connection goes on serving, and whole transfers through the same proxy succeed.
    auto cela = cez.stiahni(r("dole.bin"), ciel);
    ASSERT_TRUE(cela.ok()) << cela.chyba();
    EXPECT_EQ(sha256(test::citaj_subor(ciel)), sha256(obsah));
}

// A server whose "LIST" names at most 50 entries of a folder and says nothing of the rest.
class PrenosyOrezanyVypis : public Prenosy {};

// A link in a folder the server lists only in part: where it leads can't be told, so a write
// through it is refused; the locked file it leads to stays. A folder listed whole still takes
// uploads.
TEST_P(PrenosyOrezanyVypis, ZapisCezOdkazVNeuplnomVypiseOdmietnuty) {
    for (int i = 1; i <= 80; ++i) {
        char meno[16];
        std::snprintf(meno, sizeof meno, "mx/f%02d", i);
        na_server(meno, "f");
    }
    na_server("mx/locked.txt", "zamknuty");
    fs::create_symlink("locked.txt", l("mx/zz-link"));
    test::spusti_proces({"/bin/chown", "-R", "-h", srv.pouzivatel + ":", lokal_servera.string()});
    ASSERT_TRUE(uloz_zamky({"vzd-s:127.0.0.1:" + r("mx/locked.txt")}).ok());
    const fs::path lokalny = miestny.cesta() / "x";
    test::zapis_subor(lokalny, "novy");
    auto v = nahraj(lokalny, r("mx/zz-link"));
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(v.chyba().starts_with(r("mx/zz-link") + ": nedá sa zistiť, či to nie je symbolický odkaz — výpis "
                                                         "priečinka zlyhal (" + r("mx") + ": "))
        << v.chyba();
    EXPECT_EQ(test::citaj_subor(l("mx/locked.txt")), "zamknuty");
    EXPECT_TRUE(fs::is_symlink(l("mx/zz-link")));
    na_server("maly/a.txt", "a");
    auto ok = nahraj(lokalny, r("maly/a.txt"));
    EXPECT_TRUE(ok.ok()) << ok.chyba();
}

INSTANTIATE_TEST_SUITE_P(Servery, PrenosyOrezanyVypis, ::testing::Values("proftpd50_ftp"),
                         [](const auto& i) { return i.param; });

INSTANTIATE_TEST_SUITE_P(Servery, Prenosy,
                         ::testing::Values("vsftpd_ftp", "vsftpd_ftps", "pureftpd_ftp", "pureftpd_ftps", "proftpd_ftp",
                                           "proftpd_ftps", "sftp"),
                         [](const auto& i) { return i.param; });

}  // namespace
