// Transfers of one file between the local disk and a server: download, upload, the event
// `prenos` after every chunk, and the one reconnect with resume.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "zaklad/chyba.h"
#include "zaklad/zdroj.h"

namespace tarvenida {

struct Spojenie;

// Called after every chunk with the byte position reached in the file.
using Priebeh = std::function<void(uint64_t hotovo)>;

// Emits `prenos` {prenos, hotovo, celkom}; a failure to send is ignored.
void posli_prenos(const std::string& stitok, uint64_t hotovo, uint64_t celkom);
// The progress callable of a transfer command, bound to its label and total.
Priebeh ohlas_prenos(std::string stitok, uint64_t celkom);

// The engines; the caller holds the record's lock. Each makes at most one reconnect: a
// download resumes at the local file's size, an upload at the server's size when that is not
// longer than the local file (else from 0). The result is the byte position reached; a
// failure names its path: "{remote path}: {text}" on the server's side, "{local path}: {text}"
// on the local disk's.
// `posud` judges the local target on what is opened (`otvor_ciel_na_zapis`), every attempt.
Vysledok<uint64_t> stiahni_subor(Spojenie& s, const std::string& vzdialena, const std::string& lokalna, uint64_t od,
                                 const Priebeh& priebeh, const PosudokCiela& posud);
// What a failed upload did to its remote file.
enum class StavCiela {
    nedotknuty,  // no attempt opened it for writing
    neuplny,     // opened (cut, or appended to), and the bytes stopped part way
    zmeneny,     // every byte read went, but the source changed while it was read
};

// Every upload ends by comparing the server's size of the file with the bytes sent (another
// size is an error), and fails when the local file ends before the size it had when it was
// opened. With `velkost_na_serveri` the server's size is stored there (empty when it would
// not tell). With `neotvorene`, whether the failure is the server's refusal to open the file
// for writing (so nothing of this upload reached it). With `ciel`, what a failure did to the
// remote file. The local file is opened (`otvor_lokalny_zdroj`) before anything on the server
// is touched.
Vysledok<uint64_t> nahraj_subor(Spojenie& s, const std::string& lokalna, const std::string& vzdialena, uint64_t od,
                                const Priebeh& priebeh, std::optional<uint64_t>* velkost_na_serveri = nullptr,
                                bool* neotvorene = nullptr, StavCiela* ciel = nullptr);
// The same from a file the caller opened and checked; every attempt reads that one file.
Vysledok<uint64_t> nahraj_subor(Spojenie& s, const LokalnyZdroj& zdroj, const std::string& vzdialena, uint64_t od,
                                const Priebeh& priebeh, std::optional<uint64_t>* velkost_na_serveri = nullptr,
                                bool* neotvorene = nullptr, StavCiela* ciel = nullptr);

// Held while a transfer writes its target: a download its local file, an upload its remote
// file on one server. A second transfer into one of them would interleave its bytes with the
// first, and both would report success with a file that matches neither source: it is
// refused while the first runs, under any spelling of a local path, and for a remote path
// whatever connection (or login) to that server it comes through.
class ZapisDoSuboru {
public:
    static Vysledok<ZapisDoSuboru> zaber(const std::string& lokalna);
    // The server is the host and port of the connection (named as its spacing names it).
    static Vysledok<ZapisDoSuboru> zaber_na_serveri(const std::string& host, uint16_t port, const std::string& pouzivatel,
                                                    const std::string& vzdialena);
    ZapisDoSuboru(ZapisDoSuboru&& o) noexcept : kluc_(std::exchange(o.kluc_, std::nullopt)) {}
    ZapisDoSuboru& operator=(ZapisDoSuboru&&) = delete;
    ~ZapisDoSuboru();

private:
    explicit ZapisDoSuboru(std::string kluc) : kluc_(std::move(kluc)) {}
    static Vysledok<ZapisDoSuboru> zaber_kluc(std::string kluc, const std::string& cesta, const char* smer);
    std::optional<std::string> kluc_;
};

}  // namespace tarvenida
