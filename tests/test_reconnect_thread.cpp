// The reconnect watchdog against the simulated sc: drops are reported only while armed, stale
// checks are never reported, and stop() ends the thread without waiting for its sleep.
#include "tunnel/reconnect_thread.h"

#include "support/sim_windows.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

using namespace halvora;
using namespace std::chrono_literals;
using halvora::test::SimWindows;
using halvora::test::TestEnv;

namespace {

const QString SERVICE = QStringLiteral("WireGuardTunnel$HalvoraVPN");

int sc_queries(const SimWindows& sim) {
    int n = 0;
    for (const QStringList& run : sim.journal()) {
        if (run == QStringList({"sc", "query", "WireGuardTunnel$HalvoraVPN"}))
            ++n;
        else
            return -1000; // anything else would be a fault
    }
    return n;
}

// Blocks this thread, without handling events, until the watchdog has queried n times.
bool wait_for_queries(const SimWindows& sim, int n) {
    QDeadlineTimer deadline(30s);
    while (sc_queries(sim) < n) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

class TestReconnectThread final : public QObject {
    Q_OBJECT

private slots:
    void drop_reported_while_armed() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state(SERVICE, "RUNNING");
        ReconnectThread watchdog(50ms);
        QSignalSpy spy(&watchdog, &ReconnectThread::dropped);
        watchdog.set_on(true);
        watchdog.start();

        QTRY_VERIFY_WITH_TIMEOUT(sc_queries(sim) >= 2, 30000);
        QCOMPARE(spy.count(), 0);

        sim.set_service_state(SERVICE, "STOPPED"); // the tunnel stops from outside
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 30000);

        const auto reported = spy.count();
        watchdog.stop();
        QVERIFY(watchdog.wait(QDeadlineTimer(30s)));
        QCoreApplication::processEvents(); // reports queued before stop() are dropped
        QCOMPARE(spy.count(), reported);
    }

    // The interface thread is busy for several intervals while the tunnel is down: every check
    // finds the drop, but it is reported once, and the controller's reconnect (here a queued
    // handler, as in the window) is started once.
    void one_drop_is_reported_once_however_many_checks_found_it() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state(SERVICE, "STOPPED");
        ReconnectThread watchdog(20ms);
        QSignalSpy spy(&watchdog, &ReconnectThread::dropped);
        int reconnects = 0;
        connect(
            &watchdog, &ReconnectThread::dropped, this,
            [&] {
                ++reconnects;
                watchdog.set_replacing(true);
            },
            Qt::QueuedConnection);
        watchdog.set_on(true);
        watchdog.start();

        QVERIFY(wait_for_queries(sim, 4)); // no events handled meanwhile: reports pile up
        QTRY_COMPARE(reconnects, 1);
        // Several more rounds while replacing, and whatever they posted delivered.
        const quint64 seen = watchdog.rounds();
        QTRY_VERIFY_WITH_TIMEOUT(watchdog.rounds() >= seen + 3, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(reconnects, 1);
        watchdog.stop();
        QVERIFY(watchdog.wait(QDeadlineTimer(30s)));
    }

    void disarmed_queries_nothing() {
        TestEnv env;
        SimWindows sim(env);
        ReconnectThread watchdog(20ms);
        QSignalSpy spy(&watchdog, &ReconnectThread::dropped);
        watchdog.start();

        QTRY_VERIFY_WITH_TIMEOUT(watchdog.rounds() >= 3, 30000);
        QCoreApplication::processEvents(); // a report posted meanwhile is delivered
        QCOMPARE(spy.count(), 0);
        QVERIFY(sim.journal().isEmpty());

        watchdog.set_on(true); // the same thread starts checking once armed
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 30000);
        QVERIFY(sc_queries(sim) >= 1);
    }

    void replacing_skips_checks() {
        TestEnv env;
        SimWindows sim(env);
        ReconnectThread watchdog(20ms);
        QSignalSpy spy(&watchdog, &ReconnectThread::dropped);
        watchdog.set_on(true);
        watchdog.set_replacing(true);
        watchdog.start();

        QTRY_VERIFY_WITH_TIMEOUT(watchdog.rounds() >= 3, 30000);
        QCoreApplication::processEvents(); // a report posted meanwhile is delivered
        QCOMPARE(spy.count(), 0);
        QVERIFY(sim.journal().isEmpty());

        watchdog.set_replacing(false); // e.g. the install failed: the next check reports it
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 30000);
    }

    void stale_reports_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reported");
        QTest::newRow("nothing changes") << "" << true;
        QTest::newRow("disarmed") << "off" << false;
        QTest::newRow("disarmed and armed again") << "off,on" << false;
        QTest::newRow("replacing") << "replacing" << false;
        QTest::newRow("replaced") << "replacing,replaced" << false;
        QTest::newRow("stopped") << "stop" << false;
    }

    // A drop found before the controller changed the watchdog's state but delivered after it
    // is not reported: it was seen before a disconnect, a replacement or Quit.
    void stale_reports() {
        QFETCH(QString, change);
        QFETCH(bool, reported);
        TestEnv env;
        SimWindows sim(env);
        ReconnectThread watchdog(20ms);
        QSignalSpy spy(&watchdog, &ReconnectThread::dropped);
        watchdog.set_on(true);
        watchdog.start();

        // Two finished queries mean at least one report is waiting in this thread's queue.
        QVERIFY(wait_for_queries(sim, 2));
        QCOMPARE(spy.count(), 0);
        // Checks from here on find the tunnel: only the waiting reports can arrive.
        sim.set_service_state(SERVICE, "RUNNING");

        for (const QString& step : change.split(',', Qt::SkipEmptyParts)) {
            if (step == "off")
                watchdog.set_on(false);
            else if (step == "on")
                watchdog.set_on(true);
            else if (step == "replacing")
                watchdog.set_replacing(true);
            else if (step == "replaced")
                watchdog.set_replacing(false);
            else if (step == "stop")
                watchdog.stop();
        }
        QCoreApplication::processEvents();
        QCOMPARE(spy.count() > 0, reported);
    }

    void stop_cuts_the_sleep_short() {
        TestEnv env;
        SimWindows sim(env);
        ReconnectThread watchdog(1h);
        watchdog.set_on(true);
        watchdog.start();
        QVERIFY(watchdog.isRunning());
        watchdog.stop();
        // Far below the hour of the interval; a generous bound for a busy machine.
        QVERIFY(watchdog.wait(QDeadlineTimer(30s)));
        QVERIFY(watchdog.isFinished());
        QVERIFY(sim.journal().isEmpty());
    }

    void destroying_a_running_watchdog_ends_it() {
        TestEnv env;
        SimWindows sim(env);
        auto watchdog = std::make_unique<ReconnectThread>(1h);
        std::atomic<bool> ended{false};
        connect(
            watchdog.get(), &QThread::finished, this, [&ended] { ended = true; },
            Qt::DirectConnection);
        watchdog->start();
        QVERIFY(watchdog->isRunning());
        watchdog.reset();      // stops and joins; the test hangs here if the sleep is not cut short
        QVERIFY(ended.load()); // joined, not left running behind a deleted object
        QVERIFY(sim.journal().isEmpty());
        // One never started is destroyed without waiting for anything.
        std::make_unique<ReconnectThread>(1h).reset();
    }
};

QTEST_GUILESS_MAIN(TestReconnectThread)
#include "test_reconnect_thread.moc"
