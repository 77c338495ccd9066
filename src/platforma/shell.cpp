// The window: one GTK3 window with a WebKitGTK webview showing the embedded page from the
// application's own scheme, the page's command bridge, events, dialogs and file drops.
#include "platforma/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <exception>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zaklad/konfiguracia.h"
#include "zaklad/subor.h"
#include "zaklad/udalosti.h"
#include "platforma/volania.h"
#include "platforma/zdroje.h"

namespace tarvenida {
// Builds the error text for an unknown command name: "ping" gives "Command ping not found".
std::string nenajdeny_prikaz(const std::string& meno) { return "Command " + meno + " not found"; }
}  // namespace tarvenida

namespace tarvenida::platforma {

// Holds the application's configuration, read once when the context is made and then shared by the
// shell and the command bridge.
struct Kontext {
    KonfiguraciaAppky konfiguracia;
};

// Reads the configuration and checks that "/index.html" is among the embedded resources. Without
// it the page could never load, so the failure is thrown here, before any window exists.
std::shared_ptr<Kontext> vytvor_kontext() {
    auto k = std::make_shared<Kontext>();
    k->konfiguracia = kontext_appky();
    if (!najdi_zdroj("/index.html")) throw std::runtime_error("the page is missing from the build");
    return k;
}

namespace {

constexpr const char* kSchema = "tarvenida";
constexpr const char* kAdresaStranky = "tarvenida://localhost/";
// The script-message channel the page posts bridge calls on. It names both the detailed signal and
// the registered handler, so the two always agree.
constexpr const char* kKanal = "tarvenida";

// Owns one GObject reference.
struct UvolniObjekt {
    // Drops the one reference. A null pointer is skipped, so an Objekt holding nothing (a failed
    // constructor) can be destroyed without harm.
    void operator()(gpointer o) const {
        if (o) g_object_unref(o);
    }
};
template <class T>
using Objekt = std::unique_ptr<T, UvolniObjekt>;

// State of one desktop file drag, reset to defaults when it ends. vstup_poslany: the page has had
// its enter event. ma_data: the paths have arrived. pusteny: the drop has happened. x, y: the last
// pointer position.
struct StavPresunu {
    bool aktivny = false;     // a desktop drag of files is over the page
    bool vstup_poslany = false;
    bool ma_data = false;
    bool pusteny = false;
    std::vector<std::string> cesty;
    double x = 0, y = 0;
};

// Everything below lives on the main thread only.
struct Shell {
    std::shared_ptr<Kontext> kontext;
    Haky haky;
    GtkWidget* okno = nullptr;
    WebKitWebView* stranka = nullptr;
    StavPresunu presun;
};
// Null until spusti_shell points it at its static Shell, and it is never cleared after that.
// Callbacks that may run outside the window's life check it first.
Shell* shell = nullptr;

// Decides by the view's current URI. A view with no URI yet (nothing loaded) is not counted as
// ours, so it gets no bridge answers and no events.
bool je_nasa_stranka(WebKitWebView* v) {
    const char* uri = webkit_web_view_get_uri(v);
    return uri && g_str_has_prefix(uri, "tarvenida://");
}

// ---------------------------------------------------------------- main-thread hand-over

template <class F>
void na_hlavnej_slucke(F f) {
    // The callable is moved to the heap because GLib carries only a pointer. With a null context
    // GLib uses the default one: it runs the task at once when the calling thread owns that
    // context, and otherwise queues it. The destroy function frees the task after it ran.
    auto* uloha = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        uloha, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// ---------------------------------------------------------------- the scheme

void odpovedz_zdroj(WebKitURISchemeRequest* poziadavka, int status, const char* dovod, std::string_view typ,
                    std::string data) {
    // The stream owns the bytes until WebKit has read them.
    auto drzane = std::make_unique<std::string>(std::move(data));
    // Pointer and size are read before release() hands the string to the GBytes. The free function
    // deletes it when the last reference to the bytes goes.
    const char* bajty = drzane->data();
    gsize dlzka = drzane->size();
    GBytes* obal = g_bytes_new_with_free_func(bajty, dlzka, [](gpointer d) { delete static_cast<std::string*>(d); },
                                              drzane.release());
    Objekt<GInputStream> prud(g_memory_input_stream_new_from_bytes(obal));
    // Only this function's reference is dropped. The memory stream keeps its own, so the bytes
    // stay alive while WebKit reads them.
    g_bytes_unref(obal);
    // The exact length is passed, so WebKit knows the body size in advance.
    Objekt<WebKitURISchemeResponse> odpoved(webkit_uri_scheme_response_new(prud.get(), gint64(dlzka)));
    webkit_uri_scheme_response_set_status(odpoved.get(), status, dovod);
    webkit_uri_scheme_response_set_content_type(odpoved.get(), std::string(typ).c_str());
    // The headers given here replace the response's own, the content type included.
    SoupMessageHeaders* hlavicky = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Given again because this header set replaces the one set_content_type wrote.
    soup_message_headers_append(hlavicky, "Content-Type", std::string(typ).c_str());
    // Each response carries the content policy built with the application's own scheme as its
    // source.
    soup_message_headers_append(hlavicky, "Content-Security-Policy", politika_obsahu("tarvenida:").c_str());
    soup_message_headers_append(hlavicky, "X-Content-Type-Options", "nosniff");
    // Nothing is cached. Every request is answered fresh from the embedded resources.
    soup_message_headers_append(hlavicky, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(odpoved.get(), hlavicky);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(poziadavka, odpoved.get());
}

// Looks up the request path among the embedded resources. A null path becomes "" and finds
// nothing, so it gets 404. A resource that can't be unpacked gets 500 with the unpacking error as
// its body. Otherwise the bytes go out with the type derived from the resource's key.
void na_schemu(WebKitURISchemeRequest* poziadavka, gpointer) {
    const char* cesta = webkit_uri_scheme_request_get_path(poziadavka);
    const Zdroj* z = najdi_zdroj(cesta ? cesta : "");
    if (!z) {
        odpovedz_zdroj(poziadavka, 404, "Not Found", "text/plain; charset=utf-8", "nenájdené");
        return;
    }
    Vysledok<std::string> obsah = rozbal(*z);
    if (!obsah.ok()) {
        odpovedz_zdroj(poziadavka, 500, "Internal Server Error", "text/plain; charset=utf-8", obsah.chyba());
        return;
    }
    odpovedz_zdroj(poziadavka, 200, "OK", typ_obsahu(z->kluc), std::move(obsah.hodnota()));
}

// ---------------------------------------------------------------- the command bridge

// One call's answer: may be given from any thread, reaches the page on the main loop.
class OdpovedStranke {
public:
    // WebKit's objects are touched on the main thread only, the last release included.
    static std::shared_ptr<OdpovedStranke> vytvor(WebKitScriptMessageReply* r, JSCContext* k) {
        // The custom deleter queues the deletion to the main loop. When a worker thread drops the
        // last copy, the destructor and its WebKit unrefs still run on the main thread.
        auto vlastnik = std::unique_ptr<OdpovedStranke>(new OdpovedStranke(r, k));
        return std::shared_ptr<OdpovedStranke>(vlastnik.release(), [](OdpovedStranke* p) {
            na_hlavnej_slucke([p] { std::unique_ptr<OdpovedStranke> koniec(p); });
        });
    }
    ~OdpovedStranke() {
        // A call whose every holder went away unanswered still settles the page's promise, with
        // this failure text.
        if (!hotova_) vrat("{\"ok\":false,\"chyba\":\"no answer\"}");
        webkit_script_message_reply_unref(odpoved_);
        g_object_unref(kontext_);
    }
    OdpovedStranke(const OdpovedStranke&) = delete;
    OdpovedStranke& operator=(const OdpovedStranke&) = delete;

    // The result is serialised on the caller's thread, and only the reply itself waits for the
    // main loop. The hotova_ check makes the first answer win, and any later one is dropped. The
    // lambda's copy of o keeps the object alive until it has run.
    static void odpovedz(std::shared_ptr<OdpovedStranke> o, Vysledok<Json> v) {
        na_hlavnej_slucke([o = std::move(o), text = zapis(odpoved_stranke(std::move(v)))] {
            if (!o->hotova_) o->vrat(text);
        });
    }

private:
    // Takes its own references on the reply and the JS context. The destructor gives both back.
    OdpovedStranke(WebKitScriptMessageReply* r, JSCContext* k)
        : odpoved_(webkit_script_message_reply_ref(r)), kontext_(JSC_CONTEXT(g_object_ref(k))) {}
    // Marks the reply as done before sending it, so neither the destructor nor a queued odpovedz
    // sends a second one.
    void vrat(const std::string& text) {
        hotova_ = true;
        Objekt<JSCValue> hodnota(jsc_value_new_string(kontext_, text.c_str()));
        webkit_script_message_reply_return_value(odpoved_, hodnota.get());
    }

    WebKitScriptMessageReply* odpoved_;
    JSCContext* kontext_;
    bool hotova_ = false;
};

// The window side of the command bridge: state, maximising, file dialogs and opening links. Its
// single instance below is what na_spravu hands to vybav_spravu_stranky.
class HostitelOkna : public HostitelShellu {
public:
    Json stav_okna() override;
    void prepni_maximalizovanie() override;
    void dialog_otvor(const MoznostiDialogu& m, OdpovedShellu odpoved) override;
    void dialog_uloz(const MoznostiDialogu& m, OdpovedShellu odpoved) override;
    Vysledok<void> otvor_url(const std::string& url) override;
};
HostitelOkna hostitel_okna;

// Every message is answered through an OdpovedStranke, and TRUE tells WebKit a reply will come.
// Messages from a page off the application's scheme, or ones that are not a string, are refused
// before parsing. JSON that fails strict parsing reaches the dispatcher as a null Json.
gboolean na_spravu(WebKitUserContentManager*, JSCValue* sprava, WebKitScriptMessageReply* reply, gpointer) {
    auto odpoved = OdpovedStranke::vytvor(reply, jsc_value_get_context(sprava));
    auto odpovedac = [odpoved](Vysledok<Json> v) { OdpovedStranke::odpovedz(odpoved, std::move(v)); };
    if (!shell || !je_nasa_stranka(shell->stranka)) {
        odpovedac(Chyba{"the page is not the application's own"});
        return TRUE;
    }
    if (!jsc_value_is_string(sprava)) {
        odpovedac(Chyba{"a bridge message must be JSON text"});
        return TRUE;
    }
    gchar* text = jsc_value_to_string(sprava);
    Vysledok<Json> j = citaj_prisne(text);
    g_free(text);
    vybav_spravu_stranky(j.ok() ? *j : Json(), hostitel_okna, shell->kontext->konfiguracia, shell->haky.prikaz,
                         odpovedac);
    return TRUE;
}

// ---------------------------------------------------------------- events to the page

void vyhodnot_udalost(WebKitWebView* v, const std::string& meno, const std::string& data) {
    // The name is JSON-encoded, but data is pasted in as it is, so it must already be JSON text:
    // "stav" with "{}" gives window.__TARVENIDA__&&window.__TARVENIDA__.udalost("stav",{}). The
    // guard drops events that arrive before the page's script has defined its receiver. The result
    // is not awaited.
    std::string js = "window.__TARVENIDA__&&window.__TARVENIDA__.udalost(" + zapis(Json(meno)) + "," + data + ")";
    webkit_web_view_evaluate_javascript(v, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

// May be called from any thread. The event is evaluated on the main loop and dropped when there is
// no view or the view has left the application's scheme. It is installed as the event receiver for
// the run.
void posli_vsetkym_strankam(const std::string& meno, const std::string& data) {
    na_hlavnej_slucke([meno, data] {
        if (shell && shell->stranka && je_nasa_stranka(shell->stranka)) vyhodnot_udalost(shell->stranka, meno, data);
    });
}

// ---------------------------------------------------------------- shell calls

Json HostitelOkna::stav_okna() {
    // Before the window is realised there is no GdkWindow, so the maximised, minimised and
    // fullscreen flags all read false.
    Json j = Json::object();
    GtkWindow* w = GTK_WINDOW(shell->okno);
    int sirka = 0, vyska = 0;
    gtk_window_get_size(w, &sirka, &vyska);
    GdkWindow* gw = gtk_widget_get_window(shell->okno);
    GdkWindowState st = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
    j["titulok"] = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    j["sirka"] = sirka;
    j["vyska"] = vyska;
    j["viditelne"] = bool(gtk_widget_get_visible(shell->okno));
    j["zamerane"] = bool(gtk_window_is_active(w));
    j["maximalizovane"] = bool(st & GDK_WINDOW_STATE_MAXIMIZED);
    j["minimalizovane"] = bool(st & GDK_WINDOW_STATE_ICONIFIED);
    j["cela_obrazovka"] = bool(st & GDK_WINDOW_STATE_FULLSCREEN);
    j["meni_velkost"] = bool(gtk_window_get_resizable(w));
    j["dekorovane"] = bool(gtk_window_get_decorated(w));
    // An integer factor, 1 on a normal display and 2 on a doubled HiDPI one.
    j["mierka"] = gtk_widget_get_scale_factor(shell->okno);
    return j;
}

// Decides by the current GDK state. Before realisation there is no state, so the call always
// maximises.
void HostitelOkna::prepni_maximalizovanie() {
    GdkWindow* gw = gtk_widget_get_window(shell->okno);
    if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_MAXIMIZED))
        gtk_window_unmaximize(GTK_WINDOW(shell->okno));
    else
        gtk_window_maximize(GTK_WINDOW(shell->okno));
}

// One open file dialog and its pending answer. It lives on the heap from ukaz_dialog until the
// response handler takes it back. viac: several files may be picked.
struct BeziaciDialog {
    Objekt<GtkFileChooserNative> dialog;
    bool viac = false;
    OdpovedShellu odpoved;
};

// Takes ownership back from the signal's user data, so the dialog and its answer are freed when
// the handler returns. Cancel or close answers null. Accept answers an array of paths when viac is
// set, otherwise the first path alone. Each name GTK returned is copied, then freed.
void na_odpoved_dialogu(GtkNativeDialog* d, gint odpoved, gpointer data) {
    std::unique_ptr<BeziaciDialog> b(static_cast<BeziaciDialog*>(data));
    Json vysledok = nullptr;
    if (odpoved == GTK_RESPONSE_ACCEPT) {
        GSList* subory = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
        std::vector<std::string> cesty;
        for (GSList* s = subory; s; s = s->next) {
            cesty.emplace_back(static_cast<char*>(s->data));
            g_free(s->data);
        }
        g_slist_free(subory);
        if (b->viac)
            vysledok = cesty;
        else if (!cesty.empty())
            vysledok = cesty.front();
    }
    // The dialog is destroyed before the answer runs, so a caller that opens another dialog from
    // its answer doesn't meet this one.
    gtk_native_dialog_destroy(d);
    b->odpoved(std::move(vysledok));
}

// Several files are never allowed for a save. An empty title becomes null, so GTK uses its own.
// Each extension becomes a glob: "png" gives "*.png".
void ukaz_dialog(GtkFileChooserAction akcia, const MoznostiDialogu& m, OdpovedShellu odpoved) {
    const char* titulok = m.titulok.empty() ? nullptr : m.titulok.c_str();
    auto b = std::make_unique<BeziaciDialog>();
    b->dialog.reset(gtk_file_chooser_native_new(titulok, GTK_WINDOW(shell->okno), akcia, nullptr, nullptr));
    b->viac = m.viac && akcia != GTK_FILE_CHOOSER_ACTION_SAVE;
    b->odpoved = std::move(odpoved);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(b->dialog.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(b->dialog.get()), TRUE);
    gtk_file_chooser_set_select_multiple(fc, b->viac);
    if (akcia == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    for (const FilterDialogu& f : m.filtre) {
        GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes it
        gtk_file_filter_set_name(filter, f.nazov.c_str());
        for (const std::string& p : f.pripony) gtk_file_filter_add_pattern(filter, ("*." + p).c_str());
        gtk_file_chooser_add_filter(fc, filter);
    }
    // The default path works by case. An existing folder opens there. A save splits it:
    // "/home/u/out.txt" sets folder /home/u and name out.txt, while "out.txt" sets only the name.
    // An open selects an absolute file and ignores a relative one.
    if (!m.predvolena_cesta.empty()) {
        const std::string& c = m.predvolena_cesta;
        if (g_file_test(c.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(fc, c.c_str());
        } else if (akcia == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gchar* priecinok = g_path_get_dirname(c.c_str());
            gchar* meno = g_path_get_basename(c.c_str());
            if (g_path_is_absolute(c.c_str())) gtk_file_chooser_set_current_folder(fc, priecinok);
            gtk_file_chooser_set_current_name(fc, meno);
            g_free(priecinok);
            g_free(meno);
        } else if (g_path_is_absolute(c.c_str())) {
            gtk_file_chooser_set_filename(fc, c.c_str());
        }
    }
    GtkNativeDialog* d = GTK_NATIVE_DIALOG(b->dialog.get());
    // Ownership of the dialog state passes to the response handler, which frees it.
    g_signal_connect(d, "response", G_CALLBACK(na_odpoved_dialogu), b.release());
    gtk_native_dialog_show(d);
}

void HostitelOkna::dialog_otvor(const MoznostiDialogu& m, OdpovedShellu odpoved) {
    ukaz_dialog(m.priecinok ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, m,
                std::move(odpoved));
}

void HostitelOkna::dialog_uloz(const MoznostiDialogu& m, OdpovedShellu odpoved) {
    ukaz_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, m, std::move(odpoved));
}

// Hands the URL to the desktop's default handler. A failure returns the URL with GLib's message,
// or a fixed text when GLib gave none.
Vysledok<void> HostitelOkna::otvor_url(const std::string& url) {
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) {
        std::string text = e ? e->message : "unknown error";
        g_clear_error(&e);
        return Chyba{"Failed to open url " + url + ": " + text};
    }
    return {};
}

// ---------------------------------------------------------------- desktop file drops

void posli_presun(FazaPresunu faza) {
    // Sends the phase with the paths and position the drag state holds now.
    const StavPresunu& p = shell->presun;
    vyhodnot_udalost(shell->stranka, kUdalostPresunu, zapis(udalost_presunu(faza, p.cesty, p.x, p.y)));
}

GdkAtom atom_uri() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files from another program: drags inside the page stay the page's own business.
bool su_to_subory(GdkDragContext* c) {
    if (gtk_drag_get_source_widget(c)) return false;
    for (GList* t = gdk_drag_context_list_targets(c); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == atom_uri()) return true;
    return false;
}

// The page gets the drop first. The drag is then finished as successful and as a copy, since the
// source keeps its files. The state is cleared for the next drag.
void dokonci_presun(GdkDragContext* c, guint cas) {
    posli_presun(FazaPresunu::pustenie);
    gtk_drag_finish(c, TRUE, FALSE, cas);
    shell->presun = StavPresunu{};
}

// FALSE for anything else leaves the drag to WebKit. The first motion of a drag resets the state
// and asks for the data. Later motions send "nad" only after the page has had its enter event,
// which waits for the paths. Every accepted motion is reported as a copy.
gboolean na_pohyb(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint cas, gpointer) {
    if (!su_to_subory(c)) return FALSE;
    StavPresunu& p = shell->presun;
    p.x = x;
    p.y = y;
    if (!p.aktivny) {
        p = StavPresunu{};
        p.aktivny = true;
        p.x = x;
        p.y = y;
        // The page learns the paths with the enter event: ask for them now.
        gtk_drag_get_data(w, c, atom_uri(), cas);
    } else if (p.vstup_poslany) {
        posli_presun(FazaPresunu::nad);
    }
    gdk_drag_status(c, GDK_ACTION_COPY, cas);
    return TRUE;
}

// Data for a drag that isn't ours is left to WebKit. For ours, emission is stopped so WebKit's own
// handler never sees it. Missing or empty data gives an empty path list. The enter event goes out
// once, and if the drop came while the data was on its way, the drag finishes here.
void na_data(GtkWidget* w, GdkDragContext* c, gint, gint, GtkSelectionData* data, guint, guint cas, gpointer) {
    StavPresunu& p = shell->presun;
    if (!p.aktivny) return;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    const guchar* bajty = gtk_selection_data_get_data(data);
    gint dlzka = gtk_selection_data_get_length(data);
    p.cesty = bajty && dlzka > 0 ? cesty_z_uri_zoznamu(std::string_view(reinterpret_cast<const char*>(bajty), dlzka))
                                 : std::vector<std::string>{};
    p.ma_data = true;
    if (!p.vstup_poslany) {
        p.vstup_poslany = true;
        posli_presun(FazaPresunu::vstup);
    }
    if (p.pusteny) dokonci_presun(c, cas);
}

// The drop is claimed. With the paths already at hand it finishes now. Otherwise the data is
// requested, and na_data finishes it when they arrive.
gboolean na_pustenie(GtkWidget* w, GdkDragContext* c, gint x, gint y, guint cas, gpointer) {
    StavPresunu& p = shell->presun;
    if (!p.aktivny) return FALSE;
    p.pusteny = true;
    p.x = x;
    p.y = y;
    if (p.ma_data)
        dokonci_presun(c, cas);
    else
        gtk_drag_get_data(w, c, atom_uri(), cas);
    return TRUE;
}

// WebKit's own leave handling is stopped for our drags.
void na_odchod(GtkWidget* w, GdkDragContext*, guint, gpointer) {
    if (!shell->presun.aktivny) return;
    g_signal_stop_emission_by_name(w, "drag-leave");
    // GTK also leaves just before a drop: decide once the drop had its chance.
    g_idle_add(
        [](gpointer) -> gboolean {
            // A drop in the meantime sets pusteny, so that leave is ignored. A real leave tells
            // the page only if it had an enter event, then clears the state.
            if (shell && shell->presun.aktivny && !shell->presun.pusteny) {
                if (shell->presun.vstup_poslany) posli_presun(FazaPresunu::odchod);
                shell->presun = StavPresunu{};
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// ---------------------------------------------------------------- navigation

// The page is the application: a reload or a step back or forward would throw away its state
// (the connection, the queue, the log), so none is taken.
bool je_navrat_alebo_obnova(WebKitNavigationAction* a) {
    // Both kinds would reload the current page or show an earlier one, so both are refused.
    WebKitNavigationType typ = webkit_navigation_action_get_navigation_type(a);
    return typ == WEBKIT_NAVIGATION_TYPE_RELOAD || typ == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
}

// Requests for new windows are always refused. Navigations are refused when they leave the scheme
// or are reloads or history steps, so a plain https link does nothing in the view. FALSE leaves
// the rest, responses included, to WebKit's default handling.
gboolean na_rozhodnutie(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType typ, gpointer) {
    if (typ == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(d);
        return TRUE;
    }
    if (typ == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
        // The page never leaves the application's own scheme, and is never loaded again.
        if (!uri || !g_str_has_prefix(uri, "tarvenida://") || je_navrat_alebo_obnova(a)) {
            webkit_policy_decision_ignore(d);
            return TRUE;
        }
    }
    return FALSE;
}

// Items a text field's menu may keep: editing only, nothing that reloads or navigates.
bool je_uprava(WebKitContextMenuAction a) {
    // Cut, copy, paste, delete and select-all are the five items kept. Every other stock action is
    // removed.
    switch (a) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

// WebKit's own menu (Back, Forward, Stop, Reload...) never shows: the page opens its own menus
// where it has them, and a right click anywhere else shows nothing. A text field keeps only
// its editing items.
gboolean na_kontextovu_ponuku(WebKitWebView*, WebKitContextMenu* ponuka, GdkEvent*, WebKitHitTestResult* zasah,
                              gpointer) {
    // TRUE stops the menu, so outside editable content no menu appears at all.
    if (!webkit_hit_test_result_context_is_editable(zasah)) return TRUE;
    // Items to drop are gathered first and removed after the walk, so the list being walked does
    // not change under the loop.
    std::vector<WebKitContextMenuItem*> prec;
    for (GList* i = webkit_context_menu_get_items(ponuka); i; i = i->next) {
        auto* polozka = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        if (webkit_context_menu_item_is_separator(polozka) || !je_uprava(webkit_context_menu_item_get_stock_action(polozka)))
            prec.push_back(polozka);
    }
    for (WebKitContextMenuItem* polozka : prec) webkit_context_menu_remove(ponuka, polozka);
    // A menu left with no items is not shown. Otherwise FALSE lets WebKit show the trimmed menu.
    return webkit_context_menu_get_n_items(ponuka) == 0;
}

// Clears the urgency hint that ziadaj_pozornost sets, once the user focuses the window. FALSE lets
// the focus event go on.
gboolean na_zameranie(GtkWidget* w, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
    return FALSE;
}

gboolean na_klaves(GtkWidget* w, GdkEventKey* e, gpointer) {
    // Ctrl+Q ends the application, as the desktop's default menus do.
    if ((e->state & GDK_CONTROL_MASK) && (e->keyval == GDK_KEY_q || e->keyval == GDK_KEY_Q)) {
        // Closes the same way the window manager does, so destroy ends the main loop and the exit
        // hooks run.
        gtk_window_close(GTK_WINDOW(w));
        return TRUE;
    }
    return FALSE;
}

// Joins a base folder and the application identifier with the platform separator. The result is
// copied into a std::string and GLib's buffer freed.
std::string priecinok_dat(const char* zaklad, const std::string& identifikator) {
    gchar* p = g_build_filename(zaklad, identifikator.c_str(), nullptr);
    std::string s(p);
    g_free(p);
    return s;
}

// The embedded icons, decoded, smallest first.
std::vector<Objekt<GdkPixbuf>> obrazy_ikony() {
    std::vector<Objekt<GdkPixbuf>> obrazy;
    for (std::string_view png : ikony_png()) {
        // A PNG that can't be decoded is skipped, and the other sizes are still used.
        Objekt<GdkPixbufLoader> citac(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!citac) continue;
        bool ok = gdk_pixbuf_loader_write(citac.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
        // close is called even when write failed, and its result is combined with the write's, so
        // a loader is never left open.
        ok = gdk_pixbuf_loader_close(citac.get(), nullptr) && ok;
        GdkPixbuf* obraz = ok ? gdk_pixbuf_loader_get_pixbuf(citac.get()) : nullptr;  // owned by the loader
        // An own reference keeps the image after the loader is freed at the end of the iteration.
        if (obraz) obrazy.emplace_back(GDK_PIXBUF(g_object_ref(obraz)));
    }
    return obrazy;
}

// The largest size a window hands the desktop itself; bigger ones come from the installed theme.
constexpr int kNajvacsiaIkonaOkna = 256;

// GTK's X11 backend leaves out any icon of 65,536 pixels or more, so 256 x 256 would never
// reach the taskbar: the window's _NET_WM_ICON is written here, from the icons the window
// holds, once GTK has written its own. Each icon is its width, its height, then its pixels
// as ARGB, one per long (as X wants).
void zapis_ikony_x11(GtkWidget* okno, gpointer) {
    GdkWindow* w = gtk_widget_get_window(okno);
    if (!w || !GDK_IS_X11_DISPLAY(gdk_window_get_display(w))) return;
    std::vector<unsigned long> data;
    GList* ikony = gtk_window_get_icon_list(GTK_WINDOW(okno));  // the list is ours, its icons the window's
    for (GList* i = ikony; i; i = i->next) {
        GdkPixbuf* p = GDK_PIXBUF(i->data);
        const int sirka = gdk_pixbuf_get_width(p), vyska = gdk_pixbuf_get_height(p);
        if (gdk_pixbuf_get_bits_per_sample(p) != 8) continue;
        const int kanaly = gdk_pixbuf_get_n_channels(p), riadok = gdk_pixbuf_get_rowstride(p);
        const bool alfa = gdk_pixbuf_get_has_alpha(p);
        const guchar* pixely = gdk_pixbuf_read_pixels(p);
        data.push_back(static_cast<unsigned long>(sirka));
        data.push_back(static_cast<unsigned long>(vyska));
        for (int y = 0; y < vyska; ++y)
            for (int x = 0; x < sirka; ++x) {
                const guchar* b = pixely + y * riadok + x * kanaly;
                const unsigned long a = alfa ? b[3] : 0xff;
                data.push_back(a << 24 | static_cast<unsigned long>(b[0]) << 16 | static_cast<unsigned long>(b[1]) << 8 | b[2]);
            }
    }
    g_list_free(ikony);
    // With no usable icon the property GTK wrote is left as it is.
    if (data.empty()) return;
    gdk_property_change(w, gdk_atom_intern_static_string("_NET_WM_ICON"), gdk_atom_intern_static_string("CARDINAL"), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(data.data()), static_cast<gint>(data.size()));
}

// Every embedded size, so the desktop picks a sharp one for the taskbar and the window switcher.
void nastav_ikonu(GtkWindow* okno) {
    // Images wider than 256 are left out, and if none is left no icon is set. The list is set as
    // the default for windows made later as well as on this window. The vector gives back its
    // references on return, and the window keeps its own.
    auto obrazy = obrazy_ikony();
    GList* zoznam = nullptr;
    for (const auto& o : obrazy)
        if (gdk_pixbuf_get_width(o.get()) <= kNajvacsiaIkonaOkna) zoznam = g_list_append(zoznam, o.get());
    if (!zoznam) return;
    gtk_window_set_default_icon_list(zoznam);
    gtk_window_set_icon_list(okno, zoznam);  // both take their own references
    g_list_free(zoznam);
    g_signal_connect_after(okno, "realize", G_CALLBACK(zapis_ikony_x11), nullptr);
}

}  // namespace

// ---------------------------------------------------------------- public

void spusti_na_hlavnom_vlakne(std::function<void()> f) {
    // The calling thread runs f directly when it can acquire the default context: it already owns
    // it, or nobody does. The guard releases the context even if f throws.
    GMainContext* ctx = g_main_context_default();
    if (g_main_context_acquire(ctx)) {
        struct Uvolni {
            GMainContext* c;
            ~Uvolni() { g_main_context_release(c); }
        } uvolni{ctx};
        f();
        return;
    }
    struct Cakanie {
        std::mutex m;
        std::condition_variable cv;
        bool hotovo = false;
        std::exception_ptr chyba;
    };
    // Otherwise f is queued to the main loop and the caller blocks until it has run. An exception
    // from f is carried back and rethrown here. hotovo is set under the mutex, so the waiter can't
    // miss the notification. The shared state outlives whichever side finishes last.
    auto c = std::make_shared<Cakanie>();
    na_hlavnej_slucke([c, f = std::move(f)] {
        try {
            f();
        } catch (...) {
            c->chyba = std::current_exception();
        }
        std::lock_guard z(c->m);
        c->hotovo = true;
        c->cv.notify_all();
    });
    std::unique_lock z(c->m);
    c->cv.wait(z, [&] { return c->hotovo; });
    if (c->chyba) std::rethrow_exception(c->chyba);
}

void ziadaj_pozornost() {
    // May be called from any thread. The hint is set on the main loop and cleared again by
    // na_zameranie.
    na_hlavnej_slucke([] {
        if (shell && shell->okno) gtk_window_set_urgency_hint(GTK_WINDOW(shell->okno), TRUE);
    });
}

// Builds the window and blocks in gtk_main until it is destroyed. Since shell is never cleared,
// any second call is refused, even after the first has returned. A missing context or a display
// that can't be opened is an error before anything is built.
Vysledok<void> spusti_shell(std::shared_ptr<Kontext> kontext, Haky haky) {
    if (shell) return Chyba{"the shell runs already"};
    if (!kontext) return Chyba{"no application context"};
    const KonfiguraciaAppky& k = kontext->konfiguracia;
    // Name and identifier are set before GTK starts, so GTK picks them up.
    g_set_prgname(k.identifikator.c_str());
    g_set_application_name(k.nazov.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return Chyba{"failed to initialize GTK: cannot open display"};

    static Shell s;
    s.kontext = std::move(kontext);
    s.haky = std::move(haky);
    shell = &s;

    // Website data (the page's local storage) and its cache live in the data folder, so the
    // program keeps everything in one place. Earlier builds kept the storage in a folder of
    // its own, moved there once, and a cache beside it, dropped.
    const std::filesystem::path priecinok = datovy_priecinok();
    const std::filesystem::path web = priecinok / "webkit";
    // A move of the old folder, when there was one, prints its message or its error. The old cache
    // folder is deleted only after a successful move, and a deletion error is ignored.
    if (auto presun = presun_stary_priecinok(priecinok_dat(g_get_user_data_dir(), k.identifikator), web)) {
        std::fprintf(stderr, "%s\n", presun->ok() ? presun->hodnota().c_str() : presun->chyba().c_str());
        std::error_code ec;
        if (presun->ok()) std::filesystem::remove_all(priecinok_dat(g_get_user_cache_dir(), k.identifikator), ec);
    }
    // WebKit would make both 0755 (its own folders inside them follow its own modes): they
    // are made ours, 0700, first. A failure leaves it to WebKit, which then reports its own.
    const std::filesystem::path cache = priecinok / "webkit-cache";
    for (const auto& p : {web, cache}) (void)vytvor_sukromny_priecinok(p);
    Objekt<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", web.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    // The context is never released: the view and the registered scheme need it for the whole run.
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data.get());  // kept for the run
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(ctx, kSchema, na_schemu, nullptr, nullptr);
    WebKitSecurityManager* bezpecnost = webkit_web_context_get_security_manager(ctx);
    // The scheme is treated as a secure origin and may take part in CORS requests.
    webkit_security_manager_register_uri_scheme_as_secure(bezpecnost, kSchema);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(bezpecnost, kSchema);

    WebKitUserContentManager* obsah = webkit_user_content_manager_new();
    // The handler is connected to the detailed signal for this channel before the channel is
    // registered, so no message goes unhandled.
    g_signal_connect(obsah, (std::string("script-message-with-reply-received::") + kKanal).c_str(),
                     G_CALLBACK(na_spravu), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(obsah, kKanal, nullptr);

    // The context and content manager are construction properties, so they are set when the view
    // is built.
    s.stranka = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", obsah,
                                             nullptr));
    g_object_unref(obsah);  // the view holds it
    WebKitSettings* nastavenia = webkit_web_view_get_settings(s.stranka);
    // Developer tools are off, clipboard access is on, and script-opened windows are refused
    // (na_rozhodnutie refuses new windows as well).
    webkit_settings_set_enable_developer_extras(nastavenia, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(nastavenia, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(nastavenia, FALSE);
    // The page is flat lists and dialogs: painted on the CPU it costs little, while the
    // composited mode rasterises every change through GL, which on a desktop without a GPU
    // driver (software GL) made the web process burn a core during a transfer and slowed it.
    webkit_settings_set_hardware_acceleration_policy(nastavenia, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(s.stranka, "decide-policy", G_CALLBACK(na_rozhodnutie), nullptr);
    g_signal_connect(s.stranka, "context-menu", G_CALLBACK(na_kontextovu_ponuku), nullptr);
    // Desktop file drops are wired only when the configuration asks for them. Without these
    // handlers drags are left entirely to WebKit.
    if (k.okno.presuny_suborov) {
        g_signal_connect(s.stranka, "drag-motion", G_CALLBACK(na_pohyb), nullptr);
        g_signal_connect(s.stranka, "drag-data-received", G_CALLBACK(na_data), nullptr);
        g_signal_connect(s.stranka, "drag-drop", G_CALLBACK(na_pustenie), nullptr);
        g_signal_connect(s.stranka, "drag-leave", G_CALLBACK(na_odchod), nullptr);
    }

    s.okno = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* okno = GTK_WINDOW(s.okno);
    gtk_window_set_title(okno, k.okno.titulok.c_str());
    gtk_window_set_role(okno, k.okno.oznacenie.c_str());
    gtk_window_set_default_size(okno, k.okno.sirka, k.okno.vyska);
    gtk_window_set_resizable(okno, k.okno.zmena_velkosti);
    // Only the minimum size is hinted. Every other field of the zeroed geometry is ignored because
    // of the mask.
    GdkGeometry g{};
    g.min_width = k.okno.min_sirka;
    g.min_height = k.okno.min_vyska;
    gtk_window_set_geometry_hints(okno, nullptr, &g, GDK_HINT_MIN_SIZE);
    nastav_ikonu(okno);
    // Destroying the window ends gtk_main, and spusti_shell goes on to its exit hooks.
    g_signal_connect(s.okno, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    g_signal_connect(s.okno, "focus-in-event", G_CALLBACK(na_zameranie), nullptr);
    g_signal_connect(s.okno, "key-press-event", G_CALLBACK(na_klaves), nullptr);
    gtk_container_add(GTK_CONTAINER(s.okno), GTK_WIDGET(s.stranka));

    // Ended from outside (a terminal's Ctrl+C, the session): close as the user would, so
    // the exit clean-up runs.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            signal,
            [](gpointer) -> gboolean {
                // Closes as the user would. G_SOURCE_CONTINUE keeps the watch in place, so a
                // repeated signal tries again.
                if (shell && shell->okno) gtk_window_close(GTK_WINDOW(shell->okno));
                return G_SOURCE_CONTINUE;
            },
            nullptr);

    // Events are routed to the page before it loads. vyhodnot_udalost's guard drops any that come
    // before the page's receiver exists.
    nastav_prijimac_udalosti(posli_vsetkym_strankam);
    webkit_web_view_load_uri(s.stranka, (kAdresaStranky + k.okno.obsah).c_str());
    gtk_widget_show_all(s.okno);

    // Set-up runs once the loop turns, with the window already there.
    g_idle_add(
        [](gpointer) -> gboolean {
            // Runs on the first idle turn of the loop, after the window was shown, and once only.
            if (shell->haky.nastavenie) shell->haky.nastavenie();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();

    // The event receiver is removed before the exit hook, so events raised during clean-up aren't
    // posted to a window that is gone.
    nastav_prijimac_udalosti(nullptr);
    if (s.haky.pri_konci) s.haky.pri_konci();
    return {};
}

// telo is the body of a function WebKit runs and awaits. With no window the answer comes at once
// on the caller's thread. Otherwise it comes when the call completes: undefined becomes null,
// other values go through JSON text and strict parsing, and a value with no JSON form answers "not
// JSON".
void vyhodnot_v_stranke(const std::string& telo, std::function<void(Vysledok<Json>)> odpoved) {
    if (!shell || !shell->stranka) return odpoved(Chyba{"no window"});
    auto* o = new std::function<void(Vysledok<Json>)>(std::move(odpoved));
    webkit_web_view_call_async_javascript_function(
        shell->stranka, telo.c_str(), gssize(telo.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* r, gpointer d) {
            // The unique_ptr takes back the answer callable, so it is freed on every return path
            // below.
            std::unique_ptr<std::function<void(Vysledok<Json>)>> o(static_cast<std::function<void(Vysledok<Json>)>*>(d));
            GError* e = nullptr;
            JSCValue* hodnota = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), r, &e);
            if (!hodnota) {
                std::string text = e ? e->message : "JavaScript failed";
                g_clear_error(&e);
                return (*o)(Chyba{text});
            }
            Objekt<JSCValue> drzi(hodnota);
            if (jsc_value_is_undefined(hodnota)) return (*o)(Json(nullptr));
            gchar* json = jsc_value_to_json(hodnota, 0);
            Vysledok<Json> j = json ? citaj_prisne(json) : Vysledok<Json>(Chyba{"not JSON"});
            g_free(json);
            (*o)(std::move(j));
        },
        o);
}

// Captures the window as it is painted, saves it as a PNG and returns the number of distinct RGB
// colours, alpha ignored. An evenly filled window gives 1.
Vysledok<size_t> odfot_okno(const std::filesystem::path& png) {
    if (!shell || !shell->okno) return Chyba{"no window"};
    GdkWindow* gw = gtk_widget_get_window(shell->okno);
    if (!gw) return Chyba{"the window is not shown"};
    Objekt<GdkPixbuf> obraz(
        gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw)));
    if (!obraz) return Chyba{"the window could not be read"};
    GError* e = nullptr;
    if (!gdk_pixbuf_save(obraz.get(), png.c_str(), "png", &e, nullptr)) {
        std::string text = e ? e->message : "save failed";
        g_clear_error(&e);
        // The error names the file that could not be written.
        return chyba_cesty(png.string(), chyba(text, DruhChyby::ina));
    }
    std::unordered_set<uint32_t> farby;
    int n = gdk_pixbuf_get_n_channels(obraz.get());
    int riadok = gdk_pixbuf_get_rowstride(obraz.get());
    const guchar* px = gdk_pixbuf_read_pixels(obraz.get());
    for (int y = 0; y < gdk_pixbuf_get_height(obraz.get()); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(obraz.get()); ++x) {
            const guchar* p = px + y * riadok + x * n;
            farby.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    return farby.size();
}

void zavri_okno() {
    // May be called from any thread. It closes on the main loop as the user would, which ends
    // gtk_main through the destroy handler.
    na_hlavnej_slucke([] {
        if (shell && shell->okno) gtk_window_close(GTK_WINDOW(shell->okno));
    });
}

}  // namespace tarvenida::platforma
