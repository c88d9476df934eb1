#include "service/background_threads.h"

#include <QPointer>
#include <QThread>

#include <vector>

namespace halvora {

namespace {

// Touched on the interface thread only; a thread object that is gone reads as null.
std::vector<QPointer<QThread>>& tracked() {
    static std::vector<QPointer<QThread>> threads;
    return threads;
}

} // namespace

void track_background_thread(QThread* thread) {
    auto& threads = tracked();
    std::erase_if(threads, [](const QPointer<QThread>& t) { return t.isNull(); });
    threads.emplace_back(thread);
}

bool wait_background_threads(QDeadlineTimer deadline) {
    bool all = true;
    for (const QPointer<QThread>& thread : tracked()) {
        if (thread && !thread->wait(deadline))
            all = false;
    }
    return all;
}

bool background_threads_gone() {
    auto& threads = tracked();
    std::erase_if(threads, [](const QPointer<QThread>& t) { return t.isNull(); });
    return threads.empty();
}

} // namespace halvora
