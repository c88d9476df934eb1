// The connection controller driven as a user drives it (the VPN page's button, the server list,
// the tray menu), against the fake service and the simulated wireguard.exe, sc and netsh.
#include "support/window_rig.h"

#include "service/api_worker.h"
#include "tunnel/heartbeat_thread.h"
#include "tunnel/kill_switch.h"
#include "ui/server_picker.h"
#include "ui/vpn_page.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace halvora;
using namespace halvora::test;

namespace {

QString asset(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/assets/") +
           QLatin1String(name);
}

// A JSON value in the system's one-line form.
QByteArray js(const Json& value) {
    return QByteArray::fromStdString(json_compact(value));
}

QByteArray body_of(const fake::RecordedRequest& r) {
    return QByteArray::fromStdString(r.body);
}

// A provision/switch answer whose configuration has no DNS line.
const char* const CONFIG_ANSWER =
    R"({"status": "ok", "device_id": 42, "wg_config": "[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.66.0.44/32\n\n[Peer]\nPublicKey = cHVibGlj\nAllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51821\n"})";

void answer_with(FakeServiceFixture& fake, const std::string& endpoint, int status,
                 const std::string& body) {
    fake::Misbehaviour how;
    how.status = status;
    how.body = body;
    fake.service().misbehave(endpoint, how);
}

// Presses the first "Select" of the server list once it has arrived.
bool pick_first_server(MainWindow& w) {
    if (!server_page(w))
        return false;
    QPushButton* select = nullptr;
    const bool arrived = QTest::qWaitFor(
        [&] {
            for (auto* b : server_page(w)->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Select")) {
                    select = b;
                    return true;
                }
            return false;
        },
        20000);
    if (!arrived)
        return false;
    QTest::mouseClick(select, Qt::LeftButton);
    return true;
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
    void several_connects_in_flight_are_applied_in_turn();
    void restore_with_running_tunnel_shows_connected();
    void signout_data();
    void signout();
};

void TestController::connect_without_server_opens_the_list_and_sends_nothing() {
    WindowRig rig;
    rig.store_session();
    rig.build();
    MainWindow& w = *rig.window;
    QCOMPARE(current_page(w), MainWindow::PAGE_VPN);

    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QCOMPARE(current_page(w), MainWindow::PAGE_SERVER);
    QVERIFY(server_page(w));
    QCOMPARE(pages(w)->widget(MainWindow::PAGE_SERVER), static_cast<QWidget*>(server_page(w)));
    QCOMPARE(pages(w)->count(), 4);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("servers").empty(), 20000);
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

    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    rig.sim.clear_journal();
    QVERIFY(pick_first_server(w)); // "Amsterdam Dedicated", id 1: dedicated servers come first
    QCOMPARE(current_page(w), MainWindow::PAGE_VPN);
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("⏳ Connecting…"));
    QVERIFY(!vpn_page(w)->conn_btn->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.isEmpty(), 20000);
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
    QCOMPARE(read_file(conf), QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n"
                                         "PrivateKey = cHJpdmF0ZQ==\nAddress = 10.66.0.44/32\n\n"
                                         "[Peer]\nPublicKey = cHVibGlj\nAllowedIPs = 0.0.0.0/0\n"
                                         "Endpoint = 127.0.0.1:51821"));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));

    // The record is updated and stored.
    const SessionPtr stored = load_session();
    QCOMPARE(js(stored->get("device_id")), QByteArray("42"));
    QCOMPARE(js(stored->get("server_id")), QByteArray("1"));
    QCOMPARE(js(stored->get("server_name")), QByteArray(R"("Amsterdam Dedicated")"));
    QCOMPARE(js(w.session()->get("device_id")), QByteArray("42"));

    // Page, icons, watchdog, heartbeat.
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("● Connected"));
    QCOMPARE(vpn_page(w)->server_lbl->text(), QStringLiteral("Amsterdam Dedicated"));
    QVERIFY(vpn_page(w)->conn_btn->isEnabled());
    QCOMPARE(w.window_icon_path(), asset("icon_on.png"));
    QCOMPARE(rig.tray->icon_path(), asset("icon_on.png"));
    QVERIFY(watchdog(w)->is_on());
    QVERIFY(w.heartbeat());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("heartbeat").empty(), 20000);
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
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("● Connected"));

    // The tray's "Connect" while connected switches to the same server.
    w.hide();
    rig.tray->action(QStringLiteral("Connect"))->trigger();
    QVERIFY(w.isVisible());
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("⏳ Switching server…"));

    QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.isEmpty(), 20000);
    QCOMPARE(rig.message_texts(), QStringList{QStringLiteral("Connected to Server")});
    QVERIFY(rig.fake.service().requests_to("provision").empty());
    const auto sw = rig.fake.service().requests_to("switch-server");
    QCOMPARE(int(sw.size()), 1);
    QCOMPARE(body_of(sw[0]), QByteArray(R"({"new_server_id": 4, "device_id": 1, )"
                                        R"("platform": "windows", "device_type": "desktop"})"));
    // No server was picked in this process: the name is "Server", not the stored one.
    QCOMPARE(js(load_session()->get("server_name")), QByteArray(R"("Server")"));
    QCOMPARE(js(load_session()->get("server_id")), QByteArray("4"));
    QCOMPARE(vpn_page(w)->server_lbl->text(), QStringLiteral("Server"));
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

    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.isEmpty(), 20000);
    QCOMPARE(rig.messages.size(), 1);
    QCOMPARE(rig.messages[0].text, message);
    QCOMPARE(rig.messages[0].icon, int(QSystemTrayIcon::Critical));
    QCOMPARE(rig.messages[0].ms, 4000);
    QCOMPARE(vpn_page(w)->server_lbl->text(), message);
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("● Disconnected"));
    QVERIFY(vpn_page(w)->conn_btn->isEnabled());
    // Nothing else changed.
    QCOMPARE(rig.runs(QStringLiteral("wireguard.exe")), 0);
    QVERIFY(!load_session()->contains("server_name"));
    QVERIFY(!watchdog(w)->is_on());
    QVERIFY(!w.heartbeat());
    QCOMPARE(rig.tray->icon_path(), asset("icon_off.png"));
}

void TestController::install_failure_is_reported() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    rig.sim.set_no_admin(true);

    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.messages.isEmpty(), 20000);
    QCOMPARE(rig.messages.size(), 1);
    QCOMPARE(rig.messages[0].text,
             QStringLiteral("WireGuard install failed — run as Administrator."));
    QCOMPARE(rig.messages[0].icon, int(QSystemTrayIcon::Critical));
    QCOMPARE(rig.messages[0].ms, 4000);
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("● Disconnected"));
    QVERIFY(!load_session()->contains("device_id")); // not saved
    QVERIFY(!watchdog(w)->is_on());
    QVERIFY(!w.heartbeat());
    QCOMPARE(w.window_icon_path(), asset("icon_off.png"));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
}

void TestController::disconnect_turns_the_kill_switch_off() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    QVERIFY(ks_enable());
    rig.sim.clear_journal();

    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 20000);
    // Applied again at the connect, after the new tunnel: its allow rules first, then the policy.
    const QList<QStringList> runs = rig.sim.journal();
    qsizetype installed = -1;
    qsizetype policy = -1;
    qsizetype rule = -1;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (runs[i].mid(0, 2) == QStringList{"wireguard.exe", "/installtunnelservice"})
            installed = i;
        if (runs[i] == QStringList{"netsh", "advfirewall", "set", "allprofiles", "firewallpolicy",
                                   "blockinbound,blockoutbound"})
            policy = i;
        if (runs[i].mid(0, 5) == QStringList{"netsh", "advfirewall", "firewall", "add", "rule"})
            rule = i;
    }
    QVERIFY(installed >= 0);
    QVERIFY2(rule > installed && policy > rule, qPrintable(QString::number(runs.size())));
    QVERIFY(ks_on());
    QPointer<HeartbeatThread> hb = w.heartbeat();

    QCOMPARE(vpn_page(w)->conn_btn->text(), QStringLiteral("Disconnect"));
    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QCOMPARE(rig.messages.size(), 2);
    QCOMPARE(rig.messages[1].text, QStringLiteral("Disconnected"));
    QCOMPARE(rig.messages[1].icon, int(QSystemTrayIcon::Information));
    QCOMPARE(rig.messages[1].ms, 2000);
    QVERIFY(!ks_on());
    QCOMPARE(rig.sim.firewall_policy().value(QStringLiteral("public")),
             QStringLiteral("blockinbound,allowoutbound"));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
    QVERIFY(!watchdog(w)->is_on());
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("● Disconnected"));
    QCOMPARE(rig.tray->icon_path(), asset("icon_off.png"));
    QCOMPARE(w.window_icon_path(), asset("icon_off.png"));
    QTRY_VERIFY(hb.isNull()); // the heartbeat ended and went away

    // The next connect leaves the switch off.
    rig.sim.clear_journal();
    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 3, 20000);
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
    QVERIFY(ks_enable()); // disconnected: no tunnel to let out
    QCOMPARE(tunnel_rules(), 0);

    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 20000);
    QCOMPARE(tunnel_rules(), 1);

    // The switch brings the other server's configuration; its rules replace the first ones.
    answer_with(rig.fake, "switch-server", 200, CONFIG_ANSWER);
    rig.tray->action(QStringLiteral("Connect"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 2, 20000);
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
    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 1, 20000);
    rig.fake.service().clear_requests();

    rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QString()); // stopped from outside
    QTRY_VERIFY_WITH_TIMEOUT(rig.messages.size() >= 2, 20000);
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
    QTRY_VERIFY_WITH_TIMEOUT(connected() >= 0, 20000);
    for (qsizetype i = 2; i < connected(); ++i)
        QCOMPARE(rig.messages[i].text, QStringLiteral("Connection lost. Reconnecting…"));
    QVERIFY(!rig.fake.service().requests_to("provision").empty());
    QVERIFY(rig.fake.service().requests_to("switch-server").empty());
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));
}

// A switch the service refuses: the old tunnel runs on, and the icons, the watchdog and the
// heartbeat stay as they were; the page offers Connect, which asks for the switch again.
void TestController::switch_refused_keeps_the_running_tunnel() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2})");
    rig.build();
    MainWindow& w = *rig.window;
    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 20000);
    const QByteArray conf = rig.sim.service_conf(TUNNEL_SERVICE_NAME);
    QVERIFY(!conf.isEmpty());
    const QPointer<HeartbeatThread> hb = w.heartbeat();
    QVERIFY(hb && hb->isRunning());
    const QByteArray session = read_file(paths::cred_file());
    answer_with(rig.fake, "switch-server", 403,
                R"({"status": "error", "message": "Server full."})");
    rig.sim.clear_journal();

    rig.tray->action(QStringLiteral("Connect"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 2, 20000);
    QCOMPARE(rig.messages[1].text, QStringLiteral("Server full."));
    QCOMPARE(rig.messages[1].icon, int(QSystemTrayIcon::Critical));
    QCOMPARE(rig.fake.service().requests_to("switch-server").size(), size_t(1));
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("● Disconnected"));
    QCOMPARE(vpn_page(w)->server_lbl->text(), QStringLiteral("Server full."));
    QCOMPARE(vpn_page(w)->conn_btn->text(), QStringLiteral("Connect"));
    QVERIFY(vpn_page(w)->conn_btn->isEnabled());
    // The old tunnel, untouched.
    QCOMPARE(rig.runs(QStringLiteral("wireguard.exe")), 0);
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));
    QCOMPARE(rig.sim.service_conf(TUNNEL_SERVICE_NAME), conf);
    QCOMPARE(rig.tray->icon_path(), asset("icon_on.png"));
    QCOMPARE(w.window_icon_path(), asset("icon_on.png"));
    QVERIFY(watchdog(w)->is_on());
    QCOMPARE(w.heartbeat(), hb.data());
    QVERIFY(hb && hb->isRunning());
    QCOMPARE(read_file(paths::cred_file()), session);
    // The heartbeat goes on for the old tunnel.
    rig.fake.service().clear_requests();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("heartbeat").empty(), 20000);

    // Connect asks for the switch again.
    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("⏳ Switching server…"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 3, 20000);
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
    QTest::mouseClick(vpn_page(w)->conn_btn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.message_texts(),
                              QStringList{QStringLiteral("Connected to Server")}, 20000);
    rig.fake.service().clear_requests();
    rig.sim.fail_on({"wireguard.exe", "/installtunnelservice"});

    const QString failed = QStringLiteral("WireGuard install failed — run as Administrator.");
    const QString lost = QStringLiteral("Connection lost. Reconnecting…");
    if (switching)
        rig.tray->action(QStringLiteral("Connect"))->trigger();
    else
        rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QString()); // stopped from outside
    QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().contains(failed), 20000);
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("● Disconnected"));
    QVERIFY(watchdog(w)->is_on()); // still armed
    const qsizetype first_failure = rig.message_texts().indexOf(failed);
    QCOMPARE(rig.fake.service().requests_to("switch-server").size(), size_t(switching ? 1 : 0));

    // The watchdog reports the missing tunnel, and the reconnect asks for a new configuration.
    QTRY_VERIFY_WITH_TIMEOUT(rig.message_texts().lastIndexOf(lost) > first_failure, 20000);
    rig.sim.clear_failures();
    const auto connected_again = [&] {
        return rig.message_texts().lastIndexOf(QStringLiteral("Connected to Server")) >
               first_failure;
    };
    QTRY_VERIFY_WITH_TIMEOUT(connected_again(), 20000);
    for (qsizetype i = first_failure; i < rig.messages.size() - 1; ++i)
        QVERIFY2(rig.messages[i].text == failed || rig.messages[i].text == lost,
                 qPrintable(rig.messages[i].text));
    QVERIFY(!rig.fake.service().requests_to("provision").empty());
    QCOMPARE(rig.fake.service().requests_to("switch-server").size(), size_t(switching ? 1 : 0));
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));
    QCOMPARE(rig.tray->icon_path(), asset("icon_on.png"));
    QVERIFY(watchdog(w)->is_on());
}

void TestController::several_connects_in_flight_are_applied_in_turn() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 3})");
    rig.build();
    MainWindow& w = *rig.window;
    fake::Misbehaviour slow;
    slow.kind = fake::Misbehaviour::Kind::Delay;
    slow.delay = std::chrono::milliseconds(300);
    rig.fake.service().misbehave("provision", slow);

    QAction* connect = rig.tray->action(QStringLiteral("Connect"));
    connect->trigger();
    QPointer<ApiWorker> first = w.connect_worker();
    connect->trigger(); // the page's button is disabled, the tray's entry is not
    QVERIFY(first);
    QVERIFY(w.connect_worker() != first);

    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 2, 20000);
    QCOMPARE(rig.message_texts(), (QStringList{QStringLiteral("Connected to Server"),
                                               QStringLiteral("Connected to Server")}));
    QCOMPARE(int(rig.fake.service().requests_to("provision").size()), 2);
    QCOMPARE(rig.runs(QStringLiteral("wireguard.exe"), QStringLiteral("/installtunnelservice")), 2);
    QTRY_VERIFY(first.isNull()); // each worker went once its thread had ended
}

void TestController::restore_with_running_tunnel_shows_connected() {
    WindowRig rig;
    rig.store_session(R"({"device_id": 5, "server_id": 3, "server_name": "Zurich <b>1</b>"})");
    rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QStringLiteral("RUNNING"));
    rig.build();
    MainWindow& w = *rig.window;
    QCOMPARE(current_page(w), MainWindow::PAGE_VPN);
    QCOMPARE(vpn_page(w)->status_lbl->text(), QStringLiteral("● Connected"));
    QCOMPARE(vpn_page(w)->server_lbl->text(), QStringLiteral("Zurich <b>1</b>"));
    QCOMPARE(vpn_page(w)->server_lbl->textFormat(), Qt::PlainText);
    QCOMPARE(w.window_icon_path(), asset("icon_off.png"));
    QCOMPARE(rig.tray->icon_path(), asset("icon_on.png"));
    QVERIFY(!watchdog(w)->is_on());
    QVERIFY(!w.heartbeat());
    QVERIFY(rig.fake.service().requests().empty()); // nothing asked before the summary
    QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.service().requests_to("account").empty(), 20000);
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

    QTest::mouseClick(signout, Qt::LeftButton);
    QCOMPARE(rig.message_texts(), messages);
    QCOMPARE(current_page(w), MainWindow::PAGE_AUTH);
    QVERIFY(!QFile::exists(rig.env.config_dir() + QStringLiteral("/session.json")));
    QVERIFY(!w.session()->signed_in());
    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
    QCOMPARE(w.window_icon_path(), asset("icon_off.png"));
}

QTEST_MAIN(TestController)
#include "test_controller.moc"
