#include "tunnel/heartbeat_thread.h"

#include "service/api_client.h"
#include "tunnel/tunnel_service.h"

namespace halvora {

namespace {

// A numeric field of the record, 0 when it is absent or null.
Json field_or_zero(const Json& fields, std::string_view key) {
    const Json& value = json_member(fields, key);
    return value.is_null() ? Json(0) : value;
}

} // namespace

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
    body["device_id"] = field_or_zero(fields, "device_id");
    body["bytes_up"] = 0;
    body["bytes_down"] = 0;
    body["connected"] = true;
    body["server_id"] = field_or_zero(fields, "server_id");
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
