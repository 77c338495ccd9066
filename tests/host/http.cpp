/*
 * A small HTTP/1.1 server bound to the loopback address. Server::otvor listens, spusti accepts on
 * a detached thread and serves each connection on its own detached thread in obsluz, which reads a
 * header, parses it with citaj_hlavicku, reads a Content-Length body and hands the Poziadavka to
 * the spracovatel. The handler's Vybavenie picks one of three outcomes: an Odpoved on a kept-alive
 * connection, a stream of server-sent events, or an upgrade to a WebSocket channel. On a channel
 * the connection thread reads frames through CitacWs, while a writer thread drains a RadSprav.
 * RadSprav's posiela_ flag makes sure only one thread writes on the socket at a time, whether that
 * is the writer or an adder sending directly.
 */
#include "http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "zaklad/text.h"

namespace tarvenida::testhost {

namespace {

// Compared with spojeni as each connection is accepted. At or over the cap, the client gets a 503
// with Connection: close and the socket is closed.
constexpr int kNajviacSpojeni = 256;
constexpr int kCakanieNaCitanie = 120;  // seconds an idle connection is kept
constexpr int kUdrziavanie = 15;        // seconds of silence before a channel's ping
constexpr size_t kNajviacNaraz = 256 * 1024;  // bytes of waiting frames sent in one write
// Shared by every server in the process. It is raised on the accept thread before a connection's
// thread starts, and lowered by that thread after it closes its socket.
std::atomic<int> spojeni{0};

// Lowercases ASCII letters only, so header names and tokens compare without case whatever the
// locale.
std::string male(std::string_view s) {
    std::string v(s);
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return v;
}

// Trims only spaces and tabs, the whitespace HTTP allows around a header value.
std::string_view orez(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// True for a non-empty run of visible ASCII with no HTTP separator. For example "GET" and
// "content-length" pass, while "GE T", "a/b" and "" fail. Used for methods and header names.
bool je_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    }
    return true;
}

const char* dovod(int status) {
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

// Loops until every byte has gone, retrying after EINTR. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. A zero or failed send returns false, possibly after part of the
// data has been sent.
bool posli_vsetko(int s, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

// Content-Length always comes from the body, so a kept-alive client knows where the next response
// starts. The caller's headers follow the fixed ones, and zavriet adds Connection: close.
bool posli_odpoved(int s, const Odpoved& o, bool zavriet) {
    std::string h = "HTTP/1.1 " + std::to_string(o.status) + " " + dovod(o.status) + "\r\n";
    h += "Content-Type: " + o.typ + "\r\n";
    h += "Content-Length: " + std::to_string(o.telo.size()) + "\r\n";
    h += "Cache-Control: no-store\r\n";
    for (const auto& [k, v] : o.hlavicky) h += k + ": " + v + "\r\n";
    if (zavriet) h += "Connection: close\r\n";
    h += "\r\n";
    return posli_vsetko(s, h) && posli_vsetko(s, o.telo);
}

// Server-sent events: the headers and a comment line open the stream. After that, each block from
// prud is sent as it comes, a ": " comment goes out when cakaj returns nothing, and an empty block
// ends the stream. The connection is never reused after this.
void vybav_prud(int s, PrudUdalosti& prud) {
    if (!posli_vsetko(s, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                         "Connection: close\r\n\r\n: pripojene\n\n"))
        return;
    for (;;) {
        std::optional<std::string> blok = prud.cakaj(15);
        if (blok && blok->empty()) return;
        if (!posli_vsetko(s, blok ? *blok : std::string(": \n\n"))) return;
    }
}

// Whether a comma-separated header value holds `token` (compared without case).
bool ma_token(const std::map<std::string, std::string>& hlavicky, const char* meno, std::string_view token) {
    // The token must already be lowercase, since only the header's parts are lowered; e.g.
    // "keep-alive, Upgrade" holds "upgrade".
    auto it = hlavicky.find(meno);
    if (it == hlavicky.end()) return false;
    std::string_view h = it->second;
    while (!h.empty()) {
        size_t ciarka = h.find(',');
        if (male(orez(h.substr(0, ciarka))) == token) return true;
        if (ciarka == std::string_view::npos) break;
        h.remove_prefix(ciarka + 1);
    }
    return false;
}

// Reads pocet bytes from od as a big-endian unsigned number; the caller makes sure b holds them.
// For example, 0x03 0xE8 gives 1000.
uint64_t citaj_be(std::string_view b, size_t od, size_t pocet) {
    uint64_t v = 0;
    for (size_t i = 0; i < pocet; ++i) v = (v << 8) | static_cast<unsigned char>(b[od + i]);
    return v;
}

// A close frame's payload: nothing, or a code a peer may send and a UTF-8 reason.
std::optional<ChybaWs> chyba_zatvorenia(std::string_view data) {
    if (data.empty()) return std::nullopt;
    if (data.size() == 1) return ChybaWs{kWsProtokol, "close payload of one byte"};
    uint64_t kod = citaj_be(data, 0, 2);
    // Accepted codes are 1000-1003, 1007-1014 and 3000-4999. For example, 1005, 1015, 2000 or 999
    // each give a protocol error.
    bool platny = (kod >= 1000 && kod <= 1003) || (kod >= 1007 && kod <= 1014) || (kod >= 3000 && kod <= 4999);
    if (!platny) return ChybaWs{kWsProtokol, "invalid close code"};
    if (!je_utf8(data.substr(2))) return ChybaWs{kWsNeplatneData, "close reason is not UTF-8"};
    return std::nullopt;
}

// A channel after its handshake: this thread reads, one writer thread sends whatever the
// channel, the pongs and the closing frame queue, so nothing the back end does waits on
// the client.
void vybav_kanal(int s, const Poziadavka& p, KanalWs& kanal, uint16_t port, std::string_view zvysok) {
    // A refused handshake (origin, method, upgrade headers, version or key) is answered with its
    // status, and the connection ends.
    auto over = over_ziadost_ws(p, port);
    if (auto* o = std::get_if<Odpoved>(&over)) {
        posli_odpoved(s, *o, true);
        return;
    }
    // Shared by this reader, the writer thread and the OdosielacWs handed to the channel; each
    // keeps its own reference.
    auto rad = std::make_shared<RadSprav>();
    // The handshake's answer goes out first: until then every text is queued.
    rad->zaber();
    // Subscribed before the client learns it is open: nothing sent from then on is missed.
    kanal.otvoreny(std::make_shared<OdosielacWs>(rad, s));
    if (!posli_vsetko(s, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                             std::get<std::string>(over) + "\r\n\r\n")) {
        rad->zavri();
        return;
    }
    // Releases the hold taken by zaber: texts the channel queued while the 101 was being sent may
    // now go out after it.
    rad->poslane();
    // A send blocked for more than 120 seconds fails, so a client that stops reading ends the
    // writer instead of stalling it forever.
    timeval tv{kCakanieNaCitanie, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Each wait returns either a batch to send, the ping after kUdrziavanie seconds of quiet, or
    // an empty string once the queue is closed or its last frame has gone. Every non-empty return
    // leaves posiela_ set until poslane, which keeps direct adders off the socket meanwhile.
    std::thread pisar([s, rad, ping = ramec_servera(OpWs::ping, "")] {
        for (;;) {
            std::string r = rad->cakaj_na_poslanie(kUdrziavanie, ping);
            if (r.empty()) break;
            const bool poslane = posli_vsetko(s, r);
            rad->poslane();
            if (!poslane) {
                rad->zavri();
                // Returns once no adder sends on the socket any more.
                (void)rad->cakaj_na_poslanie(0, ping);
                break;
            }
        }
        ::shutdown(s, SHUT_RDWR);  // wakes the reader
    });
    CitacWs citac;
    // Bytes that arrived after the upgrade request's header and body already belong to the
    // WebSocket stream.
    citac.pridaj(zvysok);
    char kus[16384];
    for (bool citaj = true; citaj;) {
        auto v = citac.dalsia();
        if (auto* sp = std::get_if<SpravaWs>(&v)) {
            if (sp->op == OpWs::text) {
                kanal.sprava(std::move(sp->data));
            } else if (sp->op == OpWs::ping) {
                // A pong goes through the queue like any frame. A refused add (closed, last frame
                // queued, or queue full) stops reading.
                citaj = rad->pridaj(ramec_servera(OpWs::pong, sp->data));
            } else if (sp->op == OpWs::zatvor) {
                // The client's code echoed, as the closing handshake asks.
                rad->posledny(ramec_servera(OpWs::zatvor, std::string_view(sp->data).substr(0, 2)));
                citaj = false;
            }
            continue;
        }
        if (auto* ch = std::get_if<ChybaWs>(&v)) {
            // A protocol error gets a close frame carrying its code, and reading stops. posledny
            // makes it the final frame the writer sends.
            rad->posledny(ramec_servera(OpWs::zatvor, telo_zatvorenia(ch->kod)));
            break;
        }
        // The socket is read only when the buffer holds no whole frame.
        ssize_t n = ::recv(s, kus, sizeof kus, 0);
        if (n < 0 && errno == EINTR) continue;
        // Covers end of stream, a read error, a read that timed out under the 120-second receive
        // timeout set in obsluz, and the writer's shutdown. Closing the queue also ends the
        // writer.
        if (n <= 0) {
            rad->zavri();
            break;
        }
        citac.pridaj(std::string_view(kus, size_t(n)));
    }
    // Joined before returning, so the caller closes the socket only after the writer is done with
    // it.
    pisar.join();
}

// One connection: requests one after another until the client closes or asks to.
void obsluz(int s, uint16_t port, const Spracovatel& spracovatel) {
    // A recv waiting 120 seconds fails, which ends an idle connection.
    timeval tv{kCakanieNaCitanie, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int jedna = 1;
    // Small responses and frames go out at once rather than being held back to merge with later
    // writes.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &jedna, sizeof jedna);
    std::string buf;
    char kus[16384];
    for (;;) {
        size_t koniec;
        // Reads until the blank line that ends the header. More than kNajviacHlavicka bytes
        // without one is refused with 431.
        while ((koniec = buf.find("\r\n\r\n")) == std::string::npos) {
            if (buf.size() > kNajviacHlavicka) {
                Odpoved o{431, "text/plain; charset=utf-8", "request header too large", {}};
                posli_odpoved(s, o, true);
                return;
            }
            ssize_t n = ::recv(s, kus, sizeof kus, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            buf.append(kus, size_t(n));
        }
        // A long header and its terminator can arrive in one read, so the length of the header
        // actually found is checked as well.
        if (koniec > kNajviacHlavicka) {
            posli_odpoved(s, Odpoved{431, "text/plain; charset=utf-8", "request header too large", {}}, true);
            return;
        }
        // The head is passed with its last CRLF, so every line, the last one too, ends in CRLF as
        // citaj_hlavicku expects. The blank line is dropped from buf.
        auto v = citaj_hlavicku(std::string_view(buf).substr(0, koniec + 2));
        buf.erase(0, koniec + 4);
        if (auto* ch = std::get_if<ChybaHlavicky>(&v)) {
            posli_odpoved(s, Odpoved{ch->status, "text/plain; charset=utf-8", ch->text, {}}, true);
            return;
        }
        Poziadavka p = std::move(std::get<Poziadavka>(v));
        // buf may already hold the body and the start of a pipelined request. Only dlzka_tela
        // bytes are taken, and the rest stays in buf for the next loop.
        while (buf.size() < p.dlzka_tela) {
            ssize_t n = ::recv(s, kus, sizeof kus, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            buf.append(kus, size_t(n));
        }
        p.telo = buf.substr(0, p.dlzka_tela);
        buf.erase(0, p.dlzka_tela);
        // A channel or an event stream takes over the connection for good. Otherwise the response,
        // or a 404 when there is none, is sent, and the loop reads the next request unless this
        // one asked to close.
        Vybavenie vyb = spracovatel(p);
        if (vyb.kanal) {
            vybav_kanal(s, p, *vyb.kanal, port, buf);
            return;
        }
        if (vyb.prud) {
            vybav_prud(s, *vyb.prud);
            return;
        }
        Odpoved o = vyb.odpoved ? std::move(*vyb.odpoved) : Odpoved{404, "text/plain; charset=utf-8", "not found", {}};
        if (!posli_odpoved(s, o, p.zavriet) || p.zavriet) return;
    }
}

}  // namespace

// Refused once the queue is closed or its last frame is queued. Reaching najviac_ entries counts
// the client as too slow: the queue is closed and emptied, which ends the writer and the
// connection. Pending events are framed first, so this text follows them in order.
bool RadSprav::pridaj(std::string text) {
    std::lock_guard z(m_);
    if (koniec_ || posledny_) return false;
    udalosti_do_radu();
    if (rad_.size() >= najviac_) {
        koniec_ = true;
        rad_.clear();
        cv_.notify_all();
        return false;
    }
    rad_.push_back(std::move(text));
    cv_.notify_all();
    return true;
}

// Queues the closing frame after any pending events, with no size limit. From then on every add is
// refused, and the writer stops once the queue has drained.
bool RadSprav::posledny(std::string text) {
    std::lock_guard z(m_);
    if (koniec_ || posledny_) return false;
    udalosti_do_radu();
    rad_.push_back(std::move(text));
    posledny_ = true;
    cv_.notify_all();
    return true;
}

// Drops everything that is waiting and wakes every waiter. The writer then ends once no adder is
// sending.
void RadSprav::zavri() {
    std::lock_guard z(m_);
    koniec_ = true;
    rad_.clear();
    udalosti_.clear();
    cv_.notify_all();
}

// Returns nullopt when nothing arrives in time, an empty string when the queue is closed or
// finished with nothing left, and otherwise the oldest text.
std::optional<std::string> RadSprav::cakaj(int sekundy) {
    std::unique_lock z(m_);
    if (!cv_.wait_for(z, std::chrono::seconds(sekundy), [&] { return koniec_ || posledny_ || !rad_.empty(); }))
        return std::nullopt;
    if (koniec_ || rad_.empty()) return std::string();
    std::string t = std::move(rad_.front());
    rad_.pop_front();
    return t;
}

// Sends from the caller's thread when no one is writing, so a message need not wait for the writer
// to wake. It queues instead while another thread holds posiela_, or when queued bytes plus this
// text would pass kNajviacNaraz; with nothing queued, a text of any size goes straight out.
// Returns false only when the queue is closed or the send failed.
bool RadSprav::posli_alebo_pridaj(int s, std::string text) {
    std::unique_lock z(m_);
    if (koniec_ || posledny_) return false;
    udalosti_do_radu();
    size_t caka = 0;
    for (const auto& t : rad_) caka += t.size();
    if (posiela_ || (caka > 0 && caka + text.size() > kNajviacNaraz)) {
        z.unlock();
        return pridaj(std::move(text));
    }
    // What waits for the writer goes first, in the same write: nothing waits for it to wake.
    // All of it fits the bound (checked above).
    if (!rad_.empty()) text = vyber(kNajviacNaraz) + text;
    // Held while the lock is released for the send, so the writer and other adders leave the
    // socket alone.
    posiela_ = true;
    z.unlock();
    size_t hotovo = 0;
    bool zlyhalo = false;
    while (hotovo < text.size()) {
        ssize_t n = ::send(s, text.data() + hotovo, text.size() - hotovo, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            hotovo += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // MSG_DONTWAIT: a full socket buffer only stops the loop, and the unsent tail goes back to
        // the queue for the writer. Any other error closes the queue.
        zlyhalo = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }
    z.lock();
    posiela_ = false;
    if (zlyhalo) {
        koniec_ = true;
        rad_.clear();
    } else if (hotovo < text.size()) {
        // Ahead of anything queued meanwhile: it was added after this text.
        rad_.push_front(text.substr(hotovo));
    }
    cv_.notify_all();
    return !zlyhalo;
}

// The writer's wait. It returns the next batch of up to kNajviacNaraz bytes, pri_tichu after
// sekundy of quiet, or an empty string once the queue is closed or its last frame has gone. The
// first two set posiela_, so the caller must call poslane after sending. With sekundy 0 on a
// closed queue, it only waits for an adder's send to finish.
std::string RadSprav::cakaj_na_poslanie(int sekundy, const std::string& pri_tichu) {
    using Hodiny = std::chrono::steady_clock;
    std::unique_lock z(m_);
    auto ticho_do = Hodiny::now() + std::chrono::seconds(sekundy);
    for (;;) {
        if (koniec_) break;
        if (!posiela_) {
            // Events go once the oldest has waited its interval, or at once at the end.
            if (!udalosti_.empty() && (posledny_ || Hodiny::now() >= prva_udalost_ + kOdstupUdalosti))
                udalosti_do_radu();
            if (!rad_.empty()) {
                posiela_ = true;
                // What waits goes out in one write: a burst of frames costs one system call.
                return vyber(kNajviacNaraz);
            }
            if (posledny_) break;
        }
        auto do_ = ticho_do;
        if (!udalosti_.empty()) do_ = std::min(do_, prva_udalost_ + kOdstupUdalosti);
        // A wake-up, or the events' deadline coming before the quiet deadline, loops back to the
        // top, where due events are framed. Only reaching the quiet deadline falls through.
        if (cv_.wait_until(z, do_) == std::cv_status::no_timeout || Hodiny::now() < ticho_do) continue;
        if (posiela_) {
            // Not quiet: an adder is sending.
            ticho_do = Hodiny::now() + std::chrono::seconds(sekundy);
            continue;
        }
        // The ping goes only when nothing at all is waiting, held events included.
        if (udalosti_.empty() && rad_.empty() && !posledny_) {
            posiela_ = true;
            return pri_tichu;
        }
    }
    // Nobody sends on the socket once the writer is gone, so it may be closed then.
    cv_.wait(z, [&] { return !posiela_; });
    return std::string();
}

// Events are held and sent together. The first one starts a kOdstupUdalosti interval, and when it
// ends, or when the last frame is queued, all held events become one frame. The limit counts held
// events and queued frames together; reaching it closes the queue, as in pridaj.
bool RadSprav::pridaj_udalost(std::string sprava) {
    std::lock_guard z(m_);
    if (koniec_ || posledny_) return false;
    if (rad_.size() + udalosti_.size() >= najviac_) {
        koniec_ = true;
        rad_.clear();
        udalosti_.clear();
        cv_.notify_all();
        return false;
    }
    if (udalosti_.empty()) prva_udalost_ = std::chrono::steady_clock::now();
    bajty_udalosti_ += sprava.size();
    udalosti_.push_back(std::move(sprava));
    // The writer learns of the first event (its wait now ends with the interval) and of a
    // full write's worth; the ones between need no wake-up.
    if (bajty_udalosti_ >= kNajviacNaraz) {
        udalosti_do_radu();
        cv_.notify_all();
    } else if (udalosti_.size() == 1) {
        cv_.notify_all();
    }
    return true;
}

// The caller holds m_. A single event goes out as its own text frame. Several are joined as
// {"udalosti":[...]} with each text inserted as is, so each must already be a JSON value. For
// example, {"a":1} and {"b":2} become {"udalosti":[{"a":1},{"b":2}]}.
void RadSprav::udalosti_do_radu() {
    if (udalosti_.empty()) return;
    std::string sprava;
    if (udalosti_.size() == 1) {
        sprava = std::move(udalosti_.front());
    } else {
        sprava.reserve(bajty_udalosti_ + udalosti_.size() + 16);
        sprava = "{\"udalosti\":[";
        for (size_t i = 0; i < udalosti_.size(); ++i) {
            if (i) sprava += ',';
            sprava += udalosti_[i];
        }
        sprava += "]}";
    }
    udalosti_.clear();
    bajty_udalosti_ = 0;
    rad_.push_back(ramec_servera(OpWs::text, sprava));
}

// The caller holds m_, and rad_ is not empty. The front text is taken whole even if it is larger
// than najviac, and following texts are appended while the total stays within najviac. For
// example, with najviac 10 and texts of 4, 5 and 3 bytes, it returns the first two, 9 bytes.
std::string RadSprav::vyber(size_t najviac) {
    std::string t = std::move(rad_.front());
    rad_.pop_front();
    while (!rad_.empty() && t.size() + rad_.front().size() <= najviac) {
        t += rad_.front();
        rad_.pop_front();
    }
    return t;
}

// Marks the socket as in use, so neither the writer nor a direct adder sends until poslane.
void RadSprav::zaber() {
    std::lock_guard z(m_);
    posiela_ = true;
}

// Ends a send and wakes the writer, along with anyone waiting for the socket to be free.
void RadSprav::poslane() {
    std::lock_guard z(m_);
    posiela_ = false;
    cv_.notify_all();
}

// Parses one client frame at the start of b without consuming it. NeuplnyRamec means more bytes
// are needed. It checks that reserved bits are clear, that the opcode is known (0-2 for data, 8-10
// for control), that the frame is masked, that control frames are final and at most 125 bytes, and
// that extended lengths use their shortest form. r.dlzka is the frame's total size, for the caller
// to drop.
std::variant<RamecWs, NeuplnyRamec, ChybaWs> citaj_ramec(std::string_view b, size_t najviac) {
    if (b.size() < 2) return NeuplnyRamec{};
    const auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
    if (b0 & 0x70) return ChybaWs{kWsProtokol, "reserved bits set"};
    const unsigned op = b0 & 0x0f;
    if (op > 2 && (op < 8 || op > 10)) return ChybaWs{kWsProtokol, "unknown opcode"};
    const bool fin = b0 & 0x80;
    if (!(b1 & 0x80)) return ChybaWs{kWsProtokol, "unmasked client frame"};
    uint64_t dlzka = b1 & 0x7f;
    if (op >= 8 && (!fin || dlzka > 125)) return ChybaWs{kWsProtokol, "fragmented or long control frame"};
    size_t hlavicka = 2;
    if (dlzka == 126) {
        if (b.size() < 4) return NeuplnyRamec{};
        dlzka = citaj_be(b, 2, 2);
        hlavicka = 4;
        // For example, 126 followed by 0x00 0x7D encodes 125, which fits the 7-bit field, so it is
        // refused.
        if (dlzka < 126) return ChybaWs{kWsProtokol, "length not in its shortest form"};
    } else if (dlzka == 127) {
        if (b.size() < 10) return NeuplnyRamec{};
        dlzka = citaj_be(b, 2, 8);
        hlavicka = 10;
        if (dlzka >> 63) return ChybaWs{kWsProtokol, "length with its top bit set"};
        if (dlzka <= 0xffff) return ChybaWs{kWsProtokol, "length not in its shortest form"};
    }
    // Checked before waiting for the payload, so an oversized frame is refused from its header
    // alone.
    if (dlzka > najviac) return ChybaWs{kWsPrilisVelke, "frame too large"};
    const size_t maska = hlavicka;
    hlavicka += 4;
    // Written as a subtraction so that a huge dlzka cannot overflow hlavicka + dlzka.
    if (b.size() < hlavicka || b.size() - hlavicka < dlzka) return NeuplnyRamec{};
    RamecWs r;
    r.fin = fin;
    r.op = static_cast<OpWs>(op);
    r.data.assign(b.substr(hlavicka, size_t(dlzka)));
    // Unmasks the payload: byte i is XORed with byte i mod 4 of the four-byte key that precedes
    // it.
    for (size_t i = 0; i < r.data.size(); ++i) r.data[i] = char(r.data[i] ^ b[maska + i % 4]);
    r.dlzka = hlavicka + size_t(dlzka);
    return r;
}

// Returns the next whole text message or control frame, NeuplnyRamec when buf_ lacks a whole
// frame, or an error. An error sticks: every later call returns the same one. Text fragments
// collect in text_ until a final frame. Control frames may arrive between fragments and are
// returned at once.
std::variant<SpravaWs, NeuplnyRamec, ChybaWs> CitacWs::dalsia() {
    auto zlyhaj = [&](uint16_t kod, const char* text) {
        chyba_ = ChybaWs{kod, text};
        return *chyba_;
    };
    for (;;) {
        if (chyba_) return *chyba_;
        auto v = citaj_ramec(buf_, najviac_);
        if (std::holds_alternative<NeuplnyRamec>(v)) return NeuplnyRamec{};
        if (auto* ch = std::get_if<ChybaWs>(&v)) return zlyhaj(ch->kod, ch->text.c_str());
        RamecWs r = std::move(std::get<RamecWs>(v));
        buf_.erase(0, r.dlzka);
        switch (r.op) {
        case OpWs::zatvor:
            if (auto ch = chyba_zatvorenia(r.data)) return zlyhaj(ch->kod, ch->text.c_str());
            return SpravaWs{r.op, std::move(r.data)};
        case OpWs::ping:
        case OpWs::pong: return SpravaWs{r.op, std::move(r.data)};
        case OpWs::binarne: return zlyhaj(kWsNepodporovane, "binary messages are not accepted");
        case OpWs::text:
            if (text_) return zlyhaj(kWsProtokol, "a new message inside a fragmented one");
            text_ = std::move(r.data);
            break;
        case OpWs::pokracovanie:
            if (!text_) return zlyhaj(kWsProtokol, "a continuation without a message");
            // Written as a subtraction from najviac_ so the sum cannot overflow. text_ never
            // exceeds najviac_, since its first fragment already passed citaj_ramec's limit.
            if (r.data.size() > najviac_ - text_->size()) return zlyhaj(kWsPrilisVelke, "message too large");
            text_->append(r.data);
            break;
        }
        if (!r.fin) continue;
        std::string text = std::move(*text_);
        text_.reset();
        // UTF-8 is checked on the whole message, because one character may be split across
        // fragments.
        if (!je_utf8(text)) return zlyhaj(kWsNeplatneData, "text is not UTF-8");
        return SpravaWs{OpWs::text, std::move(text)};
    }
}

// Server frames are final and unmasked. A length under 126 goes in the second byte, one up to
// 65535 as 126 plus two big-endian bytes, and anything longer as 127 plus eight. For example, a
// 300-byte payload gives 0x7E 0x01 0x2C.
std::string ramec_servera(OpWs op, std::string_view data) {
    std::string r;
    r.reserve(data.size() + 10);
    r += char(0x80 | static_cast<unsigned>(op));
    const uint64_t n = data.size();
    const size_t bajtov = n < 126 ? 0 : n <= 0xffff ? 2 : 8;
    r += char(n < 126 ? n : bajtov == 2 ? 126 : 127);
    for (size_t i = bajtov; i > 0; --i) r += char((n >> (8 * (i - 1))) & 0xff);
    r += data;
    return r;
}

// Code 0 stands for no code and gives an empty close payload. Any other code is sent as its two
// big-endian bytes.
std::string telo_zatvorenia(uint16_t kod) {
    if (kod == 0) return {};
    return {char(kod >> 8), char(kod & 0xff)};
}

// The Sec-WebSocket-Accept value: base64 of the SHA-1 of the client's key followed by the
// WebSocket standard's fixed GUID.
std::string prijatie_kluca(std::string_view kluc) {
    std::string vstup = std::string(kluc) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char hash[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(vstup.data()), vstup.size(), hash);
    // Room for the 28 base64 characters of a 20-byte hash plus the terminator EVP_EncodeBlock
    // writes; the string is then cut to the returned count.
    std::string b64(4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), hash, SHA_DIGEST_LENGTH);
    b64.resize(size_t(n));
    return b64;
}

bool povoleny_povod(const std::optional<std::string>& povod, uint16_t port) {
    if (!povod) return true;
    const std::string p = std::to_string(port);
    return *povod == "http://127.0.0.1:" + p || *povod == "http://localhost:" + p;
}

std::variant<std::string, Odpoved> over_ziadost_ws(const Poziadavka& p, uint16_t port) {
    auto odmietni = [](int status, const char* text) { return Odpoved{status, "text/plain; charset=utf-8", text, {}}; };
    std::optional<std::string> povod;
    if (auto it = p.hlavicky.find("origin"); it != p.hlavicky.end()) povod = it->second;
    if (!povoleny_povod(povod, port)) return odmietni(403, "origin not allowed");
    if (p.metoda != "GET") return odmietni(405, "method not allowed");
    if (!ma_token(p.hlavicky, "upgrade", "websocket") || !ma_token(p.hlavicky, "connection", "upgrade"))
        return odmietni(400, "not a websocket upgrade");
    auto verzia = p.hlavicky.find("sec-websocket-version");
    if (verzia == p.hlavicky.end() || verzia->second != "13") {
        Odpoved o = odmietni(426, "websocket version 13 only");
        o.hlavicky["Sec-WebSocket-Version"] = "13";
        return o;
    }
    // The key: 16 bytes in base64.
    auto kluc = p.hlavicky.find("sec-websocket-key");
    unsigned char bajty[18];
    // EVP_DecodeBlock returns 18 for any 24 valid characters, padding included. The "==" check is
    // what pins the key to 16 bytes.
    if (kluc == p.hlavicky.end() || kluc->second.size() != 24 || kluc->second.compare(22, 2, "==") != 0 ||
        EVP_DecodeBlock(bajty, reinterpret_cast<const unsigned char*>(kluc->second.data()), 24) != 18)
        return odmietni(400, "malformed websocket key");
    return prijatie_kluca(kluc->second);
}

// Percent-decodes a path. A truncated or non-hex escape, or a NUL (literal or decoded), refuses
// it. For example, "/a%20b" gives "/a b", while "/a%2" and "/%00" give nullopt.
std::optional<std::string> dekoduj_cestu(std::string_view cesta) {
    std::string v;
    for (size_t i = 0; i < cesta.size(); ++i) {
        char c = cesta[i];
        if (c == '%') {
            if (i + 2 >= cesta.size()) return std::nullopt;
            auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            int a = hex(cesta[i + 1]), b = hex(cesta[i + 2]);
            if (a < 0 || b < 0) return std::nullopt;
            c = char(a * 16 + b);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        v += c;
    }
    return v;
}

// Parses a request head in which every line ends in CRLF. Header names are lowercased, and a
// repeated header keeps its last value, except Content-Length, whose repeats must match. The query
// and fragment are cut from the target before decoding, so p.cesta holds only the path.
std::variant<Poziadavka, ChybaHlavicky> citaj_hlavicku(std::string_view hlavicka) {
    Poziadavka p;
    size_t koniec = hlavicka.find("\r\n");
    if (koniec == std::string_view::npos) return ChybaHlavicky{400, "malformed request line"};
    std::string_view riadok = hlavicka.substr(0, koniec);
    hlavicka.remove_prefix(koniec + 2);

    size_t m1 = riadok.find(' ');
    size_t m2 = m1 == std::string_view::npos ? m1 : riadok.find(' ', m1 + 1);
    // The request line must have exactly two spaces, so an empty or space-containing part is
    // refused.
    if (m2 == std::string_view::npos || riadok.find(' ', m2 + 1) != std::string_view::npos)
        return ChybaHlavicky{400, "malformed request line"};
    std::string_view metoda = riadok.substr(0, m1);
    std::string_view ciel = riadok.substr(m1 + 1, m2 - m1 - 1);
    std::string_view verzia = riadok.substr(m2 + 1);
    if (!je_token(metoda)) return ChybaHlavicky{400, "malformed method"};
    if (verzia != "HTTP/1.1" && verzia != "HTTP/1.0") return ChybaHlavicky{400, "unsupported HTTP version"};
    if (ciel.empty() || ciel.front() != '/') return ChybaHlavicky{400, "malformed target"};
    ciel = ciel.substr(0, std::min(ciel.find('?'), ciel.find('#')));
    auto cesta = dekoduj_cestu(ciel);
    if (!cesta) return ChybaHlavicky{400, "malformed target"};
    p.metoda = metoda;
    p.cesta = std::move(*cesta);
    // HTTP/1.0 closes by default; a Connection header below may change that.
    p.zavriet = verzia == "HTTP/1.0";

    while (!hlavicka.empty()) {
        koniec = hlavicka.find("\r\n");
        if (koniec == std::string_view::npos) return ChybaHlavicky{400, "malformed header"};
        std::string_view h = hlavicka.substr(0, koniec);
        hlavicka.remove_prefix(koniec + 2);
        size_t d = h.find(':');
        if (d == std::string_view::npos || !je_token(h.substr(0, d))) return ChybaHlavicky{400, "malformed header"};
        std::string meno = male(h.substr(0, d));
        std::string_view hodnota = orez(h.substr(d + 1));
        for (char c : hodnota)
            if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127)
                return ChybaHlavicky{400, "malformed header"};
        if (meno == "content-length" && p.hlavicky.count(meno) && p.hlavicky[meno] != hodnota)
            return ChybaHlavicky{400, "conflicting content-length"};
        p.hlavicky[meno] = std::string(hodnota);
    }
    // Bodies are read only by Content-Length, so any Transfer-Encoding is refused rather than
    // misreading where the body ends.
    if (p.hlavicky.count("transfer-encoding")) return ChybaHlavicky{501, "transfer-encoding not supported"};
    if (auto it = p.hlavicky.find("content-length"); it != p.hlavicky.end()) {
        const std::string& d = it->second;
        // At most 12 digits keeps stoull well clear of overflow; kNajviacTelo then bounds the
        // value.
        if (d.empty() || d.size() > 12 || d.find_first_not_of("0123456789") != std::string::npos)
            return ChybaHlavicky{400, "malformed content-length"};
        p.dlzka_tela = std::stoull(d);
        if (p.dlzka_tela > kNajviacTelo) return ChybaHlavicky{413, "request body too large"};
    }
    if (auto it = p.hlavicky.find("connection"); it != p.hlavicky.end()) {
        std::string c = male(it->second);
        // Substring matches; when both words appear, keep-alive wins because it is checked last.
        if (c.find("close") != std::string::npos) p.zavriet = true;
        if (c.find("keep-alive") != std::string::npos) p.zavriet = false;
    }
    return p;
}

// Binds only to 127.0.0.1. Port 0 lets the system pick one.
Vysledok<std::unique_ptr<Server>> Server::otvor(uint16_t port, Spracovatel spracovatel) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return Chyba{os_chyba()};
    int jedna = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &jedna, sizeof jedna);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0) {
        std::string e = os_chyba();
        ::close(s);
        return Chyba{e};
    }
    socklen_t dlzka = sizeof a;
    // Reads back the port actually bound, which origins are later checked against.
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &dlzka);
    return std::unique_ptr<Server>(new Server(s, ntohs(a.sin_port), std::move(spracovatel)));
}

Server::~Server() { ::close(soket_); }

// Accepts on a detached thread. EINTR and aborted connections are retried, running out of
// descriptors waits 50 ms and retries, and any other error ends the loop. Each connection gets its
// own detached thread, which serves it, closes it and releases its count.
void Server::spusti() {
    std::thread([this] {
        for (;;) {
            int k = ::accept4(soket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (k < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                    if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                return;
            }
            // Over the cap, the 503 is written on the accepting thread before the socket is
            // closed.
            if (spojeni.load() >= kNajviacSpojeni) {
                posli_odpoved(k, Odpoved{503, "text/plain; charset=utf-8", "too many connections", {}}, true);
                ::close(k);
                continue;
            }
            ++spojeni;
            std::thread([this, k] {
                obsluz(k, port_, spracovatel_);
                ::close(k);
                --spojeni;
            }).detach();
        }
    }).detach();
}

}  // namespace tarvenida::testhost
