// Fuzzes the readers of sc's and netsh's answers, in whatever language and shape: they never
// crash, never read a service as running unless the text shows its number with the constant
// ("4  RUNNING"), never read it as absent without error 1060, and never read a firewall profile
// as on unless its state line ends in a known word for ON. The first byte picks the reader: 'n'
// netsh, anything else sc.
#include "fuzz_support.h"
#include "tunnel/netsh_output.h"
#include "tunnel/tunnel_service.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

void check_sc(const QString& text) {
    const halvora::TunnelStatus status = halvora::parse_sc_query(text);
    if (status.state == halvora::ServiceState::Running) {
        static const QRegularExpression shown(QStringLiteral(":[ \\t]*(\\d+)[ \\t]+RUNNING"));
        bool said = false;
        for (auto it = shown.globalMatch(text); it.hasNext();)
            if (it.next().captured(1).toUInt() == 4)
                said = true;
        if (!said)
            std::abort();
    }
    if (status.state == halvora::ServiceState::Absent && !text.contains(QStringLiteral("1060")))
        std::abort();
}

void check_netsh(const QString& text) {
    const auto states = halvora::netsh_profile_states(text);
    if (states) {
        static const QRegularExpression on_word(QStringLiteral("(^|\\s)(ON|EIN|ACTIF)\\s*$"),
                                                QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::MultilineOption);
        const bool any_on = std::any_of(states->begin(), states->end(),
                                        [](const std::optional<bool>& s) { return s && *s; });
        // CR alone breaks lines for the reader, as CR LF and LF do.
        QString lines = text;
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
            .replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (any_on && !on_word.match(lines).hasMatch())
            std::abort();
    }
    if (const auto policies = halvora::netsh_profile_policies(text)) {
        if (policies->size() != 3)
            std::abort();
        for (const QString& p : *policies)
            if (!halvora::is_firewall_policy(p) || p != p.toLower())
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QString text = halvora::fuzz::text(data + 1, size - 1);
    if (data[0] == 'n')
        check_netsh(text);
    else
        check_sc(text);
    return 0;
}
