// The heartbeat: while connected, a thread that every 300 s tells the service that this device
// still has its tunnel up. It posts only while the tunnel service runs and never looks at the
// answer. stop() cuts the sleep short; a stopped thread deletes itself once it has finished.
#pragma once

#include "service/session.h"

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>

namespace halvora {

class HeartbeatThread final : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeartbeatThread)

public:
    static constexpr std::chrono::milliseconds INTERVAL{300000};

    // Not started. Reads token, device_id and server_id from the shared record at every cycle
    // (under the record's own lock). Tests pass a short interval. The object deletes itself
    // (deleteLater on its owner thread) after its thread has finished; hold it in a QPointer.
    explicit HeartbeatThread(SessionPtr session, std::chrono::milliseconds interval = INTERVAL,
                             QObject* parent = nullptr);
    // Stops and joins the thread; only reached with a running thread when the owner deletes it
    // directly.
    ~HeartbeatThread() override;

    // Ends the thread at the end of its current step: a sleep is cut short at once, a heartbeat
    // already being posted is finished first. Safe from the interface thread at any time.
    void stop();
    bool stopping() const { return _stop.load(); }

    // The request body of one heartbeat, from the record's current values.
    static Json heartbeat_body(const SessionRecord& record);

protected:
    void run() override;

private:
    // Sleeps one interval; false when stop() cut it short.
    bool _sleep();

    const SessionPtr _session;
    const std::chrono::milliseconds _interval;
    // Written on the interface thread, read by the heartbeat thread.
    std::atomic<bool> _stop{false};
    // Guards nothing but the sleep: stop() wakes the thread through _wake.
    QMutex _sleep_lock;
    QWaitCondition _wake;
};

} // namespace halvora
