// The data folder, and whole-file reads and writes of the stores.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/fd.h"
#include "zaklad/json.h"

namespace tarvenida {

// HOME when set and not empty, else the user database's home; empty when neither gives one.
std::string domovsky_priecinok();
// The data folder's path, built only (nothing is created or checked): `$XDG_DATA_HOME/tarvenida`
// when that variable holds an absolute path, else the home folder's `.local/share/tarvenida`,
// or `./tarvenida` with no known home.
std::filesystem::path cesta_dat();
// Where earlier builds kept the data folder: the home folder's `Library/Application Support/
// tarvenida`; empty with no known home.
std::filesystem::path stara_cesta_dat();
// The data folder, created (0700, as are its missing parents) on every call, after an old one
// has been moved there (once: afterwards the new one exists). Decided once per run: when the
// old folder could not be moved, the old folder itself, used where it is and held (shared) for
// the whole run, so no other start moves it meanwhile (the next start after the last one using
// it tries again). An old folder in use that something else moves or removes meanwhile is not
// made again: a line says so and the new place is used from then on. A failure to create it is
// ignored: the stores then report their own.
std::filesystem::path datovy_priecinok();
// Where the data folder is in use, as `datovy_priecinok` decides it (an old folder moved
// first), without creating it or touching its mode.
std::filesystem::path miesto_dat();
// Moves the folder `stary` to `novy` when `novy` does not exist yet (or is an empty folder)
// and `stary` is a folder of this user; the missing parents of `novy` are created 0700. A link
// at `stary` is moved by the folder it leads to (followed link by link to its end), the link
// left in place. Across file systems what can be copied is copied (a socket, FIFO or device is
// left out) into a temporary folder of this process; once that is on disk the old folder is set
// aside as "{name}.presunuty", the copy renamed into place and that made durable, and only then
// the old one removed. The temporary folder and the old folder set aside each get the mark
// `kZnackaPresunu` first: a later start takes only a marked folder for the move's, never one
// because of its name. Processes settle it between them: one moves, the others wait and find
// it moved; a folder that another process holds as its data folder is not moved. What a killed
// move left is dealt with first, each with a line: the old folder set aside is removed when its
// copy is in place and put back otherwise, a temporary copy is removed. An old folder that
// can't be moved (another user's, or one that can't be read) is named at every start with why:
// used where it is when it can be read and the new place holds nothing yet, else the new place
// is used. Nothing when there was nothing to move; else the line for the log, as the value when
// the folder was moved and as the error when it stayed.
inline constexpr std::string_view kZnackaPresunu = ".tarvenida-presun";
inline constexpr std::string_view kTextZnackyPresunu =
    "Tarvenida: tento priečinok patrí presunu priečinka s dátami; ďalší štart Tarvenidy ho dokončí.\n";
std::optional<Vysledok<std::string>> presun_stary_priecinok(const std::filesystem::path& stary,
                                                            const std::filesystem::path& novy);
// Creates `cesta` and each missing folder above it with mode 0700, so no folder the program
// makes for itself is ever open to others, whatever the umask; an existing `cesta` of this user
// is made 0700 too. Folders that already exist above it are left as they are.
// The error is the system's text.
Vysledok<void> vytvor_sukromny_priecinok(const std::filesystem::path& cesta);
// True exactly when APP_SANDBOX_CONTAINER_ID is present in the environment (any value).
bool je_sandbox();

// The one guarded open of a stored file (a store, the journal, the bridge file, their
// temporary files): no open ever waits (a FIFO in its place), and the opened descriptor itself
// is asked what it is: only a regular file is taken. `flagy` says how it is opened (O_RDONLY,
// O_RDWR, O_CREAT, O_APPEND, O_NOFOLLOW, …); the descriptor is blocking once open. A missing
// file opened without O_CREAT is no error: the descriptor is then not valid. The error names
// the file, the system's reason inside the sentence: "{path}: súbor sa nedá prečítať: {why}"
// ("zapísať" when opened for writing), of the kind the system's number gives.
Vysledok<Fd> otvor_ulozisko(const std::filesystem::path& cesta, int flagy, mode_t prava = 0600);

// How long a wait for another holder's lock on a stored file lasts at most: nothing waits for
// ever behind another process (or a thread of this one).
extern std::chrono::milliseconds kCakanieNaZamok;
// Takes the exclusive advisory lock (flock) of the open file `fd`, waiting at most
// `kCakanieNaZamok`; after that, "{path}: súbor drží iný proces Tarvenidy (zámok sa neuvoľnil
// ani za {n} s)", of the kind `odmietnute`.
Vysledok<void> zamkni_s_limitom(int fd, const std::filesystem::path& cesta);

// The lock of one store, held while it lives: a read-modify-write of the store runs under it,
// so two threads or two programs on one data folder never lose each other's saves. It is the
// flock of "{name}.zamok" beside the store (a file of its own, since the store itself is
// replaced by a rename). A thread that holds it already takes it again at no cost.
class ZamokUloziska {
public:
    ZamokUloziska() = default;
    ZamokUloziska(ZamokUloziska&& o) noexcept;
    ZamokUloziska& operator=(ZamokUloziska&&) = delete;
    ZamokUloziska(const ZamokUloziska&) = delete;
    ~ZamokUloziska();

private:
    friend Vysledok<ZamokUloziska> zamkni_ulozisko(const std::filesystem::path& cesta);
    std::string kluc_;
    Fd fd_;
};
// Takes the store's lock, waiting at most `kCakanieNaZamok`. A data folder where the lock's
// file can't be made (read only, no rights) gives no lock and no error: nothing can be
// written there either, and the write then names the store itself.
Vysledok<ZamokUloziska> zamkni_ulozisko(const std::filesystem::path& cesta);

// Makes `docasny` new for this write: created exclusively, no link followed, so nothing that
// stood there is ever written into. A stale file or link left there (by a kill) is removed
// first; anything else there refuses: "dočasný súbor {path} je priečinok" (or "nie je obyčajný
// súbor"). A system error is its text. Only called where no one else writes that name (under
// the store's lock).
Vysledok<Fd> novy_docasny_subor(const std::filesystem::path& docasny, mode_t prava);

// A stored file read whole is at most this big: the largest store is far below it.
inline constexpr uint64_t kNajvacsieUlozisko = 64ull << 20;

// Writes `obsah` to a temporary sibling ("{name}.tmp", made new by `novy_docasny_subor`),
// flushes it and renames it over `cesta`, so a failed write never leaves a half-written
// store; all under the store's lock (taken here unless the thread holds it already). The error
// names the file: "{path}: súbor sa nedá zapísať: {why}".
Vysledok<void> zapis_atomicky(const std::filesystem::path& cesta, const std::string& obsah, mode_t prava = 0644);

// A store that exists but can't be parsed is moved aside as "{name}.poskodeny" before
// anything rewrites it, so a corrupt file never turns silently into an empty store; when that
// name is taken, as "{name}.poskodeny-2", "-3", … up to the limit, so no earlier copy is lost.
// An error when the file is still in place afterwards: the change must then not go ahead.
// The user is told where the copy is: a line in the log and the event "ulozisko-odlozene"
// {subor, odlozeny, sprava} for the page's banner.
inline constexpr int kNajviacOdlozenych = 1000;
Vysledok<void> odloz_poskodeny(const std::filesystem::path& cesta);
// The copies of `cesta` set aside that exist now, in the order they were made.
std::vector<std::filesystem::path> odlozene_kopie(const std::filesystem::path& cesta);

// A stored file's whole text, opened by `otvor_ulozisko`: none when there is no file; an error
// "{path}: súbor sa nedá prečítať: {why}" when it exists but can't be opened or read (no
// rights, too many open files, a folder or a FIFO in its place, more than `najviac` bytes),
// which is never a reason to set it aside.
Vysledok<std::optional<std::string>> citaj_ulozisko(const std::filesystem::path& cesta,
                                                    uint64_t najviac = kNajvacsieUlozisko);

// A store that is a JSON list of entries. An entry `citaj` can't take is left out with a log
// line and kept in `vynechane`, to be written back as it was; a file that exists but doesn't
// parse as a list is `poskodeny`; one that can't be read is an error.
template <class T>
struct ZoznamUloziska {
    std::vector<T> polozky;
    std::vector<Json> vynechane;
    bool poskodeny = false;
};

template <class T, class F>
Vysledok<ZoznamUloziska<T>> nacitaj_zoznam_uloziska(const std::filesystem::path& cesta, const char* co, F&& citaj) {
    SKUS_DO(auto text, citaj_ulozisko(cesta));
    ZoznamUloziska<T> n;
    if (!text) return n;
    auto j = citaj_prisne(*text);
    if (!j.ok() || !j->is_array()) {
        n.poskodeny = true;
        return n;
    }
    for (size_t i = 0; i < j->size(); ++i) {
        const Json& prvok = (*j)[i];
        Vysledok<T> p = citaj(prvok);
        if (!p.ok()) {
            std::fprintf(stderr, "Tarvenida: %s: %s č. %zu vynechávam: %s\n", cesta.c_str(), co, i + 1,
                         p.chyba().c_str());
            n.vynechane.push_back(prvok);
            continue;
        }
        n.polozky.push_back(std::move(p).hodnota());
    }
    return n;
}

}  // namespace tarvenida
