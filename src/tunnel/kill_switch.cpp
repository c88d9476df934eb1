#include "tunnel/kill_switch.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "tunnel/tunnel_service.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace halvora {

namespace {

const QString NAME_ARG = QStringLiteral("name=") + KS_RULE;

bool netsh(const QStringList& args) {
    return platform::run_tool(platform::tool_program(platform::Tool::Netsh), args).succeeded();
}

bool set_policy(const QString& policy) {
    return netsh({QStringLiteral("advfirewall"), QStringLiteral("set"),
                  QStringLiteral("allprofiles"), QStringLiteral("firewallpolicy"), policy});
}

// Deletes every rule named KS_RULE. netsh fails when there is none; that is no failure here.
void delete_rules() {
    netsh({QStringLiteral("advfirewall"), QStringLiteral("firewall"), QStringLiteral("delete"),
           QStringLiteral("rule"), NAME_ARG});
}

bool add_allow_rule(const QStringList& match) {
    return netsh(QStringList{QStringLiteral("advfirewall"), QStringLiteral("firewall"),
                             QStringLiteral("add"), QStringLiteral("rule"), NAME_ARG,
                             QStringLiteral("dir=out"), QStringLiteral("action=allow")} +
                 match);
}

// An IPv4 or IPv6 address in its canonical text; nullopt for anything else (host names,
// scoped addresses, subnets).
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

// The allow rule for WireGuard's handshake with one Endpoint ("host:port", "[IPv6]:port");
// nullopt when the value is not one.
std::optional<QStringList> handshake_rule(const QString& endpoint) {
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
    const QString port_arg = QStringLiteral("remoteport=") + QString::number(port.toInt());
    if (const auto address = address_text(host))
        return QStringList{QStringLiteral("protocol=udp"), QStringLiteral("remoteip=") + *address,
                           port_arg};
    if (!is_host_name(host))
        return std::nullopt;
    // The address a name stands for is known only when WireGuard resolves it: allow WireGuard
    // itself instead.
    return QStringList{QStringLiteral("program=") + platform::tool_path(platform::Tool::WireGuard),
                       QStringLiteral("protocol=udp"), port_arg};
}

// The allow rules for the tunnel of a configuration text: one for the addresses of its Address
// lines, one for each Endpoint. Values that are none of these are left out, so what they would
// have let through stays blocked.
QList<QStringList> tunnel_rules(const QString& conf) {
    QStringList addresses;
    QList<QStringList> rules;
    QString section;
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    for (QString line : conf.split(line_break)) {
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            section = line.toLower();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        if (section == QLatin1String("[interface]") && key == QLatin1String("address")) {
            for (const QString& item : value.split(QLatin1Char(','))) {
                // "10.66.0.2/32": the interface's own address is the part before the prefix
                // length; the rest of that subnet is other hosts.
                const auto address = address_text(item.section(QLatin1Char('/'), 0, 0).trimmed());
                if (address && !addresses.contains(*address))
                    addresses << *address;
            }
        } else if (section == QLatin1String("[peer]") && key == QLatin1String("endpoint")) {
            const auto rule = handshake_rule(value);
            if (rule && !rules.contains(*rule))
                rules << *rule;
        }
    }
    if (!addresses.isEmpty())
        rules.prepend({QStringLiteral("localip=") + addresses.join(QLatin1Char(','))});
    return rules;
}

// HalvoraVPN.conf while the tunnel service is installed from it; empty otherwise.
QString installed_conf() {
    if (!wg_installed())
        return {};
    QFile f(conf_path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll());
}

// After a failed step: no rule of ours, outbound traffic allowed, the switch off. A marker of an
// earlier call goes only once the policy is back to allow; while the firewall may still block,
// the switch keeps reading on, so that turning it off runs the policy change again.
bool undo() {
    delete_rules();
    if (set_policy(KS_POLICY_OFF))
        QFile::remove(paths::ks_file());
    return false;
}

} // namespace

bool ks_enable() {
    QList<QStringList> rules = tunnel_rules(installed_conf());
    rules << QStringList{QStringLiteral("program=") + platform::executable_path(),
                         QStringLiteral("protocol=tcp")};
    // The rules of an earlier call go first, so a re-application replaces them. While the
    // switch is on meanwhile, the policy blocks everything: it fails closed.
    delete_rules();
    for (const QStringList& rule : rules)
        if (!add_allow_rule(rule))
            return undo();
    // The blocking policy comes last, once everything that must go out is allowed.
    if (!set_policy(KS_POLICY_ON))
        return undo();
    QFile marker(paths::ks_file());
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return undo();
    marker.close();
    if (marker.error() != QFileDevice::NoError)
        return undo();
    return true;
}

bool ks_disable() {
    if (!set_policy(KS_POLICY_OFF))
        return false;
    // Finding no rule is no failure: the switch may never have been on.
    delete_rules();
    QFile::remove(paths::ks_file());
    return true;
}

bool ks_on() {
    return QFileInfo::exists(paths::ks_file());
}

} // namespace halvora
