// The one session interface: what an open FTP, FTPS or SFTP session answers, so that the
// remote commands, the transfers and the connection manager never ask which protocol it is.
//
// Two adapters (sedenie.cpp) wrap the protocol clients; that file is the only one above
// protokoly/ that knows them. What truly differs between the protocols stays inside the
// adapters: FTP's replies and its missing LSTAT, SFTP's dead-session marking and its
// posix-rename, the order of a recursive delete, the chunk size.
//
// Error texts are the protocol client's own ("Connection error: …", "Invalid response: […] …",
// SFTP status texts), unprefixed unless a method says otherwise: the lost-connection rule reads
// them, and the callers add the path.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protokoly/tcp.h"
#include "zaklad/chyba.h"
#include "zaklad/polozka.h"

namespace tarvenida {

// A remote file open for reading from an offset. `dokonci` after the last read lets the server
// confirm the end; a reader dropped without it still leaves the session ready for the next
// request.
class CitanieZoServera {
public:
    virtual ~CitanieZoServera() = default;
    // Up to `n` bytes; 0 at the end of the file.
    virtual Vysledok<size_t> citaj(char* buf, size_t n) = 0;
    virtual Vysledok<void> dokonci() = 0;
    // The size the server gave for the file as the read began, where the protocol's end of
    // data cannot tell a whole file from one cut short (FTP); nothing elsewhere.
    virtual std::optional<uint64_t> velkost() const { return std::nullopt; }
};

// A remote file open for writing from an offset. Only `dokonci` confirms that every byte
// arrived; a writer dropped without it leaves the file as far as it got.
class ZapisNaServer {
public:
    virtual ~ZapisNaServer() = default;
    // All `n` bytes.
    virtual Vysledok<void> zapis(const char* data, size_t n) = 0;
    // Up to `n` bytes of the local file `fd` from its position, sent without passing through
    // the program (and the position moved on): the bytes sent, 0 at the file's end. Nullopt,
    // with nothing sent, where the protocol or the file has no such way; the caller then reads
    // and calls `zapis`.
    virtual std::optional<Vysledok<size_t>> zapis_zo_suboru(int /*fd*/, size_t /*n*/) { return std::nullopt; }
    virtual Vysledok<void> dokonci() = 0;
    // `dokonci`, then the server's size of the file after the writes: in the same round trip
    // (SFTP) or asked once the transfer has ended (FTP). Nothing when the server will not
    // tell; a lost connection while asking is the error.
    virtual Vysledok<std::optional<uint64_t>> dokonci_s_velkostou() {
        SKUS(dokonci());
        return std::optional<uint64_t>{};
    }
};

// The outcome of a request sent ahead, read when its owner is ready for it. Dropped unread,
// the outcome stays unknown.
class OdlozenaOdpoved {
public:
    virtual ~OdlozenaOdpoved() = default;
    // The server's answer; none before the session was lost (or within its time limit) is a
    // lost connection, and the request may or may not have been carried out. Read once.
    virtual Vysledok<void> vysledok() = 0;
};

class VzdialeneSedenie {
public:
    virtual ~VzdialeneSedenie() = default;

    // The folder's entries without "." and "..", in the one listing order; "{path}: {text}".
    // Every entry the server holds: what acts on a folder's content or on a name lists so.
    virtual Vysledok<std::vector<Polozka>> zoznam(const std::string& cesta) = 0;
    // The remote pane's view of a folder: where a whole listing costs more (FTP asks "LIST"
    // beside "MLSD" for it), what the server's quicker listing shows (ProFTPD's leaves out
    // dangling links).
    // Its entries may be left as the listing's compact records, which only the page's text is
    // written from.
    virtual Vysledok<ZoznamNaUkazanie> zoznam_pohladu(const std::string& cesta) {
        SKUS_DO(auto polozky, zoznam(cesta));
        return ZoznamNaUkazanie(std::move(polozky));
    }
    virtual Vysledok<void> vytvor_priecinok(const std::string& cesta) = 0;
    virtual Vysledok<void> premenuj(const std::string& stara, const std::string& nova) = 0;
    // Puts `stara` in place of `nova`, which may exist; the way it went: "posix-rename",
    // "premenovanie" or "zmazanie+premenovanie". `ciel_zmazany` is set once `nova` has been
    // removed on the way, whatever happens after.
    virtual Vysledok<std::string> premenuj_prepisom(const std::string& stara, const std::string& nova,
                                                    bool& ciel_zmazany) = 0;
    // One file (never a folder); one empty folder (never its content).
    virtual Vysledok<void> zmaz_subor(const std::string& cesta) = 0;
    virtual Vysledok<void> zmaz_priecinok(const std::string& cesta) = 0;
    // Files in order, stopping at the first that can't be removed, its failure as
    // "{path}: {text}". A server whose requests may go ahead of their replies (FTP) is sent
    // them in groups, the rest one by one.
    virtual Vysledok<void> zmaz_subory(const std::vector<std::string>& cesty);
    // A file, or a folder with all it holds; a link is removed, never entered. Failures name
    // their path ("{path}: {text}").
    virtual Vysledok<void> zmaz(const std::string& cesta, bool priecinok) = 0;
    virtual Vysledok<uint64_t> velkost(const std::string& cesta) = 0;
    // The start folder of the login.
    virtual Vysledok<std::string> pracovny_priecinok() = 0;
    // True where a listing can show two entries under one name (FTP: a name with a line break
    // reads as the name before it), so a change by name is checked against the listing first.
    virtual bool mena_mozu_splyvat() const = 0;
    // The path as the server resolves it, every link followed (SFTP: REALPATH; FTP: the
    // folder "CWD" enters as "PWD" names it, the current folder then put back). Nothing when
    // the server cannot tell: the path is missing, or on FTP not a folder one can enter. An
    // error only when the session failed.
    virtual Vysledok<std::optional<std::string>> skutocna_cesta(const std::string& cesta) = 0;
    // For a path `skutocna_cesta` could not follow: when its last component is a symbolic link,
    // its end as the server gives it (absolute, or relative to the link's folder), or the empty
    // text when the server shows a link but not where it leads; nothing for anything else. FTP
    // reads it from the listing of the link's folder; SFTP's REALPATH follows links itself, a
    // dangling one too, so it has nothing to add. An error only when the session failed.
    virtual Vysledok<std::optional<std::string>> koniec_odkazu(const std::string& cesta) = 0;

    // Reading from byte `od`. A refusal is the client's text alone.
    virtual Vysledok<std::unique_ptr<CitanieZoServera>> otvor_na_citanie(const std::string& cesta, uint64_t od) = 0;
    // Writing: at 0 the file is created or cut; above 0 the file must exist and the bytes
    // are written from byte `od` on (the caller picks `od` as the server's size). A resume
    // never appends: bytes of a lost session that reach the server late then land where they
    // belong instead of after the resumed ones. FTP can only append (APPE), so there a resume
    // goes on only when the server's size is exactly `od`, and is refused with nothing written
    // otherwise. A refusal is the client's text alone.
    virtual Vysledok<std::unique_ptr<ZapisNaServer>> otvor_na_zapis(const std::string& cesta, uint64_t od) = 0;
    // The next `otvor_na_zapis(cesta, 0)` makes a new file and is refused when the name is
    // taken, where the protocol can ask so (SFTP: an exclusive create); elsewhere it creates or
    // cuts as ever. For names of our own, which must never land on a file that is there.
    virtual void zalozi_novy(const std::string& /*cesta*/) {}
    // True where `otvor_na_zapis_vopred` does something, and where other requests may be made
    // while a file is open for writing (SFTP).
    virtual bool otvara_vopred() const { return false; }
    // The next `otvor_na_zapis(cesta, 0)`, a new file as `zalozi_novy` makes it, may be asked
    // now, ahead of the requests in between (SFTP: its OPEN goes out with them and that call
    // takes its answer): true when it was.
    virtual bool otvor_na_zapis_vopred(const std::string& /*cesta*/) { return false; }
    // An opening asked ahead that no `otvor_na_zapis` took: its handle is closed. True when
    // the file may have been created by it (it was opened, or its answer never came); false
    // when the server refused it or none was asked.
    virtual bool zrus_otvorenie_vopred(const std::string& /*cesta*/) { return false; }
    // The file the next `otvor_na_zapis(cesta, 0)` writes is renamed once the size it ends
    // with is confirmed: a session may send the rename's first step with that question (FTP:
    // RNFR right behind SIZE). Nothing is renamed before `premenuj` or `premenuj_prepisom`.
    virtual void premenuje_sa_po_zapise(const std::string& /*cesta*/) {}
    // Another transfer follows the next rename: a session may ask for that transfer's data
    // connection with the rename (FTP: PASV right behind RNTO).
    virtual void prenos_po_premenovani() {}
    // `premenuj` sent with the next request, its outcome read later, so the requests after it
    // need not wait for it (SFTP). Nothing, with nothing sent, where a session can't. Its
    // outcome holds also when the session is replaced meanwhile: what arrived before the loss.
    virtual std::unique_ptr<OdlozenaOdpoved> premenuj_vopred(const std::string& /*stara*/,
                                                             const std::string& /*nova*/) {
        return nullptr;
    }
    // The bytes a transfer moves per read.
    virtual size_t kus() const = 0;

    // The keep-alive's probe; not a use of the connection.
    virtual Vysledok<void> skuska() = 0;
    // The session ended on its own (SSH closed, or an error showed it): it is only to be
    // dropped, without a goodbye.
    virtual bool mrtve() = 0;
    // After a failure: the session can no longer be trusted whatever the text said (an FTP
    // control connection that broke mid-exchange, a dead SFTP session).
    virtual bool rozbite() = 0;
    // The session is sound but can serve no further transfer (an FTPS login whose TLS tickets
    // are spent): replaced by a new login before the next request.
    virtual bool vymenit() { return false; }
    // The orderly goodbye (FTP "QUIT", the SFTP close); errors ignored.
    virtual void zavri() = 0;
    // The goodbye after a lost connection: what can still be closed cleanly is (the SFTP
    // close); an FTP control connection in doubt is dropped without a word.
    virtual void zavri_po_strate() = 0;
};

// The server refused a request as not permitted or not supported (SFTP: permission denied,
// operation unsupported; FTP: a command not implemented or not understood, not logged in or no
// account, a file unavailable or a name not allowed), as opposed to a refusal for a reason of
// the moment (no room, a data connection that could not be opened) or a lost connection.
bool nepovolene_serverom(const Chyba& c);

// Chunk sizes: one read of an FTP data connection or of the local file of an FTP upload, one
// SFTP read or write. An FTP read takes all that has arrived up to it, so a larger one means
// fewer system calls and progress events, not more waiting.
inline constexpr size_t KUS_FTP = 262'144;
inline constexpr size_t KUS_SFTP = 262'144;

// The session of a connection record: none, or one open session. A moved-from handle is
// empty, so a record whose session was taken away reads as having none.
class Sedenie {
public:
    Sedenie() = default;
    explicit Sedenie(std::unique_ptr<VzdialeneSedenie> s) : s_(std::move(s)) {}
    Sedenie(Sedenie&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Sedenie& operator=(Sedenie&& o) noexcept {
        if (this != &o) s_ = std::exchange(o.s_, nullptr);
        return *this;
    }
    ~Sedenie() = default;  // dropping closes without an orderly goodbye

    bool prazdne() const { return !s_; }
    // The open session; only when not empty.
    VzdialeneSedenie& operator*() const { return *s_; }
    VzdialeneSedenie* operator->() const { return s_.get(); }
    bool mrtve() const { return s_ && s_->mrtve(); }
    // The orderly goodbye; leaves it empty.
    void zavri() {
        if (auto stare = std::exchange(s_, nullptr)) stare->zavri();
    }
    // The goodbye after a lost connection; leaves it empty.
    void zavri_po_strate() {
        if (auto stare = std::exchange(s_, nullptr)) stare->zavri_po_strate();
    }

private:
    std::unique_ptr<VzdialeneSedenie> s_;
};

// An opened session and what the connection manager keeps of its negotiation.
struct NoveSedenie {
    Sedenie sedenie;
    // The key exchange and the cipher agreed; SSH only.
    std::optional<std::pair<std::string, std::string>> algoritmy_ssh;
};

// Opens a session for "ftp", "ftps" or "sftp" within the connection manager's limits
// (`casovanie`); "neznámy protokol {}" for anything else. `udrziavanie` is the SSH keep-alive
// interval. The texts are the protocol client's connect texts. Every socket of the session is
// known to `prerusenie` while it is open.
Vysledok<NoveSedenie> otvor_sedenie(const std::string& protokol, const std::string& host, uint16_t port,
                                    const std::string& pouzivatel, const std::string& heslo,
                                    std::chrono::nanoseconds udrziavanie,
                                    std::shared_ptr<PrerusenieSoketov> prerusenie = nullptr);

}  // namespace tarvenida
