// Running part of a test as an unprivileged user.
#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tarvenida::test {

// What `f` answers when run by an unprivileged user: tests run as root, which no folder
// permission stops, so a child drops to "nobody" (and out of root's groups) first and writes
// its answer back. A child that did not end cleanly leaves a mark no expected answer holds.
inline std::string ako_obycajny_pouzivatel(const std::function<std::string()>& f) {
    int rura[2];
    if (pipe(rura) != 0) return "pipe zlyhala";
    pid_t pid = fork();
    if (pid == 0) {
        close(rura[0]);
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const std::string v = f();
        (void)!write(rura[1], v.data(), v.size());
        _exit(0);
    }
    close(rura[1]);
    std::string vystup;
    char buf[4096];
    for (ssize_t n; (n = read(rura[0], buf, sizeof buf)) > 0;) vystup.append(buf, size_t(n));
    close(rura[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        vystup += "\n[dieťa skončilo so stavom " + std::to_string(status) + "]";
    return vystup;
}

}  // namespace tarvenida::test
