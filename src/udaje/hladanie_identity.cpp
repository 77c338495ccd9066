/*
 * Looks through local places for the first non-folder whose metadata the caller's test accepts.
 * Folders are walked through prejdi_lokalny_priecinok, with one entry counter shared by all
 * places. Each place that is not seen whole is recorded together with the devices of the folders
 * left unread, so nepokryte can later tell whether a given device was fully searched.
 */
#include "udaje/hladanie_identity.h"

#include <cerrno>
#include <utility>

#include "udaje/lokal.h"
#include "zaklad/chyba.h"

namespace tarvenida {

// An empty device set counts as any device; the first matching place in recorded order is
// returned.
const NeprezreteMiesto* Hladanie::nepokryte(dev_t dev) const {
    for (const auto& n : neprezrete)
        if (n.zariadenia.empty() || n.zariadenia.count(dev)) return &n;
    return nullptr;
}

Hladanie hladaj_podla_identity(const std::vector<std::string>& miesta, size_t hranica,
                               const std::function<bool(const struct stat&)>& zhoda) {
    Hladanie h;
    const std::string privela = "viac ako " + std::to_string(hranica) + " položiek";
    size_t videne = 0;
    for (const auto& m : miesta) {
        struct stat st {};
        if (::lstat(m.c_str(), &st) != 0) {
            // Other lstat errors record the place with an empty device set.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            // It may lie on any device.
            h.neprezrete.push_back({m, chyba_os_cesty(m).text, {}});
            continue;
        }
        // A place that is not a folder is tested directly and does not count against hranica.
        if (!S_ISDIR(st.st_mode)) {
            if (zhoda(st)) {
                h.najdene = m;
                return h;
            }
            continue;
        }
        // Once the budget is spent, each later folder place is recorded on its own device without
        // being walked.
        if (videne > hranica) {
            h.neprezrete.push_back({m, privela, {st.st_dev}});
            continue;
        }
        // The folders entered and not yet left, the deepest last: where a walk is cut, these
        // are the ones whose rest was not read.
        std::vector<std::pair<std::string, dev_t>> otvorene;
        std::optional<std::string> najdene;
        auto prechod = prejdi_lokalny_priecinok(
            m,
            [&](const PolozkaPrechodu& p) -> Vysledok<bool> {
                // Drops open folders that do not contain this entry: with ["a", "a/b"] open, entry
                // "a/c" pops "a/b" and keeps "a".
                while (!otvorene.empty()) {
                    const std::string& o = otvorene.back().first;
                    if (p.rel.size() > o.size() && p.rel.starts_with(o) && p.rel[o.size()] == '/') break;
                    otvorene.pop_back();
                }
                if (++videne > hranica) return chyba(privela, DruhChyby::odmietnute);
                if (S_ISDIR(p.st.st_mode)) {
                    otvorene.emplace_back(p.rel, p.st.st_dev);
                    return true;
                }
                if (!zhoda(p.st)) return false;
                najdene = p.cesta;
                // A match is signalled as an error so the walk stops; najdene is checked before
                // the error is read, so a match is never reported as an unseen place.
                return chyba("", DruhChyby::ina);  // found: the rest is not needed
            },
            PrechodPriecinka::cely);
        if (najdene) {
            h.najdene = std::move(najdene);
            return h;
        }
        // Records the place's own device plus the devices of the folders still open when the walk
        // stopped.
        if (!prechod) {
            NeprezreteMiesto n{m, prechod.chyba(), {st.st_dev}};
            for (const auto& o : otvorene) n.zariadenia.insert(o.second);
            h.neprezrete.push_back(std::move(n));
        }
    }
    return h;
}

}  // namespace tarvenida
