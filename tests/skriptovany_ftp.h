// A scripted FTP server on 127.0.0.1 for what real servers never send: odd and multi-line
// replies, 421, stalls, hostile PASV addresses, cut connections, DOS and MLSx listings.
// The script is a function that talks to one client; every command line it reads is kept.
// All waits are bounded, so a test whose client misbehaves cannot hang.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvenida::test {

class SkriptovanyFtp {
public:
    class Klient {
    public:
        // Sends raw bytes (the script writes its own line ends).
        void posli(const std::string& s) const { (void)::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
        // The next command line without its line end; "" when the client closed or stayed
        // silent for `sekundy`.
        std::string prikaz(int sekundy = 10) {
            for (;;) {
                size_t k = buf_.find("\r\n");
                if (k != std::string::npos) {
                    std::string r = buf_.substr(0, k);
                    buf_.erase(0, k + 2);
                    server_->zaznamenaj(r);
                    return r;
                }
                char b[4096];
                ssize_t n = citaj(fd_, b, sizeof b, sekundy);
                if (n <= 0) return {};
                buf_.append(b, size_t(n));
            }
        }
        // Answers commands with `odpoved` until `koniec` arrives (not answered) or the client leaves.
        std::string odpovedaj_kym(const std::string& koniec, const std::string& odpoved = "200 OK\r\n") {
            for (;;) {
                std::string p = prikaz();
                if (p.empty() || p.rfind(koniec, 0) == 0) return p;
                posli(odpoved);
            }
        }
        // The usual login: greeting, then USER/PASS/TYPE answered.
        void prihlas() {
            posli("220 skript\r\n");
            prikaz();
            posli("331 heslo\r\n");
            prikaz();
            posli("230 ok\r\n");
            prikaz();
            posli("200 typ\r\n");
        }
        // Answers a client entering a folder to list it: "FEAT" (asked once per session,
        // before its first listing) with no features, "PWD" (asked once per session, when
        // `pwd`) with the start folder "/", then "CWD" with 250.
        void vstup(bool pwd = true) {
            if (pwd) {
                if (prikaz() == "FEAT") {
                    posli("211 End\r\n");
                    prikaz();
                }
                posli("257 \"/\" is the current directory\r\n");
            }
            prikaz();
            posli("250 ok\r\n");
        }
        // Opens a passive listener on a free port of 127.0.0.1; gives it and the port.
        static std::pair<int, unsigned> pasivny_posluchac() {
            int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
            (void)::listen(l, 1);
            socklen_t d = sizeof a;
            ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &d);
            return {l, ntohs(a.sin_port)};
        }
        // Opens a passive listener and answers PASV naming `adresa` (h1,h2,h3,h4) and its port.
        int pasv(const std::string& adresa = "127,0,0,1") {
            const auto [l, port] = pasivny_posluchac();
            posli("227 Entering Passive Mode (" + adresa + "," + std::to_string(port / 256) + "," +
                  std::to_string(port % 256) + ").\r\n");
            return l;
        }
        // Accepts the data connection on a passive listener (and closes the listener).
        int prijmi(int listener) {
            pollfd p{listener, POLLIN, 0};
            int fd = ::poll(&p, 1, 10'000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            ::close(listener);
            return fd;
        }
        // Waits until the client closes the control connection (at most `sekundy`).
        void cakaj_na_koniec(int sekundy = 10) {
            char b[256];
            while (citaj(fd_, b, sizeof b, sekundy) > 0) {}
        }
        // Reads and drops what arrives on `fd` until the peer closes it (at most `sekundy`).
        static void cakaj_na_zatvorenie(int fd, int sekundy = 10) {
            char b[4096];
            while (citaj(fd, b, sizeof b, sekundy) > 0) {}
        }
        int fd() const { return fd_; }

    private:
        friend class SkriptovanyFtp;
        static ssize_t citaj(int fd, char* b, size_t n, int sekundy) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, sekundy * 1000) != 1) return -1;
            return ::recv(fd, b, n, 0);
        }
        int fd_ = -1;
        SkriptovanyFtp* server_ = nullptr;
        std::string buf_;
    };

    // Runs `skript` for each of the next `klienti` connections, one after the other.
    explicit SkriptovanyFtp(std::function<void(Klient&)> skript, int klienti = 1) {
        l_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int jedna = 1;
        ::setsockopt(l_, SOL_SOCKET, SO_REUSEADDR, &jedna, sizeof jedna);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::bind(l_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        (void)::listen(l_, 4);
        socklen_t d = sizeof a;
        ::getsockname(l_, reinterpret_cast<sockaddr*>(&a), &d);
        port_ = ntohs(a.sin_port);
        vlakno_ = std::thread([this, skript = std::move(skript), klienti] {
            for (int i = 0; i < klienti; ++i) {
                pollfd p{l_, POLLIN, 0};
                if (::poll(&p, 1, 15'000) != 1) return;
                Klient k;
                k.fd_ = ::accept4(l_, nullptr, nullptr, SOCK_CLOEXEC);
                k.server_ = this;
                if (k.fd_ < 0) return;
                skript(k);
                ::close(k.fd_);
            }
        });
    }
    ~SkriptovanyFtp() {
        if (vlakno_.joinable()) vlakno_.join();
        ::close(l_);
    }
    uint16_t port() const { return port_; }
    // Every command line received so far.
    std::vector<std::string> prikazy() {
        std::lock_guard z(m_);
        return prikazy_;
    }
    // Waits for the script to end, then returns the command lines.
    std::vector<std::string> dokonci() {
        if (vlakno_.joinable()) vlakno_.join();
        return prikazy();
    }

private:
    void zaznamenaj(const std::string& r) {
        std::lock_guard z(m_);
        prikazy_.push_back(r);
    }
    int l_ = -1;
    uint16_t port_ = 0;
    std::thread vlakno_;
    std::mutex m_;
    std::vector<std::string> prikazy_;
};

}  // namespace tarvenida::test
