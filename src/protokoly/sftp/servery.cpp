// Trust of SSH server keys on first use: servery.json and the command that forgets a server.
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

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
// Servers whose waiting question already told the user that the key can't be remembered.
std::set<std::string> povedane_bez_pamate;

struct Nacitane {
    std::map<std::string, std::string> mapa;
    // Members whose value isn't a fingerprint text: left out of the trust, written back as
    // their own text.
    std::map<std::string, std::string> vynechane;
    bool poskodeny = false;             // the file exists but doesn't parse as an object
    std::optional<std::string> chyba;   // the file exists but can't be opened or read
    bool zdravy() const { return !poskodeny && !chyba; }
};

Nacitane nacitaj() {
    Nacitane n;
    const std::string cesta = cesta_serverov();
    auto text = citaj_ulozisko(cesta);
    if (!text.ok()) {
        n.chyba = text.chyba();
        return n;
    }
    if (!*text) return n;
    auto z = citaj_text_serverov(**text);
    if (!z) {
        n.poskodeny = true;
        return n;
    }
    // One bad entry costs only itself, like an entry of the other stores.
    for (const auto& [kluc, _] : z->zle)
        std::fprintf(stderr, "Tarvenida: %s: záznam %s vynechávam: hodnota nie je text\n", cesta.c_str(),
                     zapis(JsonMapa(kluc)).c_str());
    n.mapa = std::move(z->odtlacky);
    n.vynechane = std::move(z->zle);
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
        std::optional<ZnameServery> z;
        if (text.ok() && *text) z = citaj_text_serverov(**text);
        if (!z) {
            if (!o.necitatelna) o.necitatelna = kopia;
            continue;
        }
        for (auto& [k, v] : z->odtlacky) o.mapa[k] = std::move(v);  // a later copy knows better
        if (!z->zle.empty() && !o.necitatelna) o.necitatelna = kopia;
    }
    return o;
}

// Only over a store read soundly, or one set aside first: never over one that couldn't be read.
Vysledok<void> uloz(const Nacitane& n) {
    std::filesystem::path cesta = cesta_serverov();
    if (n.chyba) return Chyba{*n.chyba};
    if (n.poskodeny) SKUS(odloz_poskodeny(cesta));
    return zapis_atomicky(cesta, text_serverov(n.mapa, n.vynechane));
}

// A key that must be confirmed by the user, as a changed one is.
bool na_potvrdenie(const std::string& kluc, const std::string& odtlacok, DvojicaTextov& rozpor, std::string sprava) {
    cakajuce[kluc] = odtlacok;
    povedane_bez_pamate.insert(kluc);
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

std::optional<ZnameServery> citaj_text_serverov(std::string_view text) {
    // Read with the nesting bound of every document from outside: a deep value is a file
    // that doesn't parse, never one copied level by level.
    auto cleny = citaj_objekt_s_textom(text);
    if (!cleny.ok()) return std::nullopt;
    ZnameServery z;
    for (auto& [kluc, clen] : *cleny) {
        if (clen.hodnota.is_string())
            z.odtlacky[kluc] = clen.hodnota.get<std::string>();
        else
            z.zle[kluc] = std::move(clen.text);
    }
    return z;
}

std::string text_serverov(const std::map<std::string, std::string>& servery,
                          const std::map<std::string, std::string>& zle) {
    // The members in byte order of their names, as the library writes them; a bad entry as
    // the text it was read as.
    std::map<std::string_view, std::string> cleny;
    for (const auto& [k, v] : zle) cleny[k] = v;
    for (const auto& [k, v] : servery) cleny[k] = zapis(JsonMapa(v));
    if (cleny.empty()) return "{}";
    std::string text = "{";
    for (const auto& [k, v] : cleny) {
        text += text.size() == 1 ? "\n  " : ",\n  ";
        text += zapis(JsonMapa(std::string(k)));
        text += ": ";
        text += v;
    }
    return text + "\n}";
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
    // Read and written under the store's lock, as another program on the data folder does; a
    // lock that doesn't come leaves the write to say so.
    const auto zs = zamkni_ulozisko(cesta_serverov());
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
        povedane_bez_pamate.erase(kluc);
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

Vysledok<void> zabudni_server(const std::string& host, uint16_t port, const std::string& odtlacok) {
    const std::string kluc = kluc_servera(host, port);
    std::lock_guard z(zamok_serverov);
    // The user's yes holds for the key the question showed, and only while that key is the
    // one waiting: a key offered since then (to another attempt) asks again, and the one
    // remembered stays until then.
    auto c = cakajuce.find(kluc);
    if (c == cakajuce.end() || c->second != odtlacok) return {};
    potvrdene[kluc] = odtlacok;
    cakajuce.erase(c);
    const bool uz_povedane = povedane_bez_pamate.erase(kluc) > 0;
    // Remembered at once, in place of the old key: the server's entry is never empty
    // meanwhile, so no other key could pass as new.
    const auto zs = zamkni_ulozisko(cesta_serverov());
    Nacitane n = nacitaj();
    n.mapa[kluc] = odtlacok;
    n.vynechane.erase(kluc);
    // The confirmed key holds for this run even where the store can't take it (nor be read,
    // which `uloz` refuses); the user learns that it will be asked about again, as the question
    // about a first-use key that can't be remembered already said.
    if (auto w = uloz(n); !w.ok() && !uz_povedane)
        return chyba("Kľúč servera " + kluc + " sa nedá zapamätať (" + w.chyba() +
                         "), preto sa naň Tarvenida nabudúce spýta znova. Do konca tohto behu ho prijíma.",
                     DruhChyby::ina);
    return {};
}

}  // namespace tarvenida
