// Everything that differs between Windows (the product) and the machine we develop on.
// platform_win.cpp is the Windows build; platform_posix.cpp is the stand-in that runs and is
// tested here. Nothing outside this folder looks at the operating system.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

class QProcess;

namespace halvora::platform {

#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// --- Directories -------------------------------------------------------------------------

// The per-user application-data directory. On Windows %APPDATA%; here $APPDATA when set and
// not empty, else $XDG_CONFIG_HOME, else ~/.config. Empty when it cannot be determined.
QString app_data_dir();

// The folder of the product's state files: "HalvoraVPN" under app_data_dir(), or the relative
// "HalvoraVPN" when that is empty. Read from the environment on every call (the environment never
// changes in the product; tests point it at a temporary directory).
QString config_dir();

// Creates config_dir() with missing parents; true when it exists afterwards.
bool ensure_config_dir();

// The folder for files that feed a privileged component (the tunnel's configuration, which
// WireGuard's service reads as SYSTEM; what the kill switch's firewall rules are built from):
// only administrators and the system may write it. On Windows "Data" under the installation
// folder (the folder of the running executable); here config_dir(), whose files are made
// owner-only.
QString protected_data_dir();

// Makes protected_data_dir() ready before a file that feeds a privileged component is written
// there. On Windows: creates it when missing, sets its owner (SYSTEM) and protected access list
// (SYSTEM and Administrators only) again, refuses it when it is a file, a link or really
// elsewhere, and deletes whatever it holds that is not named in keep_names (nor the platform's
// own file there). Here: creates it when missing and deletes nothing (it is config_dir(), which
// holds the user's other files); what goes in is made owner-only by write_private_file.
// False on any failure, with the reason in *why when given: nothing secret may then be written
// there.
bool prepare_protected_dir(const QStringList& keep_names, QString* why = nullptr);

// Full path of the running executable, and the "assets" directory beside it.
QString executable_path();
QString asset_dir();

// --- Tools ---------------------------------------------------------------------------------

enum class Tool { WireGuard, Sc, Netsh, Schtasks, Ping, Arp };

// The program to start for a tool. Windows: wireguard.exe under the 64-bit Program Files folder
// the system reports, and the system's own programs by their full
// path in the system folder (the client runs elevated, and a bare name would be looked for in
// its own folder and the working folder first); here the same names, found on PATH (tests and
// the demo put the simulators first on PATH).
QString tool_program(Tool tool);

// The full path of the program that tool_program starts, in native form (for firewall rules
// that name a program). Here the PATH entry found for it, or its bare name when there is none.
QString tool_path(Tool tool);

struct ToolRun {
    bool started = false;   // the program could be started at all
    bool timed_out = false; // killed because it ran past the time limit
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    QString error; // why it failed to start or was killed; empty otherwise

    bool succeeded() const { return started && !timed_out && exit_code == 0; }
    // A one-line account of a failure, for logs: the start error or the exit status.
    QString failure_text() const;
    // failure_text() and then, on the same line, what the program said on its error output
    // (WireGuard writes its errors there, each line with Go's date prefix), or on its output
    // when it wrote nothing else.
    QString failure_said() const;
};

// Runs one child process with separate arguments (no shell), captures both output streams and
// waits for it. timeout_ms < 0 waits without a limit; otherwise the child is killed when the
// limit passes. Never spins an event loop; still, a tool may take seconds (or hang until its
// limit), so it never runs on the interface thread (see expect_off_interface_thread).
ToolRun run_tool(const QString& program, const QStringList& args, int timeout_ms = -1);

// run_tool in two halves: the child starts when the object is made and is waited for in
// finish(), so the caller can do other work while it runs. Destroying an unfinished one kills
// the child and reaps it. Lives on the thread that made it.
class ToolProcess final {
public:
    ToolProcess(const QString& program, const QStringList& args);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Waits for the child as run_tool does; the same answer on every later call.
    ToolRun finish(int timeout_ms = -1);

private:
    std::unique_ptr<QProcess> _proc;
    std::optional<ToolRun> _run;
};

// Decodes a tool's output in the system's console encoding.
QString decode_tool_output(const QByteArray& bytes);

// --- Autostart -----------------------------------------------------------------------------

// The per-user start-with-the-system entry for executable_path(). On Windows a scheduled task
// "HalvoraVPN-<the user's SID>" that starts the program at this user's log-on with the highest
// run level (Windows starts no program that asks for elevation from the Run key value); here an
// XDG autostart .desktop file. Both run a tool on Windows (schtasks): call them off the
// interface thread.
// Present when the task exists and runs as this user (its principal's UserId is the user's SID
// or account name).
bool autostart_present();
// Creates or replaces (on) or deletes (off) the entry; off also deletes the Run key value
// "HalvoraVPN" an earlier version wrote. Deleting a missing entry is no failure.
bool set_autostart(bool on);

// --- Secrets -------------------------------------------------------------------------------

// Per-user data protection: DPAPI on Windows; here libsodium secretbox with a random key kept
// in a 0600 file under $XDG_DATA_HOME/HalvoraVPN (never in config_dir()).
std::optional<QByteArray> protect_secret(const QByteArray& plain);
std::optional<QByteArray> unprotect_secret(const QByteArray& blob);

// --- Files ---------------------------------------------------------------------------------

// Text in the platform's file convention: on Windows every LF becomes CR LF (CRs already in
// the text stay) and characters go through the ANSI code page; here UTF-8 with LF unchanged.
QByteArray encode_text_file(const QString& text);

// Writes a file that only its owner may read, replacing it atomically (a crash never leaves it
// half written). True on success.
bool write_private_file(const QString& path, const QByteArray& bytes);

// --- Settings ------------------------------------------------------------------------------

// A setting that tests, the demo or a staging service use to point the client elsewhere
// (HALVORA_WEB_BASE, HALVORA_CA_CERTS, HALVORA_LOCAL_SUBNETS, …). On Windows the string value of
// that name under HKLM\SOFTWARE\Halvora VPN, which only administrators can write: the client
// runs elevated, and any program of the user can set its environment (HKCU\Environment), so no
// environment variable is read there. Here the environment variable of that name. Nothing when
// it is not set.
std::optional<QString> setting(const char* name);

// Called first in main, before the application object exists. On Windows: Qt's plugin path
// variables (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH) are cleared and the executable's own
// folder becomes Qt's only library path, so no program of the user can have a library of its
// choice loaded into the elevated client. Here nothing (the demo and the tests set Qt's
// variables).
void secure_process_start();

// --- Firewall ------------------------------------------------------------------------------

// Whether the Windows Firewall filters on each profile, in the order domain, private, public,
// asked in a way that does not depend on the system's language (INetFwPolicy2 on Windows).
// Nothing when it cannot be asked: always here, and under Wine, whose firewall object does not
// implement the call. The caller then reads netsh's words, and a word it does not know means
// "cannot tell", never "on".
std::optional<std::array<bool, 3>> firewall_profiles_enabled();

// --- System --------------------------------------------------------------------------------

// The calls that wait (a tool run, a service call) belong on workers: on the interface thread
// the window would freeze for as long as they take. Builds with HALVORA_THREAD_CHECKS (every
// build but a release) end the program here, naming WHAT, when called on the thread of a
// QGuiApplication; a program without one (a command-line tool, a test without widgets) has no
// interface thread. Elsewhere it does nothing.
void expect_off_interface_thread(const char* what);

// For the start-up banner: "Windows 10.0.19045" on Windows, kernel name and release here.
QString os_version_string();

} // namespace halvora::platform

namespace halvora::platform {

// Ends the process with the code once everything the program owns is finished. Here that is
// std::exit. On Windows the process ends without the libraries' detach routines: ExitProcess
// stops every other thread first and then runs them, and a routine that waits for a lock such a
// thread held (Qt's per-thread clean-up meets one in libstdc++'s) never returns.
[[noreturn]] void end_process(int code);

// Ends the process at once: no destructor, exit handler or library routine runs (std::_Exit here,
// TerminateProcess on Windows). For an end that cannot wait for a stuck thread.
[[noreturn]] void end_process_now(int code);

// Calls handler on the thread of the caller's event loop when the system asks the process to end
// (SIGTERM or SIGINT here, at log-off; nothing on Windows, where the tray's Quit is the way out).
// Call once, after the application object exists.
void on_termination_request(void (*handler)());

} // namespace halvora::platform
