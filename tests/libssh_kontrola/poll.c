/* Stands for libssh's poll.c: waits by the renamed poll, or by ppoll. */
#define _GNU_SOURCE
#include <poll.h>
#include <stddef.h>

int tarvenida_ssh_poll(struct pollfd* p, nfds_t n, int ms);

int cakaj(struct pollfd* p, nfds_t n) {
#ifdef CAKA_PPOLLOM
    return ppoll(p, n, NULL, NULL);
#else
    return tarvenida_ssh_poll(p, n, -1);
#endif
}
