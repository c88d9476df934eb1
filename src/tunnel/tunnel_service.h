// Tunnel service control: writes the tunnel's WireGuard configuration and drives WireGuard for
// Windows (install, remove) and the service manager (the tunnel service's state). WireGuard
// starts and stops its service asynchronously: an install returns with the service still
// starting, an uninstall with it still stopping, so the waits here poll `sc query` until the
// service manager says the step is done. Everything here blocks its caller and belongs on a
// worker thread, never on the interface thread; every tool run has a time-out.
#pragma once

#include "platform/platform.h"
#include "tunnel/stop_signal.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace halvora {

// The one tunnel's name, also the base name of its configuration file.
inline const QString TUNNEL = QStringLiteral("HalvoraVPN");
// The service WireGuard for Windows creates for the tunnel.
inline const QString TUNNEL_SERVICE = QStringLiteral("WireGuardTunnel$HalvoraVPN");
// What the user reads when wireguard.exe is not where WireGuard for Windows installs it.
inline const QString WIREGUARD_MISSING =
    QStringLiteral("WireGuard for Windows is not installed. Get it from "
                   "https://www.wireguard.com/install/");
// Added after every "[Interface]" line of a configuration that has no DNS line.
inline const QString DNS_LINE = QStringLiteral("DNS = 1.1.1.1, 1.0.0.1");

// HalvoraVPN.conf in the protected data folder, as a full path in the platform's native form:
// the tunnel service reads the file later, as SYSTEM, from its own working folder.
QString conf_path();

// What the page and the tray say when the service's configuration is not one this client hands
// to WireGuard (wg_refusals).
inline const QString CONF_NOT_ACCEPTED =
    QStringLiteral("The service sent a tunnel configuration this client does not accept. "
                   "Nothing was installed.");

// The configuration text as it goes into the file: a DNS line after every "[Interface]" line
// when no line has the key DNS (lines then joined with LF, no final break); the text unchanged
// otherwise. Lines, keys and section headers as WireGuard reads them (tunnel/wg_text.h): split at
// LF alone, matched without regard to case.
QString conf_with_dns(const QString& cfg);

// The file's bytes for cfg (conf_with_dns, in the platform's text form) and why this client
// would not write them (control characters, wg_refusals): empty when it accepts them.
struct ConfFile {
    QByteArray bytes;
    QStringList refused;
};
ConfFile conf_file(const QString& cfg);
// Whether conf_file accepts cfg; logs what it refuses, naming keys and never values.
bool conf_accepted(const QString& cfg);

// Writes conf_file(cfg) to conf_path() (owner-only, replaced atomically), checked just before.
// The path, or nothing: when conf_file refuses cfg (nothing changes), or when the file could not
// be written (an earlier configuration is then removed, so that nothing can bring up a stale
// tunnel).
std::optional<QString> try_write_conf(const QString& cfg);
// try_write_conf, answering the path either way.
QString write_conf(const QString& cfg);

// At start: an earlier version kept HalvoraVPN.conf, its private key included, in the user's
// folder (EARLIER_DIR). It is deleted there through platform/user_files.h, so a link in that
// folder is never followed (and the file then stays, said in the log); nothing when EARLIER_DIR
// is the configuration's own folder.
void remove_earlier_conf(const QString& earlier_dir);

// How long each tool run may take, and how long the waits for the service manager last.
struct TunnelTiming {
    // sc query / sc stop.
    std::chrono::milliseconds query_timeout{10000};
    // wireguard.exe /uninstalltunnelservice returns once Stop was sent.
    std::chrono::milliseconds uninstall_timeout{20000};
    // From an uninstall until the service is gone: it stops, and a service that was still
    // starting comes up first and is stopped then.
    std::chrono::milliseconds remove_deadline{35000};
    // wireguard.exe /installtunnelservice may itself wait, without a limit of its own, for a
    // stopped service of that name to go: longer than remove_deadline.
    std::chrono::milliseconds install_timeout{45000};
    // From the install until the service reports RUNNING or has stopped: it reads the file,
    // resolves the endpoint and creates the adapter (retrying up to 15 s after boot).
    std::chrono::milliseconds start_deadline{60000};
    // Between two queries of a wait.
    std::chrono::milliseconds poll{250};
};

// wireguard.exe /installtunnelservice <p>; logs "WireGuard install: OK — <p>" or
// "WireGuard install: FAILED — <why>" with what WireGuard wrote on its error output.
platform::ToolRun wg_install_run(const QString& p, const TunnelTiming& timing = {});
bool wg_install(const QString& p);

// wireguard.exe /uninstalltunnelservice HalvoraVPN; logs "WireGuard uninstall: OK" or
// "WireGuard uninstall: FAILED — <why>". It only asks the service to stop and marks it for
// deletion: the service goes on existing until it has stopped.
bool wg_uninstall(const TunnelTiming& timing = {});

// sc query WireGuardTunnel$HalvoraVPN; true when the service manager reports it RUNNING. Any
// failure to ask counts as not running. Safe to call from any thread; logs nothing.
bool wg_running();

// The tunnel service as the service manager reports it.
enum class ServiceState { Unknown, Absent, Stopped, StartPending, StopPending, Running, Other };
struct TunnelStatus {
    ServiceState state = ServiceState::Unknown;
    quint32 win32_exit = 0;   // WIN32_EXIT_CODE
    quint32 service_exit = 0; // SERVICE_EXIT_CODE, meaningful when win32_exit is 1066
};
// Reads sc query's output in any language of Windows, by its numbers and constants alone: the
// state by its number and the constant's name beside it ("4  RUNNING"; the two must agree), the
// exit codes from the two "N  (0xN)" lines after it, and error 1060 (the first number a colon
// follows after "[SC] <call>", whatever words stand between) for a service that does not exist.
// sc's exit status is that error number too: 1060 says the same in every language. (A stand-in
// here cannot exit with it, which keeps only the low byte, 36: the text decides there.) Unknown
// for any other error and when neither says any of these.
TunnelStatus parse_sc_query(const QString& output, int exit_status = 0);
// sc query WireGuardTunnel$HalvoraVPN, read; Unknown when it could not be asked.
TunnelStatus wg_status(const TunnelTiming& timing = {});
// The tunnel service exists, in whatever state (starting, running, stopping, stopped). Any
// failure to ask counts as absent: the kill switch then writes no rules for a tunnel, which
// only blocks more. A removal decides otherwise (remove_tunnel).
bool wg_installed();
// sc stop WireGuardTunnel$HalvoraVPN; true when Stop was accepted.
bool sc_stop(const TunnelTiming& timing = {});

// WIN32_EXIT_CODE of a service that ended with a code of its own (SERVICE_EXIT_CODE), and
// WireGuard's code for a configuration it could not load: the one failure that would come back
// the same way at every try.
inline constexpr quint32 SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr quint32 WIREGUARD_LOAD_CONFIGURATION = 2;

// Why a tunnel service ended STOPPED, in WireGuard's own words: its service-specific code when
// WIN32_EXIT_CODE is 1066, Windows' text of the code otherwise.
QString start_failure_reason(const TunnelStatus& status);

// The waits below end early when their StopSignal is stopped (Disconnect, Quit); it may be null.
// Polls until the service no longer exists, or the deadline passes, or cancel is stopped; a
// service that came up RUNNING although it was asked to stop while starting is sent sc stop.
// True when it is gone.
bool wait_tunnel_gone(QDeadlineTimer deadline, StopSignal* cancel, const TunnelTiming& timing = {});
// Polls until the service is RUNNING, STOPPED or gone, or the deadline passes, or cancel is
// stopped; the last status read.
TunnelStatus wait_tunnel_settled(QDeadlineTimer deadline, StopSignal* cancel,
                                 const TunnelTiming& timing = {});

// Removes the tunnel service in whatever state it is (uninstall, then wait until it is gone)
// and deletes the configuration file once it is. present_only: uninstall only when the service
// exists (no failure logged for a tunnel that was never there); a query that got no answer counts
// as "maybe there", so the uninstall runs (and when that fails too, no wait follows). Never cut
// short: Disconnect and Quit want the tunnel gone.
struct Removal {
    bool was_there = true; // a service existed, or may have
    bool gone = false;     // no service is left
};
Removal remove_tunnel(bool present_only, const TunnelTiming& timing = {});

// The whole replacement of one tunnel by another, as WireGuard for Windows runs it: uninstall,
// wait until the old service is gone, write the configuration, install, wait until the new
// service runs. A service that does not start is removed again. A configuration this client
// does not accept (conf_accepted) ends it before anything changes.
struct ReplaceOutcome {
    enum class Kind {
        Running,          // the new tunnel runs
        WireGuardMissing, // wireguard.exe could not be started
        InstallFailed,    // wireguard.exe refused the install (rights, a service in the way)
        NotStarted,       // no tunnel came up: reason says why
        Cancelled,        // cancel was stopped on the way
        NotAccepted,      // this client does not accept the configuration: nothing changed
    };
    Kind kind = Kind::NotStarted;
    QString reason;
    // The tunnel service refused the configuration itself (STOPPED with 1066 and WireGuard's
    // "Unable to load configuration"): asking again for the same one would fail the same way.
    // Every other failure may pass (an adapter still being removed, no network yet).
    bool refused = false;
};
ReplaceOutcome replace_tunnel(const QString& cfg, StopSignal* cancel,
                              const TunnelTiming& timing = {});

} // namespace halvora
