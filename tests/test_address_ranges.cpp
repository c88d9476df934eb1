// The addresses a firewall rule leaves alone, written as everything else: netsh's lists take no
// "all but".
#include "tunnel/address_ranges.h"

#include <QTest>

using namespace halvora;

namespace {
const QString ALL_V4 = QStringLiteral("0.0.0.0-255.255.255.255");
const QString ALL_V6 = QStringLiteral("::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
} // namespace

class TestAddressRanges : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outside_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("outside");
        QTest::newRow("nothing held") << QStringList{} << ALL_V4 + ',' + ALL_V6;
        QTest::newRow("one address") << QStringList{"10.66.0.44"}
                                     << "0.0.0.0-10.66.0.43,10.66.0.45-255.255.255.255," + ALL_V6;
        QTest::newRow("a gap of one address is written alone")
            << QStringList{"0.0.0.0", "0.0.0.2/31"} << "0.0.0.1,0.0.0.4-255.255.255.255," + ALL_V6;
        QTest::newRow("neighbours, overlaps and any order")
            << QStringList{"10.1.0.0/16", "10.0.0.2", "10.0.0.0/8", "10.0.0.1", "11.0.0.0/8"}
            << "0.0.0.0-9.255.255.255,12.0.0.0-255.255.255.255," + ALL_V6;
        QTest::newRow("bits after the prefix ignored")
            << QStringList{"10.1.2.3/8"}
            << "0.0.0.0-9.255.255.255,11.0.0.0-255.255.255.255," + ALL_V6;
        QTest::newRow("the family's first and last addresses")
            << QStringList{"0.0.0.0", "255.255.255.255"} << "0.0.0.1-255.255.255.254," + ALL_V6;
        QTest::newRow("a whole family") << QStringList{"0.0.0.0/0"} << ALL_V6;
        QTest::newRow("both families") << QStringList{"::/0", "0.0.0.0/0"} << QString();
        QTest::newRow("IPv6 link-local, multicast and loopback")
            << QStringList{"fe80::/10", "ff00::/8", "::1"}
            << ALL_V4 + ",::,::2-fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff,"
                        "fec0::-feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
        QTest::newRow("what is no address holds nothing")
            << QStringList{"server.example", "10.0.0.1/33", "", "fe80::1%3", "10.0.0.300"}
            << ALL_V4 + ',' + ALL_V6;
    }

    void outside() {
        QFETCH(QStringList, items);
        QFETCH(QString, outside);
        QCOMPARE(addresses_outside(items), outside);
    }
};

QTEST_GUILESS_MAIN(TestAddressRanges)
#include "test_address_ranges.moc"
