#include "app/tray.h"

#include "app/main_window.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "tunnel/kill_switch.h"
#include "tunnel/reconnect_thread.h"
#include "tunnel/tunnel_service.h"
#include "ui/images.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>

namespace halvora {

namespace {

QString ks_label(bool on) {
    return on ? QStringLiteral("Kill Switch: ON") : QStringLiteral("Kill Switch: OFF");
}

} // namespace

Tray::Tray(MainWindow* window, QObject* parent, std::optional<bool> running)
    : QObject(parent), _window(window) {
    // 1-3: image from the tunnel's state now, tooltip, stored in the window.
    _icon_path = (running ? *running : wg_running()) ? paths::icon_on() : paths::icon_off();
    _icon = new QSystemTrayIcon(png_icon(_icon_path), QCoreApplication::instance());
    _icon->setToolTip(QStringLiteral("Halvora VPN"));
    if (_window)
        _window->tray = this;
    // 4-5: the menu, as the icon's context menu.
    _build_menu();
    _icon->setContextMenu(_menu.get());
    // 6: a single click brings the window back; every other activation does nothing.
    connect(_icon, &QSystemTrayIcon::activated, this, &Tray::_on_activated);
    // 7
    _icon->show();
}

Tray::~Tray() {
    if (_icon) {
        _icon->hide();
        delete _icon.data();
    }
}

void Tray::_build_menu() {
    _menu = std::make_unique<QMenu>();

    QAction* open = _menu->addAction(QStringLiteral("Open Halvora VPN"));
    connect(open, &QAction::triggered, this, [this] {
        if (_window)
            _window->show_and_raise();
    });
    _menu->addSeparator();

    QAction* conn = _menu->addAction(QStringLiteral("Connect"));
    connect(conn, &QAction::triggered, this, [this] {
        if (!_window)
            return;
        _window->show_and_raise();
        _window->_connect();
    });
    QAction* disc = _menu->addAction(QStringLiteral("Disconnect"));
    connect(disc, &QAction::triggered, this, [this] {
        if (_window)
            _window->_disconnect();
    });
    QAction* change = _menu->addAction(QStringLiteral("Change Server…"));
    connect(change, &QAction::triggered, this, [this] {
        if (!_window)
            return;
        _window->show_and_raise();
        _window->_build_server_page();
    });
    _menu->addSeparator();

    // The entry keeps its own ticked state and label; it follows neither the VPN page's button
    // nor a disconnect. Its state is set before the handler is connected, so building it
    // changes nothing.
    const bool ks = ks_on();
    _ks_action = _menu->addAction(ks_label(ks));
    _ks_action->setCheckable(true);
    _ks_action->setChecked(ks);
    connect(_ks_action, &QAction::toggled, this, &Tray::_on_ks_toggled);

    _autostart_action = _menu->addAction(QStringLiteral("Start with Windows"));
    _autostart_action->setCheckable(true);
    _autostart_action->setChecked(_get_autostart());
    connect(_autostart_action, &QAction::toggled, this, [](bool on) { _set_autostart(on); });
    _menu->addSeparator();

    QAction* quit_action = _menu->addAction(QStringLiteral("Quit"));
    connect(quit_action, &QAction::triggered, this, &Tray::quit);
}

QAction* Tray::action(const QString& text) const {
    for (QAction* a : _menu->actions()) {
        if (!a->isSeparator() && a->text() == text)
            return a;
    }
    return nullptr;
}

void Tray::setIcon(const QString& path) {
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

void Tray::_on_ks_toggled(bool ticked) {
    // The firewall's answer is not looked at: the entry shows what was asked for.
    if (ticked)
        (void)ks_enable();
    else
        (void)ks_disable();
    _ks_action->setText(ks_label(ticked));
}

void Tray::_on_activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && _window)
        _window->show_and_raise();
}

void Tray::quit() {
    // Failures do not stop the quit; a failed removal is logged by wg_uninstall.
    if (wg_running())
        (void)wg_uninstall();
    if (ks_on())
        (void)ks_disable();
    if (_window && _window->_reconnect)
        _window->_reconnect->stop();
    QCoreApplication::quit();
}

bool Tray::_get_autostart() {
    return platform::autostart_present();
}

void Tray::_set_autostart(bool on) {
    // Failures are swallowed; the entry stays as the user set it.
    (void)platform::set_autostart(on);
}

} // namespace halvora
