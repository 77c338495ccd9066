// The real window under a test X server: the page must load from the application's
// scheme with its style sheet, a command call and a refused shell call must come back
// through the bridge, an event must reach the page, and the window must paint. Prints
// one line per check, then PRIPRAVENE and keeps the window open until SIGTERM (which
// the shell turns into closing the window), so the calling script can look at it from outside.
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zaklad/konfiguracia.h"
#include "appka/lib.h"
#include "platforma/shell.h"

using namespace tarvenida;
namespace pf = tarvenida::platforma;

namespace {

std::string snimka;
bool vsetko_ok = true;
std::filesystem::path vzdialeny_priecinok;  // made on the SFTP server for the right pane

void hlas(bool ok, const std::string& co, const std::string& detail = "") {
    std::printf("%s %s%s%s\n", ok ? "OK" : "ZLYHALO", co.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    if (!ok) vsetko_ok = false;
}

// One check: evaluate `telo` in the page until `splnene` holds or the attempts run out.
struct Krok {
    std::string nazov;
    std::string telo;
    std::function<bool(const Json&)> splnene;
    std::function<void()> pred;  // run once before the first attempt
    bool ukaz = false;           // print the page's answer with the result
};

std::vector<Krok> kroky;
size_t aktualny = 0;
int pokusy = 0;
bool pred_hotove = false;
constexpr int kNajviacPokusov = 240;  // 250 ms apart

void dalsi();

void skus() {
    Krok& k = kroky[aktualny];
    if (!pred_hotove) {
        pred_hotove = true;
        if (k.pred) k.pred();
    }
    pf::vyhodnot_v_stranke(k.telo, [](Vysledok<Json> v) {
        Krok& k = kroky[aktualny];
        bool ok = v.ok() && k.splnene(v.hodnota());
        if (ok) {
            hlas(true, k.nazov, k.ukaz ? zapis(v.hodnota()) : "");
            ++aktualny;
            pokusy = 0;
            pred_hotove = false;
            dalsi();
            return;
        }
        if (++pokusy >= kNajviacPokusov) {
            hlas(false, k.nazov, v.ok() ? zapis(v.hodnota()) : v.chyba());
            pf::zavri_okno();
            return;
        }
        g_timeout_add(250, [](gpointer) -> gboolean { skus(); return G_SOURCE_REMOVE; }, nullptr);
    });
}

void odfot() {
    // The last checks changed the page: let the window paint that before taking the picture.
    auto koniec = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < koniec) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(20 * 1000);
    }
    for (int i = 0; i < 200; ++i) {
        auto farby = pf::odfot_okno(snimka);
        // An unpainted window is one to three flat colours.
        if (farby.ok() && farby.hodnota() > 50) {
            hlas(true, "okno vykreslené", std::to_string(farby.hodnota()) + " farieb");
            return;
        }
        if (i == 199) hlas(false, "okno vykreslené", farby.ok() ? std::to_string(farby.hodnota()) : farby.chyba());
        g_usleep(100 * 1000);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
}

void dalsi() {
    if (aktualny < kroky.size()) {
        skus();
        return;
    }
    odfot();
    // The request shows as the window's urgency hint.
    std::thread([] { pf::ziadaj_pozornost(); }).join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::printf("PRIPRAVENE\n");
    std::fflush(stdout);
    if (!vsetko_ok) pf::zavri_okno();
}

GtkWidget* najdi_dialog() {
    GList* okna = gtk_window_list_toplevels();
    GtkWidget* najdene = nullptr;
    for (GList* o = okna; o; o = o->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(o->data) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(o->data)), "Uložiť zálohu") == 0)
            najdene = GTK_WIDGET(o->data);
    g_list_free(okna);
    return najdene;
}

void spusti_zdroj_presunu(bool odchod) {
    std::vector<std::string> argv{TARVENIDA_PRESUN_ZDROJ, "600", "400", "/tmp/a b.txt", "/tmp/ž"};
    if (odchod) argv.insert(argv.begin() + 1, "--odchod");
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    GPid pid;
    GError* e = nullptr;
    if (!g_spawn_async(nullptr, a.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &e)) {
        hlas(false, "zdroj presunu sa spustil", e ? e->message : "");
        g_clear_error(&e);
        return;
    }
    g_child_watch_add(pid, [](GPid p, gint status, gpointer) {
        if (!g_spawn_check_wait_status(status, nullptr)) hlas(false, "zdroj presunu skončil pustením");
        g_spawn_close_pid(p);
    }, nullptr);
}

std::string posli_prikaz(const std::string& druh, const std::string& meno, const std::string& argumenty) {
    return "const r = await window.webkit.messageHandlers.tarvenida.postMessage(JSON.stringify({druh: '" + druh +
           "', meno: '" + meno + "', argumenty: " + argumenty + "})); return JSON.parse(r);";
}

void priprav_kroky() {
    std::string nazov(kNazovAppky), verzia(kVerziaAppky);
    kroky.push_back({"stránka zo schémy aplikácie so štýlom a údajmi z jadra",
                     "const p = document.querySelector('.panel');"
                     "return {adresa: location.href, titul: document.querySelector('h1')?.textContent ?? '',"
                     " verzia: document.querySelector('.verzia')?.textContent ?? '',"
                     " styl: p ? getComputedStyle(p).display : '',"
                     " typ: await fetch(location.href).then(r => r.headers.get('content-type'))};",
                     [=](const Json& j) {
                         return j["adresa"].get<std::string>().rfind("tarvenida://", 0) == 0 && j["titul"] == nazov &&
                                j["verzia"] == "v" + verzia && j["styl"] == "flex" &&
                                j["typ"] == "text/html; charset=utf-8";
                     },
                     {}});
    kroky.push_back({"neznámy príkaz sa vráti s chybou", posli_prikaz("prikaz", "neexistuje", "{}"),
                     [](const Json& j) {
                         return j == Json{{"ok", false}, {"chyba", "Command neexistuje not found"}, {"druh", "neurceny"}};
                     },
                     {}});
    kroky.push_back({"príkaz jadra odpovie cez most", posli_prikaz("prikaz", "claude_dennik", "{}"),
                     [](const Json& j) { return j == Json{{"ok", true}, {"hodnota", Json::array()}}; }, {}});
    kroky.push_back({"volanie mimo povolených je odmietnuté", posli_prikaz("shell", "okno_nastav_velkost", "{}"),
                     [](const Json& j) {
                         return j == Json{{"ok", false},
                                         {"chyba", "shell call okno_nastav_velkost not allowed"},
                                         {"druh", "neurceny"}};
                     },
                     {}});
    kroky.push_back({"URL mimo povolených schém je odmietnutá",
                     posli_prikaz("shell", "otvor_url", "{url: 'file:///etc/passwd'}"),
                     [](const Json& j) {
                         return j == Json{{"ok", false}, {"chyba", "url file:///etc/passwd not allowed"}, {"druh", "neurceny"}};
                     },
                     {}});
    kroky.push_back({"stav okna", posli_prikaz("shell", "okno_stav", "{}"),
                     [=](const Json& j) {
                         return j["ok"] == true && j["hodnota"]["titulok"] == nazov && j["hodnota"]["sirka"] == 1180 &&
                                j["hodnota"]["vyska"] == 760 && j["hodnota"]["maximalizovane"] == false;
                     },
                     {}});
    // A save dialog asked for by the page: the shell's own GTK dialog opens in the folder
    // of the proposed path with its name filled in; accepting it answers that path.
    std::string navrh = (std::filesystem::temp_directory_path() / "zaloha-okno-skuska.json").string();
    kroky.push_back({"dialog na uloženie sa otvorí",
                     "window.__dialog = window.webkit.messageHandlers.tarvenida.postMessage(JSON.stringify("
                     "{druh: 'shell', meno: 'dialog_uloz', argumenty: {title: 'Uložiť zálohu', defaultPath: '" +
                         navrh + "'}})); return true;",
                     [](const Json&) { return najdi_dialog() != nullptr; }, {}});
    kroky.push_back({"dialog odpovie zvolenou cestou", "return JSON.parse(await window.__dialog);",
                     [navrh](const Json& j) { return j == Json{{"ok", true}, {"hodnota", navrh}}; },
                     [] { gtk_dialog_response(GTK_DIALOG(najdi_dialog()), GTK_RESPONSE_ACCEPT); }});
    // Files dragged from another program: the GTK-level drop reaches the page as enter,
    // over and drop with the paths. The native entry point is wrapped to see the phases.
    kroky.push_back({"sledovanie fáz presunu",
                     "const povodny = window.__TARVENIDA__.udalost; window.__fazy = []; window.__cesty = [];"
                     "window.__TARVENIDA__ = {udalost: (m, d) => {"
                     " if (m === 'tarvenida://drag-drop') { window.__fazy.push(d.type);"
                     "  if (d.type === 'drop') window.__cesty = d.paths; }"
                     " povodny(m, d); }};"
                     "return true;",
                     [](const Json&) { return true; }, {}});
    kroky.push_back({"súbory pretiahnuté z iného programu dorazia na stránku",
                     "return {cesty: window.__cesty, fazy: window.__fazy};",
                     [](const Json& j) {
                         const Json& f = j["fazy"];
                         return j["cesty"] == Json{"/tmp/a b.txt", "/tmp/ž"} && f.size() >= 3 && f.front() == "enter" &&
                                f.back() == "drop" && std::count(f.begin(), f.end(), "over") == Json::difference_type(f.size() - 2);
                     },
                     [] { spusti_zdroj_presunu(false); }, true});
    kroky.push_back({"presun, ktorý okno opustí, skončí odchodom", "return window.__fazy;",
                     [](const Json& f) {
                         // The phases of the second drag follow the first drag's drop.
                         auto zaciatok = std::find(f.begin(), f.end(), "drop");
                         return zaciatok != f.end() && std::next(zaciatok) != f.end() &&
                                *std::next(zaciatok) == "enter" && f.back() == "leave" &&
                                std::count(f.begin(), f.end(), "drop") == 1;
                     },
                     [] { spusti_zdroj_presunu(true); }, true});
    // The page writes the clipboard itself: it needs a secure context.
    kroky.push_back({"bezpečný kontext so schránkou",
                     "return {bezpecny: window.isSecureContext, schranka: typeof navigator.clipboard?.writeText};",
                     [](const Json& j) { return j == Json{{"bezpecny", true}, {"schranka", "function"}}; }, {}});
    // The page's local storage outlives the run: the calling script starts the window twice.
    kroky.push_back({"lokálne úložisko",
                     "const pred = localStorage.getItem('tarvenida-skuska');"
                     "localStorage.setItem('tarvenida-skuska', 'ulozene'); return pred;",
                     [](const Json&) { return true; }, {}, true});
    kroky.push_back({"udalosť z iného vlákna dorazí na stránku",
                     "return document.querySelector('[data-test=dennik]')?.innerText ?? '';",
                     [](const Json& j) {
                         // Not the window's own connection: logged as a Claude connection's.
                         return j.get<std::string>().find("Claude: Spojenie obnovené") != std::string::npos;
                     },
                     [] {
                         std::thread([] { ohlas_zmenu_spojenia(7, ZmenaSpojenia{ZmenaSpojenia::Obnovene{}}); }).join();
                     }});
    kroky.push_back({"ľavý panel ukazuje domovský priečinok",
                     "return [...document.querySelectorAll('[data-panel=lokalna] .riadok .nazov')].map(e => e.textContent);",
                     [](const Json& j) { return std::find(j.begin(), j.end(), "okno.log") != j.end(); }, {}, true});
    // The right pane lists a folder of the run's SFTP server, over a connection the page
    // takes over (connecting from the page's own form is not what this test is about).
    const char* port = std::getenv("TARVENIDA_SSHD_PORT");
    const char* pouzivatel = std::getenv("TARVENIDA_SFTP_USER");
    const char* heslo = std::getenv("TARVENIDA_SFTP_HESLO");
    const char* domov_sftp = std::getenv("TARVENIDA_SFTP_HOME");
    if (!port || !pouzivatel || !heslo || !domov_sftp) {
        hlas(true, "pravý panel bez servera SFTP (premenné behu testov chýbajú)");
        return;
    }
    std::string sablona = std::string(domov_sftp) + "/okno-XXXXXX";
    if (!mkdtemp(sablona.data())) {
        hlas(false, "priečinok na serveri SFTP", sablona);
        return;
    }
    vzdialeny_priecinok = sablona;
    std::filesystem::permissions(vzdialeny_priecinok, std::filesystem::perms(0755));
    std::filesystem::create_directory(vzdialeny_priecinok / "priečinok na serveri");
    std::FILE* f = std::fopen((vzdialeny_priecinok / "na-serveri.txt").c_str(), "w");
    if (f) std::fclose(f);
    Json prihlasenie = {{"protokol", "sftp"}, {"host", "127.0.0.1"}, {"port", std::atoi(port)}, {"pouzivatel", pouzivatel}};
    Json p = prihlasenie;
    p["heslo"] = heslo;
    p["profil_id"] = nullptr;
    prihlasenie["profilId"] = "";
    prihlasenie["heslo"] = nullptr;
    kroky.push_back({"pravý panel sa pripojí k serveru",
                     "window.__pripojenie ??= (async () => {"
                     " const r = JSON.parse(await window.webkit.messageHandlers.tarvenida.postMessage(JSON.stringify("
                     "  {druh: 'prikaz', meno: 'pripoj', argumenty: {p: " + zapis(p) + "}})));"
                     " if (!r.ok) return r;"
                     " const app = document.getElementById('app')._vnode.component.exposed;"
                     " return {ok: await app.prevezmiSpojenie({...r.hodnota, cesta: " + zapis(Json(vzdialeny_priecinok.string())) +
                         "}, " + zapis(prihlasenie) + ")};"
                     "})(); return await window.__pripojenie;",
                     [](const Json& j) { return j == Json{{"ok", true}}; }, {}, true});
    kroky.push_back({"pravý panel ukazuje priečinok na serveri",
                     "return [...document.querySelectorAll('[data-panel=vzdialena] .riadok .nazov')].map(e => e.textContent);",
                     [](const Json& j) { return j == Json{"priečinok na serveri", "na-serveri.txt"}; }, {}, true});
}

}  // namespace

int main(int argc, char** argv) {
    snimka = argc > 1 ? argv[1] : "okno.png";
    spravuj_stav(std::make_unique<Stav>());
    priprav_kroky();
    pf::Haky haky;
    haky.nastavenie = [] {
        nastav_appku();
        hlas(stav().hlasenie_stavu() != nullptr, "nastavenie prebehlo v slučke");
        dalsi();
    };
    haky.prikaz = vybav_prikaz;
    haky.pri_konci = [] { hlas(true, "koniec"); };
    auto r = pf::spusti_shell(pf::vytvor_kontext(), std::move(haky));
    if (!r.ok()) {
        hlas(false, "okno sa otvorilo", r.chyba());
        return 1;
    }
    if (!vzdialeny_priecinok.empty()) std::filesystem::remove_all(vzdialeny_priecinok);
    return vsetko_ok ? 0 : 1;
}
