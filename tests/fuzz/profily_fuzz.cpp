// The profile reader on arbitrary text: never a crash, and what it accepts is written back
// and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zaklad/json.h"
#include "udaje/profily.h"

using namespace tarvenida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto j = citaj_prisne(text);
    if (!j.ok()) return 0;
    (void)citaj_port(*j, "port");
    (void)citaj_port_v_poli(*j, 5);
    auto profily = citaj_profily(*j);
    if (!profily.ok()) return 0;
    auto znova = citaj_prisne(zapis_pekne(json_profilov(*profily)));
    if (!znova.ok()) std::abort();
    auto profily2 = citaj_profily(*znova);
    if (!profily2.ok() || *profily2 != *profily) std::abort();
    return 0;
}
