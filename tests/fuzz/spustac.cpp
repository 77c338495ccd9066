// Replays a fuzz target's seed files and a bounded stream of pseudo-random inputs
// derived from them, for builds without libFuzzer. Exits non-zero only by crashing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    // Each entry of the directory named first is read whole, as raw bytes, into one seed.
    if (argc > 1 && std::filesystem::is_directory(argv[1])) {
        for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
            std::ifstream in(e.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // An empty seed keeps the list non-empty, so the modulo that picks a seed below never divides
    // by zero.
    if (seeds.empty()) seeds.emplace_back("");
    for (const auto& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());

    // A fixed seed replays the same mutated inputs on every run, so a crash repeats.
    std::mt19937 rng(12345);
    // The second argument is the number of mutated inputs; atoi gives 0 for text that is not a
    // number, which runs none.
    const int kolo = argc > 2 ? std::atoi(argv[2]) : 20000;
    for (int i = 0; i < kolo; ++i) {
        std::string v = seeds[rng() % seeds.size()];
        // Each input gets one to eight edits: overwrite a byte, insert a byte, erase up to eight
        // bytes, or append a copy of up to 64 of its own bytes while under 64 KiB.
        int zmien = 1 + rng() % 8;
        for (int k = 0; k < zmien; ++k) {
            switch (rng() % 4) {
            case 0: if (!v.empty()) v[rng() % v.size()] = char(rng()); break;
            case 1: v.insert(v.begin() + (v.empty() ? 0 : rng() % v.size()), char(rng())); break;
            case 2: if (!v.empty()) v.erase(rng() % v.size(), 1 + rng() % 8); break;
            case 3: if (!v.empty() && v.size() < 65536) { size_t a = rng() % v.size(); v += v.substr(a, 1 + rng() % 64); } break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(v.data()), v.size());
    }
    std::printf("%zu seeds, %d mutated inputs: ok\n", seeds.size(), kolo);
    return 0;
}
