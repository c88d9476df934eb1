// The product's file locations. CONFIG_DIR comes from platform::config_dir(); the others are
// fixed names inside it or in the asset directory beside the executable.
#pragma once

#include "platform/platform.h"

#include <QDir>
#include <QString>

namespace halvora::paths {

// CONFIG_DIR/session.json
inline QString cred_file() {
    return QDir(platform::config_dir()).filePath(QStringLiteral("session.json"));
}
// CONFIG_DIR/killswitch_enabled
inline QString ks_file() {
    return QDir(platform::config_dir()).filePath(QStringLiteral("killswitch_enabled"));
}
// CONFIG_DIR/known_devices.json
inline QString known_file() {
    return QDir(platform::config_dir()).filePath(QStringLiteral("known_devices.json"));
}
// ICON_ON, ICON_OFF, LOGO_PNG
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
