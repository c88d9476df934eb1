// The user's folder is the user's: any program of theirs can make HalvoraVPN, or a file in it, a
// link to a place only an administrator may change. Every file operation the elevated client does
// there (the log, the session, the known devices, an earlier version's files) skips a link and
// says so, leaves the place the link points at exactly as it was, and the client goes on. A profile
// folder that is itself reached through a link keeps working.
#include "log/hv_logger.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/user_files.h"
#include "scanner/scanner_widget.h"
#include "service/session.h"
#include "support/log_lines.h"
#include "support/test_env.h"
#include "tunnel/kill_switch.h"
#include "tunnel/tunnel_service.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using namespace halvora;
using namespace halvora::scanner;
using halvora::test::read_file;
using halvora::test::TestEnv;
using halvora::test::write_file;

namespace {

// What the process writes on its error output while one of these lives.
class StderrCapture final {
public:
    explicit StderrCapture(const QString& file) : _file(file) {
        std::fflush(stderr);
        _saved = ::dup(2);
        const int fd =
            ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QString text() {
        restore();
        return QString::fromLocal8Bit(read_file(_file));
    }

private:
    void restore() {
        if (_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
        _saved = -1;
    }
    QString _file;
    int _saved = -1;
};

// Every file under DIR by its path relative to DIR, with its bytes.
QMap<QString, QByteArray> contents(const QString& dir) {
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(dir).relativeFilePath(path), read_file(path));
    }
    return out;
}

// The files a link may point at: the names the client uses in the user's folder, each holding
// something only an administrator may change. The log is past the size that rotates it.
void fill_protected(const QString& dir) {
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(write_file(dir + "/app.log", QByteArray(hv_logger::MAX_BYTES + 1, 'p')));
    QVERIFY(write_file(dir + "/app.log.old", "protected old log\n"));
    QVERIFY(write_file(dir + "/session.json", R"({"email": "admin@protected.test"})"));
    QVERIFY(
        write_file(dir + "/known_devices.json", R"({"AA:BB:CC:DD:EE:FF": {"name": "protected"}})"));
    QVERIFY(write_file(dir + "/killswitch_enabled", ""));
    QVERIFY(write_file(dir + "/killswitch_policy", "domain=allowinbound,allowoutbound\n"));
    QVERIFY(write_file(dir + "/HalvoraVPN.conf", "[Interface]\nPrivateKey = protected\n"));
}

bool make_link(const QString& target, const QString& link) {
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
}

} // namespace

class TestUserFolder : public QObject {
    Q_OBJECT

private slots:
    void links_are_never_followed_data();
    void links_are_never_followed();
    void a_profile_reached_through_a_link_keeps_working();
    void a_user_folder_made_a_link_after_start_is_refused();
};

void TestUserFolder::links_are_never_followed_data() {
    QTest::addColumn<QString>("operation");
    // The folder whose name is linked: "config" is HalvoraVPN in APPDATA; "earlier" is the same
    // folder as an earlier version's files are looked for in it (here the state folder and the
    // protected folder are one, so the client at start looks at its own; a folder of its own
    // stands in for the user's).
    QTest::addColumn<QString>("folder");
    // "folder": the folder is a link to the protected place; "file": the files in it are links to
    // the protected files of the same names; "hard link": the file is a second name of one;
    // "old log": only app.log.old is a link.
    QTest::addColumn<QString>("link");
    // Where the skip is said ("log", "stderr" or what the call answered) and the text, with %c for
    // the config folder and %e for the earlier one.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("said");

    const QString log_skipped = QStringLiteral("Halvora VPN: the log is not written: %1");
    QTest::newRow("log entry, linked folder") << "log entry"
                                              << "config"
                                              << "folder"
                                              << "stderr" << log_skipped.arg("%c is a link");
    QTest::newRow("log entry, linked file") << "log entry"
                                            << "config"
                                            << "file"
                                            << "stderr" << log_skipped.arg("%c/app.log is a link");
    QTest::newRow("log entry, hard-linked file")
        << "log entry"
        << "config"
        << "hard link"
        << "stderr" << log_skipped.arg("%c/app.log has another name (a hard link)");
    QTest::newRow("log rotation, linked old log")
        << "log entry"
        << "config"
        << "old log"
        << "stderr"
        << "Halvora VPN: the log is not rotated: %c/app.log.old is a link";
    QTest::newRow("clear log, linked folder") << "clear log"
                                              << "config"
                                              << "folder"
                                              << "stderr" << log_skipped.arg("%c is a link");
    QTest::newRow("clear log, linked file") << "clear log"
                                            << "config"
                                            << "file"
                                            << "stderr" << log_skipped.arg("%c/app.log is a link");
    QTest::newRow("read log, linked folder") << "read log"
                                             << "config"
                                             << "folder"
                                             << "answer"
                                             << "(Error reading log: %c is a link)";
    QTest::newRow("read log, linked file") << "read log"
                                           << "config"
                                           << "file"
                                           << "answer"
                                           << "(Error reading log: %c/app.log is a link)";
    QTest::newRow("save session, linked folder") << "save session"
                                                 << "config"
                                                 << "folder"
                                                 << "stderr" << log_skipped.arg("%c is a link");
    QTest::newRow("save session, linked file")
        << "save session"
        << "config"
        << "file"
        << "log"
        << "[ERROR] The session was not saved: %c/session.json is a link";
    QTest::newRow("load session, linked file")
        << "load session"
        << "config"
        << "file"
        << "log"
        << "[ERROR] The session was not read: %c/session.json is a link";
    QTest::newRow("clear session, linked folder") << "clear session"
                                                  << "config"
                                                  << "folder"
                                                  << "stderr" << log_skipped.arg("%c is a link");
    QTest::newRow("clear session, linked file")
        << "clear session"
        << "config"
        << "file"
        << "log"
        << "[ERROR] The session was not deleted: %c/session.json is a link";
    QTest::newRow("save known devices, linked file")
        << "save known devices"
        << "config"
        << "file"
        << "log"
        << "[ERROR] The known devices were not saved: %c/known_devices.json is a link";
    QTest::newRow("load known devices, linked file")
        << "load known devices"
        << "config"
        << "file"
        << "log"
        << "[ERROR] The known devices were not read: %c/known_devices.json is a link";
    QTest::newRow("earlier kill switch files, linked folder")
        << "earlier kill switch files"
        << "earlier"
        << "folder"
        << "log"
        << "[ERROR] An earlier kill switch's saved policy could not be deleted: %e is a link";
    QTest::newRow("earlier kill switch files, linked files")
        << "earlier kill switch files"
        << "earlier"
        << "file"
        << "log"
        << "[ERROR] An earlier kill switch's saved policy could not be deleted: "
           "%e/killswitch_policy is a link";
    QTest::newRow("earlier tunnel configuration, linked folder")
        << "earlier tunnel configuration"
        << "earlier"
        << "folder"
        << "log"
        << "[ERROR] An earlier tunnel configuration could not be deleted: %e is a link";
    QTest::newRow("earlier tunnel configuration, linked file")
        << "earlier tunnel configuration"
        << "earlier"
        << "file"
        << "log"
        << "[ERROR] An earlier tunnel configuration could not be deleted: "
           "%e/HalvoraVPN.conf is a link";
}

void TestUserFolder::links_are_never_followed() {
    QFETCH(QString, operation);
    QFETCH(QString, folder);
    QFETCH(QString, link);
    QFETCH(QString, where);
    QFETCH(QString, said);
    TestEnv env;
    const QString earlier = env.path("earlier/HalvoraVPN");
    QVERIFY(QDir().mkpath(earlier));
    const QString dir = folder == "config" ? env.config_dir() : earlier;
    const QString place = env.path("protected");
    fill_protected(place);
    const QMap<QString, QByteArray> before = contents(place);

    if (link == "folder") {
        QVERIFY(QDir(dir).removeRecursively());
        QVERIFY(make_link(place, dir));
    } else if (link == "old log") {
        QVERIFY(write_file(dir + "/app.log", QByteArray(hv_logger::MAX_BYTES + 1, 'u')));
        QVERIFY(make_link(place + "/app.log.old", dir + "/app.log.old"));
    } else if (link == "hard link") {
        QVERIFY(::link(QFile::encodeName(place + "/app.log").constData(),
                       QFile::encodeName(dir + "/app.log").constData()) == 0);
    } else {
        // The log's own files are links only where the log is what the row is about: elsewhere
        // the log must stay writable to say what was skipped.
        const bool log_row = operation.endsWith("log") || operation == "log entry";
        for (const QString& name : before.keys())
            if (name.startsWith("app.log") == log_row)
                QVERIFY(make_link(place + "/" + name, dir + "/" + name));
    }

    const QString expected = QString(said).replace("%c", env.config_dir()).replace("%e", earlier);
    QString answer;
    QString error_output;
    {
        StderrCapture capture(env.path("stderr.txt"));
        if (operation == "log entry") {
            hv_logger::info(QStringLiteral("an entry"));
        } else if (operation == "clear log") {
            hv_logger::clear_log();
        } else if (operation == "read log") {
            answer = hv_logger::read_log();
        } else if (operation == "save session") {
            SessionRecord record;
            record.set("email", "user@halvora.test");
            save_session(record);
        } else if (operation == "load session") {
            QVERIFY(load_session()->empty());
        } else if (operation == "clear session") {
            clear_session();
        } else if (operation == "save known devices") {
            QVERIFY(!save_known(Json::object({{"11:22:33:44:55:66", Json::object()}})));
        } else if (operation == "load known devices") {
            QVERIFY(load_known() == Json::object());
        } else if (operation == "earlier kill switch files") {
            ks_adopt_earlier_marker(earlier);
        } else if (operation == "earlier tunnel configuration") {
            remove_earlier_conf(earlier);
        } else {
            QFAIL("no such operation");
        }
        error_output = capture.text();
    }

    // What the link points at is exactly as it was, and nothing was added there.
    QCOMPARE(contents(place), before);
    if (where == "answer")
        QCOMPARE(answer, expected);
    else if (where == "stderr")
        QVERIFY2(error_output.split('\n').contains(expected), qPrintable(error_output));
    else
        QVERIFY2(test::log_lines().contains(expected), qPrintable(test::log_lines().join('\n')));

    // The client goes on: with the link gone, the log is written again.
    if (link == "folder") {
        QVERIFY(QFile::remove(dir));
        QVERIFY(QDir().mkpath(dir));
    } else {
        for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::System))
            QVERIFY(QFile::remove(dir + "/" + name));
    }
    hv_logger::info(QStringLiteral("written again"));
    QCOMPARE(test::log_lines().last(), QStringLiteral("[INFO ] written again"));
}

void TestUserFolder::a_profile_reached_through_a_link_keeps_working() {
    // Some users move their whole profile elsewhere and leave a link at the old place: the
    // user's folder is resolved through it once, and what lies below it works as before.
    TestEnv env;
    const QString real = env.path("moved-profile/AppData");
    QVERIFY(QDir().mkpath(real));
    QVERIFY(make_link(env.path("moved-profile"), env.path("profile")));
    qputenv("APPDATA", env.path("profile/AppData").toUtf8());
    hv_logger::init();

    hv_logger::info(QStringLiteral("first entry"));
    SessionRecord record;
    record.set("email", "user@halvora.test");
    save_session(record);
    QVERIFY(save_known(Json::object({{"11:22:33:44:55:66", Json::object()}})));

    QCOMPARE(test::log_lines(real + "/HalvoraVPN/app.log"),
             QStringList{QStringLiteral("[INFO ] first entry")});
    QCOMPARE(read_file(real + "/HalvoraVPN/session.json"),
             QByteArray(R"({"email": "user@halvora.test"})"));
    QCOMPARE(load_session()->get("email"), Json("user@halvora.test"));
    QCOMPARE(int(load_known().size()), 1);
    hv_logger::clear_log();
    QCOMPARE(test::log_lines(real + "/HalvoraVPN/app.log"),
             QStringList{QStringLiteral("[INFO ] Log cleared by user.")});
    clear_session();
    QVERIFY(!QFileInfo::exists(real + "/HalvoraVPN/session.json"));
}

void TestUserFolder::a_user_folder_made_a_link_after_start_is_refused() {
    // The user's folder is resolved when first used. Replaced by a link later, HalvoraVPN below it
    // lies elsewhere: its real place tells, and nothing is written there.
    TestEnv env;
    const QString session = paths::cred_file();
    QCOMPARE(platform::user_file_replace(session, "{}").kind, platform::UserFileResult::Done);
    const QString place = env.path("protected");
    fill_protected(place + "/HalvoraVPN");
    const QMap<QString, QByteArray> before = contents(place);
    QVERIFY(QDir().rename(env.appdata(), env.path("appdata-was")));
    QVERIFY(make_link(place, env.appdata()));

    const platform::UserFileResult replaced = platform::user_file_replace(session, "{}");
    QCOMPARE(replaced.kind, platform::UserFileResult::Link);
    QCOMPARE(replaced.why, env.config_dir() + " is really at " + place + "/HalvoraVPN");
    QCOMPARE(platform::user_file_append(env.config_dir() + "/app.log", "x").kind,
             platform::UserFileResult::Link);
    QCOMPARE(platform::user_file_remove(session).kind, platform::UserFileResult::Link);
    QCOMPARE(contents(place), before);
}

QTEST_GUILESS_MAIN(TestUserFolder)
#include "test_user_folder.moc"
