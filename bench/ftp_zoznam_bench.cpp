// FTP listing parser speed: a generated 100,000-line UNIX listing and a 100,000-line MLSD
// listing, each parsed in a child process of its own so that its peak memory is its own.
// Prints lines per second of CPU time (whole listing: cutting into lines, parsing, sorting)
// and peak RSS.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "protokoly/ftp/ftp_zoznam.h"

namespace {

// CPU time of this thread: on a shared, loaded machine wall time says more about the others.
struct Cpu {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Cpu>;
    // Lets std::chrono arithmetic and duration casts work on per-thread CPU time. A reading of 1 s
    // and 5 ns becomes 1,000,000,005 ns.
    static time_point now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return time_point(duration(int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec));
    }
};

constexpr int RIADKOV = 100'000;
// Every parse call gets this same value as its time argument, so every round and both listings
// parse against one fixed moment.
constexpr int64_t TERAZ = 1710028800;

// One line in three is a directory with an HH:MM time. The rest are files whose names contain
// spaces and which show a year. For example, i=0 gives a directory dated Jan 1 00:00, and i=1
// gives a 37-byte file owned by 1001, dated Feb 2 1991.
std::string unix_zoznam() {
    static const char* const mesiace[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A leading "total" line is followed by CRLF-terminated lines, so the UNIX listing has RIADKOV
    // + 1 lines.
    std::string s = "total 123456\r\n";
    char r[256];
    for (int i = 0; i < RIADKOV; ++i) {
        const char* m = mesiace[i % 12];
        if (i % 3 == 0)
            std::snprintf(r, sizeof r, "drwxr-xr-x    2 user%-4d staff %12d %s %2d %02d:%02d priecinok_%06d\r\n", i % 50,
                          4096, m, 1 + i % 28, i % 24, i % 60, i);
        else
            std::snprintf(r, sizeof r, "-rw-r--r--    1 %-8d %-8d %12d %s %2d  %4d subor s medzerou %06d.txt\r\n",
                          1000 + i % 7, 1000, i * 37, m, 1 + i % 28, 1990 + i % 34, i);
        s += r;
    }
    return s;
}

// One line in three is a directory. File lines carry a size and a modify fact with fractional
// seconds. For example, i=1 gives type=file;size=37;modify=20230202101112.123.
std::string mlsd_zoznam() {
    std::string s;
    char r[256];
    for (int i = 0; i < RIADKOV; ++i) {
        if (i % 3 == 0)
            std::snprintf(r, sizeof r, "type=dir;modify=2023%02d%02d101112;unix.mode=0755;unix.uid=1000; priecinok_%06d\r\n",
                          1 + i % 12, 1 + i % 28, i);
        else
            std::snprintf(r, sizeof r,
                          "type=file;size=%d;modify=2023%02d%02d101112.123;unix.mode=0644;unix.uid=1000;unix.gid=1000; "
                          "subor %06d.txt\r\n",
                          i * 37, 1 + i % 12, 1 + i % 28, i);
        s += r;
    }
    return s;
}

// Each listing runs in a forked child because ru_maxrss for RUSAGE_SELF only ever grows. A single
// process would report the larger listing's peak for both.
void zmeraj(const char* meno, std::string (*generuj)()) {
    pid_t p = fork();
    if (p == 0) {
        // The listing is generated inside the child, so its memory shows up in the "before
        // parsing" figure.
        const std::string data = generuj();
        rusage pred{};
        getrusage(RUSAGE_SELF, &pred);
        // Each measurement keeps the fastest of five rounds. The 1e9 starting value only seeds
        // std::min.
        double najlepsi = 1e9;
        size_t poloziek = 0;
        for (int kolo = 0; kolo < 5; ++kolo) {
            auto t0 = Cpu::now();
            auto z = tarvenida::citaj_zoznam_ftp(data, TERAZ);
            auto t1 = Cpu::now();
            poloziek = z.size();
            najlepsi = std::min(najlepsi, std::chrono::duration<double>(t1 - t0).count());
        }
        // The line parsing alone (no cutting, no sorting).
        std::vector<std::string_view> riadky;
        // This relies on every line ending in "\r\n", which both generators guarantee. The length
        // k - z - 1 drops the '\r'; for "ab\r\n" at z=0, k=3 and the view is "ab". Without a final
        // '\n', find would return npos.
        for (size_t z = 0; z < data.size();) {
            size_t k = data.find('\n', z);
            riadky.emplace_back(data.data() + z, k - z - 1);
            z = k + 1;
        }
        double len_parsovanie = 1e9;
        for (int kolo = 0; kolo < 5; ++kolo) {
            auto t0 = Cpu::now();
            size_t n = 0;
            // Counting the parsed lines keeps the parse results in use. If nothing parsed, a "?"
            // is printed as a warning.
            for (auto r : riadky) n += tarvenida::citaj_riadok_ftp(r, TERAZ).has_value();
            auto t1 = Cpu::now();
            if (n == 0) std::printf("?");
            len_parsovanie = std::min(len_parsovanie, std::chrono::duration<double>(t1 - t0).count());
        }
        std::vector<tarvenida::Polozka> polozky;
        for (auto r : riadky)
            if (auto p = tarvenida::citaj_riadok_ftp(r, TERAZ)) polozky.push_back(std::move(*p));
        double zoradenie = 1e9;
        for (int kolo = 0; kolo < 5; ++kolo) {
            // A fresh copy is made for each round, outside the timed span, so every sort starts
            // from the same parse order.
            auto kopia = polozky;
            auto t0 = Cpu::now();
            tarvenida::zorad_polozky(kopia);
            zoradenie = std::min(zoradenie, std::chrono::duration<double>(Cpu::now() - t0).count());
        }
        // This rate divides by riadky.size(), which includes the "total" line for UNIX. The
        // whole-listing rate below divides by RIADKOV.
        std::printf("%-5s line parsing alone: %.0f lines/s; the shared listing order (sorting) alone: %.0f ms\n", meno,
                    double(riadky.size()) / len_parsovanie, zoradenie * 1000);
        rusage po{};
        getrusage(RUSAGE_SELF, &po);
        std::printf("%-5s %d lines (%zu entries, %.1f MiB): %.0f lines/s; peak RSS %.1f MiB (%.1f MiB before parsing)\n",
                    meno, RIADKOV, poloziek, double(data.size()) / 1048576.0, RIADKOV / najlepsi,
                    double(po.ru_maxrss) / 1024.0, double(pred.ru_maxrss) / 1024.0);
        // The flush is needed because _exit skips stdio's buffers. Without it, output sent to a
        // pipe or file would be lost.
        std::fflush(stdout);
        _exit(0);
    }
    int st = 0;
    // Waiting here keeps the children sequential, so the MLSD child starts only after the UNIX
    // child has exited.
    waitpid(p, &st, 0);
}

}  // namespace

int main() {
    zmeraj("UNIX", unix_zoznam);
    zmeraj("MLSD", mlsd_zoznam);
    return 0;
}
