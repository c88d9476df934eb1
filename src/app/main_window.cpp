#include "app/main_window.h"

#include "platform/paths.h"
#include "service/session.h"
#include "ui/auth_page.h"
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

    _session = new_session();
    _server = Json::object();

    _stack = new QStackedWidget(this);
    setCentralWidget(_stack);

    // Positions 0 to 3: sign-in, VPN, server list, log.
    _auth = new AuthPage(_stack);
    connect(_auth, &AuthPage::auth_success, this, &MainWindow::_on_auth);
    _stack->addWidget(_auth);
    for (int i = 1; i < 4; ++i)
        _stack->addWidget(new QWidget(_stack));

    // A stored session with a token opens straight on the VPN page, without asking the service.
    const SessionPtr stored = load_session();
    if (stored->signed_in())
        _on_auth(stored);
    else
        _goto(PAGE_AUTH);
}

void MainWindow::_on_auth(SessionPtr session) {
    _session = session ? std::move(session) : new_session();
    // VPN PAGE: hand the record to the VPN page (set_session) and schedule its load_dashboard
    // once, 500 ms later, on this thread.
    _goto(PAGE_VPN);
    setWindowIcon(QIcon(paths::icon_off()));
    // VPN PAGE: when the tunnel service runs (wg_running), show the page connected with the
    // record's server_name (empty when it has none). The window icon stays ICON_OFF.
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
