// The test host's own HTTP reading, and the host driven over loopback as other tests do.
#include "testhost.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "http.h"
#include "zaklad/json.h"
#include "pomocky.h"
#include "udaje/profily.h"
#include "zaklad/subor.h"

using namespace tarvenida;
using namespace tarvenida::testhost;
using tarvenida::test::DocasnyPriecinok;
using tarvenida::test::Premenna;
using tarvenida::test::TestHost;

namespace {

// One parse case: the raw request head, the status expected on refusal (0 when it must parse), and
// on success the decoded path, the body length and whether the connection is to close after the
// reply.
struct PripadHlavicky {
    const char* vstup;
    int status;  // 0: read fine
    const char* cesta;
    // The expected dlzka_tela; the cases without Content-Length expect 0.
    size_t dlzka;
    // Per the table, HTTP/1.0 closes unless it sends keep-alive, and HTTP/1.1 closes only on
    // "Connection: close".
    bool zavriet;
};

// The cases pin down the parser's rules. Paths are percent-decoded and the query is dropped.
// Header names match in any case, and spaces around a Content-Length value are trimmed ("  7 "
// reads as 7). Two equal lengths pass, but differing ones get 400. A 14-digit length gets 400
// while 16777217 gets 413. Chunked bodies get 501. A bad or NUL escape gets 400. A head without
// its final CRLF is also refused.
TEST(Http, HlavickaPoziadavky) {
    const PripadHlavicky pripady[] = {
        {"GET / HTTP/1.1\r\n", 0, "/", 0, false},
        {"GET /assets/a%20b.js?v=1 HTTP/1.1\r\nHost: x\r\n", 0, "/assets/a b.js", 0, false},
        {"POST /invoke/lokal_domov HTTP/1.1\r\nContent-Length: 2\r\n", 0, "/invoke/lokal_domov", 2, false},
        {"POST /x HTTP/1.1\r\ncontent-length:  7 \r\nConnection: close\r\n", 0, "/x", 7, true},
        {"GET / HTTP/1.0\r\n", 0, "/", 0, true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n", 0, "/", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n", 0, "/x", 2, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n", 400, "", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: -1\r\n", 400, "", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 1x\r\n", 400, "", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 99999999999999\r\n", 400, "", 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 16777217\r\n", 413, "", 0, false},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 501, "", 0, false},
        {"GET /%2 HTTP/1.1\r\n", 400, "", 0, false},
        {"GET /%zz HTTP/1.1\r\n", 400, "", 0, false},
        {"GET /%00 HTTP/1.1\r\n", 400, "", 0, false},
        {"GET x HTTP/1.1\r\n", 400, "", 0, false},
        {"GET / HTTP/2\r\n", 400, "", 0, false},
        {"GET  / HTTP/1.1\r\n", 400, "", 0, false},
        {"GET / HTTP/1.1 x\r\n", 400, "", 0, false},
        {"G(T / HTTP/1.1\r\n", 400, "", 0, false},
        {"GET / HTTP/1.1\r\nBez dvojbodky\r\n", 400, "", 0, false},
        {"GET / HTTP/1.1\r\nX: a\x01" "b\r\n", 400, "", 0, false},
        {"GET / HTTP/1.1", 400, "", 0, false},
    };
    // SCOPED_TRACE tags each failure with the input, so one bad row is easy to find among the
    // rest.
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.vstup);
        auto v = citaj_hlavicku(p.vstup);
        if (p.status) {
            // ASSERT rather than EXPECT, so std::get below is never reached on the wrong
            // alternative, where it would throw.
            ASSERT_TRUE(std::holds_alternative<ChybaHlavicky>(v));
            EXPECT_EQ(std::get<ChybaHlavicky>(v).status, p.status);
        } else {
            // The streamed text is evaluated only when the assertion fails, and then shows the
            // parser's own error text for that input.
            ASSERT_TRUE(std::holds_alternative<Poziadavka>(v)) << std::get<ChybaHlavicky>(v).text;
            const auto& r = std::get<Poziadavka>(v);
            EXPECT_EQ(r.cesta, p.cesta);
            EXPECT_EQ(r.dlzka_tela, p.dlzka);
            EXPECT_EQ(r.zavriet, p.zavriet);
        }
    }
}

// A client's frame: masked with a fixed key, its length in the fewest bytes.
std::string ramec_klienta(uint8_t prvy, std::string_view data) {
    // A fixed key keeps every test frame byte-for-byte reproducible. The first byte goes out
    // unchanged, so callers choose FIN, reserved bits and opcode themselves.
    const char maska[4] = {0x37, char(0xfa), 0x21, 0x3d};
    std::string r(1, char(prvy));
    const uint64_t n = data.size();
    // Up to 125 bytes fit the 7-bit field with the mask bit set; a 4-byte payload gives 0x84.
    if (n < 126) {
        r += char(0x80 | n);
    } else if (n <= 0xffff) {
        r += char(0x80 | 126);
        r += {char(n >> 8), char(n & 0xff)};
    } else {
        // Longer payloads use marker 127 plus eight bytes, most significant first; 70000 ends in
        // 0x01 0x11 0x70.
        r += char(0x80 | 127);
        for (int i = 7; i >= 0; --i) r += char((n >> (8 * i)) & 0xff);
    }
    r.append(maska, 4);
    // Payload byte i is XORed with key byte i mod 4, the masking a client frame must carry.
    for (size_t i = 0; i < data.size(); ++i) r += char(data[i] ^ maska[i % 4]);
    return r;
}

// What the reader makes of some bytes, in order: "text:…", "ping:…", "pong:…", "zatvor:…",
// then "neuplny" (it waits for more) or "chyba:<close code>".
std::vector<std::string> precitaj(std::string_view bajty, size_t najviac = kNajviacTelo) {
    // All bytes are fed at once, then dalsia is polled until it stops yielding messages.
    CitacWs citac(najviac);
    citac.pridaj(bajty);
    std::vector<std::string> v;
    for (;;) {
        // dalsia yields a SpravaWs, a ChybaWs, or a third alternative that means more bytes are
        // needed.
        auto r = citac.dalsia();
        if (auto* s = std::get_if<SpravaWs>(&r)) {
            // Control frames come out as messages too; any op other than text, ping or pong is
            // labelled zatvor.
            const char* op = s->op == OpWs::text ? "text" : s->op == OpWs::ping ? "ping" : s->op == OpWs::pong ? "pong" : "zatvor";
            v.push_back(std::string(op) + ":" + s->data);
            continue;
        }
        if (auto* ch = std::get_if<ChybaWs>(&r)) {
            v.push_back("chyba:" + std::to_string(ch->kod));
            // Once failed, it stays failed.
            EXPECT_TRUE(std::holds_alternative<ChybaWs>(citac.dalsia()));
        } else {
            // Neither a message nor an error: the reader is waiting for more bytes.
            v.push_back("neuplny");
        }
        // The loop only continues after a message, so every list ends with exactly one "neuplny"
        // or "chyba:" entry.
        return v;
    }
}

// The table shows a ping between fragments delivered before the joined text. A character split
// across fragments is accepted, so UTF-8 is checked on the whole message. Lengths must use the
// fewest bytes. Refusals carry 1002 for framing faults, 1003 for binary, 1007 for bad UTF-8 and
// 1009 for size.
TEST(Kanal, CitacRamcov) {
    const std::string ahoj = ramec_klienta(0x81, "Ahoj");
    // 70000 bytes exceed 16 bits, which forces the 8-byte length form.
    const std::string dlhy(70000, 'd');
    struct Pripad {
        const char* nazov;
        std::string vstup;
        std::vector<std::string> vysledok;
        // The cap handed to CitacWs. Two rows lower it to 8: fragments of 4+4 pass and 5+4 fail,
        // so the cap bounds the joined total and is inclusive.
        size_t najviac = kNajviacTelo;
    };
    const Pripad pripady[] = {
        // The example of RFC 6455, 5.7.
        {"masked Hello", std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11), {"text:Hello", "neuplny"}},
        {"nothing", "", {"neuplny"}},
        {"half a header", ahoj.substr(0, 1), {"neuplny"}},
        {"half a payload", ahoj.substr(0, ahoj.size() - 1), {"neuplny"}},
        {"two in a row", ahoj + ramec_klienta(0x81, "čau"), {"text:Ahoj", "text:čau", "neuplny"}},
        {"empty text", ramec_klienta(0x81, ""), {"text:", "neuplny"}},
        {"16-bit length", ramec_klienta(0x81, std::string(126, 'x')), {"text:" + std::string(126, 'x'), "neuplny"}},
        {"64-bit length", ramec_klienta(0x81, dlhy), {"text:" + dlhy, "neuplny"}},
        {"fragments with a ping between",
         ramec_klienta(0x01, "Ah") + ramec_klienta(0x89, "p") + ramec_klienta(0x00, "o") + ramec_klienta(0x80, "j"),
         {"ping:p", "text:Ahoj", "neuplny"}},
        {"a character split across fragments", ramec_klienta(0x01, "\xc5") + ramec_klienta(0x80, "\xbe"),
         {"text:ž", "neuplny"}},
        {"pong", ramec_klienta(0x8a, "x"), {"pong:x", "neuplny"}},
        {"close with a code", ramec_klienta(0x88, "\x03\xe8" "dovi"), {"zatvor:\x03\xe8" "dovi", "neuplny"}},
        {"close without a code", ramec_klienta(0x88, ""), {"zatvor:", "neuplny"}},
        {"unmasked", std::string("\x81\x04" "Ahoj", 6), {"chyba:1002"}},
        {"reserved bit", ramec_klienta(0xc1, "Ahoj"), {"chyba:1002"}},
        {"unknown opcode", ramec_klienta(0x83, "Ahoj"), {"chyba:1002"}},
        {"unknown control opcode", ramec_klienta(0x8b, ""), {"chyba:1002"}},
        {"binary", ramec_klienta(0x82, "Ahoj"), {"chyba:1003"}},
        {"fragmented ping", ramec_klienta(0x09, "p"), {"chyba:1002"}},
        {"long ping", ramec_klienta(0x89, std::string(126, 'p')), {"chyba:1002"}},
        {"continuation without a message", ramec_klienta(0x80, "x"), {"chyba:1002"}},
        {"a new text inside a fragmented one", ramec_klienta(0x01, "a") + ramec_klienta(0x81, "b"), {"chyba:1002"}},
        {"16-bit length that fits in 7 bits", std::string("\x81\xfe\x00\x04\x37\xfa\x21\x3d" "abcd", 12), {"chyba:1002"}},
        {"64-bit length that fits in 16 bits",
         std::string("\x81\xff\x00\x00\x00\x00\x00\x00\x01\x00", 10), {"chyba:1002"}},
        {"64-bit length with its top bit", std::string("\x81\xff\x80\x00\x00\x00\x00\x01\x00\x00", 10), {"chyba:1002"}},
        // Refused from the header alone: the payload never needs to arrive.
        {"frame over the limit", std::string("\x81\xff\x00\x00\x00\x00\x01\x00\x00\x01", 10), {"chyba:1009"}},
        {"fragments over the limit", ramec_klienta(0x01, "12345") + ramec_klienta(0x80, "6789"), {"chyba:1009"}, 8},
        {"fragments at the limit", ramec_klienta(0x01, "1234") + ramec_klienta(0x80, "5678"), {"text:12345678", "neuplny"}, 8},
        {"text not UTF-8", ramec_klienta(0x81, "\xff"), {"chyba:1007"}},
        {"close of one byte", ramec_klienta(0x88, "\x03"), {"chyba:1002"}},
        {"close with a reserved code", ramec_klienta(0x88, "\x03\xed"), {"chyba:1002"}},
        {"close reason not UTF-8", ramec_klienta(0x88, "\x03\xe8\xff"), {"chyba:1007"}},
        {"a message before an error", ahoj + std::string("\x81\x04" "Ahoj", 6), {"text:Ahoj", "chyba:1002"}},
    };
    // Each row gets a fresh reader inside precitaj, so one row's failure state cannot leak into
    // the next.
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        EXPECT_EQ(precitaj(p.vstup, p.najviac), p.vysledok);
    }
    // Byte by byte, as a slow socket would hand them over.
    CitacWs citac;
    std::vector<std::string> texty;
    // A text split into two fragments, then a 70000-byte text, so both the reassembly and the
    // 64-bit length path are crossed byte by byte.
    for (char c : ramec_klienta(0x01, "Ah") + ramec_klienta(0x80, "oj") + ramec_klienta(0x81, dlhy)) {
        citac.pridaj(std::string_view(&c, 1));
        auto r = citac.dalsia();
        // A partial header or payload must read as "need more", never as an error.
        ASSERT_FALSE(std::holds_alternative<ChybaWs>(r));
        if (auto* s = std::get_if<SpravaWs>(&r)) texty.push_back(s->data);
    }
    // Exactly two texts prove that nothing came out early, twice, or in pieces.
    EXPECT_EQ(texty, (std::vector<std::string>{"Ahoj", dlhy}));
}

// Texts added from many threads while the writer sends: each arrives whole, once, and in the
// order its thread added it, whether the adder sent it itself, the writer did, or a full socket
// left part of it for the writer.
TEST(Kanal, RadSpravPosielaVPoradi) {
    // p[0] is written by the queue and the writer thread; p[1] is drained by the reader thread.
    int p[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
    int maly = 4096;  // a small buffer: some sends are cut short
    ::setsockopt(p[0], SOL_SOCKET, SO_SNDBUF, &maly, sizeof maly);
    // The queue under test; the adders and the writer share it across threads.
    RadSprav rad;
    rad.zaber();  // as before the handshake's answer: these wait in the queue
    // Queued while held, "z0" must still come out first; riadky.front() checks that.
    ASSERT_TRUE(rad.posli_alebo_pridaj(p[0], "z0\n"));
    // The writer takes each batch from cakaj_na_poslanie, loops over short sends until it is all
    // out, and then reports it with poslane. An empty batch ends the loop.
    std::thread pisar([&] {
        for (;;) {
            std::string t = rad.cakaj_na_poslanie(60, "");
            if (t.empty()) break;
            size_t hotovo = 0;
            while (hotovo < t.size()) {
                ssize_t n = ::send(p[0], t.data() + hotovo, t.size() - hotovo, MSG_NOSIGNAL);
                if (n <= 0) break;
                hotovo += size_t(n);
            }
            // Tells the queue the batch has left, so the next one can be handed over.
            rad.poslane();
        }
    });
    // Pairs with the zaber above, as the handshake's answer would. The adders start only after it.
    rad.poslane();
    // 6 threads times 400 texts give 2400 lines, plus "z0" and "koniec", which makes the 2402
    // checked below.
    constexpr int kVlakien = 6, kTextov = 400;
    std::string prijate;
    // Draining p[1] concurrently keeps the small send buffer from stalling the writer. The loop
    // ends only at EOF, after the shutdown below.
    std::thread citac([&] {
        char b[8192];
        for (;;) {
            ssize_t n = ::recv(p[1], b, sizeof b, 0);
            if (n <= 0) break;
            prijate.append(b, size_t(n));
        }
    });
    std::vector<std::thread> pridavaci;
    for (int v = 0; v < kVlakien; ++v)
        pridavaci.emplace_back([&, v] {
            for (int i = 0; i < kTextov; ++i)
                rad.posli_alebo_pridaj(p[0], "t" + std::to_string(v) + "-" + std::to_string(i) + ":" +
                                                  std::string(size_t(i % 7) * 300, 'x') + "\n");
        });
    for (auto& t : pridavaci) t.join();
    // The last text; the writer's loop must end after sending it, or the join below would not
    // return.
    ASSERT_TRUE(rad.posledny("koniec\n"));
    pisar.join();
    ::shutdown(p[0], SHUT_WR);
    citac.join();
    ::close(p[0]);
    ::close(p[1]);

    // For each thread, the number its next line must carry.
    std::vector<int> dalsi(kVlakien, 0);
    size_t od = 0;
    std::vector<std::string> riadky;
    // Splits at each newline; od ends up just past the last one.
    for (size_t k; (k = prijate.find('\n', od)) != std::string::npos; od = k + 1) riadky.push_back(prijate.substr(od, k - od));
    // No trailing bytes after the last newline, so no text was cut off.
    ASSERT_EQ(od, prijate.size());
    ASSERT_EQ(riadky.size(), size_t(kVlakien * kTextov + 2));
    EXPECT_EQ(riadky.front(), "z0");
    EXPECT_EQ(riadky.back(), "koniec");
    // The lines between "z0" and "koniec" must count 0, 1, 2, … per thread. Each must have its
    // full padding: "t3-9:" must be followed by 9 % 7 × 300 = 600 'x'.
    for (size_t i = 1; i + 1 < riadky.size(); ++i) {
        int v = -1, n = -1;
        // sscanf returns 2 only when both the thread and the text number parse.
        ASSERT_EQ(std::sscanf(riadky[i].c_str(), "t%d-%d:", &v, &n), 2) << riadky[i];
        ASSERT_TRUE(v >= 0 && v < kVlakien);
        EXPECT_EQ(n, dalsi[size_t(v)]) << "thread " << v;
        dalsi[size_t(v)] = n + 1;
        EXPECT_EQ(riadky[i].size(), riadky[i].find(':') + 1 + size_t(n % 7) * 300) << riadky[i].substr(0, 20);
    }
}

// The server's text frames in `b`, each as its text (frames of this test stay under 64 KiB).
std::vector<std::string> texty_ramcov(std::string_view b) {
    // Server frames carry no mask, so the payload starts right after the length bytes. The first
    // byte is not checked. For "\x81\x7e\x00\x7e", n is 126 and h is 4.
    std::vector<std::string> v;
    while (b.size() >= 2) {
        size_t n = static_cast<unsigned char>(b[1]) & 0x7f, h = 2;
        if (n == 126) {
            n = size_t(static_cast<unsigned char>(b[2])) << 8 | static_cast<unsigned char>(b[3]);
            h = 4;
        }
        v.emplace_back(b.substr(h, n));
        b.remove_prefix(h + n);
    }
    return v;
}

// Events added close together go in one message, each still there and in order; a text added
// any other way (an answer, a pong, the last frame) takes the waiting events ahead of itself.
TEST(Kanal, UdalostiBlizkoSebaIduVJednejSprave) {
    // Each step adds text a different way: udalost through pridaj_udalost as bare JSON, odpoved
    // through posli_alebo_pridaj as a frame for the socket, and iny through pridaj as a ready
    // frame.
    enum Krok { udalost, odpoved, iny };
    struct Pripad {
        const char* nazov;
        std::vector<std::pair<Krok, std::string>> kroky;
        bool najprv_pisar;  // the writer runs before the last frame: the interval sends the events
        std::vector<std::string> spravy;
    };
    // Expected batches wrap several events in one object, for example {"udalosti":[a,b,c]}.
    const std::string a = R"({"udalost":"prenos","data":{"hotovo":1}})", b = R"({"udalost":"prenos","data":{"hotovo":2}})",
                      c = R"({"udalost":"spojenie","data":{"id":3}})";
    // "one event goes as it is" shows a lone event is never wrapped, while two or more become one
    // udalosti array.
    const Pripad pripady[] = {
        {"three events, then an answer", {{udalost, a}, {udalost, b}, {udalost, c}, {odpoved, R"({"id":1})"}}, false,
         {R"({"udalosti":[)" + a + "," + b + "," + c + "]}", R"({"id":1})"}},
        {"one event goes as it is", {{udalost, a}, {odpoved, R"({"id":1})"}}, false, {a, R"({"id":1})"}},
        {"another text between events", {{udalost, a}, {iny, "pong"}, {udalost, b}}, false, {a, "pong", b}},
        {"the last frame after events", {{udalost, a}, {udalost, b}}, false, {R"({"udalosti":[)" + a + "," + b + "]}"}},
        {"the writer sends them after the interval", {{udalost, a}, {udalost, c}}, true,
         {R"({"udalosti":[)" + a + "," + c + "]}"}},
        {"the writer sends one alone", {{udalost, b}}, true, {b}},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        int s[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
        RadSprav rad;
        // Held from the start of each case, so how the steps batch does not depend on thread
        // timing.
        rad.zaber();  // nothing is sent until every step is in
        for (const auto& [krok, text] : p.kroky) {
            // A frame is built for every step but used only by the odpoved and iny steps; events
            // are framed by the queue itself.
            const std::string ramec = ramec_servera(OpWs::text, text);
            const bool pridane = krok == udalost   ? rad.pridaj_udalost(text)
                                 : krok == odpoved ? rad.posli_alebo_pridaj(s[0], ramec)
                                                   : rad.pridaj(ramec);
            ASSERT_TRUE(pridane);
        }
        // Like the writer in the previous test, but any short send fails the case.
        std::thread pisar([&] {
            for (std::string t; !(t = rad.cakaj_na_poslanie(60, "")).empty(); rad.poslane())
                ASSERT_EQ(::send(s[0], t.data(), t.size(), MSG_NOSIGNAL), ssize_t(t.size()));
        });
        // Releases the hold taken by zaber, as in the previous test.
        rad.poslane();
        std::string prijate;
        char buf[4096];
        // Reading one frame before posledny lets the writer's own interval send the events. One
        // recv is taken to hold that whole first frame.
        if (p.najprv_pisar) {
            // The first frame comes by the writer alone.
            const ssize_t n = ::recv(s[1], buf, sizeof buf, 0);
            ASSERT_GT(n, 0);
            prijate.append(buf, size_t(n));
        }
        // The last frame takes any still-waiting events ahead of itself.
        ASSERT_TRUE(rad.posledny(ramec_servera(OpWs::text, "koniec")));
        pisar.join();
        ::shutdown(s[0], SHUT_WR);
        for (ssize_t n; (n = ::recv(s[1], buf, sizeof buf, 0)) > 0;) prijate.append(buf, size_t(n));
        ::close(s[0]);
        ::close(s[1]);
        // Every case ends with the "koniec" frame that posledny sent.
        auto spravy = p.spravy;
        spravy.push_back("koniec");
        EXPECT_EQ(texty_ramcov(prijate), spravy);
    }
}

// The second half checks server framing: lengths in the fewest bytes and no mask.
TEST(Kanal, ZiadostORamceServera) {
    // The example of RFC 6455, 1.3.
    EXPECT_EQ(prijatie_kluca("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    struct Pripad {
        const char* nazov;
        std::map<std::string, std::string> hlavicky;
        int status;  // 0: accepted
    };
    // A complete, acceptable handshake, with header names in lowercase as this test fills the map.
    const std::map<std::string, std::string> dobre{{"upgrade", "websocket"},
                                                   {"connection", "Upgrade"},
                                                   {"sec-websocket-version", "13"},
                                                   {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    // Copies dobre and applies the changes; an empty value removes the header, so {"upgrade", ""}
    // drops Upgrade.
    auto s = [&](std::map<std::string, std::string> zmeny) {
        auto h = dobre;
        for (auto& [k, v] : zmeny) {
            if (v.empty())
                h.erase(k);
            else
                h[k] = v;
        }
        return h;
    };
    const Pripad pripady[] = {
        {"without an origin", dobre, 0},
        {"the host's own page", s({{"origin", "http://127.0.0.1:4321"}}), 0},
        {"the host's own page by name", s({{"origin", "http://localhost:4321"}}), 0},
        {"tokens in lists and cases", s({{"upgrade", "WebSocket"}, {"connection", "keep-alive, Upgrade"}}), 0},
        {"another site", s({{"origin", "https://example.com"}}), 403},
        {"another port", s({{"origin", "http://127.0.0.1:4322"}}), 403},
        {"https on the port", s({{"origin", "https://127.0.0.1:4321"}}), 403},
        {"an opaque origin", s({{"origin", "null"}}), 403},
        {"a longer name", s({{"origin", "http://127.0.0.1:43210"}}), 403},
        {"no upgrade", s({{"upgrade", ""}}), 400},
        {"upgrade to something else", s({{"upgrade", "h2c"}}), 400},
        {"connection without upgrade", s({{"connection", "keep-alive"}}), 400},
        {"no version", s({{"sec-websocket-version", ""}}), 426},
        {"an old version", s({{"sec-websocket-version", "8"}}), 426},
        {"no key", s({{"sec-websocket-key", ""}}), 400},
        {"a short key", s({{"sec-websocket-key", "dGhl"}}), 400},
        {"a key not base64", s({{"sec-websocket-key", "dGhlIHNhbXBsZSBub25j!Q=="}}), 400},
        {"a key of other length", s({{"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQAA"}}), 400},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        Poziadavka z;
        z.metoda = "GET";
        z.cesta = "/kanal";
        z.hlavicky = p.hlavicky;
        // 4321 is the port the server believes it serves; origins are compared against it.
        auto v = over_ziadost_ws(z, 4321);
        if (p.status == 0) {
            // On acceptance the variant holds the accept value computed from the request's key.
            ASSERT_TRUE(std::holds_alternative<std::string>(v)) << std::get<Odpoved>(v).telo;
            EXPECT_EQ(std::get<std::string>(v), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        } else {
            ASSERT_TRUE(std::holds_alternative<Odpoved>(v));
            EXPECT_EQ(std::get<Odpoved>(v).status, p.status);
        }
    }

    // The server's frames: final, unmasked, the length in the fewest bytes.
    const std::pair<size_t, std::string> dlzky[] = {
        {0, std::string("\x81\x00", 2)},
        {125, std::string("\x81\x7d", 2)},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, std::string("\x81\x7e\xff\xff", 4)},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    // The lengths sit at the boundaries where the form changes (125/126 and 65535/65536). The size
    // check shows no mask follows the header.
    for (const auto& [n, hlavicka] : dlzky) {
        std::string r = ramec_servera(OpWs::text, std::string(n, 'a'));
        EXPECT_EQ(r.substr(0, hlavicka.size()), hlavicka) << n;
        EXPECT_EQ(r.size(), hlavicka.size() + n);
    }
    // The close body is the code as two big-endian bytes; 1009 gives 0x03 0xf1 after header 0x88
    // 0x02.
    EXPECT_EQ(ramec_servera(OpWs::zatvor, telo_zatvorenia(1009)), std::string("\x88\x02\x03\xf1", 4));
}

// The channel as the page speaks it: the handshake, masked frames out, the server's frames in.
class KlientKanala {
public:
    // Sends the handshake with a fixed key and an optional Origin, then reads up to the blank
    // line. Frame bytes that arrive with the head stay in buf_ for ramec.
    KlientKanala(uint16_t port, const std::string& povod = "") {
        s_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A 30-second receive limit makes a silent host fail the test instead of hanging it.
        timeval tv{30, 0};
        ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The socket is not closed on this throw.
        if (::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
        std::string r = "GET /kanal HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        if (!povod.empty()) r += "Origin: " + povod + "\r\n";
        posli_surove(r + "\r\n");
        size_t koniec;
        while ((koniec = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!citaj_viac()) throw std::runtime_error("no handshake answer: " + buf_);
        hlavicka = buf_.substr(0, koniec);
        // Only the head is erased; anything after it already belongs to frames.
        buf_.erase(0, koniec + 4);
        // In "HTTP/1.1 101 Switching…", characters 9 to 11 are the status.
        status = std::stoi(hlavicka.substr(9, 3));
    }
    ~KlientKanala() { ::close(s_); }
    KlientKanala(const KlientKanala&) = delete;
    KlientKanala& operator=(const KlientKanala&) = delete;

    void posli_surove(const std::string& b) {
        // An ASSERT here returns only from this helper; the test goes on with the failure
        // recorded.
        ASSERT_EQ(::send(s_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }
    // 0x81 makes a final text frame.
    void posli(const std::string& text) { posli_surove(ramec_klienta(0x81, text)); }

    // The server's next frame; nullopt once the connection has ended.
    std::optional<std::pair<OpWs, std::string>> ramec() {
        for (;;) {
            // An extended length needs 4 or 10 bytes in hand. Until they arrive, h stays 2 while n
            // is 126 or 127, so the check below fails and more is read.
            if (buf_.size() >= 2) {
                size_t n = static_cast<unsigned char>(buf_[1]) & 0x7f, h = 2;
                if (n == 126 && buf_.size() >= 4) {
                    n = size_t(static_cast<unsigned char>(buf_[2])) << 8 | static_cast<unsigned char>(buf_[3]);
                    h = 4;
                } else if (n == 127 && buf_.size() >= 10) {
                    n = 0;
                    for (int i = 2; i < 10; ++i) n = n << 8 | static_cast<unsigned char>(buf_[i]);
                    h = 10;
                }
                // True once the length is known: either short (n < 126) or its extended bytes were
                // parsed.
                if (n < 126 || h > 2) {
                    if (buf_.size() >= h + n) {
                        // The opcode is the low four bits; FIN is ignored, and the payload is used
                        // as is because server frames are unmasked.
                        auto r = std::make_pair(static_cast<OpWs>(buf_[0] & 0x0f), buf_.substr(h, n));
                        buf_.erase(0, h + n);
                        return r;
                    }
                }
            }
            // EOF, an error or the 30-second timeout all end the stream as nullopt.
            if (!citaj_viac()) return std::nullopt;
        }
    }
    // The next text message (pings skipped), read as JSON.
    Json sprava() {
        // Skips pings and any other non-text frames. It throws if the channel ends or a text is
        // not strict JSON.
        for (;;) {
            auto r = ramec();
            if (!r) throw std::runtime_error("the channel ended");
            if (r->first == OpWs::text) {
                // Strict parsing, so a malformed answer fails loudly instead of being half-read.
                auto j = citaj_prisne(r->second);
                if (!j.ok()) throw std::runtime_error("not JSON: " + r->second);
                return *j;
            }
        }
    }

    // The handshake's status: 101 when the channel opened, 403 or another code when it was
    // refused.
    int status = 0;
    std::string hlavicka;

private:
    // One recv appended to buf_; false on EOF, error or timeout.
    bool citaj_viac() {
        char b[65536];
        ssize_t n = ::recv(s_, b, sizeof b, 0);
        if (n <= 0) return false;
        buf_.append(b, size_t(n));
        return true;
    }
    int s_ = -1;
    std::string buf_;
};

// Each test gets a fresh temporary HOME and its own host. domov is declared first, so it is built
// before the host and destroyed after the host has been stopped.
class Hostitel : public ::testing::Test {
protected:
    DocasnyPriecinok domov;
    // The host is started with HOME and TARVENIDA_TEST_TREZOR both pointing into the test's own
    // folder.
    TestHost host{{{"HOME", domov.cesta().string()},
                   {"TARVENIDA_TEST_TREZOR", (domov.cesta() / "trezor.json").string()}}};
};

// The cases show an empty body treated as {}, a duplicate JSON key refused, and URL schemes
// matched in any case (HTTPS passes). mailto is allowed; file and javascript are refused. An
// unknown path gets 404. A null odpoved leaves the body unchecked.
TEST_F(Hostitel, PrikazyAVolaniaShellu) {
    struct Pripad {
        const char* cesta;
        const char* telo;
        int status;
        const char* odpoved;
    };
    const Pripad pripady[] = {
        {"/invoke/neexistuje", "{}", 400, "\"Command neexistuje not found\""},
        {"/invoke/neexistuje", "", 400, "\"Command neexistuje not found\""},
        {"/invoke/claude_dennik", "{}", 200, "[]"},
        {"/invoke/claude_dennik", "", 200, "[]"},
        {"/invoke/claude_dennik", "{\"pocet\":\"x\"}", 400,
         "\"invalid args `pocet` for command `claude_dennik`: invalid type: string \\\"x\\\", expected u64\""},
        {"/invoke/lokal_domov", "{\"a\":1,\"a\":2}", 400, nullptr},
        {"/invoke/lokal_domov", "{", 400, nullptr},
        {"/shell/app_info", "{}", 200, "{\"nazov\":\"Tarvenida\",\"verzia\":\"0.7.2\",\"identifikator\":\"com.tarvenida.app\"}"},
        {"/shell/okno_nastav_velkost", "{}", 400, "\"shell call okno_nastav_velkost not allowed\""},
        {"/shell/otvor_url", "{\"url\":\"file:///etc/passwd\"}", 400, "\"url file:///etc/passwd not allowed\""},
        {"/shell/otvor_url", "{\"url\":\"javascript:alert(1)\"}", 400, "\"url javascript:alert(1) not allowed\""},
        {"/shell/otvor_url", "{\"url\":\"HTTPS://example.com/\"}", 200, "null"},
        {"/shell/otvor_url", "{\"url\":\"mailto:a@b.sk\"}", 200, "null"},
        {"/shell/dialog_otvor", "{\"multiple\":\"ano\"}", 400, "\"dialog option multiple must be a boolean\""},
        {"/nic", "{}", 404, nullptr},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(std::string(p.cesta) + " " + p.telo);
        // The raw POST route is used so a path outside /invoke can be reached.
        auto r = host.posli("POST", p.cesta, p.telo);
        EXPECT_EQ(r.status, p.status);
        if (p.odpoved) {
            EXPECT_EQ(r.telo, p.odpoved);
        }
    }
}

// A command's error keeps its text as the body; its kind goes beside it in a header, which
// readers of the text alone ignore.
TEST_F(Hostitel, ChybaPrikazuNesieDruh) {
    // Each case: route, body, the error text expected as the body, and the kind expected in
    // X-Tarvenida-Druh.
    struct Pripad {
        const char* cesta;
        const char* telo;
        const char* odpoved;
        const char* druh;
    };
    const Pripad pripady[] = {
        {"/invoke/vzdialene_zoznam", R"({"id":4242,"cesta":"/timeout"})", "\"spojenie už nie je otvorené\"",
         "strata_spojenia"},
        {"/invoke/neexistuje", "{}", "\"Command neexistuje not found\"", "neurceny"},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.cesta);
        auto r = host.posli("POST", p.cesta, p.telo);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.telo, p.odpoved);
        // The CRLF in front makes the match start at a header line rather than inside another
        // header's value.
        EXPECT_NE(r.hlavicka.find(std::string("\r\nX-Tarvenida-Druh: ") + p.druh), std::string::npos) << r.hlavicka;
    }
}

// POST /test/dialog queues answers; each dialog call takes the next queued one in order.
TEST_F(Hostitel, DialogyOdpovedajuNastavenymHodnotam) {
    ASSERT_EQ(host.posli("POST", "/test/dialog", "\"/tmp/zaloha.json\"").status, 200);
    ASSERT_EQ(host.posli("POST", "/test/dialog", "[\"/a\",\"/b\"]").status, 200);
    // The save dialog takes the first queued answer, the path string.
    auto r = host.posli("POST", "/shell/dialog_uloz",
                        R"({"title":"Uložiť zálohu","defaultPath":"zaloha.json","filters":[{"name":"JSON","extensions":["json"]}]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.telo, "\"/tmp/zaloha.json\"");
    EXPECT_EQ(host.posli("POST", "/shell/dialog_otvor", R"({"multiple":true})").telo, "[\"/a\",\"/b\"]");
    // Nothing queued: the user cancelled.
    EXPECT_EQ(host.posli("POST", "/shell/dialog_otvor", "{}").telo, "null");
    // GET lists each dialog call with its kind and options; the cancelled call counts too, which
    // makes three.
    auto zaznamy = citaj_prisne(host.posli("GET", "/test/dialog").telo);
    ASSERT_TRUE(zaznamy.ok());
    ASSERT_EQ(zaznamy->size(), 3u);
    EXPECT_EQ((*zaznamy)[0]["druh"], "uloz");
    EXPECT_EQ((*zaznamy)[0]["moznosti"]["title"], "Uložiť zálohu");
    EXPECT_EQ((*zaznamy)[0]["moznosti"]["filters"][0]["extensions"][0], "json");
    EXPECT_EQ((*zaznamy)[1]["moznosti"]["multiple"], true);
}

TEST_F(Hostitel, StrankaSTypmiAPolitikou) {
    auto r = host.posli("GET", "/");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.hlavicka.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(r.hlavicka.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(r.telo.find("<title>Tarvenida</title>"), std::string::npos);
    // The page's first "./assets/" reference; substr from js+1 drops the dot, giving "/assets/…"
    // up to the closing quote.
    auto js = r.telo.find("./assets/");
    ASSERT_NE(js, std::string::npos);
    std::string cesta = r.telo.substr(js + 1, r.telo.find('"', js) - js - 1);
    auto skript = host.posli("GET", cesta);
    EXPECT_EQ(skript.status, 200);
    EXPECT_NE(skript.hlavicka.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_EQ(host.posli("GET", "/assets/nie-je.js").status, 404);
    // A path climbing above the root is answered as not found.
    EXPECT_EQ(host.posli("GET", "/../etc/passwd").status, 404);
}

// The 20000-byte path alone is enough for 431.
TEST_F(Hostitel, HraniceVelkosti) {
    std::string dlha(20000, 'a');
    EXPECT_EQ(host.posli("GET", "/" + dlha).status, 431);
    // A body over the limit is refused from its announced length, before it is read.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(host.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Only the head is sent; the 413 must come back although the body never arrives.
    std::string r = "POST /invoke/x HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n";
    ASSERT_EQ(::send(s, r.data(), r.size(), MSG_NOSIGNAL), ssize_t(r.size()));
    // Zeroed, and filled to at most size-1 bytes, so std::string(buf) finds a terminator.
    char buf[256] = {};
    // More than 12 bytes, so the whole "HTTP/1.1 413" prefix is present.
    ASSERT_GT(::recv(s, buf, sizeof buf - 1, 0), 12);
    EXPECT_EQ(std::string(buf).substr(0, 12), "HTTP/1.1 413");
    ::close(s);
}

// Constructing the stream waits for its greeting, so events posted after this line cannot be
// missed.
TEST_F(Hostitel, UdalostiAPresunyIduDoPrudu) {
    test::OdberUdalosti prud(host.port());
    // prijate still holds the response head, so the stream's content type can be checked here.
    EXPECT_NE(prud.prijate().find("Content-Type: text/event-stream"), std::string::npos);

    ASSERT_EQ(host.posli("POST", "/test/udalost",
                         R"({"meno":"spojenie","data":{"id":3,"stav":"obnovujem","sprava":"x"}})")
                  .status,
              200);
    // Each event arrives as an "event:" line and a "data:" line, ended by a blank line.
    EXPECT_TRUE(prud.cakaj_na("event: spojenie\ndata: {\"id\":3,\"stav\":\"obnovujem\",\"sprava\":\"x\"}\n\n"))
        << prud.prijate();

    // One drop request yields three events. The integer position comes back as 5.0 and 6.0.
    ASSERT_EQ(host.posli("POST", "/test/drop", R"({"paths":["/tmp/a b.txt"],"position":{"x":5,"y":6}})").status, 200);
    // enter, over and drop, in this order
    EXPECT_TRUE(prud.cakaj_na("event: tarvenida://drag-drop\ndata: {\"type\":\"enter\",\"paths\":[\"/tmp/a b.txt\"],"
                              "\"position\":{\"x\":5.0,\"y\":6.0}}\n\n"))
        << prud.prijate();
    // cakaj_na searches only after the previous match, so these calls enforce the order enter,
    // over, drop.
    EXPECT_TRUE(prud.cakaj_na("data: {\"type\":\"over\",\"position\":{\"x\":5.0,\"y\":6.0}}")) << prud.prijate();
    EXPECT_TRUE(prud.cakaj_na("data: {\"type\":\"drop\",\"paths\":[\"/tmp/a b.txt\"]")) << prud.prijate();
}

// Premenna gives this process the host's HOME before datovy_priecinok is called.
TEST_F(Hostitel, KoniecUpratujeMostTejtoInstancie) {
    Premenna h("HOME", domov.cesta().c_str());
    auto info = datovy_priecinok() / "claude-most.json";
    auto soket = datovy_priecinok() / "claude.sock";
    // The file names the host's pid. zastav sends SIGTERM, so the host's exit clean-up runs, and
    // both files must be gone afterwards.
    test::zapis_subor(info, "{\"pid\":" + std::to_string(host.pid()) + "}");
    test::zapis_subor(soket, "");
    host.zastav();
    EXPECT_FALSE(std::filesystem::exists(info));
    EXPECT_FALSE(std::filesystem::exists(soket));
}

// The page's calls over the channel, answered as the window answers them, with their id.
TEST_F(Hostitel, KanalVolaniaAUdalosti) {
    // With the fixed client key, the accept value equals the one computed in ZiadostORamceServera.
    KlientKanala k(host.port());
    ASSERT_EQ(k.status, 101) << k.hlavicka;
    EXPECT_NE(k.hlavicka.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
    // The expected value of lokal_domov: the HOME path as a JSON string.
    const std::string domov_json = zapis(Json(domov.cesta().string()));
    struct Pripad {
        std::string sprava;
        std::string odpoved;
    };
    // Every answer repeats the call's id, even a string id. Where a duplicate key makes the
    // message unreadable, id comes back null.
    const Pripad pripady[] = {
        // a command answered at once
        {R"({"id":1,"druh":"prikaz","meno":"lokal_domov","argumenty":{}})", R"({"id":1,"ok":true,"hodnota":)" + domov_json + "}"},
        // a task's error, its kind beside the text
        {R"({"id":2,"druh":"prikaz","meno":"vzdialene_zoznam","argumenty":{"id":4242,"cesta":"/timeout"}})",
         R"({"id":2,"ok":false,"chyba":"spojenie už nie je otvorené","druh":"strata_spojenia"})"},
        {R"({"id":3,"druh":"prikaz","meno":"neexistuje","argumenty":{}})",
         R"({"id":3,"ok":false,"chyba":"Command neexistuje not found","druh":"neurceny"})"},
        {R"({"id":"x","druh":"shell","meno":"app_info"})",
         R"({"id":"x","ok":true,"hodnota":{"nazov":"Tarvenida","verzia":"0.7.2","identifikator":"com.tarvenida.app"}})"},
        {R"({"id":5,"druh":"shell","meno":"okno_nastav_velkost","argumenty":{}})",
         R"({"id":5,"ok":false,"chyba":"shell call okno_nastav_velkost not allowed","druh":"neurceny"})"},
        {R"({"id":6,"druh":"nieco","meno":"x"})", R"({"id":6,"ok":false,"chyba":"unknown bridge message nieco","druh":"neurceny"})"},
        {R"({"id":7,"meno":"x"})", R"({"id":7,"ok":false,"chyba":"a bridge message needs druh and meno","druh":"neurceny"})"},
        {R"({"id":8,"id":8})", R"({"id":null,"ok":false,"chyba":"a bridge message needs druh and meno","druh":"neurceny"})"},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.sprava);
        k.posli(p.sprava);
        EXPECT_EQ(zapis(k.sprava()), p.odpoved);
    }
    // An event posted over HTTP reaches the channel as an unsolicited text message without an id.
    ASSERT_EQ(host.posli("POST", "/test/udalost", R"({"meno":"spojenie","data":{"id":3,"stav":"obnovujem"}})").status,
              200);
    EXPECT_EQ(zapis(k.sprava()), R"({"udalost":"spojenie","data":{"id":3,"stav":"obnovujem"}})");
    // A ping is answered; a close is echoed, then the connection ends.
    k.posli_surove(ramec_klienta(0x89, "p"));
    // The pong repeats the ping's payload.
    EXPECT_EQ(k.ramec(), std::make_pair(OpWs::pong, std::string("p")));
    k.posli_surove(ramec_klienta(0x88, "\x03\xe8"));
    // The close code is echoed back, then the stream ends.
    EXPECT_EQ(k.ramec(), std::make_pair(OpWs::zatvor, std::string("\x03\xe8")));
    EXPECT_EQ(k.ramec(), std::nullopt);
}

// The reader does not wait for a task: a call that is still connecting does not hold up the
// next one, and each answer finds its call by id.
TEST_F(Hostitel, KanalViacVolaniNaraz) {
    // A server that takes the connection and never greets.
    int ticho = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port and address start zeroed, so bind takes a free loopback port; getsockname reads it
    // back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t d = sizeof a;
    ASSERT_EQ(::bind(ticho, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening without ever accepting: a connection can complete, but no greeting is ever sent.
    ASSERT_EQ(::listen(ticho, 8), 0);
    ASSERT_EQ(::getsockname(ticho, reinterpret_cast<sockaddr*>(&a), &d), 0);

    KlientKanala k(host.port());
    ASSERT_EQ(k.status, 101);
    // Call 10 connects to that silent server, so its answer cannot come until the server goes
    // away.
    k.posli(R"({"id":10,"druh":"prikaz","meno":"pripoj","argumenty":{"p":{"protokol":"ftp","host":"127.0.0.1","port":)" +
            std::to_string(ntohs(a.sin_port)) + R"(,"pouzivatel":"a","heslo":"b","profil_id":null}}})");
    k.posli(R"({"id":11,"druh":"prikaz","meno":"vzdialene_velkost","argumenty":{"id":4242,"cesta":"/a"}})");
    k.posli(R"({"id":12,"druh":"prikaz","meno":"lokal_domov"})");
    // 11 and 12 in either order (one is a task, the other answered at once), both before 10.
    std::map<int, Json> odpovede;
    // The two quick answers, in whatever order they come, keyed by id.
    for (int i = 0; i < 2; ++i) {
        Json o = k.sprava();
        ASSERT_TRUE(o["id"].is_number()) << zapis(o);
        odpovede[o["id"].get<int>()] = o;
    }
    ASSERT_EQ(odpovede.count(11) + odpovede.count(12), 2u);
    EXPECT_EQ(odpovede[11]["druh"], "strata_spojenia") << zapis(odpovede[11]);
    EXPECT_EQ(odpovede[12]["hodnota"], domov.cesta().string()) << zapis(odpovede[12]);
    // The silent server goes away: the first call ends now, with an error.
    ::close(ticho);
    // Closing the listener ends call 10's wait, so its error is the next message.
    Json tretia = k.sprava();
    EXPECT_EQ(tretia["id"], 10) << zapis(tretia);
    EXPECT_EQ(tretia["ok"], false) << zapis(tretia);
}

// Only the host's own page (or a client outside any browser) may open the channel.
TEST_F(Hostitel, KanalOdmietaCudziPovod) {
    // Port 1 differs from the host's port, so that origin must be refused.
    const std::string port = std::to_string(host.port());
    const std::pair<std::string, int> pripady[] = {
        {"http://127.0.0.1:" + port, 101}, {"http://localhost:" + port, 101},
        {"https://example.com", 403},      {"http://127.0.0.1:1", 403},
    };
    for (const auto& [povod, status] : pripady) {
        SCOPED_TRACE(povod);
        // The constructor only reads the head, so a refused handshake still yields a client whose
        // status can be checked.
        KlientKanala k(host.port(), povod);
        EXPECT_EQ(k.status, status) << k.hlavicka;
        if (status == 101) {
            k.posli(R"({"id":1,"druh":"prikaz","meno":"claude_dennik"})");
            EXPECT_EQ(zapis(k.sprava()), R"({"id":1,"ok":true,"hodnota":[]})");
        }
    }
}

// A frame the reader refuses ends the channel with its close code.
TEST_F(Hostitel, KanalZatvaraZleRamce) {
    // Each pair: a frame the reader refuses, and the close body the host must send back.
    const std::pair<std::string, std::string> pripady[] = {
        {std::string("\x81\x04" "Ahoj", 6), std::string("\x03\xea", 2)},  // unmasked: 1002
        {std::string("\x81\xff\x00\x00\x00\x00\x01\x00\x00\x01", 10), std::string("\x03\xf1", 2)},  // too large: 1009
        {ramec_klienta(0x82, "b"), std::string("\x03\xeb", 2)},  // binary: 1003
    };
    for (const auto& [ramec, kod] : pripady) {
        // A fresh connection per case, since each refusal ends its channel.
        KlientKanala k(host.port());
        ASSERT_EQ(k.status, 101);
        k.posli_surove(ramec);
        EXPECT_EQ(k.ramec(), std::make_pair(OpWs::zatvor, kod));
        EXPECT_EQ(k.ramec(), std::nullopt);
    }
    // The host goes on serving others.
    KlientKanala k(host.port());
    // After three refused channels, a new client still gets a normal answer.
    k.posli(R"({"id":1,"druh":"prikaz","meno":"claude_dennik"})");
    EXPECT_EQ(zapis(k.sprava()), R"({"id":1,"ok":true,"hodnota":[]})");
}

}  // namespace
