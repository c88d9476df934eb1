// Forward name lookups for the kill switch's needs: the service's addresses to remember and a
// tunnel endpoint's address to write into the firewall's rules. Blocking; run it on a worker
// thread. Tests and the demo give it a hosts-format file instead of the system's resolver, so
// that no lookup leaves the machine.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace halvora {

// A hosts-format file ("127.0.0.1 api.halvora.test" lines, "#" comments) answered instead of the
// system's resolver when this setting (platform::setting) names one; unset in the product.
inline constexpr const char* RESOLVER_HOSTS_ENV = "HALVORA_RESOLVER_HOSTS";

// The addresses NAME stands for, in the resolver's order, without duplicates: NAME itself when
// it is an IPv4 or IPv6 address; empty when the lookup fails or NAME is empty.
QList<QHostAddress> lookup_host(const QString& name);

} // namespace halvora
