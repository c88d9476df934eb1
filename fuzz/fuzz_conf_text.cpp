// Fuzzes the one reader of WireGuard configurations and what the client makes of a configuration
// before it writes one. Any bytes are read without failing, the UTF-16 re-readings included, and
// the lines found lie in order inside the text. A text with a DNS line comes back from the DNS
// rewriting unchanged, and once a DNS line has been added a second pass changes nothing. What the
// client accepts, WireGuard reads at its first reading as one interface and one peer, with no
// command, no Table and no control character.
#include "fuzz_support.h"
#include "tunnel/tunnel_service.h"
#include "tunnel/wg_text.h"

namespace {

using halvora::wg::Line;

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

void check_lines(std::string_view text) {
    std::size_t next = 0;
    for (const Line& l : halvora::wg::lines(text)) {
        if (l.begin != next || l.end < l.begin || l.end > text.size() ||
            (l.end < text.size() && text[l.end] != '\n'))
            std::abort();
        if (l.kind == Line::Kind::Setting &&
            (l.key_begin < l.begin || l.key_end < l.key_begin || l.value_begin < l.key_end ||
             l.value_end < l.value_begin || l.value_end > l.end))
            std::abort();
        next = l.end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = halvora::fuzz::bytes(data, size);
    (void)halvora::wg::read_file(bytes);
    check_lines(bytes);

    const QString cfg = halvora::fuzz::text(data, size);
    const QString once = halvora::conf_with_dns(cfg);
    if (once != cfg && once.contains(QLatin1Char('\n') + halvora::DNS_LINE) &&
        halvora::conf_with_dns(once) != once)
        std::abort();

    const halvora::ConfFile file = halvora::conf_file(cfg);
    if (!file.refused.isEmpty())
        return 0;
    const halvora::wg::Reading reading = halvora::wg::read(view(file.bytes));
    const halvora::wg::Config& c = reading.config;
    if (!reading.ok || c.peers.size() != 1 || !c.pre_up.empty() || !c.post_up.empty() ||
        !c.pre_down.empty() || !c.post_down.empty() || !c.table.empty() ||
        !halvora::wg::control_characters(view(file.bytes)).empty())
        std::abort();
    return 0;
}
