#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <mutex>
#include <optional>
#include <vector>

#include "claude/most.h"
#include "docasny_mount.h"
#include "host/testhost.h"
#include "obycajny_pouzivatel.h"
#include "pomocky.h"
#include "udaje/profily.h"
#include "zaklad/fd.h"
#include "zaklad/subor.h"
#include "zaklad/udalosti.h"

using namespace tarvenida;

TEST(Subor, AtomickyZapisNahradiCelySubor) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "a.json";
    test::zapis_subor(p, "stare a dlhsie");
    ASSERT_TRUE(zapis_atomicky(p, "nove", 0600).ok());
    EXPECT_EQ(test::citaj_subor(p), "nove");
    EXPECT_FALSE(std::filesystem::exists(d.cesta() / "a.json.tmp"));
    struct stat st{};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Subor, ZlyhanyZapisNechaPovodny) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "chyba" / "a.json";  // the folder is missing
    auto r = zapis_atomicky(p, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.chyba().find("(os error 2)"), std::string::npos) << r.chyba();
}

// A store that can't be written names its file, in the words the user reads, whichever
// store it is and whichever command writes it.
TEST(Subor, NezapisatelnyPriecinokDatPomenujeSubor) {
    test::DocasnyDomov domov;
    std::filesystem::create_directories(domov.data());
    // Read-only for root too: a file system mounted so.
    ASSERT_EQ(::mount("tmpfs", domov.data().c_str(), "tmpfs", MS_RDONLY, "mode=0700"), 0) << std::strerror(errno);
    struct Odpoj {
        std::filesystem::path p;
        ~Odpoj() { ::umount2(p.c_str(), MNT_DETACH); }
    } odpoj{domov.data()};
    auto nezapisany = [&](const char* subor) {
        return (domov.data() / subor).string() + ": súbor sa nedá zapísať: Read-only file system (os error 30)";
    };
    const Json profil = Json::parse(R"({"id": "p1", "nazov": "P", "protokol": "sftp", "host": "h", "port": 22, "pouzivatel": "u"})");
    struct Pripad {
        const char* prikaz;
        Json argumenty;
        std::string chyba;
    };
    const Pripad pripady[] = {
        {"profily_uloz", Json{{"profil", profil}}, nezapisany("profily.json")},
        {"profily_zmaz", Json{{"id", "p1"}}, nezapisany("profily.json")},
        {"zamky_uloz", Json{{"kluce", Json::array({"/a"})}}, "zámky: " + nezapisany("zamky.json")},
        {"claude_dennik_vymaz", Json::object(), nezapisany("claude-dennik.jsonl")},
    };
    for (const auto& p : pripady) {
        auto r = test::prikaz(p.prikaz, p.argumenty);
        ASSERT_FALSE(r.ok()) << p.prikaz;
        EXPECT_EQ(r.chyba(), p.chyba) << p.prikaz;
    }
    // And any other store written through the same routine.
    auto r = zapis_atomicky(domov.data() / "povolene.json", "[]");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), nezapisany("povolene.json"));
    EXPECT_EQ(r.chyba_hodnota().druh, DruhChyby::odmietnute);
}

TEST(Subor, PoskodenySaOdlozi) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "profily.json";
    test::zapis_subor(p, "{nie json");
    // The user learns which file was set aside, and where its copy is.
    std::mutex z;
    std::vector<std::pair<std::string, std::string>> udalosti;
    nastav_prijimac_udalosti([&](const std::string& meno, const std::string& data) {
        std::lock_guard l(z);
        udalosti.emplace_back(meno, data);
    });
    EXPECT_TRUE(odloz_poskodeny(p).ok());
    EXPECT_TRUE(odloz_poskodeny(d.cesta() / "nie-je.json").ok());  // nothing to set aside: no word
    nastav_prijimac_udalosti(nullptr);
    ASSERT_EQ(udalosti.size(), 1u);
    EXPECT_EQ(udalosti[0].first, "ulozisko-odlozene");
    const Json u = Json::parse(udalosti[0].second);
    EXPECT_EQ(u["subor"], p.string());
    EXPECT_EQ(u["odlozeny"], p.string() + ".poskodeny");
    EXPECT_EQ(u["sprava"], "Súbor " + p.string() + " sa nedal prečítať, Tarvenida ho odložila ako " + p.string() +
                               ".poskodeny a začína s prázdnym.");
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny"), "{nie json");
    auto po = citaj_ulozisko(p);
    ASSERT_TRUE(po.ok()) << po.chyba();
    EXPECT_FALSE(po->has_value());
}

// Each corrupt file set aside keeps its own copy; none overwrites an earlier one.
TEST(Subor, KazdyOdlozenySaZachova) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "profily.json";
    for (int i = 1; i <= 3; ++i) {
        test::zapis_subor(p, "{zly " + std::to_string(i));
        ASSERT_TRUE(odloz_poskodeny(p).ok()) << i;
        EXPECT_FALSE(std::filesystem::exists(p));
    }
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny"), "{zly 1");
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny-2"), "{zly 2");
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny-3"), "{zly 3");
    // A gap is filled, and anything at a taken name (here a folder) is left alone.
    std::filesystem::remove(d.cesta() / "profily.json.poskodeny-2");
    std::filesystem::create_directory(d.cesta() / "profily.json.poskodeny-4");
    test::zapis_subor(p, "{zly 4");
    ASSERT_TRUE(odloz_poskodeny(p).ok());
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny-2"), "{zly 4");
    test::zapis_subor(p, "{zly 5");
    ASSERT_TRUE(odloz_poskodeny(p).ok());
    EXPECT_TRUE(std::filesystem::is_directory(d.cesta() / "profily.json.poskodeny-4"));
    EXPECT_EQ(test::citaj_subor(d.cesta() / "profily.json.poskodeny-5"), "{zly 5");
}

TEST(Subor, NeodlozenyPoskodenyJeChyba) {
    test::DocasnyPriecinok d;
    // A name so long that only the first aside name fits the file system's limit of 255
    // bytes: with that one taken, no move can succeed, even for root.
    auto p = d.cesta() / (std::string(240, 'p') + ".json");
    test::zapis_subor(p, "{nie json");
    std::filesystem::create_directories(p.string() + ".poskodeny");
    test::zapis_subor(p.string() + ".poskodeny/x", "");
    auto r = odloz_poskodeny(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), p.string() + ": súbor sa nedá prečítať ani odložiť bokom");
    EXPECT_EQ(test::citaj_subor(p), "{nie json");
}

TEST(Subor, ChybajuciNieJeChybaOdlozenia) {
    test::DocasnyPriecinok d;
    EXPECT_TRUE(odloz_poskodeny(d.cesta() / "nie.json").ok());
}

// A store is read whole; a missing one is no error, one that can't be opened or read is.
TEST(Subor, CitanieUloziska) {
    test::DocasnyPriecinok d;
    auto p = d.cesta() / "s.json";
    auto r = citaj_ulozisko(p);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    const std::string velky(200000, 'x');
    test::zapis_subor(p, velky);
    r = citaj_ulozisko(p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(**r, velky);
    // Past the bound it is not read at all.
    r = citaj_ulozisko(p, velky.size() - 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), p.string() + ": súbor sa nedá prečítať: je väčší než 199999 B");
    std::filesystem::remove(p);
    std::filesystem::create_directory(p);
    r = citaj_ulozisko(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), p.string() + ": súbor sa nedá prečítať: Is a directory (os error 21)");
    auto rura = d.cesta() / "rura";
    ASSERT_EQ(::mkfifo(rura.c_str(), 0600), 0);
    r = citaj_ulozisko(rura);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.chyba(), rura.string() + ": súbor sa nedá prečítať: nie je obyčajný súbor");
}

// Whatever stands where a store's temporary file goes is never written through nor waited on:
// the write is refused, naming the file, and the store stays as it was.
TEST(Subor, ZapisSaNedaCezCudziDocasnySubor) {
    namespace fs = std::filesystem;
    test::DocasnyPriecinok d;
    const fs::path p = d.cesta() / "a.json", tmp = d.cesta() / "a.json.tmp", inde = d.cesta() / "inde";
    const std::string nezapisany = p.string() + ": súbor sa nedá zapísať: ";
    struct Pripad {
        const char* nazov;
        std::function<void()> priprav;
        std::string chyba;
    };
    const Pripad pripady[] = {
        {"rúra", [&] { ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); },
         nezapisany + "dočasný súbor " + tmp.string() + " nie je obyčajný súbor"},
        {"rúra s čitateľom", [&] { ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); },
         nezapisany + "dočasný súbor " + tmp.string() + " nie je obyčajný súbor"},
        {"priečinok", [&] { fs::create_directory(tmp); }, nezapisany + "dočasný súbor " + tmp.string() + " je priečinok"},
    };
    for (const auto& c : pripady) {
        test::zapis_subor(p, "stary");
        test::zapis_subor(inde, "cudzi");
        c.priprav();
        // A reader at the FIFO's other end: the write still never goes into it.
        Fd citatel;
        if (std::string(c.nazov) == "rúra s čitateľom") citatel = Fd(::open(tmp.c_str(), O_RDONLY | O_NONBLOCK));
        auto r = zapis_atomicky(p, "novy");
        ASSERT_FALSE(r.ok()) << c.nazov;
        EXPECT_EQ(r.chyba(), c.chyba) << c.nazov;
        EXPECT_EQ(r.chyba_hodnota().druh, DruhChyby::odmietnute) << c.nazov;
        EXPECT_EQ(test::citaj_subor(p), "stary") << c.nazov;
        EXPECT_EQ(test::citaj_subor(inde), "cudzi") << c.nazov;
        if (citatel.platny()) {
            char b[8];
            EXPECT_EQ(::read(*citatel, b, sizeof b), 0) << c.nazov;
        }
        fs::remove(tmp);
    }
}

// A folder or a FIFO where the journal, the lock list or the list's temporary file belongs:
// the test host starts, every command answers, and one that needs the file names it.
TEST(Subor, CudziSuborNaMiesteUloziskaHostitela) {
    namespace fs = std::filesystem;
    for (const char* subor : {"claude-dennik.jsonl", "zamky.json", "zamky.json.tmp"}) {
        for (const bool rura : {false, true}) {
            SCOPED_TRACE(std::string(subor) + (rura ? " rúra" : " priečinok"));
            test::DocasnyDomov d;
            fs::create_directories(d.data());
            const fs::path miesto = d.data() / subor, dennik = d.data() / "claude-dennik.jsonl",
                           zamky = d.data() / "zamky.json";
            if (rura)
                ASSERT_EQ(::mkfifo(miesto.c_str(), 0600), 0);
            else
                fs::create_directory(miesto);
            const std::string dovod = rura ? "nie je obyčajný súbor" : "Is a directory (os error 21)";
            const std::string s = subor;

            test::TestHost host({{"TARVENIDA_TEST_TREZOR", (d.cesta() / "trezor.json").string()}});
            struct Prikaz {
                const char* meno;
                const char* argumenty;
                std::string chyba;  // empty: answers
                const char* odpoved;
            };
            const Prikaz prikazy[] = {
                {"claude_dennik", "{}", "", "[]"},
                {"zamky_nacitaj", "{}", s == "zamky.json" ? zamky.string() + ": súbor sa nedá prečítať: " + dovod : "",
                 "null"},
                {"zamky_uloz", R"({"kluce":["lok:/a"]})",
                 s == "zamky.json" ? "zámky: " + zamky.string() + ": súbor sa nedá prečítať: " + dovod
                 : s == "zamky.json.tmp"
                     ? "zámky: " + zamky.string() + ": súbor sa nedá zapísať: dočasný súbor " + miesto.string() +
                           (rura ? " nie je obyčajný súbor" : " je priečinok")
                     : "",
                 "null"},
                {"claude_dennik_vymaz", "{}",
                 s == "claude-dennik.jsonl" ? dennik.string() + ": súbor sa nedá zapísať: " + dovod : "", "null"},
            };
            for (const auto& p : prikazy) {
                auto r = host.invoke(p.meno, p.argumenty);
                if (p.chyba.empty()) {
                    EXPECT_EQ(r.status, 200) << p.meno << " " << r.telo;
                    EXPECT_EQ(r.telo, p.odpoved) << p.meno;
                } else {
                    EXPECT_EQ(r.status, 400) << p.meno << " " << r.telo;
                    EXPECT_EQ(r.telo, zapis(Json(p.chyba))) << p.meno;
                }
            }
            // What stood there is left alone.
            EXPECT_EQ(rura ? fs::is_fifo(miesto) : fs::is_directory(miesto), true);
        }
    }
}

// The data folder an earlier build kept under ~/Library/Application Support moves to the XDG
// place once, whole, and nothing moves when the new one exists already.
TEST(Subor, StaryDatovyPriecinokSaPresunieRaz) {
    namespace fs = std::filesystem;
    struct Pripad {
        const char* nazov;
        bool stary;
        bool novy_uz_je;
        bool xdg_inde;        // XDG_DATA_HOME on another file system (the move is a copy)
        bool iny_v_library;   // ~/Library holds something of its own
    };
    const Pripad tabulka[] = {
        {"starý sa presunie", true, false, false, false},
        {"nový už je: nič sa nehýbe", true, true, false, false},
        {"bez starého", false, false, false, false},
        {"XDG_DATA_HOME na inom súborovom systéme", true, false, true, false},
        {"~/Library s iným obsahom ostane", true, false, false, true},
    };
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        test::DocasnyDomov d;
        const fs::path library = d.domov() / "Library";
        const fs::path stary = library / "Application Support" / "tarvenida";
        std::optional<test::DocasnyPriecinok> shm;
        std::optional<test::Premenna> xdg;
        if (p.xdg_inde) {
            if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
            shm.emplace();
            const fs::path inde = "/dev/shm" / shm->cesta().filename();
            fs::create_directory(inde);
            xdg.emplace("XDG_DATA_HOME", inde.c_str());
        }
        struct Odstran {
            std::optional<test::DocasnyPriecinok>& shm;
            ~Odstran() {
                if (shm) fs::remove_all("/dev/shm" / shm->cesta().filename());
            }
        } odstran{shm};
        const fs::path novy = cesta_dat();
        if (p.stary) {
            fs::create_directories(stary / "zaloha");
            test::zapis_subor(stary / "profily.json", "[1]");
            ::chmod((stary / "profily.json").c_str(), 0600);
            test::zapis_subor(stary / "zaloha" / "a", "b");
        }
        if (p.iny_v_library) test::zapis_subor(library / "ine", "x");
        if (p.novy_uz_je) {
            fs::create_directories(novy);
            test::zapis_subor(novy / "profily.json", "[2]");
        }

        testing::internal::CaptureStderr();
        EXPECT_EQ(datovy_priecinok(), novy);
        const std::string log = testing::internal::GetCapturedStderr();
        const bool presun = p.stary && !p.novy_uz_je;
        struct stat st{};
        ASSERT_EQ(::stat(novy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        if (presun) {
            EXPECT_EQ(log, "Tarvenida: priečinok s dátami presunutý z " + stary.string() + " do " + novy.string() + "\n");
            EXPECT_EQ(test::citaj_subor(novy / "profily.json"), "[1]");
            EXPECT_EQ(test::citaj_subor(novy / "zaloha" / "a"), "b");
            ASSERT_EQ(::stat((novy / "profily.json").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_FALSE(fs::exists(stary));
            EXPECT_EQ(fs::exists(library), p.iny_v_library) << "a ~/Library left only for the old folder goes";
            EXPECT_FALSE(fs::exists(library / "Application Support"));
        } else {
            EXPECT_EQ(log, "");
            EXPECT_EQ(fs::exists(stary / "profily.json"), p.stary);
            EXPECT_EQ(fs::exists(novy / "profily.json"), p.novy_uz_je);
        }
        // Once only: an old folder appearing later is left where it is.
        fs::create_directories(stary);
        testing::internal::CaptureStderr();
        datovy_priecinok();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(fs::exists(stary));
    }
}

namespace {
namespace fs = std::filesystem;

// A small tmpfs of its own, mounted for the test: another file system than /tmp, and one that
// fills up at `kib`.
class MalyTmpfs {
public:
    explicit MalyTmpfs(int kib) {
        const std::string volby = "size=" + std::to_string(kib) + "k,mode=0755";
        pripojeny_ = ::mount("tmpfs", d_.cesta().c_str(), "tmpfs", 0, volby.c_str()) == 0;
    }
    ~MalyTmpfs() {
        if (pripojeny_) ::umount2(d_.cesta().c_str(), MNT_DETACH);
    }
    bool pripojeny() const { return pripojeny_; }
    // Room made later, as a user who frees space.
    bool zvacsi(int kib) {
        const std::string volby = "size=" + std::to_string(kib) + "k";
        return ::mount(nullptr, d_.cesta().c_str(), nullptr, MS_REMOUNT, volby.c_str()) == 0;
    }
    const fs::path& cesta() const { return d_.cesta(); }

private:
    test::DocasnyPriecinok d_;
    bool pripojeny_ = false;
};

struct Start {
    std::string priecinok;  // the data folder the process uses
    std::string log;        // its standard error
};

std::string docitaj(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        s.append(buf, size_t(n));
    }
    ::close(fd);
    return s;
}

// `kolko` processes of their own start together, each asking for the data folder as a start
// of the program does (the window application and `tarvenida --mcp` may start at once).
std::vector<Start> spusti_naraz(int kolko) {
    int brana[2];
    if (::pipe2(brana, O_CLOEXEC) != 0) return {};
    std::vector<std::pair<pid_t, std::pair<int, int>>> deti;
    for (int i = 0; i < kolko; ++i) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(brana[1]);
            char c;
            while (::read(brana[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::dup2(err[1], 2);
            const std::string p = datovy_priecinok().string();
            (void)!::write(out[1], p.data(), p.size());
            ::_exit(0);
        }
        ::close(out[1]);
        ::close(err[1]);
        deti.push_back({pid, {out[0], err[0]}});
    }
    ::close(brana[0]);
    ::close(brana[1]);  // all go at once
    std::vector<Start> v;
    for (auto& [pid, rury] : deti) {
        Start s;
        s.priecinok = docitaj(rury.first);
        s.log = docitaj(rury.second);
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) s.priecinok = "(proces zlyhal)";
        v.push_back(std::move(s));
    }
    return v;
}

size_t pocet(const std::string& text, const std::string& co) {
    size_t n = 0;
    for (size_t i = text.find(co); i != std::string::npos; i = text.find(co, i + 1)) ++n;
    return n;
}
}  // namespace

// The move of the old data folder never leaves the user without their data: across file
// systems it copies what can be copied (a socket left by a crash is not data), two processes
// starting at once settle it between them, a folder the old place only links to is moved with
// the link left, and a move that can't finish leaves the old folder in use, said at every start
// until a start moves it. Each case is started twice.
TEST(Subor, PresunDatovehoPriecinkaNikdyNeodrezeData) {
    struct Pripad {
        const char* nazov;
        int procesov;   // starting at once
        bool odkaz;     // the old place is a link to the folder
        bool plny;      // the new place is too small: the copy can't finish
    };
    const Pripad tabulka[] = {
        {"soket naprieč súborovými systémami", 1, false, false},
        {"dva procesy naraz", 2, false, false},
        {"starý priečinok je odkaz", 1, true, false},
        {"odkaz a dva procesy naraz", 2, true, false},
        {"plný cieľ: presun sa nedokončí", 2, false, true},
    };
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        test::DocasnyDomov d;
        MalyTmpfs tmpfs(p.plny ? 64 : 4096);
        ASSERT_TRUE(tmpfs.pripojeny()) << "mount tmpfs: " << std::strerror(errno);
        test::Premenna xdg("XDG_DATA_HOME", (tmpfs.cesta() / "xdg").c_str());
        const fs::path novy = cesta_dat();
        const fs::path stary = d.domov() / "Library" / "Application Support" / "tarvenida";
        fs::create_directories(stary.parent_path());
        const fs::path data = p.odkaz ? d.cesta() / "skutocne-data" : stary;
        fs::create_directories(data / "zaloha");
        if (p.odkaz) fs::create_directory_symlink(data, stary);
        test::zapis_subor(data / "profily.json", "[1]");
        ::chmod((data / "profily.json").c_str(), 0600);
        test::zapis_subor(data / "zaloha" / "a", "b");
        fs::create_symlink("profily.json", data / "odkaz.json");
        if (p.plny) test::zapis_subor(data / "velky", std::string(256 * 1024, 'v'));
        {
            // A bridge socket a crash left behind, and a FIFO.
            const fs::path sock = data / "claude.sock";
            int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
            ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << sock;
            ::close(s);
            ASSERT_EQ(::mkfifo((data / "rura").c_str(), 0600), 0);
        }
        auto bez_docasnych = [&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(novy.parent_path(), ec))
                EXPECT_EQ(e.path().filename().string().find(".presuva"), std::string::npos) << e.path();
        };

        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("štart " + std::to_string(start));
            const std::vector<Start> starty = spusti_naraz(p.procesov);
            ASSERT_EQ(starty.size(), size_t(p.procesov));
            std::string logy;
            for (const auto& s : starty) {
                logy += s.log;
                EXPECT_EQ(s.priecinok, (p.plny ? stary : novy).string()) << s.log;
            }
            bez_docasnych();
            if (p.plny) {
                // Every start says so, and the data stays whole where it was.
                for (const auto& s : starty) {
                    EXPECT_EQ(pocet(s.log, "Tarvenida: priečinok s dátami " + stary.string() +
                                               " sa nepodarilo presunúť do " + novy.string() + " ("),
                              1u)
                        << s.log;
                    EXPECT_NE(s.log.find("zostal na starom mieste a Tarvenida ho používa tam"), std::string::npos);
                    // The place that is full is named, not the old file, which is fine.
                    if (s.log.find("používa ho iný spustený proces") == std::string::npos) {
                        EXPECT_NE(s.log.find(" (" + (novy / "velky").string() + ": No space left on device"),
                                  std::string::npos)
                            << s.log;
                    }
                }
                EXPECT_FALSE(fs::exists(novy));
                EXPECT_EQ(test::citaj_subor(stary / "profily.json"), "[1]");
                EXPECT_EQ(test::citaj_subor(stary / "velky").size(), 256u * 1024);
                continue;
            }
            std::string presunuty = "Tarvenida: priečinok s dátami presunutý z " + data.string();
            if (p.odkaz) presunuty += " (kam vedie odkaz " + stary.string() + ")";
            presunuty += " do " + novy.string();
            if (p.odkaz) presunuty += "; odkaz " + stary.string() + " zostal na mieste";
            EXPECT_EQ(pocet(logy, presunuty + "\n"), start == 1 ? 1u : 0u) << logy;
            EXPECT_EQ(pocet(logy, "nepodarilo"), 0u) << logy;
            if (start == 2) {
                EXPECT_EQ(logy, "");
            }
            EXPECT_EQ(test::citaj_subor(novy / "profily.json"), "[1]");
            EXPECT_EQ(test::citaj_subor(novy / "zaloha" / "a"), "b");
            EXPECT_EQ(fs::read_symlink(novy / "odkaz.json"), "profily.json");
            struct stat st{};
            ASSERT_EQ(::stat((novy / "profily.json").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            ASSERT_EQ(::stat(novy.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_FALSE(fs::exists(fs::symlink_status(novy / "claude.sock")));
            EXPECT_FALSE(fs::exists(fs::symlink_status(novy / "rura")));
            EXPECT_FALSE(fs::exists(data));
            EXPECT_EQ(fs::is_symlink(stary), p.odkaz);
            if (!p.odkaz) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(stary)));
            }
        }
        if (p.plny) {
            // Once there is room, a start moves it.
            fs::remove(stary / "velky");
            const std::vector<Start> starty = spusti_naraz(1);
            ASSERT_EQ(starty.size(), 1u);
            EXPECT_EQ(starty[0].priecinok, novy.string()) << starty[0].log;
            EXPECT_EQ(test::citaj_subor(novy / "profily.json"), "[1]");
            EXPECT_FALSE(fs::exists(stary));
            bez_docasnych();
        }
    }
}

namespace {

// One call through a `tarvenida --mcp` of its own: its standard input stays open until the
// answer has come (an input that ends drops the calls still waiting).
test::Proces volanie_mcp(const std::string& riadok) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execl(TARVENIDA_BIN, TARVENIDA_BIN, "--mcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    test::Proces p;
    const std::string vstup = riadok + "\n";
    (void)!::write(in[1], vstup.data(), vstup.size());
    char buf[4096];
    while (p.out.find('\n') == std::string::npos) {
        pollfd f{out[0], POLLIN, 0};
        if (::poll(&f, 1, 60000) <= 0) break;  // a bound for a hang only
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        p.out.append(buf, size_t(n));
    }
    ::close(in[1]);
    p.out += docitaj(out[0]);
    p.err = docitaj(err[0]);
    ::waitpid(pid, &p.status, 0);
    return p;
}

Json profil(const std::string& id) {
    return {{"id", id}, {"nazov", id}, {"protokol", "sftp"}, {"host", "h"}, {"port", 22}, {"pouzivatel", "u"}};
}

std::vector<std::string> id_profilov(const std::string& text) {
    std::vector<std::string> v;
    for (const auto& p : Json::parse(text)) v.push_back((p.is_array() ? p[0] : p["id"]).get<std::string>());
    return v;
}

}  // namespace

// An old data folder in use by a running program is never moved from under it: a later start
// (here `tarvenida --mcp`, once the new place has room) leaves it where it is, says so and
// reaches the running program's bridge there; what the program saves meanwhile stays with the
// rest, and the first start after it has ended moves everything.
TEST(Subor, PresunCakaNaProcesyStarehoPriecinka) {
    test::DocasnyDomov d;
    MalyTmpfs tmpfs(64);
    ASSERT_TRUE(tmpfs.pripojeny()) << "mount tmpfs: " << std::strerror(errno);
    test::Premenna xdg("XDG_DATA_HOME", (tmpfs.cesta() / "xdg").c_str());
    const fs::path novy = cesta_dat();
    const fs::path stary = d.domov() / "Library" / "Application Support" / "tarvenida";
    fs::create_directories(stary);
    test::zapis_subor(stary / "profily.json", zapis(Json::array({profil("p0"), profil("p1")})));
    test::zapis_subor(stary / "claude-dennik.jsonl", std::string(256 * 1024, '\n'));

    test::TestHost host({{"TARVENIDA_TEST_TREZOR", (d.cesta() / "trezor.json").string()},
                         {"TARVENIDA_TEST_NASTROJE", "nahradnik"}});
    // The host made its bridge in the folder it uses, the old one (no room for the move).
    for (int i = 0; i < 400 && !fs::exists(stary / "claude-most.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(stary / "claude-most.json"));
    auto r = host.invoke("profily_nacitaj");
    ASSERT_EQ(r.status, 200) << r.telo;
    EXPECT_EQ(id_profilov(r.telo), (std::vector<std::string>{"p0", "p1"}));
    ASSERT_FALSE(fs::exists(novy));

    ASSERT_TRUE(tmpfs.zvacsi(4096)) << std::strerror(errno);
    const auto mcp = volanie_mcp(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ftp_zoznam","arguments":{}}})");
    EXPECT_EQ(mcp.err, "Tarvenida: priečinok s dátami " + stary.string() + " sa nepodarilo presunúť do " +
                           novy.string() +
                           " (používa ho iný spustený proces Tarvenidy); zostal na starom mieste a Tarvenida ho "
                           "používa tam\n");
    EXPECT_NE(mcp.out.find("nahradník: ftp_zoznam {}"), std::string::npos) << mcp.out;
    EXPECT_EQ(mcp.out.find(APPKA_NEBEZI), std::string::npos) << mcp.out;
    EXPECT_FALSE(fs::exists(novy));

    r = host.invoke("profily_uloz", zapis(Json{{"profil", profil("pA")}}));
    ASSERT_EQ(r.status, 200) << r.telo;
    EXPECT_EQ(id_profilov(test::citaj_subor(stary / "profily.json")), (std::vector<std::string>{"p0", "p1", "pA"}));
    host.zastav();

    const std::vector<Start> starty = spusti_naraz(1);
    ASSERT_EQ(starty.size(), 1u);
    EXPECT_EQ(starty[0].priecinok, novy.string()) << starty[0].log;
    EXPECT_EQ(starty[0].log, "Tarvenida: priečinok s dátami presunutý z " + stary.string() + " do " + novy.string() + "\n");
    EXPECT_EQ(id_profilov(test::citaj_subor(novy / "profily.json")), (std::vector<std::string>{"p0", "p1", "pA"}));
    EXPECT_EQ(test::citaj_subor(novy / "claude-dennik.jsonl").size(), 256u * 1024);
    EXPECT_FALSE(fs::exists(fs::symlink_status(stary)));
}

// An old folder in use that something else takes away while the program runs is not made
// again where it was: the program says so once and goes on with the new place.
TEST(Subor, PouzivanyStaryPriecinokOdnesenyZvonku) {
    test::DocasnyDomov d;
    MalyTmpfs tmpfs(64);
    ASSERT_TRUE(tmpfs.pripojeny()) << "mount tmpfs: " << std::strerror(errno);
    test::Premenna xdg("XDG_DATA_HOME", (tmpfs.cesta() / "xdg").c_str());
    const fs::path novy = cesta_dat();
    const fs::path stary = d.domov() / "Library" / "Application Support" / "tarvenida";
    fs::create_directories(stary);
    test::zapis_subor(stary / "velky", std::string(256 * 1024, 'v'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(datovy_priecinok(), stary);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sa nepodarilo presunúť"), std::string::npos);

    fs::rename(stary, d.cesta() / "inde");
    testing::internal::CaptureStderr();
    EXPECT_EQ(datovy_priecinok(), novy);
    EXPECT_EQ(datovy_priecinok(), novy);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Tarvenida: priečinok s dátami " + stary.string() +
                  " sa medzitým presunul alebo zmizol; Tarvenida doň už nezapisuje a ďalej používa " + novy.string() +
                  "\n");
    EXPECT_FALSE(fs::exists(stary));
}

// The move's mark, as the move writes it into a folder it makes or sets aside.
void oznac(const fs::path& priecinok) { test::zapis_subor(priecinok / std::string(kZnackaPresunu), std::string(kTextZnackyPresunu)); }

// What a move across file systems leaves when its process is killed, at each moment, is dealt
// with by the next start, which says so and ends with the whole data in the new place and
// nothing else left; the start after it has nothing to say. The old place may be a link, or a
// link to a link (relative): the set-aside folder is found beside the folder at the chain's end.
TEST(Subor, ZabityPresunDokonciNasledujuciStart) {
    struct Pripad {
        const char* nazov;
        int odkazov;            // links from the old place to the folder: 0, 1 or 2
        bool stary;             // the old folder still at its place
        bool odlozeny;          // the old folder set aside (the copy was whole)
        bool odlozeny_ciastocny;  // ... and partly removed already
        const char* kopia;      // the temporary copy's profily.json; null: none
        bool novy;              // the copy already in place
        std::vector<std::string> riadky;  // the lines' beginnings, in order
    };
    const Pripad tabulka[] = {
        {"zabitý počas kopírovania", 0, true, false, false, "", false,
         {"odstraňujem kópiu ", "priečinok s dátami presunutý z "}},
        {"zabitý po odložení starého", 0, false, true, false, "[1]", false,
         {"prerušený presun priečinka s dátami: ", "odstraňujem kópiu ", "priečinok s dátami presunutý z "}},
        {"odkaz: zabitý po odložení starého", 1, false, true, false, "[1]", false,
         {"prerušený presun priečinka s dátami: ", "odstraňujem kópiu ", "priečinok s dátami presunutý z "}},
        {"odkaz na odkaz: zabitý po odložení starého", 2, false, true, false, "[1]", false,
         {"prerušený presun priečinka s dátami: ", "odstraňujem kópiu ", "priečinok s dátami presunutý z "}},
        {"odkaz na odkaz: zabitý po presune kópie na miesto", 2, false, true, false, nullptr, true,
         {"dokončujem prerušený presun priečinka s dátami do "}},
        {"zabitý po presune kópie na miesto", 0, false, true, false, nullptr, true,
         {"dokončujem prerušený presun priečinka s dátami do "}},
        {"zabitý počas mazania starého", 0, false, true, true, nullptr, true,
         {"dokončujem prerušený presun priečinka s dátami do "}},
    };
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        test::DocasnyDomov d;
        const fs::path novy = cesta_dat();
        const fs::path stary = d.domov() / "Library" / "Application Support" / "tarvenida";
        fs::create_directories(stary.parent_path());
        const fs::path data = p.odkazov ? d.cesta() / "skutocne-data" : stary;
        if (p.odkazov == 1) fs::create_directory_symlink(data, stary);
        if (p.odkazov == 2) {
            fs::create_directory_symlink(d.cesta() / "odkaz2", stary);
            fs::create_directory_symlink("skutocne-data", d.cesta() / "odkaz2");
        }
        auto napln = [](const fs::path& f, bool ciastocne) {
            fs::create_directories(f / "zaloha");
            test::zapis_subor(f / "zaloha" / "a", "b");
            if (!ciastocne) test::zapis_subor(f / "profily.json", "[1]");
        };
        const fs::path odlozeny = data.string() + ".presunuty";
        if (p.stary) napln(data, false);
        if (p.odlozeny) {
            napln(odlozeny, p.odlozeny_ciastocny);
            oznac(odlozeny);
        }
        const fs::path kopia = novy.parent_path() / "tarvenida.presuva-Ab12Cd";
        if (p.kopia) {
            fs::create_directories(kopia);
            test::zapis_subor(kopia / "profily.json", p.kopia);
            oznac(kopia);
        }
        if (p.novy) {
            napln(novy, false);
            oznac(novy);  // the copy's own mark, not yet taken out
        }

        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("štart " + std::to_string(start));
            const std::vector<Start> starty = spusti_naraz(1);
            ASSERT_EQ(starty.size(), 1u);
            EXPECT_EQ(starty[0].priecinok, novy.string()) << starty[0].log;
            std::vector<std::string> riadky;
            for (size_t i = 0, j; i < starty[0].log.size(); i = j + 1) {
                j = starty[0].log.find('\n', i);
                if (j == std::string::npos) j = starty[0].log.size();
                riadky.push_back(starty[0].log.substr(i, j - i));
            }
            if (start == 2) {
                EXPECT_EQ(starty[0].log, "");
            } else {
                ASSERT_EQ(riadky.size(), p.riadky.size()) << starty[0].log;
                for (size_t i = 0; i < riadky.size(); ++i)
                    EXPECT_EQ(riadky[i].rfind("Tarvenida: " + p.riadky[i], 0), 0u) << riadky[i];
            }
            EXPECT_EQ(test::citaj_subor(novy / "profily.json"), "[1]");
            EXPECT_EQ(test::citaj_subor(novy / "zaloha" / "a"), "b");
            EXPECT_FALSE(fs::exists(fs::symlink_status(novy / std::string(kZnackaPresunu))));
            EXPECT_FALSE(fs::exists(odlozeny));
            EXPECT_FALSE(fs::exists(kopia));
            EXPECT_FALSE(fs::exists(data));
            EXPECT_EQ(fs::is_symlink(stary), p.odkazov > 0);
        }
    }
}

// Folders of the user's that bear the move's transient names, unmarked, are not the move's: no
// start removes them or takes one for the old data folder, whether a move runs or not.
TEST(Subor, VlastnePriecinkySPrechodnymiMenamiOstanu) {
    struct Pripad {
        const char* nazov;
        bool stary;  // an old folder to move
        bool novy;   // the new place holds data already
    };
    const Pripad tabulka[] = {
        {"bez presunu, nový priečinok s dátami", false, true},
        {"bez presunu, bez nového priečinka", false, false},
        {"so skutočným presunom", true, false},
    };
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        test::DocasnyDomov d;
        const fs::path novy = cesta_dat();
        const fs::path stary = d.domov() / "Library" / "Application Support" / "tarvenida";
        const fs::path poznamky = novy.parent_path() / "tarvenida.presuva-notes";
        const fs::path presunuty = stary.parent_path() / "tarvenida.presunuty";
        fs::create_directories(poznamky);
        test::zapis_subor(poznamky / "zoznam.txt", "moje poznámky");
        fs::create_directories(presunuty);
        test::zapis_subor(presunuty / "profily.json", "[\"môj\"]");
        if (p.stary) {
            fs::create_directories(stary);
            test::zapis_subor(stary / "profily.json", "[1]");
        }
        if (p.novy) {
            fs::create_directories(novy);
            test::zapis_subor(novy / "profily.json", "[2]");
        }
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("štart " + std::to_string(start));
            const std::vector<Start> starty = spusti_naraz(1);
            ASSERT_EQ(starty.size(), 1u);
            EXPECT_EQ(starty[0].priecinok, novy.string()) << starty[0].log;
            EXPECT_EQ(starty[0].log, p.stary && start == 1 ? "Tarvenida: priečinok s dátami presunutý z " + stary.string() +
                                                                 " do " + novy.string() + "\n"
                                                           : "");
            EXPECT_EQ(test::citaj_subor(poznamky / "zoznam.txt"), "moje poznámky");
            EXPECT_EQ(test::citaj_subor(presunuty / "profily.json"), "[\"môj\"]");
            EXPECT_EQ(fs::exists(novy / "profily.json"), p.stary || p.novy);
            if (p.stary || p.novy) {
                EXPECT_EQ(test::citaj_subor(novy / "profily.json"), p.stary ? "[1]" : "[2]");
            }
        }
    }
}

// An old folder the user can't move is named at every start with why: another user's (root's
// 0755) is read where it is, the profiles in it shown; the user's own with mode 000 can't be
// read, so the new place is used, and the line comes again once that holds data.
TEST(Subor, NepresunutelnyStaryPriecinokJeMenovany) {
    constexpr uid_t kNikto = 65534;
    struct Pripad {
        const char* nazov;
        uid_t majitel;
        mode_t prava;
        bool pouzity;  // used where it is
    };
    const Pripad tabulka[] = {
        {"patrí rootovi, 0755", 0, 0755, true},
        {"vlastný s právami 000", kNikto, 0000, false},
    };
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        test::DocasnyDomov d;
        const fs::path novy = cesta_dat();
        const fs::path stary = d.domov() / "Library" / "Application Support" / "tarvenida";
        fs::create_directories(stary);
        test::zapis_subor(stary / "profily.json", zapis(Json::array({profil("p0")})));
        ASSERT_EQ(::chmod((stary / "profily.json").c_str(), 0644), 0);
        test::spusti_proces({"/bin/chown", "-R", std::to_string(kNikto) + ":" + std::to_string(kNikto), d.cesta().string()});
        ASSERT_EQ(::chown(stary.c_str(), p.majitel, p.majitel), 0);
        ASSERT_EQ(::chmod(stary.c_str(), p.prava), 0);
        const std::string riadok =
            "Tarvenida: priečinok s dátami " + stary.string() + " sa nepodarilo presunúť do " + novy.string() +
            (p.pouzity ? " (patrí inému používateľovi); zostal na starom mieste a Tarvenida ho používa tam\n"
                       : " (" + stary.string() + ": Permission denied (os error 13)); zostal na starom mieste a "
                                                 "Tarvenida používa " + novy.string() + "\n");
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("štart " + std::to_string(start));
            // A start as the user: the folder it uses, the profiles it shows, its lines.
            const std::string vystup = test::ako_obycajny_pouzivatel([&] {
                int rura[2];
                if (::pipe(rura) != 0) return std::string("pipe");
                const int err = ::dup(2);
                ::dup2(rura[1], 2);
                ::close(rura[1]);
                const std::string priecinok = datovy_priecinok().string();
                std::string profily;
                for (const auto& q : nacitaj_profily()) profily += q.id + ";";
                // What the program saves goes to the folder it uses.
                (void)zapis_atomicky(datovy_priecinok() / "profily.json", zapis(Json::array({profil("p1")})), 0600);
                std::fflush(stderr);
                ::dup2(err, 2);
                ::close(err);
                return priecinok + "\n" + profily + "\n" + docitaj(rura[0]);
            });
            EXPECT_EQ(vystup, (p.pouzity ? stary : novy).string() + "\n" + (p.pouzity ? "p0;" : start == 1 ? "" : "p1;") +
                                  "\n" + riadok);
        }
        ::chmod(stary.c_str(), 0755);
        EXPECT_EQ(test::citaj_subor(stary / "profily.json"), zapis(Json::array({profil("p0")})));
    }
}

// A temporary file of a store is always made new: a stale file or link left in its place (a
// hard link to the user's own file among them) is removed by its name, never written through;
// anything else there refuses the save, naming the temporary file, and the store stays.
TEST(Subor, ZastaralyDocasnySubor) {
    enum class Co { subor, tvrdy_odkaz, odkaz, priecinok, fifo };
    struct Pripad {
        const char* nazov;
        Co co;
        const char* chyba;  // null: saved
    };
    const Pripad tabulka[] = {
        {"obyčajný súbor", Co::subor, nullptr},
        {"pevný odkaz na súbor používateľa", Co::tvrdy_odkaz, nullptr},
        {"symbolický odkaz na súbor používateľa", Co::odkaz, nullptr},
        {"priečinok", Co::priecinok, " je priečinok"},
        {"FIFO", Co::fifo, " nie je obyčajný súbor"},
    };
    for (const auto& p : tabulka) {
        SCOPED_TRACE(p.nazov);
        test::DocasnyDomov d;
        const fs::path data = datovy_priecinok();
        for (const char* meno : {"profily.json", "servery.json", "claude-most.json"}) {
            SCOPED_TRACE(meno);
            const fs::path ulozisko = data / meno;
            const fs::path docasny = data / (std::string(meno) + ".tmp");
            const fs::path vlastny = d.cesta() / (std::string("moj-") + meno);
            test::zapis_subor(ulozisko, "stare");
            test::zapis_subor(vlastny, "môj súbor");
            ASSERT_EQ(::chmod(vlastny.c_str(), 0644), 0);
            switch (p.co) {
                case Co::subor: test::zapis_subor(docasny, "zvyšok"); break;
                case Co::tvrdy_odkaz: ASSERT_EQ(::link(vlastny.c_str(), docasny.c_str()), 0); break;
                case Co::odkaz: fs::create_symlink(vlastny, docasny); break;
                case Co::priecinok: fs::create_directory(docasny); break;
                case Co::fifo: ASSERT_EQ(::mkfifo(docasny.c_str(), 0600), 0); break;
            }
            auto w = zapis_atomicky(ulozisko, "nove", 0600);
            if (p.chyba) {
                ASSERT_FALSE(w.ok());
                EXPECT_EQ(w.chyba(), ulozisko.string() + ": súbor sa nedá zapísať: dočasný súbor " + docasny.string() + p.chyba);
                EXPECT_EQ(test::citaj_subor(ulozisko), "stare");
                EXPECT_EQ(fs::symlink_status(docasny).type(),
                          p.co == Co::priecinok ? fs::file_type::directory : fs::file_type::fifo);
            } else {
                ASSERT_TRUE(w.ok()) << w.chyba();
                EXPECT_EQ(test::citaj_subor(ulozisko), "nove");
                EXPECT_FALSE(fs::exists(fs::symlink_status(docasny)));
            }
            struct stat st{};
            ASSERT_EQ(::stat(vlastny.c_str(), &st), 0);
            EXPECT_EQ(test::citaj_subor(vlastny), "môj súbor");
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
    }
}

// A store's lock held by another program: a save waits a while, then fails naming the held
// file; the store stays as it was. Released, the save goes through.
TEST(Subor, DrzanyZamokUloziskaMaLimit) {
    test::DocasnyDomov d;
    const fs::path ulozisko = datovy_priecinok() / "profily.json";
    test::zapis_subor(ulozisko, "stare");
    const auto povodny = kCakanieNaZamok;
    kCakanieNaZamok = std::chrono::milliseconds(200);
    const fs::path zamok = ulozisko.string() + ".zamok";
    test::zapis_subor(zamok, "");
    Fd drzi(::open(zamok.c_str(), O_RDONLY));
    ASSERT_EQ(::flock(*drzi, LOCK_EX), 0);
    auto w = zapis_atomicky(ulozisko, "nove");
    kCakanieNaZamok = povodny;
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.chyba(), zamok.string() + ": súbor drží iný proces Tarvenidy (zámok sa neuvoľnil ani za 0,2 s)");
    EXPECT_EQ(test::citaj_subor(ulozisko), "stare");
    drzi.zahod();
    EXPECT_TRUE(zapis_atomicky(ulozisko, "nove").ok());
    EXPECT_EQ(test::citaj_subor(ulozisko), "nove");
}

// The old folder set aside is removed with its mark last: when a part of it can't be removed
// (here a mount inside), it stays marked and every start names it and tries again, until one
// finishes it.
TEST(Subor, UpratanieOdlozenehoMazeZnackuPoslednu) {
    test::DocasnyDomov d;
    const fs::path novy = cesta_dat();
    const fs::path stary = d.domov() / "Library" / "Application Support" / "tarvenida";
    const fs::path odlozeny = stary.string() + ".presunuty";
    for (const char* meno : {"a", "b", "z"}) {
        fs::create_directories(odlozeny / meno);
        test::zapis_subor(odlozeny / meno / "subor", meno);
    }
    oznac(odlozeny);
    fs::create_directories(novy);
    test::zapis_subor(novy / "profily.json", "[1]");
    oznac(novy);
    std::vector<test::DocasnyMount> mounty;
    for (const char* meno : {"a", "b", "z"}) mounty.push_back(test::DocasnyMount::tmpfs(odlozeny / meno));
    for (const auto& m : mounty) ASSERT_TRUE(m.ok()) << m.chyba();
    const std::string dokoncujem = "Tarvenida: dokončujem prerušený presun priečinka s dátami do " + novy.string();

    auto starty = spusti_naraz(1);
    ASSERT_EQ(starty.size(), 1u);
    EXPECT_EQ(starty[0].log.rfind(dokoncujem, 0), 0u) << starty[0].log;
    EXPECT_TRUE(fs::exists(odlozeny / std::string(kZnackaPresunu)));
    mounty.clear();

    starty = spusti_naraz(1);
    EXPECT_EQ(starty[0].log.rfind(dokoncujem, 0), 0u) << starty[0].log;
    EXPECT_FALSE(fs::exists(fs::symlink_status(odlozeny)));
    EXPECT_EQ(test::citaj_subor(novy / "profily.json"), "[1]");
    starty = spusti_naraz(1);
    EXPECT_EQ(starty[0].log, "");
}
