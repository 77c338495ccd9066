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
    auto dekodovane = cesta_z_url(text);
    // A file address: the scheme in any case, then "/". Its host: only none or "localhost"
    // names this computer; a query or fragment, or no path at all, names no file.
    const bool adresa = text.size() >= 6 && rovnake_bez_velkosti(text.substr(0, 5), "file:") && text[5] == '/';
    const bool cast = adresa && text.find_first_of("?#") != std::string::npos;
    bool cudzi = false, bez_cesty = false;
    if (adresa && text.compare(5, 2, "//") == 0) {
        const size_t lomka = text.find('/', 7);
        const std::string host = text.substr(7, lomka == std::string::npos ? std::string::npos : lomka - 7);
        cudzi = !host.empty() && male_pismena(host) != "localhost";
        bez_cesty = lomka == std::string::npos;
    }
    if (!dekodovane) {
        // Refused only for a NUL, raw or written as %00, another host's address, a query or a
        // fragment, or an address without a path.
        if (!cudzi && !cast && !bez_cesty && text.find('\0') == std::string::npos &&
            text.find("%00") == std::string::npos)
            std::abort();
        return 0;
    }
    if (cudzi || cast || bez_cesty) std::abort();
    const std::string url = *dekodovane;
    if (adresa) {
        // Exact bytes of an absolute path: every byte after its first "/" written as %XX
        // decodes to the very same bytes, and the result is never longer than the address.
        if (url.size() > text.size() - 5) std::abort();
        if (url.empty() || url[0] != '/') std::abort();
        if (text.find('%') == std::string::npos && !text.ends_with(url)) std::abort();
        static const char* hex = "0123456789ABCDEF";
        std::string znova = "file:///";
        for (size_t i = 1; i < url.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(url[i]);
            znova += '%';
            znova += hex[c >> 4];
            znova += hex[c & 15];
        }
        auto znova_url = cesta_z_url(znova);
        if (!znova_url || *znova_url != url) std::abort();
    } else if (url != text) {
        std::abort();
    }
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
