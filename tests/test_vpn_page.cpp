// The VPN page: its connection display as the controller drives it, the connect button's
// requests, the connection timer, the account summary against the fake service, the kill-switch
// toggle against the simulated netsh, the information boxes and the dashboard shortcuts.
#include "ui/vpn_page.h"

#include "support/roles.h"
#include "support/fake_service_fixture.h"
#include "support/on_a_worker.h"
#include "support/message_boxes.h"
#include "support/sim_windows.h"
#include "support/test_env.h"
#include "support/url_recorder.h"

#include "service/api_client.h"
#include "service/session.h"
#include "ui/ui_texts.h"
#include "ui/style_sheets.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace halvora;
using halvora::fake::Misbehaviour;
using halvora::test::answer_box;
using halvora::test::BoxSeen;
using halvora::test::by_role;
using halvora::test::FakeServiceFixture;
using halvora::test::on_a_worker;
using halvora::test::SimWindows;
using halvora::test::TestEnv;
using halvora::test::UrlRecorder;

namespace {

Misbehaviour reply(int status, const QByteArray& body) {
    return Misbehaviour::reply(status, body.toStdString());
}

QPushButton* button(QWidget* root, const QString& caption) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

// One second of connection time, delivered as the page's own one-second timer delivers it.
bool tick(VpnPage& page) {
    return QMetaObject::invokeMethod(by_role<QTimer>(&page, "connection_timer"), "timeout",
                                     Qt::DirectConnection);
}

QString time_shown(const VpnPage& page) {
    return by_role<QLabel>(&page, "timer_label")->text();
}

} // namespace

class TestVpnPage final : public QObject {
    Q_OBJECT

private slots:
    void built_state();
    void connection_display_data();
    void connection_display();
    void connect_button_requests_data();
    void connect_button_requests();
    void other_buttons_emit_their_requests();
    void timer_text_data();
    void timer_text();
    void timer_runs_and_restarts();
    void set_session_shares_the_record();
    void load_dashboard_data();
    void load_dashboard();
    void load_dashboard_partial_failure();
    void load_dashboard_without_token_sends_nothing();
    void kill_switch_button_asks_and_shows();
    void information_boxes_data();
    void information_boxes();
    void web_shortcuts();
    void tool_buttons_show_their_whole_captions_in_the_window_width();
};

void TestVpnPage::built_state() {
    TestEnv env;
    QWidget top;
    top.setStyleSheet(QSS);
    top.resize(420, 900);
    VpnPage& page = *new VpnPage(&top);
    page.resize(420, 900);
    top.show();
    QCOMPARE(by_role<QLabel>(&page, "user_label")->text(), QString());
    QCOMPARE(by_role<QLabel>(&page, "user_label")->objectName(), QStringLiteral("sub"));
    QCOMPARE(by_role<QLabel>(&page, "status_label")->text(), QStringLiteral("● Disconnected"));
    QCOMPARE(by_role<QLabel>(&page, "status_label")->objectName(), QStringLiteral("dis"));
    QCOMPARE(by_role<QLabel>(&page, "server_label")->text(), QStringLiteral("No server selected"));
    QCOMPARE(by_role<QLabel>(&page, "server_label")->objectName(), QStringLiteral("srv"));
    QCOMPARE(by_role<QLabel>(&page, "timer_label")->text(), QString());
    QCOMPARE(by_role<QPushButton>(&page, "connect_button")->text(), QStringLiteral("Connect"));
    QCOMPARE(by_role<QPushButton>(&page, "connect_button")->objectName(), QStringLiteral("green"));
    QCOMPARE(by_role<QPushButton>(&page, "kill_switch_button")->text(),
             QStringLiteral("🔒 Kill Switch: OFF"));
    QCOMPARE(by_role<QLabel>(&page, "plan_label")->text(), QStringLiteral("Plan: —"));
    QCOMPARE(by_role<QLabel>(&page, "devices_label")->text(), QStringLiteral("Devices: —"));
    QCOMPARE(by_role<QLabel>(&page, "expiry_label")->text(), QStringLiteral("Expires: —"));
    QCOMPARE(by_role<QLabel>(&page, "bandwidth_label")->text(), QStringLiteral("Bandwidth: —"));
    bool tagline = false;
    for (QLabel* l : page.findChildren<QLabel*>())
        tagline = tagline || (l->text() == TAGLINE && l->objectName() == QLatin1String("sub"));
    QVERIFY(tagline);
    QCOMPARE(by_role<QTimer>(&page, "connection_timer")->interval(), 1000);
    QVERIFY(!by_role<QTimer>(&page, "connection_timer")->isActive());
    QVERIFY(tick(page)); // the count starts at 0
    QCOMPARE(time_shown(page), QStringLiteral("00:00:01"));
    QVERIFY(page.session());
    QVERIFY(page.session()->empty());
    for (const QString& caption :
         {QStringLiteral("🌐  Change Server"), QStringLiteral("👤 Account"),
          QStringLiteral("💻 Devices"), QStringLiteral("🔍 Scanner"), QStringLiteral("📋 Log"),
          QStringLiteral("Manage →"), QStringLiteral("Sign Out"),
          QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 Parental"),
          QStringLiteral("🏠 Smart Home"), QStringLiteral("📹 Camera")})
        QVERIFY2(button(&page, caption), qPrintable(caption));
    int questions = 0;
    for (QPushButton* b : page.findChildren<QPushButton*>()) {
        if (b->text() != QLatin1String("?"))
            continue;
        ++questions;
        QCOMPARE(b->size(), QSize(24, 24)); // the sheet's general button does not stretch it
    }
    QCOMPARE(questions, 3);
}

// Each row drives the page through a sequence of controller calls ("busy:<message>", "ready",
// "on:<server>", "off", "server:<name>") and checks the whole display afterwards, including the
// colour the style sheet gives the status label (which needs the re-polish).
void TestVpnPage::connection_display_data() {
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("status_name");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("button_name");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("timer_runs");
    QTest::addColumn<QString>("server");

    QTest::newRow("connecting") << QStringList{"busy:Connecting…"} << "⏳ Connecting…"
                                << "sub"
                                << "#64748b"
                                << "Connect"
                                << "green" << false << false << "No server selected";
    QTest::newRow("connected") << QStringList{"busy:Connecting…", "ready", "on:Oslo 1"}
                               << "● Connected"
                               << "con"
                               << "#22c55e"
                               << "Disconnect"
                               << "red" << true << true << "Oslo 1";
    QTest::newRow("switching") << QStringList{"on:Oslo 1", "busy:Switching server…"}
                               << "⏳ Switching server…"
                               << "sub"
                               << "#64748b"
                               << "Disconnect"
                               << "red" << false << true << "Oslo 1";
    QTest::newRow("connected while busy stays disabled")
        << QStringList{"busy:Connecting…", "on:Oslo 1"} << "● Connected"
        << "con"
        << "#22c55e"
        << "Disconnect"
        << "red" << false << true << "Oslo 1";
    QTest::newRow("empty server keeps label") << QStringList{"on:Oslo 1", "on:"} << "● Connected"
                                              << "con"
                                              << "#22c55e"
                                              << "Disconnect"
                                              << "red" << true << true << "Oslo 1";
    QTest::newRow("disconnected keeps label")
        << QStringList{"on:Oslo 1", "busy:Connecting…", "ready", "off"} << "● Disconnected"
        << "dis"
        << "#ef4444"
        << "Connect"
        << "green" << true << false << "Oslo 1";
    QTest::newRow("set_server") << QStringList{"server:Madrid 2"} << "● Disconnected"
                                << "dis"
                                << "#ef4444"
                                << "Connect"
                                << "green" << true << false << "Madrid 2";
    QTest::newRow("error text in server label survives on false")
        << QStringList{"server:Connection failed: HTTP 500", "off"} << "● Disconnected"
        << "dis"
        << "#ef4444"
        << "Connect"
        << "green" << true << false << "Connection failed: HTTP 500";
}

void TestVpnPage::connection_display() {
    QFETCH(QStringList, calls);
    TestEnv env;
    QWidget top;
    top.setStyleSheet(QSS);
    auto* page = new VpnPage(&top);
    top.show();
    for (const QString& call : calls) {
        const QString arg = call.section(QLatin1Char(':'), 1);
        if (call.startsWith("busy:"))
            page->set_busy(arg);
        else if (call == "ready")
            page->set_ready();
        else if (call.startsWith("on:"))
            page->set_connected(true, arg);
        else if (call == "off")
            page->set_connected(false);
        else if (call.startsWith("server:"))
            page->set_server(arg);
        else
            QFAIL(qPrintable(call));
    }
    QTEST(by_role<QLabel>(page, "status_label")->text(), "status");
    QTEST(by_role<QLabel>(page, "status_label")->objectName(), "status_name");
    QTEST(by_role<QLabel>(page, "status_label")->palette().color(QPalette::WindowText).name(),
          "colour");
    QTEST(by_role<QPushButton>(page, "connect_button")->text(), "button");
    QTEST(by_role<QPushButton>(page, "connect_button")->objectName(), "button_name");
    QTEST(by_role<QPushButton>(page, "connect_button")->isEnabled(), "enabled");
    QTEST(by_role<QTimer>(page, "connection_timer")->isActive(), "timer_runs");
    QTEST(by_role<QLabel>(page, "server_label")->text(), "server");
    if (!by_role<QTimer>(page, "connection_timer")->isActive())
        QCOMPARE(by_role<QLabel>(page, "timer_label")->text(), QString());
}

void TestVpnPage::connect_button_requests_data() {
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("connects");
    QTest::addColumn<int>("disconnects");

    QTest::newRow("connect") << QStringList{} << false << 1 << 0;
    QTest::newRow("disconnect") << QStringList{"on"} << false << 0 << 1;
    QTest::newRow("connect again") << QStringList{"on", "off"} << false << 1 << 0;
    QTest::newRow("connected twice") << QStringList{"on", "on"} << false << 0 << 1;
    QTest::newRow("busy") << QStringList{"on"} << true << 0 << 0;
}

void TestVpnPage::connect_button_requests() {
    QFETCH(QStringList, states);
    QFETCH(bool, busy);
    TestEnv env;
    VpnPage page;
    page.show();
    for (const QString& state : states)
        page.set_connected(state == QLatin1String("on"), QStringLiteral("Oslo 1"));
    if (busy)
        page.set_busy(QStringLiteral("Connecting…"));
    QSignalSpy connects(&page, &VpnPage::connect_req);
    QSignalSpy disconnects(&page, &VpnPage::disconnect_req);
    QTest::mouseClick(by_role<QPushButton>(&page, "connect_button"), Qt::LeftButton);
    QTEST(int(connects.count()), "connects");
    QTEST(int(disconnects.count()), "disconnects");
}

void TestVpnPage::other_buttons_emit_their_requests() {
    TestEnv env;
    VpnPage page;
    page.show();
    QSignalSpy server(&page, &VpnPage::server_req);
    QSignalSpy signout(&page, &VpnPage::signout_req);
    QSignalSpy log(&page, &VpnPage::log_req);
    QTest::mouseClick(button(&page, QStringLiteral("🌐  Change Server")), Qt::LeftButton);
    QCOMPARE(server.count(), 1);
    QTest::mouseClick(button(&page, QStringLiteral("📋 Log")), Qt::LeftButton);
    QCOMPARE(log.count(), 1);
    QTest::mouseClick(button(&page, QStringLiteral("Sign Out")), Qt::LeftButton);
    QCOMPARE(signout.count(), 1);
    QCOMPARE(server.count(), 1);
    QCOMPARE(log.count(), 1);
}

void TestVpnPage::timer_text_data() {
    QTest::addColumn<int>("ticks");
    QTest::addColumn<QString>("text");
    QTest::newRow("first") << 1 << "00:00:01";
    QTest::newRow("minute") << 60 << "00:01:00";
    QTest::newRow("mixed") << 3661 << "01:01:01";
    QTest::newRow("hour") << 3600 << "01:00:00";
    QTest::newRow("just under a day") << 86399 << "23:59:59";
    QTest::newRow("hundred hours") << 360000 << "100:00:00";
}

void TestVpnPage::timer_text() {
    QFETCH(int, ticks);
    TestEnv env;
    VpnPage page;
    page.set_connected(true, QStringLiteral("Oslo 1"));
    QCOMPARE(by_role<QLabel>(&page, "timer_label")->text(), QString()); // until the first tick
    QTimer* timer = by_role<QTimer>(&page, "connection_timer");
    for (int i = 0; i < ticks; ++i)
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
    QTEST(time_shown(page), "text");
}

void TestVpnPage::timer_runs_and_restarts() {
    TestEnv env;
    VpnPage page;
    page.set_connected(true, QStringLiteral("Oslo 1"));
    QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(&page, "timer_label")->text(),
                              QStringLiteral("00:00:01"), 10000);
    while (time_shown(page) != QStringLiteral("00:08:20"))
        QVERIFY(tick(page));
    page.set_connected(true); // a second connect counts from 0 again: its first tick shows 1 s
    QVERIFY(by_role<QTimer>(&page, "connection_timer")->isActive());
    QVERIFY(tick(page));
    QCOMPARE(by_role<QLabel>(&page, "timer_label")->text(), QStringLiteral("00:00:01"));
    page.set_connected(false);
    QVERIFY(!by_role<QTimer>(&page, "connection_timer")->isActive());
    QCOMPARE(by_role<QLabel>(&page, "timer_label")->text(), QString());
}

void TestVpnPage::set_session_shares_the_record() {
    TestEnv env;
    VpnPage page;
    SessionPtr s = new_session();
    s->set("email", "demo@halvora.test");
    page.set_session(s);
    QCOMPARE(page.session().get(), s.get());
    QCOMPARE(by_role<QLabel>(&page, "user_label")->text(),
             QStringLiteral("Signed in as  demo@halvora.test"));
    QCOMPARE(by_role<QLabel>(&page, "user_label")->textFormat(), Qt::PlainText);

    SessionPtr no_email = new_session();
    page.set_session(no_email);
    QCOMPARE(by_role<QLabel>(&page, "user_label")->text(), QStringLiteral("Signed in as  "));
}

// Each row is the account reply the service gives (an empty body: the fake service's own
// answer) and the four labels and session tier afterwards. The session starts with tier "old".
void TestVpnPage::load_dashboard_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("tier");
    QTest::addColumn<QString>("devs");
    QTest::addColumn<QString>("exp");
    QTest::addColumn<QString>("bw");
    QTest::addColumn<QString>("session_tier");

    QTest::newRow("fake service's own reply") << 200 << QByteArray() << "Plan: premium"
                                              << "Devices: 0 / 5"
                                              << "Expires: 2027-06-30"
                                              << "Bandwidth: 3.4 GB"
                                              << "premium";
    QTest::newRow("expiry with time")
        << 200
        << QByteArray(R"({"account": {"tier": "dedicated", "devices_used": 2, "devices_max": 5,
                      "expiry_date": "2026-03-31 23:59:59", "bandwidth_used": 12}})")
        << "Plan: Dedicated ($14.99/mo)"
        << "Devices: 2 / 5"
        << "Expires: 2026-03-31"
        << "Bandwidth: 12"
        << "dedicated";
    QTest::newRow("zero date") << 200 << QByteArray(R"({"account": {"tier": "basic", "expiry_date":
                                             "0000-00-00"}})")
                               << "Plan: Starter ($4.99/mo)"
                               << "Devices: — / —"
                               << "Expires: Active"
                               << "Bandwidth: —"
                               << "basic";
    QTest::newRow("zero date with time")
        << 200 << QByteArray(R"({"account": {"tier": "business", "expiry_date":
                                "0000-00-00 00:00:00"}})")
        << "Plan: Business"
        << "Devices: — / —"
        << "Expires: 0000-00-00"
        << "Bandwidth: —"
        << "business";
    QTest::newRow("empty expiry") << 200 << QByteArray(R"({"account": {"tier": "smart_home",
                                                "expiry_date": ""}})")
                                  << "Plan: Smart Home ($9.99/mo)"
                                  << "Devices: — / —"
                                  << "Expires: Active"
                                  << "Bandwidth: —"
                                  << "smart_home";
    QTest::newRow("null expiry") << 200 << QByteArray(R"({"account": {"tier": "super_admin",
                                               "expiry_date": null}})")
                                 << "Plan: Super Admin"
                                 << "Devices: — / —"
                                 << "Expires: Active"
                                 << "Bandwidth: —"
                                 << "super_admin";
    QTest::newRow("false expiry") << 200 << QByteArray(R"({"account": {"tier": "starter",
                                                "expiry_date": false}})")
                                  << "Plan: Starter ($4.99/mo)"
                                  << "Devices: — / —"
                                  << "Expires: Active"
                                  << "Bandwidth: —"
                                  << "starter";
    QTest::newRow("zero expiry") << 200 << QByteArray(R"({"account": {"tier": "starter",
                                               "expiry_date": 0}})")
                                 << "Plan: Starter ($4.99/mo)"
                                 << "Devices: — / —"
                                 << "Expires: Active"
                                 << "Bandwidth: —"
                                 << "starter";
    QTest::newRow("unknown tier as it came")
        << 200 << QByteArray(R"({"account": {"tier": "Platinum <b>X</b>"}})")
        << "Plan: Platinum <b>X</b>"
        << "Devices: — / —"
        << "Expires: Active"
        << "Bandwidth: —"
        << "Platinum <b>X</b>";
    QTest::newRow("no account") << 200 << QByteArray(R"({"status": "ok"})")
                                << "Plan: Starter ($4.99/mo)"
                                << "Devices: — / —"
                                << "Expires: Active"
                                << "Bandwidth: —"
                                << "starter";
    QTest::newRow("devices zero of five")
        << 200 << QByteArray(R"({"account": {"devices_used": 0, "devices_max": 5}})")
        << "Plan: Starter ($4.99/mo)"
        << "Devices: 0 / 5"
        << "Expires: Active"
        << "Bandwidth: —"
        << "starter";
    QTest::newRow("numbers keep their kind")
        << 200 << QByteArray(R"({"account": {"devices_used": "3", "devices_max": 5.0,
                      "bandwidth_used": 0.1}})")
        << "Plan: Starter ($4.99/mo)"
        << "Devices: 3 / 5.0"
        << "Expires: Active"
        << "Bandwidth: 0.1"
        << "starter";
    QTest::newRow("null counts") << 200 << QByteArray(R"({"account": {"devices_used": null,
                                               "devices_max": 5, "bandwidth_used": null}})")
                                 << "Plan: Starter ($4.99/mo)"
                                 << "Devices: — / 5"
                                 << "Expires: Active"
                                 << "Bandwidth: —"
                                 << "starter";
    QTest::newRow("reply not an object") << 200 << QByteArray("[1, 2]") << "Plan: —"
                                         << "Devices: —"
                                         << "Expires: —"
                                         << "Bandwidth: —"
                                         << "old";
    QTest::newRow("account not an object")
        << 200 << QByteArray(R"({"account": "gold"})") << "Plan: —"
        << "Devices: —"
        << "Expires: —"
        << "Bandwidth: —"
        << "old";
    QTest::newRow("http error") << 500 << QByteArray(R"({"account": {"tier": "business"}})")
                                << "Plan: —"
                                << "Devices: —"
                                << "Expires: —"
                                << "Bandwidth: —"
                                << "old";
    QTest::newRow("not json") << 200 << QByteArray("<html>maintenance</html>") << "Plan: —"
                              << "Devices: —"
                              << "Expires: —"
                              << "Bandwidth: —"
                              << "old";
}

void TestVpnPage::load_dashboard() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const std::string token = fx.service().issue_token(fake::FakeService::DEMO_EMAIL);
    if (!body.isEmpty())
        fx.service().misbehave("account", reply(status, body));

    VpnPage page;
    SessionPtr s = new_session();
    s->set("token", token);
    s->set("email", fake::FakeService::DEMO_EMAIL);
    s->set("tier", "old");
    page.set_session(s);
    QSignalSpy shown(&page, &VpnPage::dashboard_shown);
    page.load_dashboard();
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 20000);

    QTEST(by_role<QLabel>(&page, "plan_label")->text(), "tier");
    QTEST(by_role<QLabel>(&page, "devices_label")->text(), "devs");
    QTEST(by_role<QLabel>(&page, "expiry_label")->text(), "exp");
    QTEST(by_role<QLabel>(&page, "bandwidth_label")->text(), "bw");
    QTEST(to_qstring(s->get("tier").get<std::string>()), "session_tier");
    QCOMPARE(by_role<QLabel>(&page, "plan_label")->textFormat(), Qt::PlainText);

    const auto reqs = fx.service().requests_to("account");
    QCOMPARE(reqs.size(), size_t(1));
    QCOMPARE(reqs[0].method, std::string("GET"));
    QCOMPARE(reqs[0].header("Authorization").value_or(""), "Bearer " + token);
}

// A field of an unexpected kind ends the summary where it stands: the labels before it keep
// their new texts, the rest and the session keep theirs.
void TestVpnPage::load_dashboard_partial_failure() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    const std::string token = fx.service().issue_token(fake::FakeService::DEMO_EMAIL);
    fx.service().misbehave("account",
                           reply(200, R"({"account": {"tier": "dedicated", "devices_used": 1,
                                 "devices_max": [5], "bandwidth_used": "1 GB"}})"));
    VpnPage page;
    SessionPtr s = new_session();
    s->set("token", token);
    s->set("tier", "old");
    page.set_session(s);
    QSignalSpy shown(&page, &VpnPage::dashboard_shown);
    page.load_dashboard();
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 20000);
    QCOMPARE(by_role<QLabel>(&page, "plan_label")->text(),
             QStringLiteral("Plan: Dedicated ($14.99/mo)"));
    QCOMPARE(by_role<QLabel>(&page, "devices_label")->text(), QStringLiteral("Devices: —"));
    QCOMPARE(by_role<QLabel>(&page, "expiry_label")->text(), QStringLiteral("Expires: —"));
    QCOMPARE(by_role<QLabel>(&page, "bandwidth_label")->text(), QStringLiteral("Bandwidth: —"));
    QVERIFY(s->get("tier") == Json("old"));
}

void TestVpnPage::load_dashboard_without_token_sends_nothing() {
    TestEnv env;
    FakeServiceFixture fx;
    QVERIFY(fx.started());
    VpnPage page;
    page.load_dashboard(); // the empty record of a new page
    SessionPtr s = new_session();
    s->set("email", "demo@halvora.test");
    s->set("token", "");
    page.set_session(s);
    page.load_dashboard();
    QVERIFY(fx.service().requests().empty());
    QCOMPARE(by_role<QLabel>(&page, "plan_label")->text(), QStringLiteral("Plan: —"));
    QCOMPARE(by_role<QLabel>(&page, "devices_label")->text(), QStringLiteral("Devices: —"));
    QCOMPARE(by_role<QLabel>(&page, "expiry_label")->text(), QStringLiteral("Expires: —"));
    QCOMPARE(by_role<QLabel>(&page, "bandwidth_label")->text(), QStringLiteral("Bandwidth: —"));
    QVERIFY(!s->contains("tier"));
    // One request of the test's own, so that the service's listener is surely running before the
    // fixture stops it (a stop before the listener has started is never seen by it).
    QCOMPARE(on_a_worker([] {
                 return api_get(QStringLiteral("version?platform=windows"), {});
             }).value("status", ""),
             std::string("ok"));
}

// The page only asks: the window's connection owns the switch and tells the page what to show.
void TestVpnPage::kill_switch_button_asks_and_shows() {
    TestEnv env;
    SimWindows sim(env);
    VpnPage page;
    page.show();
    QCOMPARE(by_role<QPushButton>(&page, "kill_switch_button")->objectName(),
             QStringLiteral("flat"));
    QSignalSpy asked(&page, &VpnPage::ks_req);

    QTest::mouseClick(by_role<QPushButton>(&page, "kill_switch_button"), Qt::LeftButton);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.at(0).at(0).toBool(), true);
    // Nothing changed yet: no firewall run, and the caption waits for the answer.
    QCOMPARE(by_role<QPushButton>(&page, "kill_switch_button")->text(),
             QStringLiteral("🔒 Kill Switch: OFF"));
    QVERIFY(sim.journal().isEmpty());

    page.set_kill_switch(true);
    QCOMPARE(by_role<QPushButton>(&page, "kill_switch_button")->text(),
             QStringLiteral("🔒 Kill Switch: ON"));
    QTest::mouseClick(by_role<QPushButton>(&page, "kill_switch_button"), Qt::LeftButton);
    QCOMPARE(asked.count(), 2);
    QCOMPARE(asked.at(1).at(0).toBool(), false);
    page.set_kill_switch(false);
    QCOMPARE(by_role<QPushButton>(&page, "kill_switch_button")->text(),
             QStringLiteral("🔒 Kill Switch: OFF"));
}

void TestVpnPage::information_boxes_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("question_button"); // index of the "?" button, -1: no button has it
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    QTest::newRow("parental") << "parental" << 0
                              << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 "
                                                "Parental Controls")
                              << "Set screen time limits, block content by category, and monitor "
                                 "what sites your kids visit.";
    QTest::newRow("smarthome") << "smarthome" << 1 << "🏠 Smart Home Panel"
                               << "View and manage all smart devices on your home network. See "
                                  "device status, set port forwarding rules, and receive alerts.";
    QTest::newRow("camera") << "camera" << 2 << "📹 Camera Dashboard"
                            << "Securely access your home security cameras from anywhere via "
                               "encrypted tunnel. No cloud subscription needed.";
    QTest::newRow("unknown") << "router" << -1 << "Info"
                             << "No information available.";
}

void TestVpnPage::information_boxes() {
    QFETCH(QString, key);
    QFETCH(int, question_button);
    TestEnv env;
    VpnPage page;
    page.show();
    QList<QPushButton*> questions;
    for (QPushButton* b : page.findChildren<QPushButton*>())
        if (b->text() == QLatin1String("?"))
            questions.append(b);
    QCOMPARE(questions.size(), 3);
    QCOMPARE(questions[0]->size(), QSize(24, 24));

    if (question_button < 0) {
        // A key that no button carries: the texts its box would get.
        const auto [title, text] = feature_info(key);
        QTEST(title, "title");
        QTEST(text, "text");
        return;
    }

    // The box stays open after the press returns; OK closes and deletes it.
    questions[question_button]->click();
    const BoxSeen shown = answer_box(INFORM_BOX_NAME, QMessageBox::Ok);
    QVERIFY(shown.seen);
    QTEST(shown.title, "title");
    QTEST(shown.text, "text");
    QCOMPARE(shown.icon, QMessageBox::Information);
    QCOMPARE(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(shown.default_button, QMessageBox::Ok);
    QCOMPARE(shown.parent, &page);
    QCOMPARE(shown.modality, Qt::ApplicationModal);
    QTRY_VERIFY(!shown.box);
}

void TestVpnPage::web_shortcuts() {
    TestEnv env;
    const QByteArray saved = qgetenv("HALVORA_WEB_BASE");
    qputenv("HALVORA_WEB_BASE", "https://127.0.0.1:9");
    UrlRecorder rec;
    {
        VpnPage page;
        page.show();
        for (const QString& caption :
             {QStringLiteral("Manage →"),
              QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 Parental"),
              QStringLiteral("🏠 Smart Home"), QStringLiteral("📹 Camera")})
            QTest::mouseClick(button(&page, caption), Qt::LeftButton);
    }
    if (saved.isNull())
        qunsetenv("HALVORA_WEB_BASE");
    else
        qputenv("HALVORA_WEB_BASE", saved);
    QCOMPARE(rec.urls, (QList<QUrl>{QUrl("https://127.0.0.1:9/dashboard"),
                                    QUrl("https://127.0.0.1:9/dashboard/parental-controls"),
                                    QUrl("https://127.0.0.1:9/dashboard/devices"),
                                    QUrl("https://127.0.0.1:9/dashboard/cameras")}));
    // A key outside the table would open nothing.
    QVERIFY(!feature_path(QStringLiteral("router")));
}

void TestVpnPage::tool_buttons_show_their_whole_captions_in_the_window_width() {
    TestEnv env;
    QWidget top;
    top.setStyleSheet(QSS);
    top.resize(420, 900);
    VpnPage& page = *new VpnPage(&top);
    page.resize(420, 900);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    int found = 0;
    for (const QString& caption : {QStringLiteral("👤 Account"), QStringLiteral("💻 Devices"),
                                   QStringLiteral("🔍 Scanner"), QStringLiteral("📋 Log")}) {
        for (auto* b : page.findChildren<QPushButton*>()) {
            if (b->text() != caption)
                continue;
            ++found;
            QCOMPARE(b->objectName(), QStringLiteral("flat"));
            // The caption with the button's padding fits in the width the row gives it.
            QVERIFY2(b->sizeHint().width() <= b->width(),
                     qPrintable(caption + QStringLiteral(": needs %1, has %2")
                                              .arg(b->sizeHint().width())
                                              .arg(b->width())));
        }
    }
    QCOMPARE(found, 4);
}

QTEST_MAIN(TestVpnPage)
#include "test_vpn_page.moc"
