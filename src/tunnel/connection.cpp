#include "tunnel/connection.h"

#include "log/hv_logger.h"
#include "tunnel/kill_switch.h"

#include <QMetaEnum>

#include <array>
#include <initializer_list>

namespace halvora {

namespace {

using State = Connection::State;

struct Transition {
    State from;
    std::initializer_list<State> to;
};

// The moves the header's table lists, and only those.
const std::array<Transition, 6> TRANSITIONS{{
    {State::Disconnected, {State::Connecting, State::Connected, State::Disconnecting}},
    {State::Connecting,
     {State::Switching, State::Connected, State::Disconnected, State::Disconnecting}},
    {State::Switching,
     {State::Connected, State::Reconnecting, State::Disconnected, State::Disconnecting}},
    {State::Connected, {State::Switching, State::Reconnecting, State::Disconnecting}},
    {State::Reconnecting, {State::Connected, State::Disconnected, State::Disconnecting}},
    {State::Disconnecting, {State::Disconnected}},
}};

QString state_name(State state) {
    return QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)));
}

} // namespace

bool Connection::allowed(State from, State to) {
    if (from == to)
        return true;
    for (const Transition& row : TRANSITIONS) {
        if (row.from != from)
            continue;
        for (State next : row.to)
            if (next == to)
                return true;
    }
    return false;
}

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
    const bool attempt_changed = attempt != _attempt;
    _attempt = attempt;
    _enter(state, attempt_changed);
    return _op;
}

bool Connection::set_state(State state) {
    if (state == _state)
        return true;
    if (!allowed(_state, state)) {
        hv_logger::error(QStringLiteral("Connection: refused the move from ") + state_name(_state) +
                         QStringLiteral(" to ") + state_name(state));
        return false;
    }
    _state = state;
    _state_op = _op;
    emit state_changed(state);
    return true;
}

void Connection::settle(State state) {
    const bool attempt_changed = _attempt;
    _attempt = false;
    _enter(state, attempt_changed);
}

void Connection::_enter(State state, bool attempt_changed) {
    // The views hear of a new attempt too, when the state itself stays.
    const State before = _state;
    if (set_state(state) && _state != before)
        return;
    if (attempt_changed)
        emit state_changed(_state);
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
