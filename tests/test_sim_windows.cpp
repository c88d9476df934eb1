// The simulated Windows tools themselves: the parts of their behaviour other tests rely on.
#include "support/sim_windows.h"
#include "support/test_env.h"

#include "platform/platform.h"

#include <QDir>
#include <QTest>

using namespace halvora;
using halvora::sim::Packet;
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
        QTest::newRow("stop") << QStringList{"stop", "WireGuardTunnel$HalvoraVPN"};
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

    // /installtunnelservice takes the full path of a file whose name is a valid tunnel name
    // followed by .conf (or .conf.dpapi); the service is named after it.
    void wireguard_install_path_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("service");

        QTest::newRow("the client's")
            << "HalvoraVPN.conf" << false << 0 << "WireGuardTunnel$HalvoraVPN";
        QTest::newRow("encrypted form")
            << "dpapi.conf.dpapi" << false << 0 << "WireGuardTunnel$dpapi";
        QTest::newRow("every allowed character")
            << "a_b=c+d.e-9.conf" << false << 0 << "WireGuardTunnel$a_b=c+d.e-9";
        QTest::newRow("32 characters") << "abcdefghijabcdefghijabcdefghij12.conf" << false << 0
                                       << "WireGuardTunnel$abcdefghijabcdefghijabcdefghij12";
        QTest::newRow("relative path") << "HalvoraVPN.conf" << true << 1 << "";
        QTest::newRow("suffix in capitals") << "HalvoraVPN.CONF" << false << 1 << "";
        QTest::newRow("nothing before the suffix") << ".conf" << false << 1 << "";
        QTest::newRow("other suffix") << "HalvoraVPN.txt" << false << 1 << "";
        QTest::newRow("blank in the name") << "my tunnel.conf" << false << 1 << "";
        QTest::newRow("33 characters")
            << "abcdefghijabcdefghijabcdefghij123.conf" << false << 1 << "";
        QTest::newRow("device name CON") << "CON.conf" << false << 1 << "";
        QTest::newRow("device name com1") << "com1.conf" << false << 1 << "";
    }

    void wireguard_install_path() {
        QFETCH(QString, file);
        QFETCH(bool, relative);
        QFETCH(int, exit_code);
        QFETCH(QString, service);
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(test::write_file(env.path(file), "[Interface]\n"));
        QCOMPARE(wireguard({"/installtunnelservice", relative ? file : env.path(file)}), exit_code);
        const auto listed = platform::run_tool("sc", {"query"}).out;
        if (service.isEmpty()) {
            QVERIFY(!listed.contains("SERVICE_NAME"));
        } else {
            QCOMPARE(sim.service_state(service), "RUNNING");
            QCOMPARE(sim.service_conf(service), QByteArray("[Interface]\n"));
        }
    }

    // A tunnel service of that name that is not stopped refuses the install; a stopped one is
    // replaced.
    void wireguard_install_over_existing_service_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("conf");
        QTest::newRow("running") << "RUNNING" << 1 << QByteArray("old");
        QTest::newRow("starting") << "START_PENDING" << 1 << QByteArray("old");
        QTest::newRow("stopping") << "STOP_PENDING" << 1 << QByteArray("old");
        QTest::newRow("stopped") << "STOPPED" << 0 << QByteArray("new");
    }

    void wireguard_install_over_existing_service() {
        QFETCH(QString, state);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, conf);
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), "old"));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), 0);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", state);
        QVERIFY(test::write_file(env.path("HalvoraVPN.conf"), "new"));
        QCOMPARE(wireguard({"/installtunnelservice", env.path("HalvoraVPN.conf")}), exit_code);
        QCOMPARE(sim.service_conf("WireGuardTunnel$HalvoraVPN"), conf);
    }

    void wireguard_uninstall_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("the tunnel") << "HalvoraVPN" << 0;
        QTest::newRow("its name in other case") << "halvoravpn" << 0;
        QTest::newRow("no such tunnel") << "Other" << 1;
        QTest::newRow("invalid name") << "Halvora VPN" << 1;
        QTest::newRow("device name") << "NUL" << 1;
    }

    void wireguard_uninstall() {
        QFETCH(QString, name);
        QFETCH(int, exit_code);
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        QCOMPARE(wireguard({"/uninstalltunnelservice", name}), exit_code);
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"),
                 exit_code == 0 ? QString() : QStringLiteral("RUNNING"));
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
        QCOMPARE(wireguard(args), 1);
        QVERIFY(!platform::run_tool("sc", {"query"}).out.contains("SERVICE_NAME"));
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
