// A WireGuard configuration as WireGuard for Windows will run it, read with the project's one
// reader (tunnel/wg_text.h), and what this client accepts of the service's configurations before
// it hands one to WireGuard, whose tunnel service runs as LocalSystem.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace halvora {

struct WgConfig {
    struct Peer {
        QStringList allowed_ips; // "0.0.0.0/0", "10.66.0.0/16", …
        QString endpoint;        // "host:port" as written; empty when none
    };
    QStringList addresses; // the interface's "10.66.0.2/32", …
    QStringList dns;       // resolver addresses and search domains alike
    QString table;         // "off", "auto", "main", a number, or empty when not given
    // As WireGuard counts them: a [Peer] followed by an [Interface] counts twice.
    QList<Peer> peers;
};

// What WireGuard would run from a configuration file of these bytes; an empty configuration (no
// addresses, no peers) when WireGuard would refuse them.
WgConfig read_wg_file(const QByteArray& bytes);
// The same for a configuration text, in the bytes the platform writes a text file with.
WgConfig read_wg_config(const QString& text);

// Why this client does not hand WireGuard a configuration file of these bytes: one entry for each
// cause (each control character once), naming keys, sections and lines, never a value (the
// private key is one); empty when it accepts them. It accepts exactly one [Interface] (PrivateKey,
// Address, DNS, MTU, ListenPort) followed by exactly one [Peer] (PublicKey, PresharedKey,
// AllowedIPs, Endpoint, PersistentKeepalive), no control character but tab, CR and LF, and only
// what WireGuard itself reads without complaint at its first reading of the bytes.
QStringList wg_refusals(const QByteArray& bytes);
// The control characters of a text, in the same words: a code page may turn them into other
// bytes before wg_refusals sees them.
QStringList control_characters(const QString& text);

// Whether WireGuard for Windows blocks everything outside the tunnel while this configuration
// runs: with exactly one peer whose AllowedIPs hold 0.0.0.0/0 or ::/0, and Table not "off", it
// installs filters of its own that let out only the tunnel, its service's handshakes, DHCP,
// neighbour discovery and loopback, and name lookups to the configured resolvers alone. The
// local network is then out of reach.
bool blocks_local_network(const WgConfig& config);

} // namespace halvora
