#include "zaklad/polozka.h"

#include <algorithm>

#include "zaklad/text.h"

namespace tarvenida {

bool porovnaj_polozky(const Polozka& a, const Polozka& b) {
    if (a.priecinok != b.priecinok) return a.priecinok;
    // std::string compares as unsigned bytes through char_traits<char>::compare.
    return male_pismena(a.nazov) < male_pismena(b.nazov);
}

void zorad_polozky(std::vector<Polozka>& polozky) {
    // Lower-case each name once, not once per comparison.
    std::vector<std::pair<std::string, size_t>> kluce;
    kluce.reserve(polozky.size());
    for (size_t i = 0; i < polozky.size(); ++i) kluce.emplace_back(male_pismena(polozky[i].nazov), i);
    std::stable_sort(kluce.begin(), kluce.end(), [&](const auto& x, const auto& y) {
        const Polozka& a = polozky[x.second];
        const Polozka& b = polozky[y.second];
        if (a.priecinok != b.priecinok) return a.priecinok;
        return x.first < y.first;
    });
    std::vector<Polozka> zoradene;
    zoradene.reserve(polozky.size());
    for (auto& [kluc, i] : kluce) zoradene.push_back(std::move(polozky[i]));
    polozky = std::move(zoradene);
}

Json json_polozky(const Polozka& p) {
    Json j = Json::object();
    j["nazov"] = p.nazov;
    j["priecinok"] = p.priecinok;
    j["velkost"] = p.velkost;
    j["zmenene"] = p.zmenene;
    j["prava"] = p.prava;
    if (p.odkaz) j["odkaz"] = true;
    return j;
}

Json json_poloziek(const std::vector<Polozka>& polozky) {
    Json j = Json::array();
    for (const auto& p : polozky) j.push_back(json_polozky(p));
    return j;
}

Json json_stromu(const std::vector<PolozkaStromu>& strom) {
    Json j = Json::array();
    for (const auto& p : strom) {
        Json e = Json::object();
        e["rel"] = p.rel;
        e["priecinok"] = p.priecinok;
        e["velkost"] = p.velkost;
        j.push_back(std::move(e));
    }
    return j;
}

std::string zapis_polozku(const Polozka& p) { return zapis(json_polozky(p)); }
std::string zapis_polozky(const std::vector<Polozka>& polozky) { return zapis(json_poloziek(polozky)); }
std::string zapis_strom(const std::vector<PolozkaStromu>& strom) { return zapis(json_stromu(strom)); }

}  // namespace tarvenida
