// The bridge between the --mcp process and the running application: where it lives, and
// the client half that carries one tool call over it.
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "zaklad/json.h"
#include "zaklad/subor.h"

namespace tarvenida {

// The longest socket path accepted: what a macOS Unix socket address holds besides its
// terminating zero, kept on every platform so both ends agree.
inline constexpr std::size_t NAJDLHSIA_CESTA_MOSTU = 103;

// What the bridge answers for every tool while the application is closed.
inline constexpr std::string_view APPKA_NEBEZI =
    "Tarvenida nie je spustená — používateľ ju musí otvoriť. Claude Code ide na FTP/SFTP len cez "
    "otvorenú appku Tarvenida (používateľ tam vidí každú akciu). Kým ju neotvorí, nič iné neskúšaj.";


// The bridge socket path, then the path of claude-most.json in the data folder. Reads only
// the environment and the user database, so every process of the user agrees on them.
std::pair<std::filesystem::path, std::filesystem::path> cesty_mostu();

// Nothing when the socket path is short enough, else the refusal text.
std::optional<std::string> over_dlzku_cesty(const std::filesystem::path& cesta);

// The bridge connections a process has open, so that its shutdown can cut every call still
// waiting on one. Once closed, no new connection is let through.
class OtvoreneMosty {
public:
    bool pridaj(int fd);
    void odober(int fd);
    void zavri_vsetky();
    bool zatvorene();

private:
    std::mutex zamok_;
    std::set<int> spojenia_;
    bool zatvorene_ = false;
};

struct VysledokMostu {
    bool ok = false;
    std::string text;
    // The process's shutdown cut the call off while it waited: nobody is to be answered.
    bool zrusene = false;
};

// Receives the value of each progress line of the call.
using PrijimacPriebehu = std::function<void(const JsonMapa&)>;

// Carries one tool call to the running application and waits, without any time limit, for
// its final line. Every failure comes back as ok false with its text; when the application
// is not running the attempt is also written to the journal.
VysledokMostu volaj_most(const std::string& nastroj, const JsonMapa& argumenty, const PrijimacPriebehu* priebeh,
                         OtvoreneMosty* mosty = nullptr);

}  // namespace tarvenida
