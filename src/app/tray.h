// The tray icon and its menu: the program's presence while the window is hidden. Its image shows
// whether a tunnel of ours is connected and it carries every tray message. A click and the menu's
// Open, Connect, Disconnect, Change Server… and Quit only say what the user asked for (the
// *_requested signals; the window does it); the kill switch and the start with Windows are the
// menu's own entries and act at once. Every message is also emitted as message_shown, so the
// tray's behaviour can be observed where the desktop has no system tray.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

class QAction;
class QMenu;
class QThreadPool;

namespace halvora {

// Title of every tray message.
inline const QString TRAY_TITLE = QStringLiteral("Halvora VPN");

class Tray final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tray)

public:
    // Builds and shows the tray icon (image ICON_ON when the tunnel service runs now, else
    // ICON_OFF), builds the menu and wires the icon's clicks. The QSystemTrayIcon's parent is the
    // application object; the Tray deletes it when it goes. running: the tunnel's state when the
    // caller has just read it (the window passes what it found while restoring the session),
    // which saves starting `sc` once more; without it the tray asks the service control itself.
    explicit Tray(std::optional<bool> running = std::nullopt, QObject* parent = nullptr);
    ~Tray() override;

    void setIcon(const QString& path);
    // The path given to the last setIcon (or chosen at creation).
    QString icon_path() const { return _icon_path; }

    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int ms);

    QSystemTrayIcon* icon() const { return _icon; }
    QMenu* menu() const { return _menu.get(); }
    // The menu entry with this exact text, or nullptr.
    QAction* action(const QString& text) const;
    QAction* ks_action() const { return _ks_action; }
    QAction* autostart_action() const { return _autostart_action; }

    // The menu's Quit: asks for the Quit sequence (quit_requested).
    void quit();

    // The autostart entry (a scheduled task at the user's log-on on Windows). Both block while
    // a tool runs there: the menu entry calls them on its own worker thread.
    static bool _get_autostart();
    static void _set_autostart(bool on);

signals:
    // What the user asked for through the icon or its menu.
    void open_requested();
    void connect_requested();
    void disconnect_requested();
    void server_change_requested();
    void quit_requested();
    // Every message handed to showMessage; icon is a QSystemTrayIcon::MessageIcon.
    void message_shown(const QString& title, const QString& text, int icon, int ms);

private:
    void _build_menu();
    void _on_ks_toggled(bool ticked);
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
    // One thread, so the entry's reading and writes run in the order they were asked for. Last
    // member: it goes first, waiting for the writes still queued.
    std::unique_ptr<QThreadPool> _autostart_worker;
};

} // namespace halvora
