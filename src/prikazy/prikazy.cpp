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

// The command interface: every name, and where its body runs. A body that reads or writes
// the keychain runs as a task too: a locked keyring's unlock prompt may hold it for as long as
// the user takes, and the window must go on drawing and answering meanwhile. Every one that
// writes or deletes items takes turns with the others (`klucenka`): Narimo's pairing, sync and
// upload as well as the profile and Claude commands. The two status reads (`claude_stav`,
// `narimo_stav`) change nothing, wait for no one and raise no prompt, so they answer while a
// change waits for its prompt.
using enum Beh;
struct Meno {
    const char* meno;
    Beh beh;
};
constexpr Meno kPrikazy[] = {
    {"lokal_domov", hned}, {"lokal_rezim", hned}, {"lokal_povol", hned}, {"lokal_odober", hned},
    {"lokal_zoznam", hned}, {"lokal_strom", hned}, {"lokal_velkost", hned}, {"lokal_info", hned},
    {"lokal_spoj", hned}, {"lokal_nadradeny", hned}, {"lokal_zmaz", hned}, {"lokal_premenuj", hned},
    {"lokal_novy_priecinok", hned}, {"lokal_importuj", hned}, {"lokal_zdielaj", hned},
    {"ladenie_scenar", hned}, {"sftp_zabudni_server", hned}, {"profily_nacitaj", hned},
    {"profily_uloz", klucenka}, {"profily_zmaz", klucenka}, {"zaloha_vytvor", klucenka}, {"zaloha_ma_hesla", hned},
    {"zaloha_obnov", klucenka}, {"narimo_stav", uloha}, {"narimo_odpoj", klucenka}, {"narimo_paruj", klucenka},
    {"narimo_sync", klucenka}, {"narimo_nahraj", klucenka}, {"pripoj", uloha}, {"odpoj", uloha},
    {"vzdialene_zoznam", uloha}, {"vzdialene_strom", uloha}, {"vzdialene_novy_priecinok", uloha},
    {"vzdialene_zmaz", uloha}, {"vzdialene_premenuj", uloha}, {"vzdialene_velkost", uloha}, {"stiahni", uloha},
    {"nahraj", uloha}, {"zamky_nacitaj", hned}, {"zamky_uloz", hned}, {"claude_stav", uloha},
    {"claude_uloz", klucenka}, {"claude_vypni", klucenka}, {"claude_pytat", klucenka}, {"claude_dennik", hned},
    {"claude_dennik_vymaz", hned}, {"claude_povolenie", hned},
};
static_assert(std::size(kPrikazy) == 47);

}  // namespace

void TabulkaPrikazov::pridaj(std::string_view meno, TeloPrikazu telo) {
    for (const auto& m : kPrikazy) {
        if (meno == m.meno) {
            prikazy_[std::string(meno)] = Prikaz{m.beh, std::move(telo)};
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
