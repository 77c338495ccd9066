// Threads that take turns waiting for work, for servers whose work arrives on one source
// (a listening socket, standard input).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvenida {

// The thread whose turn it is waits for the next piece of work; once it has one it hands the
// turn on and does the work itself, so work waits for no other thread to wake. A thread is
// started whenever the turn would otherwise find nobody (the others all busy), up to
// `najviac` threads at once: when all of them are busy the turn waits until one is done.
// After its work a thread takes its place in the queue for the turn again, unless `drzat`
// threads already wait there; then it ends.
class Striedanie : public std::enable_shared_from_this<Striedanie> {
public:
    using Praca = std::function<void()>;
    // Called by the thread whose turn it is; blocks until there is work. Nothing ends the
    // waiting for good: the waiting threads end, the busy ones after their work. An exception
    // is written to standard error and the waiting goes on.
    using Cakanie = std::function<std::optional<Praca>()>;
    static constexpr std::size_t BEZ_HRANICE = std::size_t(-1);

    static std::shared_ptr<Striedanie> vytvor(Cakanie cakaj, std::size_t drzat, std::size_t najviac = BEZ_HRANICE);

    // Starts the first thread. When no thread can be had, the calling thread takes turns
    // itself until other threads wait for the turn, or the waiting has ended.
    void spusti();
    // Blocks until the waiting has ended.
    void cakaj_na_koniec();
    // After the end, waits at most `najdlhsie` for the work still running; true when none is.
    bool cakaj_na_pracu(std::chrono::milliseconds najdlhsie);

    Striedanie(Cakanie cakaj, std::size_t drzat, std::size_t najviac);

private:
    bool pridaj_vlakno();
    void strieda();

    const Cakanie cakaj_;
    const std::size_t drzat_;
    const std::size_t najviac_;
    std::mutex tah_;  // held by the thread whose turn it is
    std::mutex zamok_;
    std::condition_variable stav_;
    std::size_t vlakna_ = 0;
    std::size_t v_rade_ = 0;   // threads waiting for the turn or holding it
    std::size_t pracuje_ = 0;  // pieces of work running
    bool koniec_ = false;
};

}  // namespace tarvenida
