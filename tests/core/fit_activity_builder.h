// Small FIT activities for the core's construction tests, written with the test FIT writer.
#pragma once

#include "tests/support/fit_writer.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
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

// Integers as message values, one by one: GCC loses track of initializer lists of variants.
inline std::vector<FitValue> values(std::initializer_list<int64_t> raw) {
    std::vector<FitValue> out;
    out.reserve(raw.size());
    for (const int64_t v : raw) {
        out.emplace_back(v);
    }
    return out;
}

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
        const auto u32 = [](std::optional<double> v, double scale) -> int64_t {
            return v ? static_cast<uint32_t>(std::llround(*v * scale)) : 0xFFFFFFFFu;
        };
        const auto t32 = [](std::optional<uint32_t> v) -> int64_t {
            return v.value_or(0xFFFFFFFFu);
        };
        const auto semi = [](std::optional<double> v) -> int64_t {
            return v ? std::llround(*v * 2147483648.0 / 180.0) : 0x7FFFFFFF;
        };
        const auto small = [](std::optional<int> v, int invalid) -> int64_t {
            return v.value_or(invalid);
        };
        const auto u16 = [](std::optional<double> v, double scale, double offset) -> int64_t {
            return v ? std::lround((*v + offset) * scale) : 0xFFFF;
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
                      values({t32(r.time), semi(r.latitude), semi(r.longitude),
                              u32(r.distance, 100), u16(r.speed, 1000, 0), u16(r.altitude, 5, 500),
                              small(r.heart_rate, 0xFF), small(r.cadence, 0xFF)}));
        }
        w.define(3, 19,
                 {{253, uint32}, {2, uint32}, {7, uint32}, {8, uint32}, {9, uint32}, {11, uint16}});
        for (const LapPlan& l : laps) {
            w.message(3, values({l.time, t32(l.start), u32(l.elapsed, 1000), u32(l.timer, 1000),
                                 u32(l.distance, 100), small(l.calories, 0xFFFF)}));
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
            w.message(
                4, values({t32(s.time), t32(s.start), small(s.sport, 0xFF), u32(s.elapsed, 1000),
                           u32(s.timer, 1000), u32(s.distance, 100), small(s.calories, 0xFFFF)}));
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
