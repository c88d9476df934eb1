// The stand-in platform used where Windows is not: XDG directories, an autostart .desktop
// file, libsodium for the token protection, UTF-8 text with LF line endings.
#include "platform/platform.h"
#include "platform/tool_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <sodium.h>
#include <cstdlib>
#include <sys/utsname.h>

namespace halvora::platform {

namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

QString home() {
    return QDir::homePath();
}

QString xdg_config_home() {
    const QString v = env("XDG_CONFIG_HOME");
    return v.isEmpty() ? QDir(home()).filePath(QStringLiteral(".config")) : v;
}

QString xdg_data_home() {
    const QString v = env("XDG_DATA_HOME");
    return v.isEmpty() ? QDir(home()).filePath(QStringLiteral(".local/share")) : v;
}

QString autostart_file() {
    return QDir(xdg_config_home()).filePath(QStringLiteral("autostart/HalvoraVPN.desktop"));
}

// The secretbox key: 32 random bytes in a 0600 file, made on first use.
// Guarded by key_mutex: two threads must not both create it.
QMutex key_mutex;

std::optional<QByteArray> load_or_create_key() {
    QMutexLocker lock(&key_mutex);
    if (sodium_init() < 0)
        return std::nullopt;
    const QString dir = QDir(xdg_data_home()).filePath(QStringLiteral("HalvoraVPN"));
    const QString path = QDir(dir).filePath(QStringLiteral("token.key"));
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        QByteArray key = f.readAll();
        if (key.size() == crypto_secretbox_KEYBYTES)
            return key;
        return std::nullopt; // a damaged key file is not silently replaced: old blobs need it
    }
    if (!QDir().mkpath(dir))
        return std::nullopt;
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), static_cast<size_t>(key.size()));
    if (!write_private_file(path, key))
        return std::nullopt;
    return key;
}

} // namespace

QString app_data_dir() {
    const QString appdata = env("APPDATA");
    if (!appdata.isEmpty())
        return appdata;
    return xdg_config_home();
}

QString protected_data_dir() {
    return config_dir();
}

bool prepare_protected_dir(const QStringList&, QString* why) {
    if (ensure_config_dir())
        return true;
    if (why)
        *why = QStringLiteral("%1 cannot be made").arg(config_dir());
    return false;
}

QString tool_program(Tool tool) {
    // Looked up on PATH. The WireGuard simulator keeps the Windows program's file name; the
    // system's own tools go by their bare names, as they do here.
    if (tool == Tool::WireGuard)
        return tool_base_name(tool) + QStringLiteral(".exe");
    return tool_base_name(tool);
}

QString decode_tool_output(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

bool autostart_present() {
    return QFileInfo::exists(autostart_file());
}

bool set_autostart(bool on) {
    const QString path = autostart_file();
    if (!on) {
        QFile f(path);
        return !f.exists() || f.remove();
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QString exe = executable_path();
    // The Exec key quotes a path with blanks and escapes what the desktop-entry format treats
    // specially, so the entry always starts exactly this file.
    exe.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""))
        .replace(QLatin1Char('`'), QStringLiteral("\\`"))
        .replace(QLatin1Char('$'), QStringLiteral("\\$"));
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Halvora VPN\n"
                                        "Exec=\"%1\"\nX-GNOME-Autostart-enabled=true\n")
                             .arg(exe);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text.toUtf8());
    return f.commit();
}

std::optional<QByteArray> protect_secret(const QByteArray& plain) {
    const auto key = load_or_create_key();
    if (!key)
        return std::nullopt;
    QByteArray blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), out,
                          reinterpret_cast<const unsigned char*>(key->constData()));
    return blob;
}

std::optional<QByteArray> unprotect_secret(const QByteArray& blob) {
    if (blob.size() <
        static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return std::nullopt;
    const auto key = load_or_create_key();
    if (!key)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.constData());
    const qsizetype cipher_len = blob.size() - crypto_secretbox_NONCEBYTES;
    QByteArray plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   in + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(cipher_len), in,
                                   reinterpret_cast<const unsigned char*>(key->constData())) != 0)
        return std::nullopt;
    return plain;
}

QByteArray encode_text_file(const QString& text) {
    return text.toUtf8();
}

std::optional<QString> setting(const char* name) {
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

void secure_process_start() {}

std::optional<std::array<bool, 3>> firewall_profiles_enabled() {
    return std::nullopt; // no Windows Firewall object to ask: the caller reads netsh
}

QString os_version_string() {
    struct utsname u {};
    if (uname(&u) != 0)
        return QStringLiteral("unknown system");
    return QStringLiteral("%1 %2").arg(QString::fromLocal8Bit(u.sysname),
                                       QString::fromLocal8Bit(u.release));
}

} // namespace halvora::platform

// --- Termination requests --------------------------------------------------------------------
// A signal handler may only write to a pipe; a socket notifier then runs the handler on the
// event loop's thread.
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace halvora::platform {

namespace {
int term_pipe[2] = {-1, -1};
void (*term_handler)() = nullptr;

void on_signal(int) {
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(term_pipe[1], &b, 1);
}
} // namespace

void end_process(int code) {
    std::exit(code);
}

void end_process_now(int code) {
    std::_Exit(code);
}

void on_termination_request(void (*handler)()) {
    if (term_pipe[0] >= 0 || ::pipe(term_pipe) != 0)
        return;
    ::fcntl(term_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(term_pipe[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(term_pipe[1], F_SETFL, O_NONBLOCK);
    term_handler = handler;
    // Owned by the application object, so it goes with it at the end of the run.
    auto* notifier =
        new QSocketNotifier(term_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        [[maybe_unused]] const auto n = ::read(term_pipe[0], buf, sizeof buf);
        if (term_handler)
            term_handler();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace halvora::platform
