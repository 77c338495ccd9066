#include "udaje/zamky.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "zaklad/json.h"
#include "spojenia/spojenie.h"
#include "zaklad/subor.h"

namespace tarvenida {

namespace {

struct Zamok {
    std::string kluc;
    std::string cesta;      // as stored: the label shows it
    std::string porovnaj;   // its lexical form: what paths are compared with
    bool presny = false;
};

struct Predpony {
    std::string presna;
    std::string priecinkova;
};

std::string predpona_zamku(const std::optional<std::string>& host, bool presny) {
    if (!host) return presny ? "lok-s:" : "lok:";
    return (presny ? "vzd-s:" : "vzd:") + *host + ":";
}

Predpony predpony_zamkov(const RozsahZamkov& r) { return {predpona_zamku(r.host, true), predpona_zamku(r.host, false)}; }

// The lexical form of a path, so that every spelling of a locked place meets its lock:
// empty and "." components dropped, ".." taking the previous component away (never above
// the root), trailing "/" and "\\" dropped. Components are split at "/" only: on the
// systems the program reaches "\\" is an ordinary character of a name, and reading it as
// a separator would let "d/..\\.." (a name inside d) pass for a place outside d.
std::string normalizuj_cestu(std::string_view c) {
    const bool koren = c.starts_with('/');
    std::vector<std::string_view> casti;
    size_t i = 0;
    while (i <= c.size()) {
        size_t j = c.find('/', i);
        if (j == std::string_view::npos) j = c.size();
        std::string_view cast = c.substr(i, j - i);
        if (cast == "..") {
            if (!casti.empty() && casti.back() != "..")
                casti.pop_back();
            else if (!koren)
                casti.push_back(cast);  // a relative path keeps what climbs above its start
        } else if (!cast.empty() && cast != ".") {
            casti.push_back(cast);
        }
        i = j + 1;
    }
    std::string n = koren ? "/" : "";
    for (size_t k = 0; k < casti.size(); ++k) {
        if (k > 0) n += '/';
        n += casti[k];
    }
    while (!n.empty() && (n.back() == '/' || n.back() == '\\')) n.pop_back();
    return n.empty() ? "/" : n;
}

std::optional<Zamok> rozober_kluc(const Predpony& p, const std::string& kluc) {
    if (kluc.starts_with(p.presna)) {
        std::string c = kluc.substr(p.presna.size());
        std::string n = normalizuj_cestu(c);
        return Zamok{kluc, std::move(c), std::move(n), true};
    }
    if (kluc.starts_with(p.priecinkova)) {
        std::string c = kluc.substr(p.priecinkova.size());
        std::string n = normalizuj_cestu(c);
        return Zamok{kluc, std::move(c), std::move(n), false};
    }
    return std::nullopt;
}

bool je_vnutri(const std::string& cesta, const std::string& zaklad) {
    if (zaklad == "/") return cesta.starts_with("/");
    if (cesta == zaklad) return true;
    if (cesta.size() <= zaklad.size() || !cesta.starts_with(zaklad)) return false;
    char dalsi = cesta[zaklad.size()];
    return dalsi == '/' || dalsi == '\\';
}

bool zamok_plati(const std::string& cesta, const Zamok& z) {
    return z.presny ? cesta == z.porovnaj : je_vnutri(cesta, z.porovnaj);
}

std::vector<Zamok> zamky_na_ceste(const std::vector<std::string>& kluce, const RozsahZamkov& r, const std::string& cesta) {
    const Predpony p = predpony_zamkov(r);
    const std::string n = normalizuj_cestu(cesta);
    std::vector<Zamok> platne;
    for (const auto& k : kluce)
        if (auto z = rozober_kluc(p, k); z && zamok_plati(n, *z)) platne.push_back(std::move(*z));
    // Exact before folder, then the longer path; otherwise list order.
    std::stable_sort(platne.begin(), platne.end(), [](const Zamok& a, const Zamok& b) {
        if (a.presny != b.presny) return a.presny;
        return a.porovnaj.size() > b.porovnaj.size();
    });
    return platne;
}

std::string stitok(const Zamok& z) {
    return std::string(z.presny ? "Zamknutý súbor" : "Zamknutý priečinok") + " " + z.cesta;
}

const char* fraza(Ukon::Druh d) {
    switch (d) {
    case Ukon::Druh::prepis: return "neprepíšem ho";
    case Ukon::Druh::novy_priecinok: return "nový priečinok tu nevytvorím";
    case Ukon::Druh::zmazanie: return "nezmažem ho";
    case Ukon::Druh::premenovanie: return "nepremenujem ani nepresuniem ho";
    }
    return "";
}

constexpr const char* kOdomkni = " (odomkni ho vo Tarvenidi)";

// ---- the list in memory ----
std::mutex zamky_zamok;
std::optional<std::vector<std::string>> zamky_v_pamati;

// Unicode white space, as a key made only of it counts as blank.
bool je_biely_znak(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool je_prazdny_kluc(const std::string& k) {
    size_t i = 0;
    while (i < k.size()) {
        unsigned char b = static_cast<unsigned char>(k[i]);
        char32_t c;
        size_t dlzka;
        if (b < 0x80) {
            c = b;
            dlzka = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            dlzka = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            dlzka = 3;
        } else {
            return false;  // nothing of four bytes is white space; invalid bytes are not either
        }
        if (i + dlzka > k.size()) return false;
        for (size_t j = 1; j < dlzka; ++j) {
            unsigned char d = static_cast<unsigned char>(k[i + j]);
            if ((d & 0xC0) != 0x80) return false;
            c = (c << 6) | (d & 0x3F);
        }
        if (!je_biely_znak(c)) return false;
        i += dlzka;
    }
    return true;
}

}  // namespace

Vysledok<void> skontroluj_zamok(const std::vector<std::string>& kluce, const RozsahZamkov& rozsah, const Ukon& ukon,
                                const std::string& cesta) {
    const std::string f = fraza(ukon.druh);
    if (auto na = zamky_na_ceste(kluce, rozsah, cesta); !na.empty())
        return chyba(stitok(na.front()) + " — " + f + kOdomkni, DruhChyby::zamok);
    if (ukon.druh == Ukon::Druh::prepis || ukon.druh == Ukon::Druh::novy_priecinok) return {};

    const std::string n = normalizuj_cestu(cesta);
    const Predpony p = predpony_zamkov(rozsah);
    for (const auto& k : kluce) {
        auto z = rozober_kluc(p, k);
        if (z && z->porovnaj != n && je_vnutri(z->porovnaj, n))
            return chyba(stitok(*z) + " je vnútri " + n + " — " + f + kOdomkni, DruhChyby::zamok);
    }
    if (ukon.druh == Ukon::Druh::premenovanie) {
        if (auto na = zamky_na_ceste(kluce, rozsah, ukon.nova); !na.empty())
            return chyba(stitok(na.front()) + " — sem nepresuniem ani nepremenujem" + kOdomkni, DruhChyby::zamok);
    }
    return {};
}

std::vector<std::string> aktualne_zamky() {
    std::lock_guard z(zamky_zamok);
    if (!zamky_v_pamati) zamky_v_pamati = nacitaj_zamky().value_or(std::vector<std::string>{});
    return *zamky_v_pamati;
}

void zabudni_zamky_v_pamati() {
    std::lock_guard z(zamky_zamok);
    zamky_v_pamati.reset();
}

Vysledok<void> skontroluj_zamok_vzdialeny(Stav& s, uint32_t id, const Ukon& ukon, const std::string& cesta) {
    std::vector<std::string> kluce = aktualne_zamky();
    std::string host = "?";
    {
        std::lock_guard z(s.spojenia_zamok);
        if (auto it = s.spojenia.find(id); it != s.spojenia.end()) host = it->second.host;
    }
    return skontroluj_zamok(kluce, RozsahZamkov::vzdialeny(std::move(host)), ukon, cesta);
}

Vysledok<void> skontroluj_zamok_lokalny(const Ukon& ukon, const std::string& cesta) {
    return skontroluj_zamok(aktualne_zamky(), RozsahZamkov::lokalny(), ukon, cesta);
}

std::filesystem::path cesta_zamkov() { return datovy_priecinok() / "zamky.json"; }

std::optional<std::vector<std::string>> nacitaj_zamky() {
    auto text = citaj_cely(cesta_zamkov());
    if (!text) return std::nullopt;
    auto j = citaj_prisne(*text);
    if (!j.ok() || !j->is_array()) return std::nullopt;
    std::vector<std::string> kluce;
    kluce.reserve(j->size());
    for (const auto& k : *j) {
        if (!k.is_string()) return std::nullopt;
        kluce.push_back(k.get<std::string>());
    }
    return kluce;
}

Vysledok<void> uloz_zamky(std::vector<std::string> kluce) {
    std::erase_if(kluce, je_prazdny_kluc);
    std::sort(kluce.begin(), kluce.end());
    kluce.erase(std::unique(kluce.begin(), kluce.end()), kluce.end());

    const std::filesystem::path cesta = cesta_zamkov();
    // A list that exists but cannot be read is kept aside, never overwritten unseen.
    std::error_code ec;
    if (std::filesystem::exists(cesta, ec) && !nacitaj_zamky()) {
        if (auto o = odloz_poskodeny(cesta); !o) return Chyba{"zámky: " + o.chyba()};
    }
    if (auto w = zapis_atomicky(cesta, zapis_pekne(Json(kluce))); !w) return Chyba{"zámky: " + w.chyba()};

    std::lock_guard z(zamky_zamok);
    zamky_v_pamati = std::move(kluce);
    return {};
}

}  // namespace tarvenida
