#include "zaklad/polozka.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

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
    const char* k;
    uint32_t dlzka;
    uint32_t i;
    bool priecinok;
};

// The listing order over precomputed keys: folders first, then the keys as unsigned bytes
// (as std::string compares them), equal keys in the order they came in. The arrival decides
// every tie, so the order is total and any sort gives this one.
void zorad_kluce(std::vector<Kluc>& kluce) {
    std::sort(kluce.begin(), kluce.end(), [](const Kluc& a, const Kluc& b) {
        if (a.priecinok != b.priecinok) return a.priecinok;
        if (const int r = std::memcmp(a.k, b.k, std::min(a.dlzka, b.dlzka)); r != 0) return r < 0;
        if (a.dlzka != b.dlzka) return a.dlzka < b.dlzka;
        return a.i < b.i;
    });
}

// A sorter's record read in place: its texts point into the text store.
struct PohladPolozky {
    std::string_view nazov;
    bool priecinok;
    uint64_t velkost;
    int64_t zmenene;
    std::string_view prava;
    bool odkaz, nepresne;
    std::string_view koniec_odkazu, druh, kluc;
};

// The one reading of a record's texts, kept one after another in the order `pridaj` writes them.
template <class Zaznam>
PohladPolozky pohlad_zaznamu(const Zaznam& z) {
    const char* t = z.texty;
    const auto dalsi = [&t](size_t n) {
        const std::string_view v(t, n);
        t += n;
        return v;
    };
    PohladPolozky v{};
    v.nazov = dalsi(z.nazov);
    v.prava = dalsi(z.prava);
    v.koniec_odkazu = dalsi(z.koniec_odkazu);
    v.druh = dalsi(z.druh);
    v.kluc = dalsi(z.dlzka_kluca);
    v.priecinok = z.priecinok;
    v.velkost = z.velkost;
    v.zmenene = z.zmenene;
    v.odkaz = z.odkaz;
    v.nepresne = z.nepresne;
    return v;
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
    for (size_t i = 0; i < polozky.size(); ++i) {
        const size_t z = i == 0 ? 0 : konce[i - 1];
        kluce.push_back({kluce_text.data() + z, uint32_t(konce[i] - z), uint32_t(i), polozky[i].priecinok});
    }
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

char* ZoradovacPoloziek::miesto(size_t n) {
    static char ziadne;  // an empty text still points somewhere
    if (n == 0) return &ziadne;
    if (n > volne_) {
        const size_t velkost = std::max(KUS_TEXTU, n);
        kusy_.push_back(std::make_unique_for_overwrite<char[]>(velkost));
        dalsie_ = kusy_.back().get();
        volne_ = velkost;
    }
    char* m = dalsie_;
    dalsie_ += n;
    volne_ -= n;
    return m;
}

void ZoradovacPoloziek::pridaj(Polozka p) {
    thread_local std::string kluc_polozky;  // its room serves every entry
    kluc_polozky.clear();
    pridaj_kluc(p.nazov, kluc_polozky);
    Zaznam z{};
    z.nazov = uint32_t(p.nazov.size());
    z.prava = uint32_t(p.prava.size());
    z.koniec_odkazu = uint32_t(p.koniec_odkazu.size());
    z.druh = uint32_t(p.druh.size());
    z.dlzka_kluca = uint32_t(kluc_polozky.size());
    char* t = miesto(size_t(z.nazov) + z.prava + z.koniec_odkazu + z.druh + z.dlzka_kluca);
    z.texty = t;
    for (const std::string* s : {&p.nazov, &p.prava, &p.koniec_odkazu, &p.druh, &kluc_polozky}) {
        if (!s->empty()) std::memcpy(t, s->data(), s->size());
        t += s->size();
    }
    z.velkost = p.velkost;
    z.zmenene = p.zmenene;
    z.priecinok = p.priecinok;
    z.odkaz = p.odkaz;
    z.nepresne = p.nepresne;
    odkaz_bez_konca_ |= p.odkaz && p.koniec_odkazu.empty();
    if (bloky_.empty() || bloky_.back().size() == BLOK) bloky_.emplace_back().reserve(BLOK);
    bloky_.back().push_back(z);
    ++pocet_;
}

ZoradovacPoloziek& ZoradovacPoloziek::operator=(ZoradovacPoloziek&& z) noexcept {
    bloky_ = std::exchange(z.bloky_, {});
    kusy_ = std::exchange(z.kusy_, {});
    dalsie_ = std::exchange(z.dalsie_, nullptr);
    volne_ = std::exchange(z.volne_, 0);
    pocet_ = std::exchange(z.pocet_, 0);
    odkaz_bez_konca_ = std::exchange(z.odkaz_bez_konca_, false);
    return *this;
}

template <class Urob>
void ZoradovacPoloziek::v_poradi(Urob&& urob) {
    std::vector<Kluc> kluce;
    kluce.reserve(pocet_);
    for (size_t i = 0; i < pocet_; ++i) {
        const Zaznam& z = bloky_[i / BLOK][i % BLOK];
        kluce.push_back({pohlad_zaznamu(z).kluc.data(), z.dlzka_kluca, uint32_t(i), z.priecinok});
    }
    zorad_kluce(kluce);
    urob(kluce.size(), [&](size_t j) -> const Zaznam& { return bloky_[kluce[j].i / BLOK][kluce[j].i % BLOK]; });
    std::vector<std::vector<Zaznam>>().swap(bloky_);
    std::vector<std::unique_ptr<char[]>>().swap(kusy_);
    dalsie_ = nullptr;
    volne_ = 0;
    pocet_ = 0;
    odkaz_bez_konca_ = false;
}

std::vector<Polozka> ZoradovacPoloziek::zorad() {
    std::vector<Polozka> zoradene;
    v_poradi([&](size_t n, auto&& zaznam) {
        zoradene.resize(n);
        for (size_t j = 0; j < n; ++j) {
            const PohladPolozky v = pohlad_zaznamu(zaznam(j));
            Polozka& p = zoradene[j];
            p.nazov = v.nazov;
            p.prava = v.prava;
            p.koniec_odkazu = v.koniec_odkazu;
            p.druh = v.druh;
            p.velkost = v.velkost;
            p.zmenene = v.zmenene;
            p.priecinok = v.priecinok;
            p.odkaz = v.odkaz;
            p.nepresne = v.nepresne;
        }
    });
    return zoradene;
}

std::vector<Polozka> polozky_zoznamu(ZoznamNaUkazanie zoznam) {
    if (auto* z = std::get_if<ZoradovacPoloziek>(&zoznam)) return z->zorad();
    return std::move(std::get<std::vector<Polozka>>(zoznam));
}

namespace {

// The members of an entry as the page reads them, in their order: the one description the
// tree and the written text follow, whether the entry is built (`Polozka`) or read from the
// sorter's record (`PohladPolozky`).
template <class P, class Clen>
void clenovia_polozky(const P& p, Clen&& clen) {
    clen("nazov", std::string_view(p.nazov));
    clen("priecinok", p.priecinok);
    clen("velkost", p.velkost);
    clen("zmenene", p.zmenene);
    clen("prava", std::string_view(p.prava));
    if (p.odkaz) clen("odkaz", true);
    if (p.nepresne) clen("nepresne", true);
    if (!p.druh.empty()) clen("druh", std::string_view(p.druh));
}

// `n` entries, the i-th given by `polozka(i)`, as one JSON text.
template <class Daj>
Json pis_polozky(size_t n, Daj&& polozka) {
    // Room for the whole text at once, exact where no string needs an escape.
    size_t dlzka = 2 + 2 * n;  // [] and each entry's {}
    for (size_t i = 0; i < n; ++i)
        clenovia_polozky(polozka(i), [&](std::string_view meno, auto hodnota) {
            // "meno": and the comma after the member or the entry
            dlzka += meno.size() + 4 + ZapisovacJson::dlzka(hodnota);
        });
    ZapisovacJson z(dlzka);
    z.znaky("[");
    for (size_t i = 0; i < n; ++i) {
        z.znaky(i == 0 ? "{" : ",{");
        bool prvy = true;
        clenovia_polozky(polozka(i), [&](std::string_view meno, auto hodnota) {
            z.znaky(prvy ? "\"" : ",\"");
            z.znaky(meno);
            z.znaky("\":");
            z.hodnota(hodnota);
            prvy = false;
        });
        z.znaky("}");
    }
    z.znaky("]");
    return z.hotovy();
}

}  // namespace

Json ZoradovacPoloziek::zorad_textom() {
    Json text;
    v_poradi([&](size_t n, auto&& zaznam) {
        text = pis_polozky(n, [&](size_t j) { return pohlad_zaznamu(zaznam(j)); });
    });
    return text;
}

Json json_polozky(const Polozka& p) {
    Json j = Json::object();
    // Room for exactly its members at once: a listing holds many of these.
    j.get_ref<Json::object_t&>().reserve(5 + p.odkaz + p.nepresne + !p.druh.empty());
    clenovia_polozky(p, [&](const char* meno, auto hodnota) {
        if constexpr (std::is_same_v<decltype(hodnota), std::string_view>) j[meno] = std::string(hodnota);
        else j[meno] = hodnota;
    });
    return j;
}

Json json_poloziek(const std::vector<Polozka>& polozky) {
    Json j = Json::array();
    j.get_ref<Json::array_t&>().reserve(polozky.size());
    for (const auto& p : polozky) j.push_back(json_polozky(p));
    return j;
}

Json json_poloziek_textom(const std::vector<Polozka>& polozky) {
    return pis_polozky(polozky.size(), [&](size_t i) -> const Polozka& { return polozky[i]; });
}

Json json_poloziek_textom(ZoznamNaUkazanie zoznam) {
    if (auto* z = std::get_if<ZoradovacPoloziek>(&zoznam)) return z->zorad_textom();
    return json_poloziek_textom(std::get<std::vector<Polozka>>(zoznam));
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
