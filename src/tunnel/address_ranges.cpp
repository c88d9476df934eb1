#include "tunnel/address_ranges.h"

#include <QHostAddress>
#include <QList>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace halvora {

namespace {

// An address as 16 bytes (IPv4 in the last four), for ordering and stepping.
struct Addr {
    bool v6 = false;
    std::array<quint8, 16> b{};
    auto operator<=>(const Addr&) const = default;
};

Addr from(const QHostAddress& a) {
    Addr r;
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v = a.toIPv4Address();
        for (int i = 0; i < 4; ++i)
            r.b[12 + i] = static_cast<quint8>(v >> (24 - 8 * i));
    } else {
        r.v6 = true;
        const Q_IPV6ADDR v = a.toIPv6Address();
        for (int i = 0; i < 16; ++i)
            r.b[i] = v[i];
    }
    return r;
}

QString text(const Addr& a) {
    if (!a.v6)
        return QHostAddress(quint32(a.b[12]) << 24 | quint32(a.b[13]) << 16 |
                            quint32(a.b[14]) << 8 | a.b[15])
            .toString();
    Q_IPV6ADDR v;
    for (int i = 0; i < 16; ++i)
        v[i] = a.b[i];
    return QHostAddress(v).toString();
}

Addr family_min(bool v6) {
    Addr a;
    a.v6 = v6;
    return a;
}

Addr family_max(bool v6) {
    Addr a;
    a.v6 = v6;
    for (int i = v6 ? 0 : 12; i < 16; ++i)
        a.b[i] = 0xff;
    return a;
}

// a + step (step +1 or -1); the caller never steps past its family's ends.
Addr stepped(Addr a, int step) {
    for (int i = 15; i >= 0; --i) {
        const int v = a.b[i] + step;
        a.b[i] = static_cast<quint8>(v & 0xff);
        if (v >= 0 && v <= 0xff)
            break;
    }
    return a;
}

using Range = std::pair<Addr, Addr>;

// "a.b.c.d", "a.b.c.d/n", "x::y", "x::/n" as a range; nullopt when not one.
std::optional<Range> parse_range(const QString& item) {
    // Qt reads "/32" as 0.0.0.0/32 and drops an IPv6 zone: neither names addresses netsh knows.
    if (item.isEmpty() || item.startsWith(QLatin1Char('/')) || item.contains(QLatin1Char('%')))
        return std::nullopt;
    const auto [address, prefix] = QHostAddress::parseSubnet(
        item.contains(QLatin1Char('/'))
            ? item
            : item + (item.contains(QLatin1Char(':')) ? QStringLiteral("/128")
                                                      : QStringLiteral("/32")));
    if (address.isNull() || prefix < 0)
        return std::nullopt;
    Addr low = from(address);
    Addr high = low;
    const int width = low.v6 ? 128 : 32;
    const int offset = low.v6 ? 0 : 96;
    for (int bit = prefix; bit < width; ++bit) {
        const int at = offset + bit;
        const auto mask = static_cast<quint8>(0x80 >> (at % 8));
        low.b[at / 8] = static_cast<quint8>(low.b[at / 8] & ~mask);
        high.b[at / 8] = static_cast<quint8>(high.b[at / 8] | mask);
    }
    return Range{low, high};
}

} // namespace

QString addresses_outside(const QStringList& items) {
    QList<Range> ranges;
    for (const QString& item : items)
        if (const auto range = parse_range(item))
            ranges << *range;
    std::sort(ranges.begin(), ranges.end());
    QStringList outside;
    for (const bool v6 : {false, true}) {
        Addr next = family_min(v6);
        bool done = false; // the family's last address is covered
        for (const Range& r : ranges) {
            if (r.first.v6 != v6 || done || r.second < next)
                continue;
            if (next < r.first) {
                const Addr last = stepped(r.first, -1);
                outside << (next == last ? text(next) : text(next) + QLatin1Char('-') + text(last));
            }
            if (r.second == family_max(v6))
                done = true;
            else
                next = stepped(r.second, 1);
        }
        if (!done)
            outside << text(next) + QLatin1Char('-') + text(family_max(v6));
    }
    return outside.join(QLatin1Char(','));
}

} // namespace halvora
