#include "tunnel/reconnect_thread.h"

#include "tunnel/tunnel_service.h"

#include <QMetaObject>

namespace halvora {

ReconnectThread::ReconnectThread(std::chrono::milliseconds interval, QObject* parent)
    : QThread(parent), _interval(interval) {}

ReconnectThread::~ReconnectThread() {
    stop();
    wait();
    _stop.thread_ended();
}

void ReconnectThread::set_on(bool on) {
    _on.store(on);
    ++_generation;
}

void ReconnectThread::set_replacing(bool replacing) {
    _replacing.store(replacing);
    ++_generation;
}

void ReconnectThread::stop() {
    ++_generation;
    _stop.stop();
}

void ReconnectThread::run() {
    while (_stop.sleep(_interval)) {
        _check();
        ++_rounds;
    }
    _stop.thread_ended();
}

void ReconnectThread::_check() {
    if (!_on.load() || _replacing.load())
        return;
    const quint64 generation = _generation.load();
    if (wg_running() || _stop.stopped())
        return;
    // The final decision is taken on the object's own thread, where stop(), set_on and
    // set_replacing are called, so no report can slip past them.
    QMetaObject::invokeMethod(
        this, [this, generation] { _report(generation); }, Qt::QueuedConnection);
}

void ReconnectThread::_report(quint64 generation) {
    if (_stop.stopped() || !_on.load() || _replacing.load() || generation != _generation.load())
        return;
    // One drop, one report: checks that found the same drop before this report was delivered
    // (the interface thread was busy for more than an interval) are stale from here on.
    ++_generation;
    emit dropped();
}

} // namespace halvora
