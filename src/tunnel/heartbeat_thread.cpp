#include "tunnel/heartbeat_thread.h"

#include "service/endpoints.h"
#include "tunnel/tunnel_service.h"

namespace halvora {

HeartbeatThread::HeartbeatThread(SessionPtr session, std::chrono::milliseconds interval,
                                 QObject* parent)
    : QThread(parent), _session(session ? std::move(session) : new_session()), _interval(interval) {
    // Released only after its thread has ended, also when the window has replaced it already.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

HeartbeatThread::~HeartbeatThread() {
    stop();
    wait();
    _stop.thread_ended();
}

void HeartbeatThread::stop() {
    _stop.stop();
}

void HeartbeatThread::run() {
    while (_stop.sleep(_interval)) {
        if (!wg_running())
            continue;
        if (_stop.stopped())
            break;
        // The answer is not looked at: a failed heartbeat is simply followed by the next one.
        const Json fields = _session->snapshot();
        (void)api::heartbeat(json_member_or_zero(fields, "device_id"),
                             json_member_or_zero(fields, "server_id"), _session->token());
    }
    _stop.thread_ended();
}

} // namespace halvora
