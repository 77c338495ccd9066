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
    zamknuta,    // the item or collection is locked
    odmietnuta,  // the unlock or create prompt was dismissed, or could not be shown
    poskodena,   // the store behind it can't be read
    bez_predvolenej,  // it answers, but has no default collection for new items
    ina,         // the service refused for another reason
};
// "Kľúčenka (Secret Service) sa nedá použiť: {why} — {what to do}", the library's own text
// (when given) once in parentheses. Its kind is `ina`: never a lost link to a server.
Chyba chyba_klucenky(PoruchaKlucenky porucha, const std::string& kniznica = "");
// "Kľúčenka (Secret Service) {why}": the keyring's state beside a message that is not its
// failure (an item it does not hold).
std::string stav_klucenky(PoruchaKlucenky porucha);

// Every operation refuses an empty account. A keyring that can't be used is an error that
// names it (`chyba_klucenky`), never an empty password: only a missing item is "none".
class Klucenka {
public:
    virtual ~Klucenka() = default;
    virtual Vysledok<void> uloz(const std::string& sluzba, const std::string& ucet, const std::string& heslo) = 0;
    // nullopt when there is no such item.
    virtual Vysledok<std::optional<std::string>> citaj(const std::string& sluzba, const std::string& ucet) = 0;
    // The same, but a locked item is an error at once instead of an unlock prompt: for a
    // status that must answer whatever the keyring does.
    virtual Vysledok<std::optional<std::string>> citaj_bez_vyzvy(const std::string& sluzba, const std::string& ucet) {
        return citaj(sluzba, ucet);
    }
    // Removing an item that is not there succeeds; one that stays (behind a lock nobody
    // opened) is an error.
    virtual Vysledok<void> zmaz(const std::string& sluzba, const std::string& ucet) = 0;
    // What is wrong with the place new items go, asked without a prompt: none when nothing is
    // known to be wrong. It tells why an item may be missing.
    virtual std::optional<PoruchaKlucenky> stav() { return std::nullopt; }
};

// The desktop keyring (Secret Service), unless another keychain was installed.
Klucenka& klucenka();
void nastav_klucenku(std::shared_ptr<Klucenka> k);

// Items kept in one file: the test host's vault, never used by the product.
std::shared_ptr<Klucenka> suborova_klucenka(std::filesystem::path subor);

}  // namespace tarvenida::platforma
