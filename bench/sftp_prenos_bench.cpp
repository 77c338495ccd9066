// One SFTP transfer through the session's file objects, chunked as the transfer commands do.
//   sftp_prenos_bench stiahni|nahraj PORT USER PASSWORD REMOTE LOCAL
// Prints "bytes seconds peak-RSS-MiB".
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protokoly/sftp/sftp.h"

using namespace tarvenida;

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s stiahni|nahraj PORT USER PASSWORD REMOTE LOCAL\n", argv[0]);
        return 2;
    }
    std::string smer = argv[1];
    // Connects with a 30-second time limit; any failure prints the error and exits with status 1.
    auto s = pripoj_sftp("127.0.0.1", uint16_t(std::atoi(argv[2])), argv[3], argv[4], std::chrono::seconds(30));
    if (!s) {
        std::fprintf(stderr, "%s\n", s.chyba().c_str());
        return 1;
    }
    // Downloads read 256 KiB at a time into buf.
    const size_t KUS = 262144;
    std::vector<uint8_t> buf(KUS);
    uint64_t spolu = 0;
    auto zaciatok = std::chrono::steady_clock::now();
    if (smer == "stiahni") {
        auto f = otvor_subor_sftp(**s, argv[5], sftp::PF_READ);
        if (!f) return std::fprintf(stderr, "%s\n", f.chyba().c_str()), 1;
        // Request depth to try other levers with; the product's defaults otherwise.
        if (const char* h = std::getenv("TARVENIDA_BENCH_CITANIA")) (*f)->nastav_hlbku(size_t(std::atoi(h)), 1 << 20);
        // O_TRUNC makes a shorter download never leave bytes from an older file behind.
        int fd = ::open(argv[6], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return std::perror(argv[6]), 1;
        for (;;) {
            auto n = (*f)->citaj(buf.data(), buf.size());
            if (!n) return std::fprintf(stderr, "%s\n", n.chyba().c_str()), 1;
            // A zero-length read is the end of the remote file.
            if (*n == 0) break;
            // write may take fewer bytes than asked, so it is repeated until the whole chunk is on
            // disk.
            for (size_t w = 0; w < *n;) {
                ssize_t k = ::write(fd, buf.data() + w, *n - w);
                if (k <= 0) return std::perror("write"), 1;
                w += size_t(k);
            }
            spolu += *n;
        }
        ::close(fd);
    } else {
        auto f = otvor_subor_sftp(**s, argv[5], sftp::PF_WRITE | sftp::PF_CREAT | sftp::PF_TRUNC);
        if (!f) return std::fprintf(stderr, "%s\n", f.chyba().c_str()), 1;
        // Without TARVENIDA_BENCH_ZAPISY the file keeps its default depth; with it, the depth is
        // 16 and the second value comes from the variable.
        if (const char* h = std::getenv("TARVENIDA_BENCH_ZAPISY")) (*f)->nastav_hlbku(16, size_t(std::atol(h)));
        int fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::perror(argv[6]), 1;
        // Upload reads use the chunk size that kus_zapisu gives for 256 KiB, not KUS itself.
        buf.resize((*s)->klient->kus_zapisu(KUS));
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0) return std::perror("read"), 1;
            if (n == 0) break;
            auto z = (*f)->zapis(buf.data(), size_t(n));
            if (!z) return std::fprintf(stderr, "%s\n", z.chyba().c_str()), 1;
            spolu += uint64_t(n);
        }
        ::close(fd);
        // The upload succeeds only once dokonci does, and its time is included in the measurement.
        auto d = (*f)->dokonci();
        if (!d) return std::fprintf(stderr, "%s\n", d.chyba().c_str()), 1;
    }
    double sek = std::chrono::duration<double>(std::chrono::steady_clock::now() - zaciatok).count();
    zavri_sftp(std::move(*s));
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives whole MiB of the process's lifetime
    // peak, not growth during the transfer.
    std::printf("%llu %.3f %ld\n", (unsigned long long)spolu, sek, r.ru_maxrss / 1024);
    return 0;
}
