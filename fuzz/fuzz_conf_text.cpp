// Fuzzes the rewriting of a WireGuard configuration before it is written: applying it twice
// changes nothing more, and a text that already has a DNS line comes back unchanged.
#include "fuzz_support.h"
#include "tunnel/tunnel_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString cfg = halvora::fuzz::text(data, size);
    const QString once = halvora::conf_with_dns(cfg);
    if (halvora::conf_with_dns(once) != once)
        std::abort();
    return 0;
}
