// WireGuard's own filters: while a tunnel service runs whose one peer routes everything (an
// AllowedIPs of 0.0.0.0/0 or ::/0) and whose Table is not off, WireGuard for Windows installs
// filters of its own beside the Windows Firewall. They block every outbound packet but those of
// the tunnel's interface, of the WireGuard service itself (its handshakes, to any address),
// DHCP, neighbour discovery and loopback; name lookups (port 53) go only to the configuration's
// DNS servers, inside the tunnel too. So the local network is out of reach while it runs.
//
// A packet leaves only when both these filters and the Windows Firewall let it. Plain C++,
// without Qt; the tests ask it beside the firewall.
#pragma once

#include "sim_windows/firewall.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvora::sim {

struct TunnelFilters {
    std::string service;                // the tunnel service whose traffic always leaves
    std::vector<std::string> addresses; // the tunnel interface's own addresses
    std::vector<std::string> dns;       // the only resolvers port 53 may reach (none: any)
};

// The filters the tunnel service SERVICE installs for the configuration TEXT, or none when it
// installs none (more or fewer peers than one, no /0, Table = off).
std::optional<TunnelFilters> tunnel_filters(const std::string& service, const std::string& text);
// Whether the filters let the outbound packet out.
bool tunnel_filters_permit(const TunnelFilters& filters, const Packet& packet);
// The filters of every tunnel service running in the simulation at DIR now.
std::vector<TunnelFilters> running_tunnel_filters(const std::filesystem::path& dir);

} // namespace halvora::sim
