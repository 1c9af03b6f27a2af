// Series construction from small FIT activities: lap distances, calories spread over laps, and
// the timeline of records that come before the first timer start.
#include "core/fit_series/record_rows.h"
#include "core/fit_series/timer_timeline.h"
#include "tests/core/core_test_util.h"
#include "tests/core/fit_activity_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtc::test {
namespace {

constexpr uint32_t kStart = 1000000000; // FIT time
constexpr double kUnix = kStart + 631065600.0;

Session from_bytes(const std::vector<uint8_t>& bytes) {
    VTCError error{};
    Session s(vtc_session_create_from_bytes_v1(bytes.data(), bytes.size(), &error));
    EXPECT_TRUE(s) << error.message;
    return s;
}

// One record a second from kStart over [from, to) with a heart rate; distance = offset + rate t,
// and a speed equal to the rate unless told otherwise.
void add_records(ActivityPlan& a, int from, int to, double rate, double offset = 0,
                 bool with_speed = true) {
    for (int i = from; i < to; ++i) {
        RecordPlan r;
        r.time = kStart + i;
        r.distance = offset + rate * i;
        if (with_speed) {
            r.speed = rate;
        }
        r.heart_rate = 140;
        a.records.push_back(r);
    }
}

TEST(SeriesFromFit, LapEndsAnchorTheDistance) {
    // Two laps of 160 m and 150 m over records that say 150 m and 300 m. A lap end within
    // 0.25 s of a stored sample moves that sample; one between samples adds a sample.
    struct Case {
        double first_lap_seconds;
        uint64_t count;
        uint64_t anchored;
    };
    for (const Case& c : {Case{50, 101, 50}, Case{50.5, 102, 51}}) {
        ActivityPlan a;
        add_records(a, 0, 101, 3);
        a.events = {{kStart, 0, 0}};
        a.laps = {{kStart + 50, kStart, c.first_lap_seconds, c.first_lap_seconds, 160, {}},
                  {kStart + 100, kStart + 50, 50, 50, 150, {}}};
        a.sessions = {{kStart + 100, kStart, 1, 100, 100, 310, {}}};
        const Session s = from_bytes(a.bytes());
        ASSERT_EQ(vtc_series_sample_count_v1(s.get()), c.count) << c.first_lap_seconds;
        const VTCSeriesSample lap = stored_sample(s, c.anchored);
        EXPECT_EQ(lap.time, c.first_lap_seconds);
        EXPECT_EQ(lap.distance, 160.0);
        EXPECT_TRUE(lap.extra_flags & VTC_EXTRA_SYNTHETIC);
        EXPECT_EQ(stored_sample(s, 25).distance, 75.0) << "before the lap end";
        const VTCSeriesSample end = stored_sample(s, c.count - 1);
        EXPECT_EQ(end.time, 100.0);
        EXPECT_EQ(end.distance, 310.0);
        EXPECT_TRUE(end.extra_flags & VTC_EXTRA_SYNTHETIC);
    }
}

TEST(SeriesFromFit, SessionCaloriesSpreadOverItsLaps) {
    // A 300 s session of 300 kcal. Laps that lack calories share what the laps with calories
    // leave of the session total, in proportion to their time; session totals alone would give
    // 1 kcal/s here.
    struct Case {
        const char* name;
        std::vector<LapPlan> laps;
        double at[4]; // calories at 50, 100, 200 and 300 s
    };
    const Case cases[] = {
        {"100 kcal in the first lap, the second gets 200",
         {{kStart + 100, kStart, 100, 100, {}, 100},
          {kStart + 300, kStart + 100, 200, 200, {}, {}}},
         {50, 100, 200, 300}},
        {"laps over the first 200 s share all 300 kcal",
         {{kStart + 100, kStart, 100, 100, {}, {}}, {kStart + 200, kStart + 100, 100, 100, {}, {}}},
         {75, 150, 300, 300}},
    };
    for (const Case& c : cases) {
        ActivityPlan a;
        add_records(a, 0, 301, 3);
        a.events = {{kStart, 0, 0}};
        a.laps = c.laps;
        a.sessions = {{kStart + 300, kStart, 1, 300, 300, {}, 300}};
        const Session s = from_bytes(a.bytes());
        const double times[] = {50, 100, 200, 300};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(sample_v2(s, times[i]).calories, c.at[i]) << c.name << " " << times[i];
        }
    }
}

// Calories never fall over time, in the series and in its trimmed copies, when the laps' ends
// lie out of their timestamps' order. Three laps of 20, 21 and 10 kcal (a 51 kcal session of
// 300 s); the first by its timestamp starts billions of seconds after the activity, so its end
// lies after the others'. The laps' running sums in time order: 41 kcal at 200 s, 51 at 300 s.
TEST(SeriesFromFit, CaloriesNeverFallWhenLapEndsLieOutOfOrder) {
    ActivityPlan a;
    add_records(a, 0, 301, 3);
    a.events = {{kStart, 0, 0}};
    a.laps = {{kStart + 100, 4000000000u, 100, 100, {}, 20},
              {kStart + 200, kStart + 100, 100, 100, {}, 21},
              {kStart + 300, kStart + 200, 100, 100, {}, 10}};
    a.sessions = {{kStart + 300, kStart, 1, 300, 300, {}, 51}};
    const Session s = from_bytes(a.bytes());
    const auto expect_rising = [](const Session& series, const char* what) {
        double before = 0;
        for (uint64_t i = 0; i < vtc_series_sample_count_v1(series.get()); ++i) {
            const VTCSeriesSample x = stored_sample(series, i);
            EXPECT_GE(x.calories, before) << what << " at " << x.time;
            before = x.calories;
        }
    };
    expect_rising(s, "series");
    const double at[][2] = {{100, 20.5}, {200, 41}, {250, 46}, {300, 51}};
    for (const auto& [t, calories] : at) {
        EXPECT_DOUBLE_EQ(sample_v2(s, t).calories, calories) << t;
    }
    // A copy from 100 s counts from the 20.5 kcal there.
    const double trims[][3] = {{100, 300, 30.5}, {50, 250, 35.75}, {150, 300, 20.25}};
    for (const auto& [from, to, last] : trims) {
        VTCError error{};
        const Session copy(vtc_series_trim_v1(s.get(), from, to, true, &error));
        ASSERT_TRUE(copy) << error.message;
        expect_rising(copy, "copy");
        EXPECT_DOUBLE_EQ(sample_v2(copy, to - from).calories, last) << from << " to " << to;
    }
}

// A speed below zero, from a speed field declared signed, is no measurement: the records give
// no speed at all, while 0 m/s is one.
TEST(SeriesFromFit, ANegativeSpeedIsLeftOut) {
    for (const uint8_t field : {uint8_t{6}, uint8_t{73}}) {
        for (const int raw : {-116, 0}) {
            FitWriter w;
            w.define(0, 20,
                     {{253, fit_type::uint32}, {field, fit_type::sint32}, {3, fit_type::uint8}});
            for (uint32_t t = 0; t <= 60; ++t) {
                w.message(0, values({kStart + t, raw, 140}));
            }
            const Session s = from_bytes(w.finish());
            const bool has_speed =
                (vtc_session_available_fields_v1(s.get()) & (1ull << VTC_FIELD_SPEED)) != 0;
            EXPECT_EQ(has_speed, raw == 0) << "field " << int{field} << ", raw " << raw;
            const VTCSampleV2 x = sample_v2(s, 30);
            EXPECT_EQ((x.fields & (1ull << VTC_FIELD_SPEED)) != 0, raw == 0)
                << "field " << int{field} << ", raw " << raw;
        }
    }
}

// Files seen on real devices. The laps' and sessions' distances count from the device's own
// zero, the records' distances count from the first record: a lap anchor lowered by the first
// record's distance lands where the records say.
TEST(SeriesFromFit, LapAnchorsCountFromTheFirstRecordedDistance) {
    ActivityPlan a;
    add_records(a, 0, 101, 3, 6.95);
    a.events = {{kStart, 0, 0}};
    a.laps = {{kStart + 50, kStart, 50, 50, 156.95, {}},
              {kStart + 100, kStart + 50, 50, 50, 150, {}}};
    a.sessions = {{kStart + 100, kStart, 1, 100, 100, 306.95, {}}};
    const Session s = from_bytes(a.bytes());
    const double at[][2] = {{0, 0}, {49, 147}, {50, 150}, {51, 153}, {52, 156}, {100, 300}};
    for (const auto& [t, distance] : at) {
        EXPECT_NEAR(sample_v2(s, t).distance, distance, 1e-6) << t;
    }
}

// Records before the first timer start stay on the timeline when the timer evidently ran: in a
// multisport file whose only start opens the last leg, and when the first timer event is a stop.
TEST(SeriesFromFit, RecordsBeforeTheFirstTimerStartKeepTheirTime) {
    struct Case {
        const char* name;
        ActivityPlan plan;
        double duration;
        double wall_duration;
        double at;   // a timeline time
        double wall; // and its wall-clock time from the first record
    };
    std::vector<Case> cases;
    {
        ActivityPlan a;
        add_records(a, 0, 300, 3);
        a.events = {{kStart + 200, 0, 0}};
        a.sessions = {{kStart + 99, kStart, 1, 100, 100, {}, {}},
                      {kStart + 199, kStart + 100, 2, 100, 100, {}, {}},
                      {kStart + 299, kStart + 200, 1, 100, 100, {}, {}}};
        cases.push_back({"multisport", a, 299, 299, 150, 150});
    }
    {
        ActivityPlan a;
        add_records(a, 0, 300, 3, 0, false);
        a.events = {{kStart + 137, 0, 1}, {kStart + 140, 0, 0}};
        a.sessions = {{kStart + 299, kStart, 1, 299, 296, {}, {}}};
        cases.push_back({"stop first", a, 296, 299, 200, 203});
    }
    for (const Case& c : cases) {
        const Session s = from_bytes(c.plan.bytes());
        EXPECT_EQ(vtc_session_duration_v1(s.get()), c.duration) << c.name;
        EXPECT_EQ(vtc_session_wall_duration_v1(s.get()), c.wall_duration) << c.name;
        const VTCSampleV2 x = sample_v2(s, c.at);
        EXPECT_EQ(x.clock_time, kUnix + c.wall) << c.name;
        EXPECT_DOUBLE_EQ(x.distance, 3 * c.wall) << c.name;
        EXPECT_DOUBLE_EQ(sample_v2(s, 1).speed, 3.0) << c.name;
    }
}

// A triathlon of three 100 s legs (1, 5 and 3 m/s), its sessions adding up to 891 m. Devices
// that start the distance again at every leg give the same distance as one that counts on: it
// rises through every leg and ends at the sessions' sum. A device may write the last leg's
// count in the first second of the next, as it stood or counted on by 2 m: the legs after carry
// on from there. A fall later in a leg is no new start.
TEST(SeriesFromFit, ALegThatStartsTheDistanceAgainCarriesOn) {
    const double rate[] = {1, 5, 3};
    const double leg_start[] = {0, 99, 594}; // where each leg starts, counting on
    struct Case {
        const char* name;
        std::optional<int> restart; // the second of each later leg from which it counts again
        double rise;                // how far the seconds before that count the last leg on
        int zero_at = -1;           // a second whose record says 0 m
    };
    const Case cases[] = {
        {"counts on", std::nullopt, 0},
        {"starts again", 0, 0},
        {"starts again a second late", 1, 0},
        {"starts again after counting on for a second", 1, 2},
        {"counts on with a record of 0 m inside a leg", std::nullopt, 0, 160},
    };
    for (const Case& c : cases) {
        ActivityPlan a;
        for (int t = 0; t < 300; ++t) {
            const int leg = t / 100;
            const int second = t % 100;
            RecordPlan r;
            r.time = kStart + t;
            r.speed = rate[leg];
            const double counted_on = leg_start[leg] + rate[leg] * second;
            if (!c.restart || leg == 0) {
                r.distance = counted_on;
            } else if (second >= *c.restart) {
                r.distance = counted_on - leg_start[leg];
            } else {
                r.distance = *a.records.back().distance + c.rise;
            }
            if (t == c.zero_at) {
                r.distance = 0;
            }
            r.heart_rate = 140;
            a.records.push_back(r);
        }
        a.events = {{kStart, 0, 0}};
        a.sessions = {{kStart + 99, kStart, 5, 99, 99, 99, {}},
                      {kStart + 199, kStart + 100, 2, 99, 99, 495, {}},
                      {kStart + 299, kStart + 200, 1, 99, 99, 297, {}}};
        const Session s = from_bytes(a.bytes());
        // Counting on, plus each later leg's rise before it starts again.
        const double at[][3] = {{50, 50, 0},   {99, 99, 0},   {101, 104, 1}, {150, 349, 1},
                                {199, 594, 1}, {201, 597, 2}, {250, 744, 2}, {299, 891, 2}};
        for (const auto& [t, distance, rises] : at) {
            EXPECT_NEAR(sample_v2(s, t).distance, distance + rises * c.rise, 1e-6)
                << c.name << " at " << t;
        }
        double before = 0;
        for (uint64_t i = 0; i < vtc_series_sample_count_v1(s.get()); ++i) {
            const VTCSeriesSample x = stored_sample(s, i);
            EXPECT_GE(x.distance, before) << c.name << " at " << x.time;
            before = x.distance;
        }
    }
}

// Where a later leg only seems to start again, the distance is not carried on. Legs of 100 s
// each at 1, 5 and 3 m/s (one leg of 1 m/s alone where there is one session), counting on: 0 m
// at 0 s, 100 m at 100 s, 600 m at 200 s, 897 m at 299 s. A leg carries on from the greatest
// distance before it, not from the last one, and only where its records go on below that count:
// - one record of 0 m, 5 s or 45 s into leg 2, is a glitch the pipeline steps over, as in a
//   single-session file: 130 m at 106 s, 897 m at the end, never 250 m or 1,017 m;
// - a leg that stands 0.5 m or 1 m below the greatest distance for 5 s falls by no more than
//   1 m; 1.01 m below, it starts again;
// - a leg may start again 30 s after its first distance, not 31 s;
// - two legs where the second starts again from 0 m carry on (two sessions are enough);
// - a first leg that reached 90 m and ended at 88 m: the next leg carries on from 90 m.
TEST(SeriesFromFit, ALegCarriesOnOnlyWhereItReallyStartsAgain) {
    const auto counting_on = [](int t) {
        return t < 100 ? t : (t < 200 ? 100.0 + 5 * (t - 100) : 600.0 + 3 * (t - 200));
    };
    struct Case {
        const char* name;
        int sessions;
        double (*distance)(int t, double counted_on);
        std::vector<std::pair<double, double>> at; // timeline second, distance
    };
    const Case cases[] = {
        {"one record of 0 m 5 s into leg 2",
         3,
         [](int t, double d) { return t == 105 ? 0.0 : d; },
         {{104, 120}, {106, 130}, {150, 350}, {250, 750}, {299, 897}}},
        {"one record of 0 m 45 s into leg 2",
         3,
         [](int t, double d) { return t == 145 ? 0.0 : d; },
         {{144, 320}, {146, 330}, {299, 897}}},
        {"one record of 0 m in a single session",
         1,
         [](int t, double d) { return t == 105 ? 0.0 : d; },
         {{106, 130}, {299, 897}}},
        {"leg 2 stands 0.5 m below the greatest distance",
         3,
         [](int t, double d) {
             return t < 100 ? d : (t < 105 ? 98.5 : (t < 200 ? 98.5 + 5 * (t - 104) : d));
         },
         {{102, 99}, {105, 103.5}, {199, 573.5}, {200, 600}, {299, 897}}},
        {"leg 2 stands 1 m below the greatest distance",
         2,
         [](int t, double d) { return t < 100 ? d : (t < 105 ? 98.0 : 98.0 + 5 * (t - 104)); },
         {{102, 99}, {299, 1073}}},
        {"leg 2 stands 1.01 m below the greatest distance",
         2,
         [](int t, double d) { return t < 100 ? d : (t < 105 ? 97.99 : 97.99 + 5 * (t - 104)); },
         {{102, 196.99}, {299, 1171.99}}},
        {"leg 2 starts again 30 s after its first distance",
         2,
         [](int t, double d) { return t < 130 ? d : 5.0 * (t - 130); },
         {{129, 245}, {130, 245}, {199, 590}}},
        {"leg 2 starts again 31 s after its first distance",
         2,
         [](int t, double d) { return t < 131 ? d : 5.0 * (t - 131); },
         {{130, 250}, {150, 250}, {199, 340}}},
        {"two legs, the second starts again",
         2,
         [](int t, double d) { return t < 100 ? d : 5.0 * (t - 100); },
         {{99, 99}, {100, 99}, {150, 349}, {299, 1094}}},
        {"leg 1 ends below its greatest distance",
         2,
         [](int t, double d) { return t <= 90 ? d : (t < 100 ? 88.0 : 5.0 * (t - 100)); },
         {{95, 90}, {150, 340}, {299, 1085}}},
    };
    for (const Case& c : cases) {
        ActivityPlan a;
        for (int t = 0; t < 300; ++t) {
            RecordPlan r;
            r.time = kStart + t;
            r.distance = c.distance(t, counting_on(t));
            r.heart_rate = 140;
            a.records.push_back(r);
        }
        a.events = {{kStart, 0, 0}};
        if (c.sessions == 1) {
            a.sessions = {{kStart + 299, kStart, 1, 299, 299, {}, {}}};
        } else {
            for (int leg = 0; leg < c.sessions; ++leg) {
                const auto start = kStart + static_cast<uint32_t>(100 * leg);
                const bool last = leg == c.sessions - 1;
                const double seconds = last ? 299 - 100 * leg : 100;
                a.sessions.push_back({start + static_cast<uint32_t>(seconds),
                                      start,
                                      leg == 1 ? 2 : 1,
                                      seconds,
                                      seconds,
                                      {},
                                      {}});
            }
        }
        const Session s = from_bytes(a.bytes());
        for (const auto& [t, distance] : c.at) {
            EXPECT_NEAR(sample_v2(s, t).distance, distance, 1e-6) << c.name << " at " << t;
        }
        double before = 0;
        for (uint64_t i = 0; i < vtc_series_sample_count_v1(s.get()); ++i) {
            const VTCSeriesSample x = stored_sample(s, i);
            EXPECT_GE(x.distance, before) << c.name << " at " << x.time;
            before = x.distance;
        }
    }
}

// A step whose clock ran on while the timeline stood still gives no speed from its distance:
// - a single-session file whose timer started late by its own totals keeps its first 138
//   records on timeline second 0; the device then stalls at 1 s and moves on at 8 m/s;
// - a timer pause without records, during which the device still counted 180 m.
TEST(SeriesFromFit, NoSpeedFromAStepAcrossStoppedTime) {
    struct Case {
        const char* name;
        ActivityPlan plan;
        std::vector<double> times;
        std::vector<double> speeds;
    };
    std::vector<Case> cases;
    {
        ActivityPlan a;
        add_records(a, 0, 139, 8, 0, false);
        add_records(a, 139, 238, 8, -8, false);
        a.events = {{kStart + 137, 0, 0}};
        a.sessions = {{kStart + 237, kStart + 137, 2, 100, 100, 1900, {}}};
        cases.push_back({"collapsed start", a, {0, 1, 2, 3}, {0, 0, 8, 8}});
    }
    {
        ActivityPlan a;
        add_records(a, 0, 101, 3, 0, false);
        add_records(a, 161, 201, 3, 0, false);
        a.events = {{kStart, 0, 0}, {kStart + 100, 0, 1}, {kStart + 160, 0, 0}};
        a.sessions = {{kStart + 200, kStart, 2, 200, 140, {}, {}}};
        cases.push_back({"pause", a, {99, 100, 101, 102}, {3, 3, 3, 3}});
    }
    for (const Case& c : cases) {
        const Session s = from_bytes(c.plan.bytes());
        for (size_t i = 0; i < c.times.size(); ++i) {
            EXPECT_DOUBLE_EQ(sample_v2(s, c.times[i]).speed, c.speeds[i])
                << c.name << " at " << c.times[i];
        }
    }
}

// A single-session file whose timer started 600 s after the first record, with session totals
// that span all 900 s of records: the timer start moves to the first record, and so do the laps
// that began with the session and whose elapsed time lies within 2 s of the record span.
TEST(SeriesFromFit, LapsWithinTwoSecondsOfTheRecordSpanMoveToTheSynthesisedStart) {
    constexpr uint32_t kLate = kStart + 600;
    fit::Activity activity;
    activity.events = {{kLate, 0, 0}};
    fit::SessionMessage session;
    session.start_time = kLate;
    session.total_elapsed_time = 900;
    session.total_timer_time = 900;
    activity.sessions = {session};
    struct Lap {
        std::optional<uint32_t> start;
        double elapsed;
        bool moves;
    };
    const Lap laps[] = {
        {kLate, 900, true},         // the records' span
        {kLate, 899, true},         // 1 s short
        {kLate, 901, true},         // 1 s long
        {kLate, 898, true},         // 2 s short
        {kLate, 902, true},         // 2 s long
        {kLate, 897, false},        // 3 s short
        {kLate, 902.5, false},      // 2.5 s long
        {kStart + 300, 900, false}, // began after the session
        {std::nullopt, 900, false}, // no start of its own
    };
    for (const Lap& lap : laps) {
        fit::LapMessage message;
        message.start_time = lap.start;
        message.total_elapsed_time = lap.elapsed;
        activity.laps.push_back(message);
    }
    RecordRows records;
    for (uint32_t t = 0; t <= 900; ++t) {
        fit::RecordMessage record;
        record.timestamp = kStart + t;
        record.heart_rate = 140;
        records.add(record);
    }

    repair_missing_timer_start(activity, records.rows);

    ASSERT_EQ(activity.sessions[0].start_time, kStart);
    ASSERT_EQ(activity.events.size(), 2u);
    EXPECT_EQ(activity.events[1].timestamp, kStart);
    for (size_t i = 0; i < std::size(laps); ++i) {
        EXPECT_EQ(activity.laps[i].start_time,
                  laps[i].moves ? std::optional<uint32_t>(kStart) : laps[i].start)
            << "lap " << i << " of " << laps[i].elapsed << " s";
    }
}

} // namespace
} // namespace vtc::test
