// Quit while service calls of every background kind wait for the service: the process ends on
// the road where every thread has ended within the exit's deadline, touches nothing freed (under
// AddressSanitizer a finding fails the child), and leaves the log with whole lines.
#include "support/fake_service_fixture.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

using namespace halvora::test;

class TestExit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quit_with_calls_in_flight_ends_cleanly();
};

void TestExit::quit_with_calls_in_flight_ends_cleanly() {
    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake;
    QVERIFY(fake.started());
    const auto hold =
        halvora::fake::Misbehaviour::of(halvora::fake::Misbehaviour::Kind::NeverAnswer);
    const char* const held[] = {"login",   "servers", "account",
                                "devices", "version", "network-scanner"};
    for (const char* endpoint : held)
        fake.service().misbehave(endpoint, hold);

    QProcess app;
    app.setProcessEnvironment(env.process_environment());
    app.setWorkingDirectory(env.root());
    app.start(QStringLiteral(EXIT_PROBE), {});
    QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
    // Every kind of call has reached the service and waits there.
    for (const char* endpoint : {"login", "servers", "account", "devices", "network-scanner"})
        QTRY_VERIFY2_WITH_TIMEOUT(!fake.service().requests_to(endpoint).empty(), endpoint, 60000);

    QElapsedTimer took;
    took.start();
    app.terminate(); // the system's end request runs the tray's Quit
    QVERIFY(app.waitForFinished(60000));
    qInfo("the process ended %lld ms after the end request", took.elapsed());
    const QString err = QString::fromLocal8Bit(app.readAllStandardError());
    const QString out = QString::fromLocal8Bit(app.readAllStandardOutput());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(!err.contains(QStringLiteral("Sanitizer")), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("runtime error")), qPrintable(err));
    QCOMPARE(app.exitCode(), 0);
    // Every thread ended within the deadline: the road that runs the destructors was taken.
    QVERIFY2(out.contains(QStringLiteral("exit probe: run returned 0\n")), qPrintable(out + err));
    const QByteArray log = read_file(env.config_dir() + QStringLiteral("/app.log"));
    QVERIFY(log.endsWith('\n'));
    QVERIFY(log.contains("API POST /login → sending…\n"));
}

QTEST_GUILESS_MAIN(TestExit)
#include "test_exit.moc"
