// A small HTTP/1.1 server for the test host: loopback only, a thread per connection,
// bounded request sizes, persistent connections, Server-Sent Events streams.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// A stream of events opened by a handler: the server writes what `cakaj` hands it.
class PrudUdalosti {
public:
    virtual ~PrudUdalosti() = default;
    // Blocks until there is something to send (an SSE block) or the time-out passes
    // (nullopt: a keep-alive comment is sent); an empty string ends the stream.
    virtual std::optional<std::string> cakaj(int sekundy) = 0;
};

struct Vybavenie {
    std::optional<Odpoved> odpoved;
    std::shared_ptr<PrudUdalosti> prud;  // set for an event stream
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
