// SFTP over SSH: the SSH side on libssh, the session record of one connection, the trust of
// SSH server keys on first use (servery.json), and the SFTP operations with decisions of
// their own (listing, rename, remove, replace).
//
// Threading. A session record is used only by the holder of its connection's lock. Inside,
// every libssh call on one SSH connection is made under that connection's own mutex
// (SshSpojenie); a keep-alive thread per connection only try-locks it, so it never waits for
// a running request and a request waits for it at most for one keep-alive step. No other
// thread touches libssh.
//
// Errors. A request without a reply within the time-out fails with "Timeout"; an SSH
// connection or channel that went away gives a text holding "session closed" and breaks the
// client's stream (`text_chyby_sftp` then marks the record `mrtve`). Both are of the kind strata_spojenia; a
// status reply carries its code and kind (sftp_klient.h, `chyba_stavu`).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zaklad/chyba.h"
#include "zaklad/polozka.h"
#include "protokoly/sftp/sftp_adapter.h"
#include "protokoly/sftp/sftp_klient.h"
#include "protokoly/tcp.h"

namespace tarvenida {

// ---------------------------------------------------------------- SSH connection

// One SSH connection (libssh session, its socket and the keep-alive thread). Channels opened
// on it hold a reference, so the connection outlives them.
class SshSpojenie : public std::enable_shared_from_this<SshSpojenie> {
public:
    ~SshSpojenie();
    SshSpojenie(const SshSpojenie&) = delete;
    SshSpojenie& operator=(const SshSpojenie&) = delete;

    // True once the connection is known to have closed (peer gone, keep-alive gave up,
    // disconnected). Never waits for a running request.
    bool zatvorene();
    // Opens a session channel and requests a subsystem on it (asking for a reply); the
    // channel as a byte stream. Errors are libssh's texts alone.
    Vysledok<std::unique_ptr<Prud>> otvor_subsystem(const std::string& meno, std::chrono::milliseconds limit);
    // Sends the disconnect message (reason 11, empty description) after flushing what is
    // queued; later calls do nothing. Cannot fail.
    void odpoj();

    struct Vnutro;  // libssh handles and the keep-alive state (sftp.cpp)
    explicit SshSpojenie(std::unique_ptr<Vnutro> v);
    Vnutro& vnutro() { return *v_; }

private:
    std::unique_ptr<Vnutro> v_;
};

// ---------------------------------------------------------------- session record

// A shared, lockable, optional pair of texts: (stored, offered) fingerprint for a changed
// key, or (key exchange, cipher) for the negotiated names.
struct DvojicaTextov {
    std::mutex zamok;
    std::optional<std::pair<std::string, std::string>> hodnota;
    // For a key to confirm that is not a changed one: why it can't be trusted silently.
    std::string sprava;
};
using RozporKluca = DvojicaTextov;
using DohodnuteAlgoritmy = DvojicaTextov;
std::shared_ptr<DvojicaTextov> novy_rozpor_klucov();

// The auxiliary session for "posix-rename@openssh.com" on a second channel.
struct PomocneSftp {
    enum class Faza { neotvorene, otvorene, zlyhalo };
    std::mutex zamok;
    Faza faza = Faza::neotvorene;
    std::shared_ptr<KlientSftp> klient;
};

struct SftpSedenie {
    std::shared_ptr<KlientSftp> klient;  // request time-out 30 s
    std::shared_ptr<SshSpojenie> ssh;
    std::string vymena_klucov;
    std::string sifra;
    std::shared_ptr<ZdielaneSftp> zdielane;
    std::atomic<bool> mrtve{false};
    PomocneSftp pomocne_sftp;

    // `ssh` closed or `mrtve` set: the record is only to be dropped.
    bool je_mrtve() { return mrtve.load(std::memory_order_acquire) || (ssh && ssh->zatvorene()); }
};

inline constexpr std::chrono::seconds CASOVY_LIMIT_SFTP{30};
inline constexpr std::chrono::seconds LIMIT_POMOCNEHO_SFTP{10};

// Connects, checks the host key against servery.json, logs in with the password, starts
// the "sftp" subsystem behind the adapter and the client (request time-out 30 s).
// `limit` bounds the whole attempt: when it passes, everything built is released and the
// text is "spojenie: {host}:{port} neodpovedal do {limit in s} s (timed out)" — the
// connection manager passes its 25 s. Other texts: the changed key
// (`chyba_zmeneneho_kluca`), "spojenie: {}", "prihlásenie: {}", "prihlásenie: server odmietol
// meno alebo heslo", libssh's text alone (channel, subsystem), "sftp: {}".
// `udrziavanie` is the SSH keep-alive interval (30 s): after that long without hearing from
// the server a keep-alive request goes out; after three unanswered ones and one more silent
// interval the connection is closed. `prerusenie`, when given, knows the socket while it is open.
Vysledok<std::unique_ptr<SftpSedenie>> pripoj_sftp(const std::string& host, uint16_t port, const std::string& pouzivatel,
                                                   const std::string& heslo, std::chrono::milliseconds udrziavanie,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(25),
                                                   std::shared_ptr<PrerusenieSoketov> prerusenie = nullptr);
// Closes the client, sends the disconnect message, releases everything. Never fails.
void zavri_sftp(std::unique_ptr<SftpSedenie> sedenie);

// ---------------------------------------------------------------- lost sessions

// The error as it came (text, kind and code); marks the record `mrtve` when the session's
// client says its stream has broken or ended (`KlientSftp::pokazeny`) — a value, never the
// error's words.
Chyba text_chyby_sftp(const Chyba& chyba, SftpSedenie& sedenie);

// ---------------------------------------------------------------- operations

// The first name of the server's REALPATH reply.
Vysledok<std::string> skutocna_cesta_sftp(SftpSedenie& s, const std::string& cesta);
// Entries without "." and "..", in the one listing order; "{path}: {text}" on failure.
Vysledok<std::vector<Polozka>> zoznam_sftp(SftpSedenie& s, const std::string& cesta);
Polozka polozka_sftp(std::string_view meno, const AtributySftp& a);
Polozka polozka_sftp(const PolozkaSftp& p);
// The text alone on failure.
Vysledok<void> premenuj_sftp(SftpSedenie& s, const std::string& stara, const std::string& nova);
// One REMOVE; the client's text on failure.
Vysledok<void> zmaz_sftp(SftpSedenie& s, const std::string& cesta);
// "{path}: {text}" on failure.
Vysledok<void> zmaz_sftp_s_cestou(SftpSedenie& s, const std::string& cesta);
Vysledok<void> vytvor_priecinok_sftp(SftpSedenie& s, const std::string& cesta);
Vysledok<void> zmaz_priecinok_sftp(SftpSedenie& s, const std::string& cesta);
// STAT's size (0 when the server leaves it out).
Vysledok<uint64_t> velkost_sftp(SftpSedenie& s, const std::string& cesta);
// Whether the path itself is a symbolic link: "LSTAT", which never follows it.
Vysledok<bool> je_odkaz_sftp(SftpSedenie& s, const std::string& cesta);
// Opens with the given pflags and no attributes; "{path}: {text}" is the caller's to build.
Vysledok<std::unique_ptr<SuborSftp>> otvor_subor_sftp(SftpSedenie& s, const std::string& cesta, uint32_t pflags);

// The SFTP steps of replacing `nova` by `stara` (one attempt, no reconnect): the
// "posix-rename@openssh.com" extension on the auxiliary session when the server lists it,
// else (or when it fails) remove `nova` and rename. Answers "posix-rename" or
// "zmazanie+premenovanie". A failed removal that is a lost connection (the session dead, or
// `je_vypadok` of the error — the connection manager's test) ends it with that error; any other
// failed removal is ignored. `ciel_zmazany`, when given, is set once `nova` has been removed.
// The connection manager wraps this in its retry-once rule.
Vysledok<std::string> premenuj_prepisom_sftp(SftpSedenie& s, const std::string& stara, const std::string& nova,
                                             const std::function<bool(const Chyba&)>& je_vypadok,
                                             bool* ciel_zmazany = nullptr);

// ---------------------------------------------------------------- known server keys

// "{host lower-cased}:{port}".
std::string kluc_servera(const std::string& host, uint16_t port);
// "SHA256:" and the unpadded base64 SHA-256 of the key's wire form.
std::string odtlacok_kluca(const std::string& kluc_wire);
// `servery.json` in the data folder (which it creates).
std::string cesta_serverov();
std::map<std::string, std::string> nacitaj_servery();
void uloz_servery(const std::map<std::string, std::string>& servery);
// What a text of servery.json holds: the fingerprints, and by their own text the members
// whose value isn't one. None when the text isn't one JSON object within the reader's
// nesting bound (of a repeated member the last counts).
struct ZnameServery {
    std::map<std::string, std::string> odtlacky;
    std::map<std::string, std::string> zle;
};
std::optional<ZnameServery> citaj_text_serverov(std::string_view text);
// The file's text: pretty-printed, keys in byte order, no final line break; the members of
// `zle` written as the texts they hold.
std::string text_serverov(const std::map<std::string, std::string>& servery,
                          const std::map<std::string, std::string>& zle = {});
// Trust on first use; a different stored key fills `rozpor` and rejects. A key is trusted
// silently only when the store was read soundly and the key could be remembered; otherwise
// `rozpor` gets "neznámy" as the stored key and the reason in `sprava`, and the user confirms
// it as a changed key (by forgetting the server), after which it is trusted for the run.
bool over_kluc_servera(const std::string& kluc, DvojicaTextov& rozpor, const std::string& kluc_wire);
// The error of a changed key: its text is "ODTLACOK_ZMENENY|stored|offered|message" (what
// Claude and the log read), and the same three travel as values in `kluc`. `sprava`, when
// not empty, replaces the changed-key message.
Chyba chyba_zmeneneho_kluca(const std::string& ulozeny, const std::string& ponuknuty, const std::string& host,
                            uint16_t port, const std::string& sprava = {});
// The user's trust in the key `odtlacok` (the fingerprint the question showed) for a host and
// port: taken only when it is the key waiting for the user's word for that server, and then
// stored in place of the old one (a store that doesn't parse is set aside first) and trusted
// for the run even where the store can't take it. Any other key leaves everything as it was:
// the next attempt asks again.
Vysledok<void> zabudni_server(const std::string& host, uint16_t port, const std::string& odtlacok);

}  // namespace tarvenida
