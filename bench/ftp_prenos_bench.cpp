// One FTPS transfer through the session's own data-connection operations, the way the
// transfer engines drive them (65,536-byte chunks): `stiahni` copies a remote file into a
// local one, `nahraj` the other way. Prints the seconds taken and the peak RSS.
//   ftp_prenos_bench stiahni|nahraj PORT USER PASSWORD REMOTE LOCAL   (SSL_CERT_FILE: the server's cert)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protokoly/ftp/ftp.h"

using namespace tarvenida;

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s stiahni|nahraj PORT USER PASSWORD REMOTE LOCAL\n", argv[0]);
        return 2;
    }
    // Any first argument other than "stiahni" takes the upload branch, not only "nahraj".
    const bool stiahni = std::strcmp(argv[1], "stiahni") == 0;
    // The connection always goes to 127.0.0.1. std::stoi throws on a non-numeric port, and the
    // uint16_t cast wraps a port that is too large, so 70000 becomes 4464.
    auto s = pripoj_ftp("127.0.0.1", uint16_t(std::stoi(argv[2])), argv[3], argv[4], true);
    if (!s) {
        std::fprintf(stderr, "%s\n", s.chyba().c_str());
        return 1;
    }
    std::vector<char> buf(65536);
    uint64_t spolu = 0;
    // The clock starts after the login, so the handshake is not part of the timed transfer.
    const auto t0 = std::chrono::steady_clock::now();
    if (stiahni) {
        int fd = ::open(argv[6], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return std::perror(argv[6]), 1;
        auto d = zacni_stahovanie_ftp(**s, argv[5]);
        if (!d) return std::fprintf(stderr, "%s\n", d.chyba().c_str()), 1;
        for (;;) {
            auto n = d->citaj(buf.data(), buf.size());
            if (!n) return std::fprintf(stderr, "%s\n", n.chyba().c_str()), 1;
            // A zero-byte read marks the end of the data stream. `dokonci` is called only after
            // it.
            if (*n == 0) break;
            // A short write is treated as a failure, the same as an error.
            if (::write(fd, buf.data(), *n) != ssize_t(*n)) return std::perror("write"), 1;
            spolu += *n;
        }
        auto k = d->dokonci();
        if (!k) return std::fprintf(stderr, "%s\n", k.chyba().c_str()), 1;
        ::close(fd);
    } else {
        int fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::perror(argv[6]), 1;
        auto d = zacni_nahravanie_ftp(**s, argv[5], false);
        if (!d) return std::fprintf(stderr, "%s\n", d.chyba().c_str()), 1;
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0) return std::perror("read"), 1;
            if (n == 0) break;
            auto z = d->zapis(buf.data(), size_t(n));
            if (!z) return std::fprintf(stderr, "%s\n", z.chyba().c_str()), 1;
            spolu += uint64_t(n);
        }
        auto k = d->dokonci();
        if (!k) return std::fprintf(stderr, "%s\n", k.chyba().c_str()), 1;
        ::close(fd);
    }
    // The time is taken before `zavri_ftp`, so logging out is not counted. The closing `dokonci`
    // call is counted.
    const double sek = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    (void)zavri_ftp(**s);
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    // Prints seconds, bytes and peak RSS. On Linux ru_maxrss is in KiB, so 20480 prints as 20.0
    // MiB.
    std::printf("%.3f %llu %.1f\n", sek, static_cast<unsigned long long>(spolu), double(r.ru_maxrss) / 1024.0);
    return 0;
}
