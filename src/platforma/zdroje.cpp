/*
 * Serves the page's files embedded in the program. `najdi_zdroj` finds an entry among
 * `zdroje_stranky()` by its path, and `rozbal` expands that entry's Brotli bytes to the length it
 * records. `typ_obsahu` gives the Content-Type for a path's extension, and `politika_obsahu`
 * builds a Content-Security-Policy that lets every kind of content load only from the one given
 * source.
 */
#include "platforma/zdroje.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tarvenida::platforma {

// Linear scan that returns the first entry whose key equals the path, or nullptr when none does.
const Zdroj* najdi_zdroj(std::string_view cesta) {
    // An empty path or "/" asks for the start page.
    if (cesta.empty() || cesta == "/") cesta = "/index.html";
    for (const Zdroj& z : zdroje_stranky())
        if (z.kluc == cesta) return &z;
    return nullptr;
}

Vysledok<std::string> rozbal(const Zdroj& z) {
    // The buffer is sized to the recorded length, and `dlzka` goes in as its capacity and comes
    // back as the number of bytes written.
    std::string v(z.dlzka, '\0');
    size_t dlzka = v.size();
    // Anything but full success fails, and so does a shorter result: 90 bytes out for a recorded
    // 100 counts as damage.
    if (BrotliDecoderDecompress(z.zabalene.size(), reinterpret_cast<const uint8_t*>(z.zabalene.data()), &dlzka,
                                reinterpret_cast<uint8_t*>(v.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        dlzka != z.dlzka)
        return Chyba{std::string(z.kluc) + ": the embedded file is damaged"};
    return v;
}

std::string_view typ_obsahu(std::string_view cesta) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> typy{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    // The dot counts only after the last slash: "/a.b/c" has its dot at 2 and its slash at 4, so
    // it has no extension.
    auto bodka = cesta.rfind('.');
    auto lomka = cesta.rfind('/');
    if (bodka != std::string_view::npos && (lomka == std::string_view::npos || bodka > lomka)) {
        // The extension keeps its dot and is compared case-sensitively, so ".PNG" falls through to
        // the default type.
        std::string_view pripona = cesta.substr(bodka);
        for (const auto& [p, typ] : typy)
            if (p == pripona) return typ;
    }
    return "application/octet-stream";
}

// Every fetch directive gets the source; styles also allow inline, and images also allow data:
// URLs.
std::string politika_obsahu(std::string_view zdroj) {
    std::string z(zdroj);
    return "default-src " + z + "; script-src " + z + "; style-src " + z + " 'unsafe-inline'; img-src " + z +
           " data:; font-src " + z + "; connect-src " + z +
           "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace tarvenida::platforma
