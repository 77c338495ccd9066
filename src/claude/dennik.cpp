#include "claude/dennik.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "udaje/profily.h"
#include "zaklad/fd.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {

constexpr uint64_t PREDVOLENY_POCET = 300;

// An exclusive advisory lock on the journal: the application and the --mcp process both
// append to it, and a trim must not lose a line the other one adds meanwhile.
void zamkni(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// ---- reading one record: every member has its reader, found by name or by position ----

bool citaj_text(const Json& v, std::string& ciel) {
    if (!v.is_string()) return false;
    ciel = v.get<std::string>();
    return true;
}

bool citaj_u64(const Json& v, uint64_t& ciel) {
    if (v.is_number_unsigned()) {
        ciel = v.get<uint64_t>();
        return true;
    }
    if (v.is_number_integer() && v.get<int64_t>() >= 0) {
        ciel = uint64_t(v.get<int64_t>());
        return true;
    }
    return false;
}

bool citaj_volitelne_u64(const Json& v, std::optional<uint64_t>& ciel) {
    if (v.is_null()) {
        ciel.reset();
        return true;
    }
    uint64_t n = 0;
    if (!citaj_u64(v, n)) return false;
    ciel = n;
    return true;
}

bool citaj_texty(const Json& v, std::vector<std::string>& ciel) {
    if (!v.is_array()) return false;
    ciel.clear();
    for (const auto& prvok : v) {
        if (!prvok.is_string()) return false;
        ciel.push_back(prvok.get<std::string>());
    }
    return true;
}

struct Clen {
    const char* meno;
    bool povinny;
    bool (*citaj)(mcp::Zaznam&, const Json&);
};

// Declaration order: also the order of the array form.
constexpr Clen CLENY[] = {
    {"cas", true, [](mcp::Zaznam& z, const Json& v) { return citaj_text(v, z.cas); }},
    {"nastroj", true, [](mcp::Zaznam& z, const Json& v) { return citaj_text(v, z.nastroj); }},
    {"profil", true, [](mcp::Zaznam& z, const Json& v) { return citaj_text(v, z.profil); }},
    {"cesta", true, [](mcp::Zaznam& z, const Json& v) { return citaj_text(v, z.cesta); }},
    {"ok", true,
     [](mcp::Zaznam& z, const Json& v) {
         if (!v.is_boolean()) return false;
         z.ok = v.get<bool>();
         return true;
     }},
    {"sprava", true, [](mcp::Zaznam& z, const Json& v) { return citaj_text(v, z.sprava); }},
    {"id", false, [](mcp::Zaznam& z, const Json& v) { return citaj_u64(v, z.id); }},
    {"lokalna", false, [](mcp::Zaznam& z, const Json& v) { return citaj_text(v, z.lokalna); }},
    {"stav", false, [](mcp::Zaznam& z, const Json& v) { return citaj_text(v, z.stav); }},
    {"bajtov", false, [](mcp::Zaznam& z, const Json& v) { return citaj_volitelne_u64(v, z.bajtov); }},
    {"trvanie_ms", false, [](mcp::Zaznam& z, const Json& v) { return citaj_volitelne_u64(v, z.trvanie_ms); }},
    {"zamknute", false, [](mcp::Zaznam& z, const Json& v) { return citaj_texty(v, z.zamknute); }},
};
constexpr std::size_t POCET_CLENOV = std::size(CLENY);

}  // namespace

std::filesystem::path cesta_dennika() { return datovy_priecinok() / "claude-dennik.jsonl"; }

Json zaznam_json(const mcp::Zaznam& z) {
    Json j = Json::object();
    j["cas"] = z.cas;
    j["nastroj"] = z.nastroj;
    j["profil"] = z.profil;
    j["cesta"] = z.cesta;
    j["ok"] = z.ok;
    j["sprava"] = z.sprava;
    if (z.id != 0) j["id"] = z.id;
    if (!z.lokalna.empty()) j["lokalna"] = z.lokalna;
    if (!z.stav.empty()) j["stav"] = z.stav;
    if (z.bajtov) j["bajtov"] = *z.bajtov;
    if (z.trvanie_ms) j["trvanie_ms"] = *z.trvanie_ms;
    if (!z.zamknute.empty()) j["zamknute"] = z.zamknute;
    return j;
}

std::optional<mcp::Zaznam> citaj_zaznam(std::string_view riadok) {
    if (!je_utf8(riadok)) return std::nullopt;
    // Strict: a member given twice makes the line unreadable.
    auto j = citaj_prisne(riadok);
    if (!j.ok()) return std::nullopt;
    mcp::Zaznam z;
    if (j->is_object()) {
        for (const Clen& c : CLENY) {
            auto it = j->find(c.meno);
            if (it == j->end()) {
                if (c.povinny) return std::nullopt;
                continue;
            }
            if (!c.citaj(z, *it)) return std::nullopt;
        }
        return z;
    }
    if (j->is_array()) {
        if (j->size() > POCET_CLENOV) return std::nullopt;
        for (std::size_t i = 0; i < POCET_CLENOV; ++i) {
            if (i >= j->size()) {
                if (CLENY[i].povinny) return std::nullopt;
                continue;
            }
            if (!CLENY[i].citaj(z, (*j)[i])) return std::nullopt;
        }
        return z;
    }
    return std::nullopt;
}

std::vector<std::string_view> riadky_dennika(std::string_view text) {
    std::vector<std::string_view> riadky;
    while (!text.empty()) {
        auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            riadky.push_back(text);
            break;
        }
        std::string_view r = text.substr(0, lf);
        if (r.ends_with('\r')) r.remove_suffix(1);
        riadky.push_back(r);
        text.remove_prefix(lf + 1);
    }
    return riadky;
}

std::string novsie_riadky(std::string_view text, std::uintmax_t najviac) {
    auto riadky = riadky_dennika(text);
    // From the newest back: a line longer than the bound by itself is dropped alone and the
    // walk goes on; the first line that no longer fits beside the newer ones ends it.
    std::vector<std::string_view> ponechane;
    std::uintmax_t spolu = 0;
    for (std::size_t i = riadky.size(); i > 0; --i) {
        const std::uintmax_t dlzka = riadky[i - 1].size() + 1;
        if (dlzka > najviac) continue;
        if (spolu + dlzka > najviac) break;
        spolu += dlzka;
        ponechane.push_back(riadky[i - 1]);
    }
    std::string vysledok;
    vysledok.reserve(std::size_t(spolu));
    for (auto it = ponechane.rbegin(); it != ponechane.rend(); ++it) {
        vysledok.append(*it);
        vysledok.push_back('\n');
    }
    return vysledok;
}

namespace {

std::size_t pocet_znakov(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

mcp::Zaznam obmedz_zaznam(mcp::Zaznam z) {
    for (std::string* t : {&z.cas, &z.nastroj, &z.profil, &z.cesta, &z.lokalna, &z.stav})
        *t = skrat_s_vypustkou(*t, NAJDLHSI_TEXT_ZAZNAMU);
    z.sprava = std::string(orez_na_znaky(z.sprava, NAJDLHSIA_SPRAVA));
    std::vector<std::string> zamknute;
    std::size_t znakov = 0;
    for (const auto& t : z.zamknute) {
        if (zamknute.size() == NAJVIAC_ZAMKNUTYCH_V_ZAZNAME) break;
        std::string kratky = skrat_s_vypustkou(t, NAJDLHSI_TEXT_ZAZNAMU);
        znakov += pocet_znakov(kratky);
        if (znakov > NAJVIAC_ZNAKOV_ZAMKNUTYCH) break;
        zamknute.push_back(std::move(kratky));
    }
    z.zamknute = std::move(zamknute);
    return z;
}

std::string miestny_cas() {
    std::time_t teraz = std::time(nullptr);
    std::tm tm{};
    localtime_r(&teraz, &tm);
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

Vysledok<void> zapis_subor(const std::filesystem::path& cesta, std::string bajty) {
    Fd f(::open(cesta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (f.fd() < 0) return Chyba{os_chyba()};
    SKUS(zapis_vsetko(f.fd(), bajty.data(), bajty.size()));
    return f.zavri();
}

namespace {

// The whole file behind the descriptor, read from its start.
Vysledok<std::string> citaj_cely_fd(int fd) {
    std::string text;
    char buf[65536];
    if (::lseek(fd, 0, SEEK_SET) != 0) return Chyba{os_chyba()};
    for (;;) {
        SKUS_DO(const std::size_t n, citaj_raz(fd, buf, sizeof buf));
        if (n == 0) return text;
        text.append(buf, n);
    }
}

// Keeps the newest lines that fit in half the bound, whatever the bytes are: the trim works
// on lines, so a damaged one costs only itself. Done on the locked descriptor, so no other
// writer's line can fall between the reading and the rewriting.
void orez(int fd) {
    auto text = citaj_cely_fd(fd);
    if (!text) return;
    const std::string kratsi = novsie_riadky(*text, NAJVACSI_DENNIK / 2);
    if (::ftruncate(fd, 0) != 0) return;
    (void)zapis_vsetko(fd, kratsi.data(), kratsi.size(), DruhFd::subor);
}

// True when the file is not empty and its last byte is not a line feed: a line cut by a crash
// or a full disk, which the next record must not be glued onto.
bool konci_bez_lf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
    char posledny = '\n';
    return ::pread(fd, &posledny, 1, st.st_size - 1) == 1 && posledny != '\n';
}

}  // namespace

namespace {

// The journal opened to be appended to, through the one guarded open of a stored file (created
// private: it names servers and paths).
Vysledok<Fd> otvor_dennik() { return otvor_ulozisko(cesta_dennika(), O_RDWR | O_APPEND | O_CREAT, 0600); }

}  // namespace

Vysledok<void> dennik_prijme_zaznam() {
    SKUS_DO(Fd f, otvor_dennik());
    return {};
}

namespace {

Vysledok<void> pripis_zaznam(const mcp::Zaznam& z) {
    std::string riadok;
    try {
        riadok = zapis(zaznam_json(obmedz_zaznam(z)));
    } catch (const std::exception& e) {
        return chyba(std::string("záznam sa nedá zapísať do denníka: ") + e.what(), DruhChyby::ina);
    }
    riadok.push_back('\n');

    const std::filesystem::path cesta = cesta_dennika();
    SKUS_DO(Fd f, otvor_dennik());
    zamkni(f.fd());

    // Trimmed to half, so that the next trim is far off; the newest lines stay.
    struct stat st {};
    if (::fstat(f.fd(), &st) == 0 && std::uintmax_t(st.st_size) + riadok.size() > NAJVACSI_DENNIK) orez(f.fd());
    if (konci_bez_lf(f.fd())) riadok.insert(riadok.begin(), '\n');
    if (auto w = zapis_vsetko(f.fd(), riadok.data(), riadok.size(), DruhFd::subor); !w)
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + w.chyba(), DruhChyby::ina));
    if (auto w = f.zavri(); !w)
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + w.chyba(), DruhChyby::ina));
    return {};
}

}  // namespace

Vysledok<void> zapis_zaznam(const mcp::Zaznam& z) {
    auto w = pripis_zaznam(z);
    // The record is lost, but never silently: the log says which journal and why.
    if (!w) {
        std::fprintf(stderr, "Tarvenida: denník Claude: záznam „%s“ sa nezapísal: %s\n", z.nastroj.c_str(),
                     w.chyba().c_str());
        std::fflush(stderr);
    }
    return w;
}

void zapis_do_dennika(const mcp::Zaznam& z) { (void)zapis_zaznam(z); }

void novy_zaznam(const std::string& nastroj, const std::string& profil, const std::string& cesta, bool ok,
                 std::string_view sprava) {
    mcp::Zaznam z;
    z.cas = miestny_cas();
    z.nastroj = nastroj;
    z.profil = profil;
    z.cesta = cesta;
    z.ok = ok;
    z.sprava = std::string(sprava);
    zapis_do_dennika(z);
}

namespace {

// The journal as text; empty when it is missing or unreadable. Its lines are judged one by one.
std::string text_dennika() {
    const std::filesystem::path cesta = cesta_dennika();
    auto text = citaj_ulozisko(cesta);
    if (!text) {
        std::fprintf(stderr, "Tarvenida: denník Claude: %s\n", text.chyba().c_str());
        return {};
    }
    return text->value_or(std::string());
}

// A line that is not blank yet holds no record is left out of the list, kept in the file until
// a trim drops it, and said on standard error.
void ohlas_zly_riadok(std::string_view riadok) {
    const bool utf8 = je_utf8(riadok);
    std::string ukazka = std::string(orez_na_znaky(utf8_nahrad(riadok), 80));
    std::fprintf(stderr, "Tarvenida: denník Claude: riadok „%s“ %s — vynechávam ho (v súbore ostáva)\n",
                 ukaz_riadiace(ukazka).c_str(), utf8 ? "nie je záznam akcie" : "nie je platné UTF-8");
}

bool prazdny(std::string_view riadok) {
    return riadok.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

Json dennik(std::optional<uint64_t> pocet) {
    const uint64_t chcem = pocet.value_or(PREDVOLENY_POCET);
    Json vysledok = Json::array();
    if (chcem == 0) return vysledok;
    const std::string text = text_dennika();
    auto riadky = riadky_dennika(text);
    for (auto it = riadky.rbegin(); it != riadky.rend() && vysledok.size() < chcem; ++it) {
        if (auto z = citaj_zaznam(*it))
            vysledok.push_back(zaznam_json(*z));
        else if (!prazdny(*it))
            ohlas_zly_riadok(*it);
    }
    return vysledok;
}

uint64_t najvyssie_id_dennika() {
    const std::string text = text_dennika();
    uint64_t najvyssie = 0;
    for (std::string_view r : riadky_dennika(text)) {
        // A record whose text a cut character damaged still holds its id: no later action
        // takes it.
        auto z = je_utf8(r) ? citaj_zaznam(r) : citaj_zaznam(utf8_nahrad(r));
        if (z) najvyssie = std::max(najvyssie, z->id);
    }
    return najvyssie;
}

Vysledok<void> vymaz_dennik() {
    const std::filesystem::path cesta = cesta_dennika();
    SKUS_DO(Fd f, otvor_ulozisko(cesta, O_WRONLY | O_CREAT, 0600));
    zamkni(f.fd());
    if (::ftruncate(f.fd(), 0) != 0)
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + os_chyba(errno), druh_os_chyby(errno)));
    return {};
}

}  // namespace tarvenida
