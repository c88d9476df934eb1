#include "tunnel/endpoint_address.h"

#include "service/name_lookup.h"
#include "tunnel/wg_text.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace halvora {

namespace {

std::optional<QString> address_text(const QString& text) {
    QHostAddress address;
    if (!address.setAddress(text) || !address.scopeId().isEmpty())
        return std::nullopt;
    if (address.protocol() != QAbstractSocket::IPv4Protocol &&
        address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return address.toString();
}

bool is_host_name(const QString& text) {
    static const QRegularExpression name(
        QStringLiteral(R"(^(?=.{1,253}$)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)"
                       R"((\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\.?$)"));
    return name.match(text).hasMatch();
}

} // namespace

std::optional<Endpoint> parse_endpoint(const QString& endpoint) {
    QString host;
    QString port;
    if (endpoint.startsWith(QLatin1Char('['))) {
        const qsizetype close = endpoint.indexOf(QLatin1Char(']'));
        if (close < 0 || endpoint.mid(close + 1, 1) != QLatin1String(":"))
            return std::nullopt;
        host = endpoint.mid(1, close - 1);
        port = endpoint.mid(close + 2);
        if (!host.contains(QLatin1Char(':')))
            return std::nullopt; // brackets are for IPv6 addresses only
    } else {
        const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0)
            return std::nullopt;
        host = endpoint.left(colon);
        port = endpoint.mid(colon + 1);
        if (host.contains(QLatin1Char(':')))
            return std::nullopt; // an IPv6 address needs its brackets
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(port).hasMatch() || port.toInt() < 1 || port.toInt() > 65535)
        return std::nullopt;
    if (const auto address = address_text(host))
        return Endpoint{*address, port.toInt(), true};
    if (!is_host_name(host))
        return std::nullopt;
    return Endpoint{host, port.toInt(), false};
}

ResolvedConf resolve_endpoints(const QString& cfg) {
    ResolvedConf result;
    const QByteArray utf8 = cfg.toUtf8();
    QByteArray out;
    qsizetype copied = 0; // of utf8, into out
    bool in_peer = false;
    for (const wg::Line& line :
         wg::lines({utf8.constData(), static_cast<std::size_t>(utf8.size())})) {
        if (line.kind == wg::Line::Kind::Interface || line.kind == wg::Line::Kind::Peer)
            in_peer = line.kind == wg::Line::Kind::Peer;
        // WireGuard's reading decides which value is an endpoint; the rewrite replaces that value
        // alone and keeps the line's spacing and comment.
        if (!in_peer || line.kind != wg::Line::Kind::Setting || line.key != "endpoint")
            continue;
        const auto begin = static_cast<qsizetype>(line.value_begin);
        const auto size = static_cast<qsizetype>(line.value_end - line.value_begin);
        const auto ep = parse_endpoint(QString::fromUtf8(utf8.mid(begin, size)));
        if (!ep || ep->is_address)
            continue;
        const QList<QHostAddress> found = lookup_host(ep->host);
        const QHostAddress* pick = nullptr;
        for (const QHostAddress& a : found)
            if (!pick && a.protocol() == QAbstractSocket::IPv4Protocol)
                pick = &a;
        if (!pick && !found.isEmpty())
            pick = &found.first();
        if (!pick) {
            if (!result.unresolved.contains(ep->host))
                result.unresolved << ep->host;
            continue;
        }
        const QString host = pick->protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + pick->toString() + QLatin1Char(']')
                                 : pick->toString();
        out += utf8.mid(copied, begin - copied);
        out += (host + QLatin1Char(':') + QString::number(ep->port)).toUtf8();
        copied = begin + size;
    }
    if (copied == 0) {
        result.cfg = cfg;
        return result;
    }
    out += utf8.mid(copied);
    result.cfg = QString::fromUtf8(out);
    return result;
}

} // namespace halvora
