// Raw FTP listing lines against the entries they must give.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protokoly/ftp/ftp_zoznam.h"

using namespace tarvenida;

namespace {

// The reference times for citaj_riadok_ftp are in seconds, while every expected zmenene below is
// in milliseconds. A fraction shows this most clearly: modify=20231114221320.5 expects
// 1700000000500, which is the whole-second value times 1000 plus 500.
constexpr int64_t MAR_10_2024 = 1710028800;  // 2024-03-10 00:00 UTC
constexpr int64_t JUN_10_2024 = 1717977600;
constexpr int64_t JUL_01_2024 = 1719792000;

// One row of the table: a raw line, the time it is read at (which decides the year of a date
// without one), and the entry it must give. An empty cakane means the line must give no entry at
// all.
struct Pripad {
    const char* popis;
    std::string riadok;
    int64_t teraz;
    std::optional<Polozka> cakane;
};

// Arguments follow the order of Polozka's aggregate fields. druh is left at its default, so only
// rows wrapped in D expect a kind other than the default one.
Polozka P(std::string nazov, bool priecinok, uint64_t velkost, int64_t zmenene, std::string prava, bool odkaz = false,
          std::string koniec_odkazu = {}) {
    return Polozka{std::move(nazov), priecinok, velkost, zmenene, std::move(prava), odkaz, std::move(koniec_odkazu)};
}
// An entry of a kind no transfer takes.
Polozka D(Polozka p, std::string druh) {
    // The kind text must match the reader's text byte for byte, because the test compares druh
    // with EXPECT_EQ.
    p.druh = std::move(druh);
    return p;
}

// Link rows depend on the size being the length of the link's end. For example, "lnk -> x ->
// nikde" with size 5 is cut at the last arrow, because "nikde" is 5 bytes long. In the Dec 20
// rows, only the reference time changes, and that alone moves the expected value by one year.
const Pripad PRIPADY[] = {
    // UNIX
    {"folder, named owner, this year's time", "drwxr-xr-x 2 user group 4096 Mar  5 12:34 docs", MAR_10_2024,
     P("docs", true, 4096, 1709642040000, "rwxr-xr-x")},
    {"numeric owner, year, name with blanks", "-rw-r--r-- 1 1000 1000 12 Jan  1  2020 a b  c.txt", MAR_10_2024,
     P("a b  c.txt", false, 12, 1577836800000, "rw-r--r--")},
    {"symlink cut at the arrow", "lrwxrwxrwx 1 u g 8 Jan  1  2020 latest -> bin/tool", MAR_10_2024,
     P("latest", false, 8, 1577836800000, "rwxrwxrwx", true, "bin/tool")},
    // An end shorter than the link's size: a line break in it cut the line. Not its end.
    {"end the size contradicts: no end", "lrwxrwxrwx 1 u g 19 Jan  1  2020 L -> free", MAR_10_2024,
     P("L", false, 19, 1577836800000, "rwxrwxrwx", true)},
    {"symlink's end kept as written", "lrwxrwxrwx 1 u g 17 Jan  1  2020 a.txt -> ../locked/new.txt", MAR_10_2024,
     P("a.txt", false, 17, 1577836800000, "rwxrwxrwx", true, "../locked/new.txt")},
    // A link whose name or end holds an arrow: the size (the end's length) tells where to cut.
    {"link named with an arrow", "lrwxrwxrwx 1 u g 5 Jan  1  2020 lnk -> x -> nikde", MAR_10_2024,
     P("lnk -> x", false, 5, 1577836800000, "rwxrwxrwx", true, "nikde")},
    {"link whose end holds an arrow", "lrwxrwxrwx 1 u g 6 Jan  1  2020 a -> b -> c", MAR_10_2024,
     P("a", false, 6, 1577836800000, "rwxrwxrwx", true, "b -> c")},
    {"two arrows and a size that fits neither: no end", "lrwxrwxrwx 1 u g 99 Jan  1  2020 a -> b -> c", MAR_10_2024,
     P("a", false, 99, 1577836800000, "rwxrwxrwx", true)},
    {"link line without an end", "lrwxrwxrwx 1 u g 3 Jan  1  2020 bez", MAR_10_2024,
     P("bez", false, 3, 1577836800000, "rwxrwxrwx", true)},
    {"set-id and sticky letters", "-rwsr-Sr-T 1 u g 0 Jan  1  2020 x", MAR_10_2024,
     P("x", false, 0, 1577836800000, "rwxr--r--")},
    {"lower-case s and t count as set", "drwxrwsrwt 1 u g 0 Jan  1  2020 tmp", MAR_10_2024,
     P("tmp", true, 0, 1577836800000, "rwxrwxrwx")},
    // One blank ends the date; every byte after it is the name's.
    {"leading blanks after the date's one belong to the name", "-rw-r--r-- 1 u g 5 Mar  5 12:34    lead", MAR_10_2024,
     P("   lead", false, 5, 1709642040000, "rw-r--r--")},
    {"one leading blank after a year", "-rw-r--r-- 1 u g 7 Jan  1  2020  x", MAR_10_2024,
     P(" x", false, 7, 1577836800000, "rw-r--r--")},
    {"vsftpd columns, one leading blank", "-rw-r--r--    1 1000     1000            7 Mar 05 12:34  x", MAR_10_2024,
     P(" x", false, 7, 1709642040000, "rw-r--r--")},
    {"a name of blanks only", "-rw-r--r-- 1 u g 1 Jan  1  2020   ", MAR_10_2024,
     P("  ", false, 1, 1577836800000, "rw-r--r--")},
    {"trailing blank stays", "-rw-r--r-- 1 u g 1 Jan  1  2020 x ", MAR_10_2024,
     P("x ", false, 1, 1577836800000, "rw-r--r--")},
    {"leading blank of a folder", "drwxr-xr-x 2 u g 4096 Mar  5 12:34  d", MAR_10_2024,
     P(" d", true, 4096, 1709642040000, "rwxr-xr-x")},
    {"leading blank of a link", "lrwxrwxrwx 1 u g 1 Jan  1  2020  l -> x", MAR_10_2024,
     P(" l", false, 1, 1577836800000, "rwxrwxrwx", true, "x")},
    {"time 193 days ahead means last year", "-rw-r--r-- 1 u g 1 Dec 20 10:00 f", JUN_10_2024,
     P("f", false, 1, 1703066400000, "rw-r--r--")},
    {"time 172 days ahead stays this year", "-rw-r--r-- 1 u g 1 Dec 20 10:00 f", JUL_01_2024,
     P("f", false, 1, 1734688800000, "rw-r--r--")},
    {"one-digit hour", "-rw-r--r-- 1 u g 1 Mar  5 0:05 f", MAR_10_2024,
     P("f", false, 1, 1709597100000, "rw-r--r--")},
    {"tab inside owner field", "-rw-r--r-- 1 u\tx g 5 Mar  5 12:34 t", MAR_10_2024,
     P("t", false, 5, 1709642040000, "rw-r--r--")},
    {"tab inside name", "-rw-r--r-- 1 u g 5 Mar  5 12:34 a\tb", MAR_10_2024,
     P("a\tb", false, 5, 1709642040000, "rw-r--r--")},
    {"before 1970 gives time 0", "-rw-r--r-- 1 u g 1 Jan  1  1960 old", MAR_10_2024,
     P("old", false, 1, 0, "rw-r--r--")},
    {"UTF-8 name", "-rw-r--r-- 1 u g 3 Jan  1  2020 čučoriedky.txt", MAR_10_2024,
     P("čučoriedky.txt", false, 3, 1577836800000, "rw-r--r--")},
    {"named pipe, listed as what it is", "prw-r--r-- 1 u g 0 Jan  1  2020 fifo", MAR_10_2024,
     D(P("fifo", false, 0, 1577836800000, "rw-r--r--"), "pomenovaná rúra")},
    {"socket, listed as what it is", "srwxrwxrwx 1 u g 0 Jan  1  2020 sock", MAR_10_2024,
     D(P("sock", false, 0, 1577836800000, "rwxrwxrwx"), "soket")},
    {"character device is not an entry", "crw-rw---- 1 root tty 4, 1 Mar  5 12:34 tty1", MAR_10_2024, std::nullopt},
    {"block device is not an entry", "brw-rw---- 1 root disk 8, 0 Mar  5 12:34 sda", MAR_10_2024, std::nullopt},
    {"header line", "total 12", MAR_10_2024, std::nullopt},
    {"size beyond 64 bits", "-rw-r--r-- 1 u g 99999999999999999999 Jan  1  2020 big", MAR_10_2024, std::nullopt},
    {"impossible day", "-rw-r--r-- 1 u g 1 Feb 30  2020 x", MAR_10_2024, std::nullopt},
    {"unknown month", "-rw-r--r-- 1 u g 1 Mär  5  2020 x", MAR_10_2024, std::nullopt},
    {"owner with a blank", "-rw-r--r-- 1 my user grp 1 Jan  1  2020 x", MAR_10_2024, std::nullopt},
    // DOS
    {"DOS folder", "03-05-24  01:15PM       <DIR>          Reports", MAR_10_2024,
     P("Reports", true, 0, 1709644500000, "rwxrwxrwx")},
    {"DOS file with comma size", "03-05-24  01:15PM                1,234 a.txt", MAR_10_2024,
     P("a.txt", false, 1234, 1709644500000, "rwxrwxrwx")},
    {"DOS midnight, blank before AM", "03-05-24  12:05 AM 5 x y", MAR_10_2024,
     P("x y", false, 5, 1709597100000, "rwxrwxrwx")},
    {"DOS two-digit year of the last century", "12-31-99  12:00AM 1 z", MAR_10_2024,
     P("z", false, 1, 946598400000, "rwxrwxrwx")},
    {"DOS without size", "03-05-24  01:15PM   name", MAR_10_2024, std::nullopt},
    {"DOS hour 13 is not 12-hour time", "03-05-24  13:15PM 1 n", MAR_10_2024, std::nullopt},
    // MLSx
    {"MLSx folder", "type=dir;size=0; sub", MAR_10_2024, P("sub", true, 0, 0, "rwxrwxrwx")},
    {"MLSx file with all facts", "type=file;size=12;modify=20231114221320;unix.mode=0644;UNIX.uid=1; file name.txt",
     MAR_10_2024, P("file name.txt", false, 12, 1700000000000, "rw-r--r--")},
    {"MLSx fraction of a second", "modify=20231114221320.5;Type=FILE; f", MAR_10_2024,
     P("f", false, 0, 1700000000500, "rwxrwxrwx")},
    {"MLSx link", "type=link;unix.mode=777; l", MAR_10_2024, P("l", false, 0, 0, "rwxrwxrwx", true)},
    {"MLSx three-digit mode", "type=file;unix.mode=750; m", MAR_10_2024, P("m", false, 0, 0, "rwxr-x---")},
    {"MLSx name keeps its blanks", "type=file;  two blanks", MAR_10_2024, P(" two blanks", false, 0, 0, "rwxrwxrwx")},
    // An entry of a kind the program does not transfer is listed as what it is; a fact that
    // can't be read is unknown, and never drops the entry.
    {"MLSx socket", "type=socket; x", MAR_10_2024, D(P("x", false, 0, 0, "rwxrwxrwx"), "soket")},
    {"MLSx pure-ftpd's pipe or socket", "type=unknown;size=0; fifo", MAR_10_2024,
     D(P("fifo", false, 0, 0, "rwxrwxrwx"), "neznámy druh položky")},
    {"MLSx ten fraction digits", "modify=20240101120000.1234567890;type=file; f", MAR_10_2024,
     P("f", false, 0, 1704110400123, "rwxrwxrwx")},
    {"MLSx empty size and modify", "type=file;size=;modify=; f", MAR_10_2024, P("f", false, 0, 0, "rwxrwxrwx")},
    {"MLSx size beyond 64 bits", "type=file;size=99999999999999999999;modify=20231114221320; f", MAR_10_2024,
     P("f", false, 0, 1700000000000, "rwxrwxrwx")},
    {"MLSx symlink type of a server, its end kept as written", "type=OS.unix=slink:/X/y; l", MAR_10_2024,
     P("l", false, 0, 0, "rwxrwxrwx", true, "/X/y")},
    {"MLSx symlink type without its end", "type=OS.unix=slink:;size=9; l", MAR_10_2024,
     P("l", false, 9, 0, "rwxrwxrwx", true)},
    {"MLSx symlink type of another server", "modify=20231114221320;type=OS.unix=symlink;UNIX.mode=0777; l",
     MAR_10_2024, P("l", false, 0, 1700000000000, "rwxrwxrwx", true)},
    {"MLSx device of a server's system", "type=OS.unix=chr-1/3; null", MAR_10_2024,
     D(P("null", false, 0, 0, "rwxrwxrwx"), "zariadenie")},
    {"MLSx bad size", "type=file;size=1x; f", MAR_10_2024, P("f", false, 0, 0, "rwxrwxrwx")},
    {"MLSx bad modify", "type=file;size=4;modify=2023; f", MAR_10_2024, P("f", false, 4, 0, "rwxrwxrwx")},
    // The mode in any octal form: its last nine bits are the rights, the type fact the kind.
    {"MLSx mode of five digits", "type=file;unix.mode=10644; f", MAR_10_2024, P("f", false, 0, 0, "rw-r--r--")},
    {"MLSx setgid folder", "type=dir;UNIX.mode=02775; shared", MAR_10_2024, P("shared", true, 0, 0, "rwxrwxr-x")},
    {"MLSx sticky folder", "type=dir;UNIX.mode=01777; tmp", MAR_10_2024, P("tmp", true, 0, 0, "rwxrwxrwx")},
    {"MLSx setuid file", "type=file;unix.mode=04755; run", MAR_10_2024, P("run", false, 0, 0, "rwxr-xr-x")},
    {"MLSx mode 00", "type=file;UNIX.mode=00; nic", MAR_10_2024, P("nic", false, 0, 0, "---------")},
    {"MLSx mode of one digit", "type=file;unix.mode=5; o", MAR_10_2024, P("o", false, 0, 0, "------r-x")},
    {"MLSx fact names in any case", "TYPE=dir;Size=7;MODIFY=20231114221320;Unix.Mode=0700; D", MAR_10_2024,
     P("D", true, 7, 1700000000000, "rwx------")},
    // A value the program does not need (or can't read as a mode) never drops the entry.
    {"MLSx mode that is no octal number", "type=file;unix.mode=0648; f", MAR_10_2024, P("f", false, 0, 0, "rwxrwxrwx")},
    {"MLSx empty mode", "type=file;unix.mode=; f", MAR_10_2024, P("f", false, 0, 0, "rwxrwxrwx")},
    {"MLSx unknown facts and odd values", "type=file;sizd=x;perm=;unique=??;lang=;X.own=a=b;UNIX.uid=-1;size=3; f",
     MAR_10_2024, P("f", false, 3, 0, "rwxrwxrwx")},
    {"leading blank, no facts", "  no facts", MAR_10_2024, P("no facts", false, 0, 0, "rwxrwxrwx")},
    {"leading blank, facts without '; '", " type=dir;size=3;name", MAR_10_2024, P("name", true, 3, 0, "rwxrwxrwx")},
    {"first '; ' ends the facts", " type=dir;size=3;  name", MAR_10_2024, P(" name", true, 3, 0, "rwxrwxrwx")},
    {"neither blank nor '; '", "type=file;name", MAR_10_2024, std::nullopt},
};

}  // namespace

// Presence is checked with ASSERT, so one row that wrongly gives or drops an entry stops the whole
// loop. Only rows that agree on presence compare their fields.
TEST(FtpZoznam, RiadkyZoTabulky) {
    for (const auto& p : PRIPADY) {
        SCOPED_TRACE(p.popis);
        // The reader gets one line with no line end, so these rows never test CR or LF handling.
        auto v = citaj_riadok_ftp(p.riadok, p.teraz);
        ASSERT_EQ(v.has_value(), p.cakane.has_value());
        if (!v) continue;
        EXPECT_EQ(v->nazov, p.cakane->nazov);
        EXPECT_EQ(v->priecinok, p.cakane->priecinok);
        EXPECT_EQ(v->velkost, p.cakane->velkost);
        EXPECT_EQ(v->zmenene, p.cakane->zmenene);
        EXPECT_EQ(v->prava, p.cakane->prava);
        EXPECT_EQ(v->odkaz, p.cakane->odkaz);
        EXPECT_EQ(v->koniec_odkazu, p.cakane->koniec_odkazu);
        EXPECT_EQ(v->druh, p.cakane->druh);
    }
}

TEST(FtpZoznam, CelyZoznamRiadkyBodkyAPoradie) {
    // The literals are joined with + so that the NUL can go into a std::string of explicit length
    // 40. That is every byte of the "alfa\0x\r\n" line, counting the NUL, x, CR and LF; without
    // the length the literal would end at the NUL. The last line has no line end, so the final
    // entry must still be read.
    const std::string data =
        "total 12\r\n"
        "drwxr-xr-x 2 u g 4096 Mar  5 12:34 .\r\n"
        "drwxr-xr-x 2 u g 4096 Mar  5 12:34 ..\n"
        "\r\n"
        "\n"
        "-rw-r--r-- 1 u g 1 Jan  1  2020 beta\r\n"
        "-rw-r--r-- 1 u g 2 Jan  1  2020 Alfa\n"
        "drwxr-xr-x 2 u g 4096 Mar  5 12:34 zeta\r\n"
        "-rw-r--r-- 1 u g 3 Jan  1  2020 bad\xff\n"
        "type=cdir; .\r\n"
        // Names no FTP command can carry are left out: a CR inside the name, a NUL.
        "-rw-r--r-- 1 u g 8 Jan  1  2020 beta\rfake\r\n"
        + std::string("-rw-r--r-- 1 u g 9 Jan  1  2020 alfa\0x\r\n", 40) +
        "type=file;size=5; gama\r\r\n"
        "-rw-r--r-- 1 u g 4 Jan  1  2020 last";  // no line end at all
    // The whole buffer is read at once. The CR LF and bare LF line ends, the empty lines, the
    // "total" header, "." and "..", and the MLSx cdir line must all either vanish or give entries.
    auto v = citaj_zoznam_ftp(data, MAR_10_2024);
    std::vector<std::string> mena;
    for (const auto& p : v) mena.push_back(p.nazov);
    // Folders come first, then files in an order that ignores case (Alfa before bad before beta).
    // The 0xFF byte comes back as the three UTF-8 bytes of U+FFFD. The "beta\rfake", alfa-with-NUL
    // and "gama\r" lines give no entry; the last comes from the line end CR CR LF, which leaves a
    // CR in the name.
    EXPECT_EQ(mena, (std::vector<std::string>{"zeta", "Alfa", "bad\xEF\xBF\xBD", "beta", "last"}));
    // Drawn with U+FFFD, the name is marked: it names no entry of the server.
    for (const auto& p : v) EXPECT_EQ(p.nepresne, p.nazov.starts_with("bad")) << p.nazov;
    // Only "x" may be carried; the two names with a CR must be refused.
    for (const char* n : {"beta\rfake", "gama\r", "x"}) EXPECT_TRUE(nazov_prenesie_ftp(n) == (n[0] == 'x')) << n;
    EXPECT_FALSE(nazov_prenesie_ftp(std::string("a\0b", 3)));
    EXPECT_FALSE(nazov_prenesie_ftp("a\nb"));
}

// Data comes in pieces cut anywhere: inside a line, between CR and LF, inside a UTF-8
// sequence. Every cut gives the listing of the whole.
TEST(FtpZoznam, PoKusochAkoPrichadza) {
    // The literal is split after \xC4\x8C because a following "a" would otherwise be read as a
    // further hex digit of the same escape. The two bytes form one UTF-8 letter, and cutting the
    // data between them is one of the cases tested.
    const std::string data =
        "total 12\r\n"
        "drwxr-xr-x 2 u g 4096 Mar  5 12:34 .\r\n"
        "-rw-r--r-- 1 u g 1 Jan  1  2020 beta\r\n"
        "\r\n"
        "-rw-r--r-- 1 u g 2 Jan  1  2020 \xC4\x8C" "aj\n"
        "drwxr-xr-x 2 u g 4096 Mar  5 12:34 zeta\r\n"
        "-rw-r--r-- 1 u g 3 Jan  1  2020 bad\xff\n"
        "type=file;size=9; mlsd riadok\r\n"
        "-rw-r--r-- 1 u g 4 Jan  1  2020 last";
    // The one-piece result is the reference each cut listing must reproduce exactly once
    // serialized. It must not be empty, or every comparison would pass trivially.
    const std::string cely = zapis_polozky(citaj_zoznam_ftp(data, MAR_10_2024));
    ASSERT_NE(cely, "[]");
    struct Rez {
        const char* nazov;
        std::vector<size_t> dlzky;  // piece lengths, repeated until the data ends
    };
    // Lengths repeat cyclically; "nerovnako" feeds 3, 1, 40, 2, 3, 1, ... bytes.
    std::vector<Rez> rezy = {{"po bajte", {1}}, {"po dvoch", {2}}, {"po siedmich", {7}}, {"nerovnako", {3, 1, 40, 2}}};
    // Every split point into two pieces is tried. The second length is the whole size, and the min
    // below caps it to what is left.
    for (size_t i = 1; i < data.size(); ++i) rezy.push_back({"na dva", {i, data.size()}});
    for (const auto& r : rezy) {
        // A fresh reader is made for each cut, so no state carries over from one cut to the next.
        CitacZoznamuFtp c(MAR_10_2024);
        size_t z = 0;
        for (size_t k = 0; z < data.size(); ++k) {
            // k indexes the length pattern modulo its size, and the min keeps the last piece
            // inside the data. With pattern {7}, a 30-byte buffer would be fed as 7, 7, 7, 7, 2.
            const size_t n = std::min(r.dlzky[k % r.dlzky.size()], data.size() - z);
            ASSERT_TRUE(c.pridaj(std::string_view(data).substr(z, n)).ok());
            z += n;
        }
        // dokonci must read the final line "last", which has no line end, from what is still
        // buffered.
        auto v = c.dokonci();
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(zapis_polozky(*v), cely) << r.nazov << " " << r.dlzky[0];
    }
}

TEST(FtpZoznam, PriDlhyZoznamOdmietnuty) {
    // This line is 35 bytes counting CR LF, so the limit riadok.size() * 2 is 70 bytes: two lines
    // fit it exactly, and a third exceeds it.
    const std::string riadok = "-rw-r--r-- 1 u g 1 Jan  1  2020 x\r\n";
    struct Pripad {
        size_t poloziek, bajtov, riadkov;
        std::string chyba;  // empty: accepted
    };
    // Each row gives the item limit, the byte limit, how many copies of the line are fed, and the
    // exact message expected. The 1000-item message writes the count with a space as the thousands
    // separator.
    const Pripad pripady[] = {
        {3, 1000, 3, ""},
        {3, 1000, 4, "výpis priečinka má cez 3 položiek — toľko nenačítam"},
        {100, riadok.size() * 2, 2, ""},
        {100, riadok.size() * 2, 3, "výpis priečinka má cez " + std::to_string(riadok.size() * 2) + " bajtov — toľko nenačítam"},
        // A server that sends one endless line is stopped by the byte limit too.
        {100, 50, 0, "výpis priečinka má cez 50 bajtov — toľko nenačítam"},
        {1000, 1'000'000, 1001, "výpis priečinka má cez 1 000 položiek — toľko nenačítam"},
    };
    for (const auto& p : pripady) {
        // This constructor takes the item and byte limits after the reference time.
        CitacZoznamuFtp c(MAR_10_2024, p.poloziek, p.bajtov);
        // A default Vysledok<void> must be ok, otherwise the loops below would feed nothing.
        // Feeding stops at the first refusal, so v holds that first error.
        Vysledok<void> v;
        for (size_t i = 0; i < p.riadkov && v.ok(); ++i) v = c.pridaj(riadok);
        // With no lines, ten 10-byte pieces without any line end are sent. Only the byte limit can
        // stop them, since no entry is ever completed.
        if (p.riadkov == 0)
            for (int i = 0; i < 10 && v.ok(); ++i) v = c.pridaj("aaaaaaaaaa");
        if (p.chyba.empty()) {
            ASSERT_TRUE(v.ok()) << v.chyba();
            auto z = c.dokonci();
            ASSERT_TRUE(z.ok());
            EXPECT_EQ(z->size(), p.riadkov);
            continue;
        }
        // The accepted rows expect exactly as many entries as lines were fed, so no line is merged
        // or dropped at the limit.
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.chyba(), p.chyba);
        // Once refused, always refused: nothing read so far is handed out.
        EXPECT_FALSE(c.pridaj("").ok());
        // dokonci repeats the same message rather than giving the partial listing.
        auto z = c.dokonci();
        ASSERT_FALSE(z.ok());
        EXPECT_EQ(z.chyba(), p.chyba);
    }
}

TEST(FtpZoznam, RovnakyZaznamPreCrLfAjLf) {
    // The only difference between the two inputs is CR LF versus bare LF; the serialized entries
    // must match byte for byte.
    auto a = citaj_zoznam_ftp("-rw-r--r-- 1 u g 1 Jan  1  2020 x\r\n", MAR_10_2024);
    auto b = citaj_zoznam_ftp("-rw-r--r-- 1 u g 1 Jan  1  2020 x\n", MAR_10_2024);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(zapis_polozku(a[0]), zapis_polozku(b[0]));
}

TEST(FtpZoznam, DlhyZoznamZoradenyAkoVkladanim) {
    std::string data;
    // The names mix upper and lower case, so the order must come from the comparison and not from
    // plain byte order.
    std::vector<std::string> mena = {"q", "B", "a", "Z", "m", "c", "D", "e", "F", "g", "h", "I", "j",
                                     "K", "l", "N", "o", "P", "r", "S", "t", "U", "v", "W", "x"};
    // Every third line (i divisible by 3) is a folder, so the sort must also keep folders apart
    // from files.
    for (size_t i = 0; i < mena.size(); ++i)
        data += std::string(i % 3 ? "-" : "d") + "rw-r--r-- 1 u g 1 Jan  1  2020 " + mena[i] + "\n";
    auto v = citaj_zoznam_ftp(data, MAR_10_2024);
    ASSERT_EQ(v.size(), 25u);
    // Insertion sort with the same comparison as the reference.
    std::vector<Polozka> ref;
    for (const auto& r : v) ref.push_back(r);
    // The reference is reversed first, so the insertion sort starts from an order other than the
    // reader's own.
    std::reverse(ref.begin(), ref.end());
    // porovnaj_polozky is used as a strict less-than: the swap happens only while the later entry
    // sorts before the earlier one, which keeps equal entries in place.
    for (size_t i = 1; i < ref.size(); ++i)
        for (size_t j = i; j > 0 && porovnaj_polozky(ref[j], ref[j - 1]); --j) std::swap(ref[j], ref[j - 1]);
    // The order is compared through the serialized text, so a mismatch shows every field of both
    // lists.
    EXPECT_EQ(zapis_polozky(v), zapis_polozky(ref));
}

namespace {

// A whole listing read in one form: each entry as "{name}/" (folder), "{name}@{end}" (link) or
// "{name}", in the listing order; or the error.
std::string precitaj(FormaZoznamuFtp forma, std::string_view data) {
    // This constructor takes the form explicitly, so MLSD data is read by its own rules rather
    // than guessed line by line.
    CitacZoznamuFtp c(forma, MAR_10_2024);
    // The whole listing is fed as one piece. An error from pridaj or from dokonci both come back
    // as text starting with "chyba: ", so a test row can expect either.
    if (auto v = c.pridaj(data); !v) return "chyba: " + v.chyba();
    auto z = c.dokonci();
    if (!z) return "chyba: " + z.chyba();
    std::string v;
    for (const auto& p : *z) {
        if (!v.empty()) v += " ";
        // For example, a folder "-a" becomes "-a/", a link with end "../t" becomes "l@../t", and a
        // link with no end becomes "lnk@".
        v += p.nazov + (p.priecinok ? "/" : "") + (p.odkaz ? "@" + p.koniec_odkazu : "");
    }
    return v;
}

}  // namespace

// The machine listing as pure-ftpd and ProFTPD send it: every entry, whatever it is named, and
// nothing else; the folder and its parent left out by their type, by whatever name; lines that
// are no entry skipped as in a LIST reply.
TEST(FtpZoznam, StrojovyZoznamPresne) {
    struct Riadok {
        const char* popis;
        std::string data;
        std::string cakane;
    };
    // Expected strings are in the reader's order: folders first, then names compared without
    // regard to case. In the row with option-like names, " x " sorts before "--" because a blank
    // comes before "-", and "-al" comes before "-R". Joining with single blanks therefore gives "
    // x  -- -1 -al -R".
    const Riadok pripady[] = {
        {"pure-ftpd: option-like folder, dot file, link",
         "type=cdir;sizd=4096;modify=20261216075539;UNIX.mode=0755;UNIX.uid=1001;UNIX.gid=0;unique=fe00ga72504; .\r\n"
         "type=dir;sizd=4096;modify=20261216075539;UNIX.mode=0755;UNIX.uid=1001;UNIX.gid=0;unique=fe00ga72505; -a\r\n"
         "type=file;size=2;modify=20261216075539;UNIX.mode=0644;UNIX.uid=1001;UNIX.gid=0;unique=fe00ga7250a; outer.txt\r\n"
         "type=file;size=2;modify=20261216075539;UNIX.mode=0644;UNIX.uid=1001;UNIX.gid=0;unique=fe00ga7250c; .hid\r\n"
         "type=OS.unix=slink:;size=9;modify=20261216075539;UNIX.mode=0777;UNIX.uid=1001;UNIX.gid=0;unique=fe00ga7250d; lnk\r\n"
         "type=pdir;sizd=4096;modify=20261216075539;UNIX.mode=0755;UNIX.uid=1001;UNIX.gid=1001;unique=fe00ga72181; ..\r\n",
         "-a/ .hid lnk@ outer.txt"},
        {"ProFTPD: folders named like options beside a file",
         "modify=20261216075539;perm=adfrw;size=2;type=file;unique=FE00UA7250B;UNIX.mode=0644; b\r\n"
         "modify=20261216075539;perm=flcdmpe;type=cdir;unique=FE00UA72506;UNIX.mode=0755; .\r\n"
         "modify=20261216075539;perm=flcdmpe;type=dir;unique=FE00UA72507;UNIX.mode=0755; -a\r\n"
         "modify=20261216075539;perm=flcdmpe;type=dir;unique=FE00UA72508;UNIX.mode=0755; -l\r\n"
         "modify=20261216075539;perm=flcdmpe;type=pdir;unique=FE00UA72181;UNIX.mode=0755; ..\r\n",
         "-a/ -l/ b"},
        {"option-like file names, a name with blanks at its ends",
         "type=file; -R\r\ntype=file; --\r\ntype=file; -1\r\ntype=file; -al\r\ntype=file;  x \r\n",
         " x  -- -1 -al -R"},
        {"the folder itself named by its path", "type=cdir;modify=20231114221320; /home/u/t\r\ntype=file; f\n", "f"},
        {"a link's end given", "type=OS.unix=slink:../t;size=4; l\r\n", "l@../t"},
        {"a listing line of another form is no entry", "drwxr-xr-x 2 u g 4096 Mar  5 12:34 docs\r\ntype=file; f\r\n",
         "f"},
        {"a name with a line break spread over two lines", "type=file;size=1; a\r\nfake\r\ntype=file; f\r\n",
         "a f"},
        {"a type this client does not know (a pipe)", "type=file; a\r\ntype=unknown;size=0; fifo\r\n", "a fifo"},
        {"empty", "", ""},
    };
    // Each row is read as MLSD. Lines of another form and the second half of a broken name are
    // skipped, while pipe and unknown types stay as entries.
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        EXPECT_EQ(precitaj(FormaZoznamuFtp::mlsd, p.data), p.cakane);
    }
    // The same lines as a LIST reply keep its rules: lines no form reads are skipped.
    EXPECT_EQ(precitaj(FormaZoznamuFtp::list, "total 12\r\ntype=file; f\r\n"), "f");
}

// The closing reply of a listing the server cut short, and what the user reads of it.
TEST(FtpZoznam, SkratenyVypisPodlaOdpovede) {
    struct Pripad {
        const char* odpoved;
        bool skrateny;
        std::optional<uint64_t> pocet;
    };
    // A truncation report needs the phrase "truncated to N matches" on a 226 line, in any case. A
    // count that overflows 64 bits still marks the listing truncated but leaves the count unknown.
    const Pripad pripady[] = {
        {"226-Output truncated to 10000 matches\r\n226 10000 matches total\r\n", true, 10000},
        {"226-Options: -a -l\r\n226 12 matches total\r\n", false, std::nullopt},
        {"226 Transfer complete\r\n", false, std::nullopt},
        {"226-OUTPUT TRUNCATED TO 7 MATCHES\r\n226 done\r\n", true, 7},
        {"226-Output truncated to 99999999999999999999 matches\r\n226 x\r\n", true, std::nullopt},
        // The word alone is no such report.
        {"226 nothing truncated\r\n", false, std::nullopt},
        {"226 Listing TRUNCATED\r\n226 done\r\n", false, std::nullopt},
        {"226 Truncated: no\r\n226 truncated to the end\r\n", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.odpoved);
        // Only the closing reply's text is read; an empty reply means neither truncated nor a
        // count.
        const auto v = skratenie_vypisu(p.odpoved);
        EXPECT_EQ(v.skrateny, p.skrateny);
        EXPECT_EQ(v.pocet, p.pocet);
    }
    // The user's message names the count the server reported, here 10000.
    EXPECT_EQ(text_skrateneho_vypisu(10000),
              "server vypísal len 10000 položiek priečinka — ďalšie vo výpise vynechal (jeho limit výpisu), a neúplný "
              "zoznam nepoužijem");
}

// A link's name field split where that is sure: the end only where an arrow leaves the link's
// size after it; otherwise the name before the first arrow, sure only when it is the only one.
TEST(FtpZoznam, PoleOdkazuRozdeleneIsto) {
    struct Pripad {
        std::string pole;
        uint64_t velkost;
        std::string nazov;
        std::optional<std::string> koniec;
        bool iste;
    };
    // For example, "a -> b -> c" with size 1 is cut at the last arrow (end "c"), and with size 6
    // at the first (end "b -> c"). With size 7, neither end fits, so there is no end and the name
    // "a" is not sure. With one arrow, the name before it is sure even when the size rules out the
    // end.
    const Pripad pripady[] = {
        {"lnk -> x -> nikde", 5, "lnk -> x", "nikde", true},
        {"a -> b -> c", 6, "a", "b -> c", true},
        {"a -> b -> c", 1, "a -> b", "c", true},
        {"a -> b -> c", 7, "a", std::nullopt, false},
        {"a -> b", 40, "a", std::nullopt, true},
        {"a", 1, "a", std::nullopt, true},
        {" -> x", 1, " -> x", std::nullopt, true},
        {"x -> ", 0, "x", std::nullopt, true},
        // A line break in the end cut the line: what is shown is not the end.
        {"L -> free", 19, "L", std::nullopt, true},
        {"L -> free", 4, "L", "free", true},
        {"x -> y -> z", 10, "x", std::nullopt, false},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.pole + " " + std::to_string(p.velkost));
        // The end is returned in a form converted to std::string for the comparison below, and it
        // is absent when no cut matches the size.
        const auto v = rozdel_pole_odkazu(p.pole, p.velkost);
        EXPECT_EQ(v.nazov, p.nazov);
        EXPECT_EQ(v.koniec ? std::optional<std::string>(std::string(*v.koniec)) : std::nullopt, p.koniec);
        EXPECT_EQ(v.iste, p.iste);
    }
}
