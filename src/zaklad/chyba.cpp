#include "zaklad/chyba.h"

#include <cstring>

namespace tarvenida {

std::string os_chyba(int cislo) {
    char buf[256];
    const char* popis = strerror_r(cislo, buf, sizeof buf);
    return std::string(popis) + " (os error " + std::to_string(cislo) + ")";
}

}  // namespace tarvenida
