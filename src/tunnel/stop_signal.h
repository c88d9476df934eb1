// The sleep of the heartbeat and the watchdog threads, and the flag that ends it: stop() wakes a
// sleeping thread at once, and a stop() that comes just before the sleep is never missed.
// Plain standard-library locking, so that ThreadSanitizer sees every hand-over (Debian's Qt is
// not built for it and its wait conditions look like a mutex locked twice).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvora {

class StopSignal final {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Sleeps for the interval; true when it passed without a stop.
    bool sleep(std::chrono::milliseconds interval) {
        const auto deadline = std::chrono::steady_clock::now() + interval;
        std::unique_lock lock(_lock);
        // The flag is checked under the lock, so a stop() cannot fall between check and wait.
        return !_wake.wait_until(lock, deadline, [this] { return _stopped.load(); });
    }

    // From any thread, any number of times.
    void stop() {
        {
            std::lock_guard lock(_lock);
            _stopped.store(true);
        }
        _wake.notify_all();
    }

    bool stopped() const { return _stopped.load(); }

    // Called by the thread as the last thing it does, and by the owner once it has joined the
    // thread. QThread::wait() already orders the thread's last steps before what the owner does
    // next, but through locks ThreadSanitizer cannot see; this hand-over (a release by the
    // thread, an acquire by the owner) it can.
    void thread_ended() { _ended.fetch_add(1, std::memory_order_acq_rel); }

private:
    std::mutex _lock;
    std::condition_variable _wake;
    std::atomic<bool> _stopped{false};
    std::atomic<int> _ended{0};
};

} // namespace halvora
