// JSON conventions of the program, and the one strict reader.
#pragma once
#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <string_view>

#include "zaklad/chyba.h"

namespace tarvenida {

// Records, command results and event payloads keep the order their members were written in.
using Json = nlohmann::ordered_json;
// Generic maps (MCP messages, bridge lines, servery.json, Narimo bodies) keep keys in byte order.
using JsonMapa = nlohmann::json;

// Compact, invalid UTF-8 replaced rather than thrown on.
std::string zapis(const Json& j);
std::string zapis(const JsonMapa& j);
// Pretty-printed with two-space indentation, for the stores.
std::string zapis_pekne(const Json& j);
std::string zapis_pekne(const JsonMapa& j);

// Strict reading: a document that repeats a member name in one object, holds an integer
// that fits neither i64 nor u64, nests more than 127 arrays and objects deep, or has anything
// after the value is refused.
Vysledok<Json> citaj_prisne(std::string_view text);
Vysledok<JsonMapa> citaj_prisne_mapa(std::string_view text);
// Lenient reading of protocol messages: of a repeated member the last one counts, and an
// integer too large for 64 bits becomes a floating-point number; anything after the value
// and nesting deeper than 127 are refused as by the strict reader.
Vysledok<JsonMapa> citaj_mapu(std::string_view text);

// One member of a JSON object: its value, and the value's own text as it stands in the
// document (what a store writes back unchanged when it can't take the value).
struct ClenObjektu {
    JsonMapa hodnota;
    std::string text;
};
// A JSON object read as `citaj_mapu` reads it (of a repeated member the last counts), each
// member with its value's text, by member name. An error for anything but one object.
Vysledok<std::map<std::string, ClenObjektu>> citaj_objekt_s_textom(std::string_view text);

}  // namespace tarvenida
