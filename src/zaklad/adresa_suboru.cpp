#include "zaklad/adresa_suboru.h"

#include "zaklad/cesta_s_nul.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {
int hex_cifra(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<Vysledok<std::string>> cesta_z_adresy(std::string_view text) {
    // The scheme is read in any case ("FILE:///p" is the same address).
    if (text.size() < 6 || !rovnake_bez_velkosti(text.substr(0, 5), "file:") || text[5] != '/') return std::nullopt;
    if (auto b = bez_nul(text); !b.ok()) return Vysledok<std::string>(b.chyba_hodnota());
    auto odmietnuta = [&](const std::string& preco) {
        return Vysledok<std::string>(chyba(utf8_nahrad(text) + ": " + preco, DruhChyby::odmietnute));
    };
    // A query or a fragment is no part of a file's path: refused, never cut off or read as part
    // of a name ("b.json?x=1" would be some other file than the one meant, either way). A name
    // holding "?" or "#" is written %3F or %23.
    if (text.find_first_of("?#") != std::string_view::npos)
        return odmietnuta("adresa súboru nesmie mať časť za „?“ ani „#“ — tieto znaky v mene súboru sa píšu ako %3F "
                          "a %23");
    std::string_view zvysok = text.substr(5);
    if (zvysok.starts_with("//")) {
        zvysok.remove_prefix(2);
        const std::string_view host = zvysok.substr(0, zvysok.find('/'));
        // Another computer's file: taken as a local path it would name some other file here.
        if (!host.empty() && male_pismena(host) != "localhost")
            return odmietnuta("adresa vedie na iný počítač („" + utf8_nahrad(host) +
                              "“) — použiť viem len súbory z tohto počítača");
        zvysok.remove_prefix(host.size());
    }
    // "file://" and "file://localhost" name no file at all: an empty path would only come back
    // as a system error about a nameless file.
    if (zvysok.empty()) return odmietnuta("adresa neobsahuje cestu k súboru");
    std::string bajty;
    bajty.reserve(zvysok.size());
    for (size_t i = 0; i < zvysok.size(); ++i) {
        if (zvysok[i] == '%' && i + 2 < zvysok.size() && hex_cifra(zvysok[i + 1]) >= 0 && hex_cifra(zvysok[i + 2]) >= 0) {
            bajty.push_back(char(hex_cifra(zvysok[i + 1]) * 16 + hex_cifra(zvysok[i + 2])));
            i += 2;
        } else {
            bajty.push_back(zvysok[i]);
        }
    }
    // "%00" decodes to a byte every system call would stop at: another file's path.
    if (auto b = bez_nul(bajty); !b.ok()) return Vysledok<std::string>(b.chyba_hodnota());
    return Vysledok<std::string>(std::move(bajty));
}

Vysledok<std::string> cesta_z_url(std::string_view text) {
    if (auto a = cesta_z_adresy(text)) return std::move(*a);
    SKUS(bez_nul(text));
    return std::string(text);
}

}  // namespace tarvenida
