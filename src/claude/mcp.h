// The MCP stdio server of `tarvenida --mcp`: JSON-RPC 2.0, one message per line each way.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "zaklad/json.h"

namespace tarvenida {

class OtvoreneMosty;

// Protocol versions `initialize` echoes; any other is answered with the default.
inline constexpr std::array<std::string_view, 4> VERZIE_PROTOKOLU = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                     "2025-11-25"};
inline constexpr std::string_view PREDVOLENA_VERZIA = "2025-06-18";

// Runs the MCP server on standard input and output to the end; returns the exit status.
int spusti_mcp();

// The descriptors `tools/list` returns: the tool table's, in its order.
JsonMapa zoznam_nastrojov();
// The `initialize` instructions for the model.
std::string_view instrukcie_mcp();

// Hands one outgoing message (a reply or a notification) to the shared writer.
using PosliMcp = std::function<void(const JsonMapa&)>;

// One message: its reply, or nothing for a notification, a non-object, or a call that the
// shutdown cut off (`zrusene` then tells so).
struct KontextSpravy {
    const PosliMcp& posli;
    OtvoreneMosty* mosty = nullptr;
    bool zrusene = false;
};
std::optional<JsonMapa> mcp_spracuj(const JsonMapa& sprava, KontextSpravy& k);

// The progress token when it is a string or an integer; nothing for anything else.
std::optional<JsonMapa> token_priebehu(const JsonMapa* v);

// The progress throttle of one tools/call that carries a token.
struct StavOznamovania {
    using Hodiny = std::chrono::steady_clock;
    std::mutex zamok;
    std::optional<uint64_t> posledny_priebeh;
    Hodiny::duration interval = std::chrono::seconds(2);
    std::optional<Hodiny::time_point> posledne_odoslane;
};

// Turns the value of one progress line into notifications/progress when it advances and the
// last one went out at least the interval ago. `teraz` is read under the throttle's lock
// unless given.
void posli_priebeh(StavOznamovania& stav, const JsonMapa& token, const PosliMcp& posli, const JsonMapa& hodnota,
                   std::optional<StavOznamovania::Hodiny::time_point> teraz = std::nullopt);

}  // namespace tarvenida
