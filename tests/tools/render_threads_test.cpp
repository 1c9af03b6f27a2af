// The development host keeps its render threads and its images from render to render.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tools/dev_host.h"
#include "tools/worker_pool.h"

namespace vtc::devhost {
namespace {

TEST(WorkerPool, JobsRunEveryIndexOnThreadsStartedOnce) {
    std::mutex mutex;
    std::set<std::thread::id> workers;
    // The callback runs on each worker thread and records its id, so the test can count the
    // threads the pool starts.
    WorkerPool pool(3, [&] {
        std::lock_guard lock(mutex);
        workers.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(pool.size(), 3u);
    std::vector<std::atomic<int>> runs(10);
    // run calls the job once for each index from 0 to 9 and returns only after all ten calls have
    // finished.
    pool.run(10, [&](unsigned int i) { ++runs[i]; });
    for (const auto& count : runs) {
        EXPECT_EQ(count.load(), 1);
    }
    const auto started = [&] {
        std::lock_guard lock(mutex);
        return workers.size();
    };
    // Some workers may not have taken a job yet, so the test waits up to 60000 ms for all three to
    // report.
    for (int wait = 0; wait < 60000 && started() < 3; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(started(), 3u);
    std::set<std::thread::id> ran;
    for (int job = 0; job < 20; ++job) {
        pool.run(4, [&](unsigned int) {
            std::lock_guard lock(mutex);
            ran.insert(std::this_thread::get_id());
        });
    }
    EXPECT_EQ(started(), 3u); // no thread started for a job
    for (std::thread::id id : ran) {
        EXPECT_EQ(workers.count(id), 1u);
    }
    // Jobs run only on pool threads, never on the thread that calls run.
    EXPECT_EQ(ran.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, CallersOnSeveralThreadsShareTheWorkers) {
    WorkerPool pool(2, [] {});
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int job = 0; job < 20; ++job) {
                pool.run(5, [&](unsigned int i) { total += static_cast<int>(i) + 1; });
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    // Each run adds i+1 for i from 0 to 4, which is 15. Four callers running 20 jobs each give
    // 1200.
    EXPECT_EQ(total.load(), 4 * 20 * 15);
}

TEST(HostImages, ImagesGivenBackAreReusedWithTheirPixels) {
    Host host;
    const OfxRectI bounds{0, 0, 8, 4};
    // The returned handle owns the image while it is held. Releasing the handle gives the buffer
    // back to the host for reuse.
    auto first = host.acquire_image(bounds, false, 1, false);
    void* pixels = first->data();
    static_cast<std::uint8_t*>(pixels)[0] = 7;
    auto other = host.acquire_image(bounds, false, 1, false); // the first is still out
    EXPECT_NE(other->data(), pixels);
    // A new buffer, made while the first is still held, reads as zero.
    EXPECT_EQ(static_cast<std::uint8_t*>(other->data())[0], 0);
    first.reset();
    auto again = host.acquire_image(bounds, false, 1, false);
    EXPECT_EQ(again->data(), pixels);
    EXPECT_EQ(static_cast<std::uint8_t*>(again->data())[0], 7); // not cleared, as real hosts do
    // A different component layout, or bounds one row taller, never gets the returned buffer.
    EXPECT_NE(host.acquire_image(bounds, true, 4, false)->data(), pixels);
    EXPECT_NE(host.acquire_image({0, 0, 8, 5}, false, 1, false)->data(), pixels);
}

} // namespace
} // namespace vtc::devhost
