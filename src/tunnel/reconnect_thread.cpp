#include "tunnel/reconnect_thread.h"

#include "tunnel/tunnel_service.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>

namespace halvora {

ReconnectThread::ReconnectThread(std::chrono::milliseconds interval, QObject* parent)
    : QThread(parent), _interval(interval) {}

ReconnectThread::~ReconnectThread() {
    stop();
    wait();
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
    QMutexLocker lock(&_sleep_lock);
    _stop.store(true);
    ++_generation;
    _wake.wakeAll();
}

bool ReconnectThread::_sleep() {
    QDeadlineTimer deadline(_interval);
    QMutexLocker lock(&_sleep_lock);
    // Checking the flag under the lock means a stop() can never fall between the check and
    // the wait and be missed.
    while (!_stop.load()) {
        if (!_wake.wait(&_sleep_lock, deadline))
            return !_stop.load(); // the interval has passed
    }
    return false;
}

void ReconnectThread::run() {
    while (!_stop.load()) {
        if (!_sleep())
            break;
        if (!_on.load() || _replacing.load())
            continue;
        const quint64 generation = _generation.load();
        if (wg_running())
            continue;
        if (_stop.load())
            break;
        // The final decision is taken on the object's own thread, where stop(), set_on and
        // set_replacing are called, so no report can slip past them.
        QMetaObject::invokeMethod(
            this, [this, generation] { _report(generation); }, Qt::QueuedConnection);
    }
}

void ReconnectThread::_report(quint64 generation) {
    if (_stop.load() || !_on.load() || _replacing.load() || generation != _generation.load())
        return;
    // One drop, one report: checks that found the same drop before this report was delivered
    // (the interface thread was busy for more than an interval) are stale from here on.
    ++_generation;
    emit dropped();
}

} // namespace halvora
