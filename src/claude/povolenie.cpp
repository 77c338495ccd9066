/*
 * Blocks a Claude write until the user answers in the window or the time limit passes. Each prompt
 * registers a one-shot channel under its request id in a shared map and announces the request;
 * odpovedz_na_ziadost, on another thread, takes the channel from the map and hands it the answer.
 * An atomic session flag lets later prompts through at once.
 */
#include "claude/povolenie.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "claude/pristup.h"

namespace tarvenida {

std::atomic<bool> POVOLENIE_RELACIE{false};

Json json_ziadosti(const Ziadost& z) {
    Json j = Json::object();
    j["id"] = z.id;
    j["nastroj"] = z.nastroj;
    j["profil"] = z.profil;
    j["popis"] = z.popis;
    j["cesta"] = z.cesta;
    j["lokalna"] = z.lokalna;
    return j;
}

// Only the exact text "1" means on; a missing item or any other value is off, while a read error
// stays an error.
Vysledok<bool> pytat_sa_zapnute(bool bez_vyzvy) {
    SKUS_DO(auto hodnota, citaj_z_klucenky(UCET_PYTAT, bez_vyzvy));
    return hodnota == std::optional<std::string>("1");
}

namespace {

// Kept as a millisecond count in an atomic, so the limit can be read and changed from any thread.
std::atomic<int64_t> limit_ms{120'000};

// A one-shot channel: one answer from the command, read once by the waiting prompt.
struct Kanal {
    std::mutex zamok;
    std::condition_variable cv;
    std::optional<std::string> odpoved;
    // Set by the prompt once it stops waiting, so an answer arriving later is refused rather than
    // stored unseen.
    bool prijimac_odisiel = false;
};

std::mutex cakajuce_zamok;
std::map<uint64_t, std::shared_ptr<Kanal>> CAKAJUCE_POVOLENIA;

}  // namespace

std::chrono::milliseconds limit_povolenia() { return std::chrono::milliseconds(limit_ms.load()); }
void nastav_limit_povolenia(std::chrono::milliseconds limit) { limit_ms.store(limit.count()); }

bool poziadaj_o_povolenie(const Ziadost& z, const PosliUdalost& posli, const std::function<void()>& pozornost) {
    auto pytat = pytat_sa_zapnute();
    // A keychain that can't be read counts as on, so the user is still asked.
    const bool pytat_sa = !pytat.ok() || *pytat;
    if (!pytat_sa || POVOLENIE_RELACIE.load(std::memory_order_acquire)) return true;

    auto kanal = std::make_shared<Kanal>();
    {
        std::lock_guard l(cakajuce_zamok);
        CAKAJUCE_POVOLENIA[z.id] = kanal;
    }
    try {
        if (posli) posli(UDALOST_POVOLENIA, json_ziadosti(z));
    } catch (...) {
    }
    try {
        if (pozornost) pozornost();
    } catch (...) {
    }

    std::optional<std::string> odpoved;
    {
        const auto dokedy = std::chrono::steady_clock::now() + limit_povolenia();
        std::unique_lock l(kanal->zamok);
        // Waits until an answer arrives or the deadline passes; on timeout the answer stays empty,
        // which refuses.
        kanal->cv.wait_until(l, dokedy, [&] { return kanal->odpoved.has_value(); });
        odpoved = kanal->odpoved;
        kanal->prijimac_odisiel = true;
    }
    {
        std::lock_guard l(cakajuce_zamok);
        auto it = CAKAJUCE_POVOLENIA.find(z.id);
        // Removed only while the entry is still this prompt's channel; odpovedz_na_ziadost may
        // already have taken it out.
        if (it != CAKAJUCE_POVOLENIA.end() && it->second == kanal) CAKAJUCE_POVOLENIA.erase(it);
    }
    try {
        if (posli) posli(UDALOST_KONCA_POVOLENIA, Json(z.id));
    } catch (...) {
    }

    if (odpoved == "povolit") return true;
    if (odpoved == "relacia") {
        POVOLENIE_RELACIE.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

Vysledok<void> odpovedz_na_ziadost(uint64_t id, const std::string& volba) {
    std::lock_guard l(cakajuce_zamok);
    auto it = CAKAJUCE_POVOLENIA.find(id);
    if (it == CAKAJUCE_POVOLENIA.end()) return Chyba{ZIADOST_VYPRSALA};
    std::shared_ptr<Kanal> kanal = std::move(it->second);
    CAKAJUCE_POVOLENIA.erase(it);
    std::lock_guard k(kanal->zamok);
    // The prompt stopped waiting (its time ran out) just before the answer came.
    if (kanal->prijimac_odisiel) return Chyba{ZIADOST_VYPRSALA};
    kanal->odpoved = volba;
    kanal->cv.notify_all();
    return {};
}

}  // namespace tarvenida
