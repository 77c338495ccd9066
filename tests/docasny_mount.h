// A mount a test makes (the tests run as root), undone however the test ends.
#pragma once
#include <sys/mount.h>

#include <cerrno>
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
    DocasnyMount(const char* zdroj, const std::filesystem::path& kde, const char* typ, unsigned long priznaky,
                 const char* volby)
        : kde_(kde) {
        chyba_ = ::mount(zdroj, kde.c_str(), typ, priznaky, volby) == 0 ? 0 : errno;
    }
    std::filesystem::path kde_;
    int chyba_ = 0;  // 0: mounted; -1: moved away
};

}  // namespace tarvenida::test
