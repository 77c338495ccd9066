// The mount table: lines of /proc/self/mountinfo read into records, which mount a path shows,
// and where an open file lies, on real bind, tmpfs and overlay mounts (the tests run as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "docasny_mount.h"
#include "pomocky.h"
#include "zaklad/fd.h"
#include "zaklad/pripojenia.h"

using namespace tarvenida;
namespace fs = std::filesystem;

namespace tarvenida {
// Failures show the place, not its bytes.
void PrintTo(const MiestoVSysteme& m, std::ostream* o) {
    *o << major(m.zariadenie) << ":" << minor(m.zariadenie) << " " << m.cesta;
}
}  // namespace tarvenida

namespace {

struct PripadRiadku {
    const char* nazov;
    std::string riadok;
    std::optional<Pripojenie> zaznam;
};

Pripojenie zaznam(int id, int rodic, unsigned hl, unsigned ved, std::string koren, std::string bod, std::string volby,
                  std::vector<std::string> volitelne, std::string typ, std::string zdroj,
                  std::vector<std::string> volby_systemu, std::vector<std::string> vrstvy = {}) {
    return {id,           rodic,       makedev(hl, ved),          std::move(koren),
            std::move(bod), std::move(volby), std::move(volitelne), std::move(typ),
            std::move(zdroj), std::move(volby_systemu), std::move(vrstvy)};
}

TEST(Pripojenia, RiadkyTabulky) {
    const PripadRiadku pripady[] = {
        {"root file system", "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n",
         zaznam(27, 1, 254, 0, "/", "/", "rw,relatime", {}, "ext4", "/dev/vda", {"rw", "discard"})},
        {"escapes and optional fields",
         R"(45 27 254:0 /tmp/a\040b /mnt/x\011y\134z\012 rw shared:5 master:2 - ext4 /dev/v\040a rw)",
         zaznam(45, 27, 254, 0, "/tmp/a b", "/mnt/x\ty\\z\n", "rw", {"shared:5", "master:2"}, "ext4", "/dev/v a",
                {"rw"})},
        {"a backslash not before three octal digits stays", R"(5 1 0:3 /a\9\1x /b\400 rw - tmpfs t rw)",
         zaznam(5, 1, 0, 3, R"(/a\9\1x)", R"(/b\400)", "rw", {}, "tmpfs", "t", {"rw"})},
        {"overlay",
         R"(48 27 0:40 / /tmp/o/m rw,relatime - overlay overlay rw,lowerdir=/tmp/o/l1:/tmp/o/l2,upperdir=/tmp/o/u\040p,workdir=/tmp/o/w,uuid=on)",
         zaznam(48, 27, 0, 40, "/", "/tmp/o/m", "rw,relatime", {}, "overlay", "overlay",
                {"rw", "lowerdir=/tmp/o/l1:/tmp/o/l2", R"(upperdir=/tmp/o/u\040p)", "workdir=/tmp/o/w", "uuid=on"},
                {"/tmp/o/l1", "/tmp/o/l2", "/tmp/o/u p"})},
        // The folder a:b,c\d as the kernel shows the option it was given ("a\:b\,c\\d").
        {"overlay folder with a colon, a comma and a backslash",
         R"(47 27 0:40 / /m rw - overlay overlay ro,lowerdir=/l1:/a\134:b\134\054c\134\134d)",
         zaznam(47, 27, 0, 40, "/", "/m", "rw", {}, "overlay", "overlay",
                {"ro", R"(lowerdir=/l1:/a\134:b\134\054c\134\134d)"}, {"/l1", "/a:b,c\\d"})},
        {"overlay data-only folders and folders one by one",
         R"(49 27 0:41 /sub /m rw - overlay none lowerdir=/a::/d,lowerdir+=/b\072c,datadir+=/e,upperdir=/u)",
         zaznam(49, 27, 0, 41, "/sub", "/m", "rw", {}, "overlay", "none",
                {"lowerdir=/a::/d", R"(lowerdir+=/b\072c)", "datadir+=/e", "upperdir=/u"},
                {"/a", "/d", "/b:c", "/e", "/u"})},
        // Added one by one the kernel took each folder as it stands: a backslash is no escape there
        // (\134 is how the table writes one), nor a colon a separator. The upper folder's own
        // escapes are the overlay's, as in lowerdir=.
        {"overlay folders added one by one, taken literally",
         R"(51 27 0:42 / /m rw - overlay overlay ro,lowerdir+=/h/ke\134ys,lowerdir+=/h/a\134\134b:c,datadir+=/d\134\054x,upperdir=/u\134\134v\134:w,workdir=/w\134\134)",
         zaznam(51, 27, 0, 42, "/", "/m", "rw", {}, "overlay", "overlay",
                {"ro", R"(lowerdir+=/h/ke\134ys)", R"(lowerdir+=/h/a\134\134b:c)", R"(datadir+=/d\134\054x)",
                 R"(upperdir=/u\134\134v\134:w)", R"(workdir=/w\134\134)"},
                {"/h/ke\\ys", "/h/a\\\\b:c", "/d\\,x", "/u\\v:w"})},
        {"overlay folders given relative to where it was mounted",
         "52 27 0:43 / /m rw - overlay overlay ro,lowerdir=.ssh:../x,upperdir=u,workdir=w",
         zaznam(52, 27, 0, 43, "/", "/m", "rw", {}, "overlay", "overlay",
                {"ro", "lowerdir=.ssh:../x", "upperdir=u", "workdir=w"}, {".ssh", "../x", "u"})},
        {"namespace file root", "600 25 0:4 net:[4026531840] /run/netns/a rw shared:9 - nsfs nsfs rw",
         zaznam(600, 25, 0, 4, "net:[4026531840]", "/run/netns/a", "rw", {"shared:9"}, "nsfs", "nsfs", {"rw"})},
        {"empty source", "50 27 0:45 / /mnt/e rw - tmpfs  rw",
         zaznam(50, 27, 0, 45, "/", "/mnt/e", "rw", {}, "tmpfs", "", {"rw"})},
        {"no file system options", "50 27 0:45 / /mnt/e rw - tmpfs none",
         zaznam(50, 27, 0, 45, "/", "/mnt/e", "rw", {}, "tmpfs", "none", {})},
        {"empty", "", std::nullopt},
        {"no separator", "27 1 254:0 / / rw ext4 /dev/vda rw", std::nullopt},
        {"device without minor", "27 1 254 / / rw - ext4 /dev/vda rw", std::nullopt},
        {"id not a number", "2x 1 254:0 / / rw - ext4 /dev/vda rw", std::nullopt},
        {"relative mount point", "27 1 254:0 / rel rw - ext4 /dev/vda rw", std::nullopt},
        // A file system that writes its options without escapes: they are the rest of the line.
        {"a space in the options", "27 1 254:0 / / rw - fuse.x /dev/vda rw,name=a b",
         zaznam(27, 1, 254, 0, "/", "/", "rw", {}, "fuse.x", "/dev/vda", {"rw", "name=a b"})},
        {"empty optional field", "27 1 254:0 / / rw  - ext4 /dev/vda rw", std::nullopt},
        {"no type", "27 1 254:0 / / rw -  /dev/vda rw", std::nullopt},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        EXPECT_EQ(citaj_riadok_pripojenia(p.riadok), p.zaznam);
    }
}

TEST(Pripojenia, JeVMieste) {
    struct Pripad {
        const char *cesta, *miesto;
        bool je;
    };
    const Pripad pripady[] = {{"/a/b", "/a", true}, {"/a", "/a", true},   {"/ab", "/a", false},
                              {"/a", "/a/b", false}, {"/x", "/", true},   {"/", "/", true}};
    for (const auto& p : pripady) EXPECT_EQ(je_v_mieste(p.cesta, p.miesto), p.je) << p.cesta << " " << p.miesto;
}

// Which mount a path shows: the deepest point wins, a mount put over another at its point hides
// it and whatever was mounted below that one's folders before.
TEST(Pripojenia, MiestoCesty) {
    const TabulkaPripojeni t(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
        "3 2 0:40 /u /home/u/t rw - tmpfs tmpfs rw\n"
        "4 2 8:1 /srv/home /home rw - ext4 /dev/sda1 rw\n"
        "zly riadok\n"
        "5 4 0:41 / /home/x rw - tmpfs tmpfs rw\n"
        "6 1 0:42 / /mnt rw - tmpfs tmpfs rw\n"
        "7 6 0:43 / /mnt rw - tmpfs tmpfs rw\n");
    EXPECT_EQ(t.zaznamy().size(), 7u);
    EXPECT_EQ(t.neprecitany_riadok(), 5u);
    struct Pripad {
        const char* cesta;
        std::optional<MiestoVSysteme> miesto;
    };
    const Pripad pripady[] = {
        {"/etc/passwd", MiestoVSysteme{makedev(8, 1), "/etc/passwd"}},
        {"/", MiestoVSysteme{makedev(8, 1), "/"}},
        {"/home/u/.ssh/id_rsa", MiestoVSysteme{makedev(8, 1), "/srv/home/u/.ssh/id_rsa"}},
        // Mounted on the folder 4 hides: the path shows 4's folder.
        {"/home/u/t/k", MiestoVSysteme{makedev(8, 1), "/srv/home/u/t/k"}},
        {"/home/x/k", MiestoVSysteme{makedev(0, 41), "/k"}},
        {"/mnt/a", MiestoVSysteme{makedev(0, 43), "/a"}},
        {"/homes", MiestoVSysteme{makedev(8, 1), "/homes"}},
    };
    for (const auto& p : pripady) EXPECT_EQ(t.miesto_cesty(p.cesta), p.miesto) << p.cesta;
    EXPECT_EQ(TabulkaPripojeni("2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n").miesto_cesty("/etc"), std::nullopt);
}

// Where an open file lies on real mounts: a bind of a folder and of a file shows the source's
// place, a tmpfs its own from its root, an overlay the file's place in each of its folders, a
// removed file the place it had.
TEST(Pripojenia, MiestaOtvorenehoSuboru) {
    test::DocasnyPriecinok tmp;
    const fs::path d = tmp.cesta();
    for (const char* p : {"zdroj/sub", "bind", "t", "l", "u", "w", "m"}) fs::create_directories(d / p);
    test::zapis_subor(d / "zdroj" / "sub" / "k", "k");
    test::zapis_subor(d / "subor", "");
    test::zapis_subor(d / "l" / "dolny", "l");
    auto b = test::DocasnyMount::bind(d / "zdroj", d / "bind");
    ASSERT_TRUE(b.ok()) << b.chyba();
    auto bs = test::DocasnyMount::bind(d / "zdroj" / "sub" / "k", d / "subor");
    ASSERT_TRUE(bs.ok()) << bs.chyba();
    auto t = test::DocasnyMount::tmpfs(d / "t");
    ASSERT_TRUE(t.ok()) << t.chyba();
    test::zapis_subor(d / "t" / "x", "x");
    auto o = test::DocasnyMount::overlay({d / "l"}, d / "u", d / "w", d / "m");
    ASSERT_TRUE(o.ok()) << o.chyba();
    test::zapis_subor(d / "m" / "horny", "h");

    auto& tabulka = SledovanaTabulka::procesu();
    auto miesta = [&](const fs::path& c) -> Vysledok<MiestaSuboru> {
        Fd f(::open(c.c_str(), O_PATH | O_CLOEXEC));
        if (!f.platny()) return chyba(c.string() + ": " + os_chyba());
        SKUS_DO(auto u, tabulka.miesta(*f));
        return std::move(u.miesta);
    };
    auto sam = [&](const fs::path& c) {
        auto m = miesta(c);
        EXPECT_TRUE(m.ok()) << c << ": " << m.chyba();
        return m ? m->miesta.at(0) : MiestoVSysteme{};
    };
    const MiestoVSysteme k = sam(d / "zdroj" / "sub" / "k");
    EXPECT_TRUE(k.cesta.ends_with(d.string() + "/zdroj/sub/k")) << k.cesta;
    EXPECT_EQ(sam(d / "bind" / "sub" / "k"), k);
    EXPECT_EQ(sam(d / "subor"), k);
    struct stat ts {};
    ASSERT_EQ(::stat((d / "t").c_str(), &ts), 0);
    EXPECT_EQ(sam(d / "t" / "x"), (MiestoVSysteme{ts.st_dev, "/x"}));

    // On the overlay: its own place, then the lower and the upper folder's.
    const MiestoVSysteme l = sam(d / "l"), u = sam(d / "u");
    for (const char* meno : {"dolny", "horny"}) {
        auto m = miesta(d / "m" / meno);
        ASSERT_TRUE(m.ok()) << m.chyba();
        ASSERT_EQ(m->miesta.size(), 3u) << meno;
        EXPECT_EQ(m->miesta[0].cesta, std::string("/") + meno);
        EXPECT_EQ(m->miesta[1], (MiestoVSysteme{l.zariadenie, l.cesta + "/" + meno}));
        EXPECT_EQ(m->miesta[2], (MiestoVSysteme{u.zariadenie, u.cesta + "/" + meno}));
        EXPECT_EQ(m->len_text, std::vector<std::string>{});
    }

    // Removed while open, named like a removed one, and one on a mount made after the read.
    {
        Fd f(::open((d / "zdroj" / "sub" / "k").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(f.platny());
        fs::remove(d / "zdroj" / "sub" / "k");
        auto m = tabulka.miesta(*f);
        ASSERT_TRUE(m.ok()) << m.chyba();
        EXPECT_EQ(m->miesta.miesta.at(0), k);
    }
    test::zapis_subor(d / "zdroj" / "k (deleted)", "");
    EXPECT_TRUE(sam(d / "zdroj" / "k (deleted)").cesta.ends_with("/zdroj/k (deleted)"));
    fs::create_directories(d / "neskor");
    auto n = test::DocasnyMount::tmpfs(d / "neskor");
    ASSERT_TRUE(n.ok()) << n.chyba();
    struct stat ns {};
    ASSERT_EQ(::stat((d / "neskor").c_str(), &ns), 0);
    EXPECT_EQ(sam(d / "neskor"), (MiestoVSysteme{ns.st_dev, "/"}));
}

// The table is kept while nothing is mounted or unmounted, and read again as soon as something is
// (in a namespace of the test's own: others' mounts don't count there), or when a line's root no
// longer leads to the file. A file on an overlay whose folder was given as a relative path can't
// be placed.
TEST(Pripojenia, TabulkaSaCitaLenPoZmene) {
    test::SukromnyPriestor priestor;
    ASSERT_TRUE(priestor.ok()) << priestor.chyba();
    test::DocasnyPriecinok tmp;
    const fs::path d = tmp.cesta();
    for (const char* p : {"t", "l", "prazdny", "m"}) fs::create_directories(d / p);
    test::zapis_subor(d / "l" / "k", "k");
    auto& tabulka = SledovanaTabulka::procesu();
    auto prva = tabulka.aktualna();
    ASSERT_TRUE(prva.ok()) << prva.chyba();
    auto druha = tabulka.aktualna();
    ASSERT_TRUE(druha.ok()) << druha.chyba();
    EXPECT_EQ(druha->verzia, prva->verzia);
    EXPECT_EQ(druha->tabulka, prva->tabulka);

    auto t = test::DocasnyMount::tmpfs(d / "t");
    ASSERT_TRUE(t.ok()) << t.chyba();
    auto po_mounte = tabulka.aktualna();
    ASSERT_TRUE(po_mounte.ok()) << po_mounte.chyba();
    EXPECT_GT(po_mounte->verzia, prva->verzia);
    const Pripojenie* novy = po_mounte->tabulka->podla_id(test::id_pripojenia(d / "t"));
    ASSERT_NE(novy, nullptr);
    EXPECT_EQ(novy->bod, (d / "t").string());

    // A bound folder renamed after the table was read: the kernel sends no signal, but the line's
    // root no longer leads to the file, so the table is read again and names the new place.
    fs::create_directories(d / "x");
    fs::create_directories(d / "b");
    test::zapis_subor(d / "x" / "k", "k");
    auto b = test::DocasnyMount::bind(d / "x", d / "b");
    ASSERT_TRUE(b.ok()) << b.chyba();
    ASSERT_TRUE(tabulka.aktualna().ok());
    fs::rename(d / "x", d / "y");
    {
        Fd k(::open((d / "b" / "k").c_str(), O_PATH | O_CLOEXEC));
        ASSERT_TRUE(k.platny()) << os_chyba();
        auto u = tabulka.miesta(*k);
        ASSERT_TRUE(u.ok()) << u.chyba();
        EXPECT_TRUE(u->miesta.miesta.at(0).cesta.ends_with(d.string() + "/y/k")) << u->miesta.miesta.at(0).cesta;
    }

    auto o = test::DocasnyMount::overlay_relativne(d, {"l", "prazdny"}, d / "m");
    ASSERT_TRUE(o.ok()) << o.chyba();
    Fd f(::open((d / "m" / "k").c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(f.platny()) << os_chyba();
    auto m = tabulka.miesta(*f);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.chyba(), "overlay na " + (d / "m").string() + " má priečinok daný relatívnou cestou „l“");
}

}  // namespace
