#include "service/api_worker.h"

#include "service/background_threads.h"

#include <exception>

namespace halvora {

ApiResult normalise_worker_result(const Json& value) {
    if (value.is_object() && !value.empty())
        return value;
    if (json_falsy(value))
        return Json::object();
    return error_result(QStringLiteral("The call's result was not a JSON object."));
}

ApiWorker::ApiWorker(std::function<Json()> fn) : _fn(std::move(fn)) {
    static const int registered = qRegisterMetaType<halvora::Json>("halvora::ApiResult");
    Q_UNUSED(registered);
    // Released only after its thread has ended, whatever its holder does meanwhile.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    // The end of the process waits for the call to end.
    track_background_thread(this);
}

ApiWorker::~ApiWorker() {
    wait();
}

void ApiWorker::run() {
    ApiResult result;
    try {
        result = normalise_worker_result(_fn ? _fn() : Json());
    } catch (const std::exception& e) {
        result = error_result(QString::fromUtf8(e.what()));
    } catch (...) {
        result = error_result(QStringLiteral("unknown failure"));
    }
    emit done(result);
}

QPointer<ApiWorker> ApiWorker::start_call(std::function<Json()> fn, QObject* context,
                                          std::function<void(const ApiResult&)> handler) {
    auto* worker = new ApiWorker(std::move(fn));
    connect(worker, &ApiWorker::done, context,
            [handler = std::move(handler)](const ApiResult& result) { handler(result); });
    worker->start();
    return worker;
}

} // namespace halvora
