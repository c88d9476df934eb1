// The tray icon and its menu: the program's presence while the window is hidden. Its image shows
// whether a tunnel of ours is connected and it carries every tray message. A click and the menu's
// Open, Connect, Disconnect, Change Server…, the kill switch and Quit only say what the user asked
// for (the *_requested signals; the window does it, and the kill-switch entry follows the
// window's connection through set_kill_switch); the start with Windows is the menu's own entry.
// Every message is also emitted as message_shown, so the tray's behaviour can be observed where the
// desktop has no system tray. Whoever looks the tray over finds the icon among the application's
// children by its role "tray_icon" (widget_role.h), the menu as the icon's context menu, and the
// kill-switch and autostart entries by their roles "kill_switch_entry" and "autostart_entry".
#pragma once

#include "service/run_then.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace halvora {

// Title of every tray message.
inline const QString TRAY_TITLE = QStringLiteral("Halvora VPN");

class Tray final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tray)

public:
    // Builds and shows the tray icon (paths::icon_on() when connected, else paths::icon_off()),
    // builds the menu with the kill switch's entry ticked or not, and wires the icon's clicks.
    // The QSystemTrayIcon's parent is the application object; the Tray deletes it when it goes.
    explicit Tray(bool connected = false, bool kill_switch = false, QObject* parent = nullptr);
    ~Tray() override;

    void setIcon(const QString& path);
    // The path given to the last setIcon (or chosen at creation).
    QString icon_path() const { return _icon_path; }

    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int ms);

    // Ticks the kill-switch entry and sets its caption ("Kill Switch: ON" / "…: OFF") without
    // asking for anything.
    void set_kill_switch(bool on);

    // The menu's Quit: asks for the Quit sequence (quit_requested).
    void quit();

signals:
    // What the user asked for through the icon or its menu.
    void open_requested();
    void connect_requested();
    void disconnect_requested();
    void server_change_requested();
    void quit_requested();
    // The kill-switch entry was ticked (true) or unticked.
    void ks_requested(bool on);
    // Every message handed to showMessage; icon is a QSystemTrayIcon::MessageIcon.
    void message_shown(const QString& title, const QString& text, int icon, int ms);

private:
    // The autostart entry (a scheduled task at the user's log-on on Windows). Both block while
    // a tool runs there: the menu entry calls them on its own worker.
    static bool _get_autostart();
    static void _set_autostart(bool on);

    void _build_menu(bool kill_switch);
    void _read_autostart();
    void _on_autostart_toggled(bool ticked);
    void _on_activated(QSystemTrayIcon::ActivationReason reason);

    QPointer<QSystemTrayIcon> _icon;
    std::unique_ptr<QMenu> _menu;
    QAction* _ks_action = nullptr;
    QAction* _autostart_action = nullptr;
    QString _icon_path;
    // The user toggled "Start with Windows" before the first reading came back: the reading no
    // longer decides the tick.
    bool _autostart_touched = false;
    // The entry's reading and writes, in the order they were asked for. Last member: it goes
    // first, waiting for the writes still queued.
    SerialQueue _autostart_worker;
};

} // namespace halvora
