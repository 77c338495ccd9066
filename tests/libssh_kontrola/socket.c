/* Stands for libssh's socket.c: reads its socket by the renamed recv, or by read. */
#include <stddef.h>
#include <sys/types.h>
#include <unistd.h>

ssize_t tarvenida_ssh_recv(int fd, void* buf, size_t n, int flags);
int tarvenida_ssh_close(int fd);

ssize_t citaj_soket(int fd, void* buf, size_t n) {
#ifdef CITA_READOM
    return read(fd, buf, n);
#else
    return tarvenida_ssh_recv(fd, buf, n, 0);
#endif
}

int zavri_soket(int fd) { return tarvenida_ssh_close(fd); }
