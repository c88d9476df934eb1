#include "app/main_window.h"

#include "app/tray.h"
#include "app/update_check.h"
#include "platform/paths.h"
#include "scanner/scanner_widget.h"
#include "service/background_threads.h"
#include "service/http_exchange.h"
#include "service/service_route.h"
#include "tunnel/kill_switch.h"
#include "tunnel/heartbeat_thread.h"
#include "tunnel/reconnect_thread.h"
#include "tunnel/tunnel_service.h"
#include "tunnel/wg_config.h"
#include "ui/auth_page.h"
#include "ui/images.h"
#include "ui/log_page.h"
#include "ui/server_picker.h"
#include "ui/style_sheets.h"
#include "ui/vpn_page.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QStackedWidget>
#include <QTimer>

namespace halvora {

MainWindow::Timing MainWindow::default_timing() {
    return {ReconnectThread::INTERVAL, HeartbeatThread::INTERVAL};
}

MainWindow::MainWindow(Timing timing, QWidget* parent)
    : QMainWindow(parent), _session(new_session()), _conn(new Connection(this)),
      _tunnel_timing(timing.tunnel), _hb_interval(timing.heartbeat) {
    setWindowTitle(QStringLiteral("Halvora VPN"));
    setFixedSize(420, 600);
    _set_window_icon(paths::icon_off());
    setStyleSheet(QSS);

    SessionPtr stored = load_session();
    const bool restoring = stored && stored->signed_in();

    _stack = new QStackedWidget(this);
    _stack->setObjectName(PAGES_NAME);
    setCentralWidget(_stack);

    // The sign-in, server list and log pages are built when first shown: a restored session
    // starts on the VPN page and never pays for the other three. Until then their positions
    // hold an empty page.
    _stack->addWidget(new QWidget(_stack));

    _vpn = new VpnPage(_stack);
    _vpn->setObjectName(VPN_PAGE_NAME);
    connect(_vpn, &VpnPage::connect_req, this, &MainWindow::_connect);
    connect(_vpn, &VpnPage::disconnect_req, this, &MainWindow::_disconnect);
    connect(_vpn, &VpnPage::server_req, this, &MainWindow::_build_server_page);
    connect(_vpn, &VpnPage::signout_req, this, &MainWindow::_signout);
    connect(_vpn, &VpnPage::log_req, this, [this] { _goto(PAGE_LOG); });
    // One connection and one kill switch, shown by the page, the icons and the tray alike.
    connect(_vpn, &VpnPage::ks_req, _conn, &Connection::set_kill_switch);
    connect(_conn, &Connection::state_changed, this, &MainWindow::_show_connection);
    connect(_conn, &Connection::kill_switch_changed, this, &MainWindow::_show_connection);
    _vpn->set_scanner_opener([this](SessionPtr session) {
        // No parent: the scanner window takes its own style sheet alone.
        auto* scanner = new scanner::ScannerWindow(std::move(session), nullptr);
        // A running tunnel of ours that routes everything keeps the local network out of reach.
        scanner->set_lan_blocked_check([conn = QPointer<Connection>(_conn)] {
            if (!conn || (conn->state() != Connection::State::Connected &&
                          conn->state() != Connection::State::Switching))
                return false;
            QFile conf(conf_path());
            return conf.open(QIODevice::ReadOnly) &&
                   blocks_local_network(read_wg_config(QString::fromUtf8(conf.readAll())));
        });
        scanner->setAttribute(Qt::WA_DeleteOnClose);
        scanner->setWindowModality(Qt::ApplicationModal);
        scanner->show();
    });
    _stack->addWidget(_vpn);

    _stack->addWidget(new QWidget(_stack));
    _stack->addWidget(new QWidget(_stack));
    _show_connection();

    // With the switch on and no tunnel, name lookups are blocked: the first service call (a
    // sign-in, the account, the update check) already goes to the remembered addresses. The
    // worker's first step sets the way again once the service manager has said whether a tunnel
    // runs (through one, names resolve).
    set_calls_by_remembered_address(_conn->kill_switch());
    if (restoring) {
        _on_auth(std::move(stored));
    } else {
        _goto(PAGE_AUTH);
        // Nobody is signed in to take a tunnel over, but the icons still say that one runs.
        _conn->run(
            [] {
                const bool running = wg_running();
                ks_route_service_calls(running);
                return running;
            },
            this,
            [this](bool running) {
                _stray_tunnel = running && !_session->signed_in();
                _show_connection();
            });
    }

    // The watchdog lives for the whole process, disarmed until the first connect.
    _start_watchdog(timing.watchdog);

    // While the kill switch is on, its rules follow the network (a laptop that moves gets its
    // new local subnet) and the service's remembered addresses, checked as often as the tunnel.
    auto* ks_refresh_timer = new QTimer(this);
    ks_refresh_timer->setInterval(timing.watchdog);
    connect(ks_refresh_timer, &QTimer::timeout, this, &MainWindow::_refresh_kill_switch);
    ks_refresh_timer->start();
    connect(_conn, &Connection::kill_switch_failed, this, [this](const QString& message) {
        _tray_message(message, QSystemTrayIcon::Critical, 4000);
    });
}

MainWindow::~MainWindow() {
    delete tray.data();
    // Heartbeat threads have no parent: they are told to end and waited for (after shut_down
    // none runs any more); each deletes itself once finished.
    (void)_stop_heartbeats(QDeadlineTimer(HEARTBEAT_END_WAIT));
}

void MainWindow::_goto(int page) {
    if (page == PAGE_AUTH && !_auth) {
        _auth = new AuthPage(_stack);
        _auth->setObjectName(AUTH_PAGE_NAME);
        connect(_auth, &AuthPage::auth_success, this, &MainWindow::_on_auth);
        _put_page(PAGE_AUTH, _auth);
    } else if (page == PAGE_LOG && !_log_page) {
        auto* log_page = new LogPage(_stack);
        log_page->setObjectName(LOG_PAGE_NAME);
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

Tray* MainWindow::create_tray() {
    if (tray)
        return tray;
    tray = new Tray(_conn->state() == Connection::State::Connected, _conn->kill_switch());
    connect(tray, &Tray::open_requested, this, &MainWindow::show_and_raise);
    connect(tray, &Tray::connect_requested, this, [this] {
        show_and_raise();
        _connect();
    });
    connect(tray, &Tray::disconnect_requested, this, &MainWindow::_disconnect);
    connect(tray, &Tray::server_change_requested, this, [this] {
        show_and_raise();
        _build_server_page();
    });
    connect(tray, &Tray::quit_requested, this, &MainWindow::quit);
    connect(tray, &Tray::ks_requested, _conn, &Connection::set_kill_switch);
    _show_connection();
    return tray;
}

void MainWindow::start_update_check() {
    // Never waited for at start; at exit its call is cut short and waited for with the other
    // background calls. It calls the service once the window has been painted.
    if (_update_started)
        return;
    _update_started = true;
    _check_update(tray, this);
}

bool MainWindow::shut_down(QDeadlineTimer deadline) {
    // No thread may hold the end up: the watchdog and the heartbeats have their sleeps cut short
    // and every service call in flight is cut short too before anything is waited for.
    if (_reconnect)
        _reconnect->stop();
    http_abort_all();
    // The tunnel steps' waits end at once; a tool run in progress ends within its time-out.
    bool ended = _conn->finish(deadline);
    if (!_stop_heartbeats(deadline))
        ended = false;
    if (_reconnect && !_reconnect->wait(deadline))
        ended = false;
    if (!wait_background_threads(deadline))
        ended = false;
    // The tray icon leaves the notification area on either road: a forced end runs no
    // destructor and would leave a ghost icon behind.
    delete tray.data();
    return ended;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides: the process, the tray icon and every thread go on.
    event->ignore();
    hide();
}

void MainWindow::_on_auth(SessionPtr session) {
    _session = session ? std::move(session) : new_session();
    _vpn->set_session(_session);
    // The account summary follows half a second later, fetched in the background.
    QTimer::singleShot(500, _vpn, [vpn = QPointer<VpnPage>(_vpn)] {
        if (vpn)
            vpn->load_dashboard();
    });
    _goto(PAGE_VPN);
    // A tunnel left running is taken over once the service manager has answered.
    _stray_tunnel = false;
    _show_connection();
    _take_over_tunnel();
}

void MainWindow::_signout() {
    _remove_tunnel(true);
    clear_session();
    _session = new_session();
    _goto(PAGE_AUTH);
}

void MainWindow::_build_server_page() {
    auto* page = new ServerPicker(_session, _stack);
    page->setObjectName(SERVER_PAGE_NAME);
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

void MainWindow::_refresh_kill_switch() {
    if (_quitting || !_conn->kill_switch() || _conn->busy())
        return;
    _conn->run(
        [] {
            const KsResult result = ks_refresh();
            ks_route_service_calls();
            return result;
        },
        this,
        [this](const KsResult& result) {
            // A failure keeps the block and the marker; it is said once, not every 30 s.
            if (!result.ok && !_ks_refresh_failed)
                _tray_message(result.message, QSystemTrayIcon::Warning, 4000);
            _ks_refresh_failed = !result.ok;
        });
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
