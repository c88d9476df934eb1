// The reconnect watchdog: a thread that, every 30 s while armed, asks whether the tunnel
// service still runs and reports a drop. It lives for the whole process; stop() ends it at
// once, also in the middle of its sleep.
#pragma once

#include "tunnel/stop_signal.h"

#include <QThread>

#include <atomic>
#include <chrono>

namespace halvora {

class ReconnectThread final : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReconnectThread)

public:
    static constexpr std::chrono::milliseconds INTERVAL{30000};

    // Created disarmed. Tests pass a short interval. The object must live in a thread with an
    // event loop (the interface thread): dropped is emitted there.
    explicit ReconnectThread(std::chrono::milliseconds interval = INTERVAL,
                             QObject* parent = nullptr);
    // Stops the thread and waits for it; safe whether or not it was started.
    ~ReconnectThread() override;

    // Arms (true) or disarms (false) the watchdog. The tunnel is only queried while armed.
    void set_on(bool on);
    bool is_on() const { return _on.load(); }

    // The controller calls set_replacing(true) before it removes the tunnel service to install
    // a new one, and set_replacing(false) once the install has ended (whatever its result).
    // Checks made while replacing, or that started before a change of set_on/set_replacing and
    // are reported after it, are dropped: they could only see the tunnel the controller itself
    // removed. A failed install is still reported by the next check.
    void set_replacing(bool replacing);

    // Ends the thread at the end of its current step; after stop() returns, dropped is never
    // emitted again. Call wait() to join.
    void stop();

    // How many times the watchdog has woken and taken its step, a check or none while disarmed
    // or replacing. Tests wait on it to know that intervals have passed.
    quint64 rounds() const { return _rounds.load(); }

signals:
    // The tunnel service was found not running while armed. Emitted on the object's own thread.
    void dropped();

protected:
    void run() override;

private:
    // One step of the watchdog thread: checks the tunnel when armed and posts a drop to _report.
    void _check();
    // Runs on the object's thread: emits dropped unless the check has become stale.
    void _report(quint64 generation);

    const std::chrono::milliseconds _interval;
    // Written on the interface thread, read by the watchdog; atomic, no lock needed.
    std::atomic<bool> _on{false};
    std::atomic<bool> _replacing{false};
    // Bumped by every set_on, set_replacing, stop and report, so a check started before one of
    // them is recognised as stale when it is reported.
    std::atomic<quint64> _generation{0};
    // Ends the sleep of the watchdog thread.
    StopSignal _stop;
    // Written by the watchdog thread after each step; atomic.
    std::atomic<quint64> _rounds{0};
};

} // namespace halvora
