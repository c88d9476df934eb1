// The heartbeat: while connected, a thread that every 300 s tells the service that this device
// still has its tunnel up. It posts only while the tunnel service runs and never looks at the
// answer. stop() cuts the sleep short; a stopped thread deletes itself once it has finished.
#pragma once

#include "service/session.h"
#include "tunnel/stop_signal.h"

#include <QThread>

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
    bool stopping() const { return _stop.stopped(); }

protected:
    void run() override;

private:
    const SessionPtr _session;
    const std::chrono::milliseconds _interval;
    // Set on the interface thread; ends the sleep of the heartbeat thread.
    StopSignal _stop;
};

} // namespace halvora
