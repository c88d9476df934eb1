// The longest stall of the interface thread while the client connects through a slow WireGuard:
// the simulated wireguard.exe takes INSTALL_MS to install and the service another second to
// start. A 1 ms timer on the interface thread measures the largest gap between its ticks from the
// press of Connect until the connection is up. Prints that gap in milliseconds, then the time
// the whole connect took.
//
//   QT_QPA_PLATFORM=offscreen bench_connect_stall [INSTALL_MS]
#include "app/main_window.h"
#include "service/session.h"
#include "support/fake_service_fixture.h"
#include "support/sim_windows.h"
#include "support/test_env.h"
#include "support/window_parts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace halvora;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int install_ms = argc > 1 ? std::max(0, std::atoi(argv[1])) : 3000;

    test::TestEnv env;
    test::SimWindows sim(env);
    test::FakeServiceFixture fake;
    if (!fake.started())
        return 1;
    sim.set_timing(1000, 500, install_ms);
    auto record = new_session();
    record->set("token", fake.service().issue_token(fake::FakeService::DEMO_EMAIL));
    record->set("email", fake::FakeService::DEMO_EMAIL);
    record->set("server_id", 2);
    save_session(*record);

    MainWindow window;
    window.show();

    // The connection's progress as the page shows it: the status line leaves "● Disconnected"
    // when the connect begins and reads "● Connected" once the tunnel is up.
    const QLabel* status = test::by_role<QLabel>(test::vpn_page(window), "status_label");
    const QString connected = QStringLiteral("● Connected");
    const QString disconnected = QStringLiteral("● Disconnected");
    bool left_disconnected = false;

    QElapsedTimer clock;
    QElapsedTimer whole;
    qint64 last = 0;
    qint64 worst = 0;
    bool measuring = false;
    QTimer ticks;
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        if (measuring)
            worst = std::max(worst, now - last);
        last = now;
        if (!measuring)
            return;
        const QString shown = status->text();
        if (shown == connected) {
            measuring = false;
            std::printf("%lld %lld\n", static_cast<long long>(worst),
                        static_cast<long long>(whole.elapsed()));
            QCoreApplication::exit(0);
        } else if (shown != disconnected) {
            left_disconnected = true;
        } else if (left_disconnected) {
            measuring = false;
            std::fprintf(stderr, "the connect failed\n");
            QCoreApplication::exit(1);
        }
    });

    QTimer::singleShot(500, &app, [&] {
        clock.start();
        ticks.start();
        whole.start();
        measuring = true;
        test::by_role<QPushButton>(test::vpn_page(window), "connect_button")->click();
    });
    QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(2); });
    const int rc = QApplication::exec();
    measuring = false;
    ticks.stop();
    (void)window.shut_down(QDeadlineTimer(20000));
    return rc;
}
