#include "zaklad/pripojenia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <map>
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
    // The separator, then the type and the source; the file system's options may be missing.
    if (i + 2 >= polia.size() || i + 4 < polia.size()) return std::nullopt;
    p.typ = bez_escapov(polia[i + 1]);
    p.zdroj = bez_escapov(polia[i + 2]);
    if (p.typ.empty()) return std::nullopt;
    if (i + 3 < polia.size() && !polia[i + 3].empty())
        for (std::string_view v : rozdel(polia[i + 3], ',')) p.volby_systemu.emplace_back(v);
    if (p.typ == "overlay") {
        std::vector<std::string> horne;
        for (std::string_view v : p.volby_systemu) {
            const size_t rovna = v.find('=');
            if (rovna == std::string_view::npos) continue;
            const std::string_view meno = v.substr(0, rovna), hodnota = v.substr(rovna + 1);
            if (meno == "lowerdir") vrstvy_z_volby(hodnota, true, p.vrstvy);
            else if (meno == "lowerdir+" || meno == "datadir+") vrstvy_z_volby(hodnota, false, p.vrstvy);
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
    for (std::string_view riadok : rozdel(text, '\n'))
        if (auto p = citaj_riadok_pripojenia(riadok)) zaznamy_.push_back(std::move(*p));
    // A path reaches a mount only when it is the top one at its point and its parent is reached:
    // a mount put over a folder hides the mounts made below that folder before it.
    std::map<int, size_t> podla_id;
    std::set<std::pair<int, std::string_view>> pod;  // (parent, point) of every mount
    for (size_t i = 0; i < zaznamy_.size(); ++i) {
        podla_id.emplace(zaznamy_[i].id, i);
        pod.emplace(zaznamy_[i].rodic, zaznamy_[i].bod);
    }
    // Reached: its parent is reached and shows the folder it is mounted on (a mount stacked on
    // its parent's own point only needs the parent reached).
    std::function<bool(size_t, size_t, bool)> videny = [&](size_t i, size_t hlbka, bool navrchu) -> bool {
        const Pripojenie& p = zaznamy_[i];
        if (navrchu && pod.count({p.id, p.bod})) return false;  // something is mounted over it
        const auto r = podla_id.find(p.rodic);
        if (r == podla_id.end() || r->second == i) return true;
        if (hlbka >= zaznamy_.size()) return false;
        const bool na_rovnakom = zaznamy_[r->second].bod == p.bod;
        return videny(r->second, hlbka + 1, !na_rovnakom);
    };
    for (size_t i = 0; i < zaznamy_.size(); ++i) videny_.push_back(videny(i, 0, true));
}

Vysledok<TabulkaPripojeni> TabulkaPripojeni::tejto_procesu() {
    SKUS_DO(const std::string text, citaj_proc("/proc/self/mountinfo"));
    return TabulkaPripojeni(text);
}

const Pripojenie* TabulkaPripojeni::podla_id(int id) const {
    for (const auto& p : zaznamy_)
        if (p.id == id) return &p;
    return nullptr;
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

Vysledok<MiestaSuboru> TabulkaPripojeni::miesta(int fd) { return miesta(fd, 0); }

Vysledok<MiestaSuboru> TabulkaPripojeni::miesta(int fd, int hlbka) {
    SKUS_DO(const int id, id_pripojenia(fd));
    SKUS_DO(std::string cesta, skutocne_miesto(fd));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return chyba(os_chyba(), DruhChyby::ina);
    // A removed file keeps the path it had, marked.
    constexpr std::string_view ZMAZANY = " (deleted)";
    if (st.st_nlink == 0 && cesta.ends_with(ZMAZANY)) cesta.resize(cesta.size() - ZMAZANY.size());
    const Pripojenie* p = podla_id(id);
    if (!p) {
        // Mounted after the table was read.
        SKUS_DO(*this, tejto_procesu());
        p = podla_id(id);
    }
    if (!p) return chyba("pripojenie " + std::to_string(id) + " nie je v tabuľke pripojení", DruhChyby::ina);
    if (!je_v_mieste(cesta, p->bod))
        return chyba("cesta " + cesta + " nie je pod miestom pripojenia " + p->bod, DruhChyby::ina);
    MiestaSuboru m;
    m.miesta.push_back({p->zariadenie, spoj(p->koren, pod_bodom(cesta, p->bod))});
    if (p->typ != "overlay" || hlbka >= MAX_HLBKA_VRSTIEV) return m;
    // The overlay's path of the file is its path in each of its folders.
    const std::string v_overlayi = m.miesta[0].cesta;
    const std::vector<std::string> vrstvy = p->vrstvy;  // `p` does not outlive a new read
    for (const std::string& vrstva : vrstvy) {
        Fd v(vrstva.starts_with('/') ? ::open(vrstva.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
        auto mv = v.platny() ? miesta(*v, hlbka + 1) : Vysledok<MiestaSuboru>(chyba(""));
        if (!mv) {
            m.len_text.push_back(spoj(vrstva, pod_bodom(v_overlayi, "/")));
            continue;
        }
        for (const auto& x : mv->miesta) m.miesta.push_back({x.zariadenie, spoj(x.cesta, pod_bodom(v_overlayi, "/"))});
        for (const auto& t : mv->len_text) m.len_text.push_back(spoj(t, pod_bodom(v_overlayi, "/")));
    }
    return m;
}

std::optional<MiestaSuboru> TabulkaPripojeni::miesta_cesty(const std::string& cesta) {
    Fd f(::open(cesta.c_str(), O_PATH | O_CLOEXEC));
    if (!f.platny() && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
    if (f.platny())
        if (auto m = miesta(*f)) return std::move(*m);
    MiestaSuboru m;
    if (auto t = miesto_cesty(cesta)) m.miesta.push_back(std::move(*t));
    else m.len_text.push_back(cesta);
    return m;
}

}  // namespace tarvenida
