// The real window connected to the test SFTP server, for a person to look at: the page
// fills the connection form and connects as a user would, then the window is saved as a
// PNG. Prints one line per step; ends by itself. Needs the SFTP server's environment
// (TARVENIDA_SSHD_PORT, TARVENIDA_SFTP_USER, TARVENIDA_SFTP_HESLO); without it, exits 77.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appka/lib.h"
#include "platforma/shell.h"
#include "zaklad/json.h"

using namespace tarvenida;
namespace pf = tarvenida::platforma;

namespace {

std::string snimka;
bool vsetko_ok = true;

void hlas(bool ok, const std::string& co, const std::string& detail = "") {
    std::printf("%s %s%s%s\n", ok ? "OK" : "ZLYHALO", co.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    if (!ok) vsetko_ok = false;
}

// One step: evaluate `telo` in the page until it answers true or the attempts run out.
struct Krok {
    std::string nazov;
    std::string telo;
};
std::vector<Krok> kroky;
size_t aktualny = 0;
int pokusy = 0;
constexpr int kNajviacPokusov = 240;  // 250 ms apart

void koniec() {
    if (vsetko_ok) {
        // A painted window has far more than the few flat colours of an empty one.
        for (int i = 0; i < 100; ++i) {
            auto farby = pf::odfot_okno(snimka);
            if (farby.ok() && farby.hodnota() > 50) {
                hlas(true, "okno uložené", snimka + ", " + std::to_string(farby.hodnota()) + " farieb");
                break;
            }
            if (i == 99) hlas(false, "okno uložené", farby.ok() ? std::to_string(farby.hodnota()) : farby.chyba());
            g_usleep(100 * 1000);
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
    }
    pf::zavri_okno();
}

void skus() {
    if (aktualny >= kroky.size()) return koniec();
    pf::vyhodnot_v_stranke(kroky[aktualny].telo, [](Vysledok<Json> v) {
        if (v.ok() && v.hodnota() == true) {
            hlas(true, kroky[aktualny].nazov);
            ++aktualny;
            pokusy = 0;
            skus();
            return;
        }
        if (++pokusy >= kNajviacPokusov) {
            hlas(false, kroky[aktualny].nazov, v.ok() ? zapis(v.hodnota()) : v.chyba());
            return koniec();
        }
        g_timeout_add(250, [](gpointer) -> gboolean { skus(); return G_SOURCE_REMOVE; }, nullptr);
    });
}

std::string js_text(const std::string& s) { return Json(s).dump(); }

void priprav_kroky(const std::string& port, const std::string& pouzivatel, const std::string& heslo) {
    kroky.push_back({"formulár pripojenia", "return !!document.querySelector('[data-test=formular]');"});
    // Saved as a profile first (its password typed, not kept), so the tree shows it.
    kroky.push_back({"vyplnený a uložený ako profil",
                     "const vypln = (pole, v) => { const e = document.querySelector(`[data-test=${pole}]`);"
                     " e.value = v; e.dispatchEvent(new Event('input', {bubbles: true})); };"
                     "vypln('nazov', 'Testovací server'); vypln('kategoria', 'Klienti/Web'); vypln('host', '127.0.0.1');"
                     "vypln('port', " + js_text(port) + "); vypln('pouzivatel', " + js_text(pouzivatel) +
                         "); vypln('heslo', " + js_text(heslo) +
                         ");"
                         "const box = document.querySelector('[data-test=ulozit-heslo]');"
                         "if (box.checked) box.click();"
                         "await new Promise((r) => setTimeout(r, 50));"
                         "document.querySelector('[data-test=uloz]').click(); return true;"});
    kroky.push_back({"profil v strome a pripájanie",
                     "if (!document.querySelector('[data-profil]')) return false;"
                     "document.querySelector('[data-test=pripoj]').click(); return true;"});
    kroky.push_back({"pripojené, zoznam servera načítaný",
                     "return !!document.querySelector('[data-test=spojenie-lista]') &&"
                     " !!document.querySelector('.stitok-bezpecnosti') &&"
                     " document.querySelectorAll('[data-panel=vzdialena] [data-nazov]').length > 0;"});
    // The window's picture lags the page: let a few frames be painted first.
    kroky.push_back({"stránka vykreslená",
                "for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));"
                "await new Promise((r) => setTimeout(r, 700)); return true;"});
}

}  // namespace

int main(int argc, char** argv) {
    snimka = argc > 1 ? argv[1] : "okno-pripojene.png";
    const char* port = std::getenv("TARVENIDA_SSHD_PORT");
    const char* pouzivatel = std::getenv("TARVENIDA_SFTP_USER");
    const char* heslo = std::getenv("TARVENIDA_SFTP_HESLO");
    if (!port || !pouzivatel || !heslo) {
        std::printf("bez testovacieho SFTP servera (./scripts/test ho spúšťa)\n");
        return 77;
    }
    spravuj_stav(std::make_unique<Stav>());
    priprav_kroky(port, pouzivatel, heslo);
    pf::Haky haky;
    haky.nastavenie = [] {
        nastav_appku();
        skus();
    };
    haky.prikaz = vybav_prikaz;
    auto r = pf::spusti_shell(pf::vytvor_kontext(), std::move(haky));
    if (!r.ok()) {
        hlas(false, "okno sa otvorilo", r.chyba());
        return 1;
    }
    return vsetko_ok ? 0 : 1;
}
