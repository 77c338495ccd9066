// The test host's request-head reader against arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvenida::testhost;
    auto v = citaj_hlavicku(std::string_view(reinterpret_cast<const char*>(data), size));
    // A parsed head must keep its body length within kNajviacTelo and its path starting with '/';
    // any breach traps, so the fuzzer reports it.
    if (auto* p = std::get_if<Poziadavka>(&v))
        if (p->dlzka_tela > kNajviacTelo || p->cesta.empty() || p->cesta[0] != '/') __builtin_trap();
    return 0;
}
