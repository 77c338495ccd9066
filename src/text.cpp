/*
 * UTF-8 text helpers built on glib. Each helper first runs its input through utf8_nahrad, so the
 * glib calls after it only ever receive valid UTF-8. They then lower-case the text or trim Unicode
 * white space at both ends.
 */
#include "text.h"

#include <glib.h>

#include <memory>

namespace tarvenida {

std::string utf8_nahrad(std::string_view s) {
    // Valid input is copied as it is; the buffer from g_utf8_make_valid is released by g_free
    // through the unique_ptr once it has been copied into the returned string.
    if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return std::string(s);
    std::unique_ptr<gchar, decltype(&g_free)> v(g_utf8_make_valid(s.data(), gssize(s.size())), g_free);
    return v.get();
}

std::string male_pismena(std::string_view s) {
    std::string platny = utf8_nahrad(s);
    std::unique_ptr<gchar, decltype(&g_free)> v(g_utf8_strdown(platny.data(), gssize(platny.size())), g_free);
    return v.get();
}

std::string orez_medzery(std::string_view s) {
    std::string t = utf8_nahrad(s);
    const char* zaciatok = t.data();
    const char* koniec = t.data() + t.size();
    while (zaciatok < koniec && g_unichar_isspace(g_utf8_get_char(zaciatok))) zaciatok = g_utf8_next_char(zaciatok);
    while (koniec > zaciatok) {
        // Steps back one whole character, not one byte; a null result means no character start
        // lies between zaciatok and koniec, which ends the trim.
        const char* pred = g_utf8_find_prev_char(zaciatok, koniec);
        if (!pred || !g_unichar_isspace(g_utf8_get_char(pred))) break;
        koniec = pred;
    }
    return std::string(zaciatok, koniec);
}

}  // namespace tarvenida
