#include "tunnel/heartbeat_thread.h"

#include "service/api_client.h"
#include "tunnel/tunnel_service.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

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
}

void HeartbeatThread::stop() {
    QMutexLocker lock(&_sleep_lock);
    _stop.store(true);
    _wake.wakeAll();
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

bool HeartbeatThread::_sleep() {
    QDeadlineTimer deadline(_interval);
    QMutexLocker lock(&_sleep_lock);
    // The flag is checked under the lock, so a stop() cannot fall between check and wait.
    while (!_stop.load()) {
        if (!_wake.wait(&_sleep_lock, deadline))
            return !_stop.load();
    }
    return false;
}

void HeartbeatThread::run() {
    while (!_stop.load()) {
        if (!_sleep())
            break;
        if (!wg_running())
            continue;
        if (_stop.load())
            break;
        // The answer is not looked at: a failed heartbeat is simply followed by the next one.
        (void)api_post(QStringLiteral("heartbeat"), heartbeat_body(*_session), _session->token());
    }
}

} // namespace halvora
