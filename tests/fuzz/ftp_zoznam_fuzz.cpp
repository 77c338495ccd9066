// Any bytes as the data of a LIST (or MLSD) reply: no crash, no hang, bounded memory; read in pieces as
// it arrives from the network, the same listing as read whole; written from the compact records,
// the same text as from the entries.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "protokoly/ftp/ftp_zoznam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view v(reinterpret_cast<const char*>(data), size);
    // The first bytes pick "now", so the year rule of UNIX dates is exercised around it.
    int64_t teraz = 1710028800;
    if (size >= 4) teraz += int64_t(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | data[2] << 8 | data[3]) - (int64_t(1) << 31);
    auto zoznam = tarvenida::citaj_zoznam_ftp(v, teraz);
    for (const auto& p : zoznam)
        if (p.prava.size() != 9 || p.zmenene < 0) __builtin_trap();
    // Piece lengths from the data itself, so the cuts move with the input.
    tarvenida::CitacZoznamuFtp c(teraz);
    for (size_t z = 0, i = 0; z < size; ++i) {
        const size_t n = std::min<size_t>(size - z, 1 + data[i % size] % 17);
        if (!c.pridaj(v.substr(z, n)).ok()) __builtin_trap();
        z += n;
    }
    auto po_kusoch = c.dokonci();
    if (!po_kusoch.ok() || tarvenida::zapis_polozky(*po_kusoch) != tarvenida::zapis_polozky(zoznam)) __builtin_trap();
    (void)tarvenida::citaj_riadok_ftp(v, teraz);
    // The machine listing: read in pieces, the same entries (or the same error) as read whole,
    // and the text written from its records is the text of its entries built.
    auto mlsd = [&](size_t kus, bool zo_zaznamov) {
        tarvenida::CitacZoznamuFtp m(tarvenida::FormaZoznamuFtp::mlsd, teraz);
        for (size_t z = 0; z < size; z += kus)
            if (!m.pridaj(v.substr(z, kus)).ok()) break;
        if (zo_zaznamov) {
            auto r = m.dokonci_zaznamy();
            return r.ok() ? tarvenida::zapis(r->zorad_textom()) : "!" + r.chyba();
        }
        auto r = m.dokonci();
        return r.ok() ? tarvenida::zapis_polozky(*r) : "!" + r.chyba();
    };
    if (mlsd(size ? size : 1, false) != mlsd(1 + size % 13, true)) __builtin_trap();
    // A link's field split by its size: the parts put together again give the field.
    const uint64_t velkost = size ? data[0] % 32 : 0;
    const auto pole = tarvenida::rozdel_pole_odkazu(v, velkost);
    if (pole.nazov.empty() && !v.empty() && pole.iste && pole.koniec) __builtin_trap();
    if (pole.koniec && std::string(pole.nazov) + " -> " + std::string(*pole.koniec) != v) __builtin_trap();
    if (!pole.koniec && pole.nazov != v && !v.substr(pole.nazov.size()).starts_with(" -> ")) __builtin_trap();
    if (!v.starts_with(pole.nazov)) __builtin_trap();
    // A closing reply: a count is only ever given for a listing called cut short.
    const auto skratenie = tarvenida::skratenie_vypisu(v);
    if (skratenie.pocet && !skratenie.skrateny) __builtin_trap();
    tarvenida::CitacZoznamuFtp o(tarvenida::FormaZoznamuFtp::list_odkazy, teraz);
    (void)o.pridaj(v);
    (void)o.dokonci();
    return 0;
}
