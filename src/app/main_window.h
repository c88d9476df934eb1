// MainWindow: the one top-level window, a fixed 420 × 600 stack of four pages (sign-in, VPN,
// server list, log). It owns the session record and the server picked last, switches pages when
// a page asks, restores a stored session at start and hides instead of closing, so the process
// lives on in the tray.
#pragma once

#include "json/json_form.h"
#include "service/session.h"

#include <QMainWindow>

class QStackedWidget;
class QCloseEvent;

namespace halvora {

class AuthPage;

class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int PAGE_AUTH = 0;
    static constexpr int PAGE_VPN = 1;
    static constexpr int PAGE_SERVER = 2;
    static constexpr int PAGE_LOG = 3;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows the window, raises it above the others and makes it active, in this order.
    void show_and_raise();

    // Makes the page at the given position the visible one.
    void _goto(int page);

    // Enters the signed-in state with a session record: from the sign-in page's auth_success
    // and, at start, for a stored session with a token.
    void _on_auth(halvora::SessionPtr session);

    // The members the design names are reachable by tests and by the tray.
    SessionPtr _session; // the current record; an empty record until a sign-in or restore
    Json _server;        // the ServerEntry picked last in this process; empty at start
    QStackedWidget* _stack = nullptr;
    AuthPage* _auth = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace halvora
