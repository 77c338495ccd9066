#include "zaklad/striedanie.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

namespace tarvenida {

std::shared_ptr<Striedanie> Striedanie::vytvor(Cakanie cakaj, std::size_t drzat, std::size_t najviac) {
    return std::make_shared<Striedanie>(std::move(cakaj), drzat < 1 ? 1 : drzat, najviac < 1 ? 1 : najviac);
}

Striedanie::Striedanie(Cakanie cakaj, std::size_t drzat, std::size_t najviac)
    : cakaj_(std::move(cakaj)), drzat_(drzat), najviac_(najviac) {}

// The caller has counted the new thread in `vlakna_` and `v_rade_`; a failed start takes it
// out again.
bool Striedanie::pridaj_vlakno() {
    try {
        std::thread([self = shared_from_this()] { self->strieda(); }).detach();
        return true;
    } catch (...) {
        std::lock_guard z(zamok_);
        --vlakna_;
        --v_rade_;
        stav_.notify_all();
        return false;
    }
}

void Striedanie::spusti() {
    {
        std::lock_guard z(zamok_);
        ++vlakna_;
        ++v_rade_;
    }
    if (pridaj_vlakno()) return;
    // Not even one thread: this one takes turns until others can be had.
    {
        std::lock_guard z(zamok_);
        ++vlakna_;
        ++v_rade_;
    }
    strieda();
}

void Striedanie::strieda() {
    for (;;) {
        std::optional<Praca> praca;
        bool dalsie_vlakno = false;
        {
            std::lock_guard tah(tah_);
            {
                std::lock_guard z(zamok_);
                if (koniec_) {
                    --v_rade_;
                    --vlakna_;
                    stav_.notify_all();
                    return;
                }
            }
            bool zlyhalo = false;
            try {
                praca = cakaj_();
            } catch (const std::exception& e) {
                zlyhalo = true;
                std::fprintf(stderr, "Tarvenida: čakanie na prácu zlyhalo: %s\n", e.what());
            } catch (...) {
                zlyhalo = true;
                std::fprintf(stderr, "Tarvenida: čakanie na prácu zlyhalo\n");
            }
            if (zlyhalo) {
                // Logged, and the waiting goes on after a breath: only a real end ends it.
                std::fflush(stderr);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            std::lock_guard z(zamok_);
            --v_rade_;
            if (!praca) {
                koniec_ = true;
                --vlakna_;
                stav_.notify_all();
                return;
            }
            // Counted before the turn is handed on, so the end never misses it.
            ++pracuje_;
            if (v_rade_ == 0 && vlakna_ < najviac_) {
                dalsie_vlakno = true;
                ++vlakna_;
                ++v_rade_;
            }
        }
        // Even when no thread could be started the work is done here; this thread then
        // comes back for the turn, as nobody else waits for it.
        if (dalsie_vlakno) pridaj_vlakno();
        try {
            (*praca)();
        } catch (...) {
        }
        praca.reset();
        std::lock_guard z(zamok_);
        --pracuje_;
        if (koniec_ || v_rade_ >= drzat_) {
            --vlakna_;
            stav_.notify_all();
            return;
        }
        ++v_rade_;
    }
}

void Striedanie::cakaj_na_koniec() {
    std::unique_lock z(zamok_);
    stav_.wait(z, [this] { return koniec_; });
}

bool Striedanie::cakaj_na_pracu(std::chrono::milliseconds najdlhsie) {
    std::unique_lock z(zamok_);
    return stav_.wait_for(z, najdlhsie, [this] { return koniec_ && pracuje_ == 0; });
}

}  // namespace tarvenida
