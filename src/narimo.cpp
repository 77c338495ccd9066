/*
 * Sends one HTTP request to Narimo through libcurl and turns the reply into a status and body, or
 * into an error message. `posli` builds a fresh easy handle for each hop. It requires TLS 1.3,
 * verifies only against the embedded PEM roots, reads the proxy from the environment itself and
 * follows redirects by hand, so the Authorization header never goes to a redirect target. The
 * write and header callbacks fill a `Zberac`, which the status logic then reads. Test settings,
 * guarded by a mutex, can replace the overall deadline and the trusted roots.
 */
#include "narimo.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "lib.h"
#include "platforma/klucenka.h"
#include "profily.h"
#include "subor.h"
#include "text.h"

namespace tarvenida::narimo {

namespace {

constexpr const char* kKorene =
#include "narimo_korene.inc"
    ;

constexpr size_t kNajviacChybovehoTela = 10 * 1024 * 1024;
constexpr long kSpojenieMs = 30000;
// One deadline for the whole call, redirects included, not for each hop.
constexpr auto kCelyLimit = std::chrono::milliseconds(20000);
constexpr int kNajviacPresmerovani = 5;
constexpr const char* kSluzbaTokenu = "tarvenida-narimo";
constexpr const char* kUcetTokenu = "token";

// Copied under the lock at the start of each `posli`, so a call keeps the settings it started
// with.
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

// curl's global init is not thread-safe, so it runs once however many threads call `posli`.
void inicializuj_curl() {
    static std::once_flag raz;
    std::call_once(raz, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The hybrid group alone when the TLS library knows it; otherwise its default TLS 1.3 groups.
const char* skupina_kem() {
    // Probed once per process with a throwaway context: the group is set only if OpenSSL accepts
    // it.
    static const bool podporovana = [] {
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        return ctx && SSL_CTX_set1_groups_list(ctx.get(), "X25519MLKEM768") == 1;
    }();
    return podporovana ? "X25519MLKEM768" : nullptr;
}

// The curl-allocated string is copied and then freed by `CurlText` on return.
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
        // A value without a scheme gets one guessed by curl; unparsable values and empty hosts are
        // skipped rather than handed to curl.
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
    bool hlavicky = false;
};

// Returning 0 instead of `n` makes curl abort with a write error. `posli` then sees a failed
// transfer with status 400 or more and reports only the status, without the body.
size_t zapis_tela(char* data, size_t velkost, size_t pocet, void* ud) {
    auto* z = static_cast<Zberac*>(ud);
    const size_t n = velkost * pocet;
    long status = 0;
    curl_easy_getinfo(z->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) return n;  // a redirect's body is dropped
    if (status >= 400 && z->telo.size() + n > kNajviacChybovehoTela) {
        z->prilis_dlhe = true;
        return 0;
    }
    z->telo.append(data, n);
    return n;
}

// Only records that a header arrived; `posli` uses this to tell an unfinished successful reply
// from a failed connection.
size_t hlavicka(char*, size_t velkost, size_t pocet, void* ud) {
    static_cast<Zberac*>(ud)->hlavicky = true;
    return velkost * pocet;
}

// The message of an error reply of status 400 or more (not 401).
std::string sprava_chyby(long status, const std::string& telo, bool telo_platne) {
    const std::string predvolena = "Narimo odpovedalo chybou " + std::to_string(status);
    if (!telo_platne) return predvolena;
    // Parsed without exceptions; malformed JSON is discarded and yields the default message.
    Json j = Json::parse(utf8_nahrad(telo), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return predvolena;
    const Json* clen = nullptr;
    // `statusMessage` wins when present: if it is not a string, the default is used and `message`
    // is never consulted. Example: status 500 with {"message":" Down "} gives "Down".
    if (auto it = j.find("statusMessage"); it != j.end()) clen = &*it;
    else if (auto it2 = j.find("message"); it2 != j.end()) clen = &*it2;
    if (!clen || !clen->is_string()) return predvolena;
    std::string s = orez_medzery(clen->get<std::string>());
    return s.empty() ? predvolena : s;
}

std::string nedostupne(const std::string& popis) { return "Narimo nie je dostupné: " + popis; }

}  // namespace

void nastav_pre_test(const NastaveniaTestu& n) {
    std::lock_guard z(test_zamok);
    test_nastavenia = n;
}

Vysledok<Odpoved> posli(const Poziadavka& p) {
    inicializuj_curl();
    const NastaveniaTestu test = nastavenia();
    // A zero or negative test limit means the 20 s default.
    const auto limit = test.cely_limit.count() > 0 ? test.cely_limit : kCelyLimit;
    const auto koniec = std::chrono::steady_clock::now() + limit;
    const std::string proxy = proxy_z_prostredia();
    const std::string korene = test.korene_pem.empty() ? std::string(kKorene) : test.korene_pem;

    std::string url = p.url;
    std::string metoda = p.metoda;
    std::optional<std::string> telo = p.telo_json;
    // Authorization goes only to the first URL; it is cleared on the first redirect and never
    // restored.
    bool autorizovane = p.autorizacia.has_value();

    for (int presmerovanie = 0;; ++presmerovanie) {
        const auto zostava = std::chrono::duration_cast<std::chrono::milliseconds>(koniec - std::chrono::steady_clock::now());
        // Example: with 20000 ms overall and a first hop taking 15000 ms, the redirect hop gets
        // 5000 ms for both connect and total timeouts.
        if (zostava.count() <= 0) return Chyba{nedostupne(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT))};

        CurlHandle c(curl_easy_init());
        if (!c) return Chyba{nedostupne(curl_easy_strerror(CURLE_FAILED_INIT))};
        char chyba_buf[CURL_ERROR_SIZE] = {0};
        Zberac z;
        z.curl = c.get();
        // `CURL_BLOB_COPY` makes curl keep its own copy, so `korene` need not outlive the option.
        curl_blob blob{const_cast<char*>(korene.data()), korene.size(), CURL_BLOB_COPY};
        CurlZoznam hlavicky;
        // `curl_slist_append` returns the list head and may reallocate; the old pointer is
        // released, not freed, before the new head is adopted. On failure the header is silently
        // dropped and the old list kept.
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
        // An empty list exempts no host and also overrides the no_proxy variables.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_3));
        if (const char* g = skupina_kem()) curl_easy_setopt(h, CURLOPT_SSL_EC_CURVES, g);
        // Clearing the default CA file and path leaves the blob as the only trust source.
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
        // Only "POST" sends a body; any other method string goes out as GET.
        if (metoda == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, telo ? telo->c_str() : "");
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(telo ? telo->size() : 0));
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }

        const CURLcode rc = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // curl's error buffer is preferred because it names the detail; the generic text for the
        // code is the fallback.
        const std::string popis = chyba_buf[0] ? std::string(chyba_buf) : std::string(curl_easy_strerror(rc));

        if (rc != CURLE_OK) {
            // A failed transfer with a status already known, such as an aborted oversized error
            // body, is reported by status alone.
            if (status >= 400 && status != 401) return Chyba{sprava_chyby(status, {}, false)};
            if (status == 401) return Chyba{"Narimo zariadenie nepozná — spáruj ho znova (Narimo → Nastavenia → Tarvenida)."};
            // A successful reply whose body is still arriving when time runs out.
            if (status > 0 && status < 300 && z.hlavicky) return Chyba{popis};
            return Chyba{nedostupne(popis)};
        }
        // Only these five codes with a target are followed. Any other 3xx, such as 304, falls
        // through and is returned as a success with an empty body, because `zapis_tela` drops
        // redirect bodies.
        if (status >= 300 && status < 400) {
            char* ciel = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &ciel);
            if (ciel && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)) {
                // The counter starts at 0, so five redirects are followed and the sixth redirect
                // reply is refused.
                if (presmerovanie >= kNajviacPresmerovani)
                    return Chyba{nedostupne(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS))};
                url = ciel;
                autorizovane = false;
                // 303 always becomes GET; 301 and 302 turn only POST into GET; 307 and 308 keep
                // the method and body.
                if (status == 303 || ((status == 301 || status == 302) && metoda == "POST")) {
                    metoda = "GET";
                    telo.reset();
                }
                continue;
            }
        }
        if (status == 401) return Chyba{"Narimo zariadenie nepozná — spáruj ho znova (Narimo → Nastavenia → Tarvenida)."};
        // By this point the transfer succeeded, so the body is complete and can supply the
        // message.
        if (status >= 400) return Chyba{sprava_chyby(status, z.telo, !z.prilis_dlhe)};
        return Odpoved{status, std::move(z.telo)};
    }
}

// Strict parse of the body; the error keeps the parser's own message after a fixed prefix.
Vysledok<Json> citaj_json(const Odpoved& o) {
    auto j = citaj_prisne(o.telo);
    if (!j.ok()) return Chyba{"Failed to read JSON: " + j.chyba()};
    return std::move(j).hodnota();
}

}  // namespace tarvenida::narimo
