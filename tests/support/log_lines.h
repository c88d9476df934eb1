// The entries of an app.log without their timestamps, as "[LEVEL] message": the test's own log,
// or the log file of an app the test started as a separate process.
#pragma once

#include "log/hv_logger.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QStringList>

namespace halvora::test {

inline QStringList log_lines(const QString& path) {
    static const QRegularExpression stamp(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList lines;
    const QString text = QString::fromUtf8(read_file(path));
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line.remove(stamp);
        lines << line;
    }
    return lines;
}

inline QStringList log_lines() {
    return log_lines(hv_logger::get_log_path());
}

} // namespace halvora::test
