#include "zaklad/porovnanie.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "zaklad/text.h"

namespace tarvenida {

std::optional<std::u32string> tvar_na_porovnanie(std::string_view s, bool bez_velkosti) {
    const std::string platny = utf8_nahrad(s);
    UErrorCode e = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(e);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(e);
    if (U_FAILURE(e)) return std::nullopt;
    // Decomposed first: folding a precomposed character and its decomposed spelling then gives
    // the same sequence, which composition brings back to one form.
    icu::UnicodeString t = nfd->normalize(icu::UnicodeString::fromUTF8(platny), e);
    if (U_FAILURE(e)) return std::nullopt;
    if (bez_velkosti) t.foldCase(U_FOLD_CASE_DEFAULT);
    t = nfc->normalize(t, e);
    if (U_FAILURE(e) || t.isBogus()) return std::nullopt;
    std::u32string v;
    v.reserve(size_t(t.length()));
    for (int32_t i = 0; i < t.length(); i = t.moveIndex32(i, 1)) v.push_back(char32_t(t.char32At(i)));
    return v;
}

}  // namespace tarvenida
