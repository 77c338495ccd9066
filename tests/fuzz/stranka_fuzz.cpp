// What the page and the desktop hand the shell: dialog options, URLs to open, request
// paths and text/uri-list drops. None of it may crash the window.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zaklad/json.h"
#include "zaklad/konfiguracia.h"
#include "platforma/volania.h"
#include "platforma/zdroje.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvenida;
    static const KonfiguraciaAppky konfiguracia = kontext_appky();
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& c : platforma::cesty_z_uri_zoznamu(text))
        if (c.empty() || c[0] != '/') __builtin_trap();
    (void)platforma::over_url(konfiguracia, text);
    (void)platforma::najdi_zdroj(text);
    (void)platforma::typ_obsahu(text);
    if (auto j = citaj_prisne(text); j.ok()) (void)platforma::citaj_moznosti_dialogu(j.hodnota());
    return 0;
}
