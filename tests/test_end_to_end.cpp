// The real executable from the outside, as a user meets it: a restored session that fetches the
// account summary, the update check, and — on a virtual X display where the connect button can
// be pressed with the mouse — a whole connect, checked at the service, the simulated WireGuard
// and the files it leaves; then Quit through the system's request to end.
#include "service/session.h"
#include "support/fake_service_fixture.h"
#include "support/log_lines.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <optional>

using namespace halvora::test;

namespace {

const QString TUNNEL_SERVICE = QStringLiteral("WireGuardTunnel$HalvoraVPN");

// The service's answer to the connect: a configuration without a DNS line, so the client adds
// its own.
const char* const PROVISION_ANSWER =
    R"({"status": "ok", "device_id": 42, "wg_config": "[Interface]\nPrivateKey = )"
    R"(ZTJlUHJpdmF0ZUtleVRleHQtLTMyLWJ5dGVzLWxvbmc=\nAddress = 10.66.0.44/32\n\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n)"
    R"(AllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51821\n"})";

// Whether the log holds the entry ("[LEVEL] message", no timestamp), or one that matches.
bool has_line(const QString& log, const QString& entry) {
    return log_lines(log).contains(entry);
}

bool has_line_matching(const QString& log, const QRegularExpression& re) {
    return !log_lines(log).filter(re).isEmpty();
}

// Asks the process to end as the system does at log-off; it runs the tray's Quit.
void quit_app(QProcess& app) {
    app.terminate();
    QVERIFY2(app.waitForFinished(15000), "the app did not end within 15 s");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

// Ends an app that a failed check left running.
void stop_if_running(QProcess& app) {
    if (app.state() == QProcess::NotRunning)
        return;
    app.kill();
    app.waitForFinished(10000);
}

void start_app(QProcess& app, const QProcessEnvironment& env, const QString& dir) {
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(dir);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(app_executable(), {});
    QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
}

// Stores a signed-in session for the demo account with its last server, in the test's own
// APPDATA/XDG_DATA_HOME, so the app's token key is the same one.
QString store_session(FakeServiceFixture& fake) {
    const std::string token = fake.service().issue_token(halvora::fake::FakeService::DEMO_EMAIL);
    auto record = halvora::new_session();
    record->set("token", token);
    record->set("email", halvora::fake::FakeService::DEMO_EMAIL);
    record->set("server_id", 2);
    record->set("server_name", "Frankfurt Dedicated");
    halvora::save_session(*record);
    return QString::fromStdString(token);
}

// A virtual X display of its own (Xvfb picks a free number and tells it on stdout).
class VirtualDisplay {
public:
    VirtualDisplay() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return;
        _xvfb.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("800x700x24"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp")});
        if (!_xvfb.waitForStarted(10000))
            return;
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        while (!out.contains('\n') && !deadline.hasExpired() &&
               _xvfb.state() == QProcess::Running) {
            _xvfb.waitForReadyRead(500);
            out += _xvfb.readAllStandardOutput();
        }
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (ok)
            _display = QStringLiteral(":%1").arg(n);
    }
    ~VirtualDisplay() {
        if (_xvfb.state() != QProcess::NotRunning) {
            _xvfb.terminate();
            if (!_xvfb.waitForFinished(5000)) {
                _xvfb.kill();
                _xvfb.waitForFinished(5000);
            }
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    QString display() const { return _display; }

    // Runs an X client on this display; its standard output, or nothing when it failed.
    std::optional<QByteArray> run(const QString& program, const QStringList& args,
                                  int timeout_ms = 30000) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForStarted(10000))
            return std::nullopt;
        if (!p.waitForFinished(timeout_ms)) {
            p.kill();
            p.waitForFinished(5000);
            return std::nullopt;
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        return p.readAllStandardOutput();
    }

private:
    QProcess _xvfb;
    QString _display;
};

// The column where the connect button shows its plain colour: inside its left part, clear of its
// caption and its rounded corners.
constexpr int BUTTON_COLUMN = 60;

// The longest vertical run of one colour in that column of a window's picture: where the user
// sees the connect button. Its middle is -1 when there is none.
struct Run {
    int middle = -1;
    int length = 0;
};
Run colour_run(const QImage& image, QRgb colour) {
    Run best;
    const int x = BUTTON_COLUMN;
    if (image.width() <= x)
        return best;
    int start = -1;
    for (int y = 0; y <= image.height(); ++y) {
        const bool hit =
            y < image.height() && (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
        if (hit && start < 0)
            start = y;
        if (!hit && start >= 0) {
            if (y - start > best.length)
                best = {start + (y - start) / 2, y - start};
            start = -1;
        }
    }
    return best;
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restored_session_checks_for_updates_and_fetches_the_account();
    void connect_pressed_on_screen_provisions_installs_and_quit_removes_the_tunnel();
};

void TestEndToEnd::restored_session_checks_for_updates_and_fetches_the_account() {
    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake;
    QVERIFY(fake.started());
    const QString token = store_session(fake);
    const QString log = env.config_dir() + QStringLiteral("/app.log");

    QProcess app;
    const auto app_guard = qScopeGuard([&] { stop_if_running(app); });
    start_app(app, env.process_environment(), env.root());

    // The account summary is asked for shortly after start, with the stored token.
    QTRY_VERIFY_WITH_TIMEOUT(!fake.service().requests_to("account").empty(), 30000);
    const auto account = fake.service().requests_to("account");
    QCOMPARE(QString::fromStdString(account[0].method), QStringLiteral("GET"));
    QCOMPARE(QString::fromStdString(account[0].header("Authorization").value_or("")),
             QStringLiteral("Bearer ") + token);
    // The update check reaches the service and is logged with its result.
    QTRY_VERIFY_WITH_TIMEOUT(!fake.service().requests_to("version").empty(), 30000);
    const auto version = fake.service().requests_to("version");
    QCOMPARE(QString::fromStdString(version[0].method), QStringLiteral("GET"));
    QCOMPARE(QString::fromStdString(version[0].path),
             QStringLiteral("/api/app/version?platform=windows"));
    QTRY_VERIFY_WITH_TIMEOUT(
        has_line_matching(log,
                          QRegularExpression(QStringLiteral(
                              R"(^\[INFO \] API GET /version\?platform=windows ← ok in \d+ms$)"))),
        30000);

    const QStringList lines = log_lines(log);
    QVERIFY(lines.size() >= 5);
    QVERIFY(lines[0].endsWith(QStringLiteral("[INFO ] ") + QString(60, QLatin1Char('='))));
    QVERIFY2(lines[1].contains(QStringLiteral("[INFO ] Halvora VPN starting — Qt ")),
             qPrintable(lines[1]));
    QVERIFY(lines[2].endsWith(QStringLiteral("[INFO ] Log file: ") + log));
    QVERIFY(has_line(log, QStringLiteral("[INFO ] API GET /version?platform=windows → sending…")));
    // The summary is fetched without the logged wrapper, and nothing was connected.
    QVERIFY(!has_line_matching(log, QRegularExpression(QStringLiteral("API GET /account"))));
    QVERIFY(fake.service().requests_to("provision").empty());

    quit_app(app);
    QVERIFY(!read_file(log).contains(token.toUtf8()));
    const QByteArray session = read_file(env.config_dir() + QStringLiteral("/session.json"));
    QVERIFY(session.contains("\"token_protected\": "));
    QVERIFY(!session.contains(token.toUtf8()));
}

void TestEndToEnd::connect_pressed_on_screen_provisions_installs_and_quit_removes_the_tunnel() {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        QSKIP("needs xdotool and ImageMagick's import to press the button on a virtual display");
    VirtualDisplay x;
    if (x.display().isEmpty())
        QSKIP("Xvfb could not start a virtual display");

    TestEnv env;
    SimWindows sim(env);
    FakeServiceFixture fake;
    QVERIFY(fake.started());
    const QString token = store_session(fake);
    fake.service().misbehave("provision",
                             halvora::fake::Misbehaviour::reply(200, PROVISION_ANSWER));
    const QString dir = env.config_dir();
    const QString log = dir + QStringLiteral("/app.log");

    QProcessEnvironment penv = env.process_environment();
    penv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    penv.insert(QStringLiteral("DISPLAY"), x.display());
    QProcess app;
    const auto app_guard = qScopeGuard([&] { stop_if_running(app); });
    start_app(app, penv, env.root());

    const auto found =
        x.run(QStringLiteral("xdotool"),
              {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
               QStringLiteral("--name"), QStringLiteral("^Halvora VPN$")},
              60000);
    QVERIFY2(found.has_value(), "the window did not appear on the display");
    const QString window = QString::fromUtf8(*found).split(QLatin1Char('\n')).value(0).trimmed();
    QVERIFY(!window.isEmpty());

    auto picture = [&]() -> QImage {
        const auto png = x.run(QStringLiteral("import"),
                               {QStringLiteral("-window"), window, QStringLiteral("png:-")});
        return png ? QImage::fromData(*png, "PNG") : QImage();
    };
    // Wait for the account summary, which the app fetches on the interface thread, so the
    // press lands on a settled page; then find the green button where the user sees it.
    QTRY_VERIFY_WITH_TIMEOUT(!fake.service().requests_to("account").empty(), 30000);
    Run green;
    QTRY_VERIFY_WITH_TIMEOUT((green = colour_run(picture(), qRgb(0x22, 0xc5, 0x5e))).length >= 40,
                             30000);
    QVERIFY(x.run(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                   QString::number(BUTTON_COLUMN), QString::number(green.middle),
                   QStringLiteral("click"), QStringLiteral("1"),
                   // away from the button, so it shows its colour rather than its hover look
                   QStringLiteral("mousemove"), QStringLiteral("790"), QStringLiteral("690")})
                .has_value());

    // The connect reaches the service with the stored server ...
    QTRY_VERIFY_WITH_TIMEOUT(!fake.service().requests_to("provision").empty(), 30000);
    const auto provision = fake.service().requests_to("provision");
    QCOMPARE(int(provision.size()), 1);
    QCOMPARE(QByteArray::fromStdString(provision[0].body),
             QByteArray(R"({"server_id": 2, "device_name": "Windows PC", "wg_public_key": "", )"
                        R"("platform": "windows", "device_type": "desktop"})"));
    QCOMPARE(QString::fromStdString(provision[0].header("Authorization").value_or("")),
             QStringLiteral("Bearer ") + token);

    // ... installs the tunnel from the written configuration ...
    QTRY_COMPARE_WITH_TIMEOUT(sim.service_state(TUNNEL_SERVICE), QStringLiteral("RUNNING"), 30000);
    const QString conf = dir + QStringLiteral("/HalvoraVPN.conf");
    QList<QStringList> wg;
    for (const QStringList& run : sim.journal())
        if (run.value(0) == QLatin1String("wireguard.exe"))
            wg << run;
    QVERIFY(wg.size() >= 2);
    QCOMPARE(wg[wg.size() - 2],
             (QStringList{"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"}));
    QCOMPARE(wg.last().mid(0, 2), (QStringList{"wireguard.exe", "/installtunnelservice"}));
    QCOMPARE(QDir::cleanPath(wg.last().value(2)), QDir::cleanPath(conf));
    QCOMPARE(
        read_file(conf),
        QByteArray(
            "[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n"
            "PrivateKey = ZTJlUHJpdmF0ZUtleVRleHQtLTMyLWJ5dGVzLWxvbmc=\n"
            "Address = 10.66.0.44/32\n\n[Peer]\n"
            "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0\n"
            "Endpoint = 127.0.0.1:51821"));
    QCOMPARE(QFileInfo(conf).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    // ... shows it as the user sees it: the button turned red ...
    QTRY_VERIFY_WITH_TIMEOUT(colour_run(picture(), qRgb(0xef, 0x44, 0x44)).length >= 40, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        has_line(log, QStringLiteral("[INFO ] WireGuard install: OK — ") + conf), 30000);
    QVERIFY(has_line(log, QStringLiteral("[INFO ] API POST /provision → sending…")));

    // ... and stores the session with the token protected.
    const QString session_file = dir + QStringLiteral("/session.json");
    QTRY_VERIFY_WITH_TIMEOUT(read_file(session_file).contains("\"device_id\": 42"), 30000);
    const QByteArray session = read_file(session_file);
    QVERIFY(session.contains("\"token_protected\": "));
    QVERIFY(!session.contains("\"token\": "));
    QVERIFY(!session.contains(token.toUtf8()));
    QCOMPARE(QFileInfo(session_file).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    // Quit removes the tunnel and ends the process cleanly; the session stays.
    quit_app(app);
    QCOMPARE(sim.service_state(TUNNEL_SERVICE), QString());
    const QList<QStringList> runs = sim.journal();
    QCOMPARE(runs.count(QStringList{"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"}),
             wg.count(QStringList{"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"}) + 1);
    QCOMPARE(read_file(session_file), session);

    const QByteArray log_bytes = read_file(log);
    QVERIFY(!log_bytes.contains(token.toUtf8()));
    QVERIFY(!log_bytes.contains("ZTJlUHJpdmF0ZUtleVRleHQtLTMyLWJ5dGVzLWxvbmc="));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_end_to_end.moc"
