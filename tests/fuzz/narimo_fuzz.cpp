// The Narimo replies a hostile or broken server could send: the profile list and the
// pairing state file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "udaje/narimo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto j = tarvenida::citaj_prisne(text);
    if (j.ok()) (void)tarvenida::narimo::citaj_zoznam_narima(j.hodnota());
    (void)tarvenida::narimo::normalizuj_adresu(std::string(text));
    (void)tarvenida::narimo::adresa_povolena(std::string(text));
    return 0;
}
