/*
 * Keeps passwords in memory that is wiped on release, seals a map of them under a backup password,
 * and writes files by replacement. A `MapaHesiel` is written as JSON into a `TajnyText`, encrypted
 * with AES-256-GCM under a key derived by PBKDF2-HMAC-SHA256 from the password and salt, and
 * stored as three hex strings; `otvor_hesla` reverses that and `citaj_mapu_hesiel` reads the JSON
 * back into a map. `text_vytvorene` formats a local timestamp with its offset, and
 * `zapis_subor_nahradou` writes through a temporary sibling renamed over the target. Buffers
 * holding secrets are cleansed before reuse or release.
 */
#include "zaloha.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "text.h"

namespace tarvenida {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- secrets in memory

namespace {

// OPENSSL_cleanse overwrites the bytes in a way the compiler may not remove; only the current size
// is wiped, not spare capacity.
void zotri(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// The 32-byte AES key, wiped when it goes away.
struct Kluc {
    std::array<uint8_t, 32> b{};
    Kluc() = default;
    // Copies are deleted so the key lives in exactly one buffer, wiped once by the destructor.
    Kluc(const Kluc&) = delete;
    Kluc& operator=(const Kluc&) = delete;
    ~Kluc() { OPENSSL_cleanse(b.data(), b.size()); }
};

}  // namespace

TajnyText::~TajnyText() { zotri(s_); }

MapaHesiel::~MapaHesiel() {
    for (auto& [id, heslo] : m_) zotri(heslo);
}

void MapaHesiel::nastav(const std::string& id, std::string_view heslo) {
    // `operator[]` creates an empty entry for a new id; an existing password is wiped before the
    // new text replaces it.
    std::string& miesto = m_[id];
    zotri(miesto);
    miesto.assign(heslo);
}

const std::string* MapaHesiel::najdi(const std::string& id) const {
    auto it = m_.find(id);
    return it == m_.end() ? nullptr : &it->second;
}

namespace {

// JSON string syntax, the same escapes the store writer uses. Invalid UTF-8 is replaced so
// that the reader on the other side accepts the whole map.
void pridaj_json_text(std::string& ciel, std::string_view s) {
    // The working copy lives in a `TajnyText`, so it is wiped when the function returns; the
    // replaced text is wiped only when replacement changed something.
    TajnyText platny(s);
    if (std::string opraveny = utf8_nahrad(s); opraveny != s) {
        zotri(platny.text());
        platny.text() = std::move(opraveny);
    }
    static const char* hex = "0123456789abcdef";
    ciel += '"';
    for (unsigned char c : platny.text()) {
        switch (c) {
        case '"': ciel += "\\\""; break;
        case '\\': ciel += "\\\\"; break;
        case '\b': ciel += "\\b"; break;
        case '\f': ciel += "\\f"; break;
        case '\n': ciel += "\\n"; break;
        case '\r': ciel += "\\r"; break;
        case '\t': ciel += "\\t"; break;
        default:
            if (c < 0x20) {
                ciel += "\\u00";
                ciel += hex[c >> 4];
                ciel += hex[c & 15];
            } else {
                ciel += char(c);
            }
        }
    }
    ciel += '"';
}

}  // namespace

void MapaHesiel::zapis_do(TajnyText& ciel) const {
    std::string& t = ciel.text();
    zotri(t);
    t.clear();
    // Reserve the worst case up front so the buffer never moves and leaves a copy behind.
    size_t odhad = 2;
    for (const auto& [id, heslo] : m_) odhad += 6 * (id.size() + heslo.size()) + 6;
    t.reserve(odhad);
    t += '{';
    bool prvy = true;
    for (const auto& [id, heslo] : m_) {
        if (!prvy) t += ',';
        prvy = false;
        pridaj_json_text(t, id);
        t += ':';
        pridaj_json_text(t, heslo);
    }
    t += '}';
}

// ---------------------------------------------------------------- hex

std::string hex_text(std::span<const uint8_t> bajty) {
    // Each byte becomes two lowercase digits, high half first: 0xa7 gives "a7".
    static const char* hex = "0123456789abcdef";
    std::string t;
    t.reserve(bajty.size() * 2);
    for (uint8_t b : bajty) {
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

namespace {
int hodnota_cifry(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// An odd length or any non-hex character makes the whole text `kPoskodenaZaloha`; both cases of
// digits are read, so "Ab" gives 0xab.
Vysledok<std::vector<uint8_t>> dekoduj_hex(std::string_view text) {
    if (text.size() % 2 != 0) return Chyba{std::string(kPoskodenaZaloha)};
    std::vector<uint8_t> b;
    b.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int h = hodnota_cifry(text[i]), l = hodnota_cifry(text[i + 1]);
        if (h < 0 || l < 0) return Chyba{std::string(kPoskodenaZaloha)};
        b.push_back(uint8_t(h << 4 | l));
    }
    return b;
}

// ---------------------------------------------------------------- key and cipher

namespace {

using KontextSifry = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The password's UTF-8 bytes as given, never trimmed or normalised.
bool odvod_kluc(std::string_view heslo, std::span<const uint8_t> sol, Kluc& kluc) {
    // The PBKDF2 call takes int lengths, so longer inputs fail here rather than being cut by the
    // cast.
    if (heslo.size() > size_t(INT_MAX) || sol.size() > size_t(INT_MAX)) return false;
    // An empty salt's span may have a null data pointer; a pointer to a real byte is passed with
    // length 0 instead.
    static const uint8_t prazdna = 0;
    return PKCS5_PBKDF2_HMAC(heslo.data(), int(heslo.size()), sol.empty() ? &prazdna : sol.data(), int(sol.size()),
                             int(kIteracieKluca), EVP_sha256(), int(kluc.b.size()), kluc.b.data()) == 1;
}

// EVP takes int lengths; long inputs go through in slices.
constexpr size_t kKusSifry = size_t(1) << 30;
// Plaintexts longer than this are refused by `zapecat_hesla` before any key is derived.
constexpr uint64_t kNajviacPlaintextu = uint64_t(1) << 36;

// GCM outputs exactly as many bytes as it takes, so any other count is a failure. Slices of 2^30
// bytes keep the int length positive: 3 GiB goes as three updates.
bool sifruj_kusy(EVP_CIPHER_CTX* k, bool sifruj, const uint8_t* vstup, size_t n, uint8_t* vystup) {
    for (size_t hotovo = 0; hotovo < n;) {
        int kus = int(std::min(kKusSifry, n - hotovo));
        int von = 0;
        int ok = sifruj ? EVP_EncryptUpdate(k, vystup + hotovo, &von, vstup + hotovo, kus)
                        : EVP_DecryptUpdate(k, vystup + hotovo, &von, vstup + hotovo, kus);
        if (ok != 1 || von != kus) return false;
        hotovo += size_t(kus);
    }
    return true;
}

}  // namespace

Vysledok<Hesla> zapecat_hesla(std::string_view heslo, std::span<const uint8_t> sol, std::span<const uint8_t> nonce,
                              std::string_view plaintext) {
    const Chyba zlyhalo{std::string(kSifrovanieZlyhalo)};
    // A nonce of the wrong length is refused before the key is derived.
    if (uint64_t(plaintext.size()) > kNajviacPlaintextu || nonce.size() != kDlzkaNonce) return zlyhalo;
    Kluc kluc;
    if (!odvod_kluc(heslo, sol, kluc)) return zlyhalo;
    KontextSifry k(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!k || EVP_EncryptInit_ex(k.get(), EVP_aes_256_gcm(), nullptr, kluc.b.data(), nonce.data()) != 1) return zlyhalo;
    // One buffer holds the ciphertext followed by the tag, which is how `otvor_hesla` splits it.
    std::vector<uint8_t> data(plaintext.size() + kDlzkaZnacky);
    int koniec = 0;
    // In GCM the final step emits no bytes, so a nonzero `koniec` counts as failure; the tag is
    // then copied right after the ciphertext.
    if (!sifruj_kusy(k.get(), true, reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size(), data.data()) ||
        EVP_EncryptFinal_ex(k.get(), data.data() + plaintext.size(), &koniec) != 1 || koniec != 0 ||
        EVP_CIPHER_CTX_ctrl(k.get(), EVP_CTRL_GCM_GET_TAG, int(kDlzkaZnacky), data.data() + plaintext.size()) != 1)
        return zlyhalo;
    // Salt, nonce, and ciphertext with its tag, each as hex.
    return Hesla{hex_text(sol), hex_text(nonce), hex_text(data)};
}

Vysledok<void> otvor_hesla(const Hesla& h, std::string_view heslo, TajnyText& plaintext) {
    const Chyba poskodena{std::string(kPoskodenaZaloha)};
    const Chyba nespravne{std::string(kNespravneHeslo)};
    auto sol = dekoduj_hex(h.sol);
    if (!sol) return poskodena;
    Kluc kluc;
    // A failing key derivation is reported as a wrong password, while bad hex in any field is a
    // damaged backup.
    if (!odvod_kluc(heslo, *sol, kluc)) return nespravne;
    auto nonce = dekoduj_hex(h.nonce);
    if (!nonce || nonce->size() != kDlzkaNonce) return poskodena;
    auto data = dekoduj_hex(h.data);
    if (!data) return poskodena;
    // Data shorter than a tag cannot be authenticated and is reported as a wrong password.
    if (data->size() < kDlzkaZnacky) return nespravne;
    size_t n = data->size() - kDlzkaZnacky;
    KontextSifry k(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!k || EVP_DecryptInit_ex(k.get(), EVP_aes_256_gcm(), nullptr, kluc.b.data(), nonce->data()) != 1)
        return nespravne;
    std::string& von = plaintext.text();
    zotri(von);
    // The output is filled before the tag is checked; on any failure below those bytes are wiped
    // and cleared, so no unauthenticated plaintext is left in the caller's buffer.
    von.assign(n, '\0');
    int koniec = 0;
    // The expected tag is set before `EVP_DecryptFinal_ex`, which is the step that compares it.
    bool ok = sifruj_kusy(k.get(), false, data->data(), n, reinterpret_cast<uint8_t*>(von.data())) &&
              EVP_CIPHER_CTX_ctrl(k.get(), EVP_CTRL_GCM_SET_TAG, int(kDlzkaZnacky), data->data() + n) == 1 &&
              EVP_DecryptFinal_ex(k.get(), nullptr, &koniec) == 1;
    if (!ok) {
        zotri(von);
        von.clear();
        return nespravne;
    }
    return {};
}

Vysledok<MapaHesiel> citaj_mapu_hesiel(std::string_view plaintext) {
    // Not the strict reader: a name given twice keeps its later value. The block is
    // authenticated, so only the holder of the backup password could have written it.
    JsonMapa j = JsonMapa::parse(plaintext, nullptr, false);
    // Its destructor runs on every return, wiping the parsed copies of string values; names are
    // not wiped.
    struct Zotri {
        JsonMapa& j;
        ~Zotri() {
            if (!j.is_object()) return;
            for (auto& [k, v] : j.items())
                if (v.is_string()) zotri(v.get_ref<std::string&>());
        }
    } zotri_nakoniec{j};
    if (!j.is_object()) return Chyba{std::string(kPoskodenaZaloha)};
    MapaHesiel m;
    for (auto& [id, heslo] : j.items()) {
        // A single non-string value rejects the whole map; passwords already placed in `m` are
        // wiped by its destructor.
        if (!heslo.is_string()) return Chyba{std::string(kPoskodenaZaloha)};
        m.nastav(id, heslo.get_ref<const std::string&>());
    }
    return m;
}

// ---------------------------------------------------------------- time

std::string text_vytvorene(std::chrono::system_clock::time_point cas) {
    using namespace std::chrono;
    const int64_t ns = duration_cast<nanoseconds>(cas.time_since_epoch()).count();
    // Seconds are floored so the remainder is never negative: −1.5 s gives −2 s and 500000000 ns.
    int64_t sekundy = ns / 1000000000, zvysok = ns % 1000000000;
    if (zvysok < 0) {
        zvysok += 1000000000;
        --sekundy;
    }
    time_t t = time_t(sekundy);
    tm lt{};
    localtime_r(&t, &lt);
    char buf[80];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                          lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    std::string s(buf, size_t(n));
    if (zvysok != 0) {
        // The shortest of 3, 6 or 9 digits that shows the fraction exactly: 250 ms gives ".250",
        // 1500 µs gives ".001500".
        if (zvysok % 1000000 == 0) n = std::snprintf(buf, sizeof buf, ".%03d", int(zvysok / 1000000));
        else if (zvysok % 1000 == 0) n = std::snprintf(buf, sizeof buf, ".%06d", int(zvysok / 1000));
        else n = std::snprintf(buf, sizeof buf, ".%09d", int(zvysok));
        s.append(buf, size_t(n));
    }
    // `tm_gmtoff` is seconds east of UTC: 3600 gives "+01:00", −12600 gives "-03:30".
    long posun = lt.tm_gmtoff;
    char znak = posun < 0 ? '-' : '+';
    if (posun < 0) posun = -posun;
    n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", znak, posun / 3600, posun / 60 % 60);
    s.append(buf, size_t(n));
    return s;
}

// ---------------------------------------------------------------- writing the file

namespace {

// Owns one descriptor; closes it on destruction unless `zavri` already did.
class Deskriptor {
public:
    explicit Deskriptor(int fd) : fd_(fd) {}
    Deskriptor(const Deskriptor&) = delete;
    Deskriptor& operator=(const Deskriptor&) = delete;
    ~Deskriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    // Closing reports the last deferred write error.
    int zavri() {
        int r = ::close(fd_);
        // Set to −1 right away so the destructor never closes the number a second time.
        fd_ = -1;
        return r < 0 ? errno : 0;
    }

private:
    int fd_;
};

// 0 or the errno of the failed write.
int zapis_vsetko(int fd, std::string_view obsah) {
    // `write` may take only part of the text; the rest is retried, and an interrupted call is
    // simply repeated.
    while (!obsah.empty()) {
        ssize_t n = ::write(fd, obsah.data(), obsah.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        obsah.remove_prefix(size_t(n));
    }
    return 0;
}

Chyba chyba_zapisu(const std::string& cesta, int cislo) { return Chyba{chyba_cesty(cesta, os_chyba(cislo))}; }

// Create or truncate, then write: where no sibling can be made.
Vysledok<void> zapis_priamo(const std::string& cesta, std::string_view obsah) {
    // Unlike the replacement, the old contents are gone as soon as this open succeeds.
    Deskriptor d(::open(cesta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (d.fd() < 0) return chyba_zapisu(cesta, errno);
    if (int e = zapis_vsetko(d.fd(), obsah)) return chyba_zapisu(cesta, e);
    if (int e = d.zavri()) return chyba_zapisu(cesta, e);
    return {};
}

}  // namespace

Vysledok<void> zapis_subor_nahradou(const std::string& cesta, std::string_view obsah) {
    // An empty path is reported as ENOENT.
    if (cesta.empty()) return chyba_zapisu(cesta, ENOENT);
    // A link is followed, as a plain write would: the file it names is replaced.
    fs::path ciel(cesta);
    std::error_code ec;
    if (fs::is_symlink(ciel, ec)) {
        // `weakly_canonical` resolves every link along the path; on error the given path is kept.
        fs::path skutocny = fs::weakly_canonical(ciel, ec);
        if (!ec) ciel = skutocny;
    }
    // A path ending in a slash has no file name to put a sibling beside, so it is written
    // directly.
    if (ciel.filename().empty()) return zapis_priamo(cesta, obsah);

    struct stat povodny{};
    // `stat` follows links; whether a regular file exists decides both the fallback below and the
    // copied permissions.
    const bool existuje = ::stat(ciel.c_str(), &povodny) == 0;

    std::array<uint8_t, 6> nahoda{};
    if (getrandom(nahoda.data(), nahoda.size(), 0) != ssize_t(nahoda.size())) return chyba_zapisu(cesta, errno);
    // Six random bytes give twelve hex digits: /d/f.json gets /d/.f.json.<twelve digits>.tmp
    // beside it, in the same folder so the rename stays on one file system.
    fs::path docasny = ciel.parent_path() / ("." + ciel.filename().string() + "." + hex_text(nahoda) + ".tmp");

    // O_EXCL with O_NOFOLLOW fails on any existing entry, a link included, rather than writing
    // into it.
    Deskriptor d(::open(docasny.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (d.fd() < 0) {
        int e = errno;
        // A writable file in a folder we may not create in: write it in place as before.
        if ((e == EACCES || e == EPERM || e == EROFS) && existuje && S_ISREG(povodny.st_mode))
            return zapis_priamo(cesta, obsah);
        return chyba_zapisu(cesta, e);
    }
    auto zlyhanie = [&](int e) {
        ::unlink(docasny.c_str());
        return chyba_zapisu(cesta, e);
    };
    // The replacement keeps the permissions the user gave the old file.
    if (existuje && S_ISREG(povodny.st_mode)) (void)::fchmod(d.fd(), povodny.st_mode & 07777);
    if (int e = zapis_vsetko(d.fd(), obsah)) return zlyhanie(e);
    // Data reaches the disk before the rename, so the name never points at a file whose contents
    // were not yet stored.
    if (::fsync(d.fd()) < 0) return zlyhanie(errno);
    if (int e = d.zavri()) return zlyhanie(e);
    // `rename` swaps the name in one step: readers see either the old file or the whole new one.
    if (::rename(docasny.c_str(), ciel.c_str()) < 0) return zlyhanie(errno);
    return {};
}

}  // namespace tarvenida
