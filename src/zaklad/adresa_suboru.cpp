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
    if (!text.starts_with("file:/")) return std::nullopt;
    if (auto b = bez_nul(text); !b.ok()) return Vysledok<std::string>(b.chyba_hodnota());
    std::string_view zvysok = text.substr(5);
    if (zvysok.starts_with("//")) {
        zvysok.remove_prefix(2);
        const std::string_view host = zvysok.substr(0, zvysok.find('/'));
        // Another computer's file: taken as a local path it would name some other file here.
        if (!host.empty() && male_pismena(host) != "localhost")
            return Vysledok<std::string>(chyba(utf8_nahrad(text) + ": adresa vedie na iný počítač („" +
                                                   utf8_nahrad(host) + "“) — použiť viem len súbory z tohto počítača",
                                               DruhChyby::odmietnute));
        zvysok.remove_prefix(host.size());
    }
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
