// Our SFTP client talking to a malicious server: the input is everything the server sends.
// Request ids are predictable (1, 2, ...), so seeds hold whole valid sessions.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "protokoly/sftp/sftp_adapter.h"
#include "protokoly/sftp/sftp_klient.h"

namespace {
class Vstup : public tarvenida::Prud {
public:
    Vstup(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    tarvenida::Vysledok<long> citaj(uint8_t* buf, size_t max, int) override {
        // Small irregular pieces, as a channel delivers them.
        size_t k = std::min({max, n_ - pos_, size_t(1 + (pos_ * 7919) % 4096)});
        std::memcpy(buf, d_ + pos_, k);
        pos_ += k;
        return long(k);
    }
    tarvenida::Vysledok<void> zapis(const uint8_t*, size_t) override { return {}; }

private:
    const uint8_t* d_;
    size_t n_, pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvenida;
    auto z = std::make_shared<ZdielaneSftp>();
    auto k = KlientSftp::zacni(std::make_unique<KanalSftp>(std::make_unique<Vstup>(data, size), z));
    if (!k) return 0;
    auto& kl = **k;
    (void)kl.realpath(".");
    (void)kl.citaj_priecinok("/");
    (void)kl.stat("/x");
    (void)kl.rozsirena("posix-rename@openssh.com", "");
    auto f = kl.otvor("/f", sftp::PF_READ);
    if (f) {
        std::vector<uint8_t> buf(262144);
        for (int i = 0; i < 64; ++i) {
            auto n = (*f)->citaj(buf.data(), buf.size());
            if (!n || *n == 0) break;
        }
        (void)(*f)->zapis(buf.data(), 100000);
        (void)(*f)->dokonci();
    }
    // The codec on its own.
    std::vector<Sprava> spravy;
    (void)vyrez_spravy(std::string_view(reinterpret_cast<const char*>(data), size), spravy);
    CitacSpravy c(std::string_view(reinterpret_cast<const char*>(data), size));
    AtributySftp a;
    (void)citaj_atributy(c, a);
    return 0;
}
