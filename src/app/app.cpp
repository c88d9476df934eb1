#include "app/app.h"

#include "app/main_window.h"
#include "log/hv_logger.h"
#include "platform/platform.h"

#include <QApplication>

namespace halvora {

int run(int argc, char** argv) {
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
