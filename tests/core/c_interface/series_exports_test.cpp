// The series exports driven with public samples: pipeline, queries and derived copies.
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vtc::test {
namespace {

constexpr uint64_t bit(int n) {
    return 1ull << n;
}

// Collects the times of all stored samples, in stored order.
std::vector<double> stored_times(const Session& s) {
    std::vector<double> out;
    for (uint64_t i = 0; i < vtc_series_sample_count_v1(s.get()); ++i) {
        out.push_back(stored_sample(s, i).time);
    }
    return out;
}

TEST(SeriesCreate, FillsWholeSecondsBetweenRecordedSamples) {
    struct Case {
        double second;
        std::vector<double> times;
    };
    // With the second sample at 5 s, whole seconds 1 to 4 are filled in. At 0.4 s no whole second
    // lies between the two samples. At 0 s the two equal times collapse to one.
    const Case cases[] = {
        {5.0, {0, 1, 2, 3, 4, 5}},
        {0.4, {0, 0.4}},
        {0.0, {0}},
    };
    for (const Case& c : cases) {
        PublicSeries p;
        with_heart_rate(p.add(0), 120);
        with_heart_rate(p.add(c.second), 130);
        VTCError error{};
        const Session s = p.create(&error);
        ASSERT_TRUE(s) << error.message;
        EXPECT_EQ(stored_times(s), c.times) << c.second;
    }
}

TEST(SeriesCreate, StepsLongerThanThirtySecondsBecomeGapMarkers) {
    PublicSeries p;
    with_altitude(with_heart_rate(p.add(0), 120), 10);
    with_altitude(with_heart_rate(p.add(40), 130), 30);
    // The calorie points reach 40 at 40 s.
    const Session s = p.create(nullptr, {{0, 0}, {40, 40}});
    ASSERT_TRUE(s);
    // The 40 s step is filled with whole-second samples, giving 41 in all.
    ASSERT_EQ(vtc_series_sample_count_v1(s.get()), 41u);
    const VTCSeriesSample grid = stored_sample(s, 20);
    EXPECT_EQ(grid.extra_flags & VTC_EXTRA_GAP, static_cast<uint32_t>(VTC_EXTRA_GAP));
    // A gap marker carries a single field bit.
    EXPECT_EQ(grid.fields, 1u);
    const VTCSeriesSample last = stored_sample(s, 40);
    // The altitude rose from 10 m to 30 m across the gap, yet none of it counts as gain.
    EXPECT_EQ(last.elevation_gain, 0.0) << "a gap drops the reference height";
    EXPECT_EQ(last.calories, 40.0);
}

TEST(SeriesCreate, TimelineAndSampleLimits) {
    VTCError error{};
    PublicSeries within;
    with_heart_rate(within.add(0), 100);
    with_heart_rate(within.add(250000), 100);
    const Session loaded = within.create(&error);
    ASSERT_TRUE(loaded) << error.message;
    // A timeline of exactly 250000 s stores 250001 samples, from 0 to 250000 inclusive.
    EXPECT_EQ(vtc_series_sample_count_v1(loaded.get()), 250001u);

    PublicSeries beyond;
    with_heart_rate(beyond.add(0), 100);
    with_heart_rate(beyond.add(250000.5), 100);
    EXPECT_FALSE(beyond.create(&error));
    // Half a second past the limit fails as a validation error, code 4.
    EXPECT_EQ(error.code, 4);
    EXPECT_STREQ(error.message, "FIT validation failed.");

    PublicSeries too_many;
    // All 250002 samples share time 0, so the refusal, code 1, must come from the input count
    // rather than from the timeline length.
    too_many.samples.resize(250002, public_sample(0));
    EXPECT_FALSE(too_many.create(&error));
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, "Invalid telemetry value request.");
}

TEST(SeriesCreate, HugeElapsedValuesEndAtTheSampleLimit) {
    // A running t += 1 never moves at this magnitude; the cadence ramp would spin for ever.
    PublicSeries p;
    // Between 2^56 and 2^57 adjacent doubles are 16 apart, and 1e17 lies in that range. The 4096 s
    // span is 256 such steps.
    with_heart_rate(p.add(1e17), 100);
    VTCSeriesSample& later = with_heart_rate(p.add(1e17 + 4096), 100);
    later.cadence = 170;
    set_bit(later, VTC_FIELD_STEP_CADENCE);
    VTCError error{};
    const Session s = p.create(&error);
    ASSERT_TRUE(s) << error.message;
    // Doubles here are 16 apart: the whole-second grid rounds onto 1e17 + 16 k, and of equal
    // times only the first is kept, so 1e17, 255 grid samples and 1e17 + 4096 remain.
    const std::vector<double> times = stored_times(s);
    // One recorded sample, 255 grid samples and the later recorded sample.
    ASSERT_EQ(times.size(), 257u);
    for (size_t i = 1; i < times.size(); ++i) {
        ASSERT_EQ(times[i] - times[i - 1], 16.0) << i;
    }
}

TEST(SeriesCreate, FirstRecordedDistanceStartsFromZeroOrIsAnOffset) {
    struct Case {
        double first_distance;
        double at_three_seconds;
        double at_end;
    };
    // A first distance of 50 m at 10 s is taken as distance covered from zero and interpolated,
    // giving 50 × 3 / 10 = 15 at 3 s. A first distance of 500 m is treated as an offset, leaving 0
    // throughout.
    for (const Case& c : {Case{50, 15, 50}, Case{500, 0, 0}}) {
        PublicSeries p;
        with_heart_rate(p.add(0), 100);
        with_distance(with_heart_rate(p.add(10), 100), c.first_distance);
        const Session s = p.create();
        ASSERT_TRUE(s);
        EXPECT_DOUBLE_EQ(stored_sample(s, 3).distance, c.at_three_seconds);
        EXPECT_DOUBLE_EQ(stored_sample(s, 10).distance, c.at_end);
    }
}

TEST(SeriesCreate, ElevationGainCountsWholeMetres) {
    PublicSeries p;
    for (int i = 0; i < 5; ++i) {
        with_altitude(p.add(i), 100 + 0.5 * i);
    }
    const Session s = p.create();
    ASSERT_TRUE(s);
    // The altitudes are 100, 100.5, 101, 101.5 and 102 m. Gain rises only when a whole metre is
    // climbed, at 101 m and at 102 m.
    const double expected[] = {0, 0, 1, 1, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(stored_sample(s, i).elevation_gain, expected[i]) << i;
    }
}

TEST(SeriesCreate, WeatherTextStorage) {
    PublicSeries p;
    VTCSeriesSample& a = p.add(0);
    a.extra_flags = VTC_EXTRA_WEATHER_TEXT;
    const char text[] = "Rain";
    VTCSeriesSample& b = p.add(1);
    b.extra_flags = VTC_EXTRA_WEATHER_TEXT;
    b.weather_text = text;
    b.weather_text_length = 4;
    VTCError error{};
    const Session s = p.create(&error);
    ASSERT_TRUE(s) << error.message;
    // A sample flagged for weather text but given none is stored with the flag and zero length.
    const VTCSeriesSample first = stored_sample(s, 0);
    EXPECT_TRUE(first.extra_flags & VTC_EXTRA_WEATHER_TEXT);
    EXPECT_EQ(first.weather_text_length, 0u);
    const VTCSeriesSample second = stored_sample(s, 1);
    EXPECT_EQ(std::string(second.weather_text, second.weather_text_length), "Rain");

    // The first sample now claims five bytes of text it was not given, and the whole series is
    // refused.
    p.samples[0].weather_text_length = 5;
    EXPECT_FALSE(p.create(&error));
    EXPECT_EQ(error.code, 1);
}

TEST(SeriesCreate, RefusesBadCaloriePointsAndTimes) {
    PublicSeries p;
    p.add(0);
    VTCError error{};
    // Three calorie points are declared with no array behind them.
    EXPECT_FALSE(vtc_series_create_v1(p.samples.data(), 1, nullptr, 3, false, &error));
    EXPECT_EQ(error.code, 1);
    // A NaN time makes an otherwise valid series fail with the value error.
    p.add(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(p.create(&error));
    EXPECT_STREQ(error.message, "Invalid telemetry value request.");
    // Two samples are declared with no array behind them.
    EXPECT_FALSE(vtc_series_create_v1(nullptr, 2, nullptr, 0, false, &error));
    EXPECT_EQ(error.code, 1);
}

// Two samples 10 s apart, with heart rate 100 to 150, position and clock. Grid filling makes 11
// stored samples.
class SessionSample : public ::testing::Test {
protected:
    void SetUp() override {
        PublicSeries p;
        with_clock(with_position(with_heart_rate(p.add(0), 100), 45, 7), 1000);
        with_clock(with_position(with_heart_rate(p.add(10), 150), 45.001, 7.001), 1010);
        session_ = p.create();
        ASSERT_TRUE(session_);
    }
    Session session_;
};

TEST_F(SessionSample, ClampsTimeAndRefusesNaN) {
    VTCSampleV6 at_zero{};
    VTCSampleV6 out{};
    ASSERT_TRUE(vtc_session_sample_v6(session_.get(), 0, &at_zero, nullptr));
    // A time before the start clamps to 0 and returns the record for time 0.
    ASSERT_TRUE(vtc_session_sample_v6(session_.get(), -3, &out, nullptr));
    EXPECT_EQ(out.time, 0.0);
    EXPECT_EQ(out.heart_rate, at_zero.heart_rate);
    // A time far past the end clamps to the duration and to the last sample's heart rate.
    ASSERT_TRUE(vtc_session_sample_v6(session_.get(), 1e9, &out, nullptr));
    EXPECT_EQ(out.time, vtc_session_duration_v1(session_.get()));
    EXPECT_EQ(out.heart_rate, 150);
    EXPECT_EQ(out.version, 6u);
    EXPECT_EQ(out.size, 200u);

    VTCSampleV6 untouched;
    // The 0xAB fill shows that a refused request leaves the caller's record byte for byte
    // untouched.
    std::memset(&untouched, 0xAB, sizeof untouched);
    VTCSampleV6 copy = untouched;
    VTCError error{};
    EXPECT_FALSE(vtc_session_sample_v6(session_.get(), std::nan(""), &untouched, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, "Invalid sample request.");
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
    EXPECT_FALSE(vtc_session_sample_v6(nullptr, 0, &untouched, &error));
    EXPECT_FALSE(vtc_session_sample_v6(session_.get(), 0, nullptr, &error));
}

TEST_F(SessionSample, OlderRecordsCarryOnlyTheirBits) {
    VTCSampleV1 v1{};
    ASSERT_TRUE(vtc_session_sample_v1(session_.get(), 4, &v1, nullptr));
    // The v1 record is 88 bytes and has no clock field, so its clock bit stays clear even though
    // the session has a clock.
    EXPECT_EQ(v1.size, 88u);
    EXPECT_EQ(v1.fields & bit(VTC_FIELD_CLOCK_TIME), 0u);
    EXPECT_TRUE(v1.fields & bit(VTC_FIELD_LATITUDE));
    VTCSampleV2 v2{};
    ASSERT_TRUE(vtc_session_sample_v2(session_.get(), 4, &v2, nullptr));
    EXPECT_EQ(v2.size, 104u);
    EXPECT_TRUE(v2.fields & bit(VTC_FIELD_CLOCK_TIME));
    // The clock at 4 s is interpolated between 1000 and 1010.
    EXPECT_DOUBLE_EQ(v2.clock_time, 1004.0);
    EXPECT_NE(vtc_session_available_fields_v1(session_.get()) & bit(VTC_FIELD_CLOCK_TIME), 0u);
}

TEST_F(SessionSample, PointCopiesCountThenCopy) {
    uint64_t count = 0;
    VTCError error{};
    // A null buffer with zero capacity fails as too small but still reports the needed count, the
    // usual first call of a count-then-copy pair.
    EXPECT_FALSE(vtc_session_copy_route_points_v1(session_.get(), nullptr, 0, &count, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, "Route buffer is too small.");
    EXPECT_EQ(count, vtc_session_route_point_count_v1(session_.get()));
    // Eleven points, one per stored sample.
    EXPECT_EQ(count, 11u);
    std::vector<VTCRoutePoint> route(count);
    EXPECT_TRUE(
        vtc_session_copy_route_points_v1(session_.get(), route.data(), count, &count, &error));
    EXPECT_EQ(error.code, 0);
    EXPECT_DOUBLE_EQ(route.back().latitude, 45.001);

    const uint64_t rows = vtc_session_altitude_point_count_v1(session_.get());
    std::vector<VTCAltitudePointV1> v1(rows);
    EXPECT_TRUE(
        vtc_session_copy_altitude_points_v1(session_.get(), v1.data(), rows, &count, &error));
    std::vector<VTCAltitudePointV2> v2(rows - 1);
    EXPECT_FALSE(
        vtc_session_copy_altitude_points_v2(session_.get(), v2.data(), rows - 1, &count, &error));
    EXPECT_STREQ(error.message, "Altitude buffer is too small.");
    // A null count pointer is refused with its own message, even when the buffer has room.
    EXPECT_FALSE(
        vtc_session_copy_altitude_points_v2(session_.get(), v2.data(), 1, nullptr, &error));
    EXPECT_STREQ(error.message, "Invalid point request.");

    PublicSeries bare;
    with_heart_rate(bare.add(0), 100);
    const Session without = bare.create();
    // A series without positions succeeds with a null buffer, because there is nothing to copy.
    EXPECT_TRUE(vtc_session_copy_route_points_v1(without.get(), nullptr, 0, &count, &error));
    EXPECT_EQ(count, 0u);
}

TEST_F(SessionSample, QueriesAndOffsets) {
    int32_t offset = 77;
    EXPECT_FALSE(vtc_session_file_utc_offset_v1(session_.get(), &offset));
    // A failed lookup sets the offset to 0 and does not keep the caller's 77.
    EXPECT_EQ(offset, 0);
    // Returns a new session with the offset. The original stays without one.
    const Session shifted(vtc_series_with_utc_offset_v1(session_.get(), 3600, true, nullptr));
    EXPECT_TRUE(vtc_session_file_utc_offset_v1(shifted.get(), &offset));
    EXPECT_EQ(offset, 3600);
    EXPECT_FALSE(vtc_series_equal_v1(session_.get(), shifted.get()));

    double start = 0;
    EXPECT_TRUE(vtc_series_activity_start_v1(session_.get(), &start));
    EXPECT_EQ(start, 1000.0);
    double date = 0;
    // 20 s lies past the 10 s duration, and the date follows the clock, 1000 + 20.
    EXPECT_TRUE(vtc_series_date_v1(session_.get(), 20, &date));
    EXPECT_EQ(date, 1020.0);
    VTCBounds bounds{};
    EXPECT_TRUE(vtc_series_bounds_v1(session_.get(), &bounds));
    EXPECT_EQ(bounds.min_latitude, 45.0);
    EXPECT_EQ(bounds.max_longitude, 7.001);
    EXPECT_EQ(vtc_series_duration_v1(session_.get()), 10.0);

    VTCSeriesSample before{};
    // A time before the start clamps to 0 here as well.
    EXPECT_TRUE(vtc_series_sample_v1(session_.get(), -5, &before));
    EXPECT_EQ(before.time, 0.0);
    // Two null handles compare equal, but a null handle and a real one do not.
    EXPECT_TRUE(vtc_series_equal_v1(nullptr, nullptr));
    EXPECT_FALSE(vtc_series_equal_v1(session_.get(), nullptr));
}

TEST_F(SessionSample, TrimKeepsOrRebuilds) {
    // A start of 0.0004 s still gives a series equal to the original, while 0.001 s gives a
    // different one.
    for (double start : {0.0, 0.0004}) {
        const Session same(vtc_series_trim_v1(session_.get(), start, 0, false, nullptr));
        ASSERT_TRUE(same);
        EXPECT_TRUE(vtc_series_equal_v1(same.get(), session_.get())) << start;
        EXPECT_EQ(vtc_session_duration_v1(same.get()), vtc_session_duration_v1(session_.get()));
    }
    const Session cut(vtc_series_trim_v1(session_.get(), 0.001, 0, false, nullptr));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(vtc_series_equal_v1(cut.get(), session_.get()));

    // The window from 2 to 6 s is rebased so that it starts at 0, with a duration of 4 s.
    const Session window(vtc_series_trim_v1(session_.get(), 2, 6, true, nullptr));
    ASSERT_TRUE(window);
    EXPECT_EQ(stored_sample(window, 0).time, 0.0);
    EXPECT_EQ(vtc_session_duration_v1(window.get()), 4.0);
    VTCError error{};
    EXPECT_FALSE(vtc_series_trim_v1(nullptr, 0, 0, false, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_STREQ(error.message, "Invalid telemetry value request.");
}

TEST(SeriesSample, GroundContactRampOfFramesAndStoredSamples) {
    // The first sample starts the ramp with 250 ms: over the first second the ground contact
    // time is 250 ms x the time, in the frames (the v6 record) and in the stored-form samples,
    // whatever the samples' own line says. Past the last sample the record is clamped to it and
    // the stored-form sample is that sample, with its own time.
    struct Case {
        double t;
        double value;
    };
    struct Series {
        const char* what;
        std::vector<std::pair<double, double>> later; // time, stored value
        std::vector<Case> cases;
    };
    const Series all[] = {
        // The line alone gives 200 x the time in the first second.
        {"1 Hz",
         {{1, 200}, {2, 200}, {3, 200}},
         {{0.2, 50}, {0.4, 100}, {0.6, 150}, {0.8, 200}, {1.0, 250}, {1.5, 200}}},
        {"ending inside the ramp", {{0.6, 250}}, {{0.3, 75}, {0.6, 150}, {0.9, 150}, {1.5, 150}}},
    };
    for (const Series& series : all) {
        SCOPED_TRACE(series.what);
        PublicSeries p;
        VTCSeriesSample& first = p.add(0);
        first.ground_contact_time = 0;
        set_bit(first, VTC_FIELD_GROUND_CONTACT_TIME);
        first.ground_contact_time_start = 250;
        // The start value is carried in its own field, marked by an extra flag.
        first.extra_flags |= VTC_EXTRA_GROUND_CONTACT_TIME_START;
        for (const auto& [time, value] : series.later) {
            VTCSeriesSample& next = p.add(time);
            next.ground_contact_time = value;
            set_bit(next, VTC_FIELD_GROUND_CONTACT_TIME);
        }
        const Session s = p.create();
        ASSERT_TRUE(s);
        // In time order, as a clip plays, so the record may come from a step's plan.
        for (const Case& c : series.cases) {
            VTCSampleV6 frame{};
            ASSERT_TRUE(vtc_session_sample_v6(s.get(), c.t, &frame, nullptr)) << c.t;
            ASSERT_TRUE(frame.fields & bit(VTC_FIELD_GROUND_CONTACT_TIME)) << c.t;
            EXPECT_DOUBLE_EQ(frame.ground_contact_time, c.value) << c.t;
            VTCSeriesSample stored{};
            // The stored-form lookup must agree with the frame record at every time.
            ASSERT_TRUE(vtc_series_sample_v1(s.get(), c.t, &stored)) << c.t;
            ASSERT_TRUE(stored.fields & bit(VTC_FIELD_GROUND_CONTACT_TIME)) << c.t;
            EXPECT_DOUBLE_EQ(stored.ground_contact_time, c.value) << c.t;
        }
    }
}

TEST(SeriesSmoothAltitude, IdempotentAndLeavesDecimetresAlone) {
    PublicSeries whole;
    PublicSeries fine;
    const double metres[] = {100, 101, 101, 102, 103, 103, 104, 104};
    for (int i = 0; i < 8; ++i) {
        with_altitude(whole.add(i), metres[i]);
        // Adds 0.1, 0.2 or 0.3 m in turn, so every altitude has a decimetre part.
        with_altitude(fine.add(i), metres[i] + 0.1 * (i % 3 + 1));
    }
    const Session w = whole.create();
    const Session once(vtc_series_smooth_altitude_v1(w.get(), nullptr));
    const Session twice(vtc_series_smooth_altitude_v1(once.get(), nullptr));
    ASSERT_TRUE(twice);
    // Smoothing changes the whole-metre series, and a second pass changes nothing more.
    EXPECT_FALSE(vtc_series_equal_v1(w.get(), once.get()));
    EXPECT_TRUE(vtc_series_equal_v1(once.get(), twice.get()));
    // The smoothed sample keeps a flag marking that its unsmoothed altitude is stored.
    EXPECT_TRUE(stored_sample(once, 3).extra_flags & VTC_EXTRA_UNSMOOTHED_ALTITUDE);

    const Session f = fine.create();
    const Session smoothed(vtc_series_smooth_altitude_v1(f.get(), nullptr));
    // The decimetre series comes back equal to its input.
    EXPECT_TRUE(vtc_series_equal_v1(f.get(), smoothed.get()));
}

TEST(FitUtilities, CrcNumbersAndScale) {
    const char* check = "123456789";
    // The expected value is the CRC of the nine digit characters.
    EXPECT_EQ(vtc_fit_crc_v1(reinterpret_cast<const uint8_t*>(check), 9), 0xBB3D);
    // A null buffer gives 0 whatever length is passed.
    EXPECT_EQ(vtc_fit_crc_v1(nullptr, 4), 0);
    EXPECT_EQ(vtc_fit_crc_v1(nullptr, 0), 0);
    // 100 / 0.000001 - 5 is 1e8 - 5.
    EXPECT_EQ(vtc_fit_scaled_value_v1(100, 0, 5), 100 / 0.000001 - 5);
    const uint8_t bytes[] = {0x01, 0x02};
    double out = -1;
    EXPECT_TRUE(vtc_fit_number_v1(bytes, 2, 0x84, false, &out));
    // Type 0x84 reads the two bytes as an unsigned 16-bit number. With the flag false they are
    // read low byte first, giving 0x0201 = 513.
    EXPECT_EQ(out, 513.0);
    EXPECT_TRUE(vtc_fit_number_v1(bytes, 2, 0x84, true, &out));
    // With the flag true they are read high byte first, giving 0x0102 = 258.
    EXPECT_EQ(out, 258.0);
    out = -1;
    EXPECT_FALSE(vtc_fit_number_v1(bytes, 2, 0x86, false, &out));
    EXPECT_FALSE(vtc_fit_number_v1(nullptr, 2, 0x84, false, &out));
    // Neither refused call wrote to out.
    EXPECT_EQ(out, -1.0);
}

TEST(CorrectionQueries, MotionCountMatchesWithOrWithoutBuffer) {
    PublicSeries p;
    for (int i = 0; i < 30; ++i) {
        with_speed(p.add(i), i < 20 ? 3.0 : 0.0);
    }
    // A null buffer with zero capacity returns how many corrections there are. The buffered call
    // must give the same count.
    const uint64_t n =
        vtc_series_motion_corrections_v1(p.samples.data(), p.samples.size(), nullptr, 0);
    std::vector<VTCMotionCorrection> out(8);
    EXPECT_EQ(vtc_series_motion_corrections_v1(p.samples.data(), p.samples.size(), out.data(),
                                               out.size()),
              n);
    VTCStartupCorrection startup{1, 2, 3};
    EXPECT_FALSE(vtc_series_startup_correction_v1(p.samples.data(), p.samples.size(), &startup));
    // The series starts at full speed, so there is no startup correction, and out keeps the
    // caller's values.
    EXPECT_EQ(startup.window, 1.0);
    EXPECT_FALSE(vtc_series_startup_correction_v1(p.samples.data(), p.samples.size(), nullptr));
}

} // namespace
} // namespace vtc::test

namespace vtc::test {
namespace {

// Samples one second apart with the given speeds and distances.
PublicSeries moving(const std::vector<double>& speeds, const std::vector<double>& distances) {
    // Each sample sits at time i with the i-th speed and distance. Both vectors must be the same
    // length.
    PublicSeries p;
    for (size_t i = 0; i < speeds.size(); ++i) {
        with_distance(with_speed(p.add(static_cast<double>(i)), speeds[i]), distances[i]);
    }
    return p;
}

TEST(CorrectionQueries, StartupRampFromTheDistanceShortfall) {
    struct Case {
        std::vector<double> distances;
        double ramp;
    };
    // Both cases share speeds that climb over 4 s to 3 m/s. Only the distances differ, and the
    // ramp is reported as 2 s at the least and 4 s, the window, at the most.
    const Case cases[] = {
        {{0, 3, 6, 9, 12, 15, 18, 21, 24, 27}, 2.0},                  // formula below 2
        {{0, 1.9, 3.8, 5.7, 7.6, 10.6, 13.6, 16.6, 19.6, 22.6}, 4.0}, // above the window
    };
    const std::vector<double> speeds{0.5, 1.0, 1.5, 2.0, 3, 3, 3, 3, 3, 3};
    for (const Case& c : cases) {
        const PublicSeries p = moving(speeds, c.distances);
        VTCStartupCorrection out{};
        ASSERT_TRUE(vtc_series_startup_correction_v1(p.samples.data(), p.samples.size(), &out));
        EXPECT_EQ(out.window, 4.0);
        EXPECT_EQ(out.speed, 3.0);
        EXPECT_DOUBLE_EQ(out.ramp_duration, c.ramp);
    }
    // Speed is zero until 16 s, so no startup correction is found.
    std::vector<double> late(20, 0.0);
    late[16] = late[17] = late[18] = late[19] = 3.0;
    std::vector<double> d(20, 0.0);
    const PublicSeries slow = moving(late, d);
    VTCStartupCorrection out{};
    EXPECT_FALSE(vtc_series_startup_correction_v1(slow.samples.data(), slow.samples.size(), &out));
}

TEST(CorrectionQueries, RestartRampAfterAStop) {
    std::vector<double> speeds;
    std::vector<double> distances;
    // The run is steady at 3 m/s, stops from 20 to 29 s, and from 30 s climbs 0.5, 1.0, 1.5, 2.0
    // to 3 m/s with distance resuming at 60 m.
    for (int t = 0; t <= 60; ++t) {
        double v = 3.0;
        double d = 3.0 * t;
        if (t >= 20 && t <= 29) {
            v = 0.0;
            d = 57.0;
        } else if (t >= 30) {
            v = t == 30 ? 0.5 : t == 31 ? 1.0 : t == 32 ? 1.5 : t == 33 ? 2.0 : 3.0;
            d = 60.0 + 3.0 * (t - 30);
        }
        speeds.push_back(v);
        distances.push_back(d);
    }
    PublicSeries p = moving(speeds, distances);
    // Cadence is recorded at the restart sample only.
    p.samples[30].cadence = 160;
    set_bit(p.samples[30], VTC_FIELD_STEP_CADENCE);
    std::vector<VTCMotionCorrection> out(4);
    ASSERT_EQ(vtc_series_motion_corrections_v1(p.samples.data(), p.samples.size(), out.data(),
                                               out.size()),
              1u);
    // The correction spans from 29 s, the last stopped second, to 34 s, the first second back at 3
    // m/s.
    EXPECT_EQ(out[0].start_elapsed, 29.0);
    EXPECT_EQ(out[0].end_elapsed, 34.0);
    EXPECT_EQ(out[0].start_speed, 0.35);
    EXPECT_EQ(out[0].end_speed, 3.0);
    EXPECT_EQ(out[0].ramp_duration, 2.0);
}

TEST(CorrectionQueries, RunningDecelerationMovesTheSpeedCurveEarlier) {
    PublicSeries p;
    double d = 0.0;
    for (int t = 0; t <= 40; ++t) {
        // Speed stays at 4 m/s until 20 s, while the distance steps already shrink from 18 s.
        const double v = t <= 20   ? 4.0
                         : t == 21 ? 3.9
                         : t == 22 ? 3.6
                         : t == 23 ? 3.0
                         : t == 24 ? 2.5
                                   : 2.0;
        if (t > 0) {
            d += t <= 17 ? 4.0 : t == 18 ? 3.5 : t == 19 ? 3.0 : t == 20 ? 2.5 : 2.0;
        }
        with_clock(with_distance(with_speed(p.add(t), v), d), 1000.0 + t);
    }
    VTCError error{};
    const Session s(
        vtc_series_correct_running_decelerations_v1(p.samples.data(), p.samples.size(), &error));
    ASSERT_TRUE(s) << error.message;
    // After correction, 3.6, 2.5 and 2.0 m/s appear at 21 to 23 s, earlier than in the raw speeds.
    // Speed at 20 s is unchanged.
    EXPECT_EQ(stored_sample(s, 20).speed, 4.0);
    EXPECT_EQ(stored_sample(s, 21).speed, 3.6);
    EXPECT_EQ(stored_sample(s, 22).speed, 2.5);
    EXPECT_EQ(stored_sample(s, 23).speed, 2.0);
    EXPECT_EQ(stored_sample(s, 30).speed, 2.0);
    // The duration stays 40 s, so the samples' times are not moved.
    EXPECT_EQ(vtc_session_duration_v1(s.get()), 40.0);

    // Lookups by time need sample order, so samples given out of order come back sorted.
    PublicSeries shuffled;
    // Given out of order, the samples come back sorted, with the first at time 0 and a duration of
    // 2 s.
    with_speed(shuffled.add(2), 3);
    with_speed(shuffled.add(0), 1);
    const Session sorted(vtc_series_correct_running_decelerations_v1(
        shuffled.samples.data(), shuffled.samples.size(), nullptr));
    ASSERT_TRUE(sorted);
    EXPECT_EQ(stored_sample(sorted, 0).time, 0.0);
    EXPECT_EQ(vtc_session_duration_v1(sorted.get()), 2.0);
}

} // namespace
} // namespace vtc::test
