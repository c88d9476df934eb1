// The session store: what load_session makes of every kind of file, the protected token, field
// order and unknown fields, owner-only files, and a save interrupted by a killed process.
#include "support/test_env.h"

#include "platform/paths.h"
#include "service/session.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

using namespace halvora;
using halvora::test::read_file;
using halvora::test::TestEnv;
using halvora::test::write_file;

namespace {

// The child of save_killed_midway_leaves_whole_file: saves two different records in turn until it
// is killed.
int save_forever() {
    for (long i = 0;; ++i) {
        SessionRecord r;
        r.set("token", i % 2 ? "token-odd-0123456789" : "token-even-0123456789");
        r.set("email", "loop@halvora.test");
        r.set("padding", std::string(static_cast<size_t>(2000 + (i % 7) * 500), 'x'));
        save_session(r);
    }
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT

private slots:
    void load_unusable_files_data();
    void load_unusable_files();
    void save_keeps_order_protects_token_and_mode();
    void plain_token_accepted_and_protected_at_next_save();
    void record_accessors();
    void unwritable_file_changes_nothing_in_memory();
    void clear_session_with_and_without_file();
    void save_killed_midway_leaves_whole_file();
};

void TestSession::load_unusable_files_data() {
    QTest::addColumn<QByteArray>("content"); // "<missing>" for no file
    QTest::addColumn<QByteArray>("fields");  // what load_session gives
    QTest::newRow("missing") << QByteArray("<missing>") << QByteArray("{}");
    QTest::newRow("list") << QByteArray("[]") << QByteArray("{}");
    QTest::newRow("number") << QByteArray("42") << QByteArray("{}");
    QTest::newRow("not JSON") << QByteArray("{token: x") << QByteArray("{}");
    QTest::newRow("empty file") << QByteArray("") << QByteArray("{}");
    QTest::newRow("no token") << QByteArray(R"({"email": "a@b.c", "tier": "pro"})")
                              << QByteArray(R"({"email":"a@b.c","tier":"pro"})");
    QTest::newRow("empty token") << QByteArray(R"({"token": "", "email": "a@b.c"})")
                                 << QByteArray(R"({"token":"","email":"a@b.c"})");
    QTest::newRow("blob not Base64")
        << QByteArray(R"({"token_protected": "%%%", "email": "a@b.c"})")
        << QByteArray(R"({"email":"a@b.c"})");
    QTest::newRow("blob not ours")
        << QByteArray(
               R"({"email": "a@b.c", "token_protected": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})")
        << QByteArray(R"({"email":"a@b.c"})");
}

void TestSession::load_unusable_files() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, fields);
    TestEnv env;
    if (content != "<missing>")
        QVERIFY(write_file(paths::cred_file(), content));
    const SessionPtr s = load_session();
    QVERIFY(s);
    QCOMPARE(QByteArray::fromStdString(s->snapshot().dump()), fields);
    QVERIFY(!s->signed_in());
}

void TestSession::save_keeps_order_protects_token_and_mode() {
    TestEnv env;
    SessionRecord r;
    r.set("token", "secret-token-\xc3\xa9-42");
    r.set("email", "caf\xc3\xa9@halvora.test");
    r.set("tier", "basic");
    r.set("user_id", 7);
    r.set("later_field", Json{{"z", 1}, {"a", 2.5}});
    r.set("tier", "premium"); // replaced in place
    save_session(r);

    const QByteArray file = read_file(paths::cred_file());
    QVERIFY(!file.contains("secret-token"));
    QVERIFY2(file.startsWith(R"({"token_protected": ")"), file.constData());
    QVERIFY2(file.endsWith(R"(", "email": "caf\u00e9@halvora.test", "tier": "premium", )"
                           R"("user_id": 7, "later_field": {"z": 1, "a": 2.5}})"),
             file.constData());
    QVERIFY(!file.contains('\n'));

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(paths::cred_file()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    const SessionPtr back = load_session();
    QCOMPARE(back->snapshot().dump(-1, ' ', true),
             std::string(R"({"token":"secret-token-\u00e9-42","email":"caf\u00e9@halvora.test",)"
                         R"("tier":"premium","user_id":7,"later_field":{"z":1,"a":2.5}})"));
    QCOMPARE(back->token(), QStringLiteral("secret-token-é-42"));
    QVERIFY(back->signed_in());
}

void TestSession::plain_token_accepted_and_protected_at_next_save() {
    TestEnv env;
    QVERIFY(write_file(paths::cred_file(),
                       R"({"email": "x@y.z", "token": "plain-token-123", "unknown": [1, "two"]})"));
    const SessionPtr s = load_session();
    QVERIFY(s->signed_in());
    QCOMPARE(s->token(), QStringLiteral("plain-token-123"));
    s->set("device_id", 5);
    save_session(*s);

    const QByteArray file = read_file(paths::cred_file());
    QVERIFY(!file.contains("plain-token-123"));
    QVERIFY2(file.startsWith(R"({"email": "x@y.z", "token_protected": ")"), file.constData());
    QVERIFY(file.endsWith(R"(", "unknown": [1, "two"], "device_id": 5})"));
    QCOMPARE(load_session()->token(), QStringLiteral("plain-token-123"));
}

void TestSession::record_accessors() {
    SessionRecord r;
    QVERIFY(r.empty());
    QVERIFY(r.get("token").is_null());
    r.set("token", 12); // not text: no usable token
    QCOMPARE(r.token(), QString());
    QVERIFY(!r.signed_in());
    r.set("token", "t");
    QVERIFY(r.signed_in());
    r.remove("token");
    QVERIFY(!r.contains("token"));
    QVERIFY(r.empty());
    SessionRecord odd(Json::array({1}));
    QVERIFY(odd.empty());
}

void TestSession::unwritable_file_changes_nothing_in_memory() {
    TestEnv env;
    // A directory where the file should be: nothing can be written there.
    QVERIFY(QDir().mkpath(paths::cred_file()));
    SessionRecord r;
    r.set("token", "keep-me");
    save_session(r);
    QCOMPARE(r.token(), QStringLiteral("keep-me"));
    QVERIFY(QFileInfo(paths::cred_file()).isDir());
    QVERIFY(!load_session()->signed_in());
}

void TestSession::clear_session_with_and_without_file() {
    TestEnv env;
    clear_session();
    QVERIFY(!QFile::exists(paths::cred_file()));
    SessionRecord r;
    r.set("token", "t");
    save_session(r);
    QVERIFY(QFile::exists(paths::cred_file()));
    clear_session();
    QVERIFY(!QFile::exists(paths::cred_file()));
    QVERIFY(load_session()->empty());
}

void TestSession::save_killed_midway_leaves_whole_file() {
    TestEnv env;
    SessionRecord first;
    first.set("token", "token-first");
    save_session(first); // also creates the protection key before the child starts

    for (int round = 0; round < 12; ++round) {
        QProcess child;
        QProcessEnvironment penv = env.process_environment();
        penv.insert(QStringLiteral("HALVORA_TEST_SAVE_FOREVER"), QStringLiteral("1"));
        child.setProcessEnvironment(penv);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QTest::qSleep(60 + round * 17);
        child.kill();
        QVERIFY(child.waitForFinished());

        const SessionPtr s = load_session();
        const QString token = s->token();
        QVERIFY2(token == QLatin1String("token-first") ||
                     token == QLatin1String("token-odd-0123456789") ||
                     token == QLatin1String("token-even-0123456789"),
                 qPrintable(token));
    }
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("HALVORA_TEST_SAVE_FOREVER"))
        return save_forever();
    QCoreApplication app(argc, argv);
    TestSession t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_session.moc"
