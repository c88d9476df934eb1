// The simulated firewall: netsh's grammar as the client uses it (rules, policies, deletion by
// criteria, the profiles' words), the history of states it keeps, "would this packet leave?",
// and the filters a running tunnel that routes everything puts beside it.
#include "support/sim_runs.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include "platform/platform.h"

#include <QMap>
#include <QTest>

using namespace halvora;
using halvora::sim::Packet;
using halvora::test::ADD_RULE;
using halvora::test::GOOD_CONF;
using halvora::test::netsh;
using halvora::test::SimWindows;
using halvora::test::TestEnv;
using halvora::test::wireguard;

namespace {

using Runs = QList<QStringList>;

} // namespace

class TestSimFirewall final : public QObject {
    Q_OBJECT

private slots:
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
        sim.set_timing(SimWindows::HELD, 0);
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
        sim.set_timing(0, 0);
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

QTEST_GUILESS_MAIN(TestSimFirewall)
#include "test_sim_firewall.moc"
