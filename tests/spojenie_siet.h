// Network helpers of the connection-manager tests: the real servers from the peer scripts,
// ending one server-side session, counting connections, and a listener that never answers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protokoly/ftp/ftp.h"
#include "pomocky.h"
#include "protokoly/sftp/sftp.h"
#include "spojenia/spojenie.h"

namespace tarvenida::test {

// One login of a real test server, read from the peer scripts' variables.
struct TestServer {
    std::string protokol;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string pouzivatel;
    std::string heslo;
    std::string chyba;  // a variable is missing: the test fails with this

    Prihlasenie prihlasenie(std::optional<std::string> h = std::nullopt) const {
        return {protokol, host, port, pouzivatel, h ? h : std::optional<std::string>(heslo), std::nullopt};
    }
    KlucPrihlasenia kluc() const { return {protokol, host, pouzivatel, port}; }
};

inline TestServer test_server(const std::string& protokol, const char* port, const char* pouzivatel, const char* heslo) {
    TestServer s;
    s.protokol = protokol;
    for (const char* m : {port, pouzivatel, heslo})
        if (premenna_prostredia(m).empty()) s.chyba += std::string(m) + " is not set (start the peer scripts); ";
    if (!s.chyba.empty()) return s;
    s.port = uint16_t(std::stoi(premenna_prostredia(port)));
    s.pouzivatel = premenna_prostredia(pouzivatel);
    s.heslo = premenna_prostredia(heslo);
    return s;
}

inline std::string prikaz(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

// The server-side processes of every connection the process `klient` (this test process by
// default) holds to `port` (only those: other tests may use the same server meanwhile).
inline std::set<pid_t> procesy_relacii(uint16_t port, pid_t klient = getpid()) {
    const std::string p = std::to_string(port);
    const std::string ja = "pid=" + std::to_string(klient) + ",";
    std::set<std::string> moje_porty;
    std::regex riadok(R"(^\s*\d+\s+\d+\s+\S+:(\d+)\s+\S+:(\d+)\s*(.*)$)");
    std::smatch m;
    auto riadky = [](const std::string& vystup) {
        std::vector<std::string> v;
        for (size_t a = 0, b; a < vystup.size(); a = b + 1) {
            b = vystup.find('\n', a);
            if (b == std::string::npos) b = vystup.size();
            v.push_back(vystup.substr(a, b - a));
        }
        return v;
    };
    for (const std::string& r : riadky(prikaz("ss -tnpH state established '( dport = :" + p + " )'")))
        if (std::regex_match(r, m, riadok) && m[3].str().find(ja) != std::string::npos) moje_porty.insert(m[1]);
    std::set<pid_t> procesy;
    std::regex pid_re(R"(pid=(\d+))");
    for (const std::string& r : riadky(prikaz("ss -tnpH state established '( sport = :" + p + " )'"))) {
        if (!std::regex_match(r, m, riadok) || !moje_porty.count(m[2])) continue;
        std::string zoznam = m[3];
        for (std::sregex_iterator it(zoznam.begin(), zoznam.end(), pid_re), e; it != e; ++it)
            procesy.insert(pid_t(std::stoi((*it)[1])));
    }
    return procesy;
}

// Kills those processes and waits until they are gone; answers how many there were.
inline size_t zabi_relacie(uint16_t port, pid_t klient = getpid()) {
    std::set<pid_t> obete = procesy_relacii(port, klient);
    // All stopped first: a session process that saw its partner die could still write a last
    // plain-text complaint into a TLS stream, which is not how a lost connection looks.
    for (pid_t o : obete) kill(o, SIGSTOP);
    for (pid_t o : obete) kill(o, SIGKILL);
    // Gone, or a zombie its server has not reaped yet.
    auto zije = [](pid_t o) {
        std::string stat;
        if (FILE* f = std::fopen(("/proc/" + std::to_string(o) + "/stat").c_str(), "r")) {
            char buf[512];
            size_t n = std::fread(buf, 1, sizeof buf, f);
            stat.assign(buf, n);
            std::fclose(f);
        }
        size_t z = stat.rfind(')');
        return z != std::string::npos && z + 2 < stat.size() && stat[z + 2] != 'Z';
    };
    for (pid_t o : obete)
        for (int i = 0; i < 500 && zije(o); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return obete.size();
}

// Stops them (the server hangs); `pokracuj` lets them go on.
inline std::set<pid_t> zastav_relacie(uint16_t port) {
    std::set<pid_t> p = procesy_relacii(port);
    for (pid_t o : p) kill(o, SIGSTOP);
    return p;
}
inline void pokracuj(const std::set<pid_t>& p) {
    for (pid_t o : p) kill(o, SIGCONT);
}

// The start folder, as any request of a command would ask it.
inline Vysledok<std::string> pracovny_priecinok(VzdialeneSedenie& s) { return s.pracovny_priecinok(); }

// A request the server refuses in the ordinary way.
inline Vysledok<void> zmaz_neexistujuci(VzdialeneSedenie& s) {
    return s.zmaz_subor("/neexistuje-" + std::to_string(getpid()));
}

inline int pocuvaj(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) || listen(fd, 16) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l))
        throw std::runtime_error("listen");
    *port = ntohs(a.sin_port);
    return fd;
}

// Forwards connections on a port of its own to a real server and counts them: the test
// sees whether an attempt reached the network.
class PocitadloSpojeni {
public:
    explicit PocitadloSpojeni(uint16_t ciel) : ciel_(ciel) {
        lfd_ = pocuvaj(&port_);
        if (pipe(stop_)) throw std::runtime_error("pipe");
        vlakno_ = std::thread([this] { bez(); });
    }
    ~PocitadloSpojeni() {
        (void)!write(stop_[1], "x", 1);
        vlakno_.join();
        for (auto& [a, b] : pary_) close(a), close(b);
        close(lfd_);
        close(stop_[0]);
        close(stop_[1]);
    }
    uint16_t port() const { return port_; }
    int pocet() const { return pocet_; }

private:
    void bez() {
        for (;;) {
            std::vector<pollfd> f{{stop_[0], POLLIN, 0}, {lfd_, POLLIN, 0}};
            for (auto& [a, b] : pary_) f.push_back({a, POLLIN, 0}), f.push_back({b, POLLIN, 0});
            if (poll(f.data(), f.size(), -1) < 0) continue;
            if (f[0].revents) return;
            std::vector<size_t> zavriet;
            for (size_t i = 0; i < pary_.size(); ++i) {
                for (int strana = 0; strana < 2; ++strana) {
                    const pollfd& pf = f[2 + 2 * i + strana];
                    if (!pf.revents) continue;
                    int z = strana ? pary_[i].second : pary_[i].first, d = strana ? pary_[i].first : pary_[i].second;
                    char buf[65536];
                    ssize_t n = read(z, buf, sizeof buf);
                    if (n <= 0 || write(d, buf, size_t(n)) != n) {
                        zavriet.push_back(i);
                        break;
                    }
                }
            }
            for (auto it = zavriet.rbegin(); it != zavriet.rend(); ++it) {
                close(pary_[*it].first);
                close(pary_[*it].second);
                pary_.erase(pary_.begin() + long(*it));
            }
            if (f[1].revents & POLLIN) {
                int k = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (k >= 0) {
                    ++pocet_;
                    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    a.sin_port = htons(ciel_);
                    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pary_.emplace_back(k, s);
                    else close(k), close(s);
                }
            }
        }
    }
    uint16_t ciel_;
    uint16_t port_ = 0;
    int lfd_ = -1;
    int stop_[2]{-1, -1};
    std::atomic<int> pocet_{0};
    std::vector<std::pair<int, int>> pary_;
    std::thread vlakno_;
};

// Listens on several ports, accepts connections and never says a word; keeps the order in
// which connections came and went. Stands for servers that hang in their greeting or
// handshake. One thread watches every port, and a pass handles departures before arrivals,
// so the order it keeps is the order things happened.
class NemyServer {
public:
    struct Udalost {
        size_t server;  // which port
        bool prichod;   // came (true) or went
        bool operator==(const Udalost&) const = default;
    };
    explicit NemyServer(size_t portov) {
        for (size_t i = 0; i < portov; ++i) {
            uint16_t p;
            lfd_.push_back(pocuvaj(&p));
            porty_.push_back(p);
        }
        if (pipe(stop_)) throw std::runtime_error("pipe");
        vlakno_ = std::thread([this] { bez(); });
    }
    ~NemyServer() {
        (void)!write(stop_[1], "x", 1);
        vlakno_.join();
        for (auto& [k, i] : klienti_) close(k);
        for (int l : lfd_) close(l);
        close(stop_[0]);
        close(stop_[1]);
    }
    uint16_t port(size_t i) const { return porty_[i]; }
    std::vector<Udalost> denik() {
        std::lock_guard z(m_);
        return denik_;
    }

private:
    void bez() {
        for (;;) {
            std::vector<pollfd> f{{stop_[0], POLLIN, 0}};
            for (int l : lfd_) f.push_back({l, POLLIN, 0});
            for (auto& [k, i] : klienti_) f.push_back({k, POLLIN, 0});
            if (poll(f.data(), f.size(), -1) < 0) continue;
            if (f[0].revents) return;
            const size_t prvy_klient = 1 + lfd_.size();
            for (size_t j = klienti_.size(); j-- > 0;) {
                if (!f[prvy_klient + j].revents) continue;
                char buf[4096];
                if (read(klienti_[j].first, buf, sizeof buf) > 0) continue;
                std::lock_guard z(m_);
                denik_.push_back({klienti_[j].second, false});
                close(klienti_[j].first);
                klienti_.erase(klienti_.begin() + long(j));
            }
            for (size_t i = 0; i < lfd_.size(); ++i) {
                if (!(f[1 + i].revents & POLLIN)) continue;
                int k = accept4(lfd_[i], nullptr, nullptr, SOCK_CLOEXEC);
                if (k < 0) continue;
                klienti_.emplace_back(k, i);
                std::lock_guard z(m_);
                denik_.push_back({i, true});
            }
        }
    }
    std::vector<int> lfd_;
    std::vector<uint16_t> porty_;
    int stop_[2]{-1, -1};
    std::vector<std::pair<int, size_t>> klienti_;
    std::mutex m_;
    std::vector<Udalost> denik_;
    std::thread vlakno_;
};

}  // namespace tarvenida::test
