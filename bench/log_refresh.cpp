// Times one Log page refresh on the interface thread with a full log (2 MiB app.log) in a
// temporary APPDATA. Prints the median milliseconds of refresh() alone, then of refresh() plus
// the synchronous repaint of the view that the user waits for, over RUNS runs.
//
//   QT_QPA_PLATFORM=offscreen bench_log_refresh [RUNS]
#include "log/hv_logger.h"
#include "support/roles.h"
#include "ui/log_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("APPDATA", dir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    halvora::hv_logger::init();
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;

    // A full log: lines of the usual shapes up to the rotation size.
    QFile log(halvora::hv_logger::get_log_path());
    if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    const QByteArray lines[] = {
        "[2024-05-01 12:00:00] [INFO] API POST /connect -> 200 (183 ms)\n",
        "[2024-05-01 12:00:01] [INFO] WG: tunnel service WireGuardTunnel$HalvoraVPN is RUNNING\n",
        "[2024-05-01 12:00:02] [WARN] Heartbeat failed: the service did not answer in time\n",
        "[2024-05-01 12:00:03] [INFO] CONN: Connected to Frankfurt Dedicated — 10.8.0.12\n",
    };
    qint64 written = 0;
    for (int i = 0; written < halvora::hv_logger::MAX_BYTES; ++i) {
        const QByteArray& line = lines[i % 4];
        if (written + line.size() > halvora::hv_logger::MAX_BYTES)
            break;
        written += log.write(line);
    }
    log.close();

    // Only the timed calls refresh: the page's own timer waits a whole day.
    halvora::LogPage page(nullptr, 24 * 3600 * 1000);
    page.resize(460, 680);
    page.show();
    QApplication::processEvents();

    std::vector<double> plain;
    std::vector<double> painted;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        page.refresh();
        plain.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        QApplication::processEvents();

        t.restart();
        page.refresh();
        halvora::test::by_role<QPlainTextEdit>(&page, "view")->viewport()->repaint();
        painted.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        QApplication::processEvents();
    }
    std::printf("%.2f %.2f %lld\n", median(plain), median(painted),
                static_cast<long long>(written));
    return 0;
}
