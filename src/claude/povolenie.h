// Asking the user before Claude Code changes anything on a server.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

// One approval request; also the payload of claude-povolenie (members in this order).
struct Ziadost {
    uint64_t id = 0;  // the action's id
    std::string nastroj;
    std::string profil;
    std::string popis;
    std::string cesta;
    std::string lokalna;

    bool operator==(const Ziadost&) const = default;
};

inline constexpr const char* UDALOST_POVOLENIA = "claude-povolenie";
inline constexpr const char* UDALOST_KONCA_POVOLENIA = "claude-povolenie-koniec";
inline constexpr const char* UCET_PYTAT = "tarvenida:claude-pytat";
inline constexpr const char* ZIADOST_VYPRSALA = "žiadosť už vypršala";

Json json_ziadosti(const Ziadost& z);

// Set by an answer "relacia": writes are approved without asking until the application ends.
extern std::atomic<bool> POVOLENIE_RELACIE;

// Whether the ask-before-write item holds exactly "1". A keychain that cannot be read is an
// error, never "off": the prompt then asks.
Vysledok<bool> pytat_sa_zapnute(bool bez_vyzvy = false);

// How long a prompt waits for the answer: 120 s; tests shorten it.
std::chrono::milliseconds limit_povolenia();
void nastav_limit_povolenia(std::chrono::milliseconds limit);

using PosliUdalost = std::function<void(const std::string& meno, const Json& data)>;

// One prompt: allowed at once when asking is off or the session is approved; otherwise the
// request is announced (event and the window's attention), the answer awaited up to the
// limit, the request withdrawn (claude-povolenie-koniec) and the answer decided. Never fails.
bool poziadaj_o_povolenie(const Ziadost& z, const PosliUdalost& posli, const std::function<void()>& pozornost);

// The user's answer to the pending request `id`: "povolit", "relacia", anything else refuses.
// Fails with ZIADOST_VYPRSALA when no prompt waits for it any more.
Vysledok<void> odpovedz_na_ziadost(uint64_t id, const std::string& volba);

}  // namespace tarvenida
