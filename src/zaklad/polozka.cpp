#include "zaklad/polozka.h"

#include <algorithm>

#include "zaklad/text.h"

namespace tarvenida {

void nastav_nazov(Polozka& p, std::string_view bajty) {
    p.nepresne = !je_utf8(bajty);
    p.nazov = p.nepresne ? utf8_nahrad(bajty) : std::string(bajty);
}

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

namespace {
// "4 000 000": groups of three digits, as the other texts write large numbers.
std::string s_medzerami(size_t n) {
    std::string t = std::to_string(n);
    // One character inserted as a character: inserting " " makes GCC 12 warn falsely (-Wrestrict, its bug 105651).
    for (size_t i = t.size(); i > 3; i -= 3) t.insert(i - 3, 1, ' ');
    return t;
}
}  // namespace

std::string text_vypisu_nad_polozky(size_t najviac) {
    return "výpis priečinka má cez " + s_medzerami(najviac) + " položiek — toľko nenačítam";
}

std::string text_vypisu_nad_bajty(size_t najviac) {
    return "výpis priečinka má cez " + s_medzerami(najviac) + " bajtov — toľko nenačítam";
}

bool porovnaj_polozky(const Polozka& a, const Polozka& b) {
    if (a.priecinok != b.priecinok) return a.priecinok;
    // std::string compares as unsigned bytes through char_traits<char>::compare.
    return kluc(a.nazov) < kluc(b.nazov);
}

namespace {

struct Kluc {
    std::string_view k;
    uint32_t i;
    bool priecinok;
};

// Entry `i`'s key among keys gathered one after another, each ending at konce[i].
std::string_view kluc_v(const std::string& kluce, const std::vector<size_t>& konce, size_t i) {
    const size_t z = i == 0 ? 0 : konce[i - 1];
    return std::string_view(kluce).substr(z, konce[i] - z);
}

// The listing order over precomputed keys. std::string_view compares as unsigned bytes, as
// std::string does; equal keys keep the order they came in.
void zorad_kluce(std::vector<Kluc>& kluce) {
    std::stable_sort(kluce.begin(), kluce.end(), [](const Kluc& a, const Kluc& b) {
        if (a.priecinok != b.priecinok) return a.priecinok;
        return a.k < b.k;
    });
}

}  // namespace

void zorad_polozky(std::vector<Polozka>& polozky) {
    std::string kluce_text;
    std::vector<size_t> konce;
    konce.reserve(polozky.size());
    for (const auto& p : polozky) {
        pridaj_kluc(p.nazov, kluce_text);
        konce.push_back(kluce_text.size());
    }
    std::vector<Kluc> kluce;
    kluce.reserve(polozky.size());
    for (size_t i = 0; i < polozky.size(); ++i)
        kluce.push_back({kluc_v(kluce_text, konce, i), uint32_t(i), polozky[i].priecinok});
    zorad_kluce(kluce);
    // The order applied in place, cycle by cycle: no second copy of the entries.
    for (size_t j = 0; j < kluce.size(); ++j) {
        if (kluce[j].i == j) continue;
        Polozka odlozena = std::move(polozky[j]);
        size_t kam = j;
        for (;;) {
            const size_t odkial = kluce[kam].i;
            kluce[kam].i = uint32_t(kam);
            if (odkial == j) {
                polozky[kam] = std::move(odlozena);
                break;
            }
            polozky[kam] = std::move(polozky[odkial]);
            kam = odkial;
        }
    }
}

void ZoradovacPoloziek::pridaj(Polozka p) {
    pridaj_kluc(p.nazov, kluce_);
    konce_.push_back(kluce_.size());
    if (bloky_.empty() || bloky_.back().size() == BLOK) bloky_.emplace_back().reserve(BLOK);
    bloky_.back().push_back(std::move(p));
    ++pocet_;
}

std::vector<Polozka> ZoradovacPoloziek::zorad() {
    std::vector<Kluc> kluce;
    kluce.reserve(pocet_);
    for (size_t i = 0; i < pocet_; ++i) kluce.push_back({kluc_v(kluce_, konce_, i), uint32_t(i), bloky_[i / BLOK][i % BLOK].priecinok});
    zorad_kluce(kluce);
    std::vector<Polozka> zoradene;
    zoradene.reserve(pocet_);
    for (const Kluc& k : kluce) zoradene.push_back(std::move(bloky_[k.i / BLOK][k.i % BLOK]));
    std::vector<std::vector<Polozka>>().swap(bloky_);
    std::string().swap(kluce_);
    std::vector<size_t>().swap(konce_);
    pocet_ = 0;
    return zoradene;
}

namespace {

Json json_polozky(std::string nazov, const Polozka& p) {
    Json j = Json::object();
    // Room for exactly its members at once: a listing holds many of these.
    j.get_ref<Json::object_t&>().reserve(5 + p.odkaz + p.nepresne + !p.druh.empty());
    j["nazov"] = std::move(nazov);
    j["priecinok"] = p.priecinok;
    j["velkost"] = p.velkost;
    j["zmenene"] = p.zmenene;
    j["prava"] = p.prava;
    if (p.odkaz) j["odkaz"] = true;
    if (p.nepresne) j["nepresne"] = true;
    if (!p.druh.empty()) j["druh"] = p.druh;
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
    // Filled from the end, the entries given up as they are written: the list shrinks while
    // the array grows, so a big listing is never held whole twice.
    Json j = Json::array();
    auto& pole = j.get_ref<Json::array_t&>();
    pole.resize(polozky.size());
    for (size_t i = polozky.size(); i-- > 0;) {
        pole[i] = json_polozky(std::move(polozky[i].nazov), polozky[i]);
        polozky.pop_back();
        if (polozky.size() >= 4096 && polozky.size() <= polozky.capacity() / 2) polozky.shrink_to_fit();
    }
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
        if (!p.druh.empty()) e["druh"] = p.druh;
        j.push_back(std::move(e));
    }
    return j;
}

std::string zapis_polozku(const Polozka& p) { return zapis(json_polozky(p)); }
std::string zapis_polozky(const std::vector<Polozka>& polozky) { return zapis(json_poloziek(polozky)); }
std::string zapis_strom(const std::vector<PolozkaStromu>& strom) { return zapis(json_stromu(strom)); }

}  // namespace tarvenida
