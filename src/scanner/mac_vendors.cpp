#include "scanner/mac_vendors.h"

#include <QSet>

#include <initializer_list>

namespace halvora::scanner {

namespace {

struct VendorGroup {
    const char* vendor;
    const QString& icon;
    std::initializer_list<const char*> prefixes;
};

QMap<QString, MacInfo> build_vendor_table() {
    // Grouped by vendor and icon; Tuya and Samsung appear with two icons each.
    const VendorGroup groups[] = {
        {"Geeni", ICON_CAMERA, {"D8:1D:2E", "D8:F1:5B", "10:D5:61"}},
        {"Geeni/Tuya",
         ICON_CAMERA,
         {"24:62:AB", "50:8A:06", "68:57:2D", "7C:F6:66", "84:E3:42", "A0:92:08"}},
        {"Tuya", ICON_CAMERA, {"D4:A6:51", "60:01:94", "1C:90:FF"}},
        {"Tuya", ICON_HOME, {"70:3A:0E"}},
        {"Wyze", ICON_CAMERA, {"2C:AA:8E", "D0:3F:27", "7C:78:B2", "A4:DA:22"}},
        {"Hikvision",
         ICON_CAMERA,
         {"D8:EB:46", "C0:56:E3", "44:19:B6", "A4:14:37", "54:C4:15", "28:57:BE", "BC:AD:28",
          "E0:50:8B"}},
        {"Dahua", ICON_CAMERA, {"00:09:B0", "3C:EF:8C", "4C:11:BF", "90:02:A9"}},
        {"Amcrest", ICON_CAMERA, {"78:A5:DD", "9C:8E:CD"}},
        {"Reolink", ICON_CAMERA, {"00:62:6E", "EC:71:DB", "B4:6D:C2"}},
        {"Ring", ICON_DOOR, {"00:D0:2D", "50:32:75", "34:3E:A4"}},
        {"Nest", ICON_HOME, {"18:B4:30", "64:16:66"}},
        {"Google", ICON_PHONE, {"3C:5A:B4", "54:60:09", "F4:F5:D8"}},
        {"Amazon Echo", ICON_SPEAKER, {"FC:A1:83", "74:C2:46", "84:D6:D0", "F0:27:2D"}},
        {"Amazon Fire", ICON_TV, {"00:FC:8B", "44:65:0D"}},
        {"Roku", ICON_TV, {"00:1D:D0", "B8:3E:59", "DC:3A:5E", "D8:31:34"}},
        {"Apple",
         ICON_PHONE,
         {"00:1A:79", "00:1B:63", "00:1C:B3", "00:03:93", "A4:83:E7", "F0:99:BF"}},
        {"Samsung", ICON_TV, {"00:15:99", "00:1A:8A", "00:21:4C"}},
        {"Samsung", ICON_PHONE, {"94:63:D1", "CC:07:AB"}},
        {"PlayStation", ICON_GAME, {"00:04:20", "00:09:BF", "00:15:C1", "00:D9:D1", "28:3F:69"}},
        {"Nintendo", ICON_GAME, {"7C:BB:8A", "00:1E:A9", "00:16:56", "E8:4E:CE", "98:41:5C"}},
        {"Xbox", ICON_GAME, {"00:50:F2", "7C:1E:52", "00:25:AE", "60:45:BD"}},
        {"HP Printer", ICON_PRINTER, {"00:1E:0B", "3C:A9:F4", "00:17:A4"}},
        {"Epson Printer", ICON_PRINTER, {"00:90:4C", "00:26:AB"}},
        {"Canon Printer", ICON_PRINTER, {"00:1E:8F", "00:BB:C1"}},
        {"Brother Printer", ICON_PRINTER, {"00:1B:A9", "00:80:77"}},
        {"TP-Link", ICON_ANTENNA, {"00:17:7C", "14:CC:20", "50:C7:BF"}},
        {"Linksys", ICON_ANTENNA, {"00:14:BF", "00:18:F8"}},
        {"Netgear", ICON_ANTENNA, {"00:1F:33", "00:22:3F", "20:4E:7F"}},
        {"Raspberry Pi", ICON_DESKTOP, {"B8:27:EB", "DC:A6:32", "E4:5F:01"}},
    };
    QMap<QString, MacInfo> table;
    for (const VendorGroup& g : groups)
        for (const char* prefix : g.prefixes)
            table.insert(QString::fromLatin1(prefix), MacInfo{QString::fromUtf8(g.vendor), g.icon});
    return table;
}

bool contains_any(const QString& text, std::initializer_list<const char*> needles) {
    for (const char* n : needles)
        if (text.contains(QLatin1String(n)))
            return true;
    return false;
}

bool is_one_of(const QString& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

} // namespace

const QMap<QString, MacInfo> MAC_VENDORS = build_vendor_table();

MacInfo get_mac_info(const QString& mac) {
    if (mac.isEmpty())
        return {UNKNOWN_VENDOR, ICON_QUESTION};
    const auto it = MAC_VENDORS.constFind(mac.left(8).toUpper());
    if (it == MAC_VENDORS.constEnd())
        return {UNKNOWN_VENDOR, ICON_QUESTION};
    return it.value();
}

DeviceType determine_type(const std::optional<QString>& hostname, const QString& vendor,
                          const QString& icon, const Json& ports) {
    QSet<long long> port_set;
    if (ports.is_array()) {
        for (const Json& p : ports) {
            const Json& n = json_member(p, "port");
            if (n.is_number_integer())
                port_set.insert(n.get<long long>());
        }
    }
    const auto has_port = [&](std::initializer_list<int> wanted) {
        for (int w : wanted)
            if (port_set.contains(w))
                return true;
        return false;
    };
    const QString host = hostname ? hostname->toLower() : QString();
    const QString vendor_text = vendor.toLower();

    // Printers by maker first: every name in the list contains "printer" except Konica Minolta.
    if (contains_any(vendor_text,
                     {"printer", "hp printer", "epson printer", "canon printer", "brother printer",
                      "lexmark printer", "xerox printer", "ricoh printer", "samsung printer",
                      "konica minolta", "kyocera printer"}))
        return {QStringLiteral("printer"), ICON_PRINTER, vendor};
    if (has_port({9100, 515, 631}) || contains_any(host, {"printer", "print"}))
        return {QStringLiteral("printer"), ICON_PRINTER, QStringLiteral("Network Printer")};
    if (is_one_of(vendor, {"Geeni", "Geeni/Tuya", "Tuya", "Wyze", "Hikvision", "Dahua", "Amcrest",
                           "Reolink"}))
        return {QStringLiteral("ip_camera"), ICON_CAMERA, vendor + QStringLiteral(" Camera")};
    if (has_port({554, 8554}) || contains_any(host, {"camera", "cam", "ipc"}))
        return {QStringLiteral("ip_camera"), ICON_CAMERA, QStringLiteral("IP Camera")};
    if (has_port({32400}))
        return {QStringLiteral("plex"), ICON_CLAPPER, QStringLiteral("Plex Server")};
    if (has_port({8096}))
        return {QStringLiteral("jellyfin"), ICON_CLAPPER, QStringLiteral("Jellyfin Server")};
    if (is_one_of(vendor, {"PlayStation", "Xbox", "Nintendo"}))
        return {QStringLiteral("gaming"), ICON_GAME, vendor};
    if (is_one_of(vendor, {"Nest", "Ring", "Amazon Echo"}))
        return {QStringLiteral("smart_home"), ICON_HOME, vendor};
    if (is_one_of(vendor, {"Roku", "Amazon Fire"}))
        return {QStringLiteral("streaming"), ICON_TV, vendor};
    if (is_one_of(vendor, {"TP-Link", "Linksys", "Netgear"}))
        return {QStringLiteral("router"), ICON_ANTENNA, vendor};
    if (has_port({22, 3389, 5900}))
        return {QStringLiteral("computer"), ICON_LAPTOP, QStringLiteral("Computer")};
    if (has_port({80, 443}))
        return {QStringLiteral("server"), ICON_DESKTOP, QStringLiteral("Server/Device")};
    if (icon != ICON_QUESTION)
        return {QStringLiteral("device"), icon, vendor};
    return {QStringLiteral("unknown"), ICON_QUESTION, QStringLiteral("Unknown Device")};
}

} // namespace halvora::scanner
