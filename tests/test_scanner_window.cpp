// The scanner window over the simulated LAN on 127.0.0.0/24: the first scan starting by itself,
// counts, card order and frames, the known-device store's exact bytes, uploads against the fake
// service, closing mid-scan (which stops the scan's probes), and DeviceCard built straight from
// records. Every test refuses to
// run unless `ping` and `arp` on PATH are the project's simulators.
#include "scanner/scanner_widget.h"

#include "scanner/halvora_scanner.h"
#include "support/roles.h"
#include "support/fake_service_fixture.h"
#include "support/sim_lan.h"
#include "support/test_env.h"
#include "ui/style_sheets.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace halvora;
using namespace halvora::scanner;
using halvora::test::by_role;
using halvora::test::FakeServiceFixture;
using halvora::test::find_by_role;
using halvora::test::SimDevice;
using halvora::test::SimLan;
using halvora::test::TestEnv;

namespace {

constexpr int SCAN_WAIT_MS = 60000;

// Fast timings: the first scan soon after opening, no automatic re-scan during a test.
ScannerTimings fast(int first_scan_delay_ms = 20) {
    return {first_scan_delay_ms, 3600000, 50};
}

// The four devices of the home network used by most tests. Their addresses stay clear of the
// ones the engine's tests open listeners on, since both may run at once on the same loopback. Host
// name of the router is markup that must be shown literally.
void add_home(SimLan& lan) {
    lan.add(
        {.ip = "127.0.0.169", .mac = "00:1e:0b:00:00:09", .hostname = "hp-office", .ports = {554}});
    lan.add({.ip = "127.0.0.170", .mac = "14:cc:20:00:00:10", .hostname = "<b>router</b>"});
    lan.add({.ip = "127.0.0.180", .mac = "d8:eb:46:00:00:20"});
    lan.add({.ip = "127.0.0.190", .mac = "02:00:00:00:00:30"});
}

// The column of cards (or of the one empty-text label) in the scroll area.
QLayout* card_column(const ScannerWindow& w) {
    return by_role<QWidget>(&w, "card_column")->layout();
}

QList<DeviceCard*> cards(const ScannerWindow& w) {
    QList<DeviceCard*> list;
    for (int i = 0; i < card_column(w)->count(); ++i)
        if (auto* card = qobject_cast<DeviceCard*>(card_column(w)->itemAt(i)->widget()))
            list.append(card);
    return list;
}

QStringList card_ips(const ScannerWindow& w) {
    QStringList ips;
    for (DeviceCard* c : cards(w))
        ips.append(by_role<QLabel>(c, "ip_label")->text());
    return ips;
}

QStringList card_frames(const ScannerWindow& w) {
    QStringList names;
    for (DeviceCard* c : cards(w))
        names.append(c->objectName());
    return names;
}

QStringList counts(const ScannerWindow& w) {
    return {ScannerWindow::stat_value(by_role<QFrame>(&w, "devices_stat")),
            ScannerWindow::stat_value(by_role<QFrame>(&w, "cameras_stat")),
            ScannerWindow::stat_value(by_role<QFrame>(&w, "guests_stat")),
            ScannerWindow::stat_value(by_role<QFrame>(&w, "known_stat"))};
}

// The single label of the card area when it shows the empty text.
QString empty_text(const ScannerWindow& w) {
    if (card_column(w)->count() != 1)
        return {};
    auto* label = qobject_cast<QLabel*>(card_column(w)->itemAt(0)->widget());
    return label ? label->text() : QString();
}

// Waits for the scan that is running (or about to start) to end.
bool wait_for_scan_end(ScannerWindow& w) {
    return QTest::qWaitFor(
        [&] {
            return !w.scanning() &&
                   by_role<QLabel>(&w, "status_label")->text().startsWith(QStringLiteral("Found"));
        },
        SCAN_WAIT_MS);
}

// Handles events until a timer started now, due after twice `ms`, has fired. Timers fire in the
// order they are due, so every timer of this thread due within `ms` from now has fired by then.
bool timers_due_within_have_fired(int ms) {
    QTimer witness;
    witness.setSingleShot(true);
    witness.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&witness, &QTimer::timeout, &witness, [&fired] { fired = true; });
    witness.start(2 * ms);
    return QTest::qWaitFor([&fired] { return fired; }, 2 * ms + 30000);
}

Json record(const char* text) {
    return *json_parse(text);
}

const QRegularExpression TIMESTAMP(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$)"));

} // namespace

class TestScannerWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        halvora::test::put_simulators_first_on_path();
        REQUIRE_SIM_LAN();
    }

    void layout_and_texts() {
        TestEnv env;
        REQUIRE_SIM_LAN();
        ScannerWindow w(new_session());
        QCOMPARE(w.windowTitle(), QStringLiteral("Halvora VPN — Network Scanner"));
        QCOMPARE(w.minimumSize(), QSize(720, 560));
        QCOMPARE(w.styleSheet(), SCANNER_QSS);
        QCOMPARE(by_role<QTimer>(&w, "auto_scan_timer")->interval(), 120000);
        QVERIFY(!by_role<QTimer>(&w, "auto_scan_timer")->isActive());
        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(), QStringLiteral("Ready"));
        QCOMPARE(by_role<QLabel>(&w, "status_label")->objectName(), QStringLiteral("sub"));
        QCOMPARE(by_role<QProgressBar>(&w, "progress")->value(), 0);
        QCOMPARE(by_role<QProgressBar>(&w, "progress")->isTextVisible(), false);
        QCOMPARE(by_role<QPushButton>(&w, "scan_button")->text(), QStringLiteral("🔍  Scan Now"));
        QCOMPARE(by_role<QPushButton>(&w, "scan_button")->objectName(), QStringLiteral("scan"));
        QCOMPARE(by_role<QPushButton>(&w, "sync_button")->text(),
                 QStringLiteral("☁  Sync All to Dashboard"));
        QCOMPARE(by_role<QPushButton>(&w, "close_button")->text(), QStringLiteral("Close"));
        QCOMPARE(by_role<QPushButton>(&w, "close_button")->objectName(), QStringLiteral("close"));
        QCOMPARE(counts(w), (QStringList{"0", "0", "0", "0"}));
        QCOMPARE(by_role<QFrame>(&w, "devices_stat")->objectName(), QStringLiteral("card"));
        QCOMPARE(empty_text(w),
                 QStringLiteral("🔍  Click 'Scan Now' to discover devices on your network."));
        QStringList labels;
        for (QLabel* l : w.findChildren<QLabel*>())
            labels.append(l->text());
        for (const char* text : {"🔍  Network Scanner", "Auto re-scans every 2 min", "Devices",
                                 "Cameras", "Guests", "Known"})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), text);
        w.reject(); // closed before the first scan is due
    }

    void window_closed_before_the_delay_starts_no_scan() {
        TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        add_home(lan);
        QVERIFY(lan.write());
        ScannerWindow w(new_session(), nullptr, fast(200));
        w.show();
        // Closed before any event is handled, so the first scan's delay cannot have run out
        // (waiting for the window to be exposed could take longer than the delay on a slow
        // machine).
        by_role<QPushButton>(&w, "close_button")->click();
        QVERIFY(timers_due_within_have_fired(200)); // the first scan's delay included
        QVERIFY(!w.scan_thread());
        QVERIFY(!w.scanning());
        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(), QStringLiteral("Ready"));
        QVERIFY(lan.journal().isEmpty());
    }

    void first_and_second_scan() {
        TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        add_home(lan);
        QVERIFY(lan.write());
        const auto listening = lan.open_ports();
        QCOMPARE(listening.value("127.0.0.169"), QList<int>{554});

        ScannerWindow w(new_session(), nullptr, fast());
        w.show();
        // The first scan starts by itself.
        QTRY_VERIFY_WITH_TIMEOUT(w.scanning(), 10000);
        QCOMPARE(by_role<QPushButton>(&w, "scan_button")->text(), QStringLiteral("⏳  Scanning…"));
        QVERIFY(!by_role<QPushButton>(&w, "scan_button")->isEnabled());
        QVERIFY(by_role<QTimer>(&w, "auto_scan_timer")->isActive());
        QVERIFY(wait_for_scan_end(w));

        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(), QStringLiteral("Found 4 devices"));
        QCOMPARE(by_role<QProgressBar>(&w, "progress")->value(), 100);
        QCOMPARE(by_role<QPushButton>(&w, "scan_button")->text(), QStringLiteral("🔍  Scan Now"));
        QVERIFY(by_role<QPushButton>(&w, "scan_button")->isEnabled());
        // Everything is new: Guests == Devices, Known 0.
        QCOMPARE(counts(w), (QStringList{"4", "1", "4", "0"}));
        QCOMPARE(card_ips(w),
                 (QStringList{"127.0.0.180", "127.0.0.169", "127.0.0.170", "127.0.0.190"}));
        QCOMPARE(card_frames(w),
                 (QStringList{"card_camera", "card_guest", "card_guest", "card_guest"}));
        for (DeviceCard* c : cards(w)) {
            QVERIFY(find_by_role<QLabel>(c, "guest_label"));
            QCOMPARE(find_by_role<QLabel>(c, "guest_label")->text(), QStringLiteral("GUEST"));
        }
        const QList<DeviceCard*> first = cards(w);
        QCOMPARE(by_role<QLabel>(first[0], "name_label")->text(),
                 QStringLiteral("Hikvision Camera"));
        QCOMPARE(find_by_role<QLabel>(first[0], "camera_label")->text(),
                 QStringLiteral("🔴  CAMERA DETECTED"));
        // A printer with RTSP open: camera line, but its own frame and not counted a camera.
        QCOMPARE(find_by_role<QLabel>(first[1], "camera_label")->text(),
                 QStringLiteral("🔴  CAMERA DETECTED  ·  RTSP STREAM"));
        QCOMPARE(find_by_role<QLabel>(first[1], "ports_label")->text(), QStringLiteral(":554"));
        QCOMPARE(by_role<QLabel>(first[1], "icon_label")->text(), QStringLiteral("🖨️"));
        QCOMPARE(by_role<QLabel>(first[1], "vendor_label")->text(),
                 QStringLiteral("HP Printer  ·  00:1E:0B:00:00:09"));
        // Markup in a host name is shown as it is.
        QCOMPARE(by_role<QLabel>(first[2], "name_label")->text(), QStringLiteral("<b>router</b>"));
        QCOMPARE(by_role<QLabel>(first[2], "name_label")->textFormat(), Qt::PlainText);

        // The store, in the order of the list (ascending addresses), exact bytes.
        const QByteArray stored = test::read_file(KNOWN_FILE());
        QCOMPARE(QFileInfo(KNOWN_FILE()).absolutePath(), env.config_dir());
        const Json known = *json_parse(stored.toStdString());
        QStringList stamps;
        for (const auto& [mac, entry] : known.items()) {
            const QString seen = to_qstring(entry["first_seen"].get<std::string>());
            QVERIFY2(TIMESTAMP.match(seen).hasMatch(), qPrintable(seen));
            QVERIFY(entry["last_seen"] == entry["first_seen"]);
            stamps.append(seen);
        }
        QCOMPARE(stamps.size(), 4);
        const QString unknown_name = to_qstring(w.devices()[3]["type_name"].get<std::string>());
        QCOMPARE(QString::fromUtf8(stored),
                 QStringLiteral(R"({
  "00:1E:0B:00:00:09": {
    "name": "hp-office",
    "vendor": "HP Printer",
    "first_seen": "%1",
    "last_seen": "%1"
  },
  "14:CC:20:00:00:10": {
    "name": "<b>router</b>",
    "vendor": "TP-Link",
    "first_seen": "%2",
    "last_seen": "%2"
  },
  "D8:EB:46:00:00:20": {
    "name": "Hikvision Camera",
    "vendor": "Hikvision",
    "first_seen": "%3",
    "last_seen": "%3"
  },
  "02:00:00:00:00:30": {
    "name": "%5",
    "vendor": "Unknown",
    "first_seen": "%4",
    "last_seen": "%4"
  }
})")
                     .arg(stamps[0], stamps[1], stamps[2], stamps[3], unknown_name));

        // A new device between the scans: cameras first, then the new one, then the known.
        lan.add({.ip = "127.0.0.165", .mac = "02:00:00:00:00:05", .hostname = "new-phone"});
        QVERIFY(lan.write());
        by_role<QPushButton>(&w, "scan_button")->click();
        QVERIFY(w.scanning());
        QVERIFY(wait_for_scan_end(w));
        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(), QStringLiteral("Found 5 devices"));
        QCOMPARE(counts(w), (QStringList{"5", "1", "1", "4"}));
        QCOMPARE(card_ips(w), (QStringList{"127.0.0.180", "127.0.0.165", "127.0.0.169",
                                           "127.0.0.170", "127.0.0.190"}));
        QCOMPARE(card_frames(w),
                 (QStringList{"card_camera", "card_guest", "card", "card", "card"}));
        QVERIFY(!find_by_role<QLabel>(cards(w)[0], "guest_label"));
        QVERIFY(find_by_role<QLabel>(cards(w)[1], "guest_label"));
        // first_seen stays, the new device is added at the end.
        const Json again = *json_parse(test::read_file(KNOWN_FILE()).toStdString());
        QCOMPARE(again.size(), size_t(5));
        QCOMPARE(to_qstring(again["00:1E:0B:00:00:09"]["first_seen"].get<std::string>()),
                 stamps[0]);
        std::string last_key;
        for (const auto& [mac, entry] : again.items())
            last_key = mac;
        QCOMPARE(last_key, std::string("02:00:00:00:00:05"));
        QCOMPARE(again["02:00:00:00:00:05"]["name"].get<std::string>(), std::string("new-phone"));
    }

    void auto_timer_starts_the_next_scan() {
        TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add({.ip = "127.0.0.184", .mac = "00:1e:0b:00:00:40"});
        QVERIFY(lan.write());
        ScannerWindow w(new_session(), nullptr, {3600000, 300, 50});
        w.show();
        by_role<QPushButton>(&w, "scan_button")->click();
        QPointer<ScanThread> first = w.scan_thread();
        QVERIFY(first);
        // No click: once the first scan is over, a tick starts a new scan on a new thread. The
        // gap between the two can be shorter than one turn of the event loop (on a slow machine
        // the tick is already due when the first result has been shown), so the test watches
        // for the second scan rather than for the pause. A second scan can only start after the
        // first one's result was handled: one scan at a time.
        QTRY_VERIFY_WITH_TIMEOUT(w.scanning() && w.scan_thread() != first.data(), SCAN_WAIT_MS);
        QPointer<ScanThread> second = w.scan_thread();
        QVERIFY(second);
        QCOMPARE(int(load_known().size()), 1); // the first result was stored
        by_role<QPushButton>(&w, "close_button")->click();
        QVERIFY(!by_role<QTimer>(&w, "auto_scan_timer")->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), SCAN_WAIT_MS);
    }

    void few_or_no_devices_data() {
        QTest::addColumn<bool>("one");
        QTest::newRow("one device") << true;
        QTest::newRow("no device") << false;
    }
    void few_or_no_devices() {
        QFETCH(bool, one);
        TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        if (one)
            lan.add({.ip = "127.0.0.184", .mac = "00:1e:0b:00:00:40"});
        QVERIFY(lan.write());
        ScannerWindow w(new_session(), nullptr, fast());
        w.show();
        QVERIFY(wait_for_scan_end(w));
        if (one) {
            QCOMPARE(by_role<QLabel>(&w, "status_label")->text(),
                     QStringLiteral("Found 1 devices"));
            QCOMPARE(counts(w), (QStringList{"1", "0", "1", "0"}));
            QCOMPARE(card_ips(w), QStringList{"127.0.0.184"});
        } else {
            QCOMPARE(by_role<QLabel>(&w, "status_label")->text(),
                     QStringLiteral("Found 0 devices"));
            QCOMPARE(counts(w), (QStringList{"0", "0", "0", "0"}));
            QCOMPARE(empty_text(w), QStringLiteral("🔍  No devices found on your network."));
            by_role<QPushButton>(&w, "sync_button")->click();
            QCOMPARE(by_role<QLabel>(&w, "status_label")->text(),
                     QStringLiteral("Nothing to sync — scan first."));
            QVERIFY(!QFileInfo::exists(KNOWN_FILE()));
        }
    }

    // While a tunnel keeps the local network out of reach, the window says so instead of
    // reporting an empty network: no scan starts, and a scan that a tunnel overtook ends with
    // the same words. Once the tunnel is gone, Scan Now finds the devices again.
    void a_tunnel_that_blocks_the_network_is_said() {
        TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add({.ip = "127.0.0.184", .mac = "00:1e:0b:00:00:40"});
        QVERIFY(lan.write());
        bool blocked = true;
        ScannerWindow w(new_session(), nullptr, fast());
        w.set_lan_blocked_check([&blocked] { return blocked; });
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(),
                                  ScannerWindow::LAN_BLOCKED_TEXT, 10000);
        QCOMPARE(
            by_role<QLabel>(&w, "status_label")->text(),
            QStringLiteral("The VPN tunnel blocks the local network — disconnect to scan it."));
        QVERIFY(!w.scanning());
        QVERIFY(!w.scan_thread());
        QVERIFY(by_role<QPushButton>(&w, "scan_button")->isEnabled());

        blocked = false;
        by_role<QPushButton>(&w, "scan_button")->click();
        QVERIFY(wait_for_scan_end(w));
        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(), QStringLiteral("Found 1 devices"));

        by_role<QPushButton>(&w, "scan_button")->click();
        QVERIFY(w.scanning());
        blocked = true; // the tunnel came up during the sweep
        QTRY_VERIFY_WITH_TIMEOUT(!w.scanning(), SCAN_WAIT_MS);
        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(), ScannerWindow::LAN_BLOCKED_TEXT);
    }

    void store_that_cannot_be_written_keeps_the_window() {
        TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add({.ip = "127.0.0.184", .mac = "00:1e:0b:00:00:40"});
        lan.add({.ip = "127.0.0.185", .mac = "00:1e:0b:00:00:41"});
        QVERIFY(lan.write());
        // A directory where the file should be: every write fails.
        QVERIFY(QDir().mkpath(KNOWN_FILE()));
        ScannerWindow w(new_session(), nullptr, fast());
        w.show();
        QVERIFY(wait_for_scan_end(w));
        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(),
                 QStringLiteral("Found 2 devices — the known-device list could not be saved."));
        QCOMPARE(card_ips(w), (QStringList{"127.0.0.184", "127.0.0.185"}));
        QVERIFY(w.isVisible());
        QVERIFY(QFileInfo(KNOWN_FILE()).isDir());
    }

    void uploads() {
        TestEnv env;
        REQUIRE_SIM_LAN();
        FakeServiceFixture fx;
        QVERIFY(fx.started());
        const std::string token = fx.service().issue_token(fake::FakeService::DEMO_EMAIL);
        SimLan lan(env.root());
        add_home(lan);
        QVERIFY(lan.write());
        lan.open_ports();
        SessionPtr session = new_session();
        session->set("token", token);

        ScannerWindow w(session, nullptr, fast(3600000));
        w.show();
        // Before any scan nothing is sent.
        by_role<QPushButton>(&w, "sync_button")->click();
        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(),
                 QStringLiteral("Nothing to sync — scan first."));
        QVERIFY(fx.service().requests().empty());

        by_role<QPushButton>(&w, "scan_button")->click();
        QVERIFY(wait_for_scan_end(w));

        by_role<QPushButton>(&w, "sync_button")->click();
        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(), QStringLiteral("Syncing 4 devices…"));
        QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(),
                                  QStringLiteral("✅ Synced: 4 devices"), 30000);
        auto sent = fx.service().requests_to("network-scanner");
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].header("Authorization").value_or(""), "Bearer " + token);
        const Json body = *json_parse(sent[0].body);
        QCOMPARE(body["devices"].size(), size_t(4));
        QCOMPARE(body["devices"][0]["ip"].get<std::string>(), std::string("127.0.0.169"));

        // One card's button: the camera card comes first.
        by_role<QPushButton>(cards(w)[0], "vpn_button")->click();
        QCOMPARE(by_role<QLabel>(&w, "status_label")->text(),
                 QStringLiteral("Syncing 127.0.0.180…"));
        QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(),
                                  QStringLiteral("✅ Added:  127.0.0.180 — Hikvision Camera"),
                                  30000);
        sent = fx.service().requests_to("network-scanner");
        QCOMPARE(sent.size(), size_t(2));
        const Json one = *json_parse(sent[1].body);
        QCOMPARE(one["devices"].size(), size_t(1));
        QCOMPARE(one["devices"][0]["mac"].get<std::string>(), std::string("D8:EB:46:00:00:20"));

        // Signed out: the upload fails without a request.
        session->remove("token");
        by_role<QPushButton>(cards(w)[1], "vpn_button")->click();
        QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(),
                                  QStringLiteral("❌ Failed:  127.0.0.169 — HP Printer"), 30000);
        by_role<QPushButton>(&w, "sync_button")->click();
        QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&w, "status_label")->text(),
                                  QStringLiteral("❌ Failed: 4 devices"), 30000);
        QCOMPARE(fx.service().requests_to("network-scanner").size(), size_t(2));
        set_auth_token(QString());
    }

    void closing_mid_scan_drops_the_result_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("closed and destroyed") << true;
    }
    void closing_mid_scan_drops_the_result() {
        QFETCH(bool, destroy);
        TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        add_home(lan);
        lan.set_ping_delay_ms(1500); // keeps the sweep busy for a while
        QVERIFY(lan.write());

        auto w = std::make_unique<ScannerWindow>(new_session(), nullptr, fast());
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(w->scanning(), 10000);
        QPointer<ScanThread> thread = w->scan_thread();
        QVERIFY(thread);
        // A tick of the re-scan timer while the scan runs changes nothing.
        QVERIFY(QMetaObject::invokeMethod(by_role<QTimer>(w, "auto_scan_timer"), "timeout",
                                          Qt::DirectConnection));
        QCOMPARE(w->scan_thread(), thread.data());

        by_role<QPushButton>(w, "close_button")->click();
        QVERIFY(!w->isVisible());
        QVERIFY(!by_role<QTimer>(w, "auto_scan_timer")->isActive());
        if (destroy)
            w.reset();
        QVERIFY(thread);
        // The thread ends by itself and is then released. The close came while the pings ran:
        // the sweep stopped there and read no table.
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), SCAN_WAIT_MS);
        QCOMPARE(scan_status_snapshot().message, QStringLiteral("Found 0 devices"));
        QVERIFY(!QFileInfo::exists(KNOWN_FILE()));
        if (!destroy) {
            QCOMPARE(counts(*w), (QStringList{"0", "0", "0", "0"}));
            QVERIFY(cards(*w).isEmpty());
            QVERIFY(w->devices().isEmpty());
        }
    }

    // Closing during the analysis ends the probes that wait. Both devices drop every probe but
    // one, with a time-out far beyond any test's patience (and Qt's own 30 s for a connect):
    // once their open ports have been reached all their probes are out, and only the close can
    // end them.
    void closing_during_the_analysis_ends_the_probes() {
        TestEnv env;
        REQUIRE_SIM_LAN();
        SimLan lan(env.root());
        lan.add(
            {.ip = "127.0.0.175", .mac = "02:00:00:00:01:75", .ports = {5900}, .drops_tcp = true});
        lan.add(
            {.ip = "127.0.0.176", .mac = "02:00:00:00:01:76", .ports = {5900}, .drops_tcp = true});
        QVERIFY(lan.write());
        if (lan.open_ports().size() != 2 || lan.dropping().size() != 2)
            QSKIP("a listener could not be bound on this machine");
        ScannerTimings timings = fast();
        timings.sweep.probe_timeout_ms = 600000;

        ScannerWindow w(new_session(), nullptr, timings);
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(lan.connected_to("127.0.0.175", 5900) &&
                                     lan.connected_to("127.0.0.176", 5900),
                                 SCAN_WAIT_MS);
        QPointer<ScanThread> thread = w.scan_thread();
        QVERIFY(thread);
        QVERIFY(thread->isRunning());

        by_role<QPushButton>(&w, "close_button")->click();

        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 20000);
        QCOMPARE(scan_status_snapshot().message, QStringLiteral("Found 0 devices"));
        QVERIFY(discovered_devices_copy().isEmpty());
        // Its end is dropped, like that of any scan whose window has closed.
        QVERIFY(!by_role<QLabel>(&w, "status_label")->text().startsWith(QStringLiteral("Found")));
        QVERIFY(cards(w).isEmpty());
        QVERIFY(!QFileInfo::exists(KNOWN_FILE()));
    }

    void card_names_data() {
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<QString>("name");
        QTest::newRow("26 characters whole")
            << QByteArray(R"({"hostname": "abcdefghijklmnopqrstuvwxyz", "type_name": "X"})")
            << "abcdefghijklmnopqrstuvwxyz";
        QTest::newRow("27 characters cut")
            << QByteArray(R"({"hostname": "abcdefghijklmnopqrstuvwxyz0", "type_name": "X"})")
            << "abcdefghijklmnopqrstuvwx…";
        QTest::newRow("characters, not UTF-16 units")
            << QByteArray(R"({"hostname": "📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷"})")
            << "📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷";
        QTest::newRow("no host name: type name")
            << QByteArray(R"({"hostname": null, "type_name": "Network Printer"})")
            << "Network Printer";
        QTest::newRow("empty host name: type name")
            << QByteArray(R"({"hostname": "", "type_name": "Computer"})") << "Computer";
        QTest::newRow("neither") << QByteArray(R"({"hostname": null, "type_name": ""})")
                                 << "Unknown";
    }
    void card_names() {
        QFETCH(QByteArray, device);
        QFETCH(QString, name);
        DeviceCard card(record(device.constData()), true);
        QCOMPARE(by_role<QLabel>(&card, "name_label")->text(), name);
    }

    void card_parts_data() {
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("ports");
        QTest::addColumn<QString>("vendor_line");
        QTest::newRow("seven ports, six shown")
            << QByteArray(R"({"ip": "127.0.0.3", "mac": "AA:BB", "vendor": "Unknown",
                 "type": "server", "open_ports": [{"port": 80}, {"port": 443}, {"port": 8080},
                 {"port": 8000}, {"port": 8888}, {"port": 5000}, {"port": 22}]})")
            << true << "card"
            << "🖥️"
            << ""
            << ":80  :443  :8080  :8000  :8888  :5000"
            << "Unknown  ·  AA:BB";
        QTest::newRow("guest camera by vendor")
            << QByteArray(R"({"ip": "127.0.0.4", "mac": "D8:1D:2E:00:00:04", "vendor": "Geeni",
                 "type": "ip_camera", "open_ports": []})")
            << false << "card_camera"
            << "📷"
            << "🔴  CAMERA DETECTED"
            << ""
            << "Geeni  ·  D8:1D:2E:00:00:04";
        QTest::newRow("known camera with rtsp-alt")
            << QByteArray(R"({"ip": "127.0.0.4", "mac": "M", "vendor": "Wyze",
                 "type": "ip_camera", "open_ports": [{"port": 8554}]})")
            << true << "card_camera"
            << "📷"
            << "🔴  CAMERA DETECTED  ·  RTSP STREAM"
            << ":8554"
            << "Wyze  ·  M";
        QTest::newRow("device shows the pager")
            << QByteArray(R"({"ip": "127.0.0.6", "mac": "B8:27:EB:00:00:06",
                 "vendor": "Raspberry Pi", "type": "device", "icon": "🖥️"})")
            << false << "card_guest"
            << "📟"
            << ""
            << ""
            << "Raspberry Pi  ·  B8:27:EB:00:00:06";
        QTest::newRow("markup from the LAN shown as it is")
            << QByteArray(R"({"ip": "127.0.0.9", "mac": "<i>M</i>", "vendor": "<b>Acme</b>",
                 "hostname": "<a href='x'>h</a>", "type": "device"})")
            << true << "card"
            << "📟"
            << ""
            << ""
            << "<b>Acme</b>  ·  <i>M</i>";
        QTest::newRow("no vendor, no mac, odd type")
            << QByteArray(R"({"ip": "127.0.0.7", "type": "toaster"})") << true << "card"
            << "❓"
            << ""
            << ""
            << "  ·  ";
    }
    void card_parts() {
        QFETCH(QByteArray, device);
        QFETCH(bool, known);
        QFETCH(QString, frame);
        QFETCH(QString, icon);
        QFETCH(QString, camera);
        QFETCH(QString, ports);
        QFETCH(QString, vendor_line);
        DeviceCard card(record(device.constData()), known);
        QCOMPARE(card.objectName(), frame);
        QCOMPARE(by_role<QLabel>(&card, "icon_label")->text(), icon);
        QCOMPARE(find_by_role<QLabel>(&card, "camera_label")
                     ? find_by_role<QLabel>(&card, "camera_label")->text()
                     : QString(),
                 camera);
        if (find_by_role<QLabel>(&card, "camera_label"))
            QCOMPARE(find_by_role<QLabel>(&card, "camera_label")->objectName(),
                     QStringLiteral("camera"));
        QCOMPARE(find_by_role<QLabel>(&card, "ports_label")
                     ? find_by_role<QLabel>(&card, "ports_label")->text()
                     : QString(),
                 ports);
        QCOMPARE(by_role<QLabel>(&card, "vendor_label")->text(), vendor_line);
        // Names, vendors and addresses come from the network: never read as markup.
        for (const QLabel* label : card.findChildren<QLabel*>())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
        QCOMPARE(find_by_role<QLabel>(&card, "guest_label") != nullptr, !known);
        QCOMPARE(by_role<QPushButton>(&card, "vpn_button")->text(), QStringLiteral("+ Add to VPN"));
        QCOMPARE(by_role<QPushButton>(&card, "vpn_button")->objectName(), QStringLiteral("vpn"));
    }

    void card_button_hands_over_its_record() {
        const Json device = record(R"({"ip": "127.0.0.8", "mac": "X", "type": "unknown"})");
        DeviceCard card(device, false);
        QList<Json> clicked;
        connect(&card, &DeviceCard::add_to_vpn_clicked, this,
                [&clicked](const Json& d) { clicked.append(d); });
        by_role<QPushButton>(&card, "vpn_button")->click();
        QCOMPARE(clicked.size(), 1);
        QVERIFY(clicked[0] == device);
    }

    void store_reads_only_objects_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("entries");
        QTest::newRow("not JSON") << QByteArray("{broken") << 0;
        QTest::newRow("a list") << QByteArray(R"([{"a": 1}])") << 0;
        QTest::newRow("an object") << QByteArray(R"({"AA": {"name": "x"}})") << 1;
    }
    void store_reads_only_objects() {
        QFETCH(QByteArray, content);
        QFETCH(int, entries);
        TestEnv env;
        QVERIFY(QDir().mkpath(env.config_dir()));
        QVERIFY(test::write_file(KNOWN_FILE(), content));
        QCOMPARE(int(load_known().size()), entries);
        QVERIFY(load_known().is_object());
    }

    void store_written_ascii_and_empty_as_braces() {
        TestEnv env;
        QDir(env.config_dir()).removeRecursively(); // created again by the write
        QVERIFY(save_known(Json::object()));
        QCOMPARE(test::read_file(KNOWN_FILE()), QByteArray("{}"));
        QVERIFY(mark_known(record(R"({"mac": "AA:01", "hostname": "café-📷", "vendor": null})")));
        const QByteArray bytes = test::read_file(KNOWN_FILE());
        QVERIFY2(bytes.contains(R"("name": "caf\u00e9-\ud83d\udcf7",)"), bytes.constData());
        QVERIFY2(bytes.contains(R"("vendor": "",)"), bytes.constData());
    }
};

QTEST_MAIN(TestScannerWindow)
#include "test_scanner_window.moc"
