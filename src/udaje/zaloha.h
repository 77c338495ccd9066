// The backup file: every saved profile in clear and, under an optional backup password, their
// keychain passwords encrypted; writing it, and merging it back into the profile store.
#pragma once
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "udaje/profily.h"

namespace tarvenida {

inline constexpr std::string_view kTypZalohy = "tarvenida-zaloha";
inline constexpr uint32_t kVerziaZalohy = 1;
// Fixed: every backup ever written must open with it.
inline constexpr uint32_t kIteracieKluca = 310000;
inline constexpr size_t kDlzkaSoli = 16;
inline constexpr size_t kDlzkaNonce = 12;
inline constexpr size_t kDlzkaZnacky = 16;
// The largest backup file read: far above any real one (10,000 profiles with passwords take
// about 6 MB), so a wrong file is refused before it fills the memory.
inline constexpr uint64_t kNajvacsiaZaloha = uint64_t(64) << 20;

inline constexpr std::string_view kNieJeZaloha = "Toto nie je záloha Tarvenide.";
inline constexpr std::string_view kNespravneHeslo = "Nesprávne heslo zálohy.";
inline constexpr std::string_view kPoskodenaZaloha = "poškodená záloha";
inline constexpr std::string_view kSifrovanieZlyhalo = "šifrovanie zlyhalo";

// A text that holds a secret: its bytes are overwritten when it goes away. Not copyable,
// so no stray copy outlives it.
// Overwrites a secret text in memory before it is dropped.
void zotri(std::string& s);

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
    MapaHesiel& operator=(MapaHesiel&& ina) noexcept;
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

// ---- the file ----

struct Subor {
    std::string typ{kTypZalohy};
    uint32_t verzia = kVerziaZalohy;
    std::string vytvorene;
    std::vector<Profil> profily;
    std::optional<Hesla> hesla;
};

// Pretty-printed like profily.json, no newline at the end.
std::string zapis_zalohy(const Subor& s);
// One object (or the array of its members in order), duplicates refused, unknown members
// skipped, `typ` checked. Every failure is "Toto nie je záloha Tarvenide.".
Vysledok<Subor> citaj_zalohu(std::string_view text);

// ---- merging a backup into the saved profiles ----

// The same login: protocol, user and port exactly, host without regard to ASCII letter case.
bool rovnake_prihlasenie(const Profil& a, const Profil& b);

struct KrokObnovy {
    Profil profil;            // as it is saved, with the id it is saved under
    std::string id_v_zalohe;  // the id that keys its password in the block
};
struct PlanObnovy {
    std::vector<KrokObnovy> kroky;  // in the backup's order
    uint64_t pribudlo = 0;
    uint64_t prepisane = 0;
};
// A backup profile takes the id of the first saved profile with its login and overwrites it;
// otherwise it is added under its own id, unless that id already names another login (saved,
// or restored earlier in this run) or an account of the application itself: then it gets a
// fresh id from `nove_id`, so no unrelated profile and no keychain item of another login is
// taken over.
PlanObnovy naplanuj_obnovu(const std::vector<Profil>& ulozene, const std::vector<Profil>& zo_zalohy,
                           const std::function<std::string()>& nove_id);
// A random id that the ids of the front end and of the synchronisation never look like.
std::string nahodne_id_profilu();

// ---- the commands ----

// Answers the number of profiles written.
Vysledok<uint64_t> zaloha_vytvor(const std::string& cesta, const std::optional<std::string>& heslo);
Vysledok<bool> zaloha_ma_hesla(const std::string& cesta);
// Answers {profily, pribudlo, prepisane, hesiel}.
Vysledok<Json> zaloha_obnov(const std::string& cesta, const std::optional<std::string>& heslo);

}  // namespace tarvenida
