#include "http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tarvenida::testhost {

namespace {

constexpr int kNajviacSpojeni = 256;
constexpr int kCakanieNaCitanie = 120;  // seconds an idle connection is kept
std::atomic<int> spojeni{0};

std::string male(std::string_view s) {
    std::string v(s);
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return v;
}

std::string_view orez(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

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
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

bool posli_vsetko(int s, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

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

// One connection: requests one after another until the client closes or asks to.
void obsluz(int s, const Spracovatel& spracovatel) {
    timeval tv{kCakanieNaCitanie, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int jedna = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &jedna, sizeof jedna);
    std::string buf;
    char kus[16384];
    for (;;) {
        size_t koniec;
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
        if (koniec > kNajviacHlavicka) {
            posli_odpoved(s, Odpoved{431, "text/plain; charset=utf-8", "request header too large", {}}, true);
            return;
        }
        auto v = citaj_hlavicku(std::string_view(buf).substr(0, koniec + 2));
        buf.erase(0, koniec + 4);
        if (auto* ch = std::get_if<ChybaHlavicky>(&v)) {
            posli_odpoved(s, Odpoved{ch->status, "text/plain; charset=utf-8", ch->text, {}}, true);
            return;
        }
        Poziadavka p = std::move(std::get<Poziadavka>(v));
        while (buf.size() < p.dlzka_tela) {
            ssize_t n = ::recv(s, kus, sizeof kus, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            buf.append(kus, size_t(n));
        }
        p.telo = buf.substr(0, p.dlzka_tela);
        buf.erase(0, p.dlzka_tela);
        Vybavenie vyb = spracovatel(p);
        if (vyb.prud) {
            vybav_prud(s, *vyb.prud);
            return;
        }
        Odpoved o = vyb.odpoved ? std::move(*vyb.odpoved) : Odpoved{404, "text/plain; charset=utf-8", "not found", {}};
        if (!posli_odpoved(s, o, p.zavriet) || p.zavriet) return;
    }
}

}  // namespace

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

std::variant<Poziadavka, ChybaHlavicky> citaj_hlavicku(std::string_view hlavicka) {
    Poziadavka p;
    size_t koniec = hlavicka.find("\r\n");
    if (koniec == std::string_view::npos) return ChybaHlavicky{400, "malformed request line"};
    std::string_view riadok = hlavicka.substr(0, koniec);
    hlavicka.remove_prefix(koniec + 2);

    size_t m1 = riadok.find(' ');
    size_t m2 = m1 == std::string_view::npos ? m1 : riadok.find(' ', m1 + 1);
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
    if (p.hlavicky.count("transfer-encoding")) return ChybaHlavicky{501, "transfer-encoding not supported"};
    if (auto it = p.hlavicky.find("content-length"); it != p.hlavicky.end()) {
        const std::string& d = it->second;
        if (d.empty() || d.size() > 12 || d.find_first_not_of("0123456789") != std::string::npos)
            return ChybaHlavicky{400, "malformed content-length"};
        p.dlzka_tela = std::stoull(d);
        if (p.dlzka_tela > kNajviacTelo) return ChybaHlavicky{413, "request body too large"};
    }
    if (auto it = p.hlavicky.find("connection"); it != p.hlavicky.end()) {
        std::string c = male(it->second);
        if (c.find("close") != std::string::npos) p.zavriet = true;
        if (c.find("keep-alive") != std::string::npos) p.zavriet = false;
    }
    return p;
}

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
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &dlzka);
    return std::unique_ptr<Server>(new Server(s, ntohs(a.sin_port), std::move(spracovatel)));
}

Server::~Server() { ::close(soket_); }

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
            if (spojeni.load() >= kNajviacSpojeni) {
                posli_odpoved(k, Odpoved{503, "text/plain; charset=utf-8", "too many connections", {}}, true);
                ::close(k);
                continue;
            }
            ++spojeni;
            std::thread([this, k] {
                obsluz(k, spracovatel_);
                ::close(k);
                --spojeni;
            }).detach();
        }
    }).detach();
}

}  // namespace tarvenida::testhost
