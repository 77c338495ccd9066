// The real window with a locked keyring, under a test X server and a keyring session of its
// own (tests/peers/s-klucenkou): a profile saved with its password waits for the desktop's
// unlock prompt, and meanwhile the window still paints and answers, the Claude status among
// them (naming the locked keyring). The prompt is then cancelled with Escape, as a user
// would, and the save answers with the keyring's error. Prints one line per step.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appka/lib.h"
#include "claude/pristup.h"
#include "platforma/klucenka.h"
#include "platforma/shell.h"
#include "zaklad/json.h"

using namespace tarvenida;
namespace pf = tarvenida::platforma;

namespace {

// Cleared by any failed report; main reads it both to stop after the keyring setup and for the
// exit code.
bool vsetko_ok = true;
// Path of the PNG the painting step saves, taken from the first argument in main.
std::string snimka;

// Flushes after each line so a calling script sees every step at once, even if the process later
// hangs or dies.
void hlas(bool ok, const std::string& co, const std::string& detail = "") {
    std::printf("%s %s%s%s\n", ok ? "OK" : "ZLYHALO", co.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    if (!ok) vsetko_ok = false;
}

// A command's output, or an empty text when it can't run.
std::string vystup(const std::vector<std::string>& argv) {
    // A null-terminated argv of pointers into the caller's strings, which outlive the synchronous
    // spawn.
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    // Standard error is discarded and the exit status is not looked at; only a failed spawn gives
    // the empty text.
    if (!g_spawn_sync(nullptr, a.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, &status, nullptr))
        return {};
    std::string s = out ? out : "";
    g_free(out);
    return s;
}

// The keyring's unlock prompt is waiting: gnome-keyring shows it as an object under /prompt.
bool vyzva_caka() {
    // Only the text "node u" is looked for in the introspection of the prompt path; a failed gdbus
    // call gives empty text and so false.
    return vystup({"/usr/bin/gdbus", "introspect", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                   "/org/freedesktop/secrets/prompt"})
               .find("node u") != std::string::npos;
}

// Escape on the keyboard, which the prompt holds while it is shown.
void stlac_escape() {
    // Opens its own display connection for each press; the press and release are flushed before it
    // closes.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return hlas(false, "displej pre kláves");
    const KeyCode k = XKeysymToKeycode(d, XK_Escape);
    XTestFakeKeyEvent(d, k, True, 0);
    XTestFakeKeyEvent(d, k, False, 0);
    XFlush(d);
    XCloseDisplay(d);
}

// A step: `telo` is evaluated in the page, `splnene` judges the answer, and `pred` runs before
// every attempt, not once.
struct Krok {
    std::string nazov;
    std::string telo;
    std::function<bool(const Json&)> splnene;
    std::function<void()> pred;  // before each attempt
};
std::vector<Krok> kroky;
size_t aktualny = 0;
int pokusy = 0;
// 240 attempts at 250 ms give each step about a minute.
constexpr int kNajviacPokusov = 240;  // 250 ms apart

// After the last step the window is closed, which ends spusti_shell in main; the callback looks
// the step up again by index because it runs later.
void skus() {
    if (aktualny >= kroky.size()) return pf::zavri_okno();
    if (kroky[aktualny].pred) kroky[aktualny].pred();
    pf::vyhodnot_v_stranke(kroky[aktualny].telo, [](Vysledok<Json> v) {
        Krok& k = kroky[aktualny];
        if (v.ok() && k.splnene(v.hodnota())) {
            hlas(true, k.nazov);
            ++aktualny;
            pokusy = 0;
            // The next step starts at once, from inside this callback.
            skus();
            return;
        }
        // The step is reported with the last answer or error; aktualny stays short of
        // kroky.size(), so main returns 1.
        if (++pokusy >= kNajviacPokusov) {
            hlas(false, k.nazov, v.ok() ? zapis(v.hodnota()) : v.chyba());
            return pf::zavri_okno();
        }
        // A one-shot timer, since the callback returns G_SOURCE_REMOVE.
        g_timeout_add(250, [](gpointer) -> gboolean { skus(); return G_SOURCE_REMOVE; }, nullptr);
    });
}

// The result is a JS promise of the parsed reply; `argumenty` must already be JS object text.
std::string posli(const std::string& meno, const std::string& argumenty) {
    return "window.webkit.messageHandlers.tarvenida.postMessage(JSON.stringify({druh: 'prikaz', meno: '" + meno +
           "', argumenty: " + argumenty + "})).then((r) => JSON.parse(r))";
}

// With an empty `dovod`, any message that starts with the prefix matches, as the cancelled-save
// step relies on.
bool nazyva_klucenku(const Json& chyba, const std::string& dovod) {
    return chyba.is_string() &&
           chyba.get<std::string>().starts_with("Kľúčenka (Secret Service) sa nedá použiť: " + dovod);
}

void priprav_kroky() {
    kroky.push_back({"stránka pripravená", "return !!document.querySelector('h1');",
                     [](const Json& j) { return j == true; }, {}});
    const Json profil = {{"id", "p"}, {"nazov", "Web"}, {"protokol", "sftp"}, {"host", "example.org"},
                         {"port", 22}, {"pouzivatel", "u"}};
    // window.__ulozenie makes the save start only on the first attempt; later attempts read
    // __odpoved, which stays null until the save answers, and the step passes only while it is
    // null and the prompt is up.
    kroky.push_back({"uloženie s heslom čaká na odomknutie kľúčenky",
                     "if (window.__ulozenie === undefined) { window.__odpoved = null; window.__ulozenie = " +
                         posli("profily_uloz", "{profil: " + zapis(profil) + ", heslo: 'nove heslo'}") +
                         ".then((r) => (window.__odpoved = r)); } return window.__odpoved;",
                     [](const Json& j) { return j.is_null() && vyzva_caka(); }, {}});
    kroky.push_back({"stav Claude odpovie počas výzvy a menuje zamknutú kľúčenku",
                     "const r = await " + posli("claude_stav", "{}") + "; return {r, caka: window.__odpoved === null};",
                     [](const Json& j) {
                         // The save must still be unanswered when claude_stav replies; "most" is
                         // checked only for being a boolean.
                         return j["caka"] == true && j["r"]["ok"] == true &&
                                nazyva_klucenku(j["r"]["hodnota"]["klucenka_chyba"], "je zamknutá") &&
                                j["r"]["hodnota"]["most"].is_boolean();
                     },
                     {}});
    kroky.push_back({"iný príkaz odpovie počas výzvy", "return await " + posli("lokal_domov", "{}") + ";",
                     [](const Json& j) { return j["ok"] == true && j["hodnota"].is_string(); }, {}});
    kroky.push_back({"okno sa kreslí počas výzvy",
                     "for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r)); return window.__odpoved;",
                     [](const Json& j) {
                         // Three animation frames pass in the page first; more than 50 colours is
                         // taken as a painted window.
                         auto farby = pf::odfot_okno(snimka);
                         return j.is_null() && farby.ok() && farby.hodnota() > 50;
                     },
                     {}});
    kroky.push_back({"zrušená výzva: uloženie menuje kľúčenku",
                     "return window.__odpoved;",
                     [](const Json& j) {
                         return j.is_object() && j["ok"] == false && nazyva_klucenku(j["chyba"], "");
                     },
                     [] {
                         // Escape is pressed only while the prompt exists, so a lost key press is
                         // repeated and none is sent once it is gone.
                         if (vyzva_caka()) stlac_escape();
                     }});
}

}  // namespace

int main(int argc, char** argv) {
    snimka = argc > 1 ? argv[1] : "okno-klucenka.png";
    // The profile's password and Claude's rules are in the keyring, and the keyring is locked.
    auto u = pf::klucenka().uloz("tarvenida", "p", "tajne");
    auto r = zapis_do_klucenky(UCET_PRISTUPOV, "[]");
    const std::string zamok = vystup({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                                      "['/org/freedesktop/secrets/collection/login']"});
    hlas(u.ok() && r.ok() && zamok.find("collection/login") != std::string::npos, "kľúčenka s položkami zamknutá",
         (u.ok() ? "" : u.chyba() + " ") + (r.ok() ? "" : r.chyba() + " ") + zamok);
    // Without a locked keyring holding items the later steps would prove nothing.
    if (!vsetko_ok) return 1;

    spravuj_stav(std::make_unique<Stav>());
    priprav_kroky();
    pf::Haky haky;
    // The steps start only from the shell's setup hook, after nastav_appku runs inside the loop.
    haky.nastavenie = [] {
        nastav_appku();
        skus();
    };
    haky.prikaz = vybav_prikaz;
    auto s = pf::spusti_shell(pf::vytvor_kontext(), std::move(haky));
    if (!s.ok()) {
        hlas(false, "okno sa otvorilo", s.chyba());
        return 1;
    }
    // Success needs every step passed, since a window closed early leaves aktualny short even when
    // nothing reported a failure.
    return vsetko_ok && aktualny == kroky.size() ? 0 : 1;
}
