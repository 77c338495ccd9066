// For tests and benchmarks: starts tarvenida-testhost on a free port of 127.0.0.1 and
// talks to it. Header-only so any test executable can include "host/testhost.h".
//
//   tarvenida::test::TestHost host({{"HOME", dir}});
//   auto r = host.invoke("lokal_domov", "{}");   // r.status 200 / 400, r.telo the JSON text
//
// The binary is TARVENIDA_TESTHOST when that is set, else tarvenida-testhost beside
// TARVENIDA_BIN (both are built into the build folder's root).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvenida::test {

struct HttpOdpoved {
    int status = 0;
    std::string telo;
    std::string hlavicka;  // the status line and headers as received
};

// One request on a fresh connection; throws on a transport failure.
inline HttpOdpoved http(uint16_t port, const std::string& metoda, const std::string& cesta,
                        const std::string& telo = "") {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        throw std::runtime_error("connect to the test host failed");
    }
    std::string r = metoda + " " + cesta + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                    "Content-Type: application/json\r\nContent-Length: " + std::to_string(telo.size()) + "\r\n\r\n" +
                    telo;
    for (size_t poslane = 0; poslane < r.size();) {
        ssize_t n = ::send(s, r.data() + poslane, r.size() - poslane, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(s);
            throw std::runtime_error("send to the test host failed");
        }
        poslane += size_t(n);
    }
    std::string odpoved;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        odpoved.append(buf, size_t(n));
    }
    ::close(s);
    auto koniec = odpoved.find("\r\n\r\n");
    if (odpoved.size() < 12 || koniec == std::string::npos) throw std::runtime_error("bad reply from the test host");
    return {std::stoi(odpoved.substr(9, 3)), odpoved.substr(koniec + 4), odpoved.substr(0, koniec)};
}

// The host's event stream (GET /events), read until a text shows up (at most 30 s a read).
class OdberUdalosti {
public:
    explicit OdberUdalosti(uint16_t port) {
        s_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{30, 0};
        ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const std::string r = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::send(s_, r.data(), r.size(), MSG_NOSIGNAL) != ssize_t(r.size())) {
            ::close(s_);
            throw std::runtime_error("the test host's event stream did not open");
        }
        // Events posted before the host has registered the stream would be missed.
        if (!cakaj_na(": pripojene\n\n")) {
            ::close(s_);
            throw std::runtime_error("the test host's event stream did not start: " + prijate_);
        }
    }
    ~OdberUdalosti() { ::close(s_); }
    OdberUdalosti(const OdberUdalosti&) = delete;
    OdberUdalosti& operator=(const OdberUdalosti&) = delete;

    // Reads until `text` stands after what the previous call found; false when the stream
    // ends or falls silent first.
    bool cakaj_na(const std::string& text) {
        char buf[4096];
        for (;;) {
            if (auto i = prijate_.find(text, od_); i != std::string::npos) {
                od_ = i + text.size();
                return true;
            }
            ssize_t n = ::recv(s_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            prijate_.append(buf, size_t(n));
        }
    }
    // Everything received, the response's headers included.
    const std::string& prijate() const { return prijate_; }

private:
    int s_ = -1;
    std::string prijate_;
    size_t od_ = 0;
};

class TestHost {
public:
    // `prostredie`: variables set for the host (HOME, TARVENIDA_TEST_TREZOR, ...).
    explicit TestHost(const std::map<std::string, std::string>& prostredie = {}) {
        std::string bin = program();
        int rura[2];
        if (::pipe2(rura, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(rura[1], 1);
            for (const auto& [k, v] : prostredie) ::setenv(k.c_str(), v.c_str(), 1);
            ::execl(bin.c_str(), bin.c_str(), "--port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(rura[1]);
        std::string vystup;
        auto dokedy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (vystup.find('\n') == std::string::npos) {
            int zostava = int(std::chrono::duration_cast<std::chrono::milliseconds>(dokedy -
                                                                                    std::chrono::steady_clock::now())
                                  .count());
            pollfd p{rura[0], POLLIN, 0};
            if (zostava <= 0 || ::poll(&p, 1, zostava) <= 0) break;
            char buf[256];
            ssize_t n = ::read(rura[0], buf, sizeof buf);
            if (n <= 0) break;
            vystup.append(buf, size_t(n));
        }
        ::close(rura[0]);
        if (vystup.rfind("PORT=", 0) != 0) {
            zastav();
            throw std::runtime_error("tarvenida-testhost (" + bin + ") did not start: " + vystup);
        }
        port_ = uint16_t(std::stoi(vystup.substr(5)));
    }
    ~TestHost() { zastav(); }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    HttpOdpoved invoke(const std::string& prikaz, const std::string& argumenty = "{}") const {
        return http(port_, "POST", "/invoke/" + prikaz, argumenty);
    }
    HttpOdpoved posli(const std::string& metoda, const std::string& cesta, const std::string& telo = "") const {
        return http(port_, metoda, cesta, telo);
    }
    // Ends the host as a user ends the application (its exit clean-up runs).
    void zastav() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

    static std::string program() {
        if (const char* p = std::getenv("TARVENIDA_TESTHOST"); p && *p) return p;
#ifdef TARVENIDA_BIN
        return (std::filesystem::path(TARVENIDA_BIN).parent_path() / "tarvenida-testhost").string();
#else
        throw std::runtime_error("set TARVENIDA_TESTHOST to the tarvenida-testhost binary");
#endif
    }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace tarvenida::test
