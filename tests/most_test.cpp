// The application's end of the bridge, driven by raw socket clients and by the client half
// of the --mcp process, with a stand-in for the tool runner.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "claude/akcia.h"
#include "claude/most.h"
#include "claude/povolenie.h"
#include "platforma/klucenka.h"
#include "pomocky.h"
#include "zaklad/fd.h"
#include "zaklad/json.h"

using namespace tarvenida;
using tarvenida::test::DocasnyDomov;
using tarvenida::test::DocasnyPriecinok;

namespace {

constexpr int LIMIT_MS = 20000;

// A connection to the bridge that sends `data` and reads everything until the server closes.
std::string posli_a_citaj(const std::filesystem::path& soket, const std::string& data, bool zavri_po_poslani = false) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, soket.c_str(), sizeof a.sun_path - 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
    }
    for (size_t poslane = 0; poslane < data.size();) {
        ssize_t n = ::send(s, data.data() + poslane, data.size() - poslane, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may refuse a long line before it has all of it
        poslane += size_t(n);
    }
    if (zavri_po_poslani) {
        ::close(s);
        return {};
    }
    ::shutdown(s, SHUT_WR);
    std::string odpoved;
    char buf[4096];
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, LIMIT_MS) <= 0) break;
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        odpoved.append(buf, size_t(n));
    }
    ::close(s);
    return odpoved;
}

std::string poziadavka(const std::string& token, const std::string& nastroj, const std::string& argumenty = "{}",
                       bool priebeh = false) {
    JsonMapa j = JsonMapa::object();
    j["token"] = token;
    j["nastroj"] = nastroj;
    j["argumenty"] = JsonMapa::parse(argumenty);
    if (priebeh) j["priebeh"] = true;
    return zapis(j) + "\n";
}

std::string konecny(bool ok, const std::string& text) {
    JsonMapa j = JsonMapa::object();
    j["ok"] = ok;
    j["text"] = text;
    return zapis(j) + "\n";
}

const std::string ZLY_TOKEN =
    "Tarvenida volanie odmietla: neplatný token mostu (appka sa medzitým reštartovala? skús znova)";

// A bridge server of this process on a fresh home, serving on a thread of its own.
class BeziaciMost {
public:
    explicit BeziaciMost(ZavolajNastroj nastroj, LimityMostu limity = {}) {
        auto s = ServerMostu::otvor(std::move(nastroj), limity);
        if (!s.ok()) throw std::runtime_error(s.chyba());
        server_ = std::move(s.hodnota());
        vlakno_ = std::thread([this] { server_->obsluhuj(); });
    }
    ~BeziaciMost() {
        server_->zastav();
        vlakno_.join();
    }
    ServerMostu& server() { return *server_; }
    std::filesystem::path soket() const { return cesty_mostu().first; }
    std::string volaj(const std::string& nastroj, const std::string& argumenty = "{}", bool priebeh = false) {
        return posli_a_citaj(soket(), poziadavka(server_->token(), nastroj, argumenty, priebeh));
    }
    // Waits until `n` calls wait for the tool gate.
    void cakaj_na_cakajuce(size_t n) {
        for (int i = 0; i < LIMIT_MS / 5 && server_->cakajuce() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(server_->cakajuce(), n);
    }

private:
    std::unique_ptr<ServerMostu> server_;
    std::thread vlakno_;
};

// Answers every call with the tool's name and its arguments.
VysledokNastroja ozvena(const std::string& nastroj, const JsonMapa& argumenty, KanalPriebehu) {
    return {true, nastroj + " " + zapis(argumenty)};
}

// The same, counting the calls that reached the tool.
ZavolajNastroj pocitana_ozvena(std::atomic<int>& volania) {
    return [&volania](const std::string& n, const JsonMapa& a, KanalPriebehu k) {
        ++volania;
        return ozvena(n, a, k);
    };
}

// A latch the stand-in waits on, so a test holds a call inside the tool.
class Zavora {
public:
    void otvor() {
        std::lock_guard z(m_);
        otvorena_ = true;
        cv_.notify_all();
    }
    void cakaj() {
        std::unique_lock z(m_);
        cv_.wait(z, [&] { return otvorena_; });
    }
    void zatvor() {
        std::lock_guard z(m_);
        otvorena_ = false;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool otvorena_ = false;
};

// A client that connects and says nothing.
Fd tichy_klient(const std::filesystem::path& soket) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, soket.c_str(), sizeof a.sun_path - 1);
    if (::connect(*s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
    return s;
}

// True once the server has closed the connection without a word.
bool zavrete_bez_slova(const Fd& s) {
    pollfd p{*s, POLLIN, 0};
    if (::poll(&p, 1, LIMIT_MS) <= 0) return false;
    char c;
    return ::recv(*s, &c, 1, 0) == 0;
}

// Threads of this process.
std::size_t vlakna_procesu() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& v : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

TEST(MostServer, StartInfoSuborAPrava) {
    DocasnyDomov d;
    BeziaciMost most(ozvena);
    const auto [soket, info] = cesty_mostu();
    EXPECT_EQ(soket, d.data() / "claude.sock");
    struct stat st{};
    ASSERT_EQ(::stat(soket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(d.data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(info.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string obsah = tarvenida::test::citaj_subor(info);
    const std::string& token = most.server().token();
    EXPECT_EQ(obsah, "{\"pid\":" + std::to_string(::getpid()) + ",\"token\":\"" + token + "\",\"verzia\":\"0.7.2\"}");
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(info.string() + ".tmp"));

    const unsigned char bajty[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(token_hex(bajty, 4), "000fa0ff");
}

TEST(MostServer, NovyTokenPriKazdomStarte) {
    DocasnyDomov d;
    std::string prvy;
    {
        BeziaciMost most(ozvena);
        prvy = most.server().token();
    }
    BeziaciMost druhy(ozvena);
    EXPECT_NE(druhy.server().token(), prvy);
    // A request prepared with the old token is refused.
    EXPECT_EQ(posli_a_citaj(druhy.soket(), poziadavka(prvy, "ftp_zoznam")), konecny(false, ZLY_TOKEN));
}

TEST(MostServer, PoziadavkyPodlaTabulky) {
    DocasnyDomov d;
    std::atomic<int> volania{0};
    BeziaciMost most(pocitana_ozvena(volania));
    const std::string t = most.server().token();
    struct Pripad {
        std::string riadok;
        std::string odpoved;
    };
    const Pripad pripady[] = {
        {poziadavka(t, "ftp_zoznam", R"({"cesta":"a"})"), konecny(true, R"(ftp_zoznam {"cesta":"a"})")},
        // Defaults: no argumenty is {}, null stays null, a non-string tool is the empty name.
        {R"({"nastroj":"ftp_citaj","token":")" + t + "\"}\n", konecny(true, "ftp_citaj {}")},
        {R"({"argumenty":null,"nastroj":"ftp_citaj","token":")" + t + "\"}\n", konecny(true, "ftp_citaj null")},
        {R"({"argumenty":[1],"nastroj":5,"token":")" + t + "\"}\n", konecny(true, " [1]")},
        // The last line may end with the end of input instead of a line feed; members in any order.
        {R"({"token":")" + t + R"(","nastroj":"x"})", konecny(true, "x {}")},
        // Token refusals.
        {poziadavka(t.substr(1), "x"), konecny(false, ZLY_TOKEN)},
        {poziadavka(t + "0", "x"), konecny(false, ZLY_TOKEN)},
        {poziadavka(std::string(64, '0'), "x"), konecny(false, ZLY_TOKEN)},
        {R"({"nastroj":"x","token":5})" "\n", konecny(false, ZLY_TOKEN)},
        {R"({"nastroj":"x"})" "\n", konecny(false, ZLY_TOKEN)},
        {"[1,2]\n", konecny(false, ZLY_TOKEN)},
        {"\"text\"\n", konecny(false, ZLY_TOKEN)},
    };
    for (const auto& p : pripady) EXPECT_EQ(posli_a_citaj(most.soket(), p.riadok), p.odpoved) << p.riadok;
    EXPECT_EQ(volania.load(), 5);

    // Not JSON: the reader's error after the fixed prefix. Not UTF-8: closed without a word.
    for (const std::string& riadok : {std::string("nie json\n"), std::string()}) {
        auto o = posli_a_citaj(most.soket(), riadok);
        EXPECT_TRUE(o.starts_with(R"({"ok":false,"text":"most: zlá požiadavka: )")) << o;
    }
    EXPECT_EQ(posli_a_citaj(most.soket(), "{\"nastroj\":\"\xff\"}\n"), "");
    EXPECT_EQ(volania.load(), 5);
}

TEST(MostServer, DlhyRiadokOdmietnutyAMostSluziDalej) {
    DocasnyDomov d;
    std::atomic<int> volania{0};
    BeziaciMost most(pocitana_ozvena(volania));
    const std::string t = most.server().token();
    // 2 MiB in one line (a valid request, but too long).
    const std::string dlhy =
        R"({"argumenty":{"x":")" + std::string(2 * 1024 * 1024, 'a') + R"("},"nastroj":"x","token":")" + t + "\"}\n";
    EXPECT_EQ(posli_a_citaj(most.soket(), dlhy), konecny(false, text_pridlhej_poziadavky()));
    // Exactly 1 MiB with its line feed still goes through.
    std::string presny = R"({"argumenty":{"x":")";
    const std::string koniec = R"("},"nastroj":"x","token":")" + t + "\"}\n";
    presny += std::string(NAJDLHSIA_POZIADAVKA - presny.size() - koniec.size(), 'b') + koniec;
    ASSERT_EQ(presny.size(), NAJDLHSIA_POZIADAVKA);
    EXPECT_TRUE(posli_a_citaj(most.soket(), presny).starts_with(R"({"ok":true)"));
    EXPECT_EQ(most.volaj("ftp_zoznam"), konecny(true, "ftp_zoznam {}"));
    EXPECT_EQ(volania.load(), 2);

    // The --mcp client says the same, not that the bridge is broken, and Claude goes on.
    auto v = volaj_most("ftp_nahraj", JsonMapa{{"obsah", std::string(2 * 1024 * 1024, 'a')}}, nullptr);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, text_pridlhej_poziadavky());
    EXPECT_EQ(volania.load(), 2);
}

TEST(MostServer, PriebehovyRiadokAzKedSaPyta) {
    DocasnyDomov d;
    BeziaciMost most([](const std::string& n, const JsonMapa&, KanalPriebehu k) -> VysledokNastroja {
        Akcia a;
        a.cesta = "a.txt";
        a.celkom = 3;
        for (uint64_t i = 1; i <= 2; ++i) {
            a.hotovo = i;
            if (k) k->posli(*text_priebehu(a));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {true, n};
    });
    EXPECT_EQ(most.volaj("ftp_nahraj", "{}", true),
              "{\"priebeh\":{\"message\":\"33 % · a.txt\",\"progress\":1,\"total\":3}}\n"
              "{\"priebeh\":{\"message\":\"67 % · a.txt\",\"progress\":2,\"total\":3}}\n" +
                  konecny(true, "ftp_nahraj"));
    EXPECT_EQ(most.volaj("ftp_nahraj"), konecny(true, "ftp_nahraj"));
    // "true" as a string asks for nothing.
    const std::string t = most.server().token();
    EXPECT_EQ(posli_a_citaj(most.soket(), R"({"nastroj":"n","priebeh":"true","token":")" + t + "\"}\n"),
              konecny(true, "n"));
}

// Three calls wait for the gate while one runs; they run in the order they came, and
// ftp_priebeh answers at once meanwhile.
TEST(MostServer, BranaVPoradiPrichoduAPriebehBezCakania) {
    DocasnyDomov d;
    Zavora zavora;
    std::mutex m;
    std::vector<std::string> poradie;
    BeziaciMost most([&](const std::string& n, const JsonMapa& a, KanalPriebehu) -> VysledokNastroja {
        if (n == "ftp_priebeh") return {true, "priebeh"};
        {
            std::lock_guard z(m);
            poradie.push_back(a.value("meno", ""));
        }
        if (a.value("meno", "") == "prvy") zavora.cakaj();
        return {true, a.value("meno", "")};
    });
    auto prvy = std::async(std::launch::async, [&] { return most.volaj("ftp_nahraj", R"({"meno":"prvy"})"); });
    for (int i = 0; i < LIMIT_MS / 5; ++i) {
        {
            std::lock_guard z(m);
            if (!poradie.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::future<std::string>> dalsie;
    for (const char* meno : {"a", "b", "c"}) {
        dalsie.push_back(std::async(std::launch::async, [&, meno] {
            return most.volaj("ftp_nahraj", std::string(R"({"meno":")") + meno + "\"}");
        }));
        most.cakaj_na_cakajuce(dalsie.size());
    }
    EXPECT_EQ(most.volaj("ftp_priebeh"), konecny(true, "priebeh"));
    zavora.otvor();
    EXPECT_EQ(prvy.get(), konecny(true, "prvy"));
    const char* mena[] = {"a", "b", "c"};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(dalsie[i].get(), konecny(true, mena[i]));
    EXPECT_EQ(poradie, (std::vector<std::string>{"prvy", "a", "b", "c"}));
}

// A client that goes away mid-call: the tool runs to its end and the gate is free again.
TEST(MostServer, OdpojenyKlientUvolniBranu) {
    DocasnyDomov d;
    Zavora zavora;
    std::atomic<int> dokoncene{0};
    std::atomic<bool> vo_vnutri{false};
    BeziaciMost most([&](const std::string& n, const JsonMapa&, KanalPriebehu k) -> VysledokNastroja {
        if (n == "pomaly") {
            vo_vnutri = true;
            zavora.cakaj();
            if (k) k->posli(JsonMapa{{"message", "x"}, {"progress", 1}, {"total", 2}});
        }
        ++dokoncene;
        return {true, n};
    });
    for (bool priebeh : {false, true}) {
        vo_vnutri = false;
        posli_a_citaj(most.soket(), poziadavka(most.server().token(), "pomaly", "{}", priebeh), true);
        for (int i = 0; i < LIMIT_MS / 5 && !vo_vnutri; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(vo_vnutri);
        auto dalsi = std::async(std::launch::async, [&] { return most.volaj("rychly"); });
        most.cakaj_na_cakajuce(1);
        zavora.otvor();
        EXPECT_EQ(dalsi.get(), konecny(true, "rychly"));
        zavora.zatvor();
    }
    EXPECT_EQ(dokoncene.load(), 4);
}

// Far more slow calls than answering threads: the ones waiting for the gate hold no thread,
// so ftp_priebeh and the refusals are answered while every one of them is still held, and
// ftp_priebeh can tell how many wait.
TEST(MostServer, PomaleVolaniaNedrziaVlakna) {
    DocasnyDomov d;
    constexpr std::size_t POMALYCH = 36;
    Zavora zavora;
    std::atomic<bool> vo_vnutri{false};
    BeziaciMost most([&](const std::string& n, const JsonMapa&, KanalPriebehu) -> VysledokNastroja {
        if (n == "ftp_priebeh") return {true, std::to_string(volania_na_rade())};
        vo_vnutri = true;
        zavora.cakaj();
        return {true, n};
    });
    std::vector<std::future<std::string>> pomale;
    for (std::size_t i = 0; i < POMALYCH; ++i) {
        pomale.push_back(std::async(std::launch::async, [&] { return most.volaj("ftp_zoznam"); }));
        if (i == 0) {
            for (int k = 0; k < LIMIT_MS / 5 && !vo_vnutri; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(vo_vnutri);
        }
    }
    most.cakaj_na_cakajuce(POMALYCH - 1);
    EXPECT_EQ(most.volaj("ftp_priebeh"), konecny(true, std::to_string(POMALYCH - 1)));
    EXPECT_EQ(posli_a_citaj(most.soket(), poziadavka("zly", "ftp_zoznam")), konecny(false, ZLY_TOKEN));
    zavora.otvor();
    for (auto& f : pomale) EXPECT_EQ(f.get(), konecny(true, "ftp_zoznam"));
    EXPECT_EQ(volania_na_rade(), 0u);
}

// A client that stops reading holds its thread only until the write deadline: with a single
// answering thread, the next call is answered after it, whether the stuck client waited for
// its final line or for progress lines.
TEST(MostServer, KlientKtoryNecitaNezdrziOstatnych) {
    DocasnyDomov d;
    LimityMostu limity;
    limity.naraz = 1;
    limity.zapis = std::chrono::milliseconds(200);
    const std::string velky(8 * 1024 * 1024, 'x');
    BeziaciMost most(
        [&](const std::string& n, const JsonMapa&, KanalPriebehu k) -> VysledokNastroja {
            if (n != "velky") return {true, n};
            if (k)
                for (uint64_t i = 0; i < 100'000; ++i)
                    k->posli(JsonMapa{{"message", "x"}, {"progress", i}, {"total", 100'000}});
            return {true, velky};
        },
        limity);
    for (bool priebeh : {false, true}) {
        Fd necita = tichy_klient(most.soket());
        const std::string z = poziadavka(most.server().token(), "velky", "{}", priebeh);
        ASSERT_EQ(::send(*necita, z.data(), z.size(), MSG_NOSIGNAL), ssize_t(z.size()));
        EXPECT_EQ(most.volaj("ftp_citaj"), konecny(true, "ftp_citaj")) << priebeh;
    }
}

// A peer of another user gets nothing back and reaches no tool, even when the file modes
// would let it connect.
TEST(MostServer, InyPouzivatelNicNedostane) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    DocasnyDomov d;
    std::atomic<int> volania{0};
    BeziaciMost most(pocitana_ozvena(volania));
    // Open every folder on the way and the socket itself, so only the credential check stands.
    for (auto p = most.soket().parent_path(); p != d.cesta().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0777);
    ::chmod(most.soket().c_str(), 0666);
    const std::string riadok = poziadavka(most.server().token(), "ftp_zoznam");
    int rura[2];
    ASSERT_EQ(::pipe(rura), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(rura[0]);
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(3);
        try {
            std::string o = posli_a_citaj(most.soket(), riadok);
            (void)!::write(rura[1], o.data(), o.size());
            ::_exit(0);
        } catch (...) {
            ::_exit(4);
        }
    }
    ::close(rura[1]);
    std::string prijate;
    char buf[256];
    for (ssize_t n; (n = ::read(rura[0], buf, sizeof buf)) > 0;) prijate.append(buf, size_t(n));
    ::close(rura[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "the other user could not connect at all";
    EXPECT_EQ(prijate, "");
    EXPECT_EQ(volania.load(), 0);
    EXPECT_EQ(most.volaj("ftp_zoznam"), konecny(true, "ftp_zoznam {}"));
}

TEST(MostServer, ZastaralySoketAleboSuborSaOdstrani) {
    for (bool soket : {true, false}) {
        DocasnyDomov d;
        std::filesystem::create_directories(d.data());
        const auto cesta = cesty_mostu().first;
        if (soket) {
            // What a crashed run leaves: a socket file nobody accepts on.
            int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, cesta.c_str(), sizeof a.sun_path - 1);
            ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ::close(s);
        } else {
            tarvenida::test::zapis_subor(cesta, "stary");
        }
        BeziaciMost most(ozvena);
        EXPECT_EQ(most.volaj("ftp_zoznam"), konecny(true, "ftp_zoznam {}"));
    }
}

TEST(MostServer, DruhaInstanciaOdmietnutaPrvaSluziDalej) {
    DocasnyDomov d;
    BeziaciMost prvy(ozvena);
    const std::string info = tarvenida::test::citaj_subor(cesty_mostu().second);
    auto druhy = ServerMostu::otvor(ozvena);
    ASSERT_FALSE(druhy.ok());
    EXPECT_EQ(druhy.chyba(), "most: iná Tarvenida už počúva (Claude pôjde cez ňu)");
    EXPECT_EQ(tarvenida::test::citaj_subor(cesty_mostu().second), info);
    EXPECT_EQ(prvy.volaj("ftp_zoznam"), konecny(true, "ftp_zoznam {}"));
}

TEST(MostServer, ChybaStartuNaStderrAPreOkno) {
    DocasnyDomov d;
    // The data folder cannot be made: a file stands where a folder must be.
    std::filesystem::create_directories(d.domov());
    tarvenida::test::zapis_subor(d.domov() / ".local", "");
    EXPECT_FALSE(chyba_mostu());
    spusti_most(ozvena);
    EXPECT_FALSE(MOST_BEZI.load());
    ASSERT_TRUE(chyba_mostu());
    EXPECT_TRUE(chyba_mostu()->starts_with("most: Not a directory")) << *chyba_mostu();
}

// A thousand clients that connect and send nothing cost no thread each, and ftp_priebeh is
// answered while all of them stay connected.
TEST(MostServer, TisicTichychKlientovBezVlakien) {
    constexpr std::size_t KLIENTOV = 1000;
    rlimit r{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < 3 * KLIENTOV) GTEST_SKIP() << "needs 3000 descriptors";
    r.rlim_cur = std::max<rlim_t>(r.rlim_cur, 3 * KLIENTOV);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &r), 0);

    DocasnyDomov d;
    LimityMostu limity;
    limity.cakajucich = 2 * KLIENTOV;  // every one of them is held
    BeziaciMost most(ozvena, limity);
    EXPECT_EQ(most.volaj("ftp_priebeh"), konecny(true, "ftp_priebeh {}"));
    const std::size_t pred = vlakna_procesu();

    std::vector<Fd> klienti;
    for (std::size_t i = 0; i < KLIENTOV; ++i) klienti.push_back(tichy_klient(most.soket()));
    EXPECT_EQ(most.volaj("ftp_priebeh"), konecny(true, "ftp_priebeh {}"));
    EXPECT_EQ(most.volaj("ftp_zoznam"), konecny(true, "ftp_zoznam {}"));
    EXPECT_LE(vlakna_procesu(), pred + limity.naraz);
    // None of them was closed to make room.
    std::vector<pollfd> p;
    for (const Fd& k : klienti) p.push_back({*k, POLLIN, 0});
    EXPECT_EQ(::poll(p.data(), p.size(), 0), 0);
}

// A connection that sends no whole request within the idle limit is closed without a word;
// over the limit of silent connections the oldest gives way to a new one. The bridge serves on.
TEST(MostServer, TicheSpojeniaSaZatvoria) {
    DocasnyDomov d;
    {
        LimityMostu limity;
        limity.necinnost = std::chrono::milliseconds(50);
        BeziaciMost most(ozvena, limity);
        Fd tichy = tichy_klient(most.soket());
        Fd polovicny = tichy_klient(most.soket());
        ASSERT_EQ(::send(*polovicny, "{\"nastroj\"", 11, MSG_NOSIGNAL), 11);
        EXPECT_TRUE(zavrete_bez_slova(tichy));
        EXPECT_TRUE(zavrete_bez_slova(polovicny));
    }
    {
        LimityMostu limity;
        limity.cakajucich = 2;
        limity.necinnost = std::chrono::minutes(10);
        BeziaciMost most(ozvena, limity);
        Fd prvy = tichy_klient(most.soket());
        Fd druhy = tichy_klient(most.soket());
        Fd treti = tichy_klient(most.soket());
        EXPECT_TRUE(zavrete_bez_slova(prvy));
        // The two newer ones still wait for their request, and are served.
        std::string ziadost = poziadavka(most.server().token(), "ftp_citaj");
        for (Fd* k : {&druhy, &treti}) {
            ASSERT_EQ(::send(**k, ziadost.data(), ziadost.size(), MSG_NOSIGNAL), ssize_t(ziadost.size()));
            char buf[256];
            pollfd p{**k, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, LIMIT_MS), 1);
            ssize_t n = ::recv(**k, buf, sizeof buf, 0);
            EXPECT_EQ(std::string(buf, std::size_t(std::max<ssize_t>(n, 0))), konecny(true, "ftp_citaj {}"));
        }
    }
}

// The client half of --mcp against the real server: the reply, and progress values handed
// to the caller's callable.
TEST(MostServer, KlientMcpProtiServeru) {
    DocasnyDomov d;
    BeziaciMost most([](const std::string& n, const JsonMapa& a, KanalPriebehu k) -> VysledokNastroja {
        if (k) k->posli(JsonMapa{{"message", "50 % · a"}, {"progress", 1}, {"total", 2}});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return {n != "zle", zapis(a)};
    });
    std::vector<JsonMapa> priebeh;
    PrijimacPriebehu prijimac = [&](const JsonMapa& h) { priebeh.push_back(h); };
    auto v = volaj_most("ftp_nahraj", JsonMapa{{"lokalna", "/tmp/x"}}, &prijimac);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.text, R"({"lokalna":"/tmp/x"})");
    ASSERT_EQ(priebeh.size(), 1u);
    EXPECT_EQ(priebeh[0]["progress"], 1);
    v = volaj_most("zle", JsonMapa::object(), nullptr);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "{}");
}

// ---------------------------------------------------------------- live actions and progress

TEST(MostPriebeh, PercentaASpravy) {
    struct Pripad {
        uint64_t hotovo, celkom, spracovane, subory;
        std::string subor;
        std::optional<std::string> sprava;
    };
    const Pripad pripady[] = {
        {1, 3, 0, 0, "", "33 % · cesta/a"},
        {2, 3, 0, 0, "", "67 % · cesta/a"},
        {3, 8, 0, 0, "", "38 % · cesta/a"},
        {0, 5, 0, 0, "", "0 % · cesta/a"},
        {9, 5, 0, 0, "", "100 % · cesta/a"},
        {1, 2, 0, 1, "x.php", "50 % · x.php"},
        {1, 2, 2, 5, "x.php", "50 % · x.php · súbor 3/5"},
        {2, 2, 5, 5, "x.php", "100 % · x.php · súbor 5/5"},
        {0, 0, 0, 0, "", std::nullopt},
    };
    for (const auto& p : pripady) {
        Akcia a;
        a.cesta = "cesta/a";
        a.subor = p.subor;
        a.hotovo = p.hotovo;
        a.celkom = p.celkom;
        a.subory_spracovane = p.spracovane;
        a.subory_celkom = p.subory;
        auto h = text_priebehu(a);
        ASSERT_EQ(h.has_value(), p.sprava.has_value()) << p.hotovo << "/" << p.celkom;
        if (!h) continue;
        EXPECT_EQ(zapis(*h), zapis(JsonMapa{{"message", *p.sprava}, {"progress", p.hotovo}, {"total", p.celkom}}));
    }
    for (const char* stav : {"caka", "ok", "chyba", "zamknute"}) {
        Akcia a;
        a.stav = stav;
        a.celkom = 10;
        EXPECT_FALSE(text_priebehu(a)) << stav;
    }
}

TEST(MostPriebeh, ZaznamAUdalost) {
    EXPECT_FALSE(precitaj_priebeh());
    std::vector<Json> udalosti;
    auto kanal = std::make_shared<RadPriebehu>();
    auto hlas = hlas_priebeh([&](const Akcia& a) { udalosti.push_back(json_akcie(a)); }, kanal);
    Akcia a;
    a.id = 7;
    a.cas = "2026-01-01 10:00:00";
    a.nastroj = "ftp_nahraj";
    hlas(a);
    EXPECT_FALSE(precitaj_priebeh()->zaciatok_prenosu) << "no size yet";
    a.celkom = 10;
    a.hotovo = 5;
    hlas(a);
    const auto zaciatok = precitaj_priebeh()->zaciatok_prenosu;
    ASSERT_TRUE(zaciatok);
    a.hotovo = 10;
    hlas(a);
    EXPECT_EQ(precitaj_priebeh()->zaciatok_prenosu, zaciatok);
    a.stav = "ok";
    a.nahlad = "obsah";
    a.bajtov = 10;
    a.trvanie_ms = 12;
    hlas(a);
    EXPECT_FALSE(precitaj_priebeh()->akcia.nahlad);
    EXPECT_EQ(precitaj_priebeh()->akcia.bajtov, 10u);
    // A new action replaces the record at its first report.
    Akcia b;
    b.id = 8;
    b.celkom = 4;
    hlas(b);
    EXPECT_EQ(precitaj_priebeh()->akcia.id, 8u);
    EXPECT_NE(precitaj_priebeh()->zaciatok_prenosu, zaciatok);

    ASSERT_EQ(udalosti.size(), 5u);
    EXPECT_EQ(zapis(udalosti[0]),
              R"({"id":7,"cas":"2026-01-01 10:00:00","nastroj":"ftp_nahraj","profil":"","cesta":"","lokalna":"",)"
              R"("stav":"bezi","sprava":"","subor":"","hotovo":0,"celkom":0,"subory_spracovane":0,"subory_hotove":0,)"
              R"("subory_celkom":0})");
    EXPECT_TRUE(zapis(udalosti[3]).ends_with(R"("subory_celkom":0,"nahlad":"obsah","bajtov":10,"trvanie_ms":12})"));
    a.zamknute = {"x"};
    EXPECT_TRUE(zapis(json_akcie(a)).ends_with(R"("trvanie_ms":12,"zamknute":["x"]})"));

    // Only the running reports with a size became progress values.
    std::vector<uint64_t> hodnoty;
    std::atomic<bool> koniec{false};
    kanal->posli(JsonMapa{{"koniec", true}});
    while (auto h = kanal->cakaj([&] { return koniec.load(); })) {
        if (h->contains("koniec")) break;
        hodnoty.push_back((*h)["progress"].get<uint64_t>());
    }
    EXPECT_EQ(hodnoty, (std::vector<uint64_t>{5, 10, 0}));
}

// ---------------------------------------------------------------- approvals

namespace {

struct Udalosti {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> zoznam;
    PosliUdalost posli() {
        return [this](const std::string& meno, const Json& data) {
            std::lock_guard z(m);
            zoznam.emplace_back(meno, zapis(data));
            cv.notify_all();
        };
    }
    void cakaj_na(size_t n) {
        std::unique_lock z(m);
        cv.wait_for(z, std::chrono::milliseconds(LIMIT_MS), [&] { return zoznam.size() >= n; });
    }
};

// The ask-before-write flag in a keychain file of the test's own.
class Pytanie {
public:
    explicit Pytanie(const char* hodnota) {
        platforma::nastav_klucenku(platforma::suborova_klucenka(d_.cesta() / "trezor.json"));
        if (hodnota) {
            EXPECT_TRUE(platforma::klucenka().uloz("tarvenida", UCET_PYTAT, hodnota).ok());
        }
        nastav_limit_povolenia(std::chrono::milliseconds(LIMIT_MS));
        POVOLENIE_RELACIE = false;
    }

private:
    DocasnyPriecinok d_;
};

const Ziadost ZIADOST{17, "ftp_nahraj", "web", "nahrať: /tmp/a → a", "a", "/tmp/a"};

}  // namespace

TEST(MostPovolenie, BezPytaniaHnedPovolene) {
    for (const char* hodnota : {static_cast<const char*>(nullptr), "0", "", "11", "1\n"}) {
        Pytanie p(hodnota);
        Udalosti u;
        EXPECT_TRUE(poziadaj_o_povolenie(ZIADOST, u.posli(), nullptr)) << (hodnota ? hodnota : "none");
        EXPECT_TRUE(u.zoznam.empty());
    }
}

TEST(MostPovolenie, OdpovedeAKoniec) {
    struct Pripad {
        std::string volba;
        bool povolene;
        bool relacia;
    };
    for (const auto& p : {Pripad{"povolit", true, false}, Pripad{"relacia", true, true},
                          Pripad{"zamietnut", false, false}, Pripad{"hocico", false, false}}) {
        Pytanie pytanie("1");
        Udalosti u;
        std::atomic<int> pozornost{0};
        auto vysledok = std::async(std::launch::async,
                                   [&] { return poziadaj_o_povolenie(ZIADOST, u.posli(), [&] { ++pozornost; }); });
        u.cakaj_na(1);
        EXPECT_TRUE(odpovedz_na_ziadost(17, p.volba).ok()) << p.volba;
        EXPECT_EQ(vysledok.get(), p.povolene) << p.volba;
        EXPECT_EQ(POVOLENIE_RELACIE.load(), p.relacia) << p.volba;
        EXPECT_EQ(pozornost.load(), 1);
        ASSERT_EQ(u.zoznam.size(), 2u);
        EXPECT_EQ(u.zoznam[0], std::make_pair(std::string("claude-povolenie"),
                                              std::string(R"({"id":17,"nastroj":"ftp_nahraj","profil":"web",)"
                                                          R"("popis":"nahrať: /tmp/a → a","cesta":"a","lokalna":"/tmp/a"})")));
        EXPECT_EQ(u.zoznam[1], std::make_pair(std::string("claude-povolenie-koniec"), std::string("17")));
        auto druha = odpovedz_na_ziadost(17, "povolit");
        ASSERT_FALSE(druha.ok());
        EXPECT_EQ(druha.chyba(), "žiadosť už vypršala");
    }
    // After "relacia" nothing is asked until the flag is cleared.
    Pytanie pytanie("1");
    POVOLENIE_RELACIE = true;
    Udalosti u;
    EXPECT_TRUE(poziadaj_o_povolenie(ZIADOST, u.posli(), nullptr));
    EXPECT_TRUE(u.zoznam.empty());
}

TEST(MostPovolenie, BezOdpovedeVyprsi) {
    Pytanie pytanie("1");
    nastav_limit_povolenia(std::chrono::milliseconds(200));
    Udalosti u;
    const auto zaciatok = std::chrono::steady_clock::now();
    EXPECT_FALSE(poziadaj_o_povolenie(ZIADOST, u.posli(), nullptr));
    EXPECT_GE(std::chrono::steady_clock::now() - zaciatok, std::chrono::milliseconds(200));
    ASSERT_EQ(u.zoznam.size(), 2u);
    EXPECT_EQ(u.zoznam[1].second, "17");
    EXPECT_EQ(odpovedz_na_ziadost(17, "povolit").chyba(), "žiadosť už vypršala");
    EXPECT_EQ(odpovedz_na_ziadost(99, "povolit").chyba(), "žiadosť už vypršala");
}

// A keychain that cannot be read never switches asking off.
TEST(MostPovolenie, NecitatelnaKlucenkaZnamenaPytat) {
    DocasnyPriecinok d;
    // A vault file that is not JSON makes every read fail.
    tarvenida::test::zapis_subor(d.cesta() / "trezor.json", "nie json");
    platforma::nastav_klucenku(platforma::suborova_klucenka(d.cesta() / "trezor.json"));
    ASSERT_FALSE(pytat_sa_zapnute().ok());
    nastav_limit_povolenia(std::chrono::milliseconds(100));
    Udalosti u;
    EXPECT_FALSE(poziadaj_o_povolenie(ZIADOST, u.posli(), nullptr));
    EXPECT_EQ(u.zoznam.size(), 2u);
}
