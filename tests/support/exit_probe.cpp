// The application as start-up runs it, with a service call of every background kind started at
// once: the sign-in's and the server list's calls, the account and device dialogs' fetches,
// and a scanner upload. test_exit ends it with the system's end request while all of them wait
// for the service, and reads what it prints.
#include "app/app.h"
#include "app/main_window.h"
#include "scanner/scanner_widget.h"
#include "service/session.h"
#include "support/window_parts.h"
#include "ui/account_dialogs.h"
#include "ui/auth_page.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace halvora;
    using namespace halvora::test;
    const int code = run(argc, argv, [](MainWindow& window) {
        by_role<QLineEdit>(auth_page(window), "sign_in_email")
            ->setText(QStringLiteral("demo@halvora.test"));
        by_role<QLineEdit>(auth_page(window), "sign_in_password")
            ->setText(QStringLiteral("demo-password-1"));
        by_role<QPushButton>(auth_page(window), "sign_in_button")->click();
        press_vpn_button(window, QStringLiteral("🌐  Change Server"));

        auto session = new_session();
        session->set("token", "probe-token");
        (new AccountWindow(session, &window))->show();
        (new DeviceManagerDialog(session, &window))->show();
        // The scan finds one camera at once, without a tool run; the probe presses its card's
        // "+ Add to VPN" as soon as the card is there, so only the upload goes out.
        scanner::ScannerTimings timings;
        timings.first_scan_delay_ms = 0;
        timings.auto_scan_ms = 3600 * 1000;
        timings.stand_in_sweep = [] {
            return scanner::DeviceList{Json{{"ip", "192.0.2.10"},
                                            {"mac", "02:00:00:00:00:10"},
                                            {"type", "ip_camera"},
                                            {"type_name", "Camera"}}};
        };
        auto* scanner = new scanner::ScannerWindow(session, &window, timings);
        scanner->show();
        auto* press = new QTimer(scanner);
        QObject::connect(press, &QTimer::timeout, scanner, [scanner, press] {
            if (QPushButton* add = find_by_role<QPushButton>(scanner, "vpn_button")) {
                press->stop();
                add->click();
            }
        });
        press->start(10);
    });
    // Reached only on the road where every thread ended within the exit's deadline.
    std::printf("exit probe: run returned %d\n", code);
    return code;
}
