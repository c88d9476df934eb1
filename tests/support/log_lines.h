// The entries of the test's app.log without their timestamps, as "[LEVEL] message".
#pragma once

#include "log/hv_logger.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QStringList>

namespace halvora::test {

inline QStringList log_lines() {
    static const QRegularExpression stamp(
        QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList lines;
    const QString text = QString::fromUtf8(read_file(hv_logger::get_log_path()));
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        line.remove(stamp);
        lines << line;
    }
    return lines;
}

} // namespace halvora::test
