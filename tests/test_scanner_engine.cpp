// The scanner engine against the simulated LAN: ping arguments and the kill of a late ping, ARP
// parsing of both forms, port probes against loopback listeners (and devices that drop TCP),
// whole sweeps over 127.0.0.0/24 with the devices analysed one after another and side by side,
// and sweeps stopped half-way. Nothing here ever reaches beyond loopback, and every test refuses
// to run unless `ping` and `arp` on PATH are the project's simulators.
#include "scanner/halvora_scanner.h"

#include "platform/platform.h"
#include "support/sim_lan.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

using namespace halvora;
using namespace halvora::scanner;
using halvora::test::SimDevice;
using halvora::test::SimLan;

namespace {

QString status_text(const ScanStatus& s) {
    return QStringLiteral("%1|%2|%3")
        .arg(s.running ? "run" : "idle")
        .arg(s.progress)
        .arg(s.message);
}

// Collects every status a sweep goes through; with a stop source, asks it to stop as soon as
// the status with the message `stop_at` is set.
class StatusLog {
public:
    explicit StatusLog(std::stop_source* stop = nullptr, QString stop_at = {}) {
        set_status_observer([this, stop, stop_at](const ScanStatus& s) {
            std::lock_guard lock(_lock);
            _seen.append(status_text(s));
            if (stop && s.message == stop_at)
                stop->request_stop();
        });
    }
    ~StatusLog() { set_status_observer({}); }
    QStringList seen() {
        std::lock_guard lock(_lock);
        return _seen;
    }

private:
    std::mutex _lock;
    QStringList _seen; // guarded by _lock
};

// The record without its time stamp, in the system's one-line form.
QString record_form(DeviceRecord record) {
    record.erase("discovered_at");
    return to_qstring(json_compact(record));
}

QStringList ping_sweep(const QString& network) {
    QStringList lines;
    for (int i = 1; i <= 254; ++i)
        lines.append(QStringLiteral("ping -c 1 -W 1 %1.%2").arg(network).arg(i));
    return lines;
}

// A sweep on a thread of its own that a test can stop; stopped and joined however the test
// ends, so a failed check never leaves it running.
class BackgroundSweep {
public:
    explicit BackgroundSweep(SweepOptions options)
        : _thread([this, options] {
              _devices = scan_network(_stop.get_token(), options);
              _ended = true;
          }) {}
    ~BackgroundSweep() {
        _stop.request_stop();
        _thread.join();
    }
    BackgroundSweep(const BackgroundSweep&) = delete;
    BackgroundSweep& operator=(const BackgroundSweep&) = delete;

    void stop() { _stop.request_stop(); }
    bool ended() const { return _ended; }
    // Only once ended() is true.
    DeviceList devices() const { return _devices; }

private:
    std::stop_source _stop;
    std::atomic<bool> _ended{false};
    DeviceList _devices; // written by the sweep's thread before _ended is set
    std::thread _thread; // last: it starts once the members above exist
};

} // namespace

class TestScannerEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        halvora::test::put_simulators_first_on_path();
        REQUIRE_SIM_LAN();
    }

    void ping_args_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("windows default")
            << true << 1 << QStringList{"-n", "1", "-w", "1000", "127.0.0.5"};
        QTest::newRow("windows 3 s")
            << true << 3 << QStringList{"-n", "1", "-w", "3000", "127.0.0.5"};
        QTest::newRow("other default")
            << false << 1 << QStringList{"-c", "1", "-W", "1", "127.0.0.5"};
        QTest::newRow("other 3 s") << false << 3 << QStringList{"-c", "1", "-W", "3", "127.0.0.5"};
    }
    void ping_args() {
        QFETCH(bool, windows);
        QFETCH(int, timeout);
        QFETCH(QStringList, args);
        QCOMPARE(scanner::ping_args(QStringLiteral("127.0.0.5"), timeout, windows), args);
    }

    void ping_host_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("answered");
        QTest::newRow("answers") << "127.0.0.5" << true;
        QTest::newRow("listed, silent") << "127.0.0.6" << false;
        QTest::newRow("not listed") << "127.0.0.99" << false;
        QTest::newRow("answers within the limit") << "127.0.0.7" << true;
    }
    void ping_host() {
        QFETCH(QString, ip);
        QFETCH(bool, answered);
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add({.ip = "127.0.0.5", .mac = "aa:bb:cc:dd:ee:05"});
        lan.add({.ip = "127.0.0.6", .mac = "aa:bb:cc:dd:ee:06", .answers = false});
        lan.add({.ip = "127.0.0.7", .mac = "aa:bb:cc:dd:ee:07", .ping_delay_ms = 400});
        QVERIFY(lan.write());
        QCOMPARE(scanner::ping_host(ip), answered);
        QCOMPARE(lan.journal(), QStringList{QStringLiteral("ping -c 1 -W 1 ") + ip});
    }

    void simulated_ping_takes_the_windows_form() {
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add({.ip = "127.0.0.5", .mac = "aa:bb:cc:dd:ee:05"});
        QVERIFY(lan.write());
        const auto ping = platform::tool_program(platform::Tool::Ping);
        QCOMPARE(platform::run_tool(ping, scanner::ping_args("127.0.0.5", 1, true)).exit_code, 0);
        QCOMPARE(platform::run_tool(ping, scanner::ping_args("127.0.0.8", 1, true)).exit_code, 1);
    }

    void late_ping_is_killed_after_timeout_plus_one_second() {
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        // Far longer than the 2 s limit: only the kill ends it in time.
        lan.add({.ip = "127.0.0.5", .mac = "aa:bb:cc:dd:ee:05", .ping_delay_ms = 60000});
        QVERIFY(lan.write());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(scanner::ping_host(QStringLiteral("127.0.0.5")), false);
        QVERIFY2(clock.elapsed() < 30000, "the late ping was waited for instead of killed");
        const QList<qint64> pids = lan.journal_pids();
        QCOMPARE(pids.size(), 1);
        QVERIFY2(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pids.first())),
                 "the late ping still runs");
    }

    void arp_table_other_form() {
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add({.ip = "127.0.0.5", .mac = "d8:1d:2e:00:11:22"});
        lan.add({.ip = "127.0.0.9", .mac = "incomplete"});
        lan.add({.ip = "127.0.0.6", .mac = "0:11:22:33:44:55"});
        lan.add({.ip = "127.255.255.255", .mac = "ff:ff:ff:ff:ff:ff"});
        lan.add({.ip = "127.0.0.7", .mac = "01:00:5e:00:00:16"});
        lan.add({.ip = "127.0.0.5", .mac = "b8:27:eb:aa:bb:cc"});
        QVERIFY(lan.write());
        const ArpTable expected{{"127.0.0.5", "B8:27:EB:AA:BB:CC"},
                                {"127.0.0.6", "0:11:22:33:44:55"},
                                {"127.0.0.7", "01:00:5E:00:00:16"}};
        QCOMPARE(get_arp_table(), expected);
        QCOMPARE(lan.journal(), QStringList{"arp -a -n"});
    }

    void arp_table_windows_form() {
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.set_form(SimLan::Form::Windows);
        lan.add_interface("127.0.0.1", "0x7");
        lan.add_interface("127.0.0.2", "0xb");
        lan.add({.ip = "127.0.0.5", .mac = "d8:1d:2e:00:11:22", .iface = "127.0.0.1"});
        lan.add({.ip = "127.255.255.255",
                 .mac = "ff:ff:ff:ff:ff:ff",
                 .iface = "127.0.0.1",
                 .arp_type = "static"});
        lan.add({.ip = "127.224.0.22",
                 .mac = "01:00:5e:00:00:16",
                 .iface = "127.0.0.1",
                 .arp_type = "static"});
        lan.add({.ip = "127.0.0.5", .mac = "00:1e:0b:00:00:01", .iface = "127.0.0.2"});
        QVERIFY(lan.write());
        const auto run =
            platform::run_tool(platform::tool_program(platform::Tool::Arp), QStringList{"-a"});
        QVERIFY(run.succeeded());
        const QString text = platform::decode_tool_output(run.out);
        QVERIFY(text.contains(QStringLiteral("Interface: 127.0.0.2 --- 0xb")));
        // The interface header lines match too, with ":::" as their hardware address.
        const ArpTable expected{{"127.0.0.1", ":::"},
                                {"127.0.0.5", "00:1E:0B:00:00:01"},
                                {"127.224.0.22", "01:00:5E:00:00:16"},
                                {"127.0.0.2", ":::"}};
        QCOMPARE(parse_arp_output(text, true), expected);
        // Read with the other pattern the Windows rows give nothing.
        QCOMPARE(parse_arp_output(text, false), ArpTable{});
    }

    void arp_patterns_ignore_case() {
        QCOMPARE(parse_arp_output(QStringLiteral("router (127.0.0.3) AT AA:bb:cc:dd:ee:ff [ether]"),
                                  false),
                 (ArpTable{{"127.0.0.3", "AA:BB:CC:DD:EE:FF"}}));
        QCOMPARE(
            parse_arp_output(QStringLiteral("  127.0.0.3   Aa-bB-cc-dd-ee-0f   dynamic"), true),
            (ArpTable{{"127.0.0.3", "AA:BB:CC:DD:EE:0F"}}));
    }

    void check_ports_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QList<int>>("listen");
        QTest::addColumn<bool>("drops");
        QTest::addColumn<QString>("open");
        QTest::newRow("probe order, not port order")
            << "127.0.0.41" << QList<int>{22, 80, 443} << false
            << R"([{"port": 80, "service": "http"}, {"port": 443, "service": "https"}, )"
               R"({"port": 22, "service": "ssh"}])";
        QTest::newRow("high ports") << "127.0.0.42" << QList<int>{5000, 8888, 8080} << false
                                    << R"([{"port": 8080, "service": "http-alt"}, )"
                                       R"({"port": 8888, "service": "http"}, )"
                                       R"({"port": 5000, "service": "upnp"}])";
        QTest::newRow("unlisted ports are not probed")
            << "127.0.0.43" << QList<int>{2222, 9999} << false << "[]";
        // Every probe runs into its time-out, all of them together.
        QTest::newRow("drops every probe") << "127.0.0.44" << QList<int>{} << true << "[]";
        // The open ports count although dropped ones before them in the table still wait.
        QTest::newRow("drops all but its open ports")
            << "127.0.0.45" << QList<int>{5900, 8080} << true
            << R"([{"port": 8080, "service": "http-alt"}, {"port": 5900, "service": "vnc"}])";
    }
    void check_ports() {
        QFETCH(QString, ip);
        QFETCH(QList<int>, listen);
        QFETCH(bool, drops);
        QFETCH(QString, open);
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add({.ip = ip, .mac = "aa:bb:cc:dd:ee:ff", .ports = listen, .drops_tcp = drops});
        QVERIFY(lan.write());
        if (lan.open_ports().value(ip).size() != listen.size() ||
            lan.dropping().contains(ip) != drops)
            QSKIP("a listener could not be bound on this machine");
        QCOMPARE(to_qstring(json_compact(scanner::check_ports(ip))), open);
    }

    // The simulated LAN's devices that drop TCP are what the probes meet on a real network: a
    // connect to them is neither accepted nor refused but times out.
    void simulated_drop_times_out_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("listening") << "127.0.0.46" << 8080 << "connected";
        QTest::newRow("closed") << "127.0.0.46" << 80 << "refused";
        QTest::newRow("dropping") << "127.0.0.47" << 80 << "timed out";
        QTest::newRow("dropping, last probed port") << "127.0.0.47" << 23 << "timed out";
        QTest::newRow("dropping host's open port") << "127.0.0.47" << 8080 << "connected";
        // Only the probed ports are taken; the others are refused as on any host.
        QTest::newRow("dropping host, unprobed port") << "127.0.0.47" << 9999 << "refused";
    }
    void simulated_drop_times_out() {
        QFETCH(QString, ip);
        QFETCH(int, port);
        QFETCH(QString, outcome);
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add({.ip = "127.0.0.46", .mac = "aa:bb:cc:dd:ee:46", .ports = {8080}});
        lan.add(
            {.ip = "127.0.0.47", .mac = "aa:bb:cc:dd:ee:47", .ports = {8080}, .drops_tcp = true});
        QVERIFY(lan.write());
        if (lan.open_ports().size() != 2 || lan.dropping() != QStringList{"127.0.0.47"})
            QSKIP("a listener could not be bound on this machine");
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(ip), static_cast<quint16>(port));
        QString seen = QStringLiteral("connected");
        if (!socket.waitForConnected(PORT_TIMEOUT_MS)) {
            if (socket.error() == QAbstractSocket::ConnectionRefusedError)
                seen = QStringLiteral("refused");
            else if (socket.error() == QAbstractSocket::SocketTimeoutError)
                seen = QStringLiteral("timed out");
            else
                seen = socket.errorString();
        }
        QCOMPARE(seen, outcome);
    }

    void check_ports_takes_addresses_only() {
        // A name would need a lookup; it is never probed.
        QCOMPARE(to_qstring(json_compact(scanner::check_ports(QStringLiteral("printer.lan")))),
                 QStringLiteral("[]"));
    }

    void get_hostname() {
        test::TestEnv env;
        SimLan lan(env.root());
        lan.add({.ip = "127.0.0.5", .mac = "aa:bb:cc:dd:ee:05", .hostname = "cam-garage"});
        QVERIFY(lan.write());
        QCOMPARE(scanner::get_hostname("127.0.0.5"), std::optional<QString>("cam-garage"));
        QCOMPARE(scanner::get_hostname("127.0.0.6"), std::optional<QString>());
    }

    void get_hostname_system_resolver() {
        // 127.0.0.1 resolves from the hosts file; no other address is looked up here.
        QCOMPARE(scanner::get_hostname("127.0.0.1"), std::optional<QString>("localhost"));
        QCOMPARE(scanner::get_hostname("no-such-host"), std::optional<QString>());
    }

    void local_address_and_network() {
        test::TestEnv env;
        SimLan lan(env.root());
        lan.set_local_ip("127.0.0.77");
        QVERIFY(lan.write());
        QCOMPARE(get_local_ip(), QStringLiteral("127.0.0.77"));
        QCOMPARE(get_network_range(), QStringLiteral("127.0.0"));
    }

    void sweep() {
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.set_local_ip("127.0.0.77");
        // Listed out of address order; 127.0.0.9 must come before 127.0.0.10.
        lan.add({.ip = "127.0.0.10", .mac = "d8:1d:2e:00:11:22", .hostname = "cam-garage"});
        lan.add({.ip = "127.0.0.200", .mac = "incomplete", .answers = false});
        lan.add({.ip = "127.0.0.9", .mac = "b8:27:eb:01:02:03", .ports = {5900}});
        lan.add({.ip = "127.0.0.77", .mac = "0:11:22:33:44:55", .hostname = "this-pc"});
        QVERIFY(lan.write());
        if (lan.open_ports().value("127.0.0.9") != QList<int>{5900})
            QSKIP("port 5900 could not be bound on 127.0.0.9");
        StatusLog log;

        const DeviceList devices = scan_network();

        QCOMPARE(log.seen(), (QStringList{
                                 "run|0|Starting scan...",
                                 "run|0|Scanning 127.0.0.0/24...",
                                 "run|7|Pinging 127.0.0.50...",
                                 "run|15|Pinging 127.0.0.100...",
                                 "run|23|Pinging 127.0.0.150...",
                                 "run|31|Pinging 127.0.0.200...",
                                 "run|39|Pinging 127.0.0.250...",
                                 "run|40|Reading ARP table...",
                                 "run|40|Analyzing 127.0.0.10...",
                                 "run|60|Analyzing 127.0.0.9...",
                                 "run|80|Analyzing 127.0.0.77...",
                                 "idle|100|Found 3 devices",
                             }));
        QCOMPARE(devices.size(), 3);
        QCOMPARE(record_form(devices[0]),
                 QStringLiteral(
                     R"({"id": "auto_127_0_0_9", "ip": "127.0.0.9", "mac": "B8:27:EB:01:02:03", )"
                     R"("hostname": null, "vendor": "Raspberry Pi", "type": "computer", )"
                     R"("type_name": "Computer", "icon": "\ud83d\udcbb", )"
                     R"("open_ports": [{"port": 5900, "service": "vnc"}], "is_local": false})"));
        QCOMPARE(record_form(devices[1]),
                 QStringLiteral(
                     R"({"id": "auto_127_0_0_10", "ip": "127.0.0.10", "mac": "D8:1D:2E:00:11:22", )"
                     R"("hostname": "cam-garage", "vendor": "Geeni", "type": "ip_camera", )"
                     R"("type_name": "Geeni Camera", "icon": "\ud83d\udcf7", "open_ports": [], )"
                     R"("is_local": false})"));
        QCOMPARE(record_form(devices[2]),
                 QStringLiteral(
                     R"({"id": "auto_127_0_0_77", "ip": "127.0.0.77", "mac": "0:11:22:33:44:55", )"
                     R"("hostname": "this-pc", "vendor": "Unknown", "type": "unknown", )"
                     R"("type_name": "Unknown Device", "icon": "\u2753", "open_ports": [], )"
                     R"("is_local": true})"));
        const QRegularExpression stamp(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$)"));
        for (const DeviceRecord& d : devices) {
            QCOMPARE(d.back().is_string(), true); // discovered_at is the last member
            QVERIFY(stamp.match(to_qstring(d["discovered_at"].get<std::string>())).hasMatch());
        }

        QCOMPARE(discovered_devices_copy(), devices);
        QCOMPARE(status_text(scan_status_snapshot()), QStringLiteral("idle|100|Found 3 devices"));
        // Hosts of the /24 at most once each, never the network or broadcast address, then the
        // table. A ping that a loaded machine could not start within its 2 s is killed before
        // it writes its line, so not every host need appear.
        QStringList journal = lan.journal();
        QCOMPARE(journal.takeLast(), QStringLiteral("arp -a -n"));
        QVERIFY(!journal.isEmpty());
        const QStringList hosts = ping_sweep(QStringLiteral("127.0.0"));
        for (const QString& line : journal)
            QVERIFY2(hosts.contains(line), qPrintable(line));
        QCOMPARE(QSet<QString>(journal.begin(), journal.end()).size(), journal.size());
    }

    void sweep_edge_endings_data() {
        QTest::addColumn<int>("arp_exit");
        QTest::addColumn<bool>("one_device");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("empty table")
            << 0 << false << QStringList{"run|40|Reading ARP table...", "idle|100|Found 0 devices"};
        QTest::newRow("arp fails")
            << 1 << false << QStringList{"run|40|Reading ARP table...", "idle|100|Found 0 devices"};
        QTest::newRow("one device")
            << 0 << true
            << QStringList{"run|40|Reading ARP table...", "run|40|Analyzing 127.0.0.12...",
                           "idle|100|Found 1 devices"};
    }
    void sweep_edge_endings() {
        QFETCH(int, arp_exit);
        QFETCH(bool, one_device);
        QFETCH(QStringList, tail);
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.set_local_ip("127.0.0.77");
        lan.set_arp_exit(arp_exit);
        if (one_device)
            lan.add({.ip = "127.0.0.12", .mac = "aa:bb:cc:00:00:12"});
        QVERIFY(lan.write());
        StatusLog log;
        const DeviceList devices = scan_network();
        QCOMPARE(devices.size(), one_device ? 1 : 0);
        const QStringList seen = log.seen();
        QCOMPARE(seen.mid(seen.size() - tail.size()), tail);
        QCOMPARE(seen.size(), 7 + tail.size());
    }

    // The devices of every kind a sweep meets, analysed one after another and side by side:
    // the same records, statuses and order, literally. The table lists them out of address
    // order; two drop TCP, one of them with open ports; one does not answer ping but is in the
    // table; one is incomplete and skipped.
    void analysis_side_by_side_data() {
        QTest::addColumn<int>("workers");
        QTest::newRow("one after another") << 1;
        QTest::newRow("three at once") << 3;
        QTest::newRow("as the product does") << ANALYSIS_WORKERS;
    }
    void analysis_side_by_side() {
        QFETCH(int, workers);
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.set_local_ip("127.0.0.77");
        lan.add({.ip = "127.0.0.60", .mac = "94:63:d1:00:00:60", .drops_tcp = true});
        lan.add({.ip = "127.0.0.57",
                 .mac = "00:1e:0b:00:00:57",
                 .hostname = "printer-office",
                 .ports = {9100, 631}});
        lan.add({.ip = "127.0.0.58", .mac = "02:16:3e:00:00:58", .answers = false});
        lan.add({.ip = "127.0.0.61",
                 .mac = "02:16:3e:00:00:61",
                 .ports = {5900, 8080},
                 .drops_tcp = true});
        lan.add({.ip = "127.0.0.59", .mac = "incomplete", .answers = false});
        lan.add({.ip = "127.0.0.56",
                 .mac = "d8:eb:46:00:00:56",
                 .hostname = "cam-door",
                 .ports = {554},
                 .answers = false});
        lan.add({.ip = "127.0.0.77", .mac = "0:11:22:33:44:55", .hostname = "this-pc"});
        QVERIFY(lan.write());
        const QMap<QString, QList<int>> listening = lan.open_ports();
        if (listening.value("127.0.0.57").size() != 2 ||
            listening.value("127.0.0.61").size() != 2 ||
            listening.value("127.0.0.56").size() != 1 ||
            lan.dropping() != QStringList{"127.0.0.60", "127.0.0.61"})
            QSKIP("a listener could not be bound on this machine");
        StatusLog log;

        const DeviceList devices = scan_network({}, {.workers = workers});

        QCOMPARE(log.seen(), (QStringList{
                                 "run|0|Starting scan...",
                                 "run|0|Scanning 127.0.0.0/24...",
                                 "run|7|Pinging 127.0.0.50...",
                                 "run|15|Pinging 127.0.0.100...",
                                 "run|23|Pinging 127.0.0.150...",
                                 "run|31|Pinging 127.0.0.200...",
                                 "run|39|Pinging 127.0.0.250...",
                                 "run|40|Reading ARP table...",
                                 "run|40|Analyzing 127.0.0.60...",
                                 "run|50|Analyzing 127.0.0.57...",
                                 "run|60|Analyzing 127.0.0.58...",
                                 "run|70|Analyzing 127.0.0.61...",
                                 "run|80|Analyzing 127.0.0.56...",
                                 "run|90|Analyzing 127.0.0.77...",
                                 "idle|100|Found 6 devices",
                             }));
        QStringList records;
        for (const DeviceRecord& d : devices)
            records.append(record_form(d));
        QCOMPARE(
            records,
            (QStringList{
                R"({"id": "auto_127_0_0_56", "ip": "127.0.0.56", "mac": "D8:EB:46:00:00:56", )"
                R"("hostname": "cam-door", "vendor": "Hikvision", "type": "ip_camera", )"
                R"("type_name": "Hikvision Camera", "icon": "\ud83d\udcf7", )"
                R"("open_ports": [{"port": 554, "service": "rtsp"}], "is_local": false})",
                R"({"id": "auto_127_0_0_57", "ip": "127.0.0.57", "mac": "00:1E:0B:00:00:57", )"
                R"("hostname": "printer-office", "vendor": "HP Printer", "type": "printer", )"
                R"("type_name": "HP Printer", "icon": "\ud83d\udda8\ufe0f", "open_ports": )"
                R"([{"port": 9100, "service": "printer-raw"}, )"
                R"({"port": 631, "service": "ipp-printer"}], "is_local": false})",
                R"({"id": "auto_127_0_0_58", "ip": "127.0.0.58", "mac": "02:16:3E:00:00:58", )"
                R"("hostname": null, "vendor": "Unknown", "type": "unknown", )"
                R"("type_name": "Unknown Device", "icon": "\u2753", "open_ports": [], )"
                R"("is_local": false})",
                R"({"id": "auto_127_0_0_60", "ip": "127.0.0.60", "mac": "94:63:D1:00:00:60", )"
                R"("hostname": null, "vendor": "Samsung", "type": "device", )"
                R"("type_name": "Samsung", "icon": "\ud83d\udcf1", "open_ports": [], )"
                R"("is_local": false})",
                R"({"id": "auto_127_0_0_61", "ip": "127.0.0.61", "mac": "02:16:3E:00:00:61", )"
                R"("hostname": null, "vendor": "Unknown", "type": "computer", )"
                R"("type_name": "Computer", "icon": "\ud83d\udcbb", "open_ports": )"
                R"([{"port": 8080, "service": "http-alt"}, {"port": 5900, "service": "vnc"}], )"
                R"("is_local": false})",
                R"({"id": "auto_127_0_0_77", "ip": "127.0.0.77", "mac": "0:11:22:33:44:55", )"
                R"("hostname": "this-pc", "vendor": "Unknown", "type": "unknown", )"
                R"("type_name": "Unknown Device", "icon": "\u2753", "open_ports": [], )"
                R"("is_local": true})",
            }));
        QCOMPARE(discovered_devices_copy(), devices);
    }

    // A stop ends the sweep where it stands: no further ping is waited for, no table read, no
    // device started; the sweep still ends with its count. The stop is asked for from the
    // status observer, on the sweep's own thread, the moment the named status is set.
    void stop_ends_the_sweep_data() {
        QTest::addColumn<QString>("stop_at");
        QTest::addColumn<QStringList>("tail"); // the statuses from the stop on
        QTest::addColumn<bool>("pinged");
        QTest::addColumn<bool>("table_read");
        QTest::newRow("as the pings start")
            << "Scanning 127.0.0.0/24..."
            << QStringList{"run|0|Scanning 127.0.0.0/24...", "run|40|Reading ARP table...",
                           "idle|100|Found 0 devices"}
            << false << false;
        QTest::newRow("before the table is read")
            << "Reading ARP table..."
            << QStringList{"run|40|Reading ARP table...", "idle|100|Found 0 devices"} << true
            << false;
        QTest::newRow("as the first device starts")
            << "Analyzing 127.0.0.62..."
            << QStringList{"run|40|Analyzing 127.0.0.62...", "idle|100|Found 0 devices"} << true
            << true;
    }
    void stop_ends_the_sweep() {
        QFETCH(QString, stop_at);
        QFETCH(QStringList, tail);
        QFETCH(bool, pinged);
        QFETCH(bool, table_read);
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.set_local_ip("127.0.0.77");
        lan.add({.ip = "127.0.0.62", .mac = "aa:bb:cc:00:00:62"});
        lan.add({.ip = "127.0.0.63", .mac = "aa:bb:cc:00:00:63"});
        QVERIFY(lan.write());
        std::stop_source stop;
        StatusLog log(&stop, stop_at);

        const DeviceList devices = scan_network(stop.get_token());

        QCOMPARE(devices.size(), 0);
        QVERIFY(discovered_devices_copy().isEmpty());
        const QStringList seen = log.seen();
        QCOMPARE(seen.mid(seen.indexOf(tail.first())), tail);
        QStringList journal = lan.journal();
        QCOMPARE(!journal.isEmpty() && journal.last() == "arp -a -n", table_read);
        if (table_read)
            journal.removeLast();
        QCOMPARE(!journal.isEmpty(), pinged);
        for (const QString& line : journal)
            QVERIFY2(line.startsWith("ping "), qPrintable(line));
    }

    // Probes that are waiting end at the stop, not at their time-out. Both devices drop every
    // probe but one, and the time-out is far beyond any test's patience (and Qt's own 30 s for
    // a connect): once their open ports have been reached all their probes are out, and only
    // the stop can end them.
    void stop_ends_waiting_probes() {
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.set_local_ip("127.0.0.77");
        lan.add(
            {.ip = "127.0.0.64", .mac = "aa:bb:cc:00:00:64", .ports = {5900}, .drops_tcp = true});
        lan.add(
            {.ip = "127.0.0.65", .mac = "aa:bb:cc:00:00:65", .ports = {5900}, .drops_tcp = true});
        QVERIFY(lan.write());
        if (lan.open_ports().size() != 2 || lan.dropping().size() != 2)
            QSKIP("a listener could not be bound on this machine");
        StatusLog log;
        BackgroundSweep sweep({.workers = ANALYSIS_WORKERS, .probe_timeout_ms = 600000});
        QTRY_VERIFY_WITH_TIMEOUT(
            lan.connected_to("127.0.0.64", 5900) && lan.connected_to("127.0.0.65", 5900), 60000);
        QVERIFY(!sweep.ended());

        sweep.stop();

        QTRY_VERIFY_WITH_TIMEOUT(sweep.ended(), 20000);
        QCOMPARE(sweep.devices().size(), 0);
        const QStringList seen = log.seen();
        QCOMPARE(seen.mid(seen.size() - 3),
                 (QStringList{"run|40|Reading ARP table...", "run|40|Analyzing 127.0.0.64...",
                              "idle|100|Found 0 devices"}));
    }

    void run_scan_polls_and_returns_a_copy() {
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.set_local_ip("127.0.0.77");
        lan.set_ping_delay_ms(300); // long enough for a few polls
        lan.add({.ip = "127.0.0.12", .mac = "aa:bb:cc:00:00:12"});
        QVERIFY(lan.write());
        QList<int> progress;
        QStringList messages;
        const DeviceList devices = run_scan(
            [&](int pct, const QString& msg) {
                progress.append(pct);
                messages.append(msg);
            },
            50);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(json_string(devices[0], "ip"), std::optional<QString>("127.0.0.12"));
        QVERIFY(!progress.isEmpty());
        for (int p : progress)
            QVERIFY(p >= 0 && p < 100);
        // The poll stops with the sweep: the final status is left to the window.
        QVERIFY(!messages.contains(QStringLiteral("Found 1 devices")));
        QCOMPARE(status_text(scan_status_snapshot()), QStringLiteral("idle|100|Found 1 devices"));
    }

    void concurrent_scans_do_not_mix() {
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.set_local_ip("127.0.0.77");
        lan.add({.ip = "127.0.0.12", .mac = "aa:bb:cc:00:00:12"});
        lan.add({.ip = "127.0.0.13", .mac = "aa:bb:cc:00:00:13"});
        QVERIFY(lan.write());
        StatusLog log;
        DeviceList first, second;
        std::thread a([&] { first = run_scan({}, 50); });
        std::thread b([&] { second = run_scan({}, 50); });
        a.join();
        b.join();
        QCOMPARE(first.size(), 2);
        QCOMPARE(second.size(), 2);
        // Two whole runs one after the other: reset, the sweep's statuses, its end; twice.
        const QStringList one{"run|0|Starting...",
                              "run|0|Starting scan...",
                              "run|0|Scanning 127.0.0.0/24...",
                              "run|7|Pinging 127.0.0.50...",
                              "run|15|Pinging 127.0.0.100...",
                              "run|23|Pinging 127.0.0.150...",
                              "run|31|Pinging 127.0.0.200...",
                              "run|39|Pinging 127.0.0.250...",
                              "run|40|Reading ARP table...",
                              "run|40|Analyzing 127.0.0.12...",
                              "run|70|Analyzing 127.0.0.13...",
                              "idle|100|Found 2 devices"};
        QCOMPARE(log.seen(), one + one);
    }

    void auth_token_round_trip() {
        set_auth_token(QStringLiteral("tok-1"));
        QCOMPARE(auth_token(), QStringLiteral("tok-1"));
        set_auth_token(QString());
        QCOMPARE(auth_token(), QString());
    }
};

QTEST_GUILESS_MAIN(TestScannerEngine)
#include "test_scanner_engine.moc"
