#include "app/app.h"

#include "app/main_window.h"
#include "app/tray.h"
#include "app/update_check.h"
#include "log/hv_logger.h"
#include "platform/platform.h"
#include "service/api_client.h"
#include "tunnel/reconnect_thread.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace halvora {

namespace {

// How long the end of the process waits for the background threads it knows of.
constexpr int EXIT_WAIT_MS = 1000;

// The tray whose Quit also answers the system's request to end the process.
QPointer<Tray> g_tray; // touched on the interface thread only

void on_termination() {
    if (g_tray)
        g_tray->quit();
    else
        QApplication::quit();
}

} // namespace

int run(int argc, char** argv) {
    // A service origin that is not https is refused before anything else happens.
    if (const auto problem = web_base_error()) {
        std::fprintf(stderr, "Halvora VPN: %s\n", problem->toLocal8Bit().constData());
        return 2;
    }
    // 1. When the program loads: the log's directory and CONFIG_DIR exist before anything else.
    hv_logger::init();
    platform::ensure_config_dir();

    // 2-4
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Halvora VPN"));
    platform::on_termination_request(&on_termination);

    // 5-6
    hv_logger::startup();
    MainWindow window;

    // 7. The watchdog lives for the whole process, disarmed until the first connect.
    window._start_watchdog(ReconnectThread::INTERVAL);

    // 8. The tray stores itself in the window as `tray`. Its image comes from the tunnel state
    // the window has just read while restoring the session, when it read one.
    auto* tray = new Tray(&window, &app, window._tunnel_found);
    g_tray = tray;

    // 9. Never waited for at start; abandoned at exit when it has not finished by then. It calls
    // the service once the window has been painted.
    const QPointer<QThread> update = _check_update(tray, &window);

    // 10-11
    window.show_and_raise();
    const int code = QApplication::exec();

    // The end: no thread may hold it up with its sleep. The watchdog and the heartbeats have
    // their sleeps cut short; a thread still inside a service call is not waited for beyond the
    // deadline, and then the process ends at once, without running any destructor a thread could
    // still depend on.
    if (window._reconnect)
        window._reconnect->stop();
    const QDeadlineTimer deadline(EXIT_WAIT_MS);
    bool ended = window._stop_heartbeats(deadline);
    if (window._reconnect && !window._reconnect->wait(deadline))
        ended = false;
    if (update && !update->wait(deadline))
        ended = false;
    if (!ended) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    g_tray = nullptr;
    delete tray;
    return code;
}

} // namespace halvora
