#include "tunnel/heartbeat_thread.h"

#include "service/api_client.h"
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

Json HeartbeatThread::heartbeat_body(const SessionRecord& record) {
    const Json fields = record.snapshot(); // one consistent copy, taken under the record's lock
    Json body = Json::object();
    body["device_id"] = json_member_or_zero(fields, "device_id");
    body["bytes_up"] = 0;
    body["bytes_down"] = 0;
    body["connected"] = true;
    body["server_id"] = json_member_or_zero(fields, "server_id");
    return body;
}

void HeartbeatThread::run() {
    while (_stop.sleep(_interval)) {
        if (!wg_running())
            continue;
        if (_stop.stopped())
            break;
        // The answer is not looked at: a failed heartbeat is simply followed by the next one.
        (void)api_post(QStringLiteral("heartbeat"), heartbeat_body(*_session), _session->token());
    }
    _stop.thread_ended();
}

} // namespace halvora
