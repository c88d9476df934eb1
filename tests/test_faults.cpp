// Faults from outside: tools that print garbage or fail, a configuration directory that cannot be
// written, a process killed while it saves known_devices.json, and many threads logging across a
// rotation of the log.
#include "log/hv_logger.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "scanner/halvora_scanner.h"
#include "scanner/scanner_widget.h"
#include "service/api_client.h"
#include "service/http_exchange.h"
#include "service/session.h"
#include "support/path_guard.h"
#include "support/test_env.h"
#include "tunnel/tunnel_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <thread>
#include <vector>

using namespace halvora;
using namespace halvora::scanner;
using halvora::test::PathGuard;
using halvora::test::read_file;
using halvora::test::TestEnv;
using halvora::test::write_file;

namespace {

// A stand-in program: a shell script that prints body (printf form, octal escapes allowed) and
// exits with code. Only shell built-ins, as PATH then holds nothing else.
void put_tool(const QString& dir, const QString& name, const QByteArray& body, int code) {
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    QVERIFY(write_file(path, "#!/bin/sh\nprintf '" + body + "'\nexit " + QByteArray::number(code) +
                                 "\n"));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner));
}

// The child's loop for the kill test: saves two stores of different sizes in turn until killed.
int save_known_forever() {
    Json small = Json::object();
    small["AA:BB:CC:DD:EE:01"] = {{"name", "odd"}, {"vendor", "HP"}};
    Json large = small;
    for (int i = 0; i < 40; ++i)
        large[QStringLiteral("AA:BB:CC:DD:%1:02").arg(i, 2, 16, QLatin1Char('0')).toStdString()] = {
            {"name", "even"}, {"vendor", std::string(100, 'v')}};
    for (unsigned n = 0;; ++n)
        save_known(n % 2 ? small : large);
}

} // namespace

class TestFaults final : public QObject {
    Q_OBJECT

private slots:
    void sc_printing_garbage_counts_as_not_running_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("code");
        QTest::newRow("random bytes")
            << QByteArray(R"(\377\376\000\001RUN\302NING?\n\033[2J)") << 0;
        QTest::newRow("nothing, failing") << QByteArray() << 1060;
    }
    void sc_printing_garbage_counts_as_not_running() {
        QFETCH(QByteArray, output);
        QFETCH(int, code);
        TestEnv env;
        PathGuard guard;
        put_tool(env.path("bin"), QStringLiteral("sc"), output, code % 256);
        guard.set(env.path("bin"));
        QVERIFY(!wg_running());
    }

    void arp_printing_garbage_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("code");
        QTest::newRow("binary") << QByteArray(R"(\377\376\000\001? (\n) at :: on\n\n\n)") << 0;
        QTest::newRow("half entries")
            << QByteArray(
                   R"(? (127.0.0.5) at\n? (127.0.0.6 at aa:bb:cc:dd:ee:ff\n(127.0.0.7) at zz:zz:zz:zz:zz:zz [ether]\n)")
            << 0;
        QTest::newRow("failing") << QByteArray(R"(arp: permission denied\n)") << 2;
    }
    void arp_printing_garbage() {
        QFETCH(QByteArray, output);
        QFETCH(int, code);
        TestEnv env;
        PathGuard guard;
        put_tool(env.path("bin"), QStringLiteral("arp"), output, code);
        guard.set(env.path("bin"));
        QCOMPARE(get_arp_table(), ArpTable{});
    }

    // Nesting half a megabyte deep, in an answer of the service or in a damaged file, is refused
    // like any other text that is not JSON; it used to overflow the stack when the value was
    // copied or written.
    void deep_nesting_from_outside() {
        TestEnv env;
        platform::ensure_config_dir();
        const QByteArray deep =
            "{\"status\": " + QByteArray(300000, '[') + QByteArray(300000, ']') + "}";
        QVERIFY(write_file(paths::cred_file(), deep));
        QVERIFY(load_session()->empty());
        QVERIFY(write_file(KNOWN_FILE(), deep));
        QVERIFY(load_known() == Json::object());

        HttpResponse r;
        r.status = 200;
        r.body = deep;
        QCOMPARE(
            QByteArray::fromStdString(json_compact(to_api_result(r))),
            QByteArray(R"({"status": "error", "message": "JSON nested deeper than 512 levels"})"));
    }

    // The state folder's place is taken by a file: nothing can be stored, nothing crashes, and what
    // the program holds in memory stays as it was.
    void config_dir_is_a_file() {
        TestEnv env;
        QDir(env.config_dir()).removeRecursively();
        QVERIFY(write_file(env.config_dir(), "not a directory"));

        hv_logger::info(QStringLiteral("an entry with nowhere to go"));
        SessionRecord record;
        record.set("token", "token-in-memory");
        record.set("email", "demo@halvora.test");
        save_session(record);
        QCOMPARE(record.token(), QStringLiteral("token-in-memory"));
        QCOMPARE(load_session()->empty(), true);

        QVERIFY(!save_known(Json::object({{"AA:BB:CC:DD:EE:01", Json::object()}})));
        QVERIFY(load_known() == Json::object());
        write_conf(QStringLiteral("[Interface]\nPrivateKey = "
                                  "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n[Peer]\n"
                                  "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"));
        QCOMPARE(read_file(env.config_dir()), QByteArray("not a directory"));
    }

    // A process killed again and again while it replaces known_devices.json leaves either the old
    // store or one of the new ones, never an empty or half-written file.
    void known_store_save_killed_midway() {
        TestEnv env;
        QVERIFY(save_known(Json::object({{"first", Json::object()}})));
        const QByteArray first = read_file(KNOWN_FILE());

        QSet<QString> seen;
        for (int round = 0; round < 15; ++round) {
            QProcess child;
            QProcessEnvironment penv = env.process_environment();
            penv.insert(QStringLiteral("HALVORA_TEST_SAVE_KNOWN_FOREVER"), QStringLiteral("1"));
            child.setProcessEnvironment(penv);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            QTest::qSleep(40 + round * 13);
            child.kill();
            QVERIFY(child.waitForFinished());

            const QByteArray bytes = read_file(KNOWN_FILE());
            QVERIFY(!bytes.isEmpty());
            const auto parsed = json_parse(bytes.toStdString());
            QVERIFY2(parsed && parsed->is_object(), bytes.left(200).constData());
            const QString kind = bytes == first        ? QStringLiteral("first")
                                 : parsed->size() == 1 ? QStringLiteral("odd")
                                                       : QStringLiteral("even");
            if (kind == QLatin1String("even"))
                QCOMPARE(parsed->size(), size_t(41));
            seen.insert(kind);
        }
        // No temporary file of an interrupted save is taken for the store.
        QCOMPARE(load_known().is_object(), true);
    }

    // Eight threads log entries large enough that the log rotates while they write: every line in
    // both generations is one whole entry, and none is lost or doubled.
    void threads_logging_across_rotation() {
        TestEnv env;
        constexpr int THREADS = 8;
        constexpr int EACH = 300;
        const QString pad(1000, QLatin1Char('p'));
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([t, &pad] {
                for (int i = 0; i < EACH; ++i)
                    hv_logger::info(QStringLiteral("thread %1 entry %2 ").arg(t).arg(i) + pad);
            });
        for (auto& th : threads)
            th.join();

        const QString log = env.config_dir() + QStringLiteral("/app.log");
        QVERIFY(QFile::exists(log + QStringLiteral(".old")));
        const QRegularExpression form(QStringLiteral(
            R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[INFO \] thread (\d) entry (\d+) p{1000}$)"));
        QSet<QString> seen;
        int lines = 0;
        for (const QString& file : {log + QStringLiteral(".old"), log}) {
            const QString text = QString::fromUtf8(read_file(file));
            QVERIFY(text.endsWith(QLatin1Char('\n')));
            for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const auto m = form.match(line);
                QVERIFY2(m.hasMatch(), qPrintable(line.left(80)));
                seen.insert(m.captured(1) + QLatin1Char('/') + m.captured(2));
                ++lines;
            }
        }
        QCOMPARE(lines, 2400);
        QCOMPARE(seen.size(), 2400);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("HALVORA_TEST_SAVE_KNOWN_FOREVER"))
        return save_known_forever();
    QCoreApplication app(argc, argv);
    TestFaults t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_faults.moc"
