#include "session/session_repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vtc {
namespace {

using namespace std::chrono_literals;

// A loader that waits until the test opens its gate.
class GatedLoader {
public:
    SessionLoadResult operator()() {
        ++calls;
        started.set_value();
        gate_.wait();
        SessionLoadResult result;
        if (succeed) {
            result.data = std::make_shared<const SessionData>();
        } else {
            result = SessionLoadResult(4, "Bad FIT.");
        }
        return result;
    }
    void open() { opener_.set_value(); }

    std::atomic<int> calls{0};
    std::promise<void> started;
    bool succeed = true;

private:
    std::promise<void> opener_;
    std::shared_future<void> gate_ = opener_.get_future().share();
};

SessionLoadResult quick() {
    SessionLoadResult result;
    result.data = std::make_shared<const SessionData>();
    return result;
}

TEST(SessionRepositoryConcurrency, ManyThreadsShareOneLoad) {
    SessionRepository repository(nullptr, nullptr);
    std::atomic<int> calls{0};
    const auto loader = [&calls] {
        ++calls;
        std::this_thread::sleep_for(50ms);
        return quick();
    };
    constexpr int kThreads = 16;
    std::vector<SessionLoadResult> results(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go) {
                std::this_thread::yield();
            }
            results[i] = repository.load("key", "identity", false, loader);
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(calls, 1);
    for (const auto& result : results) {
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.data, results[0].data);
        EXPECT_EQ(result.generation, 1u);
    }
}

TEST(SessionRepositoryConcurrency, JoinersReceiveTheFailureToo) {
    // Nothing tells when the joiner waits on the running load; one that got there only after it
    // ended ran a load of its own, and the round is played again.
    for (int round = 0; round < 20; ++round) {
        SessionRepository repository(nullptr, nullptr);
        GatedLoader gated;
        gated.succeed = false;
        auto started = gated.started.get_future();
        auto first = std::async(std::launch::async, [&] {
            return repository.load("key", "id", false, std::ref(gated));
        });
        started.wait();
        std::atomic<bool> late{false};
        auto joined = std::async(std::launch::async, [&] {
            return repository.load("key", "id", true, [&late] {
                late = true;
                return quick();
            });
        });
        std::this_thread::sleep_for(100ms); // time for the joiner to reach the running load
        gated.open();
        const SessionLoadResult a = first.get();
        const SessionLoadResult b = joined.get();
        if (late) {
            continue;
        }
        EXPECT_EQ(a.code, 4);
        EXPECT_EQ(b.code, 4);
        EXPECT_EQ(b.message, "Bad FIT.");
        EXPECT_EQ(a.generation, b.generation);
        EXPECT_EQ(gated.calls, 1);
        // The failure left nothing behind.
        EXPECT_EQ(repository.load("key", "id", false, quick).generation, 2u);
        return;
    }
    FAIL() << "the joiner never reached the running load";
}

TEST(SessionRepositoryConcurrency, ClearDuringALoad) {
    SessionRepository repository(nullptr, nullptr);
    GatedLoader gated;
    auto started = gated.started.get_future();
    auto first = std::async(std::launch::async,
                            [&] { return repository.load("key", "id", false, std::ref(gated)); });
    started.wait();
    repository.clear();
    // After the clear the same key and identity start a second load.
    const SessionLoadResult second = repository.load("key", "id", false, quick);
    EXPECT_EQ(second.generation, 2u);
    gated.open();
    const SessionLoadResult a = first.get();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.generation, 1u);
    // The cleared load inserted nothing: the second load's session is cached.
    const SessionLoadResult third = repository.load("key", "id", false, quick);
    EXPECT_EQ(third.data, second.data);
    EXPECT_EQ(third.generation, 2u);
}

TEST(SessionRepositoryConcurrency, NewerVersionDoesNotWaitForTheOlderOne) {
    SessionRepository repository(nullptr, nullptr);
    GatedLoader gated;
    auto started = gated.started.get_future();
    auto older = std::async(std::launch::async,
                            [&] { return repository.load("key", "v1", false, std::ref(gated)); });
    started.wait();
    const SessionLoadResult newer = repository.load("key", "v2", false, quick);
    EXPECT_EQ(newer.generation, 2u);
    gated.open();
    const SessionLoadResult old_result = older.get();
    EXPECT_EQ(old_result.code, 0);
    EXPECT_NE(old_result.data, newer.data);
    // Only the newer version is remembered.
    EXPECT_EQ(repository.load("key", "v2", false, quick).data, newer.data);
    EXPECT_EQ(repository.load("key", "v1", false, quick).generation, 3u);
}

} // namespace
} // namespace vtc
