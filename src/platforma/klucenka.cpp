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

// The error of a Secret Service call. When nobody answers on the bus the user must learn that
// the keyring is missing, not get an empty password.
Chyba chyba_sluzby(const GError* e) {
    std::string sprava = e && e->message ? e->message : "neznáma chyba";
    if (e && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR))
        return Chyba{"služba Secret Service (kľúčenka) neodpovedá: " + sprava};
    return Chyba{"služba Secret Service (kľúčenka) odmietla požiadavku: " + sprava};
}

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
        if (!ok || chyba) return chyba_sluzby(chyba.get());
        return {};
    }

    Vysledok<std::optional<std::string>> citaj(const std::string& sluzba, const std::string& ucet) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        GError* e = nullptr;
        GHeslo heslo(secret_password_lookup_sync(&kSchema, nullptr, &e, "service", sluzba.c_str(), "account",
                                                 ucet.c_str(), nullptr));
        GChyba chyba(e);
        if (chyba) return chyba_sluzby(chyba.get());
        if (!heslo) return std::optional<std::string>{};
        return std::optional<std::string>{std::string(heslo.get())};
    }

    Vysledok<void> zmaz(const std::string& sluzba, const std::string& ucet) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        GError* e = nullptr;
        // False without an error means there was nothing to remove.
        secret_password_clear_sync(&kSchema, nullptr, &e, "service", sluzba.c_str(), "account", ucet.c_str(), nullptr);
        GChyba chyba(e);
        if (chyba) return chyba_sluzby(chyba.get());
        return {};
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
        std::error_code ec;
        if (!std::filesystem::exists(subor_, ec)) return Json::array();
        auto text = citaj_cely(subor_);
        if (!text) return Chyba{"trezor kľúčenky " + subor_.string() + " sa nedá prečítať"};
        auto j = citaj_prisne(*text);
        bool dobry = j.ok() && j->is_array();
        if (dobry)
            for (const auto& p : *j)
                dobry = dobry && p.is_object() && p.contains("sluzba") && p["sluzba"].is_string() &&
                        p.contains("ucet") && p["ucet"].is_string() && p.contains("heslo") && p["heslo"].is_string();
        // A damaged vault is an error, never an empty keychain that the next write makes permanent.
        if (!dobry) return Chyba{"trezor kľúčenky " + subor_.string() + " je poškodený"};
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
        if (!r.ok()) return Chyba{"trezor kľúčenky: " + r.chyba()};
        return {};
    }
};

std::mutex aktivna_zamok;
std::shared_ptr<Klucenka>& aktivna() {
    static std::shared_ptr<Klucenka> k = std::make_shared<SecretService>();
    return k;
}

}  // namespace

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
