// The per-frame sample export must not touch the heap nor take a lock.
#include "tests/core/core_test_util.h"
#include "tests/support/counting_new.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <vector>

namespace {
std::atomic<long> locks{0};

// The real lock behind the counting one below, found on first use.
template <class Lock>
int counted_lock(const char* name, Lock lock) {
    ++locks;
    static const auto real = reinterpret_cast<int (*)(Lock)>(dlsym(RTLD_NEXT, name));
    return real(lock);
}
} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    return counted_lock("pthread_mutex_lock", m);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    return counted_lock("pthread_rwlock_rdlock", l);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    return counted_lock("pthread_rwlock_wrlock", l);
}

namespace vtc::test {
namespace {

TEST(SampleAllocation, SampleExportsNeitherAllocateNorLock) {
    PublicSeries p;
    for (int i = 0; i < 100; ++i) {
        VTCSeriesSample& s = with_clock(with_position(p.add(i * 3), 45 + i * 1e-5, 7), 1000 + i);
        with_speed(with_heart_rate(s, 120), 3);
    }
    p.samples[10].extra_flags = VTC_EXTRA_WEATHER_TEXT;
    const long at_start = vtc::test::heap_allocations();
    const Session session = p.create();
    ASSERT_TRUE(session);
    ASSERT_GT(vtc::test::heap_allocations(), at_start) << "the counter sees the core's allocations";
    {
        std::mutex m;
        const long locks_before = locks.load();
        std::lock_guard<std::mutex> hold(m);
        ASSERT_GT(locks.load(), locks_before) << "the counter sees a mutex taken";
    }
    // In video order (a step's plan is kept and reused) and at random times.
    std::vector<double> shuffled(1000);
    for (size_t i = 0; i < shuffled.size(); ++i) {
        shuffled[i] = static_cast<double>(i) * 0.37 - 10;
    }
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    VTCSampleV6 out{};
    VTCSampleV2 out2{};
    VTCError error{};
    vtc_session_sample_v6(session.get(), 0, &out, &error); // this thread's cursor comes to be
    const long before = vtc::test::heap_allocations();
    const long locks_before = locks.load();
    for (int i = 0; i < 1000; ++i) {
        vtc_session_sample_v6(session.get(), i * 0.37 - 10, &out, &error);
        vtc_session_sample_v2(session.get(), i * 0.41, &out2, &error);
    }
    for (const double t : shuffled) {
        vtc_session_sample_v6(session.get(), t, &out, &error);
    }
    EXPECT_EQ(vtc::test::heap_allocations(), before);
    EXPECT_EQ(locks.load(), locks_before);
}

} // namespace
} // namespace vtc::test
