// The compact sample store gives back every value bit for bit, whatever slot a member gets
// (its own value, an index into a table of values, widened when the table fills or the
// values mostly differ), and keeps that through sorting, removing and inserting rows.
#include "core/series/sample_store.h"
#include "core/series/telemetry_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vtc {
namespace {

template <class T>
bool same_member(const SampleValues& a, const SampleValues& b, Member<T> m) {
    if (a.has(m.bit) != b.has(m.bit)) {
        return false;
    }
    return !a.has(m.bit) || std::memcmp(&(a.*(m.value)), &(b.*(m.value)), sizeof(T)) == 0;
}

// Elapsed is compared by bytes as well. The weather text is compared by pointer, so a shared text
// must come back as the same object, not an equal copy.
bool same(const TelemetrySample& a, const TelemetrySample& b) {
    bool ok = std::memcmp(&a.elapsed, &b.elapsed, sizeof a.elapsed) == 0 && a.gap == b.gap &&
              a.synthetic == b.synthetic && a.cycling == b.cycling && a.present == b.present &&
              a.weather_text == b.weather_text;
    for_each_member([&](auto m) { ok = ok && same_member(a, b, m); });
    return ok;
}

// Samples with every kind of value: repeating sensor readings, values that differ on every
// sample (more of them than a table holds), NaN, negative zero, 64-bit counts, shared and own
// weather texts, and members that come and go.
std::vector<TelemetrySample> varied_samples(size_t n) {
    // The seed is fixed and each value takes its draws in this order. Reordering or adding a draw
    // changes every later sample.
    std::mt19937_64 random(7);
    const auto rain = std::make_shared<const std::string>("Rain");
    std::vector<TelemetrySample> samples;
    for (size_t i = 0; i < n; ++i) {
        TelemetrySample s;
        // Times rise by 0.5, with an occasional 0.25 added, so they stay strictly increasing
        // before any shuffle.
        s.elapsed = static_cast<double>(i) * 0.5 + (random() % 3 == 0 ? 0.25 : 0.0);
        s.gap = random() % 50 == 0;
        s.synthetic = random() % 70 == 0;
        s.cycling = random() % 2 == 0;
        if (random() % 10 != 0) {
            put(s, field::heart_rate, static_cast<int32_t>(100 + random() % 50));
        }
        if (random() % 10 != 0) {
            // These are multiples of 2^-7 up to about 781, exact in binary and mostly distinct.
            put(s, field::speed, std::ldexp(static_cast<double>(random() % 100000), -7));
        }
        if (random() % 10 != 0) {
            // Altitude i / 7 differs on every sample, more values than a table holds, which forces
            // the wide slot.
            put(s, field::altitude, static_cast<double>(i) / 7);
        }
        if (random() % 3 != 0) {
            put(s, field::vertical_oscillation, (800 + static_cast<double>(random() % 100)) / 100);
        }
        // Temperature appears only after sample 5000, so its slot must be added for a member
        // absent at first.
        if (i > 5000 && random() % 5 == 0) {
            put(s, field::temperature, static_cast<int32_t>(random() % 10) - 5);
        }
        if (random() % 4 == 0) {
            put(s, field::resume_count, static_cast<uint64_t>(random()));
        }
        if (random() % 9 == 0) {
            put(s, field::clock_time, std::numeric_limits<double>::quiet_NaN());
        } else if (random() % 9 == 0) {
            put(s, field::clock_time, -0.0);
        }
        if (random() % 7 == 0) {
            put(s, field::power, std::numeric_limits<int32_t>::min());
        }
        if (random() % 100 == 0) {
            s.weather_text = rain;
        } else if (random() % 1000 == 0) {
            s.weather_text = std::make_shared<const std::string>("Fog");
        }
        samples.push_back(s);
    }
    return samples;
}

TEST(SampleStore, GivesBackEveryValueBitForBit) {
    const std::vector<TelemetrySample> samples = varied_samples(100000);
    const SampleStore store(samples);
    ASSERT_EQ(store.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(same(store.row(i), samples[i])) << i;
    }
    // The altitude has more distinct values than a table holds; it holds them itself now.
    EXPECT_EQ(store.slot(kAltitude).kind, SampleStore::kWide);
}

TEST(SampleStore, PutDropAndValues) {
    SampleStore store(varied_samples(1000));
    // After drop, the member reads as absent, value returns 0 and get returns nullopt. Put then
    // restores it.
    store.drop(5, field::heart_rate);
    EXPECT_FALSE(store.has(5, kHeartRate));
    EXPECT_EQ(store.value(5, field::heart_rate), 0);
    EXPECT_EQ(store.get(5, field::heart_rate), std::nullopt);
    store.put(5, field::heart_rate, 77);
    EXPECT_EQ(store.get(5, field::heart_rate), 77);
    // A member no sample had before gets its slot.
    store.put(7, field::stride_length, 1.25);
    EXPECT_EQ(store.get(7, field::stride_length), 1.25);
    EXPECT_FALSE(store.has(8, kStrideLength));
    store.set_gap(9, true);
    store.set_cycling(9, false);
    EXPECT_TRUE(store.gap(9));
    EXPECT_FALSE(store.cycling(9));
}

TEST(SampleStore, SortsAsSampleOrderAndKeepsTheFirstOfEqualTimes) {
    std::vector<TelemetrySample> samples = varied_samples(20000);
    std::mt19937_64 random(3);
    std::shuffle(samples.begin(), samples.end(), random);
    SampleStore store(samples);
    store.sort();
    // The reference is a stable sort, so samples equal under sample_before keep their shuffled
    // order, and the store must match that order.
    std::vector<TelemetrySample> expected = samples;
    std::stable_sort(expected.begin(), expected.end(), sample_before);
    ASSERT_EQ(store.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(same(store.row(i), expected[i])) << i;
    }
    // The reference keeps the first sample of each run of equal elapsed times.
    store.unique_times();
    std::vector<TelemetrySample> unique;
    for (const TelemetrySample& s : expected) {
        if (unique.empty() || unique.back().elapsed != s.elapsed) {
            unique.push_back(s);
        }
    }
    ASSERT_EQ(store.size(), unique.size());
    for (size_t i = 0; i < unique.size(); ++i) {
        ASSERT_TRUE(same(store.row(i), unique[i])) << i;
    }
}

TEST(SampleStore, RetainInsertTruncateAndCopyRows) {
    const std::vector<TelemetrySample> samples = varied_samples(3000);
    SampleStore store(samples);
    // Two of every three rows are kept, and the reference applies the same rule to the original
    // indices.
    store.retain([](size_t i) { return i % 3 != 1; });
    std::vector<TelemetrySample> kept;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i % 3 != 1) {
            kept.push_back(samples[i]);
        }
    }
    ASSERT_EQ(store.size(), kept.size());
    TelemetrySample extra;
    extra.elapsed = 0.1;
    // leg_spring_stiffness is new to the store, and 333 lies outside the drawn 100 to 149. So this
    // insert adds both a slot and a table value.
    put(extra, field::leg_spring_stiffness, 9.5);
    put(extra, field::heart_rate, 333);
    store.insert(1, extra);
    kept.insert(kept.begin() + 1, extra);
    store.truncate(1500);
    kept.resize(1500);
    ASSERT_EQ(store.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(same(store.row(i), kept[i])) << i;
    }
    SampleStore copy;
    // copy_layout gives the empty store the same slots. push_copy then copies every second row, so
    // copy row i equals kept row 2i.
    copy.copy_layout(store);
    for (size_t i = 0; i < store.size(); i += 2) {
        copy.push_copy(store, i);
    }
    for (size_t i = 0; i < copy.size(); ++i) {
        ASSERT_TRUE(same(copy.row(i), kept[2 * i])) << i;
    }
}

TEST(SampleStore, FrozenStoresStillTakeValues) {
    SampleStore store(varied_samples(5000));
    const TelemetrySample before = store.row(3);
    store.freeze();
    EXPECT_TRUE(same(store.row(3), before));
    // 8.5 and 149 lie in the drawn ranges, while 123.456 is no multiple of 2^-7 and cannot be
    // drawn. All three are taken after freeze.
    store.put(3, field::vertical_oscillation, 8.5);
    store.put(4, field::heart_rate, 149);
    store.put(4, field::speed, 123.456);
    EXPECT_EQ(store.get(3, field::vertical_oscillation), 8.5);
    EXPECT_EQ(store.get(4, field::heart_rate), 149);
    EXPECT_EQ(store.get(4, field::speed), 123.456);
}

} // namespace
} // namespace vtc
