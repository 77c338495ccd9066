// tarvenida-testhost: the back end and the page without the window, on 127.0.0.1, for
// tests and benchmarks only (never installed).
//   POST /invoke/<command>   JSON arguments -> 200 JSON result | 400 JSON string error, its
//                            kind in the header X-Tarvenida-Druh
//   POST /shell/<call>       the page's shell calls (dialogs answer from /test/dialog)
//   GET  /events             Server-Sent Events: every event (event: name, data: payload)
//   GET  /kanal              WebSocket: the window's bridge messages with an id, answers as
//                            the window answers them ({id, ok, hodnota | chyba, druh, …}), any
//                            number in flight, and every event as {udalost, data} (those
//                            close together as one {udalosti: [...]}); only without an
//                            Origin or from the host's own page
//   POST /test/dialog        a JSON value queued as the answer of the next dialog
//   GET  /test/dialog        the dialogs asked for so far [{druh, moznosti}]
//   POST /test/drop          {paths: [...]} -> enter, over, drop; {leave: true} -> enter, over, leave
//   POST /test/udalost       {meno, data}: an event sent as the back end sends its own
//   GET  /, /assets/...      the embedded page
// Options: --port N (0 or absent: a free port). Prints PORT=<n> once it listens.
// HOME comes from the environment; TARVENIDA_TEST_TREZOR names a file that holds the
// keychain items instead of the Secret Service. TARVENIDA_TEST_NASTROJE=nahradnik hands the
// bridge's calls to a stand-in runner (nahradnik.h); TARVENIDA_TEST_POVOLENIE_MS shortens the
// wait of an approval prompt.
#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <string>

#include "http.h"
#include "nahradnik.h"
#include "claude/povolenie.h"
#include "zaklad/fd.h"
#include "zaklad/konfiguracia.h"
#include "appka/lib.h"
#include "zaklad/udalosti.h"
#include "platforma/klucenka.h"
#include "platforma/shell.h"
#include "platforma/volania.h"
#include "platforma/zdroje.h"

using namespace tarvenida;
using namespace tarvenida::testhost;
namespace pf = tarvenida::platforma;

namespace {

// ---------------------------------------------------------------- event subscribers

// An event stream or a page's channel: whoever gets every event the back end sends.
class Odberatel {
public:
    virtual ~Odberatel() = default;
    // False when the subscriber fell too far behind or has ended: it is dropped.
    virtual bool udalost(const std::string& meno, const std::string& data) = 0;
};

std::mutex odberatelia_zamok;
std::list<std::weak_ptr<Odberatel>> odberatelia;

void rozposli(const std::string& meno, const std::string& data) {
    std::lock_guard z(odberatelia_zamok);
    for (auto it = odberatelia.begin(); it != odberatelia.end();) {
        auto o = it->lock();
        if (!o || !o->udalost(meno, data))
            it = odberatelia.erase(it);
        else
            ++it;
    }
}

void prihlas(const std::shared_ptr<Odberatel>& o) {
    std::lock_guard z(odberatelia_zamok);
    odberatelia.push_back(o);
}

std::string jeden_riadok(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// GET /events: Server-Sent Events.
class PrudOdberu : public Odberatel, public PrudUdalosti {
public:
    bool udalost(const std::string& meno, const std::string& data) override {
        return rad_.pridaj("event: " + jeden_riadok(meno) + "\ndata: " + jeden_riadok(data) + "\n\n");
    }
    std::optional<std::string> cakaj(int sekundy) override { return rad_.cakaj(sekundy); }

private:
    RadSprav rad_;
};

std::shared_ptr<PrudOdberu> prihlas_prud() {
    auto o = std::make_shared<PrudOdberu>();
    prihlas(o);
    return o;
}

// ---------------------------------------------------------------- the shell's calls

struct ZaznamDialogu {
    std::string druh;
    Json moznosti;
};

class HostitelTestu : public pf::HostitelShellu {
public:
    void pridaj_odpoved(Json j) {
        std::lock_guard z(m_);
        odpovede_.push_back(std::move(j));
    }
    Json zaznamy() {
        std::lock_guard z(m_);
        Json j = Json::array();
        for (const auto& d : zaznamy_) j.push_back(Json{{"druh", d.druh}, {"moznosti", d.moznosti}});
        return j;
    }
    Json stav_okna() override {
        const auto k = kontext_appky();
        return Json{{"titulok", k.okno.titulok}, {"sirka", k.okno.sirka}, {"vyska", k.okno.vyska},
                    {"viditelne", true},         {"zamerane", true},      {"maximalizovane", false}};
    }
    void prepni_maximalizovanie() override {}
    void dialog_otvor(const pf::MoznostiDialogu& m, pf::OdpovedShellu o) override { dialog("otvor", m, o); }
    void dialog_uloz(const pf::MoznostiDialogu& m, pf::OdpovedShellu o) override { dialog("uloz", m, o); }
    Vysledok<void> otvor_url(const std::string&) override { return {}; }  // nothing is launched in tests

private:
    void dialog(const char* druh, const pf::MoznostiDialogu& m, const pf::OdpovedShellu& o) {
        Json filtre = Json::array();
        for (const auto& f : m.filtre) filtre.push_back(Json{{"name", f.nazov}, {"extensions", f.pripony}});
        Json moznosti{{"title", m.titulok},
                      {"multiple", m.viac},
                      {"directory", m.priecinok},
                      {"defaultPath", m.predvolena_cesta},
                      {"filters", filtre}};
        Json odpoved = nullptr;  // no answer set: the user cancelled
        {
            std::lock_guard z(m_);
            zaznamy_.push_back({druh, std::move(moznosti)});
            if (!odpovede_.empty()) {
                odpoved = std::move(odpovede_.front());
                odpovede_.pop_front();
            }
        }
        o(std::move(odpoved));
    }

    std::mutex m_;
    std::deque<Json> odpovede_;
    std::vector<ZaznamDialogu> zaznamy_;
};

HostitelTestu hostitel;

const KonfiguraciaAppky& konfiguracia() {
    static const KonfiguraciaAppky k = kontext_appky();
    return k;
}

// ---------------------------------------------------------------- the page's channel

// One call's answer on the channel, sent once, with the call's id. A call dropped without
// an answer is answered as the window answers it.
class OdpovedKanala {
public:
    OdpovedKanala(std::shared_ptr<OdosielacWs> odosielac, Json id) : odosielac_(std::move(odosielac)), id_(std::move(id)) {}
    ~OdpovedKanala() { odpovedz(Chyba{"no answer"}); }
    OdpovedKanala(const OdpovedKanala&) = delete;
    OdpovedKanala& operator=(const OdpovedKanala&) = delete;

    void odpovedz(Vysledok<Json> v) {
        if (hotova_.exchange(true)) return;
        Json o{{"id", id_}};
        Json obal = pf::odpoved_stranke(std::move(v));
        for (auto& [k, h] : obal.items()) o[k] = std::move(h);
        odosielac_->posli(zapis(o));
    }

private:
    std::shared_ptr<OdosielacWs> odosielac_;
    Json id_;
    std::atomic<bool> hotova_{false};
};

// Calls are delivered on the main loop, as the window delivers the page's calls there. A
// command that runs as a task is only started by its delivery, and it starts from the thread
// the call arrived on, as the window's does from the thread that receives it: a hop to the
// main loop first would cost every such command a wake-up the window doesn't pay.
template <class F>
auto doruc(bool uloha, F&& f) {
    return uloha ? f() : pf::na_hlavnom_vlakne(std::forward<F>(f));
}

// GET /kanal: the window's bridge over a WebSocket. The page sends {id, druh, meno,
// argumenty}, gets {id, ok, hodnota | chyba, druh} whenever the call ends (several may be in
// flight) and every event as {udalost, data}.
class KanalStranky : public KanalWs, public Odberatel, public std::enable_shared_from_this<KanalStranky> {
public:
    void otvoreny(std::shared_ptr<OdosielacWs> odosielac) override {
        odosielac_ = std::move(odosielac);
        prihlas(shared_from_this());
    }
    bool udalost(const std::string& meno, const std::string& data) override {
        // `data` is the back end's JSON text, as the window hands it to the page.
        // Sent by the channel's writer: the back end's thread goes on with its work (an
        // upload's event comes before its last round trip) instead of waiting for the socket.
        // Events close together share one message; an answer that follows takes the waiting
        // ones along ahead of itself (see RadSprav).
        return odosielac_->udalost("{\"udalost\":" + zapis(Json(meno)) + ",\"data\":" + data + "}");
    }
    void sprava(std::string text) override {
        Vysledok<Json> j = citaj_prisne(text);
        Json sprava = j.ok() ? std::move(j.hodnota()) : Json();
        Json id = sprava.is_object() && sprava.contains("id") ? sprava["id"] : Json();
        auto odpoved = std::make_shared<OdpovedKanala>(odosielac_, std::move(id));
        // Delivered as the window delivers them; the answer goes out when the call ends, from
        // whichever thread ends it.
        const bool uloha = sprava.is_object() && sprava.value("druh", Json()) == "prikaz" &&
                           sprava.value("meno", Json()).is_string() &&
                           prikaz_je_uloha(sprava["meno"].get<std::string>());
        doruc(uloha, [&] {
            pf::vybav_spravu_stranky(sprava, hostitel, konfiguracia(), vybav_prikaz,
                                     [odpoved](Vysledok<Json> v) { odpoved->odpovedz(std::move(v)); });
        });
    }

private:
    std::shared_ptr<OdosielacWs> odosielac_;
};

// ---------------------------------------------------------------- routes

Odpoved json_odpoved(int status, const Json& j) { return Odpoved{status, "application/json", zapis(j), {}}; }
Odpoved chyba_odpoved(const std::string& text) { return json_odpoved(400, Json(text)); }

Vysledok<Json> citaj_telo(const Poziadavka& p) {
    if (p.telo.empty()) return Json::object();
    return citaj_prisne(p.telo);
}

// A call delivered (see `doruc`) and its answer waited for.
Vysledok<Json> vybav_na_slucke(const std::function<bool(std::function<void(Vysledok<Json>)>)>& volanie,
                               const std::string& nenajdene, bool uloha = false) {
    auto slub = std::make_shared<std::promise<Vysledok<Json>>>();
    auto raz = std::make_shared<std::once_flag>();
    std::future<Vysledok<Json>> buduci = slub->get_future();
    auto vybav = [&] {
        return volanie([slub, raz](Vysledok<Json> v) { std::call_once(*raz, [&] { slub->set_value(std::move(v)); }); });
    };
    bool najdene = doruc(uloha, vybav);
    if (!najdene) return Chyba{nenajdene};
    return buduci.get();
}

Odpoved odpoved_z(const Vysledok<Json>& v) {
    if (v.ok()) return json_odpoved(200, v.hodnota());
    Odpoved o = chyba_odpoved(v.chyba());
    o.hlavicky["X-Tarvenida-Druh"] = nazov_druhu(v.chyba_hodnota().druh);
    return o;
}

Odpoved presun(const Json& telo) {
    if (!telo.is_object()) return chyba_odpoved("the body must be an object");
    std::vector<std::string> cesty;
    if (auto it = telo.find("paths"); it != telo.end()) {
        if (!it->is_array()) return chyba_odpoved("paths must be a list of strings");
        for (const Json& c : *it) {
            if (!c.is_string()) return chyba_odpoved("paths must be a list of strings");
            cesty.push_back(c.get<std::string>());
        }
    }
    bool odchod = telo.value("leave", false);
    double x = 0, y = 0;
    if (auto it = telo.find("position"); it != telo.end() && it->is_object()) {
        x = it->value("x", 0.0);
        y = it->value("y", 0.0);
    }
    using F = pf::FazaPresunu;
    rozposli(pf::kUdalostPresunu, zapis(pf::udalost_presunu(F::vstup, cesty, x, y)));
    rozposli(pf::kUdalostPresunu, zapis(pf::udalost_presunu(F::nad, cesty, x, y)));
    rozposli(pf::kUdalostPresunu, zapis(pf::udalost_presunu(odchod ? F::odchod : F::pustenie, cesty, x, y)));
    return json_odpoved(200, nullptr);
}

Vybavenie vybav(const Poziadavka& p) {
    const std::string& c = p.cesta;
    auto zacina = [&](const char* predpona) { return c.rfind(predpona, 0) == 0; };

    if (p.metoda == "GET" && c == "/events") return {std::nullopt, prihlas_prud(), nullptr};
    if (p.metoda == "GET" && c == "/kanal") return {std::nullopt, nullptr, std::make_shared<KanalStranky>()};
    if (p.metoda == "GET" && c == "/test/dialog") return {json_odpoved(200, hostitel.zaznamy()), nullptr};
    if (p.metoda == "GET" || p.metoda == "HEAD") {
        const pf::Zdroj* z = pf::najdi_zdroj(c);
        if (!z) return {Odpoved{404, "text/plain; charset=utf-8", "not found", {}}, nullptr};
        Vysledok<std::string> obsah = pf::rozbal(*z);
        if (!obsah.ok()) return {Odpoved{500, "text/plain; charset=utf-8", obsah.chyba(), {}}, nullptr};
        Odpoved o{200, std::string(pf::typ_obsahu(z->kluc)), std::move(obsah.hodnota()), {}};
        o.hlavicky["Content-Security-Policy"] = pf::politika_obsahu("'self'");
        o.hlavicky["X-Content-Type-Options"] = "nosniff";
        if (p.metoda == "HEAD") o.telo.clear();
        return {o, nullptr};
    }
    if (p.metoda != "POST") return {Odpoved{405, "text/plain; charset=utf-8", "method not allowed", {}}, nullptr};

    Vysledok<Json> telo = citaj_telo(p);
    if (!telo.ok()) return {chyba_odpoved("invalid JSON body: " + telo.chyba()), nullptr};

    if (zacina("/invoke/")) {
        std::string meno = c.substr(std::strlen("/invoke/"));
        Json argumenty = std::move(telo.hodnota());
        auto v = vybav_na_slucke(
            [&](std::function<void(Vysledok<Json>)> o) { return vybav_prikaz(meno, argumenty, std::move(o)); },
            nenajdeny_prikaz(meno), prikaz_je_uloha(meno));
        return {odpoved_z(v), nullptr};
    }
    if (zacina("/shell/")) {
        std::string meno = c.substr(std::strlen("/shell/"));
        const Json& argumenty = telo.hodnota();
        auto v = vybav_na_slucke(
            [&](std::function<void(Vysledok<Json>)> o) {
                pf::vybav_volanie_shellu(hostitel, konfiguracia(), meno, argumenty, std::move(o));
                return true;
            },
            "");
        return {odpoved_z(v), nullptr};
    }
    if (c == "/test/dialog") {
        hostitel.pridaj_odpoved(std::move(telo.hodnota()));
        return {json_odpoved(200, nullptr), nullptr};
    }
    if (c == "/test/drop") return {presun(telo.hodnota()), nullptr};
    if (c == "/test/udalost") {
        const Json& t = telo.hodnota();
        if (!t.is_object() || !t.contains("meno") || !t["meno"].is_string())
            return {chyba_odpoved("the body needs meno and data"), nullptr};
        posli_udalost(t["meno"].get<std::string>(), t.value("data", Json(nullptr)));
        return {json_odpoved(200, nullptr), nullptr};
    }
    return {Odpoved{404, "text/plain; charset=utf-8", "not found", {}}, nullptr};
}

int citaj_port(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char* koniec = nullptr;
            long v = std::strtol(argv[i + 1], &koniec, 10);
            if (!koniec || *koniec || v < 0 || v > 65535) {
                std::fprintf(stderr, "tarvenida-testhost: invalid --port %s\n", argv[i + 1]);
                std::exit(2);
            }
            return int(v);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    zvys_limit_deskriptorov();
    int port = citaj_port(argc, argv);
    if (const char* trezor = std::getenv("TARVENIDA_TEST_TREZOR"); trezor && *trezor)
        pf::nastav_klucenku(pf::suborova_klucenka(trezor));

    spravuj_stav(std::make_unique<Stav>());
    nastav_prijimac_udalosti(rozposli);

    auto server = Server::otvor(uint16_t(port), vybav);
    if (!server.ok()) {
        std::fprintf(stderr, "tarvenida-testhost: cannot listen on 127.0.0.1:%d: %s\n", port, server.chyba().c_str());
        return 1;
    }

    GMainLoop* slucka = g_main_loop_new(nullptr, FALSE);
    auto koniec = [](gpointer s) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(s));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, koniec, slucka);
    g_unix_signal_add(SIGINT, koniec, slucka);
    // Set-up runs on the loop, then the port is announced: from then on everything works.
    struct Start {
        Server* server;
    };
    static Start start{server.hodnota().get()};
    g_idle_add(
        [](gpointer) -> gboolean {
            nastav_appku();
            if (const char* n = std::getenv("TARVENIDA_TEST_NASTROJE"); n && std::strcmp(n, "nahradnik") == 0)
                zaregistruj_nahradnika();
            if (const char* ms = std::getenv("TARVENIDA_TEST_POVOLENIE_MS"); ms && *ms)
                nastav_limit_povolenia(std::chrono::milliseconds(std::strtoll(ms, nullptr, 10)));
            start.server->spusti();
            std::printf("PORT=%u\n", unsigned(start.server->port()));
            std::fflush(stdout);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    g_main_loop_run(slucka);
    g_main_loop_unref(slucka);
    uprac_pri_konci();
    std::fflush(stdout);
    // Connection threads may still be inside the back end: end without unwinding them.
    std::_Exit(0);
}
