// The scanner engine against the simulated LAN: ping arguments and the kill of a late ping, ARP
// parsing of both forms, port probes against loopback listeners, and whole sweeps over
// 127.0.0.0/24. Nothing here ever reaches beyond loopback, and every test refuses to run unless
// `ping` and `arp` on PATH are the project's simulators.
#include "scanner/halvora_scanner.h"

#include "platform/platform.h"
#include "support/sim_lan.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <mutex>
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

// Collects every status a sweep goes through.
class StatusLog {
public:
    StatusLog() {
        set_status_observer([this](const ScanStatus& s) {
            std::lock_guard lock(_lock);
            _seen.append(status_text(s));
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
        QTest::addColumn<QString>("open");
        QTest::newRow("probe order, not port order")
            << "127.0.0.41" << QList<int>{22, 80, 443}
            << R"([{"port": 80, "service": "http"}, {"port": 443, "service": "https"}, )"
               R"({"port": 22, "service": "ssh"}])";
        QTest::newRow("high ports") << "127.0.0.42" << QList<int>{5000, 8888, 8080}
                                    << R"([{"port": 8080, "service": "http-alt"}, )"
                                       R"({"port": 8888, "service": "http"}, )"
                                       R"({"port": 5000, "service": "upnp"}])";
        QTest::newRow("unlisted ports are not probed")
            << "127.0.0.43" << QList<int>{2222, 9999} << "[]";
    }
    void check_ports() {
        QFETCH(QString, ip);
        QFETCH(QList<int>, listen);
        QFETCH(QString, open);
        test::TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add({.ip = ip, .mac = "aa:bb:cc:dd:ee:ff", .ports = listen});
        QVERIFY(lan.write());
        if (lan.open_ports().value(ip).size() != listen.size())
            QSKIP("a listener could not be bound on this machine");
        QCOMPARE(to_qstring(json_compact(scanner::check_ports(ip))), open);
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
