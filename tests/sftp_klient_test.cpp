// Our SFTP client against a scripted server over a socket pair: what real servers never send
// (later-version status codes, malformed and unexpected replies, stalls, short reads).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "protokoly/sftp/sftp_adapter.h"
#include "protokoly/sftp/sftp_klient.h"

using namespace tarvenida;
using namespace std::chrono_literals;

namespace {

std::string u32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string u64(uint64_t v) { return u32(uint32_t(v >> 32)) + u32(uint32_t(v)); }
std::string str(const std::string& s) { return u32(uint32_t(s.size())) + s; }
std::string paket(uint8_t typ, const std::string& telo) { return u32(uint32_t(telo.size() + 1)) + char(typ) + telo; }
std::string stav(uint32_t id, uint32_t kod, const std::string& sprava = "") {
    return paket(101, u32(id) + u32(kod) + str(sprava) + str("en"));
}

class SocketPrud : public Prud {
public:
    explicit SocketPrud(int fd) : fd_(fd) {}
    ~SocketPrud() override { ::close(fd_); }
    Vysledok<long> citaj(uint8_t* buf, size_t max, int cas_ms) override {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, cas_ms);
        if (r == 0) return Prud::NIC;
        long n = ::read(fd_, buf, max);
        if (n < 0) return Chyba{os_chyba(errno)};
        return n;
    }
    Vysledok<void> zapis(const uint8_t* d, size_t n) override {
        while (n > 0) {
            long w = ::send(fd_, d, n, MSG_NOSIGNAL);
            if (w <= 0) return Chyba{os_chyba(errno)};
            d += w;
            n -= size_t(w);
        }
        return {};
    }

private:
    int fd_;
};

// Answers each request (type, id, body after the id) with the bytes the script returns.
using Skript = std::function<std::string(uint8_t typ, uint32_t id, const std::string& telo)>;

class SkriptovanyServer {
public:
    SkriptovanyServer(std::string verzia, Skript skript) {
        int p[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, p);
        klient_fd = p[0];
        fd_ = p[1];
        vlakno_ = std::thread([this, verzia = std::move(verzia), skript = std::move(skript)] {
            std::string buf;
            bool init = false;
            char b[65536];
            for (;;) {
                long n = ::read(fd_, b, sizeof b);
                if (n <= 0) break;
                buf.append(b, size_t(n));
                while (buf.size() >= 4) {
                    uint32_t l = uint32_t(uint8_t(buf[0])) << 24 | uint32_t(uint8_t(buf[1])) << 16 |
                                 uint32_t(uint8_t(buf[2])) << 8 | uint8_t(buf[3]);
                    if (buf.size() < 4 + size_t(l)) break;
                    uint8_t typ = uint8_t(buf[4]);
                    std::string telo = buf.substr(5, l - 1);
                    buf.erase(0, 4 + size_t(l));
                    std::string odpoved;
                    if (!init) {
                        init = true;
                        odpoved = verzia;
                    } else {
                        uint32_t id = uint32_t(uint8_t(telo[0])) << 24 | uint32_t(uint8_t(telo[1])) << 16 |
                                      uint32_t(uint8_t(telo[2])) << 8 | uint8_t(telo[3]);
                        odpoved = skript(typ, id, telo.substr(4));
                    }
                    if (odpoved == "ZAVRI") {
                        ::shutdown(fd_, SHUT_RDWR);
                        return;
                    }
                    if (!odpoved.empty()) ::send(fd_, odpoved.data(), odpoved.size(), MSG_NOSIGNAL);
                }
            }
        });
    }
    ~SkriptovanyServer() {
        ::shutdown(fd_, SHUT_RDWR);
        vlakno_.join();
        ::close(fd_);
    }
    std::unique_ptr<Prud> prud() { return std::make_unique<SocketPrud>(klient_fd); }
    int klient_fd;

private:
    int fd_;
    std::thread vlakno_;
};

const std::string VERZIA3 = paket(2, u32(3));

// The offset and length a READ asks for (its body after the id).
std::pair<uint64_t, uint32_t> ziadost_citania(const std::string& telo) {
    CitacSpravy c(telo);
    std::string handle;
    uint64_t od = 0;
    uint32_t dlzka = 0;
    c.retazec(handle);
    c.u64(od);
    c.u32(dlzka);
    return {od, dlzka};
}

// The whole of "/f" read through the client, a call of at most `kus` bytes at a time; the
// first failure.
Vysledok<std::string> precitaj_cely(SkriptovanyServer& srv, size_t kus) {
    using namespace std::chrono_literals;
    SKUS_DO(auto k, KlientSftp::zacni(srv.prud(), 2s));
    SKUS_DO(auto f, k->otvor("/f", sftp::PF_READ));
    std::string spat;
    std::vector<uint8_t> buf(kus);
    for (;;) {
        SKUS_DO(size_t n, f->citaj(buf.data(), buf.size()));
        if (n == 0) return spat;
        spat.append(reinterpret_cast<char*>(buf.data()), n);
    }
}

}  // namespace

TEST(KlientSftp, ZleOdpovedeServera) {
    struct Pripad {
        const char* nazov;
        std::string odpoved;  // to a REALPATH request with id 1... (built per id below)
        std::function<std::string(uint32_t)> tvor;
        std::string chyba;
        bool pokazeny;
    };
    const Pripad pripady[] = {
        {"nula dlzka", "", [](uint32_t) { return u32(0); }, "session closed: Bad message: packet length 0", true},
        {"prilis dlha", "", [](uint32_t) { return u32(300000) + std::string(10, 'x'); },
         "session closed: Bad message: packet length 300000", true},
        {"nezname id", "", [](uint32_t id) { return stav(id + 7, 0); },
         "session closed: Bad message: reply to unknown request 8", true},
        {"meno bez poloziek", "", [](uint32_t id) { return paket(104, u32(id) + u32(0)); }, "Bad message: no name in reply", false},
        {"skratene meno", "", [](uint32_t id) { return paket(104, u32(id) + u32(1) + u32(50) + "ab"); },
         "Bad message: malformed name", false},
        {"nečakaný typ", "", [](uint32_t id) { return paket(102, u32(id) + str("h")); }, "Bad message: unexpected reply type 102", false},
        {"stav chyby", "", [](uint32_t id) { return stav(id, 2, "No such file"); }, "No such file", false},
        {"stav bez textu", "", [](uint32_t id) { return paket(101, u32(id) + u32(3)); }, "Permission denied", false},
        {"koniec prudu", "", [](uint32_t) { return std::string("ZAVRI"); }, "session closed by the server", true},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        SkriptovanyServer srv(VERZIA3, [&](uint8_t, uint32_t id, const std::string&) { return p.tvor(id); });
        auto k = KlientSftp::zacni(srv.prud(), 2s);
        ASSERT_TRUE(k.ok()) << k.chyba();
        auto r = (*k)->realpath(".");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.chyba(), p.chyba);
        EXPECT_EQ((*k)->pokazeny(), p.pokazeny);
    }
}

TEST(KlientSftp, StartSession) {
    struct Pripad {
        std::string verzia;
        std::string chyba;  // empty: starts
    };
    const Pripad pripady[] = {
        {paket(2, u32(3) + str("a@b") + str("1")), ""},
        {paket(2, u32(2)), "session closed: Unsupported SFTP version 2"},
        {paket(101, u32(0) + u32(0)), "session closed: Bad message: expected VERSION, got type 101"},
        {paket(2, u32(3) + str("a@b")), "session closed: Bad message: malformed extension"},
        {"", "Timeout"},
    };
    for (const auto& p : pripady) {
        SkriptovanyServer srv(p.verzia, [](uint8_t, uint32_t, const std::string&) { return std::string(); });
        auto k = KlientSftp::zacni(srv.prud(), 300ms);
        if (p.chyba.empty()) {
            ASSERT_TRUE(k.ok()) << k.chyba();
            EXPECT_EQ((*k)->rozsirenia().at("a@b"), "1");
        } else {
            ASSERT_FALSE(k.ok());
            EXPECT_EQ(k.chyba(), p.chyba);
        }
    }
}

TEST(KlientSftp, ZaTymNeskorsiaVerziaCezAdapter) {
    // A server of a later protocol version answers MKDIR with "file already exists".
    SkriptovanyServer srv(VERZIA3, [](uint8_t typ, uint32_t id, const std::string&) {
        return typ == sftp::MKDIR ? paket(101, u32(id) + u32(11) + str("") + str("en")) : stav(id, 0);
    });
    auto z = std::make_shared<ZdielaneSftp>();
    auto k = KlientSftp::zacni(std::make_unique<KanalSftp>(srv.prud(), z), 2s);
    ASSERT_TRUE(k.ok()) << k.chyba();
    auto r = (*k)->mkdir("/x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), "file already exists (SFTP kód 11)");
    EXPECT_TRUE(z->rozsirenia.has_value());
    EXPECT_TRUE((*k)->rmdir("/x").ok());
}

// A listing keeps several READDIRs out at once: the server's replies, in the order the
// requests arrive ("" holds a reply back until the next one), and what the client makes of them.
TEST(KlientSftp, ZoznamPoDavkach) {
    auto mena = [](std::initializer_list<const char*> m) {
        std::string t = u32(uint32_t(m.size()));
        for (const char* n : m) t += str(n) + str(std::string("-rw ") + n) + u32(sftp::ATTR_SIZE) + u64(7);
        return t;
    };
    const uint32_t EOF_ = sftp::FX_EOF;
    struct Pripad {
        const char* nazov;
        std::vector<std::function<std::string(uint32_t)>> odpovede;  // by READDIR; past the end: EOF
        std::string polozky;                                           // names joined with ","
        std::string chyba;
    };
    std::string odlozena;
    std::vector<Pripad> pripady = {
        {"po dávkach",
         {[&](uint32_t id) { return paket(104, u32(id) + mena({"a", "b"})); },
          [&](uint32_t id) { return paket(104, u32(id) + mena({"c"})); }},
         "a,b,c", ""},
        {"po konci už len chyby",
         {[&](uint32_t id) { return paket(104, u32(id) + mena({"a"})); },
          [&](uint32_t id) { return stav(id, EOF_); },
          [&](uint32_t id) { return stav(id, sftp::FX_FAILURE, "bad handle"); },
          [&](uint32_t id) { return stav(id, sftp::FX_FAILURE, "bad handle"); }},
         "a", ""},
        {"odpovede mimo poradia",
         {[&](uint32_t id) {
              odlozena = paket(104, u32(id) + mena({"a", "b"}));
              return std::string();
          },
          [&](uint32_t id) { return paket(104, u32(id) + mena({"c"})) + odlozena; }},
         "a,b,c", ""},
        {"chyba uprostred",
         {[&](uint32_t id) { return paket(104, u32(id) + mena({"a"})); },
          [&](uint32_t id) { return stav(id, sftp::FX_PERMISSION_DENIED, "Permission denied"); }},
         "a", "Permission denied"},
        {"poškodená dávka",
         {[&](uint32_t id) { return paket(104, u32(id) + u32(2) + str("a") + str("") + u32(0)); }},
         "", "Bad message: malformed name"},
    };
    // More batches than requests in flight.
    std::vector<std::function<std::string(uint32_t)>> dlhy;
    std::string vsetky;
    for (int i = 0; i < 30; ++i) {
        const std::string n = "n" + std::to_string(100 + i);
        dlhy.push_back([n](uint32_t id) {
            std::string t = u32(1) + str(n) + str("") + u32(0);
            return paket(104, u32(id) + t);
        });
        vsetky += (i ? "," : "") + n;
    }
    pripady.push_back({"viac dávok než požiadaviek naraz", dlhy, vsetky, ""});

    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        std::atomic<size_t> citani{0};
        std::atomic<bool> zavrety{false};
        SkriptovanyServer srv(VERZIA3, [&](uint8_t typ, uint32_t id, const std::string&) -> std::string {
            if (typ == sftp::OPENDIR) return paket(102, u32(id) + str("h1"));
            if (typ == sftp::CLOSE) {
                zavrety = true;
                return stav(id, sftp::FX_OK);
            }
            if (typ != sftp::READDIR) return stav(id, sftp::FX_OP_UNSUPPORTED);
            const size_t i = citani++;
            return i < p.odpovede.size() ? p.odpovede[i](id) : stav(id, EOF_);
        });
        auto k = KlientSftp::zacni(srv.prud(), 2s);
        ASSERT_TRUE(k.ok()) << k.chyba();
        std::string polozky;
        auto r = (*k)->citaj_priecinok("/d", [&](std::string_view meno, std::string_view, const AtributySftp&) {
            polozky += (polozky.empty() ? "" : ",") + std::string(meno);
        });
        if (p.chyba.empty()) {
            ASSERT_TRUE(r.ok()) << r.chyba();
            EXPECT_EQ(polozky, p.polozky);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.chyba(), p.chyba);
        }
        // The handle is closed either way, and the session stays usable.
        EXPECT_FALSE((*k)->pokazeny());
        for (int i = 0; i < 100 && !zavrety; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(zavrety);
    }
}

TEST(KlientSftp, CasovyLimitAOneskorenaOdpoved) {
    std::atomic<int> poradie{0};
    std::string odlozena;
    SkriptovanyServer srv(VERZIA3, [&](uint8_t, uint32_t id, const std::string&) {
        if (poradie++ == 0) {
            odlozena = paket(104, u32(id) + u32(1) + str("/stara") + str("") + u32(0));
            return std::string();  // no answer in time
        }
        // the late answer comes first, then the one asked for
        return odlozena + paket(104, u32(id) + u32(1) + str("/nova") + str("") + u32(0));
    });
    auto k = KlientSftp::zacni(srv.prud(), 2s);
    ASSERT_TRUE(k.ok());
    (*k)->nastav_casovy_limit(200ms);
    auto r = (*k)->realpath(".");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), "Timeout");
    (*k)->nastav_casovy_limit(2s);
    auto r2 = (*k)->realpath(".");
    ASSERT_TRUE(r2.ok()) << r2.chyba();
    EXPECT_EQ(*r2, "/nova");
}

TEST(KlientSftp, CitanieKratkymiOdpovedami) {
    std::string subor(100000, '\0');
    for (size_t i = 0; i < subor.size(); ++i) subor[i] = char(i * 7 + i / 256);
    struct Pripad {
        size_t najviac;  // the most the server sends per READ
        bool dlhsie;     // answers with more than asked
    };
    for (auto p : {Pripad{1000, false}, Pripad{32768, false}, Pripad{7, false}, Pripad{32768, true}}) {
        SCOPED_TRACE(p.najviac);
        // How often the server sent each byte: a short reply is followed by a request for its
        // tail only, and the read-ahead already out is kept, so no byte travels twice.
        std::mutex poslane_zamok;
        std::vector<uint8_t> poslane(subor.size(), 0);
        SkriptovanyServer srv(VERZIA3, [&](uint8_t typ, uint32_t id, const std::string& telo) -> std::string {
            if (typ == sftp::OPEN) return paket(102, u32(id) + str("H"));
            if (typ == sftp::CLOSE) return stav(id, 0);
            if (typ != sftp::READ) return stav(id, 8);
            const auto [od, dlzka] = ziadost_citania(telo);
            if (od >= subor.size()) return stav(id, 1, "EOF");
            size_t n = std::min<size_t>({dlzka, p.najviac, subor.size() - size_t(od)});
            if (p.dlhsie) n = dlzka + 1;
            {
                std::lock_guard z(poslane_zamok);
                for (size_t i = size_t(od); i < std::min(size_t(od) + n, subor.size()); ++i)
                    poslane[i] = uint8_t(std::min(poslane[i] + 1, 9));
            }
            return paket(103, u32(id) + str(subor.substr(size_t(od), n)));
        });
        auto spat = precitaj_cely(srv, 50000);
        if (p.dlhsie) {
            ASSERT_FALSE(spat.ok());
            EXPECT_EQ(spat.chyba(), "Bad message: malformed data");
        } else {
            ASSERT_TRUE(spat.ok()) << spat.chyba();
            EXPECT_EQ(*spat, subor);
            std::lock_guard z(poslane_zamok);
            EXPECT_EQ(*std::max_element(poslane.begin(), poslane.end()), 1) << "a byte sent twice";
        }
    }
}

// The size the server gives (FSTAT, sent with the first reads) ends a download at a short
// reply that reaches it, with no request after the end to prove it; a size that can't be had,
// or one the data doesn't reach, leaves the proof to the request for the tail.
TEST(KlientSftp, KoniecCitaniaPodlaVelkosti) {
    struct Pripad {
        const char* nazov;
        size_t dlzka;                        // of the file
        size_t najviac;                      // the most the server sends per READ
        std::optional<uint64_t> velkost;     // FSTAT's answer; none: the server refuses FSTAT
        bool ziadost_za_koncom;              // a READ at the file's end is expected
    };
    const Pripad pripady[] = {
        {"small file, size known", 18000, 1 << 20, 18000, false},
        {"small file, no FSTAT", 18000, 1 << 20, std::nullopt, true},
        {"short replies mid-file", 18000, 1000, 18000, false},
        {"file grew after FSTAT", 18000, 1 << 20, 12000, true},
        {"file shrank after FSTAT", 18000, 1 << 20, 30000, true},
        {"empty file", 0, 1 << 20, 0, true},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        std::string subor(p.dlzka, '\0');
        for (size_t i = 0; i < subor.size(); ++i) subor[i] = char(i * 13 + i / 256);
        std::mutex m;
        bool za_koncom = false;
        SkriptovanyServer srv(VERZIA3, [&](uint8_t typ, uint32_t id, const std::string& telo) -> std::string {
            if (typ == sftp::OPEN) return paket(102, u32(id) + str("H"));
            if (typ == sftp::CLOSE) return stav(id, 0);
            if (typ == sftp::FSTAT)
                return p.velkost ? paket(105, u32(id) + u32(sftp::ATTR_SIZE) + u64(*p.velkost)) : stav(id, 8);
            if (typ != sftp::READ) return stav(id, 8);
            const auto [od, dlzka] = ziadost_citania(telo);
            std::lock_guard z(m);
            if (od == subor.size()) za_koncom = true;
            if (od >= subor.size()) return stav(id, 1, "EOF");
            size_t n = std::min<size_t>({dlzka, p.najviac, subor.size() - size_t(od)});
            return paket(103, u32(id) + str(subor.substr(size_t(od), n)));
        });
        auto spat = precitaj_cely(srv, 65536);
        ASSERT_TRUE(spat.ok()) << spat.chyba();
        EXPECT_EQ(*spat, subor);
        std::lock_guard z(m);
        EXPECT_EQ(za_koncom, p.ziadost_za_koncom);
    }
}

TEST(KlientSftp, ZapisOdmietnutyNeskorsimHlasenim) {
    // The third write request is refused; the error surfaces at a later write or at the shut-down.
    std::atomic<int> zapisy{0};
    SkriptovanyServer srv(paket(2, u32(3) + str("limits@openssh.com") + str("1")),
                          [&](uint8_t typ, uint32_t id, const std::string& telo) -> std::string {
                              if (typ == sftp::EXTENDED)  // limits: packet, read, write, handles
                                  return paket(201, u32(id) + u64(34000) + u64(1000) + u64(1000) + u64(0));
                              if (typ == sftp::OPEN) return paket(102, u32(id) + str("H"));
                              if (typ == sftp::WRITE) {
                                  EXPECT_LE(telo.size(), 4 + 1 + 8 + 4 + 1000u);
                                  bool odmietni = ++zapisy == 3;
                                  return stav(id, odmietni ? 4 : 0, odmietni ? "disk full" : "");
                              }
                              return stav(id, 0);
                          });
    auto k = KlientSftp::zacni(srv.prud(), 2s);
    ASSERT_TRUE(k.ok()) << k.chyba();
    EXPECT_EQ((*k)->dlzka_zapisu(), 1000u);
    auto f = (*k)->otvor("/f", sftp::PF_WRITE | sftp::PF_CREAT);
    ASSERT_TRUE(f.ok());
    std::string data(5500, 'x');
    auto z = (*f)->zapis(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    auto d = (*f)->dokonci();
    EXPECT_TRUE(!z.ok() || !d.ok());
    EXPECT_EQ(z.ok() ? d.chyba() : z.chyba(), "disk full");
    EXPECT_EQ(zapisy.load(), 6);
}

TEST(KlientSftp, ZatvorenieSVelkostouVJednomKole) {
    // The server answers nothing before the CLOSE has arrived: a client that waited for the
    // writes' answers before sending FSTAT and CLOSE would run into its time-out.
    struct Pripad {
        const char* nazov;
        uint32_t zapis_kod;  // status of the second write
        std::string (*velkost)(uint32_t id);
        uint32_t zatvorenie_kod;
        std::optional<uint64_t> cakana_velkost;
        const char* cakana_chyba;  // empty: success
    };
    const Pripad pripady[] = {
        {"size", 0, [](uint32_t id) { return paket(105, u32(id) + u32(sftp::ATTR_SIZE) + u64(2500)); }, 0, 2500, ""},
        {"no FSTAT", 0, [](uint32_t id) { return stav(id, 8); }, 0, std::nullopt, ""},
        {"no size attribute", 0, [](uint32_t id) { return paket(105, u32(id) + u32(0)); }, 0, std::nullopt, ""},
        {"write refused", 4, [](uint32_t id) { return stav(id, 2, "gone"); }, 0, std::nullopt, "disk full"},
        {"close refused", 0, [](uint32_t id) { return paket(105, u32(id) + u32(sftp::ATTR_SIZE) + u64(2500)); }, 4,
         std::nullopt, "Failure"},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        std::mutex m;
        std::vector<uint8_t> poradie;
        std::string zadrzane;
        int zapisy = 0;
        SkriptovanyServer srv(paket(2, u32(3) + str("limits@openssh.com") + str("1")),
                              [&](uint8_t typ, uint32_t id, const std::string&) -> std::string {
                                  std::lock_guard z(m);
                                  if (typ == sftp::EXTENDED)
                                      return paket(201, u32(id) + u64(34000) + u64(1000) + u64(1000) + u64(0));
                                  if (typ == sftp::OPEN) return paket(102, u32(id) + str("H"));
                                  poradie.push_back(typ);
                                  if (typ == sftp::WRITE) {
                                      const bool odmietni = ++zapisy == 2 && p.zapis_kod != 0;
                                      zadrzane += stav(id, odmietni ? p.zapis_kod : 0, odmietni ? "disk full" : "");
                                  } else if (typ == sftp::FSTAT) {
                                      zadrzane += p.velkost(id);
                                  } else if (typ == sftp::CLOSE) {
                                      return std::exchange(zadrzane, {}) + stav(id, p.zatvorenie_kod);
                                  }
                                  return {};
                              });
        auto k = KlientSftp::zacni(srv.prud(), 2s);
        ASSERT_TRUE(k.ok()) << k.chyba();
        (*k)->nastav_casovy_limit(2s);
        auto f = (*k)->otvor("/f", sftp::PF_WRITE | sftp::PF_CREAT);
        ASSERT_TRUE(f.ok());
        std::string data(2500, 'x');
        ASSERT_TRUE((*f)->zapis(reinterpret_cast<const uint8_t*>(data.data()), data.size()).ok());
        auto v = (*f)->dokonci_s_velkostou();
        if (*p.cakana_chyba) {
            ASSERT_FALSE(v.ok());
            EXPECT_EQ(v.chyba(), p.cakana_chyba);
        } else {
            ASSERT_TRUE(v.ok()) << v.chyba();
            EXPECT_EQ(*v, p.cakana_velkost);
        }
        std::lock_guard z(m);
        EXPECT_EQ(poradie, (std::vector<uint8_t>{sftp::WRITE, sftp::WRITE, sftp::WRITE, sftp::FSTAT, sftp::CLOSE}));
    }
}

// A read reply that stalls halfway through its data: the read fails with "Timeout", and the
// rest of that reply, when it comes, is dropped before the next answer is taken.
TEST(KlientSftp, CasovyLimitUprostredDat) {
    const std::string data(30000, 'd');
    std::string zvysok;
    SkriptovanyServer srv(VERZIA3, [&](uint8_t typ, uint32_t id, const std::string&) -> std::string {
        if (typ == sftp::OPEN) return paket(102, u32(id) + str("H"));
        if (typ == sftp::READ) {
            if (!zvysok.empty()) return {};  // the rest of the read-ahead goes unanswered
            std::string p = paket(103, u32(id) + str(data));
            zvysok = p.substr(10000);
            return p.substr(0, 10000);
        }
        if (typ == sftp::REALPATH) return zvysok + paket(104, u32(id) + u32(1) + str("/dalej") + str("") + u32(0));
        return stav(id, 0);
    });
    auto k = KlientSftp::zacni(srv.prud(), 2s);
    ASSERT_TRUE(k.ok());
    auto f = (*k)->otvor("/f", sftp::PF_READ);
    ASSERT_TRUE(f.ok()) << f.chyba();
    (*k)->nastav_casovy_limit(300ms);
    std::vector<uint8_t> buf(65536);
    auto n = (*f)->citaj(buf.data(), buf.size());
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.chyba(), "Timeout");
    (*k)->nastav_casovy_limit(2s);
    auto r = (*k)->realpath(".");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ(*r, "/dalej");
    EXPECT_FALSE((*k)->pokazeny());
}

// The requests a scripted server saw, in the order they came: each as its type and its first
// string (a path or a handle).
class Poradie {
public:
    // Records a request; its first string.
    std::string zaznamenaj(uint8_t typ, const std::string& telo) {
        CitacSpravy c(telo);
        std::string meno;
        c.retazec(meno);
        std::lock_guard z(m_);
        v_.push_back(std::to_string(typ) + " " + meno);
        return meno;
    }
    std::vector<std::string> zoznam() {
        std::lock_guard z(m_);
        return v_;
    }

private:
    std::mutex m_;
    std::vector<std::string> v_;
};

// An OPEN sent ahead goes out with the next file's requests and is never sent twice: the
// `otvor` that follows takes its answer, a refusal included. One given up closes the handle
// it brought.
TEST(KlientSftp, OtvorenieVopred) {
    Poradie poradie;
    SkriptovanyServer srv(VERZIA3, [&](uint8_t typ, uint32_t id, const std::string& telo) -> std::string {
        const std::string meno = poradie.zaznamenaj(typ, telo);
        switch (typ) {
        case sftp::OPEN: return meno == "/zakazany" ? stav(id, sftp::FX_PERMISSION_DENIED) : paket(102, u32(id) + str(meno));
        case sftp::FSTAT: return paket(105, u32(id) + u32(sftp::ATTR_SIZE) + u64(3));
        default: return stav(id, 0);
        }
    });
    auto k = KlientSftp::zacni(srv.prud(), 2s);
    ASSERT_TRUE(k.ok()) << k.chyba();
    (*k)->nastav_casovy_limit(2s);
    const uint32_t priznaky = sftp::PF_WRITE | sftp::PF_CREAT | sftp::PF_TRUNC;
    auto zapis_cely = [](SuborSftp& f) {
        ASSERT_TRUE(f.zapis(reinterpret_cast<const uint8_t*>("abc"), 3).ok());
        auto v = f.dokonci_s_velkostou();
        ASSERT_TRUE(v.ok()) << v.chyba();
        EXPECT_EQ(*v, std::optional<uint64_t>(3));
    };

    auto a = (*k)->otvor("/a", priznaky);
    ASSERT_TRUE(a.ok()) << a.chyba();
    EXPECT_TRUE((*k)->otvor_vopred("/b", priznaky));
    EXPECT_TRUE((*k)->otvor_vopred("/zakazany", priznaky));
    zapis_cely(**a);
    auto b = (*k)->otvor("/b", priznaky);
    ASSERT_TRUE(b.ok()) << b.chyba();
    zapis_cely(**b);
    auto zakazany = (*k)->otvor("/zakazany", priznaky);
    ASSERT_FALSE(zakazany.ok());
    EXPECT_EQ(zakazany.chyba(), "Permission denied");
    EXPECT_TRUE((*k)->otvor_vopred("/c", priznaky));
    (*k)->zrus_vopred("/c");
    // One more request: every earlier one has reached the server once it is answered.
    auto d = (*k)->otvor("/d", priznaky);
    ASSERT_TRUE(d.ok());

    EXPECT_EQ(poradie.zoznam(), (std::vector<std::string>{"3 /a", "3 /b", "3 /zakazany", "6 /a", "8 /a", "4 /a", "6 /b", "8 /b",
                                                 "4 /b", "3 /c", "4 /c", "3 /d"}));
}

// An OPEN whose answer comes after its time-out (sent ahead and taken, sent ahead and given up,
// or sent plainly): the handle it brings is closed once it comes, and the session goes on.
TEST(KlientSftp, NeskoraOdpovedNaOtvorenieSaZavrie) {
    enum class Ako { vopred_vzate, vopred_zrusene, priamo };
    const std::pair<const char*, Ako> pripady[] = {
        {"sent ahead, taken", Ako::vopred_vzate},
        {"sent ahead, given up", Ako::vopred_zrusene},
        {"sent plainly", Ako::priamo},
    };
    for (const auto& [nazov, ako] : pripady) {
        SCOPED_TRACE(nazov);
        Poradie poradie;
        std::string odlozena;  // the server's thread only
        SkriptovanyServer srv(VERZIA3, [&](uint8_t typ, uint32_t id, const std::string& telo) -> std::string {
            const std::string meno = poradie.zaznamenaj(typ, telo);
            switch (typ) {
            case sftp::OPEN: odlozena = paket(102, u32(id) + str(meno)); return {};
            case sftp::REALPATH:
                return std::exchange(odlozena, std::string()) + paket(104, u32(id) + u32(1) + str("/") + str("") + u32(0));
            default: return stav(id, 0);
            }
        });
        auto k = KlientSftp::zacni(srv.prud(), 2s);
        ASSERT_TRUE(k.ok()) << k.chyba();
        (*k)->nastav_casovy_limit(200ms);
        const uint32_t priznaky = sftp::PF_WRITE | sftp::PF_CREAT | sftp::PF_EXCL;
        if (ako != Ako::priamo) {
            EXPECT_TRUE((*k)->otvor_vopred("/pozde", priznaky));
        }
        if (ako == Ako::vopred_zrusene) {
            EXPECT_TRUE((*k)->zrus_vopred("/pozde"));
        } else {
            auto f = (*k)->otvor("/pozde", priznaky);
            ASSERT_FALSE(f.ok());
            EXPECT_EQ(f.chyba(), "Timeout");
        }
        (*k)->nastav_casovy_limit(2s);
        // The late handle comes with this answer; the next request follows its CLOSE.
        for (int i = 0; i < 2; ++i) {
            auto r = (*k)->realpath(".");
            ASSERT_TRUE(r.ok()) << r.chyba();
        }
        EXPECT_FALSE((*k)->pokazeny());
        EXPECT_EQ(poradie.zoznam(), (std::vector<std::string>{"3 /pozde", "16 .", "4 /pozde", "16 ."}));
    }
}

// A folder upload's order: a file's RENAME, sent once its size is confirmed, goes out with the
// next file's write (that file opened ahead), and its answer is read after that file closed.
// The server answers the RENAME only after that CLOSE: a client that waited for it would stall.
TEST(KlientSftp, PremenovanieVopredIdeSDalsimSuborom) {
    Poradie poradie;
    std::string odpoved_premenovania;  // the server's thread only
    SkriptovanyServer srv(VERZIA3, [&](uint8_t typ, uint32_t id, const std::string& telo) -> std::string {
        const std::string meno = poradie.zaznamenaj(typ, telo);
        switch (typ) {
        case sftp::OPEN: return paket(102, u32(id) + str(meno));
        case sftp::FSTAT: return paket(105, u32(id) + u32(sftp::ATTR_SIZE) + u64(1));
        case sftp::RENAME: odpoved_premenovania = stav(id, 0); return {};
        case sftp::CLOSE: return stav(id, 0) + (meno == "/b.tmp" ? odpoved_premenovania : std::string());
        default: return stav(id, 0);
        }
    });
    auto k = KlientSftp::zacni(srv.prud(), 2s);
    ASSERT_TRUE(k.ok()) << k.chyba();
    const uint32_t priznaky = sftp::PF_WRITE | sftp::PF_CREAT | sftp::PF_TRUNC;
    auto a = (*k)->otvor("/a.tmp", priznaky);
    ASSERT_TRUE(a.ok()) << a.chyba();
    ASSERT_TRUE((*a)->zapis(reinterpret_cast<const uint8_t*>("a"), 1).ok());
    EXPECT_TRUE((*k)->otvor_vopred("/b.tmp", priznaky));
    ASSERT_TRUE((*a)->dokonci_s_velkostou().ok());
    auto premenovanie = (*k)->premenuj_vopred("/a.tmp", "/a");
    ASSERT_TRUE(premenovanie);
    auto b = (*k)->otvor("/b.tmp", priznaky);
    ASSERT_TRUE(b.ok()) << b.chyba();
    ASSERT_TRUE((*b)->zapis(reinterpret_cast<const uint8_t*>("b"), 1).ok());
    ASSERT_TRUE((*b)->dokonci_s_velkostou().ok());
    auto r = premenovanie->stav();
    EXPECT_TRUE(r.ok()) << r.chyba();

    EXPECT_EQ(poradie.zoznam(), (std::vector<std::string>{"3 /a.tmp", "6 /a.tmp", "3 /b.tmp", "8 /a.tmp", "4 /a.tmp",
                                                 "18 /a.tmp", "6 /b.tmp", "8 /b.tmp", "4 /b.tmp"}));
}

// The answer to a RENAME sent ahead: a refusal with its kind; an answer that came before the
// stream broke is still read; none before it is a lost connection; one dropped unread is
// dropped when it comes, and the session goes on.
TEST(KlientSftp, OdpovedVopred) {
    struct Pripad {
        const char* nazov;
        std::string odpoved;  // to the RENAME; "ZAVRI" closes the stream instead
        bool dalsia_ziadost;  // a REALPATH goes before the answer is read; the server closes on it
        bool zahodena;        // dropped unread
        std::string chyba;    // empty: done
        DruhChyby druh;
    };
    const Pripad pripady[] = {
        {"odmietnuté", "odmietni", false, false, "file exists", DruhChyby::odmietnute},
        {"prišla pred stratou", "ok", true, false, "", DruhChyby::ina},
        {"neprišla", "ZAVRI", false, false, "session closed by the server", DruhChyby::strata_spojenia},
        {"zahodená", "ok", false, true, "", DruhChyby::ina},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        SkriptovanyServer srv(VERZIA3, [&](uint8_t typ, uint32_t id, const std::string&) -> std::string {
            if (typ == sftp::REALPATH)
                return p.dalsia_ziadost ? std::string("ZAVRI")
                                        : paket(104, u32(id) + u32(1) + str("/") + str("") + u32(0));
            if (p.odpoved == "odmietni") return stav(id, sftp::FX_FAILURE, "file exists");
            return p.odpoved == "ok" ? stav(id, 0) : p.odpoved;
        });
        auto k = KlientSftp::zacni(srv.prud(), 2s);
        ASSERT_TRUE(k.ok()) << k.chyba();
        auto o = (*k)->premenuj_vopred("/x.tmp", "/x");
        ASSERT_TRUE(o);
        if (p.zahodena) {
            o.reset();
            auto r = (*k)->realpath(".");
            EXPECT_TRUE(r.ok()) << r.chyba();
            EXPECT_FALSE((*k)->pokazeny());
            continue;
        }
        if (p.dalsia_ziadost) {
            EXPECT_FALSE((*k)->realpath(".").ok());
            EXPECT_TRUE((*k)->pokazeny());
        }
        auto r = o->stav();
        if (p.chyba.empty()) {
            EXPECT_TRUE(r.ok()) << r.chyba();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.chyba(), p.chyba);
            EXPECT_EQ(r.chyba_hodnota().druh, p.druh);
        }
    }
}
