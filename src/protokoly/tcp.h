// The one TCP connect of the protocol clients: every resolved address in turn, each bounded
// by the attempt's deadline (and by a limit of its own when given), TCP_NODELAY on the
// socket that connects. A caller may refuse a connected address (an FTP server that sends no
// greeting), and the next one is tried.
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/fd.h"

namespace tarvenida {

using KoniecPokusu = std::chrono::steady_clock::time_point;

// Milliseconds left until `koniec` (negative once it has passed).
long ms_do(KoniecPokusu koniec);

struct AdresaTcp {
    sockaddr_storage adresa{};
    socklen_t dlzka = 0;
};

// A connected, blocking socket and the address it reached, or why none did.
struct PripojenieTcp {
    enum class Zlyhanie {
        ziadne,
        preklad,     // the name did not resolve: `chyba` is the resolver's text
        bez_adresy,  // it resolved to nothing
        spojenie,    // every address failed: `chyba` is the last system text
        odmietnute,  // the caller refused the last connected address: `chyba` is its text
        vyprsalo     // the deadline passed
    };
    Fd soket;
    AdresaTcp adresa;
    Zlyhanie zlyhanie = Zlyhanie::ziadne;
    std::string chyba;
    bool ok() const { return zlyhanie == Zlyhanie::ziadne; }
};

// Accepts a connected socket (or refuses it with a text, and the next address is tried).
using PrijmiSoket = std::function<Vysledok<void>(Fd& soket, const AdresaTcp& adresa)>;

PripojenieTcp pripoj_tcp(const std::string& host, uint16_t port, KoniecPokusu koniec,
                         std::optional<std::chrono::milliseconds> limit_adresy = std::nullopt,
                         const PrijmiSoket& prijmi = {});

// One address (a data connection to the peer already known), bounded by `limit`; the error is
// the system's text.
Vysledok<Fd> pripoj_adresu(const AdresaTcp& adresa, std::chrono::milliseconds limit);

// "spojenie: {host}:{port} neodpovedal do {limit in s} s (timed out)": a whole connect attempt
// that ran out of time.
std::string text_vyprsaneho_pripojenia(const std::string& host, uint16_t port, std::chrono::milliseconds limit);

// Lets another thread end whatever a connection's sockets wait for (`odpoj` of a connection
// whose command hangs): `prerus` shuts every registered socket down, so the waiting read or
// write fails as a lost link, and shuts down at once every socket registered after it. A
// socket leaves before it is closed, so a number closed and reused is never touched.
class PrerusenieSoketov {
public:
    void pridaj(int fd);
    void odober(int fd);
    void prerus();
    bool prerusene() const;

private:
    mutable std::mutex m_;
    std::vector<int> sokety_;
    bool prerusene_ = false;
};

// A socket that a PrerusenieSoketov knows for as long as it is open (without one, a plain
// owned socket). Closed when dropped.
class SoketSPrerusenim {
public:
    SoketSPrerusenim() = default;
    SoketSPrerusenim(Fd soket, std::shared_ptr<PrerusenieSoketov> prerusenie);
    SoketSPrerusenim(SoketSPrerusenim&& o) noexcept = default;
    SoketSPrerusenim& operator=(SoketSPrerusenim&& o) noexcept;
    ~SoketSPrerusenim() { zahod(); }

    int fd() const { return soket_.fd(); }
    bool platny() const { return soket_.platny(); }
    // Leaves the interruption, then closes.
    void zahod();

private:
    Fd soket_;
    std::shared_ptr<PrerusenieSoketov> prerusenie_;
};

}  // namespace tarvenida
