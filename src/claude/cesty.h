// Path rules of Claude's access: the remote root's normal form and the protected and
// secret path patterns ("/"-separated components, "*" the only wildcard, case ignored).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"

namespace tarvenida {

// The root in its normal form: "/" alone or "/" and components, no empty, "." or ".." one.
Vysledok<std::string> over_koren(std::string_view koren);

// One pattern component against one path component ("*" any run of characters).
bool zhoda_hviezdicky(std::string_view vzor, std::string_view meno);
// A one-component pattern matches that component at any depth; a longer one matches the
// path's first components. An empty pattern matches nothing.
bool zodpoveda_vzoru(std::string_view cesta, std::string_view vzor);
// The first pattern of the list that matches, spelled as in the list.
std::optional<std::string> najdi_vzor(std::string_view cesta, const std::vector<std::string>& vzory);
// The first matching protected pattern, else the first matching secret one.
std::optional<std::string> najdi_chraneny_alebo_tajny_vzor(std::string_view cesta,
                                                           const std::vector<std::string>& chranene,
                                                           const std::vector<std::string>& tajne);

}  // namespace tarvenida
