/* Stands for any other part of libssh: sends, and may read a message past the renaming. */
#include <stddef.h>
#include <sys/socket.h>

ssize_t posli(int fd, const void* buf, size_t n) { return send(fd, buf, n, 0); }

#ifdef CITA_RECVMSG
ssize_t citaj_spravu(int fd, struct msghdr* m) { return recvmsg(fd, m, 0); }
#endif
