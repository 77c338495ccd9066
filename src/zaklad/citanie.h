// Reading one typed value out of JSON, with the reason when the type is wrong. The command
// arguments and the stores read their values through it; records specialise it beside
// their definition or beside the commands that take them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/json.h"

namespace tarvenida {

// A value of the wrong type: the reason the JSON reader gives.
struct NespravnyTyp {
    std::string dovod;
};
std::string popis_hodnoty(const Json& j);
[[noreturn]] void nespravny_typ(const Json& j, std::string_view ocakavane);

// Reads one value of type T or throws NespravnyTyp.
template <class T>
struct CitacArgumentu;

template <>
struct CitacArgumentu<std::string> {
    static std::string citaj(const Json& j);
};
template <>
struct CitacArgumentu<bool> {
    static bool citaj(const Json& j);
};
template <>
struct CitacArgumentu<uint16_t> {
    static uint16_t citaj(const Json& j);
};
template <>
struct CitacArgumentu<uint32_t> {
    static uint32_t citaj(const Json& j);
};
template <>
struct CitacArgumentu<uint64_t> {
    static uint64_t citaj(const Json& j);
};
template <>
struct CitacArgumentu<std::vector<std::string>> {
    static std::vector<std::string> citaj(const Json& j);
};

}  // namespace tarvenida
