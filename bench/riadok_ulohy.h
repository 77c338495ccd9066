// The line protocol of the long-lived bench programs: a job comes as one tab-separated line,
// and what goes back must stay one line.
#pragma once
#include <iostream>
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

// Answers every job line of standard input with one line, until the input ends.
template <class F>
void obsluhuj_ulohy(size_t poli, F&& vykonaj) {
    std::string riadok;
    while (std::getline(std::cin, riadok)) {
        auto p = rozdel(riadok);
        std::string odpoved = p.size() == poli ? vykonaj(p)
                                               : "chyba\texpected " + std::to_string(poli) + " tab-separated fields";
        std::cout << odpoved << std::endl;
    }
}

}  // namespace tarvenida::bench
