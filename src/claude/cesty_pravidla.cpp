#include "claude/cesty_pravidla.h"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "udaje/lokal.h"
#include "zaklad/porovnanie.h"
#include "zaklad/subor.h"
#include "zaklad/cesta_s_nul.h"
#include "zaklad/fd.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {

// The characters of valid UTF-8 text (invalid bytes replaced first).
std::u32string znaky(std::string_view s) {
    const std::string t = utf8_nahrad(s);
    std::u32string v;
    v.reserve(t.size());
    for (const char* p = t.data(); p < t.data() + t.size(); p = g_utf8_next_char(p)) v.push_back(g_utf8_get_char(p));
    return v;
}

void pridaj_znak(std::string& von, char32_t c) {
    char buf[8];
    const int n = g_unichar_to_utf8(gunichar(c), buf);
    von.append(buf, size_t(n));
}

void pridaj_u(std::string& von, char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
    von += buf;
}

// Characters that end a line or reorder what follows on it in some viewer.
bool lame_riadok(char32_t c) {
    return c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x200e || c == 0x200f;
}

// Splits at "/", dropping empty and "." components; false when a ".." component is met.
bool zlozky_bez_bodiek(std::string_view s, std::vector<std::string>& von) {
    von.clear();
    size_t i = 0;
    while (i <= s.size()) {
        size_t k = s.find('/', i);
        if (k == std::string_view::npos) k = s.size();
        std::string_view z = s.substr(i, k - i);
        if (z == "..") return false;
        if (!z.empty() && z != ".") von.emplace_back(z);
        i = k + 1;
    }
    return true;
}

std::vector<std::string_view> zlozky(std::string_view s) {
    std::vector<std::string_view> v;
    size_t i = 0;
    while (i <= s.size()) {
        size_t k = s.find('/', i);
        if (k == std::string_view::npos) k = s.size();
        if (k > i) v.push_back(s.substr(i, k - i));
        i = k + 1;
    }
    return v;
}

std::string spoj_zlozky(const std::vector<std::string>& z, size_t od = 0) {
    std::string v;
    for (size_t i = od; i < z.size(); ++i) {
        if (i > od) v += '/';
        v += z[i];
    }
    return v;
}

bool ma_zakazany_znak(std::string_view s) {
    for (char32_t c : znaky(s))
        if (je_zakazany_znak(c)) return true;
    return false;
}

std::string_view bez_lomiek_na_krajoch(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// realpath(3): the resolved path, or the system's description of the failure.
Vysledok<std::filesystem::path> vyries(const std::string& cesta) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(cesta.c_str(), nullptr), std::free);
    if (!r) return chyba(os_chyba());
    return std::filesystem::path(r.get());
}

// The places below the home folder that hold credentials or the program's own data. The
// first thirteen are those of every platform, the rest their Linux equivalents.
constexpr const char* TAJNE_POD_DOMOVOM[] = {
    ".ssh", ".gnupg", ".aws", ".config/gcloud", ".kube", ".docker", ".netrc", ".npmrc", ".pypirc",
    "Library/Keychains", "Library/Cookies", ".claude", ".claude.json",
    ".local/share/keyrings", ".local/share/kwalletd", ".password-store", ".pki", ".mozilla",
    ".config/google-chrome", ".config/chromium",
};
constexpr const char* SYSTEMOVE[] = {"/proc", "/sys", "/dev"};

}  // namespace

bool je_zakazany_znak(char32_t c) { return je_riadiaci(c) || c == U'\\'; }

namespace {

// `escapuj_text`, with every blank but the plain space also written as \u{…} when asked, so a
// refusal about blanks shows which ones there are.
std::string escapuj(std::string_view s, bool medzery) {
    std::string v;
    for (char32_t c : znaky(s)) {
        switch (c) {
        case U'\\': v += "\\\\"; break;
        case U'"': v += "\\\""; break;
        case U'\'': v += "\\'"; break;
        case 0: v += "\\0"; break;
        case U'\t': v += "\\t"; break;
        case U'\n': v += "\\n"; break;
        case U'\r': v += "\\r"; break;
        default:
            if (je_riadiaci(c) || !g_unichar_isprint(gunichar(c)) ||
                (medzery && c != U' ' && g_unichar_isspace(gunichar(c))))
                pridaj_u(v, c);
            else
                pridaj_znak(v, c);
        }
    }
    return v;
}

// Trims the blanks at the ends of a path Claude gave. A blank that touches a name may be part
// of that entry's real name ("a.txt " beside "a.txt"), and trimming it would act on another
// entry than the one named: such a path is refused. Blanks set off by a "/" are trimmed.
Vysledok<std::string> orez_okraje_cesty(std::string_view cesta, std::string_view dana) {
    const std::string cela = utf8_nahrad(cesta);
    std::string t = orez_medzery(cela);
    if (t.empty() || t.size() == cela.size()) return t;
    // `t` begins with a non-blank, so its first occurrence is where the trimming left it.
    const size_t vpredu = cela.find(t);
    const bool dotyka = (vpredu > 0 && t.front() != '/') || (vpredu + t.size() < cela.size() && t.back() != '/');
    if (dotyka)
        return chyba("„" + escapuj(dana, true) + "“: " + std::string(TEXT_PRAZDNEHO_OKRAJA), DruhChyby::odmietnute);
    return t;
}

}  // namespace

std::string escapuj_text(std::string_view s) { return escapuj(s, false); }

std::optional<std::string_view> prekazka_nazvu(std::string_view rel) {
    // The entry's path as the listing gives it, tested as `over_vzdialenu_cestu` tests a path, in
    // its order: a blank the trimming takes away (only at the path's ends: inside a folder a
    // blank in front of a name is no end), then a refused character.
    auto t = orez_okraje_cesty(rel, rel);
    if (!t.ok() || *t != utf8_nahrad(rel)) return TEXT_PRAZDNEHO_OKRAJA;
    if (ma_zakazany_znak(rel)) return TEXT_ZAKAZANEHO_ZNAKU_NAZVU;
    return std::nullopt;
}

namespace {

// `lomka_ostava`: the text is JSON, where every backslash already begins an escape of its own.
std::string bezpecne_na_riadok(std::string_view s, bool lomka_ostava) {
    std::string v;
    for (char32_t c : znaky(s)) {
        switch (c) {
        case U'\\': v += lomka_ostava ? "\\" : "\\\\"; break;
        case 0: v += "\\0"; break;
        case U'\t': v += "\\t"; break;
        case U'\n': v += "\\n"; break;
        case U'\r': v += "\\r"; break;
        default:
            if (je_riadiaci(c) || lame_riadok(c) || !g_unichar_isprint(gunichar(c)))
                pridaj_u(v, c);
            else
                pridaj_znak(v, c);
        }
    }
    return v;
}

}  // namespace

std::string bezpecny_nazov(std::string_view s) { return bezpecne_na_riadok(s, false); }

std::string bezpecny_json(std::string_view s) { return bezpecne_na_riadok(s, true); }

std::string bezpecny_obsah(std::string_view s) {
    const std::u32string z = znaky(s);
    std::string v;
    v.reserve(s.size());
    for (size_t i = 0; i < z.size(); ++i) {
        const char32_t c = z[i];
        if (c == U'\n' || c == U'\t' || (c == U'\r' && i + 1 < z.size() && z[i + 1] == U'\n')) {
            v += char(c);
        } else if (c == 0) {
            v += "\\0";
        } else if (c == U'\r') {
            v += "\\r";
        } else if (je_riadiaci(c) || lame_riadok(c)) {
            pridaj_u(v, c);
        } else {
            pridaj_znak(v, c);
        }
    }
    return v;
}

Vysledok<std::string> over_koren(std::string_view koren) {
    const std::string t = orez_medzery(koren);
    if (t.empty() || t.front() != '/') return chyba("koreň musí začínať lomkou (napr. /www): „" + t + "“");
    if (ma_zakazany_znak(t)) return chyba("koreň obsahuje nepovolený znak");
    std::vector<std::string> z;
    if (!zlozky_bez_bodiek(t, z)) return chyba("koreň nesmie obsahovať ..");
    // Appended, not "/" + …: on that form GCC 12 warns falsely (-Wrestrict, its bug 105651).
    const std::string v = std::string("/").append(spoj_zlozky(z));
    // The normal form must read back as itself: "/www /" would give "/www ", which the next
    // reading trims to "/www", so the stored root and the root in force would differ.
    if (orez_medzery(v) != v) return over_koren(v);
    return v;
}

Vysledok<VzdialenaCesta> over_vzdialenu_cestu(std::string_view koren, std::string_view cesta) {
    SKUS_DO(auto k, over_koren(koren));
    // Before anything reads it as text: a NUL would become U+FFFD there.
    SKUS(bez_nul(cesta));
    SKUS_DO(const std::string t, orez_okraje_cesty(cesta, cesta));
    if (ma_zakazany_znak(t))
        return chyba("cesta obsahuje nepovolený znak (riadiaci znak alebo \\): " + escapuj_text(t));
    if (t.starts_with("~")) return chyba("cesta nesmie začínať ~ — zadaj ju relatívne ku koreňu");
    std::vector<std::string> z;
    if (!zlozky_bez_bodiek(t, z)) return chyba("cesta nesmie obsahovať ..: " + t);
    size_t od = 0;
    // "/" alone names the root as Claude sees it, whatever the root is.
    if (t.starts_with("/") && !z.empty()) {
        std::vector<std::string> zk;
        (void)zlozky_bez_bodiek(k, zk);
        bool vnutri = z.size() >= zk.size();
        for (size_t i = 0; vnutri && i < zk.size(); ++i) vnutri = z[i] == zk[i];
        if (!vnutri) return chyba(t + " je mimo povoleného koreňa " + k);
        od = zk.size();
    }
    VzdialenaCesta v;
    v.rel = spoj_zlozky(z, od);
    v.na_serveri = cesta_na_serveri(k, v.rel);
    return v;
}

std::string cesta_na_serveri(std::string_view koren, std::string_view rel) {
    if (rel.empty()) return std::string(koren);
    // Appended, not "/" + …: on that form GCC 12 warns falsely (-Wrestrict, its bug 105651).
    if (koren == "/") return std::string("/").append(rel);
    return std::string(koren) + "/" + std::string(rel);
}

std::string spoj_relativne(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    return std::string(a) + "/" + std::string(b);
}

namespace {

// The comparison form of a text, worked out once per thread and text: a folder upload matches
// every pattern against every component of every path, and the patterns and the folders'
// names repeat. Bounded: when full, it starts over.
const std::optional<std::u32string>& tvar_z_pamate(std::string_view s) {
    thread_local std::unordered_map<std::string, std::optional<std::u32string>> pamat;
    if (auto it = pamat.find(std::string(s)); it != pamat.end()) return it->second;
    if (pamat.size() >= 4096) pamat.clear();
    return pamat.emplace(std::string(s), tvar_na_porovnanie(s)).first->second;
}

}  // namespace

bool zhoda_hviezdicky(std::string_view vzor, std::string_view nazov) {
    // Both sides case-folded and in one normal form: a pattern typed composed must hold a name
    // spelled decomposed. When the form can't be made, the pattern counts as matching, which
    // refuses (secret, protected) or leaves out (excluded) rather than lets through.
    // A copy: the second look-up may start the store over.
    const auto tp = tvar_z_pamate(vzor);
    const auto& tn = tvar_z_pamate(nazov);
    if (!tp || !tn) return true;
    const std::u32string& p = *tp;
    const std::u32string& n = *tn;
    size_t i = 0, j = 0;
    std::optional<std::pair<size_t, size_t>> hviezda;  // pattern after the star, name position
    while (j < n.size()) {
        if (i < p.size() && p[i] == U'*') {
            hviezda = {i + 1, j};
            ++i;
        } else if (i < p.size() && p[i] == n[j]) {
            ++i;
            ++j;
        } else if (hviezda) {
            ++hviezda->second;
            i = hviezda->first;
            j = hviezda->second;
        } else {
            return false;
        }
    }
    while (i < p.size() && p[i] == U'*') ++i;
    return i == p.size();
}

bool zodpoveda_vzoru(std::string_view rel, std::string_view vzor) {
    const std::string t = orez_medzery(vzor);
    const std::string_view holy = bez_lomiek_na_krajoch(t);
    if (holy.empty()) return false;
    const auto zc = zlozky(rel);
    const auto zv = zlozky(holy);
    if (zv.empty()) return false;
    if (zv.size() == 1) {
        for (auto c : zc)
            if (zhoda_hviezdicky(zv[0], c)) return true;
        return false;
    }
    if (zc.size() < zv.size()) return false;
    for (size_t i = 0; i < zv.size(); ++i)
        if (!zhoda_hviezdicky(zv[i], zc[i])) return false;
    return true;
}

std::optional<std::string> najdi_vzor(std::string_view rel, const std::vector<std::string>& vzory) {
    for (const auto& v : vzory)
        if (zodpoveda_vzoru(rel, v)) return v;
    return std::nullopt;
}

std::string popis_zhody(const ZhodaVzoru& z) {
    return std::string(z.tajny ? "tajné" : "chránené") + " (vzor „" + z.vzor + "“)";
}

std::optional<ZhodaVzoru> najdi_chraneny_alebo_tajny_vzor(std::string_view rel,
                                                          const std::vector<std::string>& chranene,
                                                          const std::vector<std::string>& tajne) {
    if (auto v = najdi_vzor(rel, tajne)) return ZhodaVzoru{std::move(*v), true};
    if (auto v = najdi_vzor(rel, chranene)) return ZhodaVzoru{std::move(*v), false};
    return std::nullopt;
}

std::string domov_pre_nahravanie() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* r = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &r) == 0 && r && r->pw_dir && *r->pw_dir) return r->pw_dir;
    return "/";
}

bool je_pod(const std::filesystem::path& cesta, const std::filesystem::path& miesto) {
    auto bez_prazdnych = [](const std::filesystem::path& p) {
        std::vector<std::string> v;
        for (const auto& z : p.lexically_normal())
            if (!z.empty() && z != "/" ) v.push_back(z.string());
        return v;
    };
    if (cesta.is_absolute() != miesto.is_absolute()) return false;
    const auto c = bez_prazdnych(cesta);
    const auto m = bez_prazdnych(miesto);
    if (c.size() < m.size()) return false;
    for (size_t i = 0; i < m.size(); ++i)
        if (c[i] != m[i]) return false;
    return true;
}

std::vector<std::filesystem::path> tajne_miesta(const std::filesystem::path& domov) {
    std::vector<std::filesystem::path> v;
    for (const char* m : TAJNE_POD_DOMOVOM) v.push_back(domov / m);
    // The program's own data: its folder under this home, where XDG_DATA_HOME puts it, and
    // the place of earlier builds (kept there when it could not be moved).
    v.push_back(domov / ".local" / "share" / "tarvenida");
    if (const std::filesystem::path d = cesta_dat(); d.is_absolute() && d != v.back()) v.push_back(d);
    v.push_back(domov / "Library" / "Application Support" / "tarvenida");
    for (const char* m : SYSTEMOVE) v.emplace_back(m);
    return v;
}

std::vector<std::filesystem::path> tajne_miesta_vsetky(const std::string& domov) {
    // Each place in its written form and, where it exists, its resolved one, under the home
    // as given and under the resolved home: a symlinked ~/.ssh or home must not hide a place.
    std::vector<std::filesystem::path> miesta = tajne_miesta(domov);
    if (auto d = vyries(domov); d && *d != std::filesystem::path(domov)) {
        auto dalsie = tajne_miesta(*d);
        miesta.insert(miesta.end(), dalsie.begin(), dalsie.end());
    }
    const size_t pocet = miesta.size();
    for (size_t i = 0; i < pocet; ++i)
        if (auto r = vyries(miesta[i].string()); r && *r != miesta[i]) miesta.push_back(*r);
    return miesta;
}

namespace {

// Entries the search by identity looks at in one call, all places together, before it gives up
// telling which files of several names they hold.
constexpr size_t MAX_PRECHODU_TAJNYCH = 200'000;

bool je_systemove(const std::filesystem::path& m) {
    for (const char* s : SYSTEMOVE)
        if (m == s) return true;
    return false;
}

// A path as the kernel spells one: "." and ".." taken out, no "/" at its end.
std::string normalny_text(const std::filesystem::path& p) {
    std::string t = p.lexically_normal().string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
}

}  // namespace

TajneMiesta::TajneMiesta(const std::string& domov) : cesty_(tajne_miesta_vsetky(domov)) {
    // A pseudo file system mounted at a system place: every file on its device is its own.
    struct stat koren {};
    if (::lstat("/", &koren) != 0) return;
    for (const char* m : SYSTEMOVE) {
        struct stat ms {};
        if (::lstat(m, &ms) == 0 && ms.st_dev != koren.st_dev) systemove_.insert(ms.st_dev);
    }
}

bool TajneMiesta::obsahuje(const std::filesystem::path& cesta) const {
    return std::any_of(cesty_.begin(), cesty_.end(), [&](const auto& m) { return je_pod(cesta, m); });
}

void TajneMiesta::pripoj(const SledovanaTabulka::Snimka& s) {
    if (s.verzia == verzia_) return;
    verzia_ = s.verzia;
    tabulka_ = s.tabulka;
    texty_.clear();
    oblasti_.clear();
    auto pridaj = [&](const std::optional<MiestaSuboru>& m) {
        if (!m) return;
        oblasti_.insert(oblasti_.end(), m->miesta.begin(), m->miesta.end());
        texty_.insert(texty_.end(), m->len_text.begin(), m->len_text.end());
    };
    for (const auto& c : cesty_) texty_.push_back(normalny_text(c));
    const size_t miest = texty_.size();
    // Each place where it lies (a place that is itself a mount point: what that mount shows).
    for (size_t i = 0; i < miest; ++i) pridaj(tabulka_->miesta_cesty(texty_[i], s.prijate));
    // What a mount made inside a place holds is the place's wherever else it shows: its own
    // file system from the mount's root, and an overlay's folders.
    // Each mount point asked once: mounts stacked on one folder share it.
    std::unordered_map<std::string_view, bool> vnutri;
    for (const auto& z : tabulka_->zaznamy()) {
        auto [v, novy] = vnutri.try_emplace(z.bod, false);
        if (novy)
            v->second = std::any_of(texty_.begin(), texty_.begin() + std::ptrdiff_t(miest),
                                    [&](const std::string& m) { return je_v_mieste(z.bod, m); });
        if (!v->second) continue;
        oblasti_.push_back({z.zariadenie, z.koren});
        for (const auto& v : z.vrstvy)
            if (v.starts_with('/')) pridaj(tabulka_->miesta_cesty(normalny_text(v), s.prijate));
    }
}

void TajneMiesta::prejdi() {
    if (prejdene_) return;
    prejdene_ = true;
    // Each place once, though it is listed in its written and its resolved form.
    std::vector<std::string> miesta;
    std::set<IdentitaSuboru> korene;
    for (const auto& m : cesty_) {
        if (je_systemove(m)) continue;
        struct stat ms {};
        if (::lstat(m.c_str(), &ms) == 0 && !korene.insert({ms.st_dev, ms.st_ino}).second) continue;
        miesta.push_back(m.string());
    }
    // A place on another device is walked too: a mount inside it may hold a file's other name.
    prechod_ = hladaj_podla_identity(miesta, MAX_PRECHODU_TAJNYCH, [&](const struct stat& st) {
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) subory_.insert({st.st_dev, st.st_ino});
        return false;
    });
    // A walk cut short did not cover the mounts inside that place either, reached or not.
    if (!tabulka_) return;
    for (auto& n : prechod_.neprezrete) {
        if (n.zariadenia.empty()) continue;
        const std::string m = normalny_text(n.miesto);
        for (const auto& z : tabulka_->zaznamy())
            if (je_v_mieste(z.bod, m)) n.zariadenia.insert(z.zariadenie);
    }
}

PosudokTajnych TajneMiesta::posud(int fd, const struct stat& st) {
    using D = PosudokTajnych::Druh;
    if (systemove_.count(st.st_dev)) return {D::tajny, {}, nullptr};
    auto u = SledovanaTabulka::procesu().miesta(fd);
    if (!u) return {D::nezistene, u.chyba(), nullptr};
    pripoj(u->snimka);
    const MiestaSuboru* m = &u->miesta;
    for (const auto& x : m->miesta)
        for (const auto& o : oblasti_)
            if (x.zariadenie == o.zariadenie && je_v_mieste(x.cesta, o.cesta)) return {D::tajny, {}, nullptr};
    for (const auto& t : m->len_text)
        if (std::any_of(texty_.begin(), texty_.end(), [&](const std::string& o) { return je_v_mieste(t, o); }))
            return {D::tajny, {}, nullptr};
    // Another name of it may lie anywhere on its device.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        prejdi();
        if (subory_.count({st.st_dev, st.st_ino})) return {D::tajny, {}, nullptr};
        if (const NeprezreteMiesto* n = prechod_.nepokryte(st.st_dev)) return {D::neprezrete, "", n};
    }
    return {};
}

namespace {

// The places rule on a resolved path (and the path as written) and, when known, on the file
// open at `fd`: no secret place nor a file one holds, and inside the local root when one is set.
// `dana` is the path as Claude gave it, for the texts.
Vysledok<void> over_miesto(std::string_view lokalny_koren, const std::filesystem::path& skutocna,
                           const std::filesystem::path& napisana, const std::string& dana, TajneMiesta& tajne,
                           int fd, const struct stat* subor) {
    const std::string tajne_miesto = dana + ": z tohto miesta Claude nič nenahrá";
    if (tajne.obsahuje(skutocna) || tajne.obsahuje(napisana)) return chyba(tajne_miesto, DruhChyby::odmietnute);
    if (subor) {
        const PosudokTajnych p = tajne.posud(fd, *subor);
        switch (p.druh) {
        case PosudokTajnych::Druh::mimo:
            break;
        case PosudokTajnych::Druh::tajny:
            return chyba(tajne_miesto, DruhChyby::odmietnute);
        case PosudokTajnych::Druh::nezistene:
            return chyba(dana + ": nedá sa zistiť, kde súbor leží (" + p.dovod +
                             ") — nedá sa overiť, že nie je z tajného miesta, preto ho Claude nenahrá",
                         DruhChyby::odmietnute);
        case PosudokTajnych::Druh::neprezrete:
            return chyba(dana + ": tajné miesto " + p.miesto->miesto + " sa nepodarilo celé prezrieť (" +
                             p.miesto->dovod +
                             ") — nedá sa overiť, že tento súbor nie je z neho, preto ho Claude nenahrá",
                         DruhChyby::odmietnute);
        }
    }

    if (!lokalny_koren.empty()) {
        const std::string koren(lokalny_koren);
        auto k = vyries(koren);
        if (!k) return chyba("lokálny koreň " + koren + ": " + k.chyba());
        if (!je_pod(skutocna, *k))
            return chyba(dana + " je mimo povoleného lokálneho priečinka " + koren, DruhChyby::odmietnute);
    }
    return {};
}

}  // namespace

Vysledok<std::filesystem::path> over_lokalnu_cestu(std::string_view lokalny_koren, std::string_view cesta,
                                                   const std::string& domov) {
    SKUS(bez_nul(cesta));
    const std::string dana(cesta);
    SKUS_DO(const std::string t, orez_okraje_cesty(cesta, dana));
    if (t.empty() || t.front() != '/') return chyba("lokálna cesta musí byť celá (/home/…): " + dana);
    auto cesta_r = vyries(t);
    if (!cesta_r) return chyba(dana + ": " + cesta_r.chyba());
    TajneMiesta tajne(domov);
    // A file is judged as it is opened (the path resolved has no link at its end): no content
    // is read, nothing waits.
    Fd f(::open(cesta_r->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    const bool subor = f.platny() && ::fstat(*f, &st) == 0 && S_ISREG(st.st_mode);
    SKUS(over_miesto(lokalny_koren, *cesta_r, std::filesystem::path(t).lexically_normal(), dana, tajne, *f,
                     subor ? &st : nullptr));
    return *cesta_r;
}

Vysledok<LokalnyZdroj> otvor_zdroj_nahravania(std::string_view lokalny_koren, const std::filesystem::path& cesta,
                                              TajneMiesta& tajne, std::optional<IdentitaSuboru> ocakavana) {
    SKUS_DO(LokalnyZdroj zdroj, otvor_lokalny_zdroj(cesta.string(), ocakavana));
    // The path was checked before; a folder on its way may have become a link since, and the
    // name read back is the one it was opened by: the file itself is asked too.
    SKUS_DO(const std::string skutocna, skutocne_miesto(*zdroj.fd));
    struct stat st {};
    if (::fstat(*zdroj.fd, &st) != 0) return chyba_os_cesty(cesta.string());
    SKUS(over_miesto(lokalny_koren, skutocna, skutocna, cesta.string(), tajne, *zdroj.fd, &st));
    return zdroj;
}

Vysledok<LokalnyZdroj> otvor_zdroj_nahravania(std::string_view lokalny_koren, const std::filesystem::path& cesta,
                                              const std::string& domov, std::optional<IdentitaSuboru> ocakavana) {
    TajneMiesta tajne(domov);
    return otvor_zdroj_nahravania(lokalny_koren, cesta, tajne, ocakavana);
}

}  // namespace tarvenida
