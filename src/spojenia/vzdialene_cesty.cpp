// The walk and the recursive deletes over any listing: where names from a server are judged.
#include <algorithm>

#include "spojenia/vzdialene.h"

#include "zaklad/text.h"
#include "spojenia/sedenie.h"

namespace tarvenida {

// Adds exactly one slash: "/a/" with "b" gives "/a/b", as does "/a" with "b"; an empty folder
// gives "/b".
std::string spoj_vzdialenu_cestu(const std::string& priecinok, const std::string& nazov) {
    return priecinok.ends_with('/') ? priecinok + nazov : priecinok + "/" + nazov;
}

// Dots are skipped quietly, while an empty name or one holding '/' or a NUL byte is refused,
// because joined onto a folder path it would name a different entry or cut the path short.
Nazov posudok_nazvu(const std::string& nazov) {
    if (nazov == "." || nazov == "..") return Nazov::preskoc;
    if (nazov.empty() || nazov.find('/') != std::string::npos || nazov.find('\0') != std::string::npos)
        return Nazov::nebezpecny;
    return Nazov::platny;
}

// A NUL byte is written as the two characters backslash and zero, so it stays visible in the
// message; every other byte is kept.
Chyba chyba_nazvu(const std::string& priecinok, const std::string& nazov) {
    std::string ukazany;
    for (char c : nazov) {
        if (c == '\0')
            ukazany += "\\0";
        else
            ukazany += c;
    }
    return chyba_cesty(priecinok, chyba("server poslal neplatný názov položky „" + ukazany + "“ — ďalej nejdem", DruhChyby::ina));
}

// Gives null when nothing matches, the entry when exactly one does, and an error when two match,
// instead of picking one of them.
Vysledok<const Polozka*> jedina_polozka(const std::vector<Polozka>& zoznam, const std::string& priecinok,
                                        const std::string& nazov) {
    const Polozka* najdena = nullptr;
    for (const Polozka& p : zoznam) {
        // An entry whose name is not valid UTF-8 is not the one its drawn name names.
        if (p.nepresne || p.nazov != nazov) continue;
        if (najdena)
            return chyba_cesty(spoj_vzdialenu_cestu(priecinok, nazov),
                               chyba("server ukazuje dve položky s týmto názvom (jedna má v názve znak, ktorý "
                                     "nevie preniesť) — nemením ani jednu, neviem, ktorú by príkaz zasiahol",
                                     DruhChyby::odmietnute));
        najdena = &p;
    }
    return najdena;
}

// Lists the parent folder and looks for the last name there; a missing entry and a name judged "."
// , ".." or unsafe both come back as an empty optional, not as an error.
Vysledok<std::optional<Polozka>> najdi_polozku(VzdialeneSedenie& s, const std::string& cesta) {
    const auto [rodic, meno] = priecinok_a_meno(cesta);
    if (posudok_nazvu(meno) != Nazov::platny) return std::optional<Polozka>{};
    SKUS_DO(const auto zoznam, s.zoznam(rodic));
    SKUS_DO(const Polozka* p, jedina_polozka(zoznam, rodic, meno));
    return p ? std::optional<Polozka>(*p) : std::nullopt;
}

namespace {

// The entries of one listing that a walk may take, or the error of the first hostile name.
Vysledok<std::vector<Polozka>> bezpecne_polozky(const std::string& priecinok, std::vector<Polozka> polozky) {
    std::vector<Polozka> von;
    von.reserve(polozky.size());
    // One hostile name fails the whole listing, so the walk and the deletes never go on with part
    // of a folder.
    for (auto& p : polozky) {
        // Its name as drawn would reach another entry or none: the walk stops before that.
        if (p.nepresne && posudok_nazvu(p.nazov) == Nazov::platny)
            return chyba_cesty(spoj_vzdialenu_cestu(priecinok, p.nazov), chyba(std::string(TEXT_NEPRESNEHO_NAZVU), DruhChyby::ina));
        switch (posudok_nazvu(p.nazov)) {
        case Nazov::platny: von.push_back(std::move(p)); break;
        case Nazov::preskoc: break;
        case Nazov::nebezpecny: return chyba_nazvu(priecinok, p.nazov);
        }
    }
    return von;
}

// A listing error passes through unchanged; only a successful listing is filtered.
Vysledok<std::vector<Polozka>> zoznam_bezpecne(const ZoznamPriecinka& zoznam, const std::string& cesta) {
    auto v = zoznam(cesta);
    if (!v.ok()) return v.chyba_hodnota();
    return bezpecne_polozky(cesta, std::move(v).hodnota());
}

// Checked for every folder a walk is about to enter; `koren` is the folder it was given.
Vysledok<void> over_dlzku(const std::string& koren, const std::string& cesta) {
    // The limit is in bytes of the joined path, so depth is bounded only indirectly: each level
    // adds its name and a slash.
    if (cesta.size() <= MAX_DLZKA_CESTY) return {};
    return chyba_cesty(koren, chyba("podpriečinky idú hlbšie, než dovoľuje dĺžka cesty " +
                                        std::to_string(MAX_DLZKA_CESTY) + " bajtov (zrejme slučka odkazov) — ďalej nejdem",
                                    DruhChyby::ina));
}

}  // namespace

// A depth-first walk with an explicit stack of paths relative to cesta, where "" stands for cesta
// itself. Each folder's entries are appended in listing order, but its subfolders are entered last
// first: if "/r" lists a/ and b/, the result is a, b, then b's entries, then a's.
Vysledok<std::vector<PolozkaStromu>> prejdi_strom(const std::string& cesta, const ZoznamPriecinka& zoznam) {
    std::vector<PolozkaStromu> vysledok;
    std::vector<std::string> zasobnik{""};
    while (!zasobnik.empty()) {
        std::string r = std::move(zasobnik.back());
        zasobnik.pop_back();
        const std::string priecinok = r.empty() ? cesta : spoj_vzdialenu_cestu(cesta, r);
        SKUS(over_dlzku(cesta, priecinok));
        auto polozky = zoznam_bezpecne(zoznam, priecinok);
        if (!polozky.ok()) return polozky.chyba_hodnota();
        for (auto& p : *polozky) {
            std::string rel = r.empty() ? p.nazov : r + "/" + p.nazov;
            if (p.priecinok) {
                vysledok.push_back({rel, true, 0, {}});
                zasobnik.push_back(std::move(rel));
            } else {
                // A pipe, socket or device is named as what it is: no file to transfer.
                vysledok.push_back({std::move(rel), false, p.velkost, std::move(p.druh)});
            }
        }
        // Checked after each whole folder, so the result can pass MAX_POLOZIEK_STROMU by up to one
        // folder's entries before the walk fails.
        if (vysledok.size() > MAX_POLOZIEK_STROMU)
            return Chyba{"priečinok má cez 50 000 položiek — prenášaj ho po častiach"};
    }
    return vysledok;
}

// Deletes depth first, and a folder is removed only after all its entries. If the delete fails,
// everything removed before that stays removed.
Vysledok<void> zmaz_rekurzivne_po_priecinkoch(const OperacieMazania& op, const std::string& cesta, bool priecinok) {
    auto zmaz_subor = [&](const std::string& p) -> Vysledok<void> {
        if (auto v = op.zmaz_subor(p); !v) return chyba_cesty(p, v.chyba_hodnota());
        return {};
    };
    // A non-folder is a single delete, its error tagged with its path.
    if (!priecinok) return zmaz_subor(cesta);

    // An explicit stack of open folders, so a deep tree cannot exhaust the thread's stack.
    struct Uroven {
        std::string cesta;
        std::vector<Polozka> polozky;
        size_t dalsia = 0;
    };
    std::vector<Uroven> otvorene;
    auto otvor = [&](const std::string& p) -> Vysledok<void> {
        SKUS(over_dlzku(cesta, p));
        auto polozky = zoznam_bezpecne(op.zoznam, p);
        if (!polozky.ok()) return polozky.chyba_hodnota();
        otvorene.push_back({p, std::move(polozky).hodnota(), 0});
        return {};
    };
    SKUS(otvor(cesta));
    while (!otvorene.empty()) {
        Uroven& u = otvorene.back();
        if (u.dalsia < u.polozky.size()) {
            const Polozka& p = u.polozky[u.dalsia];
            // The index moves past this folder before its level opens, so when the child level is
            // popped the parent resumes at the entry after it.
            if (p.priecinok) {
                ++u.dalsia;
                SKUS(otvor(spoj_vzdialenu_cestu(u.cesta, p.nazov)));  // may reallocate: `u` is not used after this
                continue;
            }
            // The files up to the next folder, in listing order.
            std::vector<std::string> subory;
            for (; u.dalsia < u.polozky.size() && !u.polozky[u.dalsia].priecinok; ++u.dalsia)
                subory.push_back(spoj_vzdialenu_cestu(u.cesta, u.polozky[u.dalsia].nazov));
            // A batch delete receives the whole run at once, and its error is returned as it is,
            // without the path tag that the one-by-one fallback adds.
            if (op.zmaz_subory) {
                SKUS(op.zmaz_subory(subory));
            } else {
                for (const std::string& s : subory) SKUS(zmaz_subor(s));
            }
            continue;
        }
        // All entries are done; the path is moved out before pop_back because u refers to the
        // level being removed.
        std::string hotovy = std::move(u.cesta);
        otvorene.pop_back();
        if (auto v = op.zmaz_priecinok(hotovy); !v) return chyba_cesty(hotovy, v.chyba_hodnota());
    }
    return {};
}

// Deletes files while listing folders, then removes the folders in reverse order of discovery. A
// child is always queued after its parent, so every subfolder goes before the folder that holds
// it. The length check applies only to subfolders, not to cesta.
Vysledok<void> zmaz_rekurzivne_subory_najprv(const OperacieMazania& op, const std::string& cesta) {
    std::vector<std::string> na_zmazanie{cesta};
    std::vector<std::string> na_citanie{cesta};
    while (!na_citanie.empty()) {
        std::string priecinok = std::move(na_citanie.back());
        na_citanie.pop_back();
        auto polozky = zoznam_bezpecne(op.zoznam, priecinok);
        if (!polozky.ok()) return polozky.chyba_hodnota();
        for (const auto& p : *polozky) {
            std::string c = spoj_vzdialenu_cestu(priecinok, p.nazov);
            if (p.priecinok) {
                SKUS(over_dlzku(cesta, c));
                na_zmazanie.push_back(c);
                na_citanie.push_back(std::move(c));
            } else if (auto v = op.zmaz_subor(c); !v) {
                return chyba_cesty(c, v.chyba_hodnota());
            }
        }
    }
    for (auto it = na_zmazanie.rbegin(); it != na_zmazanie.rend(); ++it) {
        if (auto v = op.zmaz_priecinok(*it); !v) return chyba_cesty(*it, v.chyba_hodnota());
    }
    return {};
}

}  // namespace tarvenida
