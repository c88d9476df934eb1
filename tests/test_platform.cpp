// The stand-in platform layer: directories, tool runs, autostart, token protection, files.
#include "platform/paths.h"
#include "platform/platform.h"
#include "support/path_guard.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <csignal>

using namespace halvora;
using namespace halvora::test;

class TestPlatform : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void config_dir_follows_appdata_then_xdg();
    void protected_dir_is_config_dir_here();
    void tool_runs();
    void tool_path_is_the_program_found();
    void tool_run_is_killed_at_its_limit();
    void started_tool_runs_beside_the_caller();
    void autostart_on_off_absent();
    void token_protection_round_trip();
    void corrupt_blob_is_refused();
    void private_file_is_owner_only_and_replaced_whole();
};

void TestPlatform::config_dir_follows_appdata_then_xdg() {
    TestEnv env;
    QCOMPARE(platform::config_dir(), env.appdata() + QStringLiteral("/HalvoraVPN"));
    QCOMPARE(paths::cred_file(), env.appdata() + QStringLiteral("/HalvoraVPN/session.json"));
    QCOMPARE(paths::ks_file(), env.appdata() + QStringLiteral("/HalvoraVPN/killswitch_enabled"));

    qputenv("APPDATA", "");
    QCOMPARE(platform::config_dir(), env.path(QStringLiteral("xdg-config/HalvoraVPN")));
    qunsetenv("APPDATA");
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(platform::config_dir(), QDir::homePath() + QStringLiteral("/.config/HalvoraVPN"));
}

void TestPlatform::protected_dir_is_config_dir_here() {
    // Here the tunnel's file stays in config_dir() beside the user's other files: preparing the
    // folder makes it and deletes none of them, whatever is kept.
    TestEnv env;
    QCOMPARE(platform::protected_data_dir(), env.config_dir());
    QVERIFY(QDir(env.config_dir()).removeRecursively());
    QString why;
    QVERIFY(platform::prepare_protected_dir({QStringLiteral("HalvoraVPN.conf")}, &why));
    QVERIFY(why.isEmpty());
    QVERIFY(QDir(env.config_dir()).exists());
    QVERIFY(write_file(paths::cred_file(), "{}"));
    QVERIFY(platform::prepare_protected_dir({}));
    QVERIFY(QFile::exists(paths::cred_file()));

    // A file where the folder should be: refused, with the reason.
    qputenv("APPDATA", env.path(QStringLiteral("a-file")).toUtf8());
    QVERIFY(write_file(env.path(QStringLiteral("a-file")), "x"));
    QVERIFY(!platform::prepare_protected_dir({}, &why));
    QCOMPARE(why,
             env.path(QStringLiteral("a-file/HalvoraVPN")) + QStringLiteral(" cannot be made"));
}

void TestPlatform::tool_path_is_the_program_found() {
    TestEnv env;
    QCOMPARE(platform::tool_path(platform::Tool::WireGuard), tools_bin_dir() + "/wireguard.exe");
    QCOMPARE(platform::tool_path(platform::Tool::Netsh), tools_bin_dir() + "/netsh");
    QCOMPARE(platform::tool_path(platform::Tool::Schtasks), tools_bin_dir() + "/schtasks");
    PathGuard guard;
    QVERIFY(QDir().mkpath(env.path("empty-bin")));
    guard.set(env.path("empty-bin"));
    QCOMPARE(platform::tool_path(platform::Tool::WireGuard), QStringLiteral("wireguard.exe"));
}

void TestPlatform::tool_runs() {
    TestEnv env;
    const auto ok = platform::run_tool(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf 'a b'; exit 0")});
    QVERIFY(ok.succeeded());
    QCOMPARE(ok.out, QByteArray("a b"));

    // Arguments go one by one: nothing is interpreted by a shell.
    const auto literal = platform::run_tool(QStringLiteral("printf"),
                                            {QStringLiteral("%s|"), QStringLiteral("$(id) x;y")});
    QCOMPARE(literal.out, QByteArray("$(id) x;y|"));

    const auto fails = platform::run_tool(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo e >&2; exit 3")});
    QVERIFY(fails.started);
    QVERIFY(!fails.succeeded());
    QCOMPARE(fails.exit_code, 3);
    QCOMPARE(fails.err, QByteArray("e\n"));
    QCOMPARE(fails.failure_text(), QStringLiteral("exit status 3"));

    const auto missing = platform::run_tool(QStringLiteral("no-such-program-halvora"), {});
    QVERIFY(!missing.started);
    QVERIFY(!missing.succeeded());
    QVERIFY(!missing.failure_text().isEmpty());
}

void TestPlatform::tool_run_is_killed_at_its_limit() {
    TestEnv env;
    const auto slow = platform::run_tool(QStringLiteral("sleep"), {QStringLiteral("30")}, 200);
    QVERIFY(slow.started);
    QVERIFY(slow.timed_out);
    QVERIFY(!slow.succeeded());
}

// A ToolProcess's child runs while the caller goes on, gives its answer once, and is killed and
// reaped when dropped unfinished.
void TestPlatform::started_tool_runs_beside_the_caller() {
    TestEnv env;
    const QString marker = env.root() + QStringLiteral("/started");
    {
        platform::ToolProcess tool(QStringLiteral("sh"),
                                   {QStringLiteral("-c"),
                                    QStringLiteral("echo $$ > \"$0\"; sleep 0.2; echo done"),
                                    marker});
        // The child gets going before anyone waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30000);
        const auto run = tool.finish();
        QVERIFY(run.succeeded());
        QCOMPARE(run.out, QByteArray("done\n"));
        const auto again = tool.finish();
        QCOMPARE(again.out, run.out);
        QCOMPARE(again.exit_code, 0);
    }

    QVERIFY(QFile::remove(marker));
    qint64 pid = 0;
    {
        platform::ToolProcess tool(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$0\"; exec sleep 30"), marker});
        QTRY_VERIFY_WITH_TIMEOUT(read_file(marker).trimmed().toLongLong() > 0, 30000);
        pid = read_file(marker).trimmed().toLongLong();
    }
    // Gone, not left behind as a zombie: kill() finds no such process any more.
    QCOMPARE(::kill(static_cast<pid_t>(pid), 0), -1);
    QCOMPARE(errno, ESRCH);

    const auto missing =
        platform::ToolProcess(QStringLiteral("no-such-program-halvora"), {}).finish();
    QVERIFY(!missing.started);
}

void TestPlatform::autostart_on_off_absent() {
    TestEnv env;
    const QString entry = env.path(QStringLiteral("xdg-config/autostart/HalvoraVPN.desktop"));
    QVERIFY(!platform::autostart_present());
    QVERIFY(platform::set_autostart(false)); // deleting a missing entry is no failure
    QVERIFY(!platform::autostart_present());

    QVERIFY(platform::set_autostart(true));
    QVERIFY(platform::autostart_present());
    const QByteArray text = read_file(entry);
    QVERIFY(text.contains("Exec=\"" + platform::executable_path().toUtf8() + "\"\n"));

    QVERIFY(platform::set_autostart(false));
    QVERIFY(!QFile::exists(entry));
    QVERIFY(!platform::autostart_present());

    // Its presence alone counts, whatever it holds.
    QDir().mkpath(QFileInfo(entry).absolutePath());
    QVERIFY(write_file(entry, "garbage"));
    QVERIFY(platform::autostart_present());
}

void TestPlatform::token_protection_round_trip() {
    TestEnv env;
    const QByteArray token("tok_5f3a9c1e-secret-value");
    const auto blob = platform::protect_secret(token);
    QVERIFY(blob.has_value());
    QVERIFY(!blob->contains(token));
    QVERIFY(!blob->contains("secret"));
    QCOMPARE(platform::unprotect_secret(*blob).value_or(QByteArray()), token);
    // Two protections of the same token differ (fresh nonce).
    QVERIFY(platform::protect_secret(token).value() != *blob);

    // The key lives in the data directory, owner-only, never in config_dir().
    const QFileInfo key(env.path(QStringLiteral("xdg-data/HalvoraVPN/token.key")));
    QVERIFY(key.exists());
    QCOMPARE(key.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                  QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QVERIFY(QDir(env.config_dir()).entryList(QDir::Files).isEmpty());
}

void TestPlatform::corrupt_blob_is_refused() {
    TestEnv env;
    auto blob = platform::protect_secret("abc").value();
    blob[blob.size() - 1] = static_cast<char>(blob.at(blob.size() - 1) ^ 0x01);
    QVERIFY(!platform::unprotect_secret(blob).has_value());
    QVERIFY(!platform::unprotect_secret(QByteArray("short")).has_value());
    QVERIFY(!platform::unprotect_secret(QByteArray()).has_value());

    // A blob made under another key (another user's data directory) is refused too.
    const auto other = platform::protect_secret("abc").value();
    QVERIFY(QFile::remove(env.path(QStringLiteral("xdg-data/HalvoraVPN/token.key"))));
    QVERIFY(!platform::unprotect_secret(other).has_value());
}

void TestPlatform::private_file_is_owner_only_and_replaced_whole() {
    TestEnv env;
    const QString path = env.path(QStringLiteral("secret.txt"));
    QVERIFY(write_file(path, "old old old"));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadOther | QFileDevice::ReadGroup);
    QVERIFY(platform::write_private_file(path, "new"));
    QCOMPARE(read_file(path), QByteArray("new"));
    QCOMPARE(QFileInfo(path).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QVERIFY(!platform::write_private_file(env.path(QStringLiteral("no/such/dir/x")), "x"));
    QCOMPARE(platform::encode_text_file(QStringLiteral("a\nb\r\né")),
             QByteArray("a\nb\r\n\xc3\xa9"));
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
