#pragma once

// Waiting in tests for what another thread or process does.

#include <chrono>
#include <thread>

namespace vtc::test {

// Polls `predicate` every 5 ms until it holds (true) or `limit` has passed (false). The default
// limit only tells a hang from a slow, loaded machine.
template <typename Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace vtc::test
