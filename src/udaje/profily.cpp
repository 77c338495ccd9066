#include "udaje/profily.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "platforma/klucenka.h"
#include "spojenia/spojenie.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida {

bool je_vyhradeny_ucet(std::string_view id) { return id.starts_with("tarvenida:"); }

Vysledok<void> over_id_profilu(std::string_view id) {
    if (id.empty()) return Chyba{"Id profilu nesmie byť prázdne."};
    if (id.size() > kNajdlhsieIdProfilu)
        return Chyba{"Id profilu je dlhšie než " + std::to_string(kNajdlhsieIdProfilu) + " bajtov."};
    // Not shown: it would draw as something else than it is.
    if (!je_utf8(id) || ma_riadiace_znaky(id)) return Chyba{"Id profilu obsahuje riadiaci alebo neviditeľný znak."};
    if (id.find('/') != std::string_view::npos) return Chyba{"Id profilu „" + std::string(id) + "“ nesmie obsahovať „/“."};
    return {};
}

namespace {
bool viditelny(const std::string& t) { return je_utf8(t) && !ma_riadiace_znaky(t); }
}  // namespace

std::string nazov_v_sprave(const std::string& nazov, const std::string& id) {
    // A name that would draw as something else is not repeated in a message.
    if (viditelny(nazov) && !nazov.empty()) return nazov;
    return viditelny(id) ? id : utf8_nahrad(id);
}

Vysledok<void> over_profil(const Profil& p) {
    SKUS(over_id_profilu(p.id));
    const std::string kto = viditelny(p.nazov) ? "Profil „" + p.nazov + "“" : "Profil " + p.id;
    if (p.protokol != "ftp" && p.protokol != "ftps" && p.protokol != "sftp")
        return Chyba{kto + ": neznámy protokol" + (viditelny(p.protokol) ? " „" + p.protokol + "“." : ".")};
    const bool zly_host =
        p.host.empty() || !viditelny(p.host) || p.host.find_first_of("@/\\ \t") != std::string::npos;
    if (zly_host) return Chyba{kto + ": neplatný server" + (viditelny(p.host) ? " „" + p.host + "“." : ".")};
    if (p.port == 0) return Chyba{kto + ": port musí byť 1 až 65535."};
    // A name and a category may hold any text: the page draws what can't be seen visibly.
    for (const std::string* t : {&p.nazov, &p.kategoria})
        if (!je_utf8(*t)) return Chyba{kto + " obsahuje riadiaci alebo neviditeľný znak."};
    for (const std::string* t : {&p.pouzivatel, &p.cesta, &p.lokalna_cesta})
        if (!viditelny(*t)) return Chyba{kto + " obsahuje riadiaci alebo neviditeľný znak."};
    return {};
}

// ---------------------------------------------------------------- reading

namespace {

std::string citaj_text(const Json& j) { return CitacArgumentu<std::string>::citaj(j); }

int64_t citaj_i64(const Json& j) {
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
    if (j.is_number_unsigned()) {
        uint64_t v = j.get<uint64_t>();
        if (v <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(v);
        throw NespravnyTyp{"invalid value: integer `" + j.dump() + "`, expected i64"};
    }
    nespravny_typ(j, "i64");
}

uint16_t citaj_u16(const Json& j) { return CitacArgumentu<uint16_t>::citaj(j); }

// Member number `i` in declaration order from its JSON value.
void nastav_clena(Profil& p, int i, const Json& v) {
    switch (i) {
    case 0: p.id = citaj_text(v); break;
    case 1: p.nazov = citaj_text(v); break;
    case 2: p.kategoria = citaj_text(v); break;
    case 3: p.protokol = citaj_text(v); break;
    case 4: p.host = citaj_text(v); break;
    case 5: p.port = citaj_u16(v); break;
    case 6: p.pouzivatel = citaj_text(v); break;
    case 7: p.cesta = citaj_text(v); break;
    case 8: p.lokalna_cesta = citaj_text(v); break;
    case 9:
        if (v.is_null()) p.narimo_id.reset();
        else p.narimo_id = citaj_i64(v);
        break;
    case 10: p.pozastaveny = CitacArgumentu<bool>::citaj(v); break;
    case 11:
        if (v.is_null()) p.test_stav.reset();
        else p.test_stav = citaj_text(v);
        break;
    }
}

// Declaration order (the array form and the written form).
constexpr const char* kPoradie[] = {"id",    "nazov",         "kategoria", "protokol",    "host",     "port",
                                    "pouzivatel", "cesta", "lokalna_cesta", "narimo_id", "pozastaveny", "test_stav"};

Profil citaj_profil_alebo_vynimka(const Json& j) {
    Profil p;
    if (j.is_object()) {
        bool je[12] = {};
        for (auto it = j.begin(); it != j.end(); ++it) {
            for (int i = 0; i < 12; ++i) {
                if (it.key() != kPoradie[i]) continue;
                if (je[i]) throw NespravnyTyp{std::string("duplicate field `") + kPoradie[i] + "`"};
                je[i] = true;
                nastav_clena(p, i, it.value());
            }
        }
        for (int i : {0, 1, 3, 4, 5, 6})
            if (!je[i]) throw NespravnyTyp{std::string("missing field `") + kPoradie[i] + "`"};
        return p;
    }
    if (j.is_array()) {
        if (j.size() < 7)
            throw NespravnyTyp{"invalid length " + std::to_string(j.size()) + ", expected struct Profil with 12 elements"};
        if (j.size() > 12)
            throw NespravnyTyp{"invalid length " + std::to_string(j.size()) + ", expected fewer elements in array"};
        for (size_t i = 0; i < j.size(); ++i) nastav_clena(p, int(i), j[i]);
        return p;
    }
    nespravny_typ(j, "struct Profil");
}

}  // namespace

Vysledok<Profil> citaj_profil(const Json& j) {
    try {
        return citaj_profil_alebo_vynimka(j);
    } catch (const NespravnyTyp& e) {
        return Chyba{e.dovod};
    }
}

Vysledok<std::vector<Profil>> citaj_profily(const Json& j) {
    if (!j.is_array()) {
        try {
            nespravny_typ(j, "a sequence");
        } catch (const NespravnyTyp& e) {
            return Chyba{e.dovod};
        }
    }
    std::vector<Profil> v;
    v.reserve(j.size());
    for (const auto& prvok : j) {
        SKUS_DO(auto p, citaj_profil(prvok));
        v.push_back(std::move(p));
    }
    return v;
}

Vysledok<uint16_t> citaj_port(const Json& objekt, const char* kluc) {
    if (!objekt.is_object() || !objekt.contains(kluc)) return Chyba{std::string("missing field `") + kluc + "`"};
    try {
        return citaj_u16(objekt[kluc]);
    } catch (const NespravnyTyp& e) {
        return Chyba{e.dovod};
    }
}

Vysledok<uint16_t> citaj_port_v_poli(const Json& pole, size_t index) {
    if (!pole.is_array() || index >= pole.size())
        return Chyba{"invalid length " + std::to_string(pole.is_array() ? pole.size() : 0) + ", expected a port"};
    try {
        return citaj_u16(pole[index]);
    } catch (const NespravnyTyp& e) {
        return Chyba{e.dovod};
    }
}

Profil CitacArgumentu<Profil>::citaj(const Json& j) { return citaj_profil_alebo_vynimka(j); }

// ---------------------------------------------------------------- writing and order

Json json_profilu(const Profil& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["nazov"] = p.nazov;
    j["kategoria"] = p.kategoria;
    j["protokol"] = p.protokol;
    j["host"] = p.host;
    j["port"] = p.port;
    j["pouzivatel"] = p.pouzivatel;
    j["cesta"] = p.cesta;
    j["lokalna_cesta"] = p.lokalna_cesta;
    if (p.narimo_id) j["narimo_id"] = *p.narimo_id;
    if (p.pozastaveny) j["pozastaveny"] = true;
    if (p.test_stav) j["test_stav"] = *p.test_stav;
    return j;
}

Json json_profilov(const std::vector<Profil>& profily) {
    Json j = Json::array();
    for (const auto& p : profily) j.push_back(json_profilu(p));
    return j;
}

std::string profil_json(const Profil& p) { return zapis(json_profilu(p)); }

bool porovnaj_profily(const Profil& a, const Profil& b) {
    std::string ka = male_pismena(a.kategoria), kb = male_pismena(b.kategoria);
    if (ka != kb) return ka < kb;
    return male_pismena(a.nazov) < male_pismena(b.nazov);
}

// ---------------------------------------------------------------- the store

namespace {

std::mutex profily_zamok;

using Nacitane = ZoznamUloziska<Profil>;

Vysledok<Nacitane> nacitaj_subor() {
    return nacitaj_zoznam_uloziska<Profil>(cesta_profilov(), "profil", [](const Json& prvok) -> Vysledok<Profil> {
        SKUS_DO(Profil p, citaj_profil(prvok));
        SKUS(over_id_profilu(p.id));
        return p;
    });
}

// What a change starts from. A file that exists but cannot be parsed is moved aside first:
// rewriting it from an empty list would silently lose every profile it holds. A file that
// can't be read stops the change.
Vysledok<Nacitane> nacitaj_na_zmenu() {
    SKUS_DO(Nacitane n, nacitaj_subor());
    if (n.poskodeny) SKUS(odloz_poskodeny(cesta_profilov()));
    return n;
}

Vysledok<void> zapis_zmenu(const std::vector<Profil>& profily, const std::vector<Json>& vynechane) {
    Json j = json_profilov(profily);
    for (const Json& v : vynechane) j.push_back(v);
    return zapis_atomicky(cesta_profilov(), zapis_pekne(j), 0644);
}

Chyba vyhradene_id(const std::string& id) {
    return Chyba{"Id profilu „" + utf8_nahrad(id) + "“ nie je dovolené: účty kľúčenky začínajúce „tarvenida:“ patria aplikácii."};
}

// Stable, in the order of `porovnaj_profily`, with each profile's lower-cased key made once
// rather than at every comparison.
void zorad_profily(std::vector<Profil>& profily) {
    std::vector<std::pair<std::string, std::string>> kluce;
    kluce.reserve(profily.size());
    for (const auto& p : profily) kluce.emplace_back(male_pismena(p.kategoria), male_pismena(p.nazov));
    std::vector<size_t> poradie(profily.size());
    for (size_t i = 0; i < poradie.size(); ++i) poradie[i] = i;
    std::stable_sort(poradie.begin(), poradie.end(), [&](size_t a, size_t b) { return kluce[a] < kluce[b]; });
    std::vector<Profil> zoradene;
    zoradene.reserve(profily.size());
    for (size_t i : poradie) zoradene.push_back(std::move(profily[i]));
    profily = std::move(zoradene);
}

void zotri(std::string& s) {
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
}

// The passwords one change of the store puts into the keychain, with what each item held
// before, so that a change whose store write fails leaves the keychain as it was.
class ZmenyKlucenky {
public:
    ZmenyKlucenky() = default;
    ZmenyKlucenky(const ZmenyKlucenky&) = delete;
    ZmenyKlucenky& operator=(const ZmenyKlucenky&) = delete;
    ~ZmenyKlucenky() {
        for (auto& [id, stare] : povodne_)
            if (stare) zotri(*stare);
    }

    Vysledok<void> uloz(const std::string& id, const std::string& heslo) {
        auto& k = platforma::klucenka();
        if (!povodne_.contains(id)) {
            auto stare = k.citaj(kSluzbaKlucenky, id);
            if (!stare.ok()) return stare.chyba_hodnota();
            povodne_.emplace(id, std::move(*stare));
            poradie_.push_back(id);
        }
        if (auto r = k.uloz(kSluzbaKlucenky, id, heslo); !r.ok()) return r.chyba_hodnota();
        return {};
    }

    // Every item back as it was, the latest change first. The item whose store failed is put
    // back too: the keyring may have done the store without answering in time.
    void vrat() {
        auto& k = platforma::klucenka();
        for (auto it = poradie_.rbegin(); it != poradie_.rend(); ++it) k.vrat(kSluzbaKlucenky, *it, povodne_.at(*it));
        poradie_.clear();
    }

private:
    std::map<std::string, std::optional<std::string>> povodne_;
    std::vector<std::string> poradie_;
};

}  // namespace

std::filesystem::path cesta_profilov() { return datovy_priecinok() / "profily.json"; }

Vysledok<std::vector<Profil>> nacitaj_profily_overene() {
    std::lock_guard z(profily_zamok);
    SKUS_DO(Nacitane n, nacitaj_subor());
    return std::move(n.polozky);
}

std::vector<Profil> nacitaj_profily() {
    auto p = nacitaj_profily_overene();
    return p.ok() ? std::move(p).hodnota() : std::vector<Profil>{};
}

Vysledok<void> zapis_profily(const std::vector<Profil>& profily) { return zapis_zmenu(profily, {}); }

namespace {

// `rada_bez_hesla`: a keychain that can't take the password gets the advice to save the
// profile without it, where the user saves one profile and can do that.
Vysledok<std::vector<Profil>> uloz_zmenu(const std::vector<UkladanyProfil>& nove, bool rada_bez_hesla) {
    for (const auto& n : nove) {
        if (je_vyhradeny_ucet(n.profil.id)) return vyhradene_id(n.profil.id);
        SKUS(over_id_profilu(n.profil.id));
    }
    // The keychain first, before the store's lock: an unlock prompt may hold it for as long as
    // the user takes, and readers of the store must not wait for that. The store write
    // decides: when reading or writing the store fails, the keychain is put back.
    ZmenyKlucenky klucenka;
    for (const auto& n : nove) {
        if (!n.heslo || n.heslo->empty()) continue;
        if (auto r = klucenka.uloz(n.profil.id, *n.heslo); !r.ok()) {
            klucenka.vrat();
            Chyba c = r.chyba_hodnota();
            if (rada_bez_hesla) c.text += ", alebo ulož pripojenie bez hesla";
            return c;
        }
    }
    auto zapisane = [&]() -> Vysledok<std::vector<Profil>> {
        std::lock_guard z(profily_zamok);
        // Another program on the same data folder saves under the same lock: no save is lost.
        SKUS_DO(const ZamokUloziska zs, zamkni_ulozisko(cesta_profilov()));
        SKUS_DO(Nacitane nacitane, nacitaj_na_zmenu());
        std::vector<Profil> profily = std::move(nacitane.polozky);

        // Saving one profile after another would drop its id, append it and sort stably each
        // time; dropping and appending first and sorting once gives the same list, since a
        // stable sort keeps equal profiles in the order they were appended.
        std::map<std::string, size_t> posledny;  // id → index in `nove` of its last save
        for (size_t i = 0; i < nove.size(); ++i) posledny[nove[i].profil.id] = i;
        std::erase_if(profily, [&](const Profil& p) { return posledny.contains(p.id); });
        for (size_t i = 0; i < nove.size(); ++i)
            if (posledny[nove[i].profil.id] == i) profily.push_back(nove[i].profil);
        zorad_profily(profily);
        SKUS(zapis_zmenu(profily, nacitane.vynechane));
        return profily;
    }();
    // Put back after the store's lock is released, for the same reason as above.
    if (!zapisane.ok()) klucenka.vrat();
    return zapisane;
}

}  // namespace

Vysledok<std::vector<Profil>> uloz_profil(const Profil& profil, const std::optional<std::string>& heslo) {
    return uloz_zmenu({UkladanyProfil{profil, heslo ? &*heslo : nullptr}}, true);
}

Vysledok<std::vector<Profil>> uloz_profily(const std::vector<UkladanyProfil>& nove) { return uloz_zmenu(nove, false); }

Vysledok<std::vector<Profil>> zmaz_profil(const std::string& id) {
    std::vector<Profil> profily;
    std::string kto = "„" + nazov_v_sprave(id, id) + "“";
    {
        std::lock_guard z(profily_zamok);
        // Another program on the same data folder saves under the same lock: no save is lost.
        SKUS_DO(const ZamokUloziska zs, zamkni_ulozisko(cesta_profilov()));
        SKUS_DO(Nacitane nacitane, nacitaj_na_zmenu());
        profily = std::move(nacitane.polozky);
        for (const Profil& p : profily)
            if (p.id == id) kto = "„" + nazov_v_sprave(p.nazov, id) + "“";
        std::erase_if(profily, [&](const Profil& p) { return p.id == id; });
        // The store write decides: the password goes only once the profile is gone from the file.
        SKUS(zapis_zmenu(profily, nacitane.vynechane));
    }
    // Outside the store's lock: an unlock prompt must not hold the store's readers.
    // The application's own items are never a profile's password to delete, nor is the item
    // an id that no profile may have would name.
    if (je_vyhradeny_ucet(id) || !over_id_profilu(id).ok()) return profily;
    if (auto r = platforma::klucenka().zmaz(kSluzbaKlucenky, id); !r.ok()) {
        // "Stayed" only for a password the keychain showed it still holds.
        if (r.chyba_hodnota().druh == DruhChyby::odmietnute)
            return chyba("Pripojenie " + kto + " je zmazané, ale jeho heslo ostalo v kľúčenke: " + r.chyba(),
                         DruhChyby::ina);
        return chyba("Pripojenie " + kto + " je zmazané, no či v kľúčenke neostalo jeho heslo, sa nedá zistiť: " +
                         r.chyba(),
                     DruhChyby::ina);
    }
    return profily;
}

Vysledok<std::optional<std::string>> heslo_profilu(const std::string& id, bool bez_vyzvy) {
    if (je_vyhradeny_ucet(id) || !over_id_profilu(id).ok()) return std::optional<std::string>{};
    auto& k = platforma::klucenka();
    return bez_vyzvy ? k.citaj_bez_vyzvy(kSluzbaKlucenky, id) : k.citaj(kSluzbaKlucenky, id);
}

Vysledok<HesloPodlaPravidla> heslo_podla_pravidla(const std::string& id) {
    SKUS_DO(auto heslo, heslo_profilu(id));
    if (heslo) return HesloPodlaPravidla{std::move(*heslo), std::nullopt};
    // The search sees locked items too, so a keyring that answers with its default collection
    // in place (open or locked) holds no password for the profile: it was saved without one
    // (an anonymous login), and the empty password is the one the user gave. A keyring without
    // its default collection, or one that can't say, may have lost the item: nothing goes
    // with a password nobody gave.
    const auto stav = platforma::klucenka().stav();
    if (!stav || *stav == platforma::PoruchaKlucenky::zamknuta) return HesloPodlaPravidla{std::string(), std::nullopt};
    return HesloPodlaPravidla{std::string(), *stav};
}

Vysledok<std::string> heslo_na_prihlasenie(const std::string& id) {
    SKUS_DO(HesloPodlaPravidla h, heslo_podla_pravidla(id));
    if (!h.strata) return std::move(h.heslo);
    std::string kto = nazov_v_sprave(id, id);
    for (const Profil& p : nacitaj_profily())
        if (p.id == id) kto = nazov_v_sprave(p.nazov, id);
    return chyba("V kľúčenke nie je heslo pripojenia „" + kto +
                     "“ — napíš heslo do formulára a pripoj sa, alebo pripojenie ulož znova s heslom (" +
                     platforma::stav_klucenky(*h.strata) + ")",
                 DruhChyby::nenajdene);
}

// ---------------------------------------------------------------- commands

}  // namespace tarvenida

// ---------------------------------------------------------------- for the connection manager

namespace tarvenida {
namespace {

class ProfilyZoSuboru : public ProfilyPripojenia {
public:
    Vysledok<std::string> heslo(const std::string& profil_id) override { return heslo_na_prihlasenie(profil_id); }
    bool pozastaveny(const std::string& profil_id) override {
        // A missing or unreadable store, or no such profile, lets the login pass.
        for (const Profil& p : nacitaj_profily())
            if (p.id == profil_id && p.pozastaveny) return true;
        return false;
    }
};

}  // namespace

void zaregistruj_profily() {
    static ProfilyZoSuboru profily;
    nastav_profily_pripojenia(&profily);
}

}  // namespace tarvenida
