#include "udaje/lokal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "udaje/povolene.h"
#include "zaklad/subor.h"
#include "zaklad/fd.h"
#include "zaklad/cesta_s_nul.h"
#include "zaklad/text.h"
#include "zaklad/zdroj.h"
#include "udaje/zamky.h"

namespace tarvenida {

// ---------------------------------------------------------------- path arithmetic

namespace {

struct Zlozky {
    bool koren = false;               // begins with "/"
    std::vector<std::string_view> casti;  // "." skipped except a leading one of a relative path
};

Zlozky rozloz(std::string_view cesta) {
    Zlozky z;
    z.koren = cesta.starts_with('/');
    size_t i = 0;
    bool prva = true;
    while (i <= cesta.size()) {
        size_t j = cesta.find('/', i);
        if (j == std::string_view::npos) j = cesta.size();
        std::string_view cast = cesta.substr(i, j - i);
        if (!cast.empty() && !(cast == "." && !(prva && !z.koren))) z.casti.push_back(cast);
        if (!cast.empty()) prva = false;
        i = j + 1;
    }
    return z;
}

}  // namespace

namespace {
// The last name component as its bytes: the name to act on.
std::optional<std::string_view> posledne_meno(std::string_view cesta) {
    Zlozky z = rozloz(cesta);
    if (z.casti.empty()) return std::nullopt;
    std::string_view posledna = z.casti.back();
    if (posledna == ".." || posledna == ".") return std::nullopt;
    return posledna;
}
}  // namespace

std::optional<std::string> posledna_zlozka(std::string_view cesta) {
    auto m = posledne_meno(cesta);
    if (!m) return std::nullopt;
    return utf8_nahrad(*m);
}

std::optional<std::string> nadradena_cesta(std::string_view cesta) {
    Zlozky z = rozloz(cesta);
    if (z.casti.empty()) return std::nullopt;
    std::string s = z.koren ? "/" : "";
    for (size_t i = 0; i + 1 < z.casti.size(); ++i) {
        if (i > 0) s += '/';
        s += z.casti[i];
    }
    return s;
}

// ---------------------------------------------------------------- reading

namespace {

struct ZavriDir {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Priecinok = std::unique_ptr<DIR, ZavriDir>;

int64_t milisekundy(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

Polozka polozka_zo_stat(std::string nazov, const struct stat& st) {
    Polozka p;
    p.nazov = std::move(nazov);
    p.priecinok = S_ISDIR(st.st_mode);
    p.velkost = p.priecinok ? 0 : uint64_t(st.st_size);
    p.zmenene = milisekundy(st);
    return p;
}

bool je_bodka(std::string_view meno) { return meno == "." || meno == ".."; }

}  // namespace

std::string lokal_domov() {
    if (je_sandbox()) return "";
    std::string d = domovsky_priecinok();
    return d.empty() ? "/" : d;
}

Json lokal_rezim() {
    Json j = Json::object();
    j["sandbox"] = je_sandbox();
    j["korene"] = json_korenov(kopia_korenov());
    j["platforma"] = "linux";
    return j;
}

Vysledok<std::vector<Polozka>> lokal_zoznam(const std::string& cesta, bool skryte) {
    std::vector<Polozka> polozky;
    if (je_sandbox() && cesta.empty()) {
        for (const auto& k : kopia_korenov()) {
            Polozka p;
            p.nazov = k.nazov;
            p.priecinok = true;
            polozky.push_back(std::move(p));
        }
        return polozky;
    }
    Priecinok d(::opendir(cesta.c_str()));
    if (!d) return chyba_os_cesty(cesta);
    while (true) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) break;
        std::string_view meno = e->d_name;
        if (je_bodka(meno) || meno == ".DS_Store") continue;
        if (meno.starts_with('.') && !skryte) continue;
        struct stat st;
        if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        polozky.push_back(polozka_zo_stat({}, st));
        nastav_nazov(polozky.back(), meno);
        // Marked, so that nothing takes a link for the file it leads to.
        polozky.back().odkaz = S_ISLNK(st.st_mode);
    }
    zorad_polozky(polozky);
    return polozky;
}

Vysledok<std::vector<PolozkaStromu>> lokal_strom(const std::string& cesta) {
    std::vector<PolozkaStromu> strom;
    SKUS(prejdi_lokalny_priecinok(cesta, [&](const PolozkaPrechodu& p) -> Vysledok<bool> {
        if (p.rel == ".DS_Store" || p.rel.ends_with("/.DS_Store")) return false;
        const bool priecinok = S_ISDIR(p.st.st_mode);
        // Its name as drawn would be another file's or none: listed as what it is, never a
        // file to transfer, and a folder of such a name is not entered.
        if (!je_utf8(p.rel)) {
            strom.push_back({utf8_nahrad(p.rel), priecinok, 0, std::string(TEXT_NEPRESNEHO_NAZVU)});
            return false;
        }
        // Links, pipes, sockets and devices are listed as what they are: none is a file to send.
        strom.push_back({p.rel, priecinok, priecinok ? 0 : uint64_t(p.st.st_size),
                         druh_specialneho(p.st.st_mode).value_or("")});
        return priecinok;
    }));
    return strom;
}

uint64_t lokal_velkost(const std::string& cesta) {
    struct stat st;
    if (::stat(cesta.c_str(), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

Vysledok<Polozka> lokal_info(const std::string& cesta) {
    struct stat st;
    if (::stat(cesta.c_str(), &st) != 0) return chyba_os_cesty(cesta);
    Polozka p = polozka_zo_stat(posledna_zlozka(cesta).value_or(""), st);
    // What the path leads to is described; that the path itself is a link is said too.
    struct stat vlastny;
    p.odkaz = ::lstat(cesta.c_str(), &vlastny) == 0 && S_ISLNK(vlastny.st_mode);
    return p;
}

std::string lokal_spoj(const std::string& cesta, const std::string& nazov) {
    if (je_sandbox() && cesta.empty()) return cesta_korena(nazov).value_or("");
    return spoj_cesty(cesta, nazov);
}

std::string lokal_nadradeny(const std::string& cesta) {
    if (je_sandbox() && (cesta.empty() || je_cesta_korena(cesta))) return "";
    return nadradena_cesta(cesta).value_or("/");
}

// ---------------------------------------------------------------- changing

namespace {

// Creates a folder with its missing parents (0777 less the umask); an existing folder is fine.
// `vytvoreny`, when given, tells whether this call made the folder itself.
int vytvor_priecinky(const std::string& cesta, bool* vytvoreny = nullptr) {
    if (vytvoreny) *vytvoreny = false;
    if (cesta.empty()) return 0;
    if (::mkdir(cesta.c_str(), 0777) == 0) {
        if (vytvoreny) *vytvoreny = true;
        return 0;
    }
    int chyba = errno;
    if (chyba == ENOENT) {
        auto rodic = nadradena_cesta(cesta);
        if (rodic && !rodic->empty() && *rodic != cesta) {
            if (int r = vytvor_priecinky(*rodic)) return r;
            if (::mkdir(cesta.c_str(), 0777) == 0) {
                if (vytvoreny) *vytvoreny = true;
                return 0;
            }
            chyba = errno;
        }
    }
    struct stat st;
    if (chyba == EEXIST && ::stat(cesta.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return chyba;
}

}  // namespace

Vysledok<void> lokal_zmaz(const std::string& cesta) {
    SKUS(skontroluj_zamok_lokalny(Ukon::zmazanie(), cesta));
    // The entry the path names is judged in its own folder, never followed: with a trailing
    // "/" the system would resolve a link to a folder and the delete would empty the target.
    std::string c = cesta;
    while (c.size() > 1 && c.back() == '/') c.pop_back();
    const size_t lomka = c.rfind('/');
    std::string rodic = lomka == std::string::npos ? "." : lomka == 0 ? "/" : c.substr(0, lomka);
    std::string meno = lomka == std::string::npos || c == "/" ? c : c.substr(lomka + 1);
    if (meno == "." || meno == "..") return Chyba{os_chyba(EINVAL)};  // as the system's rmdir answers
    Fd d(::open(rodic.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.platny()) return Chyba{os_chyba()};
    struct stat st;
    if (::fstatat(*d, meno.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Chyba{os_chyba()};
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(*d, meno.c_str(), 0) != 0) return Chyba{os_chyba()};
        return {};
    }
    std::string kde;
    if (int r = zmaz_v(*d, meno, kde)) {
        if (kde == meno) return Chyba{os_chyba(r)};
        // Stopped inside: what was emptied is gone, the rest stays where it was.
        const std::string miesto = utf8_nahrad(spoj_cesty(rodic, kde));
        return Chyba{os_chyba(r) + " — mazanie sa zastavilo pri „" + miesto + "“; ostal priečinok „" +
                     utf8_nahrad(c) + "“ s tým, čo sa dovtedy nezmazalo"};
    }
    return {};
}

Vysledok<void> lokal_premenuj(const std::string& stara, const std::string& nova) {
    SKUS(skontroluj_zamok_lokalny(Ukon::premenovanie(nova), stara));
    // Never over an existing entry: the system refuses that itself, so no other program can
    // slip one in between a check and the rename.
    if (::renameat2(AT_FDCWD, stara.c_str(), AT_FDCWD, nova.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return chyba_uz_existuje(nova);
    if (errno != EINVAL) return Chyba{os_chyba()};
    // A file system without that flag: the check goes first.
    struct stat st;
    if (::lstat(nova.c_str(), &st) == 0) return chyba_uz_existuje(nova);
    if (::rename(stara.c_str(), nova.c_str()) != 0) return Chyba{os_chyba()};
    return {};
}

Vysledok<void> lokal_novy_priecinok(const std::string& cesta) {
    SKUS(skontroluj_zamok_lokalny(Ukon::novy_priecinok(), cesta));
    if (int r = vytvor_priecinky(cesta)) return Chyba{os_chyba(r)};
    return {};
}

namespace {

using Identita = std::pair<dev_t, ino_t>;

// One import's copy: the folders on the current source path and every folder this copy
// created, so that neither a folder copied into itself nor a symbolic link back to an
// ancestor can make the copy walk into its own output; and every folder and file it made
// itself, so that a copy that stops takes back what it made, and nothing else.
struct Kopirovanie {
    std::string nazov;  // the source's name, for the error texts
    std::set<Identita> predkovia;
    std::set<Identita> vytvorene;
    std::set<Identita> nove;
};

// A local copy's failure: never a lost link; a system error's kind comes from its number.
Chyba chyba_kopie(const Kopirovanie& k, const std::string& text, DruhChyby druh = DruhChyby::ina) {
    return chyba_cesty(k.nazov, chyba(text, druh));
}
Chyba chyba_kopie(const Kopirovanie& k, int cislo = errno) { return chyba_os_cesty(k.nazov, cislo); }

Vysledok<void> kopiruj_subor(Kopirovanie& k, const std::string& zdroj, const std::string& ciel) {
    // O_NONBLOCK: a fifo must not hold the window until some writer appears.
    Fd in(::open(zdroj.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.platny()) return chyba_kopie(k);
    struct stat st;
    if (::fstat(*in, &st) != 0) return chyba_kopie(k);
    if (!S_ISREG(st.st_mode)) return chyba_kopie(k, "nie je obyčajný súbor ani priečinok", DruhChyby::odmietnute);
    int priznaky = ::fcntl(*in, F_GETFL);
    if (priznaky >= 0) ::fcntl(*in, F_SETFL, priznaky & ~O_NONBLOCK);
    // A new file only, judged by the user's locks where it is created.
    SKUS_DO(LokalnyCiel novy, otvor_ciel_na_zapis(ciel, Vytvorenie::len_novy, posud_lokalny_zapis, st.st_mode & 07777));
    k.nove.insert({novy.identita.zariadenie, novy.identita.cislo});
    Fd out = std::move(novy.fd);
    std::vector<char> buf(1 << 20);
    while (true) {
        auto n = citaj_raz(*in, buf.data(), buf.size());
        if (!n) return chyba_kopie(k, n.chyba());
        if (*n == 0) break;
        if (auto w = zapis_vsetko(*out, buf.data(), *n); !w) return chyba_kopie(k, w.chyba());
    }
    if (::fchmod(*out, st.st_mode & 07777) != 0) return chyba_kopie(k);
    if (auto z = out.zavri(); !z) return chyba_kopie(k, z.chyba());
    return {};
}

Vysledok<void> kopiruj_rekurzivne(Kopirovanie& k, const std::string& zdroj, const std::string& ciel) {
    struct stat st;
    if (::stat(zdroj.c_str(), &st) != 0) return chyba_kopie(k);
    if (!S_ISDIR(st.st_mode)) return kopiruj_subor(k, zdroj, ciel);

    Identita ja{st.st_dev, st.st_ino};
    if (k.vytvorene.count(ja)) return chyba_kopie(k, "priečinok nemožno skopírovať do seba samého", DruhChyby::odmietnute);
    if (k.predkovia.count(ja)) return chyba_kopie(k, "symbolický odkaz vedie späť do kopírovaného priečinka", DruhChyby::odmietnute);
    SKUS(skontroluj_zamok_lokalny(Ukon::novy_priecinok(), ciel));
    bool vytvoreny = false;
    if (int r = vytvor_priecinky(ciel, &vytvoreny)) return chyba_kopie(k, r);
    struct stat cst;
    if (::stat(ciel.c_str(), &cst) == 0) {
        k.vytvorene.insert({cst.st_dev, cst.st_ino});
        if (vytvoreny) k.nove.insert({cst.st_dev, cst.st_ino});
    }

    Priecinok d(::opendir(zdroj.c_str()));
    if (!d) return chyba_kopie(k);
    std::vector<std::string> mena;
    while (dirent* e = ::readdir(d.get()))
        if (!je_bodka(e->d_name)) mena.emplace_back(e->d_name);
    d.reset();
    k.predkovia.insert(ja);
    for (const auto& meno : mena) {
        auto r = kopiruj_rekurzivne(k, spoj_cesty(zdroj, meno), spoj_cesty(ciel, meno));
        if (!r.ok()) return r;
    }
    k.predkovia.erase(ja);
    return {};
}

bool existuje(const std::string& cesta) {
    // Also a dangling symbolic link counts: writing through it would land outside the folder.
    struct stat st;
    return ::lstat(cesta.c_str(), &st) == 0;
}

// "{stem} ({n}){.ext}" for the first n from 2 at which nothing exists in `ciel`.
std::optional<std::string> volne_meno(const std::string& ciel, const std::string& nazov) {
    size_t bodka = nazov.rfind('.');
    bool pripona = bodka != std::string::npos && bodka != 0;
    std::string kmen = pripona ? nazov.substr(0, bodka) : nazov;
    std::string koncovka = pripona ? nazov.substr(bodka) : "";
    for (int n = 2; n <= 9999; ++n) {
        std::string meno = kmen + " (" + std::to_string(n) + ")" + koncovka;
        if (!existuje(spoj_cesty(ciel, meno))) return meno;
    }
    return std::nullopt;
}

// A copy that stopped: what it made under `meno` in `ciel` goes, anything else found there
// stays. The failure keeps its text; when something of the copy can't be removed, the text
// says where it stopped and what is left, as a delete that stops does.
Chyba odvolaj_kopiu(const Kopirovanie& k, const std::string& ciel, const std::string& meno, Chyba c) {
    Fd d(::open(ciel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string kde = meno;
    int r = d.platny() ? 0 : errno;
    if (!r)
        r = zmaz_v(*d, meno, kde, [&](const struct stat& st) { return k.nove.count({st.st_dev, st.st_ino}) > 0; });
    if (!r) return c;
    c.text += " — neúplná kópia sa celá odstrániť nedala: " + os_chyba(r) + " pri „" +
              utf8_nahrad(spoj_cesty(ciel, kde)) + "“; ostalo „" + utf8_nahrad(spoj_cesty(ciel, meno)) +
              "“ s tým, čo sa dovtedy skopírovalo";
    return c;
}

std::optional<std::string> skutocna_cesta(const std::string& cesta) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(cesta.c_str(), nullptr), &std::free);
    if (!r) return std::nullopt;
    return std::string(r.get());
}

}  // namespace

Vysledok<std::vector<std::string>> lokal_importuj(const std::vector<std::string>& zdroje, const std::string& ciel) {
    struct stat st;
    if (::stat(ciel.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Chyba{ciel + ": cieľový priečinok neexistuje"};
    const auto ciel_skutocny = skutocna_cesta(ciel);
    // Every source is checked before anything is copied: a refusal of a later one leaves the
    // target as it was.
    struct Zdroj {
        std::string cesta;
        std::string nazov;
    };
    std::vector<Zdroj> overene;
    for (const auto& text : zdroje) {
        // The name is taken as its bytes: one that is not valid UTF-8 is copied under the
        // same bytes, and only shown with U+FFFD.
        SKUS_DO(const std::string zdroj, cesta_z_url(text));
        auto nazov_bajty = posledne_meno(zdroj);
        if (!nazov_bajty) return Chyba{text + ": nemá meno súboru"};
        std::string nazov(*nazov_bajty);
        // A folder imported into itself or into one of its own subfolders is refused up front.
        if (auto z = skutocna_cesta(zdroj); z && ciel_skutocny && ::stat(z->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (*ciel_skutocny == *z || ciel_skutocny->starts_with(*z == "/" ? *z : *z + "/"))
                return chyba_kopie(Kopirovanie{utf8_nahrad(nazov), {}, {}, {}},
                                   "priečinok nemožno skopírovať do seba samého", DruhChyby::odmietnute);
        }
        overene.push_back({zdroj, std::move(nazov)});
    }
    std::vector<std::string> mena;
    // A stop partway takes back only the copy it was making; the whole copies made before it
    // stay, and the text names them.
    auto zastav = [&](Chyba c) {
        if (mena.empty()) return c;
        std::string zoznam;
        for (const auto& m : mena) zoznam += (zoznam.empty() ? "„" : ", „") + m + "“";
        c.text += " — v „" + utf8_nahrad(ciel) + "“ ostalo, čo sa skopírovalo predtým: " + zoznam;
        return c;
    };
    for (const auto& z : overene) {
        Kopirovanie k{utf8_nahrad(z.nazov), {}, {}, {}};
        std::string meno = z.nazov;
        if (existuje(spoj_cesty(ciel, meno))) {
            auto volne = volne_meno(ciel, meno);
            if (!volne)
                return zastav(chyba_kopie(k, "voľné meno sa nenašlo (obsadené sú všetky po (9999))", DruhChyby::odmietnute));
            meno = std::move(*volne);
        }
        if (auto r = kopiruj_rekurzivne(k, z.cesta, spoj_cesty(ciel, meno)); !r)
            return zastav(odvolaj_kopiu(k, ciel, meno, r.chyba_hodnota()));
        mena.push_back(utf8_nahrad(meno));
    }
    return mena;
}

// ---------------------------------------------------------------- commands

}  // namespace tarvenida
