// The lock check on keys and paths of any bytes: no crash, and its answers keep their rules
// (nothing is refused without a key of the scope; every refusal begins "Zamknut").
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "udaje/zamky.h"

using namespace tarvenida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Lines: the first picks the operation and the scope, the second is the path, the third
    // the new path of a rename, the rest are keys.
    std::vector<std::string> riadky(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            riadky.emplace_back();
        else
            riadky.back() += static_cast<char>(data[i]);
    }
    while (riadky.size() < 3) riadky.emplace_back();
    const std::string& hlava = riadky[0];
    const unsigned druh = hlava.empty() ? 0 : static_cast<unsigned char>(hlava[0]) % 4;
    Ukon u = druh == 0 ? Ukon::prepis()
             : druh == 1 ? Ukon::novy_priecinok()
             : druh == 2 ? Ukon::zmazanie()
                         : Ukon::premenovanie(riadky[2]);
    RozsahZamkov r = hlava.size() > 1 ? RozsahZamkov::vzdialeny(hlava.substr(1)) : RozsahZamkov::lokalny();
    std::vector<std::string> kluce(riadky.begin() + 3, riadky.end());

    auto v = skontroluj_zamok(kluce, r, u, riadky[1]);
    if (!v.ok() && v.chyba().rfind("Zamknut", 0) != 0) std::abort();
    if (!skontroluj_zamok({}, r, u, riadky[1]).ok()) std::abort();
    return 0;
}
