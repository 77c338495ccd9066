// The backup file: every saved profile in clear and, under an optional backup password, their
// keychain passwords encrypted; writing it, and merging it back into the profile store.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chyba.h"
#include "json.h"

namespace tarvenida {

class TabulkaPrikazov;

inline constexpr std::string_view kTypZalohy = "tarvenida-zaloha";
inline constexpr uint32_t kVerziaZalohy = 1;
// Fixed: every backup ever written must open with it.
inline constexpr uint32_t kIteracieKluca = 310000;
inline constexpr size_t kDlzkaSoli = 16;
inline constexpr size_t kDlzkaNonce = 12;
inline constexpr size_t kDlzkaZnacky = 16;

inline constexpr std::string_view kNieJeZaloha = "Toto nie je záloha Tarvenide.";
inline constexpr std::string_view kNespravneHeslo = "Nesprávne heslo zálohy.";
inline constexpr std::string_view kPoskodenaZaloha = "poškodená záloha";
inline constexpr std::string_view kSifrovanieZlyhalo = "šifrovanie zlyhalo";

// A text that holds a secret: its bytes are overwritten when it goes away. Not copyable,
// so no stray copy outlives it.
class TajnyText {
public:
    TajnyText() = default;
    explicit TajnyText(std::string_view s) : s_(s) {}
    TajnyText(const TajnyText&) = delete;
    TajnyText& operator=(const TajnyText&) = delete;
    ~TajnyText();
    std::string& text() { return s_; }
    const std::string& text() const { return s_; }

private:
    std::string s_;
};

// Profile id → password. The passwords are wiped when the map goes away.
class MapaHesiel {
public:
    MapaHesiel() = default;
    MapaHesiel(const MapaHesiel&) = delete;
    MapaHesiel& operator=(const MapaHesiel&) = delete;
    MapaHesiel(MapaHesiel&&) = default;
    ~MapaHesiel();
    // A later entry for the same id replaces the earlier one.
    void nastav(const std::string& id, std::string_view heslo);
    const std::string* najdi(const std::string& id) const;
    bool obsahuje(const std::string& id) const { return najdi(id) != nullptr; }
    size_t velkost() const { return m_.size(); }
    // Compact JSON object of texts, built straight into a wiped buffer.
    void zapis_do(TajnyText& ciel) const;

private:
    std::map<std::string, std::string> m_;
};

// Two lower-case hexadecimal digits per byte.
std::string hex_text(std::span<const uint8_t> bajty);
// Odd length, a non-hex character (any non-ASCII one too): "poškodená záloha".
Vysledok<std::vector<uint8_t>> dekoduj_hex(std::string_view text);

// The encrypted password block, each member as hex text.
struct Hesla {
    std::string sol;
    std::string nonce;
    std::string data;
};

// Seals the plaintext under the backup password with the given salt and nonce (the caller
// draws them; tests fix them). Fails only with "šifrovanie zlyhalo".
Vysledok<Hesla> zapecat_hesla(std::string_view heslo, std::span<const uint8_t> sol, std::span<const uint8_t> nonce,
                              std::string_view plaintext);
// Opens a block: "poškodená záloha" for bad hex or a nonce not 12 bytes long,
// "Nesprávne heslo zálohy." when the tag does not verify.
Vysledok<void> otvor_hesla(const Hesla& h, std::string_view heslo, TajnyText& plaintext);
// The decrypted plaintext: an object of texts ("poškodená záloha" otherwise).
Vysledok<MapaHesiel> citaj_mapu_hesiel(std::string_view plaintext);

// The local time in RFC 3339 with the fraction only as long as needed and the offset as
// +hh:mm (never Z).
std::string text_vytvorene(std::chrono::system_clock::time_point cas);

// Writes `obsah` to `cesta` through a temporary sibling and a rename, so a failed write
// never destroys a backup that was there. Errors: "{cesta}: {system error}".
Vysledok<void> zapis_subor_nahradou(const std::string& cesta, std::string_view obsah);

}  // namespace tarvenida
