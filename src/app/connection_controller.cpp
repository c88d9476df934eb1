// The connection controller's operations of MainWindow: connect (provision or switch), apply the
// answer by replacing the tunnel service, disconnect, react to a drop the watchdog reports, and
// take over a tunnel found at start. The state lives in the window's Connection, and
// _show_connection is the one place that shows it. Every tool run and every wait for the service
// manager runs on the connection's worker, and the answers come back here, on the interface
// thread, where the connection says whether they still count.
#include "app/main_window.h"

#include "app/tray.h"
#include "log/hv_logger.h"
#include "platform/paths.h"
#include "service/api_client.h"
#include "service/endpoints.h"
#include "service/run_then.h"
#include "tunnel/connection.h"
#include "tunnel/endpoint_address.h"
#include "tunnel/heartbeat_thread.h"
#include "tunnel/kill_switch.h"
#include "tunnel/reconnect_thread.h"
#include "tunnel/tunnel_service.h"
#include "ui/vpn_page.h"

#include <QCoreApplication>

#include <algorithm>

namespace halvora {

namespace {

using State = Connection::State;

const QString CONNECTING = QStringLiteral("Connecting…");
const QString SWITCHING = QStringLiteral("Switching server…");
const QString DISCONNECTING = QStringLiteral("Disconnecting…");

// The display name of a picked server: its name when it has a non-empty one, else "Server".
QString server_display_name(const Json& server) {
    const QString name = json_string(server, "name").value_or(QString());
    return name.isEmpty() ? MainWindow::DEFAULT_SERVER_NAME : name;
}

// What a replacement step hands back: the tunnel's outcome and the kill switch after it.
struct ReplaceResult {
    ReplaceOutcome outcome;
    std::optional<bool> kill_switch; // set when it was applied again
    QString ks_message;              // why applying it again failed
};

// What a removal step hands back.
struct RemoveResult {
    bool was_there = true; // a service existed (or was not asked about)
    bool gone = false;
    std::optional<bool> kill_switch; // set when it was turned off (or that failed)
};

// When the worker turns the kill switch off after removing the tunnel.
enum class KillSwitchOff { Always, WithTunnel };

// Removes the tunnel in any state and turns the kill switch off when it is on: the worker's part
// of Disconnect, Sign Out and Quit. present_only: only a service that exists is uninstalled.
RemoveResult remove_and_release(bool present_only, KillSwitchOff ks, TunnelTiming timing) {
    RemoveResult r;
    const Removal removal = remove_tunnel(present_only, timing);
    r.was_there = removal.was_there;
    r.gone = removal.gone;
    if ((ks == KillSwitchOff::Always || r.was_there) && ks_on())
        r.kill_switch = !ks_disable();
    ks_route_service_calls(false);
    return r;
}

} // namespace

void MainWindow::_connect() {
    // A request that makes no sense now (one is already under way) is ignored; a second Connect
    // would only provision twice.
    if (_quitting || _conn->busy())
        return;

    // The picked server's id, else the stored one; without either the user picks first.
    const Json picked = _server;
    Json server_id = json_member(picked, "id");
    if (json_falsy(server_id))
        server_id = json_member_or_zero(_session->snapshot(), "server_id");
    if (json_falsy(server_id)) {
        _build_server_page();
        return;
    }

    // Connected: a switch. A drop report: a reconnect attempt. Otherwise a first connect; the
    // worker's `sc query` below still decides, since a tunnel may run that the window did not
    // connect (a switch that failed at the service leaves the old one running).
    const State from = _conn->state();
    const State to = from == State::Connected      ? State::Switching
                     : from == State::Reconnecting ? State::Reconnecting
                                                   : State::Connecting;
    const quint64 op = _conn->begin(to, true);

    // The request's token, device and server are taken now, on the interface thread.
    const Json fields = _session->snapshot();
    const QString token = _session->token();
    _conn->run(
        [] {
            const bool running = wg_running();
            ks_route_service_calls(running);
            return running;
        },
        this,
        [=, this](bool running) {
            if (!_conn->current(op))
                return;
            const bool switching = running;
            if (switching && _conn->state() == State::Connecting)
                _conn->set_state(State::Switching);
            const Json device_id = json_member_or_zero(fields, "device_id");
            run_then(
                [switching, server_id, device_id, token] {
                    return switching ? api::switch_server(server_id, device_id, token)
                                     : api::provision(server_id, token);
                },
                this,
                [this, picked, op, from](const api::CallResult& result) {
                    // A configuration starts the next step: only for the current operation. A
                    // failure only settles the state.
                    if (_conn->current(op) || (!result.ok && _conn->settles(op)))
                        _on_connect_result(result, picked, from);
                });
        });
}

void MainWindow::_on_connect_result(const api::CallResult& answer, const Json& picked, State from) {
    // No configuration: report it; nothing that existed changes. A switch refused by the service
    // leaves the old tunnel running (connected, the message where the server's name was); a
    // reconnect keeps trying, spaced out further after each failure.
    if (!answer.ok) {
        const QString& message = answer.message;
        if (from == State::Reconnecting)
            _reconnect_failed();
        _conn->settle(
            from == State::Connected || from == State::Reconnecting ? from : State::Disconnected);
        _vpn->set_server(message); // shown as plain text, never as markup
        _tray_message(message, QSystemTrayIcon::Critical, 4000);
        return;
    }

    const ApiResult& result = answer.object;
    const QString cfg = json_string(result, "wg_config").value_or(QString());
    // Replace the tunnel service on the worker: the old one has to be gone before WireGuard
    // installs the new one, and the new one has to report RUNNING before it counts. The
    // watchdog ignores the gap this leaves.
    if (_reconnect)
        _reconnect->set_replacing(true);
    const quint64 op = _conn->begin(_conn->state(), true);
    const std::shared_ptr<StopSignal> cancel = _conn->cancel();
    const TunnelTiming timing = _tunnel_timing;
    _conn->run(
        [cfg, cancel, timing] {
            // A configuration this client does not accept changes nothing: no lookups, no rules,
            // and the running tunnel, if any, stays.
            if (!conf_accepted(cfg))
                return ReplaceResult{
                    {ReplaceOutcome::Kind::NotAccepted, CONF_NOT_ACCEPTED, true}, std::nullopt, {}};
            // An endpoint given by name is looked up now, while lookups work: with the kill
            // switch on, WireGuard's service could not, and the switch writes its rules by address.
            const ResolvedConf resolved = resolve_endpoints(cfg);
            for (const QString& host : resolved.unresolved)
                hv_logger::warn(QStringLiteral("The tunnel's endpoint could not be looked up: ") +
                                host);
            // With the switch on, the new tunnel's handshake may leave as soon as it starts.
            if (ks_on())
                (void)ks_refresh(resolved.cfg);
            ReplaceResult r{replace_tunnel(resolved.cfg, cancel.get(), timing), std::nullopt, {}};
            // The kill switch is applied again when it is on; a failure keeps it blocking and
            // is only shown.
            if (r.outcome.kind == ReplaceOutcome::Kind::Running && ks_on()) {
                const KsResult again = ks_enable_result();
                if (!again.ok)
                    r.ks_message = again.message;
                r.kill_switch = ks_on();
            }
            ks_route_service_calls();
            return r;
        },
        this,
        [this, op, picked, result, from](const ReplaceResult& r) {
            if (_reconnect)
                _reconnect->set_replacing(false);
            if (!_conn->settles(op))
                return;
            if (r.kill_switch)
                _conn->kill_switch_applied(*r.kill_switch);
            if (!r.ks_message.isEmpty())
                _tray_message(r.ks_message, QSystemTrayIcon::Warning, 4000);
            if (r.outcome.kind == ReplaceOutcome::Kind::NotAccepted) {
                // As an answer without a configuration: said on the page and in the tray, and
                // nothing else changes.
                api::CallResult refused;
                refused.message = r.outcome.reason;
                _on_connect_result(refused, picked, from);
            } else if (r.outcome.kind == ReplaceOutcome::Kind::Running) {
                _on_tunnel_running(result, picked);
            } else {
                _on_tunnel_failed(r.outcome, from);
            }
        });
}

void MainWindow::_on_tunnel_running(const ApiResult& result, const Json& picked) {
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

    _start_keepalive();
    _reconnect_failures = 0;
    _reconnect_skip = 0;
    _tunnel_up(name);
    _tray_message(QStringLiteral("Connected to ") + name, QSystemTrayIcon::Information, 2000);
}

void MainWindow::_on_tunnel_failed(const ReplaceOutcome& outcome, State from) {
    using Kind = ReplaceOutcome::Kind;
    QString message;
    switch (outcome.kind) {
    case Kind::WireGuardMissing:
        message = WIREGUARD_MISSING;
        break;
    case Kind::InstallFailed:
        message = QStringLiteral("WireGuard install failed — run as Administrator.");
        break;
    case Kind::NotAccepted:
        message = CONF_NOT_ACCEPTED;
        break;
    case Kind::NotStarted:
    case Kind::Running:
    case Kind::Cancelled:
        message = QStringLiteral("The tunnel did not start: ") + outcome.reason;
        break;
    }
    // While reconnecting, what failed is said once; the retries that follow stay quiet (the
    // log has each of them).
    if (from != State::Reconnecting || _reconnect_failures == 0)
        _tray_message(message, QSystemTrayIcon::Critical, 4000);

    // A configuration the service refused, or no WireGuard at all, would fail the same way
    // again: no retries of our own; nor after a first connect, which the user asked for and sees
    // fail. Anything else (a switch or a reconnect that failed on the way: an adapter still
    // going, no network yet) leaves the armed watchdog to try again, spaced out 30, 60, 120,
    // then 240 s.
    const bool armed = _reconnect && _reconnect->is_on();
    const bool ours = from == State::Connected || from == State::Reconnecting;
    if (outcome.refused || outcome.kind == Kind::WireGuardMissing || !armed || !ours) {
        _stop_keepalive();
        _conn->settle(State::Disconnected);
        return;
    }
    if (from == State::Reconnecting)
        _reconnect_failed();
    _conn->settle(State::Reconnecting);
}

void MainWindow::_disconnect() {
    _remove_tunnel(false);
}

void MainWindow::_remove_tunnel(bool signing_out) {
    if (_quitting)
        return;
    // Always honoured: whatever is under way is cancelled, and the removal follows it on the
    // worker. Signing out while disconnected removes only a service that is there, and turns
    // the kill switch off only with it.
    const bool had = _conn->state() != State::Disconnected;
    const bool present_only = signing_out && !had;
    const KillSwitchOff ks = present_only ? KillSwitchOff::WithTunnel : KillSwitchOff::Always;
    const quint64 op = _conn->begin(State::Disconnecting, false);
    _stop_keepalive();
    const TunnelTiming timing = _tunnel_timing;
    _conn->run(
        [present_only, ks, timing] { return remove_and_release(present_only, ks, timing); }, this,
        [this, op, present_only](const RemoveResult& r) {
            if (r.kill_switch)
                _conn->kill_switch_applied(*r.kill_switch);
            if (!_conn->settles(op))
                return;
            _conn->settle(State::Disconnected);
            if (!present_only || r.was_there)
                _tray_message(QStringLiteral("Disconnected"), QSystemTrayIcon::Information, 2000);
        });
}

void MainWindow::_on_tunnel_dropped() {
    if (_quitting)
        return;
    // Only a connection of ours can drop; while one is being made or removed the gap is ours.
    const State state = _conn->state();
    if (state != State::Connected && state != State::Reconnecting)
        return;
    if (_conn->attempt_in_flight())
        return;
    // After failed attempts the next ones are spaced out: a report now and then is skipped.
    if (state == State::Reconnecting && _reconnect_skip > 0) {
        --_reconnect_skip;
        return;
    }
    _conn->settle(State::Reconnecting);
    _tray_message(QStringLiteral("Connection lost. Reconnecting…"), QSystemTrayIcon::Warning, 3000);
    if (_session->signed_in())
        _connect();
}

void MainWindow::_reconnect_failed() {
    // 30 s, 60 s, 120 s, then every 240 s with the watchdog's 30 s checks.
    ++_reconnect_failures;
    const int exponent = std::min(_reconnect_failures - 1, 3);
    _reconnect_skip = (1 << exponent) - 1;
}

void MainWindow::_start_keepalive() {
    // A new heartbeat replaces the current one, and the watchdog is armed.
    if (_hb)
        _hb->stop();
    auto* hb = new HeartbeatThread(_session, _hb_interval);
    _heartbeats.removeAll(QPointer<HeartbeatThread>());
    _heartbeats.append(hb);
    _hb = hb;
    hb->start();
    if (_reconnect)
        _reconnect->set_on(true);
}

void MainWindow::_stop_keepalive() {
    if (_reconnect)
        _reconnect->set_on(false);
    if (_hb)
        _hb->stop();
}

void MainWindow::_take_over_tunnel() {
    // A tunnel left running (a restart of the client, a boot with the tunnel's service set to
    // start automatically) is taken over: heartbeat and watchdog as after a connect. One that
    // is still starting is waited for. The state stays: a sign-in while a sign-out's removal runs
    // still sees that removal end as "Disconnected", and the question below waits behind it.
    const quint64 op = _conn->begin(_conn->state(), false);
    const TunnelTiming timing = _tunnel_timing;
    _conn->run(
        [timing] {
            const TunnelStatus status = wg_status(timing);
            ks_route_service_calls(status.state == ServiceState::Running);
            return status;
        },
        this,
        [this, op, timing](const TunnelStatus& status) {
            if (!_conn->current(op))
                return;
            if (status.state == ServiceState::Running) {
                _adopt_tunnel();
                return;
            }
            // Stopped (a boot, since it starts only on demand; or a tunnel that failed):
            // it goes, with its key.
            if (status.state == ServiceState::Stopped) {
                _disconnect_quietly();
                return;
            }
            if (status.state != ServiceState::StartPending)
                return;
            const quint64 wait_op = _conn->begin(State::Connecting, true);
            const std::shared_ptr<StopSignal> cancel = _conn->cancel();
            _conn->run(
                [cancel, timing] {
                    return wait_tunnel_settled(QDeadlineTimer(timing.start_deadline), cancel.get(),
                                               timing);
                },
                this,
                [this, wait_op](const TunnelStatus& settled) {
                    if (!_conn->settles(wait_op))
                        return;
                    if (settled.state == ServiceState::Running) {
                        _adopt_tunnel();
                        return;
                    }
                    ReplaceOutcome failed;
                    failed.reason = settled.state == ServiceState::Stopped
                                        ? start_failure_reason(settled)
                                        : QStringLiteral("it did not start");
                    failed.refused = true;
                    hv_logger::error(QStringLiteral("The tunnel did not start: ") + failed.reason);
                    _on_tunnel_failed(failed, State::Connecting);
                    _disconnect_quietly();
                });
        });
}

void MainWindow::_adopt_tunnel() {
    _start_keepalive();
    _tunnel_up(json_string(_session->snapshot(), "server_name").value_or(QString()));
}

void MainWindow::_tunnel_up(const QString& name) {
    // A new tunnel of ours: the page names it and counts its time from zero.
    ++_tunnel_serial;
    _tunnel_name = name;
    _conn->settle(State::Connected);
}

void MainWindow::_show_connection() {
    const State state = _conn->state();
    const bool ks = _conn->kill_switch();
    _vpn->set_kill_switch(ks);
    if (tray)
        tray->set_kill_switch(ks);

    // A tunnel of ours is up while connected, and while a switch has yet to replace it; one found
    // running while nobody is signed in shows too.
    const bool up = state == State::Connected || state == State::Switching ||
                    (_stray_tunnel && state == State::Disconnected);
    _set_icons(up ? paths::icon_on() : paths::icon_off());

    // The page's display changes only when what it shows does: its timer counts one tunnel's
    // time, which a switch the service refused does not restart.
    const Shown shown{state, _conn->attempt_in_flight(), _tunnel_serial};
    if (shown == _shown)
        return;
    const bool new_tunnel = shown.tunnel != _shown.tunnel;
    _shown = shown;
    switch (state) {
    case State::Connecting:
        _vpn->set_busy(CONNECTING);
        return;
    case State::Switching:
        _vpn->set_busy(SWITCHING);
        return;
    case State::Disconnecting:
        _vpn->set_busy(DISCONNECTING);
        return;
    case State::Reconnecting:
        if (shown.attempt) {
            _vpn->set_busy(CONNECTING);
            return;
        }
        [[fallthrough]];
    case State::Disconnected:
        _vpn->set_ready();
        _vpn->set_connected(false);
        return;
    case State::Connected:
        _vpn->set_ready();
        _vpn->set_connected(true, new_tunnel ? _tunnel_name : QString(),
                            new_tunnel ? VpnPage::Timer::Restart : VpnPage::Timer::Keep);
        return;
    }
}

void MainWindow::_disconnect_quietly() {
    // The tunnel goes in whatever state it is; nothing is shown.
    const TunnelTiming timing = _tunnel_timing;
    _conn->run([timing] { return remove_tunnel(true, timing); }, this, [](const Removal&) {});
}

void MainWindow::quit() {
    if (_quitting)
        return;
    _quitting = true;
    // Whatever is under way is cancelled; the tunnel goes in whatever state it is, and the
    // kill switch is turned off, before the event loop ends.
    _conn->begin(State::Disconnecting, false);
    // Nothing new reaches the worker after Quit's own step: a kill-switch click that arrives now
    // would otherwise run after the clean-up and leave the firewall blocking with no client.
    _conn->close_for_quit();
    _stop_keepalive();
    hide();
    const TunnelTiming timing = _tunnel_timing;
    _conn->run_for_quit(
        [timing] { return remove_and_release(true, KillSwitchOff::Always, timing); }, this,
        [this](const RemoveResult&) {
            if (_reconnect)
                _reconnect->stop();
            QCoreApplication::quit();
        });
}

} // namespace halvora
