// The store of known SSH server keys on arbitrary text: never a crash, however deep or odd the
// text, and what it reads is written back and read again unchanged, bad entries as their text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protokoly/sftp/sftp.h"
#include "zaklad/json.h"

using namespace tarvenida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each member's text is its value.
    if (auto cleny = citaj_objekt_s_textom(text); cleny.ok()) {
        for (const auto& [meno, clen] : *cleny) {
            auto znova = citaj_mapu(clen.text);
            if (!znova.ok() || zapis(*znova) != zapis(clen.hodnota)) std::abort();
        }
    }
    auto z = citaj_text_serverov(text);
    if (!z) return 0;
    const std::string zapisany = text_serverov(z->odtlacky, z->zle);
    auto z2 = citaj_text_serverov(zapisany);
    if (!z2 || z2->odtlacky != z->odtlacky || z2->zle != z->zle) std::abort();
    if (text_serverov(z2->odtlacky, z2->zle) != zapisany) std::abort();
    return 0;
}
