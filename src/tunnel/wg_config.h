// A WireGuard configuration text, read as WireGuard reads it: [Interface] and [Peer] sections of
// "Key = Value" lines, keys in any case, "#" starting a comment, lists separated by commas. Only
// what this program looks at is kept, values as written (trimmed); a line it cannot read is
// skipped, since WireGuard's own parser decides whether the tunnel starts.
#pragma once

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
    QList<Peer> peers;
};

WgConfig read_wg_config(const QString& text);

// One line as WireGuard reads it: what follows "#" is a comment, white space around is trimmed
// (Unicode's, as Go trims), and the rest is a section header ("[interface]", "[peer]", in lower
// case), a "key = value" setting (key trimmed and in lower case, value trimmed), or nothing.
struct WgLine {
    QString header;
    QString key;
    QString value;
};
WgLine read_wg_line(const QString& line);
// White space as WireGuard's parser trims it.
QString wg_trimmed(const QString& text);

// Whether WireGuard for Windows blocks everything outside the tunnel while this configuration
// runs: with exactly one peer whose AllowedIPs hold 0.0.0.0/0 or ::/0, and Table not "off", it
// installs filters of its own that let out only the tunnel, its service's handshakes, DHCP,
// neighbour discovery and loopback, and name lookups to the configured resolvers alone. The
// local network is then out of reach.
bool blocks_local_network(const WgConfig& config);

} // namespace halvora
