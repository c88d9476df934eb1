// Connection: the one owner of the connection's state and of the kill switch's state. The window
// shows both through one function that follows state_changed and kill_switch_changed; the VPN
// page and the tray keep no copy of their own.
//
// It also owns the one worker thread on which every tunnel and firewall step runs (tool runs and
// the waits for the service manager), one after the other, so that two of them never overlap and
// none of them ever blocks the interface thread. Each operation the window starts gets a number;
// starting a new one (Disconnect, Quit) cancels the one in flight: its waits end early.
//
// When an operation's answer still counts:
// - an answer that would start a further step (the service's configuration, a tunnel found at
//   sign-in) only while its operation is the current one (current);
// - an answer that only settles a state (a removal has ended, a tunnel came up or failed) also
//   later, as long as no newer operation has changed the state since its own began (settles): a
//   sign-in during a sign-out's removal starts an operation that keeps "Disconnecting", so the
//   removal's end still shows "Disconnected".
//
// The states and the only moves between them (TRANSITIONS in connection.cpp; any other move is
// refused and logged, and the state stays):
//
//   from           to             when
//   Disconnected   Connecting     Connect
//                  Connected      a running tunnel is taken over at sign-in or start
//                  Disconnecting  Quit, or Sign Out with no tunnel of ours (a stray one may remain)
//   Connecting     Switching      the worker finds a tunnel running: the request is a switch
//                  Connected      the tunnel runs
//                  Disconnected   the connect failed
//                  Disconnecting  Disconnect, Sign Out, Quit
//   Switching      Connected      the new tunnel runs, or the service refused the switch and the
//                                 old one runs on
//                  Reconnecting   the old tunnel went and the new one did not come up
//                  Disconnected   a switch of a tunnel found running failed
//                  Disconnecting  Disconnect, Sign Out, Quit
//   Connected      Switching      Connect (the tray's, or a server picked)
//                  Reconnecting   the watchdog reported a drop
//                  Disconnecting  Disconnect, Sign Out, Quit
//   Reconnecting   Connected      an attempt brought the tunnel up
//                  Disconnected   an attempt was refused for good (the configuration, no WireGuard)
//                  Disconnecting  Disconnect, Sign Out, Quit
//   Disconnecting  Disconnected   the removal has ended
#pragma once

#include "service/run_then.h"
#include "tunnel/stop_signal.h"

#include <QObject>

#include <memory>
#include <optional>

namespace halvora {

class Connection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Connection)

public:
    enum class State {
        Disconnected,
        Connecting,
        Switching,
        Connected,
        Reconnecting,
        Disconnecting
    };
    Q_ENUM(State)

    // Disconnected; the kill switch as its marker file says.
    explicit Connection(QObject* parent = nullptr);
    // Cancels what is in flight and waits for the worker (see finish).
    ~Connection() override;

    // Whether the table above lists the move (staying where it is always is).
    static bool allowed(State from, State to);

    State state() const { return _state; }
    // Connecting, Switching or Disconnecting, or Reconnecting with an attempt under way: a
    // further Connect now would only repeat what is happening.
    bool busy() const;
    // Whether a reconnect attempt is under way (Reconnecting alone is the wait between two).
    bool attempt_in_flight() const { return _attempt; }

    // Starts a new operation and enters a state (the same state: it stays, and the answers of the
    // operation before may still settle it): the one in flight is cancelled (its waits end early).
    // attempt: the operation is a connect attempt.
    quint64 begin(State state, bool attempt);
    // Moves to a state within the current operation; false (logged) when the table has no such
    // move.
    bool set_state(State state);
    // The current operation has ended (no attempt in flight any more).
    void settle(State state);
    // True while op is the current operation.
    bool current(quint64 op) const { return op == _op; }
    // Whether an answer of op may still settle the state: op is current, or no operation after
    // it has changed the state.
    bool settles(quint64 op) const { return op == _op || _state_op <= op; }
    // The cancel signal of the current operation, for the tunnel steps' waits.
    std::shared_ptr<StopSignal> cancel() const { return _cancel; }

    // Runs task on the worker, after every step given before; callback(result) follows on the
    // interface thread while context lives. Once Quit has begun (close_for_quit) nothing new is
    // queued: neither task nor callback runs.
    template <typename Task, typename Callback>
    void run(Task task, QObject* context, Callback callback) {
        if (!_closing)
            _worker.run_then(std::move(task), context, std::move(callback));
    }

    // Quit has begun: its own steps are the last the worker takes (run_for_quit). A kill-switch
    // request from now on is ignored (the views are told the switch is as it was), so nothing
    // turns the firewall's block on after Quit's clean-up has turned it off.
    void close_for_quit() { _closing = true; }
    template <typename Task, typename Callback>
    void run_for_quit(Task task, QObject* context, Callback callback) {
        _worker.run_then(std::move(task), context, std::move(callback));
    }

    // The kill switch: on or off as last applied; while a change is on its way, still the old
    // value. set_kill_switch runs ks_enable or ks_disable on the worker and announces the
    // outcome; asking for the value it already has (or will have) does nothing.
    bool kill_switch() const { return _ks; }
    void set_kill_switch(bool on);
    // After the worker turned it on or off as part of another step (connect, disconnect, quit).
    void kill_switch_applied(bool on);

    // Cancels what is in flight and waits for the worker until the deadline; true when it ended.
    bool finish(QDeadlineTimer deadline);

signals:
    // The state changed, or a reconnect attempt began or ended (attempt_in_flight).
    void state_changed(halvora::Connection::State state);
    // The kill switch's state changed (or a change failed and it stayed): every view shows on.
    void kill_switch_changed(bool on);
    // Turning the switch on or off failed; message says why, for the user.
    void kill_switch_failed(const QString& message);

private:
    // Moves to state; announces the same state again when only the attempt changed.
    void _enter(State state, bool attempt_changed);

    State _state = State::Disconnected;
    bool _attempt = false;
    quint64 _op = 0;
    quint64 _state_op = 0; // the operation current when the state last changed
    std::shared_ptr<StopSignal> _cancel = std::make_shared<StopSignal>();
    bool _ks = false;
    // The value the last set_kill_switch asked for, while it is on its way.
    std::optional<bool> _ks_wanted;
    bool _closing = false; // Quit has begun

    SerialQueue _worker;
};

} // namespace halvora
