// Reading what `netsh advfirewall show allprofiles state|firewallpolicy` prints, whatever the
// language of Windows. netsh translates its titles, labels and the state's words ("State ON",
// "Status EIN", "État ACTIF"); it keeps the order of the profiles (domain, private, public), the
// line of dashes under each profile's title, and the policy's own keywords
// ("BlockInbound,AllowOutbound"). The readers trust only those, and a state word they do not
// know is "cannot tell", never "on".
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace halvora {

// The profiles in the order netsh shows them (and the firewall's own object numbers them).
inline const QStringList FIREWALL_PROFILES = {QStringLiteral("domain"), QStringLiteral("private"),
                                              QStringLiteral("public")};

// Each profile's state from "show allprofiles state": true (filtering), false (off), or nothing
// when its word is none of the known translations of ON and OFF. Nothing at all when the text
// does not show exactly three profiles.
std::optional<std::array<std::optional<bool>, 3>> netsh_profile_states(const QString& text);

// Each profile's policy from "show allprofiles firewallpolicy", in lower case
// ("blockinbound,allowoutbound"). Nothing when the text does not show exactly three profiles,
// each with one policy in netsh's keywords.
std::optional<QStringList> netsh_profile_policies(const QString& text);

// "<inbound>,<outbound>" in netsh's keywords, in any case.
bool is_firewall_policy(const QString& value);

} // namespace halvora
