#include "app/app.h"

#include "app/main_window.h"
#include "log/hv_logger.h"
#include "platform/platform.h"
#include "service/api_client.h"
#include "tunnel/kill_switch.h"
#include "tunnel/tunnel_service.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>

#include <cstdio>

namespace halvora {

namespace {

// How long the end of the process waits for the background threads it knows of.
constexpr int EXIT_WAIT_MS = 1000;

// The window whose Quit also answers the system's request to end the process.
QPointer<MainWindow> g_window; // touched on the interface thread only

void on_termination() {
    if (g_window)
        g_window->quit();
    else
        QApplication::quit();
}

} // namespace

int run(int argc, char** argv, const std::function<void(MainWindow&)>& started) {
    // Before anything loads a library: what the environment may say about Qt's plugins goes.
    platform::secure_process_start();
    // A service origin that is not https is refused before anything else happens.
    if (const auto problem = web_base_error()) {
        std::fprintf(stderr, "Halvora VPN: %s\n", problem->toLocal8Bit().constData());
        return 2;
    }
    // When the program loads, the log's directory and the state folder (platform::config_dir())
    // exist before anything else.
    hv_logger::init();
    platform::ensure_config_dir();
    // The kill switch is the machine's: a marker an earlier version left in the user's folder
    // moves to the protected folder, so the switch stays on across the upgrade.
    ks_adopt_earlier_marker(platform::config_dir());
    // An earlier version's tunnel configuration, private key included, goes from there too.
    remove_earlier_conf(platform::config_dir());

    // The application lives on in the tray when its window is closed.
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Halvora VPN"));
    platform::on_termination_request(&on_termination);

    // The start-up lines of the log, then the window with its restored session and its watchdog,
    // the tray and the update check.
    hv_logger::startup();
    MainWindow window;
    g_window = &window;
    window.create_tray();
    window.start_update_check();

    window.show_and_raise();
    if (started)
        started(window);
    const int code = QApplication::exec();

    if (!window.shut_down(QDeadlineTimer(EXIT_WAIT_MS))) {
        // A thread is stuck beyond the deadline: the process ends at once, without running any
        // destructor that thread could still depend on, and with the log's last lines whole.
        hv_logger::close_for_exit();
        std::fflush(nullptr);
        platform::end_process_now(code);
    }
    g_window = nullptr;
    // Every thread has ended: their objects go now, before the application object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

} // namespace halvora
