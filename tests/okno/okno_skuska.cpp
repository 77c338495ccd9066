// The real window under a test X server: the page must load from the application's
// scheme with its style sheet, a command call and a refused shell call must come back
// through the bridge, an event must reach the page, and the window must paint. Prints
// one line per check, then PRIPRAVENE and keeps the window open until SIGTERM (which
// the shell turns into closing the window), so the calling script can look at it from outside.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zaklad/konfiguracia.h"
#include "zaklad/udalosti.h"
#include "appka/lib.h"
#include "claude/dennik.h"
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

// ---------------------------------------------------------------- the window from outside

GtkWindow* hlavne_okno() {
    GList* okna = gtk_window_list_toplevels();
    GtkWindow* najdene = nullptr;
    for (GList* o = okna; o; o = o->next) {
        if (!GTK_IS_WINDOW(o->data) || gtk_window_get_window_type(GTK_WINDOW(o->data)) != GTK_WINDOW_TOPLEVEL) continue;
        GtkWidget* dieta = gtk_bin_get_child(GTK_BIN(o->data));
        if (dieta && WEBKIT_IS_WEB_VIEW(dieta)) najdene = GTK_WINDOW(o->data);
    }
    g_list_free(okna);
    return najdene;
}

WebKitWebView* webova_stranka() { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(hlavne_okno()))); }

// How often the view emitted these signals: counted by emission hooks, which run whatever
// the window's own handlers answer.
int ponuk_webkitu = 0, rozhodnuti = 0, nacitani = 0;

gboolean pocitaj(GSignalInvocationHint*, guint, const GValue*, gpointer d) {
    ++*static_cast<int*>(d);
    return TRUE;
}

void sleduj_signaly() {
    static bool raz = false;
    if (std::exchange(raz, true)) return;
    for (auto [meno, pocet] : std::initializer_list<std::pair<const char*, int*>>{
             {"context-menu", &ponuk_webkitu}, {"decide-policy", &rozhodnuti}, {"load-changed", &nacitani}})
        g_signal_add_emission_hook(g_signal_lookup(meno, WEBKIT_TYPE_WEB_VIEW), 0, pocitaj, pocet, nullptr);
}

// A right click of the X server's pointer at a point of the page (CSS pixels, scale 1).
double bod_x = 0, bod_y = 0;
void klikni_pravym() {
    GtkWidget* v = GTK_WIDGET(webova_stranka());
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(v), &ox, &oy);
    if (!gtk_widget_get_has_window(v)) {
        GtkAllocation a;
        gtk_widget_get_allocation(v, &a);
        ox += a.x;
        oy += a.y;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return hlas(false, "spojenie s X serverom");
    XTestFakeMotionEvent(d, -1, ox + int(bod_x), oy + int(bod_y), 0);
    XTestFakeButtonEvent(d, 3, True, 0);
    XTestFakeButtonEvent(d, 3, False, 0);
    XFlush(d);
    XCloseDisplay(d);
}

// `krokov` turns of the wheel down, with the X server's pointer at a point of the page.
void koliesko(int krokov) {
    GtkWidget* v = GTK_WIDGET(webova_stranka());
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(v), &ox, &oy);
    Display* d = XOpenDisplay(nullptr);
    if (!d) return hlas(false, "spojenie s X serverom");
    XTestFakeMotionEvent(d, -1, ox + int(bod_x), oy + int(bod_y), 0);
    for (int i = 0; i < krokov; ++i) {
        XTestFakeButtonEvent(d, 5, True, 0);
        XTestFakeButtonEvent(d, 5, False, 0);
    }
    XFlush(d);
    XCloseDisplay(d);
}

void popisy(GtkWidget* w, std::vector<std::string>& p) {
    if (GTK_IS_LABEL(w)) p.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
    if (!GTK_IS_CONTAINER(w)) return;
    GList* deti = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* d = deti; d; d = d->next) popisy(GTK_WIDGET(d->data), p);
    g_list_free(deti);
}

// The texts of a shown pop-up menu, none when no menu is shown; `zavri` takes it down.
std::optional<std::vector<std::string>> zobrazena_ponuka(bool zavri = false) {
    std::optional<std::vector<std::string>> vysledok;
    GList* okna = gtk_window_list_toplevels();
    for (GList* o = okna; o; o = o->next) {
        if (!GTK_IS_WINDOW(o->data) || !gtk_widget_get_mapped(GTK_WIDGET(o->data))) continue;
        GtkWidget* dieta = gtk_bin_get_child(GTK_BIN(o->data));
        if (!dieta || !GTK_IS_MENU(dieta)) continue;
        if (!vysledok) vysledok.emplace();
        popisy(dieta, *vysledok);
        if (zavri) gtk_menu_popdown(GTK_MENU(dieta));
    }
    g_list_free(okna);
    return vysledok;
}

void zmen_velkost(int sirka, int vyska) { gtk_window_resize(hlavne_okno(), sirka, vyska); }

std::string js_velkost(int sirka, int vyska) {
    return "return innerWidth === " + std::to_string(sirka) + " && innerHeight === " + std::to_string(vyska) + ";";
}

int pred_ponukami = 0, pred_rozhodnutiami = 0, pred_nacitaniami = 0;
std::string znacka_stranky;
std::chrono::steady_clock::time_point cas_obnovy;

// The page's own state must outlive every way the window offers to load it again; the
// browser's menu is never shown; dialogs and the footer stay in reach at the smallest sizes;
// a tool's message draws the names it holds as the rows do.
void kroky_stranky() {
    kroky.push_back({"miesta na pravý klik",
                     "const stred = (css) => { const b = document.querySelector(css).getBoundingClientRect();"
                     " return [b.left + b.width / 2, b.top + b.height / 2]; };"
                     "return {prazdne: stred('.hlava h1'), pole: stred('[data-panel=lokalna] .vstup-cesty')};",
                     [](const Json& j) {
                         static Json miesta;
                         miesta = j;
                         bod_x = j["prazdne"][0].get<double>();
                         bod_y = j["prazdne"][1].get<double>();
                         kroky[aktualny + 2].pred = [] {
                             bod_x = miesta["pole"][0].get<double>();
                             bod_y = miesta["pole"][1].get<double>();
                             pred_ponukami = ponuk_webkitu;
                             klikni_pravym();
                         };
                         return true;
                     },
                     [] { sleduj_signaly(); }, true});
    kroky.push_back({"pravý klik mimo ponúk programu neukáže ponuku prehliadača", "return true;",
                     [](const Json&) {
                         if (ponuk_webkitu <= pred_ponukami) return false;
                         auto p = zobrazena_ponuka(true);
                         if (p) std::printf("ponuka: %zu položiek\n", p->size());
                         return !p;
                     },
                     [] {
                         pred_ponukami = ponuk_webkitu;
                         klikni_pravym();
                     }});
    kroky.push_back({"pravý klik do poľa ponúkne len úpravu textu", "return true;",
                     [](const Json&) {
                         if (ponuk_webkitu <= pred_ponukami) return false;
                         auto p = zobrazena_ponuka(true);
                         std::string texty;
                         bool ok = true;
                         for (const std::string& t : p.value_or(std::vector<std::string>{})) {
                             texty += t + "; ";
                             std::string m = t;
                             std::erase(m, '_');
                             for (auto& c : m) c = char(std::tolower(static_cast<unsigned char>(c)));
                             for (const char* zle : {"reload", "back", "forward", "stop", "inspect", "unicode", "emoji"})
                                 if (m.find(zle) != std::string::npos) ok = false;
                         }
                         std::printf("ponuka poľa: %s\n", p ? texty.c_str() : "žiadna");
                         return ok;
                     },
                     {}});
    kroky.push_back({"značka stavu stránky", "window.__ostava = window.__ostava || String(Math.random()); return window.__ostava;",
                     [](const Json& j) {
                         znacka_stranky = j.get<std::string>();
                         return true;
                     },
                     {}});
    // The refused reload is decided on at once; a second after it, no load has begun.
    kroky.push_back({"stránka sa z okna nedá obnoviť", "return window.__ostava ?? null;",
                     [](const Json& j) {
                         if (rozhodnuti <= pred_rozhodnutiami) return false;
                         if (std::chrono::steady_clock::now() - cas_obnovy < std::chrono::seconds(1)) return false;
                         return nacitani == pred_nacitaniami && j == Json(znacka_stranky);
                     },
                     [] {
                         pred_rozhodnutiami = rozhodnuti;
                         pred_nacitaniami = nacitani;
                         cas_obnovy = std::chrono::steady_clock::now();
                         webkit_web_view_reload(webova_stranka());
                     }});

    // Two failed folder uploads whose messages name files in "x y" and in "x" U+00A0 "y":
    // names the records hold in no field of their own.
    kroky.push_back({"riadky denníka Claude s podobnými názvami v správe sa líšia",
                     "if (!document.querySelector('[data-test=claude-okno]')) document.querySelector('[data-test=odkaz-claude]')?.click();"
                     "return [...document.querySelectorAll('[data-test=zaznam]')].filter((e) => e.innerText.includes('inner.txt'))"
                     ".map((e) => e.innerText + ' | ' + [...e.querySelectorAll('[title]')].map((t) => t.title).join(' | '));",
                     [](const Json& j) {
                         if (!j.is_array() || j.size() != 2) return false;
                         const std::string a = j[0].get<std::string>(), b = j[1].get<std::string>();
                         return a != b && a.find("\xC2\xA0") == std::string::npos && b.find("\xC2\xA0") == std::string::npos;
                     },
                     [] {
                         for (auto [id, priecinok] :
                              std::initializer_list<std::pair<uint64_t, const char*>>{{990002, "x y"}, {990003, "x\u00A0y"}}) {
                             mcp::Zaznam z;
                             z.cas = miestny_cas();
                             z.nastroj = "ftp_nahraj_balik";
                             z.profil = "web";
                             z.cesta = "dst3";
                             z.lokalna = "/home/u/src";
                             z.ok = false;
                             z.stav = "chyba";
                             z.id = id;
                             z.sprava = std::string("1 súbor zlyhal: dst3/") + priecinok + "/inner.txt — Permission denied";
                             auto r = zapis_zaznam(z);
                             if (!r.ok()) hlas(false, "záznam denníka", r.chyba());
                         }
                     },
                     true});
    kroky.push_back({"okno Claude sa zavrie",
                     "[...document.querySelectorAll('[data-test=claude-okno] button')].find((b) => b.textContent.trim() === 'Zavrieť')?.click();"
                     "return !document.querySelector('[data-test=claude-okno]');",
                     [](const Json& j) { return j == true; },
                     [] {
                         // The second start of this test expects an empty journal again.
                         auto r = vymaz_dennik();
                         if (!r.ok()) hlas(false, "denník sa vymazal", r.chyba());
                     }});

    // The approval of an upload from a 3,000-character path at 1280 x 760: every button in
    // the window and pressable where it is drawn; the text scrolls inside, down to the target.
    kroky.push_back({"okno 1280 × 760", js_velkost(1280, 760), [](const Json& j) { return j == true; },
                     [] { zmen_velkost(1280, 760); }});
    kroky.push_back({"povolenie s cestou 3 000 znakov má tlačidlá v dosahu",
                     "const d = document.querySelector('[data-test=povolenie] [role=alertdialog]');"
                     "if (!d) return null;"
                     "const v = (b) => { const r = b.getBoundingClientRect();"
                     " return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth &&"
                     "  document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('button') === b; };"
                     "const tlacidla = ['povolit', 'relacia', 'zamietnut'].map((t) => v(d.querySelector(`[data-test=${t}]`)));"
                     "const posuv = d.querySelector('.posuvne'); posuv.scrollTop = posuv.scrollHeight;"
                     "const koniec = document.createRange(); const popis = d.querySelector('#popis-povolenia');"
                     "koniec.selectNodeContents(popis); const k = koniec.getBoundingClientRect(), p = posuv.getBoundingClientRect();"
                     "return {tlacidla, posuva: posuv.scrollHeight > posuv.clientHeight,"
                     " ciel: k.bottom <= p.bottom + 1 && popis.textContent.endsWith('dist/app.js')};",
                     [](const Json& j) {
                         return j == Json{{"tlacidla", Json{true, true, true}}, {"posuva", true}, {"ciel", true}};
                     },
                     [] {
                         std::string lokalna = "/home/u";
                         while (lokalna.size() < 3000) lokalna += "/priecinok-projektu-" + std::to_string(lokalna.size());
                         lokalna += "/app.js";
                         posli_udalost("claude-povolenie", Json{{"id", 990001}, {"nastroj", "ftp_nahraj"}, {"profil", "web"},
                                                                {"popis", "nahrať: " + lokalna + " → dist/app.js"},
                                                                {"cesta", "dist/app.js"}, {"lokalna", lokalna}});
                     },
                     true});
    kroky.push_back({"povolenie sa zavrie", "return !!document.querySelector('[data-test=povolenie]');",
                     [](const Json& j) { return j == false; },
                     [] { posli_udalost("claude-povolenie-koniec", Json(990001)); }});

    // The smallest window with the text six steps larger: the footer can be scrolled into
    // the window whole.
    kroky.push_back({"okno 860 × 560", js_velkost(860, 560), [](const Json& j) { return j == true; },
                     [] { zmen_velkost(860, 560); }});
    kroky.push_back({"písmo o šesť krokov väčšie",
                     // The side panel, shown at the start, floats over the body below 900 px.
                     "if (!window.__vacsie) { window.__vacsie = true; document.querySelector('.zaclona-bocneho')?.click();"
                     " for (let i = 0; i < 6; i++) document.querySelector('[title=\"Väčšie písmo\"]').click(); }"
                     "return getComputedStyle(document.documentElement).fontSize;",
                     [](const Json& j) { return j == "19px"; }, {}, true});
    // Scrolled with the wheel, as a user would, from the header down.
    kroky.push_back({"päta je v dosahu pri 860 × 560 a najväčšom písme",
                     "const f = document.querySelector('.spodok');"
                     "const r = f.getBoundingClientRect();"
                     "const v = document.elementFromPoint(r.left + r.width / 2, r.bottom - 4);"
                     "return {hore: r.top >= 0, dole: r.bottom <= innerHeight + 0.5, trafene: !!v?.closest('.spodok')};",
                     [](const Json& j) { return j == Json{{"hore", true}, {"dole", true}, {"trafene", true}}; },
                     [] {
                         bod_x = 430;
                         bod_y = 40;
                         koliesko(30);
                     },
                     true});
    kroky.push_back({"písmo späť",
                     "if (!window.__mensie) { window.__mensie = true;"
                     " for (let i = 0; i < 6; i++) document.querySelector('[title=\"Menšie písmo\"]').click();"
                     " document.querySelector('.okno').scrollTop = 0;"
                     " if (!document.querySelector('aside.bocny')) document.querySelector('[aria-label=\"Uložené pripojenia\"]').click(); }"
                     "return getComputedStyle(document.documentElement).fontSize;",
                     [](const Json& j) { return j == "13px"; }, {}});
    kroky.push_back({"okno späť na 1180 × 760", js_velkost(1180, 760), [](const Json& j) { return j == true; },
                     [] { zmen_velkost(1180, 760); }});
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
    kroky_stranky();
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
