#include "platforma/klucenka.h"

#include <libsecret/secret.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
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
    // The D-Bus call's own time limit (libsecret's 25 s) or the bus's: the daemon is there but
    // did not answer, whichever limit ended the wait.
    if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT) return PoruchaKlucenky::neodpoveda;
    if (e->domain == G_DBUS_ERROR) {
        switch (e->code) {
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_NO_REPLY:
            return PoruchaKlucenky::neodpoveda;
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
    // Our own text says it did not answer in time; the library's ("Timeout was reached") adds nothing.
    if (porucha(e) == PoruchaKlucenky::neodpoveda) return Zlyhanie{PoruchaKlucenky::neodpoveda, ""};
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

// The service object the calls go through. libsecret's own prompt handler never ends a prompt
// that was dismissed or whose daemon left the bus: it hands GLib an error that is none, which
// GLib refuses with a critical, and the call waits for its deadline. This one ends such a
// prompt as dismissed.
struct SluzbaSVyzvou {
    ::SecretService rodic;
};
struct SluzbaSVyzvouClass {
    SecretServiceClass rodic;
};
G_DEFINE_TYPE(SluzbaSVyzvou, sluzba_s_vyzvou, SECRET_TYPE_SERVICE)

void vyzva_skoncila(GObject* zdroj, GAsyncResult* vysledok, gpointer data) {
    GObjekt<GTask> uloha(G_TASK(data));
    GError* e = nullptr;
    GVariant* v = secret_prompt_perform_finish(SECRET_PROMPT(zdroj), vysledok, &e);
    const auto* typ = static_cast<const GVariantType*>(g_task_get_task_data(uloha.get()));
    if (v && (!typ || g_variant_is_of_type(v, typ))) {
        g_task_return_pointer(uloha.get(), v, reinterpret_cast<GDestroyNotify>(g_variant_unref));
        return;
    }
    // A dismissed prompt answers nothing, or a value of another type.
    if (v) g_variant_unref(v);
    if (e)
        g_task_return_error(uloha.get(), e);
    else
        g_task_return_new_error(uloha.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED, "výzva bola zrušená");
}

void vyzva(::SecretService* sluzba, SecretPrompt* vyzva, const GVariantType* typ, GCancellable* zrusenie,
           GAsyncReadyCallback hotovo, gpointer data) {
    GTask* uloha = g_task_new(sluzba, zrusenie, hotovo, data);
    // A cancelled prompt is closed by the daemon and ends through it.
    g_task_set_check_cancellable(uloha, FALSE);
    if (typ) g_task_set_task_data(uloha, g_variant_type_copy(typ), reinterpret_cast<GDestroyNotify>(g_variant_type_free));
    // The type is checked above, where a dismissed prompt's answer of another type is no warning.
    secret_prompt_perform(vyzva, nullptr, nullptr, zrusenie, &vyzva_skoncila, uloha);
}

GVariant* vyzva_koniec(::SecretService*, GAsyncResult* vysledok, GError** e) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(vysledok), e));
}

void sluzba_s_vyzvou_class_init(SluzbaSVyzvouClass* trieda) {
    SecretServiceClass* s = SECRET_SERVICE_CLASS(trieda);
    s->prompt_async = &vyzva;
    s->prompt_finish = &vyzva_koniec;
}
void sluzba_s_vyzvou_init(SluzbaSVyzvou*) {}

constexpr const char* kMenoSluzby = "org.freedesktop.secrets";

// libsecret's calls run on one thread of their own, in its main loop, as asynchronous calls:
// a caller waits for the answer up to its deadline, then cancels the call and goes. A call the
// daemon never answers is left to that loop, which keeps serving the others; no caller's
// thread or lock stays behind with it. The thread lives as long as the process. It watches
// who owns the service's name on the bus: a daemon that leaves it answers nothing more, so
// every wait on it ends then, and the next call gets a new service object (a new daemon has
// none of the old one's sessions).
class VlaknoKlucenky {
public:
    static VlaknoKlucenky& jedno() {
        static VlaknoKlucenky* v = std::make_unique<VlaknoKlucenky>().release();  // never ended
        return *v;
    }

    VlaknoKlucenky() : kontext_(g_main_context_new()), slucka_(g_main_loop_new(kontext_, FALSE)) {
        std::thread([this] {
            g_main_context_push_thread_default(kontext_);
            g_bus_watch_name(G_BUS_TYPE_SESSION, kMenoSluzby, G_BUS_NAME_WATCHER_FLAGS_NONE, &prisiel, &odisiel, this,
                             nullptr);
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

    // The rest on the keyring's thread only.

    // `f` runs after `za`.
    void neskor(std::chrono::milliseconds za, std::function<void()> f) {
        using F = std::function<void()>;
        GSource* zdroj = g_timeout_source_new(guint(za.count()));
        g_source_set_callback(
            zdroj,
            [](gpointer d) -> gboolean {
                (*static_cast<F*>(d))();
                return G_SOURCE_REMOVE;
            },
            std::make_unique<F>(std::move(f)).release(), [](gpointer d) { std::unique_ptr<F>(static_cast<F*>(d)); });
        g_source_attach(zdroj, kontext_);
        g_source_unref(zdroj);
    }

    // `f` runs when the daemon that owns the name now leaves the bus; the number takes it back.
    uint64_t pri_odchode(std::function<void()> f) {
        odchod_.emplace(++posledny_, std::move(f));
        return posledny_;
    }
    void bez_odchodu(uint64_t id) { odchod_.erase(id); }

    // `f` gets the service, opened at the first call and after its daemon left, or why there is none.
    void so_sluzbou(std::function<void(::SecretService*, const GError*)> f) {
        if (sluzba_) return f(sluzba_.get(), nullptr);
        cakaju_.push_back(std::move(f));
        if (cakaju_.size() == 1)
            secret_service_open(sluzba_s_vyzvou_get_type(), nullptr, SECRET_SERVICE_NONE, nullptr, &otvorena, this);
    }

private:
    GMainContext* kontext_;
    GMainLoop* slucka_;
    GObjekt<::SecretService> sluzba_;
    std::vector<std::function<void(::SecretService*, const GError*)>> cakaju_;
    std::string vlastnik_;
    std::map<uint64_t, std::function<void()>> odchod_;
    uint64_t posledny_ = 0;

    static void otvorena(GObject*, GAsyncResult* vysledok, gpointer data) {
        auto* v = static_cast<VlaknoKlucenky*>(data);
        GError* e = nullptr;
        GObjekt<::SecretService> sluzba(secret_service_open_finish(vysledok, &e));
        GChyba chyba(e);
        auto cakaju = std::move(v->cakaju_);
        v->cakaju_.clear();
        if (sluzba) v->sluzba_ = std::move(sluzba);
        for (auto& f : cakaju) f(v->sluzba_.get(), chyba.get());
    }

    void odchod() {
        sluzba_.reset();
        // Nobody owned it yet: a call under way meets that itself.
        if (vlastnik_.empty()) return;
        vlastnik_.clear();
        auto odchod = std::move(odchod_);
        odchod_.clear();
        for (auto& [id, f] : odchod) f();
    }

    static void prisiel(GDBusConnection*, const gchar*, const gchar* vlastnik, gpointer data) {
        auto* v = static_cast<VlaknoKlucenky*>(data);
        if (v->vlastnik_ == vlastnik) return;
        // Another daemon in place of the one known: that one has left.
        if (!v->vlastnik_.empty()) v->odchod();
        v->vlastnik_ = vlastnik;
    }
    static void odisiel(GDBusConnection*, const gchar*, gpointer data) { static_cast<VlaknoKlucenky*>(data)->odchod(); }
};

using Zacni = std::function<void(::SecretService*, GCancellable*, GAsyncReadyCallback, gpointer)>;
template <class T>
using Dokonci = std::function<Odpoved<T>(GObject*, GAsyncResult*)>;

template <class T>
struct Volanie {
    Dokonci<T> dokonci;
    std::function<void(Odpoved<T>)> potom;
};

template <class T>
void volanie_hotove(GObject* zdroj, GAsyncResult* vysledok, gpointer data) {
    std::unique_ptr<Volanie<T>> v(static_cast<Volanie<T>*>(data));
    v->potom(v->dokonci(zdroj, vysledok));
}

// On the keyring's thread: one asynchronous libsecret call, `zacni` starting it and `dokonci`
// reading its result; `potom` gets the answer there, whenever it comes.
template <class T>
void volaj(GCancellable* zrusenie, Zacni zacni, Dokonci<T> dokonci, std::function<void(Odpoved<T>)> potom) {
    VlaknoKlucenky::jedno().so_sluzbou([zrusenie, zacni = std::move(zacni), dokonci = std::move(dokonci),
                                        potom = std::move(potom)](::SecretService* s, const GError* e) mutable {
        if (!s) return potom(zlyhanie_sluzby(e));
        auto v = std::make_unique<Volanie<T>>(Volanie<T>{std::move(dokonci), std::move(potom)});
        zacni(s, zrusenie, &volanie_hotove<T>, v.release());
    });
}

template <class T>
struct Krok {
    std::mutex zamok;
    std::condition_variable hotovo;
    std::optional<Odpoved<T>> odpoved;
    GObjekt<GCancellable> zrusenie{g_cancellable_new()};

    // The first answer holds: a daemon's leaving, or the call's own.
    void skonci(Odpoved<T> o) {
        {
            std::lock_guard z(zamok);
            if (odpoved) return;
            odpoved = std::move(o);
        }
        hotovo.notify_all();
    }
};

// One call waited for: past the deadline it is cancelled and the answer is "neodpovedá"; a
// daemon that leaves the bus ends the wait at once as not running.
template <class T>
Odpoved<T> na_vlakne(Hodiny::duration limit, Zacni zacni, Dokonci<T> dokonci) {
    auto krok = std::make_shared<Krok<T>>();
    const auto termin = Hodiny::now() + limit;
    VlaknoKlucenky::jedno().spusti([krok, zacni = std::move(zacni), dokonci = std::move(dokonci)]() mutable {
        auto& v = VlaknoKlucenky::jedno();
        const uint64_t id = v.pri_odchode([krok] { krok->skonci(Zlyhanie{PoruchaKlucenky::nedostupna, ""}); });
        volaj<T>(krok->zrusenie.get(), std::move(zacni), std::move(dokonci), [krok, id](Odpoved<T> o) {
            VlaknoKlucenky::jedno().bez_odchodu(id);
            krok->skonci(std::move(o));
        });
    });
    std::unique_lock z(krok->zamok);
    if (krok->hotovo.wait_until(z, termin, [&] { return krok->odpoved.has_value(); })) return std::move(*krok->odpoved);
    z.unlock();
    // Cancelled on the keyring's thread, where the call's own handlers run; its late answer
    // lands in `krok`, which the call keeps alive, and is dropped.
    VlaknoKlucenky::jedno().spusti([krok] { g_cancellable_cancel(krok->zrusenie.get()); });
    return Zlyhanie{PoruchaKlucenky::neodpoveda, ""};
}

// The search for the items of (service, account), locked ones included, found and loaded as
// the flags say.
Zacni zacni_hladanie(const std::string& sluzba, const std::string& ucet, SecretSearchFlags priznaky) {
    return [sluzba, ucet, priznaky](::SecretService* s, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        GTabulka atributy(secret_attributes_build(&kSchema, "service", sluzba.c_str(), "account", ucet.c_str(), nullptr));
        secret_service_search(s, &kSchema, atributy.get(), priznaky, c, cb, d);
    };
}
Odpoved<GZoznamPoloziek> dokonci_hladanie(GObject* zdroj, GAsyncResult* r) {
    GError* e = nullptr;
    GZoznamPoloziek polozky(secret_service_search_finish(SECRET_SERVICE(zdroj), r, &e));
    GChyba chyba(e);
    if (chyba) return zlyhanie_sluzby(chyba.get());
    return polozky;
}

Odpoved<GZoznamPoloziek> najdi(const std::string& sluzba, const std::string& ucet, SecretSearchFlags priznaky,
                               Hodiny::duration limit) {
    return na_vlakne<GZoznamPoloziek>(limit, zacni_hladanie(sluzba, ucet, priznaky), &dokonci_hladanie);
}

// The store of (service, account) into the default collection, replacing the item there with
// the same attributes. It goes out as one call (the service's session is open by then), so what
// is sent after it reaches the daemon after it.
Zacni zacni_ulozenie(const std::string& sluzba, const std::string& ucet, const std::string& heslo) {
    // libsecret keeps the copy in its own secure memory.
    std::shared_ptr<SecretValue> hodnota(secret_value_new(heslo.data(), gssize(heslo.size()), "text/plain"),
                                         [](SecretValue* v) { secret_value_unref(v); });
    return [sluzba, ucet, hodnota](::SecretService* s, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        GTabulka atributy(secret_attributes_build(&kSchema, "service", sluzba.c_str(), "account", ucet.c_str(), nullptr));
        const std::string stitok = sluzba + ": " + ucet;
        secret_service_store(s, &kSchema, atributy.get(), SECRET_COLLECTION_DEFAULT, stitok.c_str(), hodnota.get(), c, cb, d);
    };
}
Odpoved<std::monostate> dokonci_ulozenie(GObject* zdroj, GAsyncResult* r) {
    GError* e = nullptr;
    const gboolean ok = secret_service_store_finish(SECRET_SERVICE(zdroj), r, &e);
    GChyba chyba(e);
    if (chyba) return zlyhanie_sluzby(chyba.get());
    if (!ok) return Zlyhanie{PoruchaKlucenky::ina, ""};
    return std::monostate{};
}

// The removal of one item; the service is the item's own.
Zacni zacni_mazanie(std::shared_ptr<SecretItem> polozka) {
    return [polozka](::SecretService*, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_item_delete(polozka.get(), c, cb, d);
    };
}
Odpoved<std::monostate> dokonci_mazanie(GObject* zdroj, GAsyncResult* r) {
    GError* e = nullptr;
    secret_item_delete_finish(SECRET_ITEM(zdroj), r, &e);
    GChyba chyba(e);
    if (chyba) return zlyhanie_sluzby(chyba.get());
    return std::monostate{};
}

std::shared_ptr<SecretItem> zdielana(gpointer polozka) {
    return std::shared_ptr<SecretItem>(SECRET_ITEM(g_object_ref(polozka)), [](SecretItem* i) { g_object_unref(i); });
}

// An item's or a collection's property as last read. Read from the proxy itself: a daemon
// that left the bus takes the properties with it, and libsecret's getters then fail with a
// critical.
struct UvolniVariant {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
std::unique_ptr<GVariant, UvolniVariant> vlastnost(gpointer objekt, const char* meno) {
    return std::unique_ptr<GVariant, UvolniVariant>(g_dbus_proxy_get_cached_property(G_DBUS_PROXY(objekt), meno));
}

// Locked, or not known to be open.
bool zamknuty(gpointer objekt) {
    auto v = vlastnost(objekt, "Locked");
    return !v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(v.get());
}

// An item saved here: of this program's own schema (another tool's `secret-tool store` gives
// its own, or none).
bool je_nasa(SecretItem* polozka) {
    auto v = vlastnost(polozka, "Attributes");
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("a{ss}"))) return false;
    const gchar* schema = nullptr;
    return g_variant_lookup(v.get(), "xdg:schema", "&s", &schema) && std::string_view(schema) == kSchema.name;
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
        [zoznam](::SecretService* s, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_unlock(s, zoznam->get(), c, cb, d);
        },
        [](GObject* zdroj, GAsyncResult* r) -> Odpoved<size_t> {
            GError* e = nullptr;
            GList* odomknute = nullptr;
            const gint n = secret_service_unlock_finish(SECRET_SERVICE(zdroj), r, &odomknute, &e);
            GZoznamPoloziek drzi(odomknute);
            GChyba chyba(e);
            if (chyba) return zlyhanie_sluzby(chyba.get());
            return size_t(n < 0 ? 0 : n);
        });
}

bool ma_zamknute(GList* polozky) {
    for (GList* l = polozky; l; l = l->next)
        if (zamknuty(l->data)) return true;
    return false;
}

bool vsetky_zamknute(GList* polozky) {
    for (GList* l = polozky; l; l = l->next)
        if (!zamknuty(l->data)) return false;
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


// Items being put back after a failed save, by (service, account). A later call on such an
// item waits for its repair, so it meets neither the save's value nor a repair still on its way.
class Opravy {
public:
    struct Oprava {
        std::string sluzba, ucet;
        std::optional<std::string> stare;
        bool hotova = false;
        ~Oprava() {
            if (stare && !stare->empty()) ::explicit_bzero(stare->data(), stare->size());
        }
    };

    std::shared_ptr<Oprava> zacni(const std::string& sluzba, const std::string& ucet, const std::optional<std::string>& stare) {
        auto o = std::make_shared<Oprava>(Oprava{sluzba, ucet, stare});
        std::lock_guard z(zamok_);
        ++beziace_[{sluzba, ucet}];
        return o;
    }

    void skonci(Oprava& o) {
        {
            std::lock_guard z(zamok_);
            o.hotova = true;
            auto it = beziace_.find({o.sluzba, o.ucet});
            if (it != beziace_.end() && --it->second == 0) beziace_.erase(it);
        }
        zmena_.notify_all();
    }

    bool cakaj(const Oprava& o, Hodiny::time_point termin) {
        std::unique_lock z(zamok_);
        return zmena_.wait_until(z, termin, [&] { return o.hotova; });
    }

    // None under way for the item, or an error once the limit is up.
    Vysledok<void> po_opravach(const std::string& sluzba, const std::string& ucet) {
        std::unique_lock z(zamok_);
        if (!zmena_.wait_for(z, kLimitBezVyzvy, [&] { return !beziace_.contains({sluzba, ucet}); }))
            return chyba_klucenky(PoruchaKlucenky::neodpoveda);
        return {};
    }

private:
    std::mutex zamok_;
    std::condition_variable zmena_;
    std::map<std::pair<std::string, std::string>, int> beziace_;
};

Opravy& opravy() {
    static Opravy o;
    return o;
}

// Removes the items one after another, on the keyring's thread.
void zmaz_postupne(std::shared_ptr<GZoznamPoloziek> polozky, GList* dalsia, std::function<void(Odpoved<std::monostate>)> koniec) {
    if (!dalsia) return koniec(std::monostate{});
    volaj<std::monostate>(nullptr, zacni_mazanie(zdielana(dalsia->data)), &dokonci_mazanie,
                          [polozky, dalsia, koniec](Odpoved<std::monostate> o) {
                              if (zlyhalo(o)) return koniec(std::move(o));
                              zmaz_postupne(polozky, dalsia->next, koniec);
                          });
}

// One attempt at a repair, on the keyring's thread, with no deadline of ours: the earlier value
// stored again, or every item of (service, account) removed when the save made it. An attempt
// the keyring did not answer in time is sent again (after the first, so the daemon does both
// in order once it goes on); one it answered, or refused, ends the repair, as does the daemon's
// leaving (a new one starts from what the old one had kept).
void opravuj(std::shared_ptr<Opravy::Oprava> o) {
    auto koniec = [o](Odpoved<std::monostate> v) {
        if (const auto* z = std::get_if<Zlyhanie>(&v); z && z->porucha == PoruchaKlucenky::neodpoveda)
            return VlaknoKlucenky::jedno().neskor(std::chrono::milliseconds(100), [o] { opravuj(o); });
        opravy().skonci(*o);
    };
    if (o->stare) return volaj<std::monostate>(nullptr, zacni_ulozenie(o->sluzba, o->ucet, *o->stare), &dokonci_ulozenie, koniec);
    volaj<GZoznamPoloziek>(nullptr, zacni_hladanie(o->sluzba, o->ucet, SECRET_SEARCH_ALL), &dokonci_hladanie,
                           [koniec](Odpoved<GZoznamPoloziek> n) {
                               if (const auto* z = std::get_if<Zlyhanie>(&n)) return koniec(*z);
                               auto polozky = std::make_shared<GZoznamPoloziek>(std::move(std::get<GZoznamPoloziek>(n)));
                               zmaz_postupne(polozky, polozky->get(), koniec);
                           });
}

class SluzbaTajomstiev : public Klucenka {
public:
    Vysledok<void> uloz(const std::string& sluzba, const std::string& ucet, const std::string& heslo) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        SKUS(opravy().po_opravach(sluzba, ucet));
        // A daemon that doesn't answer is found out at once, not after a prompt's time. The
        // default collection is where the item goes.
        auto pred = predvolena();
        if (const auto* z = std::get_if<Zlyhanie>(&pred); z && (z->porucha == PoruchaKlucenky::neodpoveda ||
                                                                z->porucha == PoruchaKlucenky::nedostupna))
            return ako_chyba(*z);
        std::string zbierka;
        if (const auto* p = std::get_if<std::shared_ptr<SecretCollection>>(&pred); p && *p)
            zbierka = g_dbus_proxy_get_object_path(G_DBUS_PROXY(p->get()));
        // Storing into a locked collection unlocks it first, and a keyring without a default
        // collection is asked to make one: both may prompt.
        const auto o = rad_vyziev().v_rade<std::monostate>(
            [&] { return na_vlakne<std::monostate>(kLimitSVyzvou, zacni_ulozenie(sluzba, ucet, heslo), &dokonci_ulozenie); });
        if (const auto* z = std::get_if<Zlyhanie>(&o)) {
            // A keyring without a default collection fails the store as if something refused
            // it (an unknown object, a prompt that could not be shown); nothing did: there is
            // no place for new items.
            if (z->porucha != PoruchaKlucenky::nedostupna && z->porucha != PoruchaKlucenky::neodpoveda && stav() == PoruchaKlucenky::bez_predvolenej)
                return chyba_klucenky(PoruchaKlucenky::bez_predvolenej);
            return ako_chyba(*z);
        }
        if (!zbierka.empty()) odstran_ostatne(sluzba, ucet, zbierka);
        return {};
    }

    void vrat(const std::string& sluzba, const std::string& ucet, const std::optional<std::string>& stare) override {
        if (zly_ucet(ucet)) return;
        auto o = opravy().zacni(sluzba, ucet, stare);
        VlaknoKlucenky::jedno().spusti([o] { opravuj(o); });
        // A keyring that answers has it done before the caller answers; one that doesn't gets
        // it whenever it goes on.
        (void)opravy().cakaj(*o, Hodiny::now() + kLimitBezVyzvy);
    }

    Vysledok<std::optional<std::string>> citaj(const std::string& sluzba, const std::string& ucet) override {
        return hladaj(sluzba, ucet, true);
    }
    Vysledok<std::optional<std::string>> citaj_bez_vyzvy(const std::string& sluzba, const std::string& ucet) override {
        return hladaj(sluzba, ucet, false);
    }

    Vysledok<void> zmaz(const std::string& sluzba, const std::string& ucet) override {
        if (zly_ucet(ucet)) return chyba_uctu(ucet);
        SKUS(opravy().po_opravach(sluzba, ucet));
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
            const auto o = na_vlakne<std::monostate>(kLimitBezVyzvy, zacni_mazanie(zdielana(l->data)), &dokonci_mazanie);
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
            if (!zamknuty(zbierka.get())) return std::monostate{};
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
            [](::SecretService* s, GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
                secret_collection_for_alias(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, d);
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
        if (zamknuty(zbierka.get())) return std::optional<PoruchaKlucenky>{PoruchaKlucenky::zamknuta};
        return std::optional<PoruchaKlucenky>{};
    }

    // After a save, the items of (service, account) other than the one it stored go: the one
    // stored is the default collection's item of our own schema (the store replaced any earlier
    // one there). A locked one is left, and so is any the keyring does not remove now: the read
    // prefers the saved item anyway.
    static void odstran_ostatne(const std::string& sluzba, const std::string& ucet, const std::string& zbierka) {
        auto najdene = najdi(sluzba, ucet, SECRET_SEARCH_ALL, kLimitBezVyzvy);
        if (zlyhalo(najdene)) return;
        const std::string v_zbierke = zbierka + "/";
        for (GList* l = std::get<GZoznamPoloziek>(najdene).get(); l; l = l->next) {
            auto* polozka = static_cast<SecretItem*>(l->data);
            if (je_nasa(polozka) && std::string_view(g_dbus_proxy_get_object_path(G_DBUS_PROXY(polozka))).starts_with(v_zbierke))
                continue;
            if (zamknuty(polozka)) continue;
            if (zlyhalo(na_vlakne<std::monostate>(kLimitBezVyzvy, zacni_mazanie(zdielana(polozka)), &dokonci_mazanie))) return;
        }
    }

    // The secret of the first open item, one saved here before any other tool's; none when
    // there are no items; an error when there are items but all of them are locked.
    static Vysledok<std::optional<std::string>> prvy_otvoreny(GList* zoznam, PoruchaKlucenky ak_zamknute) {
        std::vector<SecretItem*> polozky;
        for (GList* l = zoznam; l; l = l->next) polozky.push_back(static_cast<SecretItem*>(l->data));
        std::stable_partition(polozky.begin(), polozky.end(), &je_nasa);
        bool zamknuta = false;
        for (SecretItem* polozka : polozky) {
            if (zamknuty(polozka)) {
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
        SKUS(opravy().po_opravach(sluzba, ucet));
        const auto nacitat = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
        auto najdene = najdi(sluzba, ucet, nacitat, kLimitBezVyzvy);
        if (const auto* z = std::get_if<Zlyhanie>(&najdene)) return ako_chyba(*z);
        GZoznamPoloziek polozky = std::move(std::get<GZoznamPoloziek>(najdene));
        if (!odomknut || !ma_zamknute(polozky.get())) return prvy_otvoreny(polozky.get(), PoruchaKlucenky::zamknuta);
        GList* zoznam = polozky.get();
        const auto o = rad_vyziev().v_rade<GZoznamPoloziek>([&]() -> Odpoved<GZoznamPoloziek> {
            // Unlocked first, then searched again: libsecret's search that unlocks goes on to
            // read the items even when the unlock ended because their daemon left.
            if (const auto u = odomkni(zoznam); zlyhalo(u)) return std::get<Zlyhanie>(u);
            auto n = najdi(sluzba, ucet, nacitat, kLimitBezVyzvy);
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
    static std::shared_ptr<Klucenka> k = std::make_shared<SluzbaTajomstiev>();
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
