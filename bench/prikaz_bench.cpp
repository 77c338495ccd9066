// The back end as the open application runs it, for the bench scripts: one long-lived
// process (the libraries loaded and the state set up, as in the running application) that
// takes jobs on its standard input, one per line (tab-separated):
//
//   PROTOCOL  PORT  USER  PASSWORD  COMMAND  JSON_ARGS
//
// and for each connects ("pripoj"), runs COMMAND through the dispatcher with the new
// connection's id added to JSON_ARGS, serialises the result as the page would receive it,
// and disconnects ("odpoj"). It answers one line per job:
//
//   ok  SECONDS  PEAK_MIB  SUMMARY      (SUMMARY: the elements of an array result, or the result)
//   chyba  TEXT
//
// SECONDS covers the login, the command and the logout; PEAK_MIB is the highest resident
// memory during the job above the level before it. SSL_CERT_FILE names the FTPS server's
// certificate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "appka/lib.h"
#include "zaklad/udalosti.h"
#include "riadok_ulohy.h"
#include "pomocky.h"
#include "spojenia/spojenie.h"

using namespace tarvenida;
using tarvenida::bench::jeden_riadok;
using tarvenida::test::kib_zo_stavu;
using tarvenida::test::prikaz;
using tarvenida::test::prikaz_ako_odpovedal;

namespace {

std::string vykonaj(const std::vector<std::string>& p) {
    auto argumenty = citaj_prisne(p[5]);
    if (!argumenty.ok() || !argumenty->is_object()) return "chyba\tJSON_ARGS: not a JSON object";
    Json a = std::move(*argumenty);

    // The peak is counted from here: /proc/self/clear_refs "5" resets it to the present level.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long na_zaciatku = kib_zo_stavu("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();

    Json profil = {{"protokol", p[0]}, {"host", "127.0.0.1"}, {"port", std::atoi(p[1].c_str())}, {"pouzivatel", p[2]},
                   {"heslo", p[3]}};
    auto spojenie = prikaz("pripoj", {{"p", profil}});
    if (!spojenie.ok()) return "chyba\tpripoj: " + jeden_riadok(spojenie.chyba());
    const uint32_t id = (*spojenie)["id"].get<uint32_t>();
    a["id"] = id;
    std::string text, chyba;
    bool pole = false;
    {
        auto v = prikaz_ako_odpovedal(p[4], std::move(a));
        if (v.ok()) {
            text = zapis(*v);  // what goes to the page
            pole = v->is_array() || hotovy_text(*v);
        } else {
            chyba = v.chyba();
        }
    }  // the result is gone once the page has it
    (void)prikaz("odpoj", {{"id", id}});

    const double sekundy = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double mib = (kib_zo_stavu("VmHWM:") - na_zaciatku) / 1024.0;
    if (!chyba.empty()) return "chyba\t" + p[4] + ": " + jeden_riadok(chyba);
    // The summary is read from the text the page got, after the job's time and memory.
    std::string zhrnutie;
    if (pole) {
        auto precitane = citaj_prisne(text);
        if (!precitane.ok() || !precitane->is_array()) return "chyba\t" + p[4] + ": the page would get no JSON array";
        zhrnutie = std::to_string(precitane->size());
    } else {
        zhrnutie = jeden_riadok(std::move(text));
    }
    char b[64];
    std::snprintf(b, sizeof b, "ok\t%.4f\t%.1f\t", sekundy, mib);
    return b + zhrnutie;
}

}  // namespace

int main() {
    spravuj_stav(std::make_unique<Stav>());
    nastav_prijimac_udalosti([](const std::string&, const std::string&) {});
    Casovanie c = casovanie();
    c.odstup = Trvanie::zero();
    nastav_casovanie(c);

    bench::obsluhuj_ulohy(6, vykonaj);
    return 0;
}
