/*
 * Checks that decoding one shared, read-only byte buffer from several threads at once gives the
 * same result in every thread. Each of the eight threads decodes the same file twenty times and
 * adds the record count to its own slot of counts, so no two threads write the same element, and
 * the joins make all the counts visible before they are checked.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/core/fit/fit_test_util.h"

namespace vtc::test {
namespace {

// Decoding keeps all of its state per call, so threads may share one input buffer.
TEST(FitConcurrency, ThreadsDecodeOneBufferAtOnce) {
    FitWriter writer = simple_activity(200);
    writer.developer_data_id({0, 95, {}});
    FitFieldDescription power;
    power.developer_data_index = 0;
    power.field_number = 0;
    power.base_type = fit_type::uint16;
    power.name = "Power";
    writer.field_description(power);
    // Local type 1 defines a record with a timestamp and developer field 0 of size 2 from
    // developer index 0, whose value 250 little-endian is reported as footpod power, since index 0
    // was registered with manufacturer 95.
    writer.define(1, 20, {{253, fit_type::uint32}}, {{0, 2, 0}});
    writer.message(1, {5000}, {std::vector<std::uint8_t>{250, 0}});
    const std::vector<std::uint8_t> file = writer.finish();

    std::vector<std::size_t> counts(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < counts.size(); ++t) {
        threads.emplace_back([&file, &counts, t] {
            for (int i = 0; i < 20; ++i) {
                const fit::Activity activity = decode_bytes(file);
                // The count grows only when the developer field decoded correctly, so a corrupted
                // decode shows up as a short total.
                if (activity.records.back().footpod_power == 250) {
                    counts[t] += activity.records.size();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::size_t count : counts) {
        // 200 plain records plus the developer record give 201 per decode, and 20 decodes give
        // 4020 per thread.
        EXPECT_EQ(count, 20u * 201u);
    }
}

} // namespace
} // namespace vtc::test
