#include "service/service_route.h"

#include "log/hv_logger.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "service/api_client.h"
#include "service/name_lookup.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace halvora {

namespace {

std::atomic<bool> g_by_remembered{false};
// Serialises the read-compare-write of the file between threads.
std::mutex g_file_lock;

ServiceAddresses current_target() {
    const QUrl base(web_base());
    return {base.host(), base.port(443), {}};
}

std::optional<ServiceAddresses> read_file() {
    QFile f(service_addresses_file());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    ServiceAddresses a;
    a.host = o.value(QStringLiteral("host")).toString();
    a.port = o.value(QStringLiteral("port")).toInt(-1);
    for (const auto& v : o.value(QStringLiteral("addresses")).toArray()) {
        // Only plain addresses: they go into a firewall rule.
        QHostAddress address;
        if (v.isString() && address.setAddress(v.toString()) && address.scopeId().isEmpty())
            a.addresses << address.toString();
    }
    if (a.host.isEmpty() || a.port <= 0 || a.port > 65535)
        return std::nullopt;
    return a;
}

} // namespace

QString service_addresses_file() {
    return QDir(platform::protected_data_dir()).filePath(QStringLiteral("service_addresses.json"));
}

std::optional<ServiceAddresses> remembered_service_addresses() {
    std::lock_guard guard(g_file_lock);
    auto a = read_file();
    const ServiceAddresses target = current_target();
    if (!a || a->host.compare(target.host, Qt::CaseInsensitive) != 0 || a->port != target.port)
        return std::nullopt;
    return a;
}

bool remember_service_addresses() {
    ServiceAddresses now = current_target();
    for (const QHostAddress& a : lookup_host(now.host))
        if (a.scopeId().isEmpty() && !a.isNull())
            now.addresses << a.toString();
    if (now.addresses.isEmpty())
        return false; // keep what worked before rather than nothing
    std::lock_guard guard(g_file_lock);
    if (read_file() == now)
        return false;
    // The kill switch builds firewall rules from this file: the folder is made safe first (on
    // Windows its owner and access list, its real place, nothing else in it), never just made.
    QString why;
    if (!platform::prepare_protected_dir(paths::PROTECTED_FILES, &why)) {
        hv_logger::error(QStringLiteral("The service's addresses were not remembered: ") + why);
        return false;
    }
    const QJsonObject o{{QStringLiteral("host"), now.host},
                        {QStringLiteral("port"), now.port},
                        {QStringLiteral("addresses"), QJsonArray::fromStringList(now.addresses)}};
    return platform::write_private_file(service_addresses_file(),
                                        QJsonDocument(o).toJson(QJsonDocument::Indented));
}

void set_calls_by_remembered_address(bool on) {
    g_by_remembered.store(on);
}

bool calls_by_remembered_address() {
    return g_by_remembered.load();
}

} // namespace halvora
