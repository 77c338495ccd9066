// JSON conventions of the program, and the one strict reader.
#pragma once
#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// A result written as JSON text from the start, so that a big one (a folder's listing) goes to
// the page without a tree of its members ever being built and torn down. The text is held in
// a Json value of a kind no reader makes (bytes), so it travels wherever a result does; `zapis`
// puts it in as it stands, wherever the value sits. What must look inside reads it back
// (`citaj_prisne`). Strings are escaped exactly as `zapis` escapes them.
class ZapisovacJson {
public:
    explicit ZapisovacJson(size_t odhad = 0) { text_.resize(odhad); }
    // As they stand: brackets, commas, a member's name with its quotes and colon.
    void znaky(std::string_view s) {
        if (text_.size() - dlzka_ < s.size()) text_.resize(std::max(text_.size() * 2, dlzka_ + s.size()));
        std::memcpy(text_.data() + dlzka_, s.data(), s.size());
        dlzka_ += s.size();
    }
    void retazec(std::string_view s);
    void hodnota(std::string_view s) { retazec(s); }
    void hodnota(bool v) { znaky(v ? std::string_view("true") : std::string_view("false")); }
    void hodnota(uint64_t v);
    void hodnota(int64_t v);
    // The text as a value; the writer is empty afterwards.
    Json hotovy();
    // The length `hodnota` writes for a value that needs no escape: what a writer's room and
    // `zapis`'s buffer are sized by.
    static size_t dlzka(std::string_view s) { return s.size() + 2; }
    static size_t dlzka(bool v) { return v ? 4 : 5; }
    static size_t dlzka(uint64_t v);
    static size_t dlzka(int64_t v);

private:
    std::vector<uint8_t> text_;  // written up to dlzka_
    size_t dlzka_ = 0;
};
// The text of a value ZapisovacJson made; nullptr for any other value.
const std::vector<uint8_t>* hotovy_text(const Json& j);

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
