// Helpers of the connection-manager tests: a clock that moves only when told, and a
// collector of status changes written as the `spojenie` events they become.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "appka/lib.h"
#include "spojenia/spojenie.h"

namespace tarvenida::test {

// Stands still; sleeping moves it forward at once by the time asked for.
class TestovacieHodiny : public Hodiny {
public:
    Cas teraz() override { return zaciatok_ + Trvanie(posun_.load()); }
    void spi(Trvanie d) override {
        if (d > Trvanie::zero()) posun_ += d.count();
    }
    void posun(Trvanie d) { posun_ += d.count(); }

private:
    Cas zaciatok_ = std::chrono::steady_clock::now();
    std::atomic<int64_t> posun_{0};
};

class Zmeny {
public:
    // A status callable of one record, bound to `id` as registration would bind it.
    std::function<void(const ZmenaSpojenia&)> pre(uint32_t id) {
        return [this, id](const ZmenaSpojenia& z) { pridaj(zapis(udalost_spojenia(id, z))); };
    }
    // The program-wide status callback, as set-up installs it.
    HlasenieStavu hlasenie_stavu() {
        return [this](uint32_t id, const ZmenaSpojenia& z) { pridaj(zapis(udalost_spojenia(id, z))); };
    }
    void pridaj(std::string t) {
        std::lock_guard z(m_);
        texty_.push_back(std::move(t));
        cv_.notify_all();
    }
    std::vector<std::string> texty() {
        std::lock_guard z(m_);
        return texty_;
    }
    size_t pocet() { return texty().size(); }
    // Waits (at most a minute) until `n` changes have arrived.
    bool cakaj_na(size_t n) {
        std::unique_lock z(m_);
        return cv_.wait_for(z, std::chrono::seconds(60), [&] { return texty_.size() >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> texty_;
};

}  // namespace tarvenida::test
