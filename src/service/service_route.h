// How the client reaches the service while the kill switch blocks name lookups. While lookups
// work, every call that gets a complete answer over verified TLS renews the remembered addresses
// of the service's host (kept where only administrators may write: the kill switch's firewall
// rules are built from them). While the switch is on and no tunnel runs, calls go to those
// addresses instead, one after the other, each with a short time-out, the certificate and host
// name still verified against the service's own name.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace halvora {

// The failure every call reports when no remembered address answered.
inline const QString KS_UNREACHABLE = QStringLiteral(
    "Halvora VPN cannot be reached with the kill switch on \u2014 turn it off to connect.");
// Time-out for connecting and for each wait for data of a call to a remembered address.
inline constexpr int REMEMBERED_TIMEOUT_MS = 5000;

struct ServiceAddresses {
    QString host;          // the service's host name, as in web_base()
    int port = 443;        // its port
    QStringList addresses; // IPv4 and IPv6 addresses in canonical text, in the resolver's order

    bool operator==(const ServiceAddresses&) const = default;
};

// protected_data_dir()/service_addresses.json
QString service_addresses_file();

// The remembered addresses, only when they belong to the current web_base()'s host and port.
std::optional<ServiceAddresses> remembered_service_addresses();

// Looks web_base()'s host up now and remembers what it stands for; true when that changed the
// file. Called after every call that got a complete answer while lookups work.
bool remember_service_addresses();

// While on, every service call goes to the remembered addresses (the switch is on and no tunnel
// runs, so name lookups are blocked). Process-wide, safe from any thread.
void set_calls_by_remembered_address(bool on);
bool calls_by_remembered_address();

} // namespace halvora
