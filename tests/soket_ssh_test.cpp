// Large reads for SSH sockets: what libssh reads and polls must match the plain socket, and
// nothing outside libssh's own calls ever sees the layer.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protokoly/sftp/soket_ssh.h"

using namespace tarvenida;

namespace {

struct Par {
    int nase = -1, druhe = -1;
    bool nase_registrovane = false;  // the registration closes it
    Par() {
        int fd[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        nase = fd[0];
        druhe = fd[1];
    }
    ~Par() {
        if (nase >= 0 && !nase_registrovane) ::close(nase);
        if (druhe >= 0) ::close(druhe);
    }
    // Hands `nase` to a registration, as the SSH session does.
    soket_ssh::Registracia zaregistruj() {
        nase_registrovane = true;
        return soket_ssh::zaregistruj(Fd(nase));
    }
    void posli(const std::string& s) const {
        for (size_t k = 0; k < s.size();) {
            ssize_t w = ::write(druhe, s.data() + k, s.size() - k);
            ASSERT_GT(w, 0);
            k += size_t(w);
        }
    }
};

// As libssh polls.
bool citatelny_hned(int fd) {
    pollfd p{fd, POLLIN, 0};
    return tarvenida_ssh_poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

std::string vzor(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xff);
    return s;
}

}  // namespace

// The bytes come out whole and in order whatever the sizes of the reads, across refills of
// the block and reads larger than it, and the socket reads as ready while the block holds any.
TEST(SoketSsh, CitaniaLubovolnejDlzkyDajuBajtyVPoradi) {
    struct Pripad {
        size_t poslane;
        std::vector<size_t> citania;  // repeated until everything is read
    };
    const Pripad pripady[] = {
        {10, {4}},
        {4096 * 3 + 17, {4096}},
        {700000, {1, 4096, 5, 300000, 65536}},
        {600000, {262144, 262145, 3}},
    };
    for (const auto& p : pripady) {
        Par par;
        auto reg = par.zaregistruj();
        ASSERT_TRUE(soket_ssh::zaregistrovany(par.nase));
        const std::string data = vzor(p.poslane);
        std::thread odosielatel([&] { par.posli(data); });
        std::string prijate;
        std::vector<char> buf(400000);
        for (size_t i = 0; prijate.size() < data.size(); ++i) {
            size_t chcem = std::min(p.citania[i % p.citania.size()], buf.size());
            pollfd pf{par.nase, POLLIN, 0};
            ASSERT_EQ(tarvenida_ssh_poll(&pf, 1, 5000), 1);
            ssize_t r = tarvenida_ssh_recv(par.nase, buf.data(), chcem, 0);
            ASSERT_GT(r, 0) << p.poslane;
            ASSERT_LE(size_t(r), chcem);
            prijate.append(buf.data(), size_t(r));
        }
        odosielatel.join();
        EXPECT_EQ(prijate, data) << p.poslane;
        EXPECT_FALSE(citatelny_hned(par.nase)) << p.poslane;
    }
}

TEST(SoketSsh, BajtyVBlokuRobiaSoketCitatelnym) {
    Par par;
    auto reg = par.zaregistruj();
    par.posli("0123456789");
    char buf[16];
    ASSERT_EQ(tarvenida_ssh_recv(par.nase, buf, 4, 0), 4);
    // The kernel holds nothing now; the block holds six bytes.
    int v_jadre = -1;
    ASSERT_EQ(::ioctl(par.nase, FIONREAD, &v_jadre), 0);
    EXPECT_EQ(v_jadre, 0);
    EXPECT_TRUE(citatelny_hned(par.nase));
    // The other descriptors of the same poll are reported as the kernel sees them.
    Par tiche, hovoriace;
    hovoriace.posli("x");
    pollfd tri[3] = {{tiche.nase, POLLIN, 0}, {par.nase, POLLIN | POLLOUT, 0}, {hovoriace.nase, POLLIN, 0}};
    EXPECT_EQ(tarvenida_ssh_poll(tri, 3, 0), 2);
    EXPECT_EQ(tri[0].revents, 0);
    EXPECT_TRUE(tri[1].revents & POLLIN);
    EXPECT_TRUE(tri[1].revents & POLLOUT);
    EXPECT_TRUE(tri[2].revents & POLLIN);
    // The process's own poll and recv are the C library's: the kernel has nothing for it.
    pollfd jeden{par.nase, POLLIN, 0};
    EXPECT_EQ(::poll(&jeden, 1, 0), 0);
    ASSERT_EQ(tarvenida_ssh_recv(par.nase, buf, sizeof buf, 0), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_FALSE(citatelny_hned(par.nase));
    // The peer's end still reads as the end.
    ::close(par.druhe);
    par.druhe = -1;
    EXPECT_EQ(tarvenida_ssh_recv(par.nase, buf, sizeof buf, 0), 0);
}

// libssh's blocking waits on a registered socket mean what poll means, however the wait is
// done: ready as soon as the bytes (or the peer's end) come, early or late, and no sooner
// than the timeout when nothing comes. The cases run in turn on one socket, so quick and
// slow replies follow each other as they do on a session.
TEST(SoketSsh, CakanieDrziVyznamPollu) {
    using namespace std::chrono;
    struct Pripad {
        const char* nazov;
        int bajty_po_ms;  // -1: nothing comes
        int limit_ms;
        int ocakavane;
    };
    const Pripad pripady[] = {
        {"bytes already there", 0, 1000, 1},      {"bytes within a moment", 1, 5000, 1},
        {"bytes after a while", 40, 5000, 1},     {"nothing within the timeout", -1, 30, 0},
        {"quick bytes after a slow wait", 1, 5000, 1}, {"nothing again", -1, 20, 0},
        {"bytes after the timeout passed once", 3, 5000, 1},
    };
    Par par;
    auto reg = par.zaregistruj();
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        std::thread posielatel;
        if (p.bajty_po_ms >= 0) {
            posielatel = std::thread([&par, ms = p.bajty_po_ms] {
                std::this_thread::sleep_for(milliseconds(ms));
                par.posli("x");
            });
        }
        const auto zaciatok = steady_clock::now();
        pollfd pf{par.nase, POLLIN, 0};
        const int r = tarvenida_ssh_poll(&pf, 1, p.limit_ms);
        const auto trvalo = steady_clock::now() - zaciatok;
        if (posielatel.joinable()) posielatel.join();
        EXPECT_EQ(r, p.ocakavane);
        if (p.ocakavane == 0) {
            EXPECT_GE(trvalo, milliseconds(p.limit_ms));
        }
        if (p.ocakavane == 1) {
            EXPECT_TRUE(pf.revents & POLLIN);
            char c;
            EXPECT_EQ(tarvenida_ssh_recv(par.nase, &c, 1, 0), 1);
        }
    }
    // The peer's end ends a wait too.
    std::thread koniec([&par] {
        std::this_thread::sleep_for(milliseconds(1));
        ::shutdown(par.druhe, SHUT_WR);
    });
    pollfd pf{par.nase, POLLIN, 0};
    EXPECT_EQ(tarvenida_ssh_poll(&pf, 1, 5000), 1);
    koniec.join();
    char c;
    EXPECT_EQ(tarvenida_ssh_recv(par.nase, &c, 1, 0), 0);
}

bool otvoreny(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The registration owns the socket: libssh's close only ends libssh's use of it, and the
// descriptor is closed exactly once, when the registration ends, whether libssh closed it or
// not. A reused number never shows the old connection's bytes to anyone.
TEST(SoketSsh, RegistraciaZavrieSoketPraveRaz) {
    for (const bool libssh_zavrie : {true, false}) {
        SCOPED_TRACE(libssh_zavrie ? "libssh closes first" : "libssh never closes");
        int cislo;
        {
            Par par;
            cislo = par.nase;
            auto reg = par.zaregistruj();
            EXPECT_TRUE(soket_ssh::zaregistrovany(cislo));
            par.posli("stare bajty");
            char buf[4];
            ASSERT_EQ(tarvenida_ssh_recv(cislo, buf, sizeof buf, 0), 4);
            if (libssh_zavrie) {
                ASSERT_EQ(tarvenida_ssh_close(cislo), 0);
                EXPECT_FALSE(soket_ssh::zaregistrovany(cislo));
                EXPECT_FALSE(citatelny_hned(cislo));  // the block's bytes went with libssh's use
            }
            EXPECT_TRUE(otvoreny(cislo));
            reg.skonci();
            EXPECT_FALSE(otvoreny(cislo));
            EXPECT_FALSE(soket_ssh::zaregistrovany(cislo));
        }
        Par nove;
        ASSERT_TRUE(nove.nase == cislo || nove.druhe == cislo);
        const int fd = nove.nase == cislo ? nove.nase : nove.druhe;
        const int druhy = nove.nase == cislo ? nove.druhe : nove.nase;
        EXPECT_FALSE(citatelny_hned(fd));
        ASSERT_EQ(::write(druhy, "nove", 4), 4);
        char buf[16];
        ASSERT_EQ(tarvenida_ssh_recv(fd, buf, sizeof buf, 0), 4);
        EXPECT_EQ(std::string(buf, 4), "nove");
        // Closing the new socket's number is the C library's, not the old registration's.
        EXPECT_TRUE(otvoreny(fd));
    }
}

// Numbers far above the usual ones are registered and read in large blocks like the others.
TEST(SoketSsh, VysokeCisloSaZaregistruje) {
    rlimit r{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
    const rlimit povodny = r;
    if (r.rlim_cur < 9000 && r.rlim_max >= 9000) {
        r.rlim_cur = 9000;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &r), 0);
    }
    if (r.rlim_cur < 9000) GTEST_SKIP() << "the descriptor limit is below 9000";
    Par par;
    const int vysoke = ::fcntl(par.nase, F_DUPFD_CLOEXEC, 8500);
    ASSERT_GE(vysoke, 8500);
    ::close(par.nase);
    par.nase = vysoke;
    auto reg = par.zaregistruj();
    EXPECT_TRUE(soket_ssh::zaregistrovany(vysoke));
    par.posli("0123456789");
    char buf[4];
    ASSERT_EQ(tarvenida_ssh_recv(vysoke, buf, sizeof buf, 0), 4);
    int v_jadre = -1;
    ASSERT_EQ(::ioctl(vysoke, FIONREAD, &v_jadre), 0);
    EXPECT_EQ(v_jadre, 0);  // the rest waits in the block
    EXPECT_TRUE(citatelny_hned(vysoke));
    reg.skonci();
    EXPECT_FALSE(otvoreny(vysoke));
    ::setrlimit(RLIMIT_NOFILE, &povodny);
}

// Someone else's dup2 over a registered number, and a new session that gets the number while
// the old one's registration still stands: neither reads a byte of the old connection, and the
// old session's end leaves the new registration and its descriptor alone.
TEST(SoketSsh, PrevzateCisloNevidiStareBajty) {
    Par stare;
    auto stara_reg = stare.zaregistruj();
    stare.posli("stare bajty");
    char buf[16];
    ASSERT_EQ(tarvenida_ssh_recv(stare.nase, buf, 4, 0), 4);  // seven bytes wait in the block

    Par nove;
    ASSERT_EQ(::dup2(nove.nase, stare.nase), stare.nase);
    ASSERT_EQ(::write(nove.druhe, "nove", 4), 4);
    // The process's own calls go to the C library: the new socket's bytes, nothing stale.
    pollfd p{stare.nase, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ASSERT_EQ(::recv(stare.nase, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "nove");

    // A new SSH session registering the number starts with an empty block.
    auto nova_reg = soket_ssh::zaregistruj(Fd(stare.nase));
    EXPECT_FALSE(citatelny_hned(stare.nase));
    ASSERT_EQ(::write(nove.druhe, "dalsie", 6), 6);
    ASSERT_EQ(tarvenida_ssh_recv(stare.nase, buf, sizeof buf, 0), 6);
    EXPECT_EQ(std::string(buf, 6), "dalsie");
    // The old session ends: the new registration and its socket stay.
    stara_reg.skonci();
    EXPECT_TRUE(soket_ssh::zaregistrovany(stare.nase));
    EXPECT_TRUE(otvoreny(stare.nase));
    nova_reg.skonci();
    EXPECT_FALSE(soket_ssh::zaregistrovany(stare.nase));
    EXPECT_FALSE(otvoreny(stare.nase));
}

// The process's recv, poll and close are not this program's (the C library's, or a
// sanitizer's in front of it): only libssh's renamed calls reach the layer.
TEST(SoketSsh, ProcesMaVlastneVolania) {
    Dl_info nase{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&tarvenida_ssh_recv), &nase), 0);
    for (const char* meno : {"recv", "poll", "close"}) {
        void* f = ::dlsym(RTLD_DEFAULT, meno);
        ASSERT_NE(f, nullptr) << meno;
        Dl_info kde{};
        ASSERT_NE(::dladdr(f, &kde), 0) << meno;
        EXPECT_STRNE(kde.dli_fname, nase.dli_fname) << meno;
    }
}
