// Errors travel as values: one message text, never a code. Where our own code knows what
// went wrong it also says so in `druh`, so that callers need not read the text to decide.
#pragma once
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarvenida {

enum class DruhChyby {
    // Nothing known beyond the text (a library's or a server's error, most of ours).
    neurceny,
    // The link to the server is gone (or could not be made again).
    strata_spojenia,
    // A lock refused the change.
    zamok,
    // The SSH server showed another key than the one remembered for it.
    zmeneny_kluc_servera,
    // The server (or the local system) understood the request and refused it: no right,
    // no room, not allowed there.
    odmietnute,
    // What the request names does not exist.
    nenajdene,
    // A transfer ended without its target holding exactly its source: fewer bytes came than
    // the server gave for the file, the server holds another size than was sent, the source
    // shrank, or the target was moved away. The link itself may be fine.
    neuplny_prenos,
    // Known, and none of the above: the link is fine and the text is not read for a kind
    // (an error that names a path, a reply the client could not make sense of).
    ina,
};

// The kind's name as the page receives it beside the text ("strata_spojenia", ...).
const char* nazov_druhu(DruhChyby d);

// Which lock refused a change: one on exactly that file, or one on a folder around it.
enum class DruhZamku { ziadny, subor, priecinok };
// "subor" or "priecinok" as the page receives it; nullptr for `ziadny`.
const char* nazov_zamku(DruhZamku z);

// The keys of an SSH server that showed another one than remembered: both fingerprints and
// the message to show the user (the error's text holds them too, for those that read text).
struct ZmenenyKluc {
    std::string ulozeny;
    std::string ponuknuty;
    std::string sprava;
};

struct Chyba {
    std::string text;
    DruhChyby druh = DruhChyby::neurceny;
    // The server's own numeric answer where it gave one (an FTP reply code, an SFTP status);
    // 0 when there is none.
    int kod = 0;
    // Set only on a lock's refusal (`druh` zamok).
    DruhZamku zamok = DruhZamku::ziadny;
    // Set only on a changed server key (`druh` zmeneny_kluc_servera).
    std::optional<ZmenenyKluc> kluc = std::nullopt;
};

inline Chyba chyba(std::string text, DruhChyby druh = DruhChyby::neurceny, int kod = 0) {
    return Chyba{std::move(text), druh, kod};
}

// "{} (os error {})": the system's description, then the number. The lost-connection
// phrases match on this form, so every system error is written through here.
std::string os_chyba(int cislo);
inline std::string os_chyba() { return os_chyba(errno); }
// The kind of an error, settled: one without a kind is read from its own text (a library's
// or a server's, holding no path) as a lost link or as `ina`.
DruhChyby urceny_druh(const Chyba& c);
// "{}: {}" for an error about one path: its kind (settled first, so a path never decides
// what an error is), the server's code and the values beside them stay, and the result
// always names its kind. Our own texts come in as `chyba(text, druh)`: there is no overload
// that takes a bare text.
Chyba chyba_cesty(const std::string& cesta, const Chyba& c);
// A system error about a local path: "{}: {} (os error {})", its kind from the number (a
// local file's error is never a lost link).
DruhChyby druh_os_chyby(int cislo);
Chyba chyba_os_cesty(const std::string& cesta, int cislo = errno);

// The words of a lost link in a library's or a server's own text (case ignored). Only for
// texts without a kind and without a path (`urceny_druh`); `je_vypadok` (spojenia/spojenie.h)
// is the test callers use.
bool text_vypadku(std::string_view text);
// A rename or move whose new path is taken: nothing is ever replaced that way.
inline Chyba chyba_uz_existuje(const std::string& cesta) {
    return chyba("„" + cesta + "“ už existuje — neprepíšem ho; zvoľ iný názov alebo ho najprv zmaž",
                 DruhChyby::odmietnute);
}

template <class T>
class [[nodiscard]] Vysledok {
public:
    Vysledok(T hodnota) : v_(std::in_place_index<0>, std::move(hodnota)) {}
    Vysledok(Chyba c) : v_(std::in_place_index<1>, std::move(c)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& hodnota() & { return std::get<0>(v_); }
    const T& hodnota() const& { return std::get<0>(v_); }
    T&& hodnota() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const std::string& chyba() const { return std::get<1>(v_).text; }
    Chyba chyba_hodnota() const { return std::get<1>(v_); }

private:
    std::variant<T, Chyba> v_;
};

template <>
class [[nodiscard]] Vysledok<void> {
public:
    Vysledok() = default;
    Vysledok(Chyba c) : ok_(false), chyba_(std::move(c)) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& chyba() const { return chyba_.text; }
    Chyba chyba_hodnota() const { return chyba_; }

private:
    bool ok_ = true;
    Chyba chyba_;
};

// Propagate a failed Vysledok from the enclosing function.
#define SKUS(vyraz)                                            \
    do {                                                       \
        auto&& skus_v_ = (vyraz);                              \
        if (!skus_v_.ok()) return skus_v_.chyba_hodnota();     \
    } while (0)

// The same, binding the value on success: `SKUS_DO(auto v, velkost(...));` declares `v`.
#define SKUS_SPOJ_(a, b) a##b
#define SKUS_MENO_(riadok) SKUS_SPOJ_(skus_do_, riadok)
#define SKUS_DO(deklaracia, vyraz)                                                      \
    auto SKUS_MENO_(__LINE__) = (vyraz);                                                \
    if (!SKUS_MENO_(__LINE__).ok()) return SKUS_MENO_(__LINE__).chyba_hodnota();        \
    deklaracia = std::move(SKUS_MENO_(__LINE__)).hodnota()

}  // namespace tarvenida
