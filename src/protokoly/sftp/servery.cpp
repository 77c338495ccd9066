// Trust of SSH server keys on first use: servery.json and the command that forgets a server.
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "zaklad/json.h"
#include "protokoly/sftp/sftp.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {
// Held across each read-modify-write of the file, and over the keys below.
std::mutex zamok_serverov;

// Keys that could not be trusted silently (a store that can't be read, or a key that can't be
// remembered), by server; and those the user then confirmed, trusted for the rest of the run
// whatever the store can do.
std::map<std::string, std::string> cakajuce;
std::map<std::string, std::string> potvrdene;

struct Nacitane {
    std::map<std::string, std::string> mapa;
    // Members whose value isn't a fingerprint text: left out of the trust, written back as they were.
    std::map<std::string, JsonMapa> vynechane;
    bool poskodeny = false;             // the file exists but doesn't parse as an object
    std::optional<std::string> chyba;   // the file exists but can't be opened or read
    bool zdravy() const { return !poskodeny && !chyba; }
};

// The members of a text that parses as one JSON object; none when it doesn't. A repeated
// member keeps its last value; invalid UTF-8 and trailing text don't parse.
std::optional<JsonMapa> objekt(const std::string& text) {
    try {
        JsonMapa j = JsonMapa::parse(text);
        if (j.is_object()) return j;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

Nacitane nacitaj() {
    Nacitane n;
    const std::string cesta = cesta_serverov();
    auto text = citaj_ulozisko(cesta);
    if (!text.ok()) {
        n.chyba = text.chyba();
        return n;
    }
    if (!*text) return n;
    auto j = objekt(**text);
    if (!j) {
        n.poskodeny = true;
        return n;
    }
    // One bad entry costs only itself, like an entry of the other stores.
    for (auto it = j->begin(); it != j->end(); ++it) {
        if (it->is_string()) {
            n.mapa[it.key()] = it->get<std::string>();
            continue;
        }
        std::fprintf(stderr, "Tarvenida: %s: záznam %s vynechávam: hodnota nie je text\n", cesta.c_str(),
                     JsonMapa(it.key()).dump().c_str());
        n.vynechane[it.key()] = *it;
    }
    return n;
}

// What the copies of earlier damaged stores, set aside, still tell: the fingerprints that can
// be read from them, and whether any of them couldn't be read whole (then any server may have
// been known there).
struct Odlozene {
    std::map<std::string, std::string> mapa;
    std::optional<std::filesystem::path> necitatelna;
};

Odlozene nacitaj_odlozene() {
    Odlozene o;
    for (const auto& kopia : odlozene_kopie(cesta_serverov())) {
        auto text = citaj_ulozisko(kopia);
        std::optional<JsonMapa> j;
        if (text.ok() && *text) j = objekt(**text);
        if (!j) {
            if (!o.necitatelna) o.necitatelna = kopia;
            continue;
        }
        for (auto it = j->begin(); it != j->end(); ++it) {
            if (it->is_string())
                o.mapa[it.key()] = it->get<std::string>();  // a later copy knows better
            else if (!o.necitatelna)
                o.necitatelna = kopia;
        }
    }
    return o;
}

// Only over a store read soundly, or one set aside first: never over one that couldn't be read.
Vysledok<void> uloz(const Nacitane& n) {
    std::filesystem::path cesta = cesta_serverov();
    if (n.chyba) return Chyba{*n.chyba};
    if (n.poskodeny) SKUS(odloz_poskodeny(cesta));
    JsonMapa j = JsonMapa::object();
    for (const auto& [k, v] : n.vynechane) j[k] = v;
    for (const auto& [k, v] : n.mapa) j[k] = v;
    auto w = zapis_atomicky(cesta, zapis_pekne(j));
    if (!w.ok()) return chyba_cesty(cesta.string(), w.chyba_hodnota());
    return {};
}

// A key that must be confirmed by the user, as a changed one is.
bool na_potvrdenie(const std::string& kluc, const std::string& odtlacok, DvojicaTextov& rozpor, std::string sprava) {
    cakajuce[kluc] = odtlacok;
    std::lock_guard zr(rozpor.zamok);
    rozpor.hodnota = std::make_pair(std::string("neznámy"), odtlacok);
    rozpor.sprava = std::move(sprava);
    return false;
}
}  // namespace

std::string kluc_servera(const std::string& host, uint16_t port) { return male_pismena(host) + ":" + std::to_string(port); }

std::string odtlacok_kluca(const std::string& kluc_wire) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int dlzka = 0;
    EVP_Digest(kluc_wire.data(), kluc_wire.size(), hash, &dlzka, EVP_sha256(), nullptr);
    std::string b64(4 * ((dlzka + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), hash, int(dlzka));
    b64.resize(size_t(n));
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

std::string cesta_serverov() { return (datovy_priecinok() / "servery.json").string(); }

std::map<std::string, std::string> nacitaj_servery() { return nacitaj().mapa; }

std::string text_serverov(const std::map<std::string, std::string>& servery) {
    JsonMapa j = JsonMapa::object();
    for (const auto& [k, v] : servery) j[k] = v;
    return zapis_pekne(j);
}

void uloz_servery(const std::map<std::string, std::string>& servery) { (void)uloz(Nacitane{servery, {}, false, {}}); }

Chyba chyba_zmeneneho_kluca(const std::string& ulozeny, const std::string& ponuknuty, const std::string& host,
                            uint16_t port, const std::string& sprava) {
    ZmenenyKluc k{ulozeny, ponuknuty, sprava};
    if (k.sprava.empty())
        k.sprava = "Server " + host + ":" + std::to_string(port) +
                   " sa preukázal iným kľúčom, než si Tarvenida pamätá. Buď ho preinštalovali, alebo sa niekto v sieti "
                   "vydáva za server. Spojenie som zastavil.";
    Chyba c = chyba("ODTLACOK_ZMENENY|" + k.ulozeny + "|" + k.ponuknuty + "|" + k.sprava,
                    DruhChyby::zmeneny_kluc_servera);
    c.kluc = std::move(k);
    return c;
}

bool over_kluc_servera(const std::string& kluc, DvojicaTextov& rozpor, const std::string& kluc_wire) {
    const std::string odtlacok = odtlacok_kluca(kluc_wire);
    std::lock_guard z(zamok_serverov);
    Nacitane n = nacitaj();
    if (auto p = potvrdene.find(kluc); p != potvrdene.end() && p->second == odtlacok) {
        // Confirmed by the user in this run: remembered when the store allows it.
        if (auto it = n.mapa.find(kluc); n.zdravy() && (it == n.mapa.end() || it->second != odtlacok)) {
            n.mapa[kluc] = odtlacok;
            n.vynechane.erase(kluc);
            (void)uloz(n);
        }
        return true;
    }
    if (!n.zdravy()) {
        const std::string dovod = n.chyba ? *n.chyba : "súbor je poškodený";
        return na_potvrdenie(kluc, odtlacok, rozpor,
                             "Zoznam známych kľúčov serverov sa nedá prečítať (" + dovod + "), preto Tarvenida nevie, či kľúč "
                             "servera " + kluc + " pozná. Spojenie som zastavil.");
    }
    if (n.vynechane.count(kluc))
        return na_potvrdenie(kluc, odtlacok, rozpor,
                             "Záznam servera " + kluc + " v zozname známych kľúčov serverov sa nedá prečítať, preto "
                             "Tarvenida nevie, či jeho kľúč pozná. Spojenie som zastavil.");
    auto it = n.mapa.find(kluc);
    std::optional<std::string> ulozeny;
    if (it != n.mapa.end()) {
        if (it->second == odtlacok) return true;
        ulozeny = it->second;
    } else {
        // Not in the store: a server known before the store was damaged is still known by the
        // copy set aside, and where a copy can't be read, no server is new for sure.
        Odlozene o = nacitaj_odlozene();
        if (auto k = o.mapa.find(kluc); k != o.mapa.end() && k->second != odtlacok) {
            ulozeny = k->second;
        } else if (k == o.mapa.end() && o.necitatelna) {
            return na_potvrdenie(kluc, odtlacok, rozpor,
                                 "Zoznam známych kľúčov serverov bol poškodený a Tarvenida ho odložila ako " +
                                     o.necitatelna->string() + ", preto nevie, či kľúč servera " + kluc +
                                     " pozná. Spojenie som zastavil.");
        }
    }
    if (ulozeny) {
        cakajuce[kluc] = odtlacok;
        std::lock_guard zr(rozpor.zamok);
        rozpor.hodnota = std::make_pair(*ulozeny, odtlacok);
        rozpor.sprava.clear();
        return false;
    }
    n.mapa[kluc] = odtlacok;
    if (auto w = uloz(n); !w.ok())
        return na_potvrdenie(kluc, odtlacok, rozpor,
                             "Kľúč servera " + kluc + " sa nedá zapamätať (" + w.chyba() +
                                 "), preto by ho Tarvenida nabudúce nespoznala. Spojenie som zastavil.");
    return true;
}

Vysledok<void> zabudni_server(const std::string& host, uint16_t port) {
    const std::string kluc = kluc_servera(host, port);
    std::lock_guard z(zamok_serverov);
    // Forgetting a server whose key waited for the user is the user's yes to that key.
    bool potvrdeny = false;
    if (auto c = cakajuce.find(kluc); c != cakajuce.end()) {
        potvrdene[kluc] = c->second;
        cakajuce.erase(c);
        potvrdeny = true;
    }
    Nacitane n = nacitaj();
    n.mapa.erase(kluc);
    n.vynechane.erase(kluc);
    auto w = uloz(n);
    // The confirmed key holds for this run even where the store can't take it.
    if (!w.ok() && !potvrdeny) return w;
    return {};
}

}  // namespace tarvenida
