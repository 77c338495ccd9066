#pragma once
// The one rule for a path holding a NUL byte: a system call or a server would stop at it
// while every check saw the whole text, so such a path is refused before it goes anywhere.
#include <string>
#include <string_view>

#include "zaklad/chyba.h"
#include "zaklad/text.h"

namespace tarvenida {

inline Vysledok<void> bez_nul(std::string_view cesta) {
    if (cesta.find('\0') != std::string_view::npos) return chyba(std::string(CESTA_S_NUL), DruhChyby::odmietnute);
    return {};
}

}  // namespace tarvenida
