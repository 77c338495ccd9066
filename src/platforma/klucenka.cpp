#include "platforma/klucenka.h"

#include <libsecret/secret.h>

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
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

struct UvolniZoznam {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using GZoznamPoloziek = std::unique_ptr<GList, UvolniZoznam>;
struct UvolniTabulku {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using GTabulka = std::unique_ptr<GHashTable, UvolniTabulku>;
struct UvolniObjekt {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct UvolniHodnotu {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
template <class T>
using GObjekt = std::unique_ptr<T, UvolniObjekt>;

using Hodiny = std::chrono::steady_clock;

// A step that raises no prompt is one or two round trips to the daemon: one that takes longer
// than this is not coming, and a status must answer at once.
constexpr auto kLimitBezVyzvy = std::chrono::seconds(3);
// A step that may show an unlock prompt waits for the person in front of it.
constexpr auto kLimitSVyzvou = std::chrono::seconds(120);

// Why a step failed, before it becomes the user's text.
struct Zlyhanie {
    PoruchaKlucenky porucha;
    std::string kniznica;
};
template <class T>
using Odpoved = std::variant<T, Zlyhanie>;
template <class T>
bool zlyhalo(const Odpoved<T>& o) {
    return std::holds_alternative<Zlyhanie>(o);
}

Zlyhanie zlyhanie_sluzby(const GError* e) {
    std::string sprava = e && e->message ? e->message : "";
    if (e && e->domain == G_DBUS_ERROR) {
        // The D-Bus name of a remote error says nothing to the user; its message does.
        GChyba kopia(g_error_copy(e));
        g_dbus_error_strip_remote_error(kopia.get());
        sprava = kopia->message ? kopia->message : "";
    }
    return Zlyhanie{porucha(e), std::move(sprava)};
}

Chyba ako_chyba(const Zlyhanie& z) { return chyba_klucenky(z.porucha, z.kniznica); }

// libsecret's calls run on one thread of their own, in its main loop, as asynchronous calls:
// a caller waits for the answer up to its deadline, then cancels the call and goes. A call the
// daemon never answers is left to that loop, which keeps serving the others; no caller's
// thread or lock stays behind with it. The thread lives as long as the process.
class VlaknoKlucenky {
public:
    static VlaknoKlucenky& jedno() {
        static VlaknoKlucenky* v = std::make_unique<VlaknoKlucenky>().release();  // never ended
        return *v;
    }

    VlaknoKlucenky() : kontext_(g_main_context_new()), slucka_(g_main_loop_new(kontext_, FALSE)) {
        std::thread([this] {
            g_main_context_push_thread_default(kontext_);
            g_main_loop_run(slucka_);
        }).detach();
    }

    void spusti(std::function<void()> f) {
        using F = std::function<void()>;
        auto uloha = std::make_unique<F>(std::move(f));
        g_main_context_invoke_full(
            kontext_, G_PRIORITY_DEFAULT,
            [](gpointer d) -> gboolean {
                (*static_cast<F*>(d))();
                return G_SOURCE_REMOVE;
            },
            uloha.release(), [](gpointer d) { std::unique_ptr<F>(static_cast<F*>(d)); });
    }

private:
    GMainContext* kontext_;
    GMainLoop* slucka_;
};

template <class T>
struct Krok {
    std::mutex zamok;
    std::condition_variable hotovo;
    std::optional<Odpoved<T>> odpoved;
    GObjekt<GCancellable> zrusenie{g_cancellable_new()};
    std::function<Odpoved<T>(GObject*, GAsyncResult*)> dokonci;
};

template <class T>
void krok_hotovy(GObject* zdroj, GAsyncResult* vysledok, gpointer data) {
    std::unique_ptr<std::shared_ptr<Krok<T>>> drzi(static_cast<std::shared_ptr<Krok<T>>*>(data));
    Krok<T>& k = **drzi;
    Odpoved<T> o = k.dokonci(zdroj, vysledok);
    {
        std::lock_guard z(k.zamok);
        k.odpoved = std::move(o);
    }
    k.hotovo.notify_all();
}

// One asynchronous libsecret call: `zacni` starts it on the keyring's thread, `dokonci` reads
// its result there. Past the deadline the call is cancelled and the answer is "neodpovedá".
template <class T>
Odpoved<T> na_vlakne(Hodiny::duration limit, std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)> zacni,
                     std::function<Odpoved<T>(GObject*, GAsyncResult*)> dokonci) {
    auto krok = std::make_shared<Krok<T>>();
    krok->dokonci = std::move(dokonci);
    const auto termin = Hodiny::now() + limit;
    VlaknoKlucenky::jedno().spusti([krok, zacni = std::move(zacni)] {
        auto drzi = std::make_unique<std::shared_ptr<Krok<T>>>(krok);
        zacni(krok->zrusenie.get(), &krok_hotovy<T>, drzi.release());
    });
    std::unique_lock z(krok->zamok);
    if (krok->hotovo.wait_until(z, termin, [&] { return krok->odpoved.has_value(); })) return std::move(*krok->odpoved);
    z.unlock();
    // Cancelled on the keyring's thread, where the call's own handlers run; its late answer
    // lands in `krok`, which the call keeps alive, and is dropped.
    VlaknoKlucenky::jedno().spusti([krok] { g_cancellable_cancel(krok->zrusenie.get()); });
    return Zlyhanie{PoruchaKlucenky::neodpoveda, ""};
}

// The items of (service, account), locked ones included, found and loaded as the flags say.
Odpoved<GZoznamPoloziek> najdi(const std::string& sluzba, const std::string& ucet, SecretSearchFlags priznaky,
                               Hodiny::duration limit) {
    return na_vlakne<GZoznamPoloziek>(
        limit,
        [sluzba, ucet, priznaky](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            GTabulka atributy(secret_attributes_build(&kSchema, "service", sluzba.c_str(), "account", ucet.c_str(), nullptr));
            secret_service_search(nullptr, &kSchema, atributy.get(), priznaky, c, cb, d);
        },
        [](GObject*, GAsyncResult* r) -> Odpoved<GZoznamPoloziek> {
            GError* e = nullptr;
            GZoznamPoloziek polozky(secret_service_search_finish(nullptr, r, &e));
            GChyba chyba(e);
            if (chyba) return zlyhanie_sluzby(chyba.get());
            return polozky;
        });
}

// A copy of the list, each item with a reference of its own.
GZoznamPoloziek kopia_zoznamu(GList* l) {
    return GZoznamPoloziek(
        g_list_copy_deep(l, [](gconstpointer o, gpointer) -> gpointer { return g_object_ref(const_cast<gpointer>(o)); }, nullptr));
}

// Unlocks the items through the desktop's prompt; how many of them are open afterwards.
Odpoved<size_t> odomkni(GList* polozky) {
    auto zoznam = std::make_shared<GZoznamPoloziek>(kopia_zoznamu(polozky));
    return na_vlakne<size_t>(
        kLimitSVyzvou,
        [zoznam](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { secret_service_unlock(nullptr, zoznam->get(), c, cb, d); },
        [](GObject*, GAsyncResult* r) -> Odpoved<size_t> {
            GError* e = nullptr;
            GList* odomknute = nullptr;
            const gint n = secret_service_unlock_finish(nullptr, r, &odomknute, &e);
            GZoznamPoloziek drzi(odomknute);
            GChyba chyba(e);
            if (chyba) return zlyhanie_sluzby(chyba.get());
            return size_t(n < 0 ? 0 : n);
        });
}

bool ma_zamknute(GList* polozky) {
    for (GList* l = polozky; l; l = l->next)
        if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return true;
    return false;
}

bool vsetky_zamknute(GList* polozky) {
    for (GList* l = polozky; l; l = l->next)
        if (!secret_item_get_locked(static_cast<SecretItem*>(l->data))) return false;
    return polozky != nullptr;
}

// The unlock through the prompt as the next in line must take it: not every object opened
// (the prompt dismissed, or not shown) is a refusal.
Odpoved<std::monostate> odomkni_vsetko(GList* objekty) {
    const Odpoved<size_t> o = odomkni(objekty);
    if (const auto* z = std::get_if<Zlyhanie>(&o)) return *z;
    if (std::get<size_t>(o) < g_list_length(objekty)) return Zlyhanie{PoruchaKlucenky::odmietnuta, ""};
    return std::monostate{};
}

// Calls that may show an unlock prompt take turns: one prompt at a time. One that waited
// behind another's prompt takes its outcome: a prompt refused or not shown, or a keyring
// that did not answer, fails it with the same text and no prompt of its own; otherwise it
// takes its turn (and finds the keyring open, mostly, with no prompt to show).
class RadVyziev {
public:
    template <class T>
    Odpoved<T> v_rade(const std::function<Odpoved<T>()>& f) {
        {
            std::unique_lock z(zamok_);
            while (drzi_) {
                const uint64_t kolo = kolo_;
                // The holder's own calls have deadlines: this wait ends.
                zmena_.wait(z, [&] { return kolo_ != kolo; });
                if (vysledok_) return *vysledok_;
            }
            drzi_ = true;
        }
        struct Uvolni {
            RadVyziev& r;
            std::optional<Zlyhanie> vysledok;
            ~Uvolni() {
                {
                    std::lock_guard z(r.zamok_);
                    r.drzi_ = false;
                    ++r.kolo_;
                    r.vysledok_ = std::move(vysledok);
                }
                r.zmena_.notify_all();
            }
        } uvolni{*this, std::nullopt};
        Odpoved<T> o = f();
        if (const auto* z = std::get_if<Zlyhanie>(&o); z && prenasa_sa(z->porucha)) uvolni.vysledok = *z;
        return o;
    }

private:
    // What the next in line would meet too.
    static bool prenasa_sa(PoruchaKlucenky p) {
        return p == PoruchaKlucenky::odmietnuta || p == PoruchaKlucenky::neodpoveda || p == PoruchaKlucenky::nedostupna;
    }
    std::mutex zamok_;
    std::condition_variable zmena_;
    bool drzi_ = false;
    uint64_t kolo_ = 0;
    std::optional<Zlyhanie> vysledok_;
};

RadVyziev& rad_vyziev() {
    static RadVyziev r;
    return r;
}

class SecretService : public Klucenka {
public:
    Vysledok<void> uloz(const std::string& sluzba, const std::string& ucet, const std::string& heslo) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        // A daemon that doesn't answer is found out at once, not after a prompt's time.
        const Odpoved<std::optional<PoruchaKlucenky>> pred = stav_odpoved();
        if (const auto* z = std::get_if<Zlyhanie>(&pred); z && (z->porucha == PoruchaKlucenky::neodpoveda ||
                                                                z->porucha == PoruchaKlucenky::nedostupna))
            return ako_chyba(*z);
        // Storing into a locked collection unlocks it first, and a keyring without a default
        // collection is asked to make one: both may prompt.
        auto heslo_kopia = std::make_shared<std::string>(heslo);
        const Odpoved<std::monostate> o = rad_vyziev().v_rade<std::monostate>([&]() -> Odpoved<std::monostate> {
            return na_vlakne<std::monostate>(
                kLimitSVyzvou,
                [sluzba, ucet, heslo_kopia](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                    GTabulka atributy(
                        secret_attributes_build(&kSchema, "service", sluzba.c_str(), "account", ucet.c_str(), nullptr));
                    const std::string stitok = sluzba + ": " + ucet;
                    secret_password_storev(&kSchema, atributy.get(), SECRET_COLLECTION_DEFAULT, stitok.c_str(),
                                           heslo_kopia->c_str(), c, cb, d);
                    // libsecret holds its own copy now.
                    if (!heslo_kopia->empty()) ::explicit_bzero(heslo_kopia->data(), heslo_kopia->size());
                },
                [](GObject*, GAsyncResult* r) -> Odpoved<std::monostate> {
                    GError* e = nullptr;
                    const gboolean ok = secret_password_store_finish(r, &e);
                    GChyba chyba(e);
                    if (chyba) return zlyhanie_sluzby(chyba.get());
                    if (!ok) return Zlyhanie{PoruchaKlucenky::ina, ""};
                    return std::monostate{};
                });
        });
        if (const auto* z = std::get_if<Zlyhanie>(&o)) {
            // A keyring without a default collection fails the store as if something refused
            // it (an unknown object, a prompt that could not be shown); nothing did: there is
            // no place for new items.
            if (z->porucha != PoruchaKlucenky::nedostupna && z->porucha != PoruchaKlucenky::neodpoveda && stav() == PoruchaKlucenky::bez_predvolenej)
                return chyba_klucenky(PoruchaKlucenky::bez_predvolenej);
            return ako_chyba(*z);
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
        auto najdene = najdi(sluzba, ucet, SECRET_SEARCH_ALL, kLimitBezVyzvy);
        if (const auto* z = std::get_if<Zlyhanie>(&najdene)) return ako_chyba(*z);
        GZoznamPoloziek polozky = std::move(std::get<GZoznamPoloziek>(najdene));
        if (!polozky) return {};
        // An item behind a lock is unlocked through the desktop's prompt, as a save does;
        // one that stays locked stays, and the error says so.
        if (ma_zamknute(polozky.get())) {
            GList* zoznam = polozky.get();
            // The items' own locked flags follow later: the count of open ones tells now.
            const auto o = rad_vyziev().v_rade<std::monostate>([&] { return odomkni_vsetko(zoznam); });
            if (const auto* z = std::get_if<Zlyhanie>(&o)) return ostala(*z);
        }
        for (GList* l = polozky.get(); l; l = l->next) {
            auto polozka = std::shared_ptr<SecretItem>(SECRET_ITEM(g_object_ref(l->data)), [](SecretItem* i) { g_object_unref(i); });
            const Odpoved<std::monostate> o = na_vlakne<std::monostate>(
                kLimitBezVyzvy,
                [polozka](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { secret_item_delete(polozka.get(), c, cb, d); },
                [](GObject* zdroj, GAsyncResult* r) -> Odpoved<std::monostate> {
                    GError* e = nullptr;
                    secret_item_delete_finish(SECRET_ITEM(zdroj), r, &e);
                    GChyba chyba(e);
                    if (chyba) return zlyhanie_sluzby(chyba.get());
                    return std::monostate{};
                });
            if (const auto* z = std::get_if<Zlyhanie>(&o)) return ostala(*z);
        }
        return {};
    }

    std::optional<PoruchaKlucenky> stav() override {
        const auto o = stav_odpoved();
        if (const auto* z = std::get_if<Zlyhanie>(&o)) return z->porucha;
        return std::get<std::optional<PoruchaKlucenky>>(o);
    }

    Vysledok<void> priprav_na_ulozenie() override {
        const auto o = stav_odpoved();
        if (const auto* z = std::get_if<Zlyhanie>(&o)) return ako_chyba(*z);
        const auto stav = std::get<std::optional<PoruchaKlucenky>>(o);
        if (!stav) return {};
        if (*stav != PoruchaKlucenky::zamknuta) return chyba_klucenky(*stav);
        const auto odomknute = rad_vyziev().v_rade<std::monostate>([]() -> Odpoved<std::monostate> {
            auto p = predvolena();
            if (const auto* z = std::get_if<Zlyhanie>(&p)) return *z;
            const auto& zbierka = std::get<std::shared_ptr<SecretCollection>>(p);
            if (!zbierka) return Zlyhanie{PoruchaKlucenky::bez_predvolenej, ""};
            if (!secret_collection_get_locked(zbierka.get())) return std::monostate{};
            GList jedna{zbierka.get(), nullptr, nullptr};
            return odomkni_vsetko(&jedna);
        });
        if (const auto* z = std::get_if<Zlyhanie>(&odomknute)) return ako_chyba(*z);
        return {};
    }

private:
    // The item is still there: the error's kind says so to the caller.
    static Chyba ostala(const Zlyhanie& z) {
        Chyba c = ako_chyba(z);
        c.druh = DruhChyby::odmietnute;
        return c;
    }

    // The default collection, none when there is no such alias; asked without a prompt.
    static Odpoved<std::shared_ptr<SecretCollection>> predvolena() {
        using O = Odpoved<std::shared_ptr<SecretCollection>>;
        return na_vlakne<std::shared_ptr<SecretCollection>>(
            kLimitBezVyzvy,
            [](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_collection_for_alias(nullptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, d);
            },
            [](GObject*, GAsyncResult* r) -> O {
                GError* e = nullptr;
                SecretCollection* zbierka = secret_collection_for_alias_finish(r, &e);
                GChyba chyba(e);
                if (chyba) return zlyhanie_sluzby(chyba.get());
                return std::shared_ptr<SecretCollection>(zbierka, [](SecretCollection* z) {
                    if (z) g_object_unref(z);
                });
            });
    }

    // The default collection's state, asked without a prompt: none when it is open.
    static Odpoved<std::optional<PoruchaKlucenky>> stav_odpoved() {
        auto p = predvolena();
        if (const auto* z = std::get_if<Zlyhanie>(&p)) return *z;
        const auto& zbierka = std::get<std::shared_ptr<SecretCollection>>(p);
        if (!zbierka) return std::optional<PoruchaKlucenky>{PoruchaKlucenky::bez_predvolenej};
        if (secret_collection_get_locked(zbierka.get())) return std::optional<PoruchaKlucenky>{PoruchaKlucenky::zamknuta};
        return std::optional<PoruchaKlucenky>{};
    }

    // The secret of the first open item; none when there are no items; an error when there
    // are items but all of them are locked.
    static Vysledok<std::optional<std::string>> prvy_otvoreny(GList* polozky, PoruchaKlucenky ak_zamknute) {
        bool zamknuta = false;
        for (GList* l = polozky; l; l = l->next) {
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
        if (zamknuta) return chyba_klucenky(ak_zamknute);
        return std::optional<std::string>{};
    }

    // The item's secret by a search that sees locked items too: a lookup would answer
    // "nothing" for an item it could not unlock (a dismissed prompt, no prompter), and that
    // must not read as a profile without a password. The open items are read without a
    // prompt; only locked ones wait for their turn at one.
    static Vysledok<std::optional<std::string>> hladaj(const std::string& sluzba, const std::string& ucet, bool odomknut) {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        const auto nacitat = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
        auto najdene = najdi(sluzba, ucet, nacitat, kLimitBezVyzvy);
        if (const auto* z = std::get_if<Zlyhanie>(&najdene)) return ako_chyba(*z);
        GZoznamPoloziek polozky = std::move(std::get<GZoznamPoloziek>(najdene));
        if (!odomknut || !ma_zamknute(polozky.get())) return prvy_otvoreny(polozky.get(), PoruchaKlucenky::zamknuta);
        const auto o = rad_vyziev().v_rade<GZoznamPoloziek>([&]() -> Odpoved<GZoznamPoloziek> {
            auto n = najdi(sluzba, ucet, SecretSearchFlags(nacitat | SECRET_SEARCH_UNLOCK), kLimitSVyzvou);
            if (!zlyhalo(n) && vsetky_zamknute(std::get<GZoznamPoloziek>(n).get()))
                return Zlyhanie{PoruchaKlucenky::odmietnuta, ""};
            return n;
        });
        if (const auto* z = std::get_if<Zlyhanie>(&o)) return ako_chyba(*z);
        return prvy_otvoreny(std::get<GZoznamPoloziek>(o).get(), PoruchaKlucenky::odmietnuta);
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

    Vysledok<void> priprav_na_ulozenie() override {
        std::lock_guard z(zamok_);
        SKUS(nacitaj());
        return {};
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
    switch (p) {
    case PoruchaKlucenky::nedostupna:
        return {"neodpovedá (nie je spustená alebo chýba spojenie so sedením)", "spusti ju (napríklad GNOME Keyring)"};
    case PoruchaKlucenky::neodpoveda:
        return {"neodpovedá (požiadavku nevybavila včas)",
                "skús to o chvíľu znova, a ak sa to opakuje, spusti ju znova (napríklad GNOME Keyring)"};
    case PoruchaKlucenky::zamknuta: return {"je zamknutá", "odomkni ju"};
    case PoruchaKlucenky::odmietnuta:
        return {"ostala zamknutá (odomknutie bolo zrušené alebo sa výzva nedala ukázať)", "odomkni ju"};
    case PoruchaKlucenky::poskodena: return {"jej úložisko sa nedá prečítať", "oprav ju"};
    case PoruchaKlucenky::bez_predvolenej:
        return {"nemá predvolenú kľúčenku (zbierku, kam ukladá nové heslá)",
                "vytvor ju v nástroji na heslá (napríklad Heslá a kľúče)"};
    case PoruchaKlucenky::ina: break;
    }
    return {"odmietla požiadavku", "odomkni ju"};
}

}  // namespace

Chyba chyba_klucenky(PoruchaKlucenky p, const std::string& kniznica) {
    const TextPoruchy t = text_poruchy(p);
    std::string text = std::string("Kľúčenka (Secret Service) sa nedá použiť: ") + t.preco;
    if (!kniznica.empty()) text += " (" + kniznica + ")";
    text += std::string(" — ") + t.rada;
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
