// How the image processor splits a render window over threads.

#include <gtest/gtest.h>

#include "ofx/support_processing.h"

namespace {

// bandCount splits a render window into bands of whole rows for the processor's threads, and every
// case is checked against the expected band count. The cases show that the count is limited by the
// pixels divided by 4096, the number of rows and the CPU count, and is never below 1. For example,
// 8192 by 4 gives 8 by pixels but only 4 rows, and 4096 by 20 with 64 CPUs gives 81920 / 4096 =
// 20.
TEST(ImageProcessorBands, AtLeast4096PixelsPerThread) {
    struct Case {
        OfxRectI window;
        unsigned int cpus;
        unsigned int bands;
    };
    const Case cases[] = {
        {{0, 0, 100, 10}, 8, 1},        {{0, 0, 4096, 2160}, 8, 8}, {{0, 0, 10000, 1}, 8, 1},
        {{0, 0, 8192, 4}, 16, 4},       {{0, 0, 1920, 1080}, 0, 1}, {{5, 5, 5, 100}, 8, 1},
        {{-10, -10, 4086, 10}, 64, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OFX::ImageProcessor::bandCount(c.window, c.cpus), c.bands)
            << c.window.x2 - c.window.x1 << "x" << c.window.y2 - c.window.y1;
}

// For every count, band must return full-width bands that run contiguously from y1 to y2. Some
// bands may be empty, as when ten rows are split seven ways.
TEST(ImageProcessorBands, BandsCoverTheWindowInWholeRows) {
    const OfxRectI window{2, 3, 50, 13};
    for (unsigned int count : {1U, 3U, 7U, 10U}) {
        int next = window.y1;
        for (unsigned int i = 0; i < count; ++i) {
            const OfxRectI b = OFX::ImageProcessor::band(window, i, count);
            EXPECT_EQ(b.x1, window.x1);
            EXPECT_EQ(b.x2, window.x2);
            EXPECT_EQ(b.y1, next);
            EXPECT_GE(b.y2, b.y1);
            next = b.y2;
        }
        EXPECT_EQ(next, window.y2);
    }
}

} // namespace
