// The firewall kill switch against the simulated netsh, sc and firewall, with Windows' own allow
// rules in place: which packets leave after each step of a day with the switch on, the rules it
// writes, the saved per-profile policy, honest state when the firewall or netsh refuses, and the
// client's calls to the service by its remembered addresses while name lookups are blocked.
#include "tunnel/kill_switch.h"

#include "platform/platform.h"
#include "service/api_client.h"
#include "service/service_route.h"
#include "support/fake_service_fixture.h"
#include "support/log_lines.h"
#include "support/sim_windows.h"
#include "support/test_env.h"
#include "tunnel/endpoint_address.h"
#include "tunnel/netsh_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUrl>

using namespace halvora;
using halvora::sim::Packet;
using halvora::test::holds_back;
using halvora::test::SimWindows;
using halvora::test::TestEnv;

namespace {

using Policy = QMap<QString, QString>;
using Rule = QMap<QString, QString>;
using Runs = QList<QStringList>;

const QString SERVICE = QStringLiteral("WireGuardTunnel$HalvoraVPN");

const Policy BLOCKED = {{"domain", "blockinbound,blockoutbound"},
                        {"private", "blockinbound,blockoutbound"},
                        {"public", "blockinbound,blockoutbound"}};
const Policy DEFAULT = {{"domain", "blockinbound,allowoutbound"},
                        {"private", "blockinbound,allowoutbound"},
                        {"public", "blockinbound,allowoutbound"}};

// A configuration as the service provisions it, with CR LF as the file has it on Windows.
const QByteArray CONF = "[Interface]\r\n"
                        "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\r\n"
                        "Address = 10.66.0.44/32, fd00:66::44/128\r\n"
                        "DNS = 10.66.0.1\r\n"
                        "\r\n"
                        "[Peer]\r\n"
                        "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\r\n"
                        "AllowedIPs = 0.0.0.0/0, ::/0\r\n"
                        "Endpoint = 203.0.113.7:51820\r\n";

QString client_program() {
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

QString marker(const TestEnv& env) {
    return env.config_dir() + "/killswitch_enabled";
}

QString policy_file(const TestEnv& env) {
    return env.config_dir() + "/killswitch_policy";
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
public:
    void set(const char* name, const QByteArray& value) {
        _saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
    }
    ~EnvGuard() {
        for (auto it = _saved.crbegin(); it != _saved.crend(); ++it) {
            if (it->was_set)
                qputenv(it->name, it->value);
            else
                qunsetenv(it->name);
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool was_set;
    };
    QList<Saved> _saved;
};

// The machine of these tests: on the LAN 192.168.1.0/24 as 192.168.1.20, its resolver at
// 192.168.1.1, the service at api.halvora.test = 198.51.100.10, remembered after a call that
// worked; Windows' own allow rules in the firewall. No lookup leaves the machine: names come
// from a hosts file.
struct Machine {
    TestEnv env;
    SimWindows sim{env};
    EnvGuard guard;

    Machine() {
        const QString hosts = env.path("hosts");
        test::write_file(hosts, "198.51.100.10 api.halvora.test\n");
        guard.set("HALVORA_RESOLVER_HOSTS", hosts.toUtf8());
        guard.set("HALVORA_WEB_BASE", "https://api.halvora.test");
        guard.set(KS_LOCAL_SUBNETS_ENV, "192.168.1.0/24");
        remember_service_addresses();
        sim.add_windows_rules();
    }

    void connect_tunnel(const QByteArray& conf = CONF) {
        QVERIFY(test::write_file(env.config_dir() + "/HalvoraVPN.conf", conf));
        sim.set_service_state(SERVICE, "RUNNING");
        sim.set_service_conf(SERVICE, conf);
    }

    QList<Rule> our_rules() const {
        QList<Rule> ours;
        for (const Rule& r : sim.firewall_rules())
            if (r.value("name") == KS_RULE)
                ours << r;
        return ours;
    }
    int windows_rules() const { return sim.firewall_rules().size() - our_rules().size(); }
};

// A rule of ours as the firewall keeps it.
Rule ours(const QStringList& match) {
    Rule r = {{"name", "HalvoraVPN-KillSwitch"}, {"dir", "out"}};
    for (const QString& arg : match)
        r.insert(arg.section('=', 0, 0), arg.section('=', 1));
    return r;
}

bool leaves_on_every_profile(const SimWindows& sim, Packet p) {
    for (const char* profile : {"domain", "private", "public"}) {
        p.profile = profile;
        if (!sim.would_leave(p))
            return false;
    }
    return true;
}

bool stays_on_every_profile(const SimWindows& sim, Packet p) {
    for (const char* profile : {"domain", "private", "public"}) {
        p.profile = profile;
        if (sim.would_leave(p))
            return false;
    }
    return true;
}

// The rules of a firewall state named NAME (ours by default).
QList<sim::Rule> named_in(const sim::Firewall& fw, const QString& name = KS_RULE) {
    QList<sim::Rule> rules;
    for (const sim::Rule& r : fw.rules)
        if (r.at("name") == name.toStdString())
            rules << r;
    return rules;
}

// A failed call's message and the errors it logged, for the test's report.
QByteArray account(const KsResult& r) {
    return (r.message + QStringLiteral(" | logged: ") +
            test::log_lines().filter(QStringLiteral("[ERROR]")).join(QStringLiteral(" | ")))
        .toUtf8();
}

// Checks that a kill switch call worked; a failure shows why.
#define KS_OK(call)                                                                                \
    do {                                                                                           \
        const KsResult result_ = (call);                                                           \
        QVERIFY2(result_.ok, account(result_).constData());                                        \
    } while (false)

} // namespace

class TestKillSwitch final : public QObject {
    Q_OBJECT

private slots:
    // A day with the switch on. Each packet is asked of the firewall, on every profile, after
    // each step: switched on with no tunnel, connected (the re-application at the connect),
    // dropped (the service stopped, rules recomputed), switched off. While connected, the
    // tunnel routes everything, so WireGuard's own filters apply as well: outside the tunnel
    // only its service, DHCP and neighbour discovery leave, and the local network is out of
    // reach.
    void packets_after_each_step_data() {
        QTest::addColumn<QString>("program"); // "<client>" stands for this test's program
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("local_ip");
        QTest::addColumn<QString>("remote_ip");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("local_port");
        QTest::addColumn<int>("remote_port");
        QTest::addColumn<QList<bool>>("leaves"); // on, connected, dropped, off

        const QString svchost = QString::fromStdString(sim::SVCHOST);
        const QString app = QString::fromStdString(sim::APP_PROGRAM);
        using L = QList<bool>;
        QTest::newRow("DNS Client to the LAN's resolver")
            << svchost << "dnscache"
            << "192.168.1.20"
            << "192.168.1.1"
            << "udp" << 50000 << 53 << L{false, false, false, true};
        QTest::newRow("DNS over TCP to the LAN's resolver")
            << "<client>"
            << ""
            << "192.168.1.20"
            << "192.168.1.1"
            << "tcp" << 50000 << 53 << L{false, false, false, true};
        QTest::newRow("an app with its own allow rule")
            << app << ""
            << "192.168.1.20"
            << "93.184.216.34"
            << "tcp" << 50000 << 443 << L{false, false, false, true};
        QTest::newRow("traffic from the tunnel's address")
            << "C:\\Program Files\\Browser\\browser.exe"
            << ""
            << "10.66.0.44"
            << "93.184.216.34"
            << "tcp" << 50000 << 443 << L{false, true, true, true};
        QTest::newRow("DNS Client through the tunnel")
            << svchost << "dnscache"
            << "10.66.0.44"
            << "10.66.0.1"
            << "udp" << 50000 << 53 << L{false, true, true, true};
        // While the tunnel runs, WireGuard's own filters let name lookups reach only the
        // configuration's DNS servers, inside the tunnel too.
        QTest::newRow("DNS through the tunnel to another resolver")
            << svchost << "dnscache"
            << "10.66.0.44"
            << "9.9.9.9"
            << "udp" << 50000 << 53 << L{false, false, true, true};
        QTest::newRow("the handshake, from WireGuard's tunnel service")
            << "C:\\Program Files\\WireGuard\\wireguard.exe"
            << "WireGuardTunnel$HalvoraVPN"
            << "192.168.1.20"
            << "203.0.113.7"
            << "udp" << 51820 << 51820 << L{false, true, true, true};
        QTest::newRow("the client to its remembered service address")
            << "<client>"
            << ""
            << "192.168.1.20"
            << "198.51.100.10"
            << "tcp" << 50000 << 443 << L{true, false, true, true};
        QTest::newRow("another program to the service's address")
            << "C:\\Program Files\\Browser\\browser.exe"
            << ""
            << "192.168.1.20"
            << "198.51.100.10"
            << "tcp" << 50000 << 443 << L{false, false, false, true};
        QTest::newRow("a probe to the local subnet")
            << "<client>"
            << ""
            << "192.168.1.20"
            << "192.168.1.50"
            << "tcp" << 50000 << 554 << L{true, false, true, true};
        QTest::newRow("a ping to the local subnet")
            << "C:\\Windows\\system32\\PING.EXE"
            << ""
            << "192.168.1.20"
            << "192.168.1.50"
            << "icmpv4" << 0 << 0 << L{true, false, true, true};
        QTest::newRow("a DHCP request to the broadcast address")
            << svchost << "dhcp"
            << "0.0.0.0"
            << "255.255.255.255"
            << "udp" << 68 << 67 << L{true, true, true, true};
        QTest::newRow("DHCPv6 to its multicast address")
            << svchost << "dhcp"
            << "fe80::20"
            << "ff02::1:2"
            << "udp" << 546 << 547 << L{true, true, true, true};
        QTest::newRow("neighbour discovery") << ""
                                             << ""
                                             << "fe80::20"
                                             << "ff02::1:ff00:1"
                                             << "icmpv6" << 0 << 0 << L{true, true, true, true};
        // What a block rule cannot do: exempt a single program. Once the endpoint is exempt
        // from the block, a program with an allow rule of its own reaches that address, except
        // while the tunnel runs: then WireGuard's own filters let only its service out there.
        QTest::newRow("an app with its own rule to the endpoint's address")
            << app << ""
            << "192.168.1.20"
            << "203.0.113.7"
            << "tcp" << 50000 << 443 << L{false, false, true, true};
    }

    void packets_after_each_step() {
        QFETCH(QString, program);
        QFETCH(QString, service);
        QFETCH(QString, local_ip);
        QFETCH(QString, remote_ip);
        QFETCH(QString, protocol);
        QFETCH(int, local_port);
        QFETCH(int, remote_port);
        QFETCH(QList<bool>, leaves);
        Machine m;
        const Packet packet{.program =
                                (program == "<client>" ? client_program() : program).toStdString(),
                            .service = service.toStdString(),
                            .local_ip = local_ip.toStdString(),
                            .remote_ip = remote_ip.toStdString(),
                            .protocol = protocol.toStdString(),
                            .local_port = local_port,
                            .remote_port = remote_port};
        const auto check = [&](bool leave) {
            return leave ? leaves_on_every_profile(m.sim, packet)
                         : stays_on_every_profile(m.sim, packet);
        };
        QVERIFY(check(true)); // Windows' default lets everything out

        KS_OK(ks_enable_result());
        QVERIFY2(check(leaves[0]), "switched on, no tunnel");

        m.connect_tunnel();
        KS_OK(ks_enable_result());
        QVERIFY2(check(leaves[1]), "connected");

        m.sim.set_service_state(SERVICE, "STOPPED");
        KS_OK(ks_refresh());
        QVERIFY2(check(leaves[2]), "dropped");

        KS_OK(ks_disable_result());
        QVERIFY2(check(leaves[3]), "switched off");
        QCOMPARE(m.sim.firewall_policy(), DEFAULT);
        QCOMPARE(m.windows_rules(), 3); // never touched
    }

    // Every state the firewall passes through, from the moment the switch first blocks until it
    // is turned off, with the steps of a day: switched on, the connect's re-application with the
    // upcoming tunnel's rules, the running tunnel's (which has nothing to change), a refresh
    // after the network changed, switched off. A netsh command takes effect at once, so between
    // two commands of a re-application Windows' own allow rules must not get a moment without a
    // block rule of ours; and a rule that both the old and the new set hold is never deleted on
    // the way (netsh deletes every rule its criteria match).
    void firewall_history_has_no_leaking_state() {
        Machine m;
        QList<qsizetype> ends; // the history's length after each step
        const auto step_done = [&] { ends << m.sim.firewall_history().size(); };
        step_done(); // Windows' own rules
        KS_OK(ks_enable_result());
        step_done();
        KS_OK(ks_refresh(QString::fromLatin1(CONF)));
        step_done();
        m.connect_tunnel();
        m.sim.clear_journal();
        KS_OK(ks_enable_result());
        step_done();
        const Runs running = m.sim.journal();
        m.guard.set(KS_LOCAL_SUBNETS_ENV, "10.0.5.0/24");
        KS_OK(ks_refresh());
        step_done();
        KS_OK(ks_disable_result());
        step_done();

        const QList<sim::Firewall> history = m.sim.firewall_history();
        for (qsizetype i = 9; i < ends[4]; ++i)
            QVERIFY2(holds_back(history[i]), qPrintable(QStringLiteral("state %1 leaks").arg(i)));
        // On: 8 rules and the policy. Connect: 5 rules, the policy, 3 rules gone. Running: only
        // asked, nothing changed. New network: 2 rules, the policy, 2 gone. Off: the policy, then
        // the rules gone.
        QCOMPARE(ends, QList<qsizetype>({1, 10, 19, 19, 24, 26}));
        QCOMPARE(running,
                 Runs({{"sc", "query", "WireGuardTunnel$HalvoraVPN"},
                       {"netsh", "advfirewall", "show", "allprofiles", "state"},
                       {"netsh", "advfirewall", "show", "allprofiles", "firewallpolicy"}}));
        QCOMPARE(history[ends[5] - 1].policies.at("public"), "blockinbound,allowoutbound");
        QVERIFY(named_in(history[ends[5] - 1]).isEmpty());

        for (qsizetype step = 2; step <= 4; ++step) {
            const QList<sim::Rule> before = named_in(history[ends[step - 1] - 1]);
            const QList<sim::Rule> after = named_in(history[ends[step] - 1]);
            QList<sim::Rule> kept;
            for (const sim::Rule& r : before)
                if (after.contains(r))
                    kept << r;
            QVERIFY(!kept.isEmpty());
            for (qsizetype i = ends[step - 1]; i < ends[step]; ++i)
                for (const sim::Rule& r : kept)
                    QVERIFY2(
                        named_in(history[i]).contains(r),
                        qPrintable(QStringLiteral("a kept rule is missing in state %1").arg(i)));
        }
        // No rule twice at the end of any step.
        for (qsizetype step = 1; step <= 4; ++step) {
            const QList<sim::Rule> rules = named_in(history[ends[step] - 1]);
            for (const sim::Rule& r : rules)
                QCOMPARE(rules.count(r), 1);
        }
    }

    // Rules this process does not know (an earlier run wrote them, or netsh was ended in the
    // middle of a change) are replaced under a rule that blocks everything: no state on the way
    // lets out what the switch holds back, that rule goes at the end, and no rule is left twice.
    void unknown_rules_are_replaced_under_a_hold() {
        Machine m;
        KS_OK(ks_enable_result());
        m.connect_tunnel();
        m.sim.hang_on({"netsh", "advfirewall", "firewall", "add"});
        QVERIFY(!ks_enable_result(std::chrono::milliseconds(1000)).ok);
        QVERIFY(ks_on());
        m.sim.clear_hangs();
        const qsizetype from = m.sim.firewall_history().size();

        KS_OK(ks_enable_result());
        const QList<sim::Firewall> history = m.sim.firewall_history();
        QVERIFY(history.size() > from);
        for (qsizetype i = from; i < history.size(); ++i)
            QVERIFY2(holds_back(history[i]), qPrintable(QStringLiteral("state %1 leaks").arg(i)));
        const sim::Firewall& last = history.last();
        QVERIFY(named_in(last, KS_RULE + "-Hold").isEmpty());
        const QList<sim::Rule> written = named_in(last);
        for (const sim::Rule& r : written)
            QCOMPARE(written.count(r), 1);
        QVERIFY(m.our_rules().contains(ours({"action=allow", "localip=10.66.0.44,fd00:66::44"})));

        // A hold rule left by a run that ended in the middle goes with the switch.
        m.sim.clear_journal();
        KS_OK(ks_disable_result());
        QVERIFY(m.sim.journal().contains(QStringList{"netsh", "advfirewall", "firewall", "delete",
                                                     "rule", "name=HalvoraVPN-KillSwitch-Hold"}));
        QVERIFY(m.our_rules().isEmpty());
    }

    // The rules for one tunnel, written out: block rules first, from everything but the
    // tunnel's addresses, then what may go out.
    void the_rules_written() {
        Machine m;
        m.connect_tunnel();
        KS_OK(ks_enable_result());
        const QString outside_tunnel = "localip=0.0.0.0-10.66.0.43,10.66.0.45-255.255.255.255,"
                                       "::-fd00:66::43,fd00:66::45-ffff:ffff:ffff:ffff:ffff:"
                                       "ffff:ffff:ffff";
        QCOMPARE(
            m.our_rules(),
            QList<Rule>({
                ours({"action=block", outside_tunnel,
                      "remoteip=0.0.0.0-126.255.255.255,128.0.0.0-192.168.0.255,"
                      "192.168.2.0-198.51.100.9,198.51.100.11-203.0.113.6,"
                      "203.0.113.8-255.255.255.254,::,::2-fe7f:ffff:ffff:ffff:ffff:ffff:"
                      "ffff:ffff,fec0::-feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}),
                ours({"action=block", outside_tunnel, "protocol=udp", "remoteport=53"}),
                ours({"action=block", outside_tunnel, "protocol=tcp", "remoteport=53,853"}),
                ours({"action=allow", "localip=10.66.0.44,fd00:66::44"}),
                ours({"action=allow", "protocol=udp", "remoteip=203.0.113.7", "remoteport=51820"}),
                ours({"action=allow", "program=" + client_program(), "protocol=tcp",
                      "remoteip=198.51.100.10", "remoteport=443"}),
                ours({"action=allow", "remoteip=192.168.1.0/24"}),
                ours({"action=allow", "protocol=udp", "localport=68", "remoteport=67"}),
                ours({"action=allow", "protocol=udp", "localport=546", "remoteport=547"}),
                ours({"action=allow", "protocol=icmpv6", "remoteip=fe80::/10,ff00::/8"}),
            }));
        QCOMPARE(m.sim.firewall_policy(), BLOCKED);
        QCOMPARE(QFileInfo(marker(m.env)).size(), 0);
    }

    // A refresh rewrites the rules only when what they are built from changed: here the
    // laptop moved to another network.
    void refresh_follows_the_network() {
        Machine m;
        KS_OK(ks_refresh()); // off: nothing to do
        QVERIFY(m.sim.journal().isEmpty());
        KS_OK(ks_enable_result());
        m.sim.clear_journal();
        KS_OK(ks_refresh());
        QCOMPARE(m.sim.journal().size(), 1); // only sc, asking for the tunnel

        const Packet probe{.program = client_program().toStdString(),
                           .local_ip = "10.0.5.20",
                           .remote_ip = "10.0.5.50",
                           .protocol = "tcp",
                           .remote_port = 80};
        QVERIFY(!m.sim.would_leave(probe));
        m.guard.set(KS_LOCAL_SUBNETS_ENV, "10.0.5.0/24");
        KS_OK(ks_refresh());
        QVERIFY(m.sim.would_leave(probe));
        QVERIFY(!m.sim.would_leave({.program = client_program().toStdString(),
                                    .local_ip = "10.0.5.20",
                                    .remote_ip = "192.168.1.50",
                                    .protocol = "tcp",
                                    .remote_port = 80}));
        QCOMPARE(m.sim.firewall_policy(), BLOCKED);
    }

    // The configuration about to be installed opens its handshake before the service starts.
    void refresh_for_the_upcoming_tunnel() {
        Machine m;
        KS_OK(ks_enable_result());
        const Packet handshake{.local_ip = "192.168.1.20",
                               .remote_ip = "203.0.113.7",
                               .protocol = "udp",
                               .local_port = 51820,
                               .remote_port = 51820};
        QVERIFY(!m.sim.would_leave(handshake));
        KS_OK(ks_refresh(QString::fromLatin1(CONF)));
        QVERIFY(m.sim.would_leave(handshake));
    }

    void firewall_off_for_a_profile_refuses() {
        Machine m;
        m.sim.set_profile_state("private", false);
        const KsResult r = ks_enable_result();
        QVERIFY(!r.ok);
        QCOMPARE(r.message, "The Windows Firewall is off for the private profile. Turn it on to "
                            "use the kill switch.");
        QVERIFY(!ks_on());
        QVERIFY(!QFileInfo::exists(policy_file(m.env)));
        QVERIFY(m.our_rules().isEmpty());
        QCOMPARE(m.sim.firewall_policy(), DEFAULT);
        QCOMPARE(m.sim.journal(), Runs({{"sc", "query", "WireGuardTunnel$HalvoraVPN"},
                                        {"netsh", "advfirewall", "show", "allprofiles", "state"}}));

        m.sim.set_profile_state("domain", false);
        QCOMPARE(ks_enable_result().message,
                 "The Windows Firewall is off for the domain and "
                 "private profiles. Turn it on to use the kill switch.");
    }

    // Windows in German and in French: the labels and the state's words are translated. With
    // every profile's firewall off (the same word three times) the switch refuses; the saved
    // policy is read by netsh's own keywords and set back.
    void reads_a_translated_netsh_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("German") << "de";
        QTest::newRow("French") << "fr";
    }

    void reads_a_translated_netsh() {
        QFETCH(QString, language);
        Machine m;
        m.sim.set_language(language);
        for (const char* profile : {"domain", "private", "public"})
            m.sim.set_profile_state(profile, false);
        QCOMPARE(ks_enable_result().message,
                 "The Windows Firewall is off for the domain, private and public profiles. Turn "
                 "it on to use the kill switch.");
        QVERIFY(!ks_on());
        QCOMPARE(m.sim.firewall_policy(), DEFAULT);

        m.sim.set_profile_state("domain", true);
        m.sim.set_profile_state("private", true);
        QCOMPARE(ks_enable_result().message, "The Windows Firewall is off for the public "
                                             "profile. Turn it on to use the kill switch.");
        QVERIFY(!ks_on());

        m.sim.set_profile_state("public", true);
        m.sim.set_profile_policy("private", "allowinbound,allowoutbound");
        KS_OK(ks_enable_result());
        QCOMPARE(test::read_file(policy_file(m.env)),
                 QByteArray("domain=blockinbound,allowoutbound\n"
                            "private=allowinbound,allowoutbound\n"
                            "public=blockinbound,allowoutbound\n"));
        QCOMPARE(m.sim.firewall_policy(), BLOCKED);
        KS_OK(ks_disable_result());
        QCOMPARE(m.sim.firewall_policy().value("private"), "allowinbound,allowoutbound");
        QVERIFY(m.our_rules().isEmpty());
    }

    // netsh's answers as Windows words them; a word that is not a known ON or OFF is "cannot
    // tell", and so is an answer without three profiles.
    void netsh_answers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("states"); // per profile: 1 on, 0 off, ? cannot tell; - none
        QTest::addColumn<QString>("policies");
        const auto answer = [](const QStringList& titles, const QString& label,
                               const QStringList& values) {
            QString text;
            for (qsizetype i = 0; i < titles.size(); ++i)
                text += "\n" + titles[i] + "\n" + QString(70, '-') + "\n" + label +
                        QString(38 - label.size(), ' ') + values[i] + "\n";
            return text + "Ok.\n\n";
        };
        const QStringList en = {
            "Domain Profile Settings: ", "Private Profile Settings: ", "Public Profile Settings: "};
        const QStringList de = {
            "Domänenprofil - Einstellungen: ", "Privates Profil - Einstellungen: ",
            "Öffentliches Profil - Einstellungen: "};
        const QStringList fr = {"Paramètres Profil de domaine :", "Paramètres Profil privé :",
                                "Paramètres Profil public :"};
        QTest::newRow("English") << answer(en, "State", {"ON", "OFF", "ON"}) << "101"
                                 << "-";
        QTest::newRow("German, all off") << answer(de, "Status", {"AUS", "AUS", "AUS"}) << "000"
                                         << "-";
        QTest::newRow("French") << answer(fr, "État", {"INACTIF", "ACTIF", "ACTIF"}) << "011"
                                << "-";
        QTest::newRow("a language we do not know")
            << answer(en, "Stato", {"ATTIVO", "ATTIVO", "DISATTIVATO"}) << "???"
            << "-";
        QTest::newRow("two profiles") << answer(en.mid(0, 2), "State", {"ON", "ON"}) << "-"
                                      << "-";
        QTest::newRow("French policies")
            << answer(fr, "Stratégie de pare-feu",
                      {"BlockInbound,AllowOutbound", "AllowInbound,AllowOutbound",
                       "BlockInboundAlways,BlockOutbound"})
            << "???"
            << "blockinbound,allowoutbound allowinbound,allowoutbound "
               "blockinboundalways,blockoutbound";
        QTest::newRow("a policy that is no keyword")
            << answer(en, "Firewall Policy", {"BlockInbound,AllowOutbound", "Block", "x,y"})
            << "???"
            << "-";
    }

    void netsh_answers() {
        QFETCH(QString, text);
        const auto states = netsh_profile_states(text);
        QString shown = QStringLiteral("-");
        if (states) {
            shown.clear();
            for (const std::optional<bool>& on : *states)
                shown += on ? (*on ? '1' : '0') : '?';
        }
        QTEST(shown, "states");
        const auto policies = netsh_profile_policies(text);
        QTEST(policies ? policies->join(' ') : QStringLiteral("-"), "policies");
    }

    // An answer the client cannot read refuses the switch and says so.
    void a_state_it_cannot_read_refuses() {
        Machine m;
        m.sim.fail_on({"netsh", "advfirewall", "show", "allprofiles", "state"});
        QCOMPARE(ks_enable_result().message, "The Windows Firewall's state could not be read, so "
                                             "the kill switch cannot be relied on.");
        QVERIFY(!ks_on());
        QCOMPARE(m.sim.firewall_policy(), DEFAULT);
    }

    // A netsh that never answers is ended at its limit: the switch says it could not be turned
    // on, reads off, and the log names the tool and the limit.
    void a_hung_netsh_is_ended() {
        Machine m;
        m.sim.hang_on({"netsh", "advfirewall", "firewall", "add"});
        const KsResult r = ks_enable_result(std::chrono::milliseconds(1500));
        QVERIFY(!r.ok);
        QCOMPARE(r.message, "The kill switch could not be turned on: the Windows Firewall "
                            "refused a change.");
        QVERIFY(!ks_on());
        QCOMPARE(m.sim.firewall_policy(), DEFAULT);
        QVERIFY(m.our_rules().isEmpty());
        const QStringList logged = test::log_lines().filter("netsh did not answer within 1.5 s");
        QVERIFY2(logged.size() == 1 &&
                     logged[0].startsWith("[ERROR] netsh did not answer within 1.5 s and was "
                                          "ended: netsh advfirewall firewall add rule"),
                 qPrintable(test::log_lines().join('\n')));
    }

    // An earlier version kept the marker and the saved policy in the user's folder. The marker
    // moves (the switch stays on); the saved policy is deleted unread, so turning off sets
    // Windows' default, not what any program of the user could have written there.
    void an_earlier_marker_moves_and_its_policy_goes() {
        Machine m;
        KS_OK(ks_enable_result());
        QVERIFY(QFile::remove(marker(m.env)));
        QVERIFY(QFile::remove(policy_file(m.env)));
        const QString earlier = m.env.path("earlier-appdata");
        QVERIFY(QDir().mkpath(earlier));
        QVERIFY(test::write_file(earlier + "/killswitch_enabled", {}));
        QVERIFY(test::write_file(earlier + "/killswitch_policy",
                                 "domain=allowinbound,allowoutbound\n"
                                 "private=allowinbound,allowoutbound\n"
                                 "public=allowinbound,allowoutbound\n"));
        ks_adopt_earlier_marker(earlier);
        QVERIFY(ks_on());
        QVERIFY(!QFileInfo::exists(earlier + "/killswitch_enabled"));
        QVERIFY(!QFileInfo::exists(earlier + "/killswitch_policy"));
        QVERIFY(!QFileInfo::exists(policy_file(m.env)));

        KS_OK(ks_disable_result());
        QCOMPARE(m.sim.firewall_policy(), DEFAULT);

        // A saved policy alone goes too; its own folder is left alone.
        QVERIFY(test::write_file(earlier + "/killswitch_policy",
                                 "domain=allowinbound,allowoutbound\n"));
        ks_adopt_earlier_marker(earlier);
        QVERIFY(!QFileInfo::exists(earlier + "/killswitch_policy"));
        QVERIFY(!ks_on());
        KS_OK(ks_enable_result());
        ks_adopt_earlier_marker(m.env.config_dir());
        QVERIFY(ks_on());
        QVERIFY(QFileInfo::exists(policy_file(m.env)));
    }

    // Off sets back each profile's own policy from before the switch went on; a
    // re-application does not save the switch's own block over it.
    void off_restores_each_profiles_policy() {
        Machine m;
        m.sim.set_profile_policy("domain", "blockinboundalways,allowoutbound");
        m.sim.set_profile_policy("private", "allowinbound,blockoutbound");
        KS_OK(ks_enable_result());
        QCOMPARE(m.sim.firewall_policy(), BLOCKED);
        const QByteArray saved = "domain=blockinboundalways,allowoutbound\n"
                                 "private=allowinbound,blockoutbound\n"
                                 "public=blockinbound,allowoutbound\n";
        QCOMPARE(test::read_file(policy_file(m.env)), saved);
        QCOMPARE(QFileInfo(marker(m.env)).size(), 0); // the marker stays empty

        m.connect_tunnel();
        KS_OK(ks_enable_result());
        QCOMPARE(test::read_file(policy_file(m.env)), saved);

        m.sim.clear_journal();
        KS_OK(ks_disable_result());
        QCOMPARE(m.sim.firewall_policy(), Policy({{"domain", "blockinboundalways,allowoutbound"},
                                                  {"private", "allowinbound,blockoutbound"},
                                                  {"public", "blockinbound,allowoutbound"}}));
        QCOMPARE(m.sim.journal().first(),
                 QStringList({"netsh", "advfirewall", "set", "domainprofile", "firewallpolicy",
                              "blockinboundalways,allowoutbound"}));
        QVERIFY(!QFileInfo::exists(policy_file(m.env)));
        QVERIFY(!ks_on());
        QVERIFY(m.our_rules().isEmpty());
        QCOMPARE(m.windows_rules(), 3);
    }

    // Nothing saved, or a file that does not hold netsh's policy values: Windows' default on
    // every profile.
    void off_without_a_saved_policy_data() {
        QTest::addColumn<QByteArray>("file"); // "<none>": no file
        QTest::newRow("none") << QByteArray("<none>");
        QTest::newRow("not a policy") << QByteArray("domain=allowinbound,allowoutbound name=x\n"
                                                    "private=blockinbound,allowoutbound\n"
                                                    "public=blockinbound,allowoutbound\n");
        QTest::newRow("a profile missing")
            << QByteArray("domain=allowinbound,allowoutbound\npublic=blockinbound,allowoutbound\n");
    }

    void off_without_a_saved_policy() {
        QFETCH(QByteArray, file);
        Machine m;
        KS_OK(ks_enable_result());
        if (file == "<none>")
            QVERIFY(QFile::remove(policy_file(m.env)));
        else
            QVERIFY(test::write_file(policy_file(m.env), file));
        m.sim.clear_journal();
        KS_OK(ks_disable_result());
        QCOMPARE(m.sim.journal().first(),
                 QStringList({"netsh", "advfirewall", "set", "allprofiles", "firewallpolicy",
                              "blockinbound,allowoutbound"}));
        QCOMPARE(m.sim.firewall_policy(), DEFAULT);
    }

    // From off, a failure takes everything back: the earlier policy, no rule, no marker.
    void failure_from_off_takes_everything_back_data() {
        QTest::addColumn<QStringList>("fail");
        QTest::newRow("a block rule") << QStringList{
            "netsh",   "advfirewall", "firewall", "add", "rule", "name=HalvoraVPN-KillSwitch",
            "dir=out", "action=block"};
        QTest::newRow("an allow rule") << QStringList{
            "netsh",   "advfirewall", "firewall", "add", "rule", "name=HalvoraVPN-KillSwitch",
            "dir=out", "action=allow"};
        QTest::newRow("the blocking policy")
            << QStringList{"netsh",       "advfirewall",    "set",
                           "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"};
        QTest::newRow("reading the state")
            << QStringList{"netsh", "advfirewall", "show", "allprofiles", "state"};
    }

    void failure_from_off_takes_everything_back() {
        QFETCH(QStringList, fail);
        Machine m;
        m.sim.set_profile_policy("public", "allowinbound,allowoutbound");
        const Policy before = m.sim.firewall_policy();
        m.sim.fail_on(fail);
        const KsResult r = ks_enable_result();
        QVERIFY(!r.ok);
        QVERIFY(!r.message.isEmpty());
        // The log says which change netsh refused, and what it said.
        const QString refused = QStringLiteral("[ERROR] ") + fail.join(QLatin1Char(' '));
        const QStringList logged = test::log_lines().filter(refused);
        QVERIFY2(logged.size() == 1 && logged[0].contains("failure requested by the test"),
                 qPrintable(test::log_lines().join(QLatin1Char('\n'))));
        QVERIFY(!ks_on());
        QVERIFY(m.our_rules().isEmpty());
        QCOMPARE(m.sim.firewall_policy(), before);
        QVERIFY(!QFileInfo::exists(policy_file(m.env)));
        QCOMPARE(m.windows_rules(), 3);
    }

    // While on, a re-application that fails keeps the block and the marker and says so;
    // turning off still works.
    void failure_while_on_keeps_the_block() {
        Machine m;
        KS_OK(ks_enable_result());
        m.connect_tunnel();
        m.sim.fail_on({"netsh", "advfirewall", "firewall", "add", "rule",
                       "name=HalvoraVPN-KillSwitch", "dir=out", "action=allow",
                       "localip=10.66.0.44,fd00:66::44"});
        const KsResult r = ks_enable_result();
        QVERIFY(!r.ok);
        QCOMPARE(r.message, "The kill switch could not renew its firewall rules. Traffic stays "
                            "blocked; turn the kill switch off to let it out again.");
        QVERIFY(ks_on());
        QCOMPARE(m.sim.firewall_policy(), BLOCKED);
        QVERIFY(stays_on_every_profile(m.sim, {.program = sim::APP_PROGRAM,
                                               .local_ip = "192.168.1.20",
                                               .remote_ip = "93.184.216.34",
                                               .protocol = "tcp",
                                               .remote_port = 443}));

        // The firewall turned off for a profile while on: the switch reads on and says why.
        m.sim.clear_failures();
        m.sim.set_profile_state("public", false);
        QCOMPARE(ks_enable_result().message, "The Windows Firewall is off for the public "
                                             "profile. Turn it on to use the kill switch.");
        QVERIFY(ks_on());

        KS_OK(ks_disable_result());
        QVERIFY(!ks_on());
        QCOMPARE(m.sim.firewall_policy(), DEFAULT);
    }

    void disable_fails_without_administrator_rights() {
        Machine m;
        KS_OK(ks_enable_result());
        m.sim.set_no_admin(true);
        const KsResult r = ks_disable_result();
        QVERIFY(!r.ok);
        QCOMPARE(r.message, "The kill switch could not be turned off: the Windows Firewall "
                            "refused the change.");
        QVERIFY(ks_on());
        QCOMPARE(m.sim.firewall_policy(), BLOCKED);
        QCOMPARE(m.our_rules().size(), 8); // no tunnel: no tunnel or handshake rule
    }

    void marker_alone_decides() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(!ks_on());
        QVERIFY(test::write_file(marker(env), {}));
        QVERIFY(ks_on());
        QVERIFY(sim.journal().isEmpty()); // the firewall is never asked
    }

    // Endpoints by host name are resolved before the configuration is written, so the rules can
    // name their address; what cannot be resolved stays as it was and opens nothing.
    void endpoints_resolved_data() {
        QTest::addColumn<QString>("cfg");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QStringList>("unresolved");
        QTest::newRow("IPv4 first, the rest of the line kept")
            << "[Interface]\r\nAddress = 10.66.0.44/32\r\n[Peer]\r\n"
               "Endpoint = de-fra-1.vpn.halvora.test:51820 # Frankfurt\r\n"
            << "[Interface]\r\nAddress = 10.66.0.44/32\r\n[Peer]\r\n"
               "Endpoint = 203.0.113.7:51820 # Frankfurt\r\n"
            << QStringList{};
        QTest::newRow("IPv6 only: in brackets") << "[Peer]\nendpoint=v6.vpn.halvora.test:443\n"
                                                << "[Peer]\nendpoint=[2001:db8::7]:443\n"
                                                << QStringList{};
        QTest::newRow("unknown name, addresses and other sections untouched")
            << "[Interface]\nEndpoint = de-fra-1.vpn.halvora.test:1\n[Peer]\n"
               "Endpoint = nowhere.halvora.test:51820\n[Peer]\nEndpoint = [2001:db8::9]:5\n"
            << "[Interface]\nEndpoint = de-fra-1.vpn.halvora.test:1\n[Peer]\n"
               "Endpoint = nowhere.halvora.test:51820\n[Peer]\nEndpoint = [2001:db8::9]:5\n"
            << QStringList{"nowhere.halvora.test"};
    }

    void endpoints_resolved() {
        QFETCH(QString, cfg);
        QFETCH(QString, resolved);
        QFETCH(QStringList, unresolved);
        TestEnv env;
        EnvGuard guard;
        const QString hosts = env.path("hosts");
        test::write_file(hosts, "2001:db8::7 de-fra-1.vpn.halvora.test v6.vpn.halvora.test\n"
                                "203.0.113.7 de-fra-1.vpn.halvora.test\n");
        guard.set("HALVORA_RESOLVER_HOSTS", hosts.toUtf8());
        const ResolvedConf r = resolve_endpoints(cfg);
        QCOMPARE(r.cfg, resolved);
        QCOMPARE(r.unresolved, unresolved);
    }

    // A reconnect with the switch on and no working name lookups reaches the service through
    // the address remembered while lookups worked, with TLS verified against the service's name;
    // a certificate not valid for that name is refused.
    void reconnect_through_the_remembered_address() {
        TestEnv env;
        fake::FakeServiceOptions options;
        options.cert_dns_names = {"api.halvora.test", "other.halvora.test"};
        options.cert_ip_addresses = {};
        test::FakeServiceFixture fixture(options);
        QVERIFY(fixture.started());
        const int port = fixture.service().port();
        const QByteArray base = "https://api.halvora.test:" + QByteArray::number(port);
        EnvGuard guard;
        const QString hosts = env.path("hosts");
        test::write_file(hosts, "127.0.0.1 api.halvora.test\n");
        guard.set("HALVORA_RESOLVER_HOSTS", hosts.toUtf8());
        guard.set("HALVORA_WEB_BASE", base);

        // Lookups work: a call renews the remembered addresses.
        QCOMPARE(api_get("version?platform=windows", {}).value("status", std::string()),
                 std::string("ok"));
        const auto remembered = remembered_service_addresses();
        QVERIFY(remembered);
        QCOMPARE(remembered->addresses, QStringList{"127.0.0.1"});
        QCOMPARE(remembered->port, port);

        // The switch on, no tunnel: lookups answer nothing now.
        test::write_file(hosts, "");
        set_calls_by_remembered_address(true);
        fixture.service().clear_requests();
        const ApiResult answer = api_get("version?platform=windows", {});
        QCOMPARE(answer.value("status", std::string()), std::string("ok"));
        const auto requests = fixture.service().requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].header("Host").value_or(""),
                 std::string("api.halvora.test:") + std::to_string(port));

        // The same server under a name its certificate does not hold: refused.
        guard.set("HALVORA_WEB_BASE", "https://wrong.halvora.test:" + QByteArray::number(port));
        QVERIFY(test::write_file(
            service_addresses_file(),
            "{\"host\": \"wrong.halvora.test\", \"port\": " + QByteArray::number(port) +
                ", \"addresses\": [\"127.0.0.1\"]}"));
        fixture.service().clear_requests();
        const ApiResult refused = api_get("version?platform=windows", {});
        set_calls_by_remembered_address(false);
        QCOMPARE(refused.value("status", std::string()), std::string("error"));
        QCOMPARE(QString::fromStdString(refused.value("message", std::string())),
                 "Halvora VPN cannot be reached with the kill switch on \u2014 turn it off to "
                 "connect.");
        QVERIFY(fixture.service().requests().empty());
    }

    void nothing_remembered_says_so() {
        TestEnv env;
        set_calls_by_remembered_address(true);
        const ApiResult r = api_get("version?platform=windows", {});
        set_calls_by_remembered_address(false);
        QCOMPARE(QString::fromStdString(r.value("message", std::string())),
                 "Halvora VPN cannot be reached with the kill switch on \u2014 turn it off to "
                 "connect.");
    }
};

QTEST_GUILESS_MAIN(TestKillSwitch)
#include "test_kill_switch.moc"
