#include "protokoly/ftp/ftp_zoznam.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "zaklad/text.h"

namespace tarvenida {
namespace {

// ---- A tiny matcher for the two line patterns ----
//
// The UNIX and DOS line forms are regular expressions with greedy quantifiers whose first
// match (in the usual leftmost, greedy-first order) decides the fields. Matching them by hand
// keeps parsing fast; failed (node, position) pairs are remembered, so even hostile lines
// are matched in time linear in their length.

struct Trieda {
    std::array<bool, 256> b{};
};

Trieda trieda(const char* znaky) {
    Trieda t;
    for (const char* z = znaky; *z; ++z) t.b[uint8_t(*z)] = true;
    return t;
}
Trieda okrem(const char* znaky) {
    Trieda t;
    t.b.fill(true);
    for (const char* z = znaky; *z; ++z) t.b[uint8_t(*z)] = false;
    return t;
}

const Trieda T_MEDZERA = trieda(" \t\n\v\f\r");  // \s
const Trieda T_CISLICA = trieda("0123456789");   // \d
const Trieda T_NIE_MEDZERA = okrem(" ");          // [^ ]
const Trieda T_BODKA = okrem("\n");               // .
const Trieda T_TYP = trieda("-ldpscb");
const Trieda T_PRAVA = trieda("-rwxsStT");
const Trieda T_CISLO_CIARKA = trieda("0123456789,");
const Trieda T_AP = trieda("AP");
const Trieda T_M = trieda("M");
const Trieda T_POMLCKA = trieda("-");
const Trieda T_DVOJBODKA = trieda(":");
const Trieda T_MENSI = trieda("<");
const Trieda T_D = trieda("D");
const Trieda T_I = trieda("I");
const Trieda T_R = trieda("R");
const Trieda T_VACSI = trieda(">");

constexpr int NEKONECNO = std::numeric_limits<int>::max();

enum class Druh : uint8_t { Trieda, Zaciatok, Koniec, Alt, Skok, Hotovo };

struct Uzol {
    Druh druh;
    const Trieda* t = nullptr;
    int min = 0, max = 0;
    int cislo = 0;  // capture group for Zaciatok/Koniec, jump target for Alt (second branch) and Skok
};

constexpr Uzol T(const Trieda& t, int min, int max) { return {Druh::Trieda, &t, min, max, 0}; }
constexpr Uzol ZAC(int k) { return {Druh::Zaciatok, nullptr, 0, 0, k}; }
constexpr Uzol KON(int k) { return {Druh::Koniec, nullptr, 0, 0, k}; }
constexpr Uzol ALT(int druha) { return {Druh::Alt, nullptr, 0, 0, druha}; }
constexpr Uzol SKOK(int kam) { return {Druh::Skok, nullptr, 0, 0, kam}; }
constexpr Uzol HOTOVO() { return {Druh::Hotovo, nullptr, 0, 0, 0}; }

// ^([\-ldpscb])([\-rwxsStT]{9})\s+(\d+)\s+([^ ]+)\s+([^ ]+)\s+(\d+)\s+
//  ([^ ]+\s+\d{1,2}\s+(?:\d{1,2}:\d{1,2}|\d{4}))\s(.+)$
// Groups kept: 0 size, 1 date, 2 name (type and rights sit at fixed places).
const Uzol VZOR_UNIX[] = {
    T(T_TYP, 1, 1),            // 0
    T(T_PRAVA, 9, 9),          // 1
    T(T_MEDZERA, 1, NEKONECNO),     // 2
    T(T_CISLICA, 1, NEKONECNO),     // 3 link count
    T(T_MEDZERA, 1, NEKONECNO),     // 4
    T(T_NIE_MEDZERA, 1, NEKONECNO), // 5 owner
    T(T_MEDZERA, 1, NEKONECNO),     // 6
    T(T_NIE_MEDZERA, 1, NEKONECNO), // 7 group
    T(T_MEDZERA, 1, NEKONECNO),     // 8
    ZAC(0),                    // 9
    T(T_CISLICA, 1, NEKONECNO),     // 10 size
    KON(0),                    // 11
    T(T_MEDZERA, 1, NEKONECNO),     // 12
    ZAC(1),                    // 13
    T(T_NIE_MEDZERA, 1, NEKONECNO), // 14 month
    T(T_MEDZERA, 1, NEKONECNO),     // 15
    T(T_CISLICA, 1, 2),        // 16 day
    T(T_MEDZERA, 1, NEKONECNO),     // 17
    ALT(23),                   // 18
    T(T_CISLICA, 1, 2),        // 19
    T(T_DVOJBODKA, 1, 1),      // 20
    T(T_CISLICA, 1, 2),        // 21
    SKOK(24),                  // 22
    T(T_CISLICA, 4, 4),        // 23 year
    KON(1),                    // 24
    T(T_MEDZERA, 1, 1),        // 25 the one blank that ends the date: the rest is the name
    ZAC(2),                    // 26
    T(T_BODKA, 1, NEKONECNO),       // 27 name
    KON(2),                    // 28
    HOTOVO(),                  // 29
};

// ^(\d{2}\-\d{2}\-\d{2}\s+\d{2}:\d{2}\s*[AP]M)\s+(<DIR>)?([\d,]*)\s+(.+)$
// Groups kept: 0 date, 1 size, 2 name; "<DIR>" is seen as the five bytes before the size.
const Uzol VZOR_DOS[] = {
    ZAC(0),                 // 0
    T(T_CISLICA, 2, 2),     // 1
    T(T_POMLCKA, 1, 1),     // 2
    T(T_CISLICA, 2, 2),     // 3
    T(T_POMLCKA, 1, 1),     // 4
    T(T_CISLICA, 2, 2),     // 5
    T(T_MEDZERA, 1, NEKONECNO),  // 6
    T(T_CISLICA, 2, 2),     // 7
    T(T_DVOJBODKA, 1, 1),   // 8
    T(T_CISLICA, 2, 2),     // 9
    T(T_MEDZERA, 0, NEKONECNO),  // 10
    T(T_AP, 1, 1),          // 11
    T(T_M, 1, 1),           // 12
    KON(0),                 // 13
    T(T_MEDZERA, 1, NEKONECNO),  // 14
    ALT(21),                // 15 (<DIR>)? tried with the group first
    T(T_MENSI, 1, 1),       // 16
    T(T_D, 1, 1),           // 17
    T(T_I, 1, 1),           // 18
    T(T_R, 1, 1),           // 19
    T(T_VACSI, 1, 1),       // 20
    ZAC(1),                 // 21
    T(T_CISLO_CIARKA, 0, NEKONECNO),  // 22
    KON(1),                 // 23
    T(T_MEDZERA, 1, NEKONECNO),  // 24
    ZAC(2),                 // 25
    T(T_BODKA, 1, NEKONECNO),    // 26
    KON(2),                 // 27
    HOTOVO(),               // 28
};

// For each node, whether its greedy repetition never needs to give back characters: the next
// node that consumes anything needs at least one character of a class that shares none with
// this node's (or is the end of the line). Giving back a character then can only put one of
// this node's characters in front of the next node, which fails at once, so the longest run
// is the only one worth trying.
template <size_t N>
std::array<bool, N> bez_navratu(const Uzol (&vzor)[N]) {
    std::array<bool, N> v{};
    for (size_t i = 0; i < N; ++i) {
        if (vzor[i].druh != Druh::Trieda) continue;
        size_t j = i + 1;
        while (j < N && (vzor[j].druh == Druh::Zaciatok || vzor[j].druh == Druh::Koniec)) ++j;
        if (j == N) continue;
        if (vzor[j].druh == Druh::Hotovo) {
            v[i] = true;
        } else if (vzor[j].druh == Druh::Trieda && vzor[j].min >= 1) {
            bool spolocny = false;
            for (size_t c = 0; c < 256; ++c) spolocny |= vzor[i].t->b[c] && vzor[j].t->b[c];
            v[i] = !spolocny;
        }
    }
    return v;
}
const auto BEZ_NAVRATU_UNIX = bez_navratu(VZOR_UNIX);
const auto BEZ_NAVRATU_DOS = bez_navratu(VZOR_DOS);

struct Zhoda {
    std::array<size_t, 6> sk{};
    std::string_view skupina(const std::string_view s, int k) const { return s.substr(sk[2 * k], sk[2 * k + 1] - sk[2 * k]); }
};

class Stroj {
public:
    Stroj(const Uzol* uzly, const bool* bez_navratu, size_t pocet, std::string_view s)
        : u_(uzly), bez_navratu_(bez_navratu), pocet_(pocet), s_(s) {
        thread_local std::vector<uint32_t> pamat;
        thread_local uint32_t generacia = 0;
        size_t treba = pocet_ * (s_.size() + 1);
        if (pamat.size() < treba) pamat.assign(treba, 0);
        if (++generacia == 0) {  // wrapped: old stamps could collide
            std::fill(pamat.begin(), pamat.end(), 0);
            generacia = 1;
        }
        pamat_ = pamat.data();
        gen_ = generacia;
    }

    bool zhoduj(Zhoda& z) {
        z_ = &z;
        return m(0, 0);
    }

private:
    bool zlyhalo(int i, size_t p) const { return pamat_[size_t(i) * (s_.size() + 1) + p] == gen_; }
    void zapamataj(int i, size_t p) { pamat_[size_t(i) * (s_.size() + 1) + p] = gen_; }

    // Greedy, first-match order; recursion depth is bounded by the number of nodes.
    bool m(int i, size_t p) {
        for (;;) {
            const Uzol& x = u_[i];
            switch (x.druh) {
            case Druh::Zaciatok: z_->sk[2 * x.cislo] = p; ++i; continue;
            case Druh::Koniec: z_->sk[2 * x.cislo + 1] = p; ++i; continue;
            case Druh::Skok: i = x.cislo; continue;
            case Druh::Hotovo: return p == s_.size();
            case Druh::Alt:
                if (zlyhalo(i, p)) return false;
                if (m(i + 1, p) || m(x.cislo, p)) return true;
                zapamataj(i, p);
                return false;
            case Druh::Trieda: {
                size_t r = 0;
                const size_t max = size_t(x.max);
                while (r < max && p + r < s_.size() && x.t->b[uint8_t(s_[p + r])]) ++r;
                if (r < size_t(x.min)) return false;
                if (r == size_t(x.min) || bez_navratu_[i]) {
                    p += r;
                    ++i;
                    continue;
                }
                if (zlyhalo(i, p)) return false;
                for (size_t k = r + 1; k-- > size_t(x.min);)
                    if (m(i + 1, p + k)) return true;
                zapamataj(i, p);
                return false;
            }
            }
        }
    }

    const Uzol* u_;
    const bool* bez_navratu_;
    size_t pocet_;
    std::string_view s_;
    uint32_t* pamat_ = nullptr;
    uint32_t gen_ = 0;
    Zhoda* z_ = nullptr;
};

template <size_t N>
bool zhoduj(const Uzol (&vzor)[N], const std::array<bool, N>& bez_navratu, std::string_view s, Zhoda& z) {
    return Stroj(vzor, bez_navratu.data(), N, s).zhoduj(z);
}

// ---- Numbers and dates ----

bool je_medzera(char c) { return T_MEDZERA.b[uint8_t(c)]; }
bool je_cislica(char c) { return c >= '0' && c <= '9'; }

// A decimal u64; `plus` allows one leading "+".
std::optional<uint64_t> cislo_u64(std::string_view s, bool plus) {
    if (plus && !s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!je_cislica(c)) return std::nullopt;
        unsigned d = unsigned(c - '0');
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Reads exactly `n` digits at `p`.
bool cifry(std::string_view s, size_t& p, size_t n, int& v) {
    if (p + n > s.size()) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!je_cislica(s[p + i])) return false;
        v = v * 10 + (s[p + i] - '0');
    }
    p += n;
    return true;
}
// Reads one or two digits at `p`.
bool cifry_1_2(std::string_view s, size_t& p, int& v) {
    if (p >= s.size() || !je_cislica(s[p])) return false;
    v = s[p++] - '0';
    if (p < s.size() && je_cislica(s[p])) v = v * 10 + (s[p++] - '0');
    return true;
}
void preskoc_medzery(std::string_view s, size_t& p) {
    while (p < s.size() && je_medzera(s[p])) ++p;
}

bool priestupny(int64_t r) { return (r % 4 == 0 && r % 100 != 0) || r % 400 == 0; }
int dni_mesiaca(int64_t r, int m) {
    static const int dni[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && priestupny(r) ? 29 : dni[m - 1];
}
// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t dni_od_1970(int64_t r, int m, int d) {
    r -= m <= 2;
    const int64_t era = (r >= 0 ? r : r - 399) / 400;
    const int64_t yoe = r - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
// Seconds since the epoch, or nullopt for an impossible date or time.
std::optional<int64_t> sekundy(int64_t r, int m, int d, int h, int min, int s) {
    if (m < 1 || m > 12 || d < 1 || d > dni_mesiaca(r, m)) return std::nullopt;
    if (h < 0 || h > 23 || min < 0 || min > 59 || s < 0 || s > 60) return std::nullopt;
    return dni_od_1970(r, m, d) * 86400 + h * 3600 + min * 60 + s;
}
int64_t ms_od_1970(int64_t sek, int64_t ms = 0) { return sek < 0 ? 0 : sek * 1000 + ms; }

int64_t rok_z_casu(int64_t sek) {
    int64_t dni = sek >= 0 ? sek / 86400 : (sek - 86399) / 86400;
    // Inverse of dni_od_1970 for the year only.
    dni += 719468;
    const int64_t era = (dni >= 0 ? dni : dni - 146096) / 146097;
    const int64_t doe = dni - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    return yoe + era * 400 + (m <= 2);
}

// A month name, abbreviated or full, in any case.
int mesiac(std::string_view s) {
    static const char* const mena[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};
    if (s.size() < 3 || s.size() > 9) return 0;
    char male[10] = {};
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        male[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    for (int i = 0; i < 12; ++i) {
        size_t dlzka = std::strlen(mena[i]);
        if ((s.size() == 3 || s.size() == dlzka) && std::strncmp(male, mena[i], s.size()) == 0 && s.size() <= dlzka)
            return i + 1;
    }
    return 0;
}

// "Mon dd yyyy" (that day at 00:00 UTC) or "Mon dd hh:mm" (this year, or the previous one when
// this year's date lies more than 180 days ahead).
std::optional<int64_t> datum_unix(std::string_view s, int64_t teraz) {
    size_t p = 0;
    preskoc_medzery(s, p);
    size_t zac = p;
    while (p < s.size() && !je_medzera(s[p])) ++p;
    const int m = mesiac(s.substr(zac, p - zac));
    if (m == 0) return std::nullopt;
    preskoc_medzery(s, p);
    int d = 0;
    if (!cifry_1_2(s, p, d)) return std::nullopt;
    if (p == s.size() || !je_medzera(s[p])) return std::nullopt;
    preskoc_medzery(s, p);
    std::string_view zvysok = s.substr(p);
    while (!zvysok.empty() && je_medzera(zvysok.back())) zvysok.remove_suffix(1);
    if (zvysok.size() == 4 && zvysok.find(':') == std::string_view::npos) {
        size_t q = 0;
        int r = 0;
        if (!cifry(zvysok, q, 4, r)) return std::nullopt;
        auto t = sekundy(r, m, d, 0, 0, 0);
        if (!t) return std::nullopt;
        return ms_od_1970(*t);
    }
    size_t q = 0;
    int h = 0, min = 0;
    if (!cifry_1_2(zvysok, q, h) || q >= zvysok.size() || zvysok[q] != ':') return std::nullopt;
    ++q;
    if (!cifry_1_2(zvysok, q, min) || q != zvysok.size()) return std::nullopt;
    const int64_t rok = rok_z_casu(teraz);
    auto t = sekundy(rok, m, d, h, min, 0);
    if (!t) return std::nullopt;
    if (*t > teraz + 15'552'000) {
        t = sekundy(rok - 1, m, d, h, min, 0);
        if (!t) return std::nullopt;
    }
    return ms_od_1970(*t);
}

// "mm-dd-yy hh:mm[ ]AM": a two-digit year below 70 is 20yy, otherwise 19yy.
std::optional<int64_t> datum_dos(std::string_view s) {
    size_t p = 0;
    int m = 0, d = 0, r = 0, h = 0, min = 0;
    auto znak = [&](char c) { return p < s.size() && s[p++] == c; };
    if (!cifry(s, p, 2, m) || !znak('-') || !cifry(s, p, 2, d) || !znak('-') || !cifry(s, p, 2, r))
        return std::nullopt;
    preskoc_medzery(s, p);
    if (!cifry(s, p, 2, h) || !znak(':') || !cifry(s, p, 2, min)) return std::nullopt;
    preskoc_medzery(s, p);
    if (p + 2 != s.size() || s[p + 1] != 'M') return std::nullopt;
    if (h < 1 || h > 12) return std::nullopt;
    h %= 12;
    if (s[p] == 'P') h += 12;
    auto t = sekundy(r < 70 ? 2000 + r : 1900 + r, m, d, h, min, 0);
    if (!t) return std::nullopt;
    return ms_od_1970(*t);
}

// "YYYYMMDDHHMMSS" with an optional ".fraction".
std::optional<int64_t> datum_mlsx(std::string_view s) {
    size_t p = 0;
    int r = 0, m = 0, d = 0, h = 0, min = 0, sek = 0;
    if (!cifry(s, p, 4, r) || !cifry(s, p, 2, m) || !cifry(s, p, 2, d) || !cifry(s, p, 2, h) ||
        !cifry(s, p, 2, min) || !cifry(s, p, 2, sek))
        return std::nullopt;
    int64_t ms = 0;
    if (p < s.size()) {
        // Any number of fraction digits; milliseconds keep the first three.
        if (s[p] != '.' || p + 1 == s.size()) return std::nullopt;
        int64_t nasobok = 100;
        for (size_t i = p + 1; i < s.size(); ++i) {
            if (!je_cislica(s[i])) return std::nullopt;
            ms += (s[i] - '0') * nasobok;
            nasobok /= 10;
        }
    }
    auto t = sekundy(r, m, d, h, min, sek);
    if (!t) return std::nullopt;
    return *t < 0 ? 0 : ms_od_1970(*t, ms);
}

const char* const VSETKY_PRAVA = "rwxrwxrwx";

// Entries a listing names that are no file, folder or link: listed as what they are, so that
// nothing takes them for files and a folder's content is seen whole.
std::string druh_podla_pismena(char typ) {
    switch (typ) {
    case 'p': return "pomenovaná rúra";
    case 's': return "soket";
    case 'b':
    case 'c': return "zariadenie";
    default: return {};
    }
}
std::string druh_podla_typu(std::string_view typ) {  // lower-cased
    if (typ.find("fifo") != std::string_view::npos || typ.find("pipe") != std::string_view::npos) return "pomenovaná rúra";
    if (typ.find("sock") != std::string_view::npos) return "soket";
    if (typ.find("dev") != std::string_view::npos || typ.find("blk") != std::string_view::npos ||
        typ.find("chr") != std::string_view::npos)
        return "zariadenie";
    return "neznámy druh položky";
}

// ---- The three line forms ----

std::optional<Polozka> riadok_unix(std::string_view s, int64_t teraz, bool cele_pole_odkazu = false) {
    if (s.size() < 10 || !T_TYP.b[uint8_t(s[0])]) return std::nullopt;
    Zhoda z;
    if (!zhoduj(VZOR_UNIX, BEZ_NAVRATU_UNIX, s, z)) return std::nullopt;
    auto velkost = cislo_u64(z.skupina(s, 0), false);
    if (!velkost) return std::nullopt;
    auto cas = datum_unix(z.skupina(s, 1), teraz);
    if (!cas) return std::nullopt;
    Polozka p;
    std::string_view nazov = z.skupina(s, 2);
    p.priecinok = s[0] == 'd';
    p.odkaz = s[0] == 'l';
    p.druh = druh_podla_pismena(s[0]);
    if (p.odkaz && !cele_pole_odkazu) {
        const PoleOdkazu pole = rozdel_pole_odkazu(nazov, *velkost);
        nazov = pole.nazov;
        if (pole.koniec) p.koniec_odkazu = std::string(*pole.koniec);
    }
    p.nazov = std::string(nazov);
    p.velkost = *velkost;
    p.zmenene = *cas;
    p.prava.resize(9);
    for (int i = 0; i < 9; ++i) {
        char c = s[1 + i];
        p.prava[i] = (c == '-' || c == 'S' || c == 'T') ? '-' : VSETKY_PRAVA[i];
    }
    return p;
}

std::optional<Polozka> riadok_dos(std::string_view s) {
    if (s.empty() || !je_cislica(s[0])) return std::nullopt;
    Zhoda z;
    if (!zhoduj(VZOR_DOS, BEZ_NAVRATU_DOS, s, z)) return std::nullopt;
    auto cas = datum_dos(z.skupina(s, 0));
    if (!cas) return std::nullopt;
    Polozka p;
    const size_t zac_velkosti = z.sk[2];
    p.priecinok = zac_velkosti >= 5 && s.substr(zac_velkosti - 5, 5) == "<DIR>";
    if (!p.priecinok) {
        std::string bez_ciarok;
        for (char c : z.skupina(s, 1))
            if (c != ',') bez_ciarok += c;
        auto velkost = cislo_u64(bez_ciarok, true);
        if (!velkost) return std::nullopt;
        p.velkost = *velkost;
    }
    p.nazov = std::string(z.skupina(s, 2));
    p.zmenene = *cas;
    p.prava = VSETKY_PRAVA;
    return p;
}

// The last nine bits of an octal number of any length, as nine letters.
std::optional<std::string> osmickove_prava(std::string_view hodnota) {
    if (hodnota.empty()) return std::nullopt;
    unsigned bity = 0;
    for (char c : hodnota) {
        if (c < '0' || c > '7') return std::nullopt;
        bity = ((bity << 3) | unsigned(c - '0')) & 0777;
    }
    std::string prava(9, '-');
    for (int i = 0; i < 9; ++i)
        if (bity & (0400u >> i)) prava[i] = VSETKY_PRAVA[i];
    return prava;
}

std::string male_ascii(std::string_view s) {
    std::string v(s);
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return v;
}

// `miesto` is set for an entry that stands for the folder itself or its parent ("cdir",
// "pdir"), whatever its name.
std::optional<Polozka> riadok_mlsx(std::string_view s, bool* miesto = nullptr) {
    const bool medzera_na_zaciatku = !s.empty() && s[0] == ' ';
    if (medzera_na_zaciatku) s.remove_prefix(1);
    std::string_view fakty, nazov;
    if (!s.empty() && s[0] == ' ') {
        nazov = s.substr(1);
    } else if (size_t k = s.find("; "); k != std::string_view::npos) {
        fakty = s.substr(0, k + 1);
        nazov = s.substr(k + 2);
    } else if (medzera_na_zaciatku) {
        fakty = s;
        size_t k = s.rfind(';');
        nazov = k == std::string_view::npos ? s : s.substr(k + 1);
        while (!nazov.empty() && je_medzera(nazov.front())) nazov.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    Polozka p;
    p.prava = VSETKY_PRAVA;
    while (!fakty.empty()) {
        size_t k = fakty.find(';');
        std::string_view kus = fakty.substr(0, k);
        fakty = k == std::string_view::npos ? std::string_view{} : fakty.substr(k + 1);
        size_t rovna = kus.find('=');
        if (rovna == std::string_view::npos) continue;
        const std::string meno = male_ascii(kus.substr(0, rovna));
        std::string_view hodnota = kus.substr(rovna + 1);
        if (meno == "type") {
            const std::string typ = male_ascii(hodnota);
            p.priecinok = typ == "dir" || typ == "cdir" || typ == "pdir";
            if (miesto) *miesto = typ == "cdir" || typ == "pdir";
            // A server's own link types: "OS.unix=slink:{end}" (the end may be missing) and
            // "OS.unix=symlink" (no end).
            const bool odkaz_os = typ.starts_with("os.unix=slink") || typ == "os.unix=symlink";
            p.odkaz = typ == "link" || odkaz_os;
            if (odkaz_os) {
                const size_t dvojbodka = hodnota.find(':');
                p.koniec_odkazu = dvojbodka == std::string_view::npos ? std::string() : std::string(hodnota.substr(dvojbodka + 1));
            }
            // Any other kind ("unknown", a device or pipe of the server's system) is listed as
            // what it is, never as a file to transfer.
            if (!p.priecinok && !p.odkaz && typ != "file") p.druh = druh_podla_typu(typ);
        } else if (meno == "size") {
            // A size or time that can't be read leaves that fact unknown; the entry stays.
            if (auto v = cislo_u64(hodnota, true)) p.velkost = *v;
        } else if (meno == "modify") {
            if (auto v = datum_mlsx(hodnota)) p.zmenene = *v;
        } else if (meno == "unix.mode") {
            // Servers write the mode in any octal form ("00", "0644", "02775", "104755"): the
            // rights are its last nine bits, and the kind comes from the type fact. A value
            // that is no octal number tells nothing, and the entry stays as if it were absent.
            if (auto mod = osmickove_prava(hodnota)) p.prava = *mod;
        }
    }
    p.nazov = std::string(nazov);
    return p;
}

bool je_ascii(std::string_view s) {
    for (char c : s)
        if (uint8_t(c) >= 0x80) return false;
    return true;
}

// The name with the characters a log line can't show written as escapes.
std::string viditelny_nazov(std::string_view nazov) {
    std::string v;
    for (char c : nazov) {
        if (c == '\r')
            v += "\\r";
        else if (c == '\n')
            v += "\\n";
        else if (c == '\0')
            v += "\\0";
        else
            v += c;
    }
    return v;
}

}  // namespace

PoleOdkazu rozdel_pole_odkazu(std::string_view pole, uint64_t velkost) {
    constexpr std::string_view SIPKA = " -> ";
    // The size a listing gives a link is the length of its end (what lstat tells): the end
    // is that many bytes at the field's end, right after an arrow. Only one arrow can leave
    // exactly that many.
    if (velkost > 0 && velkost < pole.size() && pole.size() - velkost > SIPKA.size() &&
        pole.substr(pole.size() - velkost - SIPKA.size(), SIPKA.size()) == SIPKA)
        return {pole.substr(0, pole.size() - velkost - SIPKA.size()), pole.substr(pole.size() - velkost), true};
    // An arrow at the very start is the name's: a name is never empty.
    const size_t prva = pole.find(SIPKA, 1);
    if (prva == std::string_view::npos) return {pole, std::nullopt, true};
    // An end the size contradicts is not the whole end (a line break in it cut the line, or
    // the server sizes links otherwise): unknown. With one arrow the name is still the part
    // before it; with more, which arrow ends the name is not known either.
    return {pole.substr(0, prva), std::nullopt, pole.find(SIPKA, prva + 1) == std::string_view::npos};
}

SkratenieVypisu skratenie_vypisu(std::string_view odpoved) {
    // A server has no code for it: the closing reply is a success whose text says so, in the
    // server's own form ("Output truncated to 10000 matches"). The word alone ("nothing
    // truncated") says nothing of the kind.
    const std::string male = male_ascii(odpoved);
    constexpr std::string_view FORMA = "truncated to ";
    for (size_t k = male.find(FORMA); k != std::string::npos; k = male.find(FORMA, k + 1)) {
        const size_t z = k + FORMA.size();
        size_t p = z;
        while (p < male.size() && je_cislica(male[p])) ++p;
        if (p > z) return {true, cislo_u64(std::string_view(male).substr(z, p - z), false)};
    }
    return {};
}

std::string text_skrateneho_vypisu(size_t vypisanych) {
    return "server vypísal len " + std::to_string(vypisanych) +
           " položiek priečinka — ďalšie vo výpise vynechal (jeho limit výpisu), a neúplný zoznam nepoužijem";
}

bool nazov_prenesie_ftp(std::string_view nazov) {
    return nazov.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<Polozka> citaj_riadok_ftp(std::string_view riadok, int64_t teraz) {
    if (auto p = riadok_unix(riadok, teraz)) return p;
    if (auto p = riadok_dos(riadok)) return p;
    return riadok_mlsx(riadok);
}

Vysledok<void> CitacZoznamuFtp::riadok(std::string_view r) {
    if (!r.empty() && r.back() == '\r') r.remove_suffix(1);
    if (r.empty()) return {};
    // Read as bytes: the fields are ASCII, and the name keeps the server's own bytes until it
    // is judged.
    std::optional<Polozka> p;
    if (forma_ == FormaZoznamuFtp::mlsd) {
        // Machine lines only; the folder itself and its parent are left out by their type.
        bool miesto = false;
        p = riadok_mlsx(r, &miesto);
        if (miesto) return {};
    } else if (forma_ == FormaZoznamuFtp::list_odkazy) {
        p = riadok_unix(r, teraz_, true);
        if (!p) p = citaj_riadok_ftp(r, teraz_);
    } else {
        p = citaj_riadok_ftp(r, teraz_);
    }
    if (!p || p->nazov == "." || p->nazov == "..") return {};
    if (!nazov_prenesie_ftp(p->nazov)) {
        // No FTP command can name it, so nothing may be done to it; shown, it would stand for
        // the entry whose name it seems to carry.
        std::fprintf(stderr, "FTP: vo výpise vynechávam položku „%s“ — jej názov obsahuje znak, ktorý FTP nevie "
                             "preniesť\n", viditelny_nazov(p->nazov).c_str());
        return {};
    }
    if (polozky_.pocet() >= najviac_poloziek_) return Chyba{text_vypisu_nad_polozky(najviac_poloziek_)};
    if (!je_ascii(p->nazov)) {
        std::string bajty = std::move(p->nazov);
        nastav_nazov(*p, bajty);
    }
    polozky_.pridaj(std::move(*p));
    return {};
}

Vysledok<void> CitacZoznamuFtp::pridaj(std::string_view data) {
    if (chyba_) return Chyba{*chyba_};
    auto v = riadky(data);
    if (!v) chyba_ = v.chyba();
    return v;
}

Vysledok<void> CitacZoznamuFtp::riadky(std::string_view data) {
    prijate_ += data.size();
    if (prijate_ > najviac_bajtov_) return Chyba{text_vypisu_nad_bajty(najviac_bajtov_)};
    if (!zvysok_.empty()) {
        // The line begun in an earlier piece ends in this one (or goes on past it).
        const size_t k = data.find('\n');
        if (k == std::string_view::npos) {
            zvysok_.append(data);
            return {};
        }
        zvysok_.append(data.substr(0, k));
        data.remove_prefix(k + 1);
        SKUS(riadok(zvysok_));
        zvysok_.clear();
    }
    for (;;) {
        const size_t k = data.find('\n');
        if (k == std::string_view::npos) break;
        SKUS(riadok(data.substr(0, k)));
        data.remove_prefix(k + 1);
    }
    zvysok_.assign(data);
    return {};
}

Vysledok<ZoradovacPoloziek> CitacZoznamuFtp::dokonci_zaznamy() {
    if (chyba_) return Chyba{*chyba_};
    if (!zvysok_.empty()) {
        SKUS(riadok(zvysok_));
        zvysok_.clear();
    }
    return std::move(polozky_);
}

Vysledok<std::vector<Polozka>> CitacZoznamuFtp::dokonci() {
    SKUS_DO(auto zaznamy, dokonci_zaznamy());
    return zaznamy.zorad();
}

std::vector<Polozka> citaj_zoznam_ftp(std::string_view data, int64_t teraz) {
    CitacZoznamuFtp c(teraz);
    (void)c.pridaj(data);
    auto v = c.dokonci();
    return v.ok() ? std::move(*v) : std::vector<Polozka>{};
}

}  // namespace tarvenida
