// The half of bench/okno.sh that measures (run it through ./scripts/bench): a large SFTP download
// through the real window's queue against the same `stiahni` with no page, in one process held
// to one CPU by the script (WebKit's web process, started by it, inherits that). First the
// command alone, before the window opens; then the window connects as a user would, the file
// is chosen in the remote pane and "Stiahnuť" pressed. Meanwhile a key is pressed on the
// window every 250 ms and the page notes when it sees it, and the web process's CPU time is
// read before and after. Prints the lines of bench/meranie.bash; everything else goes to the
// log. Needs TARVENIDA_SSHD_PORT, TARVENIDA_SFTP_USER, TARVENIDA_SFTP_HESLO and
// TARVENIDA_BENCH_VZDIALENY (the remote folder holding velky.bin), TARVENIDA_BENCH_VELKOST and
// TARVENIDA_BENCH_CIEL (an empty local folder).
#include <dirent.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appka/lib.h"
#include "platforma/shell.h"
#include "pomocky.h"
#include "zaklad/json.h"

using namespace tarvenida;
namespace pf = tarvenida::platforma;
namespace fs = std::filesystem;

namespace {

std::string env(const char* meno) {
    const char* v = std::getenv(meno);
    if (!v || !*v) {
        std::fprintf(stderr, "%s is not set (run through ./scripts/bench)\n", meno);
        std::exit(2);
    }
    return v;
}

bool vsetko_ok = true;
void hlas(bool ok, const std::string& co, const std::string& detail = "") {
    std::fprintf(stderr, "%s %s%s%s\n", ok ? "OK" : "ZLYHALO", co.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    if (!ok) vsetko_ok = false;
}

std::string js(const std::string& s) { return Json(s).dump(); }

double teraz_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// CPU seconds (user and system) of WebKit's processes started by this one.
double cpu_webkitu() {
    const long tik = sysconf(_SC_CLK_TCK);
    double s = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string meno = e.path().filename();
        if (meno.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "stat");
        std::string riadok;
        if (!std::getline(f, riadok)) continue;
        const auto koniec_mena = riadok.rfind(')');
        const auto zaciatok_mena = riadok.find('(');
        if (koniec_mena == std::string::npos || zaciatok_mena == std::string::npos) continue;
        if (riadok.compare(zaciatok_mena + 1, 6, "WebKit") != 0) continue;
        std::istringstream z(riadok.substr(koniec_mena + 2));
        std::string pole;
        std::vector<std::string> p;
        while (z >> pole) p.push_back(pole);
        // After the name: state(0) ppid(1) ... utime(11) stime(12).
        if (p.size() < 13 || std::stol(p[1]) != getpid()) continue;
        s += double(std::stoull(p[11]) + std::stoull(p[12])) / double(tik);
    }
    return s;
}

double cpu_tohto() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void vysledok(const std::string& meranie, const std::string& kto, double s, uint64_t mnozstvo, const char* jednotka) {
    std::printf("meranie\t%s\t%s\t%.4f\t0.0\t%llu\t%s\n", meranie.c_str(), kto.c_str(), s, (unsigned long long)mnozstvo,
                jednotka);
    std::fflush(stdout);
}

// The window's own toplevel (GTK also keeps small helper windows).
GtkWidget* okno() {
    GtkWidget* naj = nullptr;
    int naj_plocha = 0;
    GList* vsetky = gtk_window_list_toplevels();
    for (GList* l = vsetky; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        const int plocha = gtk_widget_get_allocated_width(w) * gtk_widget_get_allocated_height(w);
        if (gtk_widget_get_visible(w) && plocha > naj_plocha) naj = w, naj_plocha = plocha;
    }
    g_list_free(vsetky);
    return naj;
}

// ---------------------------------------------------------------- steps in the page

struct Krok {
    std::string nazov;
    std::string telo;  // evaluated until it answers true
};
std::vector<Krok> kroky;
size_t aktualny = 0;
int pokusy = 0;
std::function<void()> po_krokoch;

void skus() {
    if (aktualny >= kroky.size()) return po_krokoch();
    pf::vyhodnot_v_stranke(kroky[aktualny].telo, [](Vysledok<Json> v) {
        if (v.ok() && v.hodnota() == true) {
            hlas(true, kroky[aktualny].nazov);
            ++aktualny;
            pokusy = 0;
            skus();
            return;
        }
        if (++pokusy >= 480) {
            hlas(false, kroky[aktualny].nazov, v.ok() ? zapis(v.hodnota()) : v.chyba());
            return pf::zavri_okno();
        }
        g_timeout_add(250, [](gpointer) -> gboolean { skus(); return G_SOURCE_REMOVE; }, nullptr);
    });
}

const char* const VYPLN =
    "const vypln = (e, v) => { e.value = v; e.dispatchEvent(new Event('input', {bubbles: true})); };"
    "const pole = (p) => document.querySelector(`[data-test=${p}]`);"
    "const cesta = (strana, c) => { const e = document.querySelector(`[data-panel=${strana}] .vstup-cesty`);"
    " vypln(e, c); e.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); };";

void priprav_kroky(const std::string& port, const std::string& pouz, const std::string& heslo, const std::string& vzdialeny,
                   const std::string& ciel) {
    kroky.push_back({"formulár pripojenia", "return !!document.querySelector('[data-test=formular]');"});
    kroky.push_back({"profil uložený",
                     std::string(VYPLN) + "vypln(pole('nazov'), 'Bench'); vypln(pole('host'), '127.0.0.1');"
                         "vypln(pole('port'), " + js(port) + "); vypln(pole('pouzivatel'), " + js(pouz) +
                         "); vypln(pole('heslo'), " + js(heslo) +
                         ");"
                         "const box = pole('ulozit-heslo'); if (box.checked) box.click();"
                         "await new Promise((r) => setTimeout(r, 50)); pole('uloz').click(); return true;"});
    kroky.push_back({"pripájanie", "if (!document.querySelector('[data-profil]')) return false;"
                                   "document.querySelector('[data-test=pripoj]').click(); return true;"});
    kroky.push_back({"pripojené", "return !!document.querySelector('[data-test=spojenie-lista]') &&"
                                  " document.querySelectorAll('[data-panel=vzdialena] [data-nazov]').length > 0;"});
    kroky.push_back({"priečinky otvorené", std::string(VYPLN) + "cesta('lokalna', " + js(ciel) + "); cesta('vzdialena', " +
                                               js(vzdialeny) + "); return true;"});
    kroky.push_back({"velky.bin vybraný",
                     "const r = document.querySelector('[data-panel=vzdialena] .riadok[data-nazov=\"velky.bin\"]');"
                     "if (!r || document.querySelector('[data-panel=lokalna] .vstup-cesty').value !== " + js(ciel) +
                         ") return false;"
                         "if (r.getAttribute('aria-selected') !== 'true') r.click();"
                         "return r.getAttribute('aria-selected') === 'true';"});
    // Keys the page sees, with the time it saw them (the same clock as this program's).
    kroky.push_back({"počúva klávesy", "window.__klavesy = [];"
                                       "addEventListener('keydown', (e) => { if (e.key === 'Shift') __klavesy.push(Date.now()); }, true);"
                                       "return true;"});
}

// The download through the page: "Stiahnuť" pressed, then polled until no task runs; the
// seconds from the press to the end as the page saw them.
const char* const STIAHNI =
    "const b = [...document.querySelectorAll('[data-panel=vzdialena] button')].find((x) => /Stiahnuť/.test(x.textContent + ' ' + (x.getAttribute('aria-label') ?? '')));"
    "const t0 = performance.now(); b.click();"
    "const sleep = (ms) => new Promise((r) => setTimeout(r, ms));"
    "while (!document.querySelector('.uloha[data-stav]')) await sleep(20);"
    "while (document.querySelector('.uloha:not([data-stav=hotovo]):not([data-stav=chyba])')) await sleep(20);"
    "const t = (performance.now() - t0) / 1000;"
    "const chyba = document.querySelector('.uloha[data-stav=chyba]');"
    "return chyba ? 'chyba: ' + chyba.textContent : t;";

// Shift pressed and released on the window now; the time it was sent.
std::vector<double> odoslane;
void stlac() {
    GtkWidget* w = okno();
    if (!w) return;
    odoslane.push_back(teraz_ms());
    GdkWindow* gw = gtk_widget_get_window(w);
    gdk_test_simulate_key(gw, -1, -1, GDK_KEY_Shift_L, GdkModifierType(0), GDK_KEY_PRESS);
    gdk_test_simulate_key(gw, -1, -1, GDK_KEY_Shift_L, GDK_SHIFT_MASK, GDK_KEY_RELEASE);
}

}  // namespace

int main() {
    const std::string port = env("TARVENIDA_SSHD_PORT"), pouz = env("TARVENIDA_SFTP_USER"),
                      heslo = env("TARVENIDA_SFTP_HESLO"), vzdialeny = env("TARVENIDA_BENCH_VZDIALENY"),
                      ciel = env("TARVENIDA_BENCH_CIEL"), meranie = env("TARVENIDA_BENCH_MERANIE");
    const uint64_t velkost = std::stoull(env("TARVENIDA_BENCH_VELKOST"));
    spravuj_stav(std::make_unique<Stav>());
    nastav_appku();

    // 1. The command alone: nothing receives its events.
    {
        Json p{{"protokol", "sftp"}, {"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"pouzivatel", pouz},
               {"heslo", heslo}, {"profil_id", nullptr}};
        auto r = test::prikaz("pripoj", {{"p", p}});
        if (!r) return hlas(false, "pripoj", r.chyba()), 1;
        const uint32_t id = r->at("id").get<uint32_t>();
        const fs::path subor = fs::path(ciel) / "priamo.bin";
        const auto t0 = std::chrono::steady_clock::now();
        auto s = test::prikaz("stiahni", {{"id", id},
                                          {"vzdialena", vzdialeny + "/velky.bin"},
                                          {"lokalna", subor.string()},
                                          {"celkom", velkost},
                                          {"od", 0}});
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!s) return hlas(false, "stiahni", s.chyba()), 1;
        vysledok(meranie, "stiahni without a page", t, velkost, "B");
        fs::remove(subor);
        (void)test::prikaz("odpoj", {{"id", id}});
    }

    // 2. Through the window.
    priprav_kroky(port, pouz, heslo, vzdialeny, ciel);
    static double cpu_web = 0, cpu_moje = 0;
    static guint klavesy = 0;
    po_krokoch = [&] {
        // A few keys while idle first, for the log.
        cpu_web = cpu_webkitu();
        cpu_moje = cpu_tohto();
        klavesy = g_timeout_add(250, [](gpointer) -> gboolean { stlac(); return G_SOURCE_CONTINUE; }, nullptr);
        pf::vyhodnot_v_stranke(STIAHNI, [&](Vysledok<Json> v) {
            g_source_remove(klavesy);
            const double web = cpu_webkitu() - cpu_web, moje = cpu_tohto() - cpu_moje;
            if (!v.ok() || !v.hodnota().is_number()) {
                hlas(false, "sťahovanie cez okno", v.ok() ? zapis(v.hodnota()) : v.chyba());
                return pf::zavri_okno();
            }
            const double t = v.hodnota().get<double>();
            vysledok(meranie, "Tarvenida", t, velkost, "B");
            std::error_code ec;
            if (fs::file_size(fs::path(ciel) / "velky.bin", ec) != velkost) hlas(false, "stiahnutý súbor", "neúplný");
            std::fprintf(stderr, "okno: %.2f s, CPU web %.2f s, tohto procesu %.2f s\n", t, web, moje);
            // The web process's CPU against a tenth of the transfer's time.
            vysledok("web process CPU during it (goal: under a tenth of the transfer)", "Tarvenida", web, 1, "runs");
            vysledok("web process CPU during it (goal: under a tenth of the transfer)", "a tenth of the transfer", t / 10,
                     1, "runs");
            pf::vyhodnot_v_stranke("return window.__klavesy;", [t](Vysledok<Json> k) {
                std::vector<double> videne;
                if (k.ok() && k.hodnota().is_array())
                    for (const auto& x : k.hodnota()) videne.push_back(x.get<double>());
                double sucet = 0, naj = 0;
                size_t n = std::min(videne.size(), odoslane.size());
                for (size_t i = 0; i < n; ++i) {
                    const double d = std::max(0.0, videne[i] - odoslane[i]);
                    sucet += d;
                    naj = std::max(naj, d);
                }
                std::fprintf(stderr, "klávesy: %zu odoslaných, %zu videných, priemer %.0f ms, najviac %.0f ms\n",
                             odoslane.size(), videne.size(), n ? sucet / double(n) : 0.0, naj);
                if (n == 0 || videne.size() + 2 < odoslane.size()) {
                    hlas(false, "klávesy", "stránka ich nevidela");
                } else {
                    vysledok("window key answer during it, mean (goal: 150 ms)", "Tarvenida", sucet / double(n) / 1000, n, "keys");
                    vysledok("window key answer during it, mean (goal: 150 ms)", "150 ms", 0.150, n, "keys");
                }
                (void)t;
                pf::zavri_okno();
            });
        });
    };
    pf::Haky haky;
    haky.nastavenie = [] { skus(); };
    haky.prikaz = vybav_prikaz;
    auto r = pf::spusti_shell(pf::vytvor_kontext(), std::move(haky));
    if (!r.ok()) {
        hlas(false, "okno sa otvorilo", r.chyba());
        return 1;
    }
    return vsetko_ok ? 0 : 1;
}
