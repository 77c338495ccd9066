#include "zaklad/udalosti.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "zaklad/striedanie.h"

namespace tarvenida {

namespace {

using Hodiny = std::chrono::steady_clock;

struct Priebeh {
    Hodiny::time_point odoslany{};        // when the last one of this key went out
    std::optional<std::string> drzany;  // a newer one waiting for its time
};

// One lock over the receiver and the held progress: whatever goes out goes in one order. The
// receiver is called under it; a receiver that sends an event itself, on its own thread, takes
// it again.
struct Rozposielanie {
    std::recursive_mutex m;
    std::condition_variable_any cv;
    PrijimacUdalosti prijimac;
    bool kazdy_priebeh = false;
    // By (event name, key); a list beside it keeps the held ones in the order they were held.
    std::map<std::pair<std::string, std::string>, Priebeh> priebehy;
    std::vector<std::pair<std::string, std::string>> poradie;
    bool ma_vlakno = false;
    // Read without the lock: an answer with nothing held before it never waits for a receiver
    // busy on another thread.
    std::atomic<size_t> drzanych{0};

    // Every held one out, in order. Under `m`.
    void vyprazdni() {
        const auto teraz = Hodiny::now();
        // Taken out first: a receiver that sends progress itself adds to a fresh list.
        const auto zoznam = std::exchange(poradie, {});
        for (const auto& k : zoznam) {
            auto it = priebehy.find(k);
            if (it == priebehy.end() || !it->second.drzany) continue;
            auto text = std::move(*it->second.drzany);
            it->second.drzany.reset();
            it->second.odoslany = teraz;
            --drzanych;
            if (prijimac) prijimac(k.first, text);
        }
    }
};

// Shared with the thread that sends held progress when its time comes, which outlives every
// static.
std::shared_ptr<Rozposielanie> rozposielanie() {
    static const std::shared_ptr<Rozposielanie> r = std::make_shared<Rozposielanie>();
    return r;
}

// Waits for the earliest held progress's time, sends it, and forgets keys gone quiet.
void spusti_casovac(const std::shared_ptr<Rozposielanie>& r) {
    if (r->ma_vlakno) return;
    r->ma_vlakno = true;
    std::thread([r] {
        const auto rozstup = std::chrono::milliseconds(ROZSTUP_PRIEBEHU_MS);
        std::unique_lock z(r->m);
        for (;;) {
            std::optional<Hodiny::time_point> najskor;
            for (const auto& k : r->poradie)
                if (auto it = r->priebehy.find(k); it != r->priebehy.end() && it->second.drzany)
                    if (!najskor || it->second.odoslany + rozstup < *najskor) najskor = it->second.odoslany + rozstup;
            if (!najskor) {
                std::erase_if(r->priebehy, [&](const auto& p) { return Hodiny::now() - p.second.odoslany > rozstup; });
                r->cv.wait(z);
                continue;
            }
            if (r->cv.wait_until(z, *najskor) == std::cv_status::no_timeout) continue;
            // Those whose time came go, in their order; the rest keep theirs.
            const auto teraz = Hodiny::now();
            std::vector<std::pair<std::string, std::string>> idu;
            std::erase_if(r->poradie, [&](const auto& k) {
                auto it = r->priebehy.find(k);
                if (it == r->priebehy.end() || !it->second.drzany) return true;
                if (it->second.odoslany + rozstup > teraz) return false;
                idu.emplace_back(k.first, std::move(*it->second.drzany));
                it->second.drzany.reset();
                it->second.odoslany = teraz;
                --r->drzanych;
                return true;
            });
            for (const auto& [meno, text] : idu)
                if (r->prijimac) r->prijimac(meno, text);
        }
    }).detach();
}

}  // namespace

void nastav_prijimac_udalosti(PrijimacUdalosti p, bool kazdy_priebeh) {
    auto r = rozposielanie();
    std::lock_guard z(r->m);
    r->prijimac = std::move(p);
    r->kazdy_priebeh = kazdy_priebeh;
    r->priebehy.clear();
    r->poradie.clear();
    r->drzanych = 0;
}

void posli_udalost(const std::string& meno, const Json& data) {
    auto r = rozposielanie();
    std::lock_guard z(r->m);
    r->vyprazdni();
    if (r->prijimac) r->prijimac(meno, zapis(data));
}

void posli_priebeh(const std::string& meno, const std::string& kluc, const Json& data) {
    auto r = rozposielanie();
    std::lock_guard z(r->m);
    if (!r->prijimac) return;
    const auto teraz = Hodiny::now();
    auto k = std::make_pair(meno, kluc);
    auto [it, novy] = r->priebehy.try_emplace(k);
    Priebeh& p = it->second;
    if (r->kazdy_priebeh || novy || (!p.drzany && teraz - p.odoslany >= std::chrono::milliseconds(ROZSTUP_PRIEBEHU_MS))) {
        // Anything held goes first, so this one never overtakes an earlier event.
        r->vyprazdni();
        r->prijimac(meno, zapis(data));
        p.odoslany = teraz;
        return;
    }
    const bool uz_drzany = p.drzany.has_value();
    p.drzany = zapis(data);
    // A newer value of one already held goes at the same time: the timer is woken only when
    // a key starts to wait, never per chunk (on one CPU each wake-up is a switch of threads).
    if (uz_drzany) return;
    r->poradie.push_back(std::move(k));
    ++r->drzanych;
    spusti_casovac(r);
    r->cv.notify_one();
}

void vyprazdni_priebehy() {
    auto r = rozposielanie();
    if (r->drzanych.load() == 0) return;
    std::lock_guard z(r->m);
    r->vyprazdni();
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
