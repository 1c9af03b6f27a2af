// Many threads sample, copy from, retain and release one handle at the same time.
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace vtc::test {
namespace {

// Makes 300 samples at even times from 0 to 598 s. The clock runs from 1000 and heart rate cycles
// 120 to 158.
Session make_session() {
    PublicSeries p;
    for (int i = 0; i < 600; i += 2) {
        // Latitude drifts by 1e-5 per second from 45, which gives the route points distinct
        // positions.
        VTCSeriesSample& s = with_clock(with_position(p.add(i), 45 + i * 1e-5, 7), 1000 + i);
        with_speed(with_heart_rate(s, 120 + i % 40), 3);
        // Shared weather texts are reference-counted from every sampling thread.
        s.extra_flags = VTC_EXTRA_WEATHER_TEXT;
        s.weather_text = "Clouds";
        s.weather_text_length = 6;
    }
    return p.create();
}

TEST(CoreConcurrency, SharedHandleAcrossThreads) {
    Session session = make_session();
    ASSERT_TRUE(session);
    // The Session keeps one reference for the whole test, so the threads' retain and release pairs
    // never drop the last one.
    VTCTelemetrySession* handle = session.get();
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([handle, t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                vtc_session_retain_v1(handle);
                VTCSampleV6 out{};
                VTCError error{};
                // (i * 7 + t) % 700 - 50 ranges from -50 to 649, past both ends of the 0 to 598 s
                // timeline, so clamped requests also run concurrently.
                if (!vtc_session_sample_v6(handle, (i * 7 + t) % 700 - 50, &out, &error)) {
                    ++failures;
                }
                // Every 100th iteration sizes a buffer from the point count and copies the route
                // into it while other threads sample.
                if (i % 100 == 0) {
                    uint64_t count = 0;
                    std::vector<VTCRoutePoint> points(vtc_session_route_point_count_v1(handle));
                    if (!vtc_session_copy_route_points_v1(handle, points.data(), points.size(),
                                                          &count, nullptr)) {
                        ++failures;
                    }
                }
                // Balances the retain at the top of this iteration.
                vtc_session_release_v1(handle);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

// Each thread keeps its own step of a render in order; all threads walk the same session and
// must see the records one thread sees.
TEST(CoreConcurrency, ThreadsWalkingOneHandleInVideoOrder) {
    Session session = make_session();
    ASSERT_TRUE(session);
    VTCTelemetrySession* handle = session.get();
    constexpr int kFrames = 3000;
    std::vector<VTCSampleV6> expected(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        // The expected records come from one thread before any others start, at times from -10 to
        // 589.8 s in 0.2 s steps.
        ASSERT_TRUE(vtc_session_sample_v6(handle, f / 5.0 - 10, &expected[f], nullptr));
    }
    constexpr int kThreads = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([handle, t, &expected, &failures] {
            for (int k = 0; k < kFrames; ++k) {
                // Each thread starts 97 × t frames in, then advances one frame at a time and wraps
                // once. The threads follow the same order from different places.
                const int f = (k + t * 97) % kFrames;
                VTCSampleV6 out{};
                if (!vtc_session_sample_v6(handle, f / 5.0 - 10, &out, nullptr) ||
                    std::memcmp(&out, &expected[f], sizeof out) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST(CoreConcurrency, LastOfManyReleasesFreesOnce) {
    // release() hands over the one reference the Session held. The loop below adds seven more,
    // giving one per thread.
    VTCTelemetrySession* handle = make_session().release();
    ASSERT_NE(handle, nullptr);
    constexpr int kThreads = 8;
    for (int t = 1; t < kThreads; ++t) {
        vtc_session_retain_v1(handle);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([handle] {
            VTCSampleV2 out{};
            vtc_session_sample_v2(handle, 10, &out, nullptr);
            // Each thread drops its own reference, so the handle is freed by whichever thread
            // releases last.
            vtc_session_release_v1(handle);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Null handles are passed after the threads finish. The test expects both calls to return
    // without effect.
    vtc_session_retain_v1(nullptr);
    vtc_session_release_v1(nullptr);
}

} // namespace
} // namespace vtc::test
