// Screenshots of every page and dialog, as a user sees them: the main window walked through
// sign-in (plain, with an error, with the code field), the VPN page disconnected, busy and
// connected, the server list and the log page, the account and device dialogs, the scanner
// window after a scan of the simulated LAN, the tray menu, and a flat button under the pointer.
// Everything talks to the fake
// service on 127.0.0.1 and to the simulated tools only. Usage: halvora-screenshots [out-dir]
// (scripts/screenshots.sh runs it under Xvfb, with the simulated LAN's listeners).
#include "app/main_window.h"
#include "app/tray.h"
#include "fake_service.h"
#include "log/hv_logger.h"
#include "platform/platform.h"
#include "scanner/scanner_widget.h"
#include "service/session.h"
#include "support/window_parts.h"
#include "ui/account_dialogs.h"
#include "ui/auth_page.h"
#include "ui/log_page.h"
#include "ui/server_picker.h"
#include "ui/vpn_page.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

using namespace halvora;
using halvora::test::by_role;
using halvora::test::tray_menu;

namespace {

QString g_out;
int g_failures = 0;

// A tool, not the product: it may spin the event loop while it waits.
bool wait_until(const std::function<bool()>& ready, int ms = 20000) {
    const QDeadlineTimer deadline(ms);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

void settle(int ms = 300) {
    wait_until([] { return false; }, ms);
}

void shoot(QWidget* widget, const QString& name) {
    settle();
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    if (widget->grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        ++g_failures;
    }
}

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "not reached: %s\n", what);
        ++g_failures;
    }
}

std::size_t count(fake::FakeService& s, const char* endpoint) {
    return s.requests_to(endpoint).size();
}

QPushButton* button_with_text(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// Moves the X server's pointer onto the widget's centre, or off it to the screen's far corner,
// and waits until the widget knows (its hover look follows), the same way on every run.
bool pointer_over(QWidget* widget, bool over) {
    QCursor::setPos(over ? widget->mapToGlobal(widget->rect().center()) : QPoint(1279, 1023));
    return wait_until([&] { return widget->underMouse() == over; }, 5000);
}

} // namespace

int main(int argc, char** argv) {
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
    QDir().mkpath(g_out);

    // All state in a temporary directory; the simulators first on PATH; the scanner sweeps the
    // simulated 127.0.0.0/24 and answers names from the demo's hosts file only.
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    for (const char* sub : {"appdata", "config", "data", "sim-windows", "service"})
        QDir(tmp.path()).mkpath(QString::fromLatin1(sub));
    qputenv("APPDATA", QFile::encodeName(tmp.filePath(QStringLiteral("appdata"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("data"))));
    qputenv("HALVORA_SIM_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("sim-windows"))));
    qputenv("PATH", QByteArray(HALVORA_TOOLS_BIN_DIR ":") + qgetenv("PATH"));
    qputenv("HALVORA_SIM_LAN", HALVORA_SOURCE_DIR "/tools/demo/lan.json");
    qputenv("HALVORA_SCANNER_HOSTS", HALVORA_SOURCE_DIR "/tools/demo/hosts");
    qputenv("HALVORA_SCANNER_LOCAL_IP", "127.0.0.1");

    fake::FakeServiceOptions options;
    options.state_dir = tmp.filePath(QStringLiteral("service")).toStdString();
    fake::FakeService service(options);
    if (!service.start()) {
        std::fprintf(stderr, "the fake service did not start: %s\n", service.error().c_str());
        return 1;
    }
    qputenv("HALVORA_WEB_BASE", QByteArray::fromStdString(service.base_url()));
    qputenv("HALVORA_CA_CERTS", QByteArray::fromStdString(service.ca_cert_path()));

    hv_logger::init();
    platform::ensure_config_dir();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Halvora VPN"));
    hv_logger::startup();

    auto* window = new MainWindow;
    Tray* tray = window->create_tray();
    window->show_and_raise();
    auto* pages = window->findChild<QStackedWidget*>(MainWindow::PAGES_NAME);
    auto* auth = window->findChild<AuthPage*>(MainWindow::AUTH_PAGE_NAME);
    auto* vpn = window->findChild<VpnPage*>(MainWindow::VPN_PAGE_NAME);

    // Sign-in page: plain, with an error, with the code field.
    shoot(window, QStringLiteral("01-sign-in"));
    by_role<QLineEdit>(auth, "sign_in_email")->setText(QStringLiteral("demo@halvora.test"));
    by_role<QLineEdit>(auth, "sign_in_password")->setText(QStringLiteral("not-the-password"));
    by_role<QPushButton>(auth, "sign_in_button")->click();
    expect(wait_until([&] {
               return by_role<QPushButton>(auth, "sign_in_button")->isEnabled() &&
                      !by_role<QLabel>(auth, "status_label")->text().isEmpty();
           }),
           "sign-in error");
    shoot(window, QStringLiteral("02-sign-in-error"));
    by_role<QLineEdit>(auth, "sign_in_email")->setText(QStringLiteral("twofa@halvora.test"));
    by_role<QLineEdit>(auth, "sign_in_password")->setText(QStringLiteral("demo-password-2"));
    by_role<QPushButton>(auth, "sign_in_button")->click();
    expect(wait_until([&] {
               return by_role<QLineEdit>(auth, "sign_in_code")->isVisible() &&
                      by_role<QPushButton>(auth, "sign_in_button")->isEnabled();
           }),
           "code field");
    shoot(window, QStringLiteral("03-sign-in-code"));
    by_role<QLineEdit>(auth, "sign_in_code")->setText(QStringLiteral("123456"));
    by_role<QPushButton>(auth, "sign_in_button")->click();

    // VPN page, disconnected, once the account summary has arrived.
    expect(wait_until([&] {
               return pages->currentIndex() == MainWindow::PAGE_VPN &&
                      count(service, "account") > 0 &&
                      by_role<QLabel>(vpn, "plan_label")->text() != QStringLiteral("Plan: —");
           }),
           "VPN page with the account summary");
    shoot(window, QStringLiteral("04-vpn-disconnected"));
    // A page that needs more room than the fixed window squeezes or cuts its widgets.
    if (vpn->minimumSizeHint().height() > vpn->height())
        std::fprintf(stderr, "the VPN page needs %d px of height, it has %d\n",
                     vpn->minimumSizeHint().height(), vpn->height());

    // Connect without a server: the server list.
    by_role<QPushButton>(vpn, "connect_button")->click();
    QPushButton* select = nullptr;
    expect(wait_until([&] {
               auto* list = qobject_cast<ServerPicker*>(pages->widget(MainWindow::PAGE_SERVER));
               return list && (select = button_with_text(list, QStringLiteral("Select")));
           }),
           "server list");
    shoot(window, QStringLiteral("05-server-list"));

    // Busy while the service takes its time, then connected with the timer running.
    fake::Misbehaviour slow;
    slow.kind = fake::Misbehaviour::Kind::Delay;
    slow.delay = std::chrono::milliseconds(3000);
    service.misbehave("provision", slow);
    if (select)
        select->click();
    expect(wait_until([&] { return !by_role<QPushButton>(vpn, "connect_button")->isEnabled(); }),
           "busy");
    shoot(window, QStringLiteral("06-vpn-busy"));
    expect(wait_until(
               [&] {
                   return by_role<QPushButton>(vpn, "connect_button")->objectName() ==
                          QStringLiteral("red");
               },
               30000),
           "connected");
    service.behave("provision");
    expect(wait_until([&] {
               return by_role<QLabel>(vpn, "timer_label")->text() == QStringLiteral("00:00:02");
           }),
           "timer running");
    shoot(window, QStringLiteral("07-vpn-connected"));

    // Tray menu while connected.
    if (QMenu* menu = tray_menu()) {
        menu->popup(QPoint(20, 20));
        shoot(menu, QStringLiteral("08-tray-menu-connected"));
        menu->hide();
    }

    // Log page.
    if (QPushButton* log = button_with_text(vpn, QStringLiteral("📋 Log")))
        log->click();
    auto* log_page = window->findChild<LogPage*>(MainWindow::LOG_PAGE_NAME);
    expect(log_page && pages->currentWidget() == log_page, "log page");
    shoot(window, QStringLiteral("09-log"));
    if (log_page)
        by_role<QPushButton>(log_page, "back_button")->click();
    expect(pages->currentWidget() == vpn, "back on the VPN page");

    // Account and device dialogs, loaded.
    {
        const std::size_t before = count(service, "account");
        AccountWindow dialog(load_session(), window);
        dialog.show();
        expect(wait_until([&] {
                   return count(service, "account") > before &&
                          by_role<QLabel>(&dialog, "status_label")->text().isEmpty();
               }),
               "account dialog loaded");
        shoot(&dialog, QStringLiteral("10-account-dialog"));
    }
    {
        const std::size_t before = count(service, "devices");
        DeviceManagerDialog dialog(load_session(), window);
        dialog.show();
        expect(wait_until([&] {
                   return count(service, "devices") > before &&
                          by_role<QLabel>(&dialog, "status_label")
                              ->text()
                              .endsWith(QStringLiteral("device(s)"));
               }),
               "device dialog loaded");
        shoot(&dialog, QStringLiteral("11-device-dialog"));
    }

    // The scanner window after one scan of the simulated LAN.
    {
        scanner::ScannerTimings timings;
        timings.first_scan_delay_ms = 100;
        scanner::ScannerWindow scanner_window(load_session(), nullptr, timings);
        scanner_window.show();
        expect(wait_until([&] { return scanner_window.scanning(); }, 10000), "scan started");
        expect(wait_until([&] { return !scanner_window.scanning(); }, 120000), "scan finished");
        shoot(&scanner_window, QStringLiteral("12-scanner"));
        scanner_window.done(0);
    }

    // Disconnected again, and the tray menu in that state.
    by_role<QPushButton>(vpn, "connect_button")->click();
    expect(wait_until([&] {
               return by_role<QPushButton>(vpn, "connect_button")->objectName() ==
                      QStringLiteral("green");
           }),
           "disconnected");
    shoot(window, QStringLiteral("13-vpn-after-disconnect"));
    if (QMenu* menu = tray_menu()) {
        menu->popup(QPoint(20, 20));
        shoot(menu, QStringLiteral("14-tray-menu-disconnected"));
        menu->hide();
    }

    // A flat button under the pointer takes its lighter hover text.
    QPushButton* account = button_with_text(vpn, QStringLiteral("👤 Account"));
    expect(account && pointer_over(account, true), "hovered flat button");
    shoot(window, QStringLiteral("15-vpn-flat-button-hovered"));
    if (account)
        expect(pointer_over(account, false), "pointer off the button");

    // Leave as Quit does: no tunnel, no threads left behind.
    tray->quit();
    (void)window->shut_down(QDeadlineTimer(5000));
    delete window;
    service.stop();
    return g_failures == 0 ? 0 : 1;
}
