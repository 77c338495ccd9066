// The status-reply adapter fed a malicious server's byte stream in pieces.
// First byte: piece size; the rest: the stream.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "protokoly/sftp/sftp_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t kus = size_t(data[0]) * 37 + 1;
    auto z = std::make_shared<tarvenida::ZdielaneSftp>();
    tarvenida::AdapterSftp a(z);
    uint8_t buf[4096];
    size_t von = 0;
    for (size_t i = 1; i < size; i += kus) {
        size_t n = size - i < kus ? size - i : kus;
        a.prijmi(data + i, n);
        while (a.pripravene() > 0) von += a.vydaj(buf, sizeof buf);
    }
    a.koniec();
    while (a.pripravene() > 0) von += a.vydaj(buf, sizeof buf);
    (void)von;
    return 0;
}
