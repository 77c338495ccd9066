// Trust of SSH server keys on first use: servery.json and the command that forgets a server.
#include <openssl/evp.h>

#include <filesystem>
#include <mutex>

#include "zaklad/json.h"
#include "protokoly/sftp/sftp.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {
// Held across each read-modify-write of the file.
std::mutex zamok_serverov;

// The known keys, and whether an existing file could not be read as a map of texts.
std::map<std::string, std::string> nacitaj(bool& poskodeny) {
    poskodeny = false;
    std::map<std::string, std::string> mapa;
    std::filesystem::path cesta = cesta_serverov();
    std::error_code ec;
    if (!std::filesystem::exists(cesta, ec)) return mapa;
    auto text = citaj_cely(cesta);
    try {
        if (!text) throw std::runtime_error("unreadable");
        // A repeated member keeps its last value; invalid UTF-8 and trailing text throw.
        JsonMapa j = JsonMapa::parse(*text);
        if (!j.is_object()) throw std::runtime_error("not an object");
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!it->is_string()) throw std::runtime_error("not a text");
            mapa[it.key()] = it->get<std::string>();
        }
    } catch (const std::exception&) {
        poskodeny = true;
        return {};
    }
    return mapa;
}

void uloz(const std::map<std::string, std::string>& servery, bool poskodeny) {
    std::filesystem::path cesta = cesta_serverov();
    if (poskodeny) (void)odloz_poskodeny(cesta);
    (void)zapis_atomicky(cesta, text_serverov(servery));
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

std::map<std::string, std::string> nacitaj_servery() {
    bool poskodeny;
    return nacitaj(poskodeny);
}

std::string text_serverov(const std::map<std::string, std::string>& servery) {
    JsonMapa j = JsonMapa::object();
    for (const auto& [k, v] : servery) j[k] = v;
    return zapis_pekne(j);
}

void uloz_servery(const std::map<std::string, std::string>& servery) { uloz(servery, false); }

std::string znacka_zmeneneho_kluca(const std::string& ulozeny, const std::string& ponuknuty, const std::string& host,
                                   uint16_t port) {
    return "ODTLACOK_ZMENENY|" + ulozeny + "|" + ponuknuty + "|Server " + host + ":" + std::to_string(port) +
           " sa preukázal iným kľúčom, než si Tarvenida pamätá. Buď ho preinštalovali, alebo sa niekto v sieti vydáva "
           "za server. Spojenie som zastavil.";
}

bool over_kluc_servera(const std::string& kluc, DvojicaTextov& rozpor, const std::string& kluc_wire) {
    const std::string odtlacok = odtlacok_kluca(kluc_wire);
    std::lock_guard z(zamok_serverov);
    bool poskodeny;
    auto servery = nacitaj(poskodeny);
    auto it = servery.find(kluc);
    if (it != servery.end()) {
        if (it->second == odtlacok) return true;
        std::lock_guard zr(rozpor.zamok);
        rozpor.hodnota = std::make_pair(it->second, odtlacok);
        return false;
    }
    servery[kluc] = odtlacok;
    uloz(servery, poskodeny);
    return true;
}

void zabudni_server(const std::string& host, uint16_t port) {
    std::lock_guard z(zamok_serverov);
    bool poskodeny;
    auto servery = nacitaj(poskodeny);
    servery.erase(kluc_servera(host, port));
    uloz(servery, poskodeny);
}

}  // namespace tarvenida
