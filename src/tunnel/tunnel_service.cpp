#include "tunnel/tunnel_service.h"

#include "log/hv_logger.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/user_files.h"
#include "tunnel/wg_config.h"
#include "tunnel/wg_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <iterator>

namespace halvora {

QString conf_path() {
    return QDir::toNativeSeparators(
        QFileInfo(QDir(platform::protected_data_dir()).filePath(TUNNEL + QStringLiteral(".conf")))
            .absoluteFilePath());
}

QString conf_with_dns(const QString& cfg) {
    const QByteArray utf8 = cfg.toUtf8();
    const std::vector<wg::Line> lines =
        wg::lines({utf8.constData(), static_cast<std::size_t>(utf8.size())});
    for (const wg::Line& line : lines)
        if (line.kind == wg::Line::Kind::Setting && line.key == "dns")
            return cfg;
    QByteArray out;
    out.reserve(utf8.size() + DNS_LINE.size() + 1);
    for (const wg::Line& line : lines) {
        if (line.number > 1)
            out += '\n';
        out += utf8.mid(static_cast<qsizetype>(line.begin),
                        static_cast<qsizetype>(line.end - line.begin));
        if (line.kind == wg::Line::Kind::Interface)
            out += '\n' + DNS_LINE.toUtf8();
    }
    return QString::fromUtf8(out);
}

ConfFile conf_file(const QString& cfg) {
    const QString text = conf_with_dns(cfg);
    ConfFile file{platform::encode_text_file(text), control_characters(text)};
    file.refused << wg_refusals(file.bytes);
    file.refused.removeDuplicates();
    return file;
}

namespace {

void log_refusal(const QStringList& refused) {
    hv_logger::error(
        QStringLiteral("The service sent a tunnel configuration this client does not accept: ") +
        refused.join(QStringLiteral(", ")));
}

} // namespace

bool conf_accepted(const QString& cfg) {
    const QStringList refused = conf_file(cfg).refused;
    if (!refused.isEmpty())
        log_refusal(refused);
    return refused.isEmpty();
}

std::optional<QString> try_write_conf(const QString& cfg) {
    const QString path = conf_path();
    // The bytes checked are the bytes written: after the DNS line, in the platform's code page
    // and line ends, exactly as WireGuard's service will read them.
    const ConfFile file = conf_file(cfg);
    if (!file.refused.isEmpty()) {
        log_refusal(file.refused); // and nothing changes: a running tunnel keeps its file
        return std::nullopt;
    }
    // The folder is made safe again first (on Windows: owner and access list, its real place,
    // nothing in it that we did not write): WireGuard's service reads the file as SYSTEM.
    QString why;
    if (!platform::prepare_protected_dir(paths::PROTECTED_FILES, &why)) {
        hv_logger::error(QStringLiteral("The tunnel configuration's folder is not safe: ") + why);
        return std::nullopt;
    }
    // The file holds the interface's private key: owner-only, and never half written.
    if (platform::write_private_file(path, file.bytes))
        return path;
    QFile::remove(path);
    return std::nullopt;
}

QString write_conf(const QString& cfg) {
    (void)try_write_conf(cfg);
    return conf_path();
}

void remove_earlier_conf(const QString& earlier_dir) {
    const QString earlier = QDir(earlier_dir).filePath(TUNNEL + QStringLiteral(".conf"));
    if (QFileInfo(earlier).absoluteFilePath() == QFileInfo(conf_path()).absoluteFilePath())
        return; // the same folder: that file is the live one
    const platform::UserFileResult gone = platform::user_file_remove(earlier);
    if (!gone.done() && gone.kind != platform::UserFileResult::Missing)
        hv_logger::error(QStringLiteral("An earlier tunnel configuration could not be deleted: ") +
                         gone.why);
}

namespace {

int ms(std::chrono::milliseconds d) {
    return static_cast<int>(d.count());
}

platform::ToolRun run_sc_args(const QStringList& args, const TunnelTiming& timing) {
    const platform::ToolRun run = platform::run_tool(platform::tool_program(platform::Tool::Sc),
                                                     args, ms(timing.query_timeout));
    if (run.timed_out)
        hv_logger::error(QStringLiteral("sc did not answer within %1 s and was ended: sc %2")
                             .arg(QString::number(timing.query_timeout.count() / 1000.0),
                                  args.join(QLatin1Char(' '))));
    return run;
}

platform::ToolRun run_sc(const QString& verb, const TunnelTiming& timing) {
    return run_sc_args({verb, TUNNEL_SERVICE}, timing);
}

// Sleeps for the poll interval; false when cancelled.
bool pause(StopSignal* cancel, const TunnelTiming& timing) {
    if (cancel)
        return cancel->sleep(timing.poll);
    QThread::msleep(static_cast<unsigned long>(timing.poll.count()));
    return true;
}

bool cancelled(StopSignal* cancel) {
    return cancel && cancel->stopped();
}

} // namespace

platform::ToolRun wg_install_run(const QString& p, const TunnelTiming& timing) {
    const platform::ToolRun run = platform::run_tool(
        platform::tool_program(platform::Tool::WireGuard),
        {QStringLiteral("/installtunnelservice"), p}, ms(timing.install_timeout));
    if (run.succeeded())
        hv_logger::wg_event(QStringLiteral("install"), true, p);
    else
        hv_logger::wg_event(QStringLiteral("install"), false, run.failure_said());
    return run;
}

bool wg_install(const QString& p) {
    return wg_install_run(p).succeeded();
}

bool wg_uninstall(const TunnelTiming& timing) {
    const platform::ToolRun run = platform::run_tool(
        platform::tool_program(platform::Tool::WireGuard),
        {QStringLiteral("/uninstalltunnelservice"), TUNNEL}, ms(timing.uninstall_timeout));
    if (run.succeeded()) {
        hv_logger::wg_event(QStringLiteral("uninstall"), true);
        return true;
    }
    hv_logger::wg_event(QStringLiteral("uninstall"), false, run.failure_said());
    return false;
}

bool wg_running() {
    const platform::ToolRun run = run_sc(QStringLiteral("query"), TunnelTiming{});
    if (!run.started || run.timed_out)
        return false;
    return parse_sc_query(platform::decode_tool_output(run.out), run.exit_code).state ==
           ServiceState::Running;
}

TunnelStatus parse_sc_query(const QString& output, int exit_status) {
    // sc words its output in the system's language: "FAILED 1060" is "FEHLER 1060" on a German
    // Windows, "ÉCHEC 1060 :" on a French one and "NIE POWIODŁO SIĘ 1060:" on a Polish one, and
    // the labels (STATE, STATUS, ÉTAT) change too. What stays: the error number, the first
    // number after "[SC] <call>" that a colon follows, whatever words stand between; the state's
    // number before the name of its constant ("4  RUNNING"); the exit codes as "N  (0xN)", the
    // Win32 code first; and sc's exit status, the error number itself. Only those are read.
    constexpr quint32 SERVICE_DOES_NOT_EXIST = 1060;
    if (exit_status == static_cast<int>(SERVICE_DOES_NOT_EXIST))
        return {ServiceState::Absent, 0, 0};
    static const QRegularExpression error(
        QStringLiteral("^\\s*\\[SC\\][ \\t]+\\S+(?:[ \\t]+\\S+)*?[ \\t]+(\\d{1,10})[ \\t]*:"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression state(
        QStringLiteral(":[ \\t]*(\\d{1,10})[ \\t]+(STOPPED|START_PENDING|STOP_PENDING|RUNNING|"
                       "CONTINUE_PENDING|PAUSE_PENDING|PAUSED)(?![A-Z_])"));
    static const QRegularExpression exit_code(
        QStringLiteral(":[ \\t]*(\\d{1,10})[ \\t]+\\(0x([0-9a-fA-F]{1,8})\\)"));
    static const QStringList CONSTANTS = {QStringLiteral("STOPPED"),
                                          QStringLiteral("START_PENDING"),
                                          QStringLiteral("STOP_PENDING"),
                                          QStringLiteral("RUNNING"),
                                          QStringLiteral("CONTINUE_PENDING"),
                                          QStringLiteral("PAUSE_PENDING"),
                                          QStringLiteral("PAUSED")};

    TunnelStatus status;
    if (const QRegularExpressionMatch m = error.match(output); m.hasMatch()) {
        bool ok = false;
        if (m.captured(1).toUInt(&ok) == SERVICE_DOES_NOT_EXIST && ok)
            status.state = ServiceState::Absent;
        return status; // any other error: the service manager did not say
    }
    const QRegularExpressionMatch m = state.match(output);
    if (!m.hasMatch())
        return status;
    // The number and the constant's name say the same, or the text is not sc's.
    bool ok = false;
    const quint32 code = m.captured(1).toUInt(&ok);
    if (!ok || code != static_cast<quint32>(CONSTANTS.indexOf(m.captured(2)) + 1))
        return status;
    switch (code) {
    case 1:
        status.state = ServiceState::Stopped;
        break;
    case 2:
        status.state = ServiceState::StartPending;
        break;
    case 3:
        status.state = ServiceState::StopPending;
        break;
    case 4:
        status.state = ServiceState::Running;
        break;
    default:
        status.state = ServiceState::Other;
        break;
    }
    // The two "N  (0xN)" lines that follow the state: WIN32_EXIT_CODE, then SERVICE_EXIT_CODE.
    QRegularExpressionMatchIterator codes = exit_code.globalMatch(output, m.capturedEnd());
    for (quint32* field : {&status.win32_exit, &status.service_exit}) {
        if (!codes.hasNext())
            break;
        *field = codes.next().captured(1).toUInt();
    }
    return status;
}

TunnelStatus wg_status(const TunnelTiming& timing) {
    const platform::ToolRun run = run_sc(QStringLiteral("query"), timing);
    if (!run.started || run.timed_out)
        return {};
    return parse_sc_query(platform::decode_tool_output(run.out), run.exit_code);
}

bool wg_installed() {
    const ServiceState state = wg_status().state;
    return state != ServiceState::Absent && state != ServiceState::Unknown;
}

bool sc_stop(const TunnelTiming& timing) {
    return run_sc(QStringLiteral("stop"), timing).succeeded();
}

QString start_failure_reason(const TunnelStatus& status) {
    // WireGuard's tunnel service ends with ERROR_SERVICE_SPECIFIC_ERROR and one of its own codes.
    static const char* const WIREGUARD_ERRORS[] = {
        "No error",
        "Unable to open log file",
        "Unable to load configuration from path",
        "Unable to create network adapter",
        "Unable to resolve one or more DNS hostname endpoints",
        "Unable to enable firewall rules",
        "Unable to set device configuration",
        "Unable to bring up adapter",
        "Unable to bind sockets to default route",
        "Unable to monitor default route MTU for changes",
        "Unable to configure adapter network settings",
        "Unable to determine path of running executable",
        "Unable to track existing tunnels",
        "Unable to enumerate current sessions",
        "Unable to drop privileges",
        "An error occurred while running a configuration script command",
        "An internal Windows error has occurred",
    };
    if (status.win32_exit == SERVICE_SPECIFIC_ERROR) {
        if (status.service_exit < std::size(WIREGUARD_ERRORS))
            return QString::fromLatin1(WIREGUARD_ERRORS[status.service_exit]);
        return QStringLiteral("An unknown error has occurred");
    }
    // Otherwise a plain Windows error code; the ones a tunnel service meets.
    switch (status.win32_exit) {
    case 0:
        return QStringLiteral("The tunnel service stopped.");
    case 2:
        return QStringLiteral("The system cannot find the file specified.");
    case 3:
        return QStringLiteral("The system cannot find the path specified.");
    case 5:
        return QStringLiteral("Access is denied.");
    case 13:
        return QStringLiteral("The data is invalid.");
    case 87:
        return QStringLiteral("The parameter is incorrect.");
    case 11001:
        return QStringLiteral("No such host is known.");
    case 1053:
        return QStringLiteral(
            "The service did not respond to the start or control request in a timely fashion.");
    default:
        return QStringLiteral("Windows error %1.").arg(status.win32_exit);
    }
}

namespace {

// Reads the tunnel's status until settled(status) holds, the deadline passes or cancel is
// stopped; the last status read.
template <class Settled>
TunnelStatus poll_tunnel(QDeadlineTimer deadline, StopSignal* cancel, const TunnelTiming& timing,
                         Settled settled) {
    for (;;) {
        const TunnelStatus status = wg_status(timing);
        if (settled(status) || deadline.hasExpired() || !pause(cancel, timing))
            return status;
    }
}

} // namespace

bool wait_tunnel_gone(QDeadlineTimer deadline, StopSignal* cancel, const TunnelTiming& timing) {
    const TunnelStatus last = poll_tunnel(deadline, cancel, timing, [&](const TunnelStatus& s) {
        // Asked to stop while it was still starting, it ignored the request and came up: it is
        // marked for deletion and goes once it has stopped.
        if (s.state == ServiceState::Running)
            (void)sc_stop(timing);
        return s.state == ServiceState::Absent;
    });
    return last.state == ServiceState::Absent;
}

TunnelStatus wait_tunnel_settled(QDeadlineTimer deadline, StopSignal* cancel,
                                 const TunnelTiming& timing) {
    return poll_tunnel(deadline, cancel, timing, [](const TunnelStatus& s) {
        return s.state == ServiceState::Running || s.state == ServiceState::Stopped ||
               s.state == ServiceState::Absent;
    });
}

Removal remove_tunnel(bool present_only, const TunnelTiming& timing) {
    const ServiceState before = present_only ? wg_status(timing).state : ServiceState::Unknown;
    if (before == ServiceState::Absent) {
        QFile::remove(conf_path());
        return {false, true};
    }
    // A failure is only logged: the wait says whether it went. When neither the service manager
    // nor WireGuard answered, a wait would only ask the same silent service manager again until
    // the deadline: nothing more can be done now.
    if (!wg_uninstall(timing) && present_only && before == ServiceState::Unknown)
        return {true, false};
    // Removal is never cut short: Disconnect and Quit, which cancel the rest, want the tunnel
    // gone.
    const bool gone = wait_tunnel_gone(QDeadlineTimer(timing.remove_deadline), nullptr, timing);
    if (gone)
        QFile::remove(conf_path()); // the key goes with the tunnel
    else
        hv_logger::error(QStringLiteral("The tunnel service did not go away within %1 s.")
                             .arg(timing.remove_deadline.count() / 1000));
    return {true, gone};
}

ReplaceOutcome replace_tunnel(const QString& cfg, StopSignal* cancel, const TunnelTiming& timing) {
    using Kind = ReplaceOutcome::Kind;
    ReplaceOutcome outcome;

    // A configuration this client does not accept changes nothing: the running tunnel stays.
    if (!conf_accepted(cfg))
        return {Kind::NotAccepted, CONF_NOT_ACCEPTED, true};

    // The old service first, in whatever state; an install is refused until it is gone.
    (void)wg_uninstall(timing);
    if (!wait_tunnel_gone(QDeadlineTimer(timing.remove_deadline), cancel, timing)) {
        if (cancelled(cancel))
            return {Kind::Cancelled, {}, false};
        outcome.reason = QStringLiteral("the previous tunnel service did not go away");
        return outcome;
    }
    if (cancelled(cancel))
        return {Kind::Cancelled, {}, false};

    // An install runs only from a configuration that was written.
    const std::optional<QString> path = try_write_conf(cfg);
    if (!path) {
        outcome.reason = QStringLiteral("the configuration file could not be written");
        hv_logger::error(QStringLiteral("The tunnel configuration could not be written to ") +
                         conf_path());
        return outcome;
    }

    const platform::ToolRun run = wg_install_run(*path, timing);
    if (!run.started) {
        QFile::remove(*path);
        return {Kind::WireGuardMissing, run.failure_text(), false};
    }
    // A run that was ended may still have installed the service: ask before calling it failed.
    if (!run.succeeded() && (!run.timed_out || wg_status(timing).state == ServiceState::Absent)) {
        QFile::remove(*path);
        return {Kind::InstallFailed, run.failure_said(), false};
    }

    // WireGuard makes its service start at every boot; ours starts only when the client connects,
    // so no tunnel runs without the client that keeps it (heartbeat, watchdog, kill switch).
    if (const platform::ToolRun demand =
            run_sc_args({QStringLiteral("config"), TUNNEL_SERVICE, QStringLiteral("start="),
                         QStringLiteral("demand")},
                        timing);
        !demand.succeeded())
        hv_logger::error(
            QStringLiteral("The tunnel service could not be set to start on demand: ") +
            demand.failure_said());

    const TunnelStatus status =
        wait_tunnel_settled(QDeadlineTimer(timing.start_deadline), cancel, timing);
    if (status.state == ServiceState::Running)
        return {Kind::Running, {}, false};
    if (cancelled(cancel))
        return {Kind::Cancelled, {}, false};

    // It did not come up: say why and leave nothing behind (it would start again at every boot).
    // Only WireGuard's "Unable to load configuration" says the configuration itself is refused;
    // an adapter still being removed, a lookup or a route before the network is up, any plain
    // Windows error and a start that takes too long may pass.
    if (status.state == ServiceState::Stopped) {
        outcome.reason = start_failure_reason(status);
        outcome.refused = status.win32_exit == SERVICE_SPECIFIC_ERROR &&
                          status.service_exit == WIREGUARD_LOAD_CONFIGURATION;
    } else if (status.state == ServiceState::Absent) {
        outcome.reason = QStringLiteral("the tunnel service was removed while it started");
    } else {
        outcome.reason = QStringLiteral("it did not start within %1 s")
                             .arg(timing.start_deadline.count() / 1000);
    }
    hv_logger::error(QStringLiteral("The tunnel did not start: ") + outcome.reason);
    (void)remove_tunnel(false, timing);
    return outcome;
}

} // namespace halvora
