#include "tunnel/kill_switch.h"

#include "platform/paths.h"
#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace halvora {

namespace {

bool netsh(const QStringList& args) {
    return platform::run_tool(platform::tool_program(platform::Tool::Netsh), args).succeeded();
}

bool set_policy(const QString& policy) {
    return netsh({QStringLiteral("advfirewall"), QStringLiteral("set"),
                  QStringLiteral("allprofiles"), QStringLiteral("firewallpolicy"), policy});
}

} // namespace

bool ks_enable() {
    if (!set_policy(KS_POLICY_ON))
        return false;
    if (!netsh({QStringLiteral("advfirewall"), QStringLiteral("firewall"), QStringLiteral("add"),
                QStringLiteral("rule"), QStringLiteral("name=") + KS_RULE,
                QStringLiteral("dir=out"), QStringLiteral("action=allow"),
                QStringLiteral("protocol=any"), QStringLiteral("interfacetype=tunnel")}))
        return false;
    QFile marker(paths::ks_file());
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    marker.close();
    return marker.error() == QFileDevice::NoError;
}

bool ks_disable() {
    if (!set_policy(KS_POLICY_OFF))
        return false;
    // Finding no rule is no failure: the switch may never have been on.
    netsh({QStringLiteral("advfirewall"), QStringLiteral("firewall"), QStringLiteral("delete"),
           QStringLiteral("rule"), QStringLiteral("name=") + KS_RULE});
    QFile::remove(paths::ks_file());
    return true;
}

bool ks_on() {
    return QFileInfo::exists(paths::ks_file());
}

} // namespace halvora
