// One Claude action as the Claude window shows it, the process-wide record of the latest one
// (what ftp_priebeh reads), and the progress lines the bridge sends while it runs.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zaklad/json.h"

namespace tarvenida {

// The visible state of one action; also the payload of the event claude-akcia. Members are
// written in this order; the last four only when set (zamknute when not empty).
struct Akcia {
    uint64_t id = 0;
    std::string cas;  // local start time, "%Y-%m-%d %H:%M:%S"
    std::string nastroj;
    std::string profil;
    std::string cesta;
    std::string lokalna;
    std::string stav = "bezi";  // "bezi", "caka", "ok", "chyba" or "zamknute"
    std::string sprava;
    std::string subor;
    uint64_t hotovo = 0;
    uint64_t celkom = 0;
    uint64_t subory_spracovane = 0;
    uint64_t subory_hotove = 0;
    uint64_t subory_celkom = 0;
    std::optional<std::string> nahlad;
    std::optional<uint64_t> bajtov;
    std::optional<uint64_t> trvanie_ms;
    std::vector<std::string> zamknute;

    bool operator==(const Akcia&) const = default;
};

inline constexpr const char* UDALOST_AKCIE = "claude-akcia";

// The payload of claude-akcia: one compact object, members in declaration order.
Json json_akcie(const Akcia& a);

// The progress record: the latest reported action; empty until the first report.
struct PriebehAkcie {
    Akcia akcia;  // without nahlad
    // When the action was first reported running with a known byte total.
    std::optional<std::chrono::steady_clock::time_point> zaciatok_prenosu;
};

// Replaces the record with this report (keeping the transfer start of the same action).
void aktualizuj_priebeh(const Akcia& a);
// A copy of the record, taken under its lock.
std::optional<PriebehAkcie> precitaj_priebeh();

// The value of one progress line ({message, progress, total}), or nothing when the action is
// not running or its size is not known yet.
std::optional<JsonMapa> text_priebehu(const Akcia& a);

// The bridge's unbounded queue of progress values for one call. Sending never blocks; once
// the bridge has stopped reading (its client went away) values are dropped.
class RadPriebehu {
public:
    void posli(JsonMapa hodnota);
    // The next queued value; nothing once `hotovo` says the call has ended.
    std::optional<JsonMapa> cakaj(const std::function<bool()>& hotovo);
    // Wakes a waiter so it checks `hotovo` again.
    void zobud();
    // No more values are wanted; the queued ones are dropped.
    void zavri();

private:
    std::mutex zamok_;
    std::condition_variable cv_;
    std::deque<JsonMapa> hodnoty_;
    bool zavrety_ = false;
};
using KanalPriebehu = std::shared_ptr<RadPriebehu>;

using OznamAkcie = std::function<void(const Akcia&)>;

// The one way every report of an action takes: the record, a progress line when the bridge
// asked for them (`kanal` not null), then the live event.
OznamAkcie hlas_priebeh(OznamAkcie oznam_akcie, KanalPriebehu kanal);

}  // namespace tarvenida
