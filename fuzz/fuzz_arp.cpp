// Fuzzes the two `arp -a` parsers: any text gives a table of distinct addresses whose hardware
// addresses are upper case with colons, and never the broadcast address.
#include "fuzz_support.h"
#include "scanner/halvora_scanner.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool windows_form = data[0] & 1;
    const QString text = halvora::fuzz::text(data + 1, size - 1);
    const halvora::scanner::ArpTable table = halvora::scanner::parse_arp_output(text, windows_form);
    QSet<QString> seen;
    for (const halvora::scanner::ArpEntry& e : table) {
        if (seen.contains(e.ip))
            std::abort(); // one entry per address
        seen.insert(e.ip);
        if (e.mac != e.mac.toUpper() || e.mac.contains(QLatin1Char('-')))
            std::abort();
        if (e.mac == QLatin1String("FF:FF:FF:FF:FF:FF"))
            std::abort();
    }
    return 0;
}
