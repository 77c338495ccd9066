#include "zaklad/udalosti.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "zaklad/striedanie.h"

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

namespace {
// Idle threads kept for the next task; more start whenever none waits.
constexpr std::size_t DRZANE_VLAKNA = 4;

struct RadUloh {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> ulohy;
};

// Created on the first task and shared with its threads, which outlive every static.
std::shared_ptr<RadUloh> rad_uloh() {
    static const std::shared_ptr<RadUloh> rad = [] {
        auto r = std::make_shared<RadUloh>();
        auto striedanie = Striedanie::vytvor(
            [r]() -> std::optional<Striedanie::Praca> {
                std::unique_lock z(r->m);
                r->cv.wait(z, [&] { return !r->ulohy.empty(); });
                auto u = std::move(r->ulohy.front());
                r->ulohy.pop_front();
                return Striedanie::Praca(std::move(u));
            },
            DRZANE_VLAKNA);
        // Started from a thread of its own: without any other thread it takes turns itself,
        // which the caller's thread (the main loop's, often) must never do.
        std::thread([striedanie] { striedanie->spusti(); }).detach();
        return r;
    }();
    return rad;
}
}  // namespace

void spusti_ulohu(std::function<void()> uloha) {
    auto r = rad_uloh();
    {
        std::lock_guard z(r->m);
        r->ulohy.push_back([u = std::move(uloha)] {
            try {
                u();
            } catch (...) {
            }
        });
    }
    r->cv.notify_one();
}

}  // namespace tarvenida
