// The application log: entry form, rotation at 2 MiB, service-call lines, reading the tail,
// clearing, many threads at once, and where the file lives.
#include "log/hv_logger.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace halvora;
using halvora::test::read_file;
using halvora::test::TestEnv;
using halvora::test::write_file;

namespace {

const QRegularExpression STAMP(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )"));

QString log_path(const TestEnv& env) {
    return env.config_dir() + QStringLiteral("/app.log");
}

// The physical lines of a file; lines that begin an entry lose their timestamp (after it was
// checked) and durations read "in Nms", so expectations can be literals.
QStringList lines_of(const QString& path) {
    QString all = QString::fromUtf8(read_file(path));
    if (all.endsWith(QLatin1Char('\n')))
        all.chop(1);
    QStringList out;
    if (all.isEmpty())
        return out;
    const QRegularExpression ms(QStringLiteral(R"( in \d+ms)"));
    for (QString line : all.split(QLatin1Char('\n'))) {
        const auto m = STAMP.match(line);
        if (m.hasMatch())
            line.remove(0, m.capturedLength());
        line.replace(ms, QStringLiteral(" in Nms"));
        out << line;
    }
    return out;
}

} // namespace

class TestHvLogger : public QObject {
    Q_OBJECT

private slots:
    void entry_form_data();
    void entry_form();
    void rotation_data();
    void rotation();
    void old_generation_not_deletable();
    void api_call_data();
    void api_call();
    void api_call_throwing();
    void events_data();
    void events();
    void startup_banner();
    void read_log_data();
    void read_log();
    void read_log_missing_and_invalid();
    void multi_line_message_counts_as_lines();
    void clear_log();
    void threads_never_interleave();
    void log_directory_follows_appdata();
};

void TestHvLogger::entry_form_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("line");
    QTest::newRow("info") << 0 << "[INFO ] hello";
    QTest::newRow("warn") << 1 << "[WARN ] hello";
    QTest::newRow("error") << 2 << "[ERROR] hello";
    QTest::newRow("debug") << 3 << "[DEBUG] hello";
}

void TestHvLogger::entry_form() {
    QFETCH(int, level);
    QFETCH(QString, line);
    TestEnv env;
    void (*const writers[])(const QString&) = {hv_logger::info, hv_logger::warn, hv_logger::error,
                                               hv_logger::debug};
    writers[level](QStringLiteral("hello"));
    const QByteArray bytes = read_file(log_path(env));
    QVERIFY(STAMP.match(QString::fromUtf8(bytes)).hasMatch());
    QCOMPARE(bytes.size(), 22 + 14); // "[2025-01-31 08:05:09] " + "[INFO ] hello\n"
    QCOMPARE(lines_of(log_path(env)), QStringList{line});
}

void TestHvLogger::rotation_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("rotated");
    QTest::newRow("exactly 2 MiB stays") << qint64(2097152) << false;
    QTest::newRow("one byte more rotates") << qint64(2097153) << true;
}

void TestHvLogger::rotation() {
    QFETCH(qint64, size);
    QFETCH(bool, rotated);
    TestEnv env;
    const QString live = log_path(env);
    const QString old = live + QStringLiteral(".old");
    QVERIFY(write_file(old, "previous generation\n"));
    QVERIFY(write_file(live, QByteArray(size, 'x')));

    hv_logger::info(QStringLiteral("next entry"));

    // "[....-..-.. ..:..:..] [INFO ] next entry\n" is 22 + 19 bytes.
    if (rotated) {
        QCOMPARE(QFileInfo(old).size(), size);
        QCOMPARE(QFileInfo(live).size(), 41);
        QCOMPARE(lines_of(live), QStringList{QStringLiteral("[INFO ] next entry")});
    } else {
        QCOMPARE(read_file(old), QByteArray("previous generation\n"));
        QCOMPARE(QFileInfo(live).size(), size + 41);
        QVERIFY(read_file(live).endsWith("] [INFO ] next entry\n"));
    }
}

void TestHvLogger::old_generation_not_deletable() {
    TestEnv env;
    const QString live = log_path(env);
    const QString old = live + QStringLiteral(".old");
    // A non-empty directory in the way of app.log.old cannot be removed as a file.
    QVERIFY(QDir().mkpath(old + QStringLiteral("/inside")));
    QVERIFY(write_file(live, QByteArray(2097153, 'x')));

    hv_logger::warn(QStringLiteral("still written"));

    QVERIFY(QFileInfo(old).isDir());
    QCOMPARE(QFileInfo(live).size(), 2097153 + 44);
    QVERIFY(read_file(live).endsWith("] [WARN ] still written\n"));
}

void TestHvLogger::api_call_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("ok: INFO, no message line")
        << "POST"
        << "login"
        << R"({"status": "ok", "message": "x"})"
        << QStringList{"[INFO ] API POST /login → sending…", "[INFO ] API POST /login ← ok in Nms"};
    QTest::newRow("success: WARN, no message line")
        << "POST"
        << "provision"
        << R"({"status": "success", "message": "x"})"
        << QStringList{"[INFO ] API POST /provision → sending…",
                       "[WARN ] API POST /provision ← success in Nms"};
    QTest::newRow("error with message")
        << "POST"
        << "login"
        << R"({"status": "error", "message": "x"})"
        << QStringList{"[INFO ] API POST /login → sending…",
                       "[WARN ] API POST /login ← error in Nms", "[WARN ]   message: x"};
    QTest::newRow("error with empty message")
        << "POST"
        << "login"
        << R"({"status": "error", "message": ""})"
        << QStringList{"[INFO ] API POST /login → sending…",
                       "[WARN ] API POST /login ← error in Nms"};
    QTest::newRow("no status") << "GET"
                               << "servers"
                               << R"({"servers": []})"
                               << QStringList{"[INFO ] API GET /servers → sending…",
                                              "[WARN ] API GET /servers ← ? in Nms"};
    QTest::newRow("not an object") << "GET"
                                   << "servers"
                                   << R"([1, 2])"
                                   << QStringList{"[INFO ] API GET /servers → sending…",
                                                  "[WARN ] API GET /servers ← ? in Nms"};
    QTest::newRow("path with a query")
        << "GET"
        << "version?platform=windows"
        << R"({"status": "ok", "version": "1.0.0"})"
        << QStringList{"[INFO ] API GET /version?platform=windows → sending…",
                       "[INFO ] API GET /version?platform=windows ← ok in Nms"};
}

void TestHvLogger::api_call() {
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, result);
    QFETCH(QStringList, expected);
    TestEnv env;
    const Json given = Json::parse(result.toStdString());

    const ApiResult back = hv_logger::api_call(method, path, [&] { return given; });

    QCOMPARE(QString::fromStdString(json_compact(back)), result);
    QCOMPARE(lines_of(log_path(env)), expected);
    // The duration is a whole number of milliseconds right before "ms".
    QVERIFY(QRegularExpression(QStringLiteral(R"(← \S+ in \d+ms\n)"))
                .match(QString::fromUtf8(read_file(log_path(env))))
                .hasMatch());
}

void TestHvLogger::api_call_throwing() {
    TestEnv env;
    const ApiResult back = hv_logger::api_call(QStringLiteral("GET"), QStringLiteral("account"),
                                               []() -> Json { throw std::runtime_error("boom"); });

    QCOMPARE(QString::fromStdString(json_compact(back)),
             QStringLiteral(R"({"status": "error", "message": "boom"})"));
    const QStringList lines = lines_of(log_path(env));
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines.at(0), QStringLiteral("[INFO ] API GET /account → sending…"));
    QCOMPARE(lines.at(1), QStringLiteral("[ERROR] API GET /account ← EXCEPTION in Nms: boom"));
    QVERIFY(lines.at(2).startsWith(QStringLiteral("[ERROR] ")));
    // Exactly two entries at ERROR; the trace's further lines carry no prefix.
    const QString all = QString::fromUtf8(read_file(log_path(env)));
    QCOMPARE(all.count(QStringLiteral("] [ERROR] ")), 2);
    QCOMPARE(all.count(QStringLiteral("] [INFO ] ")), 1);
}

void TestHvLogger::events_data() {
    QTest::addColumn<int>("kind"); // 0 wg_event, 1 conn_event
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("line");

    QTest::newRow("wg install ok") << 0 << "install" << true << ""
                                   << "/cfg/HalvoraVPN.conf"
                                   << "[INFO ] WireGuard install: OK — /cfg/HalvoraVPN.conf";
    QTest::newRow("wg uninstall ok, no dash") << 0 << "uninstall" << true << ""
                                              << ""
                                              << "[INFO ] WireGuard uninstall: OK";
    QTest::newRow("wg install failed") << 0 << "install" << false << ""
                                       << "exit code 1"
                                       << "[ERROR] WireGuard install: FAILED — exit code 1";
    QTest::newRow("conn bare") << 1 << "disconnected" << true << ""
                               << ""
                               << "[INFO ] Connection disconnected";
    QTest::newRow("conn server") << 1 << "established" << true << "Oslo 1"
                                 << ""
                                 << "[INFO ] Connection established → Oslo 1";
    QTest::newRow("conn server and detail")
        << 1 << "dropped" << true << "Oslo 1"
        << "service stopped"
        << "[INFO ] Connection dropped → Oslo 1 (service stopped)";
    QTest::newRow("conn detail only") << 1 << "lost" << true << ""
                                      << "watchdog"
                                      << "[INFO ] Connection lost (watchdog)";
}

void TestHvLogger::events() {
    QFETCH(int, kind);
    QFETCH(QString, action);
    QFETCH(bool, ok);
    QFETCH(QString, server);
    QFETCH(QString, detail);
    QFETCH(QString, line);
    TestEnv env;
    if (kind == 0)
        hv_logger::wg_event(action, ok, detail);
    else
        hv_logger::conn_event(action, server, detail);
    QCOMPARE(lines_of(log_path(env)), QStringList{line});
}

void TestHvLogger::startup_banner() {
    TestEnv env;
    hv_logger::startup();
    const QStringList lines = lines_of(log_path(env));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(
        lines.at(0),
        QStringLiteral("[INFO ] ============================================================"));
    QVERIFY2(QRegularExpression(
                 QStringLiteral(R"(^\[INFO \] Halvora VPN starting — Qt \d+\.\d+\.\d+, \S.*$)"))
                 .match(lines.at(1))
                 .hasMatch(),
             qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2),
             QStringLiteral("[INFO ] Log file: ") + env.config_dir() + QStringLiteral("/app.log"));
}

void TestHvLogger::read_log_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("max_lines");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tail") << QByteArray("a\nb\nc\nd\n") << 2 << "c\nd\n";
    QTest::newRow("fewer than asked") << QByteArray("a\nb\n") << 300 << "a\nb\n";
    QTest::newRow("exactly as many") << QByteArray("a\nb\n") << 2 << "a\nb\n";
    QTest::newRow("no final line feed") << QByteArray("a\nb\nc") << 2 << "b\nc";
    QTest::newRow("CR LF normalised") << QByteArray("a\r\nb\r\nc\r\n") << 2 << "b\nc\n";
    QTest::newRow("empty file") << QByteArray() << 300 << "";
    QTest::newRow("UTF-8 kept") << QByteArray("x\n→ sending…\n") << 1 << "→ sending…\n";
    QTest::newRow("blank lines count") << QByteArray("a\n\n\nb\n") << 3 << "\n\nb\n";
}

void TestHvLogger::read_log() {
    QFETCH(QByteArray, content);
    QFETCH(int, max_lines);
    QFETCH(QString, expected);
    TestEnv env;
    QVERIFY(write_file(log_path(env), content));
    QCOMPARE(hv_logger::read_log(max_lines), expected);
}

void TestHvLogger::read_log_missing_and_invalid() {
    TestEnv env;
    QCOMPARE(hv_logger::read_log(300), QStringLiteral("(No log entries yet.)"));
    QVERIFY(write_file(log_path(env), QByteArray("ok line\n\xff\xfe broken\n")));
    const QString text = hv_logger::read_log(300);
    QVERIFY2(text.startsWith(QStringLiteral("(Error reading log: ")) &&
                 text.endsWith(QLatin1Char(')')),
             qPrintable(text));
    // The older generation is never read.
    QVERIFY(QFile::remove(log_path(env)));
    QVERIFY(write_file(log_path(env) + QStringLiteral(".old"), "old\n"));
    QCOMPARE(hv_logger::read_log(300), QStringLiteral("(No log entries yet.)"));
}

void TestHvLogger::multi_line_message_counts_as_lines() {
    TestEnv env;
    hv_logger::info(QStringLiteral("first"));
    hv_logger::error(QStringLiteral("trace\n  frame one\n  frame two"));
    QCOMPARE(hv_logger::read_log(2), QStringLiteral("  frame one\n  frame two\n"));
    QCOMPARE(lines_of(log_path(env)),
             (QStringList{"[INFO ] first", "[ERROR] trace", "  frame one", "  frame two"}));
}

void TestHvLogger::clear_log() {
    TestEnv env;
    const QString live = log_path(env);
    QVERIFY(
        write_file(live, "[2025-01-31 08:05:09] [INFO ] one\n[2025-01-31 08:05:09] [INFO ] two\n"));
    QVERIFY(write_file(live + QStringLiteral(".old"), "old generation\n"));

    hv_logger::clear_log();

    QCOMPARE(lines_of(live), QStringList{QStringLiteral("[INFO ] Log cleared by user.")});
    QCOMPARE(read_file(live + QStringLiteral(".old")), QByteArray("old generation\n"));

    // A missing file is created by the clearing.
    QVERIFY(QFile::remove(live));
    hv_logger::clear_log();
    QCOMPARE(lines_of(live), QStringList{QStringLiteral("[INFO ] Log cleared by user.")});
}

void TestHvLogger::threads_never_interleave() {
    TestEnv env;
    constexpr int THREADS = 8;
    constexpr int EACH = 250;
    const QString pad(200, QLatin1Char('p'));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &pad] {
            for (int i = 0; i < EACH; ++i)
                hv_logger::info(QStringLiteral("thread %1 entry %2 ").arg(t).arg(i) + pad);
        });
    }
    for (auto& th : threads)
        th.join();

    const QStringList lines = lines_of(log_path(env));
    QCOMPARE(lines.size(), 2000);
    const QRegularExpression form(QStringLiteral(R"(^\[INFO \] thread (\d) entry (\d+) p{200}$)"));
    QSet<QString> seen;
    for (const QString& line : lines) {
        const auto m = form.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line.left(80)));
        seen.insert(m.captured(1) + QLatin1Char('/') + m.captured(2));
    }
    QCOMPARE(seen.size(), 2000);
    // Every line was a whole entry with its own timestamp.
    QCOMPARE(QString::fromUtf8(read_file(log_path(env))).count(QStringLiteral("] [INFO ] ")), 2000);
}

void TestHvLogger::log_directory_follows_appdata() {
    TestEnv env;
    const QString nested = env.path(QStringLiteral("deep/er/appdata"));
    qputenv("APPDATA", nested.toUtf8());
    hv_logger::init();
    QCOMPARE(hv_logger::get_log_path(), nested + QStringLiteral("/HalvoraVPN/app.log"));
    QVERIFY(QFileInfo(nested + QStringLiteral("/HalvoraVPN")).isDir()); // missing parents made

    // Without APPDATA the stand-in uses the XDG configuration directory.
    qunsetenv("APPDATA");
    hv_logger::init();
    QCOMPARE(hv_logger::get_log_path(),
             env.path(QStringLiteral("xdg-config")) + QStringLiteral("/HalvoraVPN/app.log"));
    hv_logger::info(QStringLiteral("here"));
    QVERIFY(QFileInfo::exists(env.path(QStringLiteral("xdg-config/HalvoraVPN/app.log"))));

    qputenv("APPDATA", "");
    hv_logger::init();
    QCOMPARE(hv_logger::get_log_path(),
             env.path(QStringLiteral("xdg-config")) + QStringLiteral("/HalvoraVPN/app.log"));
    qputenv("APPDATA", env.appdata().toUtf8());
    hv_logger::init();
}

QTEST_GUILESS_MAIN(TestHvLogger)
#include "test_hv_logger.moc"
