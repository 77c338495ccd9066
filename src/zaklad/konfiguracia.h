// The application's fixed description: identity, the one window, what its page may ask
// of the shell. No logic of its own; the shell and the test host read it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tarvenida {

inline constexpr std::string_view kNazovAppky = "Tarvenida";
inline constexpr std::string_view kVerziaAppky = "0.7.2";
inline constexpr std::string_view kIdentifikatorAppky = "com.tarvenida.app";
inline constexpr std::string_view kBalikAppky = "tarvenida";
inline constexpr std::string_view kPopisAppky = "Tarvenida — správca prenosov: FTP, FTPS, SFTP";

struct KonfiguraciaOkna {
    std::string oznacenie = "main";
    std::string obsah = "index.html";
    std::string titulok{kNazovAppky};
    int sirka = 1180, vyska = 760;
    int min_sirka = 860, min_vyska = 560;
    bool zmena_velkosti = true;
    bool presuny_suborov = true;  // desktop file drops reach the page
};

struct KonfiguraciaAppky {
    std::string nazov{kNazovAppky};
    std::string verzia{kVerziaAppky};
    std::string identifikator{kIdentifikatorAppky};
    std::string popis{kPopisAppky};
    KonfiguraciaOkna okno;
    // The shell's own calls the page may make; every other one is refused.
    std::vector<std::string> povolene_volania;
    // URL schemes the page may open with the desktop's handler.
    std::vector<std::string> schemy_url;
};

// Builds the record from the fixed values above; cannot fail.
KonfiguraciaAppky kontext_appky();

}  // namespace tarvenida
