// Any bytes as the `p` argument of `pripoj` (after the strict JSON reader) and as an error
// text for the lost-connection test: a login is read or refused with a reason, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "appka/lib.h"
#include "prikazy/citace.h"
#include "spojenia/spojenie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tarvenida::je_vypadok(text);
    (void)tarvenida::kluc_odstupu(text, 21);
    auto j = tarvenida::citaj_prisne(text);
    if (!j.ok()) return 0;
    tarvenida::Argumenty a("pripoj", tarvenida::Json{{"p", j.hodnota()}});
    try {
        tarvenida::Prihlasenie p = a.povinny<tarvenida::Prihlasenie>("p");
        if (p.protokol.empty() && p.host.empty() && p.pouzivatel.empty() && !j.hodnota().is_object() &&
            !j.hodnota().is_array())
            __builtin_trap();  // only objects and arrays are logins
    } catch (const tarvenida::ChybaArgumentu& e) {
        if (e.dovod.empty()) __builtin_trap();
    }
    return 0;
}
