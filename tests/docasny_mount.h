// A mount a test makes (the tests run as root), undone however the test ends.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvenida::test {

class DocasnyMount {
public:
    // A bind mount of `zdroj` onto `kde`: a folder onto a folder, a file onto a file.
    static DocasnyMount bind(const std::filesystem::path& zdroj, const std::filesystem::path& kde) {
        return DocasnyMount(zdroj.c_str(), kde, nullptr, MS_BIND, nullptr);
    }
    // A small tmpfs at `kde`, a device of its own.
    static DocasnyMount tmpfs(const std::filesystem::path& kde) {
        return DocasnyMount("tmpfs", kde, "tmpfs", 0, "size=1m,mode=0755");
    }
    // An overlay at `kde` of the folders `dolne` (the first on top) under `horny`, its own work
    // folder `pracovny` beside it (on the same file system). No upper folder: read only.
    static DocasnyMount overlay(const std::vector<std::filesystem::path>& dolne, const std::filesystem::path& horny,
                                const std::filesystem::path& pracovny, const std::filesystem::path& kde) {
        std::string volby = "lowerdir=";
        for (size_t i = 0; i < dolne.size(); ++i) volby += (i ? ":" : "") + dolne[i].string();
        if (!horny.empty()) volby += ",upperdir=" + horny.string() + ",workdir=" + pracovny.string();
        return DocasnyMount("overlay", kde, "overlay", 0, volby.c_str());
    }
    // An overlay at `kde` of the folders `dolne`, each added on its own (`lowerdir+=`, which the
    // kernel takes as it stands: a backslash is a backslash). Read only.
    static DocasnyMount overlay_po_jednom(const std::vector<std::filesystem::path>& dolne,
                                          const std::filesystem::path& kde) {
        std::string volby;
        for (size_t i = 0; i < dolne.size(); ++i) volby += (i ? ",lowerdir+=" : "lowerdir+=") + dolne[i].string();
        return DocasnyMount("overlay", kde, "overlay", 0, volby.c_str());
    }
    // An overlay at `kde` of the folders `dolne` given relative to `odkial`, mounted from there.
    static DocasnyMount overlay_relativne(const std::filesystem::path& odkial, const std::vector<std::string>& dolne,
                                          const std::filesystem::path& kde) {
        std::string volby = "lowerdir=";
        for (size_t i = 0; i < dolne.size(); ++i) volby += (i ? ":" : "") + dolne[i];
        const int tu = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (tu < 0 || ::chdir(odkial.c_str()) != 0) {
            const int e = errno;
            if (tu >= 0) ::close(tu);
            return DocasnyMount(e);
        }
        DocasnyMount m("overlay", std::filesystem::absolute(kde), "overlay", 0, volby.c_str());
        if (::fchdir(tu) != 0) m.chyba_ = m.chyba_ ? m.chyba_ : errno;
        ::close(tu);
        return m;
    }
    DocasnyMount(DocasnyMount&& o) noexcept : kde_(std::move(o.kde_)), chyba_(o.chyba_) { o.chyba_ = -1; }
    DocasnyMount(const DocasnyMount&) = delete;
    DocasnyMount& operator=(const DocasnyMount&) = delete;
    DocasnyMount& operator=(DocasnyMount&&) = delete;
    ~DocasnyMount() {
        if (chyba_ == 0) ::umount2(kde_.c_str(), MNT_DETACH);
    }
    bool ok() const { return chyba_ == 0; }
    // Why the mount failed, for the test's message.
    std::string chyba() const { return chyba_ > 0 ? std::strerror(chyba_) : std::string(); }

private:
    explicit DocasnyMount(int chyba) : chyba_(chyba) {}
    DocasnyMount(const char* zdroj, const std::filesystem::path& kde, const char* typ, unsigned long priznaky,
                 const char* volby)
        : kde_(kde) {
        chyba_ = ::mount(zdroj, kde.c_str(), typ, priznaky, volby) == 0 ? 0 : errno;
    }
    std::filesystem::path kde_;
    int chyba_ = 0;  // 0: mounted; -1: moved away
};

// The calling thread in a mount namespace of its own while this lives, every mount in it private:
// what a test mounts there is seen by no one else, and the kernel's numbering of mounts is all
// the test's to watch. Back in the namespace it came from (and its folder) at the end.
class SukromnyPriestor {
public:
    SukromnyPriestor() {
        povodny_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        priecinok_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (povodny_ < 0 || priecinok_ < 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            chyba_ = errno;
    }
    SukromnyPriestor(const SukromnyPriestor&) = delete;
    SukromnyPriestor& operator=(const SukromnyPriestor&) = delete;
    ~SukromnyPriestor() {
        if (povodny_ >= 0) {
            // A thread started meanwhile shares this one's folders (and stays in the namespace):
            // taking them apart first is what lets this one go back. Failing that, the rest of the
            // run would see the test's mounts.
            if (::unshare(CLONE_FS) != 0 || ::setns(povodny_, CLONE_NEWNS) != 0) std::abort();
            ::close(povodny_);
        }
        if (priecinok_ >= 0) {
            if (::fchdir(priecinok_) != 0) std::abort();
            ::close(priecinok_);
        }
    }
    bool ok() const { return chyba_ == 0; }
    std::string chyba() const { return std::strerror(chyba_); }

private:
    int povodny_ = -1, priecinok_ = -1;
    int chyba_ = 0;
};

// The id the kernel gave the mount that shows `cesta` (-1 when it can't be told).
inline int id_pripojenia(const std::filesystem::path& cesta) {
    struct statx s {};
    if (::statx(AT_FDCWD, cesta.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &s) != 0 || !(s.stx_mask & STATX_MNT_ID))
        return -1;
    return int(s.stx_mnt_id);
}

}  // namespace tarvenida::test
