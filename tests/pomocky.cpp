/*
 * Test helpers: scoped fixtures that make a temporary folder, override an environment variable or
 * set up a fresh HOME, each undoing its work in its destructor; a blocking wrapper over the
 * command dispatcher; a child-process runner that polls the stdin, stdout and stderr pipes against
 * a deadline; and small file, /proc and environment readers. DocasnyDomov is built from
 * DocasnyPriecinok and Premenna members, which are destroyed in reverse order of declaration, so
 * HOME is restored before the folder is removed.
 */
#include "pomocky.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "appka/lib.h"
#include "platforma/shell.h"
#include "udaje/profily.h"

namespace tarvenida::test {

// A keyring that can't be read fails the test by an exception: the benchmarks link these
// helpers without GoogleTest.
std::optional<std::string> heslo_v_klucenke(const std::string& profil_id) {
    auto h = heslo_profilu(profil_id);
    if (!h.ok()) throw std::runtime_error("kľúčenka: " + h.chyba());
    return *h;
}

DocasnyPriecinok::DocasnyPriecinok() {
    std::string vzor = (std::filesystem::temp_directory_path() / "tarvenida-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX within the string's own buffer, so vzor then holds the created
    // path.
    if (!mkdtemp(vzor.data())) throw std::runtime_error("mkdtemp");
    cesta_ = vzor;
}

DocasnyPriecinok::~DocasnyPriecinok() {
    // Every filesystem call takes ec, so a failed cleanup is ignored and the destructor never
    // throws.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(cesta_, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(cesta_, ec);
}

Premenna::Premenna(std::string meno, const char* hodnota) : meno_(std::move(meno)) {
    // mala_ tells an unset variable from one set to an empty string, so the destructor restores
    // exactly the prior state.
    if (const char* s = std::getenv(meno_.c_str())) {
        mala_ = true;
        stara_ = s;
    }
    // A null hodnota unsets the variable for the scope.
    if (hodnota) setenv(meno_.c_str(), hodnota, 1);
    else unsetenv(meno_.c_str());
}

Premenna::~Premenna() {
    if (mala_) setenv(meno_.c_str(), stara_.c_str(), 1);
    else unsetenv(meno_.c_str());
}

// priecinok_ is declared before domov_ and home_, so the folder exists before domov_ is derived
// from it and home_ reads domov_.c_str().
DocasnyDomov::DocasnyDomov(const std::string& domov)
    : domov_(domov.empty() ? priecinok_.cesta() : priecinok_.cesta() / domov), home_("HOME", domov_.c_str()) {
    std::filesystem::create_directories(domov_);
}

Vysledok<Json> prikaz_ako_odpovedal(const std::string& meno, Json argumenty) {
    std::promise<Vysledok<Json>> odpoved;
    auto buduca = odpoved.get_future();
    // The answer may arrive from another thread; get() blocks until set_value runs. A false return
    // means the name is unknown, and the error comes back without waiting.
    if (!vybav_prikaz(meno, std::move(argumenty), [&](Vysledok<Json> v) { odpoved.set_value(std::move(v)); }))
        return Chyba{nenajdeny_prikaz(meno)};
    return buduca.get();
}

Vysledok<Json> prikaz(const std::string& meno, Json argumenty) {
    auto v = prikaz_ako_odpovedal(meno, std::move(argumenty));
    // Only results flagged as written text are round-tripped through zapis and the strict reader;
    // text that fails to parse throws instead of returning an error.
    if (!v.ok() || !hotovy_text(*v)) return v;
    const std::string text = zapis(*v);
    auto precitane = citaj_prisne(text);
    if (!precitane.ok()) throw std::runtime_error(meno + " answered text that is no JSON: " + precitane.chyba());
    return std::move(*precitane);
}

long kib_zo_stavu(const char* pole) {
    std::ifstream f("/proc/self/status");
    std::string r;
    // rfind at position 0 is a prefix test; atol skips the whitespace after the field name and
    // stops at the unit, so "VmRSS:   1234 kB" gives 1234.
    while (std::getline(f, r))
        if (r.rfind(pole, 0) == 0) return std::atol(r.c_str() + std::strlen(pole));
    return 0;
}

bool ma_klucenku() { return std::getenv("_TARVENIDA_V_KLUCENKE") && std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

Proces spusti_proces(const std::vector<std::string>& argv, const std::string& vstup, int sekundy) {
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the spare pipe ends in the child at execv; the dup2 copies on 0–2 don't
    // carry the flag and stay open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        // execv does not search PATH, so argv[0] must be a path; if it fails, the child exits with
        // 127.
        execv(a[0], a.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Ignoring SIGPIPE process-wide turns a write to a child that already exited into an error
    // instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    size_t napisane = 0;
    // With no input, stdin is closed at once so the child reads EOF.
    if (vstup.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    Proces p;
    auto koniec = std::chrono::steady_clock::now() + std::chrono::seconds(sekundy);
    bool out_otvoreny = true, err_otvoreny = true;
    while (out_otvoreny || err_otvoreny) {
        pollfd f[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        int zostava = int(std::chrono::duration_cast<std::chrono::milliseconds>(koniec - std::chrono::steady_clock::now()).count());
        // Past the deadline the child is killed and the loop stops; waitpid below then reports 128
        // + 9 = 137.
        if (zostava <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(f, 3, zostava) < 0) break;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (f[i].revents & (POLLIN | POLLHUP)) {
                ssize_t n = read(f[i].fd, buf, sizeof buf);
                if (n <= 0) { (i == 0 ? out_otvoreny : err_otvoreny) = false; close(f[i].fd); }
                else (i == 0 ? p.out : p.err).append(buf, size_t(n));
            }
        }
        // poll ignores negative descriptors, so a closed pipe stops being watched.
        if (!out_otvoreny) out[0] = -1;
        if (!err_otvoreny) err[0] = -1;
        if (in[1] >= 0 && (f[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in[1], vstup.data() + napisane, vstup.size() - napisane);
            if (n > 0) napisane += size_t(n);
            // Partial writes advance napisane; stdin is closed once all is written, or on error.
            if (n <= 0 || napisane == vstup.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
            }
    if (in[1] >= 0) close(in[1]);
    if (out_otvoreny) close(out[0]);
    if (err_otvoreny) close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    p.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return p;
}

std::string citaj_subor(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void zapis_subor(const std::filesystem::path& p, const std::string& obsah) {
    std::ofstream o(p, std::ios::binary);
    o << obsah;
}

void vytvor_subory(const std::filesystem::path& priecinok, size_t pocet) {
    std::filesystem::create_directories(priecinok);
    const int p = ::open(priecinok.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (p < 0) throw std::runtime_error(priecinok.string() + ": " + std::strerror(errno));
    for (size_t i = 0; i < pocet; ++i) {
        // Without O_TRUNC an existing file of that name is opened and left as it is.
        const int f = ::openat(p, std::to_string(i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (f < 0) {
            ::close(p);
            throw std::runtime_error(priecinok.string() + ": " + std::strerror(errno));
        }
        ::close(f);
    }
    ::close(p);
}

std::string premenna_prostredia(const char* meno) {
    const char* v = std::getenv(meno);
    // An unset variable reads as an empty string, the same as one set empty.
    return v ? v : "";
}

}  // namespace tarvenida::test
