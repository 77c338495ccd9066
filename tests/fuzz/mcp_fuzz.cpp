// One MCP input line read and answered, for every method that stays inside the process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zaklad/json.h"
#include "claude/mcp.h"

using namespace tarvenida;

namespace {

bool vola_nastroj(const JsonMapa& j) {
    auto je = [](const JsonMapa& m) { return m.is_object() && m.contains("method") && m["method"] == "tools/call"; };
    if (je(j)) return true;
    if (j.is_array())
        for (const auto& p : j)
            if (je(p)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto j = citaj_mapu(text);
    if (!j.ok() || vola_nastroj(*j)) return 0;  // a tool call would go to the bridge
    PosliMcp posli = [](const JsonMapa&) {};
    KontextSpravy k{posli};
    auto spracuj = [&](const JsonMapa& sprava) {
        auto o = mcp_spracuj(sprava, k);
        if (o) {
            // Every answer is a whole JSON-RPC object that writes as one line.
            if (!o->is_object() || (*o)["jsonrpc"] != "2.0" || zapis(*o).find('\n') != std::string::npos) std::abort();
        }
    };
    if (j->is_array())
        for (const auto& p : *j) spracuj(p);
    else
        spracuj(*j);
    return 0;
}
