// A small HTTP/1.1 server for the test host: loopback only, a thread per connection,
// bounded request sizes, persistent connections, Server-Sent Events streams and WebSocket
// channels (RFC 6455, the server's side, text messages only).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zaklad/chyba.h"

namespace tarvenida::testhost {

inline constexpr size_t kNajviacHlavicka = 16 * 1024;
inline constexpr size_t kNajviacTelo = 16 * 1024 * 1024;

struct Poziadavka {
    std::string metoda;
    std::string cesta;  // percent-decoded, without the query
    std::map<std::string, std::string> hlavicky;  // names in lower case
    size_t dlzka_tela = 0;
    bool zavriet = false;  // the client asked to close after this request
    std::string telo;
};

// The request line and headers (everything before the blank line). Errors are the
// status line's reason: the caller answers 400 (or 413/501 as the text says).
struct ChybaHlavicky {
    int status;
    std::string text;
};
std::variant<Poziadavka, ChybaHlavicky> citaj_hlavicku(std::string_view hlavicka);

// Percent-decoding of a path; nullopt for a malformed escape or a NUL byte.
std::optional<std::string> dekoduj_cestu(std::string_view cesta);

struct Odpoved {
    int status = 200;
    std::string typ = "application/json";
    std::string telo;
    std::map<std::string, std::string> hlavicky;
};

// Texts handed from any thread to one connection's writer, in the order they were added.
// Adding never blocks: a client that falls `najviac` texts behind is cut off instead.
class RadSprav {
public:
    static constexpr size_t kNajviac = 100000;
    explicit RadSprav(size_t najviac = kNajviac) : najviac_(najviac) {}
    // False once the queue has ended (cut off, closed, or now over its bound).
    bool pridaj(std::string text);
    // The last text: sent after everything before it, then the queue ends. Past the bound too.
    bool posledny(std::string text);
    // Ends the queue at once; what it still holds is dropped.
    void zavri();
    // The next text; nullopt when `sekundy` passed without one; an empty string once the
    // queue has ended.
    std::optional<std::string> cakaj(int sekundy);

    // For a writer that lets adders send themselves: `text` goes out on `s` from the adding
    // thread when nobody is sending, after whatever still waits for the writer and in the same
    // write (a reply then waits for no writer to wake up); otherwise, and for what a full
    // socket leaves, it is queued. Never blocks. The writer takes what waits with
    // `cakaj_na_poslanie` (`pri_tichu` after `sekundy` of quiet; an empty string once the
    // queue has ended and no adder sends any more) and reports it sent with `poslane`.
    bool posli_alebo_pridaj(int s, std::string text);
    std::string cakaj_na_poslanie(int sekundy, const std::string& pri_tichu);
    void poslane();
    // The caller sends on the socket itself until `poslane`; texts added meanwhile queue.
    void zaber();

    // An event for a WebSocket channel, its message not yet framed. It waits up to
    // `kOdstupUdalosti` for the writer, and the events added meanwhile go with it in one
    // message, {"udalosti":[...]} (one alone goes as it is): a transfer's stream of progress
    // events then costs the page one message per interval instead of one per chunk, each
    // event still delivered, in order. Any other text added takes the waiting events ahead of
    // itself at once, so an answer never overtakes an event sent before it.
    bool pridaj_udalost(std::string sprava);
    static constexpr std::chrono::milliseconds kOdstupUdalosti{16};

private:
    // The waiting events as one frame at the back of the queue. Called with `m_` held.
    void udalosti_do_radu();
    // Takes the first waiting text and those behind it while the whole stays within
    // `najviac`: one write's worth. Called with `m_` held and something waiting.
    std::string vyber(size_t najviac);

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::string> rad_;
    size_t najviac_;
    bool posledny_ = false;  // no more adds; the writer ends when rad_ is empty
    bool koniec_ = false;    // ended at once
    bool posiela_ = false;   // a text is on its way to the socket (adder or writer)
    std::vector<std::string> udalosti_;  // events waiting for company, oldest first
    size_t bajty_udalosti_ = 0;
    std::chrono::steady_clock::time_point prva_udalost_;  // when the oldest of them came
};

// A stream of events opened by a handler: the server writes what `cakaj` hands it.
class PrudUdalosti {
public:
    virtual ~PrudUdalosti() = default;
    // Blocks until there is something to send (an SSE block) or the time-out passes
    // (nullopt: a keep-alive comment is sent); an empty string ends the stream.
    virtual std::optional<std::string> cakaj(int sekundy) = 0;
};

// ---------------------------------------------------------------- WebSocket

// The opcodes of RFC 6455.
enum class OpWs : uint8_t { pokracovanie = 0, text = 1, binarne = 2, zatvor = 8, ping = 9, pong = 10 };

// Close codes the server ends a channel with.
inline constexpr uint16_t kWsNormalne = 1000;
inline constexpr uint16_t kWsProtokol = 1002;
inline constexpr uint16_t kWsNepodporovane = 1003;
inline constexpr uint16_t kWsNeplatneData = 1007;
inline constexpr uint16_t kWsPrilisVelke = 1009;

// One client frame, its payload unmasked; `dlzka`: the bytes it took of the input.
struct RamecWs {
    bool fin = false;
    OpWs op = OpWs::text;
    std::string data;
    size_t dlzka = 0;
};
struct NeuplnyRamec {};  // the input ends inside the frame: more bytes are needed
struct ChybaWs {
    uint16_t kod;  // the close code to end the channel with
    std::string text;
};
// The frame at the start of `bajty`. A client's frame must be masked, have no reserved bits,
// a known opcode and its length in the fewest bytes; a control frame is final and at most 125
// bytes. A payload over `najviac` is refused from its header, before it arrives.
std::variant<RamecWs, NeuplnyRamec, ChybaWs> citaj_ramec(std::string_view bajty, size_t najviac = kNajviacTelo);

// A whole message: a text (valid UTF-8, its fragments joined), or a control frame's payload
// (ping, pong, close) as it arrives, also between the fragments of a text.
struct SpravaWs {
    OpWs op;
    std::string data;
};
// A client's messages out of its bytes as they come. After an error nothing more is read.
class CitacWs {
public:
    explicit CitacWs(size_t najviac = kNajviacTelo) : najviac_(najviac) {}
    void pridaj(std::string_view bajty) { buf_.append(bajty); }
    std::variant<SpravaWs, NeuplnyRamec, ChybaWs> dalsia();

private:
    size_t najviac_;
    std::string buf_;
    std::optional<std::string> text_;  // a text message whose last fragment has not come
    std::optional<ChybaWs> chyba_;
};

// A frame as the server sends it (final, unmasked).
std::string ramec_servera(OpWs op, std::string_view data);
// A close frame's payload: the code, and nothing when the code is absent (0).
std::string telo_zatvorenia(uint16_t kod);

// The handshake's Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string prijatie_kluca(std::string_view kluc);
// Whether a request with this Origin may open a channel: none (a client outside any
// browser) or this host's own page on `port`. A browser lets any page open a WebSocket
// anywhere, so the origin is the only thing that keeps other sites off the back end.
bool povoleny_povod(const std::optional<std::string>& povod, uint16_t port);
// The upgrade request checked: the accept key, or the answer that refuses it (400, 403, 426).
std::variant<std::string, Odpoved> over_ziadost_ws(const Poziadavka& p, uint16_t port);

// The sending side of an open channel: texts queued for the connection's writer.
class OdosielacWs {
public:
    OdosielacWs(std::shared_ptr<RadSprav> rad, int soket) : rad_(std::move(rad)), soket_(soket) {}
    // False when the channel has ended or its client fell too far behind (it is then cut off).
    bool posli(std::string_view text) { return rad_->posli_alebo_pridaj(soket_, ramec_servera(OpWs::text, text)); }
    // Left to the connection's writer: the caller never waits for the socket.
    bool pridaj(std::string_view text) { return rad_->pridaj(ramec_servera(OpWs::text, text)); }
    // An event's message: it may share one message with the events that follow it closely
    // (RadSprav::pridaj_udalost).
    bool udalost(std::string text) { return rad_->pridaj_udalost(std::move(text)); }

private:
    std::shared_ptr<RadSprav> rad_;
    int soket_;  // the connection's, open while its writer runs
};

// A WebSocket channel opened by a handler: the server answers the handshake, reads the
// client's messages and hands each text to `sprava`; the connection's one writer sends what
// `odosielac` queues, answers to pings and the closing frame included, in that order.
class KanalWs {
public:
    virtual ~KanalWs() = default;
    // Once the handshake is answered, before the first message.
    virtual void otvoreny(std::shared_ptr<OdosielacWs> odosielac) = 0;
    // On the connection's reader: messages of one client come one after another.
    virtual void sprava(std::string text) = 0;
};

struct Vybavenie {
    std::optional<Odpoved> odpoved;
    std::shared_ptr<PrudUdalosti> prud = nullptr;  // set for an event stream
    std::shared_ptr<KanalWs> kanal = nullptr;      // set for a WebSocket channel
};
using Spracovatel = std::function<Vybavenie(const Poziadavka&)>;

class Server {
public:
    // Listens on 127.0.0.1:port (0 picks a free one).
    static Vysledok<std::unique_ptr<Server>> otvor(uint16_t port, Spracovatel spracovatel);
    ~Server();
    uint16_t port() const { return port_; }
    // Accepts connections on a thread of its own until the process ends.
    void spusti();

private:
    Server(int soket, uint16_t port, Spracovatel s) : soket_(soket), port_(port), spracovatel_(std::move(s)) {}
    int soket_;
    uint16_t port_;
    Spracovatel spracovatel_;
};

}  // namespace tarvenida::testhost
