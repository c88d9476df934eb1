// The vendor table and the classification rules of the scanner.
#include "scanner/mac_vendors.h"

#include <QSet>
#include <QTest>

using namespace halvora;
using namespace halvora::scanner;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

Json ports_json(const QList<int>& ports) {
    Json list = Json::array();
    for (int p : ports)
        list.push_back({{"port", p}, {"service", "any"}});
    return list;
}

QList<uint> code_points(const QString& text) {
    QList<uint> out;
    for (char32_t c : text.toUcs4())
        out.append(static_cast<uint>(c));
    return out;
}

} // namespace

class TestMacVendors : public QObject {
    Q_OBJECT

private slots:
    void table_has_97_prefixes_and_27_vendors() {
        QCOMPARE(MAC_VENDORS.size(), 97);
        QSet<QString> vendors;
        for (const MacInfo& info : MAC_VENDORS)
            vendors.insert(info.vendor);
        QCOMPARE(vendors.size(), 27);
    }

    void table_entries_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QList<uint>>("icon");
        QTest::newRow("geeni") << "D8:1D:2E"
                               << "Geeni" << QList<uint>{0x1F4F7};
        QTest::newRow("geeni/tuya") << "A0:92:08"
                                    << "Geeni/Tuya" << QList<uint>{0x1F4F7};
        QTest::newRow("tuya house") << "70:3A:0E"
                                    << "Tuya" << QList<uint>{0x1F3E0};
        QTest::newRow("ring door") << "34:3E:A4"
                                   << "Ring" << QList<uint>{0x1F6AA};
        QTest::newRow("hp printer") << "00:1E:0B"
                                    << "HP Printer" << QList<uint>{0x1F5A8, 0xFE0F};
        QTest::newRow("brother") << "00:80:77"
                                 << "Brother Printer" << QList<uint>{0x1F5A8, 0xFE0F};
        QTest::newRow("raspberry") << "E4:5F:01"
                                   << "Raspberry Pi" << QList<uint>{0x1F5A5, 0xFE0F};
        QTest::newRow("samsung tv") << "00:21:4C"
                                    << "Samsung" << QList<uint>{0x1F4FA};
        QTest::newRow("samsung phone") << "CC:07:AB"
                                       << "Samsung" << QList<uint>{0x1F4F1};
        QTest::newRow("tp-link") << "50:C7:BF"
                                 << "TP-Link" << QList<uint>{0x1F4F6};
        QTest::newRow("amazon echo") << "F0:27:2D"
                                     << "Amazon Echo" << QList<uint>{0x1F50A};
        QTest::newRow("playstation") << "28:3F:69"
                                     << "PlayStation" << QList<uint>{0x1F3AE};
    }
    void table_entries() {
        QFETCH(QString, prefix);
        QFETCH(QString, vendor);
        QFETCH(QList<uint>, icon);
        QVERIFY(MAC_VENDORS.contains(prefix));
        QCOMPARE(MAC_VENDORS.value(prefix).vendor, vendor);
        QCOMPARE(code_points(MAC_VENDORS.value(prefix).icon), icon);
    }

    void get_mac_info_data() {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("icon");
        QTest::newRow("upper") << "D8:1D:2E:00:11:22"
                               << "Geeni" << QStringLiteral(u"\U0001F4F7");
        QTest::newRow("lower") << "d8:1d:2e:00:11:22"
                               << "Geeni" << QStringLiteral(u"\U0001F4F7");
        QTest::newRow("hyphens not found") << "D8-1D-2E-00-11-22"
                                           << "Unknown" << QStringLiteral(u"\u2753");
        QTest::newRow("no leading zeros") << "0:11:22:33:44:55"
                                          << "Unknown" << QStringLiteral(u"\u2753");
        QTest::newRow("interface line") << ":::"
                                        << "Unknown" << QStringLiteral(u"\u2753");
        QTest::newRow("empty") << ""
                               << "Unknown" << QStringLiteral(u"\u2753");
        QTest::newRow("not tabled") << "AA:BB:CC:DD:EE:FF"
                                    << "Unknown" << QStringLiteral(u"\u2753");
        QTest::newRow("prefix only") << "b8:27:eb"
                                     << "Raspberry Pi" << QStringLiteral(u"\U0001F5A5\uFE0F");
    }
    void get_mac_info() {
        QFETCH(QString, mac);
        QFETCH(QString, vendor);
        QFETCH(QString, icon);
        const MacInfo info = scanner::get_mac_info(mac);
        QCOMPARE(info.vendor, vendor);
        QCOMPARE(info.icon, icon);
    }

    void determine_type_data() {
        QTest::addColumn<std::optional<QString>>("hostname");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("vendor_icon");
        QTest::addColumn<QList<int>>("ports");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("type_name");

        const std::optional<QString> none;
        const QString q = QStringLiteral(u"\u2753");
        const QString printer = QStringLiteral(u"\U0001F5A8\uFE0F");
        const QString camera = QStringLiteral(u"\U0001F4F7");
        const QString house = QStringLiteral(u"\U0001F3E0");
        const QString clapper = QStringLiteral(u"\U0001F3AC");
        const QString game = QStringLiteral(u"\U0001F3AE");
        const QString tv = QStringLiteral(u"\U0001F4FA");
        const QString antenna = QStringLiteral(u"\U0001F4F6");
        const QString laptop = QStringLiteral(u"\U0001F4BB");
        const QString desktop = QStringLiteral(u"\U0001F5A5\uFE0F");
        const QString phone = QStringLiteral(u"\U0001F4F1");
        const QString door = QStringLiteral(u"\U0001F6AA");
        const QString speaker = QStringLiteral(u"\U0001F50A");

        // Rule 1: printer vendors, even with an RTSP port or a camera-like name.
        QTest::newRow("printer vendor with rtsp")
            << none << "HP Printer" << printer << QList<int>{554} << "printer" << printer
            << "HP Printer";
        QTest::newRow("konica minolta") << std::optional<QString>("cam1") << "Konica Minolta" << q
                                        << QList<int>{} << "printer" << printer << "Konica Minolta";
        QTest::newRow("vendor case kept") << none << "ACME PRINTER Works" << q << QList<int>{}
                                          << "printer" << printer << "ACME PRINTER Works";
        // Rule 2: printer ports and names.
        QTest::newRow("port 9100") << none << "Unknown" << q << QList<int>{80, 9100} << "printer"
                                   << printer << "Network Printer";
        QTest::newRow("port 515") << none << "Unknown" << q << QList<int>{515} << "printer"
                                  << printer << "Network Printer";
        QTest::newRow("port 631") << none << "Apple" << phone << QList<int>{631} << "printer"
                                  << printer << "Network Printer";
        QTest::newRow("printserver name")
            << std::optional<QString>("PrintServer") << "Unknown" << q << QList<int>{} << "printer"
            << printer << "Network Printer";
        QTest::newRow("print name beats camera vendor")
            << std::optional<QString>("printer-hall") << "Wyze" << camera << QList<int>{}
            << "printer" << printer << "Network Printer";
        // Rule 3: camera vendors by exact name, with the camera icon whatever the vendor's.
        QTest::newRow("tuya house icon")
            << none << "Tuya" << house << QList<int>{} << "ip_camera" << camera << "Tuya Camera";
        QTest::newRow("geeni/tuya") << none << "Geeni/Tuya" << camera << QList<int>{} << "ip_camera"
                                    << camera << "Geeni/Tuya Camera";
        QTest::newRow("camera vendor before plex") << none << "Wyze" << camera << QList<int>{32400}
                                                   << "ip_camera" << camera << "Wyze Camera";
        QTest::newRow("vendor case matters")
            << none << "wyze" << q << QList<int>{} << "unknown" << q << "Unknown Device";
        // Rule 4: RTSP ports and camera-like names.
        QTest::newRow("port 554") << none << "Unknown" << q << QList<int>{554} << "ip_camera"
                                  << camera << "IP Camera";
        QTest::newRow("port 8554")
            << none << "Nest" << house << QList<int>{8554} << "ip_camera" << camera << "IP Camera";
        QTest::newRow("cambridge-pc") << std::optional<QString>("Cambridge-PC") << "Unknown" << q
                                      << QList<int>{22} << "ip_camera" << camera << "IP Camera";
        QTest::newRow("ipc name") << std::optional<QString>("ipc-front") << "Unknown" << q
                                  << QList<int>{} << "ip_camera" << camera << "IP Camera";
        // Rules 5 and 6: media servers.
        QTest::newRow("plex and jellyfin") << none << "Unknown" << q << QList<int>{8096, 32400}
                                           << "plex" << clapper << "Plex Server";
        QTest::newRow("jellyfin") << none << "Unknown" << q << QList<int>{8096} << "jellyfin"
                                  << clapper << "Jellyfin Server";
        QTest::newRow("plex before gaming")
            << none << "Xbox" << game << QList<int>{32400} << "plex" << clapper << "Plex Server";
        // Rules 7 to 10: vendor families.
        QTest::newRow("playstation")
            << none << "PlayStation" << game << QList<int>{} << "gaming" << game << "PlayStation";
        QTest::newRow("nintendo") << none << "Nintendo" << game << QList<int>{22} << "gaming"
                                  << game << "Nintendo";
        QTest::newRow("ring door icon")
            << none << "Ring" << door << QList<int>{} << "smart_home" << house << "Ring";
        QTest::newRow("amazon echo") << none << "Amazon Echo" << speaker << QList<int>{}
                                     << "smart_home" << house << "Amazon Echo";
        QTest::newRow("roku") << none << "Roku" << tv << QList<int>{} << "streaming" << tv
                              << "Roku";
        QTest::newRow("amazon fire")
            << none << "Amazon Fire" << tv << QList<int>{80} << "streaming" << tv << "Amazon Fire";
        QTest::newRow("router before ssh") << none << "TP-Link" << antenna << QList<int>{22, 80}
                                           << "router" << antenna << "TP-Link";
        QTest::newRow("netgear") << none << "Netgear" << antenna << QList<int>{} << "router"
                                 << antenna << "Netgear";
        // Rules 11 and 12: ports of computers and servers.
        QTest::newRow("raspberry ssh") << none << "Raspberry Pi" << desktop << QList<int>{22}
                                       << "computer" << laptop << "Computer";
        QTest::newRow("rdp") << none << "Unknown" << q << QList<int>{3389} << "computer" << laptop
                             << "Computer";
        QTest::newRow("vnc") << none << "Unknown" << q << QList<int>{5900} << "computer" << laptop
                             << "Computer";
        QTest::newRow("https") << none << "Unknown" << q << QList<int>{443} << "server" << desktop
                               << "Server/Device";
        QTest::newRow("apple http")
            << none << "Apple" << phone << QList<int>{80} << "server" << desktop << "Server/Device";
        // Rule 13: the vendor's own icon.
        QTest::newRow("raspberry upnp") << none << "Raspberry Pi" << desktop << QList<int>{5000}
                                        << "device" << desktop << "Raspberry Pi";
        QTest::newRow("samsung tv")
            << none << "Samsung" << tv << QList<int>{} << "device" << tv << "Samsung";
        QTest::newRow("google") << std::optional<QString>("") << "Google" << phone << QList<int>{}
                                << "device" << phone << "Google";
        // Rule 14.
        QTest::newRow("unknown") << none << "Unknown" << q << QList<int>{23, 8080} << "unknown" << q
                                 << "Unknown Device";
    }
    void determine_type() {
        QFETCH(std::optional<QString>, hostname);
        QFETCH(QString, vendor);
        QFETCH(QString, vendor_icon);
        QFETCH(QList<int>, ports);
        QFETCH(QString, type);
        QFETCH(QString, icon);
        QFETCH(QString, type_name);
        const DeviceType got =
            scanner::determine_type(hostname, vendor, vendor_icon, ports_json(ports));
        QCOMPARE(got.type, type);
        QCOMPARE(got.icon, icon);
        QCOMPARE(got.type_name, type_name);
    }

    void determine_type_tolerates_odd_ports() {
        // Ports without an integer "port" member are not counted.
        const Json ports = Json::parse(R"([{"port": "80"}, {"service": "http"}, 7])");
        const DeviceType got = scanner::determine_type(std::nullopt, QStringLiteral("Unknown"),
                                                       QStringLiteral(u"\u2753"), ports);
        QCOMPARE(got.type, QStringLiteral("unknown"));
    }
};

QTEST_GUILESS_MAIN(TestMacVendors)
#include "test_mac_vendors.moc"
