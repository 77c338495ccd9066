#include "platforma/klucenka.h"

namespace tarvenida::platforma {

namespace {
class NedostupnaKlucenka : public Klucenka {
public:
    Vysledok<void> uloz(const std::string&, const std::string&, const std::string&) override { return nedostupna(); }
    Vysledok<std::optional<std::string>> citaj(const std::string&, const std::string&) override { return nedostupna(); }
    Vysledok<void> zmaz(const std::string&, const std::string&) override { return nedostupna(); }

private:
    static Chyba nedostupna() { return Chyba{"Kľúčenka nie je dostupná."}; }
};
std::shared_ptr<Klucenka>& aktivna() {
    static std::shared_ptr<Klucenka> k = std::make_shared<NedostupnaKlucenka>();
    return k;
}
}  // namespace

Klucenka& klucenka() { return *aktivna(); }
void nastav_klucenku(std::shared_ptr<Klucenka> k) { aktivna() = std::move(k); }
std::shared_ptr<Klucenka> suborova_klucenka(std::filesystem::path) { return std::make_shared<NedostupnaKlucenka>(); }

}  // namespace tarvenida::platforma
