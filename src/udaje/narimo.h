// Pairing with a Narimo instance, and taking over and sending connection profiles.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

namespace narimo {

// ---- HTTP ----
struct Poziadavka {
    std::string metoda = "GET";  // GET or POST
    std::string url;
    std::optional<std::string> autorizacia;  // the Authorization header; never follows a redirect
    std::optional<std::string> telo_json;    // sent compact, as application/json
};

struct Odpoved {
    long status = 0;
    std::string telo;
};

// Sends one request with a fresh client (proxy from the environment, 30 s to connect,
// 20 s for everything, gzip, at most 5 redirects and only within the request's own origin, a
// body of at most 10 MB whatever the status) and turns the outcome into the reply of a 2xx
// status or one Slovak message.
Vysledok<Odpoved> posli(const Poziadavka& p);
// The successful reply's body as JSON, or "Failed to read JSON: {}".
Vysledok<Json> citaj_json(const Odpoved& o);

// Only for tests: trust this PEM bundle instead of the built-in roots, and shorten the limits.
struct NastaveniaTestu {
    std::string korene_pem;
    std::chrono::milliseconds cely_limit{0};
};
void nastav_pre_test(const NastaveniaTestu& n);

// ---- pairing state ----
struct StavParovania {
    std::string url;
    std::string instancia;
    std::string meno;
    std::string email;
    std::string posledna_sync;
};

std::filesystem::path cesta_stavu_narima();
std::optional<StavParovania> nacitaj_stav_narima();
Vysledok<void> uloz_stav_narima(const StavParovania& s);
// The token, kept in the keychain with the address it was issued for (an item of an earlier
// version holds the bare token); it is sent only with a state of that address.
std::optional<std::string> token_narima();
std::string zapis_stav_parovania(bool pripojene, const StavParovania& s);

// Address normalisation and the plain-http loopback check.
std::string normalizuj_adresu(const std::string& url);
bool adresa_povolena(const std::string& normalizovana);

// One profile as the instance delivers it.
struct ProfilNarima {
    int64_t id = 0;
    std::string skupina, nazov, protokol, host;
    uint16_t port = 0;
    std::string pouzivatel, heslo, cesta, lokalna_cesta;
    bool pozastaveny = false;
    std::optional<std::string> test_stav;
};
// The reply to the profile list: strict members; the first fault names where it is.
Vysledok<std::vector<ProfilNarima>> citaj_zoznam_narima(const Json& odpoved);

// The first few reasons of the profiles left out travel with their count.
inline constexpr size_t kNajviacDovodovVynechania = 3;
// A text member of a profile from Narimo longer than this (in bytes) leaves the profile out.
inline constexpr size_t kNajdlhsiTextProfilu = 4096;

struct VysledokSync {
    Json profily;
    uint64_t pribudlo = 0;
    uint64_t zmenene = 0;
    uint64_t odobrate = 0;
    uint64_t vynechane = 0;                     // profiles left out (of an upload, of the reply)
    std::vector<std::string> dovody_vynechania;  // of the first few of them
};

Vysledok<Json> paruj_zariadenie(const std::string& url, const std::string& kod);
Json stav_parovania();
Vysledok<void> odpoj_zariadenie();
Vysledok<VysledokSync> synchronizuj_profily();
Vysledok<VysledokSync> nahraj_miestne_profily();
Json json_sync(const VysledokSync& v);

}  // namespace narimo

}  // namespace tarvenida
