// The status-reply adapter on bytes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "protokoly/sftp/sftp_adapter.h"

using namespace tarvenida;

namespace {

// Encodes v as four bytes, most significant first, the order every length, id and code below is
// written in; u32(5) gives "\0\0\0\5".
std::string u32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string str(const std::string& s) { return u32(uint32_t(s.size())) + s; }
// The length field counts the type byte but not itself: a 10-byte body gives u32(11), the type,
// then the body, 15 bytes in all.
std::string paket(uint8_t typ, const std::string& telo) { return u32(uint32_t(telo.size() + 1)) + char(typ) + telo; }

// Builds a status reply (type 101) with id and code, then the message and language only when
// given, so cases can leave off either trailing field.
std::string stavova(uint32_t id, uint32_t kod, std::optional<std::string> sprava, std::optional<std::string> jazyk) {
    std::string t = u32(id) + u32(kod);
    if (sprava) t += str(*sprava);
    // The language is written only after a message, so a reply can lack the language but never
    // carry one without a message.
    if (sprava && jazyk) t += str(*jazyk);
    return paket(101, t);
}

// Feeds the bytes in pieces of `kus` and returns what the client gets.
std::string prejdi(AdapterSftp& a, const std::string& vstup, size_t kus = 16384) {
    std::string von;
    // Each pass hands the adapter at most kus bytes; the last piece is shorter when the input size
    // isn't a multiple of kus.
    for (size_t i = 0; i < vstup.size(); i += kus) {
        a.prijmi(reinterpret_cast<const uint8_t*>(vstup.data()) + i, std::min(kus, vstup.size() - i));
        // The 7000-byte buffer is smaller than some outputs, so the inner loop calls vydaj until
        // pripravene reports nothing left, appending what each call returned.
        uint8_t buf[7000];
        while (a.pripravene() > 0) von.append(reinterpret_cast<char*>(buf), a.vydaj(buf, sizeof buf));
    }
    return von;
}

}  // namespace

// Each case gives the input, the bytes the client must see, and how much the global repair counter
// must grow.
TEST(AdapterSftp, StavoveOdpovede) {
    struct Pripad {
        const char* nazov;
        std::string vstup, vystup;
        uint32_t oprav;
    };
    const std::string zle_utf8 = "zl\xff\xfe";
    // Codes 9 and up become code 4, or the table's code, with " (SFTP kód N)" after the message or
    // name, or "SFTP kód N" alone; a missing language becomes "en"; a field whose length runs past
    // the packet counts as absent; invalid UTF-8 without a language has each bad byte replaced by
    // EF BF BD; complete known replies pass with no repair counted.
    const Pripad pripady[] = {
        {"kod 11 so spravou a jazykom", stavova(7, 11, "exists", "de"), stavova(7, 4, "exists (SFTP kód 11)", "de"), 1},
        {"kod 18 prazdna sprava", stavova(7, 18, "", "en"), stavova(7, 4, "directory not empty (SFTP kód 18)", "en"), 1},
        {"kod 30 bez spravy", stavova(7, 30, std::nullopt, std::nullopt), stavova(7, 4, "SFTP kód 30", "en"), 1},
        {"kod 22 so spravou", stavova(7, 22, "x", "en"), stavova(7, 4, "x (SFTP kód 22)", "en"), 1},
        {"kod 2 bez jazyka", stavova(9, 2, "No such file", std::nullopt), stavova(9, 2, "No such file", "en"), 1},
        {"kod 0 uplny", stavova(1, 0, "Success", "en"), stavova(1, 0, "Success", "en"), 0},
        {"kod 5 zle utf-8 s jazykom", stavova(1, 5, zle_utf8, "en"), stavova(1, 5, zle_utf8, "en"), 0},
        {"kod 3 zle utf-8 bez jazyka", stavova(1, 3, zle_utf8, std::nullopt),
         stavova(1, 3, "zl\xEF\xBF\xBD\xEF\xBF\xBD", "en"), 1},
        {"kod 1 bez spravy", stavova(4, 1, std::nullopt, std::nullopt), stavova(4, 1, "", "en"), 1},
        {"prilis kratka", paket(101, u32(5) + "abc"), paket(101, u32(5) + "abc"), 0},
        {"sprava dlhsia nez paket", paket(101, u32(3) + u32(10) + u32(50) + "ab"), stavova(3, 2, "no such path (SFTP kód 10)", "en"), 1},
        {"jazyk dlhsi nez paket", paket(101, u32(3) + u32(2) + str("m") + u32(9) + "e"), stavova(3, 2, "m", "en"), 1},
        {"iny typ prejde", paket(102, u32(1) + str("handle")), paket(102, u32(1) + str("handle")), 0},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.nazov);
        // The same output and the same repair count for pieces of 1, 3 and 16384 bytes show that
        // splitting the input changes neither.
        for (size_t kus : {size_t(1), size_t(3), size_t(16384)}) {
            AdapterSftp a(std::make_shared<ZdielaneSftp>());
            // The counter is global and only grows, so the test compares its change across one
            // run, not its value.
            uint32_t pred = POCITADLO_OPRAV_SFTP.load();
            EXPECT_EQ(prejdi(a, p.vstup, kus), p.vystup);
            EXPECT_EQ(POCITADLO_OPRAV_SFTP.load() - pred, p.oprav);
        }
    }
}

// The index is code minus 9: code 10 reads tabulka[1] and becomes code 2 with "no such path (SFTP
// kód 10)".
TEST(AdapterSftp, TabulkaKodovNeskorsichVerzii) {
    const std::pair<uint32_t, const char*> tabulka[] = {
        {4, "invalid handle"}, {2, "no such path"}, {4, "file already exists"}, {3, "write protect"},
        {4, "no media"}, {4, "no space on filesystem"}, {4, "quota exceeded"}, {3, "unknown principal"},
        {3, "lock conflict"}, {4, "directory not empty"}, {4, "not a directory"}, {4, "invalid filename"},
        {4, "link loop"},
    };
    for (uint32_t kod = 9; kod <= 21; ++kod) {
        // The adapter is built with no shared state, and rewriting still happens.
        AdapterSftp a(nullptr);
        auto [novy, meno] = tabulka[kod - 9];
        EXPECT_EQ(prejdi(a, stavova(1, kod, std::nullopt, std::nullopt)),
                  stavova(1, novy, std::string(meno) + " (SFTP kód " + std::to_string(kod) + ")", "en"));
    }
}

TEST(AdapterSftp, VelkeADatovePaketyPrechadzajuNedrzane) {
    AdapterSftp a(nullptr);
    std::string data(1 << 20, '\0');
    // Bytes vary with position, so a dropped or shifted byte changes the result.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31);
    std::string vstup = paket(103, u32(5) + str(data)) + stavova(6, 11, "x", "en");
    // The first piece already reaches the client: nothing waits for the whole data reply.
    a.prijmi(reinterpret_cast<const uint8_t*>(vstup.data()), 16384);
    EXPECT_EQ(a.pripravene(), 16384u);
    // von starts as a copy of the first piece only to get its size; vydaj then overwrites those
    // 16384 bytes with what the adapter gives.
    std::string von(vstup.substr(0, 16384));
    a.vydaj(reinterpret_cast<uint8_t*>(von.data()), 16384);
    von += prejdi(a, vstup.substr(16384));
    // The data reply comes out unchanged while the status after it still becomes code 4.
    EXPECT_EQ(von, paket(103, u32(5) + str(data)) + stavova(6, 4, "x (SFTP kód 11)", "en"));

    // A status reply over 256 KiB is passed untouched.
    AdapterSftp b(nullptr);
    std::string velka = stavova(2, 11, std::string(300000, 'a'), "en");
    EXPECT_EQ(prejdi(b, velka), velka);
}

TEST(AdapterSftp, VerziaARozsirenia) {
    auto z = std::make_shared<ZdielaneSftp>();
    AdapterSftp a(z);
    // Before any VERSION reply the map has no value, telling "not seen" apart from "seen with no
    // extensions".
    EXPECT_FALSE(z->rozsirenia.has_value());
    // One name appears twice; the map keeps the later value "2".
    std::string v1 = paket(2, u32(3) + str("posix-rename@openssh.com") + str("1") + str("limits@openssh.com") + str("1") +
                                   str("posix-rename@openssh.com") + str("2"));
    std::string v2 = paket(2, u32(3) + str("iny") + str("1"));
    // Fed 5 bytes at a time, both VERSION packets pass through unchanged, and "iny" never enters
    // the map, so only the first one sets it.
    EXPECT_EQ(prejdi(a, v1 + v2, 5), v1 + v2);
    ASSERT_TRUE(z->rozsirenia.has_value());
    EXPECT_EQ(*z->rozsirenia, (std::map<std::string, std::string>{{"limits@openssh.com", "1"},
                                                                  {"posix-rename@openssh.com", "2"}}));
    EXPECT_TRUE(z->ma_rozsirenie("posix-rename@openssh.com"));

    struct Pripad {
        std::string vstup;
        std::map<std::string, std::string> mapa;
    };
    // A malformed VERSION still yields a map holding the pairs read before the fault: a cut-off
    // version field leaves it empty, a name or value cut short drops that pair, and an invalid
    // UTF-8 name is stored as U+FFFD.
    const Pripad pripady[] = {
        {paket(2, u32(3)), {}},
        {paket(2, "ab"), {}},
        {paket(2, u32(3) + str("a") + str("1") + u32(99) + "x"), {{"a", "1"}}},
        {paket(2, u32(3) + str("a") + str("1") + str("b") + "\x00\x00"), {{"a", "1"}}},
        {paket(2, u32(3) + str("a") + str("1") + str("b") + u32(7) + "x"), {{"a", "1"}}},
        {paket(2, u32(3) + str("\xff") + str("")), {{"\xEF\xBF\xBD", ""}}},
    };
    for (const auto& p : pripady) {
        auto zz = std::make_shared<ZdielaneSftp>();
        AdapterSftp b(zz);
        EXPECT_EQ(prejdi(b, p.vstup, 2), p.vstup);
        ASSERT_TRUE(zz->rozsirenia.has_value());
        EXPECT_EQ(*zz->rozsirenia, p.mapa);
    }
}

TEST(AdapterSftp, KoniecKanala) {
    AdapterSftp a(nullptr);
    // Ten bytes are less than the whole packet, so the adapter holds them and gives nothing yet.
    std::string neuplny = stavova(1, 11, "x", "en").substr(0, 10);
    EXPECT_EQ(prejdi(a, neuplny), "");
    // At the end of the channel the held bytes are released as they came, with no rewriting, and
    // the adapter reports it has ended.
    a.koniec();
    std::string von(a.pripravene(), '\0');
    a.vydaj(reinterpret_cast<uint8_t*>(von.data()), von.size());
    EXPECT_EQ(von, neuplny);
    EXPECT_TRUE(a.skoncil());
}

namespace {
// A stream that hands out its bytes in pieces of the sizes given, in turn.
class KusovyPrud : public Prud {
public:
    KusovyPrud(std::string data, std::vector<size_t> kusy) : data_(std::move(data)), kusy_(std::move(kusy)) {}
    Vysledok<long> citaj(uint8_t* buf, size_t max, int) override {
        // Returning 0 signals the end of the stream once all the data is out.
        if (pos_ == data_.size()) return 0L;
        // Piece sizes cycle: with {3, 100000, 7} the calls take 3, then up to 100000, then 7, then
        // 3 again, each capped by max and by what remains.
        size_t n = std::min({max, kusy_[i_++ % kusy_.size()], data_.size() - pos_});
        std::memcpy(buf, data_.data() + pos_, n);
        pos_ += n;
        return long(n);
    }
    // Writes are accepted and dropped; only reading is exercised.
    Vysledok<void> zapis(const uint8_t*, size_t) override { return {}; }

private:
    std::string data_;
    std::vector<size_t> kusy_;
    size_t pos_ = 0, i_ = 0;
};
}  // namespace

// On the channel, file data goes straight to the client's buffer while status replies are
// still rebuilt: whatever pieces the channel gives and the client asks for, the client gets
// the same bytes as from the adapter alone.
TEST(AdapterSftp, KanalDavaTieIsteBajtyPriLubovolnychKusoch) {
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13 + 1);
    // A VERSION, a 300000-byte data reply larger than any single read, a code-11 status, short
    // data, a status with empty message and language, 70000 bytes of data, and a bare status.
    const std::string vstup = paket(2, u32(3)) + paket(103, u32(1) + str(data)) + stavova(2, 11, "x", "en") +
                              paket(103, u32(3) + str("kratke")) + stavova(4, 1, "", "") +
                              paket(103, u32(5) + str(data.substr(0, 70000))) + stavova(6, 0, std::nullopt, std::nullopt);
    // Only two statuses change: code 11 becomes 4, and the bare success gets an empty message and
    // "en"; the status with an empty language stays as sent.
    const std::string ocakavane = paket(2, u32(3)) + paket(103, u32(1) + str(data)) +
                                  stavova(2, 4, "x (SFTP kód 11)", "en") + paket(103, u32(3) + str("kratke")) +
                                  stavova(4, 1, "", "") + paket(103, u32(5) + str(data.substr(0, 70000))) +
                                  stavova(6, 0, "", "en");
    struct Pripad {
        std::vector<size_t> kanal, klient;
    };
    // Channel pieces against client read sizes, down to 1-byte pieces and 13-byte reads, far
    // smaller than a packet.
    const Pripad pripady[] = {
        {{65536}, {262144}},
        {{1}, {262144}},
        {{3, 100000, 7}, {5, 7000, 262144, 1}},
        {{32768}, {13}},
    };
    for (const auto& p : pripady) {
        KanalSftp k(std::make_unique<KusovyPrud>(vstup, p.kanal), nullptr);
        std::string von;
        std::vector<uint8_t> buf(262144);
        // The client's read size cycles like the channel's pieces; a read of 0 means the stream
        // ended and stops the loop.
        for (size_t i = 0;; ++i) {
            auto r = k.citaj(buf.data(), p.klient[i % p.klient.size()], 0);
            ASSERT_TRUE(r.ok());
            if (*r == 0) break;
            von.append(reinterpret_cast<char*>(buf.data()), size_t(*r));
        }
        // On failure, the first size from each list identifies the case.
        EXPECT_EQ(von, ocakavane) << p.kanal[0] << " " << p.klient[0];
    }
}
