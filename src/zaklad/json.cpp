#include "zaklad/json.h"

#include <charconv>
#include <utility>
#include <vector>

#include "zaklad/text.h"

namespace tarvenida {

namespace {


// Bytes of this subtype are a result's JSON text (`ZapisovacJson`).
constexpr std::uint64_t PODTYP_TEXTU = 0x4a534f4e;  // "JSON"

// The compact text's length, close for plain content (escapes make it longer), so a big
// result is written into one buffer of its size instead of one that keeps doubling. Tells
// too whether the value holds a written text anywhere.
size_t odhad_dlzky(const Json& j, bool& ma_text) {
    switch (j.type()) {
    case Json::value_t::object: {
        size_t n = 2;
        for (const auto& [k, v] : j.items()) n += k.size() + 4 + odhad_dlzky(v, ma_text);
        return n;
    }
    case Json::value_t::array: {
        size_t n = 2;
        for (const auto& v : j) n += 1 + odhad_dlzky(v, ma_text);
        return n;
    }
    case Json::value_t::string: return ZapisovacJson::dlzka(std::string_view(j.get_ref<const std::string&>()));
    case Json::value_t::number_unsigned: return ZapisovacJson::dlzka(j.get<uint64_t>());
    case Json::value_t::number_integer: return ZapisovacJson::dlzka(j.get<int64_t>());
    case Json::value_t::boolean: return ZapisovacJson::dlzka(j.get<bool>());
    case Json::value_t::binary:
        if (const auto* t = hotovy_text(j)) {
            ma_text = true;
            return t->size();
        }
        return 24;
    default: return 24;
    }
}

void serializuj(const Json& j, std::string& von) {
    nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char, std::string>(von), ' ',
                                         Json::error_handler_t::replace);
    s.dump(j, false, false, 0);
}

// A string that the serializer writes as it stands between quotes: valid UTF-8 without a
// control character, a quote or a backslash. Anything else goes through the serializer itself,
// so both ways write the same text.
bool bez_uprav(std::string_view s) {
    bool ascii = true;
    for (const char z : s) {
        const auto c = static_cast<unsigned char>(z);
        if (c < 0x20 || c == '"' || c == '\\') return false;
        ascii &= c < 0x80;
    }
    return ascii || je_utf8(s);
}

// A string as `zapis` writes it, handed to `pridaj` piece by piece.
template <class Pridaj>
void pis_retazec(std::string_view s, Pridaj&& pridaj) {
    if (bez_uprav(s)) {
        pridaj(std::string_view("\""));
        pridaj(s);
        pridaj(std::string_view("\""));
        return;
    }
    std::string t;
    serializuj(Json(std::string(s)), t);
    pridaj(std::string_view(t));
}

void pridaj_retazec(std::string_view s, std::string& von) {
    pis_retazec(s, [&](std::string_view kus) { von.append(kus); });
}

// The serializer's compact form, with every written text put in as it stands.
void zapis_s_textami(const Json& j, std::string& von) {
    if (const auto* t = hotovy_text(j)) {
        von.append(reinterpret_cast<const char*>(t->data()), t->size());
        return;
    }
    if (j.is_object()) {
        von += '{';
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it != j.begin()) von += ',';
            pridaj_retazec(it.key(), von);
            von += ':';
            zapis_s_textami(it.value(), von);
        }
        von += '}';
    } else if (j.is_array()) {
        von += '[';
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it != j.begin()) von += ',';
            zapis_s_textami(*it, von);
        }
        von += ']';
    } else {
        serializuj(j, von);
    }
}

}  // namespace

void ZapisovacJson::retazec(std::string_view s) {
    pis_retazec(s, [this](std::string_view kus) { znaky(kus); });
}

size_t ZapisovacJson::dlzka(uint64_t v) {
    size_t n = 1;
    for (; v >= 10; v /= 10) ++n;
    return n;
}

size_t ZapisovacJson::dlzka(int64_t v) { return v < 0 ? 1 + dlzka(uint64_t(0) - uint64_t(v)) : dlzka(uint64_t(v)); }

void ZapisovacJson::hodnota(uint64_t v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    znaky(std::string_view(b, size_t(r.ptr - b)));
}

void ZapisovacJson::hodnota(int64_t v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    znaky(std::string_view(b, size_t(r.ptr - b)));
}

Json ZapisovacJson::hotovy() {
    text_.resize(std::exchange(dlzka_, 0));
    return Json::binary(std::exchange(text_, {}), PODTYP_TEXTU);
}

const std::vector<uint8_t>* hotovy_text(const Json& j) {
    if (!j.is_binary()) return nullptr;
    const auto& b = j.get_binary();
    return b.has_subtype() && b.subtype() == PODTYP_TEXTU ? &static_cast<const std::vector<uint8_t>&>(b) : nullptr;
}

std::string zapis(const Json& j) {
    if (const auto* t = hotovy_text(j)) return std::string(reinterpret_cast<const char*>(t->data()), t->size());
    bool ma_text = false;
    std::string text;
    text.reserve(odhad_dlzky(j, ma_text));
    if (ma_text) zapis_s_textami(j, text);
    else serializuj(j, text);
    return text;
}
std::string zapis(const JsonMapa& j) { return j.dump(-1, ' ', false, JsonMapa::error_handler_t::replace); }
std::string zapis_pekne(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string zapis_pekne(const JsonMapa& j) { return j.dump(2, ' ', false, JsonMapa::error_handler_t::replace); }

namespace {

// The reader's description without the library's "[json.exception.…] " tag.
std::string popis_chyby(const std::exception& e) {
    std::string_view t = e.what();
    if (t.starts_with("[json.exception.")) {
        if (auto k = t.find("] "); k != std::string_view::npos) t.remove_prefix(k + 2);
    }
    return std::string(t);
}

// Builds the value itself so that it sees every member name as it arrives. The lenient form
// (`prisny` false) lets a repeated member replace the earlier one and reads an integer too
// large for 64 bits as a floating-point number; both forms cap the nesting.
template <class J, bool prisny = true>
class PrisnyCitac : public nlohmann::json_sax<J> {
public:
    using cislo_i = typename J::number_integer_t;
    using cislo_u = typename J::number_unsigned_t;
    using cislo_f = typename J::number_float_t;
    using retazec = typename J::string_t;
    using binarne = typename J::binary_t;

    J vysledok;
    std::string chyba;

    bool null() override { return pridaj(J(nullptr)); }
    bool boolean(bool v) override { return pridaj(J(v)); }
    bool number_integer(cislo_i v) override { return pridaj(J(v)); }
    bool number_unsigned(cislo_u v) override { return pridaj(J(v)); }
    bool number_float(cislo_f v, const retazec& s) override {
        if (prisny && s.find_first_of(".eE") == retazec::npos) {
            chyba = "číslo " + s + " je mimo rozsahu";
            return false;
        }
        return pridaj(J(v));
    }
    bool string(retazec& v) override { return pridaj(J(std::move(v))); }
    bool binary(binarne&) override {
        chyba = "binárne dáta";
        return false;
    }
    bool start_object(std::size_t) override { return otvor(J::object()); }
    bool key(retazec& k) override {
        J& obj = *zasobnik_.back();
        if (prisny && obj.contains(k)) {
            chyba = "kľúč `" + k + "` je dvakrát";
            return false;
        }
        kluc_ = std::move(k);
        return true;
    }
    bool end_object() override {
        zasobnik_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return otvor(J::array()); }
    bool end_array() override {
        zasobnik_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        chyba = popis_chyby(ex);
        return false;
    }

private:
    static constexpr size_t kNajvacsiaHlbka = 127;
    std::vector<J*> zasobnik_;
    retazec kluc_;

    J* vloz(J&& v) {
        if (zasobnik_.empty()) {
            vysledok = std::move(v);
            return &vysledok;
        }
        J& rodic = *zasobnik_.back();
        if (rodic.is_array()) {
            rodic.push_back(std::move(v));
            return &rodic.back();
        }
        J& miesto = rodic[kluc_];
        miesto = std::move(v);
        return &miesto;
    }
    bool pridaj(J&& v) {
        vloz(std::move(v));
        return true;
    }
    bool otvor(J&& v) {
        // Copying or tearing down a value recurses once per level, so a hostile document
        // nested thousands deep would exhaust the stack; nothing the program reads nests deeply.
        if (zasobnik_.size() >= kNajvacsiaHlbka) {
            chyba = "príliš hlboké vnorenie";
            return false;
        }
        zasobnik_.push_back(vloz(std::move(v)));
        return true;
    }
};

template <class J, bool prisny = true>
Vysledok<J> citaj(std::string_view text) {
    PrisnyCitac<J, prisny> citac;
    bool ok = false;
    try {
        ok = J::sax_parse(text.begin(), text.end(), &citac, nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return Chyba{popis_chyby(e)};
    }
    if (!ok) return Chyba{citac.chyba.empty() ? std::string("neplatný JSON") : citac.chyba};
    return std::move(citac.vysledok);
}

}  // namespace

Vysledok<Json> citaj_prisne(std::string_view text) { return citaj<Json>(text); }
Vysledok<JsonMapa> citaj_prisne_mapa(std::string_view text) { return citaj<JsonMapa>(text); }

// Protocol lines come from outside: they get the same nesting cap as the stores.
Vysledok<JsonMapa> citaj_mapu(std::string_view text) { return citaj<JsonMapa, false>(text); }

namespace {

bool je_medzera(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t za_medzerami(std::string_view t, size_t i) {
    while (i < t.size() && je_medzera(t[i])) ++i;
    return i;
}

// Past the string that begins at `i` (its opening quote).
size_t za_retazcom(std::string_view t, size_t i) {
    for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
    return i + 1;
}

// Past the value that begins at `i`, in a document already read whole: by counting brackets,
// never by recursion.
size_t za_hodnotou(std::string_view t, size_t i) {
    size_t hlbka = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '"') {
            i = za_retazcom(t, i);
        } else if (c == '{' || c == '[') {
            ++hlbka;
            ++i;
        } else if (c == '}' || c == ']') {
            if (hlbka == 0) return i;
            ++i;
            if (--hlbka == 0) return i;
            continue;
        } else if (hlbka == 0 && (c == ',' || je_medzera(c))) {
            return i;
        } else {
            ++i;
        }
        if (hlbka == 0 && c == '"') return i;
    }
    return i;
}

}  // namespace

Vysledok<std::map<std::string, ClenObjektu>> citaj_objekt_s_textom(std::string_view text) {
    SKUS_DO(JsonMapa j, citaj_mapu(text));
    if (!j.is_object()) return Chyba{"nie je objekt"};
    // The reader above took the document whole, so its members are found by their brackets.
    std::map<std::string, ClenObjektu> cleny;
    // A byte order mark at the start is skipped by the reader too.
    size_t i = za_medzerami(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0) + 1;  // past "{"
    for (;;) {
        i = za_medzerami(text, i);
        if (i >= text.size() || text[i] == '}') break;
        const size_t k = za_retazcom(text, i);
        SKUS_DO(JsonMapa meno, citaj_mapu(text.substr(i, k - i)));
        i = za_medzerami(text, k) + 1;  // past ":"
        i = za_medzerami(text, i);
        const size_t koniec = za_hodnotou(text, i);
        cleny[meno.get<std::string>()].text = std::string(text.substr(i, koniec - i));
        i = za_medzerami(text, koniec);
        if (i < text.size() && text[i] == ',') ++i;
    }
    for (auto& [meno, clen] : cleny) clen.hodnota = std::move(j.at(meno));
    return cleny;
}

}  // namespace tarvenida
