// The dispatcher's types: a command's arguments, its body, and the table of bodies. Each
// subject's command table lives in this folder (tabulky.h); the application builds the one
// table from them and dispatches calls into it.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/citanie.h"
#include "zaklad/json.h"
#include "zaklad/text.h"

namespace tarvenida {

struct ChybaArgumentu {
    std::string dovod;  // filled into "invalid args `{}` for command `{}`: {}" by the dispatcher
};

// Path arguments (`cesta`, `stara`, `nova`, `ciel`, `zdroje`, `cesty`, `lokalna`,
// `vzdialena`) holding a NUL byte are refused for every command before its body runs: the
// lock check would see the whole text while the system call or the server stops at the NUL.
inline constexpr std::string_view kCestaSNul = CESTA_S_NUL;
bool je_kluc_cesty(std::string_view kluc);
void over_cestu(const char* kluc, const std::string& hodnota);
void over_cestu(const char* kluc, const std::vector<std::string>& hodnoty);

class Argumenty {
public:
    Argumenty(std::string prikaz, Json obj) : prikaz_(std::move(prikaz)), obj_(std::move(obj)) {}

    template <class T>
    T povinny(const char* kluc) {
        const Json* v = najdi(kluc);
        if (!v) throw zlyhanie(kluc, "command " + prikaz_ + " missing required key " + kluc);
        return citaj<T>(kluc, *v);
    }
    template <class T>
    std::optional<T> volitelny(const char* kluc) {
        const Json* v = najdi(kluc);
        if (!v || v->is_null()) return std::nullopt;
        return citaj<T>(kluc, *v);
    }
    const std::string& prikaz() const { return prikaz_; }

private:
    std::string prikaz_;
    Json obj_;

    const Json* najdi(const char* kluc) const;
    ChybaArgumentu zlyhanie(const char* kluc, const std::string& dovod) const;
    template <class T>
    T citaj(const char* kluc, const Json& v) {
        T hodnota = [&] {
            try {
                return CitacArgumentu<T>::citaj(v);
            } catch (const NespravnyTyp& e) {
                throw zlyhanie(kluc, e.dovod);
            } catch (const Json::exception& e) {
                throw zlyhanie(kluc, e.what());
            }
        }();
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>)
            over_cestu(kluc, hodnota);
        return hodnota;
    }
};

using Odpovedac = std::function<void(Vysledok<Json>)>;
using TeloPrikazu = std::function<Vysledok<Json>(Argumenty&)>;

// Where a command's body runs: `hned` on the thread that delivers the call, before the
// delivery returns, one at a time with the other `hned` bodies; `uloha` as a task of its own;
// `klucenka` as a task, one at a time with the other `klucenka` bodies (they read, change and
// write the same keychain items and stores, as the `hned` ones once did on the main thread).
enum class Beh { hned, uloha, klucenka };
class TabulkaPrikazov {
public:
    // Only the 47 names of the command interface may get a body.
    void pridaj(std::string_view meno, TeloPrikazu telo);
    struct Prikaz {
        Beh beh;
        TeloPrikazu telo;
    };
    const Prikaz* najdi(std::string_view meno) const;

private:
    std::map<std::string, Prikaz, std::less<>> prikazy_;
};

// `null` for a success without a value, else the error.
inline Vysledok<Json> null_alebo_chyba(const Vysledok<void>& r) {
    SKUS(r);
    return Json(nullptr);
}

}  // namespace tarvenida
