#include "scanner/halvora_scanner.h"

#include "log/hv_logger.h"
#include "platform/platform.h"

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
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
    std::condition_variable_any cv; // _any: the sweep's wait also ends on a stop request
    bool done = false;              // guarded by lock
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

// The open ones of PROBE_PORTS at `address`, in probe order; none when `stop` came before every
// probe had its answer (a part of the answer would not be the device's).
//
// All connects are started at once and waited for together on a local event loop: a probe ends
// when its connect succeeds or fails, and the ones still waiting when the time-out has passed
// count as closed. The time-out runs from the start of the last connect, a few microseconds
// after the first one's, so no probe gets less than its 0.3 s.
std::optional<Json> probe_ports(const QHostAddress& address, int timeout_ms,
                                const std::stop_token& stop) {
    constexpr size_t N = PROBE_PORTS.size();
    QEventLoop loop; // first: it gives this thread the event dispatcher the sockets need
    std::array<bool, N> answered{};
    std::array<bool, N> open{};
    size_t waiting = N;
    const auto answer = [&](size_t i, bool is_open) {
        if (answered[i])
            return;
        answered[i] = true;
        open[i] = is_open;
        if (--waiting == 0)
            loop.quit();
    };
    std::array<std::unique_ptr<QTcpSocket>, N> sockets; // after answer: they go first
    for (size_t i = 0; i < N; ++i) {
        sockets[i] = std::make_unique<QTcpSocket>();
        QObject::connect(sockets[i].get(), &QAbstractSocket::connected, &loop,
                         [&answer, i] { answer(i, true); });
        QObject::connect(sockets[i].get(), &QAbstractSocket::errorOccurred, &loop,
                         [&answer, i] { answer(i, false); });
    }
    // A refusal may be known inside connectToHost already; answer() counts it there.
    for (size_t i = 0; i < N; ++i)
        sockets[i]->connectToHost(address, static_cast<quint16>(PROBE_PORTS[i].port));

    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeout_ms);
    {
        // Runs on the thread that asks to stop; a queued quit is safe from there, and the
        // callback's end is awaited before the loop goes out of scope.
        const std::stop_callback wake(stop, [&loop] {
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // quit() before exec() would be lost: exec only when something is left to wait for.
        if (waiting > 0 && !stop.stop_requested())
            loop.exec();
    }
    const bool cut_short = waiting > 0 && stop.stop_requested();
    const std::array<bool, N> found = open;
    for (const auto& socket : sockets)
        socket->abort();
    if (cut_short)
        return std::nullopt;

    Json result = Json::array();
    for (size_t i = 0; i < N; ++i) {
        if (!found[i])
            continue;
        Json entry = Json::object();
        entry["port"] = PROBE_PORTS[i].port;
        entry["service"] = PROBE_PORTS[i].service;
        result.push_back(std::move(entry));
    }
    return result;
}

// One device's record: vendor, host name, open ports and type, as the sweep makes it. None when
// `stop` cut its analysis short.
std::optional<DeviceRecord> analyse_device(const ArpEntry& entry, const QString& local_ip,
                                           int probe_timeout_ms, const std::stop_token& stop) {
    const MacInfo vendor = get_mac_info(entry.mac);
    const std::optional<QString> hostname = get_hostname(entry.ip);
    if (stop.stop_requested())
        return std::nullopt;
    const QHostAddress address(entry.ip);
    std::optional<Json> ports = Json::array();
    if (!address.isNull())
        ports = probe_ports(address, probe_timeout_ms, stop);
    if (!ports)
        return std::nullopt;
    const DeviceType kind = determine_type(hostname, vendor.vendor, vendor.icon, *ports);

    DeviceRecord record = Json::object();
    record["id"] = to_utf8(QStringLiteral("auto_") + QString(entry.ip).replace(u'.', u'_'));
    record["ip"] = to_utf8(entry.ip);
    record["mac"] = to_utf8(entry.mac);
    record["hostname"] = hostname ? Json(to_utf8(*hostname)) : Json(nullptr);
    record["vendor"] = to_utf8(vendor.vendor);
    record["type"] = to_utf8(kind.type);
    record["type_name"] = to_utf8(kind.type_name);
    record["icon"] = to_utf8(kind.icon);
    record["open_ports"] = std::move(*ports);
    record["is_local"] = entry.ip == local_ip;
    record["discovered_at"] = to_utf8(iso_timestamp_now());
    return record;
}

// The analysis of one ARP table by a few workers. Each worker takes the next entry in table
// order, analyses it and puts its record into the entry's slot, until the table is done or a
// stop is requested. The statuses are published under `lock`, so they come in order: the
// one for entry k once entry k has started and k entries are done, which is exactly when a
// sweep that analyses one device after another would publish it.
struct Analysis {
    const ArpTable& table;
    const QString& local_ip;
    int probe_timeout_ms;
    std::stop_token stop;

    std::mutex lock;
    qsizetype next = 0;      // guarded by lock: the next entry to start
    qsizetype finished = 0;  // guarded by lock: entries done (with or without a record)
    qsizetype published = 0; // guarded by lock: "Analyzing" statuses published
    // One slot per entry, guarded by lock; written once, by the worker of that entry.
    std::vector<std::optional<DeviceRecord>> records;

    Analysis(const ArpTable& t, const QString& ip, int timeout_ms, std::stop_token s)
        : table(t), local_ip(ip), probe_timeout_ms(timeout_ms), stop(std::move(s)),
          records(static_cast<size_t>(t.size())) {}

    // Called with lock held, after every start and every end. A stopped sweep announces no
    // further device.
    void publish_ready() {
        if (stop.stop_requested())
            return;
        const qsizetype total = table.size();
        while (published < total && published <= finished && published < next) {
            set_progress(40 + static_cast<int>(published * 60 / std::max<qsizetype>(total, 1)),
                         QStringLiteral("Analyzing %1...").arg(table[published].ip));
            ++published;
        }
    }

    void work() {
        std::unique_lock guard(lock);
        while (next < table.size() && !stop.stop_requested()) {
            const qsizetype idx = next++;
            publish_ready();
            guard.unlock();
            std::optional<DeviceRecord> record;
            try {
                record = analyse_device(table[idx], local_ip, probe_timeout_ms, stop);
            } catch (...) {
                // A device whose analysis failed half-way is left out; the sweep goes on.
            }
            guard.lock();
            records[static_cast<size_t>(idx)] = std::move(record);
            ++finished;
            publish_ready();
        }
    }
};

} // namespace

// --- Discovery ------------------------------------------------------------------------------

QString get_local_ip() {
    const QString forced = platform::setting(LOCAL_IP_ENV).value_or(QString());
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
    // A stuck arp must not hold the scan (and Quit, which waits for it) for ever.
    const platform::ToolRun run =
        platform::run_tool(platform::tool_program(platform::Tool::Arp), args, ARP_TIMEOUT_MS);
    if (run.timed_out) {
        hv_logger::error(QStringLiteral("arp did not answer within %1 s and was ended.")
                             .arg(ARP_TIMEOUT_MS / 1000));
        return {};
    }
    if (!run.started)
        return {};
    return parse_arp_output(platform::decode_tool_output(run.out), platform::IS_WINDOWS);
}

std::optional<QString> get_hostname(const QString& ip) {
    const QString hosts_file = platform::setting(HOSTS_ENV).value_or(QString());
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
    const QHostAddress address(ip);
    if (address.isNull())
        return Json::array();
    return probe_ports(address, PORT_TIMEOUT_MS, {}).value_or(Json::array());
}

DeviceList scan_network(std::stop_token stop, const SweepOptions& options) {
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
    for (int i = 1; i <= SWEEP_HOSTS && !stop.stop_requested(); ++i) {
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
        if (!slot->cv.wait_for(lock, stop, std::chrono::milliseconds(PING_WAIT_MS),
                               [&] { return slot->done; }) &&
            stop.stop_requested())
            break;
    }
    pings.clear();

    set_progress(40, QStringLiteral("Reading ARP table..."));
    const ArpTable table = stop.stop_requested() ? ArpTable() : get_arp_table();
    Analysis analysis(table, local_ip, options.probe_timeout_ms, stop);
    // Workers beyond the first are a gain, not a need: when no thread can be had, the sweep's
    // own thread analyses what is left.
    std::vector<std::thread> pool;
    const qsizetype wanted = std::min<qsizetype>(std::max(options.workers, 1), table.size());
    for (qsizetype w = 0; w < wanted; ++w) {
        try {
            pool.emplace_back([&analysis] {
                try {
                    analysis.work();
                } catch (...) {
                    // Only a failed allocation gets here; the other workers carry on.
                }
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (pool.empty())
        analysis.work();
    for (std::thread& t : pool)
        t.join();
    {
        // Table order, as one device after another would have appended them.
        std::lock_guard lock(e.devices_lock);
        for (std::optional<DeviceRecord>& record : analysis.records)
            if (record)
                e.devices.append(std::move(*record));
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

DeviceList run_scan(const ProgressFn& on_progress, int poll_ms, std::stop_token stop,
                    const SweepOptions& options) {
    EngineState& e = engine();
    std::lock_guard scan(e.scan_lock);
    reset_scan_state();

    struct Done {
        std::mutex lock;
        std::condition_variable cv;
        bool flag = false; // guarded by lock
    };
    auto done = std::make_shared<Done>();
    const auto sweep_job = [done, stop, options] {
        try {
            scan_network(stop, options);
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
