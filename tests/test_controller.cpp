// The connection controller driven as a user drives it (the VPN page's button, the server list,
// the tray menu), against the fake service and the simulated wireguard.exe, sc and netsh. Waits
// for a connect or a removal allow a minute: under the sanitizers, beside other tests on two
// cores, one connect has taken over 20 s; each wait ends as soon as its condition holds.
#include "support/window_rig.h"
#include "support/on_a_worker.h"

#include "support/log_lines.h"
#include "support/path_guard.h"

#include "scanner/scanner_widget.h"
#include "service/service_route.h"
#include "tunnel/heartbeat_thread.h"
#include "log/hv_logger.h"
#include "tunnel/connection.h"
#include "tunnel/kill_switch.h"
#include "tunnel/tunnel_service.h"
#include "ui/server_picker.h"
#include "ui/vpn_page.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

using namespace halvora;
using namespace halvora::test;

namespace {

// A JSON value in the system's one-line form.
QByteArray js(const Json& value) {
    return QByteArray::fromStdString(json_compact(value));
}

QByteArray body_of(const fake::RecordedRequest& r) {
    return QByteArray::fromStdString(r.body);
}

// A provision/switch answer whose configuration has no DNS line.
const char* const CONFIG_ANSWER =
    R"({"status": "ok", "device_id": 42, "wg_config": "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.66.0.44/32\n\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51821\n"})";

// The service's configuration with LINE after its Address line.
std::string config_with(const std::string& line) {
    return "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
           "Address = 10.66.0.44/32\n" +
           line +
           "\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
           "AllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51821\n";
}

// TEXT with a NUL after every character: UTF-16LE, as a file holds it, though the service sent
// it as text.
std::string with_nuls(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

void answer_with(FakeServiceFixture& fake, const std::string& endpoint, int status,
                 const std::string& body) {
    fake.service().misbehave(endpoint, fake::Misbehaviour::reply(status, body));
}

// The window signed in with a stored server, connected by the page's button (the caller checks
// that it got there).
MainWindow& connected(WindowRig& rig) {
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    QTest::mouseClick(by_role<QPushButton>(vpn_page(*rig.window), "connect_button"),
                      Qt::LeftButton);
    // A whole connect: under the sanitizers and beside other tests it may take many seconds.
    (void)QTest::qWaitFor([&] { return rig.message_texts() == QStringList{"Connected to Server"}; },
                          60000);
    return *rig.window;
}

// Quit's removal finds the tunnel slow to stop; while it stops, the kill switch is turned on from
// the tray (which stays until the process ends). The tunnel then goes. The flag tells whether
// the switch was turned.
std::shared_ptr<bool> turn_switch_on_during_quits_removal(WindowRig& rig) {
    auto turned = std::make_shared<bool>(false);
    rig.sim.set_timing(0, SimWindows::HELD); // it stops when the test lets it
    rig.when(
        [&rig] {
            return rig.sim.service_state(TUNNEL_SERVICE_NAME) == QLatin1String("STOP_PENDING");
        },
        [&rig, turned] {
            tray_kill_switch_entry()->trigger();
            *turned = true;
            rig.sim.set_timing(0, 200);
        });
    return turned;
}

// A tunnel held in START_PENDING comes up once it is uninstalled (marked for deletion), as a
// slow start does: whatever removes it has to stop it afterwards.
void start_once_uninstalled(WindowRig& rig) {
    rig.when([&rig] { return rig.sim.service_marked_for_delete(TUNNEL_SERVICE_NAME); },
             [&rig] { rig.sim.set_timing(200, 200); });
}

// What the VPN page's status line shows.
QString status_shown(const MainWindow& w) {
    return by_role<QLabel>(vpn_page(w), "status_label")->text();
}

// Nothing keeps a tunnel alive any more: for 300 ms (three of the rig's heartbeat
// intervals) no heartbeat reaches the service and no tool runs (a heartbeat asks the service
// manager before each report, and an armed watchdog asks it too). Retried, it also lets a call
// that was under way when the keepalive stopped land first.
bool keepalive_quiet(WindowRig& rig) {
    const size_t heartbeats = rig.fake.service().requests_to("heartbeat").size();
    const qsizetype runs = rig.sim.journal().size();
    QTest::qWait(300);
    return rig.fake.service().requests_to("heartbeat").size() == heartbeats &&
           rig.sim.journal().size() == runs;
}

} // namespace

class TestController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connect_without_server_opens_the_list_and_sends_nothing();
    void picking_a_server_provisions_and_connects();
    void connect_while_running_switches_to_the_stored_server();
    void reply_without_configuration_data();
    void reply_without_configuration();
    void install_failure_is_reported();
    void disconnect_turns_the_kill_switch_off();
    void switch_reapplies_the_kill_switch_for_the_new_server();
    void drop_shows_the_loss_and_reconnects();
    void switch_refused_keeps_the_running_tunnel();
    void install_failure_during_switch_or_reconnect_data();
    void install_failure_during_switch_or_reconnect();
    void second_connect_while_connecting_provisions_once();
    void restore_with_running_tunnel_takes_it_over();
    void restore_with_starting_tunnel_connects_when_it_runs();
    void signout_data();
    void signout();
    void switch_waits_for_the_old_service_to_go();
    void configuration_not_accepted_data();
    void configuration_not_accepted();
    void refused_configuration_data();
    void refused_configuration();
    void quit_while_the_service_starts_leaves_no_tunnel();
    void quit_is_the_last_word();
    void missing_wireguard_is_named();
    void a_day_in_each_language_data();
    void signed_out_with_the_switch_on_calls_go_by_address_at_once();
    void reconnect_survives_a_passing_failure_data();
    void reconnect_survives_a_passing_failure();
    void a_day_in_each_language();
    void interleavings();
    void the_scanner_says_when_the_tunnel_blocks_the_network();
};

void TestController::connect_without_server_opens_the_list_and_sends_nothing() {
    WindowRig rig;
    rig.store_session();
    rig.build();
    MainWindow& w = *rig.window;
    QCOMPARE(current_page(w), MainWindow::PAGE_VPN);

    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QCOMPARE(current_page(w), MainWindow::PAGE_SERVER);
    QVERIFY(server_page(w));
    QCOMPARE(pages(w)->widget(MainWindow::PAGE_SERVER), static_cast<QWidget*>(server_page(w)));
    QCOMPARE(pages(w)->count(), 4);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("servers").empty(), 60000);
    QVERIFY(rig.fake.service().requests_to("provision").empty());
    QVERIFY(rig.fake.service().requests_to("switch-server").empty());
    QCOMPARE(rig.runs(QStringLiteral("wireguard.exe")), 0);
    QVERIFY(rig.messages.isEmpty());
}

void TestController::picking_a_server_provisions_and_connects() {
    WindowRig rig;
    rig.store_session();
    rig.build();
    MainWindow& w = *rig.window;
    answer_with(rig.fake, "provision", 200, CONFIG_ANSWER);

    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    rig.sim.clear_journal();
    QVERIFY(pick_first_server(w)); // "Amsterdam Dedicated", id 1: dedicated servers come first
    QCOMPARE(current_page(w), MainWindow::PAGE_VPN);
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(), QStringLiteral("⏳ Connecting…"));
    QVERIFY(!by_role<QPushButton>(vpn_page(w), "connect_button")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.isEmpty(), 60000);
    QCOMPARE(rig.messages.size(), 1);
    QCOMPARE(rig.messages[0].title, QStringLiteral("Halvora VPN"));
    QCOMPARE(rig.messages[0].text, QStringLiteral("Connected to Amsterdam Dedicated"));
    QCOMPARE(rig.messages[0].icon, int(QSystemTrayIcon::Information));
    QCOMPARE(rig.messages[0].ms, 2000);

    const auto provision = rig.fake.service().requests_to("provision");
    QCOMPARE(int(provision.size()), 1);
    QCOMPARE(body_of(provision[0]),
             QByteArray(R"({"server_id": 1, "device_name": "Windows PC", "wg_public_key": "", )"
                        R"("platform": "windows", "device_type": "desktop"})"));
    QCOMPARE(QString::fromStdString(provision[0].header("Authorization").value_or("")),
             QStringLiteral("Bearer ") + rig.token);

    // The old service is removed, then the configuration written (with the DNS line) and
    // installed from its path.
    const QString conf = rig.env.config_dir() + QStringLiteral("/HalvoraVPN.conf");
    const QList<QStringList> wg = [&] {
        QList<QStringList> runs;
        for (const QStringList& run : rig.sim.journal())
            if (run.value(0) == QLatin1String("wireguard.exe"))
                runs << run;
        return runs;
    }();
    QCOMPARE(wg.size(), 2);
    QCOMPARE(wg[0], (QStringList{"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"}));
    QCOMPARE(wg[1].mid(0, 2), (QStringList{"wireguard.exe", "/installtunnelservice"}));
    QCOMPARE(QDir::cleanPath(wg[1].value(2)), QDir::cleanPath(conf));
    QCOMPARE(
        read_file(conf),
        QByteArray(
            "[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n"
            "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.66.0.44/32\n\n"
            "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = "
            "0.0.0.0/0\n"
            "Endpoint = 127.0.0.1:51821"));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));

    // The record is updated and stored.
    const SessionPtr stored = load_session();
    QCOMPARE(js(stored->get("device_id")), QByteArray("42"));
    QCOMPARE(js(stored->get("server_id")), QByteArray("1"));
    QCOMPARE(js(stored->get("server_name")), QByteArray(R"("Amsterdam Dedicated")"));

    // Page, icons, watchdog, heartbeat.
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(), QStringLiteral("● Connected"));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "server_label")->text(),
             QStringLiteral("Amsterdam Dedicated"));
    QVERIFY(by_role<QPushButton>(vpn_page(w), "connect_button")->isEnabled());
    QCOMPARE(w.window_icon_path(), asset("icon_on.png"));
    QCOMPARE(rig.tray->icon_path(), asset("icon_on.png"));
    QVERIFY(watchdog(w)->is_on());
    // The heartbeat reports with the record as the window now holds it (the new device).
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("heartbeat").empty(), 60000);
    QCOMPARE(body_of(rig.fake.service().requests_to("heartbeat").front()),
             QByteArray(R"({"device_id": 42, "bytes_up": 0, "bytes_down": 0, "connected": true, )"
                        R"("server_id": 1})"));
}

void TestController::connect_while_running_switches_to_the_stored_server() {
    WindowRig rig;
    rig.store_session(R"({"device_id": 1, "server_id": 4, "server_name": "London Shared"})");
    rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QStringLiteral("RUNNING"));
    rig.build();
    MainWindow& w = *rig.window;
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(vpn_page(w), "status_label")->text(),
                              QStringLiteral("● Connected"), 60000);

    // The tray's "Connect" while connected switches to the same server.
    w.hide();
    tray_entry(QStringLiteral("Connect"))->trigger();
    QVERIFY(w.isVisible());
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(),
             QStringLiteral("⏳ Switching server…"));

    QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.isEmpty(), 60000);
    QCOMPARE(rig.message_texts(), QStringList{QStringLiteral("Connected to Server")});
    QVERIFY(rig.fake.service().requests_to("provision").empty());
    const auto sw = rig.fake.service().requests_to("switch-server");
    QCOMPARE(int(sw.size()), 1);
    QCOMPARE(body_of(sw[0]), QByteArray(R"({"new_server_id": 4, "device_id": 1, )"
                                        R"("platform": "windows", "device_type": "desktop"})"));
    // No server was picked in this process: the name is "Server", not the stored one.
    QCOMPARE(js(load_session()->get("server_name")), QByteArray(R"("Server")"));
    QCOMPARE(js(load_session()->get("server_id")), QByteArray("4"));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "server_label")->text(), QStringLiteral("Server"));
}

void TestController::reply_without_configuration_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("service message")
        << 403 << QByteArray(R"({"status": "error", "message": "Device limit reached."})")
        << "Device limit reached.";
    QTest::newRow("no message") << 200 << QByteArray(R"({"status": "ok"})")
                                << "Could not get VPN config";
    QTest::newRow("empty configuration")
        << 200 << QByteArray(R"({"status": "ok", "wg_config": ""})") << "Could not get VPN config";
    QTest::newRow("empty result") << 200 << QByteArray("{}") << "Connection error";
}

void TestController::reply_without_configuration() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    answer_with(rig.fake, "provision", status, body.toStdString());

    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.isEmpty(), 60000);
    QCOMPARE(rig.messages.size(), 1);
    QCOMPARE(rig.messages[0].text, message);
    QCOMPARE(rig.messages[0].icon, int(QSystemTrayIcon::Critical));
    QCOMPARE(rig.messages[0].ms, 4000);
    QCOMPARE(by_role<QLabel>(vpn_page(w), "server_label")->text(), message);
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(),
             QStringLiteral("● Disconnected"));
    QVERIFY(by_role<QPushButton>(vpn_page(w), "connect_button")->isEnabled());
    // Nothing else changed.
    QCOMPARE(rig.runs(QStringLiteral("wireguard.exe")), 0);
    QVERIFY(!load_session()->contains("server_name"));
    QVERIFY(!watchdog(w)->is_on());
    QTRY_VERIFY_WITH_TIMEOUT(keepalive_quiet(rig), 10000); // no heartbeat runs
    QVERIFY(rig.fake.service().requests_to("heartbeat").empty());
    QCOMPARE(rig.tray->icon_path(), asset("icon_off.png"));
}

void TestController::install_failure_is_reported() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    rig.sim.set_no_admin(true);

    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.isEmpty(), 60000);
    QCOMPARE(rig.messages.size(), 1);
    QCOMPARE(rig.messages[0].text,
             QStringLiteral("WireGuard install failed — run as Administrator."));
    QCOMPARE(rig.messages[0].icon, int(QSystemTrayIcon::Critical));
    QCOMPARE(rig.messages[0].ms, 4000);
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(),
             QStringLiteral("● Disconnected"));
    QVERIFY(!load_session()->contains("device_id")); // not saved
    QVERIFY(!watchdog(w)->is_on());
    QTRY_VERIFY_WITH_TIMEOUT(keepalive_quiet(rig), 10000); // no heartbeat runs
    QVERIFY(rig.fake.service().requests_to("heartbeat").empty());
    QCOMPARE(w.window_icon_path(), asset("icon_off.png"));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
}

void TestController::disconnect_turns_the_kill_switch_off() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    // The account summary after the sign-in got through while lookups worked: the service's
    // addresses are remembered, so the connect reaches it with the switch on.
    QTRY_VERIFY_WITH_TIMEOUT(remembered_service_addresses().has_value(), 60000);
    QVERIFY(on_a_worker(ks_enable));
    rig.sim.clear_journal();

    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 60000);
    // Applied again at the connect with the new tunnel's rules before its install, so its
    // handshake may leave as soon as it starts; once it runs, the same rules need no change.
    const QList<QStringList> runs = rig.sim.journal();
    qsizetype installed = -1;
    qsizetype last_change = -1;
    qsizetype tunnel_rule = -1;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (runs[i].mid(0, 2) == QStringList{"wireguard.exe", "/installtunnelservice"})
            installed = i;
        const QStringList& r = runs[i];
        if (r.value(0) == "netsh" &&
            (r.value(2) == "set" || r.value(3) == "add" || r.value(3) == "delete"))
            last_change = i;
        // The allow rule for traffic from the tunnel's own address.
        if (r.mid(0, 5) == QStringList{"netsh", "advfirewall", "firewall", "add", "rule"} &&
            r.contains("action=allow") && !r.filter(QRegularExpression("^localip=")).isEmpty())
            tunnel_rule = i;
    }
    QVERIFY(installed >= 0);
    QStringList shown;
    for (const QStringList& r : runs)
        shown << r.join(' ');
    QVERIFY2(tunnel_rule >= 0 && tunnel_rule < installed && last_change < installed,
             qPrintable(shown.join('\n')));
    QVERIFY(ks_on());

    QCOMPARE(by_role<QPushButton>(vpn_page(w), "connect_button")->text(),
             QStringLiteral("Disconnect"));
    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 2, 60000);
    QCOMPARE(rig.messages[1].text, QStringLiteral("Disconnected"));
    QCOMPARE(rig.messages[1].icon, int(QSystemTrayIcon::Information));
    QCOMPARE(rig.messages[1].ms, 2000);
    QVERIFY(!ks_on());
    QCOMPARE(rig.sim.firewall_policy().value(QStringLiteral("public")),
             QStringLiteral("blockinbound,allowoutbound"));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
    QVERIFY(!watchdog(w)->is_on());
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(),
             QStringLiteral("● Disconnected"));
    QCOMPARE(rig.tray->icon_path(), asset("icon_off.png"));
    QCOMPARE(w.window_icon_path(), asset("icon_off.png"));
    QTRY_VERIFY_WITH_TIMEOUT(keepalive_quiet(rig), 10000); // the heartbeat ended

    // The next connect leaves the switch off.
    rig.sim.clear_journal();
    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 3, 60000);
    QVERIFY(!ks_on());
    QCOMPARE(rig.runs(QStringLiteral("netsh")), 0);
}

void TestController::switch_reapplies_the_kill_switch_for_the_new_server() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    using Rule = QMap<QString, QString>;
    const auto rule = [](const QList<std::pair<QString, QString>>& match) {
        Rule r = {{"name", "HalvoraVPN-KillSwitch"}, {"dir", "out"}, {"action", "allow"}};
        for (const auto& [key, value] : match)
            r.insert(key, value);
        return r;
    };
    // Allow rules for traffic from a tunnel address, one per configuration applied.
    const auto tunnel_rules = [&rig] {
        int n = 0;
        for (const Rule& r : rig.sim.firewall_rules())
            n += r.value("action") == "allow" && r.contains("localip");
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(remembered_service_addresses().has_value(), 60000);
    QVERIFY(on_a_worker(ks_enable)); // disconnected: no tunnel to let out
    QCOMPARE(tunnel_rules(), 0);

    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 60000);
    QCOMPARE(tunnel_rules(), 1);

    // The switch brings the other server's configuration; its rules replace the first ones.
    answer_with(rig.fake, "switch-server", 200, CONFIG_ANSWER);
    tray_entry(QStringLiteral("Connect"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 2, 60000);
    QCOMPARE(int(rig.fake.service().requests_to("switch-server").size()), 1);
    const auto rules = rig.sim.firewall_rules();
    QCOMPARE(tunnel_rules(), 1);
    QVERIFY(rules.contains(rule({{"localip", "10.66.0.44"}})));
    QVERIFY(rules.contains(
        rule({{"protocol", "udp"}, {"remoteip", "127.0.0.1"}, {"remoteport", "51821"}})));
    // The client's own calls, to the address its service calls went to.
    QVERIFY(rules.contains(
        rule({{"program", QDir::toNativeSeparators(QCoreApplication::applicationFilePath())},
              {"protocol", "tcp"},
              {"remoteip", "127.0.0.1"},
              {"remoteport", QString::number(rig.fake.service().port())}})));
    QCOMPARE(rig.sim.firewall_policy().value(QStringLiteral("public")),
             QStringLiteral("blockinbound,blockoutbound"));
    QVERIFY(ks_on());
}

void TestController::drop_shows_the_loss_and_reconnects() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 1, 60000);
    rig.fake.service().clear_requests();

    rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QString()); // stopped from outside
    QTRY_VERIFY_WITH_TIMEOUT(rig.messages.size() >= 2, 60000);
    QCOMPARE(rig.messages[1].text, QStringLiteral("Connection lost. Reconnecting…"));
    QCOMPARE(rig.messages[1].icon, int(QSystemTrayIcon::Warning));
    QCOMPARE(rig.messages[1].ms, 3000);
    // Until the new tunnel runs, each of the watchdog's checks (every 100 ms here) finds it down
    // and tries again, so a slow machine may show the loss more than once before the reconnect.
    const auto connected = [&] {
        for (qsizetype i = 2; i < rig.messages.size(); ++i) {
            if (rig.messages[i].text == QStringLiteral("Connected to Server"))
                return i;
        }
        return qsizetype(-1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected() >= 0, 60000);
    for (qsizetype i = 2; i < connected(); ++i)
        QCOMPARE(rig.messages[i].text, QStringLiteral("Connection lost. Reconnecting…"));
    QVERIFY(!rig.fake.service().requests_to("provision").empty());
    QVERIFY(rig.fake.service().requests_to("switch-server").empty());
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));
}

// A switch the service refuses: the old tunnel runs on, and the page (still connected, its time
// going on, the message where the server's name was), the icons, the watchdog and the heartbeat
// show it; the tray's Connect asks for the switch again.
void TestController::switch_refused_keeps_the_running_tunnel() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 60000);
    const QByteArray conf = rig.sim.service_conf(TUNNEL_SERVICE_NAME);
    QVERIFY(!conf.isEmpty());
    // The running tunnel's heartbeat, as the service receives it.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("heartbeat").empty(), 60000);
    const QByteArray heartbeat = body_of(rig.fake.service().requests_to("heartbeat").back());
    const QByteArray session = read_file(paths::cred_file());
    answer_with(rig.fake, "switch-server", 403,
                R"({"status": "error", "message": "Server full."})");
    rig.sim.clear_journal();

    tray_entry(QStringLiteral("Connect"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 2, 60000);
    QCOMPARE(rig.messages[1].text, QStringLiteral("Server full."));
    QCOMPARE(rig.messages[1].icon, int(QSystemTrayIcon::Critical));
    QCOMPARE(rig.fake.service().requests_to("switch-server").size(), size_t(1));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(), QStringLiteral("● Connected"));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "server_label")->text(), QStringLiteral("Server full."));
    QCOMPARE(by_role<QPushButton>(vpn_page(w), "connect_button")->text(),
             QStringLiteral("Disconnect"));
    QVERIFY(by_role<QPushButton>(vpn_page(w), "connect_button")->isEnabled());
    QVERIFY(by_role<QTimer>(vpn_page(w), "connection_timer")->isActive());
    // The old tunnel, untouched.
    QCOMPARE(rig.runs(QStringLiteral("wireguard.exe")), 0);
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));
    QCOMPARE(rig.sim.service_conf(TUNNEL_SERVICE_NAME), conf);
    QCOMPARE(rig.tray->icon_path(), asset("icon_on.png"));
    QCOMPARE(w.window_icon_path(), asset("icon_on.png"));
    QVERIFY(watchdog(w)->is_on());
    QCOMPARE(read_file(paths::cred_file()), session);
    // The heartbeat goes on for the old tunnel.
    rig.fake.service().clear_requests();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("heartbeat").empty(), 60000);
    QCOMPARE(body_of(rig.fake.service().requests_to("heartbeat").front()), heartbeat);

    // Connect asks for the switch again.
    tray_entry(QStringLiteral("Connect"))->trigger();
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(),
             QStringLiteral("⏳ Switching server…"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 3, 60000);
    QCOMPARE(rig.fake.service().requests_to("switch-server").size(), size_t(1));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));
}

void TestController::install_failure_during_switch_or_reconnect_data() {
    QTest::addColumn<bool>("switching"); // false: a reconnect after a drop
    QTest::newRow("switch") << true;
    QTest::newRow("reconnect") << false;
}

// An install that fails while the watchdog is armed leaves no tunnel; the watchdog reports the
// drop and a new provision follows, which connects once the install works again.
void TestController::install_failure_during_switch_or_reconnect() {
    QFETCH(bool, switching);
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 60000);
    rig.fake.service().clear_requests();
    rig.sim.fail_on({"wireguard.exe", "/installtunnelservice"});

    const QString failed = QStringLiteral("WireGuard install failed — run as Administrator.");
    const QString lost = QStringLiteral("Connection lost. Reconnecting…");
    if (switching)
        tray_entry(QStringLiteral("Connect"))->trigger();
    else
        rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QString()); // stopped from outside
    QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().contains(failed), 60000);
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
    // Disconnected, or already trying again: the watchdog checks every 100 ms here.
    QVERIFY(by_role<QLabel>(vpn_page(w), "status_label")->text() != QStringLiteral("● Connected"));
    QVERIFY(watchdog(w)->is_on()); // still armed
    const qsizetype first_failure = rig.message_texts().indexOf(failed);
    QCOMPARE(rig.fake.service().requests_to("switch-server").size(), size_t(switching ? 1 : 0));

    // The watchdog reports the missing tunnel, and the reconnect asks for a new configuration.
    QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().lastIndexOf(lost) > first_failure, 60000);
    rig.sim.clear_failures();
    const auto connected_again = [&] {
        return rig.message_texts().lastIndexOf(QStringLiteral("Connected to Server")) >
               first_failure;
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected_again(), 60000);
    for (qsizetype i = first_failure; i < rig.messages.size() - 1; ++i)
        QVERIFY2(rig.messages[i].text == failed || rig.messages[i].text == lost,
                 qPrintable(rig.messages[i].text));
    QVERIFY(!rig.fake.service().requests_to("provision").empty());
    QCOMPARE(rig.fake.service().requests_to("switch-server").size(), size_t(switching ? 1 : 0));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));
    QCOMPARE(rig.tray->icon_path(), asset("icon_on.png"));
    QVERIFY(watchdog(w)->is_on());
}

// A second Connect while one is under way is ignored: one provision, one install.
void TestController::second_connect_while_connecting_provisions_once() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 3})");
    rig.build();
    MainWindow& w = *rig.window;
    rig.fake.service().misbehave("provision", fake::Misbehaviour::held());

    QAction* connect = tray_entry(QStringLiteral("Connect"));
    connect->trigger();
    QCOMPARE(status_shown(w), QStringLiteral("⏳ Connecting…"));
    connect->trigger(); // the page's button is disabled, the tray's entry is not
    // The provision request has reached the service, which holds its answer back for a while.
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.fake.service().requests_to("provision").size()), 1, 60000);
    connect->trigger(); // and while the service call runs
    rig.fake.service().behave("provision");

    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 60000);
    QCOMPARE(status_shown(w), QStringLiteral("● Connected"));
    QCOMPARE(int(rig.fake.service().requests_to("provision").size()), 1);
    QCOMPARE(rig.runs(QStringLiteral("wireguard.exe"), QStringLiteral("/installtunnelservice")), 1);
}

// A tunnel left running is taken over: connected, with heartbeat and watchdog.
void TestController::restore_with_running_tunnel_takes_it_over() {
    WindowRig rig;
    rig.store_session(R"({"device_id": 5, "server_id": 3, "server_name": "Zurich <b>1</b>"})");
    rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QStringLiteral("RUNNING"));
    rig.build();
    MainWindow& w = *rig.window;
    QCOMPARE(current_page(w), MainWindow::PAGE_VPN);
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(vpn_page(w), "status_label")->text(),
                              QStringLiteral("● Connected"), 60000);
    QCOMPARE(status_shown(w), QStringLiteral("● Connected"));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "server_label")->text(),
             QStringLiteral("Zurich <b>1</b>"));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "server_label")->textFormat(), Qt::PlainText);
    QCOMPARE(w.window_icon_path(), asset("icon_on.png"));
    QCOMPARE(rig.tray->icon_path(), asset("icon_on.png"));
    QVERIFY(watchdog(w)->is_on());
    QVERIFY(rig.fake.service().requests_to("provision").empty());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("heartbeat").empty(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("account").empty(), 60000);
}

// A tunnel still starting is waited for, then taken over.
void TestController::restore_with_starting_tunnel_connects_when_it_runs() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 3, "server_name": "Zurich"})");
    rig.sim.set_timing(SimWindows::HELD, 300); // it starts when the test lets it
    rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QStringLiteral("START_PENDING"));
    rig.build();
    MainWindow& w = *rig.window;
    QTRY_COMPARE_WITH_TIMEOUT(status_shown(w), QStringLiteral("⏳ Connecting…"), 60000);
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(), QStringLiteral("⏳ Connecting…"));
    rig.sim.set_timing(300, 300);
    QTRY_COMPARE_WITH_TIMEOUT(status_shown(w), QStringLiteral("● Connected"), 60000);
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(), QStringLiteral("● Connected"));
    QVERIFY(watchdog(w)->is_on());
}

void TestController::signout_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("tunnel running") << true << QStringList{QStringLiteral("Disconnected")};
    QTest::newRow("no tunnel") << false << QStringList{};
}

void TestController::signout() {
    QFETCH(bool, running);
    QFETCH(QStringList, messages);
    WindowRig rig;
    rig.store_session(R"({"server_id": 3})");
    if (running)
        rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QStringLiteral("RUNNING"));
    rig.build();
    MainWindow& w = *rig.window;
    QPushButton* signout = nullptr;
    for (auto* b : vpn_page(w)->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Sign Out"))
            signout = b;
    QVERIFY(signout);
    if (running)
        QTRY_COMPARE_WITH_TIMEOUT(status_shown(w), QStringLiteral("● Connected"), 60000);

    QTest::mouseClick(signout, Qt::LeftButton);
    QCOMPARE(current_page(w), MainWindow::PAGE_AUTH);
    QTRY_COMPARE_WITH_TIMEOUT(status_shown(w), QStringLiteral("● Disconnected"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(), messages, 60000);
    QVERIFY(!QFile::exists(rig.env.config_dir() + QStringLiteral("/session.json")));
    QVERIFY(!load_session()->signed_in());
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString(), 60000);
    QCOMPARE(w.window_icon_path(), asset("icon_off.png"));
}

// WireGuard stops its old service asynchronously: the switch waits until the service manager no
// longer knows it, so the install is never refused, and ends connected to the new server.
void TestController::switch_waits_for_the_old_service_to_go() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.sim.set_timing(200, 1500); // the old service lingers in STOP_PENDING for 1.5 s
    rig.build();
    MainWindow& w = *rig.window;
    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 60000);
    answer_with(rig.fake, "switch-server", 200, CONFIG_ANSWER);
    rig.sim.clear_journal();

    tray_entry(QStringLiteral("Connect"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 2, 30000);
    QCOMPARE(rig.messages[1].text, QStringLiteral("Connected to Server"));
    QCOMPARE(status_shown(w), QStringLiteral("● Connected"));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));
    QVERIFY(rig.sim.service_conf(TUNNEL_SERVICE_NAME).contains("Endpoint = 127.0.0.1:51821"));
    // Uninstall, queries until the old one was gone, one install that was not refused.
    const QList<QStringList> runs = rig.sim.journal();
    qsizetype uninstall = -1;
    qsizetype install = -1;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (runs[i].mid(0, 2) == QStringList{"wireguard.exe", "/uninstalltunnelservice"})
            uninstall = i;
        if (runs[i].mid(0, 2) == QStringList{"wireguard.exe", "/installtunnelservice"})
            install = i;
    }
    QVERIFY(uninstall >= 0 && install > uninstall);
    QVERIFY(install - uninstall > 2); // it asked the service manager several times meanwhile
    QCOMPARE(rig.runs(QStringLiteral("wireguard.exe"), QStringLiteral("/installtunnelservice")), 1);
    const QString log = QString::fromUtf8(read_file(hv_logger::get_log_path()));
    QVERIFY(!log.contains(QStringLiteral("Tunnel already installed and running")));
}

void TestController::configuration_not_accepted_data() {
    QTest::addColumn<bool>("switching"); // false: a first connect
    QTest::addColumn<QByteArray>("wg_config");
    QTest::addColumn<QString>("refused"); // what the log names, by the lines of the file
    QTest::newRow("a command to run")
        << false << QByteArray::fromStdString(config_with("PostUp = cmd /c net user x /add"))
        << "PostUp on line 5";
    QTest::newRow("a command to run, while connected")
        << true << QByteArray::fromStdString(config_with("PreUp = cmd /c net user x /add"))
        << "PreUp on line 5";
    QTest::newRow("routing off") << false << QByteArray::fromStdString(config_with("Table = off"))
                                 << "Table on line 5";
    QTest::newRow("a second peer")
        << true
        << QByteArray::fromStdString(
               config_with("[Peer]\nPublicKey = Zm9yLWEtc2Vjb25kLXBlZXItb2YtMzItYnl0ZXMtLS0=\n"
                           "AllowedIPs = 10.9.0.0/16"))
        << "a second [Peer] on line 8";
    // The text a file of UTF-16 holds: WireGuard reads it as such, PostUp included.
    QTest::newRow("NULs between the letters")
        << false
        << QByteArray::fromStdString(with_nuls(config_with("PostUp = cmd /c net user x /add")))
        << "control character U+0000 on line 1, no [Peer], a line outside any section on line 1";
}

// The service sends a configuration this client does not hand to WireGuard: nothing is written
// or installed, a running tunnel stays, and the page and the tray say so. The log names what was
// refused, never a value.
void TestController::configuration_not_accepted() {
    QFETCH(bool, switching);
    QFETCH(QByteArray, wg_config);
    QFETCH(QString, refused);
    WindowRig rig;
    rig.sim.set_dangerous_script_execution(true); // as some users have it
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    QByteArray running_conf;
    if (switching) {
        QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                                  QStringList{QStringLiteral("Connected to Server")}, 60000);
        running_conf = read_file(conf_path());
        QVERIFY(!running_conf.isEmpty());
    }
    const Json answer = {
        {"status", "ok"}, {"device_id", 42}, {"wg_config", wg_config.toStdString()}};
    answer_with(rig.fake, switching ? "switch-server" : "provision", 200, json_compact(answer));
    rig.sim.clear_journal();
    rig.messages.clear();

    if (switching)
        tray_entry(QStringLiteral("Connect"))->trigger(); // a switch
    else
        QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    const QString said = QStringLiteral(
        "The service sent a tunnel configuration this client does not accept. Nothing was "
        "installed.");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.isEmpty(), 60000);
    QCOMPARE(rig.message_texts(), QStringList{said});
    QCOMPARE(rig.messages[0].icon, int(QSystemTrayIcon::Critical));
    QCOMPARE(rig.messages[0].ms, 4000);
    QCOMPARE(by_role<QLabel>(vpn_page(w), "server_label")->text(), said);
    QCOMPARE(status_shown(w),
             switching ? QStringLiteral("● Connected") : QStringLiteral("● Disconnected"));
    QVERIFY(by_role<QPushButton>(vpn_page(w), "connect_button")->isEnabled());
    // Nothing written, nothing installed or removed.
    QCOMPARE(rig.runs(QStringLiteral("wireguard.exe")), 0);
    QCOMPARE(read_file(conf_path()), running_conf);
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME),
             switching ? QStringLiteral("RUNNING") : QString());
    QCOMPARE(rig.tray->icon_path(), asset(switching ? "icon_on.png" : "icon_off.png"));
    QCOMPARE(rig.sim.scripts_run(), QList<QStringList>());
    const QString log = QString::fromUtf8(read_file(hv_logger::get_log_path()));
    QVERIFY2(log_lines().contains(
                 QStringLiteral("[ERROR] The service sent a tunnel configuration this client does "
                                "not accept: ") +
                 refused),
             qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=")));
    QVERIFY(!log.contains(QStringLiteral("net user")));
}

void TestController::refused_configuration_data() {
    QTest::addColumn<bool>("reconnect"); // false: a first connect
    QTest::newRow("connect") << false;
    QTest::newRow("reconnect after a drop") << true;
}

// A configuration the tunnel service refuses: never "Connected", the reason in WireGuard's words,
// no service left behind (it would start at every boot), and no provision of our own again.
void TestController::refused_configuration() {
    QFETCH(bool, reconnect);
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    if (reconnect) {
        QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                                  QStringList{QStringLiteral("Connected to Server")}, 60000);
    }
    // The client hands WireGuard only what WireGuard reads; a WireGuard of another version may
    // still refuse it.
    rig.sim.set_start_failure(1066, 2);
    rig.fake.service().clear_requests();
    rig.messages.clear();

    if (reconnect)
        rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QString()); // dropped
    else
        QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    const QString failed =
        QStringLiteral("The tunnel did not start: Unable to load configuration from path");
    QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().contains(failed), 30000);
    QCOMPARE(rig.messages.last().icon, int(QSystemTrayIcon::Critical));
    QTRY_COMPARE_WITH_TIMEOUT(status_shown(w), QStringLiteral("● Disconnected"), 60000);
    // The retries end here: the watchdog is disarmed, so no drop can bring another provision.
    QVERIFY(!watchdog(w)->is_on());
    QTRY_VERIFY_WITH_TIMEOUT(keepalive_quiet(rig), 10000); // the heartbeat ended
    QCOMPARE(int(rig.fake.service().requests_to("provision").size()), 1);
    for (const TrayMessage& m : std::as_const(rig.messages))
        QVERIFY2(!m.text.startsWith(QStringLiteral("Connected")), qPrintable(m.text));
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(),
             QStringLiteral("● Disconnected"));
    QCOMPARE(rig.tray->icon_path(), asset("icon_off.png"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString(), 60000);
    QVERIFY(!QFile::exists(conf_path()));
    const QString log = QString::fromUtf8(read_file(hv_logger::get_log_path()));
    QVERIFY(log.contains(failed));
}

// Quit while the new service is still starting: it ignores the Stop of the uninstall, comes up
// marked for deletion, and is stopped once it accepts Stop. Nothing is left running.
void TestController::quit_while_the_service_starts_leaves_no_tunnel() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.sim.set_timing(SimWindows::HELD, 200); // it starts when the test lets it
    rig.build();
    MainWindow& w = *rig.window;
    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.sim.service_state(TUNNEL_SERVICE_NAME),
                              QStringLiteral("START_PENDING"), 60000);
    start_once_uninstalled(rig);

    QCOMPARE(rig.quit_from_tray(), 0);

    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
    QVERIFY(rig.runs(QStringLiteral("sc"), QStringLiteral("stop")) >= 1);
    for (const TrayMessage& m : std::as_const(rig.messages))
        QVERIFY2(!m.text.startsWith(QStringLiteral("Connected")), qPrintable(m.text));
}

// Quit, then the kill switch turned on from the tray while Quit's removal runs (the tray stays
// until the process ends): the request is ignored. The process ends with no tunnel, no marker and
// the firewall's policy as it was, not blocking everything with no client left.
void TestController::quit_is_the_last_word() {
    WindowRig rig;
    connected(rig);
    QCOMPARE(rig.message_texts(), QStringList{"Connected to Server"});
    const auto turned = turn_switch_on_during_quits_removal(rig);
    QCOMPARE(rig.quit_from_tray(), 0);
    QVERIFY(*turned);
    rig.close(); // the worker has finished whatever was queued

    QVERIFY(!ks_on());
    QCOMPARE(rig.sim.firewall_policy().value("public"), "blockinbound,allowoutbound");
    QVERIFY(rig.sim.firewall_rules().isEmpty());
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
    QCOMPARE(rig.runs("netsh"), 0);
}

// Without wireguard.exe the user is told where to get WireGuard, not to run as Administrator.
void TestController::missing_wireguard_is_named() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    // Only sc and netsh on PATH.
    const QString bin = rig.env.path(QStringLiteral("bin-without-wireguard"));
    QVERIFY(QDir().mkpath(bin));
    for (const char* tool : {"sc", "netsh"})
        QVERIFY(QFile::link(QStandardPaths::findExecutable(QLatin1String(tool)),
                            bin + QLatin1Char('/') + QLatin1String(tool)));
    PathGuard path;
    path.set(bin);
    rig.build();
    MainWindow& w = *rig.window;

    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.message_texts(),
        QStringList{QStringLiteral("WireGuard for Windows is not installed. Get it from "
                                   "https://www.wireguard.com/install/")},
        60000);
    QCOMPARE(status_shown(w), QStringLiteral("● Disconnected"));
    QVERIFY(!QFile::exists(conf_path()));
    rig.close();
}

void TestController::a_day_in_each_language_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
    QTest::newRow("French") << "fr";
}

// sc and netsh answer in the system's language. The kill switch refuses while every profile's
// firewall is off, then turns on; connect, switch and disconnect each get as far as on an
// English Windows.
void TestController::a_day_in_each_language() {
    QFETCH(QString, language);
    WindowRig rig;
    rig.sim.set_language(language);
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    QAction* ks = tray_kill_switch_entry();
    QTRY_VERIFY_WITH_TIMEOUT(remembered_service_addresses().has_value(), 60000);
    const QStringList profiles = {"domain", "private", "public"};

    for (const QString& p : profiles)
        rig.sim.set_profile_state(p, false);
    ks->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{"The Windows Firewall is off for the domain, private "
                                          "and public profiles. Turn it on to use the kill "
                                          "switch."},
                              60000);
    QTRY_VERIFY(!ks->isChecked());
    QVERIFY(!ks_on());
    QCOMPARE(rig.sim.firewall_policy().value("public"), "blockinbound,allowoutbound");

    for (const QString& p : profiles)
        rig.sim.set_profile_state(p, true);
    ks->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(ks->isChecked() && ks_on(), 60000);
    QCOMPARE(rig.sim.firewall_policy().value("public"), "blockinbound,blockoutbound");

    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 2, 60000);
    QCOMPARE(rig.messages[1].text, "Connected to Server");
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), "RUNNING");

    answer_with(rig.fake, "switch-server", 200, CONFIG_ANSWER);
    tray_entry(QStringLiteral("Connect"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 3, 60000);
    QCOMPARE(int(rig.fake.service().requests_to("switch-server").size()), 1);
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), "RUNNING");
    QCOMPARE(by_role<QPushButton>(vpn_page(w), "connect_button")->text(), "Disconnect");

    QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 4, 60000);
    QCOMPARE(rig.messages[3].text, "Disconnected");
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
    QVERIFY(!ks_on());
    QCOMPARE(rig.sim.firewall_policy().value("public"), "blockinbound,allowoutbound");
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(), "● Disconnected");
    QVERIFY(log_lines().filter("did not go away").isEmpty());
}

// Started signed out with the switch on: name lookups are blocked, so the very first service
// call (the sign-in) already goes to the remembered addresses, not only after the first refresh;
// it stays so once the service manager has said that no tunnel runs. With the switch off, calls
// go by name.
void TestController::signed_out_with_the_switch_on_calls_go_by_address_at_once() {
    for (const bool on : {true, false}) {
        WindowRig rig;
        if (on)
            QVERIFY(write_file(rig.env.config_dir() + "/killswitch_enabled", {}));
        set_calls_by_remembered_address(!on);
        rig.build(std::chrono::hours(1)); // no refresh comes to help
        QCOMPARE(calls_by_remembered_address(), on);
        rig.close(); // the worker's first step (sc query) has run
        QCOMPARE(calls_by_remembered_address(), on);
    }
    set_calls_by_remembered_address(false);
}

void TestController::reconnect_survives_a_passing_failure_data() {
    QTest::addColumn<quint32>("win32");
    QTest::addColumn<quint32>("service");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a plain Windows code") << 1231u << 0u << "Windows error 1231.";
    QTest::newRow("WireGuard's adapter code") << 1066u << 3u << "Unable to create network adapter";
}

// After a drop, a tunnel service that stops with a code that may pass (no network yet, an adapter
// still going) does not end the reconnecting: it is said once, tried again with back-off, and
// connects once the cause has gone.
void TestController::reconnect_survives_a_passing_failure() {
    QFETCH(quint32, win32);
    QFETCH(quint32, service);
    QFETCH(QString, reason);
    WindowRig rig;
    MainWindow& w = connected(rig);
    QCOMPARE(rig.message_texts(), QStringList{"Connected to Server"});
    rig.fake.service().clear_requests();
    rig.sim.set_start_failure(win32, service);
    rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QString()); // dropped

    const QString failed = "The tunnel did not start: " + reason;
    QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().contains(failed), 30000);
    // Tried again, and again: the watchdog stays armed.
    QTRY_VERIFY_WITH_TIMEOUT(rig.fake.service().requests_to("provision").size() >= 3, 60000);
    QVERIFY(watchdog(w)->is_on());
    QCOMPARE(rig.message_texts().count(failed), 1);

    rig.sim.clear_start_failure();
    const auto connected_again = [&] {
        return rig.message_texts().lastIndexOf("Connected to Server") >
               rig.message_texts().indexOf(failed);
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected_again(), 60000);
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), "RUNNING");
    QCOMPARE(rig.message_texts().count(failed), 1);
    QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(), "● Connected");
}

// Two requests close together, each ending where the connection truly is: the page, the tray (its
// image and the kill-switch entry), the tunnel service and the firewall agree with each other.
void TestController::interleavings() {
    struct EndState {
        QString status;  // the page's status line
        QString button;  // the connect button's caption ("" when the window is gone)
        bool icon_on;    // the tray's image (and the window's)
        bool ks;         // the switch, its tray entry, its marker and its rules
        QString service; // the tunnel service's state ("" when absent)
    };
    struct Case {
        const char* name;
        bool ks_first; // the switch is on before the two requests
        std::function<void(WindowRig&)> act;
        EndState end;
    };
    const auto sign_in = [](WindowRig& rig) {
        MainWindow& w = *rig.window;
        QTRY_VERIFY(auth_page(w) && current_page(w) == MainWindow::PAGE_AUTH);
        QTest::keyClicks(by_role<QLineEdit>(auth_page(w), "sign_in_email"),
                         QStringLiteral("demo@halvora.test"));
        QTest::keyClicks(by_role<QLineEdit>(auth_page(w), "sign_in_password"),
                         QStringLiteral("demo-password-1"));
        QTest::mouseClick(by_role<QPushButton>(auth_page(w), "sign_in_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(current_page(w), MainWindow::PAGE_VPN, 60000);
    };
    const std::vector<Case> cases{
        {"sign in while the sign-out's removal runs",
         true,
         [&](WindowRig& rig) {
             rig.sim.set_timing(0, SimWindows::HELD); // it stops when the test lets it
             QVERIFY(press_vpn_button(*rig.window, QStringLiteral("Sign Out")));
             QTRY_COMPARE_WITH_TIMEOUT(rig.sim.service_state(TUNNEL_SERVICE_NAME),
                                       QStringLiteral("STOP_PENDING"), 60000);
             sign_in(rig);
             QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), "STOP_PENDING");
             rig.sim.set_timing(0, 200);
             QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().contains("Disconnected"), 60000);
         },
         {"● Disconnected", "Connect", false, false, ""}},
        {"the switch turned on from the tray while Quit's removal runs",
         false,
         [](WindowRig& rig) {
             const auto turned = turn_switch_on_during_quits_removal(rig);
             QCOMPARE(rig.quit_from_tray(), 0);
             QVERIFY(*turned);
         },
         {"⏳ Disconnecting…", "", false, false, ""}},
        {"Disconnect while a switch waits for the new tunnel",
         true,
         [](WindowRig& rig) {
             rig.sim.set_timing(SimWindows::HELD, 0); // the new tunnel waits for the test
             tray_entry(QStringLiteral("Connect"))->trigger();
             QTRY_COMPARE_WITH_TIMEOUT(rig.sim.service_state(TUNNEL_SERVICE_NAME),
                                       QStringLiteral("START_PENDING"), 60000);
             QCOMPARE(by_role<QLabel>(vpn_page(*rig.window), "status_label")->text(),
                      QStringLiteral("⏳ Switching server…"));
             start_once_uninstalled(rig);
             tray_entry(QStringLiteral("Disconnect"))->trigger();
             QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().contains("Disconnected"), 60000);
         },
         {"● Disconnected", "Connect", false, false, ""}},
        {"a drop while the switch's rules are applied again",
         true,
         [](WindowRig& rig) {
             // The tunnel stops from outside; the rules follow the reconnect and every refresh
             // (each 100 ms here) meanwhile.
             rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QString());
             QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().count("Connected to Server") == 2, 60000);
         },
         {"● Connected", "Disconnect", true, true, "RUNNING"}},
    };
    for (const Case& c : cases) {
        qInfo("%s", c.name);
        WindowRig rig;
        MainWindow& w = connected(rig);
        QCOMPARE(rig.message_texts(), QStringList{"Connected to Server"});
        if (c.ks_first) {
            tray_kill_switch_entry()->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(ks_on() && !rig.sim.firewall_rules().isEmpty(), 60000);
        }
        rig.sim.clear_journal();

        c.act(rig);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(by_role<QLabel>(vpn_page(w), "status_label")->text(), c.end.status);
        if (!c.end.button.isEmpty()) {
            QCOMPARE(by_role<QPushButton>(vpn_page(w), "connect_button")->text(), c.end.button);
            QVERIFY(by_role<QPushButton>(vpn_page(w), "connect_button")->isEnabled());
            QCOMPARE(by_role<QTimer>(vpn_page(w), "connection_timer")->isActive(), c.end.icon_on);
        }
        const QString icon = asset(c.end.icon_on ? "icon_on.png" : "icon_off.png");
        QCOMPARE(w.window_icon_path(), icon);
        QCOMPARE(rig.tray->icon_path(), icon);
        QCOMPARE(tray_kill_switch_entry()->isChecked(), c.end.ks);
        QCOMPARE(by_role<QPushButton>(vpn_page(w), "kill_switch_button")->text().endsWith("ON"),
                 c.end.ks);
        QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), c.end.service);
        rig.close(); // whatever the worker still had queued has run
        QCOMPARE(ks_on(), c.end.ks);
        QCOMPARE(!rig.sim.firewall_rules().isEmpty(), c.end.ks);
        QCOMPARE(rig.sim.firewall_policy().value("public"),
                 c.end.ks ? "blockinbound,blockoutbound" : "blockinbound,allowoutbound");
        // No state the firewall passed through let a packet out beside the tunnel while the
        // switch was on.
        for (const sim::Firewall& state : rig.sim.firewall_history())
            QVERIFY(state.policies.at("public") != "blockinbound,blockoutbound" ||
                    holds_back(state));
    }
}

// The service's configurations route everything through one peer: while such a tunnel runs,
// WireGuard keeps the local network out of reach, and the scanner window says so instead of
// sweeping. After a disconnect it scans again.
void TestController::the_scanner_says_when_the_tunnel_blocks_the_network() {
    WindowRig rig;
    MainWindow& w = connected(rig);
    QCOMPARE(rig.message_texts(), QStringList{"Connected to Server"});
    const auto scanner_window = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<scanner::ScannerWindow*>(top); s && s->isVisible())
                return s;
        return static_cast<scanner::ScannerWindow*>(nullptr);
    };

    QVERIFY(press_vpn_button(w, QStringLiteral("🔍 Scanner")));
    QTRY_VERIFY(scanner_window());
    QPointer<scanner::ScannerWindow> scanner = scanner_window();
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(scanner, "status_label")->text(),
                              scanner::ScannerWindow::LAN_BLOCKED_TEXT, 30000);
    QVERIFY(!scanner->scan_thread());

    tray_entry(QStringLiteral("Disconnect"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().contains("Disconnected"), 60000);
    by_role<QPushButton>(scanner, "scan_button")->click();
    QVERIFY(scanner->scanning());
    QTRY_VERIFY_WITH_TIMEOUT(by_role<QLabel>(scanner, "status_label")->text().startsWith("Found"),
                             60000);
    by_role<QPushButton>(scanner, "close_button")->click();
    QTRY_VERIFY(scanner.isNull());
}

QTEST_MAIN(TestController)
#include "test_controller.moc"
