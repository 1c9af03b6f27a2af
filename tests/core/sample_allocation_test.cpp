// The per-frame sample export must not touch the heap.
#include "core_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Both scalar operator new replacements count here, and the array forms forward to them, so every
// new reaches this counter. It is atomic, so allocations on other threads are counted without a
// data race.
std::atomic<long> allocations{0};
}

// Out of line, so that the compiler does not pair the free() below with a new-expression.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++allocations;
    // A zero-byte request asks malloc for one byte, because malloc(0) may return null and would
    // then throw bad_alloc here.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return operator new(size);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace vtc::test {
namespace {

TEST(SampleAllocation, SampleExportsDoNotAllocate) {
    PublicSeries p;
    for (int i = 0; i < 100; ++i) {
        VTCSeriesSample& s = with_clock(with_position(p.add(i * 3), 45 + i * 1e-5, 7), 1000 + i);
        with_speed(with_heart_rate(s, 120), 3);
    }
    p.samples[10].extra_flags = VTC_EXTRA_WEATHER_TEXT;
    // The count before create lets the assertion below show that the core's own allocations reach
    // these replacements. Without that, an unchanged count at the end would prove nothing.
    const long at_start = allocations.load();
    const Session session = p.create();
    ASSERT_TRUE(session);
    ASSERT_GT(allocations.load(), at_start) << "the counter sees the core's allocations";
    VTCSampleV6 out{};
    VTCSampleV2 out2{};
    VTCError error{};
    const long before = allocations.load();
    // Times run from -10 to 359.63 for v6 and from 0 to 409.59 for v2. That reaches past the last
    // sample, added at 297, so clamped times are exported too.
    for (int i = 0; i < 1000; ++i) {
        vtc_session_sample_v6(session.get(), i * 0.37 - 10, &out, &error);
        vtc_session_sample_v2(session.get(), i * 0.41, &out2, &error);
    }
    EXPECT_EQ(allocations.load(), before);
}

} // namespace
} // namespace vtc::test
