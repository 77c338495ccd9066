// Large reads for SSH sockets: what libssh reads and polls must match the plain socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protokoly/sftp/soket_ssh.h"

using namespace tarvenida;

namespace {

struct Par {
    int nase = -1, druhe = -1;
    Par() {
        int fd[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        nase = fd[0];
        druhe = fd[1];
    }
    ~Par() {
        if (nase >= 0) ::close(nase);
        if (druhe >= 0) ::close(druhe);
    }
    void posli(const std::string& s) const {
        for (size_t k = 0; k < s.size();) {
            ssize_t w = ::write(druhe, s.data() + k, s.size() - k);
            ASSERT_GT(w, 0);
            k += size_t(w);
        }
    }
};

bool citatelny_hned(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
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
        soket_ssh::zaregistruj(par.nase);
        ASSERT_TRUE(soket_ssh::zaregistrovany(par.nase));
        const std::string data = vzor(p.poslane);
        std::thread odosielatel([&] { par.posli(data); });
        std::string prijate;
        std::vector<char> buf(400000);
        for (size_t i = 0; prijate.size() < data.size(); ++i) {
            size_t chcem = std::min(p.citania[i % p.citania.size()], buf.size());
            pollfd pf{par.nase, POLLIN, 0};
            ASSERT_EQ(::poll(&pf, 1, 5000), 1);
            ssize_t r = ::recv(par.nase, buf.data(), chcem, 0);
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
    soket_ssh::zaregistruj(par.nase);
    par.posli("0123456789");
    char buf[16];
    ASSERT_EQ(::recv(par.nase, buf, 4, 0), 4);
    // The kernel holds nothing now; the block holds six bytes.
    int v_jadre = -1;
    ASSERT_EQ(::ioctl(par.nase, FIONREAD, &v_jadre), 0);
    EXPECT_EQ(v_jadre, 0);
    EXPECT_TRUE(citatelny_hned(par.nase));
    // Other descriptors in the same poll are not reported as ready on its account.
    Par ine;
    pollfd dve[2] = {{ine.nase, POLLIN, 0}, {par.nase, POLLIN | POLLOUT, 0}};
    EXPECT_EQ(::poll(dve, 2, 0), 1);
    EXPECT_EQ(dve[0].revents, 0);
    EXPECT_TRUE(dve[1].revents & POLLIN);
    ASSERT_EQ(::recv(par.nase, buf, sizeof buf, 0), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_FALSE(citatelny_hned(par.nase));
    // The peer's end still reads as the end.
    ::close(par.druhe);
    par.druhe = -1;
    EXPECT_EQ(::recv(par.nase, buf, sizeof buf, 0), 0);
}

// A closed socket's waiting bytes never reach the next socket given the same number.
TEST(SoketSsh, ZatvorenieKonciRegistraciu) {
    int cislo;
    {
        Par par;
        soket_ssh::zaregistruj(par.nase);
        par.posli("stare bajty");
        char buf[4];
        ASSERT_EQ(::recv(par.nase, buf, sizeof buf, 0), 4);
        cislo = par.nase;
    }
    EXPECT_FALSE(soket_ssh::zaregistrovany(cislo));
    Par nove;
    // The lowest free number is taken again.
    ASSERT_TRUE(nove.nase == cislo || nove.druhe == cislo);
    const int fd = nove.nase == cislo ? nove.nase : nove.druhe;
    const int druhy = nove.nase == cislo ? nove.druhe : nove.nase;
    EXPECT_FALSE(citatelny_hned(fd));
    ASSERT_EQ(::write(druhy, "nove", 4), 4);
    char buf[16];
    ASSERT_EQ(::recv(fd, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "nove");
}
