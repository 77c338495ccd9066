// Listing entries, shared by the local and the remote pane, and their one order.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zaklad/json.h"

namespace tarvenida {

struct Polozka {
    std::string nazov;
    bool priecinok = false;
    uint64_t velkost = 0;
    int64_t zmenene = 0;  // ms since the Unix epoch; 0 when unknown
    std::string prava;
    bool odkaz = false;
    // A link's end as the listing gives it (an FTP "LIST" line's text after " -> "); empty
    // when the listing does not tell.
    std::string koniec_odkazu;
    // The system gave a name that is not valid UTF-8: `nazov` shows it with U+FFFD, which can
    // be another entry's name (or none), so nothing may be done to the entry by that name.
    bool nepresne = false;
    // Empty for a file, a folder or a link; else what the entry is ("pomenovaná rúra",
    // "soket", "zariadenie", "neznámy druh položky"), never a file to transfer.
    std::string druh;
};

// The name of an entry from the bytes the system gave: as they are when valid UTF-8, else
// shown with U+FFFD and the entry marked `nepresne`.
void nastav_nazov(Polozka& p, std::string_view bajty);
// Why an entry whose name is not valid UTF-8 is left alone (a walk's skip, a refusal).
inline constexpr std::string_view TEXT_NEPRESNEHO_NAZVU =
    "názov nie je platný text UTF-8 — presne ho preniesť neviem, a tak s položkou nič nerobím";

struct PolozkaStromu {
    std::string rel;  // "/"-separated, no leading "/"
    bool priecinok = false;
    uint64_t velkost = 0;
    // Empty for a regular file or a folder; else what the entry is ("symbolický odkaz",
    // "pomenovaná rúra", "soket", "zariadenie"), never a file to transfer.
    std::string druh;
};

// Folders first, then names by their lower-case UTF-8 bytes.
bool porovnaj_polozky(const Polozka& a, const Polozka& b);
void zorad_polozky(std::vector<Polozka>& polozky);

// Entries gathered one at a time (a listing read while it arrives), each name's sort key
// computed once as it comes in, sorted in the same order at the end.
class ZoradovacPoloziek {
public:
    ZoradovacPoloziek() = default;
    ZoradovacPoloziek(ZoradovacPoloziek&& z) noexcept { *this = std::move(z); }
    ZoradovacPoloziek& operator=(ZoradovacPoloziek&& z) noexcept;

    void pridaj(Polozka p);
    size_t pocet() const { return pocet_; }
    // A link among the entries whose end the listing did not give.
    bool ma_odkaz_bez_konca() const { return odkaz_bez_konca_; }
    // The entries in the listing order; the sorter is empty afterwards.
    std::vector<Polozka> zorad();
    // The same entries written in the listing order as `json_poloziek_textom` writes them, each
    // straight from its compact record: a listing only shown is never built entry by entry.
    // The sorter is empty afterwards.
    Json zorad_textom();

private:
    // An entry is kept compact until the end, its texts and key in the shared text store, and
    // becomes a Polozka once, in its place in the result: a big listing is neither held as
    // Polozka twice nor moved between the two.
    struct Zaznam {
        const char* texty;  // name, rights, link's end, kind and the sort key, one after another
        uint32_t nazov, prava, koniec_odkazu, druh, dlzka_kluca;
        uint64_t velkost;
        int64_t zmenene;
        bool priecinok, odkaz, nepresne;
    };
    // Room for `n` more bytes of text; what is stored never moves.
    char* miesto(size_t n);
    // Calls `urob` with each record in the listing order, then empties the sorter.
    template <class Urob>
    void v_poradi(Urob&& urob);

    // Records and texts in pieces of a fixed size: a growing listing never moves or copies
    // what it already holds.
    static constexpr size_t BLOK = 4096;
    static constexpr size_t KUS_TEXTU = size_t(1) << 20;
    std::vector<std::vector<Zaznam>> bloky_;
    std::vector<std::unique_ptr<char[]>> kusy_;
    char* dalsie_ = nullptr;  // the free rest of the last piece of text
    size_t volne_ = 0;
    size_t pocet_ = 0;
    bool odkaz_bez_konca_ = false;
};

// A folder's entries in the listing order as a view that only shows them holds them: built,
// or still the sorter's compact records (a big machine listing).
using ZoznamNaUkazanie = std::variant<std::vector<Polozka>, ZoradovacPoloziek>;
// The entries built (the records in their order).
std::vector<Polozka> polozky_zoznamu(ZoznamNaUkazanie zoznam);

// Our own caps on one listing (a server that never stops sending), as the user reads them.
std::string text_vypisu_nad_polozky(size_t najviac);
std::string text_vypisu_nad_bajty(size_t najviac);

Json json_polozky(const Polozka& p);
Json json_poloziek(const std::vector<Polozka>& polozky);
// The same written straight as its JSON text (`ZapisovacJson`): a big listing goes to the page
// without a tree of its entries.
Json json_poloziek_textom(const std::vector<Polozka>& polozky);
Json json_poloziek_textom(ZoznamNaUkazanie zoznam);
Json json_stromu(const std::vector<PolozkaStromu>& strom);
std::string zapis_polozku(const Polozka& p);
std::string zapis_polozky(const std::vector<Polozka>& polozky);
std::string zapis_strom(const std::vector<PolozkaStromu>& strom);

}  // namespace tarvenida
