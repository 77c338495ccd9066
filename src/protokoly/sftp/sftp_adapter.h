// Sits between the SSH channel that carries the "sftp" subsystem and our SFTP client: hands
// requests through unchanged, cuts the server's bytes into messages, rebuilds status replies
// of later protocol versions (or with missing fields) into version 3 form, and records the
// extensions of the server's VERSION reply. Every other byte passes unchanged and in order;
// only status and version replies up to 256 KiB are held until complete.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protokoly/sftp/sftp_klient.h"

namespace tarvenida {

// Shared by a session record and its adapter.
struct ZdielaneSftp {
    std::mutex zamok;
    // Absent until the server's VERSION reply was seen.
    std::optional<std::map<std::string, std::string>> rozsirenia;
    bool ma_rozsirenie(const std::string& meno);
};

// Rebuilt status replies of every session since start (read by the Claude folder upload).
extern std::atomic<uint32_t> POCITADLO_OPRAV_SFTP;

// The cutting and rebuilding on bytes alone, no stream attached.
class AdapterSftp {
public:
    static constexpr size_t MAX_DRZANY = 0x40000;  // status/version replies held up to this length

    explicit AdapterSftp(std::shared_ptr<ZdielaneSftp> zdielane) : zdielane_(std::move(zdielane)) {}
    // Bytes from the channel, in order.
    void prijmi(const uint8_t* data, size_t n);
    // The channel ended: what is still unprocessed goes out untouched.
    void koniec();
    bool skoncil() const { return skoncil_; }
    // Bytes ready for the client.
    size_t pripravene() const { return hotove_.size() - odovzdane_; }
    size_t vydaj(uint8_t* buf, size_t max);
    // Bytes of the message being let through that may go from the channel to the client
    // without passing here (nothing waits or is held before them); 0 otherwise.
    size_t priamo() const { return nespracovane_.empty() && pripravene() == 0 && !skoncil_ ? size_t(prepustit_) : 0; }
    // That many of them went straight through.
    void prepustene(size_t n) { prepustit_ -= n; }
    // How much to read from the channel next: only the start of a message while its type is
    // unknown, so that the rest of a large one can go straight through.
    size_t dalsie_citanie(size_t max) const {
        return nespracovane_.size() < 5 && prepustit_ == 0 ? 5 - nespracovane_.size() : max;
    }

private:
    void strihaj();
    void stavova(const uint8_t* p, uint32_t dlzka);  // whole packet, length field included
    void verzia(const uint8_t* p, uint32_t dlzka);

    std::shared_ptr<ZdielaneSftp> zdielane_;
    std::string nespracovane_;
    std::string hotove_;
    size_t odovzdane_ = 0;
    uint64_t prepustit_ = 0;
    bool skoncil_ = false;
};

// The adapter on a stream, itself a stream for the client.
class KanalSftp : public Prud {
public:
    static constexpr size_t KUS = 65536;  // the most read from the channel at once
    KanalSftp(std::unique_ptr<Prud> kanal, std::shared_ptr<ZdielaneSftp> zdielane)
        : kanal_(std::move(kanal)), adapter_(std::move(zdielane)) {}
    Vysledok<long> citaj(uint8_t* buf, size_t max, int cas_ms) override;
    Vysledok<void> zapis(const uint8_t* data, size_t n) override;

private:
    std::mutex zamok_;
    std::unique_ptr<Prud> kanal_;
    AdapterSftp adapter_;
};

}  // namespace tarvenida
