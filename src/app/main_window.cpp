#include "app/main_window.h"

#include "app/tray.h"
#include "platform/paths.h"
#include "scanner/scanner_widget.h"
#include "tunnel/heartbeat_thread.h"
#include "tunnel/reconnect_thread.h"
#include "tunnel/tunnel_service.h"
#include "ui/auth_page.h"
#include "ui/images.h"
#include "ui/log_page.h"
#include "ui/server_picker.h"
#include "ui/style_sheets.h"
#include "ui/vpn_page.h"

#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>

namespace halvora {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), _session(new_session()), _hb_interval(HeartbeatThread::INTERVAL) {
    setWindowTitle(QStringLiteral("Halvora VPN"));
    setFixedSize(420, 600);
    _set_window_icon(paths::icon_off());
    setStyleSheet(QSS);

    // A restored session shows the tunnel's state in the first frame. `sc query` is started now
    // and runs while the pages are built; _on_auth reads its answer.
    SessionPtr stored = load_session();
    const bool restoring = stored && stored->signed_in();
    if (restoring)
        _restore_query = std::make_unique<TunnelQuery>();

    _stack = new QStackedWidget(this);
    setCentralWidget(_stack);

    // The sign-in, server list and log pages are built when first shown: a restored session
    // starts on the VPN page and never pays for the other three. Until then their positions
    // hold an empty page.
    _stack->addWidget(new QWidget(_stack));

    _vpn = new VpnPage(_stack);
    connect(_vpn, &VpnPage::connect_req, this, &MainWindow::_connect);
    connect(_vpn, &VpnPage::disconnect_req, this, &MainWindow::_disconnect);
    connect(_vpn, &VpnPage::server_req, this, &MainWindow::_build_server_page);
    connect(_vpn, &VpnPage::signout_req, this, &MainWindow::_signout);
    connect(_vpn, &VpnPage::log_req, this, [this] { _goto(PAGE_LOG); });
    // Server names and the service's failure messages are shown as they came, never as markup.
    _vpn->server_lbl->setTextFormat(Qt::PlainText);
    _vpn->open_scanner = [](SessionPtr session) {
        // No parent: the scanner window takes its own style sheet alone.
        auto* scanner = new scanner::ScannerWindow(std::move(session), nullptr);
        scanner->setAttribute(Qt::WA_DeleteOnClose);
        scanner->setWindowModality(Qt::ApplicationModal);
        scanner->show();
    };
    _stack->addWidget(_vpn);

    _stack->addWidget(new QWidget(_stack));
    _stack->addWidget(new QWidget(_stack));

    if (restoring)
        _on_auth(std::move(stored));
    else
        _goto(PAGE_AUTH);
}

MainWindow::~MainWindow() {
    // Heartbeat threads have no parent: tell them to end; they delete themselves once finished.
    for (const auto& hb : std::as_const(_heartbeats)) {
        if (hb)
            hb->stop();
    }
}

void MainWindow::_goto(int page) {
    if (page == PAGE_AUTH && !_auth) {
        _auth = new AuthPage(_stack);
        connect(_auth, &AuthPage::auth_success, this, &MainWindow::_on_auth);
        _put_page(PAGE_AUTH, _auth);
    } else if (page == PAGE_LOG && !_log_page) {
        auto* log_page = new LogPage(_stack);
        connect(log_page, &LogPage::back, this, [this] { _goto(PAGE_VPN); });
        _log_page = log_page;
        _put_page(PAGE_LOG, _log_page);
    }
    _stack->setCurrentIndex(page);
}

void MainWindow::_put_page(int position, QWidget* page) {
    QWidget* old = _stack->widget(position);
    _stack->insertWidget(position, page);
    if (old) {
        _stack->removeWidget(old);
        old->deleteLater();
    }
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

void MainWindow::_on_auth(SessionPtr session) {
    _session = session ? std::move(session) : new_session();
    _vpn->set_session(_session);
    // The account summary blocks while it is fetched; it runs once control is back in the loop.
    QTimer::singleShot(500, _vpn, [vpn = QPointer<VpnPage>(_vpn)] {
        if (vpn)
            vpn->load_dashboard();
    });
    _goto(PAGE_VPN);
    _set_window_icon(paths::icon_off());
    // A tunnel left running shows as connected; it gets neither heartbeat nor watchdog until the
    // user connects.
    _tunnel_found = _restore_query ? _restore_query->running() : wg_running();
    _restore_query.reset();
    if (*_tunnel_found)
        _vpn->set_connected(true,
                            json_string(_session->snapshot(), "server_name").value_or(QString()));
}

void MainWindow::_signout() {
    if (wg_running())
        _disconnect();
    clear_session();
    _session = new_session();
    _goto(PAGE_AUTH);
    _set_window_icon(paths::icon_off());
}

void MainWindow::_build_server_page() {
    auto* page = new ServerPicker(_session, _stack);
    connect(page, &ServerPicker::picked, this, &MainWindow::_on_server_picked);
    connect(page, &ServerPicker::back, this, [this] { _goto(PAGE_VPN); });

    _put_page(PAGE_SERVER, page);
    _srv_page = page;
    _goto(PAGE_SERVER);
}

void MainWindow::_on_server_picked(const Json& server) {
    _server = server.is_object() ? server : Json::object();
    _vpn->set_server(json_string(_server, "name").value_or(QString()));
    _goto(PAGE_VPN);
    _connect();
}

void MainWindow::_start_watchdog(std::chrono::milliseconds interval) {
    auto* watchdog = new ReconnectThread(interval, this);
    _reconnect = watchdog;
    // Emitted on the interface thread already; queued so it always arrives through the loop.
    connect(watchdog, &ReconnectThread::dropped, this, &MainWindow::_on_tunnel_dropped,
            Qt::QueuedConnection);
    watchdog->start();
}

bool MainWindow::_stop_heartbeats(QDeadlineTimer deadline) {
    for (const auto& hb : std::as_const(_heartbeats)) {
        if (hb)
            hb->stop();
    }
    bool all_ended = true;
    for (const auto& hb : std::as_const(_heartbeats)) {
        if (hb && !hb->wait(deadline))
            all_ended = false;
    }
    return all_ended;
}

void MainWindow::_set_window_icon(const QString& path) {
    // The same picture again (the start sets "off" twice) would only decode it once more.
    if (path == _window_icon_path && !windowIcon().isNull())
        return;
    _window_icon_path = path;
    setWindowIcon(png_icon(path));
}

void MainWindow::_set_icons(const QString& path) {
    _set_window_icon(path);
    if (tray)
        tray->setIcon(path);
}

void MainWindow::_tray_message(const QString& text, QSystemTrayIcon::MessageIcon icon, int ms) {
    if (tray)
        tray->showMessage(TRAY_TITLE, text, icon, ms);
}

} // namespace halvora
