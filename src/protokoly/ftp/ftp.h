// FTP and FTPS sessions: our own client over POSIX sockets and OpenSSL.
//
// Every operation is one blocking exchange on the control connection (a transfer is two: its
// start and its completion); a request that changes nothing by itself (RNFR, PASV) may go out
// right behind another and have its reply read by the exchange that wants it
// (`vymena_a_vopred`); the same request for many paths (a folder's DELE) goes in groups whose
// replies are read in order (`vymeny_v_rade`). The caller holds the connection's lock for the whole remote
// operation; the session additionally takes its own lock for each control exchange, so a
// keep-alive probe can never interleave with a half-finished exchange.
//
// Error texts are the client's own fixed texts ("Connection error: {}", "Invalid response:
// [{}] {}", ...), because the lost-connection rule recognises a dropped session by them.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/polozka.h"
#include "protokoly/tcp.h"

namespace tarvenida {

// One reply: its code and the text as received (every line, code and line ends included),
// decoded as UTF-8 with invalid bytes replaced.
struct FtpOdpoved {
    int kod = 0;
    std::string text;
};

// The client's own error texts, in one place.
std::string chyba_spojenia_ftp(const std::string& systemova);   // "Connection error: {}"
std::string chyba_odpovede_ftp(const FtpOdpoved& odpoved);      // "Invalid response: [{}] {}"
std::string chyba_zabezpecenia_ftp(const std::string& tls);     // "Secure error: {}"
// The same texts as error values with their kind: a control or data stream that failed is a
// lost connection; a reply the step does not accept keeps its code in `kod` and is a lost
// connection for 421 (and 426, the transfer's data connection broke), the server's refusal
// for any other 4xx or 5xx, and `ina` otherwise.
Chyba strata_spojenia_ftp(const std::string& systemova);
Chyba odmietnutie_ftp(const FtpOdpoved& odpoved);
extern const char* const FTP_ZLA_SYNTAX;        // "Response contains an invalid syntax"
extern const char* const FTP_DATA_UZ_OTVORENE;  // "Data connection is already open"
extern const char* const FTP_CR_LF;             // "FTP command must not contain CR or LF"

// Limits; tests shorten them, the program keeps the defaults.
struct FtpLimity {
    std::chrono::milliseconds pripojenie{20'000};   // TCP connect, control and data
    std::chrono::milliseconds citanie_zapis{60'000}; // every read and write, control and data
    std::chrono::milliseconds celkom{25'000};        // the whole connect: TCP, greeting, TLS, login
    std::chrono::milliseconds zoznam{120'000};       // the whole of a listing's data
};

class FtpSedenie;

// An open data connection of a running transfer (RETR, STOR, APPE, LIST). Read or write it to
// the end, then call `dokonci` (also after a failure, so the control connection stays in
// step). Dropped without `dokonci`, the session keeps its data-connection-open flag and
// every later transfer on it fails with "Data connection is already open".
// It refers to its session, which must outlive it.
class FtpData {
public:
    FtpData(FtpData&&) noexcept;
    FtpData& operator=(FtpData&&) noexcept;
    ~FtpData();

    // Waits for data, then returns at most `n` bytes: all that has arrived by then; 0 at the
    // end of the data. A failure is the system's (or the TLS layer's) text alone: callers
    // add their own prefix.
    Vysledok<size_t> citaj(char* buf, size_t n);
    // Writes all `n` bytes; a failure is the system's (or the TLS layer's) text alone.
    Vysledok<void> zapis(const char* buf, size_t n);
    // Sends up to `n` bytes of the local file `fd` from its position straight from the
    // kernel's cache to the data socket, moving the position on: the bytes sent, 0 at the
    // file's end. Nullopt, with nothing sent, where that way is closed (TLS, or a file the
    // kernel will not send from): the caller reads and writes instead, and meets any fault of
    // the file itself there. A failure is the system's text alone.
    std::optional<Vysledok<size_t>> zapis_zo_suboru(int fd, size_t n);
    // Closes the data connection, clears the session's flag and reads the closing reply
    // (226 or 250). A failure is the client's error text.
    Vysledok<void> dokonci();
    // The same, giving the closing reply back (a listing reads in it what the server left out).
    Vysledok<FtpOdpoved> dokonci_s_odpovedou();

private:
    friend class FtpSedenie;
    struct Vnutro;
    explicit FtpData(std::unique_ptr<Vnutro> v);
    std::unique_ptr<Vnutro> v_;
};

// A logged-in control connection. Not copyable; closes its sockets when destroyed (without
// "QUIT": use `zavri_ftp` for an orderly close).
class FtpSedenie {
public:
    ~FtpSedenie();
    FtpSedenie(const FtpSedenie&) = delete;
    FtpSedenie& operator=(const FtpSedenie&) = delete;

    // One exchange: sends "{prikaz}" or "{prikaz} {argument}" and reads the reply, which
    // must carry one of `kody`. An argument with CR or LF is refused before anything is sent.
    Vysledok<FtpOdpoved> vymena(std::string_view prikaz, std::optional<std::string_view> argument,
                                std::initializer_list<int> kody);
    // `vymena`, with the request `dalsi` sent right behind it without waiting: its reply is
    // read by the next exchange of exactly that request (which sends nothing then); any other
    // exchange first reads that reply and drops it. Only for a request that changes nothing
    // by itself (RNFR, PASV), since it goes out whatever the first answer is; an RNFR the
    // server took and no rename followed is given up by renaming the file onto its own name,
    // as a server may refuse everything else until RNTO comes.
    Vysledok<FtpOdpoved> vymena_a_vopred(std::string_view prikaz, std::optional<std::string_view> argument,
                                         std::initializer_list<int> kody, std::string_view dalsi,
                                         std::optional<std::string_view> dalsi_argument);
    // The same request for each argument in turn, sent in groups of up to `RAD_PRIKAZOV`
    // without waiting between them; the replies come in the order the requests went, so reply
    // i answers argument i. No group goes out after one that held a refusal. Gives the index
    // and the error of the first argument whose reply carried none of `kody` (or that can't be
    // sent), none when every one went. A reply stream that fails is the error itself: what
    // became of the group's rest can't be told.
    static constexpr size_t RAD_PRIKAZOV = 32;
    Vysledok<std::optional<std::pair<size_t, Chyba>>> vymeny_v_rade(std::string_view prikaz,
                                                                    const std::vector<std::string>& argumenty,
                                                                    std::initializer_list<int> kody);
    // Starts a transfer through a passive data connection. A pending restart offset is sent
    // ("REST") only before RETR, STOR and APPE and is dropped in any case.
    // Without `cesta`, the command goes alone ("LIST" of the folder the session stands in).
    Vysledok<FtpData> zacni_prenos(std::string_view prikaz, std::optional<std::string_view> cesta);

    // "RNFR" (350) then "RNTO" (250, 200) under one hold of the lock; no RNTO after a refused RNFR.
    // With `potom_pasv`, "PASV" goes right behind RNTO for the transfer that follows.
    Vysledok<void> premenuj(std::string_view stara, std::string_view nova, bool potom_pasv = false);
    // The pending restart offset for the next transfer command.
    void nastav_pokracovanie(uint64_t offset);
    // The folder the session stands in between operations: the login's start folder ("PWD",
    // asked once).
    Vysledok<std::string> domov();
    // True when the server offers the machine listing "MLSD" ("FEAT", asked once); a refused
    // question is false, a lost connection the error.
    Vysledok<bool> strojovy_zoznam();
    // True while a transfer's data connection is open: its closing reply is still to come on
    // the control connection, so no other exchange may start.
    bool prenos_otvoreny() const;
    // Closes the control connection without a word; later exchanges fail as "not connected".
    void odpoj();
    // True for a session over TLS.
    bool sifrovane() const;
    // True once a read or write on the control connection failed: its reply stream can no
    // longer be trusted, and every later exchange fails as a lost connection.
    bool rozbite() const;
    // True when the login can open no further data connection: one was refused ("425",
    // "522") after the server did not resume the login's TLS session, or failed its TLS
    // handshake (the server has let the session go). Only a new login helps; a transfer asked
    // for anyway fails as a lost connection before anything is sent. True as well once a
    // reply showed the server in a state the session did not lead it to ("503", or a rename
    // sent ahead that could not be given up).
    bool treba_nove_prihlasenie();

    struct Vnutro;  // the connection itself (ftp.cpp)
    explicit FtpSedenie(std::unique_ptr<Vnutro> v);

private:
    friend class FtpData;
    std::unique_ptr<Vnutro> v_;
};

// Connecting and logging in, in the fixed order: resolve, connect (each address in turn),
// greeting 220, for FTPS "AUTH TLS" + handshake + "PBSZ 0" + "PROT P", "USER"/"PASS", "TYPE I".
// Errors: "spojenie: {}: {}", "spojenie: {} nemá adresu", "spojenie: {}", "TLS: {}",
// "prihlásenie: {}", or the client's text alone for "TYPE I"; once `limity.celkom` has passed,
// "spojenie: {host}:{port} neodpovedal do {s} s (timed out)". Every socket of the session
// (control and data) is known to `prerusenie` when given.
Vysledok<std::unique_ptr<FtpSedenie>> pripoj_ftp(const std::string& host, uint16_t port,
                                                 const std::string& pouzivatel,
                                                 const std::string& heslo, bool ftps,
                                                 const FtpLimity& limity = {},
                                                 std::shared_ptr<PrerusenieSoketov> prerusenie = nullptr);

// "DELE {}" (250, 200); the client's error text alone.
Vysledok<void> zmaz_subor_ftp(FtpSedenie& s, const std::string& cesta);
// As zmaz_subor_ftp, the failure as "{path}: {text}".
Vysledok<void> zmaz_subor_ftp_s_cestou(FtpSedenie& s, const std::string& cesta);
// "DELE" of each path in order, the requests sent ahead in groups (`vymeny_v_rade`): a
// folder's files cost the server's time, not a round trip each. Stops after the group that
// holds the first refusal, the failure as "{path}: {text}" of exactly the file refused.
Vysledok<void> zmaz_subory_ftp(FtpSedenie& s, const std::vector<std::string>& cesty);
// "RMD {}" (250, 200); the client's error text alone.
Vysledok<void> zmaz_priecinok_ftp(FtpSedenie& s, const std::string& cesta);
// "RNFR" (350) then "RNTO" (250, 200) under one hold of the session's lock; no RNTO after a
// refused RNFR. The client's error text alone. With `potom_pasv`, the next transfer's "PASV"
// goes right behind RNTO (`vymena_a_vopred`).
Vysledok<void> premenuj_ftp(FtpSedenie& s, const std::string& stara, const std::string& nova, bool potom_pasv = false);
// Records the restart offset for the next RETR/STOR/APPE; sends nothing.
void nastav_pokracovanie_ftp(FtpSedenie& s, uint64_t offset);
// "RETR {}" (150, 125): the open data connection to read the file from.
Vysledok<FtpData> zacni_stahovanie_ftp(FtpSedenie& s, const std::string& cesta);
// "STOR {}" (or "APPE {}" with `pripojit`), 150 or 125: the open data connection to write to.
Vysledok<FtpData> zacni_nahravanie_ftp(FtpSedenie& s, const std::string& cesta, bool pripojit);
// "MKD {}" (257, 200); the client's error text alone.
Vysledok<void> vytvor_priecinok_ftp(FtpSedenie& s, const std::string& cesta);
// "SIZE {}" (213): the number that ends the reply; the client's error text alone. With
// `potom_rnfr`, "RNFR {}" of the same path goes right behind it, for a rename that follows
// once the size is confirmed (`vymena_a_vopred`): nothing is renamed without its RNTO, and any
// other request first gives that RNFR up.
Vysledok<uint64_t> velkost_ftp(FtpSedenie& s, const std::string& cesta, bool potom_rnfr = false);
// "PWD" (257): the text between the first and the last double quote.
Vysledok<std::string> aktualny_priecinok_ftp(FtpSedenie& s);
// "NOOP" (200).
Vysledok<void> noop_ftp(FtpSedenie& s);
// "QUIT" (221), then the sockets are closed whatever the answer.
Vysledok<void> zavri_ftp(FtpSedenie& s);

// Runs `ukon` with the session standing in the folder `cesta` ("CWD"), then goes back to the
// start folder. A session that can't go back is dropped (the next operation reconnects).
// A refused "CWD" is the client's error text alone.
Vysledok<void> v_priecinku_ftp(FtpSedenie& s, const std::string& cesta, const std::function<Vysledok<void>()>& ukon);
// The folder's entries without "." and "..", dot names included, in the one listing order, for
// a path that acts on its content or on a name in it (deletes, uploads, renames, walks, lock
// checks), which must see every entry. The folder is entered and listed with "MLSD" where the
// server offers it; "LIST" follows always (a server may leave a dangling link out of its
// machine listing), giving the ends (and links the machine listing left out) where
// its lines match surely, the folder listed again (a few times) when it changed in between. A
// server that offers no "MLSD" is listed with "LIST -a" (plain "LIST" where "-a" is refused).
// A listing argument is never a path, which a server could expand. A listing that can't be
// made exact, or that the server says it cut short, is an error, never a part shown as the
// whole. Failures as "{path}: {text}"; a listing whose data has not all come within
// `FtpLimity::zoznam` ends with "{path}: zoznam neprišiel celý ani za {s} s — server ho
// posiela príliš pomaly".
Vysledok<std::vector<Polozka>> zoznam_ftp(FtpSedenie& s, const std::string& cesta);
// The same for the view of a folder, which only shows it: "LIST" follows "MLSD" only where that
// names a link without its end, and a machine listing that needs no more stays the sorter's
// records, its text written from them.
Vysledok<ZoznamNaUkazanie> zoznam_pohladu_ftp(FtpSedenie& s, const std::string& cesta);

// ---- Pieces exposed for tests, fuzzing and benchmarks ----

// Reads one reply from a byte source (`citaj` behaves like recv: >0 bytes, 0 at the end,
// or an error text). `zvysok` carries bytes read past the reply into the next call.
using ZdrojBajtov = std::function<Vysledok<size_t>(char* buf, size_t n)>;
Vysledok<FtpOdpoved> citaj_odpoved_ftp(const ZdrojBajtov& zdroj, std::string& zvysok);

// The port of a 227 reply: "(h1,h2,h3,h4,p1,p2)".
Vysledok<uint16_t> port_z_pasv(const FtpOdpoved& odpoved);

}  // namespace tarvenida
