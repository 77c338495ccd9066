#include "udaje/narimo.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>

#include "platforma/klucenka.h"
#include "udaje/profily.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida::narimo {

namespace {

constexpr const char* kKorene =
#include "narimo_korene.inc"
    ;

// Any reply's body, whatever its status: far above a list of ten thousand profiles.
constexpr size_t kNajviacTela = 10 * 1024 * 1024;
constexpr long kSpojenieMs = 30000;
constexpr auto kCelyLimit = std::chrono::milliseconds(20000);
constexpr int kNajviacPresmerovani = 5;
constexpr const char* kSluzbaTokenu = "tarvenida-narimo";
constexpr const char* kUcetTokenu = "token";

std::mutex test_zamok;
NastaveniaTestu test_nastavenia;

NastaveniaTestu nastavenia() {
    std::lock_guard z(test_zamok);
    return test_nastavenia;
}

struct CurlUvolni {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* s) const { curl_slist_free_all(s); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(char* s) const { curl_free(s); }
};
using CurlHandle = std::unique_ptr<CURL, CurlUvolni>;
using CurlZoznam = std::unique_ptr<curl_slist, CurlUvolni>;
using CurlUrl = std::unique_ptr<CURLU, CurlUvolni>;
using CurlText = std::unique_ptr<char, CurlUvolni>;

void inicializuj_curl() {
    static std::once_flag raz;
    std::call_once(raz, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The hybrid group alone when the TLS library knows it; otherwise its default TLS 1.3 groups.
const char* skupina_kem() {
    static const bool podporovana = [] {
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        return ctx && SSL_CTX_set1_groups_list(ctx.get(), "X25519MLKEM768") == 1;
    }();
    return podporovana ? "X25519MLKEM768" : nullptr;
}

std::optional<std::string> cast_url(CURLU* u, CURLUPart cast) {
    char* v = nullptr;
    if (curl_url_get(u, cast, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    CurlText t(v);
    return std::string(v);
}

// The first proxy variable, in the fixed order, that holds an address usable as a proxy.
std::string proxy_z_prostredia() {
    for (const char* meno : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        const char* v = std::getenv(meno);
        if (!v || !*v) continue;
        CurlUrl u(curl_url());
        if (!u || curl_url_set(u.get(), CURLUPART_URL, v, CURLU_GUESS_SCHEME) != CURLUE_OK) continue;
        auto schema = cast_url(u.get(), CURLUPART_SCHEME);
        auto host = cast_url(u.get(), CURLUPART_HOST);
        if (!schema || !host || host->empty()) continue;
        const std::string s = male_pismena(*schema);
        if (s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h") return v;
    }
    return {};
}

struct Zberac {
    CURL* curl = nullptr;
    std::string telo;
    bool prilis_dlhe = false;
    bool hlavicky_cele = false;    // the final reply's headers have all arrived: its body is what's coming
    bool telo_nepotrebne = false;  // the transfer was stopped at a body nobody reads
    std::string umiestnenie;       // the final reply's Location header
};

// `odkaz` (absolute or relative) resolved against `zaklad`; none when it doesn't parse.
std::optional<std::string> vyries_adresu(const std::string& zaklad, const std::string& odkaz) {
    CurlUrl u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, zaklad.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, odkaz.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return cast_url(u.get(), CURLUPART_URL);
}

size_t zapis_tela(char* data, size_t velkost, size_t pocet, void* ud) {
    auto* z = static_cast<Zberac*>(ud);
    const size_t n = velkost * pocet;
    long status = 0;
    curl_easy_getinfo(z->curl, CURLINFO_RESPONSE_CODE, &status);
    // A redirect's body and a 401's are never read: the transfer stops at their first byte,
    // however long (or endless) the body would be.
    if ((status >= 300 && status < 400) || status == 401) {
        z->telo_nepotrebne = true;
        return 0;
    }
    if (z->telo.size() + n > kNajviacTela) {
        z->prilis_dlhe = true;
        return 0;
    }
    z->telo.append(data, n);
    return n;
}

size_t hlavicka(char* data, size_t velkost, size_t pocet, void* ud) {
    auto* z = static_cast<Zberac*>(ud);
    const std::string_view riadok(data, velkost * pocet);
    if (riadok.rfind("HTTP/", 0) == 0) {
        z->umiestnenie.clear();  // a new reply (after an interim one)
    } else if (riadok.size() > 9 && male_pismena(std::string(riadok.substr(0, 9))) == "location:") {
        z->umiestnenie = orez_medzery(std::string(riadok.substr(9)));
    } else if (riadok == "\r\n" || riadok == "\n") {
        long status = 0;
        curl_easy_getinfo(z->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) z->hlavicky_cele = true;  // not the end of an interim 1xx reply
    }
    return riadok.size();
}

// The message of an error reply of status 400 or more (not 401).
std::string sprava_chyby(long status, const std::string& telo, bool telo_platne) {
    const std::string predvolena = "Narimo odpovedalo chybou " + std::to_string(status);
    if (!telo_platne) return predvolena;
    Json j = Json::parse(utf8_nahrad(telo), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return predvolena;
    const Json* clen = nullptr;
    if (auto it = j.find("statusMessage"); it != j.end()) clen = &*it;
    else if (auto it2 = j.find("message"); it2 != j.end()) clen = &*it2;
    if (!clen || !clen->is_string()) return predvolena;
    std::string s = orez_medzery(clen->get<std::string>());
    return s.empty() ? predvolena : s;
}

std::string nedostupne(const std::string& popis) { return "Narimo nie je dostupné: " + popis; }

// "scheme://host:port" of an address, lower-cased, with the scheme's port when none is
// given; none when it doesn't parse.
std::optional<std::string> povod(const std::string& url) {
    CurlUrl u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto schema = cast_url(u.get(), CURLUPART_SCHEME);
    auto host = cast_url(u.get(), CURLUPART_HOST);
    char* port = nullptr;
    if (!schema || !host || curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK || !port)
        return std::nullopt;
    CurlText p(port);
    return male_pismena(*schema) + "://" + male_pismena(*host) + ":" + port;
}

}  // namespace

void nastav_pre_test(const NastaveniaTestu& n) {
    std::lock_guard z(test_zamok);
    test_nastavenia = n;
}

Vysledok<Odpoved> posli(const Poziadavka& p) {
    inicializuj_curl();
    const NastaveniaTestu test = nastavenia();
    const auto limit = test.cely_limit.count() > 0 ? test.cely_limit : kCelyLimit;
    const auto koniec = std::chrono::steady_clock::now() + limit;
    const std::string proxy = proxy_z_prostredia();
    const std::string korene = test.korene_pem.empty() ? std::string(kKorene) : test.korene_pem;

    std::string url = p.url;
    std::string metoda = p.metoda;
    std::optional<std::string> telo = p.telo_json;
    bool autorizovane = p.autorizacia.has_value();

    for (int presmerovanie = 0;; ++presmerovanie) {
        const auto zostava = std::chrono::duration_cast<std::chrono::milliseconds>(koniec - std::chrono::steady_clock::now());
        if (zostava.count() <= 0) return Chyba{nedostupne(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT))};

        CurlHandle c(curl_easy_init());
        if (!c) return Chyba{nedostupne(curl_easy_strerror(CURLE_FAILED_INIT))};
        char chyba_buf[CURL_ERROR_SIZE] = {0};
        Zberac z;
        z.curl = c.get();
        curl_blob blob{const_cast<char*>(korene.data()), korene.size(), CURL_BLOB_COPY};
        CurlZoznam hlavicky;
        auto pridaj = [&](const std::string& h) {
            curl_slist* n = curl_slist_append(hlavicky.get(), h.c_str());
            if (n) {
                hlavicky.release();
                hlavicky.reset(n);
            }
        };
        if (autorizovane) pridaj("Authorization: " + *p.autorizacia);
        if (telo) pridaj("Content-Type: application/json");

        CURL* h = c.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, chyba_buf);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, without Authorization
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(kSpojenieMs, long(zostava.count())));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(zostava.count()));
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" also stops curl reading the variables itself
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_3));
        if (const char* g = skupina_kem()) curl_easy_setopt(h, CURLOPT_SSL_EC_CURVES, g);
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, zapis_tela);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &z);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, hlavicka);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &z);
        if (hlavicky) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hlavicky.get());
        if (metoda == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, telo ? telo->c_str() : "");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(telo ? telo->size() : 0));
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }

        CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        const std::string popis = chyba_buf[0] ? std::string(chyba_buf) : std::string(curl_easy_strerror(rc));
        if (rc == CURLE_WRITE_ERROR && z.telo_nepotrebne) rc = CURLE_OK;  // stopped by us, the headers are whole

        if (rc != CURLE_OK) {
            if (status >= 400 && status != 401) return Chyba{sprava_chyby(status, {}, false)};
            if (z.prilis_dlhe)
                return Chyba{"Narimo poslalo priveľkú odpoveď (viac než " + std::to_string(kNajviacTela >> 20) + " MB)."};
            if (status == 401) return Chyba{"Narimo zariadenie nepozná — spáruj ho znova (Narimo → Nastavenia → Tarvenida)."};
            // A successful reply whose body is still arriving when time runs out has the
            // client's own text; before its headers are whole there is no reply yet, however
            // slowly they trickle in: Narimo is out of reach.
            if (status > 0 && status < 300 && z.hlavicky_cele) return Chyba{popis};
            return Chyba{nedostupne(popis)};
        }
        if (status >= 300 && status < 400) {
            // The target from the Location header, resolved against this request's address: the
            // client's own view of it is gone once the body was cut off.
            std::optional<std::string> ciel_text;
            if (!z.umiestnenie.empty()) ciel_text = vyries_adresu(url, z.umiestnenie);
            const char* ciel = ciel_text ? ciel_text->c_str() : nullptr;
            if (ciel && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)) {
                if (presmerovanie >= kNajviacPresmerovani)
                    return Chyba{nedostupne(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS))};
                // Every request carries a secret (the pairing code, the token, passwords): it
                // goes nowhere but where it was meant to, so neither to another host or port
                // nor from https to http.
                const auto odkial = povod(url), kam = povod(ciel);
                if (!odkial || !kam || *odkial != *kam)
                    return Chyba{"Narimo presmerovalo požiadavku na inú adresu (" + (kam ? *kam : std::string("?")) +
                                 "); Tarvenida ju tam neposlala."};
                url = ciel;
                autorizovane = false;
                if (status == 303 || ((status == 301 || status == 302) && metoda == "POST")) {
                    metoda = "GET";
                    telo.reset();
                }
                continue;
            }
        }
        if (status == 401) return Chyba{"Narimo zariadenie nepozná — spáruj ho znova (Narimo → Nastavenia → Tarvenida)."};
        if (status >= 400) return Chyba{sprava_chyby(status, z.telo, !z.prilis_dlhe)};
        // Only Narimo's own answer is a success, never a redirect that was not followed.
        if (status < 200 || status >= 300) return Chyba{"Narimo odpovedalo neočakávaným stavom " + std::to_string(status)};
        return Odpoved{status, std::move(z.telo)};
    }
}

Vysledok<Json> citaj_json(const Odpoved& o) {
    auto j = citaj_prisne(o.telo);
    if (!j.ok()) return Chyba{"Failed to read JSON: " + j.chyba()};
    return std::move(j).hodnota();
}

// ---------------------------------------------------------------- pairing state

namespace {

// Pairing, unpairing, synchronisation and upload run one at a time, so an unpairing can't be
// undone by a synchronisation that finishes after it.
std::mutex operacia_zamok;

const char* kClenoviaStavu[] = {"url", "instancia", "meno", "email", "posledna_sync"};

std::optional<StavParovania> stav_z_json(const Json& j) {
    StavParovania s;
    std::string* ciele[] = {&s.url, &s.instancia, &s.meno, &s.email, &s.posledna_sync};
    if (j.is_array()) {
        if (j.size() < 4 || j.size() > 5) return std::nullopt;
        for (size_t i = 0; i < j.size(); ++i) {
            if (!j[i].is_string()) return std::nullopt;
            *ciele[i] = j[i].get<std::string>();
        }
        return s;
    }
    if (!j.is_object()) return std::nullopt;
    for (size_t i = 0; i < 5; ++i) {
        auto it = j.find(kClenoviaStavu[i]);
        if (it == j.end()) {
            if (i == 4) continue;  // no synchronisation yet
            return std::nullopt;
        }
        if (!it->is_string()) return std::nullopt;
        *ciele[i] = it->get<std::string>();
    }
    return s;
}

Json json_stavu(const StavParovania& s) {
    Json j = Json::object();
    j["url"] = s.url;
    j["instancia"] = s.instancia;
    j["meno"] = s.meno;
    j["email"] = s.email;
    j["posledna_sync"] = s.posledna_sync;
    return j;
}

std::string text_na_ukazovateli(const Json& j, const char* ukazovatel, const std::string& inak) {
    const Json::json_pointer p(ukazovatel);
    if (!j.contains(p)) return inak;
    const Json& v = j.at(p);
    return v.is_string() ? v.get<std::string>() : inak;
}

std::string teraz_miestne() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%-d. %-m. %Y %H:%M", &tm);
    return buf;
}

}  // namespace

std::filesystem::path cesta_stavu_narima() { return datovy_priecinok() / "narimo.json"; }

namespace {

struct CitanyStav {
    std::optional<StavParovania> stav;
    bool poskodeny = false;  // there is a file, but it doesn't parse as a state
};

Vysledok<CitanyStav> citaj_stav() {
    SKUS_DO(auto text, citaj_ulozisko(cesta_stavu_narima()));
    if (!text) return CitanyStav{};
    auto j = citaj_prisne(*text);
    std::optional<StavParovania> s = j.ok() ? stav_z_json(j.hodnota()) : std::nullopt;
    return CitanyStav{s, !s};
}

// The keychain item holds the token together with the address it was issued for, so that it
// is never sent anywhere else, whatever happens to narimo.json. An item of an earlier version
// holds the bare token.
struct Token {
    std::string token;
    std::optional<std::string> url;
};

std::string hodnota_tokenu(const std::string& url, const std::string& token) {
    Json j = Json::object();
    j["url"] = url;
    j["token"] = token;
    return zapis(j);
}

Token rozober_token(const std::string& hodnota) {
    if (!hodnota.starts_with("{")) return Token{hodnota, std::nullopt};
    auto j = citaj_prisne(hodnota);
    if (!j.ok() || !j->is_object()) return Token{hodnota, std::nullopt};
    auto u = j->find("url"), t = j->find("token");
    if (u == j->end() || t == j->end() || !u->is_string() || !t->is_string()) return Token{hodnota, std::nullopt};
    return Token{t->get<std::string>(), u->get<std::string>()};
}

// None for no item; a keychain that can't be used is its error, never "not paired".
// `bez_vyzvy`: a locked keyring is an error at once, with no unlock prompt.
Vysledok<std::optional<Token>> citaj_token_overeny(bool bez_vyzvy = false) {
    auto& k = platforma::klucenka();
    SKUS_DO(auto t, bez_vyzvy ? k.citaj_bez_vyzvy(kSluzbaTokenu, kUcetTokenu) : k.citaj(kSluzbaTokenu, kUcetTokenu));
    if (!t) return std::optional<Token>{};
    return std::optional<Token>{rozober_token(*t)};
}

std::optional<Token> citaj_token() {
    auto t = citaj_token_overeny();
    return t.ok() ? *t : std::nullopt;
}

// The token only with the state it was issued for.
bool patri_k(const Token& t, const StavParovania& s) { return !t.url || *t.url == s.url; }

}  // namespace

std::optional<StavParovania> nacitaj_stav_narima() {
    auto s = citaj_stav();
    if (!s.ok()) return std::nullopt;
    return s->stav;
}

Vysledok<void> uloz_stav_narima(const StavParovania& s) {
    const auto cesta = cesta_stavu_narima();
    // A file that no longer parses as a state is kept aside rather than overwritten; one that
    // can't be read stops the write.
    SKUS_DO(auto stary, citaj_stav());
    if (stary.poskodeny) SKUS(odloz_poskodeny(cesta));
    return zapis_atomicky(cesta, zapis_pekne(json_stavu(s)));
}

std::optional<std::string> token_narima() {
    auto t = citaj_token();
    if (!t) return std::nullopt;
    return t->token;
}

std::string zapis_stav_parovania(bool pripojene, const StavParovania& s) {
    Json j = Json::object();
    j["pripojene"] = pripojene;
    const Json clenovia = json_stavu(s);
    for (auto& [k, v] : clenovia.items()) j[k] = v;
    return zapis(j);
}

std::string normalizuj_adresu(const std::string& url) {
    std::string a = orez_medzery(url);
    while (!a.empty() && a.back() == '/') a.pop_back();
    if (a.rfind("http://", 0) != 0 && a.rfind("https://", 0) != 0) a = "https://" + a;
    return a;
}

bool adresa_povolena(const std::string& a) {
    if (a.rfind("https://", 0) == 0) return true;
    bool predpona = false;
    for (const std::string p : {"http://localhost", "http://127.0.0.1"}) {
        if (a.rfind(p, 0) == 0 && (a.size() == p.size() || a[p.size()] == ':' || a[p.size()] == '/')) predpona = true;
    }
    if (!predpona) return false;
    // The text test alone lets "http://localhost:x@elsewhere/" through: the parsed host decides.
    CurlUrl u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, a.c_str(), 0) != CURLUE_OK) return false;
    if (cast_url(u.get(), CURLUPART_USER) || cast_url(u.get(), CURLUPART_PASSWORD)) return false;
    auto host = cast_url(u.get(), CURLUPART_HOST);
    return host && (*host == "localhost" || *host == "127.0.0.1");
}

Json stav_parovania() {
    const Json nesparovane = Json::parse(zapis_stav_parovania(false, StavParovania{}));
    auto s = nacitaj_stav_narima();
    if (!s) return nesparovane;
    // A status raises no unlock prompt. A token the keyring can't show now is not a missing
    // one: the state answers, and the synchronisation that needs the token asks for it.
    auto t = citaj_token_overeny(true);
    if (!t.ok() || (*t && patri_k(**t, *s))) return Json::parse(zapis_stav_parovania(true, *s));
    return nesparovane;
}

Vysledok<Json> paruj_zariadenie(const std::string& url, const std::string& kod) {
    std::lock_guard z(operacia_zamok);
    const std::string adresa = normalizuj_adresu(url);
    if (!adresa_povolena(adresa)) return Chyba{"Adresa Narima musí byť https://"};

    // The code is good for one pairing: it goes only once the keyring can keep the token it
    // brings (a locked keyring is unlocked through its prompt first). The advice to unlock and
    // try again must be one that can work.
    auto& k = platforma::klucenka();
    SKUS(k.priprav_na_ulozenie());

    JsonMapa telo = JsonMapa::object();
    telo["kod"] = orez_medzery(kod);
    telo["zariadenie"] = "Tarvenida (linux)";
    SKUS_DO(auto odpoved, posli(Poziadavka{"POST", adresa + "/api/tarvenida/parovanie", std::nullopt, zapis(telo)}));
    SKUS_DO(const Json r, citaj_json(odpoved));
    if (!r.is_object() || !r.contains("token") || !r["token"].is_string()) return Chyba{"Narimo nevrátilo token"};

    StavParovania s;
    s.url = adresa;
    s.instancia = text_na_ukazovateli(r, "/instancia/nazov", "Narimo");
    s.meno = text_na_ukazovateli(r, "/pouzivatel/meno", "");
    s.email = text_na_ukazovateli(r, "/pouzivatel/email", "");

    // The token and the state change together: when the state can't be written, the keychain
    // gets back what it held, so neither changes.
    auto stary = k.citaj(kSluzbaTokenu, kUcetTokenu);
    if (!stary.ok()) return stary.chyba_hodnota();
    std::string novy = hodnota_tokenu(adresa, r["token"].get<std::string>());
    auto ulozene = k.uloz(kSluzbaTokenu, kUcetTokenu, novy);
    OPENSSL_cleanse(novy.data(), novy.size());
    // A store that failed may still be done by a keyring that did not answer in time: it is
    // put back as well.
    auto zapisane = ulozene.ok() ? uloz_stav_narima(s) : ulozene;
    if (!zapisane.ok()) k.vrat(kSluzbaTokenu, kUcetTokenu, *stary);
    if (*stary) OPENSSL_cleanse((*stary)->data(), (*stary)->size());
    SKUS(zapisane);
    return Json::parse(zapis_stav_parovania(true, s));
}

Vysledok<void> odpoj_zariadenie() {
    std::lock_guard z(operacia_zamok);
    // Unpaired in any case: the state and the links go even when the keyring keeps the token,
    // and the answer then says so.
    auto zmazany = platforma::klucenka().zmaz(kSluzbaTokenu, kUcetTokenu);
    std::error_code ec;
    std::filesystem::remove(cesta_stavu_narima(), ec);
    for (const Profil& p : nacitaj_profily()) {
        if (!p.narimo_id) continue;
        Profil kopia = p;
        kopia.narimo_id.reset();
        SKUS(uloz_profil(kopia, std::nullopt));
    }
    if (!zmazany.ok()) {
        // "Stayed" only for a token the keychain showed it still holds.
        if (zmazany.chyba_hodnota().druh == DruhChyby::odmietnute)
            return chyba("Tarvenida je odpojená od Narima, ale prístupový token Narima ostal v kľúčenke: " +
                             zmazany.chyba(),
                         DruhChyby::ina);
        return chyba("Tarvenida je odpojená od Narima, no či v kľúčenke neostal prístupový token Narima, sa nedá "
                     "zistiť: " + zmazany.chyba(),
                     DruhChyby::ina);
    }
    return {};
}

// ---------------------------------------------------------------- synchronisation

namespace {

// Strict members: a text must be a text, the numbers must fit; the first fault names the member.
Vysledok<ProfilNarima> citaj_profil_narima(const Json& j, size_t index) {
    static const char* kMena[] = {"id", "skupina", "nazov", "protokol", "host", "port",
                                  "pouzivatel", "heslo", "cesta", "lokalna_cesta", "pozastaveny", "test_stav"};
    static const bool kPovinny[] = {true, false, false, true, true, true, false, false, false, false, false, false};
    const std::string kde = "profily[" + std::to_string(index) + "]";
    std::array<const Json*, 12> hodnoty{};
    if (j.is_array()) {
        if (j.size() > 12) return Chyba{kde + ": príliš veľa hodnôt (" + std::to_string(j.size()) + ")"};
        for (size_t i = 0; i < j.size(); ++i) hodnoty[i] = &j[i];
    } else if (j.is_object()) {
        for (size_t i = 0; i < 12; ++i)
            if (auto it = j.find(kMena[i]); it != j.end()) hodnoty[i] = &*it;
    } else {
        return Chyba{kde + ": invalid type: " + popis_hodnoty(j) + ", expected struct ProfilNarimo"};
    }
    ProfilNarima p;
    for (size_t i = 0; i < 12; ++i) {
        if (!hodnoty[i]) {
            if (kPovinny[i]) return Chyba{kde + ": missing field `" + std::string(kMena[i]) + "`"};
            continue;
        }
        const Json& v = *hodnoty[i];
        auto zly = [&](const char* ocakavane) {
            return Chyba{kde + "." + kMena[i] + ": invalid type: " + popis_hodnoty(v) + ", expected " + ocakavane};
        };
        switch (i) {
        case 0:
            if (v.is_number_integer() && !v.is_number_unsigned()) p.id = v.get<int64_t>();
            else if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT64_MAX)) p.id = int64_t(v.get<uint64_t>());
            else return zly("i64");
            break;
        case 5:
            if (v.is_number_unsigned() && v.get<uint64_t>() <= 65535) p.port = uint16_t(v.get<uint64_t>());
            else if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 65535)
                p.port = uint16_t(v.get<int64_t>());
            else return zly("u16");
            break;
        case 10:
            if (!v.is_boolean()) return zly("a boolean");
            p.pozastaveny = v.get<bool>();
            break;
        case 11:
            if (v.is_null()) break;
            if (!v.is_string()) return zly("a string");
            p.test_stav = v.get<std::string>();
            break;
        default: {
            if (!v.is_string()) return zly("a string");
            std::string* ciele[] = {nullptr, &p.skupina, &p.nazov, &p.protokol, &p.host, nullptr,
                                    &p.pouzivatel, &p.heslo, &p.cesta, &p.lokalna_cesta};
            *ciele[i] = v.get<std::string>();
        }
        }
    }
    return p;
}

}  // namespace

Vysledok<std::vector<ProfilNarima>> citaj_zoznam_narima(const Json& r) {
    if (!r.is_object()) return Chyba{"invalid type: " + popis_hodnoty(r) + ", expected struct ZoznamProfilov"};
    auto it = r.find("profily");
    if (it == r.end()) return Chyba{"missing field `profily`"};
    if (!it->is_array()) return Chyba{"profily: invalid type: " + popis_hodnoty(*it) + ", expected a sequence"};
    std::vector<ProfilNarima> zo_servera;
    for (size_t i = 0; i < it->size(); ++i) {
        SKUS_DO(auto p, citaj_profil_narima((*it)[i], i));
        zo_servera.push_back(std::move(p));
    }
    return zo_servera;
}

namespace {

struct Sparovanie {
    StavParovania stav;
    std::string token;
};

// The member whose text is over the bound, by its name; none when all fit.
std::optional<std::string> prilis_dlhy_text(const ProfilNarima& p) {
    const std::pair<const char*, const std::string*> texty[] = {
        {"skupina", &p.skupina}, {"nazov", &p.nazov},     {"protokol", &p.protokol},
        {"host", &p.host},       {"pouzivatel", &p.pouzivatel}, {"heslo", &p.heslo},
        {"cesta", &p.cesta},     {"lokalna_cesta", &p.lokalna_cesta}};
    for (const auto& [meno, text] : texty)
        if (text->size() > kNajdlhsiTextProfilu) return std::string(meno);
    if (p.test_stav && p.test_stav->size() > kNajdlhsiTextProfilu) return std::string("test_stav");
    return std::nullopt;
}

Vysledok<Sparovanie> sparovanie() {
    auto s = nacitaj_stav_narima();
    if (!s) return Chyba{"Tarvenida nie je spárovaná s Narimom."};
    SKUS_DO(auto t, citaj_token_overeny());
    // A token issued for another address than the state's is never sent.
    if (!s || !t || !patri_k(*t, *s)) return Chyba{"Tarvenida nie je spárovaná s Narimom."};
    return Sparovanie{*s, t->token};
}

Vysledok<VysledokSync> synchronizuj_bez_zamku() {
    SKUS_DO(auto sp, sparovanie());
    SKUS_DO(auto odpoved, posli(Poziadavka{"GET", sp.stav.url + "/api/tarvenida/profily", "Bearer " + sp.token, std::nullopt}));
    SKUS_DO(auto j, citaj_json(odpoved));
    SKUS_DO(const std::vector<ProfilNarima> zo_servera, citaj_zoznam_narima(j));

    VysledokSync v;
    SKUS_DO(const std::vector<Profil> snimka, nacitaj_profily_overene());
    std::set<std::string> povodne_idy;
    for (const Profil& s : snimka) povodne_idy.insert(s.id);
    std::set<const Profil*> vzate;         // local profiles this sync already writes
    std::set<int64_t> videne;              // Narimo ids taken from this reply
    std::vector<Profil> nove;
    std::vector<std::string> hesla;        // beside `nove`, for the one save
    std::vector<Profil> prepojene;         // local profiles matched by their login, only linked
    nove.reserve(zo_servera.size());
    hesla.reserve(zo_servera.size());
    // A profile left out is said in the log and counted in the answer, with the first reasons.
    auto vynechaj = [&](const ProfilNarima& p, const std::string& dovod) {
        std::fprintf(stderr, "Tarvenida: profil %lld z Narima vynechávam: %s\n", (long long)p.id, dovod.c_str());
        ++v.vynechane;
        if (v.dovody_vynechania.size() < kNajviacDovodovVynechania) v.dovody_vynechania.push_back(dovod);
    };
    for (const ProfilNarima& p : zo_servera) {
        if (!videne.insert(p.id).second) {
            vynechaj(p, "Profil " + std::to_string(p.id) + " je v zozname Narima dvakrát.");
            continue;
        }
        if (auto d = prilis_dlhy_text(p)) {
            vynechaj(p, "Profil " + std::to_string(p.id) + ": text „" + *d + "“ je dlhší než " +
                            std::to_string(kNajdlhsiTextProfilu) + " bajtov.");
            continue;
        }
        const Profil* q = nullptr;
        bool podla_prihlasenia = false;
        for (const Profil& s : snimka)
            if (s.narimo_id && *s.narimo_id == p.id && !vzate.contains(&s)) { q = &s; break; }
        if (!q) {
            for (const Profil& s : snimka) {
                if (!s.narimo_id && !vzate.contains(&s) && s.protokol == p.protokol && rovnake_bez_velkosti(s.host, p.host) &&
                    s.port == p.port && s.pouzivatel == p.pouzivatel) {
                    q = &s;
                    podla_prihlasenia = true;
                    break;
                }
            }
        }
        Profil novy;
        novy.id = q ? q->id : "m" + std::to_string(p.id);
        novy.nazov = p.nazov.empty() ? p.host : p.nazov;
        novy.kategoria = p.skupina;
        novy.protokol = p.protokol;
        novy.host = p.host;
        novy.port = p.port;
        novy.pouzivatel = p.pouzivatel;
        novy.cesta = p.cesta;
        novy.lokalna_cesta = (q && !q->lokalna_cesta.empty()) ? q->lokalna_cesta : p.lokalna_cesta;
        novy.narimo_id = p.id;
        novy.pozastaveny = p.pozastaveny;
        novy.test_stav = p.test_stav;

        if (!q) {
            // "m{id}" must not take over an unrelated local profile and, with it, its password.
            for (const Profil& s : snimka) {
                if (s.id == novy.id && s.narimo_id != p.id) {
                    int n = 2;
                    auto obsadene = [&](const std::string& id) {
                        for (const Profil& t : snimka)
                            if (t.id == id) return true;
                        return false;
                    };
                    while (obsadene(novy.id + "-" + std::to_string(n))) ++n;
                    novy.id += "-" + std::to_string(n);
                    break;
                }
            }
        }
        // What Narimo sends is held to what the user may save; a profile that fails stays out
        // (its local copy, if any, is kept as it is).
        if (auto o = over_profil(novy); !o.ok()) {
            vynechaj(p, o.chyba());
            continue;
        }
        if (q) vzate.insert(q);
        if (podla_prihlasenia) {
            Profil prepojeny = *q;
            prepojeny.narimo_id = p.id;
            prepojene.push_back(std::move(prepojeny));
        }
        if (!povodne_idy.contains(novy.id)) ++v.pribudlo;
        else if (podla_prihlasenia || !q || profil_json(*q) != profil_json(novy)) ++v.zmenene;
        nove.push_back(std::move(novy));
        hesla.push_back(p.heslo);
    }
    std::vector<UkladanyProfil> ukladane;
    for (size_t i = 0; i < nove.size(); ++i) ukladane.push_back({nove[i], hesla[i].empty() ? nullptr : &hesla[i]});
    if (!ukladane.empty()) {
        auto r = uloz_profily(ukladane);
        for (auto& h : hesla) OPENSSL_cleanse(h.data(), h.size());
        if (!r.ok()) {
            // A local profile Narimo lists as its own (one just uploaded) keeps the link even
            // when the save fails (a password the keyring doesn't take): without it the next
            // upload would send it again. Only the link: its password and the rest stay local.
            if (!prepojene.empty()) {
                std::vector<UkladanyProfil> len_prepojenie;
                for (const Profil& q : prepojene) len_prepojenie.push_back({q, nullptr});
                if (auto l = uloz_profily(len_prepojenie); !l.ok())
                    std::fprintf(stderr, "Tarvenida: prepojenie profilov s Narimom sa nedá uložiť: %s\n", l.chyba().c_str());
            }
            return r.chyba_hodnota();
        }
    }

    for (const Profil& s : snimka) {
        if (!s.narimo_id || videne.contains(*s.narimo_id)) continue;
        SKUS(zmaz_profil(s.id));
        ++v.odobrate;
    }

    StavParovania novy_stav = sp.stav;
    novy_stav.posledna_sync = teraz_miestne();
    SKUS(uloz_stav_narima(novy_stav));
    v.profily = json_profilov(nacitaj_profily());
    return v;
}

}  // namespace

Vysledok<VysledokSync> synchronizuj_profily() {
    std::lock_guard z(operacia_zamok);
    return synchronizuj_bez_zamku();
}

Vysledok<VysledokSync> nahraj_miestne_profily() {
    std::lock_guard z(operacia_zamok);
    SKUS_DO(auto sp, sparovanie());
    SKUS_DO(const std::vector<Profil> miestne, nacitaj_profily_overene());
    JsonMapa zoznam = JsonMapa::array();
    std::vector<std::string> vynechane;
    for (const Profil& p : miestne) {
        if (p.narimo_id) continue;
        // The password by the login rule: a keyring that can't be used is its error, and a
        // password it may have lost leaves the profile out, never sent empty.
        SKUS_DO(auto heslo, heslo_podla_pravidla(p.id));
        if (heslo.strata) {
            std::string dovod = "Pripojenie „" + nazov_v_sprave(p.nazov, p.id) +
                                "“ som do Narima neposlal: v kľúčenke nie je jeho heslo a nedá sa overiť, že bolo "
                                "uložené bez hesla (" + platforma::stav_klucenky(*heslo.strata) +
                                ") — ulož ho znova s heslom.";
            std::fprintf(stderr, "Tarvenida: %s\n", dovod.c_str());
            vynechane.push_back(std::move(dovod));
            continue;
        }
        JsonMapa o = JsonMapa::object();
        o["cesta"] = p.cesta;
        o["heslo"] = heslo.heslo;
        o["host"] = p.host;
        o["lokalna_cesta"] = p.lokalna_cesta;
        o["nazov"] = p.nazov;
        o["port"] = p.port;
        o["pouzivatel"] = p.pouzivatel;
        o["poznamka"] = "";
        o["protokol"] = p.protokol;
        o["skupina"] = p.kategoria;
        zoznam.push_back(std::move(o));
        OPENSSL_cleanse(heslo.heslo.data(), heslo.heslo.size());
    }
    if (!zoznam.empty()) {
        JsonMapa telo = JsonMapa::object();
        telo["profily"] = std::move(zoznam);
        std::string text = zapis(telo);
        auto r = posli(Poziadavka{"POST", sp.stav.url + "/api/tarvenida/profily-nahrat", "Bearer " + sp.token, text});
        // The body carried passwords: wipe our copy before it goes back to the allocator.
        OPENSSL_cleanse(text.data(), text.size());
        if (!r.ok()) return r.chyba_hodnota();
    }
    SKUS_DO(VysledokSync v, synchronizuj_bez_zamku());
    // The profiles left out of the upload come first among the skipped.
    v.vynechane += vynechane.size();
    v.dovody_vynechania.insert(v.dovody_vynechania.begin(), vynechane.begin(), vynechane.end());
    if (v.dovody_vynechania.size() > kNajviacDovodovVynechania) v.dovody_vynechania.resize(kNajviacDovodovVynechania);
    return v;
}

Json json_sync(const VysledokSync& v) {
    Json j = Json::object();
    j["profily"] = v.profily;
    j["pribudlo"] = v.pribudlo;
    j["zmenene"] = v.zmenene;
    j["odobrate"] = v.odobrate;
    j["vynechane"] = v.vynechane;
    j["dovody_vynechania"] = v.dovody_vynechania;
    return j;
}

}  // namespace tarvenida::narimo

namespace tarvenida {

}  // namespace tarvenida
