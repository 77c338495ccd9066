/*
 * Builds the working context of one tool call on a server and reads through it.
 * otvor_pripojenie_pristupu checks the rule's root, reuses or opens the matching connection, takes
 * its lock and snapshots the user's locks; the walk and lock checks then list folders through the
 * context's cache, once per folder per call.
 */
#include "claude/pripojenie_pristupu.h"

#include <algorithm>

#include "claude/cesty_pravidla.h"
#include "spojenia/vzdialene.h"
#include "udaje/profily.h"

namespace tarvenida {

std::vector<std::string> snimka_zamkov() {
    // In-memory locks plus the file's, if it reads; sort then unique drops repeats: ["b","a"] and
    // ["a"] give ["a","b"].
    std::vector<std::string> v = aktualne_zamky();
    if (auto zo_suboru = nacitaj_zamky(); zo_suboru && *zo_suboru)
        v.insert(v.end(), (*zo_suboru)->begin(), (*zo_suboru)->end());
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

Vysledok<std::unique_ptr<PripojeniePristupu>> otvor_pripojenie_pristupu(ProstredieNastroja& env,
                                                                       const Pristup& pravidlo, const Akcia& akcia) {
    // The root is checked first, so a refused root opens and registers no connection.
    SKUS_DO(auto koren, over_koren(pravidlo.koren));
    const KlucPrihlasenia kluc{pravidlo.protokol, pravidlo.host, pravidlo.pouzivatel, pravidlo.port};

    std::shared_ptr<Spojenie> s;
    if (auto otvorene = najdi_spojenie(env.stav, kluc)) {
        s = otvorene->second;
    } else {
        // Only tested here: the connection reads the keychain itself at every attempt.
        SKUS_DO(const auto heslo, heslo_profilu(pravidlo.profil_id));
        if (!heslo) return chyba("heslo pripojenia nie je v kľúčenke — používateľ ho musí uložiť v appke Tarvenida");
        SKUS_DO(auto nove, nove_spojenie(kluc, ZdrojHesla::z_profilu(pravidlo.profil_id)));
        s = zaregistruj_spojenie(env.stav, std::move(nove), true).second;
    }

    auto pp = std::make_unique<PripojeniePristupu>(pravidlo, std::move(koren));
    pp->zdielane_spojenie = s;
    // Held for the context's lifetime; zdielane_spojenie is declared before drzany_zamok, so
    // destruction releases the lock before dropping the connection pointer.
    pp->drzany_zamok = zamkni(*s);
    pp->kluce_zamkov = snimka_zamkov();
    pp->akcia = akcia;
    pp->cas_priebehu = teraz();
    pp->oznam_priebehu = env.hlas;
    return pp;
}

Vysledok<const std::vector<Polozka>*> zoznam_pod_korenom(PripojeniePristupu& pp, const std::string& rel) {
    // Pointers into the std::map survive later insertions; a failed listing is not cached, so it
    // is retried on the next call.
    if (auto it = pp.zoznamy.find(rel); it != pp.zoznamy.end()) return &it->second;
    SKUS_DO(auto z, zoznam_s_obnovou(pp.spojenie(), cesta_na_serveri(pp.koren, rel)));
    return &pp.zoznamy.emplace(rel, std::move(z)).first->second;
}

Vysledok<void> zamok_pristupu(const Pristup& pravidlo, const std::vector<std::string>& kluce, const Ukon& ukon,
                              const std::string& rel) {
    auto koren = over_koren(pravidlo.koren);
    // A root that fails the check is not an error here: the lock check then uses the root as
    // written.
    const std::string k = koren ? *koren : pravidlo.koren;
    return skontroluj_zamok(kluce, RozsahZamkov::vzdialeny(pravidlo.host), ukon, cesta_na_serveri(k, rel));
}

Vysledok<void> zamok_pristupu(PripojeniePristupu& pp, const Ukon& ukon, const std::string& rel) {
    return skontroluj_zamok_na_spojeni(pp.spojenie(), pp.kluce_zamkov, pp.pravidlo.host, ukon,
                                       cesta_na_serveri(pp.koren, rel), pp.koren, &pp.miesta);
}

Vysledok<std::optional<Polozka>> prejdi_cestu_bez_odkazov(PripojeniePristupu& pp, const std::string& rel) {
    if (rel.empty()) {
        Polozka koren;
        koren.priecinok = true;
        return std::optional<Polozka>(koren);
    }
    std::vector<std::string> zlozky;
    // Splits on every '/', keeping empty parts: "a/b" gives ["a","b"], "a/" gives ["a",""].
    for (size_t i = 0; i <= rel.size();) {
        size_t k = rel.find('/', i);
        if (k == std::string::npos) k = rel.size();
        zlozky.push_back(rel.substr(i, k - i));
        i = k + 1;
    }
    std::string predpona;
    for (size_t i = 0; i < zlozky.size(); ++i) {
        auto zoznam = zoznam_pod_korenom(pp, predpona);
        if (!zoznam) {
            // Only a failed root listing is reported; a deeper folder that can't be listed counts
            // as not existing.
            if (i == 0) return zoznam.chyba_hodnota();
            return std::optional<Polozka>();
        }
        // A name listed twice is refused: either entry could be the one a command reaches.
        SKUS_DO(const Polozka* it, jedina_polozka(**zoznam, cesta_na_serveri(pp.koren, predpona), zlozky[i]));
        if (!it) return std::optional<Polozka>();
        const std::string spojena = spoj_relativne(predpona, zlozky[i]);
        if (it->odkaz)
            return chyba(spojena + " je symbolický odkaz — cez odkazy nejdem (mohol by viesť mimo koreňa)");
        if (i + 1 == zlozky.size()) return std::optional<Polozka>(*it);
        if (!it->priecinok) return chyba(spojena + " nie je priečinok");
        predpona = spojena;
    }
    return std::optional<Polozka>();
}

}  // namespace tarvenida
