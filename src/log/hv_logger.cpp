#include "log/hv_logger.h"

#include "platform/platform.h"
#include "platform/user_files.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <typeinfo>

namespace halvora::hv_logger {

namespace {

// Guards the rotation check and every append, so entries never interleave.
QMutex _lock;
bool closed = false; // guarded by _lock; set by close_for_exit

// The log's directory, worked out by init(). Guarded by dir_lock.
QMutex dir_lock;
QString log_dir_value;

QString log_file() {
    QString dir;
    {
        QMutexLocker guard(&dir_lock);
        dir = log_dir_value;
    }
    if (dir.isNull()) {
        init();
        QMutexLocker guard(&dir_lock);
        dir = log_dir_value;
    }
    return QDir(dir).filePath(QStringLiteral("app.log"));
}

// The log lives in the user's folder, which any program of the user can change: a link there is
// never followed (platform/user_files.h), and what was skipped can only be said on stderr. Each
// reason is said once, not for every entry. Guarded by _lock.
QString last_said;

void say_skipped(const platform::UserFileResult& r, const char* what = "written") {
    if (r.done() || r.kind == platform::UserFileResult::Missing || r.why == last_said)
        return;
    last_said = r.why;
    std::fprintf(stderr, "Halvora VPN: the log is not %s: %s\n", what,
                 r.why.toLocal8Bit().constData());
}

void rotate_if_needed(const QString& path) {
    const platform::UserFileResult live = platform::user_file_size(path);
    if (!live.done() || live.size <= MAX_BYTES)
        return;
    const QString old = path + QStringLiteral(".old");
    const platform::UserFileResult gone = platform::user_file_remove(old);
    if (!gone.done() && gone.kind != platform::UserFileResult::Missing) {
        say_skipped(gone, "rotated");
        return; // the entry then goes into the large file
    }
    say_skipped(platform::user_file_rename(path, QFileInfo(old).fileName()), "rotated");
}

void _write(const char* level, const QString& msg) {
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString entry = QStringLiteral("[%1] [%2] %3\n").arg(stamp, QLatin1String(level), msg);
    QByteArray bytes = entry.toUtf8();
    if constexpr (platform::IS_WINDOWS)
        bytes.replace("\n", "\r\n"); // UTF-8 with the platform's CR LF
    const QString path = log_file();
    QMutexLocker guard(&_lock);
    if (closed)
        return;
    rotate_if_needed(path);
    say_skipped(platform::user_file_append(path, bytes));
}

QString elapsed_ms(const QElapsedTimer& t) {
    return QString::number(t.elapsed());
}

} // namespace

void init() {
    const QString dir = platform::config_dir();
    QDir().mkpath(dir);
    QMutexLocker guard(&dir_lock);
    log_dir_value = dir;
}

QString get_log_path() {
    // Shown to the user (the banner, the log page): in the platform's own form, C:\… on Windows.
    return QDir::toNativeSeparators(log_file());
}

void info(const QString& msg) {
    _write("INFO ", msg);
}
void warn(const QString& msg) {
    _write("WARN ", msg);
}
void error(const QString& msg) {
    _write("ERROR", msg);
}
void debug(const QString& msg) {
    _write("DEBUG", msg);
}

ApiResult api_call(const QString& method, const QString& path, const std::function<Json()>& fn) {
    const QString head = QStringLiteral("API %1 /%2").arg(method, path);
    info(head + QStringLiteral(" → sending…"));
    QElapsedTimer timer;
    timer.start();
    try {
        Json result = fn();
        const QString ms = elapsed_ms(timer);
        QString status = QStringLiteral("?");
        if (result.is_object()) {
            if (const auto s = result.find("status"); s != result.end())
                status = s->is_string() ? to_qstring(s->get_ref<const std::string&>())
                                        : json_display(*s);
        }
        const QString line = head + QStringLiteral(" ← %1 in %2ms").arg(status, ms);
        if (status == QLatin1String("ok"))
            info(line);
        else
            warn(line);
        if (status != QLatin1String("ok") && status != QLatin1String("success")) {
            const Json& message = json_member(result, "message");
            if (!message.is_null() && !json_display(message).isEmpty())
                warn(QStringLiteral("  message: ") + json_display(message));
        }
        return result;
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        error(head + QStringLiteral(" ← EXCEPTION in %1ms: %2").arg(elapsed_ms(timer), what));
        error(QStringLiteral("Traceback: %1 thrown by the call of %2\n  %3")
                  .arg(QString::fromLatin1(typeid(e).name()), head, what));
        return error_result(what);
    } catch (...) {
        const QString what = QStringLiteral("unknown failure");
        error(head + QStringLiteral(" ← EXCEPTION in %1ms: %2").arg(elapsed_ms(timer), what));
        error(QStringLiteral("Traceback: a non-standard exception was thrown by the call of %1")
                  .arg(head));
        return error_result(what);
    }
}

void wg_event(const QString& action, bool result, const QString& detail) {
    QString msg = QStringLiteral("WireGuard %1: %2")
                      .arg(action, result ? QStringLiteral("OK") : QStringLiteral("FAILED"));
    if (!detail.isEmpty())
        msg += QStringLiteral(" — ") + detail;
    if (result)
        info(msg);
    else
        error(msg);
}

void conn_event(const QString& action, const QString& server, const QString& detail) {
    QString msg = QStringLiteral("Connection ") + action;
    if (!server.isEmpty())
        msg += QStringLiteral(" → ") + server;
    if (!detail.isEmpty())
        msg += QStringLiteral(" (") + detail + QStringLiteral(")");
    info(msg);
}

void startup() {
    info(QString(60, QLatin1Char('=')));
    info(QStringLiteral("Halvora VPN starting — Qt %1, %2")
             .arg(QString::fromLatin1(qVersion()), platform::os_version_string()));
    info(QStringLiteral("Log file: ") + get_log_path());
}

QString read_log(int max_lines) {
    const platform::UserFileResult read = platform::user_file_read(log_file());
    if (read.kind == platform::UserFileResult::Missing)
        return QStringLiteral("(No log entries yet.)");
    if (!read.done())
        return QStringLiteral("(Error reading log: %1)").arg(read.why);
    const QByteArray& bytes = read.bytes;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return QStringLiteral("(Error reading log: the file is not valid UTF-8)");
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (max_lines <= 0)
        return {};
    // Walk back from the end: only the tail is needed, however large the file.
    qsizetype end = text.size();
    const bool trailing = end > 0 && text.at(end - 1) == QLatin1Char('\n');
    qsizetype pos = trailing ? end - 1 : end;
    int lines = 0;
    while (pos > 0) {
        const qsizetype nl = text.lastIndexOf(QLatin1Char('\n'), pos - 1);
        if (nl < 0) {
            pos = 0;
            break;
        }
        if (++lines == max_lines) {
            pos = nl + 1;
            break;
        }
        pos = nl;
    }
    return text.mid(pos);
}

void clear_log() {
    {
        QMutexLocker guard(&_lock);
        const platform::UserFileResult emptied = platform::user_file_replace(log_file(), {});
        say_skipped(emptied);
        if (!emptied.done())
            return;
    }
    info(QStringLiteral("Log cleared by user."));
}

void close_for_exit() {
    QMutexLocker guard(&_lock);
    closed = true;
}

} // namespace halvora::hv_logger
