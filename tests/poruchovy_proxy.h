// A TCP proxy that injects faults between the program and a real server: it forwards every
// connection on a port of its own and, when told, holds a connection's bytes to deliver them
// late (or the server's, never to deliver them; for plain FTP also from a given command on), or lets only a count of bytes through one direction of the next FTP data connection
// and then ends that side cleanly, as a link cut short looks. For FTP it carries the data
// connections too: the port of every 227 reply is rewritten to a listener of its own.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "spojenie_siet.h"

namespace tarvenida::test {

class PoruchovyProxy {
public:
    // `ftp`: the control connection's 227 replies are rewritten and the data goes through here.
    PoruchovyProxy(uint16_t ciel, bool ftp) : ftp_(ftp) {
        if (pipe(stop_)) throw std::runtime_error("pipe");
        int l = pocuvaj(&port_);
        spusti([this, l, ciel] { prijimaj(l, ciel, true); });
    }
    ~PoruchovyProxy() {
        {
            std::lock_guard z(m_);
            koniec_ = true;
        }
        cv_.notify_all();
        (void)!write(stop_[1], "x", 1);
        for (;;) {
            std::thread t;
            {
                std::lock_guard z(m_);
                if (vlakna_.empty()) break;
                t = std::move(vlakna_.back());
                vlakna_.pop_back();
            }
            t.join();
        }
        close(stop_[0]);
        close(stop_[1]);
    }
    uint16_t port() const { return port_; }

    // From now on the bytes the program sends on its newest control connection are held
    // here; once `prah` bytes are held (or it has been quiet for half a second) the program's
    // side is reset, as a link that died, while the server's side stays open. With
    // `k_serveru` false the server's answers are held instead, and dropped with the link:
    // whatever it did for them, the program never hears of it.
    void zadrz(size_t prah, bool k_serveru = true) {
        std::lock_guard z(m_);
        zadrz_prah_ = prah;
        zadrz_k_serveru_ = k_serveru;
        zadrz_spojenie_ = posledne_riadiace_;
    }
    // Plain FTP: once the program sends a command line beginning with `predpona` on a control
    // connection, the server's answers there are held from that command on and dropped with
    // the link, as `zadrz` with `k_serveru` false: the server carries the command out, the
    // program never hears of it. Only the first such command.
    void zadrz_odpoved_na(std::string predpona) {
        std::lock_guard z(m_);
        odpoved_na_ = std::move(predpona);
        odrezane_ = false;
    }
    // Whether a held connection was reset since the last arming by `zadrz_odpoved_na`.
    bool odrezane() {
        std::lock_guard z(m_);
        return odrezane_;
    }
    // Waits until the program's side of the held connection was reset; the bytes held.
    size_t cakaj_na_odrezanie() {
        std::unique_lock z(m_);
        cv_.wait(z, [&] { return odrezane_ || koniec_; });
        return zadrzanych_;
    }
    // The held bytes reach the server late, then its side is closed too.
    void dorucit() {
        std::lock_guard z(m_);
        dorucit_ = true;
        cv_.notify_all();
    }
    // Waits until the held bytes were written to the server.
    void cakaj_na_dorucenie() {
        std::unique_lock z(m_);
        cv_.wait(z, [&] { return dorucene_ || koniec_; });
    }

    // The next data connection that carries more than `n` bytes towards the program (a
    // download, `k_serveru` false) or towards the server (an upload) lets only `n` through, then
    // ends that side; the rest is read and dropped, so the other side ends its transfer as if
    // all had gone. A shorter one before it (a listing) passes whole.
    void skrat_dalsie_data(bool k_serveru, size_t n) {
        std::lock_guard z(m_);
        skratenie_ = Skratenie{k_serveru, n, ++skratenia_};
    }

private:
    struct Skratenie {
        bool k_serveru;
        size_t n;
        int cislo;  // which call armed it: the first connection past the count takes it
    };

    template <class F>
    void spusti(F f) {
        std::lock_guard z(m_);
        vlakna_.emplace_back(std::move(f));
    }

    static int pripoj_na(uint16_t port) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    static void resetuj(int fd) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd);
    }
    static bool zapis_vsetko(int fd, const char* d, size_t n) {
        while (n > 0) {
            ssize_t k = send(fd, d, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            d += k;
            n -= size_t(k);
        }
        return true;
    }

    // Accepts on `l` (every connection for the control port, one for a data port).
    void prijimaj(int l, uint16_t ciel, bool riadiace) {
        for (;;) {
            pollfd f[2] = {{stop_[0], POLLIN, 0}, {l, POLLIN, 0}};
            if (poll(f, 2, -1) < 0) continue;
            if (f[0].revents) break;
            int k = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
            if (k < 0) continue;
            int s = pripoj_na(ciel);
            if (s < 0) {
                close(k);
                continue;
            }
            std::optional<Skratenie> skratenie;
            int cislo;
            {
                std::lock_guard z(m_);
                cislo = ++spojeni_;
                if (riadiace) posledne_riadiace_ = cislo;
                if (!riadiace) skratenie = skratenie_;
            }
            spusti([this, k, s, cislo, riadiace, skratenie] { pres(k, s, cislo, riadiace, skratenie); });
            if (!riadiace) break;
        }
        close(l);
    }

    // A 227 reply with the port of a new listener of ours that leads to the server's port.
    std::string prepis_pasv(const std::string& riadok) {
        static const std::regex pasv(R"(^(227 [^(]*\(\d+,\d+,\d+,\d+,)(\d+),(\d+)(\).*)$)");
        std::smatch m;
        std::string bez_konca = riadok.substr(0, riadok.find_last_not_of("\r\n") + 1);
        if (!std::regex_match(bez_konca, m, pasv)) return riadok;
        const uint16_t ciel = uint16_t(std::stoi(m[2]) * 256 + std::stoi(m[3]));
        uint16_t moj = 0;
        int l = pocuvaj(&moj);
        spusti([this, l, ciel] { prijimaj(l, ciel, false); });
        return m[1].str() + std::to_string(moj >> 8) + "," + std::to_string(moj & 255) + m[4].str() + "\r\n";
    }

    void pres(int klient, int server, int cislo, bool riadiace, std::optional<Skratenie> skratenie) {
        std::string riadky;          // the server's control text not yet forwarded (FTP)
        std::string prikazy;         // the program's control text not yet looked at (FTP)
        std::vector<char> zadrzane;  // the program's bytes held
        size_t pustene[2] = {0, 0};  // [towards the server, towards the program]
        bool otvorene[2] = {true, true};
        bool drzi = false;
        bool k_serveru = true;  // which way the held bytes go
        bool skratene = false;  // this connection took the cut
        auto posledne = std::chrono::steady_clock::now();
        char buf[65536];
        while (otvorene[0] || otvorene[1]) {
            {
                std::lock_guard z(m_);
                if (!drzi && zadrz_spojenie_ == cislo) posledne = std::chrono::steady_clock::now();
                drzi = zadrz_spojenie_ == cislo;
                k_serveru = zadrz_k_serveru_;
                // Enough held, or the program has gone quiet: the link dies now.
                if (drzi && (zadrzane.size() >= zadrz_prah_ ||
                             std::chrono::steady_clock::now() - posledne > std::chrono::milliseconds(500)))
                    break;
            }
            pollfd f[3] = {{stop_[0], POLLIN, 0}, {otvorene[0] ? klient : -1, POLLIN, 0},
                           {otvorene[1] ? server : -1, POLLIN, 0}};
            if (poll(f, 3, drzi ? 100 : -1) < 0) continue;
            if (f[0].revents) break;
            for (int strana = 0; strana < 2; ++strana) {
                if (!f[1 + strana].revents) continue;
                const int z = strana == 0 ? klient : server, d = strana == 0 ? server : klient;
                ssize_t n = read(z, buf, sizeof buf);
                if (n <= 0) {
                    otvorene[strana] = false;
                    shutdown(d, SHUT_WR);
                    continue;
                }
                if (drzi && (strana == 0) == k_serveru) {
                    zadrzane.insert(zadrzane.end(), buf, buf + n);
                    posledne = std::chrono::steady_clock::now();
                    continue;
                }
                if (skratenie && skratenie->k_serveru == (strana == 0) && !skratene &&
                    pustene[strana] + size_t(n) > skratenie->n) {
                    std::lock_guard z(m_);
                    skratene = skratenie_ && skratenie_->cislo == skratenie->cislo;
                    if (skratene) skratenie_.reset();
                }
                if (skratene && skratenie->k_serveru == (strana == 0)) {
                    // Past the count nothing more goes that way, and that side ends.
                    const size_t pustit = std::min(size_t(n), skratenie->n - std::min(skratenie->n, pustene[strana]));
                    if (pustit > 0) zapis_vsetko(d, buf, pustit);
                    pustene[strana] += pustit;
                    if (pustene[strana] >= skratenie->n) shutdown(d, SHUT_WR);
                    continue;
                }
                if (riadiace && ftp_ && strana == 1) {
                    riadky.append(buf, size_t(n));
                    for (size_t e; (e = riadky.find('\n')) != std::string::npos;) {
                        std::string riadok = prepis_pasv(riadky.substr(0, e + 1));
                        riadky.erase(0, e + 1);
                        zapis_vsetko(d, riadok.data(), riadok.size());
                    }
                    continue;
                }
                if (riadiace && ftp_ && strana == 0) {
                    prikazy.append(buf, size_t(n));
                    for (size_t e; (e = prikazy.find('\n')) != std::string::npos; prikazy.erase(0, e + 1)) {
                        std::lock_guard z(m_);
                        if (odpoved_na_.empty() || prikazy.compare(0, odpoved_na_.size(), odpoved_na_) != 0) continue;
                        odpoved_na_.clear();
                        zadrz_spojenie_ = cislo;
                        zadrz_k_serveru_ = false;
                        zadrz_prah_ = SIZE_MAX;
                    }
                }
                pustene[strana] += size_t(n);
                zapis_vsetko(d, buf, size_t(n));
            }
        }
        if (drzi) {
            odrez(klient, server, zadrzane, k_serveru);
            return;
        }
        close(klient);
        close(server);
    }

    // Resets the program's side at once; the program's held bytes reach the server's side,
    // still open, when `dorucit` says so, and that side then stays open until the server ends
    // it. The server's held answers go with the link.
    void odrez(int klient, int server, const std::vector<char>& zadrzane, bool k_serveru) {
        resetuj(klient);
        {
            std::unique_lock z(m_);
            zadrz_spojenie_ = -1;
            zadrzanych_ = zadrzane.size();
            odrezane_ = true;
            cv_.notify_all();
            if (!k_serveru) {
                z.unlock();
                close(server);
                return;
            }
            cv_.wait(z, [&] { return dorucit_ || koniec_; });
        }
        zapis_vsetko(server, zadrzane.data(), zadrzane.size());
        {
            std::lock_guard z(m_);
            dorucene_ = true;
        }
        cv_.notify_all();
        char buf[65536];
        for (;;) {
            pollfd f[2] = {{stop_[0], POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(f, 2, -1) < 0) continue;
            if (f[0].revents || read(server, buf, sizeof buf) <= 0) break;
        }
        close(server);
    }

    bool ftp_;
    uint16_t port_ = 0;
    int stop_[2]{-1, -1};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::thread> vlakna_;
    int spojeni_ = 0;
    int posledne_riadiace_ = 0;
    int zadrz_spojenie_ = -1;
    size_t zadrz_prah_ = 0;
    bool zadrz_k_serveru_ = true;
    size_t zadrzanych_ = 0;
    bool odrezane_ = false, dorucit_ = false, dorucene_ = false, koniec_ = false;
    std::optional<Skratenie> skratenie_;
    int skratenia_ = 0;
    std::string odpoved_na_;
};

}  // namespace tarvenida::test
