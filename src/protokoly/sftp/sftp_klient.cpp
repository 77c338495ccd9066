/*
 * Implements an SFTP version 3 client over a byte stream. A small codec writes and parses
 * length-prefixed packets, and KlientSftp matches each reply to its request by id. Requests are
 * queued by posli, sent by odosli, and their ids kept in cakajuce_; prijmi splits incoming bytes
 * into messages and files each reply in odpovede_ until cakaj or cakaj_citanie claims it. A
 * request nobody waits for any more moves to opustene_, so its reply is dropped and any handle it
 * carries is closed. Entry points take zamok_, and a broken stream is kept as a sticky error in
 * chyba_prudu_. SuborSftp and OdpovedVopred are built with a shared pointer to the client and
 * pipeline reads, writes, opens and renames through this same machinery.
 */
#include "protokoly/sftp/sftp_klient.h"

#include <algorithm>
#include <cstring>

#include "zaklad/polozka.h"
#include "zaklad/cesta_s_nul.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {
// Reads four bytes as a big-endian unsigned 32-bit value, the byte order of every SFTP integer.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// Appends v as four big-endian bytes, so 0x01020304 becomes the bytes 01 02 03 04.
void daj32(std::string& b, uint32_t v) {
    char c[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    b.append(c, 4);
}
// The client never waits longer than this in one read, so the time-out is checked often.
constexpr int KROK_CAKANIA_MS = 1000;
// Upper bound on the entries one listing may deliver in total, checked after each NAME batch in
// citaj_priecinok.
constexpr size_t MAX_POLOZIEK = 4'000'000;
// READDIRs in flight during a listing.
constexpr size_t HLBKA_ZOZNAMU = 8;
// A read that found the stream's end: the server closed the session.
constexpr const char* KONIEC_OD_SERVERA = "session closed by the server";
}  // namespace

// ---------------------------------------------------------------- codec

bool CitacSpravy::u8(uint8_t& v) {
    // Each reader checks the remaining length before anything else, so a false result leaves pos_
    // where it was and the output untouched.
    if (zostava() < 1) return false;
    v = uint8_t(d_[pos_++]);
    return true;
}
bool CitacSpravy::u32(uint32_t& v) {
    if (zostava() < 4) return false;
    v = be32(reinterpret_cast<const uint8_t*>(d_.data()) + pos_);
    pos_ += 4;
    return true;
}
bool CitacSpravy::u64(uint64_t& v) {
    uint32_t h, l;
    // The 8-byte check comes first, so a short buffer fails without consuming the high half.
    if (zostava() < 8 || !u32(h) || !u32(l)) return false;
    v = uint64_t(h) << 32 | l;
    return true;
}
bool CitacSpravy::retazec(std::string& v) {
    std::string_view p;
    if (!pohlad(p)) return false;
    v.assign(p);
    return true;
}
bool CitacSpravy::pohlad(std::string_view& v) {
    uint32_t n;
    if (zostava() < 4) return false;
    n = be32(reinterpret_cast<const uint8_t*>(d_.data()) + pos_);
    // Written as a subtraction, which is safe because 4 bytes remain, so a declared length near
    // 2^32 cannot wrap a sum.
    if (zostava() - 4 < n) return false;
    pos_ += 4;
    // The view points into the reader's data, so it stays valid only as long as that data does.
    v = d_.substr(pos_, n);
    pos_ += n;
    return true;
}

ZapisovacSpravy::ZapisovacSpravy(uint8_t typ) {
    // The first four bytes are a placeholder for the packet length, patched by hotova; the type
    // byte follows them.
    b_.assign(4, '\0');
    b_.push_back(char(typ));
}
ZapisovacSpravy& ZapisovacSpravy::u8(uint8_t v) {
    b_.push_back(char(v));
    return *this;
}
ZapisovacSpravy& ZapisovacSpravy::u32(uint32_t v) {
    daj32(b_, v);
    return *this;
}
ZapisovacSpravy& ZapisovacSpravy::u64(uint64_t v) {
    daj32(b_, uint32_t(v >> 32));
    daj32(b_, uint32_t(v));
    return *this;
}
ZapisovacSpravy& ZapisovacSpravy::retazec(std::string_view v) {
    daj32(b_, uint32_t(v.size()));
    b_.append(v);
    return *this;
}
ZapisovacSpravy& ZapisovacSpravy::bajty(const uint8_t* p, size_t n) {
    b_.append(reinterpret_cast<const char*>(p), n);
    return *this;
}
std::string ZapisovacSpravy::hotova() {
    // The length counts everything after the length field itself, type byte included: a type plus
    // a 4-byte id gives 5.
    uint32_t n = uint32_t(b_.size() - 4);
    b_[0] = char(n >> 24);
    b_[1] = char(n >> 16);
    b_[2] = char(n >> 8);
    b_[3] = char(n);
    // The buffer is moved out, so the writer is spent after this call and hotova is called once
    // per message.
    return std::move(b_);
}

// Fields are read in the fixed order of their flag bits. A field whose flag is clear leaves the
// matching member of a as it was, and extended pairs are read only to skip them.
bool citaj_atributy(CitacSpravy& c, AtributySftp& a) {
    uint32_t f;
    if (!c.u32(f)) return false;
    if (f & sftp::ATTR_SIZE) {
        uint64_t v;
        if (!c.u64(v)) return false;
        a.velkost = v;
    }
    if (f & sftp::ATTR_UIDGID) {
        uint32_t u, g;
        if (!c.u32(u) || !c.u32(g)) return false;
        a.uid = u;
        a.gid = g;
    }
    if (f & sftp::ATTR_PERMISSIONS) {
        uint32_t v;
        if (!c.u32(v)) return false;
        a.prava = v;
    }
    if (f & sftp::ATTR_ACMODTIME) {
        uint32_t at, mt;
        if (!c.u32(at) || !c.u32(mt)) return false;
        a.atime = at;
        a.mtime = mt;
    }
    if (f & sftp::ATTR_EXTENDED) {
        uint32_t n;
        if (!c.u32(n)) return false;
        // Each pair needs at least 8 bytes, so a count that cannot fit fails before looping.
        if (n > c.zostava() / 8) return false;
        for (uint32_t i = 0; i < n; ++i) {
            std::string typ, data;
            if (!c.retazec(typ) || !c.retazec(data)) return false;
        }
    }
    return true;
}

// Cuts every complete packet from the front of buf into von and returns how many bytes it used. A
// partial packet at the end is left for the next read, so the caller consumes exactly the returned
// count. Example: 13 bytes holding length 9 yield one message with its type at offset 4 and an
// 8-byte body, and 13 is returned.
Vysledok<size_t> vyrez_spravy(std::string_view buf, std::vector<Sprava>& von) {
    size_t pos = 0;
    while (buf.size() - pos >= 4) {
        uint32_t n = be32(reinterpret_cast<const uint8_t*>(buf.data()) + pos);
        // A zero length cannot hold even the type byte, and one above MAX_SPRAVA is treated as a
        // broken stream rather than buffered.
        if (n == 0 || n > sftp::MAX_SPRAVA)
            return Chyba{"Bad message: packet length " + std::to_string(n)};
        // Compared as the remaining bytes minus 4, so pos plus n is never formed; the loop
        // guarantees those 4 bytes.
        if (buf.size() - pos - 4 < n) break;
        Sprava s;
        s.typ = uint8_t(buf[pos + 4]);
        s.telo.assign(buf.substr(pos + 5, n - 1));
        von.push_back(std::move(s));
        pos += 4 + size_t(n);
    }
    return pos;
}

// A message from the server wins over the built-in text for its code.
std::string text_stavu(const StavSftp& s) {
    if (!s.sprava.empty()) return s.sprava;
    switch (s.kod) {
    case sftp::FX_OK: return "Success";
    case sftp::FX_EOF: return "End of file";
    case sftp::FX_NO_SUCH_FILE: return "No such file";
    case sftp::FX_PERMISSION_DENIED: return "Permission denied";
    case sftp::FX_FAILURE: return "Failure";
    case sftp::FX_BAD_MESSAGE: return "Bad message";
    case sftp::FX_NO_CONNECTION: return "No connection";
    case sftp::FX_CONNECTION_LOST: return "Connection lost";
    case sftp::FX_OP_UNSUPPORTED: return "Operation unsupported";
    default: return "Unknown status " + std::to_string(s.kod);
    }
}

// Maps the status code to an error kind, so callers can tell a missing path from a refusal or a
// lost connection. Unlisted codes stay ina, and the raw code travels along as an int.
Chyba chyba_stavu(const StavSftp& s) {
    DruhChyby druh = DruhChyby::ina;
    switch (s.kod) {
    case sftp::FX_NO_SUCH_FILE: druh = DruhChyby::nenajdene; break;
    case sftp::FX_PERMISSION_DENIED:
    case sftp::FX_FAILURE:
    case sftp::FX_OP_UNSUPPORTED: druh = DruhChyby::odmietnute; break;
    case sftp::FX_NO_CONNECTION:
    case sftp::FX_CONNECTION_LOST: druh = DruhChyby::strata_spojenia; break;
    default: break;
    }
    return chyba(text_stavu(s), druh, int(s.kod));
}

namespace {
// Skips the request id, since the reply was matched by it on arrival, then fills kod, and sprava
// and jazyk when present.
bool citaj_stav(const Sprava& s, StavSftp& st) {
    CitacSpravy c(s.telo);
    uint32_t id;
    if (!c.u32(id) || !c.u32(st.kod)) return false;
    // Version 3 servers send message and language; an old one may leave both out.
    if (c.zostava() == 0) return true;
    return c.retazec(st.sprava) && c.retazec(st.jazyk);
}
Chyba zla_odpoved(const Sprava& s) { return Chyba{"Bad message: unexpected reply type " + std::to_string(s.typ)}; }
}  // namespace

// ---------------------------------------------------------------- client

char* KlientSftp::Prijem::miesto(size_t n) {
    // Returns a pointer with at least n free bytes after the unread data. It uses the room already
    // at the tail if there is enough; if not, it slides the unread bytes od_..po_ to the start; if
    // even that is too small, it allocates exactly dlzka + n and copies them over. Unread bytes
    // are kept in every case.
    if (kap_ - po_ >= n) return d_.get() + po_;
    const size_t dlzka = po_ - od_;
    if (kap_ - dlzka >= n) {
        // What is left is the start of one message: a few bytes, usually none.
        std::memmove(d_.get(), d_.get() + od_, dlzka);
    } else {
        // make_unique_for_overwrite leaves the new bytes uninitialised, as a read is about to fill
        // them.
        auto novy = std::make_unique_for_overwrite<char[]>(dlzka + n);
        if (dlzka) std::memcpy(novy.get(), d_.get() + od_, dlzka);
        d_ = std::move(novy);
        kap_ = dlzka + n;
    }
    // After either a move or a copy, the unread bytes start at offset 0.
    od_ = 0;
    po_ = dlzka;
    return d_.get() + po_;
}

void KlientSftp::Prijem::zober(size_t n) {
    // When everything is consumed, both marks go back to 0, so the next miesto gets the whole
    // capacity without a move.
    od_ += n;
    if (od_ == po_) od_ = po_ = 0;
}

KlientSftp::KlientSftp(std::unique_ptr<Prud> prud) : prud_(std::move(prud)) {}
KlientSftp::~KlientSftp() = default;

Vysledok<std::shared_ptr<KlientSftp>> KlientSftp::zacni(std::unique_ptr<Prud> prud, std::chrono::milliseconds limit) {
    // Built as a shared_ptr because file objects and answers read ahead later call
    // shared_from_this on it.
    std::shared_ptr<KlientSftp> k(new KlientSftp(std::move(prud)));
    std::lock_guard z(k->zamok_);
    k->limit_ = limit;
    // INIT carries the client's version, 3, and no id.
    k->posli(ZapisovacSpravy(sftp::INIT).u32(3).hotova());
    SKUS(k->odosli());
    // VERSION carries no id: it is the first message the server sends.
    auto koniec = std::chrono::steady_clock::now() + limit;
    std::vector<Sprava> spravy;
    for (;;) {
        auto v = vyrez_spravy(k->prijate_.data(), spravy);
        if (!v) return k->pokazeny_prud(v.chyba());
        k->prijate_.zober(*v);
        if (!spravy.empty()) break;
        auto zostava = std::chrono::duration_cast<std::chrono::milliseconds>(koniec - std::chrono::steady_clock::now());
        if (zostava.count() <= 0) return chyba(CHYBA_TIMEOUT, DruhChyby::strata_spojenia);
        // Each read waits at most a second and at most the time left. A positive count is added to
        // the buffer; any other non-error result just loops back to the deadline check.
        auto r = k->prud_->citaj(reinterpret_cast<uint8_t*>(k->prijate_.miesto(16384)), 16384,
                                 int(std::min<long long>(zostava.count(), KROK_CAKANIA_MS)));
        if (!r) return k->pokazeny_prud(r.chyba());
        if (*r == 0) return k->pokazeny_prud(KONIEC_OD_SERVERA);
        if (*r > 0) k->prijate_.pridane(size_t(*r));
    }
    const Sprava& v = spravy.front();
    if (v.typ != sftp::VERSION) return k->pokazeny_prud("Bad message: expected VERSION, got type " + std::to_string(v.typ));
    CitacSpravy c(v.telo);
    if (!c.u32(k->verzia_)) return k->pokazeny_prud("Bad message: short VERSION");
    // Every remaining pair in VERSION is an extension name and its data, kept in rozsirenia_ by
    // name; a later duplicate overwrites an earlier one.
    while (c.zostava() > 0) {
        std::string meno, data;
        if (!c.retazec(meno) || !c.retazec(data)) return k->pokazeny_prud("Bad message: malformed extension");
        k->rozsirenia_[meno] = data;
    }
    if (k->verzia_ < 3) return k->pokazeny_prud("Unsupported SFTP version " + std::to_string(k->verzia_));
    // Anything after VERSION in the same read belongs to later replies.
    if (spravy.size() > 1) return k->pokazeny_prud("Bad message: reply before any request");
    if (k->rozsirenia_.count("limits@openssh.com")) {
        auto o = k->rozsirena("limits@openssh.com", "");
        if (!o) return o.chyba_hodnota();
        if (!o->stav) {
            CitacSpravy l(o->data);
            uint64_t paket, citanie, zapis, handles;
            // Of the four values only the second and third are used, each only when non-zero; a
            // malformed reply leaves the defaults.
            if (l.u64(paket) && l.u64(citanie) && l.u64(zapis) && l.u64(handles)) {
                // Replies and our requests must stay under the message bound.
                constexpr uint64_t strop = sftp::MAX_SPRAVA - 1024;
                // A limit above the cap is cut to it, so one message of that size still fits
                // within MAX_SPRAVA with room for its head.
                if (citanie > 0) k->max_citanie_ = size_t(std::min(citanie, strop));
                if (zapis > 0) k->max_zapis_ = size_t(std::min(zapis, strop));
            }
        }
    }
    return k;
}

// Takes effect for the next wait, since each wait computes its deadline from limit_ when it
// starts.
void KlientSftp::nastav_casovy_limit(std::chrono::milliseconds limit) {
    std::lock_guard z(zamok_);
    limit_ = limit;
}

bool KlientSftp::pokazeny() const {
    std::lock_guard z(zamok_);
    return !chyba_prudu_.empty();
}

void KlientSftp::zavri() {
    std::lock_guard z(zamok_);
    // An earlier stream error is kept rather than overwritten. Dropping prud_ then closes the
    // stream, and every later call fails on chyba_prudu_.
    if (chyba_prudu_.empty()) chyba_prudu_ = "session closed";
    prud_.reset();
}

uint32_t KlientSftp::nove_id() {
    // After the counter wraps it restarts at 1, so 0 is skipped.
    uint32_t id = dalsie_id_++;
    if (dalsie_id_ == 0) dalsie_id_ = 1;
    return id;
}

void KlientSftp::posli(std::string sprava) {
    // A write request is most of a quarter MiB: taken over, not copied, when nothing waits.
    if (odchod_.empty())
        odchod_ = std::move(sprava);
    else
        odchod_ += sprava;
}

Chyba KlientSftp::pokazeny_prud(const std::string& detail) {
    // Only the first failure is recorded; every later failure reports that same text, so the cause
    // the user sees is the earliest one.
    if (chyba_prudu_.empty()) {
        // The text the user has always read; whether the session is gone is `pokazeny`.
        chyba_prudu_ = detail.find("session closed") != std::string::npos ? detail : "session closed: " + detail;
    }
    return chyba(chyba_prudu_, DruhChyby::strata_spojenia);
}

Vysledok<void> KlientSftp::odosli() {
    // The whole queue goes out in one write and is cleared even when the write fails, because the
    // stream then counts as broken.
    if (!chyba_prudu_.empty()) return chyba(chyba_prudu_, DruhChyby::strata_spojenia);
    if (odchod_.empty()) return {};
    auto r = prud_->zapis(reinterpret_cast<const uint8_t*>(odchod_.data()), odchod_.size());
    odchod_.clear();
    if (!r) return pokazeny_prud(r.chyba());
    return {};
}

Vysledok<void> KlientSftp::prijmi(int cas_ms, size_t najviac) {
    if (!chyba_prudu_.empty()) return chyba(chyba_prudu_, DruhChyby::strata_spojenia);
    // Bytes of a DATA reply that cakaj_citanie left mid-copy are still in the stream. They are
    // read into scratch room, never marked as added, and thrown away before any new message is
    // looked at. A read with no data returns with the rest still owed.
    while (zahodit_ > 0) {
        const size_t kus = size_t(std::min<uint64_t>(zahodit_, KUS_PRIJMU));
        auto r = prud_->citaj(reinterpret_cast<uint8_t*>(prijate_.miesto(kus)), kus, cas_ms);
        if (!r) return pokazeny_prud(r.chyba());
        if (*r == 0) return pokazeny_prud(KONIEC_OD_SERVERA);
        if (*r == Prud::NIC) return {};
        zahodit_ -= uint64_t(*r);
    }
    // Read straight behind what is already here: a reply's data is copied once less.
    auto r = prud_->citaj(reinterpret_cast<uint8_t*>(prijate_.miesto(najviac)), najviac, cas_ms);
    if (!r) return pokazeny_prud(r.chyba());
    if (*r == 0) return pokazeny_prud(KONIEC_OD_SERVERA);
    if (*r == Prud::NIC) return {};
    prijate_.pridane(size_t(*r));
    std::vector<Sprava> spravy;
    auto v = vyrez_spravy(prijate_.data(), spravy);
    if (!v) return pokazeny_prud(v.chyba());
    prijate_.zober(*v);
    // Each reply is routed by its id. An abandoned request's reply is dropped and any handle in it
    // closed; a waiting request's reply is stored in odpovede_. An id in neither set counts as a
    // broken stream.
    for (auto& s : spravy) {
        CitacSpravy c(s.telo);
        uint32_t id;
        if (!c.u32(id)) return pokazeny_prud("Bad message: reply without id");
        if (opustene_.erase(id)) {
            zavri_opusteny_handle(s);
            continue;
        }
        if (!cakajuce_.erase(id)) return pokazeny_prud("Bad message: reply to unknown request " + std::to_string(id));
        odpovede_.emplace(id, std::move(s));
    }
    return {};
}

Vysledok<Sprava> KlientSftp::cakaj(uint32_t id) {
    // A capacity of 0 means no DATA reply can be taken straight, so every reply comes back as a
    // message.
    SKUS_DO(OdpovedCitania o, cakaj_citanie(id, nullptr, 0));
    // With no room to read into, the reply always comes as a message; a reply without one
    // would be read as an empty message, so it is refused here rather than assumed away.
    if (!o.sprava) return chyba("Bad message: reply without a message", DruhChyby::strata_spojenia);
    return std::move(*o.sprava);
}

// Waits for the reply to id until limit_ runs out. A stored reply comes back as a message. When a
// DATA reply for id sits at the front of the receive buffer and its data fits in kapacita, the
// data is copied or read straight into ciel and only its length is returned. On timeout the
// request is abandoned, so a late reply is dropped.
Vysledok<KlientSftp::OdpovedCitania> KlientSftp::cakaj_citanie(uint32_t id, uint8_t* ciel, size_t kapacita) {
    SKUS(odosli());
    auto koniec = std::chrono::steady_clock::now() + limit_;
    auto zostava = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(koniec - std::chrono::steady_clock::now()).count();
    };
    // The head of a DATA reply: length, type, id, data length.
    constexpr size_t HLAVICKA = 13;
    for (;;) {
        auto it = odpovede_.find(id);
        if (it != odpovede_.end()) {
            OdpovedCitania o{std::move(it->second), 0};
            odpovede_.erase(it);
            return o;
        }
        if (!chyba_prudu_.empty()) return chyba(chyba_prudu_, DruhChyby::strata_spojenia);
        const std::string_view d = prijate_.data();
        // Skipped while an abandoned reply's bytes are still owed, since those come before any new
        // head on the stream.
        if (d.size() >= HLAVICKA && zahodit_ == 0) {
            const auto* h = reinterpret_cast<const uint8_t*>(d.data());
            const uint32_t dlzka = be32(h), dat = be32(h + 9);
            // The head must be DATA for this very id, and its packet length must equal 9 (type, id
            // and data length) plus the data length, summed in 64 bits so it cannot wrap. The data
            // must also be non-empty and fit ciel. Erasing id from cakajuce_ marks the reply as
            // taken here.
            if (h[4] == sftp::DATA && be32(h + 5) == id && dlzka == 9 + uint64_t(dat) && dat > 0 && dat <= kapacita &&
                cakajuce_.erase(id)) {
                // Example: a 13-byte head announcing 32768 bytes, with 5000 of them already
                // buffered: those 5000 are copied, head and bytes consumed, and the other 27768
                // read straight from the stream.
                size_t mam = std::min<size_t>(d.size() - HLAVICKA, dat);
                std::memcpy(ciel, d.data() + HLAVICKA, mam);
                prijate_.zober(HLAVICKA + mam);
                while (mam < dat) {
                    const auto z = zostava();
                    if (z <= 0) {
                        // The reply's remaining bytes are still on the stream; prijmi skips them
                        // before anything else, keeping the stream aligned on message boundaries.
                        zahodit_ = dat - mam;
                        return chyba(CHYBA_TIMEOUT, DruhChyby::strata_spojenia);
                    }
                    auto r = prud_->citaj(ciel + mam, dat - mam, int(std::min<long long>(z, KROK_CAKANIA_MS)));
                    if (!r) return pokazeny_prud(r.chyba());
                    if (*r == 0) return pokazeny_prud(KONIEC_OD_SERVERA);
                    if (*r > 0) mam += size_t(*r);
                }
                return OdpovedCitania{std::nullopt, dat};
            }
        }
        // The deadline is checked only after stored and buffered replies were looked at, so a
        // reply already here is returned even when the time has run out.
        const auto z = zostava();
        if (z <= 0) {
            opusti(id);
            return chyba(CHYBA_TIMEOUT, DruhChyby::strata_spojenia);
        }
        // Only the head while it is short: the data behind it may be ours to read straight.
        SKUS(prijmi(int(std::min<long long>(z, KROK_CAKANIA_MS)),
                    d.size() < HLAVICKA && kapacita > 0 ? HLAVICKA - d.size() : KUS_PRIJMU));
    }
}

// Gives up on id. If it is still pending, it is marked abandoned, so its reply is dropped on
// arrival; if its reply already came, that reply is dropped now. In both cases a handle in the
// reply is closed.
void KlientSftp::opusti(uint32_t id) {
    if (cakajuce_.erase(id)) opustene_.insert(id);
    if (auto it = odpovede_.find(id); it != odpovede_.end()) {
        const Sprava s = std::move(it->second);
        odpovede_.erase(it);
        zavri_opusteny_handle(s);
    }
}

void KlientSftp::zavri_opusteny_handle(const Sprava& s) {
    // An OPEN (or OPENDIR) answered after no one waited for it any more: the handle it brings
    // would stay open on the server for the rest of the session.
    if (s.typ != sftp::HANDLE) return;
    // Only a well-formed handle is closed; a refused or malformed reply brings nothing to close.
    if (auto h = ocakavaj_handle(s)) zavri_handle_bez_cakania(*h);
}

// Queues a request with a fresh id in front of the raw body and registers it as pending; nothing
// is sent until the next odosli or wait.
uint32_t KlientSftp::posli_poziadavku(uint8_t typ, std::string_view telo) {
    const uint32_t id = nove_id();
    ZapisovacSpravy z(typ);
    z.u32(id).bajty(reinterpret_cast<const uint8_t*>(telo.data()), telo.size());
    posli(z.hotova());
    cakajuce_.insert(id);
    return id;
}

Vysledok<Sprava> KlientSftp::poziadavka(uint8_t typ, const std::string& telo) {
    if (!chyba_prudu_.empty()) return chyba(chyba_prudu_, DruhChyby::strata_spojenia);
    return cakaj(posli_poziadavku(typ, telo));
}

Vysledok<Sprava> KlientSftp::odpoved_vopred(uint32_t id) {
    // Not flushing here lets what was queued meanwhile go out together with the next request.
    if (auto it = odpovede_.find(id); it != odpovede_.end()) {
        Sprava s = std::move(it->second);
        odpovede_.erase(it);
        return s;
    }
    return cakaj(id);
}

// The id inside the status is not checked again, because the reply was matched by id when it
// arrived.
Vysledok<void> KlientSftp::ocakavaj_ok(const Sprava& s) {
    if (s.typ != sftp::STATUS) return zla_odpoved(s);
    StavSftp st;
    if (!citaj_stav(s, st)) return Chyba{"Bad message: malformed status"};
    if (st.kod != sftp::FX_OK) return chyba_stavu(st);
    return {};
}

Vysledok<std::string> KlientSftp::ocakavaj_handle(const Sprava& s) {
    if (s.typ == sftp::STATUS) {
        StavSftp st;
        if (!citaj_stav(s, st)) return Chyba{"Bad message: malformed status"};
        return (st.kod == sftp::FX_OK ? Chyba{"Bad message: status OK instead of a handle"} : chyba_stavu(st));
    }
    if (s.typ != sftp::HANDLE) return zla_odpoved(s);
    CitacSpravy c(s.telo);
    uint32_t id;
    std::string h;
    // Trailing bytes and handles over 256 bytes are refused, so every handle later copied into
    // CLOSE, READ or WRITE stays small.
    if (!c.u32(id) || !c.retazec(h) || c.zostava() != 0 || h.size() > 256) return Chyba{"Bad message: malformed handle"};
    return h;
}

Vysledok<AtributySftp> KlientSftp::ocakavaj_attrs(const Sprava& s) {
    if (s.typ == sftp::STATUS) {
        StavSftp st;
        if (!citaj_stav(s, st)) return Chyba{"Bad message: malformed status"};
        return (st.kod == sftp::FX_OK ? Chyba{"Bad message: status OK instead of attributes"} : chyba_stavu(st));
    }
    if (s.typ != sftp::ATTRS) return zla_odpoved(s);
    CitacSpravy c(s.telo);
    uint32_t id;
    AtributySftp a;
    if (!c.u32(id) || !citaj_atributy(c, a) || c.zostava() != 0) return Chyba{"Bad message: malformed attributes"};
    return a;
}

namespace {
// Encodes one SFTP string: a 4-byte big-endian length, then the bytes, so a 2-byte path becomes 6
// bytes.
std::string telo_retazca(const std::string& cesta) {
    std::string b;
    daj32(b, uint32_t(cesta.size()));
    b += cesta;
    return b;
}

// A path as a request's body. The server reads a path as a C string and ends the whole
// session on a NUL in it (every later request then fails), while every check here saw the
// whole text: such a path is refused before anything is sent.
Vysledok<std::string> telo_cesty(const std::string& cesta) {
    SKUS(bez_nul(cesta));
    return telo_retazca(cesta);
}
}  // namespace

// Only the first name of a NAME reply is returned. Its long form is read to check the packet and
// then dropped, and anything after it is not looked at.
Vysledok<std::string> KlientSftp::realpath(const std::string& cesta) {
    std::lock_guard z(zamok_);
    SKUS_DO(const std::string telo_poziadavky, telo_cesty(cesta));
    auto r = poziadavka(sftp::REALPATH, telo_poziadavky);
    if (!r) return r.chyba_hodnota();
    const Sprava& s = *r;
    if (s.typ == sftp::STATUS) {
        StavSftp st;
        if (!citaj_stav(s, st)) return Chyba{"Bad message: malformed status"};
        return (st.kod == sftp::FX_OK ? Chyba{"Bad message: no name in reply"} : chyba_stavu(st));
    }
    if (s.typ != sftp::NAME) return zla_odpoved(s);
    CitacSpravy c(s.telo);
    uint32_t id, pocet;
    std::string meno, dlhe;
    if (!c.u32(id) || !c.u32(pocet)) return Chyba{"Bad message: malformed name"};
    if (pocet == 0) return Chyba{"Bad message: no name in reply"};
    if (!c.retazec(meno) || !c.retazec(dlhe)) return Chyba{"Bad message: malformed name"};
    return meno;
}

Vysledok<void> KlientSftp::citaj_priecinok(const std::string& cesta, const PrijemcaPolozky& prijmi) {
    // Opens the directory, streams every entry to prijmi as it arrives, and closes the handle at
    // the end.
    std::lock_guard z(zamok_);
    SKUS_DO(const std::string telo_poziadavky, telo_cesty(cesta));
    auto o = poziadavka(sftp::OPENDIR, telo_poziadavky);
    if (!o) return o.chyba_hodnota();
    auto h = ocakavaj_handle(*o);
    if (!h) return h.chyba_hodnota();
    // Several READDIRs stay out at once, so the server reads the next batch while we take in
    // this one. A server answers requests on one handle in order; after the end of the
    // listing the requests still out are only drained, whatever they answer.
    std::deque<uint32_t> v_lete;
    bool koniec = false;
    size_t pocet = 0;
    const std::string telo = telo_retazca(*h);
    // On a failure while the session is still up, every outstanding READDIR is abandoned and the
    // handle closed without waiting, so the error returns at once.
    auto zlyhaj = [&](Chyba ch) -> Vysledok<void> {
        for (uint32_t id : v_lete) opusti(id);
        zavri_handle_bez_cakania(*h);
        return ch;
    };
    for (;;) {
        // READDIRs are queued until HLBKA_ZOZNAMU are out, and no more once the server has
        // reported the end.
        while (!koniec && v_lete.size() < HLBKA_ZOZNAMU) {
            uint32_t id = nove_id();
            ZapisovacSpravy w(sftp::READDIR);
            w.u32(id).bajty(reinterpret_cast<const uint8_t*>(telo.data()), telo.size());
            posli(w.hotova());
            cakajuce_.insert(id);
            v_lete.push_back(id);
        }
        if (v_lete.empty()) break;
        const uint32_t id = v_lete.front();
        v_lete.pop_front();
        auto r = cakaj(id);
        if (!r) {
            // The handle dies with the session or times out.
            for (uint32_t i : v_lete) opusti(i);
            return r.chyba_hodnota();
        }
        const Sprava& s = *r;
        if (s.typ == sftp::STATUS) {
            // After EOF, every further status belongs to a drained request and is ignored.
            if (koniec) continue;
            StavSftp st;
            if (!citaj_stav(s, st)) return zlyhaj(Chyba{"Bad message: malformed status"});
            if (st.kod == sftp::FX_EOF) {
                koniec = true;
                continue;
            }
            return zlyhaj((st.kod == sftp::FX_OK ? Chyba{"Bad message: status OK in listing"} : chyba_stavu(st)));
        }
        if (s.typ != sftp::NAME) return zlyhaj(zla_odpoved(s));
        CitacSpravy c(s.telo);
        uint32_t rid, n;
        // Each entry needs at least 12 bytes (two empty strings and a flags word), so a count
        // above remaining / 12 is refused before any entry is read.
        bool dobre = c.u32(rid) && c.u32(n) && n <= c.zostava() / 12;
        for (uint32_t i = 0; dobre && i < n; ++i) {
            std::string_view meno, dlhe;
            AtributySftp a;
            dobre = c.pohlad(meno) && c.pohlad(dlhe) && citaj_atributy(c, a);
            // meno and dlhe are views into s.telo, valid only for the duration of this call.
            if (dobre) prijmi(meno, dlhe, a);
        }
        if (!dobre || c.zostava() != 0) return zlyhaj(Chyba{"Bad message: malformed name"});
        // A server that never ends a listing must not exhaust our memory.
        pocet += n;
        if (pocet > MAX_POLOZIEK)
            return zlyhaj(Chyba{text_vypisu_nad_polozky(MAX_POLOZIEK)});
    }
    // Waits for the CLOSE status, so the listing succeeds only if the handle closed with OK.
    return zavri_handle(*h);
}

Vysledok<std::vector<PolozkaSftp>> KlientSftp::citaj_priecinok(const std::string& cesta) {
    std::vector<PolozkaSftp> polozky;
    // Each view is copied into an owned string, because the views die with their reply.
    SKUS(citaj_priecinok(cesta, [&](std::string_view meno, std::string_view dlhe, const AtributySftp& a) {
        polozky.push_back({std::string(meno), std::string(dlhe), a});
    }));
    return polozky;
}

Vysledok<AtributySftp> KlientSftp::stat(const std::string& cesta) {
    std::lock_guard z(zamok_);
    SKUS_DO(const std::string telo_poziadavky, telo_cesty(cesta));
    auto r = poziadavka(sftp::STAT, telo_poziadavky);
    if (!r) return r.chyba_hodnota();
    return ocakavaj_attrs(*r);
}

Vysledok<AtributySftp> KlientSftp::lstat(const std::string& cesta) {
    std::lock_guard z(zamok_);
    SKUS_DO(const std::string telo_poziadavky, telo_cesty(cesta));
    auto r = poziadavka(sftp::LSTAT, telo_poziadavky);
    if (!r) return r.chyba_hodnota();
    return ocakavaj_attrs(*r);
}

Vysledok<void> KlientSftp::mkdir(const std::string& cesta) {
    std::lock_guard z(zamok_);
    SKUS_DO(std::string t, telo_cesty(cesta));
    daj32(t, 0);  // no attributes
    auto r = poziadavka(sftp::MKDIR, t);
    if (!r) return r.chyba_hodnota();
    return ocakavaj_ok(*r);
}

Vysledok<void> KlientSftp::rmdir(const std::string& cesta) {
    std::lock_guard z(zamok_);
    SKUS_DO(const std::string telo_poziadavky, telo_cesty(cesta));
    auto r = poziadavka(sftp::RMDIR, telo_poziadavky);
    if (!r) return r.chyba_hodnota();
    return ocakavaj_ok(*r);
}

Vysledok<void> KlientSftp::remove(const std::string& cesta) {
    std::lock_guard z(zamok_);
    SKUS_DO(const std::string telo_poziadavky, telo_cesty(cesta));
    auto r = poziadavka(sftp::REMOVE, telo_poziadavky);
    if (!r) return r.chyba_hodnota();
    return ocakavaj_ok(*r);
}

Vysledok<void> KlientSftp::rename(const std::string& stara, const std::string& nova) {
    std::lock_guard z(zamok_);
    SKUS_DO(const std::string t_stara, telo_cesty(stara));
    SKUS_DO(const std::string t_nova, telo_cesty(nova));
    // The RENAME body is the old path followed by the new one, each as an SFTP string.
    auto r = poziadavka(sftp::RENAME, t_stara + t_nova);
    if (!r) return r.chyba_hodnota();
    return ocakavaj_ok(*r);
}

// data is appended raw after the extension name, so the caller encodes it. A STATUS reply is
// returned as stav rather than as an error, letting the caller tell a refusal from a failed
// request. An EXTENDED_REPLY returns everything after its id.
Vysledok<OdpovedRozsirenia> KlientSftp::rozsirena(const std::string& meno, const std::string& data) {
    std::lock_guard z(zamok_);
    auto r = poziadavka(sftp::EXTENDED, telo_retazca(meno) + data);
    if (!r) return r.chyba_hodnota();
    OdpovedRozsirenia o;
    if (r->typ == sftp::STATUS) {
        StavSftp st;
        if (!citaj_stav(*r, st)) return Chyba{"Bad message: malformed status"};
        o.stav = std::move(st);
        return o;
    }
    if (r->typ != sftp::EXTENDED_REPLY) return zla_odpoved(*r);
    o.data = r->telo.substr(4);
    return o;
}

Vysledok<void> KlientSftp::zavri_handle(const std::string& handle) {
    // Sends CLOSE now and waits for its status.
    auto r = poziadavka(sftp::CLOSE, telo_retazca(handle));
    if (!r) return r.chyba_hodnota();
    return ocakavaj_ok(*r);
}

void KlientSftp::zavri_handle_bez_cakania(const std::string& handle) {
    // Nothing is sent on a broken stream. The id is filed as abandoned, so the status is dropped
    // whenever it comes. A failed write only breaks the stream, and the next call reports that.
    if (!chyba_prudu_.empty()) return;
    uint32_t id = nove_id();
    ZapisovacSpravy z(sftp::CLOSE);
    z.u32(id).retazec(handle);
    posli(z.hotova());
    opustene_.insert(id);
    (void)odosli();
}

namespace {
// The OPEN body is the path, the open flags, then an empty attribute set.
Vysledok<std::string> telo_otvorenia(const std::string& cesta, uint32_t pflags) {
    SKUS_DO(std::string t, telo_cesty(cesta));
    daj32(t, pflags);
    daj32(t, 0);  // no attributes
    return t;
}
}  // namespace

// Queues an OPEN for (cesta, pflags) without sending or waiting, so a later otvor with the same
// pair gets its handle without a round trip of its own. A pair already queued adds nothing new,
// and false means nothing was queued.
bool KlientSftp::otvor_vopred(const std::string& cesta, uint32_t pflags) {
    std::lock_guard z(zamok_);
    if (!chyba_prudu_.empty()) return false;
    if (vopred_.contains({cesta, pflags})) return true;
    auto telo = telo_otvorenia(cesta, pflags);
    if (!telo) return false;  // the `otvor` that follows says why
    vopred_.emplace(std::make_pair(cesta, pflags), posli_poziadavku(sftp::OPEN, *telo));
    return true;
}

// Queues a RENAME and hands back an object that owns its answer: stav reads it, and destroying the
// object unread abandons it. Returns nullptr when the stream is broken or a path is refused.
std::unique_ptr<OdpovedVopred> KlientSftp::premenuj_vopred(const std::string& stara, const std::string& nova) {
    std::lock_guard z(zamok_);
    if (!chyba_prudu_.empty()) return nullptr;
    auto t_stara = telo_cesty(stara);
    auto t_nova = telo_cesty(nova);
    if (!t_stara || !t_nova) return nullptr;  // the `premenuj` asked instead says why
    const uint32_t id = posli_poziadavku(sftp::RENAME, *t_stara + *t_nova);
    return std::unique_ptr<OdpovedVopred>(new OdpovedVopred(shared_from_this(), id));
}

OdpovedVopred::~OdpovedVopred() {
    // An unread answer is abandoned, so its reply is dropped when it comes.
    if (vzata_) return;
    std::lock_guard z(k_->zamok_);
    k_->opusti(id_);
}

Vysledok<void> OdpovedVopred::stav() {
    std::lock_guard z(k_->zamok_);
    // A second call is refused because the first one consumed the reply.
    if (vzata_) return Chyba{"Bad message: answer already read"};
    vzata_ = true;
    auto r = k_->odpoved_vopred(id_);
    if (!r) return r.chyba_hodnota();
    return k_->ocakavaj_ok(*r);
}

// Settles every queued OPEN for cesta, whatever its flags. It waits for each reply, closes any
// handle that came back without waiting, and returns true if any of these requests may have
// created the file.
bool KlientSftp::zrus_vopred(const std::string& cesta) {
    std::lock_guard z(zamok_);
    bool mozno_vytvorene = false;
    for (auto it = vopred_.begin(); it != vopred_.end();) {
        if (it->first.first != cesta) {
            ++it;
            continue;
        }
        const uint32_t id = it->second;
        // Erased before waiting, so a wait that fails leaves no entry for otvor to reuse.
        it = vopred_.erase(it);
        auto r = cakaj(id);
        if (!r) {
            // No answer: the file may be there (a late handle is closed when it comes).
            mozno_vytvorene = true;
            continue;
        }
        if (auto h = ocakavaj_handle(*r)) {
            mozno_vytvorene = true;
            zavri_handle_bez_cakania(*h);
        }
    }
    return mozno_vytvorene;
}

// A queued OPEN with the same path and flags is used and removed; otherwise an OPEN is sent now
// and waited for. The file object shares ownership of the client, keeping it alive as long as the
// file lives.
Vysledok<std::unique_ptr<SuborSftp>> KlientSftp::otvor(const std::string& cesta, uint32_t pflags) {
    std::lock_guard z(zamok_);
    // A placeholder only: both branches below replace it before it is read.
    Vysledok<Sprava> r = Chyba{""};
    if (auto it = vopred_.find({cesta, pflags}); it != vopred_.end()) {
        const uint32_t id = it->second;
        vopred_.erase(it);
        r = odpoved_vopred(id);
    } else {
        SKUS_DO(const std::string telo, telo_otvorenia(cesta, pflags));
        r = poziadavka(sftp::OPEN, telo);
    }
    if (!r) return r.chyba_hodnota();
    auto h = ocakavaj_handle(*r);
    if (!h) return h.chyba_hodnota();
    return std::unique_ptr<SuborSftp>(new SuborSftp(shared_from_this(), std::move(*h)));
}

// ---------------------------------------------------------------- file objects

SuborSftp::SuborSftp(std::shared_ptr<KlientSftp> klient, std::string handle)
    : k_(std::move(klient)), handle_(std::move(handle)) {
    // The write depth is the largest whole number of write chunks within 1 MiB, but never less
    // than one chunk: chunks of 300000 bytes give 900000, chunks of 2 MiB give 2 MiB.
    size_t z = k_->max_zapis_;
    hlbka_zapisu_ = std::max(z, (size_t(1) << 20) / z * z);
}

SuborSftp::~SuborSftp() {
    // Abandons every outstanding read, size query and write, then closes the handle without
    // waiting unless zavri_po_zapisoch already sent a close.
    std::lock_guard z(k_->zamok_);
    zahod_citania();
    if (id_velkosti_) k_->opusti(*id_velkosti_);
    for (auto& [id, n] : zapisy_) k_->opusti(id);
    if (!zavrety_) k_->zavri_handle_bez_cakania(handle_);
}

void SuborSftp::nastav_hlbku(size_t citania, size_t zapisy_bajtov) {
    // At least one read stays in flight, and the write depth is never below one chunk, so a chunk
    // can always be sent.
    hlbka_citania_ = std::max<size_t>(1, citania);
    hlbka_zapisu_ = std::max(zapisy_bajtov, k_->max_zapis_);
}

void SuborSftp::zahod_citania() {
    // Abandoned rather than awaited: their replies are dropped as they arrive.
    for (auto& c : citania_) k_->opusti(c.id);
    citania_.clear();
    zvysok_.clear();
    zvysok_od_ = 0;
}

void SuborSftp::posun(uint64_t pozicia) {
    std::lock_guard z(k_->zamok_);
    // Seeking to the current position keeps the read-ahead; any other position drops it and clears
    // the end mark.
    if (pozicia == pozicia_) return;
    zahod_citania();
    koniec_ = false;
    pozicia_ = pozicia;
}

Vysledok<size_t> SuborSftp::citaj(uint8_t* buf, size_t max) {
    // Returns up to max bytes from pozicia_, and 0 only at the end of the file. Bytes left from an
    // earlier DATA reply are served first. Otherwise the read-ahead of hlbka_citania_ READs is
    // topped up and its oldest reply taken; a one-time FSTAT goes out ahead of them so a short
    // reply can be told apart from the end.
    std::lock_guard z(k_->zamok_);
    if (zavrety_) return Chyba{"Bad message: file already closed"};
    if (max == 0) return size_t(0);
    for (;;) {
        if (zvysok_od_ < zvysok_.size()) {
            size_t n = std::min(max, zvysok_.size() - zvysok_od_);
            std::memcpy(buf, zvysok_.data() + zvysok_od_, n);
            zvysok_od_ += n;
            pozicia_ += n;
            return n;
        }
        if (koniec_) return size_t(0);
        // With nothing in flight, the read-ahead restarts at the current position, for example
        // after posun.
        if (citania_.empty()) dalsie_citanie_ = pozicia_;
        if (!velkost_pytana_) {
            // Ahead of the reads, so its answer comes before theirs: no round trip of its own.
            velkost_pytana_ = true;
            id_velkosti_ = k_->nove_id();
            ZapisovacSpravy w(sftp::FSTAT);
            w.u32(*id_velkosti_).retazec(handle_);
            k_->posli(w.hotova());
            k_->cakajuce_.insert(*id_velkosti_);
        }
        // Keep the read-ahead full before waiting for its front.
        while (citania_.size() < hlbka_citania_) {
            uint32_t id = k_->nove_id();
            uint32_t dlzka = uint32_t(k_->max_citanie_);
            ZapisovacSpravy w(sftp::READ);
            w.u32(id).retazec(handle_).u64(dalsie_citanie_).u32(dlzka);
            k_->posli(w.hotova());
            k_->cakajuce_.insert(id);
            citania_.push_back({id, dalsie_citanie_, dlzka});
            dalsie_citanie_ += dlzka;
        }
        // The front request is awaited; replies to later ones are filed in odpovede_ as they come.
        Citanie c = citania_.front();
        citania_.pop_front();
        // The data goes straight to the caller when the whole reply fits there.
        auto o = k_->cakaj_citanie(c.id, buf, max >= c.dlzka ? c.dlzka : 0);
        if (!o) {
            zahod_citania();
            return o.chyba_hodnota();
        }
        if (!o->sprava) {
            const size_t n = o->priamo;
            // A short reply is either the end of the file, once the size is reached, or a gap that
            // gets a tail request.
            if (n < c.dlzka && skonci_alebo_dopytaj(c, n)) koniec_ = true;
            pozicia_ += n;
            return n;
        }
        auto r = std::move(o->sprava);
        // Any status ends the read-ahead: EOF marks the end and returns 0, and anything else
        // becomes an error.
        if (r->typ == sftp::STATUS) {
            StavSftp st;
            if (!citaj_stav(*r, st)) {
                zahod_citania();
                return Chyba{"Bad message: malformed status"};
            }
            zahod_citania();
            if (st.kod == sftp::FX_EOF) {
                koniec_ = true;
                return size_t(0);
            }
            return (st.kod == sftp::FX_OK ? Chyba{"Bad message: status OK instead of data"} : chyba_stavu(st));
        }
        if (r->typ != sftp::DATA) {
            zahod_citania();
            return zla_odpoved(*r);
        }
        CitacSpravy cs(r->telo);
        uint32_t id;
        std::string_view data;
        // A reply longer than requested is refused, as is one with trailing bytes.
        if (!cs.u32(id) || !cs.pohlad(data) || cs.zostava() != 0 || data.size() > c.dlzka) {
            zahod_citania();
            return Chyba{"Bad message: malformed data"};
        }
        if (data.empty()) {
            zahod_citania();
            return Chyba{"Bad message: empty data"};
        }
        if (data.size() < c.dlzka && skonci_alebo_dopytaj(c, data.size())) koniec_ = true;
        // The reply itself is kept, its data handed out from behind the id and length.
        zvysok_od_ = size_t(data.data() - r->telo.data());
        zvysok_ = std::move(r->telo);
    }
}

// Decides what a short reply means. It returns true, after dropping the read-ahead, when the reply
// reaches the file size from FSTAT; otherwise it queues a tail request and returns false. Example:
// with size 50000, a read at 32768 that gets 17232 bytes reaches 50000, so the file has ended.
bool SuborSftp::skonci_alebo_dopytaj(const Citanie& c, size_t prislo) {
    if (id_velkosti_) {
        // Normally here already: it was sent before the reads.
        auto r = k_->cakaj(*id_velkosti_);
        id_velkosti_.reset();
        // A server that can't say (a status, or no size) leaves the proof to the tail request.
        if (r)
            if (auto a = k_->ocakavaj_attrs(*r); a) velkost_ = a->velkost;
    }
    // Without a known size, a short reply is never taken as the end; the tail request then settles
    // it with data or EOF.
    if (velkost_ && c.od + prislo == *velkost_) {
        zahod_citania();
        return true;
    }
    dopytaj_chvost(c, prislo);
    return false;
}

void SuborSftp::dopytaj_chvost(const Citanie& c, size_t prislo) {
    // A short reply leaves a gap before the requests already out: ask again for the missing
    // tail only, ahead of them; the read-ahead stays.
    Citanie chvost{k_->nove_id(), c.od + prislo, c.dlzka - uint32_t(prislo)};
    ZapisovacSpravy w(sftp::READ);
    w.u32(chvost.id).retazec(handle_).u64(chvost.od).u32(chvost.dlzka);
    k_->posli(w.hotova());
    k_->cakajuce_.insert(chvost.id);
    citania_.push_front(chvost);
}

Vysledok<void> SuborSftp::cakaj_na_zapis() {
    // v_lete_ drops before the wait, so the count stays right even when the wait fails.
    auto [id, n] = zapisy_.front();
    zapisy_.pop_front();
    v_lete_ -= n;
    auto r = k_->cakaj(id);
    if (!r) return r.chyba_hodnota();
    return k_->ocakavaj_ok(*r);
}

Vysledok<void> SuborSftp::zapis(const uint8_t* data, size_t n) {
    std::lock_guard z(k_->zamok_);
    if (zavrety_) return Chyba{"Bad message: file already closed"};
    // Reads ahead are stale once the file changes under them.
    zahod_citania();
    size_t hotovo = 0;
    while (hotovo < n) {
        // Example: with 32768-byte chunks, 100000 bytes become three WRITEs of 32768 and one of
        // 1696. Before each chunk, the oldest writes are awaited until the chunk fits within
        // hlbka_zapisu_ bytes in flight.
        size_t kus = std::min(n - hotovo, k_->max_zapis_);
        while (!zapisy_.empty() && v_lete_ + kus > hlbka_zapisu_) SKUS(cakaj_na_zapis());
        // Nothing more is queued once the stream is broken.
        if (!k_->chyba_prudu_.empty()) return chyba(k_->chyba_prudu_, DruhChyby::strata_spojenia);
        uint32_t id = k_->nove_id();
        ZapisovacSpravy w(sftp::WRITE);
        w.u32(id).retazec(handle_).u64(pozicia_).u32(uint32_t(kus)).bajty(data + hotovo, kus);
        k_->posli(w.hotova());
        k_->cakajuce_.insert(id);
        zapisy_.emplace_back(id, kus);
        v_lete_ += kus;
        // pozicia_ moves with each queued chunk, so the next zapis continues behind it before any
        // reply has confirmed it.
        pozicia_ += kus;
        hotovo += kus;
    }
    // Out now, so the server works while the caller fetches the next chunk.
    return k_->odosli();
}

Vysledok<void> SuborSftp::dokonci() {
    auto r = zavri_po_zapisoch(false);
    if (!r) return r.chyba_hodnota();
    return {};
}

Vysledok<std::optional<uint64_t>> SuborSftp::dokonci_s_velkostou() { return zavri_po_zapisoch(true); }

// Closes the file after its writes, optionally asking for its size. A second call returns success
// with no size. The first refused write wins over later errors; on success the size is the one
// FSTAT reported, or empty when it gave none.
Vysledok<std::optional<uint64_t>> SuborSftp::zavri_po_zapisoch(bool s_velkostou) {
    std::lock_guard z(k_->zamok_);
    if (zavrety_) return std::optional<uint64_t>{};
    zahod_citania();
    zavrety_ = true;
    // A small file is one write: its answer, the size and the close then cost one round trip
    // together instead of three. The server handles one handle's requests in the order sent,
    // so the FSTAT sees every write (one that did not would only report a shorter file).
    auto posli_s_handle = [&](uint8_t typ) {
        const uint32_t id = k_->nove_id();
        ZapisovacSpravy w(typ);
        w.u32(id).retazec(handle_);
        k_->posli(w.hotova());
        k_->cakajuce_.insert(id);
        return id;
    };
    std::optional<uint32_t> id_velkosti;
    if (s_velkostou) id_velkosti = posli_s_handle(sftp::FSTAT);
    const uint32_t id_zatvorenia = posli_s_handle(sftp::CLOSE);

    // One flush sends the queued writes, the FSTAT and the CLOSE together.
    Vysledok<void> prva = k_->odosli();
    // Writes are awaited oldest first; once the stream breaks, the rest are only abandoned below.
    while (!zapisy_.empty() && k_->chyba_prudu_.empty()) {
        auto r = cakaj_na_zapis();
        if (!r && prva.ok()) prva = r;
    }
    for (auto& [id, n] : zapisy_) k_->opusti(id);
    zapisy_.clear();
    v_lete_ = 0;
    if (!prva.ok()) {
        // A refused write is the answer; the other replies are dropped when they come.
        if (id_velkosti) k_->opusti(*id_velkosti);
        k_->opusti(id_zatvorenia);
        return prva.chyba_hodnota();
    }
    std::optional<uint64_t> velkost;
    if (id_velkosti) {
        // The FSTAT reply is awaited before the close, in the order the two were sent.
        auto r = k_->cakaj(*id_velkosti);
        if (!r) {
            k_->opusti(id_zatvorenia);
            return r.chyba_hodnota();
        }
        // A server without FSTAT answers with a status: the size stays unknown.
        if (auto a = k_->ocakavaj_attrs(*r); a) velkost = a->velkost;
    }
    auto zatvorenie = k_->cakaj(id_zatvorenia);
    if (!zatvorenie) return zatvorenie.chyba_hodnota();
    // A size is returned only if the close itself was acknowledged with OK.
    SKUS(k_->ocakavaj_ok(*zatvorenie));
    return velkost;
}

}  // namespace tarvenida
