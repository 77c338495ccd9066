/*
 * Reads typed values out of JSON and throws NespravnyTyp with a reason of the form "invalid type:
 * <what was found>, expected <what was wanted>". `popis_hodnoty` describes the value found. The
 * unsigned readers share one template that checks the range, and the list reader reuses the string
 * reader for each element.
 */
#include "zaklad/citanie.h"

#include <limits>

namespace tarvenida {

std::string popis_hodnoty(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    // The string is shown quoted and escaped through `zapis`, the same way it would be written.
    case Json::value_t::string: return "string " + zapis(j);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

void nespravny_typ(const Json& j, std::string_view ocakavane) {
    throw NespravnyTyp{"invalid type: " + popis_hodnoty(j) + ", expected " + std::string(ocakavane)};
}

std::string CitacArgumentu<std::string>::citaj(const Json& j) {
    if (!j.is_string()) nespravny_typ(j, "a string");
    return j.get<std::string>();
}

bool CitacArgumentu<bool>::citaj(const Json& j) {
    if (!j.is_boolean()) nespravny_typ(j, "a boolean");
    return j.get<bool>();
}

namespace {
template <class T>
T citaj_bez_znamienka(const Json& j, const char* meno) {
    // For u16, 70000 passes the sign test, but 70000 > 65535 gives "invalid value: integer
    // `70000`, expected u16". Then -1 takes the negative branch with the same message, and "5" as
    // a string gives "invalid type: string "5", expected u16".
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<int64_t>() >= 0)) {
        uint64_t v = j.get<uint64_t>();
        if (v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
        throw NespravnyTyp{"invalid value: integer `" + j.dump() + "`, expected " + meno};
    }
    if (j.is_number_integer())  // negative
        throw NespravnyTyp{"invalid value: integer `" + j.dump() + "`, expected " + meno};
    nespravny_typ(j, meno);
}
}  // namespace

uint16_t CitacArgumentu<uint16_t>::citaj(const Json& j) { return citaj_bez_znamienka<uint16_t>(j, "u16"); }
uint32_t CitacArgumentu<uint32_t>::citaj(const Json& j) { return citaj_bez_znamienka<uint32_t>(j, "u32"); }
uint64_t CitacArgumentu<uint64_t>::citaj(const Json& j) { return citaj_bez_znamienka<uint64_t>(j, "u64"); }

std::vector<std::string> CitacArgumentu<std::vector<std::string>>::citaj(const Json& j) {
    if (!j.is_array()) nespravny_typ(j, "a sequence");
    std::vector<std::string> v;
    v.reserve(j.size());
    // Each element must be a string. The first one that is not throws, and its message does not
    // say at which position it stood.
    for (const auto& prvok : j) v.push_back(CitacArgumentu<std::string>::citaj(prvok));
    return v;
}

}  // namespace tarvenida
