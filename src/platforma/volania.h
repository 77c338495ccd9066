// The shell's own calls a page may make (besides the commands): one fixed list, checked
// in one place for the window and the test host alike.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "zaklad/konfiguracia.h"

namespace tarvenida::platforma {

using OdpovedShellu = std::function<void(Vysledok<Json>)>;

struct FilterDialogu {
    std::string nazov;
    std::vector<std::string> pripony;
};

// The page's dialog options: title, multiple, directory, filters, defaultPath.
struct MoznostiDialogu {
    std::string titulok;
    bool viac = false;
    bool priecinok = false;
    std::string predvolena_cesta;
    std::vector<FilterDialogu> filtre;
};
Vysledok<MoznostiDialogu> citaj_moznosti_dialogu(const Json& j);

// What each host does for the calls; answers may come later, from the main loop.
class HostitelShellu {
public:
    virtual ~HostitelShellu() = default;
    virtual Json stav_okna() = 0;
    virtual void prepni_maximalizovanie() = 0;
    // Answers a path, a list of paths (when `viac`) or null when cancelled.
    virtual void dialog_otvor(const MoznostiDialogu& m, OdpovedShellu odpoved) = 0;
    // Answers a path or null.
    virtual void dialog_uloz(const MoznostiDialogu& m, OdpovedShellu odpoved) = 0;
    virtual Vysledok<void> otvor_url(const std::string& url) = 0;
};

// Refuses names outside the configuration's list, then routes to the host.
void vybav_volanie_shellu(HostitelShellu& hostitel, const KonfiguraciaAppky& konfiguracia, const std::string& meno,
                          const Json& argumenty, OdpovedShellu odpoved);

// A page's bridge message {druh: "prikaz"|"shell", meno, argumenty}, routed as every host
// routes it: commands to `prikaz` (false or none: no such command), shell calls through
// `vybav_volanie_shellu`; a malformed message is answered as an error.
using VybavPrikazu = std::function<bool(const std::string& meno, Json argumenty, OdpovedShellu odpoved)>;
void vybav_spravu_stranky(const Json& sprava, HostitelShellu& hostitel, const KonfiguraciaAppky& konfiguracia,
                          const VybavPrikazu& prikaz, OdpovedShellu odpoved);

// What the page gets for a call: {ok: true, hodnota} or {ok: false, chyba, druh}, the
// error's values beside its text, where set: `zamok` ("subor" | "priecinok": which lock
// refused) and `kluc` ({ulozeny, ponuknuty, sprava}: a changed server key's two fingerprints
// and the message for the user).
Json odpoved_stranke(Vysledok<Json> v);

// Only the configured schemes may be opened.
Vysledok<void> over_url(const KonfiguraciaAppky& konfiguracia, std::string_view url);

// {nazov, verzia, identifikator}
Json info_aplikacie(const KonfiguraciaAppky& konfiguracia);

// Desktop file drops reach the page as this one event, the phase in its payload.
inline constexpr const char* kUdalostPresunu = "tarvenida://drag-drop";
enum class FazaPresunu { vstup, nad, pustenie, odchod };
// {type: "enter"|"over"|"drop"|"leave", paths (enter, drop), position {x, y} (all but leave)}
Json udalost_presunu(FazaPresunu faza, const std::vector<std::string>& cesty, double x, double y);
// The local paths of a text/uri-list (RFC 2483): comments and non-file URIs are skipped.
std::vector<std::string> cesty_z_uri_zoznamu(std::string_view zoznam);

}  // namespace tarvenida::platforma
