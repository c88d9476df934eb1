// The tray icon and its menu: entries, the kill-switch entry's own state, Start with Windows,
// bringing the window back, and Quit.
#include "support/window_rig.h"
#include "support/on_a_worker.h"

#include "platform/platform.h"
#include "tunnel/kill_switch.h"
#include "ui/vpn_page.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

using namespace halvora;
using namespace halvora::test;

namespace {

QString autostart_file() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") +
           QStringLiteral("/autostart/HalvoraVPN.desktop");
}

int netsh_runs(const SimWindows& sim, const QString& needle) {
    int n = 0;
    for (const QStringList& run : sim.journal())
        n += run.value(0) == QLatin1String("netsh") && run.contains(needle);
    return n;
}

} // namespace

class TestTray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void menu_entries_in_order();
    void image_at_creation_data();
    void image_at_creation();
    void kill_switch_entry_and_page_button_show_one_state();
    void marker_at_start_shows_on_without_touching_the_firewall();
    void start_with_windows_data();
    void start_with_windows();
    void entries_only_say_what_was_asked_data();
    void entries_only_say_what_was_asked();
    void single_click_shows_the_window_on_its_last_page();
    void quit_removes_tunnel_and_kill_switch_and_keeps_the_session();
};

void TestTray::menu_entries_in_order() {
    WindowRig rig;
    rig.build();
    QCOMPARE(rig.window->create_tray(), rig.tray); // one tray a window
    QCOMPARE(tray_icon()->toolTip(), QStringLiteral("Halvora VPN"));
    QVERIFY(tray_menu()); // the menu is the icon's context menu
    QStringList texts;
    for (QAction* a : tray_menu()->actions()) {
        texts << (a->isSeparator() ? QStringLiteral("---") : a->text());
        QVERIFY(a->isEnabled());
    }
    QCOMPARE(texts,
             (QStringList{"Open Halvora VPN", "---", "Connect", "Disconnect", "Change Server…",
                          "---", "Kill Switch: OFF", "Start with Windows", "---", "Quit"}));
    QCOMPARE(tray_kill_switch_entry()->text(), QStringLiteral("Kill Switch: OFF"));
    QVERIFY(tray_kill_switch_entry()->isCheckable());
    QVERIFY(!tray_kill_switch_entry()->isChecked());
    QCOMPARE(tray_autostart_entry()->text(), QStringLiteral("Start with Windows"));
    QVERIFY(tray_autostart_entry()->isCheckable());
    QVERIFY(!tray_entry(QStringLiteral("Connect"))->isCheckable());
}

void TestTray::image_at_creation_data() {
    QTest::addColumn<bool>("signed_in");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("image");
    for (const bool signed_in : {false, true}) {
        const char* who = signed_in ? "restored session, " : "signed out, ";
        QTest::addRow("%srunning", who) << signed_in << "RUNNING"
                                        << "icon_on.png";
        QTest::addRow("%sstopped", who) << signed_in << "STOPPED"
                                        << "icon_off.png";
        QTest::addRow("%sno service", who) << signed_in << ""
                                           << "icon_off.png";
    }
}

void TestTray::image_at_creation() {
    QFETCH(bool, signed_in);
    QFETCH(QString, state);
    QFETCH(QString, image);
    WindowRig rig;
    if (signed_in)
        rig.store_session();
    rig.sim.set_service_state(TUNNEL_SERVICE_NAME, state);
    rig.build();
    // The service manager is asked on the window's worker, and the image follows its answer (a
    // stopped service found with a session is removed as well).
    const auto queries = [&] {
        int n = 0;
        for (const QStringList& run : rig.sim.journal())
            n += run.value(0) == QLatin1String("sc") && run.value(1) == QLatin1String("query");
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(queries() >= 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.tray->icon_path(), asset(image.toLatin1().constData()), 20000);
}

// The page's button and the tray's entry show the one state the window's connection keeps: each
// follows a change made through the other, and a change the firewall refuses shows on neither.
void TestTray::kill_switch_entry_and_page_button_show_one_state() {
    WindowRig rig;
    rig.store_session();
    rig.build();
    VpnPage* vpn = vpn_page(*rig.window);
    QAction* entry = tray_kill_switch_entry();
    const auto shows = [&](bool on) {
        return entry->isChecked() == on &&
               entry->text() ==
                   (on ? QStringLiteral("Kill Switch: ON") : QStringLiteral("Kill Switch: OFF")) &&
               by_role<QPushButton>(vpn, "kill_switch_button")->text() ==
                   (on ? QStringLiteral("🔒 Kill Switch: ON")
                       : QStringLiteral("🔒 Kill Switch: OFF"));
    };
    QVERIFY(shows(false));

    QTest::mouseClick(by_role<QPushButton>(vpn, "kill_switch_button"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(shows(true), 20000);
    QVERIFY(ks_on());
    QCOMPARE(netsh_runs(rig.sim, QStringLiteral("blockinbound,blockoutbound")), 1);

    entry->trigger(); // unticked: turned off, and the page follows
    QTRY_VERIFY_WITH_TIMEOUT(shows(false), 20000);
    QVERIFY(!ks_on());

    // Refused by the firewall (no administrator): the tick is taken back, both read off.
    rig.sim.set_no_admin(true);
    rig.sim.clear_journal();
    entry->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(rig.runs(QStringLiteral("netsh")) > 0 && shows(false), 20000);
    QVERIFY(!ks_on());
}

void TestTray::marker_at_start_shows_on_without_touching_the_firewall() {
    WindowRig rig;
    rig.store_session();
    write_file(rig.env.config_dir() + QStringLiteral("/killswitch_enabled"), {});
    rig.build();
    QCOMPARE(tray_kill_switch_entry()->text(), QStringLiteral("Kill Switch: ON"));
    QVERIFY(tray_kill_switch_entry()->isChecked());
    QCOMPARE(by_role<QPushButton>(vpn_page(*rig.window), "kill_switch_button")->text(),
             QStringLiteral("🔒 Kill Switch: ON"));
    QCOMPARE(rig.runs(QStringLiteral("netsh")), 0);
}

void TestTray::start_with_windows_data() {
    QTest::addColumn<bool>("present");
    QTest::newRow("present, whatever its data") << true;
    QTest::newRow("absent") << false;
}

void TestTray::start_with_windows() {
    QFETCH(bool, present);
    WindowRig rig;
    if (present) {
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart"));
        QVERIFY(write_file(autostart_file(), "[Desktop Entry]\nExec=/elsewhere/old-build\n"));
    }
    rig.build();
    QAction* entry = tray_autostart_entry();
    // Read off the interface thread: the tick follows once the reading is back.
    QTRY_COMPARE(entry->isChecked(), present);
    QCOMPARE(QFile::exists(autostart_file()), present); // reading changes nothing

    entry->trigger(); // toggles
    QTRY_COMPARE(QFile::exists(autostart_file()), !present);
    if (!present) {
        QVERIFY(QString::fromUtf8(read_file(autostart_file()))
                    .contains(QStringLiteral("Exec=\"") + QCoreApplication::applicationFilePath() +
                              QStringLiteral("\"\n")));
    }
    entry->setChecked(false); // unticked, value already missing or now deleted
    QTRY_VERIFY(!QFile::exists(autostart_file()));
    // The entry's own work, on a worker as the entry runs it: deleting a missing value is no
    // error.
    QVERIFY(on_a_worker([] { return platform::set_autostart(false); }));
    QVERIFY(!on_a_worker(platform::autostart_present));
}

void TestTray::entries_only_say_what_was_asked_data() {
    QTest::addColumn<QString>("entry"); // a menu entry, or "click" for a single click
    QTest::addColumn<QString>("asked");
    QTest::newRow("open") << QStringLiteral("Open Halvora VPN") << QStringLiteral("open");
    QTest::newRow("click") << QStringLiteral("click") << QStringLiteral("open");
    QTest::newRow("connect") << QStringLiteral("Connect") << QStringLiteral("connect");
    QTest::newRow("disconnect") << QStringLiteral("Disconnect") << QStringLiteral("disconnect");
    QTest::newRow("change server") << QStringLiteral("Change Server…") << QStringLiteral("server");
    QTest::newRow("quit") << QStringLiteral("Quit") << QStringLiteral("quit");
}

// Without a window to answer, an entry asks and nothing else happens: no tool runs and the
// application goes on.
void TestTray::entries_only_say_what_was_asked() {
    QFETCH(QString, entry);
    QFETCH(QString, asked);
    TestEnv env;
    SimWindows sim(env);
    sim.set_service_state(TUNNEL_SERVICE_NAME, QStringLiteral("RUNNING"));
    Tray tray;
    const int runs_before = int(sim.journal().size());
    QStringList seen;
    const auto record = [&](const char* what) {
        return [&seen, what] { seen << QLatin1String(what); };
    };
    QObject::connect(&tray, &Tray::open_requested, &tray, record("open"));
    QObject::connect(&tray, &Tray::connect_requested, &tray, record("connect"));
    QObject::connect(&tray, &Tray::disconnect_requested, &tray, record("disconnect"));
    QObject::connect(&tray, &Tray::server_change_requested, &tray, record("server"));
    QObject::connect(&tray, &Tray::quit_requested, &tray, record("quit"));

    if (entry == QLatin1String("click"))
        emit tray_icon()->activated(QSystemTrayIcon::Trigger);
    else
        tray_entry(entry)->trigger();
    QCOMPARE(seen, QStringList{asked});
    QCOMPARE(int(sim.journal().size()), runs_before);
    QCOMPARE(sim.service_state(TUNNEL_SERVICE_NAME), QStringLiteral("RUNNING"));
}

void TestTray::single_click_shows_the_window_on_its_last_page() {
    WindowRig rig;
    rig.store_session();
    rig.build();
    MainWindow& w = *rig.window;
    w.show_and_raise();
    QVERIFY(press_vpn_button(w, QStringLiteral("📋 Log")));
    w.close();
    QVERIFY(!w.isVisible());

    emit tray_icon()->activated(QSystemTrayIcon::DoubleClick);
    emit tray_icon()->activated(QSystemTrayIcon::Context);
    QVERIFY(!w.isVisible());
    emit tray_icon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w.isVisible());
    QCOMPARE(current_page(w), MainWindow::PAGE_LOG);

    w.close();
    tray_entry(QStringLiteral("Open Halvora VPN"))->trigger();
    QVERIFY(w.isVisible());
    QCOMPARE(current_page(w), MainWindow::PAGE_LOG);

    // "Disconnect" does not show the window; "Change Server…" does, on a fresh list.
    w.close();
    tray_entry(QStringLiteral("Disconnect"))->trigger();
    QVERIFY(!w.isVisible());
    tray_entry(QStringLiteral("Change Server…"))->trigger();
    QVERIFY(w.isVisible());
    QCOMPARE(current_page(w), MainWindow::PAGE_SERVER);
}

void TestTray::quit_removes_tunnel_and_kill_switch_and_keeps_the_session() {
    WindowRig rig;
    rig.store_session(R"({"server_id": 2, "server_name": "Frankfurt"})");
    rig.sim.set_service_state(TUNNEL_SERVICE_NAME, QStringLiteral("RUNNING"));
    QVERIFY(on_a_worker(ks_enable));
    rig.build();
    MainWindow& w = *rig.window;
    watchdog(w)->set_on(true); // armed: a check during Quit sees the tunnel gone
    const QByteArray session = read_file(rig.env.config_dir() + QStringLiteral("/session.json"));

    // The application's event loop runs until Quit ends it.
    QCOMPARE(rig.quit_from_tray(), 0);

    QCOMPARE(rig.sim.service_state(TUNNEL_SERVICE_NAME), QString());
    QVERIFY(!ks_on());
    QCOMPARE(rig.sim.firewall_rules().size(), 0);
    QCOMPARE(read_file(rig.env.config_dir() + QStringLiteral("/session.json")), session);
    QVERIFY(watchdog(w)->wait(5000));  // told to stop; its sleep is cut short
    QCoreApplication::processEvents(); // a drop it posted before it ended is delivered
    QVERIFY(rig.messages.isEmpty());
    QVERIFY(rig.fake.service().requests_to("provision").empty());
}

QTEST_MAIN(TestTray)
#include "test_tray.moc"
