/*
 * Checks the backup code from the bottom up: hex text, the password-sealed block and the map of
 * passwords inside it, the creation-time text, file writing by replacement, the backup file
 * format, the plan that merges backup profiles into saved ones, and finally the three backup
 * commands run end to end. The low-level tests call the functions directly, and the command tests
 * go through `prikaz` or the direct calls with a temporary home. Process-wide state (HOME and TZ
 * through `Premenna`, the umask, the file-size limit, the keychain) is set around the code under
 * test and restored. The tests that use the keyring need a D-Bus session and fail visibly without
 * one.
 */
#include "udaje/zaloha.h"

#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "appka/lib.h"
#include "platforma/klucenka.h"
#include "obycajny_pouzivatel.h"
#include "pomocky.h"
#include "zaklad/text.h"

using namespace tarvenida;
using namespace tarvenida::test;

namespace {

// Builds a byte vector from int literals so the tables can write bytes inline; each value is
// truncated to `uint8_t`, so any value above 255 would wrap.
std::vector<uint8_t> bajty(std::initializer_list<int> b) {
    std::vector<uint8_t> v;
    for (int x : b) v.push_back(uint8_t(x));
    return v;
}

// Gives `pocet` consecutive bytes starting at `od`, wrapping past 0xff. For example, `rad(0xa0,
// 12)` gives a0 a1 … ab, which is the nonce whose hex appears in `ZnamyVzor`.
std::vector<uint8_t> rad(int od, int pocet) {
    std::vector<uint8_t> v;
    for (int i = 0; i < pocet; ++i) v.push_back(uint8_t(od + i));
    return v;
}

// ---------------------------------------------------------------- hex

TEST(Hex, TextJeMalymiPismenami) {
    // An empty input gives empty text. Each byte is always two digits, so 0x00 and 0x0f keep their
    // leading zero, and the letters are lowercase.
    EXPECT_EQ(hex_text(bajty({})), "");
    EXPECT_EQ(hex_text(bajty({0x00, 0x0f, 0xa0, 0xff})), "000fa0ff");
}

// Any input that decodes is returned as its bytes, with both letter cases accepted. Every other
// input fails with the single text "poškodená záloha": odd length, a non-hex character in either
// nibble, whitespace, a sign, a "0x" prefix, non-ASCII bytes, or an embedded NUL.
TEST(Hex, Dekodovanie) {
    struct Pripad {
        std::string text;
        std::optional<std::vector<uint8_t>> bajty;
    };
    // The NUL case is built with an explicit length of 2, because a plain literal would stop at
    // the NUL and test only "0".
    const Pripad tabulka[] = {
        {"", std::vector<uint8_t>{}},
        {"00ff", bajty({0x00, 0xff})},
        {"A0fF", bajty({0xa0, 0xff})},
        {"0", std::nullopt},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {"g0", std::nullopt},
        {" 0", std::nullopt},
        {"0x", std::nullopt},
        {"+1", std::nullopt},
        {"\xc3\xa1" "0", std::nullopt},  // two bytes of one non-ASCII letter, then a digit
        {"\xc3\xa1", std::nullopt},
        {std::string("0\0", 2), std::nullopt},
    };
    // Each case expects either the exact bytes or the one corruption text; the input is streamed
    // into every assertion so that a failure names its case.
    for (const auto& p : tabulka) {
        auto v = dekoduj_hex(p.text);
        if (p.bajty) {
            ASSERT_TRUE(v.ok()) << p.text;
            EXPECT_EQ(*v, *p.bajty) << p.text;
        } else {
            ASSERT_FALSE(v.ok()) << p.text;
            EXPECT_EQ(v.chyba(), "poškodená záloha") << p.text;
        }
    }
}

// ---------------------------------------------------------------- the password block

// Computed once outside this program (Python's hashlib.pbkdf2_hmac with 310000 iterations and
// the cryptography package's AESGCM), so a change to the format cannot pass unnoticed.
const std::string kHesloVzoru = "heslo-zálohy";
// The 16 salt bytes 00..0f; their hex is what `ZnamyVzor` expects back in `sol`.
const std::vector<uint8_t> kSolVzoru = rad(0x00, 16);
// The 12 nonce bytes a0..ab; the length matters, since the open-failure table refuses 11 and 13
// bytes as damage.
const std::vector<uint8_t> kNonceVzoru = rad(0xa0, 12);
// A 27-byte map: the "é" takes two bytes in UTF-8, and the escaped quote shows the escaping
// survives sealing.
const std::string kMapaVzoru = R"({"p1":"tajné","p2":"x\"y"})";
// The data is the ciphertext followed by a 16-byte tag. 27 bytes of map plus 16 gives 43 bytes,
// that is 86 hex digits. `PrazdnaMapaMa36Cifier` checks the same sum: 2 + 16 = 18 bytes, or 36
// digits.
const std::string kDataVzoru =
    "f7197ffb1d5ee29344ec7bed4ff1b48677466973e8898269d386909770d9df9b85f61a6ff6cee257451839";

// Seals with a fixed salt and nonce, so the output is deterministic and can be compared with the
// known vector. It then opens the block and parses the map, covering the whole path in both
// directions.
TEST(BlokHesiel, ZnamyVzor) {
    auto h = zapecat_hesla(kHesloVzoru, kSolVzoru, kNonceVzoru, kMapaVzoru);
    ASSERT_TRUE(h.ok()) << h.chyba();
    EXPECT_EQ(h->sol, "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(h->nonce, "a0a1a2a3a4a5a6a7a8a9aaab");
    EXPECT_EQ(h->data, kDataVzoru);

    // `otvor_hesla` writes the plaintext into this out-parameter instead of returning it; the
    // failure table below relies on it staying empty.
    TajnyText plaintext;
    auto o = otvor_hesla(Hesla{h->sol, h->nonce, kDataVzoru}, kHesloVzoru, plaintext);
    ASSERT_TRUE(o.ok()) << o.chyba();
    EXPECT_EQ(plaintext.text(), kMapaVzoru);
    // The decrypted text goes through the same map parser that restore uses; `najdi` yields
    // something dereferenced to the stored password.
    auto m = citaj_mapu_hesiel(plaintext.text());
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->velkost(), 2u);
    EXPECT_EQ(*m->najdi("p1"), "tajné");
    EXPECT_EQ(*m->najdi("p2"), "x\"y");
}

TEST(BlokHesiel, PrazdnaMapaMa36Cifier) {
    auto h = zapecat_hesla(kHesloVzoru, kSolVzoru, kNonceVzoru, "{}");
    ASSERT_TRUE(h.ok());
    // The first digits match `kDataVzoru` because the same password, salt and nonce give the same
    // keystream, and both plaintexts begin with "{". The output differs from the second byte on,
    // where the plaintexts differ.
    EXPECT_EQ(h->data, "f7464df10d7791bbeab174c878bb5622a125");
}

// Every way a block can fail to open, with the text each must give.
TEST(BlokHesiel, ChybyOtvorenia) {
    // The salt and nonce hex come from the known-vector bytes, so every case differs from a good
    // block in one field only.
    const std::string sol = hex_text(kSolVzoru), nonce = hex_text(kNonceVzoru);
    std::string pretocena_znacka = kDataVzoru;
    // Swapping between '0' and '1' always changes the digit, whatever it was. The last digit lies
    // in the tag, and the first digit at 185 lies in the ciphertext.
    pretocena_znacka.back() = pretocena_znacka.back() == '0' ? '1' : '0';
    std::string pretoceny_text = kDataVzoru;
    pretoceny_text[0] = pretoceny_text[0] == '0' ? '1' : '0';
    struct Pripad {
        const char* opis;
        Hesla h;
        std::string heslo;
        std::string chyba;
    };
    // Anything that hex-decodes but fails authentication gives the wrong-password text. That
    // covers a wrong password, a canonically equal password in decomposed form (so no
    // normalization happens), a flipped tag or ciphertext, truncated or empty data, and another or
    // an empty salt. Only undecodable hex or a nonce of the wrong length counts as damage.
    const Pripad tabulka[] = {
        {"nesprávne heslo", {sol, nonce, kDataVzoru}, "heslo-zalohy", "Nesprávne heslo zálohy."},
        {"iná normalizácia hesla", {sol, nonce, kDataVzoru}, "heslo-za\xcc\x81lohy", "Nesprávne heslo zálohy."},
        {"pretočená značka", {sol, nonce, pretocena_znacka}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"pretočený šifrový text", {sol, nonce, pretoceny_text}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"skrátené dáta", {sol, nonce, kDataVzoru.substr(0, kDataVzoru.size() - 2)}, kHesloVzoru,
         "Nesprávne heslo zálohy."},
        {"dáta kratšie ako značka", {sol, nonce, kDataVzoru.substr(0, 30)}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"prázdne dáta", {sol, nonce, ""}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"iná soľ", {hex_text(rad(1, 16)), nonce, kDataVzoru}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"prázdna soľ", {"", nonce, kDataVzoru}, kHesloVzoru, "Nesprávne heslo zálohy."},
        {"zlá soľ", {sol + "0", nonce, kDataVzoru}, kHesloVzoru, "poškodená záloha"},
        {"nonce 11 bajtov", {sol, nonce.substr(0, 22), kDataVzoru}, kHesloVzoru, "poškodená záloha"},
        {"nonce 13 bajtov", {sol, nonce + "00", kDataVzoru}, kHesloVzoru, "poškodená záloha"},
        {"nonce nie je hex", {sol, "zz" + nonce.substr(2), kDataVzoru}, kHesloVzoru, "poškodená záloha"},
        {"dáta s nie-ASCII znakom", {sol, nonce, kDataVzoru.substr(2) + "é"}, kHesloVzoru, "poškodená záloha"},
        {"dáta nepárnej dĺžky", {sol, nonce, kDataVzoru + "0"}, kHesloVzoru, "poškodená záloha"},
    };
    // Every failing case must also leave the plaintext out-parameter empty, so a caller never sees
    // partial plaintext.
    for (const auto& p : tabulka) {
        TajnyText plaintext;
        auto o = otvor_hesla(p.h, p.heslo, plaintext);
        ASSERT_FALSE(o.ok()) << p.opis;
        EXPECT_EQ(o.chyba(), p.chyba) << p.opis;
        EXPECT_EQ(plaintext.text(), "") << p.opis;
    }
}

TEST(BlokHesiel, MapaHesiel) {
    struct Pripad {
        std::string text;
        std::optional<std::map<std::string, std::string>> mapa;
    };
    using M = std::map<std::string, std::string>;
    const Pripad tabulka[] = {
        {"{}", M{}},
        {R"({"a":"1","b":""})", M{{"a", "1"}, {"b", ""}}},
        {R"({"a":"1","a":"2"})", M{{"a", "2"}}},
        {R"( {"a":"\u00e9"} )", M{{"a", "é"}}},
        {R"({"a":1})", std::nullopt},
        {R"({"a":null})", std::nullopt},
        {R"({"a":["x"]})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"("a")", std::nullopt},
        {R"({"a":"1"} x)", std::nullopt},
        {R"({"a":"1")", std::nullopt},
        {"{\"a\":\"\xff\"}", std::nullopt},
        {"", std::nullopt},
    };
    // Refused cases stop at the error text. Accepted ones must match in size and in every id's
    // password, which shows nothing extra was parsed.
    for (const auto& p : tabulka) {
        auto m = citaj_mapu_hesiel(p.text);
        if (!p.mapa) {
            ASSERT_FALSE(m.ok()) << p.text;
            EXPECT_EQ(m.chyba(), "poškodená záloha") << p.text;
            continue;
        }
        ASSERT_TRUE(m.ok()) << p.text;
        EXPECT_EQ(m->velkost(), p.mapa->size()) << p.text;
        for (const auto& [id, heslo] : *p.mapa) {
            ASSERT_TRUE(m->najdi(id)) << p.text;
            EXPECT_EQ(*m->najdi(id), heslo) << p.text;
        }
    }
}

// What the writer puts into the block must read back as the same map, whatever the texts hold.
TEST(BlokHesiel, ZapisMapySaPrecitaRovnako) {
    // Exercises the writer's escaping of quotes, backslashes, the named control characters, other
    // control bytes and DEL, plus an empty value and a byte that is not valid UTF-8.
    MapaHesiel m;
    const std::pair<std::string, std::string> polozky[] = {
        {"1", "obyčajné"}, {"úvodzovka\"", "lomka\\"}, {"riadky", "a\nb\r\tc\b\f"}, {"riadiace", std::string("\x01\x1f\x7f", 3)},
        {"prázdne", ""}, {"zlé UTF-8", "a\xff" "b"},
    };
    for (const auto& [id, heslo] : polozky) m.nastav(id, heslo);
    TajnyText text;
    m.zapis_do(text);
    auto spat = citaj_mapu_hesiel(text.text());
    ASSERT_TRUE(spat.ok()) << text.text();
    EXPECT_EQ(spat->velkost(), m.velkost());
    for (const auto& [id, heslo] : polozky) {
        ASSERT_TRUE(spat->najdi(id)) << id;
        // The invalid byte 0xff comes back as U+FFFD (ef bf bd), so the writer replaces bad UTF-8
        // rather than emitting unparsable text. Every other entry returns exactly.
        EXPECT_EQ(*spat->najdi(id), id == "zlé UTF-8" ? "a\xef\xbf\xbd" "b" : heslo) << id;
    }
    // The same `TajnyText` still holds the full map. Expecting exactly "{}" afterwards shows that
    // `zapis_do` replaces the content rather than appending.
    MapaHesiel prazdna;
    prazdna.zapis_do(text);
    EXPECT_EQ(text.text(), "{}");
}

// The two calls differ only in the salt, with the same password, nonce and map. The data must
// still differ, because the key depends on the salt.
TEST(BlokHesiel, DveZapecatiaSaLisia) {
    // The writer draws salt and nonce anew each time; two draws never repeat.
    auto a = zapecat_hesla("x", rad(0, 16), rad(0, 12), "{}");
    auto b = zapecat_hesla("x", rad(1, 16), rad(0, 12), "{}");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->data, b->data);
}

// ---------------------------------------------------------------- vytvorene

TEST(Vytvorene, TvarCasu) {
    using namespace std::chrono;
    // `Premenna` sets TZ for its scope. `tzset` is needed after each change because the C library
    // caches the zone until it rereads TZ.
    Premenna tz("TZ", "UTC");
    tzset();
    // A whole-second instant, so each case's fractional part comes only from `navyse`.
    const auto zaklad = system_clock::time_point(seconds(1765711800));  // 2025-12-14 11:30:00 UTC
    struct Pripad {
        nanoseconds navyse;
        const char* text;
    };
    // The fraction is printed at millisecond, microsecond or nanosecond width, whichever is the
    // shortest that holds it exactly: 120 ms gives ".120", 120500 µs gives ".120500", and 1 ns
    // gives nine digits. A zero fraction is omitted, and UTC is written as "+00:00".
    const Pripad tabulka[] = {
        {nanoseconds(0), "2025-12-14T11:30:00+00:00"},
        {milliseconds(120), "2025-12-14T11:30:00.120+00:00"},
        {microseconds(120500), "2025-12-14T11:30:00.120500+00:00"},
        {nanoseconds(120500001), "2025-12-14T11:30:00.120500001+00:00"},
        {nanoseconds(1), "2025-12-14T11:30:00.000000001+00:00"},
        {seconds(1), "2025-12-14T11:30:01+00:00"},
    };
    // The sum is cast back to the clock's own duration, which is the type `text_vytvorene` takes.
    for (const auto& p : tabulka)
        EXPECT_EQ(text_vytvorene(time_point_cast<system_clock::duration>(zaklad + p.navyse)), p.text);
    {
        // The second `Premenna` shadows the first and is destroyed first, so TZ unwinds back to
        // UTC. The two zones show a whole-hour offset and an offset with a minutes part (-03:30).
        Premenna bratislava("TZ", "Europe/Bratislava");
        tzset();
        EXPECT_EQ(text_vytvorene(zaklad), "2025-12-14T12:30:00+01:00");
        Premenna newfoundland("TZ", "America/St_Johns");
        tzset();
        EXPECT_EQ(text_vytvorene(zaklad), "2025-12-14T08:00:00-03:30");
    }
    // Rereads TZ after the inner scope restored it to UTC, so the library's zone matches the
    // environment again.
    tzset();
}

// ---------------------------------------------------------------- writing

TEST(ZapisSuboru, NahradiStarySuborCely) {
    // The old 10000-byte file is replaced by 4 bytes. Reading back exactly "novy" shows no tail of
    // the old content survives.
    DocasnyPriecinok d;
    const auto cesta = (d.cesta() / "záloha.json").string();
    zapis_subor(cesta, std::string(10000, 'x'));
    ::chmod(cesta.c_str(), 0600);
    ASSERT_TRUE(zapis_subor_nahradou(cesta, "novy").ok());
    EXPECT_EQ(citaj_subor(cesta), "novy");
    // The 0600 set on the old file must carry over to the replacement.
    struct stat st{};
    ASSERT_EQ(::stat(cesta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.cesta()), {}), 1);
}

// The backup holds every profile in clear and the sealed passwords: nobody but its owner
// reads it, whatever the umask, also where it replaces a file others could read.
TEST(ZapisSuboru, ZalohaJeLenMajitelova) {
    // One case per combination of an existing file's mode and the process umask.
    struct Pripad {
        const char* nazov;
        int povodne;  // the mode of a file already at the path; -1: none
        mode_t umask;
        mode_t ocakavane;
    };
    // A new file, or a file readable by group or others, ends up 0600 whatever the umask, even
    // under umask 000. An existing 0400 stays 0400, so only the owner's bits of the old mode are
    // kept.
    const Pripad tabulka[] = {
        {"nový pod umask 000", -1, 000, 0600},
        {"nový pod umask 022", -1, 022, 0600},
        {"nahradí 0666 pod umask 000", 0666, 000, 0600},
        {"nahradí 0644", 0644, 022, 0600},
        {"nahradí 0400: len majiteľove bity", 0400, 000, 0400},
    };
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        // Each case gets its own `DocasnyDomov` and path, so no file from an earlier case is
        // present.
        DocasnyDomov d;
        const auto cesta = (d.cesta() / "záloha.json").string();
        if (p.povodne >= 0) {
            zapis_subor(cesta, "stará");
            ASSERT_EQ(::chmod(cesta.c_str(), mode_t(p.povodne)), 0);
        }
        // `umask` returns the previous mask. It is put back right after the command and before any
        // assertion can leave the function, so later tests never inherit it.
        const mode_t predtym = ::umask(p.umask);
        auto n = prikaz("zaloha_vytvor", Json{{"cesta", cesta}});
        ::umask(predtym);
        ASSERT_TRUE(n.ok()) << n.chyba();
        struct stat st{};
        ASSERT_EQ(::stat(cesta.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, p.ocakavane);
        // The type marker shows that a backup was really written, not only that the mode changed.
        EXPECT_NE(citaj_subor(cesta).find("tarvenida-zaloha"), std::string::npos);
    }
}

// Where no file can be made beside the target, the backup is written into the file itself:
// only into a private file of its writer. Whoever opened the file before keeps reading it through
// that descriptor whatever its mode becomes, so another user's file, a file with bits for the
// group or others, or one whose access list names others is refused, and a reader who holds it
// open reads the old content; a private file of the writer is written.
TEST(ZapisSuboru, ZalohaDoCudziehoSuboruSaOdmietne) {
    // The test runs with root rights, since it chowns. The home is handed to the unprivileged
    // user, and the folder below stays root's with mode 0755, so that user cannot create a sibling
    // file there and only the in-place path can be taken.
    DocasnyDomov d;
    // The writer is an unprivileged user (nobody): no folder stops root from making a file.
    constexpr uid_t kNikto = 65534;
    ASSERT_EQ(::chown(d.cesta().c_str(), kNikto, kNikto), 0);
    const std::filesystem::path priecinok = d.cesta() / "bez-novych-suborov";  // root's, 0755
    std::filesystem::create_directory(priecinok);
    ASSERT_EQ(::chmod(priecinok.c_str(), 0755), 0);
    const std::string cudzi = "súbor patrí inému používateľovi — zálohu doň nezapíšem, mohol by ju čítať";
    const std::string na_mieste =
        " — zálohu doň na mieste nezapíšem, kto ho už má otvorený, prečítal by ju; ulož ju do priečinka, v ktorom "
        "môžeš vytvárať súbory (nový súbor bude len tvoj)";
    struct Pripad {
        const char* nazov;
        uid_t majitel;
        mode_t povodne;
        bool acl;             // an access list giving another user (uid 1) a masked read
        std::string chyba;    // empty: written
        mode_t potom;
    };
    const Pripad tabulka[] = {
        {"cudzí 0666", 0, 0666, false, cudzi, 0666},
        {"cudzí 0606", 0, 0606, false, cudzi, 0606},
        {"vlastný 0666", kNikto, 0666, false, "súbor môžu otvoriť aj iní používatelia (práva 0666)" + na_mieste, 0666},
        {"vlastný 0644", kNikto, 0644, false, "súbor môžu otvoriť aj iní používatelia (práva 0644)" + na_mieste, 0644},
        {"vlastný 0620", kNikto, 0620, false, "súbor môžu otvoriť aj iní používatelia (práva 0620)" + na_mieste, 0620},
        {"vlastný 0600 s ACL", kNikto, 0600, true,
         "súbor môžu otvoriť aj iní používatelia (zoznam prístupových práv, ACL)" + na_mieste, 0600},
        {"vlastný 0600", kNikto, 0600, false, "", 0600},
    };
    // A counter gives each case its own file, so one case's result cannot affect the next.
    int n = 0;
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        const std::string cesta = (priecinok / ("z" + std::to_string(++n) + ".json")).string();
        zapis_subor(cesta, "stará");
        // Owner 0 makes the other-user cases, and `kNikto` makes the writer's own files; the mode
        // follows.
        ASSERT_EQ(::chown(cesta.c_str(), p.majitel, p.majitel), 0);
        ASSERT_EQ(::chmod(cesta.c_str(), p.povodne), 0);
        if (p.acl) {
            // user::rw-, user:1:r--, group::---, mask::---, other::--- (the mode stays 0600).
            const uint8_t zoznam[] = {2, 0, 0, 0,                                      //
                                      0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,           //
                                      0x02, 0, 4, 0, 1, 0, 0, 0,                       //
                                      0x04, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,           //
                                      0x10, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,           //
                                      0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
            // The access list is written directly as the raw extended attribute. Where the file
            // system refuses it, the case is recorded as a failure and skipped.
            if (::setxattr(cesta.c_str(), "system.posix_acl_access", zoznam, sizeof zoznam, 0) != 0) {
                ADD_FAILURE() << "no access list on this file system: " << std::strerror(errno);
                continue;
            }
            struct stat st{};
            ASSERT_EQ(::stat(cesta.c_str(), &st), 0);
            // The mode must still read 0600, so in this case only the access list can cause the
            // refusal.
            ASSERT_EQ(st.st_mode & 07777, 0600u);
        }
        // Another user opened it before the backup is written.
        const int citatel = ::open(cesta.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(citatel, 0);
        // The lambda runs as the ordinary user. Its umask is set to 0 there, so the umask cannot
        // hide group or other bits. It returns "ok" or the error text, to compare across the user
        // switch.
        const std::string vystup = ako_obycajny_pouzivatel([&] {
            ::umask(0);
            auto r = zaloha_vytvor(cesta, std::nullopt);
            return r.ok() ? std::string("ok") : r.chyba();
        });
        // Refusals are prefixed with the path and ": ". The in-place refusal names the offending
        // mode in octal, or says it is the access list.
        EXPECT_EQ(vystup, p.chyba.empty() ? "ok" : cesta + ": " + p.chyba);
        struct stat st{};
        ASSERT_EQ(::stat(cesta.c_str(), &st), 0);
        // The mode and owner must be unchanged in every case, including the successful one. So the
        // writer neither chmods a refused file nor changes the owner of the file it writes.
        EXPECT_EQ(st.st_mode & 07777, p.potom);
        EXPECT_EQ(st.st_uid, p.majitel);
        const std::string obsah = citaj_subor(cesta);
        if (p.chyba.empty()) {
            EXPECT_NE(obsah.find("tarvenida-zaloha"), std::string::npos) << obsah;
        } else {
            EXPECT_EQ(obsah, "stará");
            char buf[64] = {};
            // Reads through the early descriptor from offset 0. `max` turns a -1 error into an
            // empty read, so the comparison fails instead of building a string with a huge length.
            EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(0, ::pread(citatel, buf, sizeof buf, 0)))), "stará");
        }
        ::close(citatel);
    }
}

// A legal name always has a temporary name beside it: one of 255 bytes (the longest there is),
// with a character of several bytes where the temporary name shortens it, is written whole and
// leaves nothing else.
TEST(ZapisSuboru, NajdlhsiNazovIdeCezDocasny) {
    // Worked example for `so_z`: it starts at 200 bytes and gains 2 per "ž" while size + 7 ≤ 255,
    // stopping at 250. Adding ".json" makes 255 bytes: 200 letters, 25 two-byte characters, and
    // the suffix.
    test::DocasnyDomov d("domov");
    // "ž" (2 bytes) repeated up to 255 bytes, so the cut falls between characters.
    std::string so_z = std::string(200, 'a');
    while (so_z.size() + 2 + 5 <= 255) so_z += "\xC5\xBE";
    so_z += ".json";
    // The names have 245 and 255 bytes of single-byte letters, and 255 bytes ending in multibyte
    // characters.
    const std::string pripady[] = {std::string(240, 'z') + ".json", std::string(250, 'z') + ".json", so_z};
    int n = 0;
    for (const std::string& meno : pripady) {
        SCOPED_TRACE(std::to_string(meno.size()) + " bytes");
        // Guards the arithmetic above: a name over 255 bytes would test the file system's limit
        // instead of the writer.
        ASSERT_LE(meno.size(), 255u);
        const std::filesystem::path priecinok = d.cesta() / ("p" + std::to_string(++n));
        std::filesystem::create_directories(priecinok);
        const std::string cesta = (priecinok / meno).string();
        auto r = prikaz("zaloha_vytvor", Json{{"cesta", cesta}});
        ASSERT_TRUE(r.ok()) << r.chyba();
        EXPECT_NE(citaj_subor(cesta).find("tarvenida-zaloha"), std::string::npos);
        // Written again: the old one is replaced through the temporary name as well.
        ASSERT_TRUE(prikaz("zaloha_vytvor", Json{{"cesta", cesta}}).ok());
        // After two writes only the target remains, so every temporary name used was removed or
        // renamed away.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(priecinok), {}), 1);
    }
}

// Writing through a symlink updates its target, and the link itself stays a link rather than being
// replaced by a regular file.
TEST(ZapisSuboru, OdkazSaSleduje) {
    DocasnyPriecinok d;
    const auto skutocny = d.cesta() / "skutocny.json";
    zapis_subor(skutocny, "stary");
    std::filesystem::create_symlink(skutocny, d.cesta() / "odkaz.json");
    ASSERT_TRUE(zapis_subor_nahradou((d.cesta() / "odkaz.json").string(), "novy").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(d.cesta() / "odkaz.json"));
    EXPECT_EQ(citaj_subor(skutocny), "novy");
}

// Errors name the path exactly as given, followed by the system message and "(os error N)".
TEST(ZapisSuboru, ChybyNesuCestuAkoPrisla) {
    DocasnyPriecinok d;
    const auto nie = (d.cesta() / "nie" / "z.json").string();
    auto r = zapis_subor_nahradou(nie, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), nie + ": No such file or directory (os error 2)");

    // A file:// text is a relative path of that very text.
    auto u = zapis_subor_nahradou("file:///nikde/z.json", "x");
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.chyba(), "file:///nikde/z.json: No such file or directory (os error 2)");

    // A folder in the way: the write fails and the folder stays.
    std::filesystem::create_directory(d.cesta() / "priecinok");
    const auto pr = (d.cesta() / "priecinok").string();
    auto p = zapis_subor_nahradou(pr, "x");
    ASSERT_FALSE(p.ok());
    // `rfind(x, 0) == 0` checks that the text starts with x; only the path prefix is pinned for
    // the folder case.
    EXPECT_EQ(p.chyba().rfind(pr + ": ", 0), 0u) << p.chyba();
    EXPECT_TRUE(std::filesystem::is_directory(pr));
    // Only the folder remains, so the failed attempt left no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.cesta()), {}), 1);

    // An empty path is still reported in the same form, which here is just ": " and the system
    // message.
    auto prazdna = zapis_subor_nahradou("", "x");
    ASSERT_FALSE(prazdna.ok());
    EXPECT_EQ(prazdna.chyba(), ": No such file or directory (os error 2)");
}

// A write that fails half-way leaves the good backup that was there, and no stray sibling.
TEST(ZapisSuboru, ZlyhanyZapisNechaStaruZalohu) {
    // Puts a good backup in place before a write that will fail.
    DocasnyPriecinok d;
    const auto cesta = (d.cesta() / "z.json").string();
    zapis_subor(cesta, "dobra zaloha");
    // The file size limit cuts the write off after 100 bytes.
    auto stary = std::signal(SIGXFSZ, SIG_IGN);
    rlimit povodny{};
    ::getrlimit(RLIMIT_FSIZE, &povodny);
    rlimit maly = povodny;
    maly.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &maly), 0);
    auto r = zapis_subor_nahradou(cesta, std::string(5000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &povodny);
    std::signal(SIGXFSZ, stary);
    ASSERT_FALSE(r.ok());
    // The write failed partway, yet the old content is intact and no sibling is left: replacement
    // happens only after a complete write.
    EXPECT_EQ(r.chyba(), cesta + ": File too large (os error 27)");
    EXPECT_EQ(citaj_subor(cesta), "dobra zaloha");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.cesta()), {}), 1);
}

// ---------------------------------------------------------------- the file

Profil profil(std::string id, std::string protokol, std::string host, uint16_t port, std::string pouzivatel,
              std::string nazov = "") {
    // Builds a profile with only the login fields set. The name defaults to the id when empty, and
    // every other field keeps its default.
    Profil p;
    p.id = std::move(id);
    p.nazov = nazov.empty() ? p.id : std::move(nazov);
    p.protokol = std::move(protokol);
    p.host = std::move(host);
    p.port = port;
    p.pouzivatel = std::move(pouzivatel);
    return p;
}

// Pins the exact text: two-space indentation, the member order typ, verzia, vytvorene, profily,
// and "profily": [] when there are none. The default `verzia` is 2.
TEST(SuborZalohy, ZapisPresneAkoSklad) {
    Subor s;
    s.vytvorene = "2025-12-14T12:30:00+01:00";
    EXPECT_EQ(zapis_zalohy(s), "{\n"
                               "  \"typ\": \"tarvenida-zaloha\",\n"
                               "  \"verzia\": 2,\n"
                               "  \"vytvorene\": \"2025-12-14T12:30:00+01:00\",\n"
                               "  \"profily\": []\n"
                               "}");
    Profil p = profil("a", "sftp", "h", 22, "u", "Účet \"1\"");
    p.narimo_id = -5;
    s.profily = {p};
    // Placeholder hex is written verbatim, since writing does not validate the block. An empty
    // `kontrola` is left out of the output.
    s.hesla = Hesla{"00", "11", "22"};
    // Every profile field appears, including empty texts, and a negative `narimo_id` is written as
    // is.
    EXPECT_EQ(zapis_zalohy(s), "{\n"
                               "  \"typ\": \"tarvenida-zaloha\",\n"
                               "  \"verzia\": 2,\n"
                               "  \"vytvorene\": \"2025-12-14T12:30:00+01:00\",\n"
                               "  \"profily\": [\n"
                               "    {\n"
                               "      \"id\": \"a\",\n"
                               "      \"nazov\": \"Účet \\\"1\\\"\",\n"
                               "      \"kategoria\": \"\",\n"
                               "      \"protokol\": \"sftp\",\n"
                               "      \"host\": \"h\",\n"
                               "      \"port\": 22,\n"
                               "      \"pouzivatel\": \"u\",\n"
                               "      \"cesta\": \"\",\n"
                               "      \"lokalna_cesta\": \"\",\n"
                               "      \"narimo_id\": -5\n"
                               "    }\n"
                               "  ],\n"
                               "  \"hesla\": {\n"
                               "    \"sol\": \"00\",\n"
                               "    \"nonce\": \"11\",\n"
                               "    \"data\": \"22\"\n"
                               "  }\n"
                               "}");
    // The written text reads back to equal profiles and timestamp; the block is not compared here.
    auto spat = citaj_zalohu(zapis_zalohy(s));
    ASSERT_TRUE(spat.ok());
    EXPECT_EQ(spat->profily, s.profily);
    EXPECT_EQ(spat->vytvorene, s.vytvorene);
}

// Raw file text → read or refused; when read, how many profiles and whether a block came.
TEST(SuborZalohy, Citanie) {
    // A minimal profile, a minimal block, and `z`, which prepends the type member to a body.
    const std::string P = R"({"id":"a","nazov":"A","protokol":"sftp","host":"h","port":22,"pouzivatel":"u"})";
    const std::string H = R"({"sol":"00","nonce":"11","data":"22"})";
    auto z = [](const std::string& telo) { return "{\"typ\":\"tarvenida-zaloha\"," + telo + "}"; };
    const std::string zaklad = R"("verzia":1,"vytvorene":"x","profily":[)" + P + "]";
    struct Pripad {
        const char* opis;
        std::string text;
        int profilov;  // -1: refused
        bool hesla;
    };
    // Accepted: members in any order, unknown members skipped at top level and inside the block,
    // "hesla": null meaning no block, any non-negative integer version up to 2 (0 included), and
    // the array forms. A whole file as 4 or 5 elements, and a block as exactly 3. Every refusal
    // gives the one generic text, including a type differing in case or by a space, a wrong member
    // type, a duplicate member at any level, trailing text, and a plain profile list.
    const Pripad tabulka[] = {
        {"najmenšia", z(zaklad), 1, false},
        {"prázdne profily", z(R"("verzia":1,"vytvorene":"","profily":[])"), 0, false},
        {"s blokom", z(zaklad + ",\"hesla\":" + H), 1, true},
        {"hesla null", z(zaklad + ",\"hesla\":null"), 1, false},
        {"hesla ako pole", z(zaklad + R"(,"hesla":["00","11","22"])"), 1, true},
        {"hesla: neznámy člen", z(zaklad + R"(,"hesla":{"x":[1,{"y":null}],"sol":"","nonce":"","data":""})"), 1, true},
        {"neznáme členy", z(R"("a":{"b":[1,2]},)" + zaklad + R"(,"c":-1.5e3)"), 1, false},
        {"iné poradie", R"({"profily":[],"hesla":)" + H + R"(,"vytvorene":"x","verzia":2,"typ":"tarvenida-zaloha"})", 0, true},
        {"verzia 2", z(R"("verzia":2,"vytvorene":"x","profily":[])"), 0, false},
        {"verzia 0", z(R"("verzia":0,"vytvorene":"x","profily":[])"), 0, false},
        {"biele znaky okolo", " \n\t" + z(zaklad) + "\r\n ", 1, false},
        {"pole so 4 prvkami", R"(["tarvenida-zaloha",1,"x",[)" + P + "]]", 1, false},
        {"pole s 5 prvkami", R"(["tarvenida-zaloha",1,"x",[],)" + H + "]", 0, true},
        {"pole s null heslami", R"(["tarvenida-zaloha",1,"x",[],null])", 0, false},
        {"profil ako pole", z(R"("verzia":1,"vytvorene":"x","profily":[["a","A","","ftp","h",21,"u"]])"), 1, false},

        {"typ iným písmom", R"({"typ":"Tarvenida-zaloha",)" + zaklad + "}", -1, false},
        {"typ s medzerou", R"({"typ":"tarvenida-zaloha ",)" + zaklad + "}", -1, false},
        {"typ chýba", "{" + zaklad + "}", -1, false},
        {"typ nie je text", R"({"typ":1,)" + zaklad + "}", -1, false},
        {"verzia chýba", z(R"("vytvorene":"x","profily":[])"), -1, false},
        {"verzia text", z(R"("verzia":"1","vytvorene":"x","profily":[])"), -1, false},
        {"verzia záporná", z(R"("verzia":-1,"vytvorene":"x","profily":[])"), -1, false},
        {"verzia s desatinou", z(R"("verzia":1.0,"vytvorene":"x","profily":[])"), -1, false},
        {"verzia nad u32", z(R"("verzia":4294967296,"vytvorene":"x","profily":[])"), -1, false},
        {"vytvorene chýba", z(R"("verzia":1,"profily":[])"), -1, false},
        {"vytvorene null", z(R"("verzia":1,"vytvorene":null,"profily":[])"), -1, false},
        {"profily chýbajú", z(R"("verzia":1,"vytvorene":"x")"), -1, false},
        {"profily null", z(R"("verzia":1,"vytvorene":"x","profily":null)"), -1, false},
        {"profily objekt", z(R"("verzia":1,"vytvorene":"x","profily":{})"), -1, false},
        {"zlý profil", z(R"("verzia":1,"vytvorene":"x","profily":[{"id":"a"}])"), -1, false},
        {"port profilu ako text", z(R"("verzia":1,"vytvorene":"x","profily":[{"id":"a","nazov":"A","protokol":"sftp","host":"h","port":"22","pouzivatel":"u"}])"), -1, false},
        {"člen dvakrát", z(zaklad + R"(,"verzia":1)"), -1, false},
        {"typ dvakrát", z(zaklad + R"(,"typ":"tarvenida-zaloha")"), -1, false},
        {"člen profilu dvakrát", z(R"("verzia":1,"vytvorene":"x","profily":[{"id":"a","id":"b","nazov":"A","protokol":"sftp","host":"h","port":22,"pouzivatel":"u"}])"), -1, false},
        {"člen bloku dvakrát", z(zaklad + R"(,"hesla":{"sol":"","sol":"","nonce":"","data":""})"), -1, false},
        {"blok bez data", z(zaklad + R"(,"hesla":{"sol":"","nonce":""})"), -1, false},
        {"blok s číslom", z(zaklad + R"(,"hesla":{"sol":"","nonce":"","data":0})"), -1, false},
        {"blok ako text", z(zaklad + R"(,"hesla":"")"), -1, false},
        {"blok ako pole dvoch", z(zaklad + R"(,"hesla":["",""])"), -1, false},
        {"blok ako pole štyroch", z(zaklad + R"(,"hesla":["","","",""])"), -1, false},
        {"pole s 3 prvkami", R"(["tarvenida-zaloha",1,"x"])", -1, false},
        {"pole so 6 prvkami", R"(["tarvenida-zaloha",1,"x",[],null,null])", -1, false},
        {"text za objektom", z(zaklad) + "x", -1, false},
        {"dva objekty", z(zaklad) + z(zaklad), -1, false},
        {"nedokončený", z(zaklad).substr(0, 40), -1, false},
        {"prázdny", "", -1, false},
        {"text", R"("tarvenida-zaloha")", -1, false},
        {"číslo", "1", -1, false},
        {"null", "null", -1, false},
        {"profily.json", "[" + P + "]", -1, false},
    };
    // A refused case checks only the generic text; an accepted one checks the profile count and
    // whether a block is present.
    for (const auto& p : tabulka) {
        auto s = citaj_zalohu(p.text);
        if (p.profilov < 0) {
            ASSERT_FALSE(s.ok()) << p.opis;
            EXPECT_EQ(s.chyba(), "Toto nie je záloha Tarvenide.") << p.opis;
            continue;
        }
        ASSERT_TRUE(s.ok()) << p.opis << ": " << s.chyba();
        EXPECT_EQ(s->profily.size(), size_t(p.profilov)) << p.opis;
        EXPECT_EQ(s->hesla.has_value(), p.hesla) << p.opis;
    }
}

// A hostile file ends in a refusal, never a crash or a hang; modest nesting in an unknown
// member is skipped like any other value.
TEST(SuborZalohy, NepriatelskeVnorenie) {
    // `vnorene(n)` gives n opening brackets followed by n closing ones, that is, an array nested n
    // deep.
    auto vnorene = [](int n) { return std::string(size_t(n), '[') + std::string(size_t(n), ']'); };
    auto v_profile = [](const std::string& hodnota) {
        return R"({"typ":"tarvenida-zaloha","verzia":1,"vytvorene":"x","profily":[{"x":)" + hodnota +
               R"(,"id":"a","nazov":"A","protokol":"sftp","host":"h","port":22,"pouzivatel":"u"}]})";
    };
    // One hundred levels inside an unknown profile member are skipped, and the profile still
    // reads.
    auto a = citaj_zalohu(v_profile(vnorene(100)));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->profily.size(), 1u);
    // Two hundred thousand levels in a profile, in the block or at top level, an unterminated run
    // of braces or quotes, and a 100000-digit number must each end in the generic refusal.
    const std::string hlboko = vnorene(200000);
    const std::string nepriatelske[] = {
        v_profile(hlboko),
        R"({"typ":"tarvenida-zaloha","verzia":1,"vytvorene":"x","profily":[],"hesla":)" + hlboko + "}",
        R"({"x":)" + hlboko + R"(,"typ":"tarvenida-zaloha","verzia":1,"vytvorene":"x","profily":[]})",
        std::string(200000, '{'),
        std::string(200000, '"'),
        "[" + std::string(100000, '1') + "]",
    };
    for (const auto& text : nepriatelske) {
        auto r = citaj_zalohu(text);
        // Only the first 80 characters are streamed, to keep a failure message readable for these
        // huge inputs.
        ASSERT_FALSE(r.ok()) << text.substr(0, 80);
        EXPECT_EQ(r.chyba(), "Toto nie je záloha Tarvenide.");
    }
}

// ---------------------------------------------------------------- merging

struct Ocakavane {
    // `idy` has one entry per backup profile, in backup order. `pribudlo` counts profiles added
    // and `prepisane` counts saved ones overwritten.
    std::vector<std::string> idy;  // the id each backup profile is saved under, in order
    uint64_t pribudlo, prepisane;
};

// From the cases below: a backup profile keeps its id when a saved profile with that id has the
// same login. Otherwise it takes the first unclaimed saved profile with its login, where the login
// is protocol, host, port and user. The host is compared case-insensitively for ASCII only, and
// the user exactly. Id matches are settled across the whole backup before login matches, so a
// later "2" takes "2" and the earlier "x" gets "3". An invalid or reserved id, or a saved id of
// another login, gets a generated one.
TEST(Zlucenie, IdyAPocty) {
    const std::vector<Profil> ulozene = {
        profil("1", "sftp", "Server.sk", 22, "jana"),
        profil("2", "ftp", "h", 21, "u"),
        profil("3", "ftp", "h", 21, "u"),  // the same login as "2": "2" comes first
        profil("4", "ftp", "hóst", 21, "u"),
    };
    struct Pripad {
        const char* opis;
        std::vector<Profil> zaloha;
        Ocakavane ocakavane;
    };
    const Pripad tabulka[] = {
        {"prázdna záloha", {}, {{}, 0, 0}},
        {"host bez ohľadu na veľkosť ASCII", {profil("x", "sftp", "sERVER.SK", 22, "jana")}, {{"1"}, 0, 1}},
        {"veľkosť ne-ASCII písmena rozhoduje", {profil("x", "ftp", "hÓst", 21, "u")}, {{"x"}, 1, 0}},
        {"prvý uložený s tým prihlásením", {profil("x", "ftp", "h", 21, "u")}, {{"2"}, 0, 1}},
        {"dva s jedným prihlásením na dva uložené", {profil("x", "ftp", "h", 21, "u"), profil("y", "ftp", "H", 21, "u")},
         {{"2", "3"}, 0, 2}},
        {"tri s jedným prihlásením na dva uložené",
         {profil("x", "ftp", "h", 21, "u"), profil("y", "ftp", "h", 21, "u"), profil("w", "ftp", "h", 21, "u")},
         {{"2", "3", "w"}, 1, 2}},
        {"podľa id najprv", {profil("3", "ftp", "h", 21, "u"), profil("2", "ftp", "h", 21, "u")}, {{"3", "2"}, 0, 2}},
        {"podľa id aj za zhodou podľa prihlásenia", {profil("x", "ftp", "h", 21, "u"), profil("2", "ftp", "h", 21, "u")},
         {{"3", "2"}, 0, 2}},
        {"neplatné id dostane nové", {profil("a/b", "ftp", "iny", 21, "u"), profil(std::string("c\0d", 3), "ftp", "iny2", 21, "u")},
         {{"n1", "n2"}, 2, 0}},
        {"iný port", {profil("x", "sftp", "server.sk", 2222, "jana")}, {{"x"}, 1, 0}},
        {"iný používateľ", {profil("x", "sftp", "server.sk", 22, "Jana")}, {{"x"}, 1, 0}},
        {"iný protokol", {profil("x", "ftps", "h", 21, "u")}, {{"x"}, 1, 0}},
        {"vlastné id zostáva", {profil("nove", "ftp", "iny", 21, "u")}, {{"nove"}, 1, 0}},
        {"id iného prihlásenia dostane nové", {profil("1", "ftp", "iny", 21, "u")}, {{"n1"}, 1, 0}},
        {"id aplikácie dostane nové", {profil("tarvenida:claude-pristup", "ftp", "iny", 21, "u")}, {{"n1"}, 1, 0}},
        {"rovnaké id aj prihlásenie dvakrát", {profil("x", "ftp", "iny", 21, "u"), profil("x", "ftp", "INY", 21, "u")},
         {{"x", "x"}, 2, 0}},
        {"rovnaké id, iné prihlásenie", {profil("x", "ftp", "iny", 21, "u"), profil("x", "ftp", "iny", 22, "u")},
         {{"x", "n1"}, 2, 0}},
        {"nové id sa neopakuje", {profil("1", "ftp", "a", 21, "u"), profil("2", "ftp", "b", 21, "u")}, {{"n1", "n2"}, 2, 0}},
        {"zhoda podľa prihlásenia má prednosť pred id",
         {profil("2", "sftp", "server.sk", 22, "jana"), profil("1", "ftp", "h", 21, "u")}, {{"1", "2"}, 0, 2}},
    };
    for (const auto& p : tabulka) {
        int n = 0;
        // The generator yields n1, n2, …, restarting for each case, so the expected fresh ids are
        // predictable.
        auto plan = naplanuj_obnovu(ulozene, p.zaloha, [&] { return "n" + std::to_string(++n); });
        std::vector<std::string> idy;
        for (size_t i = 0; i < plan.kroky.size(); ++i) {
            idy.push_back(plan.kroky[i].profil.id);
            // Each step records the id the profile had in the backup. Restore uses this id to find
            // its password in the map.
            EXPECT_EQ(plan.kroky[i].id_v_zalohe, p.zaloha[i].id) << p.opis;
            // Everything but the id comes from the backup.
            Profil bez_id = plan.kroky[i].profil;
            bez_id.id = p.zaloha[i].id;
            EXPECT_EQ(bez_id, p.zaloha[i]) << p.opis;
        }
        EXPECT_EQ(idy, p.ocakavane.idy) << p.opis;
        EXPECT_EQ(plan.pribudlo, p.ocakavane.pribudlo) << p.opis;
        EXPECT_EQ(plan.prepisane, p.ocakavane.prepisane) << p.opis;
    }
}

// The saved ids "z" and "z-2" are taken.
TEST(Zlucenie, NoveIdNikdyNezaberieObsadene) {
    const std::vector<Profil> ulozene = {profil("z", "ftp", "a", 21, "u"), profil("z-2", "ftp", "b", 21, "u")};
    // A generator that keeps answering a taken or reserved id still ends with a free one.
    auto plan = naplanuj_obnovu(ulozene, {profil("z", "ftp", "c", 21, "u")}, [] { return "z"; });
    // The generator always answers "z". The result "z-3" shows that numbered suffixes are tried
    // past both taken ids.
    EXPECT_EQ(plan.kroky.at(0).profil.id, "z-3");
    // A generator that keeps proposing reserved ids still yields an id that is not reserved.
    plan = naplanuj_obnovu(ulozene, {profil("tarvenida:x", "ftp", "c", 21, "u")}, [] { return "tarvenida:y"; });
    EXPECT_FALSE(je_vyhradeny_ucet(plan.kroky.at(0).profil.id));
    // Random ids have 17 characters, and two calls differ.
    const std::string id = nahodne_id_profilu();
    EXPECT_EQ(id.size(), 17u);
    EXPECT_NE(id, nahodne_id_profilu());
}

// A newer version is refused with its own text; a version 2 block is bound to the profiles in
// clear, so a changed host, user or version leaves it shut, and a damaged block is told from a
// wrong password where the key check allows it.
TEST(SuborZalohy, NovsiaVerziaAViazanieProfilov) {
    // Versions 3 and above, up to the 32-bit maximum, get the newer-version text. 4294967296 is
    // refused in `Citanie` with the generic text instead.
    for (const std::string verzia : {"3", "99", "4294967295"}) {
        auto s = citaj_zalohu(R"({"typ":"tarvenida-zaloha","verzia":)" + verzia + R"(,"vytvorene":"x","profily":[]})");
        ASSERT_FALSE(s.ok()) << verzia;
        EXPECT_EQ(s.chyba(), "Túto zálohu vytvorila novšia verzia Tarvenide; táto verzia ju nevie obnoviť.") << verzia;
    }

    Subor s;
    s.vytvorene = "x";
    s.profily = {profil("a", "sftp", "srv.example", 22, "deploy"), profil("b", "ftp", "ftp.example", 21, "u")};
    ASSERT_EQ(s.verzia, 2u);
    MapaHesiel mapa;
    mapa.nastav("a", "PW-A");
    TajnyText plaintext;
    mapa.zapis_do(plaintext);
    // Sealing a version 2 block binds `spojene_udaje(s)` and yields a 64-digit `kontrola`, which
    // the writer puts in the file.
    auto h = zapecat_hesla("k", rad(0, 16), rad(0xa0, 12), plaintext.text(), spojene_udaje(s));
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->kontrola.size(), 64u);
    s.hesla = *h;
    const std::string text = zapis_zalohy(s);
    EXPECT_NE(text.find("\"kontrola\""), std::string::npos);

    // Reads the file text, opens the block with the bound data rebuilt from the profiles as read,
    // and returns either the plaintext or the first error.
    auto otvor = [](const std::string& t, const std::string& heslo) -> Vysledok<std::string> {
        auto z = citaj_zalohu(t);
        if (!z.ok()) return z.chyba_hodnota();
        TajnyText pt;
        auto o = otvor_hesla(*z->hesla, heslo, pt, spojene_udaje(*z));
        if (!o.ok()) return o.chyba_hodnota();
        return pt.text();
    };
    // Replaces the first occurrence. A missing needle is a test failure, and the text is then
    // returned unchanged.
    auto zmen = [&](const std::string& co, const std::string& na) {
        std::string t = text;
        auto i = t.find(co);
        EXPECT_NE(i, std::string::npos) << co;
        return i == std::string::npos ? t : t.replace(i, co.size(), na);
    };
    // Worked offset for "nonce": the found index points at the opening quote. A name of 5
    // characters plus 5 more (name quote, colon, space, value quote) lands on the value's first
    // character.
    auto pretoc = [&](const char* clen) {
        std::string t = text;
        auto i = t.find(std::string("\"") + clen + "\": \"") + std::strlen(clen) + 5;
        t[i] = t[i] == '0' ? '1' : '0';
        return t;
    };
    const std::string zmenena =
        "Záloha je poškodená alebo ju niekto zmenil: uložené heslá nesedia k profilom v nej. Heslo zálohy je správne.";
    struct Pripad {
        const char* opis;
        std::string text, heslo, vysledok;
    };
    // With the right password, any change to the profiles, the version, the nonce or the data
    // gives the text saying the block does not fit the profiles. A changed salt or `kontrola`
    // gives the wrong-password text, because the key check fails. "verzia 99" is stopped by the
    // newer-version text before any opening.
    const Pripad pripady[] = {
        {"celá", text, "k", plaintext.text()},
        {"iný host", zmen("srv.example", "attacker.example"), "k", zmenena},
        {"iný používateľ", zmen("\"deploy\"", "\"root\""), "k", zmenena},
        {"iný port", zmen("\"port\": 21", "\"port\": 2121"), "k", zmenena},
        {"profil navyše bez hesla", zmen("\"id\": \"b\"", "\"id\": \"c\""), "k", zmenena},
        {"verzia 1", zmen("\"verzia\": 2", "\"verzia\": 1"), "k", zmenena},
        {"verzia 99", zmen("\"verzia\": 2", "\"verzia\": 99"), "k",
         "Túto zálohu vytvorila novšia verzia Tarvenide; táto verzia ju nevie obnoviť."},
        {"pretočený nonce", pretoc("nonce"), "k", zmenena},
        {"pretočené dáta", pretoc("data"), "k", zmenena},
        {"pretočená soľ", pretoc("sol"), "k", "Nesprávne heslo zálohy."},
        {"pretočená kontrola", pretoc("kontrola"), "k", "Nesprávne heslo zálohy."},
        {"nesprávne heslo", text, "K", "Nesprávne heslo zálohy."},
    };
    for (const auto& p : pripady) {
        auto r = otvor(p.text, p.heslo);
        EXPECT_EQ(r.ok() ? *r : r.chyba(), p.vysledok) << p.opis;
    }
    // Version 1 blocks bind nothing and carry no check, exactly as before.
    Subor v1 = s;
    v1.verzia = 1;
    EXPECT_EQ(spojene_udaje(v1), "");
    auto h1 = zapecat_hesla("k", rad(0, 16), rad(0xa0, 12), plaintext.text(), spojene_udaje(v1));
    ASSERT_TRUE(h1.ok());
    EXPECT_EQ(h1->kontrola, "");
}

// ---------------------------------------------------------------- the commands

using test::prikaz;

// The keychain tests need the private keyring that tests/peers/s-klucenkou starts.
bool over_klucenku() {
    // Without a session bus, or when a probe read fails, the test records a failure rather than
    // skipping silently; callers return at once.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        ADD_FAILURE() << "no D-Bus session: run the tests under tests/peers/s-klucenkou (scripts/test does)";
        return false;
    }
    auto r = platforma::klucenka().citaj("tarvenida", "zaloha-test-sonda");
    if (!r.ok()) ADD_FAILURE() << "keyring unavailable: " << r.chyba();
    return r.ok();
}

// The expected command result is built from the profiles the same way the command builds it.
Json profily_json(const std::vector<Profil>& p) { return json_profilov(p); }

// A backup written from one data folder restores into an empty one with every profile and
// password, through the real keyring.
TEST(ObnovaZalohy, TamASpatCezKlucenku) {
    if (!over_klucenku()) return;
    DocasnyPriecinok d;
    // Three homes: the backup is made in the first, restored with its password in the second, and
    // restored without it in the third.
    const std::filesystem::path prvy = d.cesta() / "prvy", druhy = d.cesta() / "druhy", treti = d.cesta() / "treti";
    // Unique ids: the keyring is shared by every test process running at the same time.
    const std::string a = nahodne_id_profilu(), b = nahodne_id_profilu(), c = nahodne_id_profilu();
    const std::string zaloha = (d.cesta() / "záloha s heslom.json").string();
    const std::string bez = (d.cesta() / "bez hesla.json").string();
    std::vector<Profil> povodne;
    {
        // HOME points the profile store at this folder until the scope ends.
        Premenna home("HOME", prvy.c_str());
        Profil pa = profil(a, "sftp", "server.sk", 22, "jana", "Alfa");
        pa.kategoria = "práca";
        pa.narimo_id = 42;
        pa.test_stav = "ok";
        Profil pb = profil(b, "ftp", "ftp.sk", 21, "peter", "Beta");
        pb.pozastaveny = true;
        pb.cesta = "/www";
        Profil pc = profil(c, "ftps", "ftps.sk", 990, "eva", "Gama");
        pc.lokalna_cesta = "/home/eva";
        // Profile b is saved without a password, so the sealed map will hold two entries for three
        // profiles.
        ASSERT_TRUE(uloz_profil(pa, "tajné \"heslo\" ľ").ok());
        ASSERT_TRUE(uloz_profil(pb, std::nullopt).ok());
        ASSERT_TRUE(uloz_profil(pc, "p3").ok());
        povodne = nacitaj_profily();
        ASSERT_EQ(povodne.size(), 3u);

        auto n = prikaz("zaloha_vytvor", Json{{"cesta", zaloha}, {"heslo", "heslo zálohy"}});
        ASSERT_TRUE(n.ok()) << n.chyba();
        // The command returns the number of profiles written.
        EXPECT_EQ(*n, Json(3));
        auto s = citaj_zalohu(citaj_subor(zaloha));
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(s->profily, povodne);
        ASSERT_TRUE(s->hesla.has_value());
        // 32 and 24 hex digits are the 16-byte salt and the 12-byte nonce.
        EXPECT_EQ(s->hesla->sol.size(), 32u);
        EXPECT_EQ(s->hesla->nonce.size(), 24u);
        // Two passwords in the map; the file holds none of them in clear.
        EXPECT_EQ(citaj_subor(zaloha).find("p3"), std::string::npos);
        EXPECT_EQ(citaj_subor(zaloha).find("tajné"), std::string::npos);

        // The same password twice gives another salt, nonce and data.
        const std::string druha = (d.cesta() / "druha.json").string();
        // The direct function writes the same way the command does; it is used here to get a
        // second file.
        ASSERT_TRUE(zaloha_vytvor(druha, "heslo zálohy").ok());
        auto s2 = citaj_zalohu(citaj_subor(druha));
        ASSERT_TRUE(s2.ok() && s2->hesla);
        EXPECT_NE(s2->hesla->sol, s->hesla->sol);
        EXPECT_NE(s2->hesla->nonce, s->hesla->nonce);
        EXPECT_NE(s2->hesla->data, s->hesla->data);

        // Both a null and an empty password write a backup with no block at all.
        for (const Json& heslo : {Json(nullptr), Json("")}) {
            auto m = prikaz("zaloha_vytvor", Json{{"cesta", bez}, {"heslo", heslo}});
            ASSERT_TRUE(m.ok()) << m.chyba();
            EXPECT_EQ(citaj_subor(bez).find("\"hesla\""), std::string::npos);
        }
        // The profiles go; so do their keychain items.
        for (const auto& id : {a, b, c}) ASSERT_TRUE(zmaz_profil(id).ok());
        // Profile a's password is no longer in the keychain.
        ASSERT_FALSE(heslo_v_klucenke(a).has_value());
    }
    {
        Premenna home("HOME", druhy.c_str());
        // `zaloha_ma_hesla` reports whether a block is present without needing any password.
        EXPECT_EQ(prikaz("zaloha_ma_hesla", Json{{"cesta", zaloha}}).hodnota(), Json(true));
        EXPECT_EQ(prikaz("zaloha_ma_hesla", Json{{"cesta", bez}}).hodnota(), Json(false));

        // A wrong password fails the whole restore before anything is written: no profiles, and
        // not even a store file.
        auto zle = prikaz("zaloha_obnov", Json{{"cesta", zaloha}, {"heslo", "heslo zalohy"}});
        ASSERT_FALSE(zle.ok());
        EXPECT_EQ(zle.chyba(), "Nesprávne heslo zálohy.");
        EXPECT_TRUE(nacitaj_profily().empty());
        EXPECT_FALSE(std::filesystem::exists(druhy / ".local/share/tarvenida/profily.json"));

        auto r = prikaz("zaloha_obnov", Json{{"cesta", zaloha}, {"heslo", "heslo zálohy"}});
        ASSERT_TRUE(r.ok()) << r.chyba();
        // The result is compared as text, which pins member order. `hesiel` is 2 because profile b
        // had no password.
        EXPECT_EQ(zapis(*r), zapis(Json{{"profily", profily_json(povodne)}, {"pribudlo", 3}, {"prepisane", 0}, {"hesiel", 2}}));
        EXPECT_EQ(nacitaj_profily(), povodne);
        EXPECT_EQ(heslo_v_klucenke(a), "tajné \"heslo\" ľ");
        // A profile without a password in the map gets no keychain entry.
        EXPECT_EQ(heslo_v_klucenke(b), std::nullopt);
        EXPECT_EQ(heslo_v_klucenke(c), "p3");

        // Again: every profile now matches itself.
        r = zaloha_obnov(zaloha, "heslo zálohy");
        ASSERT_TRUE(r.ok());
        EXPECT_EQ((*r)["pribudlo"], 0);
        EXPECT_EQ((*r)["prepisane"], 3);
        EXPECT_EQ(nacitaj_profily(), povodne);
        for (const auto& id : {a, b, c}) ASSERT_TRUE(zmaz_profil(id).ok());
    }
    {
        // Without the backup password the profiles come back and the keychain stays as it was.
        Premenna home("HOME", treti.c_str());
        // Without a password the profiles still come back, and `hesiel` is 0.
        auto r = zaloha_obnov(zaloha, std::nullopt);
        ASSERT_TRUE(r.ok()) << r.chyba();
        EXPECT_EQ((*r)["pribudlo"], 3);
        EXPECT_EQ((*r)["hesiel"], 0);
        EXPECT_FALSE(heslo_v_klucenke(a).has_value());
        // A password given for a backup without a block is no error.
        r = zaloha_obnov(bez, "čokoľvek");
        ASSERT_TRUE(r.ok()) << r.chyba();
        EXPECT_EQ((*r)["prepisane"], 3);
        EXPECT_EQ((*r)["hesiel"], 0);
        for (const auto& id : {a, b, c}) ASSERT_TRUE(zmaz_profil(id).ok());
    }
}

// Two profiles with one login: a backup of the present data restores to exactly the present
// data, each profile with its own folder and password.
TEST(ObnovaZalohy, JednoPrihlasenieDvaProfily) {
    // Two profiles share one login, so only their ids keep them apart in the merge.
    if (!over_klucenku()) return;
    test::DocasnyDomov d;
    const std::string a = nahodne_id_profilu(), b = nahodne_id_profilu();
    Profil pa = profil(a, "sftp", "srv.example", 22, "deploy", "A web");
    pa.cesta = "/var/www";
    Profil pb = profil(b, "sftp", "srv.example", 22, "deploy", "B logs");
    pb.cesta = "/var/log";
    ASSERT_TRUE(uloz_profil(pa, "PW-A").ok());
    ASSERT_TRUE(uloz_profil(pb, "PW-B").ok());
    const auto pred = nacitaj_profily();
    const std::string sklad_pred = citaj_subor(d.data() / "profily.json");
    // Runs once with a block and once without; the second pass shows the stored passwords survive
    // a restore that carries none.
    for (const Json& heslo : {Json("heslo zálohy"), Json(nullptr)}) {
        const std::string cesta = (d.cesta() / "z.json").string();
        ASSERT_TRUE(prikaz("zaloha_vytvor", Json{{"cesta", cesta}, {"heslo", heslo}}).ok());
        auto r = prikaz("zaloha_obnov", Json{{"cesta", cesta}, {"heslo", heslo}});
        ASSERT_TRUE(r.ok()) << r.chyba();
        EXPECT_EQ((*r)["pribudlo"], 0);
        EXPECT_EQ((*r)["prepisane"], 2);
        EXPECT_EQ(nacitaj_profily(), pred);
        // The store file is byte-identical, not merely equal after parsing.
        EXPECT_EQ(citaj_subor(d.data() / "profily.json"), sklad_pred);
        EXPECT_EQ(heslo_v_klucenke(a), "PW-A");
        EXPECT_EQ(heslo_v_klucenke(b), "PW-B");
    }
    (void)zmaz_profil(a);
    (void)zmaz_profil(b);
}

// A backup written by the version before this one (version 1, passwords sealed without
// binding) still restores with its passwords.
TEST(ObnovaZalohy, ZalohaPrvejVerzie) {
    if (!over_klucenku()) return;
    test::DocasnyDomov d;
    const std::string cesta = (d.cesta() / "v1.json").string();
    // The fixture comes from the tests folder that the build names in `TARVENIDA_TESTS_DIR`.
    zapis_subor(cesta, citaj_subor(std::string(TARVENIDA_TESTS_DIR) + "/zaloha/verzia1.json"));
    auto r = prikaz("zaloha_obnov", Json{{"cesta", cesta}, {"heslo", kHesloVzoru}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["pribudlo"], 2);
    EXPECT_EQ((*r)["hesiel"], 2);
    auto profily = nacitaj_profily();
    ASSERT_EQ(profily.size(), 2u);
    EXPECT_EQ(profily[0].host, "Server.sk");
    // The fixture's passwords are those of `kMapaVzoru`, sealed under `kHesloVzoru` without
    // binding.
    EXPECT_EQ(heslo_v_klucenke("p1"), "tajné");
    EXPECT_EQ(heslo_v_klucenke("p2"), "x\"y");
    // A wrong password is still told as such.
    EXPECT_EQ(zaloha_obnov(cesta, "iné").chyba(), "Nesprávne heslo zálohy.");
    for (const auto& p : profily) (void)zmaz_profil(p.id);
}

// A hostile backup whose profile claims an account of the application itself, or the id of
// an unrelated saved login, gets a fresh id; its password goes only there.
TEST(ObnovaZalohy, CudzieIdDostaneNove) {
    // Both backup profiles are hostile. One has a reserved id, and the other reuses a saved id
    // under another login.
    if (!over_klucenku()) return;
    test::DocasnyDomov d;
    const std::string moj = nahodne_id_profilu();
    ASSERT_TRUE(uloz_profil(profil(moj, "sftp", "moj.sk", 22, "ja"), "moje heslo").ok());

    Subor s;
    s.vytvorene = "x";
    s.profily = {profil("tarvenida:claude-pristup", "ftp", "zly.sk", 21, "x"), profil(moj, "ftp", "iny.sk", 21, "y")};
    MapaHesiel mapa;
    mapa.nastav("tarvenida:claude-pristup", "[{\"zapis\":true}]");
    mapa.nastav(moj, "heslo pre iny.sk");
    TajnyText plaintext;
    mapa.zapis_do(plaintext);
    // The block is sealed with the binding of these very profiles, so it opens with "k" and the
    // plan alone decides where each password goes.
    auto h = zapecat_hesla("k", rad(0, 16), rad(0, 12), plaintext.text(), spojene_udaje(s));
    ASSERT_TRUE(h.ok());
    s.hesla = *h;
    const std::string cesta = (d.cesta() / "zla.json").string();
    zapis_subor(cesta, zapis_zalohy(s));

    auto r = zaloha_obnov(cesta, "k");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["pribudlo"], 2);
    EXPECT_EQ((*r)["hesiel"], 2);
    auto profily = nacitaj_profily();
    ASSERT_EQ(profily.size(), 3u);
    // The saved profile and its password are untouched.
    EXPECT_EQ(heslo_v_klucenke(moj), "moje heslo");
    int novych = 0;
    // Each password is stored under the fresh id of the profile it came with; that profile is
    // recognized by host.
    for (const Profil& p : profily) {
        EXPECT_FALSE(je_vyhradeny_ucet(p.id)) << p.id;
        if (p.id == moj) {
            EXPECT_EQ(p.host, "moj.sk");
            continue;
        }
        ++novych;
        EXPECT_EQ(heslo_v_klucenke(p.id), p.host == "zly.sk" ? "[{\"zapis\":true}]" : "heslo pre iny.sk");
    }
    EXPECT_EQ(novych, 2);
    for (const Profil& p : profily) (void)zmaz_profil(p.id);
}

// An empty password in the map counts, but leaves the stored one; a block holding "{}"
// opens with the right password and restores no password.
TEST(ObnovaZalohy, PrazdneHesloAPrazdnaMapa) {
    // Both restores write the same path with one saved profile.
    if (!over_klucenku()) return;
    test::DocasnyDomov d;
    const std::string id = nahodne_id_profilu();
    const Profil p = profil(id, "sftp", "s.sk", 22, "ja");
    ASSERT_TRUE(uloz_profil(p, "ostane").ok());
    auto obnov = [&](const std::string& mapa) {
        Subor s;
        s.profily = {p};
        // `hodnota()` unwraps the sealed block; the timestamp is left at its default.
        s.hesla = zapecat_hesla("k", rad(0, 16), rad(0, 12), mapa, spojene_udaje(s)).hodnota();
        const auto cesta = (d.cesta() / "z.json").string();
        zapis_subor(cesta, zapis_zalohy(s));
        return zaloha_obnov(cesta, "k");
    };
    // An empty password for the profile counts in `hesiel` but does not replace the stored one.
    auto r = obnov("{\"" + id + "\":\"\"}");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["prepisane"], 1);
    EXPECT_EQ((*r)["hesiel"], 1);
    EXPECT_EQ(heslo_v_klucenke(id), "ostane");
    // An empty map opens and restores no password.
    r = obnov("{}");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["hesiel"], 0);
    EXPECT_EQ(heslo_v_klucenke(id), "ostane");
    (void)zmaz_profil(id);
}

// A restore that cannot write the store changes nothing: no profile is added and no password
// stored, not even for a profile it would only have overwritten.
TEST(ObnovaZalohy, ZlyhanaObnovaNechaSkladAjKlucenku) {
    // A file-based keychain under the temporary home, so this test needs no session bus.
    test::DocasnyDomov d("domov");
    platforma::nastav_klucenku(platforma::suborova_klucenka(d.cesta() / "trezor.json"));
    const Profil moj = profil("moj", "sftp", "s.sk", 22, "ja");
    ASSERT_TRUE(uloz_profil(moj, "stare").ok());
    Subor s;
    s.vytvorene = "x";
    s.profily = {moj, profil("novy", "ftp", "n.sk", 21, "u")};
    MapaHesiel mapa;
    mapa.nastav("moj", "nove");
    mapa.nastav("novy", "n");
    TajnyText plaintext;
    mapa.zapis_do(plaintext);
    s.hesla = zapecat_hesla("k", rad(0, 16), rad(0, 12), plaintext.text(), spojene_udaje(s)).hodnota();
    const std::string cesta = (d.cesta() / "z.json").string();
    zapis_subor(cesta, zapis_zalohy(s));

    const auto sklad = d.data() / "profily.json";
    const std::string pred = citaj_subor(sklad);
    // A folder in the way of the store's temporary file: the write fails even for root.
    std::filesystem::create_directory(sklad.string() + ".tmp");
    auto r = zaloha_obnov(cesta, "k");
    // The store write fails, and no password is stored, not even the new one for "moj", which
    // would only have been overwritten.
    EXPECT_EQ(r.chyba(),
              sklad.string() + ": súbor sa nedá zapísať: dočasný súbor " + sklad.string() + ".tmp je priečinok");
    EXPECT_EQ(heslo_v_klucenke("moj"), "stare");
    EXPECT_EQ(heslo_v_klucenke("novy"), std::nullopt);
    EXPECT_EQ(citaj_subor(sklad), pred);

    // Once the folder is gone, the same backup restores: "moj" is overwritten and "novy" is added,
    // each with its password.
    std::filesystem::remove(sklad.string() + ".tmp");
    r = zaloha_obnov(cesta, "k");
    ASSERT_TRUE(r.ok()) << r.chyba();
    EXPECT_EQ((*r)["prepisane"], 1);
    EXPECT_EQ((*r)["pribudlo"], 1);
    EXPECT_EQ(heslo_v_klucenke("moj"), "nove");
    EXPECT_EQ(heslo_v_klucenke("novy"), "n");
}

TEST(ObnovaZalohy, ChybyPrikazov) {
    test::DocasnyDomov d("domov");
    auto zapis_zalohu_s = [&](const std::string& meno, const std::string& text) {
        zapis_subor(d.cesta() / meno, text);
        return (d.cesta() / meno).string();
    };
    const std::string P = R"({"id":"a","nazov":"A","protokol":"sftp","host":"h","port":22,"pouzivatel":"u"})";
    // The same data as `kDataVzoru`; `s_blokom` wraps any salt, nonce and data in a version 1
    // backup with one profile.
    const std::string data = "f7197ffb1d5ee29344ec7bed4ff1b48677466973e8898269d386909770d9df9b85f61a6ff6cee257451839";
    auto s_blokom = [&](const std::string& sol, const std::string& nonce, const std::string& d) {
        return R"({"typ":"tarvenida-zaloha","verzia":1,"vytvorene":"x","profily":[)" + P + R"(],"hesla":{"sol":")" +
               sol + R"(","nonce":")" + nonce + R"(","data":")" + d + R"("}})";
    };
    const std::string sol = "000102030405060708090a0b0c0d0e0f", nonce = "a0a1a2a3a4a5a6a7a8a9aaab";
    const std::string chyba = (d.cesta() / "nie.json").string();
    // Sealed under the right password, but not an object of texts inside.
    const std::string zla_mapa = zapecat_hesla("x", rad(0, 16), rad(0xa0, 12), R"({"a":1})")->data;
    struct Pripad {
        const char* opis;
        std::string prikaz;
        Json argumenty;
        std::string chyba;
    };
    // A file address maps to its local path, with or without "localhost" and also in the "file:"
    // form, and its errors name that path. An address for another host, a folder, content that is
    // not UTF-8, a %00 in an address, damaged block fields and a wrong password each give their
    // own text. Argument errors start with the command's "invalid args" prefix.
    const Pripad tabulka[] = {
        {"súbor chýba", "zaloha_obnov", {{"cesta", chyba}}, chyba + ": No such file or directory (os error 2)"},
        {"súbor chýba (url)", "zaloha_ma_hesla", {{"cesta", "file://" + chyba}}, chyba + ": No such file or directory (os error 2)"},
        // Every local form of a file address names the same path; another host's is refused.
        {"súbor chýba (url localhost)", "zaloha_ma_hesla", {{"cesta", "file://localhost" + chyba}},
         chyba + ": No such file or directory (os error 2)"},
        {"súbor chýba (url bez hostiteľa)", "zaloha_obnov", {{"cesta", "file:" + chyba}},
         chyba + ": No such file or directory (os error 2)"},
        {"url iného počítača", "zaloha_ma_hesla", {{"cesta", "file://iny.example" + chyba}},
         "file://iny.example" + chyba + ": adresa vedie na iný počítač („iny.example“) — použiť viem len súbory z tohto počítača"},
        {"priečinok", "zaloha_ma_hesla", {{"cesta", d.cesta().string()}}, d.cesta().string() + ": Is a directory (os error 21)"},
        {"nie UTF-8", "zaloha_ma_hesla", {{"cesta", zapis_zalohu_s("zle-utf8", "{\"typ\":\"\xff\"}")}},
         (d.cesta() / "zle-utf8").string() + ": obsah nie je platný text UTF-8"},
        {"nie JSON", "zaloha_ma_hesla", {{"cesta", zapis_zalohu_s("a", "nie")}}, "Toto nie je záloha Tarvenide."},
        // "%00" would cut the path at "a", another file than the one named.
        {"NUL v url", "zaloha_ma_hesla", {{"cesta", "file://" + (d.cesta() / "a").string() + "%00x"}}, std::string(CESTA_S_NUL)},
        {"iný typ", "zaloha_obnov", {{"cesta", zapis_zalohu_s("b", R"({"typ":"tarvenida","verzia":1,"vytvorene":"","profily":[]})")}},
         "Toto nie je záloha Tarvenide."},
        {"zlá soľ", "zaloha_obnov", {{"cesta", zapis_zalohu_s("c", s_blokom("0g", nonce, data))}, {"heslo", "x"}}, "poškodená záloha"},
        {"nonce 22 cifier", "zaloha_obnov", {{"cesta", zapis_zalohu_s("d", s_blokom(sol, nonce.substr(2), data))}, {"heslo", "x"}},
         "poškodená záloha"},
        {"dáta s nie-ASCII", "zaloha_obnov", {{"cesta", zapis_zalohu_s("e", s_blokom(sol, nonce, "é" + data))}, {"heslo", "x"}},
         "poškodená záloha"},
        {"nesprávne heslo", "zaloha_obnov", {{"cesta", zapis_zalohu_s("f", s_blokom(sol, nonce, data))}, {"heslo", "x"}},
         "Nesprávne heslo zálohy."},
        {"mapa nie je objekt textov", "zaloha_obnov",
         {{"cesta", zapis_zalohu_s("g", s_blokom(sol, nonce, zla_mapa))}, {"heslo", "x"}},
         "poškodená záloha"},
        {"cesta chýba", "zaloha_obnov", Json::object(), "invalid args `cesta` for command `zaloha_obnov`: command zaloha_obnov missing required key cesta"},
        {"cesta nie je text", "zaloha_ma_hesla", {{"cesta", 5}}, "invalid args `cesta` for command `zaloha_ma_hesla`: "},
        {"heslo nie je text", "zaloha_vytvor", {{"cesta", chyba}, {"heslo", 5}}, "invalid args `heslo` for command `zaloha_vytvor`: "},
        {"zápis: priečinok chýba", "zaloha_vytvor", {{"cesta", (d.cesta() / "x" / "z.json").string()}},
         (d.cesta() / "x" / "z.json").string() + ": No such file or directory (os error 2)"},
        // The writer reads a file address as the readers do: the error names the path it gave.
        {"zápis: url do chýbajúceho priečinka", "zaloha_vytvor", {{"cesta", "file://" + (d.cesta() / "x" / "z.json").string()}},
         (d.cesta() / "x" / "z.json").string() + ": No such file or directory (os error 2)"},
    };
    for (const auto& p : tabulka) {
        auto r = prikaz(p.prikaz, p.argumenty);
        ASSERT_FALSE(r.ok()) << p.opis;
        // Expected texts ending in ": " are checked only as a prefix, since the rest comes from
        // the argument parser.
        if (p.chyba.ends_with(": "))
            EXPECT_EQ(r.chyba().rfind(p.chyba, 0), 0u) << p.opis << ": " << r.chyba();
        else
            EXPECT_EQ(r.chyba(), p.chyba) << p.opis;
        // Nothing was saved by a failed restore.
        EXPECT_TRUE(nacitaj_profily().empty()) << p.opis;
    }
    // The `zaloha_vytvor` with a numeric password fails while its arguments are parsed, so its
    // path is never created.
    EXPECT_FALSE(std::filesystem::exists(d.cesta() / "nie.json"));
}

// Only a regular file of sane size is read: a FIFO answers at once instead of holding every
// command, a device or a huge file is refused before it fills the memory.
TEST(ObnovaZalohy, CitaLenObycajnySuborRozumnejVelkosti) {
    test::DocasnyDomov d("domov");
    const std::string rura = (d.cesta() / "rura").string();
    ASSERT_EQ(::mkfifo(rura.c_str(), 0644), 0);
    for (const char* prikaz_ : {"zaloha_ma_hesla", "zaloha_obnov"}) {
        // Runs each command on a thread with a 20-second limit, so a command that blocks on the
        // FIFO is reported instead of hanging the run.
        auto f = std::async(std::launch::async, [&] { return test::prikaz(prikaz_, Json{{"cesta", rura}}); });
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << prikaz_ << " blocks on a FIFO";
            // Let the blocked open go on so the test can end.
            int w = ::open(rura.c_str(), O_WRONLY | O_CLOEXEC);
            if (w >= 0) ::close(w);
        }
        EXPECT_EQ(f.get().chyba(), rura + ": nie je obyčajný súbor") << prikaz_;
    }
    // A character device is refused by type, whether it is named by path or by file address.
    EXPECT_EQ(test::prikaz("zaloha_ma_hesla", Json{{"cesta", "/dev/zero"}}).chyba(), "/dev/zero: nie je obyčajný súbor");
    EXPECT_EQ(test::prikaz("zaloha_obnov", Json{{"cesta", "file:///dev/zero"}}).chyba(), "/dev/zero: nie je obyčajný súbor");

    // A sparse file over the limit is refused without being read; one at the limit is read.
    const std::string velky = (d.cesta() / "velky.json").string();
    zapis_subor(velky, "");
    // `truncate` makes a sparse file one byte over `kNajvacsiaZaloha` without writing data. It is
    // refused with the 64 MB text.
    ASSERT_EQ(::truncate(velky.c_str(), off_t(kNajvacsiaZaloha) + 1), 0);
    EXPECT_EQ(test::prikaz("zaloha_obnov", Json{{"cesta", velky}}).chyba(),
              velky + ": súbor má viac než 64 MB — taká veľká záloha Tarvenide nebýva");
    ASSERT_EQ(::truncate(velky.c_str(), off_t(kNajvacsiaZaloha)), 0);
    // At exactly the limit the file is read, and the failure moves on to the UTF-8 check, so the
    // limit itself is inclusive.
    EXPECT_EQ(test::prikaz("zaloha_ma_hesla", Json{{"cesta", velky}}).chyba(), velky + ": obsah nie je platný text UTF-8");
    EXPECT_TRUE(nacitaj_profily().empty());
}

// A backup is never written in place of a device node or a FIFO.
TEST(ZapisSuboru, NeprepiseZariadenieAniRuru) {
    test::DocasnyDomov d("domov");
    const std::string rura = (d.cesta() / "rura").string();
    ASSERT_EQ(::mkfifo(rura.c_str(), 0644), 0);
    std::vector<std::string> ciele{rura};
    // A private null device: the test must not put /dev/null itself at risk.
    const std::string nula = (d.cesta() / "nula").string();
    // Making a device node needs privilege. Where `mknod` fails, only the FIFO and the link are
    // checked.
    if (::mknod(nula.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) ciele.push_back(nula);
    const std::string odkaz = (d.cesta() / "odkaz").string();
    // A symlink to the FIFO must be refused just like the FIFO itself.
    std::filesystem::create_symlink(rura, odkaz);
    ciele.push_back(odkaz);
    for (const auto& c : ciele) {
        auto r = test::prikaz("zaloha_vytvor", Json{{"cesta", c}});
        EXPECT_EQ(r.chyba(), c + ": nie je obyčajný súbor — zálohu doň nezapíšem") << c;
    }
    struct stat st{};
    ASSERT_EQ(::stat(rura.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Three targets means the device node was made, so its type is checked too.
    if (ciele.size() == 3) {
        ASSERT_EQ(::stat(nula.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(odkaz));
}

// Every command of the backup takes a path as the one reader of file addresses does: the scheme in
// any case, the local host, a query or fragment refused (never a file of that literal name),
// an address without a path refused with its text.
TEST(ObnovaZalohy, AdresySuborovVKazdomPrikaze) {
    test::DocasnyDomov d("domov");
    const std::string p = d.cesta().string();
    // The shared refusal text for an address with a query or fragment, appended after the address.
    const std::string bez_casti =
        ": adresa súboru nesmie mať časť za „?“ ani „#“ — tieto znaky v mene súboru sa píšu ako %3F a %23";
    struct Pripad {
        std::string adresa;
        std::string subor;  // the file the backup goes to; empty: refused with `chyba`
        std::string chyba;
    };
    // The scheme and the host "localhost" are matched in any letter case, "file:" without slashes
    // is accepted, and %20 decodes to a space. An address without a path, or with "?" or "#", is
    // refused by all three commands alike.
    const Pripad tabulka[] = {
        {"file://" + p + "/a.json", p + "/a.json", ""},
        {"FILE://" + p + "/b.json", p + "/b.json", ""},
        {"File://LocalHost" + p + "/c.json", p + "/c.json", ""},
        {"file:" + p + "/d%20e.json", p + "/d e.json", ""},
        {"file://", "", "file://: adresa neobsahuje cestu k súboru"},
        {"file://localhost", "", "file://localhost: adresa neobsahuje cestu k súboru"},
        {"file://" + p + "/f.json?x=1", "", "file://" + p + "/f.json?x=1" + bez_casti},
        {"file://" + p + "/g.json#frag", "", "file://" + p + "/g.json#frag" + bez_casti},
    };
    for (const auto& t : tabulka) {
        SCOPED_TRACE(t.adresa);
        auto v = prikaz("zaloha_vytvor", Json{{"cesta", t.adresa}});
        auto m = prikaz("zaloha_ma_hesla", Json{{"cesta", t.adresa}});
        auto o = prikaz("zaloha_obnov", Json{{"cesta", t.adresa}});
        if (t.subor.empty()) {
            EXPECT_EQ(v.ok() ? "ok" : v.chyba(), t.chyba);
            EXPECT_EQ(m.ok() ? "ok" : m.chyba(), t.chyba);
            EXPECT_EQ(o.ok() ? "ok" : o.chyba(), t.chyba);
            continue;
        }
        ASSERT_TRUE(v.ok()) << v.chyba();
        EXPECT_NE(citaj_subor(t.subor).find("tarvenida-zaloha"), std::string::npos);
        // The backup was written without a password, so `zaloha_ma_hesla` answers false.
        EXPECT_EQ(m.ok() ? zapis(*m) : m.chyba(), "false");
        EXPECT_TRUE(o.ok()) << o.chyba();
    }
    // The literal names were never made: only the files the addresses name are there.
    for (const char* meno : {"f.json", "f.json?x=1", "g.json", "g.json#frag"})
        EXPECT_FALSE(std::filesystem::exists(d.cesta() / meno)) << meno;
    // A file really named "b.json?x=1" is not what "…/b.json?x=1" reads.
    zapis_subor(d.cesta() / "h.json?x=1", citaj_subor(p + "/a.json"));
    EXPECT_EQ(prikaz("zaloha_ma_hesla", Json{{"cesta", "file://" + p + "/h.json?x=1"}}).chyba(),
              "file://" + p + "/h.json?x=1" + bez_casti);
    EXPECT_EQ(prikaz("zaloha_ma_hesla", Json{{"cesta", "file://" + p + "/h.json%3Fx=1"}}).hodnota(), Json(false));
}

// Writes to a path with a space and a non-ASCII letter, then reads it back through an address with
// those characters percent-encoded, including both UTF-8 bytes of "á".
TEST(ObnovaZalohy, UrlSoZakodovanouMedzerou) {
    test::DocasnyDomov d("domov");
    const auto cesta = d.cesta() / "moja záloha.json";
    // Written without a password, so no keychain is needed.
    auto n = prikaz("zaloha_vytvor", Json{{"cesta", cesta.string()}});
    ASSERT_TRUE(n.ok()) << n.chyba();
    EXPECT_EQ(*n, Json(0));
    // Without profiles the file is the fixed header, the timestamp and an empty profile list.
    EXPECT_EQ(citaj_subor(cesta).rfind("{\n  \"typ\": \"tarvenida-zaloha\",\n  \"verzia\": 2,\n  \"vytvorene\": \"", 0), 0u);
    EXPECT_TRUE(citaj_subor(cesta).ends_with("\",\n  \"profily\": []\n}"));
    const std::string url = "file://" + d.cesta().string() + "/moja%20z%C3%A1loha.json";
    EXPECT_EQ(prikaz("zaloha_ma_hesla", Json{{"cesta", url}}).hodnota(), Json(false));
    auto r = prikaz("zaloha_obnov", Json{{"cesta", url}, {"heslo", nullptr}});
    ASSERT_TRUE(r.ok()) << r.chyba();
    // The result of restoring an empty backup, member order included.
    EXPECT_EQ(zapis(*r), R"({"profily":[],"pribudlo":0,"prepisane":0,"hesiel":0})");
}

}  // namespace
