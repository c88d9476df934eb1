// A test's own step that waits (a tool run, a service call) runs where the program runs such
// steps: off the interface thread, which builds with thread checks refuse to block.
#pragma once

#include <future>
#include <utility>

namespace halvora::test {

// Runs f on a thread of its own and returns its result once it has ended.
template <typename F> auto on_a_worker(F f) {
    return std::async(std::launch::async, std::move(f)).get();
}

} // namespace halvora::test
