// The window shell: the narrow seam between the core and GTK/WebKitGTK.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "chyba.h"
#include "json.h"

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

}  // namespace tarvenida::platforma
