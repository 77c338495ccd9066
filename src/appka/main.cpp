// Process entry: the arguments alone choose the mode.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appka/lib.h"
#include "claude/mcp.h"
#include "zaklad/fd.h"
#include "zaklad/subor.h"

namespace {

// A closed standard descriptor is reopened on /dev/null, so later writes never land on
// whatever file happens to take its number.
void otvor_standardne() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int n = open("/dev/null", O_RDWR);
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
    }
}

bool ma_argument(int argc, char** argv, const char* hladany) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], hladany) == 0) return true;
    return false;
}

void odmietni_bez_okna() { std::fputs("--appka-bez-okna je len pre ladiaci build s TARVENIDA_TEST_TREZOR\n", stderr); }

[[noreturn]] void spusti(int argc, char** argv) {
    otvor_standardne();
    signal(SIGPIPE, SIG_IGN);
    if (ma_argument(argc, argv, "--mcp")) {
        // The data folder is settled first and held for the whole run: an old one left in use
        // by the running application is used (and its bridge found) where it is.
        (void)tarvenida::miesto_dat();
        std::exit(tarvenida::spusti_mcp());
    }
    if (ma_argument(argc, argv, "--appka-bez-okna")) {
        odmietni_bez_okna();
        std::exit(2);
    }
    tarvenida::zvys_limit_deskriptorov();
    tarvenida::spusti_appku();
}

}  // namespace

int main(int argc, char** argv) { spusti(argc, argv); }
