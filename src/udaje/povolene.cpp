/*
 * Keeps the folders the user has granted in a JSON list in the data folder and turns them into the
 * roots of the local pane. Each grant pairs a normalised absolute path with a bookmark:
 * hexadecimal text of a header, the folder's device, inode and birth time, and its path. At
 * start-up every bookmark is resolved again, at its path or by inode inside the same parent;
 * entries that no longer resolve are dropped, the file is rewritten and the roots are rebuilt. The
 * grant and drop commands each load the list, change it, write it back, rebuild the roots and
 * answer with them. The roots list is state shared under one mutex.
 */
#include "udaje/povolene.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "udaje/lokal.h"
#include "zaklad/subor.h"
#include "zaklad/text.h"

namespace tarvenida {

// Each root becomes an object with `nazov`, `cesta` and `pevny`, in the list's order.
Json json_korenov(const std::vector<Koren>& korene) {
    Json j = Json::array();
    for (const auto& k : korene) {
        Json o = Json::object();
        o["nazov"] = k.nazov;
        o["cesta"] = k.cesta;
        o["pevny"] = k.pevny;
        j.push_back(std::move(o));
    }
    return j;
}

// ---------------------------------------------------------------- the store

namespace {

using Nacitane = ZoznamUloziska<povolene::Zaznam>;

// Two shapes are accepted: an object whose `cesta` and `zalozka` are strings (other members are
// ignored), or an array of exactly two strings, path first. Anything else gives none.
std::optional<povolene::Zaznam> citaj_zaznam(const Json& j) {
    if (j.is_object()) {
        auto c = j.find("cesta");
        auto z = j.find("zalozka");
        if (c == j.end() || z == j.end() || !c->is_string() || !z->is_string()) return std::nullopt;
        return povolene::Zaznam{c->get<std::string>(), z->get<std::string>()};
    }
    if (j.is_array() && j.size() == 2 && j[0].is_string() && j[1].is_string())
        return povolene::Zaznam{j[0].get<std::string>(), j[1].get<std::string>()};
    return std::nullopt;
}

Vysledok<Nacitane> nacitaj_subor() {
    return nacitaj_zoznam_uloziska<povolene::Zaznam>(
        cesta_povolenych(), "položku", [](const Json& j) -> Vysledok<povolene::Zaznam> {
            if (auto z = citaj_zaznam(j)) return *z;
            return Chyba{"nie je to cesta so záložkou"};
        });
}

// The list a command changes: a file that doesn't parse is moved aside first, never
// overwritten; one that can't be read stops the command.
Vysledok<Nacitane> nacitaj_na_zmenu() {
    SKUS_DO(Nacitane n, nacitaj_subor());
    if (n.poskodeny) SKUS(odloz_poskodeny(cesta_povolenych()));
    return n;
}

Vysledok<void> zapis_zmenu(const std::vector<povolene::Zaznam>& zaznamy, const std::vector<Json>& vynechane) {
    Json j = Json::array();
    for (const auto& z : zaznamy) {
        Json o = Json::object();
        o["cesta"] = z.cesta;
        o["zalozka"] = z.zalozka;
        j.push_back(std::move(o));
    }
    // Entries that could not be read are appended unchanged after the valid ones, so a write keeps
    // them, though no longer in their old positions.
    for (const Json& v : vynechane) j.push_back(v);
    return zapis_atomicky(cesta_povolenych(), zapis_pekne(j));
}

// The form grants are compared in: absolute, without "." and ".." steps, doubled or trailing
// "/". None for a relative path.
std::optional<std::string> normalizovana(const std::string& cesta) {
    if (!cesta.starts_with('/')) return std::nullopt;
    // For example "/a/./b//c/../" normalises to "/a/b/", and the loop below trims it to "/a/b".
    // The loop stops at one character, so "/" stays "/".
    std::string n = std::filesystem::path(cesta).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
}

bool ta_ista(const povolene::Zaznam& z, const std::string& normalizovana_cesta) {
    // A stored relative path falls back to its raw text, which can never equal an absolute
    // normalised path.
    return normalizovana(z.cesta).value_or(z.cesta) == normalizovana_cesta;
}

}  // namespace

std::filesystem::path cesta_povolenych() { return datovy_priecinok() / "povolene.json"; }

std::vector<povolene::Zaznam> nacitaj_povolene() {
    auto n = nacitaj_subor();
    return n.ok() ? std::move(n->polozky) : std::vector<povolene::Zaznam>{};
}

// No unread entries are passed, so entries of the file that failed to parse are not written back.
Vysledok<void> zapis_povolene(const std::vector<povolene::Zaznam>& zaznamy) { return zapis_zmenu(zaznamy, {}); }

// ---------------------------------------------------------------- bookmarks

namespace {

// Every bookmark's bytes begin with this line; `rozober` rejects any that don't.
constexpr std::string_view kHlavicka = "tarvenida-zalozka\n";

// What tells one folder from another that later takes its place: device and inode, and the
// birth time where the file system keeps one (a freed inode number is soon handed out again).
struct Identita {
    // The birth fields stay zero where the file system reports no birth time, and then only device
    // and inode tell folders apart.
    unsigned long long zariadenie = 0, inode = 0, zrodenie_s = 0, zrodenie_ns = 0;
    bool operator==(const Identita&) const = default;
};

// With `nasleduj_odkazy` false, the path itself must be a directory: a symbolic link to one has a
// link mode and gives none.
std::optional<Identita> identita(const std::string& cesta, bool nasleduj_odkazy) {
    struct statx sx{};
    int priznaky = nasleduj_odkazy ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, cesta.c_str(), priznaky, STATX_INO | STATX_BTIME | STATX_TYPE, &sx) != 0) return std::nullopt;
    if (!nasleduj_odkazy && !S_ISDIR(sx.stx_mode)) return std::nullopt;
    Identita i;
    i.zariadenie = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    i.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        i.zrodenie_s = static_cast<unsigned long long>(sx.stx_btime.tv_sec);
        i.zrodenie_ns = sx.stx_btime.tv_nsec;
    }
    return i;
}

struct Zalozka {
    Identita identita;
    std::string cesta;
};

// Each byte becomes two lower-case digits, high nibble first: byte 47 gives "2f".
std::string na_hex(std::string_view bajty) {
    static const char cifry[] = "0123456789abcdef";
    std::string s;
    s.reserve(bajty.size() * 2);
    for (unsigned char b : bajty) {
        s.push_back(cifry[b >> 4]);
        s.push_back(cifry[b & 15]);
    }
    return s;
}

int hodnota_cifry(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both letter cases are accepted; an odd length or any non-hex character gives none.
std::optional<std::string> z_hex(std::string_view s) {
    if (s.size() % 2) return std::nullopt;
    std::string b;
    b.reserve(s.size() / 2);
    for (size_t i = 0; i < s.size(); i += 2) {
        int h = hodnota_cifry(s[i]), l = hodnota_cifry(s[i + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        b.push_back(char(h * 16 + l));
    }
    return b;
}

// Only plain decimal digits, with no sign or spaces, of at most 20 characters.
std::optional<unsigned long long> cislo(std::string_view s) {
    if (s.empty() || s.size() > 20) return std::nullopt;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned long long d = unsigned(c - '0');
        // Rejects a value past the 64-bit maximum before it wraps. For "18446744073709551616" the
        // last step has v = 1844674407370955161 and d = 6; (max − 6) / 10 = 1844674407370955160 is
        // less than v, so it fails. The maximum itself passes, because v equals the bound when d =
        // 5.
        if (v > (~0ULL - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Layout: the header, then four decimal lines for device, inode, birth seconds and birth
// nanoseconds, then the rest as the path, which must start with "/".
std::optional<Zalozka> rozober(std::string_view b) {
    if (!b.starts_with(kHlavicka)) return std::nullopt;
    b.remove_prefix(kHlavicka.size());
    unsigned long long* polia[4];
    Zalozka z;
    polia[0] = &z.identita.zariadenie;
    polia[1] = &z.identita.inode;
    polia[2] = &z.identita.zrodenie_s;
    polia[3] = &z.identita.zrodenie_ns;
    for (auto* pole : polia) {
        size_t n = b.find('\n');
        if (n == std::string_view::npos) return std::nullopt;
        auto v = cislo(b.substr(0, n));
        if (!v) return std::nullopt;
        *pole = *v;
        b.remove_prefix(n + 1);
    }
    if (b.empty() || b.front() != '/') return std::nullopt;
    z.cesta = std::string(b);
    return z;
}

// The absolute form of a path, without trailing "/" (as a file URL's path reads).
std::string absolutna(const std::string& cesta) {
    std::error_code ec;
    std::string a = cesta.starts_with('/') ? cesta : std::filesystem::absolute(cesta, ec).string();
    // If the current directory can't be resolved, the path is kept as given.
    if (ec) a = cesta;
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    return a;
}

// Where the folder of a bookmark is now. A folder renamed within its parent is found by its
// identity; one that is gone, or replaced by another folder, is not.
std::optional<std::string> najdi(const Zalozka& z, bool& zastarana) {
    // The stored path still leads to the same folder, so the bookmark stays valid.
    if (identita(z.cesta, true) == z.identita) {
        zastarana = false;
        return z.cesta;
    }
    auto rodic = nadradena_cesta(z.cesta);
    if (!rodic) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(rodic->c_str()), ::closedir);
    if (!d) return std::nullopt;
    while (dirent* e = ::readdir(d.get())) {
        std::string_view meno = e->d_name;
        // Comparing the inode from the directory entry first means only a likely match costs a
        // `statx` call.
        if (meno == "." || meno == ".." || e->d_ino != z.identita.inode) continue;
        std::string kandidat = spoj_cesty(*rodic, meno);
        // Device and birth time must match too, so a new folder that reused the inode number is
        // refused. Links are not followed, so the entry itself must be the directory.
        if (identita(kandidat, false) == z.identita) {
            zastarana = true;
            return kandidat;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> vytvor_zalozku(const std::string& cesta) {
    std::string a = absolutna(cesta);
    auto i = identita(a, true);
    if (!i) return std::nullopt;
    std::string b(kHlavicka);
    // Each of the four numbers ends with a newline; the path follows with no newline after it.
    for (unsigned long long v : {i->zariadenie, i->inode, i->zrodenie_s, i->zrodenie_ns}) b += std::to_string(v) + "\n";
    b += a;
    // Access needs no starting on this platform.
    return na_hex(b);
}

bool obnov_zalozku(povolene::Zaznam& zaznam, bool& zmenene) {
    auto bajty = z_hex(zaznam.zalozka);
    if (!bajty) return false;
    auto z = rozober(*bajty);
    if (!z) return false;
    bool zastarana = false;
    auto cesta = najdi(*z, zastarana);
    if (!cesta) return false;
    bool nova = false;
    // A folder found under a new name gets a fresh bookmark. If that can't be built, the old
    // bookmark stays but the new path is still taken.
    if (zastarana) {
        if (auto zalozka = vytvor_zalozku(*cesta)) {
            nova = *zalozka != zaznam.zalozka;
            zaznam.zalozka = std::move(*zalozka);
        }
    }
    // `zmenene` is only ever set, never cleared, so one flag can gather changes across many
    // entries.
    if (*cesta != zaznam.cesta || nova) zmenene = true;
    zaznam.cesta = std::move(*cesta);
    return true;
}

// ---------------------------------------------------------------- roots

namespace {
std::mutex korene_zamok;
std::vector<Koren> korene;
}  // namespace

// Downloads in the home folder comes first and is the only pinned root. A later candidate with
// exactly the same path string is skipped. Clashing names get numbered: grants "/a/foto" and
// "/b/foto" become "foto" and "foto (2)".
void obnov_korene(const std::vector<povolene::Zaznam>& zaznamy) {
    struct Kandidat {
        std::string cesta;
        bool pevny;
    };
    std::vector<Kandidat> kandidati;
    if (std::string domov = domovsky_priecinok(); !domov.empty())
        kandidati.push_back({utf8_nahrad((std::filesystem::path(domov) / "Downloads").string()), true});
    for (const auto& z : zaznamy) kandidati.push_back({z.cesta, false});

    std::vector<Koren> prijate;
    for (auto& k : kandidati) {
        bool uz_je = false;
        for (const auto& p : prijate) uz_je = uz_je || p.cesta == k.cesta;
        if (uz_je) continue;
        // A path with no last component, such as "/", uses the whole path as its name.
        std::string zaklad = posledna_zlozka(k.cesta).value_or(k.cesta);
        std::string meno = zaklad;
        for (int n = 2;; ++n) {
            bool koliduje = false;
            for (const auto& p : prijate) koliduje = koliduje || p.nazov == meno;
            if (!koliduje) break;
            meno = zaklad + " (" + std::to_string(n) + ")";
        }
        prijate.push_back({std::move(meno), std::move(k.cesta), k.pevny});
    }
    // The list is built without the lock; the lock is held only to swap it in.
    std::lock_guard z(korene_zamok);
    korene = std::move(prijate);
}

std::vector<Koren> kopia_korenov() {
    std::lock_guard z(korene_zamok);
    return korene;
}

std::optional<std::string> cesta_korena(const std::string& nazov) {
    std::lock_guard z(korene_zamok);
    for (const auto& k : korene)
        if (k.nazov == nazov) return k.cesta;
    return std::nullopt;
}

// Trailing slashes are ignored on both sides, so "/x/" matches a root "/x".
bool je_cesta_korena(const std::string& cesta) {
    auto bez_lomitok = [](std::string_view s) {
        while (!s.empty() && s.back() == '/') s.remove_suffix(1);
        return s;
    };
    std::string_view hladana = bez_lomitok(cesta);
    std::lock_guard z(korene_zamok);
    for (const auto& k : korene)
        if (bez_lomitok(k.cesta) == hladana) return true;
    return false;
}

void obnov_povolene_pri_starte() {
    auto n = nacitaj_subor();
    // A file that can't be read is reported on stderr, and start-up continues with no grants.
    if (!n.ok()) std::fprintf(stderr, "Tarvenida: %s\n", n.chyba().c_str());
    auto zaznamy = n.ok() ? std::move(n->polozky) : std::vector<povolene::Zaznam>{};
    bool zmenene = false;
    std::vector<povolene::Zaznam> ponechane;
    for (auto& z : zaznamy) {
        if (obnov_zalozku(z, zmenene)) ponechane.push_back(std::move(z));
        else zmenene = true;
    }
    // An unreadable or unparsed file is left as it is; entries that couldn't be read stay in it.
    if (zmenene && n.ok() && !n->poskodeny) (void)zapis_zmenu(ponechane, n->vynechane);
    // The roots follow the entries that resolved, even when the file was not rewritten.
    obnov_korene(ponechane);
}

// ---------------------------------------------------------------- commands

Vysledok<Json> povol_priecinok(const std::string& cesta) {
    const auto norm = normalizovana(cesta);
    if (!norm) return Chyba{"Povoliť sa dá len priečinok zadaný celou cestou, nie „" + cesta + "“."};
    std::error_code ec;
    // `is_directory` follows symbolic links, so a link to a folder passes here and is granted
    // under the link's path.
    if (!std::filesystem::is_directory(*norm, ec)) return Chyba{"Priečinok " + cesta + " neexistuje alebo to nie je priečinok."};
    auto zalozka = vytvor_zalozku(*norm);
    if (!zalozka) return Chyba{"K priečinku " + cesta + " sa nepodarilo uložiť prístup."};
    SKUS_DO(auto n, nacitaj_na_zmenu());
    // Any earlier grant of the same folder is removed, so the folder appears once, last, with a
    // fresh bookmark.
    std::erase_if(n.polozky, [&](const povolene::Zaznam& z) { return ta_ista(z, *norm); });
    n.polozky.push_back({*norm, std::move(*zalozka)});
    SKUS(zapis_zmenu(n.polozky, n.vynechane));
    obnov_korene(n.polozky);
    return json_korenov(kopia_korenov());
}

Vysledok<Json> odober_priecinok(const std::string& cesta) {
    const auto norm = normalizovana(cesta);
    // Nothing is set aside or written for a folder that isn't granted.
    SKUS_DO(auto n, nacitaj_subor());
    const size_t pred = n.polozky.size();
    if (norm) std::erase_if(n.polozky, [&](const povolene::Zaznam& z) { return ta_ista(z, *norm); });
    // A relative path removes nothing, so it gets this same error.
    if (n.polozky.size() == pred) return Chyba{"Priečinok " + cesta + " nie je medzi povolenými."};
    SKUS(zapis_zmenu(n.polozky, n.vynechane));
    obnov_korene(n.polozky);
    return json_korenov(kopia_korenov());
}

}  // namespace tarvenida
