// The action journal: what Claude Code did or tried, one JSON line per action.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

namespace mcp {

// One journal line. The first six members are always written, the rest only when set.
struct Zaznam {
    std::string cas;  // local time, "%Y-%m-%d %H:%M:%S"
    std::string nastroj;
    std::string profil;
    std::string cesta;
    bool ok = false;
    std::string sprava;  // at most 2000 characters
    uint64_t id = 0;
    std::string lokalna;
    std::string stav;  // "ok", "chyba" or "zamknute"
    std::optional<uint64_t> bajtov;
    std::optional<uint64_t> trvanie_ms;
    std::vector<std::string> zamknute;

    bool operator==(const Zaznam&) const = default;
};

}  // namespace mcp

// A journal grown past this many bytes keeps only its newer half of lines.
inline constexpr std::uintmax_t NAJVACSI_DENNIK = 2'000'000;
inline constexpr std::size_t NAJDLHSIA_SPRAVA = 2000;

// claude-dennik.jsonl in the data folder; the folder is created (a failure is ignored).
std::filesystem::path cesta_dennika();

// The record as one compact object, members in declaration order, unset ones left out.
Json zaznam_json(const mcp::Zaznam& z);
// One journal line read back; nothing when the line does not hold a valid record.
std::optional<mcp::Zaznam> citaj_zaznam(std::string_view riadok);

// The journal's lines: a line feed ends a line (with a carriage return just before it),
// a last line without one still counts, the empty piece after a final line feed does not.
std::vector<std::string_view> riadky_dennika(std::string_view text);
// The newer half of the lines (n − ⌊n/2⌋ of n), each ended by one line feed.
std::string polovica_dennika(std::string_view text);

// The local time now, "%Y-%m-%d %H:%M:%S".
std::string miestny_cas();

// Trims the journal when it is too large, then appends the record. Never fails towards the
// caller: a record that cannot be written is lost quietly.
void zapis_do_dennika(const mcp::Zaznam& z);
// Builds a record stamped now, the message cut to 2000 characters, and appends it.
void novy_zaznam(const std::string& nastroj, const std::string& profil, const std::string& cesta, bool ok,
                 std::string_view sprava);

// Writes `bajty` as the whole content of the file (created with mode 0666 before the umask).
Vysledok<void> zapis_subor(const std::filesystem::path& cesta, std::string bajty);

// The newest `pocet` readable records (300 when not given), newest first.
Json dennik(std::optional<uint64_t> pocet);
// Empties the journal (creating it when missing).
Vysledok<void> vymaz_dennik();

}  // namespace tarvenida
