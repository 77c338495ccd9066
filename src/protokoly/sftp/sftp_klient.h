// Our own SFTP version 3 client over any byte stream: a strict packet codec, request ids,
// a request time-out, and file objects whose reads and writes keep several requests in
// flight. It knows nothing of SSH; the session (sftp.h) hands it the channel's stream.
//
// Threading: one client is driven by one thread at a time (the holder of its connection's
// lock); its own mutex only guards against a file object released on another thread.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zaklad/chyba.h"

namespace tarvenida {

// ---------------------------------------------------------------- byte streams

// A two-way byte stream: the SSH channel, the status-reply adapter in front of it, or a
// socket in tests.
class Prud {
public:
    virtual ~Prud() = default;
    // Nothing arrived within the time allowed.
    static constexpr long NIC = -1;
    // Bytes read (> 0), 0 when the stream has ended, NIC when nothing came within `cas_ms`
    // (-1 waits without limit). A broken stream is an error.
    virtual Vysledok<long> citaj(uint8_t* buf, size_t max, int cas_ms) = 0;
    // Writes everything or fails.
    virtual Vysledok<void> zapis(const uint8_t* data, size_t n) = 0;
};

// ---------------------------------------------------------------- codec

namespace sftp {
// Message types of SFTP version 3.
enum : uint8_t {
    INIT = 1, VERSION = 2, OPEN = 3, CLOSE = 4, READ = 5, WRITE = 6, LSTAT = 7, FSTAT = 8,
    SETSTAT = 9, FSETSTAT = 10, OPENDIR = 11, READDIR = 12, REMOVE = 13, MKDIR = 14, RMDIR = 15,
    REALPATH = 16, STAT = 17, RENAME = 18, READLINK = 19, SYMLINK = 20,
    STATUS = 101, HANDLE = 102, DATA = 103, NAME = 104, ATTRS = 105,
    EXTENDED = 200, EXTENDED_REPLY = 201,
};
// Status codes of version 3.
enum : uint32_t { FX_OK = 0, FX_EOF = 1, FX_NO_SUCH_FILE = 2, FX_PERMISSION_DENIED = 3, FX_FAILURE = 4,
                  FX_BAD_MESSAGE = 5, FX_NO_CONNECTION = 6, FX_CONNECTION_LOST = 7, FX_OP_UNSUPPORTED = 8 };
// Open flags (pflags).
enum : uint32_t { PF_READ = 0x01, PF_WRITE = 0x02, PF_APPEND = 0x04, PF_CREAT = 0x08, PF_TRUNC = 0x10, PF_EXCL = 0x20 };
// Attribute flags.
enum : uint32_t { ATTR_SIZE = 0x01, ATTR_UIDGID = 0x02, ATTR_PERMISSIONS = 0x04, ATTR_ACMODTIME = 0x08,
                  ATTR_EXTENDED = 0x80000000u };
// The longest message either side may send (the same bound OpenSSH keeps).
inline constexpr uint32_t MAX_SPRAVA = 256 * 1024;
}  // namespace sftp

// Reads the fields of one message; every read checks the bytes left.
class CitacSpravy {
public:
    explicit CitacSpravy(std::string_view data) : d_(data) {}
    bool u8(uint8_t& v);
    bool u32(uint32_t& v);
    bool u64(uint64_t& v);
    bool retazec(std::string& v);  // 4-byte length, then bytes
    bool pohlad(std::string_view& v);  // the same, a view into the message
    size_t zostava() const { return d_.size() - pos_; }
    std::string_view zvysok() const { return d_.substr(pos_); }

private:
    std::string_view d_;
    size_t pos_ = 0;
};

// Builds one message: length field filled in by `hotova`.
class ZapisovacSpravy {
public:
    explicit ZapisovacSpravy(uint8_t typ);
    ZapisovacSpravy& u8(uint8_t v);
    ZapisovacSpravy& u32(uint32_t v);
    ZapisovacSpravy& u64(uint64_t v);
    ZapisovacSpravy& retazec(std::string_view v);
    ZapisovacSpravy& bajty(const uint8_t* p, size_t n);
    std::string hotova();  // the framed message (length, type, body)

private:
    std::string b_;
};

struct AtributySftp {
    std::optional<uint64_t> velkost;
    std::optional<uint32_t> uid, gid;
    std::optional<uint32_t> prava;  // st_mode, file-type bits included
    std::optional<uint32_t> atime, mtime;
};
bool citaj_atributy(CitacSpravy& c, AtributySftp& a);

// One received message (type and body after the type byte).
struct Sprava {
    uint8_t typ = 0;
    std::string telo;
};
// Cuts whole messages from the front of `buf`: a message is taken when complete; a length
// that is zero or above `sftp::MAX_SPRAVA` is an error. Returns how many bytes were used.
Vysledok<size_t> vyrez_spravy(std::string_view buf, std::vector<Sprava>& von);

// A status reply.
struct StavSftp {
    uint32_t kod = 0;
    std::string sprava;
    std::string jazyk;
};
// The client's error text for a status that is not OK: the server's message, else the
// code's name ("No such file", "Permission denied", "Failure", ...).
std::string text_stavu(const StavSftp& s);
// A status as an error: its text, the status code in `kod` and the kind it tells (no such
// file: nenajdene; permission denied, failure, unsupported: odmietnute; no connection,
// connection lost: strata_spojenia; anything else: ina).
Chyba chyba_stavu(const StavSftp& s);

struct PolozkaSftp {
    std::string meno;
    std::string dlhe_meno;
    AtributySftp atributy;
};

// A reply to an extended request: a status, or the extended reply's data.
struct OdpovedRozsirenia {
    std::optional<StavSftp> stav;
    std::string data;
};

class SuborSftp;
class OdpovedVopred;

// ---------------------------------------------------------------- client

// Errors of the client: a request without an answer in time fails with exactly "Timeout"; a
// stream that broke or ended fails with a text that holds "session closed" and the session is
// then gone for good (`pokazeny`); both are of the kind strata_spojenia.
inline constexpr const char* CHYBA_TIMEOUT = "Timeout";

class KlientSftp : public std::enable_shared_from_this<KlientSftp> {
public:
    // Sends INIT (version 3), waits for VERSION within `limit`, then asks for the server's
    // limits when it lists "limits@openssh.com".
    static Vysledok<std::shared_ptr<KlientSftp>> zacni(std::unique_ptr<Prud> prud,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~KlientSftp();
    KlientSftp(const KlientSftp&) = delete;
    KlientSftp& operator=(const KlientSftp&) = delete;

    // Every later request that has no reply within this time fails with "Timeout".
    void nastav_casovy_limit(std::chrono::milliseconds limit);
    uint32_t verzia_servera() const { return verzia_; }
    // The extensions of the server's VERSION reply, as the client decoded them.
    const std::map<std::string, std::string>& rozsirenia() const { return rozsirenia_; }
    // True once the stream broke or ended; every request then fails at once.
    bool pokazeny() const;
    size_t dlzka_citania() const { return max_citanie_; }
    size_t dlzka_zapisu() const { return max_zapis_; }
    // The most bytes up to `najviac` that make whole write requests (at least one request's
    // worth): a caller that writes chunks of this size sends no short requests between.
    size_t kus_zapisu(size_t najviac) const { return std::max(max_zapis_, najviac / max_zapis_ * max_zapis_); }

    Vysledok<std::string> realpath(const std::string& cesta);  // the first name of the reply
    // OPENDIR, READDIRs, CLOSE: each entry handed over as it arrives (its texts are views
    // into the reply, valid during the call only), so a big listing is never held twice.
    using PrijemcaPolozky = std::function<void(std::string_view meno, std::string_view dlhe_meno, const AtributySftp&)>;
    Vysledok<void> citaj_priecinok(const std::string& cesta, const PrijemcaPolozky& prijmi);
    Vysledok<std::vector<PolozkaSftp>> citaj_priecinok(const std::string& cesta);  // the same, gathered
    Vysledok<AtributySftp> stat(const std::string& cesta);
    Vysledok<AtributySftp> lstat(const std::string& cesta);
    Vysledok<void> mkdir(const std::string& cesta);  // no attributes
    Vysledok<void> rmdir(const std::string& cesta);
    Vysledok<void> remove(const std::string& cesta);
    Vysledok<void> rename(const std::string& stara, const std::string& nova);
    // Sends an EXTENDED request; a status reply is a value here, only a transport failure or
    // a malformed reply is an error.
    Vysledok<OdpovedRozsirenia> rozsirena(const std::string& meno, const std::string& data);
    // Opens with the given pflags and no attributes. An OPEN of the same path and flags sent
    // ahead (`otvor_vopred`) is not sent again: its answer is taken.
    Vysledok<std::unique_ptr<SuborSftp>> otvor(const std::string& cesta, uint32_t pflags);
    // Queues an OPEN that goes out with the next request, its answer kept for the `otvor` that
    // follows: a file opened while the one before it is still being written costs no round
    // trip of its own. False, with nothing sent, on a broken stream; true also when one is
    // already on its way.
    bool otvor_vopred(const std::string& cesta, uint32_t pflags);
    // Gives up the OPENs sent ahead for `cesta` and not taken: the handle each brought is closed
    // (its answer waited for, or closed when it comes late, so no handle stays open on the
    // server). True when the file may have been created by one (a handle came, or no answer).
    bool zrus_vopred(const std::string& cesta);
    // Queues a RENAME that goes out with the next request; its owner reads the answer later
    // (`OdpovedVopred::stav`), so the requests behind it need not wait for it. Nothing, with
    // nothing sent, on a broken stream.
    std::unique_ptr<OdpovedVopred> premenuj_vopred(const std::string& stara, const std::string& nova);
    // Closes the stream (the session's channel goes with it). Nothing is waited for.
    void zavri();

private:
    friend class SuborSftp;
    friend class OdpovedVopred;
    explicit KlientSftp(std::unique_ptr<Prud> prud);

    // All below run with zamok_ held.
    uint32_t nove_id();
    void posli(std::string sprava);           // queued; goes out at the next flush
    // Queues one request (`telo` after the id) whose answer is waited for: its id.
    uint32_t posli_poziadavku(uint8_t typ, std::string_view telo);
    // The answer to a request sent ahead: taken when it has come, without sending what is
    // queued (it goes with the next request), else waited for. After the stream broke, what
    // arrived before is still given.
    Vysledok<Sprava> odpoved_vopred(uint32_t id);
    Vysledok<void> odosli();                   // flushes the queue
    Vysledok<Sprava> cakaj(uint32_t id);       // the reply to `id`, or Timeout / transport error
    void opusti(uint32_t id);                  // its reply, when it comes, is dropped
    // A dropped reply that brings a handle: the handle is closed (its answer not waited for).
    void zavri_opusteny_handle(const Sprava& s);
    // A reply to a read: the message, or only the length of the data that went straight to
    // the caller's buffer.
    struct OdpovedCitania {
        std::optional<Sprava> sprava;
        size_t priamo = 0;
    };
    // `cakaj`, where a DATA reply of 1 to `kapacita` bytes that is still to come is read
    // straight into `ciel`, never held here (none with `kapacita` 0).
    Vysledok<OdpovedCitania> cakaj_citanie(uint32_t id, uint8_t* ciel, size_t kapacita);
    // Reads once (at most `najviac` bytes), files complete replies by id.
    Vysledok<void> prijmi(int cas_ms, size_t najviac = KUS_PRIJMU);
    static constexpr size_t KUS_PRIJMU = 256 * 1024;  // a whole read reply
    Chyba pokazeny_prud(const std::string& detail);
    Vysledok<Sprava> poziadavka(uint8_t typ, const std::string& telo_bez_id);  // send + wait
    Vysledok<void> ocakavaj_ok(const Sprava& s);
    Vysledok<std::string> ocakavaj_handle(const Sprava& s);
    Vysledok<AtributySftp> ocakavaj_attrs(const Sprava& s);
    Vysledok<void> zavri_handle(const std::string& handle);
    void zavri_handle_bez_cakania(const std::string& handle);

    mutable std::recursive_mutex zamok_;
    std::unique_ptr<Prud> prud_;
    // Bytes not yet cut into messages; the stream is read straight into its free end.
    class Prijem {
    public:
        std::string_view data() const { return {d_.get() + od_, po_ - od_}; }
        char* miesto(size_t n);  // room for `n` more bytes at the end
        void pridane(size_t n) { po_ += n; }
        void zober(size_t n);  // from the front
    private:
        std::unique_ptr<char[]> d_;
        size_t kap_ = 0, od_ = 0, po_ = 0;
    };
    Prijem prijate_;
    std::string odchod_;       // requests not yet written
    std::map<uint32_t, Sprava> odpovede_;  // replies that arrived before anyone asked
    std::set<uint32_t> cakajuce_;          // ids sent and not answered
    std::set<uint32_t> opustene_;          // ids whose replies are dropped
    std::map<std::pair<std::string, uint32_t>, uint32_t> vopred_;  // OPENs sent ahead, by path and flags
    uint32_t dalsie_id_ = 1;
    uint32_t verzia_ = 0;
    std::map<std::string, std::string> rozsirenia_;
    std::chrono::milliseconds limit_{std::chrono::seconds(30)};
    std::string chyba_prudu_;  // set once the stream broke
    // Bytes of a reply that timed out while its data was being read straight to its reader:
    // they are dropped as they come, so the stream stays in step.
    uint64_t zahodit_ = 0;
    size_t max_citanie_ = 32768;
    size_t max_zapis_ = 32768;
};

// The answer to a request sent ahead, read when its owner is ready for it. Dropped unread, the
// answer is dropped when it comes. It keeps the client, so an answer that came before the
// session was lost or replaced can still be read.
class OdpovedVopred {
public:
    ~OdpovedVopred();
    OdpovedVopred(const OdpovedVopred&) = delete;
    OdpovedVopred& operator=(const OdpovedVopred&) = delete;
    // The server's status; no answer before the stream broke, or none within the time-out, is
    // a lost connection (the request may or may not have been carried out).
    Vysledok<void> stav();

private:
    friend class KlientSftp;
    OdpovedVopred(std::shared_ptr<KlientSftp> klient, uint32_t id) : k_(std::move(klient)), id_(id) {}
    std::shared_ptr<KlientSftp> k_;
    uint32_t id_;
    bool vzata_ = false;
};

// A remote file opened on the client: reads from and writes at a kept position.
// Reads keep up to 16 requests ahead of the position; writes keep about 1 MiB in flight, so a
// refused write may surface at a later write or at `dokonci`. Released without `dokonci`, the
// handle is closed without waiting for the server's answer.
class SuborSftp {
public:
    ~SuborSftp();
    SuborSftp(const SuborSftp&) = delete;
    SuborSftp& operator=(const SuborSftp&) = delete;

    // Up to `max` bytes from the position (one reply's worth at most); 0 at the end.
    Vysledok<size_t> citaj(uint8_t* buf, size_t max);
    // All `n` bytes at the position, cut into write requests.
    Vysledok<void> zapis(const uint8_t* data, size_t n);
    // Moves the position; read-ahead for the old position is dropped.
    void posun(uint64_t pozicia);
    uint64_t pozicia() const { return pozicia_; }
    // Closes the handle: the CLOSE goes out behind the outstanding writes, and every answer
    // is waited for (a refused write is the error).
    Vysledok<void> dokonci();
    // The same, with an FSTAT sent between the last write and the CLOSE: the size the server
    // holds after the writes, in the same round trip. Nothing when the server would not say.
    Vysledok<std::optional<uint64_t>> dokonci_s_velkostou();

    // Request depth (tests and the benchmark turn it).
    void nastav_hlbku(size_t citania, size_t zapisy_bajtov);

private:
    friend class KlientSftp;
    SuborSftp(std::shared_ptr<KlientSftp> klient, std::string handle);

    struct Citanie {
        uint32_t id;
        uint64_t od;
        uint32_t dlzka;
    };
    void zahod_citania();
    // After a short reply ending at `koniec`: true when the file ends there (the end of the
    // data, as its size says, is the end); otherwise the missing tail is asked for.
    bool skonci_alebo_dopytaj(const Citanie& c, size_t prislo);
    void dopytaj_chvost(const Citanie& c, size_t prislo);
    Vysledok<void> cakaj_na_zapis();  // the oldest write
    Vysledok<std::optional<uint64_t>> zavri_po_zapisoch(bool s_velkostou);

    std::shared_ptr<KlientSftp> k_;
    std::string handle_;
    uint64_t pozicia_ = 0;
    bool zavrety_ = false;
    // read-ahead
    std::deque<Citanie> citania_;
    uint64_t dalsie_citanie_ = 0;
    std::string zvysok_;  // data of the front reply not yet handed out
    size_t zvysok_od_ = 0;
    bool koniec_ = false;
    size_t hlbka_citania_ = 16;
    // The file's size, asked for (FSTAT) with the first read-ahead: a short reply that ends
    // at it is the end of the file, with no further request to prove it.
    std::optional<uint32_t> id_velkosti_;
    std::optional<uint64_t> velkost_;
    bool velkost_pytana_ = false;
    // writes in flight
    std::deque<std::pair<uint32_t, size_t>> zapisy_;
    size_t v_lete_ = 0;
    size_t hlbka_zapisu_ = 4 * 261120;
};

}  // namespace tarvenida
