#include "app/app.h"

#include "app/main_window.h"
#include "app/tray.h"
#include "app/update_check.h"
#include "log/hv_logger.h"
#include "platform/platform.h"
#include "service/api_client.h"
#include "service/background_threads.h"
#include "service/http_exchange.h"
#include "tunnel/reconnect_thread.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <cstdio>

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

int run(int argc, char** argv, const std::function<void(MainWindow&)>& started) {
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
    if (started)
        started(window);
    const int code = QApplication::exec();

    // The end: no thread may hold it up. The watchdog and the heartbeats have their sleeps cut
    // short and every service call in flight is cut short too; then every thread that could still
    // touch the application object, the window or the log is waited for, up to the deadline.
    if (window._reconnect)
        window._reconnect->stop();
    http_abort_all();
    const QDeadlineTimer deadline(EXIT_WAIT_MS);
    bool ended = window._stop_heartbeats(deadline);
    if (window._reconnect && !window._reconnect->wait(deadline))
        ended = false;
    if (update && !update->wait(deadline))
        ended = false;
    if (!wait_background_threads(deadline))
        ended = false;
    // The tray icon leaves the notification area on either road: a forced end runs no destructor
    // and would leave a ghost icon behind.
    g_tray = nullptr;
    delete tray;
    if (!ended) {
        // A thread is stuck beyond the deadline: the process ends at once, without running any
        // destructor that thread could still depend on, and with the log's last lines whole.
        hv_logger::close_for_exit();
        std::fflush(nullptr);
        platform::end_process_now(code);
    }
    // Every thread has ended: their objects go now, before the application object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

} // namespace halvora
