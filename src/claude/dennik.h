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

// The journal never grows past this many bytes: an append that would pass it first keeps
// only the newest lines that fit in half of it.
inline constexpr std::uintmax_t NAJVACSI_DENNIK = 2'000'000;
inline constexpr std::size_t NAJDLHSIA_SPRAVA = 2000;
// Every other text of a record (and each locked path) is cut to this many characters with
// "…", and a record keeps at most 200 locked paths of at most this many characters in all:
// no call can fill the journal.
inline constexpr std::size_t NAJDLHSI_TEXT_ZAZNAMU = 1000;
inline constexpr std::size_t NAJVIAC_ZAMKNUTYCH_V_ZAZNAME = 200;
inline constexpr std::size_t NAJVIAC_ZNAKOV_ZAMKNUTYCH = 10 * NAJDLHSI_TEXT_ZAZNAMU;

// Room set by past the journal's end for an action's outcome, written once the action is done:
// far more than the longest record `obmedz_zaznam` leaves (each of its texts cut, every
// character at most six bytes in JSON).
inline constexpr std::uintmax_t MIESTO_NA_VYSLEDOK = 256 * 1024;
// The most of the journal read from its end to list it or to find its highest id: a journal
// grown past it (by an older build) lists its newest records all the same.
inline constexpr std::uintmax_t NAJVIAC_CITANE_Z_DENNIKA = 64ull << 20;

// claude-dennik.jsonl in the data folder; the folder is created (a failure is ignored).
std::filesystem::path cesta_dennika();

// The record as one compact object, members in declaration order, unset ones left out.
Json zaznam_json(const mcp::Zaznam& z);
// One journal line read back; nothing when the line does not hold a valid record (its bytes
// not UTF-8 included).
std::optional<mcp::Zaznam> citaj_zaznam(std::string_view riadok);

// The journal's lines: a line feed ends a line (with a carriage return just before it),
// a last line without one still counts, the empty piece after a final line feed does not.
std::vector<std::string_view> riadky_dennika(std::string_view text);
// The newest lines whose length, each ended by one line feed, adds up to at most `najviac`
// bytes; a line is kept whole or not at all.
std::string novsie_riadky(std::string_view text, std::uintmax_t najviac);

// The record as the journal keeps it: the message cut to 2000 characters, every other text
// cut with "…", the locked paths limited.
mcp::Zaznam obmedz_zaznam(mcp::Zaznam z);

// The local time now, "%Y-%m-%d %H:%M:%S".
std::string miestny_cas();

// Appends the record (limited as above), trimming the journal first when the line would take
// it past its limit, whatever its lines hold: the newest part (read alone, whatever the file's
// size) goes into a new file renamed over the journal, so a kill never splits a trim. A last
// line a crash left without its line feed gets one first, so the record starts a line of its
// own. The journal is opened through the one guarded open of a stored file and locked (a wait
// with a time limit, the error naming the journal). Room for an outcome is set by again after
// the record where it can be. A record that can't be written is said on standard error, and
// the error, naming the journal and why, is returned.
Vysledok<void> zapis_zaznam(const mcp::Zaznam& z);
// The record of an action about to change something, written before it acts: as
// `zapis_zaznam`, but `MIESTO_NA_VYSLEDOK` more bytes are set by on the disk first, so the
// outcome that follows can't run out of room; when they can't be, nothing is written and the
// action must not go ahead.
Vysledok<void> zapis_zaciatok(const mcp::Zaznam& z);
// `zapis_zaznam` for a caller that goes on either way.
void zapis_do_dennika(const mcp::Zaznam& z);
// Whether a record could be appended now: the journal opened as an append opens it. A call
// that would change something asks this before it asks the user.
Vysledok<void> dennik_prijme_zaznam();
// Builds a record stamped now, the message cut to 2000 characters, and appends it.
void novy_zaznam(const std::string& nastroj, const std::string& profil, const std::string& cesta, bool ok,
                 std::string_view sprava);

// Writes `bajty` as the whole content of the file (created with mode 0666 before the umask).
Vysledok<void> zapis_subor(const std::filesystem::path& cesta, std::string bajty);

// The newest `pocet` readable records (300 when not given), newest first, read from the end of
// the journal (at most `NAJVIAC_CITANE_Z_DENNIKA` bytes). Of the records of one action id only
// the newest is listed (the outcome after the record written before it acted). A line that
// holds no record stands only for itself: it is left out, and said on standard error.
Json dennik(std::optional<uint64_t> pocet);
// The highest action id among the journal's records (the part `dennik` reads), a record whose bytes are not all UTF-8
// included (read with them replaced); 0 when there is none.
uint64_t najvyssie_id_dennika();
// Empties the journal (creating it when missing); the error names the journal.
Vysledok<void> vymaz_dennik();

}  // namespace tarvenida
