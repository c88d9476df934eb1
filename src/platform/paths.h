// The product's file locations: fixed names inside platform::config_dir() (the user's own
// files), platform::protected_data_dir() (what feeds the elevated client's changes to the
// machine) or the asset directory beside the executable.
#pragma once

#include "platform/platform.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace halvora::paths {

// The signed-in user's record.
inline QString cred_file() {
    return QDir(platform::config_dir()).filePath(QStringLiteral("session.json"));
}
// The files the client keeps in the protected data folder; anything else found there is deleted
// whenever the folder is made ready (platform::prepare_protected_dir).
inline const QStringList PROTECTED_FILES = {
    QStringLiteral("HalvoraVPN.conf"), QStringLiteral("service_addresses.json"),
    QStringLiteral("killswitch_enabled"), QStringLiteral("killswitch_policy")};

// The kill switch's on marker, and the firewall policies it sets back when turned off. The
// firewall is the machine's: every account sees the same state.
inline QString ks_file() {
    return QDir(platform::protected_data_dir()).filePath(QStringLiteral("killswitch_enabled"));
}
inline QString ks_policy_file() {
    return QDir(platform::protected_data_dir()).filePath(QStringLiteral("killswitch_policy"));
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
