// Claude's folder upload (`ftp_nahraj_balik`) as the open application runs it, for
// bench/nahravanie.sh: one long-lived process with the application's state and the tool runner
// called as the bridge calls it (one call per job). It takes
// jobs on its standard input, one per line (tab-separated):
//
//   PROTOCOL  PORT  USER  PASSWORD  REMOTE_ROOT  LOCAL_FOLDER  REMOTE_FOLDER  DRY_RUN
//
// and for each stores a profile with the password and a writing access rule rooted at
// REMOTE_ROOT (untimed), closes every open connection (so the login is part of the job, as it
// is for the peers), then times one `ftp_nahraj_balik` call of LOCAL_FOLDER to REMOTE_FOLDER,
// a dry run when DRY_RUN is 1. It answers one line per job:
//
//   ok  SECONDS  PEAK_MIB  UPLOADED_FILES  BYTES     (a dry run: the files it would upload, 0)
//   chyba  TEXT
//
// PEAK_MIB is the highest resident memory during the call above the level before it. The
// keychain is a file in HOME (the test host's vault), so no desktop keyring is needed;
// SSL_CERT_FILE names the FTPS server's certificate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "appka/lib.h"
#include "zaklad/udalosti.h"
#include "riadok_ulohy.h"
#include "claude/nastroj.h"
#include "claude/spustac.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "spojenia/spojenie.h"
#include "udaje/profily.h"

using namespace tarvenida;
using tarvenida::bench::jeden_riadok;
using tarvenida::test::kib_zo_stavu;
using tarvenida::test::prikaz;

namespace {

void odpoj_vsetko() {
    std::vector<uint32_t> ids;
    {
        std::lock_guard l(stav().spojenia_zamok);
        for (const auto& [id, _] : stav().spojenia) ids.push_back(id);
    }
    for (uint32_t id : ids) (void)prikaz("odpoj", {{"id", id}});
}

std::string vykonaj(const std::vector<std::string>& p) {
    const std::string& protokol = p[0];
    const std::string id = "bench-" + protokol;
    Json profil = {{"id", id},          {"nazov", "Bench " + protokol}, {"kategoria", ""},
                   {"protokol", protokol}, {"host", "127.0.0.1"},       {"port", std::atoi(p[1].c_str())},
                   {"pouzivatel", p[2]}, {"cesta", ""},                 {"lokalna_cesta", ""}};
    if (auto v = prikaz("profily_uloz", {{"profil", profil}, {"heslo", p[3]}}); !v.ok())
        return "chyba\tprofily_uloz: " + jeden_riadok(v.chyba());
    Json pristup = {{"profil_id", id}, {"nazov", ""},      {"protokol", ""},       {"host", ""},
                    {"port", 0},       {"pouzivatel", ""}, {"zapis", true},        {"chranene", Json::array()},
                    {"tajne", Json::array()}, {"cistitelne", Json::array()}, {"cistenie", false},
                    {"lokalny_koren", ""}, {"zapnuty", true}, {"zmenene", ""}, {"koren", p[4]}};
    if (auto v = prikaz("claude_uloz", {{"pristup", pristup}}); !v.ok())
        return "chyba\tclaude_uloz: " + jeden_riadok(v.chyba());
    odpoj_vsetko();

    KontextNastroja kontext;
    kontext.oznam_akcie = [](const Akcia&) {};
    kontext.povolenie = [](const Ziadost&) { return true; };
    const bool skusobne = p[7] == "1";
    const JsonMapa argumenty = {
        {"profil", id}, {"lokalny_priecinok", p[5]}, {"vzdialeny_priecinok", p[6]}, {"skusobne", skusobne}};

    // The peak is counted from here: /proc/self/clear_refs "5" resets it to the present level.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long na_zaciatku = kib_zo_stavu("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    VysledokNastroja v = vykonaj_nastroj("ftp_nahraj_balik", argumenty, kontext);
    const double sekundy = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double mib = (kib_zo_stavu("VmHWM:") - na_zaciatku) / 1024.0;
    std::cerr << "nahravanie_bench: " << protokol << " " << sekundy << " s: " << v.text.substr(0, 4000) << "\n";

    if (!v.ok) return "chyba\t" + jeden_riadok(v.text.substr(0, 2000));
    auto r = citaj_prisne(v.text);
    if (!r.ok() || !r->is_object()) return "chyba\tthe report is not a JSON object";
    char b[128];
    if (skusobne) {
        // Every target seen and judged: a skip or an unchecked server is no dry run to time.
        const auto& preskocene = (*r)["preskocene"];
        if (r->contains("server_neovereny") || !preskocene.is_array() || !preskocene.empty())
            return "chyba\t" + jeden_riadok(v.text.substr(0, 2000));
        std::snprintf(b, sizeof b, "ok\t%.4f\t%.1f\t%llu\t0", sekundy, mib,
                      static_cast<unsigned long long>((*r)["nahralo_by_sa"].get<uint64_t>()));
        return b;
    }
    const auto& chyby = (*r)["chyby"];
    if (!chyby.is_array() || !chyby.empty()) return "chyba\t" + jeden_riadok(zapis(chyby).substr(0, 2000));
    std::snprintf(b, sizeof b, "ok\t%.4f\t%.1f\t%llu\t%llu", sekundy, mib,
                  static_cast<unsigned long long>((*r)["nahrane"].get<uint64_t>()),
                  static_cast<unsigned long long>((*r)["bajtov"].get<uint64_t>()));
    return b;
}

}  // namespace

int main() {
    const char* domov = std::getenv("HOME");
    if (!domov || !*domov) {
        std::fputs("nahravanie_bench: HOME must be set (the keychain file lives there)\n", stderr);
        return 2;
    }
    platforma::nastav_klucenku(platforma::suborova_klucenka(std::string(domov) + "/trezor.json"));
    spravuj_stav(std::make_unique<Stav>());
    nastav_prijimac_udalosti([](const std::string&, const std::string&) {});
    zaregistruj_profily();
    // One connection per job to the same server: the spacing between attempts is no part of
    // the upload.
    Casovanie c = casovanie();
    c.odstup = Trvanie::zero();
    nastav_casovanie(c);

    bench::obsluhuj_ulohy(8, vykonaj);
    odpoj_vsetko();
    return 0;
}
