/*
 * Turns an action into its event payload, keeps the process-wide record of the latest reported
 * action, and feeds per-call progress queues to the bridge. `hlas_priebeh` ties these together:
 * each report first replaces the record under `priebeh_zamok`, then, if a queue was given, posts a
 * progress line to it, and only then reaches the caller's notifier. The record carries the
 * transfer start across reports of one action id. The queue pairs a mutex and condition variable
 * over a deque: `zavri` makes further sends no-ops, and `zobud` lets a waiter recheck its end
 * condition.
 */
#include "claude/akcia.h"

#include <algorithm>
#include <cmath>

namespace tarvenida {

Json json_akcie(const Akcia& a) {
    Json j = Json::object();
    j["id"] = a.id;
    j["cas"] = a.cas;
    j["nastroj"] = a.nastroj;
    j["profil"] = a.profil;
    j["cesta"] = a.cesta;
    j["lokalna"] = a.lokalna;
    j["stav"] = a.stav;
    j["sprava"] = a.sprava;
    j["subor"] = a.subor;
    j["hotovo"] = a.hotovo;
    j["celkom"] = a.celkom;
    j["subory_spracovane"] = a.subory_spracovane;
    j["subory_hotove"] = a.subory_hotove;
    j["subory_celkom"] = a.subory_celkom;
    if (a.nahlad) j["nahlad"] = *a.nahlad;
    if (a.bajtov) j["bajtov"] = *a.bajtov;
    if (a.trvanie_ms) j["trvanie_ms"] = *a.trvanie_ms;
    if (!a.zamknute.empty()) j["zamknute"] = a.zamknute;
    return j;
}

namespace {

std::mutex priebeh_zamok;
std::optional<PriebehAkcie> priebeh;

bool meria_sa(const Akcia& a) { return a.stav == "bezi" && a.celkom > 0; }

}  // namespace

void aktualizuj_priebeh(const Akcia& a) {
    const auto teraz = std::chrono::steady_clock::now();
    std::lock_guard z(priebeh_zamok);
    PriebehAkcie novy{a, std::nullopt};
    novy.akcia.nahlad.reset();
    // The start is inherited only from a report with the same id, so a new action never reuses an
    // older action's transfer start.
    if (priebeh && priebeh->akcia.id == a.id) novy.zaciatok_prenosu = priebeh->zaciatok_prenosu;
    // Set once, on the first report that is running with a known byte total, and never moved after
    // that.
    if (!novy.zaciatok_prenosu && meria_sa(a)) novy.zaciatok_prenosu = teraz;
    priebeh = std::move(novy);
}

std::optional<PriebehAkcie> precitaj_priebeh() {
    std::lock_guard z(priebeh_zamok);
    return priebeh;
}

std::optional<JsonMapa> text_priebehu(const Akcia& a) {
    if (!meria_sa(a)) return std::nullopt;
    // `meria_sa` guarantees celkom > 0, so this never divides by zero; e.g. hotovo 512 of celkom
    // 2048 gives 25.0, written "25 %".
    const double podiel = double(a.hotovo) / double(a.celkom) * 100.0;
    const auto percent = uint64_t(std::min(100.0, std::round(podiel)));
    std::string sprava = std::to_string(percent) + " % · " + (a.subor.empty() ? a.cesta : a.subor);
    // The file shown is the one in progress, capped at the total: with 3 files and 2 processed it
    // reads "súbor 3/3", and still 3/3 once all 3 are processed.
    if (a.subory_celkom > 1)
        sprava += " · súbor " + std::to_string(std::min(a.subory_spracovane + 1, a.subory_celkom)) + "/" +
                  std::to_string(a.subory_celkom);
    JsonMapa j = JsonMapa::object();
    j["message"] = std::move(sprava);
    j["progress"] = a.hotovo;
    j["total"] = a.celkom;
    return j;
}

void RadPriebehu::posli(JsonMapa hodnota) {
    std::lock_guard z(zamok_);
    // After `zavri` the bridge reads no more, so values are dropped instead of piling up.
    if (zavrety_) return;
    hodnoty_.push_back(std::move(hodnota));
    cv_.notify_all();
}

std::optional<JsonMapa> RadPriebehu::cakaj(const std::function<bool()>& hotovo) {
    std::unique_lock z(zamok_);
    // The predicate also guards against spurious wake-ups; `zobud` exists so a change in `hotovo`
    // gets noticed.
    cv_.wait(z, [&] { return !hodnoty_.empty() || hotovo(); });
    // Once the result is there, what is still queued is dropped.
    if (hotovo() || hodnoty_.empty()) return std::nullopt;
    JsonMapa h = std::move(hodnoty_.front());
    hodnoty_.pop_front();
    return h;
}

void RadPriebehu::zobud() {
    std::lock_guard z(zamok_);
    cv_.notify_all();
}

void RadPriebehu::zavri() {
    std::lock_guard z(zamok_);
    zavrety_ = true;
    hodnoty_.clear();
    cv_.notify_all();
}

OznamAkcie hlas_priebeh(OznamAkcie oznam_akcie, KanalPriebehu kanal) {
    return [oznam = std::move(oznam_akcie), kanal = std::move(kanal)](const Akcia& a) {
        aktualizuj_priebeh(a);
        if (kanal) {
            if (auto h = text_priebehu(a)) kanal->posli(std::move(*h));
        }
        if (oznam) oznam(a);
    };
}

}  // namespace tarvenida
