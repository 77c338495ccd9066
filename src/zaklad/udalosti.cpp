#include "zaklad/udalosti.h"

#include <mutex>
#include <shared_mutex>
#include <thread>

namespace tarvenida {

namespace {
std::shared_mutex prijimac_zamok;
PrijimacUdalosti prijimac;
}  // namespace

void nastav_prijimac_udalosti(PrijimacUdalosti p) {
    std::unique_lock z(prijimac_zamok);
    prijimac = std::move(p);
}

void posli_udalost(const std::string& meno, const Json& data) {
    std::shared_lock z(prijimac_zamok);
    if (prijimac) prijimac(meno, zapis(data));
}

void spusti_ulohu(std::function<void()> uloha) {
    std::thread([u = std::move(uloha)] {
        try {
            u();
        } catch (...) {
        }
    }).detach();
}

}  // namespace tarvenida
