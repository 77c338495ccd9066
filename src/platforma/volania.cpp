/*
 * Turns a page's bridge messages into the answers it gets back. vybav_spravu_stranky checks the
 * message's shape, then sends commands to the caller's handler and shell calls to
 * vybav_volanie_shellu. That function refuses any name missing from the configuration's list
 * before routing to the host's window, dialog and URL methods. odpoved_stranke wraps any result as
 * the {ok, ...} object the page reads. The helpers parse dialog options strictly, check URL
 * schemes, and build drag-and-drop events and local paths from dropped URI lists.
 */
#include "platforma/volania.h"

#include <algorithm>

#include "platforma/shell.h"
#include "zaklad/adresa_suboru.h"
#include "zaklad/text.h"

namespace tarvenida::platforma {

namespace {

// A missing key and an explicit null both read as empty text, so the page may omit an option or
// send null. Any other non-string value is an error naming the key.
Vysledok<std::string> text_alebo_nic(const Json& j, const char* kluc) {
    auto it = j.find(kluc);
    if (it == j.end() || it->is_null()) return std::string();
    if (!it->is_string()) return Chyba{std::string("dialog option ") + kluc + " must be a string"};
    return it->get<std::string>();
}

// Same rule for flags: absent or null means false, and a non-boolean is an error.
Vysledok<bool> bool_alebo_nie(const Json& j, const char* kluc) {
    auto it = j.find(kluc);
    if (it == j.end() || it->is_null()) return false;
    if (!it->is_boolean()) return Chyba{std::string("dialog option ") + kluc + " must be a boolean"};
    return it->get<bool>();
}

}  // namespace

Vysledok<MoznostiDialogu> citaj_moznosti_dialogu(const Json& j) {
    MoznostiDialogu m;
    // Null options, as when the page passed none, give all the defaults. Later, SKUS_DO returns
    // the first bad option's error, so parsing stops there.
    if (j.is_null()) return m;
    if (!j.is_object()) return Chyba{"dialog options must be an object"};
    SKUS_DO(m.titulok, text_alebo_nic(j, "title"));
    SKUS_DO(m.predvolena_cesta, text_alebo_nic(j, "defaultPath"));
    SKUS_DO(m.viac, bool_alebo_nie(j, "multiple"));
    SKUS_DO(m.priecinok, bool_alebo_nie(j, "directory"));
    if (auto it = j.find("filters"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) return Chyba{"dialog option filters must be a list"};
        for (const Json& f : *it) {
            if (!f.is_object()) return Chyba{"a dialog filter must be an object"};
            FilterDialogu filter;
            SKUS_DO(filter.nazov, text_alebo_nic(f, "name"));
            auto pr = f.find("extensions");
            // A filter without an extensions array is refused, while a missing name only becomes
            // empty text.
            if (pr == f.end() || !pr->is_array()) return Chyba{"a dialog filter needs a list of extensions"};
            for (const Json& p : *pr) {
                if (!p.is_string()) return Chyba{"a filter extension must be a string"};
                filter.pripony.push_back(p.get<std::string>());
            }
            m.filtre.push_back(std::move(filter));
        }
    }
    return m;
}

void vybav_spravu_stranky(const Json& sprava, HostitelShellu& hostitel, const KonfiguraciaAppky& konfiguracia,
                          const VybavPrikazu& prikaz, OdpovedShellu odpoved) {
    // Both fields are checked before the get calls below, so those calls never meet a wrong type.
    if (!sprava.is_object() || !sprava.contains("druh") || !sprava["druh"].is_string() || !sprava.contains("meno") ||
        !sprava["meno"].is_string()) {
        odpoved(Chyba{"a bridge message needs druh and meno"});
        return;
    }
    const std::string druh = sprava["druh"].get<std::string>();
    const std::string meno = sprava["meno"].get<std::string>();
    // Missing argumenty become an empty object. A value that is present passes on as it is, even
    // when it is not an object.
    Json argumenty = sprava.contains("argumenty") ? sprava["argumenty"] : Json::object();
    if (druh == "prikaz") {
        // odpoved is copied into the handler, not moved, so it can still carry the not-found
        // answer when the handler returns false.
        if (!prikaz || !prikaz(meno, std::move(argumenty), odpoved)) odpoved(Chyba{nenajdeny_prikaz(meno)});
    } else if (druh == "shell") {
        vybav_volanie_shellu(hostitel, konfiguracia, meno, argumenty, std::move(odpoved));
    } else {
        odpoved(Chyba{"unknown bridge message " + druh});
    }
}

Json odpoved_stranke(Vysledok<Json> v) {
    Json obal = Json::object();
    if (v.ok()) {
        obal["ok"] = true;
        obal["hodnota"] = std::move(v.hodnota());
    } else {
        const Chyba c = v.chyba_hodnota();
        obal["ok"] = false;
        obal["chyba"] = c.text;
        obal["druh"] = nazov_druhu(c.druh);
        // zamok is added only when nazov_zamku gives a name, and kluc only when the error carries
        // key details.
        if (const char* z = nazov_zamku(c.zamok)) obal["zamok"] = z;
        if (c.kluc) obal["kluc"] = {{"ulozeny", c.kluc->ulozeny}, {"ponuknuty", c.kluc->ponuknuty}, {"sprava", c.kluc->sprava}};
    }
    return obal;
}

Vysledok<void> over_url(const KonfiguraciaAppky& konfiguracia, std::string_view url) {
    auto dvojbodka = url.find(':');
    // Requiring dvojbodka > 0 refuses an empty scheme, as in ":x". A URL with no colon also falls
    // through to the refusal.
    if (dvojbodka != std::string_view::npos && dvojbodka > 0) {
        std::string schema = male_pismena(std::string(url.substr(0, dvojbodka)));
        bool platna = std::all_of(schema.begin(), schema.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        });
        // A control character anywhere in the URL, such as a newline, refuses the whole URL even
        // when its scheme is allowed.
        bool bez_riadiacich = std::none_of(url.begin(), url.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
        if (platna && bez_riadiacich &&
            std::find(konfiguracia.schemy_url.begin(), konfiguracia.schemy_url.end(), schema) !=
                konfiguracia.schemy_url.end())
            return {};
    }
    return Chyba{"url " + std::string(url) + " not allowed"};
}

Json info_aplikacie(const KonfiguraciaAppky& konfiguracia) {
    Json j = Json::object();
    j["nazov"] = konfiguracia.nazov;
    j["verzia"] = konfiguracia.verzia;
    j["identifikator"] = konfiguracia.identifikator;
    return j;
}

Json udalost_presunu(FazaPresunu faza, const std::vector<std::string>& cesty, double x, double y) {
    // Indexed by the enum's value, so this order must follow FazaPresunu: vstup, nad, pustenie,
    // odchod.
    static constexpr const char* mena[] = {"enter", "over", "drop", "leave"};
    Json j = Json::object();
    j["type"] = mena[static_cast<int>(faza)];
    // Only enter and drop carry paths. Over carries only a position, and leave carries neither.
    if (faza == FazaPresunu::vstup || faza == FazaPresunu::pustenie) j["paths"] = cesty;
    if (faza != FazaPresunu::odchod) j["position"] = Json{{"x", x}, {"y", y}};
    return j;
}

std::vector<std::string> cesty_z_uri_zoznamu(std::string_view zoznam) {
    std::vector<std::string> cesty;
    size_t zaciatok = 0;
    // Using <= reads a last line that has no trailing newline. For "a\nb", the first line ends at
    // 1 and zaciatok becomes 2. The next find gives npos, so koniec is 3 and the line is "b".
    // zaciatok then becomes 4, which ends the loop. Empty input yields one empty line, which is
    // skipped.
    while (zaciatok <= zoznam.size()) {
        size_t koniec = zoznam.find('\n', zaciatok);
        if (koniec == std::string_view::npos) koniec = zoznam.size();
        std::string riadok(zoznam.substr(zaciatok, koniec - zaciatok));
        zaciatok = koniec + 1;
        while (!riadok.empty() && (riadok.back() == '\r' || riadok.back() == ' ')) riadok.pop_back();
        // Lines starting with '#' are comments in a uri-list.
        if (riadok.empty() || riadok[0] == '#') continue;
        // Read as every file address is; another machine's file, one that isn't a file
        // address at all, or one that names no path ("file://localhost") is no local path.
        if (auto cesta = cesta_z_adresy(riadok); cesta && cesta->ok() && !(*cesta)->empty())
            cesty.push_back(std::move(**cesta));
    }
    return cesty;
}

void vybav_volanie_shellu(HostitelShellu& hostitel, const KonfiguraciaAppky& konfiguracia, const std::string& meno,
                          const Json& argumenty, OdpovedShellu odpoved) {
    const auto& zoznam = konfiguracia.povolene_volania;
    // The list check comes first, so even a name handled below is refused unless it is configured.
    if (std::find(zoznam.begin(), zoznam.end(), meno) == zoznam.end()) {
        odpoved(Chyba{"shell call " + meno + " not allowed"});
        return;
    }
    if (meno == "app_info") return odpoved(info_aplikacie(konfiguracia));
    if (meno == "okno_stav") return odpoved(hostitel.stav_okna());
    if (meno == "okno_prepni_maximalizovanie") {
        hostitel.prepni_maximalizovanie();
        return odpoved(Json(nullptr));
    }
    if (meno == "dialog_otvor" || meno == "dialog_uloz") {
        auto m = citaj_moznosti_dialogu(argumenty);
        if (!m.ok()) return odpoved(m.chyba_hodnota());
        if (meno == "dialog_otvor")
            hostitel.dialog_otvor(m.hodnota(), std::move(odpoved));
        else
            hostitel.dialog_uloz(m.hodnota(), std::move(odpoved));
        return;
    }
    if (meno == "otvor_url") {
        // Arguments that are not an object are treated as having no url.
        auto it = argumenty.is_object() ? argumenty.find("url") : argumenty.end();
        if (it == argumenty.end() || !it->is_string()) return odpoved(Chyba{"otvor_url needs a url string"});
        std::string url = it->get<std::string>();
        // The scheme is checked before the host opens anything.
        auto over = over_url(konfiguracia, url);
        if (!over.ok()) return odpoved(over.chyba_hodnota());
        auto r = hostitel.otvor_url(url);
        if (!r.ok()) return odpoved(r.chyba_hodnota());
        return odpoved(Json(nullptr));
    }
    // A configured name with no branch above gets the same refusal as a name outside the list.
    odpoved(Chyba{"shell call " + meno + " not allowed"});
}

}  // namespace tarvenida::platforma
