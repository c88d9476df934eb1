#include "app/main_window.h"

#include "platform/paths.h"
#include "ui/log_page.h"
#include "ui/style_sheets.h"

#include <QCloseEvent>
#include <QIcon>
#include <QStackedWidget>

namespace halvora {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Halvora VPN"));
    setFixedSize(420, 600);
    setWindowIcon(QIcon(paths::icon_off()));
    setStyleSheet(QSS);

    _stack = new QStackedWidget(this);
    setCentralWidget(_stack);

    // Positions 0 to 3: sign-in, VPN, server list, log.
    for (int i = 0; i < 3; ++i)
        _stack->addWidget(new QWidget(_stack));
    auto* log_page = new LogPage(_stack);
    connect(log_page, &LogPage::back, this, [this] { _goto(PAGE_VPN); });
    _stack->addWidget(log_page);
    _goto(PAGE_AUTH);
}

MainWindow::~MainWindow() = default;

void MainWindow::_goto(int page) {
    _stack->setCurrentIndex(page);
}

void MainWindow::show_and_raise() {
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides: the process, the tray icon and every thread go on.
    event->ignore();
    hide();
}

} // namespace halvora
