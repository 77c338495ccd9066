// The connection manager: the table of open connections, connecting with spacing and
// back-off, lost connections with the retry-once rule, `pripoj` / `odpoj` and the keep-alive.
//
// How a remote operation uses it (every command that works on a connection id):
//
//     auto v = s_obnovou_podla_id(stav, id, [&](VzdialeneSedenie& se) -> Vysledok<Json> {
//         return ...;  // the request on the live session, whatever its protocol
//     });
//
// `s_obnovou_podla_id` looks the id up (table lock only for that), takes the record's own
// lock for the whole operation, makes sure a live session exists (reconnecting when it has
// none), runs the request, and on a lost connection closes the session, reconnects once and
// runs the request again. A request that resumes where it stopped (a transfer) passes an
// `Obnova` to `s_obnovou`: its own reading of a failure and the step that finds where to go on
// after the reconnect. Nobody copies the rule. The lock order is in src/README.md.
//
// The session marks itself dead when an error shows it has ended (sedenie.h); the rule then
// treats the failure as a lost link. The Claude tool runner opens connections with
// `najdi_spojenie`, `nove_spojenie` and `zaregistruj_spojenie(stav, s, true)`.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "protokoly/tcp.h"
#include "spojenia/sedenie.h"
#include "zaklad/chyba.h"
#include "zaklad/json.h"

namespace tarvenida {

struct Stav;

// One status change of one connection, reported to the front end as the event `spojenie`.
struct ZmenaSpojenia {
    struct Obnovujem { std::string dovod; };
    struct Obnovene {};
    struct Zlyhalo { std::string chyba; };
    struct Uspane {};
    std::variant<Obnovujem, Obnovene, Zlyhalo, Uspane> zmena;
};

// ---------------------------------------------------------------- time

// Every time of the connection manager comes from one monotonic clock, replaceable in tests
// (a test clock moves forward when asked instead of sleeping).
using Cas = std::chrono::steady_clock::time_point;
using Trvanie = std::chrono::nanoseconds;

class Hodiny {
public:
    virtual ~Hodiny() = default;
    virtual Cas teraz() = 0;
    virtual void spi(Trvanie d) = 0;
};
Cas teraz();
void spi(Trvanie d);
// nullptr puts the real clock back.
void nastav_hodiny(std::shared_ptr<Hodiny> h);

// The durations of connecting and of the keep-alive. The product uses the defaults; tests may
// shorten them with `nastav_casovanie`.
struct Casovanie {
    Trvanie odstup = std::chrono::seconds(3);                  // spacing per server
    std::array<Trvanie, 4> pauzy{std::chrono::seconds(5), std::chrono::seconds(15),
                                 std::chrono::seconds(60), std::chrono::seconds(300)};  // back-off
    Trvanie limit_sftp = std::chrono::seconds(25);             // whole SFTP connect attempt
    Trvanie limit_ftp = std::chrono::seconds(25);              // whole FTP connect attempt
    Trvanie udrziavanie_ssh = std::chrono::seconds(30);        // SSH keep-alive interval
    Trvanie pauza_udrziavania = std::chrono::seconds(15);      // between keep-alive passes
    Trvanie necinnost = std::chrono::seconds(1800);            // idle limit, front-end connection
    Trvanie necinnost_claude = std::chrono::seconds(300);      // idle limit, Claude connection
    Trvanie prah_skusky = std::chrono::seconds(45);            // probe after this much idleness
    Trvanie ftp_pripojenie = std::chrono::seconds(20);         // FTP: TCP connect to one address
    Trvanie ftp_citanie_zapis = std::chrono::seconds(60);      // FTP: every control read and write
    Trvanie ftp_zoznam = std::chrono::seconds(120);            // FTP: the whole of a listing's data
};
Casovanie casovanie();
void nastav_casovanie(const Casovanie& c);

// ---------------------------------------------------------------- login

// The login handed to `pripoj`.
struct Prihlasenie {
    std::string protokol;  // "ftp", "ftps" or "sftp"
    std::string host;
    uint16_t port = 0;
    std::string pouzivatel;
    std::optional<std::string> heslo;
    std::optional<std::string> profil_id;
};

// What makes two logins the same connection (byte for byte; the password is not part of it).
struct KlucPrihlasenia {
    std::string protokol;
    std::string host;
    std::string pouzivatel;
    uint16_t port = 0;

    bool operator<(const KlucPrihlasenia& o) const {
        return std::tie(protokol, host, pouzivatel, port) < std::tie(o.protokol, o.host, o.pouzivatel, o.port);
    }
};

// Where a connection attempt gets its password: the text given at login, or the keychain item
// of a profile, read afresh at every attempt. A profile without a password in the keychain, or
// with no profile store registered, is an error, never a silent empty password.
struct ZdrojHesla {
    std::string heslo;
    std::optional<std::string> profil_id;  // set: read the keychain, `heslo` unused

    static ZdrojHesla ulozene(std::string h) { return {std::move(h), std::nullopt}; }
    static ZdrojHesla z_profilu(std::string id) { return {{}, std::move(id)}; }
    Vysledok<std::string> citaj() const;
};

// What the connection manager asks of the saved profiles. The profile store answers; it
// registers itself at set-up (`zaregistruj_profily`), so this layer never includes it.
class ProfilyPripojenia {
public:
    virtual ~ProfilyPripojenia() = default;
    // The profile's keychain password; an error when the keychain holds none or can't be used.
    virtual Vysledok<std::string> heslo(const std::string& profil_id) = 0;
    // The profile is paused in Narimo (a missing store or profile is not).
    virtual bool pozastaveny(const std::string& profil_id) = 0;
};
void nastav_profily_pripojenia(ProfilyPripojenia* p);

// ---------------------------------------------------------------- record

// One connection's record. The record's own lock (`zamok`) is held by a command for its whole
// remote operation, reconnect and retry included; the keep-alive only tries it.
struct Spojenie {
    std::mutex zamok;

    std::string protokol;
    std::string host;
    std::string pouzivatel;
    uint16_t port = 0;
    std::string vymena_klucov;  // of the last successful SFTP connect
    std::string sifra;
    std::string posledna_chyba;  // of the last failed attempt; emptied by a success
    ZdrojHesla zdroj_hesla;
    Sedenie sedenie;
    Cas posledne_pouzitie;  // last successful connect or last finished operation
    Trvanie odstup;         // least spacing between two attempts to this server
    std::optional<Cas> dalsi_pokus;  // no attempt before this
    Trvanie udrziavanie;             // SSH keep-alive interval
    std::function<void(const ZmenaSpojenia&)> hlasenie;  // set at registration
    // Knows every socket of the record's sessions: `odpoj` of a record whose command hangs
    // shuts them down, and the record then connects no more.
    std::shared_ptr<PrerusenieSoketov> prerusenie = std::make_shared<PrerusenieSoketov>();
    uint32_t zlyhania = 0;   // consecutive failed attempts
    uint32_t obnovenia = 0;  // reconnects made by zabezpec_spojenie

    Spojenie(const KlucPrihlasenia& k, ZdrojHesla z);
    KlucPrihlasenia kluc() const { return {protokol, host, pouzivatel, port}; }
};

// The record lock of a handle, taken after the table lock was released.
inline std::unique_lock<std::mutex> zamkni(Spojenie& s) { return std::unique_lock(s.zamok); }

// One entry of the connection table.
struct OtvoreneSpojenie {
    std::string protokol;
    std::string host;
    std::string pouzivatel;
    uint16_t port = 0;
    std::shared_ptr<Spojenie> spojenie;
    bool pre_claude = false;
};

using HlasenieStavu = std::function<void(uint32_t, const ZmenaSpojenia&)>;

// The outcome of `pripoj`'s one connection attempt for a login: the registered id and record.
using PripojenieLoginu = Vysledok<std::pair<uint32_t, std::shared_ptr<Spojenie>>>;

// The application state: the table of open connections, exactly one for the whole run of the
// window application (the `--mcp` process never makes one).
struct Stav {
    std::mutex spojenia_zamok;
    std::map<uint32_t, OtvoreneSpojenie> spojenia;
    // Logins `pripoj` is connecting right now (under `spojenia_zamok`): another `pripoj` of
    // one of them waits for that attempt and shares its outcome instead of making its own.
    std::map<KlucPrihlasenia, std::shared_future<PripojenieLoginu>> pripajane;

    // Set once by set-up; read without a lock afterwards.
    void nastav_hlasenie(HlasenieStavu h);
    const HlasenieStavu* hlasenie_stavu() const;

    std::atomic<uint32_t> posledne_id{0};
    uint32_t nove_id() { return posledne_id.fetch_add(1) + 1; }

private:
    std::once_flag hlasenie_raz_;
    HlasenieStavu hlasenie_;
    std::atomic<bool> hlasenie_nastavene_{false};
};

// The managed-state store: one Stav, registered once; a lookup before that stops the process.
void spravuj_stav(std::unique_ptr<Stav> s);
Stav& stav();

// ---------------------------------------------------------------- table

// The record of an open id, or "spojenie už nie je otvorené".
Vysledok<std::shared_ptr<Spojenie>> spojenie_podla_id(Stav& stav, uint32_t id);
// The open connection to reuse for a login: front-end entries first, then the lowest id.
std::optional<std::pair<uint32_t, std::shared_ptr<Spojenie>>> najdi_spojenie(Stav& stav, const KlucPrihlasenia& k);
// Turns a Claude entry into a front-end entry; nothing when the id is gone.
void prevezmi_spojenie(Stav& stav, uint32_t id);
// Registers a connected record under a new id and binds its status reports to that id.
std::pair<uint32_t, std::shared_ptr<Spojenie>> zaregistruj_spojenie(Stav& stav, std::shared_ptr<Spojenie> s,
                                                                     bool pre_claude);
// The caller holds the table lock. Does not close the session.
std::optional<OtvoreneSpojenie> odober_spojenie(std::map<uint32_t, OtvoreneSpojenie>& tabulka, uint32_t id);
bool rovnake_prihlasenie(const KlucPrihlasenia& k, const OtvoreneSpojenie& e);
// Reports a status change of the record when it has a status callable.
void posli_zmenu(const Spojenie& s, ZmenaSpojenia z);

// ---------------------------------------------------------------- connecting

// One attempt for a record held under its lock: back-off, spacing, the server's gate (one
// attempt at a time per server; attempts to other servers go on meanwhile). `bez_odstupu`
// for a login that replaces a sound one (`VzdialeneSedenie::vymenit`): no spacing.
Vysledok<void> pripoj_spojenie(Spojenie& s, bool bez_odstupu = false);
// A new record, connected (never registered when it fails).
Vysledok<std::shared_ptr<Spojenie>> nove_spojenie(const KlucPrihlasenia& k, ZdrojHesla z);
// "host with blanks trimmed, lower-cased:port": the key of the spacing per server.
std::string kluc_odstupu(std::string_view host, uint16_t port);

// ---------------------------------------------------------------- lost connections

// A library's or a server's own text (no kind, no path) reads as a lost connection (case
// ignored).
bool je_vypadok(std::string_view chyba);
// An error that names its kind is a lost connection only when the kind says so; the text is
// read only for errors without one (from libraries and servers; an error that names a path
// always has a kind, see `chyba_cesty`).
bool je_vypadok(const Chyba& chyba);
// For a record held under its lock: does this failure of a request mean the link is lost?
bool je_strata_spojenia(const Spojenie& s, const Chyba& chyba);
// Makes sure the record has a live session, reconnecting when it has none.
Vysledok<void> zabezpec_spojenie(Spojenie& s);
// Closes the session after a loss and announces the reconnect.
void prerus_spojenie(Spojenie& s, std::string_view dovod);
// Closes the session in order (FTP QUIT, SFTP close); every error swallowed.
void zavri_spojenie(Spojenie& s);

// What a request that resumes where it stopped (a transfer) adds to the retry-once rule.
struct Obnova {
    // Judges a failure in place of the rule's `je_strata_spojenia`: a transfer judges the
    // server's error before its path goes in front, and never takes a failure of the local
    // disk for a lost connection.
    std::function<bool(const Chyba& chyba)> je_strata;
    // Runs after the lost session was dropped, before the request runs again (a transfer
    // finds where to go on); its failure ends the request with its own text.
    std::function<Vysledok<void>()> pred_opakovanim;
};

namespace detail {
Vysledok<void> s_obnovou(Spojenie& s, const std::function<Vysledok<void>(VzdialeneSedenie&)>& poziadavka,
                         const Obnova& obnova);
}

// The retry-once rule for one request on a record held under its lock. The request gets the
// live session and answers Vysledok<T>; a lost connection costs at most one reconnect, a second
// loss answers "Spojenie sa prerušilo a ani po novom pripojení to nešlo: {}".
template <class F>
auto s_obnovou(Spojenie& s, F&& poziadavka, const Obnova& obnova = {})
    -> std::invoke_result_t<F&, VzdialeneSedenie&> {
    using V = std::invoke_result_t<F&, VzdialeneSedenie&>;
    if constexpr (std::is_same_v<V, Vysledok<void>>) {
        return detail::s_obnovou(s, poziadavka, obnova);
    } else {
        std::optional<V> hodnota;
        Vysledok<void> r = detail::s_obnovou(
            s,
            [&](VzdialeneSedenie& se) -> Vysledok<void> {
                V v = poziadavka(se);
                if (!v.ok()) return v.chyba_hodnota();
                hodnota.emplace(std::move(v));
                return {};
            },
            obnova);
        if (!r.ok()) return r.chyba_hodnota();
        return std::move(*hodnota);
    }
}

// The text of a second loss, for every operation that retries once.
std::string chyba_druhej_straty(const std::string& e);

// Looks the id up (table lock only for that) and runs `ukon` on the record held under its own
// lock; "spojenie už nie je otvorené" when the id is not open. Every command on an id goes
// through here.
template <class F>
auto so_spojenim(Stav& stav, uint32_t id, F&& ukon) -> std::invoke_result_t<F&, Spojenie&> {
    auto h = spojenie_podla_id(stav, id);
    if (!h.ok()) return h.chyba_hodnota();
    auto z = zamkni(**h);
    return ukon(**h);
}

// Looks the id up, holds the record lock for the whole request and applies the rule.
template <class F>
auto s_obnovou_podla_id(Stav& stav, uint32_t id, F&& poziadavka) -> std::invoke_result_t<F&, VzdialeneSedenie&> {
    return so_spojenim(stav, id, [&](Spojenie& s) { return s_obnovou(s, poziadavka); });
}

// ---------------------------------------------------------------- commands

// {uroven, popis, detail} of the record's link.
Json zabezpecenie(const Spojenie& s);
// {id, cesta, zabezpecenie}, or the error text.
Vysledok<Json> pripoj(Stav& stav, const Prihlasenie& p);
// Removes the id and closes its session in order. A command still running on it (maybe
// waiting for a server that never answers) is not waited for: the record's sockets are shut
// down, the command fails as a lost link, and the record connects no more.
void odpoj(Stav& stav, uint32_t id);

// ---------------------------------------------------------------- keep-alive

// One pass over every open connection: drop dead sessions, close idle connections
// (`uspane`), probe idle sessions. Never waits for a busy record.
void prejdi_spojenia(Stav& stav);
// The endless loop (pause, pass) as a detached task; started once by set-up.
void spusti_udrziavanie();

}  // namespace tarvenida
