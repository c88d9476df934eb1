// The product's file locations: fixed names inside platform::config_dir() or in the asset
// directory beside the executable.
#pragma once

#include "platform/platform.h"

#include <QDir>
#include <QString>

namespace halvora::paths {

// The signed-in user's record.
inline QString cred_file() {
    return QDir(platform::config_dir()).filePath(QStringLiteral("session.json"));
}
// The kill switch's on marker.
inline QString ks_file() {
    return QDir(platform::config_dir()).filePath(QStringLiteral("killswitch_enabled"));
}
// The scanner's known-device store.
inline QString known_file() {
    return QDir(platform::config_dir()).filePath(QStringLiteral("known_devices.json"));
}
// The tray and window icons while connected and while not, and the logo on the sign-in page.
inline QString icon_on() {
    return QDir(platform::asset_dir()).filePath(QStringLiteral("icon_on.png"));
}
inline QString icon_off() {
    return QDir(platform::asset_dir()).filePath(QStringLiteral("icon_off.png"));
}
inline QString logo_png() {
    return QDir(platform::asset_dir()).filePath(QStringLiteral("logo.png"));
}

} // namespace halvora::paths
