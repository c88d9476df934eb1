// The main window's parts, found the way anyone looking the window over finds them: the page
// stack and the pages by their object names, the watchdog as the window's child thread, a
// page's buttons by their captions or roles (roles.h), and the tray's icon and menu entries.
#pragma once

#include "app/main_window.h"
#include "support/roles.h"
#include "tunnel/reconnect_thread.h"
#include "ui/auth_page.h"
#include "ui/server_picker.h"
#include "ui/vpn_page.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>

namespace halvora::test {

inline QStackedWidget* pages(const MainWindow& w) {
    return w.findChild<QStackedWidget*>(MainWindow::PAGES_NAME);
}

inline int current_page(const MainWindow& w) {
    return pages(w)->currentIndex();
}

// The page at a position of the stack when it is the one with that object name (a page not built
// yet is an empty placeholder); nullptr otherwise.
template <class Page> Page* page_at(const MainWindow& w, int position, const QString& name) {
    QWidget* page = pages(w)->widget(position);
    return page && page->objectName() == name ? qobject_cast<Page*>(page) : nullptr;
}

inline VpnPage* vpn_page(const MainWindow& w) {
    return page_at<VpnPage>(w, MainWindow::PAGE_VPN, MainWindow::VPN_PAGE_NAME);
}

inline AuthPage* auth_page(const MainWindow& w) {
    return page_at<AuthPage>(w, MainWindow::PAGE_AUTH, MainWindow::AUTH_PAGE_NAME);
}

inline ServerPicker* server_page(const MainWindow& w) {
    return page_at<ServerPicker>(w, MainWindow::PAGE_SERVER, MainWindow::SERVER_PAGE_NAME);
}

// The button under root with exactly this caption; nullptr when there is none.
inline QPushButton* button_captioned(const QWidget* root, const QString& caption) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

// Presses one of the VPN page's buttons ("📋 Log", "Sign Out", "🌐  Change Server", …), as the
// user would; false when the page has no such button.
inline bool press_vpn_button(const MainWindow& w, const QString& caption) {
    QPushButton* b = button_captioned(vpn_page(w), caption);
    if (b)
        b->click();
    return b != nullptr;
}

inline ReconnectThread* watchdog(const MainWindow& w) {
    return w.findChild<ReconnectThread*>();
}

// The tray's icon in the notification area (the application's child with the role "tray_icon";
// one tray at a time), and its context menu.
inline QSystemTrayIcon* tray_icon() {
    return by_role<QSystemTrayIcon>(QCoreApplication::instance(), "tray_icon");
}

inline QMenu* tray_menu() {
    return tray_icon()->contextMenu();
}

// The tray menu's entry with exactly this text; nullptr when there is none.
inline QAction* tray_entry(const QString& text) {
    for (QAction* a : tray_menu()->actions())
        if (!a->isSeparator() && a->text() == text)
            return a;
    return nullptr;
}

// The entries whose captions change: the kill switch's ("Kill Switch: ON" / "…: OFF") and
// "Start with Windows".
inline QAction* tray_kill_switch_entry() {
    return by_role<QAction>(tray_menu(), "kill_switch_entry");
}

inline QAction* tray_autostart_entry() {
    return by_role<QAction>(tray_menu(), "autostart_entry");
}

} // namespace halvora::test
