// MainWindow: the one top-level window, a fixed 420 × 600 stack of four pages (sign-in, VPN,
// server list, log). It owns the session record, the server picked last, the tray, the watchdog
// and the current heartbeat, switches pages when a page asks, restores a stored session at start
// and hides instead of closing, so the process lives on in the tray. The connection controller's
// operations (_connect, _on_connect_result, _disconnect, _on_tunnel_dropped) are members too;
// they live in connection_controller.cpp.
#pragma once

#include "json/json_form.h"
#include "service/session.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

#include <chrono>
#include <memory>
#include <optional>

class QStackedWidget;
class QCloseEvent;
class QWidget;

namespace halvora {

class ApiWorker;
class AuthPage;
class HeartbeatThread;
class ReconnectThread;
class ServerPicker;
class Tray;
class TunnelQuery;
class VpnPage;

class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int PAGE_AUTH = 0;
    static constexpr int PAGE_VPN = 1;
    static constexpr int PAGE_SERVER = 2;
    static constexpr int PAGE_LOG = 3;

    // Server name used when no server was picked in this process.
    static inline const QString DEFAULT_SERVER_NAME = QStringLiteral("Server");
    // Wait between removing the old tunnel service and writing the new configuration.
    static constexpr std::chrono::milliseconds REPLACE_WAIT{400};

    // Builds the pages and restores a stored session; does not show the window.
    explicit MainWindow(QWidget* parent = nullptr);
    // Stops the heartbeat threads (the watchdog, a child, stops itself).
    ~MainWindow() override;

    // Shows the window, raises it above the others and makes it active, in this order.
    void show_and_raise();

    // Makes the page at the given position the visible one, building the sign-in or log page
    // the first time it is asked for.
    void _goto(int page);

    // Enters the signed-in state with the record (sign-in page, stored session).
    void _on_auth(SessionPtr session);
    // Disconnects a running tunnel, deletes the stored session and shows the sign-in page.
    void _signout();
    // A fresh server list page at position 2, shown.
    void _build_server_page();
    // Remembers the server, shows it on the VPN page and connects at once.
    void _on_server_picked(const Json& server);

    // --- Connection controller (connection_controller.cpp) -----------------------------------
    // Asks the service for a configuration (or a switch while a tunnel runs) for the picked or
    // stored server; opens the server list when there is neither.
    void _connect();
    // Applies a provision/switch answer. server is the entry the request was made for (the one
    // picked at the time of _connect); without it the server picked last is used.
    void _on_connect_result(const ApiResult& result, std::optional<Json> server = std::nullopt);
    // Removes the tunnel, turns the kill switch off, disarms the watchdog, stops the heartbeat.
    void _disconnect();
    // The watchdog found the tunnel down: show it and connect again when signed in.
    void _on_tunnel_dropped();

    // Creates the watchdog as _reconnect (a child of the window), delivers its dropped to
    // _on_tunnel_dropped on the interface thread and starts it, disarmed.
    void _start_watchdog(std::chrono::milliseconds interval);
    // Stops every heartbeat thread this window started and waits for them until the deadline;
    // true when none runs any more. Called at exit.
    bool _stop_heartbeats(QDeadlineTimer deadline);

    // The image file the window icon was last set from (ICON_ON or ICON_OFF).
    QString window_icon_path() const { return _window_icon_path; }

    // The members the design names; reachable by the tray, start-up and tests.
    SessionPtr _session;
    Json _server = Json::object(); // the ServerEntry picked last; empty at start
    QStackedWidget* _stack = nullptr;
    AuthPage* _auth = nullptr; // built when first shown
    VpnPage* _vpn = nullptr;
    QWidget* _log_page = nullptr; // built when first shown
    QPointer<ServerPicker> _srv_page;
    QPointer<ReconnectThread> _reconnect;
    QPointer<Tray> tray;
    QPointer<HeartbeatThread> _hb;
    QPointer<ApiWorker> _conn_worker;
    // Whether the tunnel service ran when the last sign-in or restored session was entered
    // (_on_auth reads it); empty before. Start-up hands it to the tray.
    std::optional<bool> _tunnel_found;
    // Heartbeat interval for new heartbeat threads; tests shorten it.
    std::chrono::milliseconds _hb_interval;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Puts the page at the position in the stack and deletes the one it replaces.
    void _put_page(int position, QWidget* page);
    // The window icon alone, and the window and tray icons together.
    void _set_window_icon(const QString& path);
    void _set_icons(const QString& path);
    // A tray message with the system's title; nothing when there is no tray.
    void _tray_message(const QString& text, QSystemTrayIcon::MessageIcon icon, int ms);

    // Every heartbeat thread started here that has not deleted itself yet.
    QList<QPointer<HeartbeatThread>> _heartbeats;
    QString _window_icon_path;
    // The tunnel state asked for when a stored session is restored at start; _on_auth reads it.
    std::unique_ptr<TunnelQuery> _restore_query;
};

} // namespace halvora
