// A main window as start-up builds it (watchdog, tray), against the in-process fake service and
// the simulated Windows tools, with short intervals for the watchdog and the heartbeat. Tray
// messages are collected from the tray's message_shown signal.
// Beside it, the server list's "Select" presser and the images the window and the tray show.
#pragma once

#include "app/main_window.h"
#include "app/tray.h"
#include "support/window_parts.h"
#include "platform/paths.h"
#include "service/background_threads.h"
#include "service/session.h"
#include "support/fake_service_fixture.h"
#include "support/sim_windows.h"
#include "support/test_env.h"
#include "tunnel/reconnect_thread.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace halvora::test {

inline const QString TUNNEL_SERVICE_NAME = QStringLiteral("WireGuardTunnel$HalvoraVPN");

struct TrayMessage {
    QString title;
    QString text;
    int icon;
    int ms;
};

class WindowRig {
public:
    WindowRig() : sim(env) {
        token = QString::fromStdString(fake.service().issue_token(fake::FakeService::DEMO_EMAIL));
    }
    ~WindowRig() { close(); }
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    // Stores a signed-in session with these extra fields (as a JSON object text).
    void store_session(const QByteArray& extra_fields = "{}") {
        auto record = new_session();
        record->set("token", token.toStdString());
        record->set("email", fake::FakeService::DEMO_EMAIL);
        const Json extra = json_parse(extra_fields.toStdString()).value_or(Json::object());
        for (const auto& [k, v] : extra.items())
            record->set(k, v);
        save_session(*record);
    }

    // Builds the window (restoring a stored session, starting the watchdog) and its tray, as
    // start-up does.
    void build(std::chrono::milliseconds watchdog = std::chrono::milliseconds(100)) {
        window = std::make_unique<MainWindow>(
            MainWindow::Timing{watchdog, std::chrono::milliseconds(100)});
        tray = window->create_tray();
        QObject::connect(tray, &Tray::message_shown, tray,
                         [this](const QString& title, const QString& text, int icon, int ms) {
                             messages.append({title, text, icon, ms});
                         });
    }

    // The window waits for its heartbeats, its watchdog and its worker and deletes the tray;
    // the service calls it left on background threads (the account summary, …) end before the
    // fake service and the log go.
    void close() {
        tray = nullptr;
        window.reset();
        (void)wait_background_threads(QDeadlineTimer(30000));
    }

    // Chooses Quit in the tray menu and runs the application's event loop until the Quit
    // sequence ends it; the loop's exit code: 0, or 1 when it had not ended within guard_ms.
    int quit_from_tray(int guard_ms = 40000) {
        QTimer::singleShot(0, tray, [this] { tray_entry(QStringLiteral("Quit"))->trigger(); });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        guard.start(guard_ms);
        return QCoreApplication::exec();
    }

    // Runs act once on the interface thread as soon as ready() holds, checked every 10 ms while
    // an event loop runs: a step that must fall inside another one (during Quit's removal, say)
    // lands there however slow the machine.
    void when(std::function<bool()> ready, std::function<void()> act) {
        auto* poll = new QTimer(&_steps);
        QObject::connect(poll, &QTimer::timeout, poll,
                         [poll, ready = std::move(ready), act = std::move(act)] {
                             if (!ready())
                                 return;
                             poll->stop();
                             poll->deleteLater();
                             act();
                         });
        poll->start(10);
    }

    QStringList message_texts() const {
        QStringList texts;
        for (const auto& m : messages)
            texts << m.text;
        return texts;
    }

    // Runs of one simulated program with the given first argument.
    int runs(const QString& program, const QString& first_arg = {}) const {
        int n = 0;
        for (const QStringList& run : sim.journal())
            n += run.value(0) == program && (first_arg.isEmpty() || run.value(1) == first_arg);
        return n;
    }

    TestEnv env;
    SimWindows sim;
    FakeServiceFixture fake;
    QString token;
    std::unique_ptr<MainWindow> window;
    Tray* tray = nullptr; // the window's
    QList<TrayMessage> messages;

private:
    QObject _steps; // owns the pending when()s; goes first, before what they look at
};

// Presses the first "Select" of the server list once it has arrived; false when the list page is
// not built or no server arrived in time.
inline bool pick_first_server(MainWindow& w) {
    if (!server_page(w))
        return false;
    QPushButton* select = nullptr;
    const bool arrived = QTest::qWaitFor(
        [&] {
            for (auto* b : server_page(w)->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Select")) {
                    select = b;
                    return true;
                }
            return false;
        },
        20000);
    if (!arrived)
        return false;
    QTest::mouseClick(select, Qt::LeftButton);
    return true;
}

// An image of the program's assets, beside the test executable as beside the program.
inline QString asset(const char* name) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/assets/") +
           QLatin1String(name);
}

} // namespace halvora::test
