// The line protocol of the long-lived bench programs: a job comes as one tab-separated line,
// and what goes back must stay one line.
#pragma once
#include <string>
#include <vector>

namespace tarvenida::bench {

inline std::vector<std::string> rozdel(const std::string& riadok) {
    std::vector<std::string> polia;
    size_t z = 0;
    for (;;) {
        size_t k = riadok.find('\t', z);
        polia.push_back(riadok.substr(z, k - z));
        if (k == std::string::npos) return polia;
        z = k + 1;
    }
}

inline std::string jeden_riadok(std::string t) {
    for (char& c : t)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return t;
}

}  // namespace tarvenida::bench
