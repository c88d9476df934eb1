// The simulated Windows tools themselves: the parts of their behaviour other tests rely on.
#include "support/sim_lan.h"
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
using halvora::sim::Packet;
using halvora::test::SimDevice;
using halvora::test::SimLan;
using halvora::test::SimWindows;
using halvora::test::TestEnv;

namespace {

using Runs = QList<QStringList>;

const QStringList ADD_RULE = {"advfirewall", "firewall", "add", "rule"};

int netsh(const QStringList& args) {
    return platform::run_tool("netsh", args).exit_code;
}

int wireguard(const QStringList& args) {
    return platform::run_tool("wireguard.exe", args).exit_code;
}

// A tunnel's configuration as the client writes it, and another one.
const QByteArray GOOD_CONF = "[Interface]\n"
                             "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                             "Address = 10.66.0.2/32\n"
                             "DNS = 10.66.0.1\n"
                             "\n"
                             "[Peer]\n"
                             "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                             "AllowedIPs = 0.0.0.0/0, ::/0\n"
                             "Endpoint = 203.0.113.7:51820\n"
                             "PersistentKeepalive = 25\n";
const QByteArray OTHER_CONF = QByteArray(GOOD_CONF).replace("203.0.113.7", "203.0.113.8");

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

    // "advfirewall firewall add rule": every documented parameter, its values and which
    // combinations go together; anything else fails and adds nothing.
    void netsh_add_rule_grammar_data() {
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<int>("exit_code");

        QTest::newRow("the three required")
            << QStringList{"name=R", "dir=out", "action=allow"} << 0;
        QTest::newRow("every parameter")
            << QStringList{"name=R",
                           "dir=in",
                           "action=block",
                           "program=/opt/x/x.exe",
                           "service=any",
                           "description=a b",
                           "enable=no",
                           "profile=domain,private",
                           "localip=10.0.0.1,10.0.0.0/8,10.1.0.0/"
                           "255.255.0.0,10.2.0.1-10.2.0.9,fd00::/8",
                           "remoteip=localsubnet,dns,dhcp,wins,defaultgateway,2001:db8::1",
                           "localport=80,8000-8080",
                           "remoteport=any",
                           "protocol=tcp",
                           "interfacetype=wireless",
                           "edge=deferapp",
                           "security=notrequired"}
            << 0;
        QTest::newRow("names and keywords in any case")
            << QStringList{"NAME=R", "Dir=OUT", "action=Allow", "protocol=UDP", "remoteport=53"}
            << 0;
        QTest::newRow("program in environment-variable form")
            << QStringList{"name=R", "dir=out", "action=allow",
                           "program=%ProgramFiles%\\WireGuard\\wireguard.exe"}
            << 0;
        QTest::newRow("protocol by number, with ports")
            << QStringList{"name=R", "dir=out", "action=allow", "protocol=17", "remoteport=53"}
            << 0;
        QTest::newRow("ICMP type and code")
            << QStringList{"name=R", "dir=out", "action=allow", "protocol=icmpv4:8,any"} << 0;
        QTest::newRow("IPv4-mapped IPv6 and a full IPv6 address")
            << QStringList{"name=R", "dir=out", "action=allow",
                           "remoteip=::ffff:192.0.2.1,2001:0db8:0000:0000:0000:0000:0000:0001"}
            << 0;
        QTest::newRow("RPC port on an inbound TCP rule")
            << QStringList{"name=R", "dir=in", "action=allow", "protocol=tcp", "localport=RPC"}
            << 0;
        QTest::newRow("bypass with a remote computer group")
            << QStringList{"name=R", "dir=in", "action=bypass", "security=authenticate",
                           "rmtcomputergrp=D:(A;;CC;;;S-1-5-11)"}
            << 0;

        QTest::newRow("interface type tunnel")
            << QStringList{"name=R", "dir=out", "action=allow", "interfacetype=tunnel"} << 1;
        QTest::newRow("no action") << QStringList{"name=R", "dir=out"} << 1;
        QTest::newRow("no name") << QStringList{"dir=out", "action=allow"} << 1;
        QTest::newRow("dir both") << QStringList{"name=R", "dir=both", "action=allow"} << 1;
        QTest::newRow("action permit") << QStringList{"name=R", "dir=out", "action=permit"} << 1;
        QTest::newRow("enable maybe")
            << QStringList{"name=R", "dir=out", "action=allow", "enable=maybe"} << 1;
        QTest::newRow("unknown parameter")
            << QStringList{"name=R", "dir=out", "action=allow", "interface=wg0"} << 1;
        QTest::newRow("a parameter twice")
            << QStringList{"name=R", "dir=out", "action=allow", "dir=in"} << 1;
        QTest::newRow("a word without =")
            << QStringList{"name=R", "dir", "out", "action=allow"} << 1;
        QTest::newRow("an empty value")
            << QStringList{"name=R", "dir=out", "action=allow", "localip="} << 1;
        QTest::newRow("named all") << QStringList{"name=all", "dir=out", "action=allow"} << 1;
        QTest::newRow("port without protocol")
            << QStringList{"name=R", "dir=out", "action=allow", "remoteport=51820"} << 1;
        QTest::newRow("port with ICMP") << QStringList{"name=R", "dir=out", "action=allow",
                                                       "protocol=icmpv4", "remoteport=51820"}
                                        << 1;
        QTest::newRow("port beyond 65535")
            << QStringList{"name=R", "dir=out", "action=allow", "protocol=tcp", "localport=70000"}
            << 1;
        QTest::newRow("port range backwards")
            << QStringList{"name=R", "dir=out", "action=allow", "protocol=udp", "remoteport=9-1"}
            << 1;
        QTest::newRow("RPC port outbound")
            << QStringList{"name=R", "dir=out", "action=allow", "protocol=tcp", "localport=rpc"}
            << 1;
        QTest::newRow("local address keyword")
            << QStringList{"name=R", "dir=out", "action=allow", "localip=localsubnet"} << 1;
        QTest::newRow("prefix too long")
            << QStringList{"name=R", "dir=out", "action=allow", "remoteip=10.0.0.1/33"} << 1;
        QTest::newRow("mask with a gap")
            << QStringList{"name=R", "dir=out", "action=allow", "remoteip=10.0.0.0/255.0.255.0"}
            << 1;
        QTest::newRow("range backwards")
            << QStringList{"name=R", "dir=out", "action=allow", "remoteip=10.0.0.9-10.0.0.1"} << 1;
        QTest::newRow("range across families")
            << QStringList{"name=R", "dir=out", "action=allow", "remoteip=10.0.0.1-fd00::1"} << 1;
        QTest::newRow("two gaps in IPv6")
            << QStringList{"name=R", "dir=out", "action=allow", "remoteip=2001:db8::1::2"} << 1;
        QTest::newRow("address with a port")
            << QStringList{"name=R", "dir=out", "action=allow", "remoteip=203.0.113.7:51820"} << 1;
        QTest::newRow("IPv6 in brackets")
            << QStringList{"name=R", "dir=out", "action=allow", "remoteip=[2001:db8::1]"} << 1;
        QTest::newRow("host name")
            << QStringList{"name=R", "dir=out", "action=allow", "remoteip=vpn.example.net"} << 1;
        QTest::newRow("protocol 256")
            << QStringList{"name=R", "dir=out", "action=allow", "protocol=256"} << 1;
        QTest::newRow("ICMP type without code")
            << QStringList{"name=R", "dir=out", "action=allow", "protocol=icmpv4:8"} << 1;
        QTest::newRow("profile home")
            << QStringList{"name=R", "dir=out", "action=allow", "profile=home"} << 1;
        QTest::newRow("relative program")
            << QStringList{"name=R", "dir=out", "action=allow", "program=bin/x.exe"} << 1;
        QTest::newRow("edge traversal outbound")
            << QStringList{"name=R", "dir=out", "action=allow", "edge=yes"} << 1;
        QTest::newRow("authdynenc outbound")
            << QStringList{"name=R", "dir=out", "action=allow", "security=authdynenc"} << 1;
        QTest::newRow("user group without security")
            << QStringList{"name=R", "dir=out", "action=allow", "rmtusrgrp=D:(A;;CC;;;S-1-5-11)"}
            << 1;
        QTest::newRow("inbound bypass without computer group")
            << QStringList{"name=R", "dir=in", "action=bypass", "security=authenticate"} << 1;
    }

    void netsh_add_rule_grammar() {
        QFETCH(QStringList, params);
        QFETCH(int, exit_code);
        TestEnv env;
        SimWindows sim(env);
        const auto run = platform::run_tool("netsh", ADD_RULE + params);
        QCOMPARE(run.exit_code, exit_code);
        QCOMPARE(sim.firewall_rules().size(), exit_code == 0 ? 1 : 0);
        if (exit_code == 0)
            QCOMPARE(run.out, QByteArray("Ok.\n\n"));
        else
            QVERIFY(run.out.contains("Usage: add rule name=<string>"));
    }

    // The rest of what the client runs: the policy on the profiles, and deleting rules by name
    // and further criteria. A refused command changes nothing.
    void netsh_policy_and_delete_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<int>("rules_left"); // of the two rules named R and the one named S

        const QStringList set = {"advfirewall", "set", "allprofiles", "firewallpolicy"};
        const QStringList del = {"advfirewall", "firewall", "delete", "rule"};
        QTest::newRow("block both ways")
            << set + QStringList{"blockinbound,blockoutbound"} << 0 << 3;
        QTest::newRow("always block inbound")
            << set + QStringList{"blockinboundalways,allowoutbound"} << 0 << 3;
        QTest::newRow("one profile") << QStringList{"advfirewall", "set", "privateprofile",
                                                    "firewallpolicy", "allowinbound,allowoutbound"}
                                     << 0 << 3;
        QTest::newRow("policy with one half") << set + QStringList{"blockoutbound"} << 1 << 3;
        QTest::newRow("policy halves swapped")
            << set + QStringList{"blockoutbound,blockinbound"} << 1 << 3;
        QTest::newRow("policy with three parts")
            << set + QStringList{"blockinbound,blockoutbound,x"} << 1 << 3;
        QTest::newRow("no such profile")
            << QStringList{"advfirewall", "set", "homeprofile", "firewallpolicy",
                           "blockinbound,blockoutbound"}
            << 1 << 3;
        QTest::newRow("firewall state")
            << QStringList{"advfirewall", "set", "allprofiles", "state", "off"} << 0 << 3;
        QTest::newRow("firewall state: no such value")
            << QStringList{"advfirewall", "set", "publicprofile", "state", "disabled"} << 1 << 3;
        QTest::newRow("profile logging: not simulated")
            << QStringList{"advfirewall",        "set",   "allprofiles", "logging",
                           "droppedconnections", "enable"}
            << 1 << 3;
        QTest::newRow("delete by name") << del + QStringList{"name=R"} << 0 << 1;
        QTest::newRow("delete by name in other case") << del + QStringList{"name=r"} << 0 << 1;
        QTest::newRow("delete by name and direction")
            << del + QStringList{"name=R", "dir=in"} << 0 << 2;
        QTest::newRow("delete by name and program")
            << del + QStringList{"name=R", "program=/opt/a.exe"} << 0 << 2;
        QTest::newRow("delete by name, protocol and port")
            << del + QStringList{"name=R", "protocol=udp", "remoteport=53"} << 0 << 2;
        QTest::newRow("delete all") << del + QStringList{"name=all"} << 0 << 0;
        QTest::newRow("delete, no rule matches")
            << del + QStringList{"name=R", "dir=out", "program=/opt/b.exe"} << 1 << 3;
        QTest::newRow("delete without name") << del + QStringList{"dir=out"} << 1 << 3;
        QTest::newRow("delete by action: no such criterion")
            << del + QStringList{"name=R", "action=allow"} << 1 << 3;
        QTest::newRow("delete with a port and no protocol")
            << del + QStringList{"name=R", "remoteport=53"} << 1 << 3;
        // "any" selects the rules that have no value there, a value only rules with that very
        // value; the action is no criterion, so an allow rule and a block rule go together.
        QTest::newRow("delete by protocol=any: the rule without a protocol")
            << del + QStringList{"name=R", "protocol=any"} << 0 << 2;
        QTest::newRow("delete by remoteport=any: not a rule with a port")
            << del + QStringList{"name=R", "protocol=udp", "remoteport=any"} << 1 << 3;
        QTest::newRow("delete by program: not a rule without one")
            << del + QStringList{"name=R", "dir=in", "program=/opt/a.exe"} << 1 << 3;
        QTest::newRow("delete by service=any: not a rule for every program")
            << del + QStringList{"name=R", "service=any"} << 1 << 3;
        QTest::newRow("delete all outbound: allow and block alike")
            << del + QStringList{"name=all", "dir=out"} << 0 << 1;
        QTest::newRow("no firewall context")
            << QStringList{"firewall", "add", "rule", "name=R"} << 1 << 3;
    }

    void netsh_policy_and_delete() {
        QFETCH(QStringList, args);
        QFETCH(int, exit_code);
        QFETCH(int, rules_left);
        TestEnv env;
        SimWindows sim(env);
        QCOMPARE(netsh(ADD_RULE +
                       QStringList{"name=R", "dir=out", "action=allow", "program=/opt/a.exe"}),
                 0);
        QCOMPARE(netsh(ADD_RULE + QStringList{"name=R", "dir=in", "action=allow", "protocol=udp",
                                              "remoteport=53"}),
                 0);
        QCOMPARE(netsh(ADD_RULE + QStringList{"name=S", "dir=out", "action=block"}), 0);
        const auto before = sim.firewall_policy();
        QCOMPARE(netsh(args), exit_code);
        QCOMPARE(sim.firewall_rules().size(), rules_left);
        if (exit_code != 0)
            QCOMPARE(sim.firewall_policy(), before);
    }

    // Each change netsh makes is one more state in the history, whole; a refused command adds
    // none.
    void netsh_keeps_the_firewall_history() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(sim.firewall_history().isEmpty());
        QCOMPARE(netsh(ADD_RULE + QStringList{"name=R", "dir=out", "action=block"}), 0);
        QCOMPARE(netsh({"advfirewall", "set", "publicprofile", "firewallpolicy",
                        "blockinbound,blockoutbound"}),
                 0);
        QCOMPARE(netsh({"advfirewall", "firewall", "delete", "rule", "name=S"}), 1);
        QCOMPARE(netsh({"advfirewall", "firewall", "delete", "rule", "name=R"}), 0);
        const QList<sim::Firewall> history = sim.firewall_history();
        QCOMPARE(history.size(), 3);
        const sim::Rule r = {{"name", "R"}, {"dir", "out"}, {"action", "block"}};
        QCOMPARE(history[0].rules, std::vector<sim::Rule>({r}));
        QCOMPARE(history[0].policies.at("public"), "blockinbound,allowoutbound");
        QCOMPARE(history[1].rules, std::vector<sim::Rule>({r}));
        QCOMPARE(history[1].policies.at("public"), "blockinbound,blockoutbound");
        QCOMPARE(history[1].policies.at("private"), "blockinbound,allowoutbound");
        QVERIFY(history[2].rules.empty());
        const Packet out{.program = "C:\\Program Files\\Browser\\browser.exe",
                         .local_ip = "192.168.1.20",
                         .remote_ip = "93.184.216.34",
                         .protocol = "tcp",
                         .remote_port = 443};
        QVERIFY(!SimWindows::would_leave(history[0], out));
        QVERIFY(!SimWindows::would_leave(history[2], out));
        Packet on_private = out;
        on_private.profile = "private";
        QVERIFY(SimWindows::would_leave(history[2], on_private));
    }

    // "show" as an English Windows prints it: one block per profile in the order domain, private,
    // public, the value after a line of dashes, the policy in netsh's own keywords.
    void netsh_show_profiles() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_profile_state("private", false);
        QCOMPARE(netsh({"advfirewall", "set", "publicprofile", "firewallpolicy",
                        "blockinboundalways,blockoutbound"}),
                 0);
        const QByteArray dashes =
            "----------------------------------------------------------------------\n";
        auto run = platform::run_tool("netsh", {"advfirewall", "show", "allprofiles", "state"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out, "\nDomain Profile Settings: \n" + dashes +
                              "State                                 ON\n"
                              "\nPrivate Profile Settings: \n" +
                              dashes +
                              "State                                 OFF\n"
                              "\nPublic Profile Settings: \n" +
                              dashes +
                              "State                                 ON\n"
                              "Ok.\n\n");
        run =
            platform::run_tool("netsh", {"advfirewall", "show", "publicprofile", "firewallpolicy"});
        QCOMPARE(run.out, "\nPublic Profile Settings: \n" + dashes +
                              "Firewall Policy                       "
                              "BlockInboundAlways,BlockOutbound\n"
                              "Ok.\n\n");
        QCOMPARE(netsh({"advfirewall", "show", "allprofiles", "logging"}), 1);
        // A profile whose firewall is off filters nothing, whatever its policy and rules.
        QCOMPARE(netsh({"advfirewall", "set", "allprofiles", "firewallpolicy",
                        "blockinbound,blockoutbound"}),
                 0);
        const sim::Packet packet{.local_ip = "192.168.1.20",
                                 .remote_ip = "93.184.216.34",
                                 .protocol = "tcp",
                                 .remote_port = 443};
        QVERIFY(!sim.would_leave(packet));
        sim::Packet on_private = packet;
        on_private.profile = "private";
        QVERIFY(sim.would_leave(on_private));
        QCOMPARE(netsh({"advfirewall", "set", "privateprofile", "state", "on"}), 0);
        QVERIFY(!sim.would_leave(on_private));
    }

    // Windows' own allow rules, as a fresh Windows and an installed program bring them: they
    // beat a blocking default policy, and only a block rule beats them.
    void windows_rules_beat_the_default() {
        TestEnv env;
        SimWindows sim(env);
        sim.add_windows_rules();
        QCOMPARE(netsh({"advfirewall", "set", "allprofiles", "firewallpolicy",
                        "blockinbound,blockoutbound"}),
                 0);
        const sim::Packet dns{.program = sim::SVCHOST,
                              .service = "dnscache",
                              .local_ip = "192.168.1.20",
                              .remote_ip = "192.168.1.1",
                              .protocol = "udp",
                              .remote_port = 53};
        const sim::Packet app{.program = sim::APP_PROGRAM,
                              .local_ip = "192.168.1.20",
                              .remote_ip = "93.184.216.34",
                              .protocol = "tcp",
                              .remote_port = 443};
        sim::Packet other = app;
        other.program = "C:\\Program Files\\Other\\other.exe";
        sim::Packet dns_by_app = dns;
        dns_by_app.service = "";
        dns_by_app.program = "C:\\Program Files\\Other\\other.exe";
        QVERIFY(sim.would_leave(dns));
        QVERIFY(sim.would_leave(app));
        QVERIFY(!sim.would_leave(other));
        QVERIFY(!sim.would_leave(dns_by_app));
        // Loopback is not filtered.
        sim::Packet loopback = other;
        loopback.remote_ip = "127.0.0.1";
        QVERIFY(sim.would_leave(loopback));
        QCOMPARE(netsh(ADD_RULE + QStringList{"name=B", "dir=out", "action=block", "protocol=udp",
                                              "remoteport=53"}),
                 0);
        QVERIFY(!sim.would_leave(dns));
        QVERIFY(sim.would_leave(app));
    }

    // What the firewall does with an outbound packet, for rules and policies the way netsh left
    // them: block rules win over allow rules, allow rules over the profile's policy.
    // While a tunnel that routes everything runs, WireGuard's own filters stand beside the
    // firewall (which lets everything out here): the local network and programs outside the
    // tunnel are blocked, name lookups reach only the configured resolver. Before it runs, after
    // it stops, and for a configuration that does not route everything through one peer, nothing
    // of the kind applies.
    void a_running_tunnel_blocks_the_local_network_data() {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<bool>("filters");
        QTest::newRow("one peer, everything") << GOOD_CONF << true;
        QTest::newRow("IPv6 alone, capitals")
            << QByteArray(GOOD_CONF).replace("AllowedIPs = 0.0.0.0/0, ::/0",
                                             "allowedips = 10.0.0.0/8,::/0")
            << true;
        QTest::newRow("Table = off")
            << QByteArray(GOOD_CONF).replace("DNS = 10.66.0.1\n", "DNS = 10.66.0.1\nTable = off\n")
            << false;
        QTest::newRow("a subnet only")
            << QByteArray(GOOD_CONF).replace("0.0.0.0/0, ::/0", "10.66.0.0/16") << false;
        QTest::newRow("two peers")
            << GOOD_CONF +
                   "\n[Peer]\nPublicKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAllowedIPs "
                   "= 10.9.0.0/16\n"
            << false;
    }

    void a_running_tunnel_blocks_the_local_network() {
        QFETCH(QByteArray, conf);
        QFETCH(bool, filters);
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(300, 0);
        const QString service = "WireGuardTunnel$HalvoraVPN";
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), conf));
        const Packet lan{.local_ip = "192.168.1.20", .remote_ip = "192.168.1.50"};
        const Packet dhcp{.local_ip = "0.0.0.0",
                          .remote_ip = "255.255.255.255",
                          .protocol = "udp",
                          .local_port = 68,
                          .remote_port = 67};
        const Packet handshake{.service = service.toStdString(),
                               .local_ip = "192.168.1.20",
                               .remote_ip = "203.0.113.7",
                               .protocol = "udp",
                               .local_port = 51820,
                               .remote_port = 51820};
        const Packet tunnel{.local_ip = "10.66.0.2", .remote_ip = "93.184.216.34"};
        Packet dns{.local_ip = "10.66.0.2",
                   .remote_ip = "10.66.0.1",
                   .protocol = "udp",
                   .local_port = 50000,
                   .remote_port = 53};
        Packet other_dns = dns;
        other_dns.remote_ip = "9.9.9.9";

        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        QCOMPARE(sim.service_state(service), "START_PENDING");
        QVERIFY(sim.would_leave(lan)); // not running yet
        QTRY_COMPARE(sim.service_state(service), "RUNNING");
        QCOMPARE(sim.would_leave(lan), !filters);
        QCOMPARE(sim.would_leave(other_dns), !filters);
        for (const Packet& p : {dhcp, handshake, tunnel, dns})
            QVERIFY(sim.would_leave(p));

        QCOMPARE(wireguard({"/uninstalltunnelservice", "HalvoraVPN"}), 0);
        QTRY_COMPARE(sim.service_state(service), QString());
        QVERIFY(sim.would_leave(lan));
        QVERIFY(sim.would_leave(other_dns));
    }

    void would_leave_data() {
        QTest::addColumn<Runs>("commands");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("interface_type");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("local_ip");
        QTest::addColumn<QString>("remote_ip");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("remote_port");
        QTest::addColumn<bool>("leaves");

        const QStringList block_all = {"advfirewall", "set", "allprofiles", "firewallpolicy",
                                       "blockinbound,blockoutbound"};
        const auto rule = [](const QStringList& params) { return ADD_RULE + params; };
        QTest::newRow("Windows' default lets it out") << Runs{} << "public"
                                                      << "lan"
                                                      << "/opt/x"
                                                      << ""
                                                      << "192.168.1.20"
                                                      << "198.51.100.1"
                                                      << "tcp" << 443 << true;
        QTest::newRow("blocking policy") << Runs{block_all} << "public"
                                         << "lan"
                                         << "/opt/x"
                                         << ""
                                         << "192.168.1.20"
                                         << "198.51.100.1"
                                         << "tcp" << 443 << false;
        QTest::newRow("blocking on the public profile only, packet on private")
            << Runs{{"advfirewall", "set", "publicprofile", "firewallpolicy",
                     "blockinbound,blockoutbound"}}
            << "private"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << true;
        QTest::newRow("allow rule for a subnet")
            << Runs{block_all,
                    rule({"name=A", "dir=out", "action=allow", "remoteip=198.51.100.0/24"})}
            << "public"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << true;
        QTest::newRow("allow rule for a subnet, address outside")
            << Runs{block_all,
                    rule({"name=A", "dir=out", "action=allow", "remoteip=198.51.100.0/24"})}
            << "public"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.101.1"
            << "tcp" << 443 << false;
        QTest::newRow("block rule wins over allow rule")
            << Runs{rule({"name=A", "dir=out", "action=allow", "program=/opt/x"}),
                    rule({"name=B", "dir=out", "action=block", "remoteip=198.51.100.1"})}
            << "public"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << false;
        QTest::newRow("disabled allow rule")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "enable=no"})} << "public"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << false;
        QTest::newRow("allow rule of another profile")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "profile=domain"})}
            << "public"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << false;
        QTest::newRow("inbound allow rule")
            << Runs{block_all, rule({"name=A", "dir=in", "action=allow"})} << "public"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << false;
        QTest::newRow("interface type wireless, packet on wireless")
            << Runs{block_all,
                    rule({"name=A", "dir=out", "action=allow", "interfacetype=wireless"})}
            << "public"
            << "wireless"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << true;
        QTest::newRow("interface type wireless, packet on lan")
            << Runs{block_all,
                    rule({"name=A", "dir=out", "action=allow", "interfacetype=wireless"})}
            << "public"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << false;
        QTest::newRow("any service, sent by one")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "service=any"})}
            << "public"
            << "lan"
            << "/windows/svchost.exe"
            << "Dnscache"
            << "192.168.1.20"
            << "192.168.1.1"
            << "udp" << 53 << true;
        QTest::newRow("any service, sent by a program")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "service=any"})}
            << "public"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "192.168.1.1"
            << "udp" << 53 << false;
        QTest::newRow("program compared ignoring case")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "program=/OPT/X"})}
            << "public"
            << "lan"
            << "/opt/x"
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << true;
        QTest::newRow("local address in a range")
            << Runs{block_all,
                    rule({"name=A", "dir=out", "action=allow", "localip=10.0.0.1-10.0.0.9"})}
            << "public"
            << "lan"
            << ""
            << ""
            << "10.0.0.5"
            << "198.51.100.1"
            << "udp" << 53 << true;
        QTest::newRow("IPv6 prefix")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "localip=fd00::/8"})}
            << "public"
            << "lan"
            << ""
            << ""
            << "fd12::1"
            << "2001:db8::1"
            << "tcp" << 443 << true;
        QTest::newRow("IPv6 rule, IPv4 packet")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "localip=::/0"})}
            << "public"
            << "lan"
            << ""
            << ""
            << "10.0.0.5"
            << "198.51.100.1"
            << "tcp" << 443 << false;
        QTest::newRow("address keyword: unknown here")
            << Runs{block_all,
                    rule({"name=A", "dir=out", "action=allow", "remoteip=defaultgateway"})}
            << "public"
            << "lan"
            << ""
            << ""
            << "192.168.1.20"
            << "192.168.1.1"
            << "tcp" << 443 << false;
        QTest::newRow("allow rule that needs IPsec")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "security=authenticate"})}
            << "public"
            << "lan"
            << ""
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << false;
        QTest::newRow("port range, inside")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "protocol=tcp",
                                     "remoteport=1000-2000"})}
            << "public"
            << "lan"
            << ""
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 2000 << true;
        QTest::newRow("port range, outside")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "protocol=tcp",
                                     "remoteport=1000-2000"})}
            << "public"
            << "lan"
            << ""
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 2001 << false;
        QTest::newRow("ICMP rule, TCP packet")
            << Runs{block_all, rule({"name=A", "dir=out", "action=allow", "protocol=icmpv4"})}
            << "public"
            << "lan"
            << ""
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << false;
        QTest::newRow("deleted allow rule")
            << Runs{block_all,
                    rule({"name=A", "dir=out", "action=allow"}),
                    {"advfirewall", "firewall", "delete", "rule", "name=A"}}
            << "public"
            << "lan"
            << ""
            << ""
            << "192.168.1.20"
            << "198.51.100.1"
            << "tcp" << 443 << false;
    }

    void would_leave() {
        QFETCH(Runs, commands);
        QFETCH(QString, profile);
        QFETCH(QString, interface_type);
        QFETCH(QString, program);
        QFETCH(QString, service);
        QFETCH(QString, local_ip);
        QFETCH(QString, remote_ip);
        QFETCH(QString, protocol);
        QFETCH(int, remote_port);
        QFETCH(bool, leaves);
        TestEnv env;
        SimWindows sim(env);
        for (const QStringList& c : commands)
            QCOMPARE(netsh(c), 0);
        QCOMPARE(sim.would_leave({.profile = profile.toStdString(),
                                  .interface_type = interface_type.toStdString(),
                                  .program = program.toStdString(),
                                  .service = service.toStdString(),
                                  .local_ip = local_ip.toStdString(),
                                  .remote_ip = remote_ip.toStdString(),
                                  .protocol = protocol.toStdString(),
                                  .local_port = 50000,
                                  .remote_port = remote_port}),
                 leaves);
    }

    void firewall_rules() {
        TestEnv env;
        SimWindows sim(env);
        const QStringList add = {"advfirewall", "firewall", "add",         "rule",
                                 "name=R",      "dir=in",   "action=block"};
        QCOMPARE(platform::run_tool("netsh", add).exit_code, 0);
        QCOMPARE(platform::run_tool("netsh", add).exit_code, 0);
        QCOMPARE(sim.firewall_rules().size(), 2);
        auto run =
            platform::run_tool("netsh", {"advfirewall", "firewall", "delete", "rule", "name=R"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.contains("Deleted 2 rule(s)."));
        run = platform::run_tool("netsh", {"advfirewall", "firewall", "delete", "rule", "name=R"});
        QCOMPARE(run.exit_code, 1);
        QVERIFY(run.out.contains("No rules match the specified criteria."));
        QCOMPARE(platform::run_tool(
                     "netsh", {"advfirewall", "set", "allprofiles", "firewallpolicy", "nonsense"})
                     .exit_code,
                 1);
        QCOMPARE(platform::run_tool("netsh", {"advfirewall", "set", "publicprofile",
                                              "firewallpolicy", "blockinbound,blockoutbound"})
                     .exit_code,
                 0);
        QCOMPARE(sim.firewall_policy(),
                 (QMap<QString, QString>{{"domain", "blockinbound,allowoutbound"},
                                         {"private", "blockinbound,allowoutbound"},
                                         {"public", "blockinbound,blockoutbound"}}));
    }
};

QTEST_GUILESS_MAIN(TestSimWindows)
#include "test_sim_windows.moc"
