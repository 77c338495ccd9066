// `tarvenida --mcp` driven line by line through its standard input and output, with a
// stand-in for the application's end of the bridge where a call has to reach it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "claude/dennik.h"
#include "zaklad/json.h"
#include "claude/mcp.h"
#include "claude/most.h"
#include "pomocky.h"
#include "zaklad/subor.h"

using namespace tarvenida;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::Premenna;

namespace {

// A safety bound only: nothing here waits this long unless the program hangs.
constexpr int LIMIT_MS = 20000;

const std::string NEBEZI(APPKA_NEBEZI);

// A running `tarvenida --mcp` with its standard input and output on pipes.
class McpProces {
public:
    // Starts the program in a child process with both ends of standard input and output on pipes.
    // The child execs TARVENIDA_BIN with the given arguments and exits with 127 if exec fails. The
    // test talks to it through posli, riadok and dokonci, in that order of use. Unlike beh, it
    // keeps the order in which lines arrive and can answer the bridge between writes.
    explicit McpProces(std::vector<std::string> argumenty = {"--mcp"}) {
        int in[2], out[2];
        // Both pipes are O_CLOEXEC, so the program keeps only descriptors 0 and 1, which dup2
        // leaves without the flag. Otherwise it would hold a write end of its own input and never
        // see end of input once dokonci closes vstup_.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> a{const_cast<char*>(TARVENIDA_BIN)};
            for (auto& s : argumenty) a.push_back(s.data());
            a.push_back(nullptr);
            execv(a[0], a.data());
            // _exit rather than exit, so the forked copy of the test process runs no atexit
            // handlers or test-framework teardown of its own.
            _exit(127);
        }
        // The parent closes the child's ends. This lets riadok see end of output when the program
        // exits; a write end kept open here would make read block forever instead of returning 0.
        close(in[0]);
        close(out[1]);
        vstup_ = in[1];
        vystup_ = out[0];
        // With SIGPIPE ignored, a write to a program that has already exited fails with an error
        // and posli throws, instead of the signal killing the whole test binary.
        signal(SIGPIPE, SIG_IGN);
    }
    // Kills and reaps the child only while pid_ is still positive. After dokonci has waited for
    // it, pid_ is -1 and only the remaining descriptors are closed.
    ~McpProces() {
        if (vstup_ >= 0) close(vstup_);
        if (vystup_ >= 0) close(vystup_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    McpProces(const McpProces&) = delete;
    McpProces& operator=(const McpProces&) = delete;

    // write may take only part of the data, so the loop resubmits the remainder. Zero or an error
    // throws rather than spinning.
    void posli(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = write(vstup_, data.data(), data.size());
            if (n <= 0) throw std::runtime_error("write to --mcp");
            data.remove_prefix(size_t(n));
        }
    }
    // The next output line without its line feed; nothing at end of output.
    std::optional<std::string> riadok() {
        // A complete line already in buf_ is returned before anything is read. For example, with
        // buf_ holding "a\nb", this returns "a" and keeps "b". Otherwise it polls, so a hung
        // program becomes an exception after LIMIT_MS. End of output with no bytes pending gives
        // nullopt; end of output with bytes pending throws, so every line must end with a line
        // feed.
        for (;;) {
            if (auto lf = buf_.find('\n'); lf != std::string::npos) {
                std::string r = buf_.substr(0, lf);
                buf_.erase(0, lf + 1);
                return r;
            }
            pollfd f{vystup_, POLLIN, 0};
            if (poll(&f, 1, LIMIT_MS) <= 0) throw std::runtime_error("--mcp did not answer");
            char kus[65536];
            ssize_t n = read(vystup_, kus, sizeof kus);
            // A read error is handled like end of output, so both end up in the same two outcomes.
            if (n <= 0) {
                if (!buf_.empty()) throw std::runtime_error("output ended inside a line: " + buf_);
                return std::nullopt;
            }
            buf_.append(kus, size_t(n));
        }
    }
    // Closes standard input and collects the remaining lines and the exit status.
    std::pair<int, std::vector<std::string>> dokonci() {
        // Closing standard input is what tells the program its input has ended. It must come
        // first, or the loop below would wait for output that never ends.
        close(vstup_);
        vstup_ = -1;
        std::vector<std::string> zvysok;
        while (auto r = riadok()) zvysok.push_back(*r);
        int st = 0;
        // The status becomes the exit code or 128 plus the signal number. For example, a SIGKILL
        // (9) gives 137. Clearing pid_ stops the destructor from signalling a reaped process.
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), zvysok};
    }

private:
    // -1 means there is no child left to kill or wait for.
    pid_t pid_ = -1;
    int vstup_ = -1;
    int vystup_ = -1;
    // Output bytes received after the last line that riadok returned.
    std::string buf_;
};

// A home folder of its own for each test: the journal and the bridge files live under it.
class Domov : public tarvenida::test::DocasnyDomov {
public:
    // The journal sits directly in the data folder. The tests check for its absence to show that a
    // call was not journalled.
    std::filesystem::path dennik() const { return data() / "claude-dennik.jsonl"; }
    std::vector<std::string> riadky_dennika() const {
        std::vector<std::string> r;
        // Reads the whole journal file and splits it with the program's own line splitter. Each
        // piece is copied into an owned string before `text` goes out of scope.
        const std::string text = tarvenida::test::citaj_subor(dennik());
        for (auto v : tarvenida::riadky_dennika(text)) r.emplace_back(v);
        return r;
    }
};

// All output of one run fed with `vstup`, sorted (tasks answer in the order they finish).
// `pred`: a program the run goes through (one that drops to another user).
std::pair<int, std::vector<std::string>> beh(const std::string& vstup, std::vector<std::string> arg = {"--mcp"},
                                             std::vector<std::string> pred = {}) {
    // The argument vector is `pred`, then the binary, then `arg`. For example, with setpriv
    // options in `pred`, the program runs as another user. All input is given at once and standard
    // input then ends.
    std::vector<std::string> argv = std::move(pred);
    argv.push_back(TARVENIDA_BIN);
    argv.insert(argv.end(), arg.begin(), arg.end());
    auto p = tarvenida::test::spusti_proces(argv, vstup, 60);
    std::vector<std::string> riadky;
    std::string_view out = p.out;
    while (!out.empty()) {
        auto lf = out.find('\n');
        // Trailing bytes without a line feed are reported as a failure, and the loop stops rather
        // than taking them as a line.
        EXPECT_NE(lf, std::string_view::npos) << "output not ended by a line feed: " << out;
        if (lf == std::string_view::npos) break;
        riadky.emplace_back(out.substr(0, lf));
        out.remove_prefix(lf + 1);
    }
    // Sorting makes comparisons independent of the order in which tasks finish. Tests that need
    // the order use McpProces instead.
    std::sort(riadky.begin(), riadky.end());
    return {p.status, riadky};
}

// Builds the whole expected initialize answer. Its members are in byte order at every level, as in
// the program's output (see the "id objekt" case). The instructions are pasted in verbatim, so the
// line only matches while they need no JSON escaping.
std::string inicializacia(const std::string& id, const std::string& verzia) {
    return "{\"id\":" + id +
           ",\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{\"listChanged\":false}},"
           "\"instructions\":\"" +
           std::string(instrukcie_mcp()) + "\",\"protocolVersion\":\"" + verzia +
           "\",\"serverInfo\":{\"name\":\"tarvenida\",\"title\":\"Tarvenida — prístup Claude Code k FTP\","
           "\"version\":\"0.7.2\"}}}";
}

std::string vysledok_nastroja(const std::string& id, const std::string& text, bool chyba) {
    // The text goes through zapis(JsonMapa(...)), so quotes, control characters and non-ASCII text
    // are escaped exactly as the program writes them.
    return "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":" + zapis(JsonMapa(text)) +
           ",\"type\":\"text\"}],\"isError\":" + (chyba ? "true" : "false") + "}}";
}

// One line-protocol case. `vstup` is the whole standard input, and `vystup` is every output line,
// sorted to match beh.
struct Pripad {
    const char* nazov;
    std::string vstup;
    std::vector<std::string> vystup;  // sorted
};

TEST(McpRiadky, OdpovedePodlaTabulky) {
    const std::string ping1 = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    const std::string ping2 = R"({"id":2,"jsonrpc":"2.0","result":{}})";
    // Blank lines, including Unicode spaces, give nothing. Messages without an id get no answer,
    // while an id of null is answered. Ids come back with object keys in byte order and full
    // 64-bit range. Method names must match exactly. A batch gives one array line holding only its
    // requests' answers. Known protocol versions are echoed back, and anything else gets
    // 2025-06-18.
    const Pripad tabulka[] = {
        {"prázdne riadky", "\n   \n\r\n\t\xc2\xa0\xe3\x80\x80\n", {}},
        {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                 "\n",
         {ping1}},
        {"posledný riadok bez LF", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {ping1}},
        {"CRLF", "{\"id\":1,\"method\":\"ping\"}\r\n", {ping1}},
        {"bez id", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n", {}},
        {"id null", "{\"id\":null,\"method\":\"ping\"}\n", {R"({"id":null,"jsonrpc":"2.0","result":{}})"}},
        {"id text", "{\"id\":\"a\\u00e1\",\"method\":\"ping\"}\n", {R"({"id":"aá","jsonrpc":"2.0","result":{}})"}},
        {"id objekt", "{\"id\":{\"b\":1,\"a\":[true,-2.5]},\"method\":\"ping\"}\n",
         {R"({"id":{"a":[true,-2.5],"b":1},"jsonrpc":"2.0","result":{}})"}},
        {"id záporné", "{\"id\":-7,\"method\":\"ping\"}\n", {R"({"id":-7,"jsonrpc":"2.0","result":{}})"}},
        {"id u64", "{\"id\":18446744073709551615,\"method\":\"ping\"}\n",
         {R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"}},
        {"jsonrpc sa nečíta", "{\"id\":1,\"jsonrpc\":\"1.0\",\"method\":\"ping\"}\n", {ping1}},
        {"neznáma metóda", "{\"id\":3,\"method\":\"Ping\"}\n",
         {R"({"error":{"code":-32601,"message":"neznáma metóda Ping"},"id":3,"jsonrpc":"2.0"})"}},
        {"bez metódy", "{\"id\":3}\n",
         {R"({"error":{"code":-32601,"message":"neznáma metóda "},"id":3,"jsonrpc":"2.0"})"}},
        {"metóda nie je text", "{\"id\":3,\"method\":5}\n",
         {R"({"error":{"code":-32601,"message":"neznáma metóda "},"id":3,"jsonrpc":"2.0"})"}},
        {"nie objekt", "5\n\"text\"\nnull\n", {}},
        {"dávka", "[{\"id\":1,\"method\":\"ping\"},{\"method\":\"notifications/initialized\"},{\"id\":2,\"method\":\"ping\"}]\n",
         {"[" + ping1 + "," + ping2 + "]"}},
        {"prázdna dávka", "[]\n", {}},
        {"dávka oznámení", "[{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}]\n", {}},
        {"vnorená dávka", "[[{\"id\":1,\"method\":\"ping\"}]]\n", {}},
        {"dávka s nie-objektom", "[5,{\"id\":2,\"method\":\"ping\"}]\n", {"[" + ping2 + "]"}},
        {"prompts", "{\"id\":1,\"method\":\"prompts/list\"}\n", {R"({"id":1,"jsonrpc":"2.0","result":{"prompts":[]}})"}},
        {"resources", "{\"id\":1,\"method\":\"resources/list\"}\n",
         {R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})"}},
        {"initialize 2025-03-26", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
         {inicializacia("1", "2025-03-26")}},
        {"initialize 2024-11-05", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         {inicializacia("1", "2024-11-05")}},
        {"initialize 2025-11-25", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
         {inicializacia("1", "2025-11-25")}},
        {"initialize neznáma", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
         {inicializacia("1", "2025-06-18")}},
        {"initialize číslo", R"({"id":1,"method":"initialize","params":{"protocolVersion":20250326}})",
         {inicializacia("1", "2025-06-18")}},
        {"initialize bez params", R"({"id":"x","method":"initialize"})", {inicializacia("\"x\"", "2025-06-18")}},
        {"initialize dvakrát", "{\"id\":1,\"method\":\"initialize\"}\n{\"id\":2,\"method\":\"initialize\"}\n",
         {inicializacia("1", "2025-06-18"), inicializacia("2", "2025-06-18")}},
    };
    // A fresh home for each case keeps one case's journal and bridge files from affecting the
    // next.
    for (const auto& p : tabulka) {
        Domov d;
        auto [status, riadky] = beh(p.vstup);
        EXPECT_EQ(status, 0) << p.nazov;
        EXPECT_EQ(riadky, p.vystup) << p.nazov;
    }
}

TEST(McpRiadky, ZlyJsonMaIdNull) {
    // The answer is split into a fixed prefix and suffix, because the reader's own description
    // sits between them and is not pinned here.
    const std::string predpona = R"({"error":{"code":-32700,"message":"zlý JSON: )";
    const std::string pripona = R"("},"id":null,"jsonrpc":"2.0"})";
    // Bad inputs tried: an unclosed object, two objects on one line, a NUL byte, a trailing comma,
    // a key without a value, and a lone high surrogate escape. Each gets exactly one parse-error
    // line with id null.
    for (const std::string vstup : std::vector<std::string>{"{", "{\"id\":1,\"method\":\"ping\"}{\"id\":2,\"method\":\"ping\"}",
                                    std::string("\0", 1), "[1,]", "{\"id\":1,\"id\"}", "\"\\ud800\""}) {
        Domov d;
        auto [status, riadky] = beh(vstup + "\n");
        EXPECT_EQ(status, 0);
        ASSERT_EQ(riadky.size(), 1u) << vstup;
        EXPECT_TRUE(riadky[0].starts_with(predpona) && riadky[0].ends_with(pripona)) << riadky[0];
        EXPECT_GT(riadky[0].size(), predpona.size() + pripona.size()) << "the reader's description is missing";
    }
}

// A line nested far too deep gets the parse error like any bad JSON, and the server goes on.
TEST(McpRiadky, HlbokeVnorenieJeZlyJson) {
    // Four lines are tried: 150000 balanced brackets, 150000 unclosed brackets, 70000 nested
    // objects, and a valid ping whose params are 126 arrays deep. A ping with id 2 follows each
    // one, and it must still be answered.
    const std::string chyba = R"({"error":{"code":-32700,"message":"zlý JSON: príliš hlboké vnorenie"},"id":null,"jsonrpc":"2.0"})";
    std::string objekty;
    // Builds {"a":{"a":...1}...} nested 70000 times, with every brace closed.
    for (int i = 0; i < 70000; ++i) objekty += "{\"a\":";
    objekty += "1" + std::string(70000, '}');
    for (const std::string& riadok : {std::string(150000, '[') + std::string(150000, ']'), std::string(150000, '['), objekty,
                                      "{\"id\":1,\"method\":\"ping\",\"params\":" + std::string(126, '[') + std::string(126, ']') + "}"}) {
        Domov d;
        auto [status, riadky] = beh(riadok + "\n{\"id\":2,\"method\":\"ping\"}\n");
        EXPECT_EQ(status, 0) << riadok.substr(0, 20);
        std::vector<std::string> ocakavane{R"({"id":2,"jsonrpc":"2.0","result":{}})"};
        // A message 127 levels deep in all is still read.
        ocakavane.push_back(riadok.starts_with("{\"id\":1") ? R"({"id":1,"jsonrpc":"2.0","result":{}})" : chyba);
        // The expectation is sorted the same way beh sorts the output.
        std::sort(ocakavane.begin(), ocakavane.end());
        EXPECT_EQ(riadky, ocakavane) << riadok.substr(0, 20);
    }
}

TEST(McpRiadky, NeplatneUtf8UkonciCitanie) {
    Domov d;
    // A byte that is not valid UTF-8 on the second line ends reading there. The first ping is
    // answered, the third never is, and the exit status is still 0.
    auto [status, riadky] =
        beh("{\"id\":1,\"method\":\"ping\"}\n{\"id\":\"\xff\",\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(riadky, std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"});
}

TEST(McpRiadky, McpAjZaInymiArgumentmi) {
    Domov d;
    // --mcp is found as the last of several arguments, and the others don't stop it.
    auto [status, riadky] = beh("{\"id\":1,\"method\":\"ping\"}\n", {"--nieco", "subor", "--mcp"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(riadky, std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"});
}

TEST(McpRiadky, PrazdnyVstupKonciNulou) {
    Domov d;
    auto [status, riadky] = beh("");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(riadky.empty());
}

TEST(McpNastroje, ZoznamJeStalyAVBajtovomPoradi) {
    Domov d;
    // The two requests differ only in id. Cutting each line at ",\"jsonrpc\"" removes the id, so
    // what remains must be byte-identical between calls.
    auto [status, riadky] = beh("{\"id\":1,\"method\":\"tools/list\"}\n{\"id\":2,\"method\":\"tools/list\"}\n");
    ASSERT_EQ(riadky.size(), 2u);
    const std::string a = riadky[0].substr(riadky[0].find(",\"jsonrpc\""));
    const std::string b = riadky[1].substr(riadky[1].find(",\"jsonrpc\""));
    EXPECT_EQ(a, b);

    JsonMapa j = JsonMapa::parse(riadky[0]);
    const auto& nastroje = j["result"]["tools"];
    std::vector<std::string> mena;
    for (const auto& n : nastroje) mena.push_back(n["name"]);
    // Tools keep this fixed order, which is not sorted. Inside each tool, keys are in byte order.
    EXPECT_EQ(mena, (std::vector<std::string>{"ftp_pripojenia", "ftp_zoznam", "ftp_citaj", "ftp_nahraj",
                                              "ftp_nahraj_balik", "ftp_vycisti_cache", "ftp_priebeh"}));
    // The shared profil schema is spliced into each expected tool where "profil" falls in byte
    // order among that tool's properties.
    const std::string profil =
        R"J("profil":{"description":"id alebo názov pripojenia z ftp_pripojenia (keď je povolené len jedno, môže chýbať)","type":"string"})J";
    const std::string ocakavane[] = {
        R"({"annotations":{"readOnlyHint":true},"description":"Pripojenia, ku ktorým má Claude Code prístup (používateľ ich povolil vo Tarvenidi): koreň, režim, chránené a tajné cesty, priečinky na čistenie. Bez hesiel.","inputSchema":{"properties":{},"type":"object"},"name":"ftp_pripojenia"})",
        R"({"annotations":{"readOnlyHint":true},"description":"Výpis priečinka na serveri (pod povoleným koreňom). Cesta relatívna ku koreňu; prázdna = koreň.","inputSchema":{"properties":{"cesta":{"type":"string"},)" +
            profil + R"(},"type":"object"},"name":"ftp_zoznam"})",
        R"({"annotations":{"readOnlyHint":true},"description":"Prečíta malý textový súbor zo servera (logy, konfigurácia okrem tajných). Pri väčšom súbore vráti koniec (cast=koniec, predvolené) alebo začiatok.","inputSchema":{"properties":{"cast":{"enum":["koniec","zaciatok"],"type":"string"},"cesta":{"type":"string"},"max_bajtov":{"description":"najviac 1048576, predvolene 65536","maximum":1048576,"minimum":0,"type":"integer"},)" +
            profil + R"(},"required":["cesta"],"type":"object"},"name":"ftp_citaj"})",
        R"({"annotations":{"destructiveHint":true,"idempotentHint":true,"readOnlyHint":false},"description":"Nahrá lokálny súbor (alebo priečinok rekurzívne) na server a PREPÍŠE existujúce. Atomicky cez dočasný názov a premenovanie. Chránené cesty preskočí.","inputSchema":{"properties":{"lokalna":{"description":"celá lokálna cesta k súboru alebo priečinku","type":"string"},)" +
            profil +
            R"(,"vzdialena":{"description":"cieľová cesta na serveri (súbor; pri priečinku cieľový priečinok), relatívna ku koreňu","type":"string"}},"required":["lokalna","vzdialena"],"type":"object"},"name":"ftp_nahraj"})",
        R"({"annotations":{"destructiveHint":true,"idempotentHint":true,"readOnlyHint":false},"description":"Nahrá celý lokálny priečinok rekurzívne do priečinka na serveri, existujúce súbory PREPÍŠE. Vráti zoznam nahraných (nové / prepísané) a preskočených (chránené, odkazy, vynechané). skusobne=true len ukáže, čo by sa nahralo.","inputSchema":{"properties":{"lokalny_priecinok":{"type":"string"},)" +
            profil +
            R"(,"skusobne":{"type":"boolean"},"vynechaj":{"description":"vzory ako .gitignore (napr. node_modules, temp, log/*.log); .git a .DS_Store sa vynechávajú vždy","items":{"type":"string"},"type":"array"},"vzdialeny_priecinok":{"description":"relatívne ku koreňu; prázdne = koreň","type":"string"}},"required":["lokalny_priecinok","vzdialeny_priecinok"],"type":"object"},"name":"ftp_nahraj_balik"})",
        R"({"annotations":{"destructiveHint":true,"readOnlyHint":false},"description":"Zmaže OBSAH povoleného priečinka na čistenie (napr. temp/cache) — priečinok sám ostane. Jediná mazacia operácia; ide len ak ju používateľ povolil.","inputSchema":{"properties":{"cesta":{"type":"string"},)" +
            profil + R"(},"required":["cesta"],"type":"object"},"name":"ftp_vycisti_cache"})",
        R"({"annotations":{"readOnlyHint":true},"description":"Priebeh akcie, ktorá vo Tarvenidi práve beží (napr. dlhé ftp_nahraj_balik): percentá (rovnaké ako v okne Tarvenide), aktuálny súbor, hotové a zvyšné súbory, odhad zostávajúceho času. Odpovie hneď, aj počas bežiacej akcie; server nekontaktuje. Keď nič nebeží, vráti výsledok poslednej akcie — aj keď Claude Code dlhé volanie prerušil, Tarvenida nahráva ďalej.","inputSchema":{"properties":{},"type":"object"},"name":"ftp_priebeh"})",
    };
    // The size is checked first, so the indexed loop cannot read past the expected array.
    ASSERT_EQ(nastroje.size(), std::size(ocakavane));
    for (size_t i = 0; i < nastroje.size(); ++i) EXPECT_EQ(zapis(nastroje[i]), ocakavane[i]) << i;
}

TEST(McpNastroje, TextyMajuSvojuDlzku) {
    // These lengths pin the two texts exactly, so any edit to either text must update its count
    // here.
    EXPECT_EQ(instrukcie_mcp().size(), 1336u);
    EXPECT_EQ(APPKA_NEBEZI.size(), 207u);
}

// ---------------------------------------------------------------- application closed

struct Zaznamy {
    // One tools/call and what its journal line should hold: the arguments as raw JSON, and the
    // expected profil and cesta.
    const char* nastroj;
    const char* argumenty;
    const char* profil;
    const char* cesta;
};

// The journal names the path of the tool's own key, never another key's text.
TEST(McpAppkaNebezi, KazdeVolanieDenniku) {
    // The path comes from the tool's own key: cesta for ftp_zoznam, vzdialena for ftp_nahraj, and
    // vzdialeny_priecinok for ftp_nahraj_balik. Other path keys in the same arguments are ignored.
    // A profil that isn't a string, or arguments that aren't an object, record empty strings.
    const Zaznamy tabulka[] = {
        {"ftp_zoznam", R"({"cesta":"","vzdialena":"a/b","profil":"web"})", "web", ""},
        {"ftp_nahraj", R"({"vzdialeny_priecinok":"x","cesta":"c","vzdialena":"v"})", "", "v"},
        {"ftp_nahraj_balik", R"({"profil":"","vzdialena":5,"cesta":"c","vzdialeny_priecinok":"p"})", "", "p"},
        {"ftp_zoznam", R"({"profil":7})", "", ""},
        {"ftp_zoznam", R"([1,2])", "", ""},
        {"ftp_zoznam", R"(null)", "", ""},
    };
    Domov d;  // no data folder yet: the first journal line creates it
    ASSERT_FALSE(std::filesystem::exists(d.data()));
    std::string vstup;
    // Ids 0 to 5 are single digits, so the sorted output lines fall in id order, which the
    // index-based check below relies on.
    for (size_t i = 0; i < std::size(tabulka); ++i)
        vstup += R"({"id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":")" + tabulka[i].nastroj +
                 R"(","arguments":)" + tabulka[i].argumenty + "}}\n";
    auto [status, riadky] = beh(vstup);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(riadky.size(), std::size(tabulka));
    for (size_t i = 0; i < std::size(tabulka); ++i) EXPECT_EQ(riadky[i], vysledok_nastroja(std::to_string(i), NEBEZI, true));

    auto dennik = d.riadky_dennika();
    ASSERT_EQ(dennik.size(), std::size(tabulka));
    std::vector<std::tuple<std::string, std::string, std::string>> zapisane, ocakavane;
    for (const auto& r : dennik) {
        // Each line must parse and record a failure with the fixed message. Writing it back
        // through zaznam_json must reproduce the line byte for byte.
        auto z = citaj_zaznam(r);
        ASSERT_TRUE(z) << r;
        EXPECT_FALSE(z->ok);
        EXPECT_EQ(z->sprava, "Tarvenida nebola spustená — nič sa nevykonalo");
        EXPECT_EQ(zapis(zaznam_json(*z)), r) << "only the six members";
        zapisane.emplace_back(z->nastroj, z->profil, z->cesta);
    }
    for (const auto& t : tabulka) ocakavane.emplace_back(t.nastroj, t.profil, t.cesta);
    // Both lists are sorted, because calls run as separate tasks and journal lines may come in any
    // order.
    std::sort(zapisane.begin(), zapisane.end());
    std::sort(ocakavane.begin(), ocakavane.end());
    EXPECT_EQ(zapisane, ocakavane);
    struct stat st{};
    // The journal file created by --mcp must be readable and writable by its owner only.
    ASSERT_EQ(stat(d.dennik().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A stand-in for the running application's end of the bridge.
class NahradnyMost {
public:
    // A fixed token written into claude-most.json. TvarPoziadavky expects --mcp to put it at the
    // end of every request line it sends to the bridge.
    static constexpr const char* TOKEN = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

    // Creates the data folder and, unless `info` is false, writes claude-most.json. It then
    // listens on the socket path from cesty_mostu. It never answers by itself: a test accepts with
    // prijmi and replies with posli.
    explicit NahradnyMost(const Domov& d, bool info = true) {
        std::filesystem::create_directories(d.data());
        const auto [soket, subor] = cesty_mostu();
        cesta_ = soket;
        if (info)
            tarvenida::test::zapis_subor(subor, std::string("{\"pid\":1,\"token\":\"") + TOKEN + "\",\"verzia\":\"0.7.2\"}");
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address is zero-filled and at most size minus one bytes are copied, so sun_path
        // always stays terminated.
        std::strncpy(a.sun_path, soket.c_str(), sizeof a.sun_path - 1);
        // A backlog of 16 lets a burst of connections wait before the test accepts them.
        // VelaVolaniNarazAPingMedzitym queues six.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
            throw std::runtime_error("bridge socket");
    }
    ~NahradnyMost() {
        // Closes every accepted connection, then the listener.
        for (int s : spojenia_) close(s);
        close(fd_);
    }
    // Accepts the next connection and reads its request line.
    std::pair<int, std::string> prijmi() {
        // A connection that doesn't come within LIMIT_MS throws. The request is read one byte at a
        // time, so nothing after its line feed is consumed. End of input also stops the read. The
        // descriptor stays owned by spojenia_.
        pollfd f{fd_, POLLIN, 0};
        if (poll(&f, 1, LIMIT_MS) <= 0) throw std::runtime_error("no bridge connection");
        int s = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        spojenia_.push_back(s);
        std::string riadok;
        char c;
        while (read(s, &c, 1) == 1 && c != '\n') riadok.push_back(c);
        return {s, riadok};
    }
    // A single write must take the whole reply. A partial write fails the test rather than being
    // retried.
    static void posli(int s, const std::string& data) { ASSERT_EQ(write(s, data.data(), data.size()), ssize_t(data.size())); }
    // True when the client closed its end (end of input, nothing more sent).
    static bool zavrete(int s) {
        // Only a read returning 0 (end of input) counts as closed. A timeout or a byte of data
        // gives false.
        pollfd f{s, POLLIN, 0};
        if (poll(&f, 1, LIMIT_MS) <= 0) return false;
        char c;
        return read(s, &c, 1) == 0;
    }
    const std::filesystem::path& cesta() const { return cesta_; }
    // True when no client has connected (nothing waits to be accepted).
    bool bez_spojenia() const {
        // With a zero timeout, a listening socket is readable only while a connection is waiting
        // to be accepted.
        pollfd f{fd_, POLLIN, 0};
        return poll(&f, 1, 0) == 0;
    }

private:
    int fd_ = -1;
    std::filesystem::path cesta_;
    std::vector<int> spojenia_;
};

std::string volanie(int id, const std::string& params) {
    // A complete tools/call request line with its line feed; `params` is pasted in as raw JSON.
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" + params + "}\n";
}

TEST(McpMost, ZastaralyInfoSuborAleboZlyToken) {
    // The nullptr case stands for a well-formed file left without any socket. The others are
    // unusable contents. In each case the call must read as the application being closed and leave
    // one journal line.
    const char* info[] = {nullptr, "", "{\"pid\":1}", "{\"token\":5}", "nie json", "{\"token\":\"\xff\"}"};
    for (const char* obsah : info) {
        Domov d;
        std::filesystem::create_directories(d.data());
        if (obsah) tarvenida::test::zapis_subor(d.data() / "claude-most.json", obsah);
        if (obsah == nullptr) {
            // A stale file from an application that is gone: the socket is missing.
            tarvenida::test::zapis_subor(d.data() / "claude-most.json", "{\"pid\":1,\"token\":\"ab\",\"verzia\":\"0.7.2\"}");
        }
        auto [status, riadky] = beh(volanie(1, R"({"name":"ftp_citaj","arguments":{"cesta":"x"}})"));
        EXPECT_EQ(riadky, std::vector<std::string>{vysledok_nastroja("1", NEBEZI, true)}) << (obsah ? obsah : "stale");
        EXPECT_EQ(d.riadky_dennika().size(), 1u);
    }
}

// With the application running (its own bridge server), a claude-most.json whose content is
// damaged is said as damaged, and a missing one as missing, with what to do, never as a closed
// application; the journal records the same, and no call reaches a tool. Without an
// application the same files still read as a closed one (above).
TEST(McpMost, PoskodenyInfoSuborBeziacejAppky) {
    struct P {
        const char* nazov;
        // `odrezany` takes the real file that ServerMostu just wrote and keeps its first 20 bytes.
        // `chyba` removes the file instead.
        std::string obsah;  // empty with `odrezany`: the real file's first 20 bytes
        bool odrezany = false;
        bool chyba = false;  // the file removed
    };
    const P tabulka[] = {
        {"prázdny", ""},
        {"{x", "{x"},
        {"odrezaný po 20 bajtoch", "", true},
        {"token nie je text", R"({"token": 5})"},
        {"token 10 MB", "{\"pid\":1,\"token\":\"" + std::string(10 * 1024 * 1024, 'a') + "\"}"},
        {"bez tokenu", R"({"pid":1,"verzia":"0.7.2"})"},
        {"pole", R"(["token"])"},
        {"nie je UTF-8", "{\"token\":\"\xff\"}"},
        {"chýba", "", false, true},
    };
    for (const auto& p : tabulka) {
        Domov d;
        std::atomic<int> volania{0};
        // The handler only counts calls. The test expects it never to run, since --mcp must refuse
        // before sending anything.
        auto server = ServerMostu::otvor([&](const std::string&, const JsonMapa&, KanalPriebehu) {
            ++volania;
            return VysledokNastroja{true, "nemalo prísť"};
        });
        ASSERT_TRUE(server.ok()) << server.chyba();
        // obsluhuj runs on its own thread, so the bridge keeps serving while beh blocks on the
        // child.
        std::thread vlakno([&] { (*server)->obsluhuj(); });
        const auto [soket, info] = cesty_mostu();
        // The file is changed only after otvor has written it. The truncated case depends on that.
        if (p.chyba)
            std::filesystem::remove(info);
        else
            tarvenida::test::zapis_subor(info, p.odrezany ? tarvenida::test::citaj_subor(info).substr(0, 20) : p.obsah);

        auto [status, riadky] = beh(volanie(1, R"({"name":"ftp_citaj","arguments":{"cesta":"a.txt","profil":"web"}})"));
        // The expected texts differ only in the word after the path: one for the removed file, one
        // for every kind of damage.
        const std::string cakane = "Tarvenida: most pre Claude Code nepoužijem — " + info.native() +
                                   (p.chyba ? " chýba" : " je poškodený") +
                                   ". Tarvenida beží a zapíše ho nanovo, keď ju používateľ zavrie a spustí znova.";
        EXPECT_EQ(riadky, std::vector<std::string>{vysledok_nastroja("1", cakane, true)}) << p.nazov;
        const auto dennik = d.riadky_dennika();
        ASSERT_EQ(dennik.size(), 1u) << p.nazov;
        const auto z = citaj_zaznam(dennik[0]);
        ASSERT_TRUE(z) << p.nazov;
        EXPECT_EQ(z->sprava, cakane) << p.nazov;
        EXPECT_EQ(std::tie(z->nastroj, z->profil, z->cesta, z->ok), std::make_tuple("ftp_citaj", "web", "a.txt", false))
            << p.nazov;
        EXPECT_EQ(volania.load(), 0) << p.nazov;
        (*server)->zastav();
        vlakno.join();
    }
}

TEST(McpMost, OdmietnutySoketJakoNebezi) {
    Domov d;
    std::filesystem::create_directories(d.data());
    const auto [soket, subor] = cesty_mostu();
    tarvenida::test::zapis_subor(subor, R"({"token":"t"})");
    // A socket file nobody listens on any more.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, soket.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);
    auto [status, riadky] = beh(volanie(1, R"({"name":"ftp_priebeh"})"));
    EXPECT_EQ(riadky, std::vector<std::string>{vysledok_nastroja("1", NEBEZI, true)});
    EXPECT_EQ(d.riadky_dennika().size(), 1u);
}

TEST(McpMost, DlhaCestaSoketuBezDennika) {
    // A home so deep that both socket candidates pass the limit.
    DocasnyPriecinok dir;
    // A 90-character folder name pushes both socket candidates past the limit.
    std::filesystem::path home = dir.cesta() / std::string(90, 'h');
    std::filesystem::create_directories(home);
    Premenna h("HOME", home.c_str());
    // Unsetting the sandbox variable selects the non-sandbox paths.
    Premenna sb("APP_SANDBOX_CONTAINER_ID", nullptr);
    const auto soket = cesty_mostu().first;
    ASSERT_GT(soket.native().size(), 103u);
    auto [status, riadky] = beh(volanie(1, R"({"name":"ftp_zoznam"})"));
    // The answer is the length refusal text itself. No journal is written under the deep home.
    EXPECT_EQ(riadky, std::vector<std::string>{vysledok_nastroja("1", *over_dlzku_cesty(soket), true)});
    EXPECT_FALSE(std::filesystem::exists(home / ".local" / "share" / "tarvenida" / "claude-dennik.jsonl"));
}

struct TvarPoziadavky {
    // What a tools/call sends, and the request line expected from it without its token part.
    const char* params;
    std::string poziadavka;  // after the token
};

TEST(McpMost, TvarPoziadavky) {
    // The token and the closing brace end every request line, after the other keys, which are in
    // byte order.
    const std::string t = std::string("\"token\":\"") + NahradnyMost::TOKEN + "\"}";
    // Missing arguments become {} and null stays null. Argument keys are sorted. "priebeh":true is
    // added only for a string or integer progressToken (7, "a", -3). A fractional, boolean or null
    // token, or a _meta that isn't an object, leaves it out.
    const TvarPoziadavky tabulka[] = {
        {R"({"name":"ftp_zoznam"})", R"({"argumenty":{},"nastroj":"ftp_zoznam",)" + t},
        {R"({"name":"ftp_zoznam","arguments":null})", R"({"argumenty":null,"nastroj":"ftp_zoznam",)" + t},
        {R"({"name":"ftp_citaj","arguments":{"z":1,"a":"á"}})", R"({"argumenty":{"a":"á","z":1},"nastroj":"ftp_citaj",)" + t},
        {R"({"name":"ftp_citaj","_meta":{"progressToken":7}})", R"({"argumenty":{},"nastroj":"ftp_citaj","priebeh":true,)" + t},
        {R"({"name":"ftp_citaj","_meta":{"progressToken":"a"}})", R"({"argumenty":{},"nastroj":"ftp_citaj","priebeh":true,)" + t},
        {R"({"name":"ftp_citaj","_meta":{"progressToken":-3}})", R"({"argumenty":{},"nastroj":"ftp_citaj","priebeh":true,)" + t},
        {R"({"name":"ftp_citaj","_meta":{"progressToken":7.5}})", R"({"argumenty":{},"nastroj":"ftp_citaj",)" + t},
        {R"({"name":"ftp_citaj","_meta":{"progressToken":true}})", R"({"argumenty":{},"nastroj":"ftp_citaj",)" + t},
        {R"({"name":"ftp_citaj","_meta":{"progressToken":null}})", R"({"argumenty":{},"nastroj":"ftp_citaj",)" + t},
        {R"({"name":"ftp_citaj","_meta":7})", R"({"argumenty":{},"nastroj":"ftp_citaj",)" + t},
    };
    for (const auto& p : tabulka) {
        Domov d;
        NahradnyMost most(d);
        McpProces mcp;
        mcp.posli(volanie(1, p.params));
        auto [s, poziadavka] = most.prijmi();
        EXPECT_EQ(poziadavka, p.poziadavka) << p.params;
        // Progress is sent only when it was asked for.
        NahradnyMost::posli(s, R"({"priebeh":{"message":"m","progress":1,"total":2}})"
                               "\n"
                               R"({"ok":true,"text":"hotovo"})"
                               "\n");
        auto r = mcp.riadok();
        // When progress was asked for, the first output line must be the notification, and the
        // result follows it.
        if (p.poziadavka.find("\"priebeh\":true") != std::string::npos) {
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->starts_with(R"({"jsonrpc":"2.0","method":"notifications/progress")")) << *r;
            r = mcp.riadok();
        }
        EXPECT_EQ(r, vysledok_nastroja("1", "hotovo", false)) << p.params;
        EXPECT_EQ(mcp.dokonci().first, 0);
        EXPECT_FALSE(std::filesystem::exists(d.dennik())) << "a call that reached the application is not journalled here";
    }
}

struct Koniec {
    std::string odpoved;  // what the application sends
    std::string text;
    bool chyba;
};

TEST(McpMost, KoniecVolania) {
    std::string dlhy;
    for (int i = 0; i < 20000; ++i) dlhy += "é";  // well past one read buffer
    // Success needs "ok" to be exactly true. "true", 1 or null are failures that keep any string
    // "text". Missing text is empty. A line carrying "priebeh" never ends the call, even with ok
    // and text. No reply at all gives the closed-connection text.
    const Koniec tabulka[] = {
        {R"({"priebeh":{"progress":1,"message":")" + dlhy + "\"}}\n{\"ok\":true,\"text\":\"" + dlhy + "\"}\n", dlhy, false},
        {"{\"ok\":true,\"text\":\"x\"}\n", "x", false},
        {"{\"ok\":true}\n", "", false},
        {"{\"ok\":\"true\",\"text\":\"x\"}\n", "x", true},
        {"{\"ok\":1,\"text\":5}\n", "", true},
        {"{\"text\":\"bez ok\",\"ok\":null}\n", "bez ok", true},
        {"[true]\n", "", true},
        {"{\"ok\":false,\"text\":\"odmietnuté\"}", "odmietnuté", true},  // last line without LF
        {"{\"priebeh\":1,\"ok\":true,\"text\":\"nie\"}\n{\"ok\":true,\"text\":\"áno\"}\n", "áno", false},
        {"", "Tarvenida spojenie s Claude zavrela bez odpovede (appka sa zavrela?)", true},
        {"{\"priebeh\":{\"progress\":1}}\n", "Tarvenida spojenie s Claude zavrela bez odpovede (appka sa zavrela?)", true},
    };
    for (const auto& k : tabulka) {
        Domov d;
        NahradnyMost most(d);
        McpProces mcp;
        mcp.posli(volanie(9, R"({"name":"ftp_zoznam","arguments":{"cesta":"a"}})"));
        auto [s, poziadavka] = most.prijmi();
        NahradnyMost::posli(s, k.odpoved);
        // Shutting the write side marks the end of the reply. Without it, the last line lacking a
        // line feed and the no-reply cases would never finish.
        shutdown(s, SHUT_WR);
        EXPECT_EQ(mcp.riadok(), vysledok_nastroja("9", k.text, k.chyba)) << k.odpoved;
        EXPECT_EQ(mcp.dokonci().first, 0);
        EXPECT_FALSE(std::filesystem::exists(d.dennik()));
    }
}

TEST(McpMost, ZlaOdpovedANeplatneUtf8) {
    const std::pair<std::string, std::string> tabulka[] = {
        {"nie json\n", "Tarvenida: zlá odpoveď ("},
        {"\n", "Tarvenida: zlá odpoveď ("},
        {"{\"ok\":true,\"text\":\"\xff\"}\n", "Tarvenida: most nefunguje ("},
    };
    for (const auto& [odpoved, predpona] : tabulka) {
        Domov d;
        NahradnyMost most(d);
        McpProces mcp;
        mcp.posli(volanie(1, R"({"name":"ftp_zoznam"})"));
        auto [s, poziadavka] = most.prijmi();
        NahradnyMost::posli(s, odpoved);
        auto r = mcp.riadok();
        ASSERT_TRUE(r);
        JsonMapa j = JsonMapa::parse(*r);
        EXPECT_EQ(j["result"]["isError"], true);
        const std::string text = j["result"]["content"][0]["text"];
        EXPECT_TRUE(text.starts_with(predpona) && text.ends_with(")")) << text;
        EXPECT_EQ(mcp.dokonci().first, 0);
    }
}

TEST(McpMost, PriebehJeObmedzeny) {
    Domov d;
    NahradnyMost most(d);
    McpProces mcp;
    // The progress token "t1" must come back unchanged in the notification.
    mcp.posli(volanie(1, R"({"name":"ftp_nahraj","_meta":{"progressToken":"t1"}})"));
    auto [s, poziadavka] = most.prijmi();
    // Ignored values first; then 5 goes out, and within the interval nothing else does.
    NahradnyMost::posli(s, R"({"priebeh":{"progress":-1}})"
                           "\n"
                           R"({"priebeh":{"progress":1.5}})"
                           "\n"
                           R"({"priebeh":"text"})"
                           "\n"
                           R"({"priebeh":{"progress":5}})"
                           "\n"
                           R"({"priebeh":{"progress":10,"message":"a","total":100}})"
                           "\n"
                           R"({"ok":true,"text":"ok"})"
                           "\n");
    // message and total are null because the line with progress 5 had neither.
    EXPECT_EQ(mcp.riadok(),
              R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":null,"progress":5,"progressToken":"t1","total":null}})");
    EXPECT_EQ(mcp.riadok(), vysledok_nastroja("1", "ok", false));
    // No leftover lines: the dropped value 10 is never sent later either.
    EXPECT_EQ(mcp.dokonci(), (std::pair<int, std::vector<std::string>>{0, {}}));
}

TEST(McpMost, PingPocasCakaniaAOdpovedePodlaKonca) {
    Domov d;
    NahradnyMost most(d);
    McpProces mcp;
    // Each call gets its own bridge connection, so both are outstanding at the same time.
    mcp.posli(volanie(1, R"({"name":"ftp_nahraj_balik"})"));
    auto [s1, p1] = most.prijmi();
    mcp.posli(volanie(2, R"({"name":"ftp_priebeh"})"));
    auto [s2, p2] = most.prijmi();
    EXPECT_NE(p1.find("ftp_nahraj_balik"), std::string::npos);
    EXPECT_NE(p2.find("ftp_priebeh"), std::string::npos);
    mcp.posli("{\"id\":\"p\",\"method\":\"ping\"}\n");
    // The ping is answered while both calls still wait for the bridge.
    EXPECT_EQ(mcp.riadok(), R"({"id":"p","jsonrpc":"2.0","result":{}})");
    // The later call finishes first and is answered first.
    NahradnyMost::posli(s2, "{\"ok\":true,\"text\":\"2\"}\n");
    EXPECT_EQ(mcp.riadok(), vysledok_nastroja("2", "2", false));
    NahradnyMost::posli(s1, "{\"ok\":true,\"text\":\"1\"}\n");
    EXPECT_EQ(mcp.riadok(), vysledok_nastroja("1", "1", false));
    EXPECT_EQ(mcp.dokonci().first, 0);
}

// Lines that come in one write each get their call at once, more of them than the process
// keeps threads for; a ping is answered meanwhile, and calls after the burst still go through.
TEST(McpMost, VelaVolaniNarazAPingMedzitym) {
    Domov d;
    NahradnyMost most(d);
    McpProces mcp;
    // Six calls, all in one write. The test expects each to reach the bridge without waiting for
    // an earlier answer.
    constexpr int N = 6;
    std::string vstup;
    for (int i = 1; i <= N; ++i) vstup += volanie(i, R"({"name":"ftp_zoznam","arguments":{"n":)" + std::to_string(i) + "}}");
    mcp.posli(vstup);
    std::map<int, int> spojenie_volania;
    for (int i = 0; i < N; ++i) {
        auto [s, p] = most.prijmi();
        // Calls are matched to connections by their "n" argument, because the order of acceptance
        // need not follow id order.
        auto j = citaj_mapu(p);
        ASSERT_TRUE(j.ok()) << p;
        spojenie_volania[(*j)["argumenty"]["n"].get<int>()] = s;
    }
    ASSERT_EQ(spojenie_volania.size(), size_t(N));
    mcp.posli("{\"id\":\"p\",\"method\":\"ping\"}\n");
    EXPECT_EQ(mcp.riadok(), R"({"id":"p","jsonrpc":"2.0","result":{}})");
    // Answering from N down to 1 checks that each answer is written as soon as its reply arrives,
    // not in id order.
    for (int i = N; i >= 1; --i) {
        NahradnyMost::posli(spojenie_volania[i], "{\"ok\":true,\"text\":\"" + std::to_string(i) + "\"}\n");
        EXPECT_EQ(mcp.riadok(), vysledok_nastroja(std::to_string(i), std::to_string(i), false));
    }
    // Three more calls, one at a time, show that nothing stays blocked after the burst.
    for (int i = N + 1; i <= N + 3; ++i) {
        mcp.posli(volanie(i, R"({"name":"ftp_zoznam"})"));
        auto [s, p] = most.prijmi();
        NahradnyMost::posli(s, "{\"ok\":true,\"text\":\"" + std::to_string(i) + "\"}\n");
        EXPECT_EQ(mcp.riadok(), vysledok_nastroja(std::to_string(i), std::to_string(i), false));
    }
    EXPECT_EQ(mcp.dokonci(), (std::pair<int, std::vector<std::string>>{0, {}}));
}

TEST(McpMost, KoniecVstupuZrusiCakajuceVolanie) {
    Domov d;
    NahradnyMost most(d);
    McpProces mcp;
    // A batch holding a tools/call with a progress token and a ping. The batch's own line, which
    // would carry the ping's answer, waits for the call.
    mcp.posli(R"([{"id":1,"method":"tools/call","params":{"name":"ftp_nahraj","_meta":{"progressToken":1}}},)"
              R"({"id":2,"method":"ping"}])"
              "\n");
    auto [s, poziadavka] = most.prijmi();
    NahradnyMost::posli(s, R"({"priebeh":{"progress":3}})"
                           "\n");
    // Progress of a call inside a batch is written at once, before the batch's own line.
    EXPECT_EQ(mcp.riadok(),
              R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":null,"progress":3,"progressToken":1,"total":null}})");
    // After input ends, the waiting call is dropped. No batch line is written, the status is still
    // 0, the bridge connection is closed and nothing is journalled.
    auto [status, zvysok] = mcp.dokonci();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(zvysok.empty()) << zvysok.front();
    EXPECT_TRUE(NahradnyMost::zavrete(s)) << "the bridge connection is closed";
    EXPECT_FALSE(std::filesystem::exists(d.dennik()));
}

// ---------------------------------------------------------------- in-process pieces

TEST(McpPriebeh, TokenLenTextAleboCeleCislo) {
    // Integers (negative ones and the full unsigned 64-bit range included) and strings are
    // accepted. Fractions, booleans, null, arrays and objects are not. An accepted token equals
    // its input, and a null pointer gives nothing.
    const std::pair<const char*, bool> tabulka[] = {{"7", true},     {"-7", true},  {"\"a\"", true}, {"18446744073709551615", true},
                                                    {"7.5", false},  {"true", false}, {"null", false}, {"[1]", false},
                                                    {"{}", false}};
    for (const auto& [text, ma] : tabulka) {
        JsonMapa j = JsonMapa::parse(text);
        auto t = token_priebehu(&j);
        EXPECT_EQ(t.has_value(), ma) << text;
        if (t) EXPECT_EQ(*t, j);
    }
    EXPECT_FALSE(token_priebehu(nullptr));
}

TEST(McpPriebeh, Obmedzovac) {
    using namespace std::chrono_literals;
    struct Krok {
        std::chrono::milliseconds kedy;
        const char* hodnota;
        bool odoslane;
    };
    // The first valid value always goes out. A later one needs at least 2000 ms since the last
    // sent value, counting from the last one sent, not the last one seen: so 20 at 2500 ms goes
    // out after 10 at 1000 ms was dropped. A value not above the last sent one is never sent.
    // Invalid values neither go out nor start the interval.
    const std::vector<std::vector<Krok>> scenare = {
        {{0ms, R"({"progress":0})", true}, {1000ms, R"({"progress":10})", false}, {2500ms, R"({"progress":20})", true}},
        {{0ms, R"({"progress":5})", true}, {2000ms, R"({"progress":6})", true}},
        {{0ms, R"({"progress":5})", true}, {1999ms, R"({"progress":6})", false}},
        {{0ms, R"({"progress":5})", true}, {9000ms, R"({"progress":5})", false}, {9001ms, R"({"progress":4})", false}},
        {{0ms, R"({"progress":-1})", false}, {0ms, R"({"progress":1.5})", false}, {0ms, R"(3)", false},
         {0ms, R"({"progress":"1"})", false}, {1ms, R"({"progress":0})", true}},
    };
    for (const auto& scenar : scenare) {
        StavOznamovania stav;
        std::vector<JsonMapa> odoslane;
        PosliMcp posli = [&](const JsonMapa& j) { odoslane.push_back(j); };
        // Times are offsets from one fixed point of the clock type, so the steps don't depend on
        // the real clock.
        const auto zaciatok = StavOznamovania::Hodiny::time_point{} + 1h;
        for (const auto& k : scenar) {
            const size_t pred = odoslane.size();
            // JsonMapa(7) is the progress token, and the same token is used for every step.
            posli_priebeh(stav, JsonMapa(7), posli, JsonMapa::parse(k.hodnota), zaciatok + k.kedy);
            EXPECT_EQ(odoslane.size() - pred, k.odoslane ? 1u : 0u) << k.hodnota << " at " << k.kedy.count();
        }
    }
}

TEST(McpCesty, VolbaSoketu) {
    DocasnyPriecinok dir;
    // Lengths of the data-folder candidate and the short one, for a home of length h:
    // h + 35 ("/.local/share/tarvenida/claude.sock") and h + 16.
    const std::string dlhy = "/.local/share/tarvenida/claude.sock";
    const std::string kratky = "/.cache/t/c.sock";
    struct P {
        size_t dlzka_domova;
        bool sandbox;
        std::string koniec;
        bool prilis_dlha;
    };
    // With the long candidate at home+35 and the short one at home+16: a home of 68 gives exactly
    // 103 and the long path. At 69 the short path is used. A short path of 104 is still chosen but
    // refused. In a sandbox the short path is used even when the long one fits, and it drops to
    // home+"/t/c.sock" once the short path reaches 104.
    const P tabulka[] = {
        {103 - dlhy.size(), false, dlhy, false},
        {104 - dlhy.size(), false, kratky, false},
        {103 - kratky.size(), false, kratky, false},
        {104 - kratky.size(), false, kratky, true},
        {40, true, kratky, false},
        {103 - kratky.size(), true, kratky, false},
        {104 - kratky.size(), true, "/t/c.sock", false},
        {200, true, "/t/c.sock", true},
    };
    for (const auto& p : tabulka) {
        std::string home = dir.cesta().string() + "/";
        // The temporary folder's path plus its slash must be shorter than every length in the
        // table, or this size_t subtraction wraps.
        home += std::string(p.dlzka_domova - home.size(), 'd');
        Premenna h("HOME", home.c_str());
        // An empty value counts as a sandbox, and je_sandbox is expected to say so. nullptr gives
        // the non-sandbox case.
        Premenna sb("APP_SANDBOX_CONTAINER_ID", p.sandbox ? "" : nullptr);
        EXPECT_EQ(je_sandbox(), p.sandbox);
        const auto [soket, info] = cesty_mostu();
        EXPECT_EQ(soket.native(), home + p.koniec) << p.dlzka_domova;
        // claude-most.json always stays in the data folder, whichever socket path is chosen.
        EXPECT_EQ(info.native(), home + "/.local/share/tarvenida/claude-most.json");
        auto odmietnutie = over_dlzku_cesty(soket);
        EXPECT_EQ(odmietnutie.has_value(), p.prilis_dlha) << soket;
        if (odmietnutie) {
            EXPECT_EQ(*odmietnutie, "Most pre Claude Code sa nedá otvoriť: cesta k nemu má " +
                                        std::to_string(soket.native().size()) + " znakov a dovolených je najviac 103 (" +
                                        soket.native() +
                                        "). Pravdepodobne je veľmi dlhé meno používateľa — napíš na podporu "
                                        "Tarvenide.");
        }
        EXPECT_FALSE(std::filesystem::exists(home)) << "choosing the paths creates nothing";
    }
}

// ---------------------------------------------------------------- whose bridge, whose folders

// A user made for the test and removed after it: the owner of what another user could plant.
class CudziPouzivatel {
public:
    // The name carries the process id, so concurrent test runs don't create the same user. The
    // constructor throws if the user still doesn't exist after its retries. The destructor deletes
    // the user with the same retry loop.
    CudziPouzivatel() : meno_("tarv-cudzi-" + std::to_string(::getpid())) {
        for (int pokus = 0; pokus < 20; ++pokus) {
            // useradd fails while another process holds the user database's lock.
            auto p = tarvenida::test::spusti_proces(
                {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", meno_});
            // Stops at the first success; after 20 failures, getpwnam below decides.
            if (p.status == 0) break;
            ::usleep(200000);
        }
        const passwd* pw = ::getpwnam(meno_.c_str());
        if (!pw) throw std::runtime_error("useradd " + meno_);
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
    ~CudziPouzivatel() {
        for (int pokus = 0; pokus < 20; ++pokus) {
            if (tarvenida::test::spusti_proces({"/usr/sbin/userdel", meno_}).status == 0) break;
            ::usleep(200000);
        }
    }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string meno_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

std::string cudzi_most(const std::filesystem::path& cesta, const std::string& preco) {
    // The expected refusal text, built from the refused path and the reason.
    return "Tarvenida: most pre Claude Code nepoužijem — " + cesta.native() + " " + preco +
           ". Mohol ho tam podstrčiť niekto iný; skontroluj to a spusti Tarvenidu znova.";
}

// --mcp gives Claude's call (and the token) only to a bridge of its own user: a socket,
// claude-most.json or folder another user owns or can change is refused, and so is a socket
// another user's process listens on.
TEST(McpMost, CudziMostOdmietnuty) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    CudziPouzivatel cudzi;
    struct Pripad {
        const char* nazov;
        std::function<std::filesystem::path(const Domov&, const std::filesystem::path& soket,
                                            const std::filesystem::path& info)>
            priprav;  // returns the place refused
        std::string preco;
    };
    const Pripad tabulka[] = {
        {"soket iného používateľa",
         [&](const Domov&, const auto& soket, const auto&) {
             EXPECT_EQ(::lchown(soket.c_str(), cudzi.uid(), cudzi.gid()), 0);
             return soket;
         },
         "patrí inému používateľovi"},
        {"claude-most.json iného používateľa",
         [&](const Domov&, const auto&, const auto& info) {
             EXPECT_EQ(::lchown(info.c_str(), cudzi.uid(), cudzi.gid()), 0);
             return info;
         },
         "patrí inému používateľovi"},
        {"priečinok iného používateľa",
         [&](const Domov& d, const auto&, const auto&) {
             EXPECT_EQ(::chown(d.data().c_str(), cudzi.uid(), cudzi.gid()), 0);
             return d.data();
         },
         "patrí inému používateľovi"},
        {"do priečinka píše každý",
         [&](const Domov& d, const auto&, const auto&) {
             // A world-writable folder is refused even with the sticky bit set.
             EXPECT_EQ(::chmod(d.data().c_str(), 01777), 0);
             return d.data();
         },
         "môže meniť aj iný používateľ"},
        {"do priečinka píše skupina",
         [&](const Domov& d, const auto&, const auto&) {
             EXPECT_EQ(::chmod(d.data().c_str(), 0770), 0);
             return d.data();
         },
         "môže meniť aj iný používateľ"},
        {"claude-most.json je odkaz",
         [&](const Domov& d, const auto&, const auto& info) {
             // The link points to the same valid content, so the refusal comes from the link
             // itself.
             std::filesystem::rename(info, d.cesta() / "podstrceny.json");
             std::filesystem::create_symlink(d.cesta() / "podstrceny.json", info);
             return info;
         },
         "je odkaz, nie súbor"},
    };
    for (const auto& p : tabulka) {
        Domov d;
        NahradnyMost most(d);
        const auto [soket, info] = cesty_mostu();
        const std::filesystem::path odmietnute = p.priprav(d, soket, info);
        auto [status, riadky] = beh(volanie(1, R"({"name":"ftp_zoznam"})"));
        EXPECT_EQ(riadky, std::vector<std::string>{vysledok_nastroja("1", cudzi_most(odmietnute, p.preco), true)})
            << p.nazov;
        EXPECT_TRUE(most.bez_spojenia()) << p.nazov;
        EXPECT_FALSE(std::filesystem::exists(d.dennik())) << p.nazov;
    }

    // The socket file is this user's, but the process listening on it is the other user's.
    Domov d;
    std::filesystem::create_directories(d.data());
    const auto [soket, info] = cesty_mostu();
    tarvenida::test::zapis_subor(info, R"({"pid":1,"token":"ab"})");
    // `pripraveny` tells the test the child is listening. `koniec` keeps the child alive until the
    // test closes it.
    int pripraveny[2], koniec[2];
    ASSERT_EQ(::pipe2(pripraveny, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(koniec, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pripraveny[0]);
        ::close(koniec[1]);
        // Bound as this user (the file is this user's), listening as the other.
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, soket.c_str(), sizeof a.sun_path - 1);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(2);
        // The group is changed before the user, because once the user id is dropped the process
        // can no longer change its group.
        if (::setresgid(cudzi.gid(), cudzi.gid(), cudzi.gid()) != 0 ||
            ::setresuid(cudzi.uid(), cudzi.uid(), cudzi.uid()) != 0)
            ::_exit(3);
        if (::listen(s, 4) != 0) ::_exit(4);
        (void)!::write(pripraveny[1], "x", 1);
        char c;
        (void)!::read(koniec[0], &c, 1);
        ::_exit(0);
    }
    ::close(pripraveny[1]);
    ::close(koniec[0]);
    char c = 0;
    // If the child exits early, its write end closes and this read returns 0, failing the
    // assertion instead of hanging.
    ASSERT_EQ(::read(pripraveny[0], &c, 1), 1);
    auto [status, riadky] = beh(volanie(1, R"({"name":"ftp_zoznam"})"));
    EXPECT_EQ(riadky,
              std::vector<std::string>{vysledok_nastroja("1", cudzi_most(soket, "počúva proces iného používateľa"), true)});
    ::close(koniec[1]);
    ::close(pripraveny[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// --mcp run by a user who may not read a place of the bridge another user owns (the data folder
// or claude-most.json, root's and private) says whose it is, as for the places it can read; a
// claude-most.json of its own it may not read is named with the system's reason.
TEST(McpMost, NecitatelnyCudziMost) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    // The test runs --mcp as this created user through setpriv. The bridge places are made by root
    // and then given to that user, except the one under test.
    CudziPouzivatel ja;
    enum class Co { info_cudzi, priecinok_cudzi, info_bez_prav };
    for (const Co co : {Co::info_cudzi, Co::priecinok_cudzi, Co::info_bez_prav}) {
        Domov d;
        NahradnyMost most(d);
        const auto [soket, info] = cesty_mostu();
        // Opens every folder from the data folder up to the home to traversal. The loop stops at
        // the home's parent.
        for (auto c = d.data(); c != d.cesta().parent_path(); c = c.parent_path()) ::chmod(c.c_str(), 0755);
        ASSERT_EQ(::lchown(d.data().c_str(), ja.uid(), ja.gid()), 0);
        ASSERT_EQ(::lchown(soket.c_str(), ja.uid(), ja.gid()), 0);
        ASSERT_EQ(::chmod(d.data().c_str(), 0700), 0);
        ASSERT_EQ(::chmod(info.c_str(), 0600), 0);
        // In the first case claude-most.json stays root's and 0600, so the user cannot read it and
        // the refusal names it as another user's.
        std::string cakane = cudzi_most(info, "patrí inému používateľovi");
        if (co == Co::priecinok_cudzi) {
            ASSERT_EQ(::lchown(d.data().c_str(), 0, 0), 0);
            cakane = cudzi_most(d.data(), "patrí inému používateľovi");
        } else if (co == Co::info_bez_prav) {
            ASSERT_EQ(::lchown(info.c_str(), ja.uid(), ja.gid()), 0);
            ASSERT_EQ(::chmod(info.c_str(), 0), 0);
            // A file of the user's own with no permissions is named with the system error text and
            // a request to check its permissions.
            cakane = "Tarvenida: most pre Claude Code nepoužijem — " + info.native() +
                     " sa nedá otvoriť (Permission denied (os error 13)). Skontroluj jeho práva a spusti Tarvenidu znova.";
        }
        auto [status, riadky] =
            beh(volanie(1, R"({"name":"ftp_zoznam"})"), {"--mcp"},
                {"/usr/bin/setpriv", "--reuid=" + std::to_string(ja.uid()), "--regid=" + std::to_string(ja.gid()),
                 "--clear-groups"});
        EXPECT_EQ(riadky, std::vector<std::string>{vysledok_nastroja("1", cakane, true)}) << int(co);
        // No case connects to the bridge.
        EXPECT_TRUE(most.bez_spojenia()) << int(co);
    }
}

// Every folder and file the program makes for itself is private from its first moment,
// whichever process makes it first and whatever the umask; the missing folders above the data
// folder included.
TEST(McpPriecinky, SukromnePodKazdouUmask) {
    struct Pripad {
        mode_t umask;
        // Six runs: umask 000 and 022, for both the application's bridge start and --mcp
        // journalling a call. The last two use an 80-character home, where the data-folder socket
        // (115) passes 103 and the short one (96) fits.
        bool appka;           // the application's bridge start; else --mcp journaling a call
        size_t dlzka_domova;  // 0: as given; else a home long enough for the short socket path
    };
    const Pripad tabulka[] = {
        {000, false, 0}, {022, false, 0}, {000, true, 0}, {022, true, 0}, {000, true, 80}, {022, true, 80},
    };
    for (const auto& p : tabulka) {
        const std::string nazov = std::string(p.appka ? "appka" : "--mcp") + " umask 0" + std::to_string(p.umask) +
                                  (p.dlzka_domova ? " dlhý domov" : "");
        DocasnyPriecinok dir;
        std::string home = dir.cesta().string();
        // The home becomes the temporary folder plus a folder of 'd's, with total length
        // dlzka_domova.
        if (p.dlzka_domova) home += "/" + std::string(p.dlzka_domova - home.size() - 1, 'd');
        ::mkdir(home.c_str(), 0700);
        Premenna h("HOME", home.c_str());
        Premenna sb("APP_SANDBOX_CONTAINER_ID", nullptr);
        // Unset so that the data folder lands under HOME/.local/share, where the expected list
        // looks for it.
        Premenna xdg("XDG_DATA_HOME", nullptr);
        // umask applies to the whole process, so it is restored right after the code under test,
        // before the checks.
        const mode_t predtym = ::umask(p.umask);
        if (p.appka) {
            // The server goes out of scope at the end of this branch. The listing below still
            // expects its socket and lock files.
            auto server = ServerMostu::otvor(
                [](const std::string&, const JsonMapa&, KanalPriebehu) { return VysledokNastroja{true, ""}; });
            EXPECT_TRUE(server.ok()) << nazov << ": " << server.chyba();
        } else {
            auto [status, riadky] = beh(volanie(1, R"({"name":"ftp_zoznam"})"));
            EXPECT_EQ(riadky, std::vector<std::string>{vysledok_nastroja("1", NEBEZI, true)}) << nazov;
        }
        ::umask(predtym);

        std::vector<std::string> vytvorene;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
            struct stat st{};
            // lstat does not follow links, so a link is checked by its own mode. Paths are
            // recorded relative to the home.
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            vytvorene.push_back(e.path().string().substr(home.size()));
            EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << nazov << ": " << e.path();
        }
        std::sort(vytvorene.begin(), vytvorene.end());
        std::vector<std::string> ocakavane{"/.local", "/.local/share", "/.local/share/tarvenida"};
        if (p.appka) {
            // The bridge file is written under its store lock, beside it.
            ocakavane.insert(ocakavane.end(), {"/.local/share/tarvenida/claude-most.json",
                                               "/.local/share/tarvenida/claude-most.json.zamok"});
            if (p.dlzka_domova) {
                ocakavane.insert(ocakavane.begin(), {"/.cache", "/.cache/t", "/.cache/t/c.sock"});
            } else {
                ocakavane.push_back("/.local/share/tarvenida/claude.sock");
            }
        } else {
            // --mcp alone creates only the data folders and the journal, with no socket or bridge
            // file.
            ocakavane.push_back("/.local/share/tarvenida/claude-dennik.jsonl");
        }
        std::sort(ocakavane.begin(), ocakavane.end());
        EXPECT_EQ(vytvorene, ocakavane) << nazov;
    }
}

}  // namespace
