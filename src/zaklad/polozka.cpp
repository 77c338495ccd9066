#include "zaklad/polozka.h"

#include <algorithm>

#include "zaklad/text.h"

namespace tarvenida {

namespace {

// The sort key of a name, appended to `ciel`: its lower-case UTF-8 bytes. Most names are
// ASCII, which lower-cases without the Unicode tables to the same bytes.
void pridaj_kluc(std::string_view nazov, std::string& ciel) {
    bool ascii = true;
    for (char c : nazov)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) {
        ciel += male_pismena(nazov);
        return;
    }
    const size_t z = ciel.size();
    ciel.append(nazov);
    for (size_t i = z; i < ciel.size(); ++i)
        if (ciel[i] >= 'A' && ciel[i] <= 'Z') ciel[i] = char(ciel[i] - 'A' + 'a');
}

std::string kluc(std::string_view nazov) {
    std::string k;
    pridaj_kluc(nazov, k);
    return k;
}

}  // namespace

bool porovnaj_polozky(const Polozka& a, const Polozka& b) {
    if (a.priecinok != b.priecinok) return a.priecinok;
    // std::string compares as unsigned bytes through char_traits<char>::compare.
    return kluc(a.nazov) < kluc(b.nazov);
}

void zorad_polozky(std::vector<Polozka>& polozky) {
    ZoradovacPoloziek z;
    for (auto& p : polozky) z.pridaj(std::move(p));
    polozky = z.zorad();
}

void ZoradovacPoloziek::pridaj(Polozka p) {
    pridaj_kluc(p.nazov, kluce_);
    konce_.push_back(kluce_.size());
    polozky_.push_back(std::move(p));
}

std::vector<Polozka> ZoradovacPoloziek::zorad() {
    struct Kluc {
        std::string_view k;
        uint32_t i;
        bool priecinok;
    };
    std::vector<Kluc> kluce;
    kluce.reserve(polozky_.size());
    for (size_t i = 0; i < polozky_.size(); ++i) {
        const size_t z = i == 0 ? 0 : konce_[i - 1];
        kluce.push_back({std::string_view(kluce_).substr(z, konce_[i] - z), uint32_t(i), polozky_[i].priecinok});
    }
    // std::string_view compares as unsigned bytes, as std::string does; equal keys keep
    // the order they came in.
    std::stable_sort(kluce.begin(), kluce.end(), [](const Kluc& a, const Kluc& b) {
        if (a.priecinok != b.priecinok) return a.priecinok;
        return a.k < b.k;
    });
    std::string().swap(kluce_);
    std::vector<size_t>().swap(konce_);
    // The order applied in place, cycle by cycle: no second copy of the entries.
    for (size_t j = 0; j < kluce.size(); ++j) {
        if (kluce[j].i == j) continue;
        Polozka odlozena = std::move(polozky_[j]);
        size_t kam = j;
        for (;;) {
            const size_t odkial = kluce[kam].i;
            kluce[kam].i = uint32_t(kam);
            if (odkial == j) {
                polozky_[kam] = std::move(odlozena);
                break;
            }
            polozky_[kam] = std::move(polozky_[odkial]);
            kam = odkial;
        }
    }
    return std::move(polozky_);
}

namespace {

Json json_polozky(std::string nazov, const Polozka& p) {
    Json j = Json::object();
    // Room for exactly its members at once: a listing holds many of these.
    j.get_ref<Json::object_t&>().reserve(p.odkaz ? 6 : 5);
    j["nazov"] = std::move(nazov);
    j["priecinok"] = p.priecinok;
    j["velkost"] = p.velkost;
    j["zmenene"] = p.zmenene;
    j["prava"] = p.prava;
    if (p.odkaz) j["odkaz"] = true;
    return j;
}

}  // namespace

Json json_polozky(const Polozka& p) { return json_polozky(p.nazov, p); }

Json json_poloziek(const std::vector<Polozka>& polozky) {
    Json j = Json::array();
    j.get_ref<Json::array_t&>().reserve(polozky.size());
    for (const auto& p : polozky) j.push_back(json_polozky(p));
    return j;
}

Json json_poloziek(std::vector<Polozka>&& polozky) {
    Json j = Json::array();
    j.get_ref<Json::array_t&>().reserve(polozky.size());
    for (auto& p : polozky) j.push_back(json_polozky(std::move(p.nazov), p));
    std::vector<Polozka>().swap(polozky);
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
