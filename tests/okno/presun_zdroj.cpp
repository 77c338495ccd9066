// Another desktop program dragging files onto the window: a small GTK window that offers
// a text/uri-list and a pointer driven through XTEST from it to a point of the screen,
// where the button is released. Exits 0 once the drag has ended.
// usage: tarvenida-presun-zdroj [--odchod] X Y PATH...
// --odchod: hover over the point, then come back and release over the source itself.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uri;
int ciel_x = 0, ciel_y = 0;
int krok = 0;
bool pusteny = false;
bool odchod = false;
constexpr int kZdrojX = 1220, kZdrojY = 20, kVelkost = 120;

Display* x() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void na_data(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> zoznam;
    for (auto& u : uri) zoznam.push_back(u.data());
    zoznam.push_back(nullptr);
    gtk_selection_data_set_uris(data, zoznam.data());
}

void na_koniec(GtkWidget*, GdkDragContext*, gpointer) {
    pusteny = true;
    g_timeout_add(300, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
}

// One step of the gesture every 100 ms: press inside the source, move in small steps to
// the target (GTK starts the drag past its threshold), hover, release.
gboolean dalsi_krok(gpointer) {
    const int zx = kZdrojX + kVelkost / 2, zy = kZdrojY + kVelkost / 2;
    constexpr int kKroky = 12;
    if (krok == 0) {
        XTestFakeMotionEvent(x(), -1, zx, zy, 0);
    } else if (krok == 1) {
        XTestFakeButtonEvent(x(), 1, True, 0);
    } else if (krok <= 1 + kKroky) {
        int i = krok - 1;
        XTestFakeMotionEvent(x(), -1, zx + (ciel_x - zx) * i / kKroky, zy + (ciel_y - zy) * i / kKroky, 0);
    } else if (krok <= 1 + kKroky + 3) {
        XTestFakeMotionEvent(x(), -1, ciel_x + (krok % 2), ciel_y, 0);  // hover: a few "over" events
    } else if (odchod && krok <= 1 + kKroky + 3 + kKroky) {
        int i = krok - (1 + kKroky + 3);
        XTestFakeMotionEvent(x(), -1, ciel_x + (zx - ciel_x) * i / kKroky, ciel_y + (zy - ciel_y) * i / kKroky, 0);
    } else {
        XTestFakeButtonEvent(x(), 1, False, 0);
        XFlush(x());
        return G_SOURCE_REMOVE;
    }
    XFlush(x());
    ++krok;
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int a = 1;
    if (argc > 1 && std::string(argv[1]) == "--odchod") {
        odchod = true;
        ++a;
    }
    if (argc < a + 3) {
        std::fprintf(stderr, "usage: %s [--odchod] X Y PATH...\n", argv[0]);
        return 2;
    }
    ciel_x = std::atoi(argv[a]);
    ciel_y = std::atoi(argv[a + 1]);
    for (int i = a + 2; i < argc; ++i) {
        gchar* u = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (u) uri.emplace_back(u);
        g_free(u);
    }
    GtkWidget* okno = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(okno), "zdroj presunu");
    gtk_window_set_decorated(GTK_WINDOW(okno), FALSE);
    gtk_window_move(GTK_WINDOW(okno), kZdrojX, kZdrojY);
    gtk_window_set_default_size(GTK_WINDOW(okno), kVelkost, kVelkost);
    GtkWidget* plocha = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(okno), plocha);
    GtkTargetEntry ciel{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(plocha, GDK_BUTTON1_MASK, &ciel, 1, GDK_ACTION_COPY);
    g_signal_connect(plocha, "drag-data-get", G_CALLBACK(na_data), nullptr);
    g_signal_connect(plocha, "drag-end", G_CALLBACK(na_koniec), nullptr);
    gtk_widget_show_all(okno);
    g_timeout_add(500, [](gpointer) -> gboolean {
        g_timeout_add(100, dalsi_krok, nullptr);
        return G_SOURCE_REMOVE;
    }, nullptr);
    g_timeout_add(20000, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_main();
    return pusteny ? 0 : 1;
}
