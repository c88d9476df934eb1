// The simulated Windows tools themselves (sc, wireguard.exe, the tunnel services, their language
// and hangs): the parts of their behaviour other tests rely on. The firewall has its own test.
#include "support/sim_lan.h"
#include "support/sim_runs.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include "platform/platform.h"
#include "sim_windows/services.h"

#include <QDir>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace halvora;
using halvora::test::ADD_RULE;
using halvora::test::GOOD_CONF;
using halvora::test::netsh;
using halvora::test::SimDevice;
using halvora::test::SimLan;
using halvora::test::SimWindows;
using halvora::test::TestEnv;
using halvora::test::wireguard;

namespace {

// Another tunnel configuration beside GOOD_CONF.
const QByteArray OTHER_CONF = QByteArray(GOOD_CONF).replace("203.0.113.7", "203.0.113.8");

// ASCII TEXT in UTF-16, little- and big-endian.
QByteArray utf16le(const QByteArray& text) {
    QByteArray out;
    for (char c : text)
        out += QByteArray(1, c) + '\0';
    return out;
}
QByteArray utf16be(const QByteArray& text) {
    QByteArray out;
    for (char c : text)
        out += QByteArray(1, '\0') + c;
    return out;
}

// What wireguard.exe logged, without Go's log prefix ("2026/05/18 16:08:27 "); marked when the
// prefix is missing.
QString logged(const QByteArray& err) {
    static const QRegularExpression prefix(
        QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} "));
    const QString text = QString::fromUtf8(err);
    const auto match = prefix.match(text);
    return match.hasMatch() ? text.mid(match.capturedLength()) : "(no log prefix) " + text;
}

} // namespace

class TestSimWindows final : public QObject {
    Q_OBJECT

private slots:
    void refuses_without_state_dir() {
        TestEnv env;
        qunsetenv("HALVORA_SIM_DIR");
        const auto run = platform::run_tool("sc", {"query", "x"});
        QVERIFY(run.started);
        QCOMPARE(run.exit_code, 2);
        QVERIFY(QString::fromUtf8(run.err).contains("HALVORA_SIM_DIR is not set"));
    }

    void journal_keeps_exact_arguments() {
        TestEnv env;
        SimWindows sim(env);
        platform::run_tool("netsh", {"advfirewall", "show", "allprofiles"});
        platform::run_tool("wireguard.exe",
                           {"/installtunnelservice", "C:\\Users\\A B\\x \"y\".conf"});
        QCOMPARE(sim.journal(), QList<QStringList>({{"netsh", "advfirewall", "show", "allprofiles"},
                                                    {"wireguard.exe", "/installtunnelservice",
                                                     "C:\\Users\\A B\\x \"y\".conf"}}));
    }

    void sc_query_shapes() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(600000, 600000);
        auto run = platform::run_tool("sc", {"query", "WireGuardTunnel$HalvoraVPN"});
        QCOMPARE(run.exit_code, 1060 & 0xff);
        QCOMPARE(run.out, QByteArray("[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
                                     "The specified service does not exist as an installed "
                                     "service.\n\n"));
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "START_PENDING");
        run = platform::run_tool("sc", {"query", "WireGuardTunnel$HalvoraVPN"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out, QByteArray("\nSERVICE_NAME: WireGuardTunnel$HalvoraVPN \n"
                                     "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
                                     "        STATE              : 2  START_PENDING \n"
                                     "                                (NOT_STOPPABLE, "
                                     "NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
                                     "        WIN32_EXIT_CODE    : 0  (0x0)\n"
                                     "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
                                     "        CHECKPOINT         : 0x0\n"
                                     "        WAIT_HINT          : 0x0\n"));
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        run = platform::run_tool("sc", {"query", "WireGuardTunnel$HalvoraVPN"});
        QVERIFY(run.out.contains("        STATE              : 4  RUNNING \n"
                                 "                                (STOPPABLE, NOT_PAUSABLE, "
                                 "ACCEPTS_SHUTDOWN)\n"));
    }

    void sc_query_ignores_case_and_lists_active_services() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        sim.set_service_state("WireGuardTunnel$Old", "STOPPED");
        auto run = platform::run_tool("sc", {"query", "wireguardtunnel$halvoravpn"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.contains("SERVICE_NAME: WireGuardTunnel$HalvoraVPN \n"));
        // Without a name, like sc's default "state= active": the stopped one is not listed.
        run = platform::run_tool("sc", {"query"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.contains("SERVICE_NAME: WireGuardTunnel$HalvoraVPN \n"));
        QVERIFY(!run.out.contains("WireGuardTunnel$Old"));
    }

    void sc_refuses_what_is_not_simulated_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("query options") << QStringList{"query", "x", "type=", "service"};
        QTest::newRow("enumeration options") << QStringList{"query", "state=", "all"};
        QTest::newRow("stop with a reason")
            << QStringList{"stop", "WireGuardTunnel$HalvoraVPN", "4:1", "planned"};
        QTest::newRow("queryex") << QStringList{"queryex", "WireGuardTunnel$HalvoraVPN"};
    }

    void sc_refuses_what_is_not_simulated() {
        QFETCH(QStringList, args);
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        const auto run = platform::run_tool("sc", args);
        QCOMPARE(run.exit_code, 1);
        QVERIFY(run.err.contains("sc (simulated):"));
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), "RUNNING");
    }

    // sc stop sends Stop to a running service only; a service that is starting or stopping
    // cannot take it, a stopped one has nothing to stop.
    void sc_stop_data() {
        QTest::addColumn<QString>("state"); // empty: no such service
        QTest::addColumn<bool>("admin");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("after");
        const QByteArray stopping = "\nSERVICE_NAME: WireGuardTunnel$HalvoraVPN \n"
                                    "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
                                    "        STATE              : 3  STOP_PENDING \n"
                                    "                                (NOT_STOPPABLE, "
                                    "NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
                                    "        WIN32_EXIT_CODE    : 0  (0x0)\n"
                                    "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
                                    "        CHECKPOINT         : 0x0\n"
                                    "        WAIT_HINT          : 0x0\n";
        const QByteArray cannot = "[SC] ControlService FAILED 1061:\n\n"
                                  "The service cannot accept control messages at this time.\n\n";
        QTest::newRow("running") << "RUNNING" << true << 0 << stopping << "STOP_PENDING";
        QTest::newRow("starting") << "START_PENDING" << true << (1061 & 0xff) << cannot
                                  << "START_PENDING";
        QTest::newRow("stopping") << "STOP_PENDING" << true << (1061 & 0xff) << cannot
                                  << "STOP_PENDING";
        QTest::newRow("stopped") << "STOPPED" << true << (1062 & 0xff)
                                 << QByteArray("[SC] ControlService FAILED 1062:\n\n"
                                               "The service has not been started.\n\n")
                                 << "STOPPED";
        QTest::newRow("no such service")
            << "" << true << (1060 & 0xff)
            << QByteArray("[SC] OpenService FAILED 1060:\n\n"
                          "The specified service does not exist as an installed service.\n\n")
            << "";
        QTest::newRow("without administrator rights")
            << "RUNNING" << false << 5
            << QByteArray("[SC] OpenService FAILED 5:\n\nAccess is denied.\n\n") << "RUNNING";
    }

    void sc_stop() {
        QFETCH(QString, state);
        QFETCH(bool, admin);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, out);
        QFETCH(QString, after);
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(600000, 600000);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", state);
        sim.set_no_admin(!admin);
        const auto run = platform::run_tool("sc", {"stop", "wireguardtunnel$halvoravpn"});
        QCOMPARE(run.exit_code, exit_code);
        QCOMPARE(run.out, out);
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), after);
    }

    // sc and netsh word their output in the system's language; the numbers, the constants'
    // names and netsh's policy keywords stay as they are.
    void speaks_the_system_language_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("running");
        QTest::addColumn<QByteArray>("missing");
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<QByteArray>("deleted");
        const QByteArray dashes =
            "----------------------------------------------------------------------\n";
        QTest::newRow("English")
            << "en"
            << QByteArray("\nSERVICE_NAME: WireGuardTunnel$HalvoraVPN \n"
                          "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
                          "        STATE              : 4  RUNNING \n"
                          "                                (STOPPABLE, NOT_PAUSABLE, "
                          "ACCEPTS_SHUTDOWN)\n"
                          "        WIN32_EXIT_CODE    : 0  (0x0)\n"
                          "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
                          "        CHECKPOINT         : 0x0\n"
                          "        WAIT_HINT          : 0x0\n")
            << QByteArray("[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
                          "The specified service does not exist as an installed service.\n\n")
            << "\nDomain Profile Settings: \n" + dashes +
                   "State                                 ON\n"
                   "\nPrivate Profile Settings: \n" +
                   dashes +
                   "State                                 OFF\n"
                   "\nPublic Profile Settings: \n" +
                   dashes +
                   "State                                 ON\n"
                   "Ok.\n\n"
            << "\nDomain Profile Settings: \n" + dashes +
                   "Firewall Policy                       BlockInbound,AllowOutbound\n"
                   "\nPrivate Profile Settings: \n" +
                   dashes +
                   "Firewall Policy                       BlockInbound,AllowOutbound\n"
                   "\nPublic Profile Settings: \n" +
                   dashes +
                   "Firewall Policy                       BlockInboundAlways,BlockOutbound\n"
                   "Ok.\n\n"
            << QByteArray("\nDeleted 1 rule(s).\nOk.\n\n");
        QTest::newRow("German")
            << "de"
            << QByteArray("\nSERVICE_NAME: WireGuardTunnel$HalvoraVPN \n"
                          "        TYP                : 10  WIN32_OWN_PROCESS  \n"
                          "        STATUS             : 4  RUNNING \n"
                          "                                (STOPPABLE, NOT_PAUSABLE, "
                          "ACCEPTS_SHUTDOWN)\n"
                          "        WIN32_EXITCODE     : 0  (0x0)\n"
                          "        SERVICE_EXITCODE   : 0  (0x0)\n"
                          "        CHECKPOINT         : 0x0\n"
                          "        WAIT_HINT          : 0x0\n")
            << QByteArray("[SC] EnumQueryServicesStatus:OpenService FEHLER 1060:\n\n"
                          "Der angegebene Dienst ist kein installierter Dienst.\n\n")
            << "\nDomänenprofil - Einstellungen: \n" + dashes +
                   "Status                                EIN\n"
                   "\nPrivates Profil - Einstellungen: \n" +
                   dashes +
                   "Status                                AUS\n"
                   "\nÖffentliches Profil - Einstellungen: \n" +
                   dashes +
                   "Status                                EIN\n"
                   "OK.\n\n"
            << "\nDomänenprofil - Einstellungen: \n" + dashes +
                   "Firewallrichtlinie                    BlockInbound,AllowOutbound\n"
                   "\nPrivates Profil - Einstellungen: \n" +
                   dashes +
                   "Firewallrichtlinie                    BlockInbound,AllowOutbound\n"
                   "\nÖffentliches Profil - Einstellungen: \n" +
                   dashes +
                   "Firewallrichtlinie                    BlockInboundAlways,BlockOutbound\n"
                   "OK.\n\n"
            << QByteArray("\n1 Regel(n) gelöscht.\nOK.\n\n");
        QTest::newRow("French")
            << "fr"
            << QByteArray("\nNOM_SERVICE : WireGuardTunnel$HalvoraVPN \n"
                          "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
                          "        ÉTAT               : 4  RUNNING \n"
                          "                                (STOPPABLE, NOT_PAUSABLE, "
                          "ACCEPTS_SHUTDOWN)\n"
                          "        CODE_SORTIE_WIN32  : 0  (0x0)\n"
                          "        CODE_SORTIE_SERVICE: 0  (0x0)\n"
                          "        POINT_DE_CONTRÔLE  : 0x0\n"
                          "        INDICATION_ATTENTE : 0x0\n")
            << QByteArray("[SC] EnumQueryServicesStatus:OpenService ÉCHEC 1060 :\n\n"
                          "Le service spécifié n’existe pas en tant que service installé.\n\n")
            << "\nParamètres Profil de domaine : \n" + dashes +
                   "État                                  ACTIF\n"
                   "\nParamètres Profil privé : \n" +
                   dashes +
                   "État                                  INACTIF\n"
                   "\nParamètres Profil public : \n" +
                   dashes +
                   "État                                  ACTIF\n"
                   "Ok.\n\n"
            << "\nParamètres Profil de domaine : \n" + dashes +
                   "Stratégie de pare-feu                 BlockInbound,AllowOutbound\n"
                   "\nParamètres Profil privé : \n" +
                   dashes +
                   "Stratégie de pare-feu                 BlockInbound,AllowOutbound\n"
                   "\nParamètres Profil public : \n" +
                   dashes +
                   "Stratégie de pare-feu                 BlockInboundAlways,BlockOutbound\n"
                   "Ok.\n\n"
            << QByteArray("\n1 règle(s) supprimée(s).\nOk.\n\n");
    }

    void speaks_the_system_language() {
        QFETCH(QString, language);
        TestEnv env;
        SimWindows sim(env);
        sim.set_language(language);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        sim.set_profile_state("private", false);
        sim.set_profile_policy("public", "blockinboundalways,blockoutbound");

        auto run = platform::run_tool("sc", {"query", "WireGuardTunnel$HalvoraVPN"});
        QCOMPARE(run.exit_code, 0);
        QTEST(run.out, "running");
        run = platform::run_tool("sc", {"query", "WireGuardTunnel$Other"});
        QCOMPARE(run.exit_code, 1060 & 0xff);
        QTEST(run.out, "missing");
        run = platform::run_tool("netsh", {"advfirewall", "show", "allprofiles", "state"});
        QCOMPARE(run.exit_code, 0);
        QTEST(run.out, "state");
        run = platform::run_tool("netsh", {"advfirewall", "show", "allprofiles", "firewallpolicy"});
        QCOMPARE(run.exit_code, 0);
        QTEST(run.out, "policy");
        QCOMPARE(netsh(ADD_RULE + QStringList{"name=R", "dir=out", "action=block"}), 0);
        run = platform::run_tool("netsh", {"advfirewall", "firewall", "delete", "rule", "name=R"});
        QCOMPARE(run.exit_code, 0);
        QTEST(run.out, "deleted");
    }

    // A run named in the hang file (or, for ping and arp, in the LAN's fixture) is journalled
    // and then never answers until it is killed, while other runs of the same tool still do.
    void a_hung_run_never_answers_data() {
        QTest::addColumn<QStringList>("hung");    // program and arguments
        QTest::addColumn<QStringList>("answers"); // program and arguments
        QTest::addColumn<int>("exit_code");       // of the run that answers
        QTest::newRow("sc") << QStringList{"sc", "stop", "WireGuardTunnel$HalvoraVPN"}
                            << QStringList{"sc", "query", "WireGuardTunnel$HalvoraVPN"} << 0;
        QTest::newRow("netsh")
            << QStringList{"netsh",       "advfirewall",    "set",
                           "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"}
            << QStringList{"netsh", "advfirewall", "show", "allprofiles"} << 0;
        QTest::newRow("wireguard.exe")
            << QStringList{"wireguard.exe", "/installtunnelservice", "C:\\t\\HalvoraVPN.conf"}
            << QStringList{"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"} << 0;
        QTest::newRow("schtasks") << QStringList{"schtasks", "/delete", "/tn", "T", "/f"}
                                  << QStringList{"schtasks", "/?"} << 0;
        QTest::newRow("ping") << QStringList{"ping", "-n", "1", "-w", "1000", "127.0.0.5"}
                              << QStringList{"ping", "-n", "1", "-w", "1000", "127.0.0.6"} << 0;
        QTest::newRow("arp") << QStringList{"arp", "-a"}
                             << QStringList{"ping", "-n", "1", "-w", "1000", "127.0.0.6"} << 0;
    }

    void a_hung_run_never_answers() {
        QFETCH(QStringList, hung);
        QFETCH(QStringList, answers);
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        sim.hang_on({"sc", "stop"});
        sim.hang_on({"netsh", "advfirewall", "set"});
        sim.hang_on({"wireguard.exe", "/installtunnelservice"});
        sim.hang_on({"schtasks", "/delete"});
        SimLan lan(env.root());
        lan.add(SimDevice{.ip = "127.0.0.5", .mac = "aa:bb:cc:dd:ee:05", .ping_hangs = true});
        lan.add(SimDevice{.ip = "127.0.0.6", .mac = "aa:bb:cc:dd:ee:06"});
        lan.set_arp_hangs(true);
        QVERIFY(lan.write());
        REQUIRE_SIM_LAN();

        platform::ToolProcess stuck(hung.first(), hung.mid(1));
        const auto other = platform::run_tool(answers.first(), answers.mid(1), 30000);
        QVERIFY(!other.timed_out);
        QTEST(other.exit_code, "exit_code");
        const auto run = stuck.finish(500);
        QVERIFY(run.started);
        QVERIFY(run.timed_out);
        QCOMPARE(run.out, QByteArray());
        if (hung.first() == "ping" || hung.first() == "arp")
            QVERIFY(lan.journal().contains(hung.join(' ')));
        else
            QVERIFY(sim.journal().contains(hung));
    }

    // /installtunnelservice takes the path of a file whose name is a valid tunnel name followed
    // by .conf (or .conf.dpapi); the service is named after it and is starting when the run ends.
    void wireguard_install_path_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message"); // what wireguard.exe logs; empty: installed
        QTest::addColumn<QString>("service");

        const QString bad_suffix = "Error: Path must end in either .conf.dpapi or .conf\n";
        const QString bad_name = "Error: Tunnel name is not valid\n";
        QTest::newRow("the client's") << "HalvoraVPN.conf"
                                      << ""
                                      << "WireGuardTunnel$HalvoraVPN";
        QTest::newRow("encrypted form") << "dpapi.conf.dpapi"
                                        << ""
                                        << "WireGuardTunnel$dpapi";
        QTest::newRow("every allowed character") << "a_b=c+d.e-9.conf"
                                                 << ""
                                                 << "WireGuardTunnel$a_b=c+d.e-9";
        QTest::newRow("32 characters") << "abcdefghijabcdefghijabcdefghij12.conf"
                                       << ""
                                       << "WireGuardTunnel$abcdefghijabcdefghijabcdefghij12";
        QTest::newRow("suffix in capitals") << "HalvoraVPN.CONF" << bad_suffix << "";
        QTest::newRow("nothing before the suffix") << ".conf" << bad_suffix << "";
        QTest::newRow("other suffix") << "HalvoraVPN.txt" << bad_suffix << "";
        QTest::newRow("blank in the name") << "my tunnel.conf" << bad_name << "";
        QTest::newRow("33 characters")
            << "abcdefghijabcdefghijabcdefghij123.conf" << bad_name << "";
        QTest::newRow("name begins with a dot") << ".hidden.conf" << bad_name << "";
        QTest::newRow("name ends with a dot") << "tunnel..conf" << bad_name << "";
        QTest::newRow("device name CON") << "CON.conf" << bad_name << "";
        QTest::newRow("device name com1") << "com1.conf" << bad_name << "";
        QTest::newRow("device name before a dot") << "nul.vpn.conf" << bad_name << "";
    }

    void wireguard_install_path() {
        QFETCH(QString, file);
        QFETCH(QString, message);
        QFETCH(QString, service);
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(600000, 600000);
        QVERIFY(test::write_file(env.path(file), GOOD_CONF));
        const auto run =
            platform::run_tool("wireguard.exe", {"/installtunnelservice", env.path(file)});
        QCOMPARE(run.exit_code, message.isEmpty() ? 0 : 1);
        const auto listed = platform::run_tool("sc", {"query"}).out;
        if (service.isEmpty()) {
            QCOMPARE(logged(run.err), message);
            QVERIFY(!listed.contains("SERVICE_NAME"));
        } else {
            QCOMPARE(run.err, QByteArray());
            QCOMPARE(sim.service_state(service), "START_PENDING");
            QCOMPARE(sim.service_config_path(service), env.path(file));
            QCOMPARE(sim.service_conf(service), GOOD_CONF);
        }
    }

    // A tunnel service of that name that is not stopped refuses the install; a stopped one is
    // deleted and made anew.
    void wireguard_install_over_existing_service_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QString>("after");
        QTest::newRow("running") << "RUNNING" << 1 << GOOD_CONF << "RUNNING";
        QTest::newRow("starting") << "START_PENDING" << 1 << GOOD_CONF << "START_PENDING";
        QTest::newRow("stopping") << "STOP_PENDING" << 1 << GOOD_CONF << "STOP_PENDING";
        QTest::newRow("stopped") << "STOPPED" << 0 << OTHER_CONF << "START_PENDING";
    }

    void wireguard_install_over_existing_service() {
        QFETCH(QString, state);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, conf);
        QFETCH(QString, after);
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(600000, 600000);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), GOOD_CONF));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", state);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), OTHER_CONF));
        const auto run = platform::run_tool("wireguard.exe",
                                            {"/installtunnelservice", env.path("HalvoraVPN.conf")});
        QCOMPARE(run.exit_code, exit_code);
        if (exit_code != 0)
            QCOMPARE(logged(run.err), "Error: Tunnel already installed and running\n");
        QCOMPARE(sim.service_conf("WireGuardTunnel$HalvoraVPN"), conf);
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), after);
        QVERIFY(!sim.service_marked_for_delete("WireGuardTunnel$HalvoraVPN"));
    }

    // The tunnel service reads its configuration, resolves the endpoints and only then runs; a
    // failure on the way stops it with the codes sc query shows.
    void tunnel_service_start_data() {
        QTest::addColumn<QString>("file");    // under the test's directory
        QTest::addColumn<QByteArray>("conf"); // not written when null
        QTest::addColumn<QString>("forced");  // "win32 service" for start_failure, or empty
        QTest::addColumn<QString>("state");
        QTest::addColumn<quint32>("win32");
        QTest::addColumn<quint32>("service");

        const QByteArray key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
        const QByteArray peer =
            "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n";
        const QByteArray iface = "[Interface]\nPrivateKey = " + key + "\n";
        const QString f = "HalvoraVPN.conf";
        QTest::newRow("the client's configuration") << f << GOOD_CONF << ""
                                                    << "RUNNING" << 0u << 0u;
        QTest::newRow("keys and sections in any case, comments, CR LF")
            << f
            << "# made by hand\r\n[INTERFACE]\r\nprivatekey = " + key +
                   " # secret\r\n\r\n[peer]\r\nPUBLICKEY = "
                   "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\r\nEndpoint = "
                   "vpn.halvora.test:51820\r\n"
            << ""
            << "RUNNING" << 0u << 0u;
        QTest::newRow("IPv6 endpoint") << f << iface + peer + "Endpoint = [2001:db8::7]:51820\n"
                                       << ""
                                       << "RUNNING" << 0u << 0u;
        QTest::newRow("no peer at all") << f << iface << ""
                                        << "RUNNING" << 0u << 0u;
        // Read as WireGuard reads it: lines end at LF alone, Go's white space is trimmed, and
        // a file that does not read as it is reads again as UTF-16.
        QTest::newRow("a CR alone starts no line: the key after it is in a comment")
            << f << iface + "# note\rBogus = 1\n" + peer << ""
            << "RUNNING" << 0u << 0u;
        QTest::newRow("U+001C is no white space") << f << iface + "Address = 10.0.0.2/32\x1c\n"
                                                  << ""
                                                  << "STOPPED" << 1066u << 2u;
        QTest::newRow("vertical tab and NBSP are white space")
            << f << iface + "Address = 10.0.0.2/32\v\xc2\xa0\n"
            << ""
            << "RUNNING" << 0u << 0u;
        QTest::newRow("a Kelvin sign for the k of a key") << f
                                                          << iface + peer +
                                                                 "Persistent\xe2\x84\xaa"
                                                                 "eepalive = 25\n"
                                                          << ""
                                                          << "RUNNING" << 0u << 0u;
        QTest::newRow("scripts and Table = off")
            << f << iface + "PostUp = cmd /c echo\nTable = off\n" + peer << ""
            << "RUNNING" << 0u << 0u;
        QTest::newRow("NULs between the letters: UTF-16LE") << f << utf16le(iface + peer) << ""
                                                            << "RUNNING" << 0u << 0u;
        QTest::newRow("UTF-16 with its byte order mark")
            << f << "\xff\xfe" + utf16le(iface + peer) << ""
            << "RUNNING" << 0u << 0u;
        QTest::newRow("UTF-16BE") << f << utf16be(iface + peer) << ""
                                  << "RUNNING" << 0u << 0u;
        QTest::newRow("unknown key") << f << iface + "Bogus = 1\n"
                                     << ""
                                     << "STOPPED" << 1066u << 2u;
        QTest::newRow("no private key")
            << f << QByteArray("[Interface]\nAddress = 10.0.0.2/32\n") << ""
            << "STOPPED" << 1066u << 2u;
        QTest::newRow("key of 31 bytes")
            << f
            << QByteArray(
                   "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBg==\n")
            << ""
            << "STOPPED" << 1066u << 2u;
        QTest::newRow("line outside a section") << f << "PrivateKey = " + key + "\n"
                                                << ""
                                                << "STOPPED" << 1066u << 2u;
        QTest::newRow("peer without public key")
            << f << iface + "[Peer]\nEndpoint = 203.0.113.7:51820\n"
            << ""
            << "STOPPED" << 1066u << 2u;
        QTest::newRow("endpoint without port") << f << iface + peer + "Endpoint = 203.0.113.7\n"
                                               << ""
                                               << "STOPPED" << 1066u << 2u;
        QTest::newRow("port out of range") << f << iface + peer + "Endpoint = 203.0.113.7:65536\n"
                                           << ""
                                           << "STOPPED" << 1066u << 2u;
        QTest::newRow("bad address") << f << iface + "Address = 10.0.0.300/32\n"
                                     << ""
                                     << "STOPPED" << 1066u << 2u;
        QTest::newRow("empty file") << f << QByteArray("") << ""
                                    << "STOPPED" << 1066u << 2u;
        QTest::newRow("missing file") << f << QByteArray() << ""
                                      << "STOPPED" << 2u << 0u;
        QTest::newRow("missing folder") << "gone/HalvoraVPN.conf" << QByteArray() << ""
                                        << "STOPPED" << 3u << 0u;
        // The lookup's own error: a Win32 error, which the service passes on as it is.
        QTest::newRow("endpoint name unknown")
            << f << iface + peer + "Endpoint = nowhere.halvora.test:51820\n"
            << ""
            << "STOPPED" << 11001u << 0u;
        QTest::newRow("adapter failure (forced)") << f << GOOD_CONF << "1066 3"
                                                  << "STOPPED" << 1066u << 3u;
        QTest::newRow("Win32 failure (forced)") << f << GOOD_CONF << "5"
                                                << "STOPPED" << 5u << 0u;
    }

    void tunnel_service_start() {
        QFETCH(QString, file);
        QFETCH(QByteArray, conf);
        QFETCH(QString, forced);
        QFETCH(QString, state);
        QFETCH(quint32, win32);
        QFETCH(quint32, service);
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(600000, 600000);
        sim.add_host("VPN.halvora.test", "198.51.100.4");
        if (!conf.isNull())
            QVERIFY(test::write_file(env.path(file), conf));
        if (!forced.isEmpty())
            sim.set_start_failure(forced.section(' ', 0, 0).toUInt(),
                                  forced.section(' ', 1, 1).toUInt());
        QCOMPARE(wireguard({"/installtunnelservice", env.path(file)}), 0);
        const QString name = "WireGuardTunnel$HalvoraVPN";
        QCOMPARE(sim.service_state(name), "START_PENDING");
        QCOMPARE(sim.service_exit_codes(name), (QPair<quint32, quint32>(0, 0)));
        sim.set_timing(0, 600000); // the start completes
        QCOMPARE(sim.service_state(name), state);
        QCOMPARE(sim.service_exit_codes(name), (QPair<quint32, quint32>(win32, service)));
        const auto run = platform::run_tool("sc", {"query", name});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.contains(QStringLiteral("        STATE              : %1  %2 \n")
                                     .arg(state == "RUNNING" ? 4 : 1)
                                     .arg(state)
                                     .toUtf8()));
        QVERIFY(run.out.contains(QStringLiteral("        WIN32_EXIT_CODE    : %1  (0x%2)\n"
                                                "        SERVICE_EXIT_CODE  : %3  (0x%4)\n")
                                     .arg(win32)
                                     .arg(win32, 0, 16)
                                     .arg(service)
                                     .arg(service, 0, 16)
                                     .toUtf8()));
    }

    // A tunnel service that comes up runs its PreUp and PostUp commands where
    // DangerousScriptExecution allows them, also from a file that only reads as UTF-16.
    void scripts_run_where_allowed_data() {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QList<QStringList>>("run");
        const QByteArray conf = QByteArray(GOOD_CONF).replace(
            "DNS =", "PreUp = cmd /c echo up\nPostUp = cmd /c net user x /add # y\nDNS =");
        const QList<QStringList> both = {
            {"WireGuardTunnel$HalvoraVPN", "PreUp", "cmd /c echo up"},
            {"WireGuardTunnel$HalvoraVPN", "PostUp", "cmd /c net user x /add # y"}};
        QTest::newRow("allowed") << true << conf << both;
        QTest::newRow("allowed, UTF-16LE") << true << utf16le(conf) << both;
        QTest::newRow("not allowed") << false << conf << QList<QStringList>();
        QTest::newRow("allowed, but the service does not come up") << true << conf + "Bogus = 1\n"
                                                                   << QList<QStringList>();
    }

    void scripts_run_where_allowed() {
        QFETCH(bool, allowed);
        QFETCH(QByteArray, conf);
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(0, 0);
        sim.set_dangerous_script_execution(allowed);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), conf));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        QTEST(sim.scripts_run(), "run");
    }

    void sc_query_shows_exit_codes_as_windows_does() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(0, 0);
        sim.set_start_failure(1066, 2);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), GOOD_CONF));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        const auto run = platform::run_tool("sc", {"query", "WireGuardTunnel$HalvoraVPN"});
        QVERIFY(run.out.contains("        STATE              : 1  STOPPED \n"
                                 "                                (NOT_STOPPABLE, NOT_PAUSABLE, "
                                 "IGNORES_SHUTDOWN)\n"
                                 "        WIN32_EXIT_CODE    : 1066  (0x42a)\n"
                                 "        SERVICE_EXIT_CODE  : 2  (0x2)\n"));
    }

    // Uninstall asks the service to stop and returns; until it has stopped, the tunnel cannot be
    // installed again. Once it is gone, it can.
    void uninstall_stops_and_then_deletes() {
        TestEnv env;
        SimWindows sim(env);
        const QString name = "WireGuardTunnel$HalvoraVPN";
        const halvora::sim::Timing windows;
        QVERIFY(windows.start_pending_ms > 0 && windows.stop_pending_ms > 0);
        sim.set_timing(200, 600000);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), GOOD_CONF));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(sim.service_state(name), "RUNNING", 20000);

        auto run = platform::run_tool("wireguard.exe", {"/uninstalltunnelservice", "HalvoraVPN"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(sim.service_state(name), "STOP_PENDING");
        QVERIFY(sim.service_marked_for_delete(name));
        // A second uninstall finds it still there, and is content.
        QCOMPARE(wireguard({"/uninstalltunnelservice", "HalvoraVPN"}), 0);
        run = platform::run_tool("wireguard.exe",
                                 {"/installtunnelservice", env.path("HalvoraVPN.conf")});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(logged(run.err), "Error: Tunnel already installed and running\n");
        QCOMPARE(sim.service_state(name), "STOP_PENDING");

        sim.set_timing(200, 200);
        QTRY_COMPARE_WITH_TIMEOUT(sim.service_state(name), QString(), 20000);
        run = platform::run_tool("sc", {"query", name});
        QVERIFY(run.out.contains("FAILED 1060"));
        run = platform::run_tool("wireguard.exe", {"/uninstalltunnelservice", "HalvoraVPN"});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(logged(run.err),
                 "Error: The specified service does not exist as an installed service.\n");
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        QVERIFY(!sim.service_state(name).isEmpty());
        QVERIFY(!sim.service_marked_for_delete(name));
        QTRY_COMPARE_WITH_TIMEOUT(sim.service_state(name), "RUNNING", 20000);
    }

    // A service still starting ignores the stop: it comes up, marked for deletion, and goes
    // only once someone stops it.
    void uninstall_while_starting() {
        TestEnv env;
        SimWindows sim(env);
        const QString name = "WireGuardTunnel$HalvoraVPN";
        sim.set_timing(600000, 600000);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), GOOD_CONF));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        QCOMPARE(wireguard({"/uninstalltunnelservice", "HalvoraVPN"}), 0);
        QCOMPARE(sim.service_state(name), "START_PENDING");
        QVERIFY(sim.service_marked_for_delete(name));
        auto run = platform::run_tool("sc", {"stop", name});
        QCOMPARE(run.exit_code, 1061 & 0xff);
        QVERIFY(run.out.startsWith("[SC] ControlService FAILED 1061:"));

        sim.set_timing(0, 600000); // the start completes
        QCOMPARE(sim.service_state(name), "RUNNING");
        QVERIFY(sim.service_marked_for_delete(name));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 1);
        run = platform::run_tool("sc", {"stop", name});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.contains("STATE              : 3  STOP_PENDING"));
        QCOMPARE(sim.service_state(name), "STOP_PENDING");
        sim.set_timing(0, 200);
        QTRY_COMPARE_WITH_TIMEOUT(sim.service_state(name), QString(), 20000);
    }

    // A start that fails ends the service; marked for deletion, it is then gone.
    void failed_start_of_a_deleted_service() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(600000, 600000);
        QCOMPARE(wireguard({"/installtunnelservice", env.path("missing.conf")}), 0);
        QCOMPARE(wireguard({"/uninstalltunnelservice", "missing"}), 0);
        QCOMPARE(sim.service_state("WireGuardTunnel$missing"), "START_PENDING");
        sim.set_timing(0, 600000);
        QCOMPARE(sim.service_state("WireGuardTunnel$missing"), QString());
    }

    // Replacing a stopped service waits, polling, until the old one is gone: while anything
    // holds a handle to it, the name cannot be used again.
    void install_waits_while_the_old_service_has_handles() {
        TestEnv env;
        SimWindows sim(env);
        const QString name = "WireGuardTunnel$HalvoraVPN";
        sim.set_timing(0, 0, 0, 0, 600000);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), GOOD_CONF));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        QCOMPARE(platform::run_tool("sc", {"stop", name}).exit_code, 0);
        QCOMPARE(sim.service_state(name), "STOPPED");

        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), OTHER_CONF));
        QProcess install;
        install.setProcessEnvironment(env.process_environment());
        install.start(QDir(test::tools_bin_dir()).filePath("wireguard.exe"),
                      {"/installtunnelservice", env.path("HalvoraVPN.conf")});
        QVERIFY(install.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sim.service_marked_for_delete(name), 20000);
        QCOMPARE(sim.service_state(name), "STOPPED");
        QCOMPARE(install.state(), QProcess::Running);
        QCOMPARE(sim.service_conf(name), GOOD_CONF);

        sim.set_timing(0, 0, 0, 0, 0); // the last handle is closed
        QVERIFY(install.waitForFinished(20000));
        QCOMPARE(install.exitCode(), 0);
        QCOMPARE(sim.service_state(name), "RUNNING");
        QVERIFY(!sim.service_marked_for_delete(name));
        QCOMPARE(sim.service_conf(name), OTHER_CONF);
    }

    // A slow install has made and started the service before its run ends.
    void slow_install_has_started_the_service_before_it_returns() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(600000, 600000, 600000);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), GOOD_CONF));
        QProcess install;
        install.setProcessEnvironment(env.process_environment());
        install.start(QDir(test::tools_bin_dir()).filePath("wireguard.exe"),
                      {"/installtunnelservice", env.path("HalvoraVPN.conf")});
        QVERIFY(install.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(sim.service_state("WireGuardTunnel$HalvoraVPN"), "START_PENDING",
                                  20000);
        QCOMPARE(install.state(), QProcess::Running);
        install.kill();
        QVERIFY(install.waitForFinished(20000));
    }

    // At boot every automatic service starts again; one marked for deletion is gone.
    void reboot_starts_tunnels_again() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(0, 0);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), GOOD_CONF));
        QVERIFY(test::write_file(env.path("Old.conf"), GOOD_CONF));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        QCOMPARE(wireguard({"/installtunnelservice", env.path("Old.conf")}), 0);
        sim.set_timing(600000, 600000);
        QCOMPARE(wireguard({"/uninstalltunnelservice", "Old"}), 0);
        QCOMPARE(sim.service_state("WireGuardTunnel$Old"), "STOP_PENDING");
        sim.reboot();
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), "START_PENDING");
        QCOMPARE(sim.service_state("WireGuardTunnel$Old"), QString());
        sim.set_timing(0, 0);
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), "RUNNING");
    }

    void wireguard_uninstall_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message"); // what wireguard.exe logs; empty: uninstalled
        const QString none = "Error: The specified service does not exist as an installed "
                             "service.\n";
        QTest::newRow("the tunnel") << "HalvoraVPN"
                                    << "";
        QTest::newRow("its name in other case") << "halvoravpn"
                                                << "";
        QTest::newRow("no such tunnel") << "Other" << none;
        QTest::newRow("invalid name") << "Halvora VPN"
                                      << "Error: Tunnel name is not valid\n";
        QTest::newRow("device name") << "NUL"
                                     << "Error: Tunnel name is not valid\n";
    }

    void wireguard_uninstall() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(600000, 600000);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        const auto run = platform::run_tool("wireguard.exe", {"/uninstalltunnelservice", name});
        QCOMPARE(run.exit_code, message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(logged(run.err), message);
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"),
                 message.isEmpty() ? QStringLiteral("STOP_PENDING") : QStringLiteral("RUNNING"));
        QCOMPARE(sim.service_marked_for_delete("WireGuardTunnel$HalvoraVPN"), message.isEmpty());
    }

    void wireguard_refuses_other_command_lines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("no path") << QStringList{"/installtunnelservice"};
        QTest::newRow("two paths") << QStringList{"/installtunnelservice", "/a.conf", "/b.conf"};
        QTest::newRow("flag in capitals") << QStringList{"/INSTALLTUNNELSERVICE", "/a.conf"};
        QTest::newRow("manager service: not simulated") << QStringList{"/installmanagerservice"};
    }

    void wireguard_refuses_other_command_lines() {
        QFETCH(QStringList, args);
        TestEnv env;
        SimWindows sim(env);
        const auto run = platform::run_tool("wireguard.exe", args);
        QCOMPARE(run.exit_code, 1);
        QVERIFY(logged(run.err).startsWith("Command Line Options:\nUsage: "));
        QVERIFY(run.err.contains("\n    /installtunnelservice CONFIG_PATH\n"));
        QVERIFY(!platform::run_tool("sc", {"query"}).out.contains("SERVICE_NAME"));
    }

    void wireguard_without_administrator_rights() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_no_admin(true);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), GOOD_CONF));
        const auto run = platform::run_tool("wireguard.exe",
                                            {"/installtunnelservice", env.path("HalvoraVPN.conf")});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(logged(run.err), "Error: Access is denied.\n");
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), QString());
    }
};

QTEST_GUILESS_MAIN(TestSimWindows)
#include "test_sim_windows.moc"
