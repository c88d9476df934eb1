// A tunnel configuration's Endpoint values: parsing them, and resolving those given by host name
// while name lookups still work. The kill switch writes its handshake rule by address, and with
// the switch on, WireGuard's service could not look a name up itself.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace halvora {

struct Endpoint {
    QString host; // an address in canonical text, or a host name as written
    int port = 0;
    bool is_address = false;
};

// "host:port", "a.b.c.d:port" or "[IPv6]:port"; nullopt for anything else (no port, port 0 or
// above 65535, an IPv6 address without brackets, brackets around anything but IPv6, a scoped
// address, a host name with characters DNS does not allow).
std::optional<Endpoint> parse_endpoint(const QString& value);

struct ResolvedConf {
    QString cfg;            // the configuration with every resolvable Endpoint by address
    QStringList unresolved; // host names that could not be looked up: their lines stay as they were
};

// Replaces the host name of each [Peer] Endpoint with the first address it resolves to (IPv4
// before IPv6), keeping the rest of the text as it was. Blocking: call it on a worker thread
// before writing the configuration, while lookups work.
ResolvedConf resolve_endpoints(const QString& cfg);

} // namespace halvora
