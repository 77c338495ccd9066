#include "nahradnik.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "claude/nastroj.h"

namespace tarvenida::testhost {

namespace {

std::atomic<uint64_t> pocitadlo{1};

// Zero when the arguments aren't an object, the key is absent, or its value isn't an unsigned
// integer, so a negative pauza_ms means no pause.
uint64_t cislo(const JsonMapa& a, const char* kluc) {
    if (!a.is_object()) return 0;
    auto it = a.find(kluc);
    return it != a.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

VysledokNastroja vykonaj(const std::string& nastroj, const JsonMapa& argumenty, KontextNastroja& k) {
    const std::string odpoved = "nahradník: " + nastroj + " " + zapis(argumenty);
    // ftp_priebeh answers at once and reports no action.
    if (nastroj == "ftp_priebeh") return {true, odpoved};

    auto hlas = hlas_priebeh(k.oznam_akcie, k.kanal_priebehu);
    Akcia a;
    a.id = pocitadlo.fetch_add(1);
    a.cas = "2026-01-01 00:00:00";
    a.nastroj = nastroj;
    a.profil = "web";
    a.cesta = "a.txt";
    hlas(a);

    if (argumenty.is_object() && argumenty.value("povolenie", false) == true) {
        a.stav = "caka";
        hlas(a);
        const bool smie = k.povolenie(Ziadost{a.id, nastroj, "web", "nahrať: a.txt", "a.txt", ""});
        a.stav = "bezi";
        hlas(a);
        if (!smie) {
            a.stav = "chyba";
            a.sprava = "zamietnuté";
            hlas(a);
            return {false, "zamietnuté"};
        }
    }
    const uint64_t kroky = cislo(argumenty, "kroky");
    const auto pauza = std::chrono::milliseconds(cislo(argumenty, "pauza_ms"));
    // Each step counts 100 bytes: kroky 3 reports hotovo 100, 200, 300 of celkom 300.
    a.celkom = kroky * 100;
    for (uint64_t i = 1; i <= kroky; ++i) {
        a.hotovo = i * 100;
        hlas(a);
        std::this_thread::sleep_for(pauza);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(cislo(argumenty, "cakaj_ms")));
    if (argumenty.is_object()) {
        if (auto it = argumenty.find("chyba"); it != argumenty.end() && it->is_string()) {
            a.stav = "chyba";
            a.sprava = it->get<std::string>();
            hlas(a);
            return {false, a.sprava};
        }
    }
    a.stav = "ok";
    a.sprava = odpoved;
    hlas(a);
    return {true, odpoved};
}

}  // namespace

void zaregistruj_nahradnika() { zaregistruj_vykonavatela(vykonaj); }

}  // namespace tarvenida::testhost
