// The simulated schtasks (tools/sim_windows/sim_schtasks.cpp): the command lines it accepts, the
// ones it refuses as schtasks does, and the task definitions it keeps.
#include "support/sim_windows.h"
#include "support/test_env.h"

#include "platform/platform.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace halvora;
using halvora::test::SimWindows;
using halvora::test::TestEnv;

namespace {

// A definition as the client hands it over, shortened to what the Task Scheduler needs.
const QByteArray TASK_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
    "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
    "  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>S-1-5-21-7-1001</UserId>"
    "</LogonTrigger></Triggers>\r\n"
    "  <Principals><Principal id=\"Author\"><UserId>S-1-5-21-7-1001</UserId>"
    "<LogonType>InteractiveToken</LogonType><RunLevel>HighestAvailable</RunLevel>"
    "</Principal></Principals>\r\n"
    "  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
    "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
    "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Priority>5</Priority></Settings>\r\n"
    "  <Actions Context=\"Author\"><Exec><Command>\"C:\\Program Files\\Halvora VPN\\"
    "HalvoraVPN.exe\"</Command></Exec></Actions>\r\n"
    "</Task>\r\n";

// TEXT (ASCII) as UTF-16 little-endian with its byte order mark, as the client writes it.
QByteArray utf16le(const QByteArray& text) {
    QByteArray out("\xff\xfe", 2);
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

platform::ToolRun schtasks(const QStringList& args) {
    return platform::run_tool(QStringLiteral("schtasks"), args);
}

QStringList stored_tasks(const SimWindows& sim) {
    return QDir(sim.dir() + QStringLiteral("/tasks")).entryList(QDir::Files);
}

} // namespace

class TestSimSchtasks final : public QObject {
    Q_OBJECT

private slots:
    void create_query_delete();
    void create_replaces_only_with_f();
    void query_one_wraps_every_task();
    void refuses_what_schtasks_refuses_data();
    void refuses_what_schtasks_refuses();
    void definition_checks_data();
    void definition_checks();
    void without_administrator_rights();
};

void TestSimSchtasks::create_query_delete() {
    TestEnv env;
    SimWindows sim(env);
    const QString file = env.path(QStringLiteral("task.xml"));
    QVERIFY(test::write_file(file, utf16le(TASK_XML)));
    const QString name = QStringLiteral("HalvoraVPN-S-1-5-21-7-1001");

    auto run = schtasks({"/create", "/tn", name, "/xml", file, "/f"});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.out, QByteArray("SUCCESS: The scheduled task \"HalvoraVPN-S-1-5-21-7-1001\" has "
                                 "successfully been created.\n"));
    QCOMPARE(sim.journal().last(),
             (QStringList{"schtasks", "/create", "/tn", name, "/xml", file, "/f"}));

    // The definition comes back as it was given, found by its name in any case, with or without
    // the root folder's backslash; options in any case and order.
    run = schtasks({"/Query", "/XML", "/TN", "\\halvoravpn-s-1-5-21-7-1001"});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.out, TASK_XML);

    run = schtasks({"/delete", "/tn", name, "/f"});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.out, QByteArray("SUCCESS: The scheduled task \"HalvoraVPN-S-1-5-21-7-1001\" was "
                                 "successfully deleted.\n"));
    QVERIFY(stored_tasks(sim).isEmpty());

    for (const QStringList& args :
         {QStringList{"/query", "/tn", name, "/xml"}, QStringList{"/delete", "/tn", name, "/f"}}) {
        run = schtasks(args);
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, QByteArray("ERROR: The system cannot find the file specified.\n"));
        QVERIFY(run.out.isEmpty());
    }
}

void TestSimSchtasks::create_replaces_only_with_f() {
    TestEnv env;
    SimWindows sim(env);
    const QString first = env.path(QStringLiteral("first.xml"));
    const QString second = env.path(QStringLiteral("second.xml"));
    QByteArray other = TASK_XML;
    other.replace("<Priority>5</Priority>", "<Priority>4</Priority>");
    QVERIFY(test::write_file(first, utf16le(TASK_XML)));
    QVERIFY(test::write_file(second, other)); // UTF-8 is read too
    QCOMPARE(schtasks({"/create", "/tn", "T", "/xml", first}).exit_code, 0);

    // Without /f schtasks asks whether to replace; answering is not simulated, nothing changes.
    auto run = schtasks({"/create", "/tn", "t", "/xml", second});
    QCOMPARE(run.exit_code, 1);
    QVERIFY(run.err.contains("is not simulated"));
    QCOMPARE(schtasks({"/query", "/tn", "T", "/xml"}).out, TASK_XML);

    QCOMPARE(schtasks({"/create", "/tn", "t", "/xml", second, "/f"}).exit_code, 0);
    QCOMPARE(schtasks({"/query", "/tn", "T", "/xml"}).out, other);
    QCOMPARE(stored_tasks(sim), QStringList{"t.xml"}); // one task, under the name last given
}

void TestSimSchtasks::query_one_wraps_every_task() {
    TestEnv env;
    SimWindows sim(env);
    const QString file = env.path(QStringLiteral("task.xml"));
    QVERIFY(test::write_file(file, TASK_XML));
    QCOMPARE(schtasks({"/create", "/tn", "B", "/xml", file}).exit_code, 0);
    QCOMPARE(schtasks({"/create", "/tn", "a", "/xml", file}).exit_code, 0);
    const QByteArray task = TASK_XML.mid(TASK_XML.indexOf("<Task "));
    const auto run = schtasks({"/query", "/xml", "ONE"});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.out, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Tasks>\r\n"
                      "  <!-- \\a -->\r\n" +
                          task + "  <!-- \\B -->\r\n" + task + "</Tasks>\r\n");
}

void TestSimSchtasks::refuses_what_schtasks_refuses_data() {
    QTest::addColumn<QStringList>("args"); // "FILE" stands for a valid definition's path
    QTest::addColumn<QByteArray>("message");
    const QByteArray syntax = "ERROR: Invalid syntax.\nType \"SCHTASKS /CREATE /?\" for usage.\n";
    QTest::newRow("xml with schedule options")
        << QStringList{"/create", "/tn", "X", "/xml", "FILE", "/sc", "onlogon"} << syntax;
    QTest::newRow("xml with a run level")
        << QStringList{"/create", "/tn", "X", "/xml", "FILE", "/rl", "highest"} << syntax;
    QTest::newRow("no name") << QStringList{"/create", "/xml", "FILE"}
                             << QByteArray("ERROR: Invalid syntax. Mandatory option '/tn' is "
                                           "missing.\nType \"SCHTASKS /CREATE /?\" for usage.\n");
    QTest::newRow("name twice")
        << QStringList{"/create", "/tn", "X", "/TN", "Y", "/xml", "FILE"}
        << QByteArray("ERROR: Invalid syntax. '/TN' option is not allowed more than '1' "
                      "time(s).\nType \"SCHTASKS /CREATE /?\" for usage.\n");
    QTest::newRow("name without value")
        << QStringList{"/create", "/xml", "FILE", "/tn"}
        << QByteArray("ERROR: Invalid syntax. Value expected for '/tn'.\nType \"SCHTASKS "
                      "/CREATE /?\" for usage.\n");
    QTest::newRow("option for its value")
        << QStringList{"/create", "/tn", "/f", "/xml", "FILE"}
        << QByteArray("ERROR: Invalid syntax. Value expected for '/tn'.\nType \"SCHTASKS "
                      "/CREATE /?\" for usage.\n");
    QTest::newRow("unknown option")
        << QStringList{"/create", "/tn", "X", "/xml", "FILE", "/force"}
        << QByteArray("ERROR: Invalid argument/option - '/force'.\nType \"SCHTASKS /CREATE /?\" "
                      "for usage.\n");
    QTest::newRow("query xml type")
        << QStringList{"/query", "/tn", "X", "/xml", "TWO"}
        << QByteArray("ERROR: Invalid argument/option - 'TWO'.\nType \"SCHTASKS /QUERY /?\" for "
                      "usage.\n");
    QTest::newRow("query xml with a format")
        << QStringList{"/query", "/xml", "/fo", "csv"}
        << QByteArray("ERROR: Invalid syntax.\nType \"SCHTASKS /QUERY /?\" for usage.\n");
    QTest::newRow("delete /xml")
        << QStringList{"/delete", "/tn", "X", "/xml", "FILE", "/f"}
        << QByteArray("ERROR: Invalid argument/option - '/xml'.\nType \"SCHTASKS /DELETE /?\" "
                      "for usage.\n");
    QTest::newRow("unknown command")
        << QStringList{"/make", "/tn", "X"}
        << QByteArray("ERROR: Invalid argument/option - '/make'.\nType \"SCHTASKS /?\" for "
                      "usage.\n");
    QTest::newRow("name with a character files cannot have")
        << QStringList{"/create", "/tn", "a|b", "/xml", "FILE", "/f"}
        << QByteArray("ERROR: The filename, directory name, or volume label syntax is "
                      "incorrect.\n");
    QTest::newRow("missing file") << QStringList{"/create", "/tn", "X", "/xml", "no-such.xml", "/f"}
                                  << QByteArray(
                                         "ERROR: The system cannot find the file specified.\n");
    // Documented, but not simulated: refused with a note rather than pretended.
    const QByteArray note = "is not simulated\n";
    QTest::newRow("run as another user")
        << QStringList{"/create", "/tn", "X", "/xml", "FILE", "/ru", "SYSTEM"} << note;
    QTest::newRow("remote machine")
        << QStringList{"/create", "/s", "host", "/tn", "X", "/xml", "FILE"} << note;
    QTest::newRow("schedule without xml")
        << QStringList{"/create", "/sc", "onlogon", "/tn", "X", "/tr", "x.exe"} << note;
    QTest::newRow("delete asks without /f") << QStringList{"/delete", "/tn", "X"} << note;
    QTest::newRow("query as a table") << QStringList{"/query", "/tn", "X"} << note;
    QTest::newRow("task in a subfolder")
        << QStringList{"/create", "/tn", "\\Vendor\\X", "/xml", "FILE"} << note;
}

void TestSimSchtasks::refuses_what_schtasks_refuses() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    TestEnv env;
    SimWindows sim(env);
    const QString file = env.path(QStringLiteral("task.xml"));
    QVERIFY(test::write_file(file, utf16le(TASK_XML)));
    args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), file);
    const auto run = schtasks(args);
    QCOMPARE(run.exit_code, 1);
    QVERIFY2(run.err.endsWith(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
    QVERIFY(stored_tasks(sim).isEmpty());
}

void TestSimSchtasks::definition_checks_data() {
    QTest::addColumn<QByteArray>("from");    // replaced in TASK_XML…
    QTest::addColumn<QByteArray>("to");      // …by this
    QTest::addColumn<QByteArray>("message"); // empty: registered
    const QByteArray malformed = "ERROR: The task XML is malformed.\n";
    const QByteArray unexpected = "ERROR: The task XML contains an unexpected node.\n";
    const QByteArray range =
        "ERROR: The task XML contains a value which is incorrectly formatted or out of range.\n";
    QTest::newRow("as given") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("an element left open") << QByteArray("</Settings>") << QByteArray() << malformed;
    QTest::newRow("crossed elements")
        << QByteArray("</Exec></Actions>") << QByteArray("</Actions></Exec>") << malformed;
    QTest::newRow("text after the root")
        << QByteArray("</Task>\r\n") << QByteArray("</Task>\r\nmore") << malformed;
    QTest::newRow("another namespace")
        << QByteArray("http://schemas.microsoft.com/windows/2004/02/mit/task")
        << QByteArray("urn:other") << unexpected;
    QTest::newRow("an element the schema lacks")
        << QByteArray("<Priority>5</Priority>") << QByteArray("<Niceness>5</Niceness>")
        << unexpected;
    QTest::newRow("priority above 10")
        << QByteArray("<Priority>5</Priority>") << QByteArray("<Priority>11</Priority>") << range;
    QTest::newRow("a run level that does not exist")
        << QByteArray("HighestAvailable") << QByteArray("Highest") << range;
    QTest::newRow("a yes for a boolean")
        << QByteArray("<Enabled>true</Enabled>") << QByteArray("<Enabled>yes</Enabled>") << range;
    QTest::newRow("a time limit that is no duration")
        << QByteArray("PT0S") << QByteArray("0") << range;
    QTest::newRow("no program to start")
        << QByteArray("<Exec><Command>\"C:\\Program Files\\Halvora VPN\\HalvoraVPN.exe\""
                      "</Command></Exec>")
        << QByteArray()
        << QByteArray("ERROR: The task XML is missing a required element or attribute.\n");
}

void TestSimSchtasks::definition_checks() {
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, message);
    TestEnv env;
    SimWindows sim(env);
    QByteArray xml = TASK_XML;
    if (!from.isEmpty()) {
        QVERIFY(xml.contains(from));
        xml.replace(from, to);
    }
    const QString file = env.path(QStringLiteral("task.xml"));
    QVERIFY(test::write_file(file, utf16le(xml)));
    const auto run = schtasks({"/create", "/tn", "X", "/xml", file, "/f"});
    if (message.isEmpty()) {
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(stored_tasks(sim), QStringList{"X.xml"});
    } else {
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, message);
        QVERIFY(stored_tasks(sim).isEmpty());
    }
}

void TestSimSchtasks::without_administrator_rights() {
    TestEnv env;
    SimWindows sim(env);
    const QString file = env.path(QStringLiteral("task.xml"));
    QVERIFY(test::write_file(file, utf16le(TASK_XML)));
    QCOMPARE(schtasks({"/create", "/tn", "X", "/xml", file}).exit_code, 0);
    sim.set_no_admin(true);
    for (const QStringList& args : {QStringList{"/create", "/tn", "Y", "/xml", file, "/f"},
                                    QStringList{"/delete", "/tn", "X", "/f"}}) {
        const auto run = schtasks(args);
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, QByteArray("ERROR: Access is denied.\n"));
    }
    QCOMPARE(stored_tasks(sim), QStringList{"X.xml"});
    // Reading needs no rights.
    QCOMPARE(schtasks({"/query", "/tn", "X", "/xml"}).out, TASK_XML);
}

QTEST_GUILESS_MAIN(TestSimSchtasks)
#include "test_sim_schtasks.moc"
