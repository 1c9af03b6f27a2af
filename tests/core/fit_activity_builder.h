// Small FIT activities for the core's construction tests, written with the test FIT writer.
#pragma once

#include "tests/support/fit_writer.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace vtc::test {

struct RecordPlan {
    std::optional<uint32_t> time;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> distance;
    std::optional<double> speed;
    std::optional<double> altitude;
    std::optional<int> heart_rate;
    std::optional<int> cadence;
};

struct EventPlan {
    uint32_t time = 0;
    int event = 0;
    int type = 0;
};

struct LapPlan {
    uint32_t time = 0;
    std::optional<uint32_t> start;
    std::optional<double> elapsed;
    std::optional<double> timer;
    std::optional<double> distance;
    std::optional<int> calories;
};

struct SessionPlan {
    std::optional<uint32_t> time;
    std::optional<uint32_t> start;
    std::optional<int> sport;
    std::optional<double> elapsed;
    std::optional<double> timer;
    std::optional<double> distance;
    std::optional<int> calories;
};

// Builds one activity file; absent values are written as the base type's invalid marker.
struct ActivityPlan {
    std::optional<int> manufacturer;
    std::vector<RecordPlan> records;
    std::vector<EventPlan> events;
    std::vector<LapPlan> laps;
    std::vector<SessionPlan> sessions;
    std::optional<int32_t> local_offset; // activity message: local minus UTC

    std::vector<uint8_t> bytes() const {
        using namespace fit_type;
        FitWriter w;
        const auto u32 = [](std::optional<double> v, double scale) -> FitValue {
            return v ? FitValue(static_cast<uint32_t>(std::llround(*v * scale)))
                     : FitValue(0xFFFFFFFFu);
        };
        const auto t32 = [](std::optional<uint32_t> v) -> FitValue {
            return v ? FitValue(*v) : FitValue(0xFFFFFFFFu);
        };
        const auto semi = [](std::optional<double> v) -> FitValue {
            return v ? FitValue(static_cast<int32_t>(std::llround(*v * 2147483648.0 / 180.0)))
                     : FitValue(0x7FFFFFFF);
        };
        if (manufacturer) {
            w.define(1, 0, {{1, uint16}}).message(1, {*manufacturer});
        }
        w.define(2, 21, {{253, uint32}, {0, enumeration}, {1, enumeration}});
        for (const EventPlan& e : events) {
            w.message(2, {e.time, e.event, e.type});
        }
        w.define(0, 20,
                 {{253, uint32},
                  {0, sint32},
                  {1, sint32},
                  {5, uint32},
                  {6, uint16},
                  {2, uint16},
                  {3, uint8},
                  {4, uint8}});
        for (const RecordPlan& r : records) {
            w.message(0,
                      {t32(r.time), semi(r.latitude), semi(r.longitude), u32(r.distance, 100),
                       r.speed ? FitValue(static_cast<uint16_t>(std::lround(*r.speed * 1000)))
                               : FitValue(0xFFFF),
                       r.altitude
                           ? FitValue(static_cast<uint16_t>(std::lround((*r.altitude + 500) * 5)))
                           : FitValue(0xFFFF),
                       r.heart_rate ? FitValue(*r.heart_rate) : FitValue(0xFF),
                       r.cadence ? FitValue(*r.cadence) : FitValue(0xFF)});
        }
        w.define(3, 19,
                 {{253, uint32}, {2, uint32}, {7, uint32}, {8, uint32}, {9, uint32}, {11, uint16}});
        for (const LapPlan& l : laps) {
            w.message(3, {l.time, t32(l.start), u32(l.elapsed, 1000), u32(l.timer, 1000),
                          u32(l.distance, 100),
                          l.calories ? FitValue(*l.calories) : FitValue(0xFFFF)});
        }
        w.define(4, 18,
                 {{253, uint32},
                  {2, uint32},
                  {5, enumeration},
                  {7, uint32},
                  {8, uint32},
                  {9, uint32},
                  {11, uint16}});
        for (const SessionPlan& s : sessions) {
            w.message(4, {t32(s.time), t32(s.start), s.sport ? FitValue(*s.sport) : FitValue(0xFF),
                          u32(s.elapsed, 1000), u32(s.timer, 1000), u32(s.distance, 100),
                          s.calories ? FitValue(*s.calories) : FitValue(0xFFFF)});
        }
        if (local_offset && !records.empty() && records.back().time) {
            const uint32_t t = *records.back().time;
            w.define(5, 34, {{253, uint32}, {5, uint32}})
                .message(5, {t, static_cast<uint32_t>(static_cast<int64_t>(t) + *local_offset)});
        }
        return w.finish();
    }
};

} // namespace vtc::test
