#include "support/sim_lan.h"

#include "json/json_form.h"
#include "scanner/halvora_scanner.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace halvora::test {

namespace {
constexpr const char* FIXTURE_ENV = "HALVORA_SIM_LAN";
constexpr const char* JOURNAL_ENV = "HALVORA_SIM_LAN_JOURNAL";
} // namespace

bool simulators_on_path(QString* why) {
    const QString bin = QFileInfo(tools_bin_dir()).canonicalFilePath();
    for (const QString& tool : {QStringLiteral("ping"), QStringLiteral("arp")}) {
        const QString found = QStandardPaths::findExecutable(tool);
        const QString dir = found.isEmpty() ? QString() : QFileInfo(found).canonicalPath();
        if (bin.isEmpty() || dir != bin) {
            if (why)
                *why =
                    QStringLiteral("`%1` on PATH is \"%2\", not the simulator in %3; refusing to "
                                   "run the system's tool")
                        .arg(tool, found, tools_bin_dir());
            return false;
        }
    }
    return true;
}

void put_simulators_first_on_path() {
    const QByteArray tools = tools_bin_dir().toUtf8();
    const QByteArray path = qgetenv("PATH");
    if (!path.startsWith(tools + ':'))
        qputenv("PATH", tools + ':' + path);
}

SimLan::SimLan(const QString& dir) : _dir(dir) {}

SimLan::~SimLan() {
    _queue_fillers.clear();
    _servers.clear();
    qunsetenv(FIXTURE_ENV);
    qunsetenv(JOURNAL_ENV);
    qunsetenv(scanner::HOSTS_ENV);
    qunsetenv(scanner::LOCAL_IP_ENV);
}

void SimLan::add_interface(const QString& address, const QString& index) {
    _interfaces.append({address, index});
}

bool SimLan::write() {
    Json fixture = Json::object();
    fixture["form"] = _form == Form::Windows ? "windows" : "linux";
    fixture["ping_delay_ms"] = _ping_delay_ms;
    fixture["arp_exit"] = _arp_exit;
    fixture["ping_hangs"] = _ping_hangs;
    fixture["arp_hangs"] = _arp_hangs;
    if (!_arp_output.isNull())
        fixture["arp_output"] = _arp_output.toStdString();
    Json ifaces = Json::array();
    for (const auto& [address, index] : _interfaces)
        ifaces.push_back({{"address", to_utf8(address)}, {"index", to_utf8(index)}});
    fixture["interfaces"] = ifaces;
    Json devices = Json::array();
    QByteArray hosts;
    for (const SimDevice& d : _devices) {
        Json j = Json::object();
        j["ip"] = to_utf8(d.ip);
        j["mac"] = to_utf8(d.mac);
        j["answers"] = d.answers;
        if (d.ping_delay_ms >= 0)
            j["ping_delay_ms"] = d.ping_delay_ms;
        if (!d.iface.isEmpty())
            j["interface"] = to_utf8(d.iface);
        j["arp_type"] = to_utf8(d.arp_type);
        j["in_arp"] = d.in_arp;
        if (d.ping_hangs)
            j["ping_hangs"] = true;
        devices.push_back(std::move(j));
        if (!d.hostname.isEmpty())
            hosts += d.ip.toUtf8() + ' ' + d.hostname.toUtf8() + '\n';
    }
    fixture["devices"] = devices;

    const QString fixture_path = QDir(_dir).filePath(QStringLiteral("sim_lan.json"));
    const QString hosts_path = QDir(_dir).filePath(QStringLiteral("sim_hosts"));
    const QString journal_path = QDir(_dir).filePath(QStringLiteral("sim_lan.journal"));
    if (!write_file(fixture_path, QByteArray::fromStdString(fixture.dump(2))) ||
        !write_file(hosts_path, hosts))
        return false;
    QFile::remove(journal_path);
    qputenv(FIXTURE_ENV, fixture_path.toUtf8());
    qputenv(JOURNAL_ENV, journal_path.toUtf8());
    qputenv(scanner::HOSTS_ENV, hosts_path.toUtf8());
    qputenv(scanner::LOCAL_IP_ENV, _local_ip.toUtf8());
    return true;
}

QMap<QString, QList<int>> SimLan::open_ports() {
    QMap<QString, QList<int>> listening;
    for (const SimDevice& d : _devices) {
        const QHostAddress address(d.ip);
        if (address.isNull() || !address.isLoopback())
            continue;
        if (d.drops_tcp && _drop_tcp(address, d.ports))
            _dropping.append(d.ip);
        for (int port : d.ports) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(address, static_cast<quint16>(port)))
                continue;
            listening[d.ip].append(port);
            _listening.insert({d.ip, port}, server.get());
            _servers.push_back(std::move(server));
        }
    }
    return listening;
}

bool SimLan::connected_to(const QString& ip, int port) {
    QTcpServer* server = _listening.value({ip, port});
    return server && server->hasPendingConnections();
}

bool SimLan::_drop_tcp(const QHostAddress& address, const QList<int>& except) {
    // A backlog of 0 admits one connection to the accept queue. Nobody accepts it (the server
    // pauses accepting before any event loop could), so once one connection waits there the
    // kernel drops every further connection request unanswered. Where the kernel sends no
    // SYN cookies even the first one is dropped, which serves as well.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (const scanner::PortProbe& probe : scanner::PROBE_PORTS) {
        if (except.contains(probe.port))
            continue;
        auto server = std::make_unique<QTcpServer>();
        server->setListenBacklogSize(0);
        if (!server->listen(address, static_cast<quint16>(probe.port)))
            return false;
        server->pauseAccepting();
        auto filler = std::make_unique<QTcpSocket>();
        filler->connectToHost(address, static_cast<quint16>(probe.port));
        fillers.push_back(std::move(filler));
        _servers.push_back(std::move(server));
    }
    // All connects run at once; a filler that gets no answer was dropped already.
    const QDeadlineTimer deadline(1000);
    for (const auto& filler : fillers)
        filler->waitForConnected(std::max<int>(1, static_cast<int>(deadline.remainingTime())));
    for (auto& filler : fillers)
        _queue_fillers.push_back(std::move(filler));
    return true;
}

QStringList SimLan::journal() const {
    QStringList lines;
    const QString text =
        QString::fromUtf8(read_file(QDir(_dir).filePath(QStringLiteral("sim_lan.journal"))));
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        lines.append(line.section(u'\t', 1));
    return lines;
}

QList<qint64> SimLan::journal_pids() const {
    QList<qint64> pids;
    const QString text =
        QString::fromUtf8(read_file(QDir(_dir).filePath(QStringLiteral("sim_lan.journal"))));
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        pids.append(line.section(u'\t', 0, 0).toLongLong());
    return pids;
}

} // namespace halvora::test
