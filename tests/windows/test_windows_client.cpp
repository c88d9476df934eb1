// What only Windows does, checked in a Windows build of the client's libraries run under Wine
// (scripts/test-windows-client.sh): the state folder under %APPDATA%, the token protected with
// DPAPI in session.json, CR LF text files (the log, HalvoraVPN.conf), the log's banner, the
// protected data folder beside the program, start with Windows as a scheduled task, and the tunnel
// service and the kill switch driven through the Windows tools at their full paths (the project's
// simulators stand in for them inside the Wine prefix; HALVORA_SIM_DIR names their state), the
// kill switch's state in Data for every account, and settings from HKLM, never the environment.
#include "log/hv_logger.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/win/win_native.h"
#include "service/api_client.h"
#include "service/service_route.h"
#include "service/session.h"
#include "tunnel/kill_switch.h"
#include "tunnel/tunnel_service.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace halvora;

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every line break of the file is CR LF, and there is at least one.
bool crlf_only(const QByteArray& bytes) {
    return bytes.contains("\r\n") && bytes.count('\n') == bytes.count("\r\n");
}

QString sim_dir() {
    return QDir::fromNativeSeparators(qEnvironmentVariable("HALVORA_SIM_DIR"));
}

void write_sim_file(const QString& name, const QByteArray& bytes) {
    QFile f(sim_dir() + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// A configuration WireGuard's tunnel service loads: real key lengths, an endpoint by address.
const QString VALID_CONF =
    QStringLiteral("[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                   "Address = 10.8.0.2/32\n\n[Peer]\n"
                   "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                   "AllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51820\n");

} // namespace

class TestWindowsClient : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void config_dir_is_under_appdata();
    void system_tools_run_from_system32();
    void session_token_is_protected_with_dpapi();
    void log_lines_end_in_crlf_and_banner_names_windows();
    void protected_dir_is_data_beside_the_program();
    void start_with_windows_is_a_logon_task();
    void a_task_of_our_name_for_someone_else_is_not_ours();
    void tunnel_install_query_uninstall();
    void tunnel_switch_and_failed_start();
    void kill_switch_on_and_off();
    void kill_switch_is_the_machines();
    void an_earlier_marker_in_appdata_moves();
    void settings_come_from_the_machine_not_the_environment();
    void service_addresses_only_into_a_prepared_data_folder();

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QByteArray _saved_appdata;
};

void TestWindowsClient::init() {
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    _saved_appdata = qgetenv("APPDATA");
    qputenv("APPDATA", QDir::toNativeSeparators(_dir->path()).toUtf8());
    QVERIFY(platform::ensure_config_dir());
    hv_logger::init();
    QVERIFY2(!sim_dir().isEmpty(), "HALVORA_SIM_DIR names the simulators' state");
    QDir(sim_dir()).removeRecursively();
    QVERIFY(QDir().mkpath(sim_dir()));
}

void TestWindowsClient::cleanup() {
    qputenv("APPDATA", _saved_appdata);
    _dir.reset();
}

void TestWindowsClient::config_dir_is_under_appdata() {
    QCOMPARE(QDir::toNativeSeparators(platform::config_dir()),
             QDir::toNativeSeparators(_dir->path()) + QStringLiteral("\\HalvoraVPN"));
    QVERIFY(QDir(platform::config_dir()).exists());
}

void TestWindowsClient::system_tools_run_from_system32() {
    const QString system32 = QDir::toNativeSeparators(qEnvironmentVariable("SystemRoot")) +
                             QStringLiteral("\\System32\\");
    QCOMPARE(QDir::toNativeSeparators(platform::tool_program(platform::Tool::Sc)).toLower(),
             (system32 + QStringLiteral("sc.exe")).toLower());
    QCOMPARE(QDir::toNativeSeparators(platform::tool_program(platform::Tool::Netsh)).toLower(),
             (system32 + QStringLiteral("netsh.exe")).toLower());
    QCOMPARE(platform::tool_program(platform::Tool::WireGuard),
             QStringLiteral("C:\\Program Files\\WireGuard\\wireguard.exe"));
}

void TestWindowsClient::session_token_is_protected_with_dpapi() {
    SessionRecord record;
    record.set("token", "tok-0123456789abcdef");
    record.set("email", "win@halvora.test");
    save_session(record);

    const QByteArray stored = read_all(paths::cred_file());
    QVERIFY(stored.startsWith("{\"token_protected\": \""));
    QVERIFY(!stored.contains("tok-0123456789abcdef"));
    const SessionPtr loaded = load_session();
    QCOMPARE(loaded->token(), QStringLiteral("tok-0123456789abcdef"));
    QCOMPARE(QByteArray::fromStdString(loaded->snapshot().dump()),
             QByteArray(R"({"token":"tok-0123456789abcdef","email":"win@halvora.test"})"));

    // A blob that DPAPI did not make for this user is refused, never read as the token.
    QFile file(paths::cred_file());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"token_protected": "AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA", "email": "x@y.z"})");
    file.close();
    QVERIFY(!load_session()->signed_in());
}

void TestWindowsClient::log_lines_end_in_crlf_and_banner_names_windows() {
    hv_logger::startup();
    hv_logger::info(QStringLiteral("ä line one"));
    hv_logger::warn(QStringLiteral("line two"));
    const QByteArray log = read_all(hv_logger::get_log_path());
    QVERIFY2(crlf_only(log) && log.endsWith("\r\n"), log.constData());
    QVERIFY(log.contains("] [INFO ] Halvora VPN starting \xe2\x80\x94 Qt "));
    QVERIFY(log.contains(", Windows "));
    // The log is UTF-8 on Windows too, with the platform's line ends.
    QVERIFY(log.contains("] [INFO ] \xc3\xa4 line one\r\n"));
    QVERIFY(log.contains("] [WARN ] line two\r\n"));
    // The log file's path as the user sees it, in Windows' separators.
    QVERIFY(log.contains("] [INFO ] Log file: " +
                         QDir::toNativeSeparators(hv_logger::get_log_path()).toUtf8() + "\r\n"));
}

void TestWindowsClient::protected_dir_is_data_beside_the_program() {
    const QString dir = QDir::toNativeSeparators(platform::protected_data_dir());
    QCOMPARE(dir, QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) +
                      QStringLiteral("\\Data"));
    QString why;
    QVERIFY2(platform::prepare_protected_dir({QStringLiteral("HalvoraVPN.conf")}, &why),
             qPrintable(why));
    QVERIFY(QDir(dir).exists());
    // Files we did not write go at the next preparation; ours stay.
    QVERIFY(QFile(dir + QStringLiteral("\\HalvoraVPN.conf")).open(QIODevice::WriteOnly));
    QVERIFY(QFile(dir + QStringLiteral("\\planted.conf")).open(QIODevice::WriteOnly));
    QVERIFY(platform::prepare_protected_dir({QStringLiteral("HalvoraVPN.conf")}, &why));
    QVERIFY(QFile::exists(dir + QStringLiteral("\\HalvoraVPN.conf")));
    QVERIFY(!QFile::exists(dir + QStringLiteral("\\planted.conf")));
    QVERIFY(platform::prepare_protected_dir({}, &why));
    QVERIFY(!QFile::exists(dir + QStringLiteral("\\HalvoraVPN.conf")));
    // The list handed to Windows is the protected one; whether the folder keeps it only a real
    // Windows shows (Wine turns lists into mode bits).
    QCOMPARE(QString::fromStdWString(win::DATA_DIR_SDDL),
             QStringLiteral("O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"));
    const QString kept = QString::fromStdWString(win::security_sddl(dir.toStdWString()));
    if (kept != QString::fromStdWString(win::DATA_DIR_SDDL))
        qInfo("the folder's list as this system keeps it: %s", qPrintable(kept));
}

void TestWindowsClient::start_with_windows_is_a_logon_task() {
    const QString sid = QString::fromStdWString(win::current_user_sid());
    QVERIFY(sid.startsWith(QStringLiteral("S-1-5-")));
    const QString name = QStringLiteral("HalvoraVPN-") + sid;
    const QString task_file = sim_dir() + QStringLiteral("/tasks/") + name + QStringLiteral(".xml");
    // An earlier version's Run value, which off deletes too.
    QSettings run(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                                 "CurrentVersion\\Run"),
                  QSettings::NativeFormat);
    run.setValue(QStringLiteral("HalvoraVPN"), QStringLiteral("\"C:\\old\\HalvoraVPN.exe\""));
    run.sync();

    QVERIFY(!platform::autostart_present());
    QVERIFY(platform::set_autostart(true));
    QVERIFY(platform::autostart_present());
    const QByteArray xml = read_all(task_file);
    QVERIFY2(xml.contains("<UserId>" + sid.toUtf8() +
                          "</UserId>\r\n"
                          "      <LogonType>InteractiveToken</LogonType>\r\n"
                          "      <RunLevel>HighestAvailable</RunLevel>"),
             xml.constData());
    QVERIFY(xml.contains("<LogonTrigger>\r\n      <Enabled>true</Enabled>\r\n      <UserId>" +
                         sid.toUtf8() + "</UserId>"));
    QVERIFY(xml.contains(
        "<Command>\"" + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toUtf8() +
        "\"</Command>"));
    QVERIFY(xml.contains("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"));
    QVERIFY(xml.contains("<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"));
    QVERIFY(xml.contains("<Priority>5</Priority>"));
    // The definition went through the protected folder and is not left there.
    const QString xml_path = QDir::toNativeSeparators(platform::protected_data_dir()) +
                             QStringLiteral("\\autostart-task.xml");
    QVERIFY(read_all(sim_dir() + QStringLiteral("/journal.jsonl"))
                .contains(QStringLiteral("[\"schtasks\",\"/create\",\"/tn\",\"%1\",\"/xml\",")
                              .arg(name)
                              .toUtf8()));
    QVERIFY(!QFile::exists(xml_path));

    QVERIFY(platform::set_autostart(true)); // replaced, not refused
    QVERIFY(platform::set_autostart(false));
    QVERIFY(!QFile::exists(task_file));
    QVERIFY(!platform::autostart_present());
    run.sync();
    QVERIFY(!run.contains(QStringLiteral("HalvoraVPN")));
    QVERIFY(platform::set_autostart(false)); // nothing left to delete is no failure
}

void TestWindowsClient::a_task_of_our_name_for_someone_else_is_not_ours() {
    const QString name =
        QStringLiteral("HalvoraVPN-") + QString::fromStdWString(win::current_user_sid());
    QVERIFY(QDir().mkpath(sim_dir() + QStringLiteral("/tasks")));
    QFile f(sim_dir() + QStringLiteral("/tasks/") + name + QStringLiteral(".xml"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?>\r\n<Task version=\"1.2\" "
            "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Principals>"
            "<Principal><UserId>S-1-5-21-1-2-3-500</UserId></Principal></Principals><Actions>"
            "<Exec><Command>C:\\x.exe</Command></Exec></Actions></Task>\r\n");
    f.close();
    QVERIFY(!platform::autostart_present());
}

void TestWindowsClient::tunnel_install_query_uninstall() {
    const QString path = write_conf(VALID_CONF);
    QCOMPARE(QDir::toNativeSeparators(path), QDir::toNativeSeparators(conf_path()));
    const QByteArray conf = read_all(path);
    QVERIFY2(crlf_only(conf), conf.constData());
    QVERIFY(conf.contains("DNS = 1.1.1.1, 1.0.0.1\r\n"));

    QVERIFY(!wg_running());
    QVERIFY(wg_install(path));
    // WireGuard's install returns with its service still starting.
    QCOMPARE(wait_tunnel_settled(QDeadlineTimer(30000), nullptr).state, ServiceState::Running);
    QVERIFY(wg_running());
    QVERIFY(remove_tunnel(false).gone);
    QCOMPARE(wg_status().state, ServiceState::Absent);
    QVERIFY(!QFile::exists(path)); // the key goes with the tunnel
    QVERIFY(!wg_uninstall());      // nothing left to remove
}

// A switch while the old service still stops, a configuration the client does not accept, and
// one WireGuard's service refuses, through the Windows builds of the simulators at their System32
// paths.
void TestWindowsClient::tunnel_switch_and_failed_start() {
    write_sim_file(QStringLiteral("timing.json"),
                   R"({"start_pending_ms": 300, "stop_pending_ms": 1500})");
    const ReplaceOutcome first = replace_tunnel(VALID_CONF, nullptr);
    QCOMPARE(int(first.kind), int(ReplaceOutcome::Kind::Running));

    // The old service lingers in STOP_PENDING: the switch waits until it is gone.
    const ReplaceOutcome second = replace_tunnel(VALID_CONF, nullptr);
    QCOMPARE(int(second.kind), int(ReplaceOutcome::Kind::Running));
    QVERIFY(wg_running());

    // A command to run: checked in the bytes the file would hold (CR LF, the ANSI code page),
    // refused before anything changes. The running tunnel keeps its file.
    const QByteArray running = read_all(conf_path());
    const ReplaceOutcome not_accepted = replace_tunnel(
        QString(VALID_CONF)
            .replace(QStringLiteral("Address ="), QStringLiteral("PostUp = calc\nAddress =")),
        nullptr);
    QCOMPARE(int(not_accepted.kind), int(ReplaceOutcome::Kind::NotAccepted));
    QVERIFY(wg_running());
    QCOMPARE(read_all(conf_path()), running);

    // WireGuard's service refuses what the client wrote (another version of it may): it ends
    // STOPPED 1066/2 and nothing is left.
    write_sim_file(QStringLiteral("start_failure"), "1066 2\n");
    const ReplaceOutcome refused = replace_tunnel(VALID_CONF, nullptr);
    QCOMPARE(int(refused.kind), int(ReplaceOutcome::Kind::NotStarted));
    QVERIFY(refused.refused);
    QCOMPARE(refused.reason, QStringLiteral("Unable to load configuration from path"));
    QCOMPARE(wg_status().state, ServiceState::Absent);
    QVERIFY(!QFile::exists(conf_path()));
}

void TestWindowsClient::kill_switch_on_and_off() {
    QVERIFY(!ks_on());
    QVERIFY(ks_enable());
    QVERIFY(ks_on());
    QVERIFY(QFile::exists(paths::ks_file()));
    const QByteArray firewall = read_all(sim_dir() + QStringLiteral("/firewall.json"));
    QVERIFY(firewall.contains("blockoutbound"));
    QVERIFY(firewall.contains("HalvoraVPN-KillSwitch"));
    QVERIFY(ks_disable());
    QVERIFY(!ks_on());
    const QByteArray after = read_all(sim_dir() + QStringLiteral("/firewall.json"));
    QVERIFY(!after.contains("blockoutbound"));
    QVERIFY(!after.contains("HalvoraVPN-KillSwitch"));
}

// The firewall is the machine's: the marker and the saved policies live in Data beside the
// program, where another account (another %APPDATA%) sees the same state. Wine's firewall object
// does not say whether a profile filters, so the client reads netsh's words, here in German.
void TestWindowsClient::kill_switch_is_the_machines() {
    write_sim_file(QStringLiteral("language"), "de\n");
    const platform::ToolRun set = platform::run_tool(
        platform::tool_program(platform::Tool::Netsh),
        {QStringLiteral("advfirewall"), QStringLiteral("set"), QStringLiteral("privateprofile"),
         QStringLiteral("firewallpolicy"), QStringLiteral("allowinbound,allowoutbound")},
        10000);
    QVERIFY2(set.succeeded(), qPrintable(set.failure_said()));
    QVERIFY(!platform::firewall_profiles_enabled().has_value()); // Wine: E_NOTIMPL

    QVERIFY(ks_enable());
    const QString data = QDir::fromNativeSeparators(platform::protected_data_dir());
    QCOMPARE(QFileInfo(paths::ks_file()).absolutePath(), QFileInfo(data).absoluteFilePath());
    QVERIFY(QFile::exists(data + QStringLiteral("/killswitch_enabled")));
    QVERIFY(QFile::exists(data + QStringLiteral("/killswitch_policy")));
    QVERIFY(!QFile::exists(platform::config_dir() + QStringLiteral("/killswitch_enabled")));
    QVERIFY(!QFile::exists(platform::config_dir() + QStringLiteral("/killswitch_policy")));

    // A connect with the switch on: writing the tunnel's configuration keeps the marker.
    QVERIFY(try_write_conf(VALID_CONF).has_value());
    QVERIFY(ks_on());
    QVERIFY(QFile::exists(paths::ks_policy_file()));

    // Another account: its own %APPDATA%, the same switch. Turning it off there sets back the
    // policies saved when the first account turned it on.
    QTemporaryDir other;
    QVERIFY(other.isValid());
    qputenv("APPDATA", QDir::toNativeSeparators(other.path()).toUtf8());
    QVERIFY(ks_on());
    QVERIFY(ks_disable());
    QVERIFY(!ks_on());
    const QByteArray firewall = read_all(sim_dir() + QStringLiteral("/firewall.json"));
    QVERIFY2(firewall.contains("\"private\": \"allowinbound,allowoutbound\""),
             firewall.constData());
    QVERIFY2(firewall.contains("\"public\": \"blockinbound,allowoutbound\""), firewall.constData());
    QVERIFY(!firewall.contains("HalvoraVPN-KillSwitch"));
    QFile::remove(conf_path());
}

// An earlier version's marker in %APPDATA% moves to Data; its saved policy there is deleted,
// never read.
void TestWindowsClient::an_earlier_marker_in_appdata_moves() {
    const QString old_marker = platform::config_dir() + QStringLiteral("/killswitch_enabled");
    const QString old_policy = platform::config_dir() + QStringLiteral("/killswitch_policy");
    QFile(old_marker).open(QIODevice::WriteOnly);
    QFile policy(old_policy);
    QVERIFY(policy.open(QIODevice::WriteOnly));
    policy.write("domain=allowinbound,allowoutbound\r\n");
    policy.close();
    ks_adopt_earlier_marker(platform::config_dir());
    QVERIFY(ks_on());
    QVERIFY(!QFile::exists(old_marker));
    QVERIFY(!QFile::exists(old_policy));
    QVERIFY(!QFile::exists(paths::ks_policy_file()));
    QVERIFY(ks_disable());
    QVERIFY(!ks_on());
}

// The elevated client takes its overrides from HKLM\SOFTWARE\Halvora VPN, which only
// administrators write; the same name in its environment (which any program of the user can set
// through HKCU\Environment) is never read.
void TestWindowsClient::settings_come_from_the_machine_not_the_environment() {
    qputenv("HALVORA_WEB_BASE", "https://127.0.0.1:9");
    QCOMPARE(web_base(), QString::fromLatin1(WEB_BASE_DEFAULT));
    QVERIFY(!platform::setting("HALVORA_WEB_BASE").has_value());
    {
        QSettings machine(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvora VPN"),
                          QSettings::Registry64Format);
        machine.setValue(QStringLiteral("HALVORA_WEB_BASE"),
                         QStringLiteral("https://127.0.0.1:8443"));
        machine.sync();
        QCOMPARE(machine.status(), QSettings::NoError);
    }
    QCOMPARE(web_base(), QStringLiteral("https://127.0.0.1:8443"));
    qunsetenv("HALVORA_WEB_BASE");
    QSettings(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE"), QSettings::Registry64Format)
        .remove(QStringLiteral("Halvora VPN"));
    QVERIFY(!platform::setting("HALVORA_WEB_BASE").has_value());
}

// The kill switch builds firewall rules from the remembered addresses: they are written into Data
// only once it was made ready (its access list set again and passed on, what we did not write
// deleted), never into a folder that was merely made.
void TestWindowsClient::service_addresses_only_into_a_prepared_data_folder() {
    const QString dir = QDir::toNativeSeparators(platform::protected_data_dir());
    QString why;
    QVERIFY2(platform::prepare_protected_dir({}, &why), qPrintable(why));
    QVERIFY(QFile(dir + QStringLiteral("\\planted.txt")).open(QIODevice::WriteOnly));
    const QString hosts = QDir::toNativeSeparators(_dir->filePath(QStringLiteral("hosts")));
    {
        QFile f(hosts);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("198.51.100.10 api.halvora.test\r\n");
    }
    {
        QSettings machine(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvora VPN"),
                          QSettings::Registry64Format);
        machine.setValue(QStringLiteral("HALVORA_WEB_BASE"),
                         QStringLiteral("https://api.halvora.test"));
        machine.setValue(QStringLiteral("HALVORA_RESOLVER_HOSTS"), hosts);
        machine.sync();
        QCOMPARE(machine.status(), QSettings::NoError);
    }
    QVERIFY(remember_service_addresses());
    QVERIFY(!QFile::exists(dir + QStringLiteral("\\planted.txt")));
    const std::optional<ServiceAddresses> remembered = remembered_service_addresses();
    QVERIFY(remembered.has_value());
    QCOMPARE(remembered->addresses, QStringList{QStringLiteral("198.51.100.10")});
    QSettings(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE"), QSettings::Registry64Format)
        .remove(QStringLiteral("Halvora VPN"));
    QVERIFY(platform::prepare_protected_dir({}, &why));
}

QTEST_GUILESS_MAIN(TestWindowsClient)
#include "test_windows_client.moc"
