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
// Version 2 binds the profiles in clear to the sealed passwords; version 1 files still restore.
inline constexpr uint32_t kVerziaZalohy = 2;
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
inline constexpr std::string_view kZmenenaZaloha =
    "Záloha je poškodená alebo ju niekto zmenil: uložené heslá nesedia k profilom v nej. Heslo zálohy je správne.";
inline constexpr std::string_view kNovsiaZaloha =
    "Túto zálohu vytvorila novšia verzia Tarvenide; táto verzia ju nevie obnoviť.";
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

// The encrypted password block, each member as hex text. `kontrola` (version 2 on) is a value
// only the right backup password gives, so a wrong password is told from a damaged block.
struct Hesla {
    std::string sol;
    std::string nonce;
    std::string data;
    std::string kontrola;
};

// Seals the plaintext under the backup password with the given salt and nonce (the caller
// draws them; tests fix them), authenticating `spojene` with it (empty for version 1). Fails
// only with "šifrovanie zlyhalo".
Vysledok<Hesla> zapecat_hesla(std::string_view heslo, std::span<const uint8_t> sol, std::span<const uint8_t> nonce,
                              std::string_view plaintext, std::string_view spojene = {});
// Opens a block: "poškodená záloha" for bad hex or a nonce not 12 bytes long,
// "Nesprávne heslo zálohy." when the tag does not verify and the block has no `kontrola` or it
// disagrees; with an agreeing `kontrola`, a tag that does not verify is kZmenenaZaloha.
Vysledok<void> otvor_hesla(const Hesla& h, std::string_view heslo, TajnyText& plaintext, std::string_view spojene = {});
// The decrypted plaintext: an object of texts ("poškodená záloha" otherwise).
Vysledok<MapaHesiel> citaj_mapu_hesiel(std::string_view plaintext);

// The local time in RFC 3339 with the fraction only as long as needed and the offset as
// +hh:mm (never Z).
std::string text_vytvorene(std::chrono::system_clock::time_point cas);

// Writes `obsah` to `cesta` through a temporary sibling (named by `meno_docasneho`, so any legal
// name has one) and a rename, so a failed write never destroys a backup that was there. Where no
// sibling can be made, only a private file of the writer is written in place; any other is
// refused, saying why. Errors: "{cesta}: {system error}".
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
// skipped, `typ` checked. Every failure is "Toto nie je záloha Tarvenide.", but a version
// newer than kVerziaZalohy is kNovsiaZaloha.
Vysledok<Subor> citaj_zalohu(std::string_view text);
// What the password block of a version 2 file authenticates: the type, the version and every
// profile in clear, so no host or user can be changed under a sealed password. Empty for
// version 1.
std::string spojene_udaje(const Subor& s);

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
// A backup profile overwrites the saved profile of its own id when that has its login; the
// others each take the first saved profile with their login that no backup profile has taken
// in this restore. Otherwise it is added under its own id, unless that id already names another
// login (saved, or restored earlier in this run), is no valid profile id or is an account of
// the application itself: then it gets a fresh id from `nove_id`, so no unrelated profile and
// no keychain item of another login is taken over.
PlanObnovy naplanuj_obnovu(const std::vector<Profil>& ulozene, const std::vector<Profil>& zo_zalohy,
                           const std::function<std::string()>& nove_id);
// A random id that the ids of the front end and of the synchronisation never look like.
std::string nahodne_id_profilu();

// ---- the commands ----

// Answers the number of profiles written. `cesta` is read as the backup reader reads it (a
// file address is the path it names).
Vysledok<uint64_t> zaloha_vytvor(const std::string& cesta, const std::optional<std::string>& heslo);
Vysledok<bool> zaloha_ma_hesla(const std::string& cesta);
// Answers {profily, pribudlo, prepisane, hesiel}.
Vysledok<Json> zaloha_obnov(const std::string& cesta, const std::optional<std::string>& heslo);

}  // namespace tarvenida
