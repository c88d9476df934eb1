#include "tunnel/wg_config.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace halvora {

namespace {

QStringList list_of(const QString& value) {
    QStringList items;
    for (const QString& item : value.split(QLatin1Char(',')))
        if (const QString t = item.trimmed(); !t.isEmpty())
            items << t;
    return items;
}

// 0.0.0.0/0 or ::/0, however the address is written.
bool is_default_route(const QString& cidr) {
    const qsizetype slash = cidr.indexOf(QLatin1Char('/'));
    if (slash < 0 || cidr.mid(slash + 1).trimmed() != QLatin1String("0"))
        return false;
    QHostAddress address;
    return address.setAddress(cidr.left(slash).trimmed()) &&
           (address == QHostAddress(QHostAddress::AnyIPv4) ||
            address == QHostAddress(QHostAddress::AnyIPv6));
}

} // namespace

WgConfig read_wg_config(const QString& text) {
    WgConfig config;
    enum class Section { None, Interface, Peer } section = Section::None;
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    for (QString line : text.split(line_break)) {
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        const QString lowered = line.toLower();
        if (lowered == QLatin1String("[interface]")) {
            section = Section::Interface;
            continue;
        }
        if (lowered == QLatin1String("[peer]")) {
            section = Section::Peer;
            config.peers.append(WgConfig::Peer{});
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || section == Section::None)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        if (section == Section::Interface) {
            if (key == QLatin1String("address"))
                config.addresses << list_of(value);
            else if (key == QLatin1String("dns"))
                config.dns << list_of(value);
            else if (key == QLatin1String("table"))
                config.table = value;
        } else if (key == QLatin1String("allowedips")) {
            config.peers.last().allowed_ips << list_of(value);
        } else if (key == QLatin1String("endpoint")) {
            config.peers.last().endpoint = value;
        }
    }
    return config;
}

bool blocks_local_network(const WgConfig& config) {
    // WireGuard reads Table's value as written: only "off" in lower case turns routing off.
    if (config.peers.size() != 1 || config.table == QLatin1String("off"))
        return false;
    const QStringList& allowed = config.peers.first().allowed_ips;
    return std::any_of(allowed.begin(), allowed.end(), is_default_route);
}

} // namespace halvora
