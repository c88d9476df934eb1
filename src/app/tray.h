// The tray icon and its menu: the program's presence while the window is hidden. Its image shows
// whether a tunnel of ours is connected, it carries every tray message, a click brings the window
// back, and its menu connects, disconnects, changes server, toggles the kill switch and the start
// with Windows, and quits. Every message is also emitted as message_shown, so the tray's
// behaviour can be observed where the desktop has no system tray.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace halvora {

class MainWindow;

// Title of every tray message.
inline const QString TRAY_TITLE = QStringLiteral("Halvora VPN");

class Tray final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tray)

public:
    // Builds and shows the tray icon for window (image ICON_ON when the tunnel service runs now,
    // else ICON_OFF), stores itself in window->tray, builds the menu and wires the icon's clicks.
    // The QSystemTrayIcon's parent is the application object; the Tray deletes it when it goes.
    // running: the tunnel's state when the caller has just read it (start-up passes what the
    // window found while restoring the session), which saves starting `sc` once more; without it
    // the tray asks the service control itself.
    explicit Tray(MainWindow* window, QObject* parent = nullptr,
                  std::optional<bool> running = std::nullopt);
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

    // The Quit sequence: removes a running tunnel, turns a kill switch that is on off, stops the
    // watchdog and ends the event loop. Also run when the system asks the process to end.
    void quit();

    // The autostart entry ("HalvoraVPN" under the user's Run key on Windows).
    static bool _get_autostart();
    static void _set_autostart(bool on);

signals:
    // Every message handed to showMessage; icon is a QSystemTrayIcon::MessageIcon.
    void message_shown(const QString& title, const QString& text, int icon, int ms);

private:
    void _build_menu();
    void _on_ks_toggled(bool ticked);
    void _on_activated(QSystemTrayIcon::ActivationReason reason);

    QPointer<MainWindow> _window;
    QPointer<QSystemTrayIcon> _icon;
    std::unique_ptr<QMenu> _menu;
    QAction* _ks_action = nullptr;
    QAction* _autostart_action = nullptr;
    QString _icon_path;
};

} // namespace halvora
