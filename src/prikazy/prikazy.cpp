#include "prikazy/prikazy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "zaklad/cesta_s_nul.h"

namespace tarvenida {

bool je_kluc_cesty(std::string_view kluc) {
    static constexpr std::string_view kKluce[] = {"cesta", "stara", "nova", "ciel", "zdroje", "cesty", "lokalna", "vzdialena"};
    return std::find(std::begin(kKluce), std::end(kKluce), kluc) != std::end(kKluce);
}

void over_cestu(const char* kluc, const std::string& hodnota) {
    if (je_kluc_cesty(kluc) && !bez_nul(hodnota).ok()) throw ChybaArgumentu{std::string(kCestaSNul)};
}

void over_cestu(const char* kluc, const std::vector<std::string>& hodnoty) {
    for (const auto& h : hodnoty) over_cestu(kluc, h);
}

const Json* Argumenty::najdi(const char* kluc) const {
    if (!obj_.is_object()) return nullptr;
    auto it = obj_.find(kluc);
    return it == obj_.end() ? nullptr : &*it;
}

ChybaArgumentu Argumenty::zlyhanie(const char* kluc, const std::string& dovod) const {
    return ChybaArgumentu{"invalid args `" + std::string(kluc) + "` for command `" + prikaz_ + "`: " + dovod};
}

namespace {

// The command interface: every name, and whether its body runs as a task.
struct Meno {
    const char* meno;
    bool asynchronny;
};
constexpr Meno kPrikazy[] = {
    {"lokal_domov", false}, {"lokal_rezim", false}, {"lokal_povol", false}, {"lokal_odober", false},
    {"lokal_zoznam", false}, {"lokal_strom", false}, {"lokal_velkost", false}, {"lokal_info", false},
    {"lokal_spoj", false}, {"lokal_nadradeny", false}, {"lokal_zmaz", false}, {"lokal_premenuj", false},
    {"lokal_novy_priecinok", false}, {"lokal_importuj", false}, {"lokal_zdielaj", false},
    {"ladenie_scenar", false}, {"sftp_zabudni_server", false}, {"profily_nacitaj", false},
    {"profily_uloz", false}, {"profily_zmaz", false}, {"zaloha_vytvor", false}, {"zaloha_ma_hesla", false},
    {"zaloha_obnov", false}, {"narimo_stav", false}, {"narimo_odpoj", false}, {"narimo_paruj", true},
    {"narimo_sync", true}, {"narimo_nahraj", true}, {"pripoj", true}, {"odpoj", true},
    {"vzdialene_zoznam", true}, {"vzdialene_strom", true}, {"vzdialene_novy_priecinok", true},
    {"vzdialene_zmaz", true}, {"vzdialene_premenuj", true}, {"vzdialene_velkost", true}, {"stiahni", true},
    {"nahraj", true}, {"zamky_nacitaj", false}, {"zamky_uloz", false}, {"claude_stav", false},
    {"claude_uloz", false}, {"claude_vypni", false}, {"claude_pytat", false}, {"claude_dennik", false},
    {"claude_dennik_vymaz", false}, {"claude_povolenie", false},
};
static_assert(std::size(kPrikazy) == 47);

}  // namespace

void TabulkaPrikazov::pridaj(std::string_view meno, TeloPrikazu telo) {
    for (const auto& m : kPrikazy) {
        if (meno == m.meno) {
            prikazy_[std::string(meno)] = Prikaz{m.asynchronny, std::move(telo)};
            return;
        }
    }
    std::fprintf(stderr, "príkaz %.*s nie je v rozhraní\n", int(meno.size()), meno.data());
    std::abort();
}

const TabulkaPrikazov::Prikaz* TabulkaPrikazov::najdi(std::string_view meno) const {
    auto it = prikazy_.find(meno);
    return it == prikazy_.end() ? nullptr : &it->second;
}

}  // namespace tarvenida
