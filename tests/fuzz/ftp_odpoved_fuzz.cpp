// Any bytes as a control connection's replies, delivered in pieces of varying size: no crash,
// no hang, bounded memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "protokoly/ftp/ftp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t pozicia = 0;
    size_t kolo = 0;
    tarvenida::ZdrojBajtov zdroj = [&](char* buf, size_t n) -> tarvenida::Vysledok<size_t> {
        if (pozicia >= size) return size_t(0);
        // Piece sizes follow the input itself, so splits land everywhere.
        size_t kus = 1 + (data[(pozicia + kolo++) % size] % 97);
        kus = std::min({kus, n, size - pozicia});
        std::memcpy(buf, data + pozicia, kus);
        pozicia += kus;
        return kus;
    };
    std::string zvysok;
    for (int i = 0; i < 1000; ++i) {
        auto o = tarvenida::citaj_odpoved_ftp(zdroj, zvysok);
        if (!o) break;
        if (o->kod < 0 || o->kod > 999) __builtin_trap();
        (void)tarvenida::port_z_pasv(*o);
    }
    return 0;
}
