// hv_logger: the one application log, app.log in the configuration directory, shared by every
// thread. Entries are "[YYYY-MM-DD HH:MM:SS] [LEVEL] message" with five-character levels. The
// file is moved aside to app.log.old once it grows past MAX_BYTES. Nothing here ever throws or
// reports a failure to its caller.
#pragma once

#include "json/json_form.h"

#include <QString>

#include <functional>

namespace halvora::hv_logger {

inline constexpr qint64 MAX_BYTES = 2097152;

// Works out the log's directory from the environment (the same rule as platform::config_dir()) and
// creates it. Called once at process start before anything is logged; tests call it again after
// pointing APPDATA at a temporary directory.
void init();

// The log file's full path in native form (backslashes on Windows).
QString get_log_path();

void info(const QString& msg);
void warn(const QString& msg);
void error(const QString& msg);
void debug(const QString& msg);

// Runs fn and logs it: "API <method> /<path> → sending…", then the status with the elapsed
// milliseconds, and the message of a failure. A throwing fn becomes an error ApiResult.
ApiResult api_call(const QString& method, const QString& path, const std::function<Json()>& fn);

// "WireGuard <action>: OK|FAILED[ — detail]" at INFO or ERROR.
void wg_event(const QString& action, bool result, const QString& detail = {});

// "Connection <action>[ → server][ (detail)]" at INFO.
void conn_event(const QString& action, const QString& server = {}, const QString& detail = {});

// The three-line banner written once at start.
void startup();

// The last max_lines physical lines of app.log, "(No log entries yet.)" when it is missing, or
// "(Error reading log: …)".
QString read_log(int max_lines = 200);

// Empties app.log and writes "Log cleared by user.".
void clear_log();

// Waits for an entry being written and drops every later one, so the file ends with whole lines.
// The last call before the process is ended without running its destructors.
void close_for_exit();

} // namespace halvora::hv_logger
