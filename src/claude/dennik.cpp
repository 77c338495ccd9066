#include "claude/dennik.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <set>

#include "udaje/profily.h"
#include "zaklad/fd.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {

constexpr uint64_t PREDVOLENY_POCET = 300;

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

namespace {

// The lines kept from the newest back, written out oldest first, each with its line feed.
template <typename Riadky>
std::string spoj_od_konca(const Riadky& ponechane, std::uintmax_t spolu) {
    std::string vysledok;
    vysledok.reserve(std::size_t(spolu));
    for (auto it = ponechane.rbegin(); it != ponechane.rend(); ++it) {
        vysledok.append(*it);
        vysledok.push_back('\n');
    }
    return vysledok;
}

}  // namespace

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
    return spoj_od_konca(ponechane, spolu);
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

Chyba nezapisany(const std::filesystem::path& cesta, int e) {
    return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + os_chyba(e), druh_os_chyby(e)));
}

// The journal at `cesta` opened to be appended to under its lock, through the one guarded open
// of a stored file (created private: it names servers and paths). The application and the
// --mcp process both append to it, and a trim replaces it by a rename: a descriptor locked
// after that names a journal no longer in place, so the open is made again. `st` is the locked
// file's state, read once the lock is held. Where the path can't be looked at, or never holds
// the file locked, a record would go to a file no one reads: refused.
Vysledok<Fd> otvor_zamknuty_dennik(const std::filesystem::path& cesta, int flagy, struct stat& st) {
    for (int pokus = 0;; ++pokus) {
        SKUS_DO(Fd f, otvor_ulozisko(cesta, flagy, 0600));
        SKUS(zamkni_s_limitom(*f, cesta));
        struct stat b {};
        if (::fstat(*f, &st) != 0) return nezapisany(cesta, errno);
        if (::stat(cesta.c_str(), &b) != 0) {
            // Removed since the open: opened (made) again.
            if (errno != ENOENT) return nezapisany(cesta, errno);
        } else if (st.st_dev == b.st_dev && st.st_ino == b.st_ino) {
            return f;
        }
        if (pokus == 100) return nezapisany(cesta, EBUSY);
    }
}

// A line met by `prejdi_od_konca`: its text, or none for a line longer than the walk holds.
using RiadokOdKonca = std::function<bool(std::optional<std::string_view>)>;

// Walks the lines of the file behind `fd` (`velkost` bytes) from the newest back, the lines as
// `riadky_dennika` cuts them, reading from its end in pieces and at most
// `NAJVIAC_CITANE_Z_DENNIKA` bytes, so a journal of any size is walked in bounded memory. A
// line longer than `najdlhsi` is not held: it is handed on as none. `riadok` answers whether to
// go on. The error is the system's reason.
Vysledok<void> prejdi_od_konca(int fd, uint64_t velkost, uint64_t najdlhsi, const RiadokOdKonca& riadok) {
    uint64_t pozicia = velkost;
    // The bytes after `pozicia` not handed on yet: the beginning of the newest line not met whole.
    std::string zvysok;
    bool prvy = true;   // nothing read yet
    bool dlhy = false;  // the line being read is too long: its bytes are dropped
    auto podaj = [&](std::string_view r) {
        if (dlhy) {
            dlhy = false;
            return riadok(std::nullopt);
        }
        if (r.ends_with('\r')) r.remove_suffix(1);
        return riadok(r);
    };
    for (;;) {
        if (const auto lf = zvysok.rfind('\n'); lf != std::string::npos) {
            if (!podaj(std::string_view(zvysok).substr(lf + 1))) return {};
            zvysok.resize(lf);
            continue;
        }
        if (zvysok.size() > najdlhsi) {
            dlhy = true;
            zvysok.clear();
        }
        if (pozicia == 0) {
            if (!prvy) (void)podaj(zvysok);
            return {};
        }
        const uint64_t precitane = velkost - pozicia;
        if (precitane >= NAJVIAC_CITANE_Z_DENNIKA) return {};
        // A line longer than a piece makes the next one as long, so a long line costs its
        // length a few times at most.
        const uint64_t kus = std::min({std::max<uint64_t>(256 * 1024, zvysok.size()), pozicia,
                                       NAJVIAC_CITANE_Z_DENNIKA - precitane});
        std::string novy(std::size_t(kus), '\0');
        std::size_t n = 0;
        while (n < novy.size()) {
            const ssize_t r = ::pread(fd, novy.data() + n, novy.size() - n, off_t(pozicia - kus + n));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return Chyba{os_chyba(errno)};
            if (r == 0) return Chyba{"súbor sa počas čítania skrátil"};
            n += std::size_t(r);
        }
        pozicia -= kus;
        if (prvy) {
            // The empty piece after a final line feed is no line.
            prvy = false;
            if (novy.ends_with('\n')) novy.pop_back();
        }
        novy += zvysok;
        zvysok = std::move(novy);
    }
}

// The newest lines of the journal that fit in half the bound, as `novsie_riadky` keeps them,
// read from its end: a trim reads only the part it keeps, whatever the file's size.
Vysledok<std::string> novsia_cast(int fd, std::uintmax_t velkost) {
    const std::uintmax_t polovica = NAJVACSI_DENNIK / 2;
    std::vector<std::string> ponechane;
    std::uintmax_t spolu = 0;
    SKUS(prejdi_od_konca(fd, velkost, polovica, [&](std::optional<std::string_view> r) {
        if (!r) return true;  // longer than the bound by itself: dropped alone
        const std::uintmax_t dlzka = r->size() + 1;
        if (dlzka > polovica) return true;
        if (spolu + dlzka > polovica) return false;
        spolu += dlzka;
        ponechane.emplace_back(*r);
        return true;
    }));
    return spoj_od_konca(ponechane, spolu);
}

// Keeps the newest lines that fit in half the bound, whatever the bytes are: the trim works on
// lines, so a damaged one costs only itself. The kept part goes into a new file, locked before
// it is renamed over the journal, so a kill at any step leaves the old journal or the new one
// whole, and no other writer's line falls between. The new journal's descriptor, to append to.
Vysledok<Fd> orez(const std::filesystem::path& cesta, int fd, std::uintmax_t velkost) {
    SKUS_DO(const std::string kratsi, novsia_cast(fd, velkost));
    std::filesystem::path docasny = cesta;
    docasny += ".tmp";
    auto nove = novy_docasny_subor(docasny, 0600);
    if (!nove) return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + nove.chyba(), nove.chyba_hodnota().druh));
    Fd novy = std::move(nove).hodnota();
    auto zlyhanie = [&](Chyba c) -> Chyba {
        novy.zahod();
        ::unlink(docasny.c_str());
        return c;
    };
    if (::flock(*novy, LOCK_EX | LOCK_NB) != 0) return zlyhanie(nezapisany(docasny, errno));
    if (auto w = zapis_vsetko(*novy, kratsi.data(), kratsi.size(), DruhFd::subor); !w)
        return zlyhanie(chyba_cesty(docasny.string(), chyba("súbor sa nedá zapísať: " + w.chyba(), DruhChyby::ina)));
    const int f = ::fcntl(*novy, F_GETFL);
    if (f < 0 || ::fcntl(*novy, F_SETFL, f | O_APPEND) != 0 || ::fsync(*novy) != 0)
        return zlyhanie(nezapisany(docasny, errno));
    if (::rename(docasny.c_str(), cesta.c_str()) != 0) return zlyhanie(nezapisany(cesta, errno));
    return novy;
}

// True when the file (`velkost` bytes) is not empty and its last byte is not a line feed: a
// line cut by a crash or a full disk, which the next record must not be glued onto.
bool konci_bez_lf(int fd, std::uintmax_t velkost) {
    if (velkost == 0) return false;
    char posledny = '\n';
    return ::pread(fd, &posledny, 1, off_t(velkost - 1)) == 1 && posledny != '\n';
}

// Room for `kolko` bytes from `od` on, set by on the disk now, the file's size unchanged: the
// writes into it can't run out of room. A file system that can't set room by is asked whether
// that much is free.
Vysledok<void> vyhrad_miesto(int fd, std::uintmax_t od, std::uintmax_t kolko) {
    int r;
    while ((r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(od), off_t(kolko))) != 0 && errno == EINTR) {
    }
    if (r == 0) return {};
    if (errno != EOPNOTSUPP && errno != ENOSYS) return Chyba{os_chyba(errno)};
    struct statvfs v {};
    if (::fstatvfs(fd, &v) != 0) return Chyba{os_chyba(errno)};
    if (std::uintmax_t(v.f_bavail) * v.f_frsize < kolko) return Chyba{os_chyba(ENOSPC)};
    return {};
}

}  // namespace

Vysledok<void> dennik_prijme_zaznam() {
    SKUS_DO(Fd f, otvor_ulozisko(cesta_dennika(), O_RDWR | O_APPEND | O_CREAT, 0600));
    return {};
}

namespace {

// Appends one record. With `s_miestom`, the room for the action's outcome after it is set by
// first, and when it can't be, nothing is written and the error says why; without, the room is
// set by again after the record where it can be (the outcome of an action in progress then
// still finds its own).
Vysledok<void> pripis_zaznam(const mcp::Zaznam& z, bool s_miestom) {
    std::string riadok;
    try {
        riadok = zapis(zaznam_json(obmedz_zaznam(z)));
    } catch (const std::exception& e) {
        return chyba(std::string("záznam sa nedá zapísať do denníka: ") + e.what(), DruhChyby::ina);
    }
    riadok.push_back('\n');

    const std::filesystem::path cesta = cesta_dennika();
    struct stat st {};
    SKUS_DO(Fd f, otvor_zamknuty_dennik(cesta, O_RDWR | O_APPEND | O_CREAT, st));

    // Trimmed to half, so that the next trim is far off; the newest lines stay. A trim that
    // can't be made (no room for the new file) leaves the journal as it is, longer for a while.
    if (std::uintmax_t(st.st_size) + riadok.size() + (s_miestom ? MIESTO_NA_VYSLEDOK : 0) > NAJVACSI_DENNIK) {
        if (auto novy = orez(cesta, f.fd(), std::uintmax_t(st.st_size)))
            f = std::move(novy).hodnota();
        else
            std::fprintf(stderr, "Tarvenida: denník Claude sa neorezal: %s\n", novy.chyba().c_str());
        if (::fstat(f.fd(), &st) != 0) return nezapisany(cesta, errno);
    }
    if (konci_bez_lf(f.fd(), std::uintmax_t(st.st_size))) riadok.insert(riadok.begin(), '\n');
    const std::uintmax_t koniec = std::uintmax_t(st.st_size);
    if (s_miestom) {
        if (auto m = vyhrad_miesto(f.fd(), koniec, riadok.size() + MIESTO_NA_VYSLEDOK); !m)
            return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + m.chyba(), DruhChyby::ina));
    }
    if (auto w = zapis_vsetko(f.fd(), riadok.data(), riadok.size(), DruhFd::subor); !w)
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + w.chyba(), DruhChyby::ina));
    if (!s_miestom) (void)vyhrad_miesto(f.fd(), koniec + riadok.size(), MIESTO_NA_VYSLEDOK);
    if (auto w = f.zavri(); !w)
        return chyba_cesty(cesta.string(), chyba("súbor sa nedá zapísať: " + w.chyba(), DruhChyby::ina));
    return {};
}

Vysledok<void> ohlas_nezapisany(const mcp::Zaznam& z, Vysledok<void> w) {
    // The record is lost, but never silently: the log says which journal and why.
    if (!w) {
        std::fprintf(stderr, "Tarvenida: denník Claude: záznam „%s“ sa nezapísal: %s\n", z.nastroj.c_str(),
                     w.chyba().c_str());
        std::fflush(stderr);
    }
    return w;
}

}  // namespace

Vysledok<void> zapis_zaznam(const mcp::Zaznam& z) { return ohlas_nezapisany(z, pripis_zaznam(z, false)); }

Vysledok<void> zapis_zaciatok(const mcp::Zaznam& z) { return ohlas_nezapisany(z, pripis_zaznam(z, true)); }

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

namespace {

// Walks the journal's records from the newest back (the lines `prejdi_od_konca` gives). A
// journal that can't be read is said on standard error and has no lines; a line longer than
// the journal's own bound can't be a record of this program and is handed on as none.
void prejdi_dennik(const RiadokOdKonca& riadok) {
    const std::filesystem::path cesta = cesta_dennika();
    auto otvoreny = otvor_ulozisko(cesta, O_RDONLY);
    if (!otvoreny) {
        std::fprintf(stderr, "Tarvenida: denník Claude: %s\n", otvoreny.chyba().c_str());
        return;
    }
    const Fd f = std::move(otvoreny).hodnota();
    struct stat st {};
    if (!f.platny() || ::fstat(*f, &st) != 0) return;
    if (auto w = prejdi_od_konca(*f, uint64_t(st.st_size), NAJVACSI_DENNIK, riadok); !w)
        std::fprintf(stderr, "Tarvenida: denník Claude: %s: súbor sa nedá prečítať: %s\n", cesta.c_str(),
                     w.chyba().c_str());
}

}  // namespace

Json dennik(std::optional<uint64_t> pocet) {
    const uint64_t chcem = pocet.value_or(PREDVOLENY_POCET);
    Json vysledok = Json::array();
    if (chcem == 0) return vysledok;
    // An action's outcome follows the record written before it acted: the newest record of an
    // id stands for the action, one without an outcome (the program ended during it) for itself.
    std::set<uint64_t> videne;
    prejdi_dennik([&](std::optional<std::string_view> r) {
        if (!r) {
            std::fprintf(stderr, "Tarvenida: denník Claude: riadok dlhší než %ju B nie je záznam akcie — "
                                 "vynechávam ho (v súbore ostáva)\n",
                         NAJVACSI_DENNIK);
        } else if (auto z = citaj_zaznam(*r)) {
            if (z->id == 0 || videne.insert(z->id).second) vysledok.push_back(zaznam_json(*z));
        } else if (!prazdny(*r)) {
            ohlas_zly_riadok(*r);
        }
        return vysledok.size() < chcem;
    });
    return vysledok;
}

uint64_t najvyssie_id_dennika() {
    uint64_t najvyssie = 0;
    prejdi_dennik([&](std::optional<std::string_view> r) {
        // A record whose text a cut character damaged still holds its id: no later action
        // takes it.
        if (!r) return true;
        auto z = je_utf8(*r) ? citaj_zaznam(*r) : citaj_zaznam(utf8_nahrad(*r));
        if (z) najvyssie = std::max(najvyssie, z->id);
        return true;
    });
    return najvyssie;
}

Vysledok<void> vymaz_dennik() {
    const std::filesystem::path cesta = cesta_dennika();
    struct stat st {};
    SKUS_DO(Fd f, otvor_zamknuty_dennik(cesta, O_WRONLY | O_CREAT, st));
    if (::ftruncate(f.fd(), 0) != 0) return nezapisany(cesta, errno);
    return {};
}

}  // namespace tarvenida
