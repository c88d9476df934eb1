#include "app/app.h"

#include "app/main_window.h"
#include "log/hv_logger.h"
#include "platform/platform.h"
#include "service/api_client.h"

#include <QApplication>

#include <cstdio>

namespace halvora {

int run(int argc, char** argv) {
    // A service origin that is not https is refused before anything else happens.
    if (const auto problem = web_base_error()) {
        std::fprintf(stderr, "Halvora VPN: %s\n", problem->toLocal8Bit().constData());
        return 2;
    }
    // When the program loads: the log's directory and CONFIG_DIR exist before anything else.
    hv_logger::init();
    platform::ensure_config_dir();

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Halvora VPN"));
    platform::on_termination_request([] { QApplication::quit(); });

    hv_logger::startup();

    MainWindow window;

    window.show_and_raise();
    return QApplication::exec();
}

} // namespace halvora
