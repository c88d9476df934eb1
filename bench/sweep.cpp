// Times one full scanner sweep over a simulated 127.0.0.0/24 with 50 devices, and the reference
// it is judged against, measured in the same process:
//
//   reference = the ping phase's limit (one ping time-out, PING_TIMEOUT_S, plus the grace
//               PING_GRACE_MS after which a ping child is killed: all pings run in parallel, so
//               the phase ends within that limit however many hosts there are)
//             + one ARP table read
//             + the probe and lookup work of the 50 devices (vendor, host name, 17 port
//               probes each), measured here by doing exactly that work device by device.
//
// The simulated LAN: the project's stand-in ping and arp (tools/sim_lan, which never send a
// packet) read a generated fixture in which the 50 devices answer at once and every other
// address waits a whole second before failing, like a real ping to an empty address. Some
// devices have open ports: listening QTcpServers on their loopback address (the kernel
// completes a connect to a listening socket without an event loop). Host names come from a
// generated hosts file (HALVORA_SCANNER_HOSTS), so no reverse lookup reaches the resolver.
//
//   bench_sweep TOOLS_BIN_DIR [RUNS]
// Refuses to run unless `ping` and `arp` on PATH are the simulators in TOOLS_BIN_DIR. Prints
// "<median sweep ms> <median reference ms> <devices found>".
#include "scanner/halvora_scanner.h"
#include "scanner/mac_vendors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace halvora::scanner;

namespace {

constexpr int DEVICES = 50;
constexpr int FIRST_HOST = 150; // 127.0.0.150 .. 127.0.0.199, away from the demo's addresses

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_sweep TOOLS_BIN_DIR [RUNS]\n");
        return 2;
    }
    const QString tools = QFileInfo(QString::fromLocal8Bit(argv[1])).canonicalFilePath();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    for (const QString& name : {QStringLiteral("ping"), QStringLiteral("arp")}) {
        const QString found = QFileInfo(QStandardPaths::findExecutable(name)).canonicalFilePath();
        if (tools.isEmpty() || found != tools + u'/' + name) {
            std::fprintf(stderr, "bench_sweep: %s on PATH is not the simulator in %s\n",
                         qPrintable(name), argv[1]);
            return 2;
        }
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    static const char* const macs[] = {"14:cc:20:1a:2b:%02x", "d8:eb:46:11:22:%02x",
                                       "00:1e:0b:77:88:%02x", "b8:3e:59:12:34:%02x",
                                       "dc:a6:32:01:02:%02x", "02:42:00:00:00:%02x"};
    QByteArray fixture = "{\"form\": \"linux\", \"ping_delay_ms\": 1000, \"devices\": [\n";
    QByteArray hosts;
    std::vector<std::unique_ptr<QTcpServer>> listeners;
    QStringList addresses;
    for (int i = 0; i < DEVICES; ++i) {
        const QString ip = QStringLiteral("127.0.0.%1").arg(FIRST_HOST + i);
        addresses << ip;
        QList<int> ports;
        if (i % 5 == 0)
            ports << 8080;
        if (i % 7 == 0)
            ports << 9100;
        if (i % 10 == 0)
            ports << 8554;
        QByteArray port_list;
        for (const int port : ports) {
            auto server = std::make_unique<QTcpServer>();
            // A port another program holds here is simply not open for this device.
            if (server->listen(QHostAddress(ip), static_cast<quint16>(port))) {
                port_list += (port_list.isEmpty() ? "" : ", ") + QByteArray::number(port);
                listeners.push_back(std::move(server));
            }
        }
        const QByteArray mac = QString::asprintf(macs[i % 6], i).toLatin1();
        fixture += QStringLiteral("{\"ip\": \"%1\", \"mac\": \"%2\", \"ping_delay_ms\": 2, "
                                  "\"ports\": [%3]}%4\n")
                       .arg(ip, QString::fromLatin1(mac), QString::fromLatin1(port_list),
                            i + 1 < DEVICES ? QStringLiteral(",") : QString())
                       .toUtf8();
        if (i % 2 == 0)
            hosts += ip.toLatin1() + " device-" + QByteArray::number(i) + "\n";
    }
    fixture += "]}\n";
    const QString fixture_path = dir.filePath(QStringLiteral("lan.json"));
    const QString hosts_path = dir.filePath(QStringLiteral("hosts"));
    QFile f(fixture_path);
    QFile h(hosts_path);
    if (!f.open(QIODevice::WriteOnly) || f.write(fixture) != fixture.size() ||
        !h.open(QIODevice::WriteOnly) || h.write(hosts) != hosts.size())
        return 1;
    f.close();
    h.close();
    qputenv("HALVORA_SIM_LAN", fixture_path.toLocal8Bit());
    qunsetenv("HALVORA_SIM_LAN_JOURNAL");
    qputenv(LOCAL_IP_ENV, "127.0.0.1");
    qputenv(HOSTS_ENV, hosts_path.toLocal8Bit());

    // BENCH_SWEEP_PHASES=1 prints when each phase of every sweep begins, on stderr.
    QElapsedTimer phase_clock;
    if (qEnvironmentVariableIsSet("BENCH_SWEEP_PHASES")) {
        set_status_observer([&phase_clock](const ScanStatus& s) {
            if (s.message.startsWith(u"Starting") || s.message.startsWith(u"Reading") ||
                s.message.startsWith(u"Found"))
                std::fprintf(stderr, "%8.1f ms  %s\n", ms(phase_clock), qPrintable(s.message));
        });
    }
    std::vector<double> sweeps;
    std::vector<double> references;
    qsizetype found = 0;
    for (int r = 0; r < runs; ++r) {
        // The reference's measured part: the ARP read and each device's own work.
        QElapsedTimer t;
        t.start();
        const ArpTable table = get_arp_table();
        for (const ArpEntry& entry : table) {
            (void)get_mac_info(entry.mac);
            (void)get_hostname(entry.ip);
            (void)check_ports(entry.ip);
        }
        const double work = ms(t);
        if (table.size() != DEVICES) {
            std::fprintf(stderr, "bench_sweep: the ARP table has %lld entries, not %d\n",
                         static_cast<long long>(table.size()), DEVICES);
            return 1;
        }
        references.push_back(PING_TIMEOUT_S * 1000.0 + PING_GRACE_MS + work);

        phase_clock.start();
        t.restart();
        found = scan_network().size();
        sweeps.push_back(ms(t));
    }
    std::printf("%.1f %.1f %lld\n", median(sweeps), median(references),
                static_cast<long long>(found));
    return 0;
}
