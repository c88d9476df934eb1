// Fuzzes the rewriting of a WireGuard configuration before it is written. A text with a DNS line
// comes back unchanged; any other comes back with its line breaks made LF, and once a DNS line
// has been added, a second pass changes nothing (the written file is stable). Trailing empty
// lines may go on each pass, as the rewriting keeps no final break.
#include "fuzz_support.h"
#include "tunnel/tunnel_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString cfg = halvora::fuzz::text(data, size);
    const QString once = halvora::conf_with_dns(cfg);
    if (once == cfg)
        return 0;
    if (once.contains(QLatin1Char('\r')))
        std::abort();
    if (once.contains(QLatin1Char('\n') + halvora::DNS_LINE) &&
        halvora::conf_with_dns(once) != once)
        std::abort();
    return 0;
}
