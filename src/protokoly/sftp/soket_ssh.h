// Large reads for the sockets of SSH connections.
//
// libssh 0.10 takes its socket's bytes 4 KiB at a time, each read behind a poll: over half a
// million system calls for every GiB downloaded, which costs more than the decryption. A
// socket registered here is read in large blocks instead: this file provides the process's
// `recv`, `poll` and `close`, serving libssh's reads of a registered socket from the block and
// answering its polls from it while bytes are waiting there. Every other descriptor, and every
// call with flags, goes straight to the C library's own functions.
//
// A registration ends when the descriptor is closed (libssh closes it itself), so a later
// socket that gets the same number starts clean.
#pragma once

namespace tarvenida::soket_ssh {

// From now on `fd` is read in large blocks. Descriptors above the table's size are left as
// they are (they work, only without the large reads).
void zaregistruj(int fd);
// Whether `fd` is registered now (tests).
bool zaregistrovany(int fd);

}  // namespace tarvenida::soket_ssh
