#include "platforma/klucenka.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <vector>

#include "zaklad/json.h"
#include "zaklad/subor.h"

namespace tarvenida::platforma {

namespace {

// One generic item per (service, account). Items of any schema match, so items made by
// `secret-tool store service … account …` are found as well.
const SecretSchema kSchema = {
    "com.tarvenida.app.Heslo",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct UvolniChybu {
    void operator()(GError* e) const { g_error_free(e); }
};
using GChyba = std::unique_ptr<GError, UvolniChybu>;
struct UvolniHeslo {
    void operator()(gchar* h) const { secret_password_free(h); }
};
using GHeslo = std::unique_ptr<gchar, UvolniHeslo>;

Chyba prazdny_ucet() { return Chyba{"účet v kľúčenke nesmie byť prázdny"}; }
// The attributes go on as C strings: an account holding a NUL would name another item.
bool zly_ucet(const std::string& ucet) { return ucet.empty() || ucet.find('\0') != std::string::npos; }
Chyba chyba_uctu(const std::string& ucet) {
    return ucet.empty() ? prazdny_ucet() : Chyba{"účet v kľúčenke nesmie obsahovať nulový znak"};
}

// What a failed Secret Service call means to the user, read from the error's domain and code.
PoruchaKlucenky porucha(const GError* e) {
    if (!e) return PoruchaKlucenky::ina;
    if (e->domain == SECRET_ERROR) {
        if (e->code == SECRET_ERROR_IS_LOCKED) return PoruchaKlucenky::zamknuta;
        if (e->code == SECRET_ERROR_PROTOCOL) return PoruchaKlucenky::poskodena;
        return PoruchaKlucenky::ina;
    }
    // A prompt the user dismissed ends the call as cancelled.
    if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED) return PoruchaKlucenky::odmietnuta;
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
        case G_DBUS_ERROR_NOT_SUPPORTED:
        case G_DBUS_ERROR_INVALID_ARGS:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_UNKNOWN_PROPERTY:
        case G_DBUS_ERROR_PROPERTY_READ_ONLY:
        case G_DBUS_ERROR_FAILED:
            return PoruchaKlucenky::ina;
        default:
            return PoruchaKlucenky::nedostupna;
        }
    }
    if (e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR) return PoruchaKlucenky::nedostupna;
    return PoruchaKlucenky::ina;
}

Chyba chyba_sluzby(const GError* e) {
    std::string sprava = e && e->message ? e->message : "";
    if (e && e->domain == G_DBUS_ERROR) {
        // The D-Bus name of a remote error says nothing to the user; its message does.
        GChyba kopia(g_error_copy(e));
        g_dbus_error_strip_remote_error(kopia.get());
        sprava = kopia->message ? kopia->message : "";
    }
    return chyba_klucenky(porucha(e), sprava);
}

struct UvolniZoznam {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using GZoznamPoloziek = std::unique_ptr<GList, UvolniZoznam>;
struct UvolniTabulku {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct UvolniObjekt {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct UvolniHodnotu {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

class SecretService : public Klucenka {
public:
    Vysledok<void> uloz(const std::string& sluzba, const std::string& ucet, const std::string& heslo) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        std::string stitok = sluzba + ": " + ucet;
        GError* e = nullptr;
        gboolean ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, stitok.c_str(), heslo.c_str(),
                                                 nullptr, &e, "service", sluzba.c_str(), "account", ucet.c_str(),
                                                 nullptr);
        GChyba chyba(e);
        if (!ok || chyba) {
            // A keyring without a default collection fails the store as if something refused
            // it (an unknown object, a prompt that could not be shown); nothing did: there is
            // no place for new items.
            if (porucha(chyba.get()) != PoruchaKlucenky::nedostupna && stav() == PoruchaKlucenky::bez_predvolenej)
                return chyba_klucenky(PoruchaKlucenky::bez_predvolenej);
            return chyba_sluzby(chyba.get());
        }
        return {};
    }

    Vysledok<std::optional<std::string>> citaj(const std::string& sluzba, const std::string& ucet) override {
        return hladaj(sluzba, ucet, true);
    }
    Vysledok<std::optional<std::string>> citaj_bez_vyzvy(const std::string& sluzba, const std::string& ucet) override {
        return hladaj(sluzba, ucet, false);
    }

    Vysledok<void> zmaz(const std::string& sluzba, const std::string& ucet) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        GError* e = nullptr;
        // False without an error means there was nothing to remove.
        secret_password_clear_sync(&kSchema, nullptr, &e, "service", sluzba.c_str(), "account", ucet.c_str(), nullptr);
        GChyba chyba(e);
        if (chyba) return chyba_sluzby(chyba.get());
        // An item behind a lock that was not opened is left without an error: look again.
        SKUS_DO(const auto ostali, najdi(sluzba, ucet, SECRET_SEARCH_ALL));
        if (ostali) return chyba_klucenky(PoruchaKlucenky::odmietnuta);
        return {};
    }

    std::optional<PoruchaKlucenky> stav() override {
        GError* e = nullptr;
        std::unique_ptr<::SecretService, UvolniObjekt> sluzba(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e));
        GChyba chyba(e);
        if (!sluzba) return chyba ? porucha(chyba.get()) : PoruchaKlucenky::nedostupna;
        std::unique_ptr<SecretCollection, UvolniObjekt> predvolena(secret_collection_for_alias_sync(
            sluzba.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e));
        chyba.reset(e);
        if (chyba) return porucha(chyba.get());
        if (!predvolena) return PoruchaKlucenky::bez_predvolenej;
        if (secret_collection_get_locked(predvolena.get())) return PoruchaKlucenky::zamknuta;
        return std::nullopt;
    }

private:
    // The items of (service, account), locked ones included.
    static Vysledok<GZoznamPoloziek> najdi(const std::string& sluzba, const std::string& ucet, SecretSearchFlags priznaky) {
        std::unique_ptr<GHashTable, UvolniTabulku> atributy(
            secret_attributes_build(&kSchema, "service", sluzba.c_str(), "account", ucet.c_str(), nullptr));
        if (!atributy) return chyba_klucenky(PoruchaKlucenky::ina, "atribúty položky");
        GError* e = nullptr;
        GZoznamPoloziek polozky(secret_service_search_sync(nullptr, &kSchema, atributy.get(), priznaky, nullptr, &e));
        GChyba chyba(e);
        if (chyba) return chyba_sluzby(chyba.get());
        return polozky;
    }

    // The item's secret by a search that sees locked items too: a lookup would answer
    // "nothing" for an item it could not unlock (a dismissed prompt, no prompter), and that
    // must not read as a profile without a password.
    static Vysledok<std::optional<std::string>> hladaj(const std::string& sluzba, const std::string& ucet, bool odomknut) {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        const auto priznaky = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS |
                                                (odomknut ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE));
        SKUS_DO(GZoznamPoloziek polozky, najdi(sluzba, ucet, priznaky));
        bool zamknuta = false;
        for (GList* l = polozky.get(); l; l = l->next) {
            auto* polozka = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(polozka)) {
                zamknuta = true;
                continue;
            }
            std::unique_ptr<SecretValue, UvolniHodnotu> hodnota(secret_item_get_secret(polozka));
            if (!hodnota) continue;
            gsize dlzka = 0;
            const gchar* data = secret_value_get(hodnota.get(), &dlzka);
            return std::optional<std::string>{std::string(data ? data : "", data ? dlzka : 0)};
        }
        if (zamknuta)
            return chyba_klucenky(odomknut ? PoruchaKlucenky::odmietnuta : PoruchaKlucenky::zamknuta);
        return std::optional<std::string>{};
    }
};

// The test host's vault: a JSON array of {sluzba, ucet, heslo}, read afresh at every call and
// rewritten whole with owner-only permissions.
class SuborovaKlucenka : public Klucenka {
public:
    explicit SuborovaKlucenka(std::filesystem::path subor) : subor_(std::move(subor)) {}

    Vysledok<void> uloz(const std::string& sluzba, const std::string& ucet, const std::string& heslo) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        std::lock_guard z(zamok_);
        SKUS_DO(Json p, nacitaj());
        odstran(p, sluzba, ucet);
        Json nova = Json::object();
        nova["sluzba"] = sluzba;
        nova["ucet"] = ucet;
        nova["heslo"] = heslo;
        p.push_back(std::move(nova));
        return zapis_trezor(p);
    }

    Vysledok<std::optional<std::string>> citaj(const std::string& sluzba, const std::string& ucet) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        std::lock_guard z(zamok_);
        SKUS_DO(auto polozky, nacitaj());
        for (const auto& p : polozky)
            if (p["sluzba"] == sluzba && p["ucet"] == ucet) return std::optional<std::string>{p["heslo"].get<std::string>()};
        return std::optional<std::string>{};
    }

    Vysledok<void> zmaz(const std::string& sluzba, const std::string& ucet) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        std::lock_guard z(zamok_);
        SKUS_DO(auto polozky, nacitaj());
        if (!odstran(polozky, sluzba, ucet)) return {};
        return zapis_trezor(polozky);
    }

private:
    std::filesystem::path subor_;
    std::mutex zamok_;

    Vysledok<Json> nacitaj() {
        auto text = citaj_ulozisko(subor_);
        if (!text) return chyba_klucenky(PoruchaKlucenky::poskodena, "trezor " + text.chyba());
        if (!*text) return Json::array();
        auto j = citaj_prisne(**text);
        bool dobry = j.ok() && j->is_array();
        if (dobry)
            for (const auto& p : *j)
                dobry = dobry && p.is_object() && p.contains("sluzba") && p["sluzba"].is_string() &&
                        p.contains("ucet") && p["ucet"].is_string() && p.contains("heslo") && p["heslo"].is_string();
        // A damaged vault is an error, never an empty keychain that the next write makes permanent.
        if (!dobry) return chyba_klucenky(PoruchaKlucenky::poskodena, "trezor " + subor_.string() + " je poškodený");
        return std::move(j).hodnota();
    }

    static bool odstran(Json& polozky, const std::string& sluzba, const std::string& ucet) {
        bool bolo = false;
        for (auto it = polozky.begin(); it != polozky.end();) {
            if ((*it)["sluzba"] == sluzba && (*it)["ucet"] == ucet) {
                it = polozky.erase(it);
                bolo = true;
            } else {
                ++it;
            }
        }
        return bolo;
    }

    Vysledok<void> zapis_trezor(const Json& polozky) {
        auto r = zapis_atomicky(subor_, zapis_pekne(polozky), 0600);
        if (!r.ok()) return chyba_klucenky(PoruchaKlucenky::poskodena, "trezor: " + r.chyba());
        return {};
    }
};

std::mutex aktivna_zamok;
std::shared_ptr<Klucenka>& aktivna() {
    static std::shared_ptr<Klucenka> k = std::make_shared<SecretService>();
    return k;
}

}  // namespace

namespace {

struct TextPoruchy {
    const char* preco;
    const char* rada;
};

TextPoruchy text_poruchy(PoruchaKlucenky p) {
    static constexpr const char* kOdomkni = "odomkni ju, alebo ulož pripojenie bez hesla";
    switch (p) {
    case PoruchaKlucenky::nedostupna:
        return {"neodpovedá (nie je spustená alebo chýba spojenie so sedením)",
                "spusti ju (napríklad GNOME Keyring), alebo ulož pripojenie bez hesla"};
    case PoruchaKlucenky::zamknuta: return {"je zamknutá", kOdomkni};
    case PoruchaKlucenky::odmietnuta:
        return {"ostala zamknutá (odomknutie bolo zrušené alebo sa výzva nedala ukázať)", kOdomkni};
    case PoruchaKlucenky::poskodena:
        return {"jej úložisko sa nedá prečítať", "oprav ju, alebo ulož pripojenie bez hesla"};
    case PoruchaKlucenky::bez_predvolenej:
        return {"nemá predvolenú kľúčenku (zbierku, kam ukladá nové heslá)",
                "vytvor ju v nástroji na heslá (napríklad Heslá a kľúče), alebo ulož pripojenie bez hesla"};
    case PoruchaKlucenky::ina: break;
    }
    return {"odmietla požiadavku", kOdomkni};
}

}  // namespace

Chyba chyba_klucenky(PoruchaKlucenky p, const std::string& kniznica) {
    const TextPoruchy t = text_poruchy(p);
    std::string text = std::string("Kľúčenka (Secret Service) sa nedá použiť: ") + t.preco + " — " + t.rada;
    if (!kniznica.empty()) text += " (" + kniznica + ")";
    return chyba(std::move(text), DruhChyby::ina);
}

std::string stav_klucenky(PoruchaKlucenky p) {
    return std::string("Kľúčenka (Secret Service): ") + text_poruchy(p).preco;
}

Klucenka& klucenka() {
    std::lock_guard z(aktivna_zamok);
    return *aktivna();
}
void nastav_klucenku(std::shared_ptr<Klucenka> k) {
    std::lock_guard z(aktivna_zamok);
    // A reference handed out before the switch must stay usable: the old keychain is kept.
    static std::vector<std::shared_ptr<Klucenka>> predosle;
    predosle.push_back(std::move(aktivna()));
    aktivna() = std::move(k);
}
std::shared_ptr<Klucenka> suborova_klucenka(std::filesystem::path subor) {
    return std::make_shared<SuborovaKlucenka>(std::move(subor));
}

}  // namespace tarvenida::platforma
