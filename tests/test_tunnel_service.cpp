// The tunnel configuration file and the WireGuard / service-manager tool runs, against the
// simulated wireguard.exe and sc.
#include "tunnel/tunnel_service.h"

#include "support/log_lines.h"
#include "support/path_guard.h"
#include "support/sim_windows.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace halvora;
using halvora::test::log_lines;
using halvora::test::PathGuard;
using halvora::test::SimWindows;
using halvora::test::TestEnv;

namespace {

const QStringList SC_QUERY = {"sc", "query", "WireGuardTunnel$HalvoraVPN"};

} // namespace

class TestTunnelService final : public QObject {
    Q_OBJECT

private slots:
    void write_conf_data() {
        QTest::addColumn<QString>("cfg");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("one interface, no DNS")
            << QStringLiteral("[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.8.0.2/32\n\n"
                              "[Peer]\nPublicKey = cHVibGlj\nEndpoint = 127.0.0.1:51820\n")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = cHJpdmF0ZQ==\n"
                          "Address = 10.8.0.2/32\n\n[Peer]\nPublicKey = cHVibGlj\n"
                          "Endpoint = 127.0.0.1:51820");
        QTest::newRow("header with blanks around it")
            << QStringLiteral("  [Interface] \t\nPrivateKey = k\n")
            << QByteArray("  [Interface] \t\nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = k");
        QTest::newRow("header framed by unit separators")
            << QStringLiteral("\x1f[Interface]\x1f\nA = 1")
            << QByteArray("\x1f[Interface]\x1f\nDNS = 1.1.1.1, 1.0.0.1\nA = 1");
        QTest::newRow("DNS line in the peer section, kept byte for byte")
            << QStringLiteral("[Interface]\r\nPrivateKey = k\r\n[Peer]\r\n  DNS = 9.9.9.9\r\n")
            << QByteArray("[Interface]\r\nPrivateKey = k\r\n[Peer]\r\n  DNS = 9.9.9.9\r\n");
        QTest::newRow("DNS without blanks, after a tab")
            << QStringLiteral("[Interface]\n\tDNS=8.8.8.8\n\n")
            << QByteArray("[Interface]\n\tDNS=8.8.8.8\n\n");
        QTest::newRow("lower-case dns counts as none")
            << QStringLiteral("[Interface]\ndns = 8.8.8.8\n")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\ndns = 8.8.8.8");
        QTest::newRow("lower-case header: breaks normalised, no DNS")
            << QStringLiteral("[interface]\r\nPrivateKey = k\r\n")
            << QByteArray("[interface]\nPrivateKey = k");
        QTest::newRow("two interfaces, two DNS lines")
            << QStringLiteral("[Interface]\nA = 1\n[Interface]\nB = 2")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nA = 1\n[Interface]\n"
                          "DNS = 1.1.1.1, 1.0.0.1\nB = 2");
        QTest::newRow("CR breaks") << QStringLiteral("[Interface]\rPrivateKey = k\r")
                                   << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n"
                                                 "PrivateKey = k");
        QTest::newRow("CR LF is one break, LF CR two")
            << QStringLiteral("[Interface]\r\nA = 1\n\rB = 2")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nA = 1\n\nB = 2");
        QTest::newRow("line and paragraph separators")
            << QStringLiteral("[Interface]\u2028PrivateKey = k\u2029[Peer]")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = k\n[Peer]");
        QTest::newRow("VT FF FS GS RS NEL break lines")
            << QStringLiteral("a\vb\fc\x1c"
                              "d\x1d"
                              "e\x1e"
                              "f\u0085[Interface]")
            << QByteArray("a\nb\nc\nd\ne\nf\n[Interface]\nDNS = 1.1.1.1, 1.0.0.1");
        QTest::newRow("blank lines kept, only the last break dropped")
            << QStringLiteral("[Interface]\n\n\nA = 1\n\n")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n\n\nA = 1\n");
        QTest::newRow("non-ASCII text") << QStringLiteral("# Zürich → 東京\n[Interface]")
                                        << QByteArray("# Z\xc3\xbcrich \xe2\x86\x92 "
                                                      "\xe6\x9d\xb1\xe4\xba\xac\n[Interface]\n"
                                                      "DNS = 1.1.1.1, 1.0.0.1");
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void write_conf() {
        QFETCH(QString, cfg);
        QFETCH(QByteArray, expected);
        TestEnv env;
        const QString file = env.config_dir() + "/HalvoraVPN.conf";
        // A longer earlier configuration is replaced, not overwritten in place.
        QVERIFY(test::write_file(file, QByteArray(4096, 'x')));

        QCOMPARE(halvora::write_conf(cfg), file);
        QCOMPARE(test::read_file(file), expected);
        // The file holds the interface's private key.
        QCOMPARE(QFileInfo(file).permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
                      QFileDevice::ExeOwner),
                 QFileDevice::Permissions());
        QVERIFY(QFileInfo(file).permissions().testFlags(QFileDevice::ReadOwner |
                                                        QFileDevice::WriteOwner));
        QVERIFY(test::log_lines().isEmpty()); // nothing is logged, least of all the key
    }

    void install_and_uninstall() {
        TestEnv env;
        SimWindows sim(env);
        const QString file = env.config_dir() + "/HalvoraVPN.conf";
        QCOMPARE(halvora::write_conf("[Interface]\nPrivateKey = k\n"), file);

        QVERIFY(wg_install(file));
        QCOMPARE(sim.journal(),
                 QList<QStringList>({{"wireguard.exe", "/installtunnelservice", file}}));
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), "RUNNING");
        QCOMPARE(sim.service_conf("WireGuardTunnel$HalvoraVPN"),
                 QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = k"));
        QVERIFY(wg_running());

        QVERIFY(wg_uninstall());
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), QString());
        QVERIFY(!wg_running());
        QCOMPARE(sim.journal(),
                 QList<QStringList>({{"wireguard.exe", "/installtunnelservice", file},
                                     SC_QUERY,
                                     {"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"},
                                     SC_QUERY}));
        QCOMPARE(log_lines(), QStringList({"[INFO ] WireGuard install: OK — " + file,
                                           "[INFO ] WireGuard uninstall: OK"}));
    }

    void uninstall_without_tunnel_fails() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(!wg_uninstall());
        QCOMPARE(sim.journal(),
                 QList<QStringList>({{"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"}}));
        QCOMPARE(log_lines(), QStringList({"[ERROR] WireGuard uninstall: FAILED — exit status 1"}));
    }

    void without_administrator_rights() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        sim.set_no_admin(true);
        const QString file = halvora::write_conf("[Interface]\n");

        QVERIFY(!wg_uninstall());
        QVERIFY(!wg_install(file));
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), "RUNNING");
        QCOMPARE(log_lines(), QStringList({"[ERROR] WireGuard uninstall: FAILED — exit status 1",
                                           "[ERROR] WireGuard install: FAILED — exit status 1"}));
    }

    void wireguard_missing() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        const QString file = halvora::write_conf("[Interface]\n");
        PathGuard guard;
        QDir().mkpath(env.path("empty-bin"));
        guard.set(env.path("empty-bin"));

        QVERIFY(!wg_install(file));
        QVERIFY(!wg_uninstall());
        QVERIFY(!wg_running());
        QVERIFY(sim.journal().isEmpty());
        const QStringList lines = log_lines();
        QCOMPARE(lines.size(), 2);
        const QString install = "[ERROR] WireGuard install: FAILED — ";
        const QString uninstall = "[ERROR] WireGuard uninstall: FAILED — ";
        QVERIFY2(lines[0].startsWith(install) && lines[0].size() > install.size(),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(uninstall) && lines[1].size() > uninstall.size(),
                 qPrintable(lines[1]));
    }

    void running_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("installed");
        QTest::newRow("running") << "RUNNING" << true << true;
        QTest::newRow("stopped") << "STOPPED" << false << true;
        QTest::newRow("starting") << "START_PENDING" << false << true;
        QTest::newRow("stopping") << "STOP_PENDING" << false << true;
        QTest::newRow("no such service") << QString() << false << false;
    }

    void running() {
        QFETCH(QString, state);
        QFETCH(bool, running);
        QFETCH(bool, installed);
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", state);
        QCOMPARE(wg_running(), running);
        QCOMPARE(wg_installed(), installed);
        QCOMPARE(sim.journal(), QList<QStringList>({SC_QUERY, SC_QUERY}));
        QVERIFY(log_lines().isEmpty());
    }

    // WireGuard takes only a full path (its service reads the file later from its own working
    // folder): a relative APPDATA still gives one.
    void full_path_with_a_relative_appdata() {
        TestEnv env;
        SimWindows sim(env);
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(env.root()));
        qputenv("APPDATA", "relative");
        QVERIFY(QDir().mkpath(QStringLiteral("relative/HalvoraVPN")));
        const QString expected = QDir::currentPath() + "/relative/HalvoraVPN/HalvoraVPN.conf";
        QCOMPARE(conf_path(), expected);
        const bool installed = wg_install(halvora::write_conf("[Interface]\nPrivateKey = k\n"));
        QVERIFY(QDir::setCurrent(cwd));
        qputenv("APPDATA", env.appdata().toUtf8());
        QVERIFY(installed);
        QCOMPARE(sim.journal(),
                 QList<QStringList>({{"wireguard.exe", "/installtunnelservice", expected}}));
    }
};

QTEST_GUILESS_MAIN(TestTunnelService)
#include "test_tunnel_service.moc"
