#include "zaklad/konfiguracia.h"

namespace tarvenida {

KonfiguraciaAppky kontext_appky() {
    KonfiguraciaAppky k;
    // Reading the application's identity and the window's state, the native open and
    // save dialogs, the window's own maximize toggle and opening URLs; listening to
    // events and the drag-and-drop events need no call.
    k.povolene_volania = {"app_info", "okno_stav", "okno_prepni_maximalizovanie", "dialog_otvor", "dialog_uloz",
                          "otvor_url"};
    k.schemy_url = {"mailto", "tel", "http", "https", "shareddocuments"};
    return k;
}

}  // namespace tarvenida
