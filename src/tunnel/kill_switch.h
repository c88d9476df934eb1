// The firewall kill switch. While it is on, nothing leaves the computer but what its rules, all
// named KS_RULE, let out, whatever allow rules Windows and other programs have: the Windows
// Firewall lets a block rule beat every allow rule, so the switch blocks with block rules and
// opens with allow rules beside a blocking outbound policy.
//
// Block rules (from any local address that is not one of the tunnel's):
//   - to every remote address except the tunnel's endpoints, the service's remembered addresses,
//     the local IPv4 subnets, 255.255.255.255, loopback, fe80::/10 and ff00::/8;
//   - to port 53 over UDP, and ports 53 and 853 over TCP (name lookups outside the tunnel, also
//     to a resolver on the local subnet).
// Allow rules: traffic from the tunnel's addresses; UDP to each endpoint's address and port (the
// handshake, sent by WireGuard's driver); the client's own TCP calls to the remembered service
// addresses and port; the local IPv4 subnets (the scanner's sweep and probes); DHCP for IPv4
// and IPv6; ICMPv6 to link-local and multicast addresses (neighbour discovery).
//
// Whether the switch is on is the empty marker killswitch_enabled (paths::ks_file()). Beside
// it, killswitch_policy keeps each profile's firewall policy from before the switch went on,
// which turning it off (and the uninstaller) sets back. Both live in the protected data folder:
// the firewall is the machine's, so every account sees the same state, and only administrators
// can write what the elevated client later hands to netsh.
//
// Every netsh run has a time limit (NETSH_TIMEOUT unless the caller gives another): a run over it
// is ended, logged, and counts as a refused change.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace halvora {

// The name of every rule of the kill switch, so that one delete removes them all.
inline const QString KS_RULE = QStringLiteral("HalvoraVPN-KillSwitch");
inline const QString KS_POLICY_ON = QStringLiteral("blockinbound,blockoutbound");
// Set back when no earlier policy was saved.
inline const QString KS_POLICY_OFF = QStringLiteral("blockinbound,allowoutbound");
// How long one netsh run may take: a change or a query answers in well under a second.
inline constexpr std::chrono::milliseconds NETSH_TIMEOUT{20000};

// A test and demo seam (a setting: platform::setting): a comma list of IPv4 subnets
// ("192.168.1.0/24") taken as the computer's local subnets instead of its interfaces' ("none" for
// none). Unset in the product.
inline constexpr const char* KS_LOCAL_SUBNETS_ENV = "HALVORA_LOCAL_SUBNETS";

struct KsResult {
    bool ok = false;
    QString message; // for the user when !ok
};

// Turns the switch on, or applies it again when it is on (a connect, a server switch).
// From off: refuses, changing nothing, when the firewall is off for a profile; saves each
// profile's policy; writes the rules, then the blocking policy, then the marker. A failure from
// off takes everything back and leaves no marker. A failure while on keeps the blocking policy
// and the marker: traffic stays blocked and the switch reads on.
KsResult ks_enable_result(std::chrono::milliseconds netsh_limit = NETSH_TIMEOUT);
bool ks_enable();

// Sets each profile's saved policy back (KS_POLICY_OFF when none was saved); only then deletes
// every KS_RULE rule, the saved policy and the marker. Fails, changing nothing else, when a
// policy could not be set.
KsResult ks_disable_result(std::chrono::milliseconds netsh_limit = NETSH_TIMEOUT);
bool ks_disable();

// True when the marker file exists.
bool ks_on();

// At start: an earlier version kept the marker and the saved policy in the user's folder
// (EARLIER_DIR). A marker found there moves to its place, so the switch stays on; a saved policy
// there is deleted unread (any program of the user could have written it), so turning the switch
// off then sets Windows' default. Nothing when EARLIER_DIR is the marker's own folder.
void ks_adopt_earlier_marker(const QString& earlier_dir);

// While the switch is on: computes the rules again (tunnel, endpoints, remembered service
// addresses, local subnets) and rewrites them when they differ from those this process wrote
// last. upcoming_conf, when given, is the configuration about to be installed: its tunnel and
// endpoint rules are written instead of the installed tunnel's, so its handshake can go out as
// soon as the service starts. Off: nothing to do, ok.
KsResult ks_refresh(const QString& upcoming_conf = {},
                    std::chrono::milliseconds netsh_limit = NETSH_TIMEOUT);

// Points the client's service calls at the remembered addresses exactly while the switch is on
// and no tunnel runs (name lookups are blocked then). tunnel_running: the tunnel's state when
// the caller has just read it; otherwise it is asked. Call it on the worker after every step
// that can change either.
void ks_route_service_calls(std::optional<bool> tunnel_running = std::nullopt);

} // namespace halvora
