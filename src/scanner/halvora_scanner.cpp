#include "scanner/halvora_scanner.h"

#include "platform/platform.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace halvora::scanner {

namespace {

// The engine's state lives as long as the process. It is deliberately never destroyed: a sweep
// left running by a closed window may still be writing to it while the process exits.
struct EngineState {
    std::mutex status_lock;
    ScanStatus status; // guarded by status_lock

    std::mutex devices_lock;
    DeviceList devices; // guarded by devices_lock

    std::mutex token_lock;
    QString token; // guarded by token_lock

    std::mutex sweep_lock; // held by scan_network for its whole run: sweeps never overlap
    std::mutex scan_lock;  // held by run_scan for its whole run: reset, sweep, copy

    std::mutex observer_lock;
    StatusObserver observer; // guarded by observer_lock
};

EngineState& engine() {
    static EngineState* state = new EngineState;
    return *state;
}

template <typename Change> void update_status(Change&& change) {
    EngineState& e = engine();
    ScanStatus copy;
    {
        std::lock_guard lock(e.status_lock);
        change(e.status);
        copy = e.status;
    }
    std::lock_guard lock(e.observer_lock);
    if (e.observer)
        e.observer(copy);
}

void set_progress(int progress, const QString& message) {
    update_status([&](ScanStatus& s) {
        s.progress = progress;
        s.message = message;
    });
}

// The four parts of a dotted address as numbers, for sorting (192.168.1.9 before .10).
std::array<long long, 4> address_key(const Json& record) {
    std::array<long long, 4> key{};
    const QStringList parts = json_string(record, "ip").value_or(QString()).split(u'.');
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        key[static_cast<size_t>(i)] = parts[i].toLongLong();
    return key;
}

struct PingSlot {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false; // guarded by lock
};

std::optional<QString> hostname_from_file(const QString& path, const QString& ip) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        if (fields.size() >= 2 && fields[0] == ip)
            return fields[1];
    }
    return std::nullopt;
}

} // namespace

// --- Discovery ------------------------------------------------------------------------------

QString get_local_ip() {
    const QString forced = qEnvironmentVariable(LOCAL_IP_ENV);
    if (!forced.isEmpty())
        return forced;
    QUdpSocket socket;
    socket.connectToHost(QHostAddress(QString::fromLatin1(UDP_ROUTE_PROBE)), 80);
    if (!socket.waitForConnected(1000))
        return QString::fromLatin1(FALLBACK_LOCAL_IP);
    const QHostAddress local = socket.localAddress();
    socket.abort();
    bool ok = false;
    const quint32 v4 = local.toIPv4Address(&ok);
    if (!ok || v4 == 0)
        return QString::fromLatin1(FALLBACK_LOCAL_IP);
    return QHostAddress(v4).toString();
}

QString get_network_range() {
    const QStringList parts = get_local_ip().split(u'.');
    return parts.mid(0, 3).join(u'.');
}

QStringList ping_args(const QString& ip, int timeout, bool windows_form) {
    if (windows_form)
        return {QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-w"),
                QString::number(timeout * 1000), ip};
    return {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
            QString::number(timeout), ip};
}

bool ping_host(const QString& ip, int timeout) {
    const platform::ToolRun run = platform::run_tool(platform::tool_program(platform::Tool::Ping),
                                                     ping_args(ip, timeout, platform::IS_WINDOWS),
                                                     timeout * 1000 + PING_GRACE_MS);
    return run.succeeded();
}

ArpTable parse_arp_output(const QString& text, bool windows_form) {
    static const QRegularExpression windows_row(
        QStringLiteral("(\\d+\\.\\d+\\.\\d+\\.\\d+)\\s+([0-9a-f-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression other_row(
        QStringLiteral("\\((\\d+\\.\\d+\\.\\d+\\.\\d+)\\)\\s+at\\s+([0-9a-f:]+)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression& pattern = windows_form ? windows_row : other_row;

    ArpTable table;
    QHash<QString, qsizetype> place;
    for (const QString& line : text.split(u'\n')) {
        const QRegularExpressionMatch m = pattern.match(line);
        if (!m.hasMatch())
            continue;
        const QString ip = m.captured(1);
        QString mac = m.captured(2);
        if (windows_form)
            mac.replace(u'-', u':');
        mac = mac.toUpper();
        if (mac == QLatin1String("FF:FF:FF:FF:FF:FF"))
            continue;
        const auto it = place.constFind(ip);
        if (it != place.constEnd()) {
            table[it.value()].mac = mac;
        } else {
            place.insert(ip, table.size());
            table.append({ip, mac});
        }
    }
    return table;
}

ArpTable get_arp_table() {
    // Off Windows "-n" leaves out the name lookups; the rows keep their shape.
    const QStringList args = platform::IS_WINDOWS
                                 ? QStringList{QStringLiteral("-a")}
                                 : QStringList{QStringLiteral("-a"), QStringLiteral("-n")};
    const platform::ToolRun run =
        platform::run_tool(platform::tool_program(platform::Tool::Arp), args);
    if (!run.started)
        return {};
    return parse_arp_output(platform::decode_tool_output(run.out), platform::IS_WINDOWS);
}

std::optional<QString> get_hostname(const QString& ip) {
    const QString hosts_file = qEnvironmentVariable(HOSTS_ENV);
    if (!hosts_file.isEmpty())
        return hostname_from_file(hosts_file, ip);
    // Only an address is ever looked up, never a name: a text that is not an address stays
    // unresolved instead of becoming a forward lookup.
    if (QHostAddress(ip).isNull())
        return std::nullopt;
    const QHostInfo info = QHostInfo::fromName(ip);
    if (info.error() != QHostInfo::NoError)
        return std::nullopt;
    const QString name = info.hostName();
    // The resolver hands back the address itself when it knows no name.
    if (name.isEmpty() || name == ip)
        return std::nullopt;
    return name;
}

Json check_ports(const QString& ip) {
    Json open = Json::array();
    const QHostAddress address(ip);
    if (address.isNull())
        return open;
    for (const PortProbe& probe : PROBE_PORTS) {
        QTcpSocket socket;
        socket.connectToHost(address, static_cast<quint16>(probe.port));
        if (socket.waitForConnected(PORT_TIMEOUT_MS)) {
            Json entry = Json::object();
            entry["port"] = probe.port;
            entry["service"] = probe.service;
            open.push_back(std::move(entry));
        }
        socket.abort();
    }
    return open;
}

DeviceList scan_network() {
    EngineState& e = engine();
    std::lock_guard sweep(e.sweep_lock);

    update_status([](ScanStatus& s) { s = {true, 0, QStringLiteral("Starting scan...")}; });
    {
        std::lock_guard lock(e.devices_lock);
        e.devices.clear();
    }

    const QString network = get_network_range();
    const QString local_ip = get_local_ip();
    set_progress(0, QStringLiteral("Scanning %1.0/24...").arg(network));

    // One thread per host. The outcomes are not used: the ARP table read afterwards is what
    // the pings are for. A thread still running after its wait is left behind; it holds only
    // its own slot and address.
    std::vector<std::shared_ptr<PingSlot>> pings;
    pings.reserve(SWEEP_HOSTS);
    for (int i = 1; i <= SWEEP_HOSTS; ++i) {
        const QString ip = network + u'.' + QString::number(i);
        auto slot = std::make_shared<PingSlot>();
        try {
            std::thread([slot, ip] {
                ping_host(ip);
                std::lock_guard lock(slot->lock);
                slot->done = true;
                slot->cv.notify_all();
            }).detach();
            pings.push_back(std::move(slot));
        } catch (const std::system_error&) {
            // No thread to spare: that host simply counts as not answering.
        }
        if (i % 50 == 0)
            set_progress(i * 40 / 255, QStringLiteral("Pinging %1...").arg(ip));
    }
    for (const auto& slot : pings) {
        std::unique_lock lock(slot->lock);
        slot->cv.wait_for(lock, std::chrono::milliseconds(PING_WAIT_MS),
                          [&] { return slot->done; });
    }
    pings.clear();

    set_progress(40, QStringLiteral("Reading ARP table..."));
    const ArpTable table = get_arp_table();
    const qsizetype total = table.size();
    for (qsizetype idx = 0; idx < total; ++idx) {
        const ArpEntry& entry = table[idx];
        set_progress(40 + static_cast<int>(idx * 60 / std::max<qsizetype>(total, 1)),
                     QStringLiteral("Analyzing %1...").arg(entry.ip));
        const MacInfo vendor = get_mac_info(entry.mac);
        const std::optional<QString> hostname = get_hostname(entry.ip);
        Json ports = check_ports(entry.ip);
        const DeviceType kind = determine_type(hostname, vendor.vendor, vendor.icon, ports);

        DeviceRecord record = Json::object();
        record["id"] = to_utf8(QStringLiteral("auto_") + QString(entry.ip).replace(u'.', u'_'));
        record["ip"] = to_utf8(entry.ip);
        record["mac"] = to_utf8(entry.mac);
        record["hostname"] = hostname ? Json(to_utf8(*hostname)) : Json(nullptr);
        record["vendor"] = to_utf8(vendor.vendor);
        record["type"] = to_utf8(kind.type);
        record["type_name"] = to_utf8(kind.type_name);
        record["icon"] = to_utf8(kind.icon);
        record["open_ports"] = std::move(ports);
        record["is_local"] = entry.ip == local_ip;
        record["discovered_at"] = to_utf8(iso_timestamp_now());

        std::lock_guard lock(e.devices_lock);
        e.devices.append(std::move(record));
    }

    DeviceList result;
    {
        std::lock_guard lock(e.devices_lock);
        std::stable_sort(e.devices.begin(), e.devices.end(), [](const Json& a, const Json& b) {
            return address_key(a) < address_key(b);
        });
        result = e.devices;
    }
    const QString done = QStringLiteral("Found %1 devices").arg(result.size());
    update_status([&](ScanStatus& s) { s = {false, 100, done}; });
    return result;
}

// --- Shared state ---------------------------------------------------------------------------

ScanStatus scan_status_snapshot() {
    EngineState& e = engine();
    std::lock_guard lock(e.status_lock);
    return e.status;
}

DeviceList discovered_devices_copy() {
    EngineState& e = engine();
    std::lock_guard lock(e.devices_lock);
    return e.devices;
}

void reset_scan_state() {
    EngineState& e = engine();
    std::lock_guard sweep(e.sweep_lock);
    update_status([](ScanStatus& s) { s = {true, 0, QStringLiteral("Starting...")}; });
    std::lock_guard lock(e.devices_lock);
    e.devices.clear();
}

void set_auth_token(const QString& token) {
    EngineState& e = engine();
    std::lock_guard lock(e.token_lock);
    e.token = token;
}

QString auth_token() {
    EngineState& e = engine();
    std::lock_guard lock(e.token_lock);
    return e.token;
}

DeviceList run_scan(const ProgressFn& on_progress, int poll_ms) {
    EngineState& e = engine();
    std::lock_guard scan(e.scan_lock);
    reset_scan_state();

    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool flag = false; // guarded by lock
    };
    auto done = std::make_shared<Done>();
    const auto sweep_job = [done] {
        try {
            scan_network();
        } catch (...) {
            // A sweep that failed half-way still ends: it must not leave "running" behind.
            update_status([](ScanStatus& s) { s.running = false; });
        }
        std::lock_guard lock(done->lock);
        done->flag = true;
        done->cv.notify_all();
    };
    std::thread sweep;
    try {
        sweep = std::thread(sweep_job);
    } catch (const std::system_error&) {
        sweep_job(); // no thread to spare: sweep here, without progress in between
    }
    for (;;) {
        {
            std::lock_guard lock(done->lock);
            if (done->flag)
                break;
        }
        const ScanStatus status = scan_status_snapshot();
        // A status that no longer runs is the sweep's own last word: the sweep is ending, and
        // its final figures are the window's to show, not the poll's.
        if (!status.running)
            break;
        if (on_progress)
            on_progress(status.progress,
                        status.message.isEmpty() ? QStringLiteral(u"Scanning…") : status.message);
        std::unique_lock lock(done->lock);
        if (done->cv.wait_for(lock, std::chrono::milliseconds(poll_ms), [&] { return done->flag; }))
            break;
    }
    if (sweep.joinable())
        sweep.join();
    return discovered_devices_copy();
}

void set_status_observer(StatusObserver observer) {
    EngineState& e = engine();
    std::lock_guard lock(e.observer_lock);
    e.observer = std::move(observer);
}

} // namespace halvora::scanner
