// The firewall kill switch: blocking policy on every profile plus one rule that lets outbound
// traffic through tunnel interfaces. Whether it is on is remembered only by the empty marker
// file CONFIG_DIR/killswitch_enabled; the firewall itself is never asked.
#pragma once

#include <QString>

namespace halvora {

// The allow rule for outbound traffic on tunnel interfaces.
inline const QString KS_RULE = QStringLiteral("HalvoraVPN-KillSwitch");
inline const QString KS_POLICY_ON = QStringLiteral("blockinbound,blockoutbound");
inline const QString KS_POLICY_OFF = QStringLiteral("blockinbound,allowoutbound");

// Sets the blocking policy, adds the allow rule and writes the marker, stopping at the first
// failure without undoing anything. True when all three succeeded.
bool ks_enable();

// Sets the outbound policy back to allow; only then deletes every KS_RULE rule and the marker
// (neither affects the result). False when the policy could not be set.
bool ks_disable();

// True when the marker file exists.
bool ks_on();

} // namespace halvora
