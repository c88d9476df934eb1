// VpnPage: page 1 of the main window while a user is signed in. It shows the connection state
// with its timer, the chosen server, the account summary and shortcuts into the dashboard, and
// raises the user's requests as signals; the main window carries them out and drives the display
// from the connection's state, through set_connected, set_busy, set_ready, set_server and
// set_kill_switch. The page itself runs only the account summary fetch (in the background) and the
// opening of dialogs and web pages.
#pragma once

#include "json/json_form.h"
#include "service/session.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace halvora {

// The account summary's texts for one answer of GET account, in the order the page shows them:
// "tier", "devs", "exp", "bw" with their full label texts. An answer of the wrong shape gives no
// texts; a field of the wrong kind ends the list where it lies (the labels before it still take
// their text). tier is the plan to keep in the session, set only when all four texts were made.
struct DashboardTexts {
    std::vector<std::pair<QString, QString>> labels;
    std::optional<QString> tier;
};
DashboardTexts dashboard_texts(const Json& reply);

// The feature buttons' keys are "parental", "smarthome" and "camera". The dashboard path a
// feature's button opens; none for a key outside the table.
std::optional<QString> feature_path(const QString& key);
// The title and text of a feature's "?" box; "Info" and "No information available." for a key
// outside the table.
std::pair<QString, QString> feature_info(const QString& key);

class VpnPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VpnPage)

public:
    explicit VpnPage(QWidget* parent = nullptr);

    // Keeps the very record the window holds (shared, not copied) and names its user.
    void set_session(SessionPtr session);
    // Connected: status, button and a timer from 0 (or, with Timer::Keep, the count goes on where
    // it was: the same tunnel still runs); the server label only when server is not empty.
    // Disconnected: status and button, timer stopped and emptied; server label kept.
    enum class Timer { Restart, Keep };
    void set_connected(bool on, const QString& server = {}, Timer timer = Timer::Restart);
    void set_server(const QString& name);
    // Disables the connect button and shows "⏳ " + message; button caption and timer stay.
    void set_busy(const QString& message);
    // Enables the connect button again; nothing else changes.
    void set_ready();
    // Fetches the account summary with the session's token on a background thread and shows it
    // when it arrives (dashboard_shown follows); any failure ends it silently. Does nothing
    // without a token.
    void load_dashboard();
    // The kill switch's caption, "🔒 Kill Switch: ON" or "…: OFF". The window's
    // connection owns the switch; the page shows it and asks for a change with ks_req.
    void set_kill_switch(bool on);

    // The record the page shows (the window's own, shared).
    SessionPtr session() const { return _session; }

    // Opens the scanner window for the record. The scanner window sits above the pages, so the
    // main window hands the page this way to open it; nothing happens while it is unset.
    void set_scanner_opener(std::function<void(SessionPtr)> opener) {
        _scanner_opener = std::move(opener);
    }

signals:
    void connect_req();
    void disconnect_req();
    void server_req();
    void signout_req();
    void log_req();
    // The kill-switch button: the user asks for the switch on (true) or off.
    void ks_req(bool on);
    // An account summary answer was applied.
    void dashboard_shown();

private:
    // The page's sections from top to bottom, each added to the page's column: the connection
    // display (logo, user, status, server, timer), the connect and server buttons, the shortcut
    // row, the account card, the feature buttons, and the kill switch beside Sign Out.
    void _build_status(QVBoxLayout* page);
    void _build_connection_buttons(QVBoxLayout* page);
    void _build_shortcuts(QVBoxLayout* page);
    void _build_account_card(QVBoxLayout* page);
    void _build_features(QVBoxLayout* page);
    void _build_bottom_row(QVBoxLayout* page);

    // One second of connection time: adds 1 to _elapsed and shows it as HH:MM:SS (hours
    // uncapped). Run by _timer every 1000 ms (role "connection_timer").
    void _tick();
    void _toggle();
    void _toggle_ks();
    void _show_dashboard(const Json& reply);
    void _open_web(const QString& path);

    // The shortcut buttons' operations: the account and device dialogs open modal over the
    // window; the scanner window opens through the opener set with set_scanner_opener.
    void _open_account();
    void _open_devices();
    void _open_scanner();
    // The feature buttons' and "?" buttons' operations by key (feature_path, feature_info).
    void _open_feature(const QString& key);
    void _show_info(const QString& key);

    // The widgets a window's observers look for carry their member's role (widget_role.h):
    // user_label, status_label, server_label, timer_label, plan_label, devices_label,
    // expiry_label, bandwidth_label, connect_button, kill_switch_button.
    QLabel* user_lbl = nullptr;
    QLabel* status_lbl = nullptr;
    QLabel* server_lbl = nullptr;
    QLabel* timer_lbl = nullptr;
    QLabel* lbl_tier = nullptr;
    QLabel* lbl_devs = nullptr;
    QLabel* lbl_exp = nullptr;
    QLabel* lbl_bw = nullptr;
    QPushButton* conn_btn = nullptr;
    QPushButton* ks_btn = nullptr;

    SessionPtr _session;
    int _elapsed = 0;
    QTimer* _timer = nullptr;
    std::function<void(SessionPtr)> _scanner_opener;

    // What the connect button asks for next: what the window last showed through set_connected,
    // so neither its caption nor its object name (which picks its colour) decides.
    bool _connected = false;
    // What the kill-switch button shows.
    bool _ks_on = false;
};

} // namespace halvora
