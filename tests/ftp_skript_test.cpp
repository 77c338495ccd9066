// The FTP session against a scripted server: replies and failures real servers never produce.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <future>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "claude/nahravanie.h"
#include "claude/pripojenie_pristupu.h"
#include "pomocky.h"
#include "protokoly/ftp/ftp.h"
#include "spojenia/prenos.h"
#include "spojenia/spojenie.h"
#include "spojenia/vzdialene.h"
#include "udaje/zamky.h"
#include "zaklad/subor.h"
#include "skriptovany_ftp.h"

using namespace tarvenida;
using namespace tarvenida::test;
using Klient = SkriptovanyFtp::Klient;
using Prikazy = std::vector<std::string>;

namespace {

// Claude's upload of a.txt into the rule's root /d on the scripted server, over its own login.
Vysledok<JsonMapa> nahraj_a_txt(uint16_t port, const std::filesystem::path& lokalna) {
    Pristup pravidlo;
    pravidlo.koren = "/d";
    pravidlo.zapis = true;
    PripojeniePristupu pp(pravidlo, "/d");
    auto s = nove_spojenie(KlucPrihlasenia{"ftp", "127.0.0.1", "u", port}, ZdrojHesla::ulozene("p"));
    if (!s.ok()) {
        ADD_FAILURE() << "prihlásenie: " << s.chyba();
        return s.chyba_hodnota();
    }
    pp.zdielane_spojenie = *s;
    pp.drzany_zamok = zamkni(**s);
    auto v = nahraj_subor_atomicky(pp, lokalna, "a.txt");
    (*s)->sedenie.zavri();
    return v;
}

// Short limits so that the stalls end quickly; the program keeps 20 s and 60 s.
const FtpLimity KRATKE{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)};
const std::string CASOVY_LIMIT = "Connection error: timed out: Resource temporarily unavailable (os error 11)";

// Sends `odpovede[0]`, then answers each command with the next entry; then waits for the end.
std::function<void(Klient&)> odpovede(std::vector<std::string> o) {
    return [o](Klient& k) {
        k.posli(o[0]);
        for (size_t i = 1; i < o.size(); ++i) {
            if (k.prikaz().empty()) return;
            k.posli(o[i]);
        }
        k.cakaj_na_koniec(2);
    };
}

Vysledok<std::unique_ptr<FtpSedenie>> pripoj_k(const SkriptovanyFtp& s, bool ftps = false) {
    return pripoj_ftp("127.0.0.1", s.port(), "u", "p", ftps, KRATKE);
}

struct PripadPrihlasenia {
    const char* popis;
    std::function<void(Klient&)> skript;
    bool ftps;
    std::string chyba;  // empty: success
    Prikazy prikazy;
};

}  // namespace

TEST(FtpSkript, PripojenieAPrihlasenie) {
    const PripadPrihlasenia pripady[] = {
        {"multi-line greeting, USER answered 230: no PASS",
         odpovede({"220-Vitajte\r\n220-druhy riadok\r\n220 hotovo\r\n", "230-dnu\r\n 230 vnutri\r\n230 ok\r\n",
                   "200 typ\r\n"}),
         false, "", {"USER u", "TYPE I"}},
        {"USER answered 332", odpovede({"220 x\r\n", "332 Need account\r\n"}), false,
         "prihlásenie: Invalid response: [332] 332 Need account\r\n", {"USER u"}},
        {"wrong password", odpovede({"220 x\r\n", "331 pass\r\n", "530 Login incorrect.\r\n"}), false,
         "prihlásenie: Invalid response: [530] 530 Login incorrect.\r\n", {"USER u", "PASS p"}},
        {"TYPE refused: no prefix", odpovede({"220 x\r\n", "230 ok\r\n", "504 no\n"}), false,
         "Invalid response: [504] 504 no\n", {"USER u", "TYPE I"}},
        {"greeting 421", odpovede({"421 busy\r\n"}), false, "spojenie: Invalid response: [421] 421 busy\r\n", {}},
        {"greeting without a code", odpovede({"hello\r\n"}), false, "spojenie: Response contains an invalid syntax", {}},
        {"closed during a multi-line greeting", [](Klient& k) { k.posli("220-a\r\n"); }, false,
         "spojenie: Connection error: connection closed during multiline response", {}},
        {"closed before the greeting", [](Klient&) {}, false,
         "spojenie: Connection error: connection closed before the response", {}},
        {"silent server", [](Klient& k) { k.cakaj_na_koniec(5); }, false, "spojenie: " + CASOVY_LIMIT, {}},
        {"AUTH TLS refused", odpovede({"220 x\r\n", "500 no\r\n"}), true, "TLS: Invalid response: [500] 500 no\r\n",
         {"AUTH TLS"}},
        {"TLS handshake with a server that does not speak TLS", odpovede({"220 x\r\n", "234 go\r\n", "garbage\r\n"}),
         true, "", {"AUTH TLS"}},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        SkriptovanyFtp server(p.skript);
        auto s = pripoj_k(server, p.ftps);
        if (std::string(p.popis).rfind("TLS handshake", 0) == 0) {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.chyba().rfind("TLS: Secure error: ", 0), 0u) << s.chyba();
        } else if (p.chyba.empty()) {
            EXPECT_TRUE(s.ok()) << s.chyba();
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.chyba(), p.chyba);
        }
        s = chyba("");  // closes the session, so the script sees the end
        EXPECT_EQ(server.dokonci(), p.prikazy);
    }
}

TEST(FtpSkript, NeznamyHostANeplatnyPort) {
    auto s = pripoj_ftp("nonexistent.invalid", 21, "u", "p", false, KRATKE);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.chyba().rfind("spojenie: nonexistent.invalid: ", 0), 0u) << s.chyba();

    // A port nobody listens on: the connect error of the only address.
    uint16_t volny;
    {
        SkriptovanyFtp zavrety([](Klient&) {}, 0);
        volny = zavrety.port();
    }
    auto t = pripoj_ftp("127.0.0.1", volny, "u", "p", false, KRATKE);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.chyba(), "spojenie: Connection error: Connection refused (os error 111)");
}

// A server that dribbles its greeting one line at a time stays within every read's limit; the
// whole connect still ends at its own deadline, and so does the server's connect gate
// held by the connection manager meanwhile.
TEST(FtpSkript, PomalyPozdravKonciNaCelkovomLimite) {
    auto kvapkanie = [](Klient& k) {
        for (int i = 0; i < 30; ++i) {
            k.posli("220-este chvilu\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        k.posli("220 hotovo\r\n");
        k.cakaj_na_koniec(2);
    };
    {
        SkriptovanyFtp server(kvapkanie);
        FtpLimity limity = KRATKE;
        limity.celkom = std::chrono::milliseconds(1000);
        const auto zaciatok = std::chrono::steady_clock::now();
        auto s = pripoj_ftp("127.0.0.1", server.port(), "u", "p", false, limity);
        const auto trvanie = std::chrono::steady_clock::now() - zaciatok;
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.chyba(), "spojenie: 127.0.0.1:" + std::to_string(server.port()) + " neodpovedal do 1 s (timed out)");
        EXPECT_LT(trvanie, std::chrono::milliseconds(2500));
    }
    {
        // Through the connection manager: the attempt fails at the limit it was given.
        SkriptovanyFtp server(kvapkanie);
        const Casovanie povodne = casovanie();
        Casovanie c = povodne;
        c.limit_ftp = std::chrono::seconds(1);
        nastav_casovanie(c);
        const auto zaciatok = std::chrono::steady_clock::now();
        auto s = nove_spojenie({"ftp", "127.0.0.1", "u", server.port()}, ZdrojHesla::ulozene("p"));
        const auto trvanie = std::chrono::steady_clock::now() - zaciatok;
        nastav_casovanie(povodne);
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.chyba().find("neodpovedal do 1 s (timed out)"), std::string::npos) << s.chyba();
        EXPECT_LT(trvanie, std::chrono::milliseconds(2500));
    }
}

namespace {

struct PripadVymeny {
    const char* popis;
    std::vector<std::string> odpovede;  // after the login, one per command
    std::function<std::string(FtpSedenie&)> operacia;  // its outcome as text
    std::string vysledok;
    Prikazy prikazy;  // after the login
};

std::string text(const Vysledok<void>& v) { return v.ok() ? "ok" : v.chyba(); }
template <class T>
std::string text(const Vysledok<T>& v) {
    if (!v.ok()) return v.chyba();
    if constexpr (std::is_same_v<T, std::string>) return v.hodnota();
    else return std::to_string(v.hodnota());
}

// Two operations one after the other, their outcomes joined.
std::string dva(FtpSedenie& s, Vysledok<void> (*a)(FtpSedenie&), Vysledok<void> (*b)(FtpSedenie&)) {
    std::string prvy = text(a(s));
    return prvy + " | " + text(b(s));
}

}  // namespace

TEST(FtpSkript, JednotliveVymeny) {
    const PripadVymeny pripady[] = {
        {"421 then closed: the session is gone", {"421 Service not available\r\n"},
         [](FtpSedenie& s) {
             std::string t = dva(s, noop_ftp, noop_ftp);
             return t + " | " + (s.rozbite() ? "rozbite" : "");
         },
         "Invalid response: [421] 421 Service not available\r\n | Connection error: not connected | rozbite", {"NOOP"}},
        {"stall in the middle of a multi-line reply", {"200-zacinam\r\n"},
         [](FtpSedenie& s) { return dva(s, noop_ftp, noop_ftp); },
         CASOVY_LIMIT + " | Connection error: not connected", {"NOOP"}},
        {"unexpected code keeps the session", {"502 no\r\n", "200 ok\r\n"},
         [](FtpSedenie& s) { return dva(s, noop_ftp, noop_ftp); },
         "Invalid response: [502] 502 no\r\n | ok", {"NOOP", "NOOP"}},
        {"SIZE number at the end", {"213 1234\r\n"}, [](FtpSedenie& s) { return text(velkost_ftp(s, "/f")); }, "1234",
         {"SIZE /f"}},
        {"SIZE multi-line", {"213-info\r\n x\r\n213 77  \r\n"}, [](FtpSedenie& s) { return text(velkost_ftp(s, "f")); },
         "77", {"SIZE f"}},
        {"SIZE not a number", {"213 12a\r\n"}, [](FtpSedenie& s) { return text(velkost_ftp(s, "f")); },
         "Response contains an invalid syntax", {"SIZE f"}},
        {"SIZE beyond 64 bits", {"213 99999999999999999999\r\n"},
         [](FtpSedenie& s) { return text(velkost_ftp(s, "f")); }, "Response contains an invalid syntax", {"SIZE f"}},
        {"SIZE refused", {"550 nie\r\n"}, [](FtpSedenie& s) { return text(velkost_ftp(s, "f")); },
         "Invalid response: [550] 550 nie\r\n", {"SIZE f"}},
        {"PWD between the first and the last quote", {"257 \"/a \"\"b\"\" c\" is cwd\r\n"},
         [](FtpSedenie& s) { return text(aktualny_priecinok_ftp(s)); }, "/a \"\"b\"\" c", {"PWD"}},
        {"DELE keeps a trailing slash", {"250 ok\r\n"}, [](FtpSedenie& s) { return text(zmaz_subor_ftp(s, "/a/")); }, "ok",
         {"DELE /a/"}},
        {"DELE refused, with the path", {"550 nie\r\n"},
         [](FtpSedenie& s) { return text(zmaz_subor_ftp_s_cestou(s, "/a")); }, "/a: Invalid response: [550] 550 nie\r\n",
         {"DELE /a"}},
        {"RMD answered 200", {"200 ok\r\n"}, [](FtpSedenie& s) { return text(zmaz_priecinok_ftp(s, "/d")); }, "ok",
         {"RMD /d"}},
        {"MKD answered 200", {"200 ok\r\n"}, [](FtpSedenie& s) { return text(vytvor_priecinok_ftp(s, "/n")); }, "ok",
         {"MKD /n"}},
        {"RNFR refused: no RNTO", {"550 nie\r\n"}, [](FtpSedenie& s) { return text(premenuj_ftp(s, "/a", "/b")); },
         "Invalid response: [550] 550 nie\r\n", {"RNFR /a"}},
        {"rename", {"350 dalej\r\n", "250 hotovo\r\n"}, [](FtpSedenie& s) { return text(premenuj_ftp(s, "/a b", "/c")); },
         "ok", {"RNFR /a b", "RNTO /c"}},
        // RNFR sent right behind SIZE: only the rename that names it takes its reply, and only
        // after 350 does RNTO go; any other request reads that reply first, and gives an RNFR
        // the server took up by renaming the file onto its own name (nothing goes between RNFR
        // and RNTO).
        {"RNFR behind SIZE, then the rename", {"213 5\r\n", "350 dalej\r\n", "250 hotovo\r\n"},
         [](FtpSedenie& s) {
             std::string prvy = text(velkost_ftp(s, "/t", true));
             return prvy + " | " + text(premenuj_ftp(s, "/t", "/c"));
         },
         "5 | ok", {"SIZE /t", "RNFR /t", "RNTO /c"}},
        {"RNFR behind SIZE refused: no RNTO", {"213 5\r\n", "550 nie\r\n"},
         [](FtpSedenie& s) {
             std::string prvy = text(velkost_ftp(s, "/t", true));
             return prvy + " | " + text(premenuj_ftp(s, "/t", "/c"));
         },
         "5 | Invalid response: [550] 550 nie\r\n", {"SIZE /t", "RNFR /t"}},
        {"RNFR behind SIZE, then another request",
         {"213 5\r\n", "350 dalej\r\n", "250 ponechane\r\n", "250 ok\r\n"},
         [](FtpSedenie& s) {
             std::string prvy = text(velkost_ftp(s, "/t", true));
             return prvy + " | " + text(zmaz_subor_ftp(s, "/t"));
         },
         "5 | ok", {"SIZE /t", "RNFR /t", "RNTO /t", "DELE /t"}},
        {"RNFR behind SIZE, then a rename of another path",
         {"213 5\r\n", "350 dalej\r\n", "250 ponechane\r\n", "350 dalej\r\n", "250 ok\r\n"},
         [](FtpSedenie& s) {
             std::string prvy = text(velkost_ftp(s, "/t", true));
             return prvy + " | " + text(premenuj_ftp(s, "/u", "/c"));
         },
         "5 | ok", {"SIZE /t", "RNFR /t", "RNTO /t", "RNFR /u", "RNTO /c"}},
        {"RNFR behind SIZE refused, then another request: nothing to give up",
         {"213 5\r\n", "550 nie\r\n", "250 ok\r\n"},
         [](FtpSedenie& s) {
             std::string prvy = text(velkost_ftp(s, "/t", true));
             return prvy + " | " + text(zmaz_subor_ftp(s, "/t"));
         },
         "5 | ok", {"SIZE /t", "RNFR /t", "DELE /t"}},
        {"SIZE refused with RNFR behind it: the rename still waits for 350", {"550 nie\r\n", "350 dalej\r\n", "250 ok\r\n"},
         [](FtpSedenie& s) {
             std::string prvy = text(velkost_ftp(s, "/t", true));
             return prvy + " | " + text(premenuj_ftp(s, "/t", "/c"));
         },
         "Invalid response: [550] 550 nie\r\n | ok", {"SIZE /t", "RNFR /t", "RNTO /c"}},
        {"PASV behind RNTO, then another request", {"350 dalej\r\n", "250 ok\r\n", "227 (127,0,0,1,1,1)\r\n", "200 ok\r\n"},
         [](FtpSedenie& s) {
             std::string prvy = text(premenuj_ftp(s, "/a", "/b", true));
             return prvy + " | " + text(noop_ftp(s));
         },
         "ok | ok", {"RNFR /a", "RNTO /b", "PASV", "NOOP"}},
        {"RNTO refused with PASV behind it", {"350 dalej\r\n", "553 nie\r\n", "227 (127,0,0,1,1,1)\r\n", "200 ok\r\n"},
         [](FtpSedenie& s) {
             std::string prvy = text(premenuj_ftp(s, "/a", "/b", true));
             return prvy + " | " + text(noop_ftp(s));
         },
         "Invalid response: [553] 553 nie\r\n | ok", {"RNFR /a", "RNTO /b", "PASV", "NOOP"}},
        {"invalid UTF-8 in a reply", {"550 zl\xff\r\n"}, [](FtpSedenie& s) { return text(noop_ftp(s)); },
         "Invalid response: [550] 550 zl\xEF\xBF\xBD\r\n", {"NOOP"}},
        {"QUIT", {"221 bye\r\n"}, [](FtpSedenie& s) { return dva(s, zavri_ftp, noop_ftp); },
         "ok | Connection error: not connected", {"QUIT"}},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        SkriptovanyFtp server([&](Klient& k) {
            k.prihlas();
            for (const auto& o : p.odpovede) {
                if (k.prikaz().empty()) return;
                k.posli(o);
                if (o.rfind("421", 0) == 0) return;
            }
            k.cakaj_na_koniec(5);
        });
        {
            auto s = pripoj_k(server);
            ASSERT_TRUE(s.ok()) << s.chyba();
            EXPECT_EQ(p.operacia(**s), p.vysledok);
        }
        Prikazy vsetky = server.dokonci();
        EXPECT_EQ(Prikazy(vsetky.begin() + 3, vsetky.end()), p.prikazy);
    }
}

TEST(FtpSkript, ZoznamyDosAMlsxCezCudziuAdresuPasv) {
    SkriptovanyFtp server([](Klient& k) {
        k.prihlas();
        k.vstup();
        k.prikaz();  // PASV
        // A hostile address: the client must come to us, not go there.
        int l = k.pasv("10,9,8,7");
        k.prikaz();  // LIST
        int d = k.prijmi(l);
        k.posli("125 ide\r\n");
        const std::string riadky =
            "03-05-24  01:15PM       <DIR>          Reports\r\n"
            "03-05-24  01:15PM                1,234 a.txt\r\n"
            "type=file;size=12;modify=20231114221320;unix.mode=0640; m.txt\r\n"
            "type=cdir; .\r\n"
            "type=pdir; ..\r\n"
            "nonsense line\r\n";
        (void)::send(d, riadky.data(), riadky.size(), MSG_NOSIGNAL);
        ::close(d);
        k.posli("226 hotovo\r\n");
        k.vstup(false);  // back
        k.cakaj_na_koniec(5);
    });
    {
        auto s = pripoj_k(server);
        ASSERT_TRUE(s.ok()) << s.chyba();
        nastav_pokracovanie_ftp(**s, 5);
        auto z = zoznam_ftp(**s, "/d");
        ASSERT_TRUE(z.ok()) << z.chyba();
        EXPECT_EQ(zapis_polozky(*z),
                  "[{\"nazov\":\"Reports\",\"priecinok\":true,\"velkost\":0,\"zmenene\":1709644500000,\"prava\":\"rwxrwxrwx\"},"
                  "{\"nazov\":\"a.txt\",\"priecinok\":false,\"velkost\":1234,\"zmenene\":1709644500000,\"prava\":\"rwxrwxrwx\"},"
                  "{\"nazov\":\"m.txt\",\"priecinok\":false,\"velkost\":12,\"zmenene\":1700000000000,\"prava\":\"rw-r-----\"}]");
    }
    // No REST before LIST: the offset was dropped. The folder is entered, listed without a
    // path and left again.
    EXPECT_EQ(server.dokonci(),
              (Prikazy{"USER u", "PASS p", "TYPE I", "FEAT", "PWD", "CWD /d", "PASV", "LIST -a", "CWD /"}));
}

namespace {

// A download whose script is given the control client and the accepted data socket.
struct PripadPrenosu {
    const char* popis;
    std::function<void(Klient&, int data)> skript;
    std::string citanie;    // outcome of reading to the end: the data, or the error
    std::string dokoncenie; // outcome of completing
};

}  // namespace

TEST(FtpSkript, StahovanieSPrerusenim) {
    const PripadPrenosu pripady[] = {
        {"complete",
         [](Klient& k, int d) {
             (void)::send(d, "obsah", 5, MSG_NOSIGNAL);
             ::close(d);
             k.posli("226 ok\r\n");
         },
         "obsah", "ok"},
        {"stall in the middle of the data",
         [](Klient& k, int d) {
             (void)::send(d, "kus", 3, MSG_NOSIGNAL);
             Klient::cakaj_na_zatvorenie(d);  // until the client gives up
             ::close(d);
             k.posli("426 prerusene\r\n");
         },
         "timed out: Resource temporarily unavailable (os error 11)", "Invalid response: [426] 426 prerusene\r\n"},
        {"data connection cut",
         [](Klient& k, int d) {
             (void)::send(d, "kus", 3, MSG_NOSIGNAL);
             ::usleep(50'000);
             linger l{1, 0};  // reset instead of an orderly end
             ::setsockopt(d, SOL_SOCKET, SO_LINGER, &l, sizeof l);
             ::close(d);
             k.posli("426 Connection closed; transfer aborted.\r\n");
         },
         "Connection reset by peer (os error 104)", "Invalid response: [426] 426 Connection closed; transfer aborted.\r\n"},
        {"control connection cut during the transfer",
         [](Klient& k, int d) {
             (void)::send(d, "obsah", 5, MSG_NOSIGNAL);
             ::close(d);
             ::shutdown(k.fd(), SHUT_RDWR);
         },
         "obsah", "Connection error: connection closed before the response"},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        SkriptovanyFtp server([&](Klient& k) {
            k.prihlas();
            k.prikaz();  // PASV
            int l = k.pasv();
            k.prikaz();  // REST
            k.posli("350 ok\r\n");
            k.prikaz();  // RETR
            int d = k.prijmi(l);
            k.posli("150 ide\r\n");
            p.skript(k, d);
            k.cakaj_na_koniec(5);
        });
        {
            auto s = pripoj_k(server);
            ASSERT_TRUE(s.ok()) << s.chyba();
            nastav_pokracovanie_ftp(**s, 0);
            auto d = zacni_stahovanie_ftp(**s, "/f");
            ASSERT_TRUE(d.ok()) << d.chyba();
            std::string data, citanie;
            char buf[16];
            for (;;) {
                auto n = d->citaj(buf, sizeof buf);
                if (!n) {
                    citanie = n.chyba();
                    break;
                }
                if (*n == 0) {
                    citanie = data;
                    break;
                }
                data.append(buf, *n);
            }
            EXPECT_EQ(citanie, p.citanie);
            EXPECT_EQ(text(d->dokonci()), p.dokoncenie);
        }
        Prikazy vsetky = server.dokonci();
        EXPECT_EQ(Prikazy(vsetky.begin() + 3, vsetky.end()), (Prikazy{"PASV", "REST 0", "RETR /f"}));
    }
}

TEST(FtpSkript, ZlyhaniaZaciatkuPrenosu) {
    struct Pripad {
        const char* popis;
        std::function<void(Klient&)> skript;
        std::string chyba;
    };
    const Pripad pripady[] = {
        {"PASV without the six numbers",
         [](Klient& k) {
             k.prikaz();
             k.posli("227 passive\r\n");
         },
         "/f: Invalid response: [227] 227 passive\r\n"},
        {"PASV refused",
         [](Klient& k) {
             k.prikaz();
             k.posli("425 no\r\n");
         },
         "/f: Invalid response: [425] 425 no\r\n"},
        {"LIST refused, with the option and without",
         [](Klient& k) {
             for (int i = 0; i < 2; ++i) {
                 k.prikaz();
                 int l = k.pasv();
                 k.prikaz();
                 ::close(k.prijmi(l));
                 k.posli("550 No such directory.\r\n");
             }
         },
         "/f: Invalid response: [550] 550 No such directory.\r\n"},
        {"listing stalls, then the server says 226",
         [](Klient& k) {
             k.prikaz();
             int l = k.pasv();
             k.prikaz();
             int d = k.prijmi(l);
             k.posli("150 ide\r\n");
             (void)::send(d, "-rw", 3, MSG_NOSIGNAL);
             Klient::cakaj_na_zatvorenie(d);  // until the client gives up
             ::close(d);
             k.posli("226 ok\r\n");
         },
         "/f: Response contains an invalid syntax"},
        // A plain listing the server cut short is refused as the machine listing is.
        {"LIST the server says it cut short",
         [](Klient& k) {
             k.prikaz();
             int l = k.pasv();
             k.prikaz();
             int d = k.prijmi(l);
             k.posli("150 ide\r\n");
             const std::string riadky = "-rw-r--r-- 1 u g 1 Jan  1  2020 a\r\n-rw-r--r-- 1 u g 1 Jan  1  2020 b\r\n";
             (void)::send(d, riadky.data(), riadky.size(), MSG_NOSIGNAL);
             ::close(d);
             k.posli("226-Output truncated to 2 matches\r\n226 2 matches total\r\n");
         },
         "/f: server vypísal len 2 položiek priečinka — ďalšie vo výpise vynechal (jeho limit výpisu), a neúplný "
         "zoznam nepoužijem"},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        SkriptovanyFtp server([&](Klient& k) {
            k.prihlas();
            k.vstup();
            p.skript(k);
            k.vstup(false);  // back
            // The session stays usable after a refused start.
            if (k.prikaz() == "NOOP") k.posli("200 ok\r\n");
            k.cakaj_na_koniec(5);
        });
        auto s = pripoj_k(server);
        ASSERT_TRUE(s.ok()) << s.chyba();
        auto z = zoznam_ftp(**s, "/f");
        ASSERT_FALSE(z.ok());
        EXPECT_EQ(z.chyba(), p.chyba);
        EXPECT_EQ(text(noop_ftp(**s)), "ok");
        s = chyba("");
    }
}

// The PASV sent behind a rename's RNTO is the next transfer's: it takes that reply and asks
// for no other data connection.
TEST(FtpSkript, PasvZaRntoBeriePrenos) {
    std::string prijate;
    SkriptovanyFtp server([&](Klient& k) {
        k.prihlas();
        k.prikaz();  // RNFR
        k.posli("350 dalej\r\n");
        k.prikaz();  // RNTO
        k.posli("250 ok\r\n");
        k.prikaz();  // PASV
        int l = k.pasv();
        k.prikaz();  // STOR
        int d = k.prijmi(l);
        k.posli("150 ide\r\n");
        char b[256];
        for (ssize_t n; (n = ::recv(d, b, sizeof b, 0)) > 0;) prijate.append(b, size_t(n));
        ::close(d);
        k.posli("226 ok\r\n");
        k.odpovedaj_kym("QUIT");
    });
    {
        auto s = pripoj_k(server);
        ASSERT_TRUE(s.ok()) << s.chyba();
        EXPECT_EQ(text(premenuj_ftp(**s, "/a", "/b", true)), "ok");
        auto d = zacni_nahravanie_ftp(**s, "/u", false);
        ASSERT_TRUE(d.ok()) << d.chyba();
        EXPECT_EQ(text(d->zapis("abc", 3)), "ok");
        EXPECT_EQ(text(d->dokonci()), "ok");
    }
    Prikazy vsetky = server.dokonci();
    EXPECT_EQ(Prikazy(vsetky.begin() + 3, vsetky.end()), (Prikazy{"RNFR /a", "RNTO /b", "PASV", "STOR /u"}));
    EXPECT_EQ(prijate, "abc");
}

TEST(FtpSkript, NahravanieDoZaseknutehoServera) {
    SkriptovanyFtp server([](Klient& k) {
        k.prihlas();
        k.prikaz();  // PASV
        int l = k.pasv();
        k.prikaz();  // STOR
        int d = k.prijmi(l);
        k.posli("150 ide\r\n");
        // Reads nothing, and stays silent well past the client's limits.
        ::usleep(1'500'000);
        ::close(d);
    });
    auto s = pripoj_k(server);
    ASSERT_TRUE(s.ok()) << s.chyba();
    auto d = zacni_nahravanie_ftp(**s, "/u", false);
    ASSERT_TRUE(d.ok()) << d.chyba();
    const std::string kus(1 << 20, 'x');
    std::string chyba_zapisu;
    for (int i = 0; i < 256 && chyba_zapisu.empty(); ++i) {
        auto z = d->zapis(kus.data(), kus.size());
        if (!z) chyba_zapisu = z.chyba();
    }
    EXPECT_EQ(chyba_zapisu, "timed out: Resource temporarily unavailable (os error 11)");
    // The silent server's closing reply never comes either: the session is broken.
    EXPECT_EQ(text(d->dokonci()), CASOVY_LIMIT);
    EXPECT_TRUE((*s)->rozbite());
}

// A refused listing of a folder whose name holds the words of a lost link is the server's
// answer about that folder: the path in front of it never makes it a lost connection.
TEST(FtpSkript, OdmietnutyZoznamSMenomVypadku) {
    for (const char* meno : {"/timeout", "/disconnected", "/end of file", "/closed-accounts"}) {
        SCOPED_TRACE(meno);
        SkriptovanyFtp server([&](Klient& k) {
            k.prihlas();
            int l = -1;  // the data connection waits in the backlog, never accepted
            for (std::string p = k.prikaz(); !p.empty() && p != "QUIT"; p = k.prikaz()) {
                if (p == "PASV") {
                    l = k.pasv();
                    continue;
                }
                if (p == "PWD") {
                    k.posli("257 \"/\" is the current directory\r\n");
                    continue;
                }
                k.posli("550 Failed to open directory.\r\n");
                if (l >= 0) ::close(std::exchange(l, -1));
            }
        });
        auto s = nove_spojenie({"ftp", "127.0.0.1", "u", server.port()}, ZdrojHesla::ulozene("p"));
        ASSERT_TRUE(s.ok()) << s.chyba();
        std::vector<size_t> zmeny;
        (*s)->hlasenie = [&](const ZmenaSpojenia& z) { zmeny.push_back(z.zmena.index()); };
        Vysledok<std::vector<Polozka>> r = chyba("");
        {
            auto z = zamkni(**s);
            r = zoznam_s_obnovou(**s, meno);
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.chyba(), std::string(meno) + ": Invalid response: [550] 550 Failed to open directory.\r\n");
        EXPECT_EQ(r.chyba_hodnota().druh, DruhChyby::odmietnute);
        EXPECT_EQ(zmeny, std::vector<size_t>{}) << "no reconnect";
        {
            auto z = zamkni(**s);
            zavri_spojenie(**s);
        }
        s = chyba("");
        server.dokonci();
    }
}

// A server that runs out of room cuts the upload's data connection and says so on the control
// connection. That answer is the error the user reads; the link itself is fine, so nothing is
// reconnected or sent again.
TEST(FtpSkript, PlnyDiskServeraJeJehoOdpoved) {
    DocasnyPriecinok dir;
    const std::string lokalna = (dir.cesta() / "velky.bin").string();
    ASSERT_TRUE(zapis_atomicky(lokalna, std::string(8 << 20, 'x')).ok());
    SkriptovanyFtp server([&](Klient& k) {
        k.prihlas();
        k.prikaz();  // PASV
        int l = k.pasv();
        k.prikaz();  // STOR
        int d = k.prijmi(l);
        k.posli("150 ide\r\n");
        ::usleep(50'000);
        linger zrus{1, 0};  // the data connection ends at once, whatever is still in flight
        ::setsockopt(d, SOL_SOCKET, SO_LINGER, &zrus, sizeof zrus);
        ::close(d);
        k.posli("552 Requested file action aborted. Exceeded storage allocation.\r\n");
        k.odpovedaj_kym("QUIT");
    });
    auto s = nove_spojenie({"ftp", "127.0.0.1", "u", server.port()}, ZdrojHesla::ulozene("p"));
    ASSERT_TRUE(s.ok()) << s.chyba();
    std::vector<size_t> zmeny;
    (*s)->hlasenie = [&](const ZmenaSpojenia& z) { zmeny.push_back(z.zmena.index()); };
    Vysledok<uint64_t> r = chyba("");
    {
        auto z = zamkni(**s);
        r = nahraj_subor(**s, lokalna, "/u", 0, [](uint64_t) {});
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), "/u: Invalid response: [552] 552 Requested file action aborted. Exceeded storage allocation.\r\n");
    EXPECT_EQ(r.chyba_hodnota().druh, DruhChyby::odmietnute);
    EXPECT_EQ(r.chyba_hodnota().kod, 552);
    EXPECT_EQ(zmeny, std::vector<size_t>{}) << "no reconnect";
    {
        auto z = zamkni(**s);
        zavri_spojenie(**s);
    }
    s = chyba("");
    server.dokonci();
}

// ---------------------------------------------------------------- names and replacing, through
// the connection manager

namespace {

// Serves one client of a connection record: the listing of any folder is `riadky`, uploads
// are taken, and every other command is answered by `odpoved` (an empty answer: "250 ok";
// "ZAVRI": the connection is dropped). For a transfer command `odpoved` gives the refusal, or
// nothing to let it run.
void obsluz(Klient& k, const std::function<std::string(const std::string&)>& odpoved,
            const std::function<std::string()>& zoznam) {
    k.prihlas();
    for (std::string c = k.prikaz(); !c.empty(); c = k.prikaz()) {
        if (c == "PWD") {
            k.posli("257 \"/\" is the current directory\r\n");
        } else if (c == "PASV") {
            int l = k.pasv();
            const std::string prenos = k.prikaz();
            int d = k.prijmi(l);
            if (const std::string o = odpoved(prenos); !o.empty()) {
                ::close(d);
                k.posli(o);
                continue;
            }
            k.posli("150 ide\r\n");
            if (prenos.starts_with("LIST")) {
                const std::string riadky = zoznam();
                (void)::send(d, riadky.data(), riadky.size(), MSG_NOSIGNAL);
            } else {
                Klient::cakaj_na_zatvorenie(d);
            }
            ::close(d);
            k.posli("226 hotovo\r\n");
        } else {
            const std::string o = odpoved(c);
            if (o == "ZAVRI") return;
            k.posli(o.empty() ? "250 ok\r\n" : o);
        }
    }
}

// The same with a listing that never changes.
void obsluz(Klient& k, const std::function<std::string(const std::string&)>& odpoved, const std::string& riadky) {
    obsluz(k, odpoved, [&] { return riadky; });
}

bool obsahuje(const Prikazy& prikazy, const std::string& prikaz) {
    return std::find(prikazy.begin(), prikazy.end(), prikaz) != prikazy.end();
}

struct BezOdstupu {
    Casovanie povodne = casovanie();
    BezOdstupu() {
        Casovanie c = povodne;
        c.odstup = Trvanie::zero();
        nastav_casovanie(c);
    }
    ~BezOdstupu() { nastav_casovanie(povodne); }
};

}  // namespace

// A name with a line break splits its listing line: the row that shows is named like another
// entry. A name with CR or NUL can't be sent at all. Neither entry of a name listed twice is
// changed; names that can't be carried are not listed.
TEST(FtpSkript, NazovDvakratVoVypiseSaNemeni) {
    const std::string riadky =
        "-rw-r--r-- 1 u g 14 Jan  1  2020 dolezite.txt\r\n"
        "-rw-r--r-- 1 u g 8 Jan  1  2020 dolezite.txt\nfake\r\n"
        "-rw-r--r-- 1 u g 3 Jan  1  2020 ine\rx.txt\r\n"
        "-rw-r--r-- 1 u g 5 Jan  1  2020 iny.txt\r\n";
    SkriptovanyFtp server([&](Klient& k) {
        obsluz(k, [](const std::string& c) { return c.starts_with("RNFR") ? std::string("350 ok\r\n") : std::string(); },
               riadky);
    });
    {
        auto s = nove_spojenie(KlucPrihlasenia{"ftp", "127.0.0.1", "u", server.port()}, ZdrojHesla::ulozene("p"));
        ASSERT_TRUE(s.ok()) << s.chyba();
        auto z = zamkni(**s);
        auto zoznam = zoznam_s_obnovou(**s, "/d");
        ASSERT_TRUE(zoznam.ok()) << zoznam.chyba();
        Prikazy mena;
        for (const auto& p : *zoznam) mena.push_back(p.nazov);
        EXPECT_EQ(mena, (Prikazy{"dolezite.txt", "dolezite.txt", "iny.txt"}));

        const std::string dve = "/d/dolezite.txt: server ukazuje dve položky s týmto názvom (jedna má v názve znak, "
                                "ktorý nevie preniesť) — nemením ani jednu, neviem, ktorú by príkaz zasiahol";
        const std::pair<const char*, Vysledok<void>> odmietnute[] = {
            {"delete", zmaz_s_obnovou(**s, "/d/dolezite.txt", false)},
            {"rename from", premenuj_bez_prepisu(**s, "/d/dolezite.txt", "/d/novy.txt")},
            {"rename onto", premenuj_bez_prepisu(**s, "/d/iny.txt", "/d/dolezite.txt")},
        };
        for (const auto& [popis, v] : odmietnute) {
            SCOPED_TRACE(popis);
            ASSERT_FALSE(v.ok());
            EXPECT_EQ(v.chyba(), dve);
            EXPECT_EQ(v.chyba_hodnota().druh, DruhChyby::odmietnute);
        }
        EXPECT_TRUE(premenuj_bez_prepisu(**s, "/d/iny.txt", "/d/novy.txt").ok());
        EXPECT_TRUE(zmaz_s_obnovou(**s, "/d/iny.txt", false).ok());
        (*s)->sedenie.zavri();
    }
    const Prikazy prikazy = server.dokonci();
    for (const char* p : {"DELE /d/dolezite.txt", "RNFR /d/dolezite.txt", "RNTO /d/dolezite.txt"})
        EXPECT_FALSE(obsahuje(prikazy, p)) << p;
    for (const char* p : {"RNFR /d/iny.txt", "RNTO /d/novy.txt", "DELE /d/iny.txt"}) EXPECT_TRUE(obsahuje(prikazy, p)) << p;
}

// Claude's upload over a target the server won't rename over: the target is deleted and the
// rename tried again. Once the target is gone, the temporary file holds the only copy of the
// new content: it is never deleted, and the error says what happened on the server.
TEST(FtpSkript, PrepisCezZmazanieNestratiNovyObsah) {
    BezOdstupu bez_odstupu;
    DocasnyPriecinok tmp;
    const auto lokalna = tmp.cesta() / "a.txt";
    zapis_subor(lokalna, "novy obsah");
    const std::string ciel_v_zozname = "-rw-r--r-- 1 u g 3 Jan  1  2020 a.txt\r\n";
    const std::string po_zmazani = " (pôvodný súbor na serveri som už zmazal, nový obsah ostal na serveri ako .a.txt.tarvenida-";

    struct Pripad {
        const char* popis;
        int klienti;
        // The answer to a command of client 1 or 2; after the first DELE of the target, `zmazany`.
        std::function<std::string(const std::string&, int klient, bool zmazany)> odpoved;
        std::string chyba_zacina;
        std::string chyba_obsahuje;  // what the server said last
    };
    const Pripad pripady[] = {
        {"the second rename drops the connection, also after the reconnect", 2,
         [](const std::string& c, int klient, bool zmazany) -> std::string {
             if (c.starts_with("SIZE")) return "213 10\r\n";
             if (c.starts_with("RNFR")) return klient == 2 || zmazany ? "ZAVRI" : "350 ok\r\n";
             if (c.starts_with("RNTO")) return "553 Rename over an existing file refused\r\n";
             return "";
         },
         "a.txt: Spojenie sa prerušilo a ani po novom pripojení to nešlo: ", "Connection error"},
        {"both renames refused, then the direct write refused for lack of room", 1,
         [](const std::string& c, int, bool) -> std::string {
             if (c.starts_with("SIZE")) return "213 10\r\n";
             if (c.starts_with("RNFR")) return "350 ok\r\n";
             if (c.starts_with("RNTO")) return "553 Rename refused\r\n";
             if (c == "STOR /d/a.txt") return "552 Quota exceeded\r\n";
             if (c == "DELE /d/a.txt") return "";
             if (c.starts_with("DELE")) return "550 No such file\r\n";
             return "";
         },
         "a.txt: ", "[552] 552 Quota exceeded"},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        int klient = 0;
        bool zmazany = false;
        SkriptovanyFtp server(
            [&](Klient& k) {
                ++klient;
                obsluz(k,
                       [&](const std::string& c) {
                           const std::string o = p.odpoved(c, klient, zmazany);
                           if (c == "DELE /d/a.txt") zmazany = true;
                           return o;
                       },
                       ciel_v_zozname);
            },
            p.klienti);
        {
            auto v = nahraj_a_txt(server.port(), lokalna);
            ASSERT_FALSE(v.ok());
            EXPECT_TRUE(v.chyba().starts_with(p.chyba_zacina)) << v.chyba();
            EXPECT_NE(v.chyba().find(p.chyba_obsahuje), std::string::npos) << v.chyba();
            EXPECT_NE(v.chyba().find(po_zmazani), std::string::npos) << v.chyba();
            EXPECT_TRUE(v.chyba().ends_with(".tmp)")) << v.chyba();
        }
        const Prikazy prikazy = server.dokonci();
        EXPECT_TRUE(obsahuje(prikazy, "DELE /d/a.txt"));
        for (const auto& c : prikazy) EXPECT_FALSE(c.starts_with("DELE /d/.a.txt.tarvenida-")) << c;
    }
}

// Claude's upload of a new file whose temporary copy runs into a refusal: only a server that
// will not have the temporary file (its creation not permitted) gets the file written straight
// to the target; a data connection it could not open, or a rename refused for a reason of the
// moment, fails the file and leaves the target alone.
TEST(FtpSkript, PriamyZapisLenKedServerDocasnySuborNepovoli) {
    BezOdstupu bez_odstupu;
    DocasnyPriecinok tmp;
    const auto lokalna = tmp.cesta() / "a.txt";
    zapis_subor(lokalna, "novy obsah");
    const std::string docasny = "/d/.a.txt.tarvenida-";
    // The temporary file's STOR answered by `stor`; the file is not there, the target has 10 B.
    auto stor_docasneho = [&](std::string stor) {
        return [&docasny, stor](const std::string& c) -> std::string {
            if (c.starts_with("STOR " + docasny)) return stor;
            if (c.starts_with("SIZE " + docasny)) return "550 No such file\r\n";
            if (c.starts_with("SIZE")) return "213 10\r\n";
            return "";
        };
    };
    struct Pripad {
        const char* popis;
        std::function<std::string(const std::string&)> odpoved;  // empty: the usual success
        bool priamo;
        std::string chyba_obsahuje;  // for a failure
    };
    const Pripad pripady[] = {
        {"temporary file not permitted", stor_docasneho("553 Could not create file\r\n"), true, ""},
        {"data connection not opened", stor_docasneho("425 Can't open data connection\r\n"), false,
         "[425] 425 Can't open data connection"},
        {"no room for the temporary file", stor_docasneho("452 Insufficient storage space\r\n"), false,
         "[452] 452 Insufficient storage space"},
        {"storage allocation exceeded", stor_docasneho("552 Exceeded storage allocation\r\n"), false,
         "[552] 552 Exceeded storage allocation"},
        {"rename refused for the moment",
         [&](const std::string& c) -> std::string {
             if (c.starts_with("SIZE")) return "213 10\r\n";
             if (c.starts_with("RNFR")) return "350 ok\r\n";
             if (c.starts_with("RNTO")) return "451 Local error\r\n";
             if (c == "DELE /d/a.txt") return "550 No such file\r\n";
             return "";
         },
         false, "[451] 451 Local error"},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        SkriptovanyFtp server([&](Klient& k) { obsluz(k, p.odpoved, ""); });
        {
            auto v = nahraj_a_txt(server.port(), lokalna);
            if (p.priamo) {
                ASSERT_TRUE(v.ok()) << v.chyba();
                EXPECT_EQ((*v)["sposob"], "priamo");
            } else {
                ASSERT_FALSE(v.ok());
                EXPECT_NE(v.chyba().find(p.chyba_obsahuje), std::string::npos) << v.chyba();
                EXPECT_NE(v.chyba().find("cieľ som nezmenil"), std::string::npos) << v.chyba();
            }
        }
        const Prikazy prikazy = server.dokonci();
        EXPECT_EQ(obsahuje(prikazy, "STOR /d/a.txt"), p.priamo);
    }
}

// Claude's upload whose temporary copy went up, the connection then lost, and whose retry is
// refused to go on with it (APPE): the file the first attempt made is ours, and is removed; the
// refusal of the retry never reads as a server that will not have temporary files (no direct
// write of the target).
TEST(FtpSkript, OdmietnuteOpakovanieZmazeVlastnyDocasny) {
    BezOdstupu bez_odstupu;
    DocasnyPriecinok tmp;
    const auto lokalna = tmp.cesta() / "a.txt";
    zapis_subor(lokalna, "novy obsah");
    const std::string docasny = "/d/.a.txt.tarvenida-";
    int velkosti = 0;
    SkriptovanyFtp server(
        [&](Klient& k) {
            obsluz(
                k,
                [&](const std::string& c) -> std::string {
                    if (c.starts_with("SIZE " + docasny)) return ++velkosti == 1 ? "ZAVRI" : "213 10\r\n";
                    if (c.starts_with("APPE")) return "550 Not allowed\r\n";
                    return "";
                },
                "");
        },
        2);
    {
        auto v = nahraj_a_txt(server.port(), lokalna);
        ASSERT_FALSE(v.ok()) << zapis(*v);
        EXPECT_NE(v.chyba().find("[550] 550 Not allowed"), std::string::npos) << v.chyba();
        EXPECT_NE(v.chyba().find("cieľ som nezmenil, dočasný súbor som zmazal"), std::string::npos) << v.chyba();
    }
    const Prikazy prikazy = server.dokonci();
    EXPECT_FALSE(obsahuje(prikazy, "STOR /d/a.txt"));
    EXPECT_TRUE(std::any_of(prikazy.begin(), prikazy.end(), [&](const std::string& c) { return c.starts_with("DELE " + docasny); }));
}

// A server slow to answer RETR while a link to a locked file is made at the download's name:
// the file is opened only after the server accepted, and then judged where it really lies.
// The locked file keeps its content; the refusal is the lock's.
TEST(FtpSkript, OdkazVzniknutyPocasRetrNeprepiseZamknuty) {
    DocasnyPriecinok dir;
    Premenna home("HOME", dir.cesta().c_str());
    const std::filesystem::path m = std::filesystem::canonical(dir.cesta());
    const std::filesystem::path zamknuty = m / "locked.txt";
    const std::filesystem::path ciel = m / "t.txt";
    zapis_subor(zamknuty, "povodny");
    ASSERT_TRUE(uloz_zamky({"lok-s:" + zamknuty.string()}).ok());
    SkriptovanyFtp server([&](Klient& k) {
        k.prihlas();
        for (std::string c = k.prikaz(); !c.empty(); c = k.prikaz()) {
            if (c.starts_with("SIZE")) {
                k.posli("213 5\r\n");
            } else if (c == "PWD") {
                k.posli("257 \"/\" is the current directory\r\n");
            } else if (c == "PASV") {
                int l = k.pasv();
                k.prikaz();  // RETR
                int d = k.prijmi(l);
                // The link appears while the answer is still on its way.
                std::filesystem::create_symlink(zamknuty, ciel);
                ::usleep(200'000);
                k.posli("150 ide\r\n");
                (void)::send(d, "novy!", 5, MSG_NOSIGNAL);
                ::close(d);
                k.posli("226 hotovo\r\n");
            } else if (c == "QUIT") {
                k.posli("221 bye\r\n");
                return;
            } else {
                k.posli("200 ok\r\n");
            }
        }
    });
    auto s = nove_spojenie({"ftp", "127.0.0.1", "u", server.port()}, ZdrojHesla::ulozene("p"));
    ASSERT_TRUE(s.ok()) << s.chyba();
    const PosudokCiela posud = [](const std::string& miesto, std::optional<IdentitaSuboru> identita) {
        return skontroluj_zamok_lokalny(Ukon::prepis(), miesto, identita);
    };
    ASSERT_TRUE(skontroluj_zamok_lokalny(Ukon::prepis(), ciel.string()).ok());  // nothing there yet
    Vysledok<uint64_t> r = chyba("");
    {
        auto z = zamkni(**s);
        r = stiahni_subor(**s, "/f", ciel.string(), 0, [](uint64_t) {}, posud);
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), "Zamknutý súbor " + zamknuty.string() + " — neprepíšem ho (odomkni ho vo Tarvenidi)");
    EXPECT_EQ(r.chyba_hodnota().druh, DruhChyby::zamok);
    EXPECT_EQ(citaj_subor(zamknuty), "povodny");
    {
        auto z = zamkni(**s);
        zavri_spojenie(**s);
    }
    s = chyba("");
    server.dokonci();
    ASSERT_TRUE(uloz_zamky({}).ok());
}

// ---------------------------------------------------------------- a download is done at exactly
// the size the server gave

namespace {

// Serves downloads of one 300000-byte file: SIZE answers its size, a REST is accepted with 350
// (and honoured or not), and RETR's data connection brings `poslat(od)` then ends with `koniec`.
struct ServerStahovania {
    std::string obsah;
    bool drzi_rest;
    std::function<std::string(const std::string& obsah, size_t od)> poslat;
    std::string koniec;

    void operator()(Klient& k) const {
        k.prihlas();
        size_t od = 0;
        for (std::string c = k.prikaz(); !c.empty(); c = k.prikaz()) {
            if (c.starts_with("SIZE")) {
                k.posli("213 " + std::to_string(obsah.size()) + "\r\n");
            } else if (c.starts_with("REST ")) {
                od = drzi_rest ? std::stoul(c.substr(5)) : 0;
                k.posli("350 Restart position accepted\r\n");
            } else if (c == "PASV") {
                const int l = k.pasv();
                if (const std::string retr = k.prikaz(); retr.starts_with("REST ")) {
                    od = drzi_rest ? std::stoul(retr.substr(5)) : 0;
                    k.posli("350 Restart position accepted\r\n");
                    k.prikaz();  // RETR
                }
                const int d = k.prijmi(l);
                k.posli("150 ide\r\n");
                const std::string data = poslat(obsah, od);
                for (size_t i = 0; i < data.size();) {
                    const ssize_t w = ::send(d, data.data() + i, data.size() - i, MSG_NOSIGNAL);
                    if (w <= 0) break;
                    i += size_t(w);
                }
                ::close(d);
                k.posli(koniec);
                od = 0;
            } else if (c == "QUIT") {
                k.posli("221 bye\r\n");
                return;
            } else {
                k.posli("200 ok\r\n");
            }
        }
    }
};

}  // namespace

// "Done" only when the local file holds exactly the size the server gave: a server that
// ignores the resume offset (and sends the file from its start), one that sends bytes past
// the size, and one that cuts the data and then says why, all end in an error; the local file
// is left a prefix of the file to resume from.
TEST(FtpSkript, StahovanieJeHotoveLenPriPresnejVelkosti) {
    BezOdstupu bez_odstupu;
    const PosudokCiela bez_zamkov = [](const std::string&, std::optional<IdentitaSuboru>) { return Vysledok<void>(); };
    std::string obsah(300'000, '\0');
    for (size_t i = 0; i < obsah.size(); ++i) obsah[i] = char('a' + (i * 7 + i / 997) % 26);
    const std::string zaciatok = obsah.substr(0, 100'000);
    auto od_offsetu = [](const std::string& o, size_t od) { return o.substr(od); };
    struct Pripad {
        const char* nazov;
        uint64_t od;  // the local file holds this much of the file first
        ServerStahovania server;
        std::string chyba;  // empty: success
        int kod;
        std::string lokalne_potom;
    };
    const Pripad pripady[] = {
        {"resume honoured", 100'000, {obsah, true, od_offsetu, "226 hotovo\r\n"}, "", 0, obsah},
        {"REST ignored: the file again from its start", 100'000, {obsah, false, od_offsetu, "226 hotovo\r\n"},
         "/f: server poslal viac, než má súbor (300000 B) — pokračovanie od 100000 B nedodržal; prijaté bajty sa "
         "zahodili",
         0, zaciatok},
        {"bytes past the size", 0,
         {obsah, true, [](const std::string& o, size_t) { return o + std::string(5'000, 'z'); }, "226 hotovo\r\n"},
         "/f: server poslal viac, než pre súbor ohlásil (300000 B) — prijaté bajty sa zahodili", 0, ""},
        {"data cut, then the server's refusal", 0,
         {obsah, true, [](const std::string& o, size_t) { return o.substr(0, 100'000); },
          "451 Local error in processing\r\n"},
         "/f: Invalid response: [451] 451 Local error in processing\r\n", 451, zaciatok},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        DocasnyPriecinok dir;
        const std::string lokalna = (dir.cesta() / "f").string();
        if (p.od > 0) {
            ASSERT_TRUE(zapis_atomicky(lokalna, obsah.substr(0, p.od)).ok());
        }
        SkriptovanyFtp server(p.server);
        auto s = nove_spojenie({"ftp", "127.0.0.1", "u", server.port()}, ZdrojHesla::ulozene("p"));
        ASSERT_TRUE(s.ok()) << s.chyba();
        auto z = zamkni(**s);
        auto r = stiahni_subor(**s, "/f", lokalna, p.od, [](uint64_t) {}, bez_zamkov);
        if (p.chyba.empty()) {
            ASSERT_TRUE(r.ok()) << r.chyba();
            EXPECT_EQ(*r, obsah.size());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.chyba(), p.chyba);
            EXPECT_EQ(r.chyba_hodnota().kod, p.kod);
            EXPECT_NE(r.chyba_hodnota().druh, DruhChyby::strata_spojenia);
        }
        EXPECT_TRUE(citaj_subor(lokalna) == p.lokalne_potom) << citaj_subor(lokalna).size();
        zavri_spojenie(**s);
        z.unlock();
        server.dokonci();
    }
}

// ---------------------------------------------------------------- a listing that never ends

namespace {

// Logs in, lets the client enter a folder, and on the listing's data connection calls
// `data(d)`; then answers with `koniec` and serves the way back and the goodbye.
std::function<void(Klient&)> server_zoznamu(std::function<void(int)> data, std::string koniec,
                                            std::promise<void>* zoznam_zacal = nullptr) {
    return [data = std::move(data), koniec = std::move(koniec), zoznam_zacal](Klient& k) {
        k.prihlas();
        for (std::string c = k.prikaz(); !c.empty(); c = k.prikaz()) {
            if (c == "PWD") {
                k.posli("257 \"/\" is the current directory\r\n");
            } else if (c == "PASV") {
                const int l = k.pasv();
                k.prikaz();  // LIST
                const int d = k.prijmi(l);
                k.posli("150 zoznam\r\n");
                if (zoznam_zacal) zoznam_zacal->set_value();
                data(d);
                ::close(d);
                k.posli(koniec);
            } else if (c == "QUIT") {
                k.posli("221 bye\r\n");
                return;
            } else {
                k.posli("250 ok\r\n");
            }
        }
    };
}

}  // namespace

// A listing that trickles one line at a time stays within every read's limit, but the whole
// listing has a bound of its own: it ends with its own error, and no reconnect.
TEST(FtpSkript, PomalyZoznamKonciNaCelkovomLimite) {
    BezOdstupu bez_odstupu;
    Casovanie c = casovanie();
    c.ftp_zoznam = std::chrono::seconds(1);
    nastav_casovanie(c);
    SkriptovanyFtp server(server_zoznamu(
        [](int d) {
            const std::string riadok = "-rw-r--r-- 1 u g 1 Jan 01 2020 subor\r\n";
            for (int i = 0; i < 100; ++i) {
                if (::send(d, riadok.data(), riadok.size(), MSG_NOSIGNAL) <= 0) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        },
        "426 Failure writing network stream.\r\n"));
    auto s = nove_spojenie({"ftp", "127.0.0.1", "u", server.port()}, ZdrojHesla::ulozene("p"));
    ASSERT_TRUE(s.ok()) << s.chyba();
    std::vector<size_t> zmeny;
    (*s)->hlasenie = [&](const ZmenaSpojenia& z) { zmeny.push_back(z.zmena.index()); };
    {
        auto z = zamkni(**s);
        auto r = s_obnovou(**s, [](VzdialeneSedenie& se) { return se.zoznam("/d"); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.chyba(), "/d: zoznam neprišiel celý ani za 1 s — server ho posiela príliš pomaly");
        EXPECT_EQ(r.chyba_hodnota().druh, DruhChyby::ina);
        EXPECT_EQ(zmeny, std::vector<size_t>{}) << "no reconnect";
        zavri_spojenie(**s);
    }
    nastav_casovanie(Casovanie{});
    s = chyba("");
    server.dokonci();
}

// `odpoj` of a connection whose command waits for a server that sends nothing more: the
// sockets are shut down, the command ends at once as a lost link (and connects no more), and
// `odpoj` answers.
TEST(FtpSkript, OdpojUkonciZaseknutyPrikaz) {
    BezOdstupu bez_odstupu;
    std::promise<void> zoznam_zacal;
    SkriptovanyFtp server(server_zoznamu([](int d) { Klient::cakaj_na_zatvorenie(d, 30); }, "226 hotovo\r\n",
                                         &zoznam_zacal));
    Stav stav;
    auto s = nove_spojenie({"ftp", "127.0.0.1", "u", server.port()}, ZdrojHesla::ulozene("p"));
    ASSERT_TRUE(s.ok()) << s.chyba();
    const uint32_t id = zaregistruj_spojenie(stav, std::move(*s), false).first;
    auto prikaz = std::async(std::launch::async, [&] {
        return s_obnovou_podla_id(stav, id, [](VzdialeneSedenie& se) { return se.zoznam("/d"); });
    });
    ASSERT_EQ(zoznam_zacal.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto odpojene = std::async(std::launch::async, [&] { odpoj(stav, id); });
    EXPECT_EQ(odpojene.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "odpoj waited for the command";
    ASSERT_EQ(prikaz.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the command still hangs";
    auto r = prikaz.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba_hodnota().druh, DruhChyby::strata_spojenia) << r.chyba();
    EXPECT_TRUE(r.chyba().starts_with("/d: ")) << r.chyba();
    odpojene.wait();
    server.dokonci();
    const Prikazy prikazy = server.prikazy();
    EXPECT_EQ(std::count(prikazy.begin(), prikazy.end(), "USER u"), 1) << "one session, no reconnect";
}

// A reply that shows the server in a state the session did not lead it to ("503 Bad sequence of
// commands"), and a rename sent ahead that the server would not let go, make the session one
// to replace before its next request; a rename sent ahead and given up onto its own name
// leaves it as it was.
TEST(FtpSkript, NeznamyStavServeraVymeniSedenie) {
    struct Pripad {
        const char* popis;
        const char* rnto;  // the answer to the RNTO that gives the rename up
        bool vymenit;
    };
    const Pripad pripady[] = {{"rename given up", "250 ok\r\n", false}, {"rename not given up", "550 no\r\n", true}};
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        SkriptovanyFtp server([&](Klient& k) {
            k.prihlas();
            k.prikaz();  // SIZE
            k.posli("213 5\r\n");
            k.prikaz();  // RNFR
            k.posli("350 ready for RNTO\r\n");
            k.prikaz();  // RNTO of the same name
            k.posli(p.rnto);
            k.prikaz();  // DELE
            k.posli("250 deleted\r\n");
            k.cakaj_na_koniec(5);
        });
        {
            auto s = pripoj_k(server);
            ASSERT_TRUE(s.ok()) << s.chyba();
            auto v = velkost_ftp(**s, "/x", true);
            ASSERT_TRUE(v.ok()) << v.chyba();
            EXPECT_EQ(*v, 5u);
            EXPECT_TRUE(zmaz_subor_ftp(**s, "/x").ok());
            EXPECT_EQ((*s)->treba_nove_prihlasenie(), p.vymenit);
        }
        const Prikazy prikazy = server.dokonci();
        EXPECT_EQ(Prikazy(prikazy.begin() + 3, prikazy.end()), (Prikazy{"SIZE /x", "RNFR /x", "RNTO /x", "DELE /x"}));
    }
    SkriptovanyFtp server([&](Klient& k) {
        k.prihlas();
        k.prikaz();  // NOOP
        k.posli("503 Bad sequence of commands\r\n");
        k.cakaj_na_koniec(5);
    });
    auto s = pripoj_k(server);
    ASSERT_TRUE(s.ok()) << s.chyba();
    EXPECT_FALSE((*s)->treba_nove_prihlasenie());
    EXPECT_FALSE(noop_ftp(**s).ok());
    EXPECT_TRUE((*s)->treba_nove_prihlasenie());
    s = chyba("");
    server.dokonci();
}

// Claude's direct write over a file the server won't take a temporary copy beside (553): the old
// file is set aside first, and the link dies with that rename's answer, after the server carried
// it out or after only its first half. The new login looks where the old file stands and goes on
// from there (the rename is never sent again blindly): the new content goes to the target and the
// old file, which this server lets us delete, is removed. Nothing is left beside the target.
TEST(FtpSkript, OdlozenieSoStratenouOdpovedou) {
    BezOdstupu bez_odstupu;
    DocasnyPriecinok tmp;
    const auto lokalna = tmp.cesta() / "a.txt";
    zapis_subor(lokalna, "novy obsah");
    struct Pripad {
        const char* popis;
        std::string strata;  // the command whose answer the link takes with it
        size_t rnfr_ciela;   // how often "RNFR /d/a.txt" goes out
    };
    const Pripad pripady[] = {
        {"the rename carried out", "RNTO /d/.a.txt.tarvenida-", 1},
        {"only its first half carried out", "RNFR /d/a.txt", 2},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        // The folder /d on the server: name → size.
        std::map<std::string, size_t> subory{{"a.txt", 3}};
        bool stratene = false;
        SkriptovanyFtp server(
            [&](Klient& k) {
                std::string rnfr;  // a session's first half of a rename
                auto meno = [](const std::string& c) {
                    const size_t i = c.find("/d/");
                    return i == std::string::npos ? std::string() : c.substr(i + 3);
                };
                obsluz(
                    k,
                    [&](const std::string& c) -> std::string {
                        std::string o;
                        const std::string m = meno(c);
                        if (c.starts_with("STOR /d/.")) {
                            o = "553 Could not create file.\r\n";
                        } else if (c.starts_with("STOR ")) {
                            subory[m] = 10;
                        } else if (c.starts_with("SIZE ")) {
                            o = subory.contains(m) ? "213 " + std::to_string(subory[m]) + "\r\n" : "550 No such file\r\n";
                        } else if (c.starts_with("RNFR ")) {
                            o = subory.contains(m) ? "350 ok\r\n" : "550 No such file\r\n";
                            if (subory.contains(m)) rnfr = m;
                        } else if (c.starts_with("RNTO ")) {
                            if (rnfr.empty() || subory.contains(m)) return "553 Rename refused\r\n";
                            subory[m] = subory[rnfr];
                            subory.erase(std::exchange(rnfr, std::string()));
                        } else if (c.starts_with("DELE ")) {
                            if (subory.erase(m) == 0) o = "550 No such file\r\n";
                        }
                        if (!stratene && c.starts_with(p.strata)) {
                            stratene = true;
                            return "ZAVRI";
                        }
                        return o;
                    },
                    [&] {
                        std::string r;
                        for (const auto& [n, v] : subory)
                            r += "-rw-r--r-- 1 u g " + std::to_string(v) + " Jan  1  2020 " + n + "\r\n";
                        return r;
                    });
            },
            2);
        {
            auto v = nahraj_a_txt(server.port(), lokalna);
            ASSERT_TRUE(v.ok()) << v.chyba();
            EXPECT_EQ((*v)["sposob"], "priamo");
            EXPECT_FALSE(v->contains("ostalo_na_serveri")) << zapis(*v);
        }
        const Prikazy prikazy = server.dokonci();
        EXPECT_TRUE(stratene);
        EXPECT_EQ(size_t(std::count(prikazy.begin(), prikazy.end(), "RNFR /d/a.txt")), p.rnfr_ciela);
        EXPECT_EQ(subory, (std::map<std::string, size_t>{{"a.txt", 10}}));
    }
}

// A folder's files go out as DELE requests in groups, each reply read in order: a refusal names
// exactly the file it answers, whichever group it is in and whatever follows it in that group;
// no group goes out after it and the folder is not removed. Refusals after the first in a group
// don't move the blame.
TEST(FtpSkript, ZmazanieVSkupinachPomenujeOdmietnutySubor) {
    BezOdstupu bez_odstupu;
    std::string riadky;
    Prikazy subory;
    for (int i = 0; i < 40; ++i) {
        char m[8];
        std::snprintf(m, sizeof m, "f%02d", i);
        subory.push_back(std::string("/d/") + m);
        riadky += std::string("-rw-r--r-- 1 u g 1 Jan  1  2020 ") + m + "\r\n";
    }
    struct Pripad {
        const char* popis;
        std::vector<std::string> odmietnute;
        std::string chyba_na;  // empty: the delete goes through
        size_t poslanych;      // DELE requests of the files that went out
    };
    const Pripad pripady[] = {
        {"all go", {}, "", 40},
        {"first group", {"DELE /d/f05", "DELE /d/f07"}, "/d/f05", FtpSedenie::RAD_PRIKAZOV},
        {"last of a group", {"DELE /d/f31"}, "/d/f31", FtpSedenie::RAD_PRIKAZOV},
        {"second group", {"DELE /d/f35"}, "/d/f35", 40},
    };
    for (const Pripad& p : pripady) {
        SCOPED_TRACE(p.popis);
        SkriptovanyFtp server([&](Klient& k) {
            obsluz(k,
                   [&](const std::string& c) {
                       // The folder itself is tried as a file first.
                       if (c == "DELE /d" || std::find(p.odmietnute.begin(), p.odmietnute.end(), c) != p.odmietnute.end())
                           return std::string("550 Permission denied\r\n");
                       return std::string();
                   },
                   riadky);
        });
        {
            auto s = nove_spojenie(KlucPrihlasenia{"ftp", "127.0.0.1", "u", server.port()}, ZdrojHesla::ulozene("p"));
            ASSERT_TRUE(s.ok()) << s.chyba();
            auto z = zamkni(**s);
            auto v = zmaz_s_obnovou(**s, "/d", true);
            if (p.chyba_na.empty()) {
                EXPECT_TRUE(v.ok()) << v.chyba();
            } else {
                ASSERT_FALSE(v.ok());
                EXPECT_TRUE(v.chyba().starts_with(p.chyba_na + ": ")) << v.chyba();
                EXPECT_NE(v.chyba().find("Permission denied"), std::string::npos) << v.chyba();
                EXPECT_EQ(v.chyba_hodnota().kod, 550);
            }
            (*s)->sedenie.zavri();
        }
        const Prikazy prikazy = server.dokonci();
        Prikazy dele;
        for (const auto& c : prikazy)
            if (c.starts_with("DELE /d/")) dele.push_back(c.substr(5));
        EXPECT_EQ(dele, Prikazy(subory.begin(), subory.begin() + std::ptrdiff_t(p.poslanych)));
        EXPECT_EQ(obsahuje(prikazy, "RMD /d"), p.chyba_na.empty());
    }
}
