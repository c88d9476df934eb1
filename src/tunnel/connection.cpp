#include "tunnel/connection.h"

#include "tunnel/kill_switch.h"

namespace halvora {

Connection::Connection(QObject* parent) : QObject(parent), _ks(ks_on()) {}

Connection::~Connection() {
    (void)finish(QDeadlineTimer(QDeadlineTimer::Forever));
}

bool Connection::busy() const {
    switch (_state) {
    case State::Connecting:
    case State::Switching:
    case State::Disconnecting:
        return true;
    case State::Reconnecting:
        return _attempt;
    case State::Disconnected:
    case State::Connected:
        return false;
    }
    return false;
}

quint64 Connection::begin(State state, bool attempt) {
    _cancel->stop();
    _cancel = std::make_shared<StopSignal>();
    ++_op;
    _attempt = attempt;
    set_state(state);
    return _op;
}

void Connection::set_state(State state) {
    if (state == _state)
        return;
    _state = state;
    emit state_changed(state);
}

void Connection::settle(State state) {
    _attempt = false;
    set_state(state);
}

void Connection::set_kill_switch(bool on) {
    if (_closing) {
        emit kill_switch_changed(_ks); // the views take back the tick the user gave
        return;
    }
    if (on == _ks_wanted.value_or(_ks))
        return;
    _ks_wanted = on;
    run(
        [on] {
            const KsResult result = on ? ks_enable_result() : ks_disable_result();
            ks_route_service_calls();
            return result;
        },
        this,
        [this, on](const KsResult& result) {
            if (_ks_wanted == on)
                _ks_wanted.reset();
            // Turning it on failed: it stays off. Turning it off failed: it stays on.
            kill_switch_applied(result.ok ? on : !on);
            if (!result.ok) {
                emit kill_switch_changed(_ks); // the views undo the tick the user gave
                emit kill_switch_failed(result.message);
            }
        });
}

void Connection::kill_switch_applied(bool on) {
    if (on == _ks)
        return;
    _ks = on;
    emit kill_switch_changed(on);
}

bool Connection::finish(QDeadlineTimer deadline) {
    _cancel->stop();
    return _worker.finish(deadline);
}

} // namespace halvora
