// The SFTP session against a real OpenSSH sshd on 127.0.0.1 (tests/peers/sshd.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "appka/lib.h"
#include "pomocky.h"
#include "protokoly/sftp/sftp.h"
#include "zaklad/text.h"

using namespace tarvenida;
using namespace tarvenida::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A program found on PATH.
Proces prikaz(std::vector<std::string> argv) {
    // Prepends /usr/bin/env so the first element of argv is looked up on PATH rather than given as
    // a full path; for example {"pgrep", "-P", "42"} runs /usr/bin/env pgrep -P 42.
    argv.insert(argv.begin(), "/usr/bin/env");
    return spusti_proces(argv);
}

// Test settings read from the environment set up by the peer script: script path, its working
// directory, login name, password, the user's home on the server and the listening port.
struct Server {
    std::string skript, dir, pouzivatel, heslo, domov;
    uint16_t port = 0;
};

// The main server's environment; a test without it fails with a clear message.
const Server& server() {
    // Built once, on first use, by this function-local static; later calls return the same object.
    static Server s = [] {
        Server s;
        s.skript = premenna_prostredia("TARVENIDA_SSHD_SKRIPT");
        s.dir = premenna_prostredia("TARVENIDA_SSHD_DIR");
        s.pouzivatel = premenna_prostredia("TARVENIDA_SFTP_USER");
        s.heslo = premenna_prostredia("TARVENIDA_SFTP_HESLO");
        s.domov = premenna_prostredia("TARVENIDA_SFTP_HOME");
        std::string p = premenna_prostredia("TARVENIDA_SSHD_PORT");
        // An unset port stays 0, which POTREBUJE_SSHD treats as missing; a non-numeric value makes
        // std::stoi throw instead.
        if (!p.empty()) s.port = uint16_t(std::stoi(p));
        return s;
    }();
    return s;
}
// FAIL() returns from the current test body, so the macro is usable only directly in a TEST and
// stops the test before it touches the server. The braceless if lets the trailing << text attach
// to FAIL.
#define POTREBUJE_SSHD()                                                                                   \
    if (server().port == 0 || server().skript.empty())                                                    \
    FAIL() << "TARVENIDA_SSHD_PORT / TARVENIDA_SSHD_SKRIPT chýbajú: spusti tests/peers/sshd.sh start DIR " \
              "a exportuj jeho výstup (scripts/test to robí)"

// One more sshd started by the peer script for this test alone.
class Instancia {
public:
    // Runs the script as "instancia DIR name port keyset [extra lines...]" and reads the PORT=,
    // PID= and LOG= lines it prints. The process id is appended to the name so runs in separate
    // processes get separate instances. The tests pass port 0 for a first instance and read the
    // real port back, then pass that port again to start a second sshd on the same port.
    Instancia(const std::string& meno, uint16_t port, const std::string& kluce, std::vector<std::string> riadky = {})
        : meno_(meno + "-" + std::to_string(::getpid())) {
        std::vector<std::string> argv{server().skript, "instancia", server().dir, meno_, std::to_string(port), kluce};
        argv.insert(argv.end(), riadky.begin(), riadky.end());
        auto p = spusti_proces(argv);
        // A failing script is only recorded with EXPECT, so the object still exists, with port and
        // pid left at 0.
        EXPECT_EQ(p.status, 0) << p.err;
        std::istringstream in(p.out);
        for (std::string r; std::getline(in, r);) {
            if (r.rfind("PORT=", 0) == 0) port_ = uint16_t(std::stoi(r.substr(5)));
            if (r.rfind("PID=", 0) == 0) pid_ = std::stoi(r.substr(4));
            if (r.rfind("LOG=", 0) == 0) log_ = r.substr(4);
        }
    }
    // Stopping in the destructor lets a block scope free the port for the next instance on the
    // same number.
    ~Instancia() { zastav(); }
    // Setting pid_ to 0 makes a second call a no-op, so calling zastav by hand and then running
    // the destructor stops the server once.
    void zastav() {
        if (pid_ > 0) spusti_proces({server().skript, "zastav", server().dir, meno_});
        pid_ = 0;
    }
    uint16_t port() const { return port_; }
    int pid() const { return pid_; }
    // Reads the log file again on each call, so repeated calls see lines sshd wrote in the
    // meantime.
    std::string log() const { return citaj_subor(log_); }

private:
    std::string meno_;
    uint16_t port_ = 0;
    int pid_ = 0;
    std::string log_;
};

// A fresh HOME, so servery.json starts empty.
struct Domov : DocasnyDomov {
    // The known-keys store the tests inspect lives in the data folder of the temporary home.
    fs::path servery() const { return data() / "servery.json"; }
};

// A folder in the SFTP user's home, owned by that user, removed at the end.
struct VzdialenyPriecinok {
    std::string cesta;
    VzdialenyPriecinok() {
        // The counter tells apart folders made in one process; the pid tells apart processes; e.g.
        // the third folder in process 4000 is HOME/t-4000-2.
        static std::atomic<int> n{0};
        cesta = server().domov + "/t-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
        // Clears anything left at that path, so each test starts from an empty folder.
        fs::remove_all(cesta);
        fs::create_directories(cesta);
        // The folder is made by the test process, so it is handed to the SFTP user for the server
        // side to read and write it.
        chown_r(cesta);
    }
    ~VzdialenyPriecinok() {
        std::error_code ec;
        fs::remove_all(cesta, ec);
    }
    // -R walks the whole tree and -h changes symlinks themselves rather than their targets. Tests
    // call it again after writing files locally, because new files belong to the test process.
    static void chown_r(const std::string& p) { prikaz({"chown", "-R", "-h", server().pouzivatel, p}); }
};

// Connects as the configured user; the default keep-alive interval is 30 s, and only the
// keep-alive test shortens it.
Vysledok<std::unique_ptr<SftpSedenie>> pripoj(uint16_t port, const std::string& heslo, const std::string& host = "127.0.0.1",
                                              std::chrono::milliseconds udrziavanie = 30s) {
    return pripoj_sftp(host, port, server().pouzivatel, heslo, udrziavanie);
}

// ssh-keygen -lf prints the bit count, the fingerprint, the comment and the type; the second
// whitespace-separated word is the fingerprint. A failure gives empty output and so an empty
// string.
std::string odtlacok_zo_suboru(const std::string& pub) {
    auto p = prikaz({"ssh-keygen", "-lf", pub});
    std::istringstream in(p.out);
    std::string bity, odtlacok;
    in >> bity >> odtlacok;
    return odtlacok;
}

// The processes below a listener: the per-connection sshd monitors and their children.
std::vector<int> potomkovia(int pid) {
    std::vector<int> vsetky;
    std::vector<int> rad{pid};
    while (!rad.empty()) {
        int p = rad.back();
        rad.pop_back();
        auto r = prikaz({"pgrep", "-P", std::to_string(p)});
        std::istringstream in(r.out);
        for (int c; in >> c;) {
            vsetky.push_back(c);
            rad.push_back(c);
        }
    }
    return vsetky;
}

// A fixed mt19937 seed gives the same bytes on every run; each generated value is cut to its low
// byte.
std::string nahodne_data(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(g());
    return s;
}

}  // namespace

// ---------------------------------------------------------------- connecting and keys

TEST(SftpSsh, PrvePripojenieUloziKlucDruheHoPrijme) {
    // Fails at once, with a hint, when the environment has no server.
    POTREBUJE_SSHD();
    Domov domov;
    // The temporary home has no stored keys, so this first connect is expected to succeed and
    // write the server's key.
    auto s = pripoj(server().port, server().heslo);
    ASSERT_TRUE(s.ok()) << s.chyba();
    std::string ocakavany = odtlacok_zo_suboru(server().dir + "/kluce-a/ssh_host_ed25519_key.pub");
    ASSERT_FALSE(ocakavany.empty());
    std::string kluc = "127.0.0.1:" + std::to_string(server().port);
    // The store is expected byte for byte: one JSON object, two-space indent, key "host:port",
    // fingerprint as the value.
    EXPECT_EQ(citaj_subor(domov.servery()), "{\n  \"" + kluc + "\": \"" + ocakavany + "\"\n}");
    // Debian's libssh knows no post-quantum method: the report names what was negotiated.
    EXPECT_EQ((*s)->vymena_klucov, "curve25519-sha256");
    EXPECT_EQ((*s)->sifra, "chacha20-poly1305@openssh.com");
    // Resolving "." on the server gives the login user's home folder.
    auto cesta = skutocna_cesta_sftp(**s, ".");
    ASSERT_TRUE(cesta.ok()) << cesta.chyba();
    EXPECT_EQ(*cesta, server().domov);
    zavri_sftp(std::move(*s));

    // The hostname is typed in upper case, so this connect finds no stored entry and is expected
    // to add one under the lower-cased name.
    auto s2 = pripoj(server().port, server().heslo, "LOCALHOST");
    ASSERT_TRUE(s2.ok()) << s2.chyba();
    zavri_sftp(std::move(*s2));
    auto s3 = pripoj(server().port, server().heslo);
    ASSERT_TRUE(s3.ok()) << s3.chyba();
    zavri_sftp(std::move(*s3));
    auto mapa = nacitaj_servery();
    EXPECT_EQ(mapa.size(), 2u);  // "localhost" lower-cased is an entry of its own
    EXPECT_EQ(mapa["localhost:" + std::to_string(server().port)], ocakavany);
    EXPECT_EQ(mapa[kluc], ocakavany);
}

TEST(SftpSsh, ZmenenyKlucOdmietnutyBezHeslaAzDoZabudnutia) {
    POTREBUJE_SSHD();
    Domov domov;
    std::string stary = odtlacok_zo_suboru(server().dir + "/kluce-a/ssh_host_ed25519_key.pub");
    uint16_t port;
    {
        // Key set "a" on a fresh port; both hostnames are stored with this key, and leaving the
        // block stops the server so the port is free again.
        Instancia prvy("kluc-a", 0, "a");
        port = prvy.port();
        for (const char* host : {"127.0.0.1", "LocalHost"}) {
            auto s = pripoj(port, server().heslo, host);
            ASSERT_TRUE(s.ok()) << s.chyba();
            zavri_sftp(std::move(*s));
        }
    }
    std::string ulozene = citaj_subor(domov.servery());
    EXPECT_NE(ulozene.find("\"localhost:" + std::to_string(port) + "\""), std::string::npos) << ulozene;
    // A second sshd with key set "b" on the same port, so the remembered fingerprint no longer
    // matches.
    Instancia druhy("kluc-b", port, "b");
    ASSERT_EQ(druhy.port(), port);
    std::string novy = odtlacok_zo_suboru(server().dir + "/kluce-b/ssh_host_ed25519_key.pub");
    ASSERT_NE(stary, novy);

    // With a known but different key, the connect is expected to fail before logging in.
    auto s = pripoj(port, server().heslo, "127.0.0.1");
    ASSERT_FALSE(s.ok());
    const std::string sprava = "Server 127.0.0.1:" + std::to_string(port) +
                               " sa preukázal iným kľúčom, než si Tarvenida pamätá. Buď ho preinštalovali, alebo sa "
                               "niekto v sieti vydáva za server. Spojenie som zastavil.";
    // The error text is the code, the stored fingerprint, the offered one and the message, joined
    // by "|".
    EXPECT_EQ(s.chyba(), "ODTLACOK_ZMENENY|" + stary + "|" + novy + "|" + sprava);
    EXPECT_EQ(s.chyba_hodnota().druh, DruhChyby::zmeneny_kluc_servera);
    // The page reads the same three as values, never from the text.
    ASSERT_TRUE(s.chyba_hodnota().kluc.has_value());
    EXPECT_EQ(s.chyba_hodnota().kluc->ulozeny, stary);
    EXPECT_EQ(s.chyba_hodnota().kluc->ponuknuty, novy);
    EXPECT_EQ(s.chyba_hodnota().kluc->sprava, sprava);
    // A rejected key leaves the store untouched.
    EXPECT_EQ(citaj_subor(domov.servery()), ulozene);
    // The message names the host as it was entered; the stored key is the lower-cased one.
    auto velke = pripoj(port, server().heslo, "LocalHost");
    ASSERT_FALSE(velke.ok());
    EXPECT_NE(velke.chyba().find("|Server LocalHost:" + std::to_string(port) + " sa preukázal"), std::string::npos)
        << velke.chyba();
    std::this_thread::sleep_for(200ms);  // let sshd write its last log line
    // The server log must not mention password, so no password attempt reached the server with the
    // wrong key.
    EXPECT_EQ(druhy.log().find("password"), std::string::npos) << druhy.log();

    // The user trusts the new key: the front end answers with it and connects again.
    auto odpoved = prikaz("sftp_zabudni_server", Json{{"host", "127.0.0.1"}, {"port", port}, {"odtlacok", novy}});
    ASSERT_TRUE(odpoved.ok()) << odpoved.chyba();
    EXPECT_TRUE(odpoved.hodnota().is_null());
    auto s2 = pripoj(port, server().heslo);
    ASSERT_TRUE(s2.ok()) << s2.chyba();
    zavri_sftp(std::move(*s2));
    EXPECT_EQ(nacitaj_servery()["127.0.0.1:" + std::to_string(port)], novy);
}

// A changed key the user accepted that can't be remembered says so, as a first-use key that
// can't be remembered does; the login still goes through for this run, and the store keeps
// the old key.
TEST(SftpSsh, PrijatyZmenenyKlucKtoryNemoznoZapamatat) {
    POTREBUJE_SSHD();
    // Each case gives a setup step that makes the store unwritable and the OS reason the message
    // is expected to contain.
    struct Pripad {
        const char* nazov;
        std::function<void(const Domov&)> zlyhaj;
        std::function<std::string(const Domov&)> dovod;
    };
    // Case one puts a folder where the store's ".tmp" file would be written; case two remounts the
    // data folder read-only.
    const Pripad pripady[] = {
        {"dočasný súbor je priečinok",
         [](const Domov& d) { fs::create_directories(d.servery().string() + ".tmp"); },
         [](const Domov& d) { return "dočasný súbor " + d.servery().string() + ".tmp je priečinok"; }},
        {"priečinok s dátami len na čítanie",
         [](const Domov& d) {
             // Read-only for root too: the data folder bind-mounted so.
             ASSERT_EQ(::mount(d.data().c_str(), d.data().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
             // The first mount binds the folder onto itself so it becomes a mount point; only then
             // can a remount with MS_RDONLY make it read-only. An ASSERT inside a lambda returns
             // only from the lambda, not from the test.
             ASSERT_EQ(::mount(nullptr, d.data().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
                 << std::strerror(errno);
         },
         [](const Domov&) { return std::string("Read-only file system (os error 30)"); }},
    };
    int n = 0;
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        Domov domov;
        // A separate instance name for each case, so their sshd processes and logs don't mix.
        const std::string sada = "nezapamatany-" + std::to_string(n++);
        uint16_t port;
        {
            Instancia prvy(sada + "-a", 0, "a");
            port = prvy.port();
            auto s = pripoj(port, server().heslo);
            ASSERT_TRUE(s.ok()) << s.chyba();
            zavri_sftp(std::move(*s));
        }
        const std::string ulozene = citaj_subor(domov.servery());
        Instancia druhy(sada + "-b", port, "b");
        ASSERT_EQ(druhy.port(), port);
        auto s = pripoj(port, server().heslo);
        ASSERT_FALSE(s.ok());
        ASSERT_TRUE(s.chyba_hodnota().kluc.has_value()) << s.chyba();
        // The offered fingerprint is taken from the error value, as the front end would take it.
        const std::string novy = s.chyba_hodnota().kluc->ponuknuty;

        p.zlyhaj(domov);
        // Declared after domov, so it is destroyed first and the bind mount is detached before the
        // temporary home is removed. In the first case the path is no mount point, so umount2 just
        // fails and its result is ignored.
        struct Odpoj {
            fs::path p;
            ~Odpoj() { ::umount2(p.c_str(), MNT_DETACH); }
        } odpoj{domov.data()};
        const std::string kluc = "127.0.0.1:" + std::to_string(port);
        auto r = prikaz("sftp_zabudni_server", Json{{"host", "127.0.0.1"}, {"port", port}, {"odtlacok", novy}});
        ASSERT_FALSE(r.ok());
        // The message names the store path, the OS reason and that the key is accepted only until
        // the program exits.
        EXPECT_EQ(r.chyba(), "Kľúč servera " + kluc + " sa nedá zapamätať (" + domov.servery().string() +
                                 ": súbor sa nedá zapísať: " + p.dovod(domov) +
                                 "), preto sa naň Tarvenida nabudúce spýta znova. Do konca tohto behu ho prijíma.");
        // The accepted key works for this run even though it was not saved.
        auto s2 = pripoj(port, server().heslo);
        ASSERT_TRUE(s2.ok()) << s2.chyba();
        zavri_sftp(std::move(*s2));
        // The store still holds the key from the first instance.
        EXPECT_EQ(citaj_subor(domov.servery()), ulozene);
    }
}

// The user's yes goes to the key the question showed: a server that shows another key to
// another attempt meanwhile is asked about again, and nothing is trusted before that.
TEST(SftpSsh, DoveraLenKlucuZOtazky) {
    POTREBUJE_SSHD();
    Domov domov;
    // Fingerprint of the ed25519 host key of a key set, e.g. "b" reads
    // DIR/kluce-b/ssh_host_ed25519_key.pub.
    auto odtlacok = [](const char* sada) {
        return odtlacok_zo_suboru(server().dir + "/kluce-" + sada + "/ssh_host_ed25519_key.pub");
    };
    uint16_t port;
    {
        Instancia a("otazka-a", 0, "a");
        port = a.port();
        auto s = pripoj(port, server().heslo);
        ASSERT_TRUE(s.ok()) << s.chyba();
        zavri_sftp(std::move(*s));
    }
    // Checks that a connect is refused with "a" as the stored fingerprint and the given set's key
    // as the offered one. The ASSERTs return only from this lambda.
    auto zmeneny = [&](const std::string& sada) {
        auto s = pripoj(port, server().heslo);
        ASSERT_FALSE(s.ok());
        ASSERT_TRUE(s.chyba_hodnota().kluc.has_value()) << s.chyba();
        EXPECT_EQ(s.chyba_hodnota().kluc->ulozeny, odtlacok("a"));
        EXPECT_EQ(s.chyba_hodnota().kluc->ponuknuty, odtlacok(sada.c_str()));
    };
    // Sends the user's yes for a given fingerprint; it is expected to succeed even when that key
    // is not the one trusted.
    auto dover = [&](const std::string& odtl) {
        auto r = prikaz("sftp_zabudni_server", Json{{"host", "127.0.0.1"}, {"port", port}, {"odtlacok", odtl}});
        ASSERT_TRUE(r.ok()) << r.chyba();
    };
    {
        Instancia b("otazka-b", port, "b");
        ASSERT_EQ(b.port(), port);
        zmeneny("b");  // the question the user reads
    }
    // Key set c replaces b on the same port, so the server now shows a key other than the one in
    // the question.
    Instancia c("otazka-c", port, "c");
    ASSERT_EQ(c.port(), port);
    zmeneny("c");  // another attempt meanwhile
    // Trusting b while the server shows c must not store b or c: the store keeps a.
    dover(odtlacok("b"));
    EXPECT_EQ(nacitaj_servery()["127.0.0.1:" + std::to_string(port)], odtlacok("a"));
    zmeneny("c");  // asked again, about the key now shown
    // Only the answer about the key the server really shows lets the connect through and replaces
    // the stored entry.
    dover(odtlacok("c"));
    auto s = pripoj(port, server().heslo);
    ASSERT_TRUE(s.ok()) << s.chyba();
    zavri_sftp(std::move(*s));
    EXPECT_EQ(nacitaj_servery()["127.0.0.1:" + std::to_string(port)], odtlacok("c"));
}

// A known-keys store nested far deeper than the reader takes: the connect asks about the key
// (the store can't be read), no crash; the answer sets the file aside and connects.
TEST(SftpSsh, HlbokoVnorenyZoznamKlucov) {
    POTREBUJE_SSHD();
    Domov domov;
    fs::create_directories(domov.data());
    // 100000 opening and 100000 closing brackets under one key: valid JSON, but nested deeper than
    // the reader accepts.
    const std::string hlboky = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    zapis_subor(domov.servery(), hlboky);
    const std::string odtlacok = odtlacok_zo_suboru(server().dir + "/kluce-a/ssh_host_ed25519_key.pub");
    auto s = pripoj(server().port, server().heslo);
    ASSERT_FALSE(s.ok());
    // An unreadable store is reported like a changed key, with "neznámy" as the stored
    // fingerprint, rather than crashing.
    EXPECT_EQ(s.chyba_hodnota().druh, DruhChyby::zmeneny_kluc_servera) << s.chyba();
    ASSERT_TRUE(s.chyba_hodnota().kluc.has_value()) << s.chyba();
    EXPECT_EQ(s.chyba_hodnota().kluc->ulozeny, "neznámy");
    EXPECT_EQ(s.chyba_hodnota().kluc->ponuknuty, odtlacok);
    auto r = prikaz("sftp_zabudni_server", Json{{"host", "127.0.0.1"}, {"port", server().port}, {"odtlacok", odtlacok}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    auto s2 = pripoj(server().port, server().heslo);
    ASSERT_TRUE(s2.ok()) << s2.chyba();
    zavri_sftp(std::move(*s2));
    // The old store is kept under the ".poskodeny" suffix with exactly its old content, and a new
    // store is written.
    EXPECT_EQ(citaj_subor(domov.servery().string() + ".poskodeny"), hlboky);
}

TEST(SftpSsh, ChybyPripojenia) {
    POTREBUJE_SSHD();
    Domov domov;
    // A wrong password and an empty one give the same message, so it does not say which part was
    // wrong.
    auto zle = pripoj(server().port, "nespravne-heslo");
    ASSERT_FALSE(zle.ok());
    EXPECT_EQ(zle.chyba(), "prihlásenie: server odmietol meno alebo heslo");

    auto prazdne = pripoj(server().port, "");
    ASSERT_FALSE(prazdne.ok());
    EXPECT_EQ(prazdne.chyba(), "prihlásenie: server odmietol meno alebo heslo");

    // The .invalid top-level domain is reserved and never resolves, so name lookup fails.
    auto nezname = pripoj(server().port, server().heslo, "neexistuje.invalid");
    ASSERT_FALSE(nezname.ok());
    EXPECT_EQ(nezname.chyba(), "spojenie: could not resolve to any address");

    // A port that just had a listener and now has none, for a refused connection.
    Instancia docasny("zavrety", 0, "a");
    uint16_t zavrety = docasny.port();
    docasny.zastav();
    auto odmietnute = pripoj(zavrety, server().heslo);
    ASSERT_FALSE(odmietnute.ok());
    EXPECT_EQ(odmietnute.chyba(), "spojenie: Connection refused (os error 111)");

    // BEZ_SFTP is an extra line for the peer script; the expectation is only an error message that
    // starts with none of the three stage prefixes.
    Instancia bez_sftp("bez-sftp", 0, "a", {"BEZ_SFTP"});
    auto b = pripoj(bez_sftp.port(), server().heslo);
    ASSERT_FALSE(b.ok());
    EXPECT_FALSE(b.chyba().empty());
    // rfind(x, 0) is 0 only when the text starts with x.
    for (const char* predpona : {"spojenie:", "prihlásenie:", "sftp:"}) EXPECT_NE(b.chyba().rfind(predpona, 0), 0u) << b.chyba();
}

TEST(SftpSsh, LimitPokusuPresiel) {
    POTREBUJE_SSHD();
    Domov domov;
    // A listener that never speaks SSH: the attempt is cut off at the limit.
    Instancia server_ticho("ticho", 0, "a");
    // Stopped processes accept no SSH traffic, so the connection is left with no server greeting
    // until the limit ends the attempt.
    for (int pid : potomkovia(server_ticho.pid())) ::kill(pid, SIGSTOP);
    ::kill(server_ticho.pid(), SIGSTOP);
    // The sixth argument sets the attempt limit to 2 s; the message is expected to name host, port
    // and those 2 s.
    auto s = pripoj_sftp("127.0.0.1", server_ticho.port(), server().pouzivatel, server().heslo, 30s, 2s);
    ::kill(server_ticho.pid(), SIGCONT);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.chyba(), "spojenie: 127.0.0.1:" + std::to_string(server_ticho.port()) + " neodpovedal do 2 s (timed out)");
}

TEST(SftpSsh, HlaseneAlgoritmySuDohodnute) {
    POTREBUJE_SSHD();
    Domov domov;
    // Extra sshd config lines allow one key exchange and one cipher, so the names reported must be
    // the negotiated ones.
    Instancia obmedzeny("kex", 0, "a", {"KexAlgorithms diffie-hellman-group14-sha256", "Ciphers aes128-ctr"});
    auto s = pripoj(obmedzeny.port(), server().heslo);
    ASSERT_TRUE(s.ok()) << s.chyba();
    EXPECT_EQ((*s)->vymena_klucov, "diffie-hellman-group14-sha256");
    EXPECT_EQ((*s)->sifra, "aes128-ctr");
    zavri_sftp(std::move(*s));
    // The disconnect message reached the server (reason 11, by application).
    std::string log;
    // Polls the log up to 50 times every 20 ms, about one second, because sshd writes the line
    // after the client has left.
    for (int i = 0; i < 50 && log.find("Received disconnect") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        log = obmedzeny.log();
    }
    EXPECT_NE(log.find("Received disconnect from 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find(":11:"), std::string::npos) << log;
}

// ---------------------------------------------------------------- operations

TEST(SftpOperacie, ZoznamSuborovPriecinkovOdkazovAFifo) {
    POTREBUJE_SSHD();
    Domov domov;
    VzdialenyPriecinok v;
    zapis_subor(v.cesta + "/b.txt", "hello");
    ::chmod((v.cesta + "/b.txt").c_str(), 0644);
    fs::create_directory(v.cesta + "/Zeta");
    ::chmod((v.cesta + "/Zeta").c_str(), 0755);
    fs::create_directory(v.cesta + "/prazdny");
    fs::create_symlink("b.txt", v.cesta + "/odkaz");
    ::mkfifo((v.cesta + "/rura").c_str(), 0600);
    zapis_subor(v.cesta + "/A.txt", "");
    VzdialenyPriecinok::chown_r(v.cesta);
    // UTIME_OMIT leaves the access time alone; the modification time is set to 4294967295 seconds,
    // past the signed 32-bit range.
    struct timespec casy[2] = {{0, UTIME_OMIT}, {4294967295, 0}};
    ::utimensat(AT_FDCWD, (v.cesta + "/A.txt").c_str(), casy, 0);

    auto s = pripoj(server().port, server().heslo);
    ASSERT_TRUE(s.ok()) << s.chyba();
    auto z = zoznam_sftp(**s, v.cesta);
    ASSERT_TRUE(z.ok()) << z.chyba();
    std::vector<std::string> mena;
    for (auto& p : *z) mena.push_back(p.nazov);
    // Folders come first, then the rest; names compare without regard to case, since byte order
    // would put "Zeta" before "prazdny". The symlink and the FIFO sort as non-folders.
    EXPECT_EQ(mena, (std::vector<std::string>{"prazdny", "Zeta", "A.txt", "b.txt", "odkaz", "rura"}));
    std::map<std::string, Polozka> podla;
    for (auto& p : *z) podla[p.nazov] = p;
    EXPECT_EQ(podla["b.txt"].prava, "rw-r--r--");
    EXPECT_EQ(podla["b.txt"].velkost, 5u);
    EXPECT_FALSE(podla["b.txt"].priecinok);
    EXPECT_GT(podla["b.txt"].zmenene, 0);
    // zmenene is in milliseconds, made from whole seconds, so it is a multiple of 1000.
    EXPECT_EQ(podla["b.txt"].zmenene % 1000, 0);
    // The large time survives as a 64-bit millisecond value: 4294967295 × 1000.
    EXPECT_EQ(podla["A.txt"].zmenene, int64_t(4294967295) * 1000);
    EXPECT_EQ(podla["Zeta"].prava, "rwxr-xr-x");
    EXPECT_TRUE(podla["Zeta"].priecinok);
    EXPECT_TRUE(podla["odkaz"].odkaz);
    EXPECT_FALSE(podla["odkaz"].priecinok);
    EXPECT_EQ(podla["rura"].prava, "rw-------");
    EXPECT_FALSE(podla["rura"].priecinok);
    EXPECT_FALSE(podla["rura"].odkaz);

    auto prazdny = zoznam_sftp(**s, v.cesta + "/prazdny");
    ASSERT_TRUE(prazdny.ok()) << prazdny.chyba();
    EXPECT_TRUE(prazdny->empty());

    auto chyba = zoznam_sftp(**s, v.cesta + "/neni");
    ASSERT_FALSE(chyba.ok());
    // A listing error is expected as the path, a colon and the server's message.
    EXPECT_EQ(chyba.chyba(), v.cesta + "/neni: No such file");
    // A failed request leaves the session usable.
    EXPECT_FALSE((*s)->mrtve);
    zavri_sftp(std::move(*s));
}

// The server answers READDIR in batches of about a hundred; the client keeps several out at
// once. Every entry comes once, in the listing order, and a second listing on the same
// session finds it intact.
TEST(SftpOperacie, VelkyPriecinokVoVelaDavkach) {
    POTREBUJE_SSHD();
    Domov domov;
    VzdialenyPriecinok v;
    constexpr int N = 2500;
    std::vector<std::string> ocakavane;
    for (int i = 0; i < N; ++i) {
        char b[32];
        // Every seventh entry, i = 0, 7, 14, ..., is a folder with a non-ASCII name; the rest are
        // empty files. The 32-byte buffer fits the longest name.
        std::snprintf(b, sizeof b, i % 7 == 0 ? "Zložka %05d" : "s-%05d.txt", i);
        if (i % 7 == 0)
            fs::create_directory(v.cesta + "/" + b);
        else
            zapis_subor(v.cesta + "/" + b, "");
        ocakavane.push_back(b);
    }
    VzdialenyPriecinok::chown_r(v.cesta);
    // The expected order is made by the same sort function on the same names and folder flags, so
    // the test checks completeness and order, not the sort rule.
    std::vector<Polozka> poradie;
    for (auto& m : ocakavane) {
        Polozka p;
        p.nazov = m;
        p.priecinok = m.starts_with("Zložka");
        poradie.push_back(std::move(p));
    }
    zorad_polozky(poradie);

    auto s = pripoj(server().port, server().heslo);
    ASSERT_TRUE(s.ok()) << s.chyba();
    // A second listing on the same session checks that no leftover replies from the first one mix
    // in.
    for (int kolo = 0; kolo < 2; ++kolo) {
        auto z = zoznam_sftp(**s, v.cesta);
        ASSERT_TRUE(z.ok()) << z.chyba();
        ASSERT_EQ(z->size(), size_t(N));
        for (size_t i = 0; i < poradie.size(); ++i) {
            ASSERT_EQ((*z)[i].nazov, poradie[i].nazov) << i;
            ASSERT_EQ((*z)[i].priecinok, poradie[i].priecinok) << i;
        }
    }
    // A further request after two large listings still succeeds on the session.
    EXPECT_TRUE(je_odkaz_sftp(**s, v.cesta).ok());
    zavri_sftp(std::move(*s));
}

TEST(SftpOperacie, PriecinkyPremenovanieMazanieVelkost) {
    POTREBUJE_SSHD();
    Domov domov;
    VzdialenyPriecinok v;
    auto s = pripoj(server().port, server().heslo);
    ASSERT_TRUE(s.ok()) << s.chyba();
    auto& se = **s;
    ASSERT_TRUE(vytvor_priecinok_sftp(se, v.cesta + "/novy").ok());
    EXPECT_TRUE(fs::is_directory(v.cesta + "/novy"));
    // Creating an existing folder is expected to fail.
    EXPECT_FALSE(vytvor_priecinok_sftp(se, v.cesta + "/novy").ok());
    zapis_subor(v.cesta + "/novy/x", "12345678");
    VzdialenyPriecinok::chown_r(v.cesta);
    auto vel = velkost_sftp(se, v.cesta + "/novy/x");
    ASSERT_TRUE(vel.ok()) << vel.chyba();
    EXPECT_EQ(*vel, 8u);
    // Removing a folder that still holds a file is expected to fail.
    auto plny = zmaz_priecinok_sftp(se, v.cesta + "/novy");
    EXPECT_FALSE(plny.ok());
    ASSERT_TRUE(premenuj_sftp(se, v.cesta + "/novy/x", v.cesta + "/y").ok());
    EXPECT_EQ(citaj_subor(v.cesta + "/y"), "12345678");
    auto neni = premenuj_sftp(se, v.cesta + "/neni", v.cesta + "/z");
    ASSERT_FALSE(neni.ok());
    // The rename error holds the bare server message, while zmaz_sftp_s_cestou below prefixes it
    // with the path.
    EXPECT_EQ(neni.chyba(), "No such file");
    ASSERT_TRUE(zmaz_priecinok_sftp(se, v.cesta + "/novy").ok());
    ASSERT_TRUE(zmaz_sftp_s_cestou(se, v.cesta + "/y").ok());
    auto znova = zmaz_sftp_s_cestou(se, v.cesta + "/y");
    ASSERT_FALSE(znova.ok());
    EXPECT_EQ(znova.chyba(), v.cesta + "/y: No such file");
    EXPECT_FALSE(velkost_sftp(se, v.cesta + "/y").ok());
    zavri_sftp(std::move(*s));
}

TEST(SftpOperacie, PrepisCezPosixRenameAjBezNeho) {
    POTREBUJE_SSHD();
    Domov domov;
    VzdialenyPriecinok v;
    // A callback given to each rename that answers false to every error passed to it.
    auto nikdy = [](const Chyba&) { return false; };
    // Writes a source with "nove" and a target with "stare", then gives both to the SFTP user.
    auto priprav = [&] {
        zapis_subor(v.cesta + "/docasny", "nove");
        zapis_subor(v.cesta + "/ciel", "stare");
        VzdialenyPriecinok::chown_r(v.cesta);
    };
    {
        auto s = pripoj(server().port, server().heslo);
        ASSERT_TRUE(s.ok()) << s.chyba();
        ASSERT_TRUE((*s)->zdielane->ma_rozsirenie("posix-rename@openssh.com"));
        priprav();
        auto r = premenuj_prepisom_sftp(**s, v.cesta + "/docasny", v.cesta + "/ciel", nikdy);
        ASSERT_TRUE(r.ok()) << r.chyba();
        // The result names the way the rename was done.
        EXPECT_EQ(*r, "posix-rename");
        EXPECT_EQ(citaj_subor(v.cesta + "/ciel"), "nove");
        EXPECT_FALSE(fs::exists(v.cesta + "/docasny"));
        // After the extension request the auxiliary session stays open for reuse.
        EXPECT_EQ((*s)->pomocne_sftp.faza, PomocneSftp::Faza::otvorene);
        // A refused extension request falls back and keeps the auxiliary session.
        auto odmietnute = premenuj_prepisom_sftp(**s, v.cesta + "/neni", v.cesta + "/ciel", nikdy);
        ASSERT_FALSE(odmietnute.ok());
        EXPECT_EQ(odmietnute.chyba(), "No such file");
        EXPECT_FALSE(fs::exists(v.cesta + "/ciel"));  // the fallback removed the target
        EXPECT_EQ((*s)->pomocne_sftp.faza, PomocneSftp::Faza::otvorene);
        // A path holding a NUL goes neither to the extension (the auxiliary session would end
        // on it) nor to the fallback (which would remove the target first).
        priprav();
        // One-byte string holding '\0'; a string literal would end at it.
        const std::string nul = std::string(1, '\0');
        const std::pair<std::string, std::string> s_nul[] = {
            {v.cesta + "/doc" + nul + "asny", v.cesta + "/ciel"},
            {v.cesta + "/docasny", v.cesta + "/ci" + nul + "el"},
        };
        for (const auto& [stara, nova] : s_nul) {
            auto n = premenuj_prepisom_sftp(**s, stara, nova, nikdy);
            ASSERT_FALSE(n.ok());
            // The call is expected to stop with CESTA_S_NUL before any request, so both files keep
            // their content.
            EXPECT_EQ(n.chyba(), CESTA_S_NUL);
            EXPECT_EQ(citaj_subor(v.cesta + "/ciel"), "stare");
            EXPECT_EQ(citaj_subor(v.cesta + "/docasny"), "nove");
            EXPECT_EQ((*s)->pomocne_sftp.faza, PomocneSftp::Faza::otvorene);
        }

        // A server that lists no extension: remove the target, then rename.
        {
            // Clearing the extension list under the shared lock makes the session look like one
            // with a server that lists no extension.
            std::lock_guard z((*s)->zdielane->zamok);
            (*s)->zdielane->rozsirenia = std::map<std::string, std::string>{};
        }
        priprav();
        r = premenuj_prepisom_sftp(**s, v.cesta + "/docasny", v.cesta + "/ciel", nikdy);
        ASSERT_TRUE(r.ok()) << r.chyba();
        EXPECT_EQ(*r, "zmazanie+premenovanie");
        EXPECT_EQ(citaj_subor(v.cesta + "/ciel"), "nove");
        // also when the target does not exist
        zapis_subor(v.cesta + "/docasny", "iba");
        VzdialenyPriecinok::chown_r(v.cesta);
        // A target that does not exist is fine for the remove-then-rename path.
        r = premenuj_prepisom_sftp(**s, v.cesta + "/docasny", v.cesta + "/iny", nikdy);
        ASSERT_TRUE(r.ok()) << r.chyba();
        EXPECT_EQ(*r, "zmazanie+premenovanie");
        EXPECT_EQ(citaj_subor(v.cesta + "/iny"), "iba");
        // A missing source still fails with the server's message.
        auto zle = premenuj_prepisom_sftp(**s, v.cesta + "/neni", v.cesta + "/iny", nikdy);
        ASSERT_FALSE(zle.ok());
        EXPECT_EQ(zle.chyba(), "No such file");
        zavri_sftp(std::move(*s));
    }
    {
        // A server with the request switched off does not list it: remove and rename, no
        // auxiliary session.
        Instancia odmieta("bez-posix-rename", 0, "a", {"Subsystem sftp internal-sftp -P posix-rename"});
        auto s = pripoj(odmieta.port(), server().heslo);
        ASSERT_TRUE(s.ok()) << s.chyba();
        // Two rounds show the fallback is taken each time and the auxiliary session is never
        // opened.
        for (int i = 0; i < 2; ++i) {
            priprav();
            auto r = premenuj_prepisom_sftp(**s, v.cesta + "/docasny", v.cesta + "/ciel", nikdy);
            ASSERT_TRUE(r.ok()) << r.chyba();
            EXPECT_EQ(*r, "zmazanie+premenovanie");
            EXPECT_EQ(citaj_subor(v.cesta + "/ciel"), "nove");
            EXPECT_EQ((*s)->pomocne_sftp.faza, PomocneSftp::Faza::neotvorene);
        }
        zavri_sftp(std::move(*s));
    }
}

TEST(SftpOperacie, SuboryCitanieZapisPokracovanie) {
    POTREBUJE_SSHD();
    Domov domov;
    VzdialenyPriecinok v;
    auto s = pripoj(server().port, server().heslo);
    ASSERT_TRUE(s.ok()) << s.chyba();
    auto& se = **s;
    // Sizes cover empty, one byte and larger files that need several chunks; each size is also its
    // seed.
    for (size_t velkost : {size_t(0), size_t(1), size_t(261120), size_t(3 * 1024 * 1024 + 17)}) {
        SCOPED_TRACE(velkost);
        std::string data = nahodne_data(velkost, unsigned(velkost));
        std::string cesta = v.cesta + "/f" + std::to_string(velkost);
        {
            // Created or truncated, so a second run over the same name starts empty.
            auto f = otvor_subor_sftp(se, cesta, sftp::PF_WRITE | sftp::PF_CREAT | sftp::PF_TRUNC);
            ASSERT_TRUE(f.ok()) << f.chyba();
            // chunks as the transfers cut them
            for (size_t od = 0; od < data.size(); od += 262144)
                ASSERT_TRUE((*f)->zapis(reinterpret_cast<const uint8_t*>(data.data()) + od,
                                        std::min<size_t>(262144, data.size() - od)).ok());
            // dokonci ends the write, and its result is checked before the file is read back from
            // local disk.
            auto d = (*f)->dokonci();
            ASSERT_TRUE(d.ok()) << d.chyba();
        }
        EXPECT_EQ(citaj_subor(cesta), data);
        {
            auto f = otvor_subor_sftp(se, cesta, sftp::PF_READ);
            ASSERT_TRUE(f.ok()) << f.chyba();
            std::string spat;
            std::vector<uint8_t> buf(262144);
            // Reads until citaj returns 0, which marks end of file; a short read is not treated as
            // the end.
            for (;;) {
                auto n = (*f)->citaj(buf.data(), buf.size());
                ASSERT_TRUE(n.ok()) << n.chyba();
                if (*n == 0) break;
                spat.append(reinterpret_cast<char*>(buf.data()), *n);
            }
            EXPECT_EQ(spat, data);
            if (velkost > 100) {
                // resume from an offset
                (*f)->posun(100);
                auto n = (*f)->citaj(buf.data(), 10);
                ASSERT_TRUE(n.ok());
                EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), *n), data.substr(100, 10));
            }
        }
    }
    // Append: every write lands at the end of the remote file.
    zapis_subor(v.cesta + "/pridaj", "abc");
    VzdialenyPriecinok::chown_r(v.cesta);
    // PF_APPEND makes the write land after the existing "abc" without the client giving an offset.
    auto f = otvor_subor_sftp(se, v.cesta + "/pridaj", sftp::PF_WRITE | sftp::PF_APPEND);
    ASSERT_TRUE(f.ok()) << f.chyba();
    ASSERT_TRUE((*f)->zapis(reinterpret_cast<const uint8_t*>("def"), 3).ok());
    ASSERT_TRUE((*f)->dokonci().ok());
    EXPECT_EQ(citaj_subor(v.cesta + "/pridaj"), "abcdef");
    // Opening inside a missing folder is expected to fail with the bare server message.
    auto neni = otvor_subor_sftp(se, v.cesta + "/neni/x", sftp::PF_READ);
    ASSERT_FALSE(neni.ok());
    EXPECT_EQ(neni.chyba(), "No such file");
    zavri_sftp(std::move(*s));
}

// ---------------------------------------------------------------- lost sessions

TEST(SftpStrata, ZastavenyServerVyprsiPoziadavka) {
    POTREBUJE_SSHD();
    Domov domov;
    Instancia i("zastaveny", 0, "a");
    auto s = pripoj(i.port(), server().heslo);
    ASSERT_TRUE(s.ok()) << s.chyba();
    (*s)->klient->nastav_casovy_limit(1500ms);
    // The per-connection sshd processes run below the listener; stopping them stalls this session
    // only.
    auto deti = potomkovia(i.pid());
    ASSERT_FALSE(deti.empty());
    for (int pid : deti) ::kill(pid, SIGSTOP);
    auto r = skutocna_cesta_sftp(**s, ".");
    // The processes resume after the timeout, so the stalled reply arrives late.
    for (int pid : deti) ::kill(pid, SIGCONT);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), "Timeout");
    // The late reply is dropped; the session answers the next request.
    auto znova = skutocna_cesta_sftp(**s, ".");
    EXPECT_TRUE(znova.ok()) << znova.chyba();
    zavri_sftp(std::move(*s));
}

TEST(SftpStrata, UdrziavanieZavrieMlciaceSpojenie) {
    POTREBUJE_SSHD();
    Domov domov;
    Instancia i("udrziavanie", 0, "a");
    // Keep-alives every 200 ms so a silent server is noticed within the loop's wait.
    auto s = pripoj(i.port(), server().heslo, "127.0.0.1", 200ms);
    ASSERT_TRUE(s.ok()) << s.chyba();
    // Quiet but alive: the keep-alives are answered.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE((*s)->je_mrtve());
    auto deti = potomkovia(i.pid());
    for (int pid : deti) ::kill(pid, SIGSTOP);
    bool zatvorene = false;
    // Polls up to 100 times every 100 ms, about 10 s, for the session to be marked dead.
    for (int k = 0; k < 100 && !zatvorene; ++k) {
        std::this_thread::sleep_for(100ms);
        zatvorene = (*s)->je_mrtve();
    }
    for (int pid : deti) ::kill(pid, SIGCONT);
    EXPECT_TRUE(zatvorene);
    auto r = skutocna_cesta_sftp(**s, ".");
    ASSERT_FALSE(r.ok());
    // After the keep-alive closes the session, requests fail with "session closed" rather than
    // waiting.
    EXPECT_NE(r.chyba().find("session closed"), std::string::npos) << r.chyba();
    zavri_sftp(std::move(*s));
}

TEST(SftpStrata, ServerUkoncilRelaciu) {
    POTREBUJE_SSHD();
    Domov domov;
    Instancia i("zabity", 0, "a");
    auto s = pripoj(i.port(), server().heslo);
    ASSERT_TRUE(s.ok()) << s.chyba();
    // Killing the per-connection processes drops the connection; the listener stays up.
    for (int pid : potomkovia(i.pid())) ::kill(pid, SIGKILL);
    auto r = zoznam_sftp(**s, ".");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.chyba().find("session closed"), std::string::npos) << r.chyba();
    // The next request is expected to fail and mark the session dead, both in the mrtve flag and
    // through je_mrtve().
    EXPECT_TRUE((*s)->mrtve.load());
    EXPECT_TRUE((*s)->je_mrtve());
    zavri_sftp(std::move(*s));  // completes on a dead connection
}
