// The connection controller's operations of MainWindow: connect (provision or switch), apply the
// answer by replacing the tunnel service, disconnect, and react to a drop the watchdog reports.
// Everything here runs on the interface thread; the tool runs and the 0.4 s wait block it.
#include "app/main_window.h"

#include "app/tray.h"
#include "platform/paths.h"
#include "service/api_client.h"
#include "service/api_worker.h"
#include "tunnel/heartbeat_thread.h"
#include "tunnel/kill_switch.h"
#include "tunnel/reconnect_thread.h"
#include "tunnel/tunnel_service.h"
#include "ui/vpn_page.h"

#include <QIcon>
#include <QThread>

namespace halvora {

namespace {

const QString CONNECTING = QStringLiteral("Connecting…");
const QString SWITCHING = QStringLiteral("Switching server…");

// The display name of a picked server: its name when it has a non-empty one, else "Server".
QString server_display_name(const Json& server) {
    const QString name = json_string(server, "name").value_or(QString());
    return name.isEmpty() ? MainWindow::DEFAULT_SERVER_NAME : name;
}

} // namespace

HeartbeatThread* MainWindow::heartbeat() const {
    return _hb;
}

ApiWorker* MainWindow::connect_worker() const {
    return _conn_worker;
}

void MainWindow::_connect() {
    // The picked server's id, else the stored one; without either the user picks first.
    const Json picked = _server;
    Json server_id = json_member(picked, "id");
    if (json_falsy(server_id))
        server_id = json_member_or_zero(_session->snapshot(), "server_id");
    if (json_falsy(server_id)) {
        _build_server_page();
        return;
    }

    // A running tunnel is switched to the server, otherwise a new one is provisioned.
    const bool switching = wg_running();
    _vpn->set_busy(switching ? SWITCHING : CONNECTING);

    // The request; token, device and server are taken now, on the interface thread.
    const Json fields = _session->snapshot();
    const QString token = _session->token();
    Json body = Json::object();
    QString path;
    if (switching) {
        path = QStringLiteral("switch-server");
        body["new_server_id"] = server_id;
        body["device_id"] = json_member_or_zero(fields, "device_id");
        body["platform"] = "windows";
        body["device_type"] = "desktop";
    } else {
        path = QStringLiteral("provision");
        body["server_id"] = server_id;
        body["device_name"] = "Windows PC";
        body["wg_public_key"] = "";
        body["platform"] = "windows";
        body["device_type"] = "desktop";
    }

    // Every worker delivers to the handler it was started with, also after a newer one
    // replaced it here; each result is applied in turn as it arrives.
    _conn_worker = ApiWorker::start_call(
        [path, body, token] { return Json(api_post(path, body, token)); }, this,
        [this, picked](const ApiResult& result) { _on_connect_result(result, picked); });
}

void MainWindow::_on_connect_result(const ApiResult& result, std::optional<Json> server) {
    const Json picked = server ? *server : _server;

    // The page leaves its busy state whatever the answer.
    _vpn->set_ready();

    // No configuration: report and change nothing else.
    const QString cfg = json_string(result, "wg_config").value_or(QString());
    if (cfg.isEmpty()) {
        QString message;
        if (!result.is_object() || result.empty())
            message = QStringLiteral("Connection error");
        else
            message =
                json_string(result, "message").value_or(QStringLiteral("Could not get VPN config"));
        _vpn->set_connected(false);
        _vpn->set_server(message); // shown as plain text, never as markup
        _tray_message(message, QSystemTrayIcon::Critical, 4000);
        return;
    }

    // Replace the tunnel service. The watchdog ignores the gap this leaves on purpose.
    if (_reconnect)
        _reconnect->set_replacing(true);
    (void)wg_uninstall();
    QThread::msleep(static_cast<unsigned long>(
        REPLACE_WAIT.count())); // blocks the interface thread for real; no nested loop
    const QString conf = write_conf(cfg);
    const bool installed = wg_install(conf);
    if (_reconnect)
        _reconnect->set_replacing(false);
    if (!installed) {
        _vpn->set_connected(false);
        _tray_message(QStringLiteral("WireGuard install failed — run as Administrator."),
                      QSystemTrayIcon::Critical, 4000);
        return;
    }

    // The record gets the device and the server and is stored.
    const Json fields = _session->snapshot();
    Json device_id = json_member(result, "device_id");
    if (device_id.is_null())
        device_id = json_member_or_zero(fields, "device_id");
    Json server_id = json_member(picked, "id");
    if (!picked.is_object() || picked.empty() || server_id.is_null())
        server_id = json_member_or_zero(fields, "server_id");
    const QString name = server_display_name(picked);
    _session->set("device_id", device_id);
    _session->set("server_id", server_id);
    _session->set("server_name", to_utf8(name));
    save_session(*_session);

    // The kill switch is applied again when it is on; its outcome is not looked at.
    if (ks_on())
        (void)ks_enable();

    // A new heartbeat replaces the current one.
    if (_hb)
        _hb->stop();
    auto* hb = new HeartbeatThread(_session, _hb_interval);
    _heartbeats.removeAll(QPointer<HeartbeatThread>());
    _heartbeats.append(hb);
    _hb = hb;
    hb->start();

    // Arm the watchdog and show the connection on the page, the icons and the tray.
    if (_reconnect)
        _reconnect->set_on(true);
    _vpn->set_connected(true, name);
    _set_icons(paths::icon_on());
    _tray_message(QStringLiteral("Connected to ") + name, QSystemTrayIcon::Information, 2000);
}

void MainWindow::_disconnect() {
    (void)wg_uninstall(); // a failure is only logged
    if (ks_on())
        (void)ks_disable();
    if (_reconnect)
        _reconnect->set_on(false);
    if (_hb)
        _hb->stop();
    _vpn->set_connected(false);
    _set_icons(paths::icon_off());
    _tray_message(QStringLiteral("Disconnected"), QSystemTrayIcon::Information, 2000);
}

void MainWindow::_on_tunnel_dropped() {
    _vpn->set_connected(false);
    _set_icons(paths::icon_off());
    _tray_message(QStringLiteral("Connection lost. Reconnecting…"), QSystemTrayIcon::Warning, 3000);
    if (_session->signed_in())
        _connect();
}

} // namespace halvora
