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
    guard_network();
}

namespace {
bool is_loopback_origin(const QByteArray& origin) {
    return origin.startsWith("https://127.") || origin.startsWith("https://localhost") ||
           origin.startsWith("https://[::1]");
}
} // namespace

void TestEnv::guard_network() {
    // Nothing a test starts may talk to the real service or ask a name server: unless a fake
    // service already points the client at loopback, the client's origin is a closed port on
    // 127.0.0.1, the scanner answers host names from an empty list and sweeps loopback only, and
    // forward lookups (the service's host, a tunnel's endpoint) answer from an empty list.
    for (const char* name : {"HALVORA_WEB_BASE", "HALVORA_SCANNER_HOSTS",
                             "HALVORA_SCANNER_LOCAL_IP", "HALVORA_RESOLVER_HOSTS"})
        _saved_guards.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    if (!is_loopback_origin(qgetenv("HALVORA_WEB_BASE")))
        qputenv("HALVORA_WEB_BASE", "https://127.0.0.1:9");
    if (qEnvironmentVariableIsEmpty("HALVORA_SCANNER_HOSTS")) {
        const QString hosts = _dir.filePath(QStringLiteral("no-hosts"));
        write_file(hosts, "");
        qputenv("HALVORA_SCANNER_HOSTS", hosts.toUtf8());
    }
    if (qEnvironmentVariableIsEmpty("HALVORA_RESOLVER_HOSTS")) {
        const QString hosts = _dir.filePath(QStringLiteral("no-resolver-hosts"));
        write_file(hosts, "");
        qputenv("HALVORA_RESOLVER_HOSTS", hosts.toUtf8());
    }
    if (qEnvironmentVariableIsEmpty("HALVORA_SCANNER_LOCAL_IP"))
        qputenv("HALVORA_SCANNER_LOCAL_IP", "127.0.0.1");
}

TestEnv::~TestEnv() {
    qputenv("PATH", _saved_path);
    for (const auto& g : std::as_const(_saved_guards)) {
        if (g.was_set)
            qputenv(g.name, g.value);
        else
            qunsetenv(g.name);
    }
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
