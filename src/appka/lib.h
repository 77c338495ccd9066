// Application core: the managed state, events, tasks, the command dispatcher, set-up and exit.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "spojenia/spojenie.h"

namespace tarvenida {

using HlasenieStavu = std::function<void(uint32_t, const ZmenaSpojenia&)>;

// The application state: exactly one for the whole run.
struct Stav {
    std::mutex spojenia_zamok;
    std::map<uint32_t, OtvoreneSpojenie> spojenia;

    // Set once by set-up; read without a lock afterwards.
    void nastav_hlasenie(HlasenieStavu h);
    const HlasenieStavu* hlasenie_stavu() const;

    std::atomic<uint32_t> posledne_id{0};
    uint32_t nove_id() { return posledne_id.fetch_add(1) + 1; }

private:
    std::once_flag hlasenie_raz_;
    HlasenieStavu hlasenie_;
    std::atomic<bool> hlasenie_nastavene_{false};
};

// The managed-state store: one Stav, registered once; a lookup before that stops the process.
void spravuj_stav(std::unique_ptr<Stav> s);
Stav& stav();

// Events to every page. The shell (or the test host) installs the receiver.
using PrijimacUdalosti = std::function<void(const std::string& meno, const std::string& data)>;
void nastav_prijimac_udalosti(PrijimacUdalosti p);
void posli_udalost(const std::string& meno, const Json& data);

// A detached task: nobody waits for it; an exception inside it is swallowed.
void spusti_ulohu(std::function<void()> uloha);

// ---- command arguments ----
struct ChybaArgumentu {
    std::string dovod;  // filled into "invalid args `{}` for command `{}`: {}" by the dispatcher
};
// A value of the wrong type: the reason the JSON reader gives.
struct NespravnyTyp {
    std::string dovod;
};
std::string popis_hodnoty(const Json& j);
[[noreturn]] void nespravny_typ(const Json& j, std::string_view ocakavane);

// Reads one argument value of type T; records specialise it beside their definition.
template <class T>
struct CitacArgumentu;

template <>
struct CitacArgumentu<std::string> {
    static std::string citaj(const Json& j);
};
template <>
struct CitacArgumentu<bool> {
    static bool citaj(const Json& j);
};
template <>
struct CitacArgumentu<uint16_t> {
    static uint16_t citaj(const Json& j);
};
template <>
struct CitacArgumentu<uint32_t> {
    static uint32_t citaj(const Json& j);
};
template <>
struct CitacArgumentu<uint64_t> {
    static uint64_t citaj(const Json& j);
};
template <>
struct CitacArgumentu<std::vector<std::string>> {
    static std::vector<std::string> citaj(const Json& j);
};

// Path arguments (`cesta`, `stara`, `nova`, `ciel`, `zdroje`, `cesty`, `lokalna`,
// `vzdialena`) holding a NUL byte are refused for every command before its body runs: the
// lock check would see the whole text while the system call or the server stops at the NUL.
inline constexpr std::string_view kCestaSNul = "Cesta obsahuje nulový znak (NUL) — takú cestu nepoužijem.";
bool je_kluc_cesty(std::string_view kluc);
void over_cestu(const char* kluc, const std::string& hodnota);
void over_cestu(const char* kluc, const std::vector<std::string>& hodnoty);

class Argumenty {
public:
    Argumenty(std::string prikaz, Json obj) : prikaz_(std::move(prikaz)), obj_(std::move(obj)) {}

    template <class T>
    T povinny(const char* kluc) {
        const Json* v = najdi(kluc);
        if (!v) throw zlyhanie(kluc, "command " + prikaz_ + " missing required key " + kluc);
        return citaj<T>(kluc, *v);
    }
    template <class T>
    std::optional<T> volitelny(const char* kluc) {
        const Json* v = najdi(kluc);
        if (!v || v->is_null()) return std::nullopt;
        return citaj<T>(kluc, *v);
    }
    const std::string& prikaz() const { return prikaz_; }

private:
    std::string prikaz_;
    Json obj_;

    const Json* najdi(const char* kluc) const;
    ChybaArgumentu zlyhanie(const char* kluc, const std::string& dovod) const;
    template <class T>
    T citaj(const char* kluc, const Json& v) {
        T hodnota = [&] {
            try {
                return CitacArgumentu<T>::citaj(v);
            } catch (const NespravnyTyp& e) {
                throw zlyhanie(kluc, e.dovod);
            } catch (const Json::exception& e) {
                throw zlyhanie(kluc, e.what());
            }
        }();
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>)
            over_cestu(kluc, hodnota);
        return hodnota;
    }
};


// ---- the dispatcher ----
using Odpovedac = std::function<void(Vysledok<Json>)>;
using TeloPrikazu = std::function<Vysledok<Json>(Argumenty&)>;

class TabulkaPrikazov {
public:
    // Only the 47 names of the command interface may get a body.
    void pridaj(std::string_view meno, TeloPrikazu telo);
    struct Prikaz {
        bool asynchronny;
        TeloPrikazu telo;
    };
    const Prikaz* najdi(std::string_view meno) const;

private:
    std::map<std::string, Prikaz, std::less<>> prikazy_;
};

// True when `meno` is a command of the table (the call is then answered, now or later);
// false otherwise, without answering: the shell replies "Command {} not found".
bool vybav_prikaz(const std::string& meno, Json argumenty, Odpovedac odpovedac);
std::string nenajdeny_prikaz(const std::string& meno);

// ---- set-up and exit ----
void ohlas_zmenu_spojenia(uint32_t id, const ZmenaSpojenia& zmena);
Json udalost_spojenia(uint32_t id, const ZmenaSpojenia& zmena);
void nastav_appku();
void uprac_pri_konci();

// Builds and runs the window application; never returns.
[[noreturn]] void spusti_appku();

}  // namespace tarvenida
