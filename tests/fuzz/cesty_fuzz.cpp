// Path arithmetic of the local pane and the bookmark decoder on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "udaje/lokal.h"
#include "udaje/povolene.h"
#include "zaklad/text.h"

using namespace tarvenida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string url = cesta_z_url(text);
    if (text.starts_with("file://") && utf8_nahrad(url) != url) std::abort();  // always valid UTF-8
    if (auto meno = posledna_zlozka(text); meno && (meno->empty() || meno->find('/') != std::string::npos)) std::abort();
    if (auto rodic = nadradena_cesta(text); rodic && rodic->size() > text.size()) std::abort();
    std::string spojena = spoj_cesty(text, "x");
    if (!spojena.ends_with("x")) std::abort();
    // A bookmark that does not decode is dropped, never a crash.
    povolene::Zaznam z{text, text};
    bool zmenene = false;
    (void)obnov_zalozku(z, zmenene);
    return 0;
}
