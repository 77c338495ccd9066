// Listing entries, shared by the local and the remote pane, and their one order.
#pragma once
#include <cstdint>
#include <string>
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
};

struct PolozkaStromu {
    std::string rel;  // "/"-separated, no leading "/"
    bool priecinok = false;
    uint64_t velkost = 0;
};

// Folders first, then names by their lower-case UTF-8 bytes.
bool porovnaj_polozky(const Polozka& a, const Polozka& b);
void zorad_polozky(std::vector<Polozka>& polozky);

Json json_polozky(const Polozka& p);
Json json_poloziek(const std::vector<Polozka>& polozky);
Json json_stromu(const std::vector<PolozkaStromu>& strom);
std::string zapis_polozku(const Polozka& p);
std::string zapis_polozky(const std::vector<Polozka>& polozky);
std::string zapis_strom(const std::vector<PolozkaStromu>& strom);

}  // namespace tarvenida
