// Lines of an FTP "LIST" reply (UNIX, DOS and MLSx forms) or of an "MLSD" reply into listing
// entries.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/polozka.h"

namespace tarvenida {

// One line (without its line end) read as UNIX, then DOS, then MLSx; nullopt when no form
// accepts it. `teraz` (seconds since the epoch) decides the year of a UNIX "Mon dd hh:mm" date.
std::optional<Polozka> citaj_riadok_ftp(std::string_view riadok, int64_t teraz);

// A link's name field of a "LIST" line ("name -> end"), split where that can be done
// surely: the end is known only where an arrow leaves exactly the link's size (the length of
// its end) after it; a field that shows a shorter or longer end (a line break in the end cut
// the line) gives no end. Without such an arrow the name is cut at the first arrow, as a
// reader of the line would, and `iste` tells whether that is surely the name: false when
// more arrows could end it.
struct PoleOdkazu {
    std::string_view nazov;
    std::optional<std::string_view> koniec;  // none: the line shows no end, or not surely
    bool iste = true;
};
PoleOdkazu rozdel_pole_odkazu(std::string_view pole, uint64_t velkost);

// What a listing's closing reply says of a listing the server cut short, in the server's own
// form ("226-Output truncated to 10000 matches"): whether it did, and the count it gave (which
// may count "." and ".." too).
struct SkratenieVypisu {
    bool skrateny = false;
    std::optional<uint64_t> pocet;
};
SkratenieVypisu skratenie_vypisu(std::string_view odpoved);
// The error of such a listing, with the folder's entries it did list: "server vypísal len {N}
// položiek …".
std::string text_skrateneho_vypisu(size_t vypisanych);

// False for a name holding CR, LF or NUL: a command line can't carry it, so no command can
// name that entry.
bool nazov_prenesie_ftp(std::string_view nazov);

// A listing read as it arrives: each piece of data is cut into lines at LF (one trailing CR
// removed, empty lines skipped, a name that is not valid UTF-8 marked `nepresne`) and every whole line is
// parsed at once; a line split between two pieces waits for its rest. "." and ".." are
// dropped, and so is an entry whose name FTP can't carry (with a line in the log). A listing past the limits (a server that never stops sending) is refused rather
// than held in memory.
// The reply read: "LIST" (any of the line forms) or "MLSD" (machine lines only, the entries
// for the folder itself and its parent left out by their type). Lines that can't be read are
// skipped in both (a name with a line break spreads over two lines).
// `list_odkazy` reads a "LIST" reply for what it tells of links: a link's name field is kept
// whole in `nazov` ("name -> end"), for a caller that splits it against names it knows.
enum class FormaZoznamuFtp { list, mlsd, list_odkazy };

class CitacZoznamuFtp {
public:
    static constexpr size_t NAJVIAC_POLOZIEK = 4'000'000;
    static constexpr size_t NAJVIAC_BAJTOV = size_t(512) << 20;

    explicit CitacZoznamuFtp(int64_t teraz, size_t najviac_poloziek = NAJVIAC_POLOZIEK,
                             size_t najviac_bajtov = NAJVIAC_BAJTOV)
        : teraz_(teraz), najviac_poloziek_(najviac_poloziek), najviac_bajtov_(najviac_bajtov) {}
    CitacZoznamuFtp(FormaZoznamuFtp forma, int64_t teraz) : forma_(forma), teraz_(teraz),
        najviac_poloziek_(NAJVIAC_POLOZIEK), najviac_bajtov_(NAJVIAC_BAJTOV) {}
    // Once past a limit, this and every later call give that error.
    Vysledok<void> pridaj(std::string_view data);
    // The entries in the listing order (a last line without LF included).
    Vysledok<std::vector<Polozka>> dokonci();
    // The same still as the sorter's compact records (what only shows them writes them from there).
    Vysledok<ZoradovacPoloziek> dokonci_zaznamy();
    // The folder's entries read so far ("." and ".." and the folder itself not counted).
    size_t pocet() const { return polozky_.pocet(); }

private:
    Vysledok<void> riadok(std::string_view r);
    Vysledok<void> riadky(std::string_view data);

    std::optional<std::string> chyba_;
    FormaZoznamuFtp forma_ = FormaZoznamuFtp::list;
    int64_t teraz_;
    size_t najviac_poloziek_, najviac_bajtov_;
    size_t prijate_ = 0;
    std::string zvysok_;  // the start of a line whose LF has not come yet
    ZoradovacPoloziek polozky_;
};

// The data of a whole listing, read as CitacZoznamuFtp reads it; past the limits, none.
std::vector<Polozka> citaj_zoznam_ftp(std::string_view data, int64_t teraz);

}  // namespace tarvenida
