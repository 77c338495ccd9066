// Restoring a large backup through the dispatcher, as the front end calls it: into an empty
// store, then once more over the same profiles (every one matched and overwritten). The
// floor beside it is one write of a store of the same size. Target: 10,000 profiles under 10 s.
//
//   obnova_bench [profiles, default 10000]
//
// The keychain is a map in memory here: what is measured is the profile store, not the
// Secret Service round trip each password costs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "appka/lib.h"
#include "pomocky.h"
#include "platforma/klucenka.h"
#include "udaje/profily.h"
#include "udaje/zaloha.h"
#include "zaklad/subor.h"

using namespace tarvenida;
using tarvenida::test::prikaz;
namespace fs = std::filesystem;
using Stopky = std::chrono::steady_clock;

namespace {

// An in-memory keychain keyed by service, a newline, then user. Every access holds zamok_.
class PametovaKlucenka : public platforma::Klucenka {
public:
    Vysledok<void> uloz(const std::string& s, const std::string& u, const std::string& h) override {
        std::lock_guard z(zamok_);
        // An existing key is overwritten. After the second restore, the count stays at one entry
        // per profile.
        polozky_[s + "\n" + u] = h;
        return {};
    }
    Vysledok<std::optional<std::string>> citaj(const std::string& s, const std::string& u) override {
        std::lock_guard z(zamok_);
        auto it = polozky_.find(s + "\n" + u);
        // A missing entry is returned as a successful empty optional, not as an error.
        if (it == polozky_.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second};
    }
    Vysledok<void> zmaz(const std::string& s, const std::string& u) override {
        std::lock_guard z(zamok_);
        polozky_.erase(s + "\n" + u);
        return {};
    }
    size_t pocet() {
        std::lock_guard z(zamok_);
        return polozky_.size();
    }

private:
    std::mutex zamok_;
    std::map<std::string, std::string> polozky_;
};

double sekundy(Stopky::time_point od) { return std::chrono::duration<double>(Stopky::now() - od).count(); }

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes strtoull return 0, which means zero profiles.
    const size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 10000;
    char sablona[] = "/tmp/tarvenida-obnova.XXXXXX";
    if (!mkdtemp(sablona)) return 1;
    const fs::path koren = sablona;
    // HOME points into the temporary folder, which remove_all deletes at the end along with
    // everything beneath it.
    setenv("HOME", (koren / "domov").c_str(), 1);
    unsetenv("APP_SANDBOX_CONTAINER_ID");
    auto klucenka = std::make_shared<PametovaKlucenka>();
    platforma::nastav_klucenku(klucenka);

    Subor s;
    s.vytvorene = "2026-01-01T00:00:00+00:00";
    MapaHesiel mapa;
    // Names run the opposite way to the ids: with n = 10000, p0 is "Server 10000". Profiles
    // alternate between ftp on 21 (even i) and sftp on 22 (odd i).
    for (size_t i = 0; i < n; ++i) {
        Profil p;
        p.id = "p" + std::to_string(i);
        p.nazov = "Server " + std::to_string(n - i);
        p.kategoria = "kategória " + std::to_string(i % 17);
        p.protokol = i % 2 ? "sftp" : "ftp";
        p.host = "host" + std::to_string(i) + ".example.sk";
        p.port = i % 2 ? 22 : 21;
        p.pouzivatel = "u" + std::to_string(i);
        p.cesta = "/www";
        s.profily.push_back(p);
        mapa.nastav(p.id, "heslo-" + std::to_string(i));
    }
    TajnyText plaintext;
    mapa.zapis_do(plaintext);
    // The salt and nonce are filled with constant bytes, so the sealed passwords come out the same
    // on every run.
    std::vector<uint8_t> sol(kDlzkaSoli, 1), nonce(kDlzkaNonce, 2);
    s.hesla = zapecat_hesla("heslo zálohy", sol, nonce, plaintext.text()).hodnota();
    const fs::path zaloha = koren / "zaloha.json";
    const std::string text = zapis_zalohy(s);
    if (!zapis_atomicky(zaloha, text)) return 1;

    // The floor is one `zapis_profily` of the same profiles. The written file is then removed so
    // the first round starts from an empty store.
    auto t = Stopky::now();
    if (!zapis_profily(s.profily)) return 1;
    const double podlaha = sekundy(t);
    fs::remove(cesta_profilov());

    // The first round restores into the empty store. The second round restores over the profiles
    // the first one left, so every profile is matched again.
    for (const char* kolo : {"do prázdneho skladu", "znova (všetko sa prepíše)"}) {
        t = Stopky::now();
        auto r = prikaz("zaloha_obnov", Json{{"cesta", zaloha.string()}, {"heslo", "heslo zálohy"}});
        const double trvanie = sekundy(t);
        if (!r.ok()) {
            std::fprintf(stderr, "zaloha_obnov: %s\n", r.chyba().c_str());
            return 1;
        }
        // pribudlo and prepisane are printed as JSON via dump(). The keychain count shows how many
        // passwords are stored.
        std::printf("obnova %zu profilov %s: %.2f s (pribudlo %s, prepísané %s, hesiel v kľúčenke %zu)\n", n, kolo,
                    trvanie, (*r)["pribudlo"].dump().c_str(), (*r)["prepisane"].dump().c_str(), klucenka->pocet());
    }
    // The backup size is printed in decimal megabytes (bytes / 1e6).
    std::printf("jeden zápis skladu s %zu profilmi: %.3f s; záloha %.1f MB\n", n, podlaha, double(text.size()) / 1e6);
    fs::remove_all(koren);
    return 0;
}
