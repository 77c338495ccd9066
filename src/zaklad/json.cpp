#include "zaklad/json.h"

#include <vector>

namespace tarvenida {

namespace {

// Counts what a serialisation would write, writing nothing.
class PocitadloZnakov : public nlohmann::detail::output_adapter_protocol<char> {
public:
    void write_character(char) override { ++n; }
    void write_characters(const char*, std::size_t k) override { n += k; }
    std::size_t n = 0;
};

}  // namespace

std::string zapis(const Json& j) {
    // A large document (a listing of many entries) is measured first and written into a text
    // of exactly its size: grown by doubling, the text would briefly need half as much again
    // on top of the whole document.
    if (!j.is_structured() || j.size() < 1024) return j.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto pocitadlo = std::make_shared<PocitadloZnakov>();
    nlohmann::detail::serializer<Json>(pocitadlo, ' ', Json::error_handler_t::replace).dump(j, false, false, 0);
    std::string text;
    text.reserve(pocitadlo->n);
    nlohmann::detail::serializer<Json>(nlohmann::detail::output_adapter<char>(text), ' ', Json::error_handler_t::replace)
        .dump(j, false, false, 0);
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

}  // namespace tarvenida
