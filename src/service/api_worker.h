// ApiWorker: runs one blocking service call on a thread of its own and hands the ApiResult to the
// interface thread through the queued signal done. The object deletes itself once its thread has
// finished, so a holder keeps it in a QPointer and may start another call at any time without
// ending or losing the first.
#pragma once

#include "json/json_form.h"

#include <QMetaType>
#include <QPointer>
#include <QThread>

#include <functional>
#include <type_traits>

namespace halvora {

class ApiWorker final : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiWorker)

public:
    // Not started; the caller connects done and calls start().
    explicit ApiWorker(std::function<Json()> fn);
    ~ApiWorker() override;

    // Creates a worker, connects done to handler (run on context's thread, dropped when context
    // is gone) and starts it.
    static QPointer<ApiWorker> start_call(std::function<Json()> fn, QObject* context,
                                          std::function<void(const ApiResult&)> handler);

signals:
    // Emitted exactly once per run; receivers on the interface thread get it queued.
    void done(const halvora::ApiResult& result);

protected:
    void run() override;

private:
    std::function<Json()> _fn;
};

// The normalisation of a call's value: a non-empty object as it is, an empty or falsy value as
// {}, any other value as an error result.
ApiResult normalise_worker_result(const Json& value);

} // namespace halvora

// Json converts itself to nearly any type, so asking whether QDebug can print it would weigh
// every operator<< in sight; on Windows one of them takes an incomplete system type, and the
// question alone fails to compile. QDebug has no operator for Json, so the answer is given here.
template <>
struct QTypeTraits::has_ostream_operator<QDebug, halvora::Json, void> : std::false_type {};

Q_DECLARE_METATYPE(halvora::Json)
