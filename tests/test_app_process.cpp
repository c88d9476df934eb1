// The real executable, started as a user would start it (offscreen, fresh application data).
#include "service/session.h"
#include "support/fake_service_fixture.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace halvora::test;

class TestAppProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void starts_writes_banner_and_ends_cleanly();
    void quit_request_runs_the_quit_sequence_without_waiting_for_the_service();
    void quit_ends_even_when_netsh_never_answers();
};

void TestAppProcess::starts_writes_banner_and_ends_cleanly() {
    TestEnv env;
    const QString log = env.config_dir() + QStringLiteral("/app.log");
    QDir(env.config_dir()).removeRecursively(); // the app creates its folder itself

    QProcess app;
    app.setProcessEnvironment(env.process_environment());
    app.setWorkingDirectory(env.root());
    app.start(app_executable(), {});
    QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(read_file(log).contains("Log file: "), 20000);
    const QStringList lines = QString::fromUtf8(read_file(log)).split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 3);
    const QRegularExpression prefix(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[INFO \] )"));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(prefix.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    QVERIFY(lines[0].endsWith(QString(60, QLatin1Char('='))));
    QVERIFY(!lines[0].endsWith(QString(61, QLatin1Char('='))));
    QVERIFY2(QRegularExpression(QStringLiteral("Halvora VPN starting — Qt \\d+\\.\\d+\\.\\d+, \\S"))
                 .match(lines[1])
                 .hasMatch(),
             qPrintable(lines[1]));
    QVERIFY(lines[2].endsWith(QStringLiteral("Log file: ") + log));

    app.terminate(); // the system asking the process to end, as at log-off
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

void TestAppProcess::quit_request_runs_the_quit_sequence_without_waiting_for_the_service() {
    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake;
    QVERIFY(fake.started());
    // The update check's request is held: the process must neither wait for it at start nor at
    // the end.
    fake.service().misbehave(
        "version", halvora::fake::Misbehaviour::of(halvora::fake::Misbehaviour::Kind::NeverAnswer));

    auto record = halvora::new_session();
    record->set("token", fake.service().issue_token(halvora::fake::FakeService::DEMO_EMAIL));
    record->set("server_id", 2);
    record->set("server_name", "Frankfurt Dedicated");
    halvora::save_session(*record);
    const QString session_file = env.config_dir() + QStringLiteral("/session.json");
    const QByteArray session = read_file(session_file);
    QVERIFY(!session.isEmpty());
    const QString service = QStringLiteral("WireGuardTunnel$HalvoraVPN");
    sim.set_service_state(service, QStringLiteral("RUNNING"));

    QProcess app;
    app.setProcessEnvironment(env.process_environment());
    app.setWorkingDirectory(env.root());
    app.start(app_executable(), {});
    QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
    // The update check has started, so start-up has reached the event loop's door.
    QTRY_VERIFY_WITH_TIMEOUT(!fake.service().requests_to("version").empty(), 30000);

    app.terminate(); // the system asking the process to end runs the tray's Quit
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(sim.service_state(service), QString());
    bool uninstalled = false;
    for (const QStringList& run : sim.journal())
        uninstalled |= run == QStringList{"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"};
    QVERIFY(uninstalled);
    QCOMPARE(read_file(session_file), session);
}

// A wedged firewall service: every netsh run hangs. Quit, which turns the kill switch off, ends
// the run at its time limit, says so in the log, and the process ends; the switch could not be
// turned off, so its marker stays and it reads on at the next start.
void TestAppProcess::quit_ends_even_when_netsh_never_answers() {
    TestEnv env;
    SimWindows sim(env);
    const QString marker = env.config_dir() + QStringLiteral("/killswitch_enabled");
    QVERIFY(write_file(marker, {}));
    sim.hang_on({QStringLiteral("netsh")});

    QProcess app;
    app.setProcessEnvironment(env.process_environment());
    app.setWorkingDirectory(env.root());
    app.start(app_executable(), {});
    QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
    const QString log = env.config_dir() + QStringLiteral("/app.log");
    QTRY_VERIFY_WITH_TIMEOUT(read_file(log).contains("Log file: "), 20000);

    app.terminate(); // runs the tray's Quit
    QVERIFY2(app.waitForFinished(120000), read_file(log).constData());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    const QByteArray logged = read_file(log);
    QVERIFY2(logged.contains("[ERROR] netsh did not answer within 20 s and was ended: netsh "
                             "advfirewall set allprofiles firewallpolicy "
                             "blockinbound,allowoutbound\n"),
             logged.constData());
    QVERIFY(QFileInfo::exists(marker));
}

QTEST_GUILESS_MAIN(TestAppProcess)
#include "test_app_process.moc"
