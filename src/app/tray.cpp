#include "app/tray.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "ui/images.h"
#include "ui/widget_role.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QSignalBlocker>

namespace halvora {

namespace {

QString ks_label(bool on) {
    return on ? QStringLiteral("Kill Switch: ON") : QStringLiteral("Kill Switch: OFF");
}

} // namespace

Tray::Tray(bool connected, bool kill_switch, QObject* parent) : QObject(parent) {
    // The image shows the connection's state now; the window follows it from here on.
    _icon_path = connected ? paths::icon_on() : paths::icon_off();
    _icon = new QSystemTrayIcon(png_icon(_icon_path), QCoreApplication::instance());
    _icon->setToolTip(QStringLiteral("Halvora VPN"));
    set_role(_icon, "tray_icon");
    // The menu is the icon's context menu.
    _build_menu(kill_switch);
    _icon->setContextMenu(_menu.get());
    // A single click asks for the window; every other activation does nothing.
    connect(_icon, &QSystemTrayIcon::activated, this, &Tray::_on_activated);
    _icon->show();
    _read_autostart();
}

Tray::~Tray() {
    if (_icon) {
        _icon->hide();
        delete _icon.data();
    }
}

void Tray::_build_menu(bool kill_switch) {
    _menu = std::make_unique<QMenu>();

    QAction* open = _menu->addAction(QStringLiteral("Open Halvora VPN"));
    connect(open, &QAction::triggered, this, &Tray::open_requested);
    _menu->addSeparator();

    QAction* conn = _menu->addAction(QStringLiteral("Connect"));
    connect(conn, &QAction::triggered, this, &Tray::connect_requested);
    QAction* disc = _menu->addAction(QStringLiteral("Disconnect"));
    connect(disc, &QAction::triggered, this, &Tray::disconnect_requested);
    QAction* change = _menu->addAction(QStringLiteral("Change Server…"));
    connect(change, &QAction::triggered, this, &Tray::server_change_requested);
    _menu->addSeparator();

    // The entry shows the switch as the window's connection has it (set_kill_switch) and asks
    // for a change (ks_requested). Its state is set before the handler is connected, so
    // building it asks for nothing.
    _ks_action = _menu->addAction(ks_label(kill_switch));
    _ks_action->setCheckable(true);
    set_role(_ks_action, "kill_switch_entry");
    _ks_action->setChecked(kill_switch);
    connect(_ks_action, &QAction::toggled, this, &Tray::ks_requested);

    _autostart_action = _menu->addAction(QStringLiteral("Start with Windows"));
    _autostart_action->setCheckable(true);
    set_role(_autostart_action, "autostart_entry");
    // Unticked until the entry has been read (_read_autostart).
    connect(_autostart_action, &QAction::toggled, this, &Tray::_on_autostart_toggled);
    _menu->addSeparator();

    QAction* quit_action = _menu->addAction(QStringLiteral("Quit"));
    connect(quit_action, &QAction::triggered, this, &Tray::quit);
}

void Tray::setIcon(const QString& path) {
    // The window shows its state again at every change; the same picture is not decoded again.
    if (path == _icon_path)
        return;
    _icon_path = path;
    if (_icon)
        _icon->setIcon(png_icon(path));
}

void Tray::showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                       int ms) {
    if (_icon)
        _icon->showMessage(title, text, icon, ms);
    emit message_shown(title, text, static_cast<int>(icon), ms);
}

void Tray::set_kill_switch(bool on) {
    const QSignalBlocker quiet(_ks_action);
    _ks_action->setChecked(on);
    _ks_action->setText(ks_label(on));
}

void Tray::_on_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger)
        emit open_requested();
}

void Tray::quit() {
    emit quit_requested();
}

void Tray::_read_autostart() {
    _autostart_worker.run_then([] { return _get_autostart(); }, this,
                               [this](bool present) {
                                   if (_autostart_touched)
                                       return;
                                   const QSignalBlocker block(_autostart_action);
                                   _autostart_action->setChecked(present);
                               });
}

void Tray::_on_autostart_toggled(bool ticked) {
    _autostart_touched = true;
    _autostart_worker.run_then([ticked] { _set_autostart(ticked); }, this, [] {});
}

bool Tray::_get_autostart() {
    return platform::autostart_present();
}

void Tray::_set_autostart(bool on) {
    // Failures are swallowed; the entry stays as the user set it.
    (void)platform::set_autostart(on);
}

} // namespace halvora
