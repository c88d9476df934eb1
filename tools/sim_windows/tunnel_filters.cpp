#include "sim_windows/tunnel_filters.h"

#include "sim_windows/services.h"

#include <algorithm>
#include <sstream>

namespace halvora::sim {

namespace {

const std::string TUNNEL_PREFIX = "wireguardtunnel$";

std::vector<std::string> items(const std::string& value) {
    std::vector<std::string> out;
    std::istringstream parts(value);
    for (std::string item; std::getline(parts, item, ',');)
        if (const std::string t = trimmed(item); !t.empty())
            out.push_back(lower(t));
    return out;
}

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
    TunnelFilters f{service, {}, {}};
    enum class Section { none, interface, peer } section = Section::none;
    int peers = 0;
    bool everything = false;
    bool table_off = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::string stripped = trimmed(line.substr(0, line.find('#')));
        const std::string key = lower(trimmed(stripped.substr(0, stripped.find('='))));
        if (key == "[interface]" || key == "[peer]") {
            section = key == "[peer]" ? Section::peer : Section::interface;
            peers += section == Section::peer;
            continue;
        }
        if (stripped.find('=') == std::string::npos)
            continue;
        const std::string value = trimmed(stripped.substr(stripped.find('=') + 1));
        if (section == Section::interface && key == "address") {
            for (const std::string& a : items(value))
                f.addresses.push_back(without_prefix_length(a));
        } else if (section == Section::interface && key == "dns") {
            // Search domains stand beside the servers; only addresses are servers.
            for (const std::string& a : items(value))
                if (is_ip_literal(a))
                    f.dns.push_back(a);
        } else if (section == Section::interface && key == "table") {
            table_off = value == "off"; // as WireGuard reads it: only in lower case
        } else if (section == Section::peer && key == "allowedips") {
            for (const std::string& a : items(value))
                everything = everything || routes_everything(a);
        }
    }
    if (peers != 1 || !everything || table_off)
        return std::nullopt;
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
