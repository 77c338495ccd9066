// Claude's single-file upload (`ftp_nahraj`) with many mounts stacked on one folder, for
// bench/pripojenia.sh: where a file lies is told by the mount table, which the kernel writes in a
// time that grows with the square of a stack's depth, so the table must not be read per call.
// One process standing for the open application, in a mount namespace of its own (the stacked
// mounts are seen by nothing else and go with it). Arguments:
//
//   PROTOCOL  PORT  USER  PASSWORD  REMOTE_ROOT  LOCAL_FOLDER  MOUNTS  CALLS  ROUNDS  MEASUREMENT  WITHOUT
//
// Each round times CALLS uploads of one 4 KiB file on an open connection with no mounts of its
// own and CALLS with MOUNTS tmpfs mounts stacked on one folder beside the file, alternating which
// goes first; one untimed call after the mounts are made takes the table's one reading after the
// change (its time goes to standard error). It prints one result line per round and side in the
// form of bench/meranie.bash, both of MEASUREMENT: "Tarvenida" the side with the mounts, WITHOUT
// (a peer's name) the other.
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "appka/lib.h"
#include "claude/nastroj.h"
#include "claude/spustac.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "spojenia/spojenie.h"
#include "udaje/profily.h"
#include "zaklad/udalosti.h"

using namespace tarvenida;
using tarvenida::test::prikaz;
namespace fs = std::filesystem;

namespace {

int zle(const std::string& text) {
    std::cerr << "pripojenia_bench: " << text << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 12) return zle("11 arguments expected");
    const std::vector<std::string> p(argv + 1, argv + argc);
    const int pripojeni = std::atoi(p[6].c_str()), volani = std::atoi(p[7].c_str()), kol = std::atoi(p[8].c_str());
    // Before any thread: the whole process in a namespace of its own, nothing passed on to others.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return zle(std::string("private mount namespace: ") + std::strerror(errno));
    const char* domov = std::getenv("HOME");
    if (!domov || !*domov) return zle("HOME must be set (the keychain file lives there)");
    platforma::nastav_klucenku(platforma::suborova_klucenka(std::string(domov) + "/trezor.json"));
    spravuj_stav(std::make_unique<Stav>());
    nastav_prijimac_udalosti([](const std::string&, const std::string&) {});
    zaregistruj_profily();

    const fs::path lokalny = p[5], subor = lokalny / "index.html", stoh = lokalny / "stoh";
    fs::create_directories(stoh);
    std::ofstream(subor) << std::string(4096, 'x');
    const std::string id = "bench-pripojenia";
    Json profil = {{"id", id},          {"nazov", "Bench"},   {"kategoria", ""}, {"protokol", p[0]},
                   {"host", "127.0.0.1"}, {"port", std::atoi(p[1].c_str())}, {"pouzivatel", p[2]},
                   {"cesta", ""},       {"lokalna_cesta", ""}};
    if (auto v = prikaz("profily_uloz", {{"profil", profil}, {"heslo", p[3]}}); !v.ok())
        return zle("profily_uloz: " + v.chyba());
    Json pristup = {{"profil_id", id},  {"nazov", ""},         {"protokol", ""},         {"host", ""},
                    {"port", 0},        {"pouzivatel", ""},    {"zapis", true},          {"chranene", Json::array()},
                    {"tajne", Json::array()}, {"cistitelne", Json::array()}, {"cistenie", false},
                    {"lokalny_koren", ""}, {"zapnuty", true},  {"zmenene", ""},          {"koren", p[4]}};
    if (auto v = prikaz("claude_uloz", {{"pristup", pristup}}); !v.ok()) return zle("claude_uloz: " + v.chyba());

    KontextNastroja kontext;
    kontext.oznam_akcie = [](const Akcia&) {};
    kontext.povolenie = [](const Ziadost&) { return true; };
    const JsonMapa argumenty = {{"profil", id}, {"lokalna", subor.string()}, {"vzdialena", "index.html"}};
    auto nahraj = [&]() -> bool {
        VysledokNastroja v = vykonaj_nastroj("ftp_nahraj", argumenty, kontext);
        if (!v.ok) std::cerr << "pripojenia_bench: " << v.text << "\n";
        return v.ok;
    };
    auto zmeraj = [&](const std::string& kto) -> bool {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < volani; ++i)
            if (!nahraj()) return false;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / volani;
        std::printf("meranie\t%s\t%s\t%.6f\t-\t1\tfiles\n", p[9].c_str(), kto.c_str(), s);
        std::fflush(stdout);
        return true;
    };
    auto stohuj = [&]() -> bool {
        for (int i = 0; i < pripojeni; ++i)
            if (::mount("tmpfs", stoh.c_str(), "tmpfs", 0, "size=64k") != 0)
                return zle(std::string("mount: ") + std::strerror(errno)), false;
        return true;
    };
    auto rozober = [&] {
        while (::umount2(stoh.c_str(), MNT_DETACH) == 0) {
        }
    };
    if (!nahraj()) return 1;  // the connection opened and the table read once, as in the running application
    for (int kolo = 0; kolo < kol; ++kolo) {
        for (int strana = 0; strana < 2; ++strana) {
            if ((strana == 0) == (kolo % 2 == 0)) {
                if (!zmeraj(p[10])) return 1;  // as a peer: the same measurement
                continue;
            }
            if (!stohuj()) return 1;
            const auto t0 = std::chrono::steady_clock::now();
            if (!nahraj()) return 1;
            std::cerr << "pripojenia_bench: the first call after " << pripojeni << " mounts: "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000 << " ms\n";
            const bool ok = zmeraj("Tarvenida");
            rozober();
            if (!ok) return 1;
        }
    }
    return 0;
}
