// The bridge between the --mcp process and the running application: where it lives, and
// the client half that carries one tool call over it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "claude/akcia.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

// The longest socket path accepted, the same in every build so both ends always agree.
inline constexpr std::size_t NAJDLHSIA_CESTA_MOSTU = 103;

// What the bridge answers for every tool while the application is closed.
inline constexpr std::string_view APPKA_NEBEZI =
    "Tarvenida nie je spustená — používateľ ju musí otvoriť. Claude Code ide na FTP/SFTP len cez "
    "otvorenú appku Tarvenida (používateľ tam vidí každú akciu). Kým ju neotvorí, nič iné neskúšaj.";


// The bridge socket path, then the path of claude-most.json in the data folder. Reads only
// the environment and the user database, so every process of the user agrees on them.
std::pair<std::filesystem::path, std::filesystem::path> cesty_mostu();

// What claude-most.json says; a member it lacks, or a file that is missing or unreadable,
// leaves that field empty.
struct InfoMostu {
    std::optional<std::string> token;
    std::optional<uint64_t> pid;
};
InfoMostu citaj_info_mostu(const std::filesystem::path& info);

// At the application's exit: removes the socket and claude-most.json when the file names this
// process, so an instance whose bridge never started leaves the serving one's files alone.
// From then on no bridge starts in this process.
void uprac_most();
// The hold under which the bridge makes its files; `uprac_most` takes it too, so a start still
// on its way when the application ends makes none after the clean-up. Nothing once it ran.
std::optional<std::unique_lock<std::mutex>> zaber_subory_mostu();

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
    // A refusal the journal records with its own text (claude-most.json of a running
    // application missing or damaged).
    bool do_dennika = false;
};

// Receives the value of each progress line of the call.
using PrijimacPriebehu = std::function<void(const JsonMapa&)>;

// Carries one tool call to the running application and waits, without any time limit, for
// its final line. Every failure comes back as ok false with its text; when the application
// is not running, or runs without a sound claude-most.json, the attempt is also written to the
// journal.
VysledokMostu volaj_most(const std::string& nastroj, const JsonMapa& argumenty, const PrijimacPriebehu* priebeh,
                         OtvoreneMosty* mosty = nullptr);

// ---- the server half, inside the running application ----

// A request line longer than this (line feed included) is refused.
inline constexpr std::size_t NAJDLHSIA_POZIADAVKA = 1024 * 1024;
// The refusal of a longer one, the same whether the client or the server finds it.
inline std::string text_pridlhej_poziadavky() {
    return "Tarvenida volanie odmietla: požiadavka je dlhšia ako " + std::to_string(NAJDLHSIA_POZIADAVKA) +
           " bajtov (viac most naraz neprijme) — appka beží, pošli menej naraz";
}

// The reply pair of one tool call.
struct VysledokNastroja {
    bool ok = false;
    std::string text;
};

// The tool-dispatch callable: the tool name, the arguments and the call's progress queue
// (null when the client asked for no progress lines). It blocks until the tool has ended.
using ZavolajNastroj =
    std::function<VysledokNastroja(const std::string& nastroj, const JsonMapa& argumenty, KanalPriebehu kanal)>;

// True once this process's bridge listens and claude-most.json names it; never false again.
extern std::atomic<bool> MOST_BEZI;
// The message of this process's failed bridge start, if it failed.
std::optional<std::string> chyba_mostu();

// Lower-case hexadecimal, two digits a byte, high digit first.
std::string token_hex(const unsigned char* bajty, std::size_t pocet);

// How much the bridge takes on at once.
struct LimityMostu {
    // Calls served at once, each on a thread: waiting for the tool gate, running, answering.
    // Further connections wait until one of these calls has ended.
    std::size_t naraz = 32;
    // Connections held while their request line has not come whole; a newer one closes the
    // oldest of them.
    std::size_t cakajucich = 256;
    // A connection whose request line has not come whole by then is closed without a word.
    std::chrono::milliseconds necinnost = std::chrono::seconds(10);
    // A line the client has not taken within this is given up, and so is the rest of the
    // call's lines: a client that stops reading holds no thread for longer.
    std::chrono::milliseconds zapis = std::chrono::seconds(10);
};

// Calls waiting for the tool gate right now, over the bridge servers of this process.
std::size_t volania_na_rade();

// One bridge server: the listening socket, the token, the owner's user id and the tool gate.
class ServerMostu {
public:
    // The start: paths, folders (0700), the stale or live old socket, bind and listen (0600),
    // the token, claude-most.json (0600). The error is the message without "Tarvenida: ".
    static Vysledok<std::unique_ptr<ServerMostu>> otvor(ZavolajNastroj nastroj, LimityMostu limity = {});
    ~ServerMostu();
    ServerMostu(const ServerMostu&) = delete;
    ServerMostu& operator=(const ServerMostu&) = delete;

    // Accepts and serves connections until `zastav`.
    void obsluhuj();
    // Stops accepting (tests; the application's bridge serves until the process ends).
    void zastav();

    const std::string& token() const;
    // Calls waiting for the tool gate right now.
    std::size_t cakajuce() const;

    struct Spolocne;

private:
    ServerMostu() = default;
    std::shared_ptr<Spolocne> spolocne_;
};

// The application's bridge for the rest of the run: on a failed start the line
// "Tarvenida: {}" goes to standard error and the message is kept for the Claude window.
// Blocks while it serves; run it as a task of its own.
void spusti_most(ZavolajNastroj nastroj);

}  // namespace tarvenida
