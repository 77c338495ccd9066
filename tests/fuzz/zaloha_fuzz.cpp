// The backup reader on arbitrary bytes: it reads or refuses, and what it reads never plans a
// save under an account of the application itself or two logins under one new id.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "udaje/zaloha.h"

using namespace tarvenida;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)dekoduj_hex(text);
    (void)citaj_mapu_hesiel(text);
    auto s = citaj_zalohu(text);
    if (!s.ok()) return 0;
    if (s->typ != kTypZalohy) std::abort();
    if (s->hesla) {
        (void)dekoduj_hex(s->hesla->sol);
        (void)dekoduj_hex(s->hesla->nonce);
        (void)dekoduj_hex(s->hesla->data);
    }
    // The file's profiles merged into a store that already holds some of them.
    std::vector<Profil> ulozene;
    for (size_t i = 0; i < s->profily.size(); i += 2) {
        Profil p = s->profily[i];
        p.id = "u" + std::to_string(i);
        ulozene.push_back(p);
    }
    if (!s->profily.empty()) {
        Profil p = s->profily.back();
        p.port = uint16_t(p.port + 1);
        ulozene.push_back(p);
    }
    int n = 0;
    auto plan = naplanuj_obnovu(ulozene, s->profily, [&] { return "n" + std::to_string(++n); });
    if (plan.kroky.size() != s->profily.size() || plan.pribudlo + plan.prepisane != s->profily.size()) std::abort();
    std::map<std::string, const Profil*> pridane;
    for (const auto& k : plan.kroky) {
        if (je_vyhradeny_ucet(k.profil.id)) std::abort();
        bool je_ulozene = false;
        for (const auto& u : ulozene) je_ulozene |= u.id == k.profil.id;
        if (je_ulozene) continue;
        auto [it, nove] = pridane.emplace(k.profil.id, &k.profil);
        if (!nove && !rovnake_prihlasenie(*it->second, k.profil)) std::abort();
    }
    return 0;
}
