// The update check against the fake service: which answers give the tray message, and that the
// check never holds up its caller.
#include "app/update_check.h"

#include "app/tray.h"
#include "support/background_work.h"
#include "support/fake_service_fixture.h"
#include "support/log_lines.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWidget>

using namespace halvora;
using namespace halvora::test;

namespace {

// Runs one check to its end (its result handed over) and gives the messages it showed; false
// when it did not end in time.
[[nodiscard]] bool run_check(Tray& tray, QList<QList<QVariant>>& shown) {
    QSignalSpy spy(&tray, &Tray::message_shown);
    if (_check_update(&tray)) // without a window nothing holds the check back
        return false;
    const bool ended = background_work_settled();
    shown = QList<QList<QVariant>>(spy.begin(), spy.end());
    return ended;
}

// The surroundings of a check tied to a window: simulated tools, the fake service, a tray.
struct WindowCheckRig {
    TestEnv env;
    SimWindows sim{env};
    FakeServiceFixture fake;
    Tray tray;

    // Lets a second check through, tied to a window that is never shown and given a short
    // longest wait, and waits until its gate has opened and the check has ended: by then the
    // event loop has run its timers for longer than that wait. True when the witness's request
    // is the only one besides the `before` earlier ones.
    bool witness_check_arrives(int before) {
        QWidget never_shown;
        QPointer<QObject> witness = _check_update(nullptr, &never_shown, WITNESS_WAIT);
        const bool ended = witness && QTest::qWaitFor([&] { return witness.isNull(); }, 30000) &&
                           background_work_settled();
        return ended && int(fake.service().requests_to("version").size()) == before + 1;
    }

    static constexpr std::chrono::milliseconds WITNESS_WAIT{100};
};

} // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void own_version_comes_from_the_build();
    void newest_version_data();
    void newest_version();
    void answers_without_a_usable_version_data();
    void answers_without_a_usable_version();
    void unreachable_service_shows_nothing_and_is_logged();
    void a_slow_service_does_not_hold_up_the_caller();
    void with_a_window_the_service_is_called_after_its_first_paint();
    void a_window_never_painted_gets_the_check_after_the_longest_wait();
    void a_window_gone_before_its_first_paint_skips_the_check();
};

// The build records the project's version; the fallback stands in only for an empty record, so
// the two can be told apart although both read 1.0.0 today.
void TestUpdateCheck::own_version_comes_from_the_build() {
    QCOMPARE(recorded_version(), QStringLiteral("1.0.0"));
    QCOMPARE(own_version_of(QStringLiteral("2.3.4")), QStringLiteral("2.3.4"));
    QCOMPARE(own_version_of(QString()), QStringLiteral("1.0.0"));
    QCOMPARE(own_version(), QStringLiteral("1.0.0"));
}

void TestUpdateCheck::newest_version_data() {
    QTest::addColumn<QString>("newest");
    QTest::addColumn<QString>("message"); // empty: none
    QTest::newRow("equal") << "1.0.0"
                           << "";
    QTest::newRow("newer") << "1.2.0"
                           << "Update available: v1.2.0 — visit 127.0.0.1/download";
    QTest::newRow("lower still differs") << "0.9.1"
                                         << "Update available: v0.9.1 — visit 127.0.0.1/download";
    QTest::newRow("written differently") << "1.0"
                                         << "Update available: v1.0 — visit 127.0.0.1/download";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUpdateCheck::newest_version() {
    QFETCH(QString, newest);
    QFETCH(QString, message);
    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake;
    QVERIFY(fake.started());
    fake.service().set_newest_version(newest.toStdString());
    Tray tray;

    QList<QList<QVariant>> shown;
    QVERIFY(run_check(tray, shown));
    if (message.isEmpty()) {
        QCOMPARE(shown.size(), 0);
    } else {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0][0].toString(), QStringLiteral("Halvora VPN"));
        QCOMPARE(shown[0][1].toString(), message);
        QCOMPARE(shown[0][2].toInt(), int(QSystemTrayIcon::Information));
        QCOMPARE(shown[0][3].toInt(), 5000);
    }
    const auto requests = fake.service().requests_to("version");
    QCOMPARE(int(requests.size()), 1);
    QCOMPARE(QByteArray::fromStdString(requests[0].endpoint),
             QByteArray("version?platform=windows"));
    QCOMPARE(QByteArray::fromStdString(requests[0].method), QByteArray("GET"));
}

void TestUpdateCheck::answers_without_a_usable_version_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("no version") << 200 << QByteArray(R"({"status": "ok"})");
    QTest::newRow("null version") << 200 << QByteArray(R"({"status": "ok", "version": null})");
    QTest::newRow("not an object") << 200 << QByteArray(R"(["2.0.0"])");
    QTest::newRow("not JSON") << 200 << QByteArray("<html>2.0.0</html>");
    QTest::newRow("HTTP error with a version")
        << 500 << QByteArray(R"({"status": "error", "message": "down", "version": "2.0.0"})");
    QTest::newRow("HTTP error with only a version") << 503 << QByteArray(R"({"version": "2.0.0"})");
    QTest::newRow("redirect with a version") << 302 << QByteArray(R"({"version": "2.0.0"})");
}

void TestUpdateCheck::answers_without_a_usable_version() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake;
    QVERIFY(fake.started());
    fake.service().misbehave("version", fake::Misbehaviour::reply(status, body.toStdString()));
    Tray tray;
    QList<QList<QVariant>> shown;
    QVERIFY(run_check(tray, shown));
    QCOMPARE(shown.size(), 0);
    QCOMPARE(int(fake.service().requests_to("version").size()), 1);
}

void TestUpdateCheck::unreachable_service_shows_nothing_and_is_logged() {
    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake; // restores the service settings at the end
    quint16 port = 0;
    {
        QTcpServer probe; // a loopback port that nothing listens on once it is closed
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    qputenv("HALVORA_WEB_BASE", QByteArray("https://127.0.0.1:") + QByteArray::number(port));
    Tray tray;
    QList<QList<QVariant>> shown;
    QVERIFY(run_check(tray, shown));
    QCOMPARE(shown.size(), 0);
    const QStringList lines = log_lines();
    QVERIFY2(lines.contains(QStringLiteral("[INFO ] API GET /version?platform=windows → sending…")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    bool failure_logged = false;
    for (const QString& line : lines)
        failure_logged |= line.contains(QStringLiteral("API GET /version?platform=windows ←")) &&
                          !line.startsWith(QStringLiteral("[INFO ]"));
    QVERIFY2(failure_logged, qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestUpdateCheck::a_slow_service_does_not_hold_up_the_caller() {
    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake;
    QVERIFY(fake.started());
    fake.service().misbehave("version",
                             fake::Misbehaviour::of(fake::Misbehaviour::Kind::NeverAnswer));
    auto* tray = new Tray();
    QSignalSpy spy(tray, &Tray::message_shown);

    QVERIFY(background_work_settled());  // nothing of an earlier test is still under way
    QVERIFY(!_check_update(tray));       // no window: nothing holds the check back
    QVERIFY(!background_threads_gone()); // the caller is back while the service has not answered
    delete tray;                         // a tray gone by the time an answer comes is not touched
    fake.service().stop();               // lets the held request end
    QVERIFY(background_work_settled());
    QCOMPARE(spy.count(), 0);
}

void TestUpdateCheck::with_a_window_the_service_is_called_after_its_first_paint() {
    WindowCheckRig rig;
    QVERIFY(rig.fake.started());
    rig.fake.service().set_newest_version("9.9.9");
    QSignalSpy spy(&rig.tray, &Tray::message_shown);
    QWidget window;

    // The longest wait is far off: only the paint can start the check.
    QPointer<QObject> gate = _check_update(&rig.tray, &window, std::chrono::hours(1));
    QVERIFY(gate);
    QVERIFY(rig.witness_check_arrives(0)); // the loop runs, the window is not shown yet
    QVERIFY(gate);                         // still holding the check back

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(spy[0][1].toString(),
             QStringLiteral("Update available: v9.9.9 — visit 127.0.0.1/download"));
    QCOMPARE(int(rig.fake.service().requests_to("version").size()), 2);
    QTRY_VERIFY(!gate); // deleted itself once it let the check through
    QVERIFY(background_work_settled());
}

void TestUpdateCheck::a_window_never_painted_gets_the_check_after_the_longest_wait() {
    WindowCheckRig rig;
    QVERIFY(rig.fake.started());
    QWidget window; // never shown, as when the platform does not expose it

    QPointer<QObject> gate = _check_update(&rig.tray, &window, std::chrono::milliseconds(200));
    QVERIFY(gate);
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.fake.service().requests_to("version").size()), 1, 30000);
    QTRY_VERIFY(!gate);
    QVERIFY(background_work_settled());
}

void TestUpdateCheck::a_window_gone_before_its_first_paint_skips_the_check() {
    WindowCheckRig rig;
    QVERIFY(rig.fake.started());
    auto* window = new QWidget;

    // A longest wait shorter than the witness's: had it survived the window, the check would
    // have started before the witness.
    QPointer<QObject> gate = _check_update(&rig.tray, window, std::chrono::milliseconds(50));
    QVERIFY(gate);
    delete window;
    QVERIFY(!gate); // gone with the window, the check unstarted
    QVERIFY(rig.witness_check_arrives(0));
}

QTEST_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
