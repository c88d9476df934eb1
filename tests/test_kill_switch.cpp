// The firewall kill switch against the simulated netsh, sc and firewall: the command lines it
// runs, the firewall it leaves after every enable and disable (also when a step fails), which
// packets still leave while it is on, and the re-application after a server switch.
#include "tunnel/kill_switch.h"

#include "platform/platform.h"
#include "support/path_guard.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace halvora;
using halvora::sim::Packet;
using halvora::test::PathGuard;
using halvora::test::SimWindows;
using halvora::test::TestEnv;

namespace {

using Policy = QMap<QString, QString>;
using Rule = QMap<QString, QString>;
using Runs = QList<QStringList>;

const QString SERVICE = QStringLiteral("WireGuardTunnel$HalvoraVPN");

const QStringList SC_QUERY = {"sc", "query", "WireGuardTunnel$HalvoraVPN"};
const QStringList SET_BLOCK = {"netsh",       "advfirewall",    "set",
                               "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"};
const QStringList SET_ALLOW = {"netsh",       "advfirewall",    "set",
                               "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"};
const QStringList DELETE_RULES = {"netsh",  "advfirewall", "firewall",
                                  "delete", "rule",        "name=HalvoraVPN-KillSwitch"};
const QStringList ADD = {"netsh",   "advfirewall", "firewall",
                         "add",     "rule",        "name=HalvoraVPN-KillSwitch",
                         "dir=out", "action=allow"};

// The argument list as it was written before: netsh documents no interface type "tunnel".
const QStringList FIRST_ADD_RULE = {"advfirewall",
                                    "firewall",
                                    "add",
                                    "rule",
                                    "name=HalvoraVPN-KillSwitch",
                                    "dir=out",
                                    "action=allow",
                                    "protocol=any",
                                    "interfacetype=tunnel"};

const Policy BLOCKED = {{"domain", "blockinbound,blockoutbound"},
                        {"private", "blockinbound,blockoutbound"},
                        {"public", "blockinbound,blockoutbound"}};
const Policy ALLOWED = {{"domain", "blockinbound,allowoutbound"},
                        {"private", "blockinbound,allowoutbound"},
                        {"public", "blockinbound,allowoutbound"}};

// A configuration as the service provisions it, with CR LF as the file has it on Windows: one
// IPv4 and one IPv6 tunnel address, one peer.
const QByteArray CONF = "[Interface]\r\n"
                        "PrivateKey = cHJpdmF0ZQ==\r\n"
                        "Address = 10.66.0.44/32, fd00:66::44/128\r\n"
                        "DNS = 10.66.0.1\r\n"
                        "\r\n"
                        "[Peer]\r\n"
                        "PublicKey = cHVibGlj\r\n"
                        "AllowedIPs = 0.0.0.0/0, ::/0\r\n"
                        "Endpoint = 203.0.113.7:51820\r\n";
const QStringList TUNNEL = {"localip=10.66.0.44,fd00:66::44"};
const QStringList HANDSHAKE = {"protocol=udp", "remoteip=203.0.113.7", "remoteport=51820"};

// The configuration of another server, as a switch brings it.
const QByteArray CONF_2 = "[Interface]\n"
                          "PrivateKey = b3RoZXI=\n"
                          "Address = 10.77.0.9/24\n"
                          "\n"
                          "[Peer]\n"
                          "PublicKey = c2Vjb25k\n"
                          "AllowedIPs = 0.0.0.0/0\n"
                          "Endpoint = [2001:db8::7]:51821\n";
const QStringList TUNNEL_2 = {"localip=10.77.0.9"};
const QStringList HANDSHAKE_2 = {"protocol=udp", "remoteip=2001:db8::7", "remoteport=51821"};

// The program ks_enable runs in: here the test itself stands for the client.
QString client_program() {
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}
QStringList client_rule() {
    return {"program=" + client_program(), "protocol=tcp"};
}
// WireGuard's program: its standard path on Windows, the simulator found on PATH here.
QString wireguard_program() {
    return platform::IS_WINDOWS ? QStringLiteral("C:\\Program Files\\WireGuard\\wireguard.exe")
                                : test::tools_bin_dir() + "/wireguard.exe";
}

QStringList add(const QStringList& match) {
    return ADD + match;
}

// A rule as the firewall keeps it, from the arguments that follow "action=allow".
Rule stored(const QStringList& match) {
    Rule r = {{"name", "HalvoraVPN-KillSwitch"}, {"dir", "out"}, {"action", "allow"}};
    for (const QString& arg : match)
        r.insert(arg.section('=', 0, 0), arg.section('=', 1));
    return r;
}

QString marker(const TestEnv& env) {
    return env.config_dir() + "/killswitch_enabled";
}

// The tunnel service installed from this configuration, as after a connect.
void connect_tunnel(const TestEnv& env, SimWindows& sim, const QByteArray& conf) {
    QVERIFY(test::write_file(env.config_dir() + "/HalvoraVPN.conf", conf));
    sim.set_service_state(SERVICE, "RUNNING");
}

// A browser's connection from the LAN address: traffic that must not leave.
Packet other_traffic(const QString& profile = "public") {
    return {.profile = profile.toStdString(),
            .program = "/opt/browser/browser",
            .local_ip = "192.168.1.20",
            .remote_ip = "93.184.216.34",
            .protocol = "tcp",
            .local_port = 50000,
            .remote_port = 443};
}

} // namespace

class TestKillSwitch final : public QObject {
    Q_OBJECT

private slots:
    void enable_while_connected_then_disable() {
        TestEnv env;
        SimWindows sim(env);
        connect_tunnel(env, sim, CONF);
        QVERIFY(test::write_file(marker(env), "left over")); // an existing marker is emptied

        QVERIFY(ks_enable());
        // Allow rules first, the blocking policy last.
        QCOMPARE(sim.journal(), Runs({SC_QUERY, DELETE_RULES, add(TUNNEL), add(HANDSHAKE),
                                      add(client_rule()), SET_BLOCK}));
        QCOMPARE(sim.firewall_policy(), BLOCKED);
        QCOMPARE(sim.firewall_rules(),
                 QList<Rule>({stored(TUNNEL), stored(HANDSHAKE), stored(client_rule())}));
        QVERIFY(ks_on());
        QCOMPARE(QFileInfo(marker(env)).size(), 0);

        sim.clear_journal();
        QVERIFY(ks_disable());
        QCOMPARE(sim.journal(), Runs({SET_ALLOW, DELETE_RULES}));
        QCOMPARE(sim.firewall_policy(), ALLOWED);
        QVERIFY(sim.firewall_rules().isEmpty());
        QVERIFY(!ks_on());
        QVERIFY(!QFileInfo::exists(marker(env)));
        QVERIFY(sim.would_leave(other_traffic()));
    }

    // While the switch is on and the tunnel connected, exactly this leaves: traffic from the
    // tunnel's addresses, WireGuard's handshake with the endpoint, the client's own calls.
    void what_leaves_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("program"); // "<client>" and "<wireguard>" stand for those
        QTest::addColumn<QString>("local_ip");
        QTest::addColumn<QString>("remote_ip");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("remote_port");
        QTest::addColumn<bool>("leaves");

        // Through the tunnel: any program, any protocol, every profile.
        QTest::newRow("tunnel, browser, public") << "public"
                                                 << "/opt/browser/browser"
                                                 << "10.66.0.44"
                                                 << "93.184.216.34"
                                                 << "tcp" << 443 << true;
        QTest::newRow("tunnel, DNS service, domain") << "domain"
                                                     << ""
                                                     << "10.66.0.44"
                                                     << "10.66.0.1"
                                                     << "udp" << 53 << true;
        QTest::newRow("tunnel, IPv6, private") << "private"
                                               << "/usr/bin/game"
                                               << "fd00:66::44"
                                               << "2001:db8::5"
                                               << "udp" << 3478 << true;
        QTest::newRow("tunnel, ping") << "public"
                                      << "/usr/bin/ping"
                                      << "10.66.0.44"
                                      << "198.51.100.1"
                                      << "icmpv4" << 0 << true;
        // The handshake leaves the LAN adapter, sent by WireGuard's driver or service.
        QTest::newRow("handshake, driver") << "public"
                                           << ""
                                           << "192.168.1.20"
                                           << "203.0.113.7"
                                           << "udp" << 51820 << true;
        QTest::newRow("handshake, private network") << "private"
                                                    << "<wireguard>"
                                                    << "192.168.1.20"
                                                    << "203.0.113.7"
                                                    << "udp" << 51820 << true;
        QTest::newRow("endpoint, other port") << "public"
                                              << ""
                                              << "192.168.1.20"
                                              << "203.0.113.7"
                                              << "udp" << 51821 << false;
        QTest::newRow("endpoint, over TCP") << "public"
                                            << ""
                                            << "192.168.1.20"
                                            << "203.0.113.7"
                                            << "tcp" << 51820 << false;
        QTest::newRow("endpoint's port, other host") << "public"
                                                     << ""
                                                     << "192.168.1.20"
                                                     << "203.0.113.8"
                                                     << "udp" << 51820 << false;
        // The client's own calls to the service.
        QTest::newRow("client, service call") << "public"
                                              << "<client>"
                                              << "192.168.1.20"
                                              << "198.51.100.10"
                                              << "tcp" << 443 << true;
        QTest::newRow("client, domain network") << "domain"
                                                << "<client>"
                                                << "192.168.1.20"
                                                << "198.51.100.10"
                                                << "tcp" << 443 << true;
        QTest::newRow("client, UDP") << "public"
                                     << "<client>"
                                     << "192.168.1.20"
                                     << "192.168.1.1"
                                     << "udp" << 137 << false;
        // Everything else stays in.
        QTest::newRow("browser, LAN address") << "public"
                                              << "/opt/browser/browser"
                                              << "192.168.1.20"
                                              << "93.184.216.34"
                                              << "tcp" << 443 << false;
        QTest::newRow("DNS to the LAN's resolver") << "private"
                                                   << ""
                                                   << "192.168.1.20"
                                                   << "192.168.1.1"
                                                   << "udp" << 53 << false;
        QTest::newRow("IPv6 from the LAN") << "public"
                                           << "/opt/browser/browser"
                                           << "2001:db8:1::20"
                                           << "2001:db8::5"
                                           << "tcp" << 443 << false;
        QTest::newRow("a program named like the client elsewhere") << "public"
                                                                   << "/tmp/test_kill_switch"
                                                                   << "192.168.1.20"
                                                                   << "198.51.100.10"
                                                                   << "tcp" << 443 << false;
        QTest::newRow("the tunnel's subnet neighbour") << "public"
                                                       << ""
                                                       << "10.66.0.45"
                                                       << "93.184.216.34"
                                                       << "tcp" << 443 << false;
    }

    void what_leaves() {
        QFETCH(QString, profile);
        QFETCH(QString, program);
        QFETCH(QString, local_ip);
        QFETCH(QString, remote_ip);
        QFETCH(QString, protocol);
        QFETCH(int, remote_port);
        QFETCH(bool, leaves);
        TestEnv env;
        SimWindows sim(env);
        const Packet packet{.profile = profile.toStdString(),
                            .program = program == "<client>" ? client_program().toStdString()
                                       : program == "<wireguard>"
                                           ? wireguard_program().toStdString()
                                           : program.toStdString(),
                            .local_ip = local_ip.toStdString(),
                            .remote_ip = remote_ip.toStdString(),
                            .protocol = protocol.toStdString(),
                            .local_port = 50000,
                            .remote_port = remote_port};
        QVERIFY(sim.would_leave(packet)); // Windows' default lets everything out

        connect_tunnel(env, sim, CONF);
        QVERIFY(ks_enable());
        QCOMPARE(sim.would_leave(packet), leaves);

        QVERIFY(ks_disable());
        QVERIFY(sim.would_leave(packet));
    }

    // Switched on while disconnected: only the client's own calls leave, so that a connect can
    // still reach the service; a tunnel configuration left from an earlier connect opens nothing.
    void enable_while_disconnected_data() {
        QTest::addColumn<QByteArray>("conf"); // HalvoraVPN.conf, or none when empty
        QTest::addColumn<QString>("service"); // the tunnel service's state, or none when empty
        QTest::addColumn<Runs>("runs");

        const Runs only_client = {SC_QUERY, DELETE_RULES, add(client_rule()), SET_BLOCK};
        QTest::newRow("never connected") << QByteArray() << QString() << only_client;
        QTest::newRow("configuration of an earlier connect") << CONF << QString() << only_client;
        QTest::newRow("service without its file") << QByteArray() << "RUNNING" << only_client;
    }

    void enable_while_disconnected() {
        QFETCH(QByteArray, conf);
        QFETCH(QString, service);
        QFETCH(Runs, runs);
        TestEnv env;
        SimWindows sim(env);
        if (!conf.isEmpty())
            QVERIFY(test::write_file(env.config_dir() + "/HalvoraVPN.conf", conf));
        if (!service.isEmpty())
            sim.set_service_state(SERVICE, service);

        QVERIFY(ks_enable());
        QCOMPARE(sim.journal(), runs);
        QCOMPARE(sim.firewall_policy(), BLOCKED);
        QCOMPARE(sim.firewall_rules(), QList<Rule>({stored(client_rule())}));
        QVERIFY(ks_on());
        QVERIFY(sim.would_leave({.program = client_program().toStdString(),
                                 .local_ip = "192.168.1.20",
                                 .remote_ip = "198.51.100.10",
                                 .protocol = "tcp",
                                 .remote_port = 443}));
        QVERIFY(!sim.would_leave({.local_ip = "192.168.1.20",
                                  .remote_ip = "203.0.113.7",
                                  .protocol = "udp",
                                  .remote_port = 51820}));
        QVERIFY(!sim.would_leave({.local_ip = "10.66.0.44",
                                  .remote_ip = "93.184.216.34",
                                  .protocol = "tcp",
                                  .remote_port = 443}));
        QVERIFY(!sim.would_leave(other_traffic()));
    }

    // The rules that the lines of a configuration give, after the client's own rule is last.
    void rules_from_the_configuration_data() {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<QList<QStringList>>("rules");

        QTest::newRow("IPv6 endpoint in brackets")
            << QByteArray("[Interface]\nAddress = fd00:66::44/128\n[Peer]\n"
                          "Endpoint = [2001:DB8:0::7]:51820\n")
            << QList<QStringList>{{"localip=fd00:66::44"},
                                  {"protocol=udp", "remoteip=2001:db8::7", "remoteport=51820"}};
        QTest::newRow("endpoint by host name: WireGuard's program")
            << QByteArray("[Interface]\nAddress = 10.66.0.44/32\n[Peer]\n"
                          "Endpoint = de-fra-1.vpn.example.net:51820\n")
            << QList<QStringList>{
                   {"localip=10.66.0.44"},
                   {"program=" + wireguard_program(), "protocol=udp", "remoteport=51820"}};
        QTest::newRow("several addresses, lines and peers; duplicates once")
            << QByteArray("# provisioned\n[interface]\naddress=10.66.0.44/32\n"
                          "Address = 10.66.0.44/32, fd00::44/128 # both families\n"
                          "Address = 10.67.0.44\n[Peer]\nEndpoint = 203.0.113.7:51820\n"
                          "[Peer]\nEndpoint = 203.0.113.7:51820\n"
                          "[Peer]\nendpoint = 198.51.100.3:443\n")
            << QList<QStringList>{{"localip=10.66.0.44,fd00::44,10.67.0.44"},
                                  {"protocol=udp", "remoteip=203.0.113.7", "remoteport=51820"},
                                  {"protocol=udp", "remoteip=198.51.100.3", "remoteport=443"}};
        QTest::newRow("values that are no address or endpoint are left out")
            << QByteArray("[Interface]\nAddress = any, 10.66.0.44/32, 10.66.0.0-10.66.0.9, "
                          "fe80::1%eth0\n[Peer]\nEndpoint = 203.0.113.7\n"
                          "[Peer]\nEndpoint = 2001:db8::7:51820\n"
                          "[Peer]\nEndpoint = 203.0.113.8:0\n"
                          "[Peer]\nEndpoint = 203.0.113.9:65536\n"
                          "[Peer]\nEndpoint = [203.0.113.10]:51820\n"
                          "[Peer]\nEndpoint = bad_name!:51820\n"
                          "[Peer]\nEndpoint = 203.0.113.11:51820,remoteip=any\n")
            << QList<QStringList>{{"localip=10.66.0.44"}};
        QTest::newRow("keys outside their section count for nothing")
            << QByteArray("Address = 10.66.0.44\n[Peer]\nAddress = 10.66.0.45\n"
                          "[Interface]\nEndpoint = 203.0.113.7:51820\n")
            << QList<QStringList>{};
        QTest::newRow("no address: no tunnel rule")
            << QByteArray("[Interface]\nPrivateKey = x\n[Peer]\nEndpoint = 203.0.113.7:51820\n")
            << QList<QStringList>{{"protocol=udp", "remoteip=203.0.113.7", "remoteport=51820"}};
    }

    void rules_from_the_configuration() {
        QFETCH(QByteArray, conf);
        QFETCH(QList<QStringList>, rules);
        TestEnv env;
        SimWindows sim(env);
        connect_tunnel(env, sim, conf);
        QVERIFY(ks_enable());
        Runs expected = {SC_QUERY, DELETE_RULES};
        for (const QStringList& r : rules)
            expected << add(r);
        expected << add(client_rule()) << SET_BLOCK;
        QCOMPARE(sim.journal(), expected);
        QCOMPARE(sim.firewall_policy(), BLOCKED);
    }

    void endpoint_by_host_name_lets_only_wireguard_out() {
        TestEnv env;
        SimWindows sim(env);
        connect_tunnel(env, sim,
                       "[Interface]\nAddress = 10.66.0.44/32\n[Peer]\n"
                       "Endpoint = de-fra-1.vpn.example.net:51820\n");
        QVERIFY(ks_enable());
        Packet handshake{.program = wireguard_program().toStdString(),
                         .local_ip = "192.168.1.20",
                         .remote_ip = "203.0.113.7",
                         .protocol = "udp",
                         .remote_port = 51820};
        QVERIFY(sim.would_leave(handshake));
        handshake.program = "/opt/other/program";
        QVERIFY(!sim.would_leave(handshake));
    }

    // Every step of turning on made to fail in turn, from off and from on (the re-application at
    // a connect). A failure leaves no rule of ours and outbound traffic allowed; only when even
    // that cannot be set does the switch keep reading on.
    void enable_fails_at_a_step_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("was_on");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Runs>("runs");
        QTest::addColumn<Policy>("policy");
        QTest::addColumn<QList<Rule>>("rules");
        QTest::addColumn<bool>("marker_left");

        const QList<Rule> all = {stored(TUNNEL), stored(HANDSHAKE), stored(client_rule())};
        const Runs full = {SC_QUERY,       DELETE_RULES,       add(TUNNEL),
                           add(HANDSHAKE), add(client_rule()), SET_BLOCK};
        const Runs undo = {DELETE_RULES, SET_ALLOW};

        QTest::newRow("sc fails: the tunnel counts as absent")
            << "sc" << false << true
            << Runs({SC_QUERY, DELETE_RULES, add(client_rule()), SET_BLOCK}) << BLOCKED
            << QList<Rule>({stored(client_rule())}) << true;
        QTest::newRow("deleting earlier rules fails: no failure")
            << "delete" << false << true << full << BLOCKED << all << true;
        for (const bool was_on : {false, true}) {
            const char* from = was_on ? "from on" : "from off";
            QTest::addRow("tunnel rule, %s", from)
                << "tunnel" << was_on << false << Runs({SC_QUERY, DELETE_RULES, add(TUNNEL)}) + undo
                << ALLOWED << QList<Rule>() << false;
            QTest::addRow("handshake rule, %s", from)
                << "handshake" << was_on << false
                << Runs({SC_QUERY, DELETE_RULES, add(TUNNEL), add(HANDSHAKE)}) + undo << ALLOWED
                << QList<Rule>() << false;
            QTest::addRow("client rule, %s", from)
                << "client" << was_on << false
                << Runs({SC_QUERY, DELETE_RULES, add(TUNNEL), add(HANDSHAKE), add(client_rule())}) +
                       undo
                << ALLOWED << QList<Rule>() << false;
            QTest::addRow("blocking policy, %s", from)
                << "policy" << was_on << false << full + undo << ALLOWED << QList<Rule>() << false;
        }
        QTest::newRow("marker, from off")
            << "marker" << false << false << full + undo << ALLOWED << QList<Rule>() << false;
        QTest::newRow("no administrator rights, from off")
            << "no_admin" << false << false << Runs({SC_QUERY, DELETE_RULES, add(TUNNEL)}) + undo
            << ALLOWED << QList<Rule>() << false;
        // Nothing could be changed: the earlier rules and policy stay, and so does the marker.
        QTest::newRow("no administrator rights, from on")
            << "no_admin" << true << false << Runs({SC_QUERY, DELETE_RULES, add(TUNNEL)}) + undo
            << BLOCKED << all << true;
        // The rules are gone but the policy still blocks: the switch reads on, so turning it off
        // runs the policy change again.
        QTest::newRow("handshake rule and the undo's policy, from on")
            << "handshake+undo" << true << false
            << Runs({SC_QUERY, DELETE_RULES, add(TUNNEL), add(HANDSHAKE)}) + undo << BLOCKED
            << QList<Rule>() << true;
    }

    void enable_fails_at_a_step() {
        QFETCH(QString, step);
        QFETCH(bool, was_on);
        QFETCH(bool, result);
        QFETCH(Runs, runs);
        QFETCH(Policy, policy);
        QFETCH(QList<Rule>, rules);
        QFETCH(bool, marker_left);
        TestEnv env;
        SimWindows sim(env);
        connect_tunnel(env, sim, CONF);
        if (was_on)
            QVERIFY(ks_enable());
        sim.clear_journal();

        if (step == "sc")
            sim.fail_on(SC_QUERY);
        else if (step == "delete")
            sim.fail_on(DELETE_RULES);
        else if (step == "tunnel")
            sim.fail_on(add(TUNNEL));
        else if (step == "handshake")
            sim.fail_on(add(HANDSHAKE));
        else if (step == "client")
            sim.fail_on(add(client_rule()));
        else if (step == "policy")
            sim.fail_on(SET_BLOCK);
        else if (step == "marker")
            QVERIFY(QDir().mkpath(marker(env))); // a folder where the marker belongs
        else if (step == "no_admin")
            sim.set_no_admin(true);
        else if (step == "handshake+undo") {
            sim.fail_on(add(HANDSHAKE));
            sim.fail_on(SET_ALLOW);
        }

        QCOMPARE(ks_enable(), result);
        QCOMPARE(sim.journal(), runs);
        QCOMPARE(sim.firewall_policy(), policy);
        QCOMPARE(sim.firewall_rules(), rules);
        QCOMPARE(QFileInfo(marker(env)).isFile(), marker_left);
        if (step != "marker") // there, the folder in the marker's place counts as one
            QCOMPARE(ks_on(), marker_left);
        // Whatever failed, other traffic is blocked only while the switch still reads on.
        QCOMPARE(sim.would_leave(other_traffic()), !marker_left);
    }

    // Turning off as it always was: the policy first, then the rules and the marker.
    void disable_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("was_on");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Runs>("runs");
        QTest::addColumn<Policy>("policy");
        QTest::addColumn<int>("rules");
        QTest::addColumn<bool>("marker_left");

        QTest::newRow("on") << "" << true << true << Runs({SET_ALLOW, DELETE_RULES}) << ALLOWED << 0
                            << false;
        QTest::newRow("never on: no rule to delete is no failure")
            << "" << false << true << Runs({SET_ALLOW, DELETE_RULES}) << ALLOWED << 0 << false;
        QTest::newRow("policy fails: nothing else is touched")
            << "policy" << true << false << Runs({SET_ALLOW}) << BLOCKED << 3 << true;
        QTest::newRow("no administrator rights")
            << "no_admin" << true << false << Runs({SET_ALLOW}) << BLOCKED << 3 << true;
        QTest::newRow("deleting the rules fails: not looked at")
            << "delete" << true << true << Runs({SET_ALLOW, DELETE_RULES}) << ALLOWED << 3 << false;
    }

    void disable() {
        QFETCH(QString, step);
        QFETCH(bool, was_on);
        QFETCH(bool, result);
        QFETCH(Runs, runs);
        QFETCH(Policy, policy);
        QFETCH(int, rules);
        QFETCH(bool, marker_left);
        TestEnv env;
        SimWindows sim(env);
        connect_tunnel(env, sim, CONF);
        if (was_on)
            QVERIFY(ks_enable());
        sim.clear_journal();
        if (step == "policy")
            sim.fail_on(SET_ALLOW);
        else if (step == "no_admin")
            sim.set_no_admin(true);
        else if (step == "delete")
            sim.fail_on(DELETE_RULES);

        QCOMPARE(ks_disable(), result);
        QCOMPARE(sim.journal(), runs);
        QCOMPARE(sim.firewall_policy(), policy);
        QCOMPARE(sim.firewall_rules().size(), rules);
        QCOMPARE(ks_on(), marker_left);
        QCOMPARE(sim.would_leave(other_traffic("domain")), policy == ALLOWED);
    }

    // The re-application at a connect after a server switch: the rules of the new
    // configuration replace those of the old one, with no duplicates.
    void reapplied_after_a_server_switch() {
        TestEnv env;
        SimWindows sim(env);
        connect_tunnel(env, sim, CONF);
        QVERIFY(ks_enable());

        connect_tunnel(env, sim, CONF_2);
        sim.clear_journal();
        QVERIFY(ks_enable());
        QCOMPARE(sim.journal(), Runs({SC_QUERY, DELETE_RULES, add(TUNNEL_2), add(HANDSHAKE_2),
                                      add(client_rule()), SET_BLOCK}));
        const QList<Rule> now = {stored(TUNNEL_2), stored(HANDSHAKE_2), stored(client_rule())};
        QCOMPARE(sim.firewall_rules(), now);
        QCOMPARE(sim.firewall_policy(), BLOCKED);

        QVERIFY(sim.would_leave({.local_ip = "10.77.0.9",
                                 .remote_ip = "93.184.216.34",
                                 .protocol = "tcp",
                                 .remote_port = 443}));
        QVERIFY(sim.would_leave({.local_ip = "2001:db8:1::20",
                                 .remote_ip = "2001:db8::7",
                                 .protocol = "udp",
                                 .remote_port = 51821}));
        // The old server's tunnel address and endpoint are closed again.
        QVERIFY(!sim.would_leave({.local_ip = "10.66.0.44",
                                  .remote_ip = "93.184.216.34",
                                  .protocol = "tcp",
                                  .remote_port = 443}));
        QVERIFY(!sim.would_leave({.local_ip = "192.168.1.20",
                                  .remote_ip = "203.0.113.7",
                                  .protocol = "udp",
                                  .remote_port = 51820}));

        // Applying it once more changes nothing.
        QVERIFY(ks_enable());
        QCOMPARE(sim.firewall_rules(), now);
        QVERIFY(ks_disable());
        QVERIFY(sim.firewall_rules().isEmpty());
    }

    // What went wrong before: the documented grammar has no interface type "tunnel", so the
    // rule is refused, and with the blocking policy set first nothing could leave at all.
    void first_argument_list_is_refused() {
        TestEnv env;
        SimWindows sim(env);
        const QString netsh = platform::tool_program(platform::Tool::Netsh);
        QVERIFY(platform::run_tool(netsh, SET_BLOCK.mid(1)).succeeded());
        const auto run = platform::run_tool(netsh, FIRST_ADD_RULE);
        QVERIFY(run.started);
        QCOMPARE(run.exit_code, 1);
        QVERIFY(run.out.startsWith("A specified value is not valid."));
        QVERIFY(sim.firewall_rules().isEmpty());
        QVERIFY(!sim.would_leave({.program = client_program().toStdString(),
                                  .local_ip = "192.168.1.20",
                                  .remote_ip = "198.51.100.10",
                                  .protocol = "tcp",
                                  .remote_port = 443}));
        QVERIFY(!sim.would_leave({.local_ip = "10.66.0.44",
                                  .remote_ip = "93.184.216.34",
                                  .protocol = "tcp",
                                  .remote_port = 443}));
    }

    void marker_alone_decides() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(!ks_on());
        QVERIFY(test::write_file(marker(env), {}));
        QVERIFY(ks_on());
        QVERIFY(sim.journal().isEmpty()); // the firewall is never asked
    }

    void tools_missing() {
        if (platform::IS_WINDOWS)
            QSKIP("Windows' own tools are started by full path, not found on PATH");
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(test::write_file(marker(env), {}));
        PathGuard guard;
        QDir().mkpath(env.path("empty-bin"));
        guard.set(env.path("empty-bin"));
        QVERIFY(!ks_disable());
        QVERIFY(ks_on()); // the policy could not be set back: still on
        QVERIFY(!ks_enable());
        QVERIFY(ks_on()); // nor could the undo's policy: the marker stays
        QVERIFY(QFile::remove(marker(env)));
        QVERIFY(!ks_enable());
        QVERIFY(!ks_on());
        QVERIFY(sim.journal().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKillSwitch)
#include "test_kill_switch.moc"
