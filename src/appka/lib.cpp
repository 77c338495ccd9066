#include "appka/lib.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "claude/most.h"
#include "claude/nastroj.h"
#include "claude/spustac.h"
#include "platforma/shell.h"
#include "prikazy/tabulky.h"
#include "spojenia/spojenie.h"
#include "udaje/povolene.h"
#include "udaje/profily.h"
#include "zaklad/subor.h"
#include "zaklad/udalosti.h"

namespace tarvenida {

// ---------------------------------------------------------------- dispatcher

namespace {

const TabulkaPrikazov& tabulka() {
    static const TabulkaPrikazov t = [] {
        TabulkaPrikazov t;
        // Each subject adds the bodies it owns.
        pridaj_prikazy_spojenie(t);
        pridaj_prikazy_vzdialene(t);
        pridaj_prikazy_prenosy(t);
        pridaj_prikazy_narimo(t);
        pridaj_prikazy_zamky(t);
        pridaj_prikazy_profily(t);
        pridaj_prikazy_povolene(t);
        pridaj_prikazy_lokal(t);
        pridaj_prikazy_zaloha(t);
        pridaj_prikazy_dennik(t);
        pridaj_prikazy_claude(t);
        pridaj_prikazy_sftp(t);
        return t;
    }();
    return t;
}

Vysledok<Json> spusti_telo(const TabulkaPrikazov::Prikaz& p, const std::string& meno, const Json& argumenty) {
    Argumenty a(meno, argumenty);
    try {
        return p.telo(a);
    } catch (const ChybaArgumentu& e) {
        return Chyba{e.dovod};
    } catch (const std::exception& e) {
        return Chyba{e.what()};
    }
}

// Sync bodies run one at a time, whichever thread delivers them; the keychain's bodies run
// one at a time among themselves, on task threads, never holding the main thread's turn.
std::recursive_mutex synchronne_prikazy;
std::mutex prikazy_klucenky;

}  // namespace

std::optional<Beh> beh_prikazu(const std::string& meno) {
    const TabulkaPrikazov::Prikaz* p = tabulka().najdi(meno);
    if (!p) return std::nullopt;
    return p->beh;
}

bool prikaz_je_uloha(const std::string& meno) {
    auto beh = beh_prikazu(meno);
    return beh && *beh != Beh::hned;
}

bool vybav_prikaz(const std::string& meno, Json argumenty, Odpovedac odpoved) {
    const TabulkaPrikazov::Prikaz* p = tabulka().najdi(meno);
    if (!p) return false;
    // The progress a command's work left held goes out before its answer.
    auto odpovedac = [odpoved = std::move(odpoved)](Vysledok<Json> v) {
        vyprazdni_priebehy();
        odpoved(std::move(v));
    };
    if (p->beh == Beh::hned) {
        std::lock_guard z(synchronne_prikazy);
        odpovedac(spusti_telo(*p, meno, argumenty));
        return true;
    }
    spusti_ulohu([p, meno, argumenty = std::move(argumenty), odpovedac = std::move(odpovedac)] {
        if (p->beh == Beh::klucenka) {
            std::lock_guard z(prikazy_klucenky);
            odpovedac(spusti_telo(*p, meno, argumenty));
            return;
        }
        odpovedac(spusti_telo(*p, meno, argumenty));
    });
    return true;
}

// ---------------------------------------------------------------- set-up and exit

Json udalost_spojenia(uint32_t id, const ZmenaSpojenia& zmena) {
    struct Mapa {
        std::pair<const char*, std::string> operator()(const ZmenaSpojenia::Obnovujem& z) const {
            return {"obnovujem", z.dovod};
        }
        std::pair<const char*, std::string> operator()(const ZmenaSpojenia::Obnovene&) const {
            return {"obnovene", "Spojenie obnovené"};
        }
        std::pair<const char*, std::string> operator()(const ZmenaSpojenia::Zlyhalo& z) const {
            return {"zlyhalo", z.chyba};
        }
        std::pair<const char*, std::string> operator()(const ZmenaSpojenia::Uspane&) const {
            return {"uspane", "Spojenie zavreté po dlhej nečinnosti — pri ďalšej akcii sa otvorí samo"};
        }
    };
    auto [stav_slovo, sprava] = std::visit(Mapa{}, zmena.zmena);
    Json j = Json::object();
    j["id"] = id;
    j["stav"] = stav_slovo;
    j["sprava"] = sprava;
    return j;
}

void ohlas_zmenu_spojenia(uint32_t id, const ZmenaSpojenia& zmena) { posli_udalost("spojenie", udalost_spojenia(id, zmena)); }

void nastav_appku() {
    // The data folder is settled before anything uses it, and an old one left in use is held
    // from here to the end of the run.
    (void)datovy_priecinok();
    Stav& s = stav();
    zaregistruj_profily();
    s.nastav_hlasenie(ohlas_zmenu_spojenia);
    spusti_udrziavanie();
    // The bridge for Claude Code; the application works on whether or not it starts.
    zaregistruj_spustac();
    spusti_ulohu([] { spusti_most(nastroj_z_mostu(posli_udalost, platforma::ziadaj_pozornost)); });
}

void uprac_pri_konci() { uprac_most(); }

namespace {
struct KontextVlakna {
    std::shared_ptr<platforma::Kontext> kontext;
    bool zlyhalo = false;
};
void* stavaj_kontext(void* arg) {
    auto* k = static_cast<KontextVlakna*>(arg);
    try {
        k->kontext = platforma::vytvor_kontext();
    } catch (...) {
        k->zlyhalo = true;
    }
    return nullptr;
}
}  // namespace

void spusti_appku() {
    // 1. Sandbox grants.
    if (je_sandbox()) obnov_povolene_pri_starte();
    // 2-4. The shell's builder and plugins come with the shell; the state is registered now.
    spravuj_stav(std::make_unique<Stav>());

    // 6. The context is built on its own thread with an 8 MiB stack.
    KontextVlakna k;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t vlakno;
    int rc = pthread_create(&vlakno, &attr, stavaj_kontext, &k);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", os_chyba(rc).c_str());
        std::exit(101);
    }
    pthread_join(vlakno, nullptr);
    if (k.zlyhalo || !k.kontext) {
        std::fprintf(stderr, "vytvorenie kontextu aplikácie zlyhalo\n");
        std::exit(101);
    }

    // 5, 7, 8. Hooks and dispatcher go to the shell, which builds the application and runs it.
    platforma::Haky haky;
    haky.nastavenie = nastav_appku;
    haky.pri_konci = uprac_pri_konci;
    haky.prikaz = vybav_prikaz;
    Vysledok<void> r = platforma::spusti_shell(k.kontext, std::move(haky));
    if (!r.ok()) {
        std::fprintf(stderr, "Tarvenida sa nespustila: %s\n", r.chyba().c_str());
        std::exit(101);
    }
    std::exit(0);
}

}  // namespace tarvenida
