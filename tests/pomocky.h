// Small helpers shared by the tests.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida::test {

// A fresh folder under /tmp, removed with everything in it at the end of scope.
class DocasnyPriecinok {
public:
    DocasnyPriecinok();
    ~DocasnyPriecinok();
    DocasnyPriecinok(const DocasnyPriecinok&) = delete;
    DocasnyPriecinok& operator=(const DocasnyPriecinok&) = delete;
    const std::filesystem::path& cesta() const { return cesta_; }

private:
    std::filesystem::path cesta_;
};

// Sets an environment variable for the scope and restores the old value after.
class Premenna {
public:
    Premenna(std::string meno, const char* hodnota);
    ~Premenna();

private:
    std::string meno_;
    bool mala_ = false;
    std::string stara_;
};

// A fresh HOME for the scope, with no sandbox: the stores of the data folder start empty.
// `domov` names a folder inside the temporary one to serve as HOME, so tests can keep
// other folders beside it; empty makes the temporary folder itself the home.
class DocasnyDomov {
public:
    explicit DocasnyDomov(const std::string& domov = {});
    const std::filesystem::path& cesta() const { return priecinok_.cesta(); }
    const std::filesystem::path& domov() const { return domov_; }
    // Where the stores live under this home (not created here: the code under test makes it).
    std::filesystem::path data() const { return domov_ / ".local" / "share" / "tarvenida"; }

private:
    DocasnyPriecinok priecinok_;
    std::filesystem::path domov_;
    Premenna home_;
    Premenna sandbox_{"APP_SANDBOX_CONTAINER_ID", nullptr};
    Premenna xdg_{"XDG_DATA_HOME", nullptr};
};

// Calls a command through the dispatcher, as the front end does, and waits for its answer
// (a command that runs as a task answers from its own thread). A result the command wrote as
// JSON text comes read back, as the page reads it.
Vysledok<Json> prikaz(const std::string& meno, Json argumenty);
// The same, the result as the command gave it (its written text not read back).
Vysledok<Json> prikaz_ako_odpovedal(const std::string& meno, Json argumenty);

// A profile's stored password as the test expects to read it: a keychain that can't be
// used fails the test (and reads as none).
std::optional<std::string> heslo_v_klucenke(const std::string& profil_id);

// The Secret Service tests need the private keyring session of tests/peers/s-klucenkou.
bool ma_klucenku();
#define POTREBUJE_KLUCENKU() \
    if (!::tarvenida::test::ma_klucenku()) FAIL() << "Secret Service chýba: spusti test cez tests/peers/s-klucenkou"

struct Proces {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
// Runs a program with arguments, feeding `vstup` on standard input; waits at most `sekundy`.
Proces spusti_proces(const std::vector<std::string>& argv, const std::string& vstup = {}, int sekundy = 30);

std::string citaj_subor(const std::filesystem::path& p);
void zapis_subor(const std::filesystem::path& p, const std::string& obsah);
// `pocet` empty files named 0, 1, … in the folder `priecinok` (made when missing).
void vytvor_subory(const std::filesystem::path& priecinok, size_t pocet);
// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"); 0 when it is missing.
long kib_zo_stavu(const char* pole);
// The value of an environment variable the test script sets for the real test servers.
std::string premenna_prostredia(const char* meno);

}  // namespace tarvenida::test
