// The Windows platform: a thin Qt adapter over win/win_native.h.
#include "platform/platform.h"
#include "platform/tool_names.h"
#include "platform/win/win_native.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <string>
#include <vector>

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

namespace {

// The platform's own file in the protected folder: the task definition handed to schtasks. Only
// administrators can change it there between its writing and schtasks reading it; a folder the
// user can write would let any of their programs swap in a command that then starts elevated.
const QString TASK_XML_NAME = QStringLiteral("autostart-task.xml");

// A schtasks run never takes long; a hung one must not hold the caller for ever.
constexpr int SCHTASKS_TIMEOUT_MS = 30000;

bool secure_protected_dir(QString* why) {
    std::string reason;
    if (win::secure_data_dir(wide(protected_data_dir()), &reason))
        return true;
    if (why)
        *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(protected_data_dir()),
                                            QString::fromStdString(reason));
    return false;
}

QString task_name(const std::wstring& sid) {
    return qstr(win::autostart_task_name(sid));
}

ToolRun schtasks(const QStringList& args) {
    return run_tool(tool_program(Tool::Schtasks), args, SCHTASKS_TIMEOUT_MS);
}

bool task_exists(const QString& name) {
    return schtasks({QStringLiteral("/query"), QStringLiteral("/tn"), name, QStringLiteral("/xml")})
        .succeeded();
}

} // namespace

QString protected_data_dir() {
    // The installation folder is Program Files\Halvora VPN, which only administrators can
    // write; a user cannot make "Data" there before us.
    const std::wstring exe = win::long_full_path(win::module_path());
    const std::size_t slash = exe.find_last_of(L'\\');
    return qstr(exe.substr(0, slash == std::wstring::npos ? 0 : slash)) + QStringLiteral("\\Data");
}

bool prepare_protected_dir(const QStringList& keep_names, QString* why) {
    if (!secure_protected_dir(why))
        return false;
    std::vector<std::wstring> keep{wide(TASK_XML_NAME)};
    for (const QString& name : keep_names)
        keep.push_back(wide(name));
    if (win::remove_other_entries(wide(protected_data_dir()), keep))
        return true;
    if (why)
        *why = QStringLiteral("%1: what we did not write there cannot be deleted")
                   .arg(QDir::toNativeSeparators(protected_data_dir()));
    return false;
}

QString tool_program(Tool tool) {
    // WireGuard from its standard install path under the 64-bit Program Files folder; the rest are
    // Windows' own programs in System32.
    if (tool == Tool::WireGuard)
        return qstr(win::wireguard_exe());
    return in_folder(win::system_dir(), tool_base_name(tool) + QStringLiteral(".exe"));
}

QString decode_tool_output(const QByteArray& bytes) {
    return qstr(win::from_oem(bytes.toStdString()));
}

bool autostart_present() {
    const std::wstring sid = win::current_user_sid();
    if (sid.empty())
        return false;
    const ToolRun run = schtasks(
        {QStringLiteral("/query"), QStringLiteral("/tn"), task_name(sid), QStringLiteral("/xml")});
    if (!run.succeeded())
        return false;
    // A task of that name made by someone else for another account is not ours.
    const QString user = qstr(win::task_principal_user(wide(decode_tool_output(run.out))));
    return !user.isEmpty() &&
           (user.compare(qstr(sid), Qt::CaseInsensitive) == 0 ||
            user.compare(qstr(win::current_user_account()), Qt::CaseInsensitive) == 0);
}

bool set_autostart(bool on) {
    const std::wstring sid = win::current_user_sid();
    if (sid.empty())
        return false;
    const QString name = task_name(sid);
    if (!on) {
        // An earlier version's Run value starts nothing (Windows skips a program that asks for
        // elevation there); it goes too.
        const bool run_value_gone = win::delete_run_value();
        if (schtasks({QStringLiteral("/delete"), QStringLiteral("/tn"), name, QStringLiteral("/f")})
                .succeeded())
            return run_value_gone;
        // schtasks says "cannot find" in the user's language: a task that a query cannot find
        // either is gone.
        return run_value_gone && !task_exists(name);
    }
    if (!secure_protected_dir(nullptr))
        return false;
    const QString xml_path = QDir(protected_data_dir()).filePath(TASK_XML_NAME);
    const std::string xml =
        win::utf16le_file(win::autostart_task_xml(sid, wide(executable_path())));
    if (!write_private_file(xml_path, QByteArray::fromStdString(xml)))
        return false;
    const ToolRun run =
        schtasks({QStringLiteral("/create"), QStringLiteral("/tn"), name, QStringLiteral("/xml"),
                  QDir::toNativeSeparators(xml_path), QStringLiteral("/f")});
    QFile::remove(xml_path);
    return run.succeeded();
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

std::optional<QString> setting(const char* name) {
    const auto value = win::machine_setting(wide(QString::fromLatin1(name)));
    if (!value)
        return std::nullopt;
    return qstr(*value);
}

void secure_process_start() {
    // The client runs elevated, and any program of the user can set its environment (through
    // HKCU\Environment, which needs no elevation). Qt would load plugin DLLs from the folders
    // these variables name, into this process. The installation folder, which only
    // administrators can write, is left as the one place plugins come from: its platforms,
    // styles and tls folders hold ours.
    qunsetenv("QT_PLUGIN_PATH");
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    const std::wstring exe = win::long_full_path(win::module_path());
    const std::size_t slash = exe.find_last_of(L'\\');
    QStringList paths;
    if (slash != std::wstring::npos)
        paths << QDir::fromNativeSeparators(qstr(exe.substr(0, slash)));
    QCoreApplication::setLibraryPaths(paths);
}

std::optional<std::array<bool, 3>> firewall_profiles_enabled() {
    return win::firewall_enabled();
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
