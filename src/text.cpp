#include "text.h"

#include <glib.h>

#include <memory>

namespace tarvenida {

std::string utf8_nahrad(std::string_view s) {
    if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return std::string(s);
    std::unique_ptr<gchar, decltype(&g_free)> v(g_utf8_make_valid(s.data(), gssize(s.size())), g_free);
    return v.get();
}

std::string male_pismena(std::string_view s) {
    std::string platny = utf8_nahrad(s);
    std::unique_ptr<gchar, decltype(&g_free)> v(g_utf8_strdown(platny.data(), gssize(platny.size())), g_free);
    return v.get();
}

}  // namespace tarvenida
