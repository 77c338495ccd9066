/*
 * Reads a `Prihlasenie` from JSON given either as an object with named members or as an array of
 * exactly six elements in member order. Each element goes through its own `CitacArgumentu` reader.
 * Shape faults are thrown as `NespravnyTyp`, and `Argumenty` reports these under the argument's
 * key.
 */
#include "prikazy/citace.h"

namespace tarvenida {

namespace {
template <class T>
T prvok(const Json& j) {
    return CitacArgumentu<T>::citaj(j);
}
// JSON null becomes "no value"; anything else must read as a string.
std::optional<std::string> volitelny_text(const Json& j) {
    if (j.is_null()) return std::nullopt;
    return prvok<std::string>(j);
}
}  // namespace

// In object form a missing optional member and a null one both give nullopt, while a missing
// required member throws with its name.
Prihlasenie CitacArgumentu<Prihlasenie>::citaj(const Json& j) {
    Prihlasenie p;
    if (j.is_object()) {
        auto povinny = [&](const char* meno) -> const Json& {
            auto it = j.find(meno);
            if (it == j.end()) throw NespravnyTyp{std::string("missing field `") + meno + "`"};
            return *it;
        };
        auto volitelny = [&](const char* meno) -> std::optional<std::string> {
            auto it = j.find(meno);
            return it == j.end() ? std::nullopt : volitelny_text(*it);
        };
        p.protokol = prvok<std::string>(povinny("protokol"));
        p.host = prvok<std::string>(povinny("host"));
        p.port = prvok<uint16_t>(povinny("port"));
        p.pouzivatel = prvok<std::string>(povinny("pouzivatel"));
        p.heslo = volitelny("heslo");
        p.profil_id = volitelny("profil_id");
        return p;
    }
    // The length checks come first so that too short and too long get different messages; with
    // exactly six elements, slots 4 and 5 may be null.
    if (j.is_array()) {
        if (j.size() < 6)
            throw NespravnyTyp{"invalid length " + std::to_string(j.size()) +
                               ", expected struct Prihlasenie with 6 elements"};
        if (j.size() > 6)
            throw NespravnyTyp{"invalid length " + std::to_string(j.size()) + ", expected fewer elements in array"};
        p.protokol = prvok<std::string>(j[0]);
        p.host = prvok<std::string>(j[1]);
        p.port = prvok<uint16_t>(j[2]);
        p.pouzivatel = prvok<std::string>(j[3]);
        p.heslo = volitelny_text(j[4]);
        p.profil_id = volitelny_text(j[5]);
        return p;
    }
    // Any other JSON kind, such as a string or a number, is handed to `nespravny_typ` with the
    // expected name.
    nespravny_typ(j, "struct Prihlasenie");
}

}  // namespace tarvenida
