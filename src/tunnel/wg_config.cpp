#include "tunnel/wg_config.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace halvora {

namespace {

// Unicode white space: QChar::isSpace plus the four information separators (U+001C to U+001F),
// which Unicode also counts as white space.
bool is_blank(QChar c) {
    return c.isSpace() || c.unicode() == u'\x1c' || c.unicode() == u'\x1d' ||
           c.unicode() == u'\x1e' || c.unicode() == u'\x1f';
}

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

QString wg_trimmed(const QString& s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && is_blank(s.at(b)))
        ++b;
    while (e > b && is_blank(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

WgLine read_wg_line(const QString& line) {
    const QString stripped = wg_trimmed(line.section(QLatin1Char('#'), 0, 0));
    const qsizetype eq = stripped.indexOf(QLatin1Char('='));
    if (eq < 0) {
        const QString lowered = stripped.toLower();
        if (lowered == QLatin1String("[interface]") || lowered == QLatin1String("[peer]"))
            return {lowered, {}, {}};
        return {};
    }
    return {{}, wg_trimmed(stripped.left(eq)).toLower(), wg_trimmed(stripped.mid(eq + 1))};
}

WgConfig read_wg_config(const QString& text) {
    WgConfig config;
    enum class Section { None, Interface, Peer } section = Section::None;
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    for (const QString& text_line : text.split(line_break)) {
        const WgLine line = read_wg_line(text_line);
        if (line.header == QLatin1String("[interface]")) {
            section = Section::Interface;
            continue;
        }
        if (line.header == QLatin1String("[peer]")) {
            section = Section::Peer;
            config.peers.append(WgConfig::Peer{});
            continue;
        }
        if (line.key.isEmpty() || section == Section::None)
            continue;
        const QString& key = line.key;
        const QString& value = line.value;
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
