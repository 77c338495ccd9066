// The keychain: generic items by (service, account).
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zaklad/chyba.h"

namespace tarvenida::platforma {

// Every operation refuses an empty account. A keyring that does not answer is an error with a
// Slovak text, never an empty password.
class Klucenka {
public:
    virtual ~Klucenka() = default;
    virtual Vysledok<void> uloz(const std::string& sluzba, const std::string& ucet, const std::string& heslo) = 0;
    // nullopt when there is no such item.
    virtual Vysledok<std::optional<std::string>> citaj(const std::string& sluzba, const std::string& ucet) = 0;
    // Removing an item that is not there succeeds.
    virtual Vysledok<void> zmaz(const std::string& sluzba, const std::string& ucet) = 0;
};

// The desktop keyring (Secret Service), unless another keychain was installed.
Klucenka& klucenka();
void nastav_klucenku(std::shared_ptr<Klucenka> k);

// Items kept in one file: the test host's vault, never used by the product.
std::shared_ptr<Klucenka> suborova_klucenka(std::filesystem::path subor);

}  // namespace tarvenida::platforma
