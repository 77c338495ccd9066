#include "zaklad/pripojenia.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <utility>

#include "zaklad/fd.h"
#include "zaklad/zdroj.h"

namespace tarvenida {

namespace {

// The kernel writes a space, tab, line feed and backslash of a name as \ooo.
std::string bez_escapov(std::string_view s) {
    std::string v;
    v.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
            s[i + 3] <= '7') {
            v.push_back(char(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
            i += 3;
        } else {
            v.push_back(s[i]);
        }
    }
    return v;
}

std::vector<std::string_view> rozdel(std::string_view s, char oddelovac) {
    std::vector<std::string_view> v;
    size_t i = 0;
    for (;;) {
        const size_t k = s.find(oddelovac, i);
        if (k == std::string_view::npos) {
            v.push_back(s.substr(i));
            return v;
        }
        v.push_back(s.substr(i, k - i));
        i = k + 1;
    }
}

template <class T>
bool cislo(std::string_view s, T& von) {
    if (s.empty()) return false;
    const auto [p, e] = std::from_chars(s.data(), s.data() + s.size(), von);
    return e == std::errc() && p == s.data() + s.size();
}

// An overlay's folder option as written: \ooo escapes of the table, and the overlay's own
// backslash before a character that stands for itself. With `viac`, a colon the overlay did
// not see escaped separates folders (lowerdir="a:b"; "a::b" marks data-only ones after it).
void vrstvy_z_volby(std::string_view hodnota, bool viac, std::vector<std::string>& von) {
    std::string teraz;
    bool escape = false;
    auto koniec = [&] {
        if (!teraz.empty()) von.push_back(std::move(teraz));
        teraz.clear();
    };
    for (size_t i = 0; i < hodnota.size(); ++i) {
        char c = hodnota[i];
        bool doslovne = true;  // a character of the line itself, not an escape of the table
        if (c == '\\' && hodnota.size() - i >= 4) {
            const std::string z = bez_escapov(hodnota.substr(i, 4));
            if (z.size() == 1) {
                c = z[0];
                doslovne = false;
                i += 3;
            }
        }
        if (escape) {
            teraz.push_back(c);
            escape = false;
        } else if (c == '\\') {
            escape = true;
        } else if (viac && c == ':' && doslovne) {
            koniec();
        } else {
            teraz.push_back(c);
        }
    }
    koniec();
}

std::string spoj(std::string_view koren, std::string_view rel) {
    if (rel.empty()) return std::string(koren);
    if (koren.empty() || koren == "/") return "/" + std::string(rel);
    return std::string(koren) + "/" + std::string(rel);
}

// The part of `cesta` below `bod` (both normalized and absolute, `cesta` inside it).
std::string_view pod_bodom(std::string_view cesta, std::string_view bod) {
    if (cesta.size() == bod.size()) return {};
    return cesta.substr(bod == "/" ? 1 : bod.size() + 1);
}

// A file of /proc whole (its size is not known beforehand).
Vysledok<std::string> citaj_proc(const std::string& cesta) {
    Fd f(::open(cesta.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.platny()) return chyba_os_cesty(cesta);
    std::string v;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(*f, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return chyba_os_cesty(cesta);
        if (n == 0) return v;
        v.append(buf, size_t(n));
    }
}

// The mount a descriptor's file is on, as /proc/self/fdinfo names it.
Vysledok<int> id_pripojenia(int fd) {
    const std::string cesta = "/proc/self/fdinfo/" + std::to_string(fd);
    SKUS_DO(const std::string text, citaj_proc(cesta));
    for (std::string_view riadok : rozdel(text, '\n')) {
        if (!riadok.starts_with("mnt_id:")) continue;
        riadok.remove_prefix(7);
        while (!riadok.empty() && (riadok.front() == ' ' || riadok.front() == '\t')) riadok.remove_prefix(1);
        int id = -1;
        if (cislo(riadok, id)) return id;
    }
    return chyba(cesta + ": chýba mnt_id", DruhChyby::ina);
}

// Overlays shown through overlays are followed this deep.
constexpr int MAX_HLBKA_VRSTIEV = 8;

}  // namespace

std::optional<Pripojenie> citaj_riadok_pripojenia(std::string_view riadok) {
    if (!riadok.empty() && riadok.back() == '\n') riadok.remove_suffix(1);
    const auto polia = rozdel(riadok, ' ');
    // id, parent, device, root, mount point, options, [optional…], "-", type, source, [options]
    if (polia.size() < 9) return std::nullopt;
    Pripojenie p;
    if (!cislo(polia[0], p.id) || !cislo(polia[1], p.rodic)) return std::nullopt;
    const size_t dvojbodka = polia[2].find(':');
    unsigned hlavne = 0, vedlajsie = 0;
    if (dvojbodka == std::string_view::npos || !cislo(polia[2].substr(0, dvojbodka), hlavne) ||
        !cislo(polia[2].substr(dvojbodka + 1), vedlajsie))
        return std::nullopt;
    p.zariadenie = makedev(hlavne, vedlajsie);
    p.koren = bez_escapov(polia[3]);
    p.bod = bez_escapov(polia[4]);
    if (p.koren.empty() || !p.bod.starts_with('/')) return std::nullopt;
    p.volby = std::string(polia[5]);
    size_t i = 6;
    for (; i < polia.size() && polia[i] != "-"; ++i) {
        if (polia[i].empty()) return std::nullopt;
        p.volitelne.emplace_back(polia[i]);
    }
    // The separator, then the type and the source; the file system's options may be missing,
    // and a file system that does not escape them may write a space in them: they are the rest.
    if (i + 2 >= polia.size()) return std::nullopt;
    p.typ = bez_escapov(polia[i + 1]);
    p.zdroj = bez_escapov(polia[i + 2]);
    if (p.typ.empty()) return std::nullopt;
    if (i + 3 < polia.size()) {
        const size_t od = size_t(polia[i + 3].data() - riadok.data());
        if (const std::string_view volby = riadok.substr(od); !volby.empty())
            for (std::string_view v : rozdel(volby, ',')) p.volby_systemu.emplace_back(v);
    }
    if (p.typ == "overlay") {
        std::vector<std::string> horne;
        for (std::string_view v : p.volby_systemu) {
            const size_t rovna = v.find('=');
            if (rovna == std::string_view::npos) continue;
            const std::string_view meno = v.substr(0, rovna), hodnota = v.substr(rovna + 1);
            // The kernel takes a folder added one by one as it stands: no escapes of its own.
            if (meno == "lowerdir") vrstvy_z_volby(hodnota, true, p.vrstvy);
            else if (meno == "lowerdir+" || meno == "datadir+") p.vrstvy.push_back(bez_escapov(hodnota));
            else if (meno == "upperdir") vrstvy_z_volby(hodnota, false, horne);
        }
        p.vrstvy.insert(p.vrstvy.end(), horne.begin(), horne.end());
    }
    return p;
}

bool je_v_mieste(std::string_view cesta, std::string_view miesto) {
    if (miesto == "/") return cesta.starts_with('/');
    return cesta.starts_with(miesto) && (cesta.size() == miesto.size() || cesta[miesto.size()] == '/');
}

TabulkaPripojeni::TabulkaPripojeni(std::string_view text) {
    size_t cislo_riadku = 0;
    for (std::string_view riadok : rozdel(text, '\n')) {
        ++cislo_riadku;
        if (auto p = citaj_riadok_pripojenia(riadok)) zaznamy_.push_back(std::move(*p));
        else if (!riadok.empty() && !neprecitany_) neprecitany_ = cislo_riadku;
    }
    // A path reaches a mount only when it is the top one at its point and its parent is reached:
    // a mount put over a folder hides the mounts made below that folder before it.
    std::set<std::pair<int, std::string_view>> pod;  // (parent, point) of every mount
    for (size_t i = 0; i < zaznamy_.size(); ++i) {
        podla_id_.emplace(zaznamy_[i].id, i);
        pod.emplace(zaznamy_[i].rodic, zaznamy_[i].bod);
    }
    // Reached: its parent is reached and shows the folder it is mounted on (a mount stacked on
    // its parent's own point only needs the parent reached). Each mount is asked at most twice
    // (on top of its point or below one stacked on it), so a deep chain costs its length once.
    enum : int8_t { nezname, pocita, nie, ano };
    std::vector<int8_t> stav(2 * zaznamy_.size(), nezname);  // [2i]: on top, [2i+1]: below one
    std::vector<size_t> cesta;
    auto videny = [&](size_t i, bool navrchu) -> bool {
        cesta.clear();
        size_t k = 2 * i + (navrchu ? 0 : 1);
        int8_t vysledok = nie;
        for (;;) {
            if (stav[k] == ano || stav[k] == nie) {
                vysledok = stav[k];
                break;
            }
            if (stav[k] == pocita) break;  // a loop of parents: reached by nothing
            stav[k] = pocita;
            cesta.push_back(k);
            const Pripojenie& p = zaznamy_[k / 2];
            if (k % 2 == 0 && pod.count({p.id, p.bod})) break;  // something is mounted over it
            const auto r = podla_id_.find(p.rodic);
            if (r == podla_id_.end() || r->second == k / 2) {
                vysledok = ano;
                break;
            }
            k = 2 * r->second + (zaznamy_[r->second].bod == p.bod ? 1 : 0);
        }
        for (size_t c : cesta) stav[c] = vysledok;
        return vysledok == ano;
    };
    for (size_t i = 0; i < zaznamy_.size(); ++i) videny_.push_back(videny(i, true));
}

const Pripojenie* TabulkaPripojeni::podla_id(int id) const {
    const auto i = podla_id_.find(id);
    return i == podla_id_.end() ? nullptr : &zaznamy_[i->second];
}

const Pripojenie* TabulkaPripojeni::podla_cesty(std::string_view cesta) const {
    const Pripojenie* najlepsi = nullptr;
    for (size_t i = 0; i < zaznamy_.size(); ++i) {
        const Pripojenie& p = zaznamy_[i];
        if (!videny_[i] || !je_v_mieste(cesta, p.bod)) continue;
        if (!najlepsi || p.bod.size() >= najlepsi->bod.size()) najlepsi = &p;
    }
    return najlepsi;
}

std::optional<MiestoVSysteme> TabulkaPripojeni::miesto_cesty(std::string_view cesta) const {
    const Pripojenie* p = podla_cesty(cesta);
    if (!p) return std::nullopt;
    return MiestoVSysteme{p->zariadenie, spoj(p->koren, pod_bodom(cesta, p->bod))};
}

Vysledok<MiestaSuboru> TabulkaPripojeni::miesta(int fd, const PrijateNezhody& prijate, Nezhody& nezhoda) const {
    nezhoda = {};
    return miesta(fd, prijate, nezhoda, 0);
}

Vysledok<MiestaSuboru> TabulkaPripojeni::miesta(int fd, const PrijateNezhody& prijate, Nezhody& nezhoda,
                                                int hlbka) const {
    SKUS_DO(const int id, id_pripojenia(fd));
    SKUS_DO(std::string cesta, skutocne_miesto(fd));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return chyba(os_chyba(), DruhChyby::ina);
    // A removed file keeps the path it had, marked.
    constexpr std::string_view ZMAZANY = " (deleted)";
    if (st.st_nlink == 0 && cesta.ends_with(ZMAZANY)) cesta.resize(cesta.size() - ZMAZANY.size());
    // The file's mount holds it, so its id names no other mount while the file is open: a line
    // of that id that does not fit is of a mount gone before the table was read.
    const Pripojenie* p = podla_id(id);
    if (!p) {
        nezhoda.druh = Nezhoda::riadok;
        return chyba("pripojenie " + std::to_string(id) + " nie je v tabuľke pripojení", DruhChyby::ina);
    }
    if (!je_v_mieste(cesta, p->bod)) {
        nezhoda.druh = Nezhoda::riadok;
        return chyba("cesta " + cesta + " nie je pod miestom pripojenia " + p->bod, DruhChyby::ina);
    }
    if (st.st_dev != p->zariadenie && !prijate.zariadenia.count({id, st.st_dev})) {
        nezhoda = {Nezhoda::zariadenie, {id, st.st_dev}};
        return chyba("cesta " + cesta + " je na zariadení " + std::to_string(major(st.st_dev)) + ":" +
                         std::to_string(minor(st.st_dev)) + ", jej pripojenie " + p->bod + " na " +
                         std::to_string(major(p->zariadenie)) + ":" + std::to_string(minor(p->zariadenie)),
                     DruhChyby::ina);
    }
    if (!prijate.koren && !koren_sedi(*p, pod_bodom(cesta, p->bod), st)) {
        nezhoda.druh = Nezhoda::koren;
        return chyba("koreň pripojenia " + p->bod + " (" + p->koren + ") už nevedie k " + cesta, DruhChyby::ina);
    }
    MiestaSuboru m;
    m.miesta.push_back({p->zariadenie, spoj(p->koren, pod_bodom(cesta, p->bod))});
    if (p->typ != "overlay") return m;
    if (hlbka >= MAX_HLBKA_VRSTIEV)
        return chyba("overlay na " + p->bod + " je nad ďalšími vnorenými hlbšie, ako sa sleduje", DruhChyby::ina);
    // The overlay's path of the file is its path in each of its folders.
    const std::string v_overlayi = m.miesta[0].cesta;
    for (const std::string& vrstva : p->vrstvy) {
        // Given relative to a folder the table does not tell: it names no place here.
        if (!vrstva.starts_with('/'))
            return chyba("overlay na " + p->bod + " má priečinok daný relatívnou cestou „" + vrstva + "“",
                         DruhChyby::ina);
        Fd v(::open(vrstva.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!v.platny()) {
            m.len_text.push_back(spoj(vrstva, pod_bodom(v_overlayi, "/")));
            continue;
        }
        SKUS_DO(const MiestaSuboru mv, miesta(*v, prijate, nezhoda, hlbka + 1));
        for (const auto& x : mv.miesta) m.miesta.push_back({x.zariadenie, spoj(x.cesta, pod_bodom(v_overlayi, "/"))});
        for (const auto& t : mv.len_text) m.len_text.push_back(spoj(t, pod_bodom(v_overlayi, "/")));
    }
    return m;
}

bool TabulkaPripojeni::koren_sedi(const Pripojenie& p, std::string_view pod, const struct stat& st) const {
    // Another mount of the same device whose root holds this one's, the one nearest its top.
    const Pripojenie* ina = nullptr;
    for (size_t i = 0; i < zaznamy_.size(); ++i) {
        const Pripojenie& z = zaznamy_[i];
        if (&z == &p || !videny_[i] || z.zariadenie != p.zariadenie || !je_v_mieste(p.koren, z.koren)) continue;
        if (!ina || z.koren.size() < ina->koren.size()) ina = &z;
    }
    if (!ina) return true;  // nothing else shows the device: only the change signal tells
    const std::string miesto = spoj(p.koren, pod);
    const std::string cez = spoj(ina->bod, pod_bodom(miesto, ina->koren));
    struct stat s {};
    return ::lstat(cez.c_str(), &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino;
}

std::optional<MiestaSuboru> TabulkaPripojeni::miesta_cesty(const std::string& cesta,
                                                           const PrijateNezhody& prijate) const {
    Fd f(::open(cesta.c_str(), O_PATH | O_CLOEXEC));
    if (!f.platny() && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
    if (f.platny()) {
        Nezhody n;
        if (auto m = miesta(*f, prijate, n)) return std::move(*m);
    }
    MiestaSuboru m;
    if (auto t = miesto_cesty(cesta)) m.miesta.push_back(std::move(*t));
    else m.len_text.push_back(cesta);
    return m;
}

// ---------------------------------------------------------------- the table kept between calls

namespace {

// The calling thread's: a thread may have a mount namespace of its own.
constexpr const char* SUBOR_TABULKY = "/proc/thread-self/mountinfo";
constexpr const char* PRIESTOR_TABULKY = "/proc/thread-self/ns/mnt";
// Readings of a table that changes while it is read, before it counts as unreadable.
constexpr int MAX_CITANI_TABULKY = 8;

Chyba necitatelna(const std::string& preco) {
    return chyba("tabuľku pripojení sa nepodarilo prečítať: " + preco, DruhChyby::ina);
}

// Whether the kernel marked the table changed since the last ask (and clears the mark).
Vysledok<bool> zmenena(int fd) {
    pollfd p{fd, POLLPRI, 0};
    for (;;) {
        const int n = ::poll(&p, 1, 0);
        if (n >= 0) return n > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
        if (errno != EINTR) return necitatelna(std::string(SUBOR_TABULKY) + ": " + os_chyba());
    }
}

}  // namespace

SledovanaTabulka& SledovanaTabulka::procesu() {
    static SledovanaTabulka t;
    return t;
}

Vysledok<void> SledovanaTabulka::precitaj() {
    for (int kolo = 0; kolo < MAX_CITANI_TABULKY; ++kolo) {
        SKUS(zmenena(*subor_));
        if (::lseek(*subor_, 0, SEEK_SET) < 0) return necitatelna(std::string(SUBOR_TABULKY) + ": " + os_chyba());
        std::string text;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(*subor_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return necitatelna(std::string(SUBOR_TABULKY) + ": " + os_chyba());
            if (n == 0) break;
            text.append(buf, size_t(n));
        }
        // Changed while it was read: the text may hold a mount gone and miss its successor.
        SKUS_DO(const bool znova, zmenena(*subor_));
        if (znova) continue;
        auto t = std::make_shared<const TabulkaPripojeni>(text);
        if (const auto r = t->neprecitany_riadok())
            return necitatelna("riadok " + std::to_string(*r) + " nie je riadok tabuľky pripojení");
        if (t->zaznamy().empty()) return necitatelna("je prázdna");
        snimka_ = {std::move(t), snimka_.verzia + 1, {}};
        return {};
    }
    return necitatelna("mení sa pri každom čítaní");
}

Vysledok<void> SledovanaTabulka::obnov(bool nasilu) {
    struct stat ns {};
    if (::stat(PRIESTOR_TABULKY, &ns) != 0) return necitatelna(std::string(PRIESTOR_TABULKY) + ": " + os_chyba());
    if (!subor_.platny() || priestor_ != std::pair{ns.st_dev, ns.st_ino}) {
        snimka_.tabulka.reset();
        subor_ = Fd(::open(SUBOR_TABULKY, O_RDONLY | O_CLOEXEC));
        if (!subor_.platny()) return necitatelna(std::string(SUBOR_TABULKY) + ": " + os_chyba());
        // Only the kernel's own file tells the mounts.
        struct statfs sf {};
        if (::fstatfs(*subor_, &sf) != 0 || sf.f_type != PROC_SUPER_MAGIC) {
            subor_ = Fd();
            return necitatelna(std::string(SUBOR_TABULKY) + " nie je súbor jadra");
        }
        priestor_ = {ns.st_dev, ns.st_ino};
        nasilu = true;
    }
    if (!nasilu && snimka_.tabulka) {
        SKUS_DO(const bool zmena, zmenena(*subor_));
        if (!zmena) return {};
    }
    auto v = precitaj();
    if (!v) snimka_.tabulka.reset();
    return v;
}

Vysledok<SledovanaTabulka::Snimka> SledovanaTabulka::aktualna() {
    std::lock_guard z(zamok_);
    SKUS(obnov(false));
    return snimka_;
}

Vysledok<SledovanaTabulka::Umiestnenie> SledovanaTabulka::miesta(int fd) {
    Snimka s;
    {
        std::lock_guard z(zamok_);
        SKUS(obnov(false));
        s = snimka_;
    }
    // The table read after its file was opened, which the file's mount line must fit.
    bool cerstva = false;
    for (int kolo = 0; kolo < 2 * MAX_HLBKA_VRSTIEV + 2; ++kolo) {
        TabulkaPripojeni::Nezhody n;
        auto m = s.tabulka->miesta(fd, s.prijate, n);
        if (m) return Umiestnenie{std::move(*m), std::move(s)};
        if (n.druh == Nezhoda::ziadna || (cerstva && n.druh == Nezhoda::riadok)) return m.chyba_hodnota();
        std::lock_guard z(zamok_);
        if (cerstva && n.druh == Nezhoda::koren) {
            // Fresh, the root is the kernel's own: the other way to it is covered (a mount on
            // the way) or the file is gone from it (removed). Judged by the fresh line.
            s.prijate.koren = true;
            continue;
        }
        if (!cerstva) {
            SKUS(obnov(true));
            s = snimka_;
            cerstva = true;
        } else {
            // A fresh line of the file's own mount: the device is the file system's own way
            // (a subvolume, an overlay's folder), not a sign of a stale table.
            s.prijate.zariadenia.insert(n.zariadenie);
            if (snimka_.verzia == s.verzia) snimka_.prijate.zariadenia.insert(n.zariadenie);
        }
    }
    return necitatelna("súbor sa nepodarilo priradiť k riadku");
}

}  // namespace tarvenida
