/*
 * Chooses where the bridge socket lives and where its JSON file sits in the data folder.
 * Candidates depend on whether the process runs sandboxed, and the first one within 103 bytes
 * wins.
 */
#include "most.h"

#include <cstdlib>
#include <vector>

#include "profily.h"

namespace tarvenida {

bool je_sandbox() { return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr; }

std::pair<std::filesystem::path, std::filesystem::path> cesty_mostu() {
    const std::filesystem::path data = datovy_priecinok();
    const std::filesystem::path domov = domovsky_priecinok();
    const std::filesystem::path kesky = domov / "Library" / "Caches";
    std::vector<std::filesystem::path> kandidati;
    // Outside the sandbox the data folder is tried first; inside it, the caches folder comes first
    // and the home folder is the fallback.
    if (!je_sandbox()) {
        kandidati = {data / "claude.sock", kesky / "t" / "c.sock"};
    } else {
        kandidati = {kesky / "t" / "c.sock", domov / "t" / "c.sock"};
    }
    // The first candidate short enough for a Unix socket address; else the shortest.
    const std::filesystem::path* najkratsi = &kandidati.front();
    for (const auto& k : kandidati) {
        if (k.native().size() <= 103) return {k, data / "claude-most.json"};
        // Strictly shorter only, so on a tie the earlier candidate stays the fallback.
        if (k.native().size() < najkratsi->native().size()) najkratsi = &k;
    }
    return {*najkratsi, data / "claude-most.json"};
}

}  // namespace tarvenida
