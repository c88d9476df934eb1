// The Windows platform: a thin Qt adapter over win/win_native.h.
#include "platform/platform.h"
#include "platform/tool_names.h"
#include "platform/win/win_native.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace halvora::platform {

namespace {
std::wstring wide(const QString& s) {
    return s.toStdWString();
}
QString qstr(const std::wstring& s) {
    return QString::fromStdWString(s);
}
// A program of Windows itself by its full path: the client runs elevated, and a bare name would
// be looked for in the client's own folder and the working folder before the system's.
QString in_folder(const std::wstring& dir, const QString& program) {
    return qstr(dir) + QLatin1Char('\\') + program;
}
} // namespace

QString app_data_dir() {
    return qstr(win::appdata_dir());
}

QString protected_data_dir() {
    // Until the installer creates the protected folder, the per-user one.
    return config_dir();
}

QString tool_program(Tool tool) {
    // WireGuard from its standard install path under the 64-bit Program Files folder; the rest are
    // Windows' own programs in System32.
    if (tool == Tool::WireGuard)
        return qstr(win::wireguard_exe());
    return in_folder(win::system_dir(), tool_base_name(tool) + QStringLiteral(".exe"));
}

bool open_folder(const QString& dir) {
    // explorer.exe lives in the Windows folder itself, not in System32.
    return start_detached(in_folder(win::windows_dir(), QStringLiteral("explorer.exe")),
                          {QDir::toNativeSeparators(dir)});
}

QString decode_tool_output(const QByteArray& bytes) {
    return qstr(win::from_oem(bytes.toStdString()));
}

bool autostart_present() {
    return win::run_value_present();
}

bool set_autostart(bool on) {
    // The path is quoted: the installed one has blanks, and Windows would try the unquoted
    // "C:\Program.exe" first.
    if (on)
        return win::write_run_value(L"\"" + wide(executable_path()) + L"\"");
    return win::delete_run_value();
}

std::optional<QByteArray> protect_secret(const QByteArray& plain) {
    auto blob = win::protect(plain.toStdString());
    if (!blob)
        return std::nullopt;
    return QByteArray::fromStdString(*blob);
}

std::optional<QByteArray> unprotect_secret(const QByteArray& blob) {
    auto plain = win::unprotect(blob.toStdString());
    if (!plain)
        return std::nullopt;
    return QByteArray::fromStdString(*plain);
}

QByteArray encode_text_file(const QString& text) {
    return QByteArray::fromStdString(win::to_crlf_ansi(wide(text)));
}

QString os_version_string() {
    return QStringLiteral("Windows ") + QString::fromStdString(win::windows_version());
}

} // namespace halvora::platform

namespace halvora::platform {

void end_process(int code) {
    std::fflush(nullptr);
    win::terminate_self(static_cast<unsigned>(code));
}

void end_process_now(int code) {
    std::fflush(nullptr);
    win::terminate_self(static_cast<unsigned>(code));
}

void on_termination_request(void (*)()) {}
} // namespace halvora::platform
