// The parts of the platform layer that Qt already makes portable.
#include "platform/platform.h"
#include "platform/tool_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

namespace halvora::platform {

QString config_dir() {
    const QString base = app_data_dir();
    if (base.isEmpty())
        return QStringLiteral("HalvoraVPN");
    return QDir(base).filePath(QStringLiteral("HalvoraVPN"));
}

bool ensure_config_dir() {
    return QDir().mkpath(config_dir());
}

QString executable_path() {
    const QString p = QCoreApplication::applicationFilePath();
    return QDir::toNativeSeparators(p);
}

QString asset_dir() {
    QString dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty())
        dir = QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("assets"));
}

QString tool_base_name(Tool tool) {
    switch (tool) {
    case Tool::WireGuard:
        return QStringLiteral("wireguard");
    case Tool::Sc:
        return QStringLiteral("sc");
    case Tool::Netsh:
        return QStringLiteral("netsh");
    case Tool::Schtasks:
        return QStringLiteral("schtasks");
    case Tool::Ping:
        return QStringLiteral("ping");
    case Tool::Arp:
        return QStringLiteral("arp");
    }
    return {};
}

QString tool_path(Tool tool) {
    const QString program = tool_program(tool);
    if (QDir::isAbsolutePath(program))
        return QDir::toNativeSeparators(program);
    const QString found = QStandardPaths::findExecutable(program);
    return QDir::toNativeSeparators(found.isEmpty() ? program : found);
}

QString ToolRun::failure_text() const {
    if (!started)
        return error.isEmpty() ? QStringLiteral("the program could not be started") : error;
    if (timed_out)
        return error.isEmpty() ? QStringLiteral("timed out") : error;
    if (exit_code != 0)
        return QStringLiteral("exit status %1").arg(exit_code);
    return {};
}

QString ToolRun::failure_said() const {
    QString said = decode_tool_output(err).trimmed();
    if (said.isEmpty())
        said = decode_tool_output(out).trimmed();
    said.replace(QLatin1Char('\r'), QString()).replace(QLatin1Char('\n'), QStringLiteral(" | "));
    return said.isEmpty() ? failure_text() : failure_text() + QStringLiteral(": ") + said;
}

ToolRun run_tool(const QString& program, const QStringList& args, int timeout_ms) {
    return ToolProcess(program, args).finish(timeout_ms);
}

void expect_off_interface_thread([[maybe_unused]] const char* what) {
#ifdef HALVORA_THREAD_CHECKS
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app->inherits("QGuiApplication") && QThread::currentThread() == app->thread())
        qFatal("%s ran on the interface thread", what);
#endif
}

ToolProcess::ToolProcess(const QString& program, const QStringList& args)
    : _proc(std::make_unique<QProcess>()) {
    _proc->setProcessChannelMode(QProcess::SeparateChannels);
    _proc->start(program, args, QIODevice::ReadOnly);
}

ToolProcess::~ToolProcess() {
    if (_proc->state() != QProcess::NotRunning) {
        _proc->kill();
        _proc->waitForFinished(-1);
    }
}

ToolRun ToolProcess::finish(int timeout_ms) {
    if (_run)
        return *_run;
    expect_off_interface_thread("A tool run's wait");
    ToolRun& run = _run.emplace();
    QProcess& proc = *_proc;
    if (!proc.waitForStarted(-1)) {
        run.error = proc.errorString();
        return run;
    }
    run.started = true;
    proc.closeWriteChannel();
    if (!proc.waitForFinished(timeout_ms < 0 ? -1 : timeout_ms)) {
        if (proc.state() != QProcess::NotRunning) {
            run.timed_out = true;
            run.error = QStringLiteral("timed out after %1 ms").arg(timeout_ms);
            proc.kill();
            proc.waitForFinished(-1);
        }
    }
    run.out = proc.readAllStandardOutput();
    run.err = proc.readAllStandardError();
    if (!run.timed_out) {
        if (proc.exitStatus() == QProcess::CrashExit) {
            run.exit_code = -1;
            run.error = QStringLiteral("the program crashed");
        } else {
            run.exit_code = proc.exitCode();
        }
    }
    return run;
}

bool write_private_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Restrict before any secret byte is written: QSaveFile writes into a temporary file that
    // replaces the target on commit.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace halvora::platform
