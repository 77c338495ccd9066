// Trust of SSH server keys on first use: servery.json and the command that forgets a server.
#include <openssl/evp.h>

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
    bool poskodeny = false;             // the file exists but doesn't parse as a map of texts
    std::optional<std::string> chyba;   // the file exists but can't be opened or read
    bool zdravy() const { return !poskodeny && !chyba; }
};

Nacitane nacitaj() {
    Nacitane n;
    auto text = citaj_ulozisko(cesta_serverov());
    if (!text.ok()) {
        n.chyba = text.chyba();
        return n;
    }
    if (!*text) return n;
    try {
        // A repeated member keeps its last value; invalid UTF-8 and trailing text throw.
        JsonMapa j = JsonMapa::parse(**text);
        if (!j.is_object()) throw std::runtime_error("not an object");
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!it->is_string()) throw std::runtime_error("not a text");
            n.mapa[it.key()] = it->get<std::string>();
        }
    } catch (const std::exception&) {
        n.poskodeny = true;
        n.mapa.clear();
    }
    return n;
}

// Only over a store read soundly, or one set aside first: never over one that couldn't be read.
Vysledok<void> uloz(const Nacitane& n) {
    std::filesystem::path cesta = cesta_serverov();
    if (n.chyba) return Chyba{*n.chyba};
    if (n.poskodeny) SKUS(odloz_poskodeny(cesta));
    auto w = zapis_atomicky(cesta, text_serverov(n.mapa));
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

void uloz_servery(const std::map<std::string, std::string>& servery) { (void)uloz(Nacitane{servery, false, {}}); }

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
    auto it = n.mapa.find(kluc);
    if (it != n.mapa.end()) {
        if (it->second == odtlacok) return true;
        cakajuce[kluc] = odtlacok;
        std::lock_guard zr(rozpor.zamok);
        rozpor.hodnota = std::make_pair(it->second, odtlacok);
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
    auto w = uloz(n);
    // The confirmed key holds for this run even where the store can't take it.
    if (!w.ok() && !potvrdeny) return w;
    return {};
}

}  // namespace tarvenida
