#include "support/test_env.h"

#include "log/hv_logger.h"

#include <QDir>
#include <QFile>

namespace halvora::test {

TestEnv::TestEnv() {
    _saved_path = qgetenv("PATH");
    QDir(_dir.path()).mkpath(QStringLiteral("appdata"));
    QDir(_dir.path()).mkpath(QStringLiteral("xdg-config"));
    QDir(_dir.path()).mkpath(QStringLiteral("xdg-data"));
    qputenv("APPDATA", appdata().toUtf8());
    qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("xdg-config")).toUtf8());
    qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("xdg-data")).toUtf8());
    const QByteArray tools = tools_bin_dir().toUtf8();
    qputenv("PATH", _saved_path.startsWith(tools + ':') ? _saved_path : tools + ':' + _saved_path);
    QDir().mkpath(config_dir());
    hv_logger::init();
}

TestEnv::~TestEnv() {
    qputenv("PATH", _saved_path);
}

QString TestEnv::appdata() const {
    return _dir.filePath(QStringLiteral("appdata"));
}

QString TestEnv::config_dir() const {
    return QDir(appdata()).filePath(QStringLiteral("HalvoraVPN"));
}

QProcessEnvironment TestEnv::process_environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), appdata());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("xdg-config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), _dir.filePath(QStringLiteral("xdg-data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PATH"), QString::fromUtf8(qgetenv("PATH")));
    return env;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QString app_executable() {
    return QStringLiteral(HALVORA_BUILD_DIR "/halvora-vpn");
}
QString tools_bin_dir() {
    return QStringLiteral(HALVORA_TOOLS_BIN_DIR);
}
QString source_dir() {
    return QStringLiteral(HALVORA_SOURCE_DIR);
}

} // namespace halvora::test
