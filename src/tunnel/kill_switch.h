// The firewall kill switch. While it is on, the firewall blocks all traffic on every profile
// except what allow rules, all named KS_RULE, let out: the tunnel's own traffic, WireGuard's
// handshake with its endpoint, and the client's own calls to the service. Whether it is on is
// remembered only by the empty marker file CONFIG_DIR/killswitch_enabled; the firewall itself is
// never asked.
#pragma once

#include <QString>

namespace halvora {

// The name of every allow rule of the kill switch, so that one delete removes them all.
inline const QString KS_RULE = QStringLiteral("HalvoraVPN-KillSwitch");
inline const QString KS_POLICY_ON = QStringLiteral("blockinbound,blockoutbound");
inline const QString KS_POLICY_OFF = QStringLiteral("blockinbound,allowoutbound");

// Replaces the KS_RULE rules with allow rules for what may still go out, then sets the blocking
// policy and writes the marker, in that order. What may go out, all outbound:
//   - traffic from the tunnel's addresses (the Address lines of HalvoraVPN.conf);
//   - UDP to each Endpoint of that file: by address and port, or, for an endpoint given by
//     host name, from WireGuard's program to that port;
//   - TCP from the client's own program (its calls to the service).
// The file counts only while the tunnel service is installed: switched on while disconnected,
// only the client's own rule and the policy are applied, so the next connect can still reach
// the service. A failure at any step deletes the KS_RULE rules and sets KS_POLICY_OFF again
// (and, once that has worked, removes a marker of an earlier call): nobody is locked out, and
// the switch reads off. True when every step succeeded.
bool ks_enable();

// Sets the outbound policy back to allow; only then deletes every KS_RULE rule and the marker
// (neither affects the result). False when the policy could not be set.
bool ks_disable();

// True when the marker file exists.
bool ks_on();

} // namespace halvora
