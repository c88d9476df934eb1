// WireGuard configurations read as WireGuard reads them, and which of them make WireGuard for
// Windows block the local network while the tunnel runs.
#include "tunnel/wg_config.h"

#include <QTest>

using namespace halvora;

namespace {

const QString CLIENT_CONF = QStringLiteral("[Interface]\r\n"
                                           "PrivateKey = cHJpdmF0ZQ==\r\n"
                                           "Address = 10.66.0.44/32, fd00:66::44/128\r\n"
                                           "DNS = 10.66.0.1, home.example\r\n"
                                           "\r\n"
                                           "[Peer]\r\n"
                                           "PublicKey = cHVibGlj\r\n"
                                           "AllowedIPs = 0.0.0.0/0, ::/0\r\n"
                                           "Endpoint = 203.0.113.7:51820 # the server\r\n");

QString with(const QString& from, const QString& to) {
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

        // Keys in any case, blanks anywhere, lines before any section and without "=" skipped.
        const WgConfig odd = read_wg_config(
            "Address = 1.1.1.1/32\n[INTERFACE]\n  aDDress=10.0.0.2/32,  \nbroken line\n"
            "[peer]\nENDPOINT=[fd00::1]:51820\n[Peer]\nAllowedIPs=10.9.0.0/16\n");
        QCOMPARE(odd.addresses, QStringList{"10.0.0.2/32"});
        QCOMPARE(odd.peers.size(), 2);
        QCOMPARE(odd.peers[0].endpoint, QStringLiteral("[fd00::1]:51820"));
        QCOMPARE(odd.peers[1].allowed_ips, QStringList{"10.9.0.0/16"});
    }

    void blocks_the_local_network_data() {
        QTest::addColumn<QString>("conf");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("the service's configuration") << CLIENT_CONF << true;
        QTest::newRow("IPv4 alone") << with(", ::/0", "") << true;
        QTest::newRow("IPv6 alone, among others")
            << with("0.0.0.0/0, ::/0", "10.66.0.0/16,::/0") << true;
        QTest::newRow("zeros written out") << with("0.0.0.0/0, ::/0", "0:0::0/0") << true;
        QTest::newRow("Table = auto") << with("DNS =", "Table = auto\r\nDNS =") << true;
        QTest::newRow("Table = off") << with("DNS =", "Table = off\r\nDNS =") << false;
        QTest::newRow("routes only a subnet") << with("0.0.0.0/0, ::/0", "10.66.0.0/16") << false;
        QTest::newRow("a host address with /0 is no default route")
            << with("0.0.0.0/0, ::/0", "10.1.2.3/0") << false;
        QTest::newRow("a second peer")
            << CLIENT_CONF + "\r\n[Peer]\r\nPublicKey = b3RoZXI=\r\nAllowedIPs = 10.9.0.0/16\r\n"
            << false;
        QTest::newRow("no peer") << CLIENT_CONF.left(CLIENT_CONF.indexOf("[Peer]")) << false;
        QTest::newRow("a commented-out route")
            << with("AllowedIPs = 0.0.0.0/0, ::/0", "AllowedIPs = 10.66.0.0/16 # 0.0.0.0/0")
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
