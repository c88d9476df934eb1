// The one way this program runs work off the interface thread and hands the result back:
//
//     run_then(task, context, callback);           // task on a background thread of its own
//     queue.run_then(task, context, callback);     // task on a SerialQueue, after those before it
//
// task runs on the other thread; once it has returned, callback(result) runs on context's
// thread (the interface thread for a widget or the window), and only while context still lives:
// a receiver deleted in the meantime simply gets nothing. A task that returns void gives a
// callback without arguments. Tasks must not throw; they report failures as values.
//
// Every thread started here is tracked, so the end of the process can wait for it
// (wait_background_threads), and a SerialQueue is waited for by its owner (finish).
#pragma once

#include "service/background_threads.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace halvora {

namespace detail {

// Carries a task's result from the thread that made it to the receiver's thread: the task's
// thread emits ready, the queued connection to the receiver runs the callback there, and Qt drops
// the connection (and so the call) when the receiver is deleted first.
class Relay final : public QObject {
    Q_OBJECT
public:
    Relay() = default;
signals:
    void ready();
};

template <typename Task> using TaskResult = std::invoke_result_t<Task&>;

// The task as a function that stores its result in *slot; nothing to store for void.
template <typename Task, typename Slot> void run_into(Task& task, Slot& slot) {
    if constexpr (std::is_void_v<TaskResult<Task>>)
        task();
    else
        slot->emplace(task());
}

template <typename Callback, typename Slot> void call_with(Callback& callback, Slot& slot) {
    if constexpr (std::is_same_v<std::decay_t<decltype(*slot)>, std::optional<std::monostate>>)
        callback();
    else
        callback(std::move(**slot));
}

template <typename Task>
using SlotOf = std::shared_ptr<std::optional<
    std::conditional_t<std::is_void_v<TaskResult<Task>>, std::monostate, TaskResult<Task>>>>;

} // namespace detail

// Runs task on a new background thread; callback(result) follows on context's thread.
template <typename Task, typename Callback>
void run_then(Task task, QObject* context, Callback callback) {
    auto slot = detail::SlotOf<Task>(new typename detail::SlotOf<Task>::element_type());
    QThread* thread =
        QThread::create([task = std::move(task), slot]() mutable { detail::run_into(task, slot); });
    // finished is emitted on the task's thread after the task returned; queued, the callback
    // runs on the receiver's thread, and not at all once the receiver is gone.
    QObject::connect(
        thread, &QThread::finished, context,
        [slot, callback = std::move(callback)]() mutable { detail::call_with(callback, slot); },
        Qt::QueuedConnection);
    // Released only after the thread has ended.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    track_background_thread(thread);
    thread->start();
}

// One background thread that runs its tasks one after the other, in the order they were given:
// for work that must never overlap (the tunnel service, the firewall). Owned by one object on
// the interface thread.
class SerialQueue final {
public:
    SerialQueue() { _pool.setMaxThreadCount(1); }
    ~SerialQueue() { _pool.waitForDone(); }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <typename Task, typename Callback>
    void run_then(Task task, QObject* context, Callback callback) {
        auto slot = detail::SlotOf<Task>(new typename detail::SlotOf<Task>::element_type());
        // The relay lives on the caller's thread; the task's thread only emits through it and
        // then hands it back for deletion there.
        auto* relay = new detail::Relay;
        QObject::connect(
            relay, &detail::Relay::ready, context,
            [slot, callback = std::move(callback)]() mutable { detail::call_with(callback, slot); },
            Qt::QueuedConnection);
        _pool.start([task = std::move(task), slot, relay]() mutable {
            detail::run_into(task, slot);
            emit relay->ready();
            relay->deleteLater();
        });
    }

    // Waits until every task given so far has ended, or the deadline passes; true when all have.
    bool finish(QDeadlineTimer deadline) {
        return _pool.waitForDone(static_cast<int>(deadline.remainingTime()));
    }

private:
    QThreadPool _pool;
};

} // namespace halvora
