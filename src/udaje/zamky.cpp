#include "udaje/zamky.h"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "udaje/hladanie_identity.h"
#include "udaje/lokal.h"
#include "zaklad/json.h"
#include "zaklad/text.h"
#include "spojenia/spojenie.h"
#include "zaklad/subor.h"

namespace tarvenida {

namespace {

// The forms of one path that are compared: its lexical form first, then the place it
// reaches on the file system when that was asked and differs.
using Tvary = std::vector<std::string>;

struct Zamok {
    std::string kluc;
    std::string cesta;  // as stored: the label shows it
    Tvary tvary;        // what paths are compared with
    bool presny = false;
};

// The forms of a key: exact and folder, local and remote.
struct Formy {
    const char* presna;
    const char* priecinkova;
};
Formy formy(const RozsahZamkov& r) { return r.host ? Formy{"vzd-s:", "vzd:"} : Formy{"lok-s:", "lok:"}; }

// The rest of `kluc` after the form and, in a remote scope, the host (case ignored) and ":".
std::optional<std::string> za_predponou(const std::string& kluc, std::string_view forma,
                                        const std::optional<std::string>& host) {
    if (!kluc.starts_with(forma)) return std::nullopt;
    size_t i = forma.size();
    if (host) {
        if (kluc.size() <= i + host->size() || kluc[i + host->size()] != ':' ||
            !rovnake_bez_velkosti(std::string_view(kluc).substr(i, host->size()), *host))
            return std::nullopt;
        i += host->size() + 1;
    }
    return kluc.substr(i);
}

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

std::optional<Zamok> rozober_kluc(const RozsahZamkov& r, const std::string& kluc) {
    std::string c;
    bool presny = false;
    if (!kluc_rozsahu(kluc, r, c, presny)) return std::nullopt;
    Tvary t{normalizuj_cestu(c)};
    return Zamok{kluc, std::move(c), std::move(t), presny};
}

bool je_vnutri(const std::string& cesta, const std::string& zaklad) {
    if (zaklad == "/") return cesta.starts_with("/");
    if (cesta == zaklad) return true;
    if (cesta.size() <= zaklad.size() || !cesta.starts_with(zaklad)) return false;
    char dalsi = cesta[zaklad.size()];
    return dalsi == '/' || dalsi == '\\';
}

// True when some form of `a` and some form of `b` stand in the relation.
template <class F>
bool niektory_par(const Tvary& a, const Tvary& b, F&& vztah) {
    for (const auto& x : a)
        for (const auto& y : b)
            if (vztah(x, y)) return true;
    return false;
}

bool zamok_plati(const Tvary& cesta, const Zamok& z) {
    return niektory_par(cesta, z.tvary, [&](const std::string& c, const std::string& k) {
        return z.presny ? c == k : je_vnutri(c, k);
    });
}

// The scope's locks, in list order.
std::vector<Zamok> zamky_rozsahu(const std::vector<std::string>& kluce, const RozsahZamkov& r) {
    std::vector<Zamok> v;
    for (const auto& k : kluce)
        if (auto z = rozober_kluc(r, k)) v.push_back(std::move(*z));
    return v;
}

std::vector<Zamok> zamky_na_ceste(const std::vector<Zamok>& zamky, const Tvary& cesta) {
    std::vector<Zamok> platne;
    for (const auto& z : zamky)
        if (zamok_plati(cesta, z)) platne.push_back(z);
    // Exact before folder, then the longer path; otherwise list order.
    std::stable_sort(platne.begin(), platne.end(), [](const Zamok& a, const Zamok& b) {
        if (a.presny != b.presny) return a.presny;
        return a.tvary.front().size() > b.tvary.front().size();
    });
    return platne;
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

// A refusal by lock `z`: its text names the lock and goes on with `dalej`; which kind of
// lock refused travels beside the text.
Chyba odmietnutie(const Zamok& z, const std::string& dalej) {
    Chyba c = chyba(std::string(z.presny ? "Zamknutý súbor" : "Zamknutý priečinok") + " " + z.cesta + dalej,
                    DruhChyby::zamok);
    c.zamok = z.presny ? DruhZamku::subor : DruhZamku::priecinok;
    return c;
}

// The rule on given forms: `n` is the written path's lexical form, which refusals name.
Vysledok<void> posud(const std::vector<Zamok>& zamky, const Ukon& ukon, const Tvary& cesta, const Tvary& nova,
                     const std::string& n) {
    const std::string f = fraza(ukon.druh);
    if (auto na = zamky_na_ceste(zamky, cesta); !na.empty())
        return odmietnutie(na.front(), " — " + f + kOdomkni);
    if (ukon.druh == Ukon::Druh::prepis || ukon.druh == Ukon::Druh::novy_priecinok) return {};

    for (const auto& z : zamky) {
        if (niektory_par(z.tvary, cesta, [](const std::string& k, const std::string& c) { return k != c && je_vnutri(k, c); }))
            return odmietnutie(z, " je vnútri " + n + " — " + f + kOdomkni);
    }
    if (ukon.druh == Ukon::Druh::premenovanie) {
        if (auto na = zamky_na_ceste(zamky, nova); !na.empty())
            return odmietnutie(na.front(), std::string(" — sem nepresuniem ani nepremenujem") + kOdomkni);
    }
    return {};
}

// The place an operation touches. Writing a file follows a link at the end of the path;
// creating, deleting and renaming act on the entry itself (a link is removed or renamed,
// never what it points to), so only the folder holding it is resolved.
Vysledok<std::string> miesto(const Rozlisenie& r, bool nasleduje_koniec, const std::string& cesta) {
    if (nasleduje_koniec) return r.cesta(cesta);
    std::string c = cesta;
    while (c.size() > 1 && c.back() == '/') c.pop_back();
    const size_t lomka = c.rfind('/');
    const std::string meno = lomka == std::string::npos ? c : c.substr(lomka + 1);
    if (meno.empty() || meno == "." || meno == "..") return r.cesta(cesta);
    const std::string rodic = lomka == std::string::npos ? "." : lomka == 0 ? "/" : c.substr(0, lomka);
    SKUS_DO(std::string m, r.cesta(rodic));
    return normalizuj_cestu(m + "/" + meno);
}

// ---- the list in memory ----
std::mutex zamky_zamok;
std::optional<std::vector<std::string>> zamky_v_pamati;
// Why the list couldn't be read the last time it was tried; none once it could.
std::optional<Chyba> chyba_zamkov;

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

bool kluc_rozsahu(const std::string& kluc, const RozsahZamkov& rozsah, std::string& cesta, bool& presny) {
    const Formy f = formy(rozsah);
    if (auto c = za_predponou(kluc, f.presna, rozsah.host)) {
        cesta = std::move(*c);
        presny = true;
        return true;
    }
    if (auto c = za_predponou(kluc, f.priecinkova, rozsah.host)) {
        cesta = std::move(*c);
        presny = false;
        return true;
    }
    return false;
}

namespace {

// Links followed before a chain counts as a loop (the systems' own limit).
constexpr int MAX_ODKAZOV = 40;

Chyba neposuditelny_odkaz(const std::string& cesta) {
    return chyba(cesta + " je symbolický odkaz, ktorého cieľ sa nedá zistiť — zámky ho nevedia posúdiť, preto cezeň "
                         "nič nezmením",
                 DruhChyby::odmietnute);
}

std::string priecinok_cesty(const std::string& c) {
    const size_t lomka = c.rfind('/');
    return lomka == std::string::npos ? "." : lomka == 0 ? "/" : c.substr(0, lomka);
}

Vysledok<std::string> rozlis(const std::string& cesta, const SkutocnaCesta& skutocna, const KoniecOdkazu& odkaz,
                             int& skoky) {
    std::string hlava = cesta;
    std::vector<std::string> zvysok;  // the names taken off the end, the last first
    auto so_zvyskom = [&](std::string v) {
        for (auto it = zvysok.rbegin(); it != zvysok.rend(); ++it) v += "/" + *it;
        return v;
    };
    for (;;) {
        // One level up: its folder.
        while (hlava.size() > 1 && hlava.back() == '/') hlava.pop_back();
        if (!hlava.empty()) {
            SKUS_DO(auto r, skutocna(hlava));
            if (r) return normalizuj_cestu(so_zvyskom(*r));
            const size_t lomka = hlava.rfind('/');
            const std::string meno = lomka == std::string::npos ? hlava : hlava.substr(lomka + 1);
            if (odkaz && meno != "." && meno != ".." && hlava != "/") {
                SKUS_DO(auto koniec, odkaz(hlava));
                if (koniec) {
                    // A link the system would not follow: its end, against its folder as that
                    // resolves, then the rest of the path.
                    if (koniec->empty() || ++skoky > MAX_ODKAZOV) return neposuditelny_odkaz(hlava);
                    std::string zaklad;
                    if (!koniec->starts_with('/')) {
                        SKUS_DO(zaklad, rozlis(priecinok_cesty(hlava), skutocna, odkaz, skoky));
                    }
                    return rozlis(normalizuj_cestu(so_zvyskom(zaklad + "/" + *koniec)), skutocna, odkaz, skoky);
                }
            }
        }
        const size_t lomka = hlava.rfind('/');
        if (lomka == std::string::npos) {
            if (hlava.empty() || hlava == ".") break;
            zvysok.push_back(hlava);
            hlava = ".";
            continue;
        }
        if (hlava == "/") break;
        zvysok.push_back(hlava.substr(lomka + 1));
        hlava = lomka == 0 ? "/" : hlava.substr(0, lomka);
    }
    return normalizuj_cestu(cesta);
}

}  // namespace

Vysledok<std::string> rozlis_cestu(const std::string& cesta, const SkutocnaCesta& skutocna, const KoniecOdkazu& odkaz) {
    int skoky = 0;
    return rozlis(cesta, skutocna, odkaz, skoky);
}

bool ma_zamky(const std::vector<std::string>& kluce, const RozsahZamkov& rozsah) {
    std::string cesta;
    bool presny = false;
    return std::any_of(kluce.begin(), kluce.end(), [&](const std::string& k) { return kluc_rozsahu(k, rozsah, cesta, presny); });
}

Vysledok<void> skontroluj_zamok(const std::vector<std::string>& kluce, const RozsahZamkov& rozsah, const Ukon& ukon,
                                const std::string& cesta, const Rozlisenie* rozlisenie) {
    std::vector<Zamok> zamky = zamky_rozsahu(kluce, rozsah);
    const bool premenovanie = ukon.druh == Ukon::Druh::premenovanie;
    Tvary c{normalizuj_cestu(cesta)};
    Tvary nova;
    if (premenovanie) nova.push_back(normalizuj_cestu(ukon.nova));
    // As written first: a refusal here costs no question to the file system.
    SKUS(posud(zamky, ukon, c, nova, c.front()));
    if (!rozlisenie || zamky.empty()) return {};

    auto pridaj = [](Tvary& t, std::string m) {
        if (std::find(t.begin(), t.end(), m) == t.end()) t.push_back(std::move(m));
    };
    for (auto& z : zamky) {
        auto m = rozlisenie->zamok(z.cesta);
        // A lock whose own link can't be followed still holds where it is written.
        if (!m && m.chyba_hodnota().druh == DruhChyby::odmietnute) continue;
        if (!m) return m.chyba_hodnota();
        pridaj(z.tvary, std::move(m).hodnota());
    }
    SKUS_DO(std::string m, miesto(*rozlisenie, ukon.druh == Ukon::Druh::prepis, cesta));
    pridaj(c, std::move(m));
    if (premenovanie) {
        SKUS_DO(std::string mn, miesto(*rozlisenie, false, ukon.nova));
        pridaj(nova, std::move(mn));
    }
    SKUS(posud(zamky, ukon, c, nova, c.front()));
    // Another name of a locked file is that file: a write through it changes the locked one.
    if (ukon.druh == Ukon::Druh::prepis && rozlisenie->ciel && rozlisenie->identita) {
        for (const auto& z : zamky)
            if (z.presny && rozlisenie->identita(z.cesta) == rozlisenie->ciel)
                return odmietnutie(z, std::string(" — ") + fraza(ukon.druh) + kOdomkni);
    }
    // So is a name inside a locked folder: each is searched where it leads, and the file found
    // is named by the lock nearest to it. A folder whose search can't finish can't be told free
    // of the file: that refuses with its own reason, once no other locked folder is found to
    // hold the file.
    if (ukon.druh == Ukon::Druh::prepis && rozlisenie->hladaj) {
        const std::string dalej = std::string(" — ") + fraza(ukon.druh) + kOdomkni;
        std::optional<Chyba> neprehladany;
        for (const auto& z : zamky) {
            if (z.presny) continue;
            auto najdene = rozlisenie->hladaj(z.tvary.back());
            if (!najdene) {
                if (!neprehladany)
                    neprehladany = odmietnutie(z, " sa nedal celý prehľadať (" + najdene.chyba() + ") — " + c.front() +
                                                      " môže byť iným menom súboru v ňom, " + fraza(ukon.druh) +
                                                      kOdomkni);
                continue;
            }
            if (*najdene) {
                const auto na = zamky_na_ceste(zamky, Tvary{**najdene});
                return odmietnutie(na.empty() ? z : na.front(), dalej);
            }
        }
        if (neprehladany) return *neprehladany;
    }
    return {};
}

Vysledok<void> skontroluj_zamok_na_spojeni(Spojenie& s, const std::vector<std::string>& kluce,
                                           const std::string& host, const Ukon& ukon, const std::string& cesta,
                                           const std::optional<std::string>& koren, PamatMiest* pamat) {
    const RozsahZamkov rozsah = RozsahZamkov::vzdialeny(host);
    SKUS(skontroluj_zamok(kluce, rozsah, ukon, cesta));
    if (!ma_zamky(kluce, rozsah)) return {};
    return s_obnovou(s, [&](VzdialeneSedenie& se) -> Vysledok<void> {
        const SkutocnaCesta skutocna = [&](const std::string& c) { return se.skutocna_cesta(c); };
        const KoniecOdkazu odkaz = [&](const std::string& c) { return se.koniec_odkazu(c); };
        PamatMiest tu;  // a session opened anew by the retry asks again
        PamatMiest& p = pamat ? *pamat : tu;
        auto zapamatane = [&](const std::string& c) -> Vysledok<std::string> {
            if (auto it = p.find(c); it != p.end()) return it->second;
            SKUS_DO(std::string m, rozlis_cestu(c, skutocna, odkaz));
            p.emplace(c, m);
            return m;
        };
        Rozlisenie r;
        r.zamok = zapamatane;
        r.cesta = [&](const std::string& c) -> Vysledok<std::string> {
            if (koren && je_vnutri(c, *koren)) {
                SKUS_DO(std::string k, zapamatane(*koren));
                return normalizuj_cestu(k + "/" + c.substr(koren->size()));
            }
            return rozlis_cestu(c, skutocna, odkaz);
        };
        return skontroluj_zamok(kluce, rozsah, ukon, cesta, &r);
    });
}

std::vector<std::string> aktualne_zamky() {
    std::lock_guard z(zamky_zamok);
    if (!zamky_v_pamati) {
        auto n = nacitaj_zamky();
        // A list that can't be read holds no locks the checks could use: it is read again at
        // the next check, and meanwhile Claude's changes are refused (`zamky_citatelne`).
        if (!n) {
            if (!chyba_zamkov || chyba_zamkov->text != n.chyba())
                std::fprintf(stderr, "Tarvenida: zámky: %s\n", n.chyba().c_str());
            chyba_zamkov = n.chyba_hodnota();
            return {};
        }
        chyba_zamkov.reset();
        zamky_v_pamati = n->value_or(std::vector<std::string>{});
    }
    return *zamky_v_pamati;
}

Vysledok<void> zamky_citatelne() {
    (void)aktualne_zamky();
    std::lock_guard z(zamky_zamok);
    if (chyba_zamkov) return *chyba_zamkov;
    return {};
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
    return skontroluj_zamok(kluce, RozsahZamkov::vzdialeny(host), ukon, cesta);
}

Vysledok<void> posud_lokalny_zapis(const std::string& miesto, std::optional<IdentitaSuboru> identita) {
    return skontroluj_zamok_lokalny(Ukon::prepis(), miesto, identita);
}

Vysledok<std::optional<std::string>> skutocna_cesta_lokalna(const std::string& cesta) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(cesta.c_str(), nullptr), &std::free);
    if (!r) return std::optional<std::string>();
    return std::optional<std::string>(r.get());
}

Vysledok<std::optional<std::string>> koniec_odkazu_lokalny(const std::string& cesta) {
    struct stat st {};
    if (::lstat(cesta.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::optional<std::string>();
    std::string buf(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(cesta.c_str(), buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size()) return std::optional<std::string>(std::string());
    buf.resize(size_t(n));
    return std::optional<std::string>(std::move(buf));
}

namespace {

// Entries the search for another name of a file looks at in one locked folder; a folder that
// holds more can't be told free of it, and the write is refused.
constexpr size_t MAX_HLADANIA_MIEN = 100'000;

// Where the file `ciel` lies inside the folder `priecinok` (a resolved place), by identity; none
// when nowhere; an error whose text says why when the search can't finish.
Vysledok<std::optional<std::string>> hladaj_meno(const std::string& priecinok, IdentitaSuboru ciel) {
    Hladanie h = hladaj_podla_identity({priecinok}, MAX_HLADANIA_MIEN, [&](const struct stat& st) {
        return IdentitaSuboru{st.st_dev, st.st_ino} == ciel;
    });
    if (h.najdene) return h.najdene;
    if (!h.neprezrete.empty()) return chyba(h.neprezrete.front().dovod, DruhChyby::odmietnute);
    return std::optional<std::string>();
}

}  // namespace

Vysledok<void> skontroluj_zamok_lokalny(const Ukon& ukon, const std::string& cesta,
                                        std::optional<IdentitaSuboru> identita) {
    Rozlisenie r;
    r.cesta = [](const std::string& c) { return rozlis_cestu(c, skutocna_cesta_lokalna, koniec_odkazu_lokalny); };
    r.zamok = r.cesta;
    r.identita = identita_cesty;
    r.ciel = identita;
    if (ukon.druh == Ukon::Druh::prepis) {
        struct stat st {};
        const bool je = ::stat(cesta.c_str(), &st) == 0;
        const IdentitaSuboru tu{st.st_dev, st.st_ino};
        if (!r.ciel && je) r.ciel = tu;
        // A file of one name has no other in a locked folder; one that can't be looked at
        // again as the file given may have any number.
        const bool jedno_meno = je && (S_ISDIR(st.st_mode) || (r.ciel == tu && st.st_nlink <= 1));
        if (r.ciel && !jedno_meno)
            r.hladaj = [ciel = *r.ciel](const std::string& priecinok) { return hladaj_meno(priecinok, ciel); };
    }
    return skontroluj_zamok(aktualne_zamky(), RozsahZamkov::lokalny(), ukon, cesta, &r);
}

std::filesystem::path cesta_zamkov() { return datovy_priecinok() / "zamky.json"; }

namespace {

// Every key the file holds, as stored: none when there is no file; `poskodeny` when it doesn't
// read as a list of texts; an error naming the file when it can't be read at all.
struct UlozeneKluce {
    std::optional<std::vector<std::string>> kluce;
    bool poskodeny = false;
};

Vysledok<UlozeneKluce> citaj_ulozene_kluce() {
    SKUS_DO(auto text, citaj_ulozisko(cesta_zamkov()));
    UlozeneKluce u;
    if (!text) return u;
    auto j = citaj_prisne(*text);
    u.poskodeny = true;
    if (!j.ok() || !j->is_array()) return u;
    std::vector<std::string> kluce;
    kluce.reserve(j->size());
    for (const auto& k : *j) {
        if (!k.is_string()) return u;
        kluce.push_back(k.get<std::string>());
    }
    u.kluce = std::move(kluce);
    u.poskodeny = false;
    return u;
}

}  // namespace

Vysledok<std::optional<std::vector<std::string>>> nacitaj_zamky() {
    SKUS_DO(auto ulozene, citaj_ulozene_kluce());
    auto& kluce = ulozene.kluce;
    if (!kluce) return std::optional<std::vector<std::string>>{};
    // A bad entry is left out and stays in the file (a rewrite carries it over); the other
    // locks hold.
    std::erase_if(*kluce, [](const std::string& kluc) {
        if (!ma_riadiace_znaky(kluc, RiadiaceZnaky::len_riadiace)) return false;
        std::fprintf(stderr, "Tarvenida: zámky: kľúč „%s“ obsahuje riadiaci znak — vynechávam ho (v súbore ostáva)\n",
                     ukaz_riadiace(kluc).c_str());
        return true;
    });
    return std::move(kluce);
}

Vysledok<void> uloz_zamky(std::vector<std::string> kluce) {
    std::erase_if(kluce, je_prazdny_kluc);
    for (const auto& k : kluce)
        if (ma_riadiace_znaky(k, RiadiaceZnaky::len_riadiace))
            return chyba("zámky: kľúč „" + ukaz_riadiace(k) + "“ obsahuje riadiaci znak — taký zámok neuložím",
                         DruhChyby::odmietnute);
    std::sort(kluce.begin(), kluce.end());
    kluce.erase(std::unique(kluce.begin(), kluce.end()), kluce.end());

    const std::filesystem::path cesta = cesta_zamkov();
    // Read and written under the list's lock: another program on the data folder saves its own.
    auto zs = zamkni_ulozisko(cesta);
    if (!zs) return Chyba{"zámky: " + zs.chyba(), zs.chyba_hodnota().druh};
    // A list that exists but cannot be read is kept aside, never overwritten unseen. Its bad
    // entries, left out when it was read, are written back as they were.
    std::vector<std::string> do_suboru = kluce;
    // One that can't be read at all (a folder or a FIFO in its place) is not replaced unseen.
    auto ulozene = citaj_ulozene_kluce();
    if (!ulozene) return Chyba{"zámky: " + ulozene.chyba(), ulozene.chyba_hodnota().druh};
    if (ulozene->kluce) {
        for (auto& k : *ulozene->kluce)
            if (ma_riadiace_znaky(k, RiadiaceZnaky::len_riadiace)) do_suboru.push_back(std::move(k));
        std::sort(do_suboru.begin(), do_suboru.end());
        do_suboru.erase(std::unique(do_suboru.begin(), do_suboru.end()), do_suboru.end());
    } else if (ulozene->poskodeny) {
        if (auto o = odloz_poskodeny(cesta); !o) return Chyba{"zámky: " + o.chyba()};
    }
    if (auto w = zapis_atomicky(cesta, zapis_pekne(Json(do_suboru))); !w) return Chyba{"zámky: " + w.chyba()};

    std::lock_guard z(zamky_zamok);
    zamky_v_pamati = std::move(kluce);
    return {};
}

}  // namespace tarvenida
