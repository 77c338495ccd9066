/*
 * Builds a temporary name, shortening the target's name so the whole fits within the length cap.
 */
#include "zaklad/docasne_meno.h"

namespace tarvenida {

std::string meno_docasneho(std::string_view nazov, uint64_t cislo) {
    const std::string koniec = ".tarvenida-" + std::to_string(cislo) + ".tmp";
    // With cislo 7 the ending is 16 bytes, so 255-1-16 = 238 bytes remain, the 1 being the leading
    // dot. The cut then backs off any UTF-8 continuation bytes.
    const size_t miesto = NAJDLHSI_NAZOV - 1 - koniec.size();
    if (nazov.size() > miesto) {
        size_t k = miesto;
        while (k > 0 && (uint8_t(nazov[k]) & 0xC0) == 0x80) --k;
        nazov = nazov.substr(0, k);
    }
    return "." + std::string(nazov) + koniec;
}

}  // namespace tarvenida
