// The stored list of Claude's access rules and the path patterns on arbitrary text: a list
// that reads writes back to a text that reads to the same list; patterns never crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "claude/cesty_pravidla.h"
#include "claude/pristup.h"

using namespace tarvenida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto zoznam = citaj_pristupy(text); zoznam.ok()) {
        auto znova = citaj_pristupy(zapis_pristupy(*zoznam));
        if (!znova.ok() || *znova != *zoznam) std::abort();
    }
    const auto polovica = text.size() / 2;
    const std::string cesta = text.substr(0, polovica), vzor = text.substr(polovica);
    (void)zodpoveda_vzoru(cesta, vzor);
    if (auto koren = over_koren(text); koren.ok() && (koren->empty() || koren->front() != '/')) std::abort();
    for (const auto& v : uprav_vzory({text}))
        if (v.empty() || v.front() == '/' || v.back() == '/') std::abort();
    return 0;
}
