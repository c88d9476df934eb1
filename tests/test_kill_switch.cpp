// The firewall kill switch against the simulated netsh: exact command lines, the firewall state
// they leave, and the marker file.
#include "tunnel/kill_switch.h"

#include "support/path_guard.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace halvora;
using halvora::test::PathGuard;
using halvora::test::SimWindows;
using halvora::test::TestEnv;

namespace {

using Policy = QMap<QString, QString>;
using Rule = QMap<QString, QString>;

const QStringList SET_BLOCK = {"netsh",       "advfirewall",    "set",
                               "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"};
const QStringList SET_ALLOW = {"netsh",       "advfirewall",    "set",
                               "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"};
const QStringList ADD_RULE = {"netsh",        "advfirewall",
                              "firewall",     "add",
                              "rule",         "name=HalvoraVPN-KillSwitch",
                              "dir=out",      "action=allow",
                              "protocol=any", "interfacetype=tunnel"};
const QStringList DELETE_RULE = {"netsh",  "advfirewall", "firewall",
                                 "delete", "rule",        "name=HalvoraVPN-KillSwitch"};

const Policy BLOCKED = {{"domain", "blockinbound,blockoutbound"},
                        {"private", "blockinbound,blockoutbound"},
                        {"public", "blockinbound,blockoutbound"}};
const Policy ALLOWED = {{"domain", "blockinbound,allowoutbound"},
                        {"private", "blockinbound,allowoutbound"},
                        {"public", "blockinbound,allowoutbound"}};
const Rule TUNNEL_RULE = {{"name", "HalvoraVPN-KillSwitch"},
                          {"dir", "out"},
                          {"action", "allow"},
                          {"protocol", "any"},
                          {"interfacetype", "tunnel"}};

QString marker(const TestEnv& env) {
    return env.config_dir() + "/killswitch_enabled";
}

} // namespace

class TestKillSwitch final : public QObject {
    Q_OBJECT

private slots:
    void enable_twice_then_disable() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(test::write_file(marker(env), "left over")); // an existing marker is emptied

        QVERIFY(ks_enable());
        QCOMPARE(sim.journal(), QList<QStringList>({SET_BLOCK, ADD_RULE}));
        QCOMPARE(sim.firewall_policy(), BLOCKED);
        QCOMPARE(sim.firewall_rules(), QList<Rule>({TUNNEL_RULE}));
        QVERIFY(ks_on());
        QCOMPARE(QFileInfo(marker(env)).size(), 0);

        QVERIFY(ks_enable());
        QCOMPARE(sim.firewall_rules(), QList<Rule>({TUNNEL_RULE, TUNNEL_RULE}));

        sim.clear_journal();
        QVERIFY(ks_disable());
        QCOMPARE(sim.journal(), QList<QStringList>({SET_ALLOW, DELETE_RULE}));
        QCOMPARE(sim.firewall_policy(), ALLOWED);
        QVERIFY(sim.firewall_rules().isEmpty());
        QVERIFY(!ks_on());
        QVERIFY(!QFileInfo::exists(marker(env)));
    }

    void disable_when_never_on() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(ks_disable()); // netsh finds no rule to delete: no failure
        QCOMPARE(sim.journal(), QList<QStringList>({SET_ALLOW, DELETE_RULE}));
        QCOMPARE(sim.firewall_policy(), ALLOWED);
        QVERIFY(!ks_on());
    }

    void marker_alone_decides() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(!ks_on());
        QVERIFY(test::write_file(marker(env), {}));
        QVERIFY(ks_on());
        QVERIFY(sim.journal().isEmpty()); // the firewall is never asked
    }

    void enable_without_administrator_rights() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_no_admin(true);
        QVERIFY(!ks_enable());
        QCOMPARE(sim.journal(), QList<QStringList>({SET_BLOCK}));
        QCOMPARE(sim.firewall_policy(), ALLOWED);
        QVERIFY(sim.firewall_rules().isEmpty());
        QVERIFY(!ks_on());
    }

    void disable_without_administrator_rights_keeps_it_on() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(ks_enable());
        sim.set_no_admin(true);
        sim.clear_journal();
        QVERIFY(!ks_disable());
        QCOMPARE(sim.journal(), QList<QStringList>({SET_ALLOW}));
        QCOMPARE(sim.firewall_policy(), BLOCKED);
        QCOMPARE(sim.firewall_rules(), QList<Rule>({TUNNEL_RULE}));
        QVERIFY(ks_on());
    }

    void rule_cannot_be_added() {
        TestEnv env;
        SimWindows sim(env);
        sim.fail_on({"netsh", "advfirewall", "firewall", "add", "rule"});
        QVERIFY(!ks_enable());
        QCOMPARE(sim.journal(), QList<QStringList>({SET_BLOCK, ADD_RULE}));
        // Nothing is undone: traffic stays blocked, with no allow rule and no marker.
        QCOMPARE(sim.firewall_policy(), BLOCKED);
        QVERIFY(sim.firewall_rules().isEmpty());
        QVERIFY(!ks_on());

        // The next attempt runs both commands again.
        sim.clear_failures();
        sim.clear_journal();
        QVERIFY(ks_enable());
        QCOMPARE(sim.journal(), QList<QStringList>({SET_BLOCK, ADD_RULE}));
        QVERIFY(ks_on());
    }

    void marker_cannot_be_written() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(QDir().mkpath(marker(env))); // a directory where the marker belongs
        QVERIFY(!ks_enable());
        QCOMPARE(sim.firewall_policy(), BLOCKED);
        QCOMPARE(sim.firewall_rules(), QList<Rule>({TUNNEL_RULE}));
    }

    void netsh_missing() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(test::write_file(marker(env), {}));
        PathGuard guard;
        QDir().mkpath(env.path("empty-bin"));
        guard.set(env.path("empty-bin"));
        QVERIFY(!ks_disable());
        QVERIFY(ks_on());
        QVERIFY(QFile::remove(marker(env)));
        QVERIFY(!ks_enable());
        QVERIFY(!ks_on());
    }
};

QTEST_GUILESS_MAIN(TestKillSwitch)
#include "test_kill_switch.moc"
