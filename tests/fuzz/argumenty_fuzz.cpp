// A tool call's arguments checked against the tool's schema, on arbitrary input: the first
// line names the tool, the rest is read as its arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "claude/nastroje.h"
#include "claude/tabulka_nastrojov.h"
#include "zaklad/json.h"

using namespace tarvenida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return 0;
    const NastrojClaude* n = najdi_nastroj(text.substr(0, lf));
    if (!n) return 0;
    auto argumenty = citaj_mapu(text.substr(lf + 1));
    if (!argumenty.ok()) return 0;
    auto v = over_argumenty(*n, *argumenty);
    if (!v.ok()) {
        // A refusal is one line that says nothing ran.
        const std::string& t = v.chyba();
        if (t.find('\n') != std::string::npos || !t.ends_with(" — nič som nevykonal")) std::abort();
        return 0;
    }
    // What passed is read by the tool as it came: a text member is never read as left out,
    // a dry run is a boolean.
    const JsonMapa vlastnosti = n->vstup()["properties"];
    for (auto it = argumenty->begin(); it != argumenty->end(); ++it) {
        const std::string typ = vlastnosti.at(it.key()).value("type", std::string());
        if (typ == "string" && text_argumentu(*argumenty, it.key()) != it->get<std::string>()) std::abort();
        if (typ == "boolean" && !it->is_boolean()) std::abort();
        if (typ == "integer" && !it->is_number_integer()) std::abort();
        if (typ == "array" && !it->is_array()) std::abort();
    }
    return 0;
}
