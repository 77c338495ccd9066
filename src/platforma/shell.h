// The window shell: the narrow seam between the core and GTK/WebKitGTK.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {
// The shell's reply to a call of a name that is not a command: "Command {} not found".
std::string nenajdeny_prikaz(const std::string& meno);
}  // namespace tarvenida

namespace tarvenida::platforma {

// The application context: identity, the one window, the page's permissions, the assets.
struct Kontext;

// Runs on the context thread; throws when the context cannot be built.
std::shared_ptr<Kontext> vytvor_kontext();

struct Haky {
    std::function<void()> nastavenie;  // once the event loop is ready
    std::function<void()> pri_konci;   // the exit event
    // A page's command call; false when the name is not a command.
    std::function<bool(const std::string& meno, Json argumenty, std::function<void(Vysledok<Json>)> odpoved)> prikaz;
};

// Builds the application from the context and runs its event loop on this (the main)
// thread until the application exits; a failure to build comes back as the shell's text.
Vysledok<void> spusti_shell(std::shared_ptr<Kontext> kontext, Haky haky);

// Hands `f` to the main thread and waits for it to finish. On the main thread itself (or
// while no thread runs the main loop) it runs at once, so it never waits on itself.
// An exception thrown by `f` comes back to the caller.
void spusti_na_hlavnom_vlakne(std::function<void()> f);

template <class F>
auto na_hlavnom_vlakne(F f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        spusti_na_hlavnom_vlakne(std::function<void()>(std::move(f)));
    } else {
        std::optional<R> vysledok;
        spusti_na_hlavnom_vlakne([&] { vysledok.emplace(f()); });
        return std::move(*vysledok);
    }
}

// Asks the desktop to draw the user's attention to the window (its urgency hint, cleared
// when the window gets the focus). Any thread; does nothing without a window.
void ziadaj_pozornost();

// ---- for the window tests only ----
// Runs `telo` as the body of an async function in the page (main thread) and answers its
// value as JSON, or the error text.
void vyhodnot_v_stranke(const std::string& telo, std::function<void(Vysledok<Json>)> odpoved);
// Saves what the X server shows of the window as PNG; answers the number of distinct colours.
Vysledok<size_t> odfot_okno(const std::filesystem::path& png);
// Closes the window as the user would; the event loop then ends.
void zavri_okno();

}  // namespace tarvenida::platforma
