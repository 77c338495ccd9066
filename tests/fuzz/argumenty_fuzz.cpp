// A tool call's arguments checked against the tool's schema, on arbitrary input: the first
// line names the tool, the rest is read as its arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
    // What passed is what the tool reads, every property once: a text or a boolean given is
    // read as it came, never as left out; an integer lies within its bounds whatever form it
    // came in; a member left out reads as its default. A property that can't be read aborts.
    const JsonMapa vlastnosti = n->vstup()["properties"];
    for (auto it = vlastnosti.begin(); it != vlastnosti.end(); ++it) {
        const std::string typ = it->value("type", std::string());
        const auto dane = argumenty->find(it.key());
        const bool je = dane != argumenty->end();
        if (typ == "string" && v->text(it.key()) != (je ? dane->get<std::string>() : it->at("default").get<std::string>()))
            std::abort();
        if (typ == "boolean" && v->pravda(it.key()) != (je ? dane->get<bool>() : it->at("default").get<bool>()))
            std::abort();
        if (typ == "integer") {
            const uint64_t c = v->cele_cislo(it.key());
            if (c < it->at("minimum").get<uint64_t>() || c > it->at("maximum").get<uint64_t>()) std::abort();
            if (je && dane->get<double>() != double(c)) std::abort();
        }
        if (typ == "array" && je && v->texty(it.key()).size() != dane->size()) std::abort();
    }
    return 0;
}
