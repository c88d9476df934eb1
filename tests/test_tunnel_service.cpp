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
#include <QRegularExpression>
#include <QTest>

#include <future>

using namespace halvora;
using halvora::test::log_lines;
using halvora::test::PathGuard;
using halvora::test::SimWindows;
using halvora::test::TestEnv;

namespace {

const QStringList SC_QUERY = {"sc", "query", "WireGuardTunnel$HalvoraVPN"};

// A configuration the tunnel service loads: real key lengths, an endpoint by address.
const QString VALID_CONF =
    QStringLiteral("[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                   "Address = 10.8.0.2/32\n\n[Peer]\n"
                   "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                   "AllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51820\n");

} // namespace

class TestTunnelService final : public QObject {
    Q_OBJECT

private slots:
    // The DNS line, with lines, keys and headers as WireGuard reads them: split at LF alone,
    // trimmed of Go's white space, in any letter case.
    void conf_with_dns_data() {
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
        // WireGuard reads what follows "#" as a comment: a header with one is still the
        // interface's, and a commented-out DNS line is no DNS line.
        QTest::newRow("header with a comment, DNS only in a comment")
            << QStringLiteral("[Interface] # mine\n# DNS = 9.9.9.9\nPrivateKey = k\n")
            << QByteArray("[Interface] # mine\nDNS = 1.1.1.1, 1.0.0.1\n# DNS = 9.9.9.9\n"
                          "PrivateKey = k");
        // Go's white space leaves out U+001C to U+001F, though Unicode counts them.
        QTest::newRow("unit separators around a header make it none")
            << QStringLiteral("\x1f[Interface]\x1f\nA = 1")
            << QByteArray("\x1f[Interface]\x1f\nA = 1");
        QTest::newRow("DNS line in the peer section, kept byte for byte")
            << QStringLiteral("[Interface]\r\nPrivateKey = k\r\n[Peer]\r\n  DNS = 9.9.9.9\r\n")
            << QByteArray("[Interface]\r\nPrivateKey = k\r\n[Peer]\r\n  DNS = 9.9.9.9\r\n");
        QTest::newRow("DNS without blanks, after a tab")
            << QStringLiteral("[Interface]\n\tDNS=8.8.8.8\n\n")
            << QByteArray("[Interface]\n\tDNS=8.8.8.8\n\n");
        QTest::newRow("lower-case dns counts, kept byte for byte")
            << QStringLiteral("[Interface]\ndns = 8.8.8.8\n")
            << QByteArray("[Interface]\ndns = 8.8.8.8\n");
        QTest::newRow("DNS key with blanks before the equals sign")
            << QStringLiteral("[Interface]\nDns\t = 8.8.8.8")
            << QByteArray("[Interface]\nDns\t = 8.8.8.8");
        QTest::newRow("a key that only starts with DNS is another key")
            << QStringLiteral("[Interface]\nDNSSEC = 1\n")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nDNSSEC = 1");
        QTest::newRow("lower-case header gets the DNS line too, its CR stays")
            << QStringLiteral("[interface]\r\nPrivateKey = k\r\n")
            << QByteArray("[interface]\r\nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = k\r");
        QTest::newRow("two interfaces, two DNS lines")
            << QStringLiteral("[Interface]\nA = 1\n[Interface]\nB = 2")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nA = 1\n[Interface]\n"
                          "DNS = 1.1.1.1, 1.0.0.1\nB = 2");
        // Only LF ends a line for WireGuard.
        QTest::newRow("a CR alone breaks no line")
            << QStringLiteral("[Interface]\rPrivateKey = k\r")
            << QByteArray("[Interface]\rPrivateKey = k\r");
        QTest::newRow("a CR alone hides DNS in a comment")
            << QStringLiteral("[Interface]\n# resolver\rDNS = 9.9.9.9\n")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n# resolver\rDNS = 9.9.9.9");
        QTest::newRow("line and paragraph separators break no line")
            << QStringLiteral("[Interface]\u2028PrivateKey = k\u2029[Peer]")
            << QByteArray("[Interface]\xe2\x80\xa8PrivateKey = k\xe2\x80\xa9[Peer]");
        QTest::newRow("nor do VT FF FS GS RS NEL") << QStringLiteral("a\vb\fc\x1c"
                                                                     "d\x1d"
                                                                     "e\x1e"
                                                                     "f\u0085[Interface]")
                                                   << QByteArray("a\vb\fc\x1c"
                                                                 "d\x1d"
                                                                 "e\x1e"
                                                                 "f\xc2\x85[Interface]");
        QTest::newRow("blank lines kept, only the last break dropped")
            << QStringLiteral("[Interface]\n\n\nA = 1\n\n")
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n\n\nA = 1\n");
        QTest::newRow("non-ASCII text") << QStringLiteral("# Zürich → 東京\n[Interface]")
                                        << QByteArray("# Z\xc3\xbcrich \xe2\x86\x92 "
                                                      "\xe6\x9d\xb1\xe4\xba\xac\n[Interface]\n"
                                                      "DNS = 1.1.1.1, 1.0.0.1");
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void conf_with_dns() {
        QFETCH(QString, cfg);
        QFETCH(QByteArray, expected);
        QCOMPARE(halvora::conf_with_dns(cfg).toUtf8(), expected);
    }

    void write_conf() {
        TestEnv env;
        const QString file = env.config_dir() + "/HalvoraVPN.conf";
        // A longer earlier configuration is replaced, not overwritten in place.
        QVERIFY(test::write_file(file, QByteArray(4096, 'x')));

        QCOMPARE(halvora::write_conf(VALID_CONF), file);
        QCOMPARE(test::read_file(file),
                 QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n"
                            "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                            "Address = 10.8.0.2/32\n\n[Peer]\n"
                            "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                            "AllowedIPs = 0.0.0.0/0\nEndpoint = 127.0.0.1:51820"));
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

    // WireGuard installs and starts its service asynchronously: the install returns with the
    // service starting, the uninstall with it stopping; the waits follow the service manager.
    // The service stays pending until the test lets it go on, however slow the machine.
    void install_and_uninstall() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(SimWindows::HELD, SimWindows::HELD);
        const QString file = env.config_dir() + "/HalvoraVPN.conf";
        QCOMPARE(halvora::write_conf(VALID_CONF), file);

        QVERIFY(wg_install(file));
        QCOMPARE(sim.journal(),
                 QList<QStringList>({{"wireguard.exe", "/installtunnelservice", file}}));
        QCOMPARE(wg_status().state, ServiceState::StartPending);
        QVERIFY(!wg_running());
        sim.set_timing(300, SimWindows::HELD);
        QCOMPARE(wait_tunnel_settled(QDeadlineTimer(20000), nullptr).state, ServiceState::Running);
        QVERIFY(wg_running());
        QVERIFY(sim.service_conf("WireGuardTunnel$HalvoraVPN")
                    .startsWith("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = "));

        QVERIFY(wg_uninstall());
        QCOMPARE(wg_status().state, ServiceState::StopPending);
        QVERIFY(sim.service_marked_for_delete("WireGuardTunnel$HalvoraVPN"));
        sim.set_timing(300, 300);
        QVERIFY(wait_tunnel_gone(QDeadlineTimer(20000), nullptr));
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), QString());
        QCOMPARE(log_lines(), QStringList({"[INFO ] WireGuard install: OK — " + file,
                                           "[INFO ] WireGuard uninstall: OK"}));
    }

    // What WireGuard said on its error output goes into the log with the failure.
    void uninstall_without_tunnel_fails() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(!wg_uninstall());
        QCOMPARE(sim.journal(),
                 QList<QStringList>({{"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"}}));
        const QStringList lines = log_lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\[ERROR\\] WireGuard uninstall: FAILED — exit status 1: "
                                    "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Error: .+"))
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
    }

    void without_administrator_rights() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        sim.set_no_admin(true);
        const QString file = halvora::write_conf(VALID_CONF);

        QVERIFY(!wg_uninstall());
        QVERIFY(!wg_install(file));
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), "RUNNING");
        const QStringList lines = log_lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith("[ERROR] WireGuard uninstall: FAILED — exit status 1: "));
        QVERIFY(lines[1].startsWith("[ERROR] WireGuard install: FAILED — exit status 1: "));
    }

    void wireguard_missing() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_service_state("WireGuardTunnel$HalvoraVPN", "RUNNING");
        const QString file = halvora::write_conf(VALID_CONF);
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

    // sc query's answer, as the service manager prints it in each state.
    void status_from_sc_query_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("state");
        QTest::addColumn<quint32>("win32");
        QTest::addColumn<quint32>("service");
        const auto block = [](const char* state, const char* win32, const char* service) {
            return QStringLiteral("\nSERVICE_NAME: WireGuardTunnel$HalvoraVPN \n"
                                  "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
                                  "        STATE              : %1 \n"
                                  "        WIN32_EXIT_CODE    : %2\n"
                                  "        SERVICE_EXIT_CODE  : %3\n"
                                  "        CHECKPOINT         : 0x0\n")
                .arg(QLatin1String(state), QLatin1String(win32), QLatin1String(service));
        };
        QTest::newRow("running") << block("4  RUNNING", "0  (0x0)", "0  (0x0)")
                                 << int(ServiceState::Running) << 0u << 0u;
        QTest::newRow("starting") << block("2  START_PENDING", "0  (0x0)", "0  (0x0)")
                                  << int(ServiceState::StartPending) << 0u << 0u;
        QTest::newRow("stopping") << block("3  STOP_PENDING", "0  (0x0)", "0  (0x0)")
                                  << int(ServiceState::StopPending) << 0u << 0u;
        QTest::newRow("stopped, WireGuard's own code")
            << block("1  STOPPED", "1066  (0x42a)", "2  (0x2)") << int(ServiceState::Stopped)
            << 1066u << 2u;
        QTest::newRow("stopped, a Windows code") << block("1  STOPPED", "2  (0x2)", "0  (0x0)")
                                                 << int(ServiceState::Stopped) << 2u << 0u;
        // Windows in other languages: the labels and the messages are translated; the numbers
        // and the constants' names are not.
        QTest::newRow("German, stopped")
            << QStringLiteral("\nSERVICE_NAME: WireGuardTunnel$HalvoraVPN \n"
                              "        TYP                : 10  WIN32_OWN_PROCESS  \n"
                              "        STATUS             : 1  STOPPED \n"
                              "        WIN32_EXITCODE     : 1066  (0x42a)\n"
                              "        SERVICE_EXITCODE   : 3  (0x3)\n"
                              "        CHECKPOINT         : 0x0\n")
            << int(ServiceState::Stopped) << 1066u << 3u;
        QTest::newRow("French, running")
            << QStringLiteral("\nNOM_SERVICE : WireGuardTunnel$HalvoraVPN \n"
                              "        TYPE               : 10  WIN32_OWN_PROCESS  \n"
                              "        ÉTAT               : 4  RUNNING \n"
                              "                                (STOPPABLE, NOT_PAUSABLE, "
                              "ACCEPTS_SHUTDOWN)\n"
                              "        CODE_SORTIE_WIN32  : 0  (0x0)\n"
                              "        CODE_SORTIE_SERVICE: 0  (0x0)\n"
                              "        POINT_DE_CONTRÔLE  : 0x0\n")
            << int(ServiceState::Running) << 0u << 0u;
        QTest::newRow("no such service")
            << QStringLiteral("[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
                              "The specified service does not exist as an installed service.\n")
            << int(ServiceState::Absent) << 0u << 0u;
        QTest::newRow("no such service, German")
            << QStringLiteral("[SC] EnumQueryServicesStatus:OpenService FEHLER 1060:\n\n"
                              "Der angegebene Dienst ist kein installierter Dienst.\n")
            << int(ServiceState::Absent) << 0u << 0u;
        QTest::newRow("no such service, French")
            << QStringLiteral("[SC] EnumQueryServicesStatus:OpenService ÉCHEC 1060 :\n\n"
                              "Le service spécifié n’existe pas en tant que service installé.\n")
            << int(ServiceState::Absent) << 0u << 0u;
        QTest::newRow("another error, German")
            << QStringLiteral("[SC] OpenSCManager FEHLER 5:\n\nZugriff verweigert\n")
            << int(ServiceState::Unknown) << 0u << 0u;
        // A translation of "FAILED" in several words.
        QTest::newRow("no such service, Polish")
            << QStringLiteral("[SC] EnumQueryServicesStatus:OpenService NIE POWIODŁO SIĘ 1060:\n\n"
                              "Określona usługa nie istnieje jako zainstalowana usługa.\n")
            << int(ServiceState::Absent) << 0u << 0u;
        QTest::newRow("another error, Polish")
            << QStringLiteral("[SC] OpenSCManager NIE POWIODŁO SIĘ 5:\n\nOdmowa dostępu.\n")
            << int(ServiceState::Unknown) << 0u << 0u;
        QTest::newRow("no words at all before the number")
            << QStringLiteral("[SC] OpenService 1060:\n") << int(ServiceState::Absent) << 0u << 0u;
        QTest::newRow("a number without its colon is no error number")
            << QStringLiteral("[SC] OpenService FAILED 1060\n") << int(ServiceState::Unknown) << 0u
            << 0u;
        // Only a number with its own constant counts: nothing else may read as running.
        QTest::newRow("number and constant disagree") << block("1  RUNNING", "0  (0x0)", "0  (0x0)")
                                                      << int(ServiceState::Unknown) << 0u << 0u;
        QTest::newRow("a translated constant is no state")
            << block("4  EN COURS D'EXÉCUTION", "0  (0x0)", "0  (0x0)")
            << int(ServiceState::Unknown) << 0u << 0u;
        QTest::newRow("RUNNING in a message") << QStringLiteral("The service is RUNNING.\n")
                                              << int(ServiceState::Unknown) << 0u << 0u;
    }

    void status_from_sc_query() {
        QFETCH(QString, output);
        const TunnelStatus status = parse_sc_query(output);
        QTEST(int(status.state), "state");
        QTEST(status.win32_exit, "win32");
        QTEST(status.service_exit, "service");
    }

    // sc's exit status is the error number: 1060 says "no such service" in every language,
    // however the words around it read. A POSIX stand-in keeps only its low byte, 36, which says
    // nothing.
    void status_from_sc_exit_status_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exit_status");
        QTest::addColumn<int>("state");
        const QString unreadable =
            QStringLiteral("[SC] EnumQueryServicesStatus:OpenService に失敗しました（1060）\n");
        QTest::newRow("1060, words the reader cannot place")
            << unreadable << 1060 << int(ServiceState::Absent);
        QTest::newRow("36, the low byte of 1060") << unreadable << 36 << int(ServiceState::Unknown);
        QTest::newRow("5, access denied") << unreadable << 5 << int(ServiceState::Unknown);
        QTest::newRow("0 with an error in the text")
            << QStringLiteral("[SC] OpenService FAILED 1060:\n") << 0 << int(ServiceState::Absent);
    }

    void status_from_sc_exit_status() {
        QFETCH(QString, output);
        QFETCH(int, exit_status);
        QTEST(int(parse_sc_query(output, exit_status).state), "state");
    }

    void start_failure_reasons_data() {
        QTest::addColumn<quint32>("win32");
        QTest::addColumn<quint32>("service");
        QTest::addColumn<QString>("reason");
        QTest::newRow("load configuration")
            << 1066u << 2u << "Unable to load configuration from path";
        QTest::newRow("DNS lookup")
            << 1066u << 4u << "Unable to resolve one or more DNS hostname endpoints";
        QTest::newRow("adapter") << 1066u << 3u << "Unable to create network adapter";
        QTest::newRow("unknown service code") << 1066u << 99u << "An unknown error has occurred";
        QTest::newRow("file missing") << 2u << 0u << "The system cannot find the file specified.";
        QTest::newRow("other Windows code") << 1450u << 0u << "Windows error 1450.";
    }

    void start_failure_reasons() {
        QFETCH(quint32, win32);
        QFETCH(quint32, service);
        TunnelStatus status;
        status.state = ServiceState::Stopped;
        status.win32_exit = win32;
        status.service_exit = service;
        QTEST(start_failure_reason(status), "reason");
    }

    // A replacement while the old service still stops: it waits until the service manager no
    // longer knows the old one, installs, and waits until the new one runs.
    void replace_waits_for_the_old_service() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(300, 1200);
        QVERIFY(wg_install(halvora::write_conf(VALID_CONF)));
        QCOMPARE(wait_tunnel_settled(QDeadlineTimer(20000), nullptr).state, ServiceState::Running);
        sim.clear_journal();

        const ReplaceOutcome outcome = replace_tunnel(VALID_CONF, nullptr);
        QCOMPARE(int(outcome.kind), int(ReplaceOutcome::Kind::Running));
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), "RUNNING");
        int installs = 0;
        for (const QStringList& run : sim.journal())
            installs += run.value(1) == QLatin1String("/installtunnelservice");
        QCOMPARE(installs, 1);
        QVERIFY(!log_lines().join('\n').contains("FAILED"));
    }

    // A configuration the tunnel service cannot load ends it STOPPED: the reason in WireGuard's
    // words, and no service left to start again at the next boot. (The client hands WireGuard
    // only what WireGuard reads; a WireGuard of another version may still refuse it.)
    void replace_with_a_refused_configuration() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(200, 200);
        sim.set_start_failure(1066, 2);
        const ReplaceOutcome outcome = replace_tunnel(VALID_CONF, nullptr);
        QCOMPARE(int(outcome.kind), int(ReplaceOutcome::Kind::NotStarted));
        QVERIFY(outcome.refused);
        QCOMPARE(outcome.reason, QStringLiteral("Unable to load configuration from path"));
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), QString());
        QVERIFY(!QFile::exists(conf_path()));
        QVERIFY(log_lines().contains(
            "[ERROR] The tunnel did not start: Unable to load configuration from path"));
    }

    // A configuration this client does not accept: no tool runs, the running tunnel and its
    // file stay, and the log names the key but not its value.
    void replace_with_a_configuration_not_accepted() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(wg_install(halvora::write_conf(VALID_CONF)));
        QTRY_COMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), QStringLiteral("RUNNING"));
        const QByteArray running = test::read_file(conf_path());
        sim.clear_journal();

        const ReplaceOutcome outcome = replace_tunnel(
            QString(VALID_CONF).replace("Address", "PostUp = del C:\\boot.ini\nAddress"), nullptr);
        QCOMPARE(int(outcome.kind), int(ReplaceOutcome::Kind::NotAccepted));
        QVERIFY(outcome.refused);
        QCOMPARE(outcome.reason,
                 QStringLiteral("The service sent a tunnel configuration this client does not "
                                "accept. Nothing was installed."));
        QCOMPARE(sim.journal(), QList<QStringList>());
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), QStringLiteral("RUNNING"));
        QCOMPARE(test::read_file(conf_path()), running);
        // Lines count in the file that would have been written, after the DNS line.
        QCOMPARE(log_lines().last(),
                 QStringLiteral("[ERROR] The service sent a tunnel configuration this client "
                                "does not accept: PostUp on line 4"));
        QVERIFY(!log_lines().join('\n').contains("boot.ini"));
    }

    // A removal of a tunnel "if there" whose question got no answer takes it as maybe there and
    // uninstalls: a tunnel left behind would keep running with nobody watching it.
    void a_removal_without_an_answer_uninstalls() {
        TestEnv env;
        SimWindows sim(env);
        QVERIFY(wg_install(halvora::write_conf(VALID_CONF)));
        QTRY_COMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), QStringLiteral("RUNNING"));
        sim.fail_on({"sc", "query"});
        sim.clear_journal();

        TunnelTiming timing;
        timing.remove_deadline = std::chrono::milliseconds(1000);
        timing.poll = std::chrono::milliseconds(50);
        const Removal removal = remove_tunnel(true, timing);
        QVERIFY(removal.was_there);
        QVERIFY(!removal.gone); // nothing ever said it went
        QVERIFY(sim.journal().contains(
            QStringList{"wireguard.exe", "/uninstalltunnelservice", "HalvoraVPN"}));
        sim.clear_failures();
        QTRY_COMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), QString());
    }

    // A service that was still starting when it was uninstalled ignores the Stop and comes up;
    // the removal stops it once it accepts Stop.
    void remove_a_starting_service() {
        TestEnv env;
        SimWindows sim(env);
        sim.set_timing(SimWindows::HELD, 200);
        QVERIFY(wg_install(halvora::write_conf(VALID_CONF)));
        QCOMPARE(wg_status().state, ServiceState::StartPending);

        std::future<Removal> removal =
            std::async(std::launch::async, [] { return remove_tunnel(true); });
        // Uninstalled while it starts; only then does it come up.
        QTRY_VERIFY_WITH_TIMEOUT(sim.service_marked_for_delete("WireGuardTunnel$HalvoraVPN"),
                                 20000);
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), "START_PENDING");
        sim.set_timing(200, 200);
        QVERIFY(removal.get().gone);
        QCOMPARE(sim.service_state("WireGuardTunnel$HalvoraVPN"), QString());
        int stops = 0;
        for (const QStringList& run : sim.journal())
            stops += run.value(0) == QLatin1String("sc") && run.value(1) == QLatin1String("stop");
        QVERIFY(stops >= 1);
        QVERIFY(!QFile::exists(conf_path()));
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
        const bool installed = wg_install(halvora::write_conf(VALID_CONF));
        QVERIFY(QDir::setCurrent(cwd));
        qputenv("APPDATA", env.appdata().toUtf8());
        QVERIFY(installed);
        QCOMPARE(sim.journal(),
                 QList<QStringList>({{"wireguard.exe", "/installtunnelservice", expected}}));
    }
};

QTEST_GUILESS_MAIN(TestTunnelService)
#include "test_tunnel_service.moc"
