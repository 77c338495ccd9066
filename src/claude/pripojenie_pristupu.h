// The connection a Claude tool call works on under one access rule.
//
// `otvor_pripojenie_pristupu` reuses an open connection with the rule's login (one the user
// opened in the window first, then the lowest id) or opens one with the password stored for
// the rule's profile and registers it as opened for Claude (the keep-alive closes such a
// connection after 300 s idle and drops it from the table). It then holds that connection's
// lock until the context is dropped, so the user's own operations on it wait for the tool
// and the tool waits for them.
//
// Every tool that touches the server works through the context: `zoznam_pod_korenom` (listings
// cached for the call), `prejdi_cestu_bez_odkazov` (the walk below the root that never follows
// a link on the server) and `zamok_pristupu` (the user's locks under the rule).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "claude/akcia.h"
#include "claude/pristup.h"
#include "spojenia/spojenie.h"
#include "udaje/zamky.h"
#include "zaklad/chyba.h"
#include "zaklad/polozka.h"

namespace tarvenida {

struct Stav;

// What a tool body gets besides the rule and its arguments: the application state and the
// one reporting callable of the call (progress record, bridge progress line, live event).
struct ProstredieNastroja {
    Stav& stav;
    OznamAkcie hlas;
};

// The user's locks now: those held in memory and those in zamky.json, sorted, no repeats.
std::vector<std::string> snimka_zamkov();

// How often one upload step ran and how long it took, in whole milliseconds.
struct StatistikaKroku {
    uint64_t pocet = 0;
    uint64_t sucet_ms = 0;
    uint64_t max_ms = 0;
};

// The working context of one tool call on a server.
struct PripojeniePristupu {
    Akcia akcia;                           // the call's record; the uploads move its counters
    std::vector<std::string> kluce_zamkov;  // the lock snapshot taken when the context was made
    Cas cas_priebehu;                      // when the context was made (last progress report)
    const Pristup& pravidlo;               // the caller's rule; outlives the context
    std::string koren;                     // the rule's root in its normal form
    std::shared_ptr<Spojenie> zdielane_spojenie;
    std::unique_lock<std::mutex> drzany_zamok;  // on zdielane_spojenie; released first
    std::map<std::string, std::vector<Polozka>> zoznamy;  // listing cache by `rel`
    PamatMiest miesta;  // where the locks' paths and the root lead, asked once per call
    OznamAkcie oznam_priebehu;
    std::map<std::string, StatistikaKroku> casy_krokov;  // the uploads' steps, by step name
    std::vector<JsonMapa> pomale_kroky;                  // steps of 2 s or more, at most 50
    std::set<std::string> vlastne_subory;  // `rel` of every file the call uploads: no temporary name lands on one
    // `rel` of every temporary name the call has chosen: no two files of the call share one,
    // even where shortened long names agree and the clock gives the same number.
    std::set<std::string> docasne_mena;
    // `rel` of the folders where a direct write failed: the call writes no other file there directly.
    std::set<std::string> bez_priameho_zapisu;
    // A dry run's listings that failed, by `rel`, each as the refusal of what it holds: asked
    // once per call, never once per file below it.
    std::map<std::string, Chyba> neoverene_zoznamy;

    PripojeniePristupu(const Pristup& p, std::string k) : pravidlo(p), koren(std::move(k)) {}
    Spojenie& spojenie() { return *zdielane_spojenie; }
};

// Reuses or opens the rule's connection and takes its lock. Errors: "heslo pripojenia nie je
// v kľúčenke — používateľ ho musí uložiť v appke Tarvenida", the root's refusal, or the
// connection's own error text (nothing is registered then).
Vysledok<std::unique_ptr<PripojeniePristupu>> otvor_pripojenie_pristupu(ProstredieNastroja& env,
                                                                       const Pristup& pravidlo, const Akcia& akcia);

// The folder at `rel`, listed once per call (a failure is not cached).
Vysledok<const std::vector<Polozka>*> zoznam_pod_korenom(PripojeniePristupu& pp, const std::string& rel);

// The user's lock check for an operation on `rel` under the rule (scope: the rule's host), on
// the paths as written.
Vysledok<void> zamok_pristupu(const Pristup& pravidlo, const std::vector<std::string>& kluce, const Ukon& ukon,
                              const std::string& rel);
// The same with the context's lock snapshot, and also on the places the paths reach on the
// server: the locks' paths and the root are asked of the connection (once per call), the
// rest below the root is appended as written, since the tools never pass a link below it.
Vysledok<void> zamok_pristupu(PripojeniePristupu& pp, const Ukon& ukon, const std::string& rel);

// Walks `rel` below the root, one cached listing per folder: the entry of its last component
// (the root stands as a nameless folder), nothing when some component does not exist, or the
// refusal when a component is a symbolic link ("{} je symbolický odkaz — …") or a file on the
// way ("{} nie je priečinok"). An error listing the root itself is given as it is.
Vysledok<std::optional<Polozka>> prejdi_cestu_bez_odkazov(PripojeniePristupu& pp, const std::string& rel);

}  // namespace tarvenida
