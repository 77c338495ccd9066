/*
 * Keeps the one registered tool runner behind a mutex and builds the bridge's dispatch callable on
 * top of it. Each call copies the shared pointer under the lock, so a runner replaced during a
 * call stays alive until that call returns. Each dispatch then builds a fresh context from the
 * bridge's event sender and attention callback.
 */
#include "claude/nastroj.h"

#include <memory>
#include <mutex>

namespace tarvenida {

namespace {

std::mutex vykonavatel_zamok;
std::shared_ptr<const VykonajNastroj> vykonavatel;

std::shared_ptr<const VykonajNastroj> registrovany() {
    std::lock_guard z(vykonavatel_zamok);
    return vykonavatel;
}

}  // namespace

void zaregistruj_vykonavatela(VykonajNastroj vykonaj) {
    auto novy = std::make_shared<const VykonajNastroj>(std::move(vykonaj));
    std::lock_guard z(vykonavatel_zamok);
    vykonavatel = std::move(novy);
}

ZavolajNastroj nastroj_z_mostu(PosliUdalost posli, std::function<void()> pozornost) {
    return [posli = std::move(posli), pozornost = std::move(pozornost)](
               const std::string& nastroj, const JsonMapa& argumenty, KanalPriebehu kanal) -> VysledokNastroja {
        KontextNastroja k;
        k.oznam_akcie = [posli](const Akcia& a) {
            try {
                if (posli) posli(UDALOST_AKCIE, json_akcie(a));
            } catch (...) {
            }
        };
        k.povolenie = [posli, pozornost](Ziadost z) { return poziadaj_o_povolenie(z, posli, pozornost); };
        k.kanal_priebehu = std::move(kanal);
        auto vykonaj = registrovany();
        // No registration yet (null pointer) and an empty registered function both answer as an
        // unknown tool.
        if (!vykonaj || !*vykonaj) return {false, "neznámy nástroj " + nastroj};
        return (*vykonaj)(nastroj, argumenty, k);
    };
}

}  // namespace tarvenida
