// Small helpers shared by the tests.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace tarvenida::test {

// A fresh folder under /tmp, removed with everything in it at the end of scope.
class DocasnyPriecinok {
public:
    DocasnyPriecinok();
    ~DocasnyPriecinok();
    DocasnyPriecinok(const DocasnyPriecinok&) = delete;
    DocasnyPriecinok& operator=(const DocasnyPriecinok&) = delete;
    const std::filesystem::path& cesta() const { return cesta_; }

private:
    std::filesystem::path cesta_;
};

// Sets an environment variable for the scope and restores the old value after.
class Premenna {
public:
    Premenna(std::string meno, const char* hodnota);
    ~Premenna();

private:
    std::string meno_;
    bool mala_ = false;
    std::string stara_;
};

struct Proces {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
// Runs a program with arguments, feeding `vstup` on standard input; waits at most `sekundy`.
Proces spusti_proces(const std::vector<std::string>& argv, const std::string& vstup = {}, int sekundy = 30);

std::string citaj_subor(const std::filesystem::path& p);
void zapis_subor(const std::filesystem::path& p, const std::string& obsah);
// The value of an environment variable the test script sets for the real test servers.
std::string premenna_prostredia(const char* meno);

}  // namespace tarvenida::test
