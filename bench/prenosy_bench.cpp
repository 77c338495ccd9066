// Transfers, listings and trees through the dispatcher, as the front end calls them, side by
// side with OpenSSH's `sftp` and `curl` doing the same against the same servers in the same
// run. Needs the environment of tests/peers/ftp.sh and tests/peers/sshd.sh.
//
//   prenosy_bench [MiB of the big file, default 1024; 0 skips the transfers] [entries of the big folder, default 100000]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "appka/lib.h"
#include "zaklad/udalosti.h"
#include "pomocky.h"
#include "spojenia/spojenie.h"

using namespace tarvenida;
using tarvenida::test::kib_zo_stavu;
using tarvenida::test::prikaz;
namespace fs = std::filesystem;
using Stopky = std::chrono::steady_clock;

extern char** environ;

namespace {

// Returns the variable's value, or ends the whole bench with status 2 when it is unset or empty,
// so every later use can assume a non-empty string.
std::string env(const char* m) {
    const char* v = std::getenv(m);
    if (!v || !*v) {
        std::fprintf(stderr, "%s is not set: start tests/peers/ftp.sh and tests/peers/sshd.sh first\n", m);
        std::exit(2);
    }
    return v;
}

// Runs a dispatcher command and hands back its value; any failure prints the command name and
// error and ends the bench with status 1, so no measurement continues on a broken step.
Json nutne(const std::string& meno, Json a) {
    auto v = prikaz(meno, std::move(a));
    if (!v.ok()) {
        std::fprintf(stderr, "%s: %s\n", meno.c_str(), v.chyba().c_str());
        std::exit(1);
    }
    return std::move(v).hodnota();
}

// Seconds of one run of a program, its output thrown away.
double spusti(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    // Builds the NULL-terminated argv that posix_spawnp needs; the pointers borrow from argv's
    // strings, which outlive the child's start.
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    std::vector<std::string> e_s;
    // The child gets this process's whole environment followed by extra_env; e_s must stay alive
    // until the spawn, since e points into it.
    for (char** e = environ; *e; ++e) e_s.emplace_back(*e);
    for (const auto& e : extra_env) e_s.push_back(e);
    std::vector<char*> e;
    for (auto& s : e_s) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // All three standard streams go to /dev/null, so the peer can neither print nor read a
    // password from a terminal; sftp gets its password through the askpass script instead.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so each time includes the program's start-up; main
    // measures that cost separately and subtracts it.
    auto t0 = Stopky::now();
    pid_t pid;
    if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) {
        std::fprintf(stderr, "%s cannot start\n", a[0]);
        std::exit(1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    posix_spawn_file_actions_destroy(&fa);
    double s = std::chrono::duration<double>(Stopky::now() - t0).count();
    // A peer that is killed or exits non-zero ends the bench with status 1 rather than leaving a
    // wrong time in the table.
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", a[0], st);
        std::exit(1);
    }
    return s;
}

// The peak resident memory above the level at the start of a measurement.
struct MeranieRss {
    long zaciatok = 0;
    MeranieRss() {
        // Writing "5" to clear_refs resets the peak (VmHWM) to the present resident size, so mib()
        // reports only growth during this measurement.
        std::ofstream("/proc/self/clear_refs") << "5";
        zaciatok = kib_zo_stavu("VmRSS:");
    }
    // Both values are KiB, so the difference divided by 1024 gives MiB.
    double mib() const { return (kib_zo_stavu("VmHWM:") - zaciatok) / 1024.0; }
};

template <class F>
double meraj(F&& f) {
    auto t0 = Stopky::now();
    f();
    return std::chrono::duration<double>(Stopky::now() - t0).count();
}

// One table row: nase and ich are our time and the peer's time; ich of 0 prints "—", rss of -1
// means not measured, and mb of 0 prints plain seconds without a rate.
struct Riadok {
    std::string co;
    double nase = 0, ich = 0;  // seconds
    std::string kto;
    double rss = -1;
    double mb = 0;  // bytes per run, for MB/s
};
std::vector<Riadok> tabulka;

void vypis() {
    std::printf("\n| measurement | Tarvenida | peer | peer time | ratio (peer/ours) | peak RSS above idle |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& r : tabulka) {
        auto cas = [&](double s) {
            char b[64];
            if (r.mb > 0)
                std::snprintf(b, sizeof b, "%.2f s (%.0f MB/s)", s, r.mb / s / 1e6);
            else
                std::snprintf(b, sizeof b, "%.3f s", s);
            return std::string(b);
        };
        // The ratio is peer time over ours, cut to four characters of std::to_string, so 1.5
        // prints as "1.50×"; the c_str() temporaries live until this printf returns.
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.co.c_str(), cas(r.nase).c_str(), r.kto.c_str(),
                    r.ich > 0 ? cas(r.ich).c_str() : "—",
                    r.ich > 0 ? (std::to_string(r.ich / r.nase).substr(0, 4) + "×").c_str() : "—",
                    r.rss >= 0 ? (std::to_string(r.rss).substr(0, 5) + " MiB").c_str() : "—");
    }
}

// "user:" with nothing after the colon makes chown also set the group to that user's login group,
// so the server's login can write and delete in the folder.
void daj(const fs::path& p, const std::string& pouz) { spusti({"chown", "-R", pouz + ":", p.string()}); }

}  // namespace

int main(int argc, char** argv) {
    // strtoull yields 0 for a non-numeric argument, which skips the transfers just like an
    // explicit 0.
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const size_t poloziek = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100'000;
    // MiB to bytes: the default 1024 gives 1,073,741,824.
    const uint64_t velkost = mib << 20;

    char sablona[] = "/tmp/tarvenida-bench.XXXXXX";
    fs::path tmp = mkdtemp(sablona);
    // HOME points into the temporary folder, which the final remove_all deletes.
    setenv("HOME", (tmp / "home").c_str(), 1);
    setenv("SSL_CERT_FILE", env("TARVENIDA_FTP_CERT").c_str(), 1);
    spravuj_stav(std::make_unique<Stav>());
    nastav_prijimac_udalosti([](const std::string&, const std::string&) {});
    Casovanie c = casovanie();
    c.odstup = Trvanie::zero();
    nastav_casovanie(c);

    // The big file, pseudo-random so that nothing on the way can compress it.
    const fs::path velky = tmp / "velky.bin";
    {
        std::ofstream f(velky, std::ios::binary);
        // A fixed seed makes the big file identical on every run.
        std::mt19937_64 g(7);
        std::vector<uint64_t> blok(1 << 20);
        // Each block is 2^20 words, 8 MiB; the last write is cut to what remains, so 12 MiB is
        // written as 8 MiB plus 4 MiB.
        for (uint64_t z = 0; z < velkost; z += blok.size() * 8) {
            for (auto& x : blok) x = g();
            f.write(reinterpret_cast<const char*>(blok.data()), std::min<uint64_t>(blok.size() * 8, velkost - z));
        }
    }
    const fs::path askpass = tmp / "askpass";
    {
        std::ofstream f(askpass);
        // The script only prints the password; sftp runs it because of SSH_ASKPASS_REQUIRE=force.
        f << "#!/bin/sh\necho '" << env("TARVENIDA_SFTP_HESLO") << "'\n";
    }
    // owner_all is mode 0700: only the owner can read or run the script.
    fs::permissions(askpass, fs::perms::owner_all);

    struct Ciel {
        std::string protokol;
        uint16_t port;
        std::string pouz, heslo;
        fs::path domov;
    };
    // ftps and ftp reach the same vsftpd port with the same login; they differ in the protokol
    // sent to the dispatcher and in curl's --ssl-reqd for ftps.
    const Ciel ciele[] = {
        {"sftp", uint16_t(std::stoi(env("TARVENIDA_SSHD_PORT"))), env("TARVENIDA_SFTP_USER"), env("TARVENIDA_SFTP_HESLO"),
         env("TARVENIDA_SFTP_HOME")},
        {"ftps", uint16_t(std::stoi(env("TARVENIDA_VSFTPD_PORT"))), env("TARVENIDA_FTP_USER"), env("TARVENIDA_FTP_HESLO"),
         env("TARVENIDA_FTP_HOME")},
        {"ftp", uint16_t(std::stoi(env("TARVENIDA_VSFTPD_PORT"))), env("TARVENIDA_FTP_USER"), env("TARVENIDA_FTP_HESLO"),
         env("TARVENIDA_FTP_HOME")},
    };
    // The process id keeps folders of concurrent runs apart.
    const std::string meno = "tarvenida-bench-" + std::to_string(getpid());

    for (const auto& ci : ciele) {
        Json p = {{"protokol", ci.protokol}, {"host", "127.0.0.1"}, {"port", ci.port}, {"pouzivatel", ci.pouz},
                  {"heslo", ci.heslo}};
        // Every later command for this target names the connection by this id.
        const uint32_t id = nutne("pripoj", {{"p", p}})["id"].get<uint32_t>();
        // The folder is made locally under the server's home, and the same absolute path is the
        // remote path for our commands and for sftp; curl uses the login-relative url instead.
        const fs::path lok = ci.domov / meno;
        fs::create_directories(lok);
        daj(lok, ci.pouz);
        const std::string vzd = lok.string();
        const std::string port = std::to_string(ci.port);

        auto sftp_davka = [&](const std::string& prikazy) {
            fs::path d = tmp / "davka";
            std::ofstream(d) << prikazy << "\n";
            // BatchMode must be turned off before -b turns it on, or the password is never asked.
            return spusti({"sftp", "-o", "BatchMode=no", "-q", "-b", d.string(), "-P", port, "-o",
                           "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                           "PubkeyAuthentication=no", ci.pouz + "@127.0.0.1"},
                          {"SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:0"});
        };
        auto curl = [&](std::vector<std::string> a) {
            std::vector<std::string> v{"curl", "-sS", "--user", ci.pouz + ":" + ci.heslo};
            if (ci.protokol == "ftps") {
                v.push_back("--ssl-reqd");
                v.push_back("--cacert");
                v.push_back(env("TARVENIDA_FTP_CERT"));
            }
            v.insert(v.end(), a.begin(), a.end());
            return spusti(v);
        };
        const std::string url = "ftp://127.0.0.1:" + port + "/" + meno;  // relative to the login folder
        const std::string kto = ci.protokol == "sftp" ? "OpenSSH sftp" : "curl";
        // The peer's own start and login, taken off its times: ours run on an open connection.
        fs::create_directories(lok / "prazdny");
        daj(lok, ci.pouz);
        // The cheapest of three listings of an empty folder is taken as the peer's start-up and
        // login cost.
        double prihlasenie = 1e9;
        for (int i = 0; i < 3; ++i)
            prihlasenie = std::min(prihlasenie, ci.protokol == "sftp" ? sftp_davka("ls " + vzd + "/prazdny")
                                                                      : curl({url + "/prazdny/"}));
        std::printf("%s: the peer's start and login take %.3f s, taken off its times below\n", ci.protokol.c_str(),
                    prihlasenie);

        // A size of 0 skips uploads and downloads but keeps listings and trees.
        if (velkost > 0) {
        // upload
        Riadok hore{"nahraj " + std::to_string(mib) + " MiB, " + ci.protokol, 0, 0, kto, -1, double(velkost)};
        {
            MeranieRss rss;
            hore.nase = meraj([&] {
                nutne("nahraj", {{"id", id}, {"lokalna", velky.string()}, {"vzdialena", vzd + "/nase.bin"},
                                 {"celkom", velkost}});
            });
            hore.rss = rss.mib();
        }
        // The peer's time with its login cost subtracted, so both sides are compared on transfer
        // alone.
        hore.ich = (ci.protokol == "sftp" ? sftp_davka("put " + velky.string() + " " + vzd + "/ich.bin")
                                          : curl({"-T", velky.string(), url + "/ich.bin"})) -
                   prihlasenie;
        tabulka.push_back(hore);

        // download
        Riadok dole{"stiahni " + std::to_string(mib) + " MiB, " + ci.protokol, 0, 0, kto, -1, double(velkost)};
        {
            MeranieRss rss;
            dole.nase = meraj([&] {
                nutne("stiahni", {{"id", id}, {"vzdialena", vzd + "/nase.bin"}, {"lokalna", (tmp / "nase.bin").string()},
                                  {"celkom", velkost}});
            });
            dole.rss = rss.mib();
        }
        dole.ich = (ci.protokol == "sftp" ? sftp_davka("get " + vzd + "/ich.bin " + (tmp / "ich.bin").string())
                                          : curl({"-o", (tmp / "ich.bin").string(), url + "/ich.bin"})) -
                   prihlasenie;
        tabulka.push_back(dole);
        // Only the sizes of both downloads are checked, not their contents; a mismatch ends the
        // bench with status 1 before the table is printed.
        if (fs::file_size(tmp / "nase.bin") != velkost || fs::file_size(tmp / "ich.bin") != velkost) {
            std::fprintf(stderr, "sizes differ after %s\n", ci.protokol.c_str());
            return 1;
        }
        // The copies are removed so the next target starts with empty folders and the temporary
        // disk does not hold several gigabytes.
        fs::remove(tmp / "nase.bin");
        fs::remove(tmp / "ich.bin");
        fs::remove(lok / "nase.bin");
        fs::remove(lok / "ich.bin");
        }

        // The listing and tree are measured for sftp and plain ftp only.
        if (ci.protokol != "ftps") {
            // A folder of many entries.
            fs::create_directories(lok / "zoznam");
            for (size_t i = 0; i < poloziek; ++i) {
                char n[32];
                // Fixed-width numbers, subor-0000000.txt to subor-0099999.txt for the default,
                // keep name order equal to number order.
                std::snprintf(n, sizeof n, "subor-%07zu.txt", i);
                // Each file is created empty; a failed create is skipped and shows up only in the
                // count check below.
                int fd = ::open((lok / "zoznam" / n).c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd >= 0) ::close(fd);
            }
            daj(lok, ci.pouz);
            Riadok z{"vzdialene_zoznam " + std::to_string(poloziek) + " entries, " + ci.protokol, 0, 0,
                     ci.protokol == "sftp" ? "sftp ls" : "curl LIST", -1, 0};
            size_t pocet = 0;
            z.nase = meraj([&] { pocet = nutne("vzdialene_zoznam", {{"id", id}, {"cesta", vzd + "/zoznam"}}).size(); });
            // A wrong count is reported but the row is still recorded.
            if (pocet != poloziek) std::fprintf(stderr, "listing gave %zu entries\n", pocet);
            // sftp lists long-form, and curl's URL with a trailing slash asks the server for a
            // listing.
            z.ich = (ci.protokol == "sftp" ? sftp_davka("ls -l " + vzd + "/zoznam") : curl({url + "/zoznam/"})) -
                    prihlasenie;
            tabulka.push_back(z);
            fs::remove_all(lok / "zoznam");

            // A tree of 20,000 files in 2,000 folders.
            for (int a = 0; a < 50; ++a) {
                for (int b = 0; b < 40; ++b) {
                    // b of 0 puts files directly in a folder a0..a49, and b of 1 to 39 in
                    // subfolders under it: 50 × 40 = 2,000 folders with 10 files each.
                    fs::path d = lok / "strom" / ("a" + std::to_string(a));
                    if (b > 0) d /= "b" + std::to_string(b);
                    fs::create_directories(d);
                    for (int f = 0; f < 10; ++f) {
                        int fd = ::open((d / ("f" + std::to_string(f))).c_str(), O_WRONLY | O_CREAT, 0644);
                        if (fd >= 0) ::close(fd);
                    }
                }
            }
            daj(lok, ci.pouz);
            Riadok s{"vzdialene_strom 20,000 files in 2,000 folders, " + ci.protokol, 0, 0, "—", -1, 0};
            size_t v = 0;
            s.nase = meraj([&] { v = nutne("vzdialene_strom", {{"id", id}, {"cesta", vzd + "/strom"}}).size(); });
            // 22,000 is the 20,000 files plus the 2,000 folders; a mismatch is only reported.
            if (v != 22'000) std::fprintf(stderr, "tree gave %zu entries\n", v);
            tabulka.push_back(s);
        }
        // The target's folder goes before the connection is closed; the disconnect's result is
        // ignored.
        fs::remove_all(lok);
        (void)prikaz("odpoj", {{"id", id}});
    }
    fs::remove_all(tmp);
    // The table is printed once, after all targets.
    vypis();
    return 0;
}
