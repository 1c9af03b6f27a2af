// The 24-hour run the core's load benchmarks read: written once by the test FIT writer.
#pragma once

#include "tests/support/fit_writer.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace vtc::bench {

// 86,400 records, one per loop step, one second apart.
inline constexpr int kSeconds = 86400;
inline constexpr uint32_t kStart = 1000000000;

// A 24-hour run at 1 Hz with every record field the core keeps, developer running-power
// fields, a pause every six hours, hourly laps with calories and one running session.
inline std::vector<uint8_t> day_long_run() {
    using namespace vtc::test;
    using namespace vtc::test::fit_type;
    // Local types: 1 is written first, 2 carries the events at the start, around each pause and at
    // the end, 0 is each second's record, 3 each hourly lap, 4 the session and 5 the last message.
    FitWriter w;
    w.define(1, 0, {{1, uint16}}).message(1, {1});
    w.developer_data_id({0, 95, {}});
    // The four developer fields belong to developer index 0 with field numbers 0 to 3. The record
    // definition below lists them with sizes 2, 2, 2 and 4, matching uint16, uint16, sint16 and
    // float32.
    w.field_description({0, 0, uint16, "Power", {}, {}, 20, 7});
    w.field_description({0, 1, uint16, "Form Power", {}, {}, {}, {}});
    w.field_description({0, 2, sint16, "Air Power", {}, {}, {}, {}});
    w.field_description({0, 3, float32, "Leg Spring Stiffness", {}, {}, {}, {}});
    w.define(2, 21, {{253, uint32}, {0, enumeration}, {1, enumeration}});
    w.message(2, {kStart, 0, 0});
    w.define(0, 20,
             {{253, uint32},
              {0, sint32},
              {1, sint32},
              {5, uint32},
              {73, uint32},
              {78, uint32},
              {3, uint8},
              {4, uint8},
              {53, uint8},
              {7, uint16},
              {39, uint16},
              {41, uint16},
              {40, uint16},
              {84, uint16},
              {83, uint16},
              {108, uint16},
              {147, uint16},
              {85, uint16},
              {13, sint8}},
             {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}, {3, 4, 0}});
    w.define(3, 19,
             {{253, uint32}, {2, uint32}, {7, uint32}, {8, uint32}, {9, uint32}, {11, uint16}});
    double distance = 0.0;
    uint32_t lap_start = kStart;
    double lap_distance = 0.0;
    for (int i = 0; i < kSeconds; ++i) {
        const uint32_t t = kStart + static_cast<uint32_t>(i);
        // In each 21,600 s block, a pause starts 10,800 s in and ends 60 s later: at i = 10800,
        // 32400, 54000 and 75600, so four pauses in all. Records are still written during each
        // pause.
        if (i % 21600 == 10800) {
            w.message(2, {t, 0, 1});
        }
        if (i % 21600 == 10860) {
            w.message(2, {t, 0, 0});
        }
        // Speed swings between 2.5 and 3.5 and is added to both the running total and the lap
        // distance. Distances are written scaled by 100 and speed by 1000.
        const double speed = 3.0 + 0.5 * std::sin(i / 300.0);
        distance += speed;
        lap_distance += speed;
        // The first three developer values are two raw bytes each, for the 2-byte fields, and the
        // fourth is a float for the float32 field. The position values drift by +37 and −29 per
        // second.
        w.message(0,
                  {t, 575000000 + i * 37, 123000000 - i * 29, static_cast<uint32_t>(distance * 100),
                   static_cast<uint32_t>(speed * 1000),
                   static_cast<uint32_t>((300 + 20 * std::sin(i / 900.0) + 500) * 5), 120 + i % 60,
                   85 + i % 5, i % 128, 250 + i % 40, 850, 2450, 3200, 4950, 810, 3000 + i % 200,
                   120, 12000 + i % 500, 18},
                  {std::vector<uint8_t>{static_cast<uint8_t>(200 + i % 50), 0},
                   std::vector<uint8_t>{60, 0}, std::vector<uint8_t>{5, 0}, 9.5});
        // A lap closes at i = 3599, 7199 … 86399, giving 24 laps with 600 in the last field. The
        // next lap starts at that same timestamp.
        if (i % 3600 == 3599) {
            w.message(3, {t, lap_start, 3600000, 3600000, static_cast<uint32_t>(lap_distance * 100),
                          600});
            lap_start = t;
            lap_distance = 0.0;
        }
    }
    // The closing event is one second after the last record, at kStart + 86400.
    w.message(2, {kStart + kSeconds, 0, 4});
    w.define(4, 18,
             {{253, uint32},
              {5, enumeration},
              {2, uint32},
              {7, uint32},
              {8, uint32},
              {9, uint32},
              {11, uint16}});
    // The distance is the run's whole total; 14,400 is 24 laps × 600.
    w.message(4, {kStart + kSeconds, 1, kStart, 86400000, 86040000,
                  static_cast<uint32_t>(distance * 100), 14400});
    w.define(5, 34, {{253, uint32}, {5, uint32}});
    w.message(5, {kStart + kSeconds, kStart + kSeconds + 3600});
    // finish() returns the complete encoded file.
    return w.finish();
}

} // namespace vtc::bench
