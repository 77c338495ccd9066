#include "udaje/zaloha.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_map>

#include "zaklad/docasne_meno.h"
#include "zaklad/fd.h"
#include "udaje/lokal.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- secrets in memory

void zotri(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

namespace {

// The 32-byte AES key, wiped when it goes away.
struct Kluc {
    std::array<uint8_t, 32> b{};
    Kluc() = default;
    Kluc(const Kluc&) = delete;
    Kluc& operator=(const Kluc&) = delete;
    ~Kluc() { OPENSSL_cleanse(b.data(), b.size()); }
};

}  // namespace

TajnyText::~TajnyText() { zotri(s_); }

MapaHesiel::~MapaHesiel() {
    for (auto& [id, heslo] : m_) zotri(heslo);
}

MapaHesiel& MapaHesiel::operator=(MapaHesiel&& ina) noexcept {
    for (auto& [id, heslo] : m_) zotri(heslo);
    m_ = std::move(ina.m_);
    return *this;
}

void MapaHesiel::nastav(const std::string& id, std::string_view heslo) {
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
    TajnyText platny;
    platny.text() = utf8_nahrad(s);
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
    if (heslo.size() > size_t(INT_MAX) || sol.size() > size_t(INT_MAX)) return false;
    static const uint8_t prazdna = 0;
    return PKCS5_PBKDF2_HMAC(heslo.data(), int(heslo.size()), sol.empty() ? &prazdna : sol.data(), int(sol.size()),
                             int(kIteracieKluca), EVP_sha256(), int(kluc.b.size()), kluc.b.data()) == 1;
}

// EVP takes int lengths; long inputs go through in slices.
constexpr size_t kKusSifry = size_t(1) << 30;
constexpr uint64_t kNajviacPlaintextu = uint64_t(1) << 36;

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

// The check value of a key: HMAC-SHA256 of a fixed text, as hex. It tells nothing of the
// passwords and lets a wrong backup password be told from a damaged block.
std::string kontrola_kluca(const Kluc& kluc) {
    static constexpr std::string_view kText = "tarvenida-zaloha-kontrola";
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int dlzka = 0;
    if (!HMAC(EVP_sha256(), kluc.b.data(), int(kluc.b.size()), reinterpret_cast<const uint8_t*>(kText.data()),
              kText.size(), mac, &dlzka))
        return {};
    return hex_text(std::span<const uint8_t>(mac, dlzka));
}

bool pridaj_spojene(EVP_CIPHER_CTX* k, bool sifruj, std::string_view spojene) {
    for (size_t hotovo = 0; hotovo < spojene.size();) {
        int kus = int(std::min(kKusSifry, spojene.size() - hotovo));
        int von = 0;
        const auto* d = reinterpret_cast<const uint8_t*>(spojene.data() + hotovo);
        int ok = sifruj ? EVP_EncryptUpdate(k, nullptr, &von, d, kus) : EVP_DecryptUpdate(k, nullptr, &von, d, kus);
        if (ok != 1) return false;
        hotovo += size_t(kus);
    }
    return true;
}

}  // namespace

Vysledok<Hesla> zapecat_hesla(std::string_view heslo, std::span<const uint8_t> sol, std::span<const uint8_t> nonce,
                              std::string_view plaintext, std::string_view spojene) {
    const Chyba zlyhalo{std::string(kSifrovanieZlyhalo)};
    if (uint64_t(plaintext.size()) > kNajviacPlaintextu || nonce.size() != kDlzkaNonce) return zlyhalo;
    Kluc kluc;
    if (!odvod_kluc(heslo, sol, kluc)) return zlyhalo;
    KontextSifry k(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!k || EVP_EncryptInit_ex(k.get(), EVP_aes_256_gcm(), nullptr, kluc.b.data(), nonce.data()) != 1) return zlyhalo;
    if (!pridaj_spojene(k.get(), true, spojene)) return zlyhalo;
    std::vector<uint8_t> data(plaintext.size() + kDlzkaZnacky);
    int koniec = 0;
    if (!sifruj_kusy(k.get(), true, reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size(), data.data()) ||
        EVP_EncryptFinal_ex(k.get(), data.data() + plaintext.size(), &koniec) != 1 || koniec != 0 ||
        EVP_CIPHER_CTX_ctrl(k.get(), EVP_CTRL_GCM_GET_TAG, int(kDlzkaZnacky), data.data() + plaintext.size()) != 1)
        return zlyhalo;
    Hesla h{hex_text(sol), hex_text(nonce), hex_text(data), {}};
    // Version 1 blocks (nothing bound) keep their exact form.
    if (!spojene.empty()) {
        h.kontrola = kontrola_kluca(kluc);
        if (h.kontrola.empty()) return zlyhalo;
    }
    return h;
}

Vysledok<void> otvor_hesla(const Hesla& h, std::string_view heslo, TajnyText& plaintext, std::string_view spojene) {
    const Chyba poskodena{std::string(kPoskodenaZaloha)};
    const Chyba nespravne{std::string(kNespravneHeslo)};
    auto sol = dekoduj_hex(h.sol);
    if (!sol) return poskodena;
    Kluc kluc;
    if (!odvod_kluc(heslo, *sol, kluc)) return nespravne;
    auto nonce = dekoduj_hex(h.nonce);
    if (!nonce || nonce->size() != kDlzkaNonce) return poskodena;
    auto data = dekoduj_hex(h.data);
    if (!data) return poskodena;
    // With a check value the key is known right: whatever fails after it is damage.
    bool kluc_overeny = false;
    if (!h.kontrola.empty()) {
        const std::string k = kontrola_kluca(kluc);
        if (k.empty() || CRYPTO_memcmp(k.data(), h.kontrola.data(), std::min(k.size(), h.kontrola.size())) != 0 ||
            k.size() != h.kontrola.size())
            return nespravne;
        kluc_overeny = true;
    }
    const Chyba zmenena = kluc_overeny ? Chyba{std::string(kZmenenaZaloha)} : nespravne;
    if (data->size() < kDlzkaZnacky) return zmenena;
    size_t n = data->size() - kDlzkaZnacky;
    KontextSifry k(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!k || EVP_DecryptInit_ex(k.get(), EVP_aes_256_gcm(), nullptr, kluc.b.data(), nonce->data()) != 1 ||
        !pridaj_spojene(k.get(), false, spojene))
        return zmenena;
    std::string& von = plaintext.text();
    zotri(von);
    von.assign(n, '\0');
    int koniec = 0;
    bool ok = sifruj_kusy(k.get(), false, data->data(), n, reinterpret_cast<uint8_t*>(von.data())) &&
              EVP_CIPHER_CTX_ctrl(k.get(), EVP_CTRL_GCM_SET_TAG, int(kDlzkaZnacky), data->data() + n) == 1 &&
              EVP_DecryptFinal_ex(k.get(), nullptr, &koniec) == 1;
    if (!ok) {
        zotri(von);
        von.clear();
        return zmenena;
    }
    return {};
}

Vysledok<MapaHesiel> citaj_mapu_hesiel(std::string_view plaintext) {
    // Not the strict reader: a name given twice keeps its later value. The block is
    // authenticated, so only the holder of the backup password could have written it.
    JsonMapa j = JsonMapa::parse(plaintext, nullptr, false);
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
        if (!heslo.is_string()) return Chyba{std::string(kPoskodenaZaloha)};
        m.nastav(id, heslo.get_ref<const std::string&>());
    }
    return m;
}

// ---------------------------------------------------------------- time

std::string text_vytvorene(std::chrono::system_clock::time_point cas) {
    using namespace std::chrono;
    const int64_t ns = duration_cast<nanoseconds>(cas.time_since_epoch()).count();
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
        if (zvysok % 1000000 == 0) n = std::snprintf(buf, sizeof buf, ".%03d", int(zvysok / 1000000));
        else if (zvysok % 1000 == 0) n = std::snprintf(buf, sizeof buf, ".%06d", int(zvysok / 1000));
        else n = std::snprintf(buf, sizeof buf, ".%09d", int(zvysok));
        s.append(buf, size_t(n));
    }
    long posun = lt.tm_gmtoff;
    char znak = posun < 0 ? '-' : '+';
    if (posun < 0) posun = -posun;
    n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", znak, posun / 3600, posun / 60 % 60);
    s.append(buf, size_t(n));
    return s;
}

// ---------------------------------------------------------------- writing the file

namespace {

Chyba chyba_zapisu(const std::string& cesta, int cislo) { return chyba_os_cesty(cesta, cislo); }
Chyba chyba_zapisu(const std::string& cesta, const Vysledok<void>& v) {
    return chyba_cesty(cesta, chyba(v.chyba(), DruhChyby::ina));
}

// The backup holds every profile in clear and the sealed passwords: only its owner reads it,
// whatever the umask, and a file it replaces keeps no more than its owner's own bits.
constexpr mode_t kPravaZalohy = 0600;
mode_t prava_nahrady(mode_t povodne) { return povodne & 0700; }

// Whoever opened the file before it is written keeps reading it through that descriptor, whatever
// its mode becomes: so the backup is written in place only into a private file of its writer.
// Said with why and what to do instead.
Chyba odmietnute_na_mieste(const std::string& cesta, const std::string& preco) {
    return chyba_cesty(cesta, chyba(preco + " — zálohu doň na mieste nezapíšem, kto ho už má otvorený, prečítal by ju; "
                                            "ulož ju do priečinka, v ktorom môžeš vytvárať súbory (nový súbor bude len tvoj)",
                                    DruhChyby::odmietnute));
}

// Written in place, where no sibling can be made: only into a regular file of this user that no
// one else could have opened (no bits for the group or others, no access list naming others).
// A file of someone else would keep its owner, who could read the backup and change its mode
// back at any time.
Vysledok<void> zapis_priamo(const std::string& cesta, std::string_view obsah) {
    Fd d(::open(cesta.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, kPravaZalohy));
    if (!d.platny()) return chyba_zapisu(cesta, errno);
    struct stat st{};
    if (::fstat(*d, &st) != 0) return chyba_zapisu(cesta, errno);
    if (!S_ISREG(st.st_mode))
        return chyba_cesty(cesta, chyba("nie je obyčajný súbor — zálohu doň nezapíšem", DruhChyby::odmietnute));
    if (st.st_uid != ::geteuid())
        return chyba_cesty(cesta, chyba("súbor patrí inému používateľovi — zálohu doň nezapíšem, mohol by ju čítať",
                                        DruhChyby::odmietnute));
    if ((st.st_mode & 077) != 0) {
        char prava[8];
        std::snprintf(prava, sizeof prava, "%04o", unsigned(st.st_mode & 07777));
        return odmietnute_na_mieste(cesta, std::string("súbor môžu otvoriť aj iní používatelia (práva ") + prava + ")");
    }
    // The kernel keeps an access list only while it says more than the mode: any list names others.
    if (::fgetxattr(*d, "system.posix_acl_access", nullptr, 0) >= 0)
        return odmietnute_na_mieste(cesta, "súbor môžu otvoriť aj iní používatelia (zoznam prístupových práv, ACL)");
    if (errno != ENODATA && errno != ENOTSUP) {
        const int e = errno;
        return odmietnute_na_mieste(cesta, "nedá sa overiť, kto ďalší môže súbor otvoriť (" + os_chyba(e) + ")");
    }
    if (::ftruncate(*d, 0) != 0) return chyba_zapisu(cesta, errno);
    if (auto v = zapis_vsetko(*d, obsah.data(), obsah.size(), DruhFd::subor); !v) return chyba_zapisu(cesta, v);
    if (auto v = d.zavri(); !v) return chyba_zapisu(cesta, v);
    return {};
}

}  // namespace

Vysledok<void> zapis_subor_nahradou(const std::string& cesta, std::string_view obsah) {
    if (cesta.empty()) return chyba_zapisu(cesta, ENOENT);
    // A link is followed, as a plain write would: the file it names is replaced.
    fs::path ciel(cesta);
    std::error_code ec;
    if (fs::is_symlink(ciel, ec)) {
        fs::path skutocny = fs::weakly_canonical(ciel, ec);
        if (!ec) ciel = skutocny;
    }
    if (ciel.filename().empty()) return zapis_priamo(cesta, obsah);

    struct stat povodny{};
    const bool existuje = ::stat(ciel.c_str(), &povodny) == 0;
    // The rename would put a regular file in place of a device node or a FIFO (as root,
    // /dev/null itself): only a regular file, or nothing, is replaced.
    if (existuje && !S_ISREG(povodny.st_mode) && !S_ISDIR(povodny.st_mode))
        return chyba_cesty(cesta, chyba("nie je obyčajný súbor — zálohu doň nezapíšem", DruhChyby::odmietnute));

    uint64_t nahoda = 0;
    if (getrandom(&nahoda, sizeof nahoda, 0) != ssize_t(sizeof nahoda)) return chyba_zapisu(cesta, errno);
    const fs::path docasny = ciel.parent_path() / meno_docasneho(ciel.filename().string(), nahoda);

    Fd d(::open(docasny.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPravaZalohy));
    if (!d.platny()) {
        int e = errno;
        // A writable file in a folder we may not create in: write it in place as before.
        if ((e == EACCES || e == EPERM || e == EROFS) && existuje && S_ISREG(povodny.st_mode))
            return zapis_priamo(cesta, obsah);
        return chyba_zapisu(cesta, e);
    }
    auto zlyhanie = [&](const Vysledok<void>& v) {
        ::unlink(docasny.c_str());
        return chyba_zapisu(cesta, v);
    };
    // Created 0600 whatever the umask takes away; a replacement keeps the owner's bits the user
    // gave the old file, never a permission for others.
    (void)::fchmod(*d, existuje && S_ISREG(povodny.st_mode) ? prava_nahrady(povodny.st_mode) : kPravaZalohy);
    if (auto v = zapis_vsetko(*d, obsah.data(), obsah.size()); !v) return zlyhanie(v);
    if (::fsync(*d) < 0) return zlyhanie(Chyba{os_chyba()});
    if (auto v = d.zavri(); !v) return zlyhanie(v);
    if (::rename(docasny.c_str(), ciel.c_str()) < 0) return zlyhanie(Chyba{os_chyba()});
    return {};
}

// ---------------------------------------------------------------- the file

std::string zapis_zalohy(const Subor& s) {
    Json j = Json::object();
    j["typ"] = s.typ;
    j["verzia"] = s.verzia;
    j["vytvorene"] = s.vytvorene;
    j["profily"] = json_profilov(s.profily);
    if (s.hesla) {
        Json h = Json::object();
        h["sol"] = s.hesla->sol;
        h["nonce"] = s.hesla->nonce;
        h["data"] = s.hesla->data;
        if (!s.hesla->kontrola.empty()) h["kontrola"] = s.hesla->kontrola;
        j["hesla"] = std::move(h);
    }
    return zapis_pekne(j);
}

namespace {

bool citaj_text(const Json& j, std::string& ciel) {
    if (!j.is_string()) return false;
    ciel = j.get_ref<const std::string&>();
    return true;
}

bool citaj_u32(const Json& j, uint32_t& ciel) {
    if (!j.is_number_unsigned() || j.get<uint64_t>() > UINT32_MAX) return false;
    ciel = uint32_t(j.get<uint64_t>());
    return true;
}

// A record given as an object: its known members once each (the strict reader has already
// refused a member given twice), the rest skipped. Null for a member not given.
template <size_t N>
std::array<const Json*, N> cleny(const Json& j, const std::array<const char*, N>& mena) {
    std::array<const Json*, N> najdene{};
    if (j.is_object()) {
        for (size_t i = 0; i < N; ++i)
            if (auto it = j.find(mena[i]); it != j.end()) najdene[i] = &*it;
    } else {
        for (size_t i = 0; i < N && i < j.size(); ++i) najdene[i] = &j[i];
    }
    return najdene;
}

std::optional<Hesla> citaj_hesla(const Json& j) {
    // `kontrola` only as a member: the array form is the three of version 1.
    if (!j.is_object() && !(j.is_array() && j.size() == 3)) return std::nullopt;
    auto c = cleny<4>(j, {"sol", "nonce", "data", "kontrola"});
    Hesla h;
    if (!c[0] || !c[1] || !c[2] || !citaj_text(*c[0], h.sol) || !citaj_text(*c[1], h.nonce) ||
        !citaj_text(*c[2], h.data))
        return std::nullopt;
    if (c[3] && !c[3]->is_null() && !citaj_text(*c[3], h.kontrola)) return std::nullopt;
    return h;
}

std::optional<Subor> citaj_subor(const Json& j) {
    if (!j.is_object() && !(j.is_array() && (j.size() == 4 || j.size() == 5))) return std::nullopt;
    auto c = cleny<5>(j, {"typ", "verzia", "vytvorene", "profily", "hesla"});
    Subor s;
    if (!c[0] || !c[1] || !c[2] || !c[3] || !citaj_text(*c[0], s.typ) || !citaj_u32(*c[1], s.verzia) ||
        !citaj_text(*c[2], s.vytvorene))
        return std::nullopt;
    auto profily = citaj_profily(*c[3]);
    if (!profily) return std::nullopt;
    s.profily = std::move(*profily);
    if (c[4] && !c[4]->is_null()) {
        s.hesla = citaj_hesla(*c[4]);
        if (!s.hesla) return std::nullopt;
    }
    return s;
}

}  // namespace

Vysledok<Subor> citaj_zalohu(std::string_view text) {
    const Chyba nie{std::string(kNieJeZaloha)};
    auto j = citaj_prisne(text);
    if (!j) return nie;
    auto s = citaj_subor(*j);
    if (!s || s->typ != kTypZalohy) return nie;
    if (s->verzia > kVerziaZalohy) return Chyba{std::string(kNovsiaZaloha)};
    return std::move(*s);
}

std::string spojene_udaje(const Subor& s) {
    if (s.verzia < 2) return {};
    Json j = Json::array();
    j.push_back(s.typ);
    j.push_back(s.verzia);
    j.push_back(json_profilov(s.profily));
    return zapis(j);
}

// ---------------------------------------------------------------- merging

namespace {
char male_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

namespace {
// Equal exactly when `rovnake_prihlasenie` holds: each text with its length in front, so no
// two logins run together into one key.
std::string kluc_prihlasenia(const Profil& p) {
    std::string k;
    auto pridaj = [&k](std::string_view t) {
        k += std::to_string(t.size());
        k += ':';
        k += t;
    };
    pridaj(p.protokol);
    pridaj(std::to_string(p.port));
    pridaj(p.pouzivatel);
    std::string host = p.host;
    for (char& c : host) c = male_ascii(c);
    pridaj(host);
    return k;
}
}  // namespace

bool rovnake_prihlasenie(const Profil& a, const Profil& b) {
    return a.protokol == b.protokol && a.port == b.port && a.pouzivatel == b.pouzivatel &&
           std::equal(a.host.begin(), a.host.end(), b.host.begin(), b.host.end(),
                      [](char x, char y) { return male_ascii(x) == male_ascii(y); });
}

PlanObnovy naplanuj_obnovu(const std::vector<Profil>& ulozene, const std::vector<Profil>& zo_zalohy,
                           const std::function<std::string()>& nove_id) {
    PlanObnovy plan;
    // Ids in use: the saved profiles', and those this restore adds with the login of each.
    std::set<std::string> obsadene;
    std::unordered_map<std::string, const Profil*> podla_id;
    for (const Profil& q : ulozene) {
        obsadene.insert(q.id);
        podla_id.try_emplace(q.id, &q);
    }
    // The saved profiles of each login in store order, with how many of them this restore
    // has taken already; found by key rather than by a scan of the whole list per backup
    // profile (a backup of 10,000 logins would take 10^8 comparisons).
    struct Kandidati {
        std::vector<const Profil*> profily;
        size_t dalsi = 0;
    };
    std::unordered_map<std::string, Kandidati> podla_prihlasenia;
    for (const Profil& q : ulozene) podla_prihlasenia[kluc_prihlasenia(q)].profily.push_back(&q);
    std::set<const Profil*> vzate;

    // First each backup profile whose own id is saved with its login, so that a profile
    // matched only by login never takes another's place.
    std::vector<const Profil*> zhoda(zo_zalohy.size(), nullptr);
    for (size_t i = 0; i < zo_zalohy.size(); ++i) {
        auto q = podla_id.find(zo_zalohy[i].id);
        if (q == podla_id.end() || vzate.contains(q->second) || !rovnake_prihlasenie(*q->second, zo_zalohy[i])) continue;
        zhoda[i] = q->second;
        vzate.insert(q->second);
    }
    // Then by login, among the saved profiles not yet taken.
    for (size_t i = 0; i < zo_zalohy.size(); ++i) {
        if (zhoda[i]) continue;
        auto k = podla_prihlasenia.find(kluc_prihlasenia(zo_zalohy[i]));
        if (k == podla_prihlasenia.end()) continue;
        auto& kand = k->second;
        while (kand.dalsi < kand.profily.size() && vzate.contains(kand.profily[kand.dalsi])) ++kand.dalsi;
        if (kand.dalsi == kand.profily.size()) continue;
        zhoda[i] = kand.profily[kand.dalsi];
        vzate.insert(zhoda[i]);
    }

    std::map<std::string, Profil> pridane;
    auto volne = [&](const std::string& id) {
        return !je_vyhradeny_ucet(id) && over_id_profilu(id).ok() && !obsadene.contains(id) && !pridane.contains(id);
    };
    for (size_t i = 0; i < zo_zalohy.size(); ++i) {
        const Profil& p = zo_zalohy[i];
        KrokObnovy krok{p, p.id};
        if (zhoda[i]) {
            krok.profil.id = zhoda[i]->id;
            ++plan.prepisane;
        } else {
            auto skor = pridane.find(p.id);
            bool rovnaky_skor = skor != pridane.end() && rovnake_prihlasenie(skor->second, p);
            if (!rovnaky_skor && !volne(p.id)) {
                std::string zaklad = nove_id();
                if (je_vyhradeny_ucet(zaklad)) zaklad = "z" + zaklad;
                std::string id = zaklad;
                for (int n = 2; !volne(id); ++n) id = zaklad + "-" + std::to_string(n);
                krok.profil.id = id;
            }
            pridane.insert_or_assign(krok.profil.id, krok.profil);
            ++plan.pribudlo;
        }
        plan.kroky.push_back(std::move(krok));
    }
    return plan;
}

std::string nahodne_id_profilu() {
    std::array<uint8_t, 8> b{};
    if (getrandom(b.data(), b.size(), 0) != ssize_t(b.size())) {
        static std::atomic<uint64_t> pocitadlo{0};
        uint64_t x = uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) ^ (++pocitadlo << 48);
        std::memcpy(b.data(), &x, b.size());
    }
    // Appended, not "z" + …: on that form GCC 12 warns falsely (-Wrestrict, its bug 105651).
    return std::string("z").append(hex_text(b));
}

// ---------------------------------------------------------------- the commands

namespace {

Vysledok<void> nahodne_bajty(std::span<uint8_t> ciel) {
    size_t hotovo = 0;
    while (hotovo < ciel.size()) {
        ssize_t n = getrandom(ciel.data() + hotovo, ciel.size() - hotovo, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Chyba{os_chyba(errno)};
        }
        hotovo += size_t(n);
    }
    return {};
}

// The whole file as UTF-8 text; errors "{path}: {reason}". Only a regular file of at most
// kNajvacsiaZaloha bytes is read: a FIFO would block every command, a device or a huge file
// would fill the memory.
Vysledok<std::string> citaj_text_suboru(const std::string& cesta) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked right after.
    Fd d(::open(cesta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!d.platny()) return chyba_os_cesty(cesta);
    struct stat st{};
    if (::fstat(*d, &st) != 0) return chyba_os_cesty(cesta);
    if (S_ISDIR(st.st_mode)) return chyba_os_cesty(cesta, EISDIR);
    if (!S_ISREG(st.st_mode)) return chyba_cesty(cesta, chyba("nie je obyčajný súbor", DruhChyby::odmietnute));
    const std::string privelky = "súbor má viac než " + std::to_string(kNajvacsiaZaloha >> 20) +
                                 " MB — taká veľká záloha Tarvenide nebýva";
    if (uint64_t(st.st_size) > kNajvacsiaZaloha) return chyba_cesty(cesta, chyba(privelky, DruhChyby::odmietnute));
    std::string text;
    text.reserve(size_t(st.st_size));
    std::array<char, 65536> buf;
    for (;;) {
        auto n = citaj_raz(*d, buf.data(), buf.size());
        if (!n) return chyba_cesty(cesta, chyba(n.chyba(), DruhChyby::ina));
        if (*n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (text.size() + *n > kNajvacsiaZaloha) return chyba_cesty(cesta, chyba(privelky, DruhChyby::odmietnute));
        text.append(buf.data(), *n);
    }
    if (!je_utf8(text) || text.find('\0') != std::string::npos)
        return chyba_cesty(cesta, chyba("obsah nie je platný text UTF-8", DruhChyby::odmietnute));
    return text;
}

Vysledok<Subor> otvor_zalohu(const std::string& cesta) {
    SKUS_DO(auto subor, cesta_z_url(cesta));
    SKUS_DO(auto text, citaj_text_suboru(subor));
    return citaj_zalohu(text);
}

}  // namespace

Vysledok<uint64_t> zaloha_vytvor(const std::string& cesta, const std::optional<std::string>& heslo) {
    // Named as the reader takes it: a file address is the file it names.
    SKUS_DO(const std::string subor, cesta_z_url(cesta));
    Subor s;
    // A store that can't be read must not turn into an empty backup.
    SKUS_DO(s.profily, nacitaj_profily_overene());
    if (heslo && !heslo->empty()) {
        MapaHesiel mapa;
        for (const Profil& p : s.profily) {
            // A keyring that can't be read fails the backup: it would leave the passwords out.
            SKUS_DO(auto h, heslo_profilu(p.id));
            if (h) {
                mapa.nastav(p.id, *h);
                zotri(*h);
            }
        }
        std::array<uint8_t, kDlzkaSoli> sol{};
        std::array<uint8_t, kDlzkaNonce> nonce{};
        SKUS(nahodne_bajty(sol));
        SKUS(nahodne_bajty(nonce));
        TajnyText plaintext;
        mapa.zapis_do(plaintext);
        SKUS_DO(auto h, zapecat_hesla(*heslo, sol, nonce, plaintext.text(), spojene_udaje(s)));
        s.hesla = std::move(h);
    }
    s.vytvorene = text_vytvorene(std::chrono::system_clock::now());
    SKUS(zapis_subor_nahradou(subor, zapis_zalohy(s)));
    return uint64_t(s.profily.size());
}

Vysledok<bool> zaloha_ma_hesla(const std::string& cesta) {
    SKUS_DO(auto s, otvor_zalohu(cesta));
    return s.hesla.has_value();
}

Vysledok<Json> zaloha_obnov(const std::string& cesta, const std::optional<std::string>& heslo) {
    SKUS_DO(auto s, otvor_zalohu(cesta));

    // Everything that can fail in the block fails before any profile is saved.
    MapaHesiel hesla;
    if (heslo && !heslo->empty() && s.hesla) {
        TajnyText plaintext;
        SKUS(otvor_hesla(*s.hesla, *heslo, plaintext, spojene_udaje(s)));
        SKUS_DO(auto m, citaj_mapu_hesiel(plaintext.text()));
        hesla = std::move(m);
    }

    // Matching works on one snapshot, not on the store as the saves change it.
    SKUS_DO(const std::vector<Profil> ulozene, nacitaj_profily_overene());
    PlanObnovy plan = naplanuj_obnovu(ulozene, s.profily, nahodne_id_profilu);
    uint64_t hesiel = 0;
    std::vector<UkladanyProfil> nove;
    nove.reserve(plan.kroky.size());
    for (KrokObnovy& krok : plan.kroky) {
        const std::string* h = hesla.najdi(krok.id_v_zalohe);
        if (h) ++hesiel;
        nove.push_back({std::move(krok.profil), h});
    }
    // One write of the store for the whole restore (a save per profile rewrote and synced
    // the whole store each time); a failure leaves the store and the keychain as they were.
    if (!nove.empty()) {
        SKUS(uloz_profily(nove));
    }

    Json vysledok = Json::object();
    vysledok["profily"] = json_profilov(nacitaj_profily());
    vysledok["pribudlo"] = plan.pribudlo;
    vysledok["prepisane"] = plan.prepisane;
    vysledok["hesiel"] = hesiel;
    return vysledok;
}

}  // namespace tarvenida
