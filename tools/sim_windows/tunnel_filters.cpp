#include "sim_windows/tunnel_filters.h"

#include "sim_windows/services.h"
#include "tunnel/wg_text.h"

#include <algorithm>

namespace halvora::sim {

namespace {

const std::string TUNNEL_PREFIX = "wireguardtunnel$";

std::string without_prefix_length(const std::string& cidr) {
    return cidr.substr(0, cidr.find('/'));
}

bool contains(const std::vector<std::string>& list, const std::string& address) {
    return std::find(list.begin(), list.end(), lower(address)) != list.end();
}

// 0.0.0.0/0 or ::/0 (however the zeros are written).
bool routes_everything(const std::string& cidr) {
    const std::size_t slash = cidr.find('/');
    if (slash == std::string::npos || trimmed(cidr.substr(slash + 1)) != "0")
        return false;
    const std::string address = cidr.substr(0, slash);
    return !address.empty() && address.find_first_not_of("0.:") == std::string::npos;
}

bool is_loopback_address(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1";
}

} // namespace

std::optional<TunnelFilters> tunnel_filters(const std::string& service, const std::string& text) {
    // The configuration as the tunnel service read it: WireGuard counts a [Peer] before an
    // [Interface] twice, and then installs no filters.
    const wg::Reading reading = wg::read_file(text);
    const wg::Config& c = reading.config;
    if (!reading.ok || c.peers.size() != 1 || c.table_off ||
        std::none_of(c.peers.front().allowed_ips.begin(), c.peers.front().allowed_ips.end(),
                     routes_everything))
        return std::nullopt;
    TunnelFilters f{service, {}, {}};
    for (const std::string& a : c.addresses)
        f.addresses.push_back(lower(without_prefix_length(a)));
    // Search domains stand beside the servers; only addresses are servers.
    for (const std::string& a : c.dns)
        if (wg::is_address(a))
            f.dns.push_back(lower(a));
    return f;
}

bool tunnel_filters_permit(const TunnelFilters& f, const Packet& p) {
    // Strongest first, as WireGuard weighs its filters: its own service, then name lookups, then
    // loopback, then the tunnel's interface, DHCP and neighbour discovery; all else is blocked.
    if (!p.service.empty() && lower(p.service) == lower(f.service))
        return true;
    const bool udp_or_tcp = p.protocol == "udp" || p.protocol == "tcp";
    if (udp_or_tcp && p.remote_port == 53 && !f.dns.empty())
        return contains(f.dns, p.remote_ip);
    if (is_loopback_address(p.remote_ip) || contains(f.addresses, p.local_ip))
        return true;
    if (p.protocol == "udp" && ((p.local_port == 68 && p.remote_port == 67) ||
                                (p.local_port == 546 && p.remote_port == 547)))
        return true;
    const std::string remote = lower(p.remote_ip);
    return p.protocol == "icmpv6" &&
           (remote.rfind("fe80:", 0) == 0 || remote.rfind("ff02:", 0) == 0);
}

std::vector<TunnelFilters> running_tunnel_filters(const std::filesystem::path& dir) {
    std::vector<TunnelFilters> all;
    const Timing timing = load_timing(dir);
    const std::int64_t now = now_ms();
    for (const std::string& name : service_names(dir)) {
        Service s;
        std::string text;
        if (lower(name).rfind(TUNNEL_PREFIX, 0) != 0 ||
            !query_service(dir, name, timing, now, &s) || s.state != RUNNING ||
            !read_all(dir / "services" / (name + ".conf"), &text))
            continue;
        if (auto f = tunnel_filters(s.name, text))
            all.push_back(std::move(*f));
    }
    return all;
}

} // namespace halvora::sim
