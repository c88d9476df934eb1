// The simulated Windows tools themselves: the parts of their behaviour other tests rely on.
#include "support/sim_windows.h"
#include "support/test_env.h"

#include "platform/platform.h"

#include <QTest>

using namespace halvora;
using halvora::test::SimWindows;
using halvora::test::TestEnv;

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
        auto run = platform::run_tool("sc", {"query", "WireGuardTunnel$HalvoraVPN"});
        QCOMPARE(run.exit_code, 1060 & 0xff);
        QCOMPARE(run.out, QByteArray("[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
                                     "The specified service does not exist as an installed "
                                     "service.\n\n"));
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "START_PENDING");
        run = platform::run_tool("sc", {"query", "WireGuardTunnel$HalvoraVPN"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.contains("SERVICE_NAME: WireGuardTunnel$HalvoraVPN"));
        QVERIFY(run.out.contains("STATE              : 2  START_PENDING"));
    }

    void install_needs_a_conf_file_and_replaces_only_a_stopped_tunnel() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(test::write_file(env.path("t.txt"), "x"));
        QVERIFY(test::write_file(env.path("t.conf"), "one"));
        QCOMPARE(platform::run_tool("wireguard.exe", {"/installtunnelservice", env.path("t.txt")})
                     .exit_code,
                 1);
        QCOMPARE(
            platform::run_tool("wireguard.exe", {"/installtunnelservice", env.path("missing.conf")})
                .exit_code,
            1);
        QCOMPARE(platform::run_tool("wireguard.exe", {"/installtunnelservice", env.path("t.conf")})
                     .exit_code,
                 0);
        QCOMPARE(sim.service_state("WireGuardTunnel$t"), "RUNNING");
        QCOMPARE(platform::run_tool("wireguard.exe", {"/installtunnelservice", env.path("t.conf")})
                     .exit_code,
                 1);
        sim.set_service_state("WireGuardTunnel$t", "STOPPED");
        QVERIFY(test::write_file(env.path("t.conf"), "two"));
        QCOMPARE(platform::run_tool("wireguard.exe", {"/installtunnelservice", env.path("t.conf")})
                     .exit_code,
                 0);
        QCOMPARE(sim.service_conf("WireGuardTunnel$t"), QByteArray("two"));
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
