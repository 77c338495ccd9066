// The keychain: generic items by (service, account).
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zaklad/chyba.h"

namespace tarvenida::platforma {

// Why the keychain can't be used, each with what the user can do about it.
enum class PoruchaKlucenky {
    nedostupna,  // nobody answers: no session bus, no Secret Service on it
    neodpoveda,  // it is there, but gave no answer in time (frozen, or a prompt nobody answered)
    zamknuta,    // the item or collection is locked
    odmietnuta,  // the unlock or create prompt was dismissed, or could not be shown
    poskodena,   // the store behind it can't be read
    bez_predvolenej,  // it answers, but has no default collection for new items
    ina,         // the service refused for another reason
};
// "Kľúčenka (Secret Service) sa nedá použiť: {why} — {what to do with the keyring}", the
// library's own text (when given) once in parentheses after the why. Its kind is `ina`: never
// a lost link to a server. The advice ends the text, so a caller whose action has another way
// out (a profile saved without its password) adds it.
Chyba chyba_klucenky(PoruchaKlucenky porucha, const std::string& kniznica = "");
// "Kľúčenka (Secret Service) {why}": the keyring's state beside a message that is not its
// failure (an item it does not hold).
std::string stav_klucenky(PoruchaKlucenky porucha);

// Every operation refuses an empty account. A keyring that can't be used is an error that
// names it (`chyba_klucenky`), never an empty password: only a missing item is "none".
// Every call of the desktop keyring has a time limit, after which it fails as not answering
// (`neodpoveda`); one that may show an unlock prompt waits long enough for a person to answer
// it, and such calls take turns: one prompt at a time, the others take its outcome.
class Klucenka {
public:
    virtual ~Klucenka() = default;
    // A save leaves one item for (service, account): others with those attributes that another
    // tool made are removed after it.
    virtual Vysledok<void> uloz(const std::string& sluzba, const std::string& ucet, const std::string& heslo) = 0;
    // nullopt when there is no such item. Of several items, one saved here wins over any other
    // tool's.
    virtual Vysledok<std::optional<std::string>> citaj(const std::string& sluzba, const std::string& ucet) = 0;
    // The same, but a locked item is an error at once instead of an unlock prompt: for a
    // status that must answer whatever the keyring does.
    virtual Vysledok<std::optional<std::string>> citaj_bez_vyzvy(const std::string& sluzba, const std::string& ucet) {
        return citaj(sluzba, ucet);
    }
    // Puts an item back as it was before a save that failed or was undone: `stare` is its
    // earlier value, none for an item the save made. It goes to the keyring after the save
    // itself, in that order even while the keyring has not answered the save yet, and is carried
    // through whenever it answers; later calls on the same item wait for it (each within its
    // own limit), so none of them meets the save's value. Its outcome is not waited for long.
    virtual void vrat(const std::string& sluzba, const std::string& ucet, const std::optional<std::string>& stare) {
        if (stare)
            (void)uloz(sluzba, ucet, *stare);
        else
            (void)zmaz(sluzba, ucet);
    }
    // Removing an item that is not there succeeds. A locked item is unlocked first, through
    // the desktop's prompt as a save does. An item known to stay (its unlock refused or not
    // shown, its removal refused) is an error of kind `odmietnute`; an error of any other kind
    // means the keychain could not say whether an item is there.
    virtual Vysledok<void> zmaz(const std::string& sluzba, const std::string& ucet) = 0;
    // What is wrong with the place new items go, asked without a prompt: none when nothing is
    // known to be wrong. It tells why an item may be missing.
    virtual std::optional<PoruchaKlucenky> stav() { return std::nullopt; }
    // Makes sure a new item can be stored before something that can't be undone depends on
    // it: the state asked without a prompt, and a locked place unlocked through the prompt.
    virtual Vysledok<void> priprav_na_ulozenie() { return {}; }
};

// The desktop keyring (Secret Service), unless another keychain was installed.
Klucenka& klucenka();
void nastav_klucenku(std::shared_ptr<Klucenka> k);

// Items kept in one file: the test host's vault, never used by the product.
std::shared_ptr<Klucenka> suborova_klucenka(std::filesystem::path subor);

}  // namespace tarvenida::platforma
