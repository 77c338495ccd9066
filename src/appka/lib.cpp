#include "appka/lib.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <shared_mutex>
#include <thread>

#include "claude/dennik.h"
#include "udaje/lokal.h"
#include "claude/most.h"
#include "claude/nahravanie.h"
#include "claude/nastroj.h"
#include "claude/spustac.h"
#include "claude/okno.h"
#include "udaje/narimo.h"
#include "platforma/shell.h"
#include "udaje/povolene.h"
#include "udaje/profily.h"
#include "protokoly/sftp/sftp.h"
#include "spojenia/spojenie.h"
#include "udaje/zaloha.h"
#include "udaje/zamky.h"
#include "spojenia/vzdialene.h"
#include "spojenia/prenos.h"

namespace tarvenida {

std::string os_chyba(int cislo) {
    char buf[256];
    const char* popis = strerror_r(cislo, buf, sizeof buf);
    return std::string(popis) + " (os error " + std::to_string(cislo) + ")";
}

// ---------------------------------------------------------------- state

void Stav::nastav_hlasenie(HlasenieStavu h) {
    std::call_once(hlasenie_raz_, [&] {
        hlasenie_ = std::move(h);
        hlasenie_nastavene_.store(true, std::memory_order_release);
    });
}

const HlasenieStavu* Stav::hlasenie_stavu() const {
    return hlasenie_nastavene_.load(std::memory_order_acquire) ? &hlasenie_ : nullptr;
}

namespace {
// The state lives until the process ends and is never destroyed: tearing down open sessions
// from a static destructor would run after OpenSSL and libssh have shut down.
std::atomic<Stav*> spravovany_stav{nullptr};
std::once_flag stav_raz;
}  // namespace

void spravuj_stav(std::unique_ptr<Stav> s) {
    std::call_once(stav_raz, [&] { spravovany_stav.store(s.release()); });
}

Stav& stav() {
    Stav* s = spravovany_stav.load();
    if (!s) {
        std::fprintf(stderr, "state() called before manage() for tarvenida_lib::Stav\n");
        std::abort();
    }
    return *s;
}

// ---------------------------------------------------------------- events and tasks

namespace {
std::shared_mutex prijimac_zamok;
PrijimacUdalosti prijimac;
}  // namespace

void nastav_prijimac_udalosti(PrijimacUdalosti p) {
    std::unique_lock z(prijimac_zamok);
    prijimac = std::move(p);
}

void posli_udalost(const std::string& meno, const Json& data) {
    std::shared_lock z(prijimac_zamok);
    if (prijimac) prijimac(meno, zapis(data));
}

void spusti_ulohu(std::function<void()> uloha) {
    std::thread([u = std::move(uloha)] {
        try {
            u();
        } catch (...) {
        }
    }).detach();
}

// ---------------------------------------------------------------- arguments

std::string popis_hodnoty(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case Json::value_t::string: return "string " + zapis(j);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

void nespravny_typ(const Json& j, std::string_view ocakavane) {
    throw NespravnyTyp{"invalid type: " + popis_hodnoty(j) + ", expected " + std::string(ocakavane)};
}

std::string CitacArgumentu<std::string>::citaj(const Json& j) {
    if (!j.is_string()) nespravny_typ(j, "a string");
    return j.get<std::string>();
}

bool CitacArgumentu<bool>::citaj(const Json& j) {
    if (!j.is_boolean()) nespravny_typ(j, "a boolean");
    return j.get<bool>();
}

namespace {
template <class T>
T citaj_bez_znamienka(const Json& j, const char* meno) {
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<int64_t>() >= 0)) {
        uint64_t v = j.get<uint64_t>();
        if (v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
        throw NespravnyTyp{"invalid value: integer `" + j.dump() + "`, expected " + meno};
    }
    if (j.is_number_integer())  // negative
        throw NespravnyTyp{"invalid value: integer `" + j.dump() + "`, expected " + meno};
    nespravny_typ(j, meno);
}
}  // namespace

uint16_t CitacArgumentu<uint16_t>::citaj(const Json& j) { return citaj_bez_znamienka<uint16_t>(j, "u16"); }
uint32_t CitacArgumentu<uint32_t>::citaj(const Json& j) { return citaj_bez_znamienka<uint32_t>(j, "u32"); }
uint64_t CitacArgumentu<uint64_t>::citaj(const Json& j) { return citaj_bez_znamienka<uint64_t>(j, "u64"); }

std::vector<std::string> CitacArgumentu<std::vector<std::string>>::citaj(const Json& j) {
    if (!j.is_array()) nespravny_typ(j, "a sequence");
    std::vector<std::string> v;
    v.reserve(j.size());
    for (const auto& prvok : j) v.push_back(CitacArgumentu<std::string>::citaj(prvok));
    return v;
}

const Json* Argumenty::najdi(const char* kluc) const {
    if (!obj_.is_object()) return nullptr;
    auto it = obj_.find(kluc);
    return it == obj_.end() ? nullptr : &*it;
}

ChybaArgumentu Argumenty::zlyhanie(const char* kluc, const std::string& dovod) const {
    return ChybaArgumentu{"invalid args `" + std::string(kluc) + "` for command `" + prikaz_ + "`: " + dovod};
}

// ---------------------------------------------------------------- dispatcher

namespace {

// The command interface: every name, and whether its body runs as a task.
struct Meno {
    const char* meno;
    bool asynchronny;
};
constexpr Meno kPrikazy[] = {
    {"lokal_domov", false}, {"lokal_rezim", false}, {"lokal_povol", false}, {"lokal_odober", false},
    {"lokal_zoznam", false}, {"lokal_strom", false}, {"lokal_velkost", false}, {"lokal_info", false},
    {"lokal_spoj", false}, {"lokal_nadradeny", false}, {"lokal_zmaz", false}, {"lokal_premenuj", false},
    {"lokal_novy_priecinok", false}, {"lokal_importuj", false}, {"lokal_zdielaj", false},
    {"ladenie_scenar", false}, {"sftp_zabudni_server", false}, {"profily_nacitaj", false},
    {"profily_uloz", false}, {"profily_zmaz", false}, {"zaloha_vytvor", false}, {"zaloha_ma_hesla", false},
    {"zaloha_obnov", false}, {"narimo_stav", false}, {"narimo_odpoj", false}, {"narimo_paruj", true},
    {"narimo_sync", true}, {"narimo_nahraj", true}, {"pripoj", true}, {"odpoj", true},
    {"vzdialene_zoznam", true}, {"vzdialene_strom", true}, {"vzdialene_novy_priecinok", true},
    {"vzdialene_zmaz", true}, {"vzdialene_premenuj", true}, {"vzdialene_velkost", true}, {"stiahni", true},
    {"nahraj", true}, {"zamky_nacitaj", false}, {"zamky_uloz", false}, {"claude_stav", false},
    {"claude_uloz", false}, {"claude_vypni", false}, {"claude_pytat", false}, {"claude_dennik", false},
    {"claude_dennik_vymaz", false}, {"claude_povolenie", false},
};
static_assert(std::size(kPrikazy) == 47);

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

// Sync bodies run one at a time, whichever thread delivers them.
std::recursive_mutex synchronne_prikazy;

}  // namespace

void TabulkaPrikazov::pridaj(std::string_view meno, TeloPrikazu telo) {
    for (const auto& m : kPrikazy) {
        if (meno == m.meno) {
            prikazy_[std::string(meno)] = Prikaz{m.asynchronny, std::move(telo)};
            return;
        }
    }
    std::fprintf(stderr, "príkaz %.*s nie je v rozhraní\n", int(meno.size()), meno.data());
    std::abort();
}

const TabulkaPrikazov::Prikaz* TabulkaPrikazov::najdi(std::string_view meno) const {
    auto it = prikazy_.find(meno);
    return it == prikazy_.end() ? nullptr : &it->second;
}

std::string nenajdeny_prikaz(const std::string& meno) { return "Command " + meno + " not found"; }

bool vybav_prikaz(const std::string& meno, Json argumenty, Odpovedac odpovedac) {
    const TabulkaPrikazov::Prikaz* p = tabulka().najdi(meno);
    if (!p) return false;
    if (!p->asynchronny) {
        std::lock_guard z(synchronne_prikazy);
        odpovedac(spusti_telo(*p, meno, argumenty));
        return true;
    }
    spusti_ulohu([p, meno, argumenty = std::move(argumenty), odpovedac = std::move(odpovedac)] {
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
    Stav& s = stav();
    s.nastav_hlasenie(ohlas_zmenu_spojenia);
    spusti_udrziavanie();
    // The bridge for Claude Code; the application works on whether or not it starts.
    zaregistruj_spustac();
    zaregistruj_nahravanie();
    spusti_ulohu([] { spusti_most(nastroj_z_mostu(posli_udalost, platforma::ziadaj_pozornost)); });
}

void uprac_pri_konci() {
    auto [socket, info] = cesty_mostu();
    std::ifstream in(info, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    auto it = j.find("pid");
    if (it == j.end() || !(it->is_number_unsigned() || it->is_number_integer())) return;
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() < 0) return;
    if (it->get<uint64_t>() != static_cast<uint64_t>(getpid())) return;
    std::error_code ec;
    std::filesystem::remove(socket, ec);
    std::filesystem::remove(info, ec);
}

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
