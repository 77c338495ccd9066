/*
 * Turns the server's side of the sftp channel into a byte stream the client can parse as protocol
 * version 3. Incoming bytes go to AdapterSftp::prijmi, and strihaj reads each message's 4-byte
 * length and type. Complete status (101) and version (2) messages up to MAX_DRZANY go to stavova
 * and verzia; every other message is let through by counting prepustit_ down. Output collects in
 * hotove_ and leaves through vydaj. KanalSftp drives one adapter under one mutex, and reads the
 * message start first so that large bodies can skip the adapter via priamo and prepustene.
 */
#include "protokoly/sftp/sftp_adapter.h"

#include <algorithm>
#include <cstring>

#include "zaklad/text.h"

namespace tarvenida {

// Incremented once for each status reply that stavova rebuilds; replies passed on byte for byte
// are not counted.
std::atomic<uint32_t> POCITADLO_OPRAV_SFTP{0};

// False both before the VERSION reply has been seen and when the reply lacks the name.
bool ZdielaneSftp::ma_rozsirenie(const std::string& meno) {
    std::lock_guard z(zamok);
    return rozsirenia && rozsirenia->count(meno) > 0;
}

namespace {
// Big-endian read; callers first check that four bytes are there.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void daj32(std::string& b, uint32_t v) {
    char c[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    b.append(c, 4);
}

struct KodNeskorsejVerzie {
    uint32_t kod;
    const char* meno;
};
// Codes of later protocol versions → the version 3 code passed on, and the name used when
// the server sent no message.
constexpr KodNeskorsejVerzie KODY[] = {
    {4, "invalid handle"},      {2, "no such path"},      {4, "file already exists"}, {3, "write protect"},
    {4, "no media"},            {4, "no space on filesystem"}, {4, "quota exceeded"}, {3, "unknown principal"},
    {3, "lock conflict"},       {4, "directory not empty"}, {4, "not a directory"}, {4, "invalid filename"},
    {4, "link loop"},
};  // codes 9 to 21
}  // namespace

// While a message body is being let through and nothing is held, its bytes go straight to hotove_
// without a copy into nespracovane_; only the remainder is buffered and cut.
void AdapterSftp::prijmi(const uint8_t* data, size_t n) {
    if (skoncil_) return;
    // The rest of a message already let through (file data, mostly) skips the holding buffer.
    if (nespracovane_.empty() && prepustit_ > 0) {
        // Example: prepustit_ 10 and n 25 send 10 bytes out and leave 15 for strihaj.
        const size_t k = size_t(std::min<uint64_t>(prepustit_, n));
        hotove_.append(reinterpret_cast<const char*>(data), k);
        prepustit_ -= k;
        data += k;
        n -= k;
        if (n == 0) return;
    }
    nespracovane_.append(reinterpret_cast<const char*>(data), n);
    strihaj();
}

// Held bytes go out as they are, even a partial message; later prijmi calls are ignored.
void AdapterSftp::koniec() {
    if (skoncil_) return;
    skoncil_ = true;
    hotove_ += nespracovane_;
    nespracovane_.clear();
}

// Once everything has been handed out, the buffer is reset so that hotove_ does not grow across
// messages.
size_t AdapterSftp::vydaj(uint8_t* buf, size_t max) {
    size_t n = std::min(max, pripravene());
    std::memcpy(buf, hotove_.data() + odovzdane_, n);
    odovzdane_ += n;
    if (odovzdane_ == hotove_.size()) {
        hotove_.clear();
        odovzdane_ = 0;
    }
    return n;
}

void AdapterSftp::strihaj() {
    size_t pos = 0;
    const auto* b = reinterpret_cast<const uint8_t*>(nespracovane_.data());
    while (pos < nespracovane_.size()) {
        size_t k_dispozicii = nespracovane_.size() - pos;
        if (prepustit_ > 0) {
            size_t n = size_t(std::min<uint64_t>(prepustit_, k_dispozicii));
            hotove_.append(nespracovane_, pos, n);
            prepustit_ -= n;
            pos += n;
            continue;
        }
        // With fewer than 5 bytes, the length and type are not both known yet, so the rest stays
        // held.
        if (k_dispozicii < 5) break;
        uint32_t dlzka = be32(b + pos);
        uint8_t typ = b[pos + 4];
        // A status or version message longer than MAX_DRZANY is not held; like any other type, it
        // passes unchanged.
        if ((typ == 101 || typ == 2) && dlzka <= MAX_DRZANY) {
            if (k_dispozicii < size_t(dlzka) + 4) break;
            if (typ == 101)
                stavova(b + pos, dlzka);
            else
                verzia(b + pos, dlzka);
            pos += size_t(dlzka) + 4;
            continue;
        }
        // The next round lets the whole packet through, header included: dlzka 1000 lets 1004
        // bytes pass, and any bytes after them start the next message.
        prepustit_ = uint64_t(dlzka) + 4;
    }
    // Only the consumed prefix is dropped, so held bytes always start at a message boundary.
    nespracovane_.erase(0, pos);
}

void AdapterSftp::stavova(const uint8_t* p, uint32_t dlzka) {
    const char* zaciatok = reinterpret_cast<const char*>(p);
    // Too short to carry both an id and a code, so the message is passed on unchanged.
    if (dlzka <= 8) {
        hotove_.append(zaciatok, size_t(dlzka) + 4);
        return;
    }
    // Offsets count from the start of the packet (its length field included).
    const size_t koniec = size_t(dlzka) + 4;
    uint32_t id = be32(p + 5);
    uint32_t kod = be32(p + 9);
    bool ma_spravu = false, ma_jazyk = false;
    size_t sprava_od = 17, sprava_dlzka = 0, jazyk_od = 0, jazyk_dlzka = 0;
    // dlzka 13 or more means the message-length field lies inside the packet; each string is kept
    // only if it fits before koniec.
    if (dlzka >= 13) {
        sprava_dlzka = be32(p + 13);
        if (sprava_dlzka <= koniec - 17) {
            ma_spravu = true;
            size_t za = 17 + sprava_dlzka;
            if (koniec - za >= 4) {
                jazyk_dlzka = be32(p + za);
                if (jazyk_dlzka <= koniec - za - 4) {
                    ma_jazyk = true;
                    jazyk_od = za + 4;
                }
            }
        }
    }
    // A code of 8 or less with both strings intact is passed on byte for byte and is not counted.
    if (kod <= 8 && ma_spravu && ma_jazyk) {
        hotove_.append(zaciatok, koniec);
        return;
    }
    uint32_t novy_kod = kod;
    std::string text = ma_spravu ? utf8_nahrad(std::string_view(zaciatok + sprava_od, sprava_dlzka)) : std::string();
    // Example: code 11 takes entry 2, becomes code 4, and with no server text gets "file already
    // exists (SFTP kód 11)". Codes above 21 become 4.
    if (kod >= 9) {
        novy_kod = 4;
        std::string meno;
        if (kod <= 21) {
            novy_kod = KODY[kod - 9].kod;
            meno = KODY[kod - 9].meno;
        }
        if (!text.empty())
            text = text + " (SFTP kód " + std::to_string(kod) + ")";
        else if (!meno.empty())
            text = meno + " (SFTP kód " + std::to_string(kod) + ")";
        else
            text = "SFTP kód " + std::to_string(kod);
    }
    std::string jazyk = ma_jazyk ? std::string(zaciatok + jazyk_od, jazyk_dlzka) : std::string("en");
    std::string novy;
    // The length is written as zero and patched below once the body size is known.
    daj32(novy, 0);
    novy.push_back(char(101));
    daj32(novy, id);
    daj32(novy, novy_kod);
    daj32(novy, uint32_t(text.size()));
    novy += text;
    daj32(novy, uint32_t(jazyk.size()));
    novy += jazyk;
    uint32_t n = uint32_t(novy.size() - 4);
    novy[0] = char(n >> 24);
    novy[1] = char(n >> 16);
    novy[2] = char(n >> 8);
    novy[3] = char(n);
    POCITADLO_OPRAV_SFTP.fetch_add(1);
    hotove_ += novy;
}

// The reply always goes to the client unchanged; only the first one seen fills rozsirenia.
void AdapterSftp::verzia(const uint8_t* p, uint32_t dlzka) {
    hotove_.append(reinterpret_cast<const char*>(p), size_t(dlzka) + 4);
    if (!zdielane_) return;
    std::lock_guard z(zdielane_->zamok);
    if (zdielane_->rozsirenia) return;
    std::map<std::string, std::string> mapa;
    // Name/data pairs are read until one doesn't fit, keeping the pairs before it; a repeated name
    // keeps its last data.
    if (dlzka >= 9) {
        const size_t koniec = size_t(dlzka) + 4;
        size_t pos = 9;  // after length, type and version
        while (koniec - pos >= 4) {
            uint32_t dm = be32(p + pos);
            if (dm > koniec - pos - 4) break;
            std::string_view meno(reinterpret_cast<const char*>(p) + pos + 4, dm);
            pos += 4 + dm;
            if (koniec - pos < 4) break;
            uint32_t dd = be32(p + pos);
            if (dd > koniec - pos - 4) break;
            std::string_view data(reinterpret_cast<const char*>(p) + pos + 4, dd);
            pos += 4 + dd;
            mapa[utf8_nahrad(meno)] = utf8_nahrad(data);
        }
    }
    zdielane_->rozsirenia = std::move(mapa);
}

// Prepared output goes first, then end of stream, then a direct pass, then a fresh read; 0 is
// returned only after the channel ended and everything was handed out.
Vysledok<long> KanalSftp::citaj(uint8_t* buf, size_t max, int cas_ms) {
    std::lock_guard z(zamok_);
    for (;;) {
        if (adapter_.pripravene() > 0) return long(adapter_.vydaj(buf, max));
        if (adapter_.skoncil()) return 0L;
        if (const size_t p = adapter_.priamo(); p > 0) {
            // File data goes from the channel to the client's buffer in one copy.
            auto r = kanal_->citaj(buf, std::min(max, p), cas_ms);
            if (!r) return r.chyba_hodnota();
            if (*r == Prud::NIC) return Prud::NIC;
            // The channel ended during a direct pass; the loop then returns 0 because no output is
            // pending.
            if (*r == 0) {
                adapter_.koniec();
                continue;
            }
            adapter_.prepustene(size_t(*r));
            return *r;
        }
        uint8_t kus[KUS];
        // While no message start is known, at most 5 bytes are read, so that a large body can take
        // the direct path.
        auto r = kanal_->citaj(kus, adapter_.dalsie_citanie(sizeof kus), cas_ms);
        if (!r) return r.chyba_hodnota();
        if (*r == Prud::NIC) return Prud::NIC;
        if (*r == 0)
            adapter_.koniec();
        else
            adapter_.prijmi(kus, size_t(*r));
    }
}

// Uses the same mutex as citaj, so writes and reads never use the channel at the same moment.
Vysledok<void> KanalSftp::zapis(const uint8_t* data, size_t n) {
    std::lock_guard z(zamok_);
    return kanal_->zapis(data, n);
}

}  // namespace tarvenida
