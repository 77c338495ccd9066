// The half of bench/okno.sh that measures (run it through ./scripts/bench): a large SFTP download
// through the real window's queue against the same `stiahni` with no page, in one process held
// to one CPU by the script (WebKit's web process, started by it, inherits that). The command
// alone runs before the window opens, or after it closed when TARVENIDA_BENCH_OKNO_PRVE is set;
// in the window, it connects as a user would, the file is chosen in the remote pane and
// "Stiahnuť" pressed. Meanwhile a key is pressed on the
// window every 250 ms and the page notes when it sees it, and the web process's CPU time is
// read before and after. Prints the lines of bench/meranie.bash; everything else goes to the
// log. Needs TARVENIDA_SSHD_PORT, TARVENIDA_SFTP_USER, TARVENIDA_SFTP_HESLO and
// TARVENIDA_BENCH_VZDIALENY (the remote folder holding velky.bin), TARVENIDA_BENCH_VELKOST and
// TARVENIDA_BENCH_CIEL (an empty local folder).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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
    // How often the page changed during it, for the log.
    "let zmien = 0; const mo = new MutationObserver(() => { zmien += 1 }); mo.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});"
    "const t0 = performance.now(); b.click();"
    // Waits on the page's own changes, so the waiting adds no work of its own to the web process.
    "await new Promise((hotovo) => { const pozri = () => { if (document.querySelector('.uloha[data-stav]') &&"
    " !document.querySelector('.uloha:not([data-stav=hotovo]):not([data-stav=chyba])')) { koniec.disconnect(); hotovo(); } };"
    " const koniec = new MutationObserver(pozri); koniec.observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ['data-stav']}); pozri(); });"
    "const t = (performance.now() - t0) / 1000;"
    "const chyba = document.querySelector('.uloha[data-stav=chyba]');"
    "mo.disconnect(); window.__zmien = zmien;"
    "return chyba ? 'chyba: ' + chyba.textContent : t;";

// Shift pressed and released on the keyboard every 250 ms, as a user's key, from a thread of
// its own (a busy main loop must not delay the press it is measured by); the times sent.
class Klavesnica {
public:
    explicit Klavesnica(unsigned long okno) : vlakno_([this, okno] { pracuj(okno); }) {}
    ~Klavesnica() {
        koniec_ = true;
        vlakno_.join();
    }
    std::vector<double> odoslane() {
        std::lock_guard z(m_);
        return odoslane_;
    }

private:
    void pracuj(unsigned long okno) {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        XSetInputFocus(d, okno, RevertToParent, CurrentTime);
        const KeyCode k = XKeysymToKeycode(d, XK_Shift_L);
        XSync(d, False);
        while (!koniec_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            {
                std::lock_guard z(m_);
                odoslane_.push_back(teraz_ms());
            }
            XTestFakeKeyEvent(d, k, True, 0);
            XTestFakeKeyEvent(d, k, False, 0);
            XFlush(d);
        }
        XCloseDisplay(d);
    }
    std::atomic<bool> koniec_{false};
    std::mutex m_;
    std::vector<double> odoslane_;
    std::thread vlakno_;
};
std::unique_ptr<Klavesnica> klavesnica;

// The command alone, nothing receiving its events; false when it failed. Dirty pages of an
// earlier round's file are written out first, so neither side pays for the other's.
bool bez_stranky(const std::string& port, const std::string& pouz, const std::string& heslo, const std::string& vzdialeny,
                 const std::string& ciel, const std::string& meranie, uint64_t velkost) {
    Json p{{"protokol", "sftp"}, {"host", "127.0.0.1"}, {"port", std::stoi(port)}, {"pouzivatel", pouz},
           {"heslo", heslo}, {"profil_id", nullptr}};
    auto r = test::prikaz("pripoj", {{"p", p}});
    if (!r) return hlas(false, "pripoj", r.chyba()), false;
    const uint32_t id = r->at("id").get<uint32_t>();
    const fs::path subor = fs::path(ciel) / "priamo.bin";
    ::sync();
    const double cpu0 = cpu_tohto();
    const auto t0 = std::chrono::steady_clock::now();
    auto s = test::prikaz("stiahni", {{"id", id},
                                      {"vzdialena", vzdialeny + "/velky.bin"},
                                      {"lokalna", subor.string()},
                                      {"celkom", velkost},
                                      {"od", 0}});
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!s) return hlas(false, "stiahni", s.chyba()), false;
    vysledok(meranie, "stiahni without a page", t, velkost, "B");
    std::fprintf(stderr, "bez stránky: %.2f s, CPU tohto procesu %.2f s\n", t, cpu_tohto() - cpu0);
    fs::remove(subor);
    (void)test::prikaz("odpoj", {{"id", id}});
    return true;
}

}  // namespace

int main() {
    const std::string port = env("TARVENIDA_SSHD_PORT"), pouz = env("TARVENIDA_SFTP_USER"),
                      heslo = env("TARVENIDA_SFTP_HESLO"), vzdialeny = env("TARVENIDA_BENCH_VZDIALENY"),
                      ciel = env("TARVENIDA_BENCH_CIEL"), meranie = env("TARVENIDA_BENCH_MERANIE");
    const uint64_t velkost = std::stoull(env("TARVENIDA_BENCH_VELKOST"));
    spravuj_stav(std::make_unique<Stav>());
    nastav_appku();

    // The command alone and the window, in the order the round asks for: the machine's pace
    // drifts, and rounds of both orders keep that from favouring either side.
    const char* prve = std::getenv("TARVENIDA_BENCH_OKNO_PRVE");
    const bool okno_prve = prve && *prve;
    if (!okno_prve && !bez_stranky(port, pouz, heslo, vzdialeny, ciel, meranie, velkost)) return 1;

    priprav_kroky(port, pouz, heslo, vzdialeny, ciel);
    static double cpu_web = 0, cpu_moje = 0;
    static std::function<void()> prenos;
    // Two seconds of the window idle first, for the log: its CPU and the keys' answer then.
    po_krokoch = [&] {
        cpu_web = cpu_webkitu();
        if (GtkWidget* w = okno()) klavesnica = std::make_unique<Klavesnica>(GDK_WINDOW_XID(gtk_widget_get_window(w)));
        g_timeout_add(2000, [](gpointer) -> gboolean {
            const auto n = klavesnica ? klavesnica->odoslane().size() : 0;
            std::fprintf(stderr, "nečinné okno: CPU web %.2f s za 2 s\n", cpu_webkitu() - cpu_web);
            pf::vyhodnot_v_stranke("return window.__klavesy;", [n](Vysledok<Json> k) {
                const auto videne = k.ok() && k.hodnota().is_array() ? k.hodnota().size() : 0;
                std::fprintf(stderr, "nečinné okno: %zu klávesov odoslaných, %zu videných\n", n, videne);
                klavesnica.reset();
                pf::vyhodnot_v_stranke("window.__klavesy = []; return true;", [](Vysledok<Json>) { prenos(); });
            });
            return G_SOURCE_REMOVE;
        }, nullptr);
    };
    prenos = [&] {
        ::sync();
        cpu_web = cpu_webkitu();
        cpu_moje = cpu_tohto();
        if (GtkWidget* w = okno()) klavesnica = std::make_unique<Klavesnica>(GDK_WINDOW_XID(gtk_widget_get_window(w)));
        pf::vyhodnot_v_stranke(STIAHNI, [&](Vysledok<Json> v) {
            const std::vector<double> odoslane = klavesnica ? klavesnica->odoslane() : std::vector<double>{};
            klavesnica.reset();
            const double web = cpu_webkitu() - cpu_web, moje = cpu_tohto() - cpu_moje;
            if (!v.ok() || !v.hodnota().is_number()) {
                hlas(false, "sťahovanie cez okno", v.ok() ? zapis(v.hodnota()) : v.chyba());
                return pf::zavri_okno();
            }
            const double t = v.hodnota().get<double>();
            vysledok(meranie, "Tarvenida", t, velkost, "B");
            std::error_code ec;
            if (fs::file_size(fs::path(ciel) / "velky.bin", ec) != velkost) hlas(false, "stiahnutý súbor", "neúplný");
            fs::remove(fs::path(ciel) / "velky.bin", ec);
            std::fprintf(stderr, "okno: %.2f s, CPU web %.2f s, tohto procesu %.2f s\n", t, web, moje);
            // The web process's CPU against a fifth of the transfer's time.
            vysledok("web process CPU during it (goal: under a fifth of the transfer)", "Tarvenida", web, 1, "runs");
            vysledok("web process CPU during it (goal: under a fifth of the transfer)", "a fifth of the transfer", t / 5, 1,
                     "runs");
            pf::vyhodnot_v_stranke("return [window.__zmien, ...window.__klavesy];", [t, odoslane](Vysledok<Json> k) {
                std::vector<double> videne;
                if (k.ok() && k.hodnota().is_array())
                    for (const auto& x : k.hodnota()) videne.push_back(x.get<double>());
                if (!videne.empty()) {
                    std::fprintf(stderr, "stránka sa počas prenosu zmenila %.0f-krát\n", videne.front());
                    videne.erase(videne.begin());
                }
                // Each press against the first key the page saw after it (the clocks agree to a
                // millisecond or so).
                double sucet = 0, naj = 0;
                size_t n = 0, j = 0;
                for (double o : odoslane) {
                    while (j < videne.size() && videne[j] < o - 2) ++j;
                    if (j == videne.size()) break;
                    const double d = std::max(0.0, videne[j++] - o);
                    sucet += d;
                    naj = std::max(naj, d);
                    ++n;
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
    if (okno_prve && !bez_stranky(port, pouz, heslo, vzdialeny, ciel, meranie, velkost)) return 1;
    return vsetko_ok ? 0 : 1;
}
