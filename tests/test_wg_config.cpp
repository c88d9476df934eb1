// WireGuard configurations read as WireGuard reads them; which of the service's configurations the
// client writes, and the exact bytes it writes; and which configurations make WireGuard for
// Windows block the local network while the tunnel runs.
#include "support/test_env.h"

#include "tunnel/tunnel_service.h"
#include "tunnel/wg_config.h"

#include <QTest>

using namespace halvora;
using halvora::test::read_file;
using halvora::test::TestEnv;

namespace {

const QString PRIVATE_KEY = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString PUBLIC_KEY = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");
const QString OTHER_KEY = QStringLiteral("Zm9yLWEtc2Vjb25kLXBlZXItb2YtMzItYnl0ZXMtLS0=");

// The service's configuration, line by line:
//   1 [Interface]  2 PrivateKey  3 Address  4 DNS  5 (empty)  6 [Peer]  7 PublicKey
//   8 AllowedIPs  9 Endpoint
const QString SERVICE_CONF =
    QStringLiteral("[Interface]\n"
                   "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                   "Address = 10.66.0.44/32\n"
                   "DNS = 10.66.0.1\n"
                   "\n"
                   "[Peer]\n"
                   "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                   "AllowedIPs = 0.0.0.0/0, ::/0\n"
                   "Endpoint = 203.0.113.7:51820\n");

// SERVICE_CONF with one text replaced.
QString with(const QString& from, const QString& to) {
    return QString(SERVICE_CONF).replace(from, to);
}

// SERVICE_CONF with a line 5 of its own after the DNS line.
QString with_line(const QString& line) {
    return with(QStringLiteral("DNS = 10.66.0.1\n"),
                QStringLiteral("DNS = 10.66.0.1\n") + line + QLatin1Char('\n'));
}

// TEXT with a NUL after every character: what a file in UTF-16LE holds.
QString with_nuls(const QString& text) {
    QString out;
    for (const QChar c : text) {
        out += c;
        out += QChar(u'\0');
    }
    return out;
}

const QString CLIENT_CONF =
    QStringLiteral("[Interface]\r\n"
                   "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\r\n"
                   "Address = 10.66.0.44/32, fd00:66::44/128\r\n"
                   "DNS = 10.66.0.1, home.example\r\n"
                   "\r\n"
                   "[Peer]\r\n"
                   "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\r\n"
                   "AllowedIPs = 0.0.0.0/0, ::/0\r\n"
                   "Endpoint = 203.0.113.7:51820 # the server\r\n");

QString client_with(const QString& from, const QString& to) {
    return QString(CLIENT_CONF).replace(from, to);
}

} // namespace

class TestWgConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_what_the_program_uses() {
        const WgConfig c = read_wg_config(CLIENT_CONF);
        QCOMPARE(c.addresses, (QStringList{"10.66.0.44/32", "fd00:66::44/128"}));
        QCOMPARE(c.dns, (QStringList{"10.66.0.1", "home.example"}));
        QCOMPARE(c.table, QString());
        QCOMPARE(c.peers.size(), 1);
        QCOMPARE(c.peers[0].allowed_ips, (QStringList{"0.0.0.0/0", "::/0"}));
        QCOMPARE(c.peers[0].endpoint, QStringLiteral("203.0.113.7:51820"));

        // Keys and headers in any case, blanks anywhere; several peers.
        const WgConfig odd = read_wg_config("[INTERFACE]\n  privateKEY=" + PRIVATE_KEY +
                                            "\n  aDDress=10.0.0.2/32  \n"
                                            "[peer]\nPUBLICKEY = " +
                                            PUBLIC_KEY +
                                            "\nENDPOINT=[fd00::1]:51820\n"
                                            "[Peer]\npublickey=" +
                                            OTHER_KEY + "\nAllowedIPs=10.9.0.0/16\n");
        QCOMPARE(odd.addresses, QStringList{"10.0.0.2/32"});
        QCOMPARE(odd.peers.size(), 2);
        QCOMPARE(odd.peers[0].endpoint, QStringLiteral("[fd00::1]:51820"));
        QCOMPARE(odd.peers[1].allowed_ips, QStringList{"10.9.0.0/16"});

        // What WireGuard refuses runs nothing: a line before any section.
        const WgConfig refused = read_wg_config("Address = 1.1.1.1/32\n" + CLIENT_CONF);
        QVERIFY(refused.addresses.isEmpty());
        QVERIFY(refused.peers.isEmpty());
    }

    // The service's configuration as the client writes it, or refuses to: what it accepts goes
    // into HalvoraVPN.conf byte for byte as listed (after the DNS line); what it refuses writes
    // nothing, and the reasons name keys and lines, never values.
    void what_is_written_data() {
        QTest::addColumn<QString>("cfg");
        QTest::addColumn<QStringList>("refused");
        QTest::addColumn<QByteArray>("written"); // empty when refused

        QTest::newRow("the service's configuration")
            << SERVICE_CONF << QStringList() << SERVICE_CONF.toUtf8();
        QString crlf = SERVICE_CONF;
        crlf.replace("\n", "\r\n");
        QTest::newRow("CR LF") << crlf << QStringList() << crlf.toUtf8();
        const QString every_key =
            "[INTERFACE]\nprivatekey = " + PRIVATE_KEY +
            "\nADDRESS\t=\t10.66.0.44/32\nDns = 10.66.0.1\nmtu = 1420\nListenPort = 51820\n"
            "[peer]\nPUBLICKEY = " +
            PUBLIC_KEY + "\nPresharedKey = " + OTHER_KEY +
            "\nallowedips = 0.0.0.0/0\nENDPOINT = 203.0.113.7:51820\nPersistentKeepalive = 25\n";
        QTest::newRow("every key a tunnel needs, in any case, with tabs")
            << every_key << QStringList() << every_key.toUtf8();
        QTest::newRow("no DNS: ours after [Interface]")
            << with("DNS = 10.66.0.1\n", "") << QStringList()
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n"
                          "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                          "Address = 10.66.0.44/32\n\n[Peer]\n"
                          "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                          "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.7:51820");
        QTest::newRow("a script in a comment")
            << with("DNS = 10.66.0.1", "DNS = 10.66.0.1 # PostUp = calc") << QStringList()
            << with("DNS = 10.66.0.1", "DNS = 10.66.0.1 # PostUp = calc").toUtf8();
        // Go's lower case of the Kelvin sign is "k".
        const QString kelvin = SERVICE_CONF + QStringLiteral("Persistent\u212Aeepalive = 25\n");
        QTest::newRow("a Kelvin sign for the K of a key")
            << kelvin << QStringList()
            << SERVICE_CONF.toUtf8() + "Persistent\xE2\x84\xAA"
                                       "eepalive = 25\n";

        // Lines that today's readers split where WireGuard does not.
        QTest::newRow("DNS behind a CR alone: a comment to WireGuard, so ours is added")
            << with("DNS = 10.66.0.1\n", "# resolver\rDNS = 9.9.9.9\n") << QStringList()
            << QByteArray("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n"
                          "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                          "Address = 10.66.0.44/32\n# resolver\rDNS = 9.9.9.9\n\n[Peer]\n"
                          "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                          "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.7:51820");
        QTest::newRow("PostUp behind a CR alone, in Endpoint's value")
            << with("51820\n", "51820\rPostUp = calc\n")
            << QStringList{"Endpoint with a value WireGuard refuses on line 9"} << QByteArray();
        QTest::newRow("PostUp behind U+2028, in Address's value")
            << with("10.66.0.44/32", QStringLiteral("10.66.0.44/32\u2028PostUp = calc"))
            << QStringList{"Address with a value WireGuard refuses on line 3"} << QByteArray();
        QTest::newRow("PostUp behind NEL (U+0085)")
            << with("10.66.0.1", QStringLiteral("10.66.0.1\u0085PostUp = calc"))
            << QStringList{"control character U+0085 on line 4"} << QByteArray();
        QTest::newRow("PostUp behind U+001C, which is no white space to WireGuard")
            << with("10.66.0.1", "10.66.0.1\x1cPostUp = calc")
            << QStringList{"control character U+001C on line 4"} << QByteArray();

        // Keys a tunnel of ours does not need.
        for (const char* script : {"PreUp", "PostUp", "PreDown", "PostDown"})
            QTest::newRow(script) << with_line(QLatin1String(script) + " = calc")
                                  << QStringList{QLatin1String(script) + " on line 5"}
                                  << QByteArray();
        QTest::newRow("postup in lower case")
            << with_line("postup = calc") << QStringList{"PostUp on line 5"} << QByteArray();
        QTest::newRow("POSTDOWN in upper case")
            << with_line("POSTDOWN = calc") << QStringList{"PostDown on line 5"} << QByteArray();
        QTest::newRow("Table = off")
            << with_line("Table = off") << QStringList{"Table on line 5"} << QByteArray();
        QTest::newRow("Table = auto")
            << with_line("Table = auto") << QStringList{"Table on line 5"} << QByteArray();
        QTest::newRow("an unknown key")
            << with_line("Colour = blue") << QStringList{"the unknown key Colour on line 5"}
            << QByteArray();
        QTest::newRow("a key of [Peer] in [Interface]")
            << with_line("Endpoint = 203.0.113.8:51820")
            << QStringList{"Endpoint in [Interface] on line 5"} << QByteArray();
        QTest::newRow("a private key without its name")
            << with("PrivateKey = ", "") << QStringList{"an unknown key on line 2"} << QByteArray();

        // Sections.
        QTest::newRow("a second [Interface]")
            << SERVICE_CONF + "[Interface]\nMTU = 1280\n"
            << QStringList{"a second [Interface] on line 10"} << QByteArray();
        QTest::newRow("a second [Peer]")
            << SERVICE_CONF + "[Peer]\nPublicKey = " + OTHER_KEY + "\nAllowedIPs = 10.9.0.0/16\n"
            << QStringList{"a second [Peer] on line 10"} << QByteArray();
        QTest::newRow("[Peer] before [Interface], which WireGuard counts twice")
            << "[Peer]\nPublicKey = " + PUBLIC_KEY + "\nAllowedIPs = 0.0.0.0/0\n[Interface]\n" +
                   "PrivateKey = " + PRIVATE_KEY + "\nAddress = 10.66.0.44/32\n"
            << QStringList{"[Interface] after [Peer] on line 4"} << QByteArray();
        QTest::newRow("no [Peer]") << SERVICE_CONF.left(SERVICE_CONF.indexOf("[Peer]"))
                                   << QStringList{"no [Peer]"} << QByteArray();

        // Control characters.
        QTest::newRow("NUL in a value")
            << with("51820\n", QStringLiteral("51820") + QChar(u'\0') + "\n")
            << QStringList{"control character U+0000 on line 9",
                           "Endpoint with a value WireGuard refuses on line 9"}
            << QByteArray();
        QTest::newRow("NULs between the letters: UTF-16 to WireGuard, PostUp included")
            << with_nuls(with_line("PostUp = calc"))
            << QStringList{"control character U+0000 on line 1", "no [Peer]",
                           "a line outside any section on line 1"}
            << QByteArray();
        QTest::newRow("escape and delete in a comment")
            << with_line("# \x1b[2J\x7f")
            << QStringList{"control character U+001B on line 5",
                           "control character U+007F on line 5"}
            << QByteArray();
        QTest::newRow("vertical tab and form feed, which WireGuard trims")
            << with("10.66.0.44/32", "10.66.0.44/32\v\f")
            << QStringList{"control character U+000B on line 3",
                           "control character U+000C on line 3"}
            << QByteArray();
        QTest::newRow("a C1 control in a comment")
            << with_line(QStringLiteral("# \u009b2J"))
            << QStringList{"control character U+009B on line 5"} << QByteArray();

        // What WireGuard itself refuses.
        QTest::newRow("an address out of range")
            << with("10.66.0.44/32", "10.66.0.300/32")
            << QStringList{"Address with a value WireGuard refuses on line 3"} << QByteArray();
        QTest::newRow("a public key of 31 bytes")
            << with(PUBLIC_KEY, "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8A==")
            << QStringList{"PublicKey with a value WireGuard refuses on line 7"} << QByteArray();
        QTest::newRow("a public key of zeros, which WireGuard takes for none")
            << with(PUBLIC_KEY, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")
            << QStringList{"a [Peer] without PublicKey"} << QByteArray();
        QTest::newRow("a line outside any section")
            << "MTU = 1420\n" + SERVICE_CONF << QStringList{"a line outside any section on line 1"}
            << QByteArray();
        QTest::newRow("a byte order mark before [Interface]")
            << QStringLiteral("\uFEFF") + SERVICE_CONF
            << QStringList{"a line outside any section on line 1"} << QByteArray();
        QTest::newRow("a key without a value")
            << with_line("MTU =") << QStringList{"MTU without a value on line 5"} << QByteArray();
        QTest::newRow("an MTU below 576")
            << with_line("MTU = 500") << QStringList{"MTU with a value WireGuard refuses on line 5"}
            << QByteArray();
    }

    void what_is_written() {
        QFETCH(QString, cfg);
        QFETCH(QStringList, refused);
        QFETCH(QByteArray, written);
        TestEnv env;
        QCOMPARE(conf_file(cfg).refused, refused);
        const std::optional<QString> path = try_write_conf(cfg);
        QCOMPARE(path.has_value(), refused.isEmpty());
        QCOMPARE(read_file(conf_path()), written);
    }

    void blocks_the_local_network_data() {
        QTest::addColumn<QString>("conf");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("the service's configuration") << CLIENT_CONF << true;
        QTest::newRow("IPv4 alone") << client_with(", ::/0", "") << true;
        QTest::newRow("IPv6 alone, among others")
            << client_with("0.0.0.0/0, ::/0", "10.66.0.0/16,::/0") << true;
        QTest::newRow("zeros written out") << client_with("0.0.0.0/0, ::/0", "0:0::0/0") << true;
        QTest::newRow("Table = auto") << client_with("DNS =", "Table = auto\r\nDNS =") << true;
        QTest::newRow("Table = off") << client_with("DNS =", "Table = off\r\nDNS =") << false;
        QTest::newRow("routes only a subnet")
            << client_with("0.0.0.0/0, ::/0", "10.66.0.0/16") << false;
        QTest::newRow("a host address with /0 is no default route")
            << client_with("0.0.0.0/0, ::/0", "10.1.2.3/0") << false;
        QTest::newRow("a second peer") << CLIENT_CONF + "\r\n[Peer]\r\nPublicKey = " + OTHER_KEY +
                                              "\r\nAllowedIPs = 10.9.0.0/16\r\n"
                                       << false;
        QTest::newRow("[Peer] before [Interface]: WireGuard counts two peers")
            << "[Peer]\nPublicKey = " + PUBLIC_KEY + "\nAllowedIPs = 0.0.0.0/0\n[Interface]\n" +
                   "PrivateKey = " + PRIVATE_KEY + "\n"
            << false;
        QTest::newRow("no peer") << CLIENT_CONF.left(CLIENT_CONF.indexOf("[Peer]")) << false;
        QTest::newRow("a commented-out route")
            << client_with("AllowedIPs = 0.0.0.0/0, ::/0", "AllowedIPs = 10.66.0.0/16 # 0.0.0.0/0")
            << false;
    }

    void blocks_the_local_network() {
        QFETCH(QString, conf);
        QFETCH(bool, blocks);
        QCOMPARE(blocks_local_network(read_wg_config(conf)), blocks);
    }
};

QTEST_GUILESS_MAIN(TestWgConfig)
#include "test_wg_config.moc"
