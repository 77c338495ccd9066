// Readers of the records that commands take as one argument.
#pragma once
#include "spojenia/spojenie.h"
#include "zaklad/citanie.h"

namespace tarvenida {

// The login of `pripoj`: an object by member names (unknown members ignored) or an array of
// exactly six elements.
template <>
struct CitacArgumentu<Prihlasenie> {
    static Prihlasenie citaj(const Json& j);
};

}  // namespace tarvenida
