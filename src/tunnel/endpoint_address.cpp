#include "tunnel/endpoint_address.h"

#include "service/name_lookup.h"
#include "tunnel/wg_config.h"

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
    static const QRegularExpression line_end(QStringLiteral("(\r\n|\r|\n)"));
    static const QRegularExpression endpoint_line(
        QStringLiteral(R"(^(\s*endpoint\s*=\s*)([^\s#]+)(.*)$)"),
        QRegularExpression::CaseInsensitiveOption);
    QString section;
    qsizetype pos = 0;
    while (pos <= cfg.size()) {
        const QRegularExpressionMatch brk = line_end.match(cfg, pos);
        const qsizetype end = brk.hasMatch() ? brk.capturedStart() : cfg.size();
        QString line = cfg.mid(pos, end - pos);
        const WgLine read = read_wg_line(line);
        if (!read.header.isEmpty())
            section = read.header;
        // WireGuard's reading decides which line is an endpoint; the rewrite keeps the line's
        // own spacing and comment.
        if (section == QLatin1String("[peer]") && read.key == QLatin1String("endpoint")) {
            if (const auto m = endpoint_line.match(line); m.hasMatch()) {
                const auto ep = parse_endpoint(m.captured(2));
                if (ep && !ep->is_address) {
                    const QList<QHostAddress> found = lookup_host(ep->host);
                    const QHostAddress* pick = nullptr;
                    for (const QHostAddress& a : found)
                        if (!pick && a.protocol() == QAbstractSocket::IPv4Protocol)
                            pick = &a;
                    if (!pick && !found.isEmpty())
                        pick = &found.first();
                    if (pick) {
                        const QString host =
                            pick->protocol() == QAbstractSocket::IPv6Protocol
                                ? QLatin1Char('[') + pick->toString() + QLatin1Char(']')
                                : pick->toString();
                        line = m.captured(1) + host + QLatin1Char(':') + QString::number(ep->port) +
                               m.captured(3);
                    } else if (!result.unresolved.contains(ep->host)) {
                        result.unresolved << ep->host;
                    }
                }
            }
        }
        result.cfg += line;
        if (!brk.hasMatch())
            break;
        result.cfg += brk.captured(1);
        pos = brk.capturedEnd();
    }
    return result;
}

} // namespace halvora
