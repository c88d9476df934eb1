// The real executable, started as a user would start it (offscreen, fresh application data).
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace halvora::test;

class TestAppProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void starts_writes_banner_and_ends_cleanly();
};

void TestAppProcess::starts_writes_banner_and_ends_cleanly() {
    TestEnv env;
    const QString log = env.config_dir() + QStringLiteral("/app.log");
    QDir(env.config_dir()).removeRecursively(); // the app creates CONFIG_DIR itself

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

QTEST_GUILESS_MAIN(TestAppProcess)
#include "test_app_process.moc"
