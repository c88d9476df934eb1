// MainWindow: the one top-level window, a fixed 420 × 600 stack of four pages (sign-in, VPN,
// server list, log). It owns the session record, the server picked last, the watchdog, the
// heartbeats, the tray and the update check; switches pages when a page asks; restores a stored
// session at start; hides instead of closing, so the process lives on in the tray; and ends all
// of it in one operation at exit. The connection controller's operations (_connect,
// _on_connect_result, _disconnect, _on_tunnel_dropped) are private members too, reached through
// the VPN page's, the tray's and the watchdog's signals; they live in connection_controller.cpp.
// Its state is its own: other code asks through the public operations, and tests find the pages
// by their object names.
#pragma once

#include "json/json_form.h"
#include "service/endpoints.h"
#include "service/session.h"
#include "tunnel/connection.h"
#include "tunnel/tunnel_service.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>

#include <chrono>
#include <memory>
#include <optional>

class QStackedWidget;
class QCloseEvent;
class QWidget;

namespace halvora {

class AuthPage;
class HeartbeatThread;
class ReconnectThread;
class ServerPicker;
class Tray;
class VpnPage;

class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int PAGE_AUTH = 0;
    static constexpr int PAGE_VPN = 1;
    static constexpr int PAGE_SERVER = 2;
    static constexpr int PAGE_LOG = 3;

    // Object names of the page stack and of each page, for whoever looks the window over.
    static inline const QString PAGES_NAME = QStringLiteral("pages");
    static inline const QString AUTH_PAGE_NAME = QStringLiteral("auth_page");
    static inline const QString VPN_PAGE_NAME = QStringLiteral("vpn_page");
    static inline const QString SERVER_PAGE_NAME = QStringLiteral("server_page");
    static inline const QString LOG_PAGE_NAME = QStringLiteral("log_page");

    // Server name used when no server was picked in this process.
    static inline const QString DEFAULT_SERVER_NAME = QStringLiteral("Server");
    // Longest wait of the destructor for a heartbeat still in a service call.
    static constexpr std::chrono::milliseconds HEARTBEAT_END_WAIT{20000};

    // How often the watchdog checks the tunnel and each heartbeat reports, and the tunnel steps'
    // time-outs and deadlines; tests shorten them.
    struct Timing {
        std::chrono::milliseconds watchdog;
        std::chrono::milliseconds heartbeat;
        TunnelTiming tunnel = {};
    };
    static Timing default_timing();

    // Builds the pages, restores a stored session (taking over a tunnel it finds) and starts
    // the watchdog (disarmed until the first connect); does not show the window.
    explicit MainWindow(Timing timing = default_timing(), QWidget* parent = nullptr);
    // Deletes the tray, stops the heartbeat threads and waits for them (up to
    // HEARTBEAT_END_WAIT); the watchdog, a child, stops itself.
    ~MainWindow() override;

    // Builds the tray icon and its menu for this window, showing the connection's state, and
    // answers its requests. The window owns it; one per
    // window (a second call returns the first).
    Tray* create_tray();
    // Starts the update check (once per start); its message goes to the tray.
    void start_update_check();

    // Shows the window, raises it above the others and makes it active, in this order.
    void show_and_raise();

    // The Quit sequence: cancels what is under way, removes the tunnel service in any state,
    // turns a kill switch that is on off, then stops the watchdog and ends the event loop. The
    // tray's Quit asks for it, and so does the system when it asks the process to end. Failures
    // do not stop it.
    void quit();

    // The end of the process, once the event loop has returned: every wait of the watchdog and
    // the heartbeats and every service call in flight is cut short, then every thread that
    // could still touch the application, the window or the log is waited for until the
    // deadline, and the tray icon leaves the notification area. True when every thread ended in
    // time; false when one is stuck, and the caller must end the process without running the
    // destructors that thread could still depend on.
    bool shut_down(QDeadlineTimer deadline);

    // The image file the window icon was last set from (paths::icon_on() or paths::icon_off()).
    QString window_icon_path() const { return _window_icon_path; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The pages' and the tray's requests end in the operations below; other code reaches them
    // through those signals, never by calling them.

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
    // stored server; opens the server list when there is neither. Ignored while a connect,
    // switch, reconnect attempt or disconnect is under way.
    void _connect();
    // Applies a provision/switch answer for the server picked at the time of the request: no
    // configuration is reported; a configuration replaces the tunnel on the worker.
    void _on_connect_result(const api::CallResult& answer, const Json& picked,
                            Connection::State from);
    // Removes the tunnel in any state, turns the kill switch off, disarms the watchdog, stops the
    // heartbeat. Always honoured.
    void _disconnect();
    // The watchdog found the tunnel down: show it and connect again when signed in (spaced out
    // after failed attempts).
    void _on_tunnel_dropped();

    // --- The controller's steps --------------------------------------------------------------
    // The tunnel runs: the record gets device and server, keepalive starts, all views show it.
    void _on_tunnel_running(const ApiResult& result, const Json& picked);
    // No tunnel came up: say why; retry later only when the failure may pass.
    void _on_tunnel_failed(const ReplaceOutcome& outcome, Connection::State from);
    // Disconnect's work; signing out while disconnected removes only a service that is there.
    void _remove_tunnel(bool signing_out);
    // Spaces out the next reconnect attempts after a failed one.
    void _reconnect_failed();
    // Heartbeat and armed watchdog for a running tunnel; and their end.
    void _start_keepalive();
    void _stop_keepalive();
    // Asks for the tunnel's state (sign-in, restored session) and takes over one it finds.
    void _take_over_tunnel();
    void _adopt_tunnel();
    // Removes a tunnel found stopped or failed at start, without messages.
    void _disconnect_quietly();
    // A tunnel of ours came up (a connect, a take-over) for the server of this name.
    void _tunnel_up(const QString& name);
    // Shows the connection's state and the kill switch's: the VPN page's display, the window
    // and tray icons, the page's kill-switch caption and the tray entry's tick. The one place
    // that does; it follows the connection's signals.
    void _show_connection();
    // Recomputes the kill switch's rules on the worker while it is on.
    void _refresh_kill_switch();
    // Creates the watchdog (a child of the window), delivers its dropped to _on_tunnel_dropped
    // on the interface thread and starts it, disarmed.
    void _start_watchdog(std::chrono::milliseconds interval);
    // Stops every heartbeat thread this window started and waits for them until the deadline;
    // true when none runs any more.
    bool _stop_heartbeats(QDeadlineTimer deadline);
    // Puts the page at the position in the stack and deletes the one it replaces.
    void _put_page(int position, QWidget* page);
    // The window icon alone, and the window and tray icons together.
    void _set_window_icon(const QString& path);
    void _set_icons(const QString& path);
    // A tray message with the system's title; nothing when there is no tray.
    void _tray_message(const QString& text, QSystemTrayIcon::MessageIcon icon, int ms);

    SessionPtr _session;
    Json _server = Json::object(); // the ServerEntry picked last; empty at start
    QStackedWidget* _stack = nullptr;
    AuthPage* _auth = nullptr; // built when first shown
    VpnPage* _vpn = nullptr;
    QWidget* _log_page = nullptr; // built when first shown
    QPointer<ServerPicker> _srv_page;
    QPointer<ReconnectThread> _reconnect;
    // Owned by the window; deleted at shut-down or with the window.
    QPointer<Tray> tray;
    QPointer<HeartbeatThread> _hb;
    bool _update_started = false;
    // The connection's and the kill switch's state, and the worker of the tunnel steps.
    Connection* _conn = nullptr;
    TunnelTiming _tunnel_timing;
    // Tunnels of ours that came up so far, and the name of the last one.
    quint64 _tunnel_serial = 0;
    QString _tunnel_name;
    // What the page's connection display shows now.
    struct Shown {
        Connection::State state = Connection::State::Disconnected;
        bool attempt = false;
        quint64 tunnel = 0;
        bool operator==(const Shown&) const = default;
    };
    Shown _shown;
    // A tunnel runs that nobody signed in connected (found at start while signed out).
    bool _stray_tunnel = false;
    // Reconnect attempts that failed in a row, and drop reports still to skip before the next.
    int _reconnect_failures = 0;
    int _reconnect_skip = 0;
    // Quit has begun: every further request is ignored.
    bool _quitting = false;
    // The last refresh of the kill switch's rules failed (said once until one works again).
    bool _ks_refresh_failed = false;
    // Heartbeat interval for new heartbeat threads.
    std::chrono::milliseconds _hb_interval;
    // Every heartbeat thread started here that has not deleted itself yet.
    QList<QPointer<HeartbeatThread>> _heartbeats;
    QString _window_icon_path;
};

} // namespace halvora
