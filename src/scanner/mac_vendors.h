// The vendor table of the network scanner and the classification of a found device: vendor
// and vendor icon from the first three bytes of its hardware address, then type, icon and type
// name from vendor, host name and open ports. Pure functions of their arguments.
#pragma once

#include "json/json_form.h"

#include <QMap>
#include <QString>

#include <optional>

namespace halvora::scanner {

// The icons, some with the variation selector U+FE0F behind the pictograph.
inline const QString ICON_CAMERA = QStringLiteral(u"\U0001F4F7");        // 📷
inline const QString ICON_HOME = QStringLiteral(u"\U0001F3E0");          // 🏠
inline const QString ICON_DOOR = QStringLiteral(u"\U0001F6AA");          // 🚪
inline const QString ICON_PHONE = QStringLiteral(u"\U0001F4F1");         // 📱
inline const QString ICON_SPEAKER = QStringLiteral(u"\U0001F50A");       // 🔊
inline const QString ICON_TV = QStringLiteral(u"\U0001F4FA");            // 📺
inline const QString ICON_GAME = QStringLiteral(u"\U0001F3AE");          // 🎮
inline const QString ICON_PRINTER = QStringLiteral(u"\U0001F5A8\uFE0F"); // 🖨️
inline const QString ICON_ANTENNA = QStringLiteral(u"\U0001F4F6");       // 📶
inline const QString ICON_DESKTOP = QStringLiteral(u"\U0001F5A5\uFE0F"); // 🖥️
inline const QString ICON_CLAPPER = QStringLiteral(u"\U0001F3AC");       // 🎬
inline const QString ICON_LAPTOP = QStringLiteral(u"\U0001F4BB");        // 💻
inline const QString ICON_QUESTION = QStringLiteral(u"\u2753");          // ❓

inline const QString UNKNOWN_VENDOR = QStringLiteral("Unknown");

struct MacInfo {
    QString vendor;
    QString icon;
    bool operator==(const MacInfo&) const = default;
};

struct DeviceType {
    QString type;      // type key: printer, ip_camera, plex, ... unknown
    QString icon;      // the type's icon (the vendor's icon for type "device")
    QString type_name; // shown to the user
    bool operator==(const DeviceType&) const = default;
};

// Hardware-address prefix "AA:BB:CC" (upper case) -> vendor and vendor icon; 97 entries.
extern const QMap<QString, MacInfo> MAC_VENDORS;

// Vendor of a hardware address by its first 8 characters upper-cased; "Unknown" with "❓" for
// an empty address or a prefix not in the table.
MacInfo get_mac_info(const QString& mac);

// The first of the classification rules that applies decides. ports is the list that
// check_ports gives: objects with "port" (integer) and "service".
DeviceType determine_type(const std::optional<QString>& hostname, const QString& vendor,
                          const QString& icon, const Json& ports);

} // namespace halvora::scanner
