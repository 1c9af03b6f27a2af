#include "overlay/render_road/gauge_boxes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace vtc {
namespace {

std::array<std::int32_t, 4> corners(const RenderRect& r) {
    return {r.x1, r.y1, r.x2, r.y2};
}

// The frame keeps the project's shape in pixels and grows until 1920 x 1080 fits it exactly in
// one direction, so that gauges are judged at their reference size.
TEST(GaugeBoxes, TheSelectionFrameHasTheProjectsShape) {
    struct Case {
        const char* what;
        double width;
        double height;
        double pixel_aspect;
        RenderRect frame;
    };
    const Case cases[] = {
        {"16:9", 1920, 1080, 1, {0, 0, 1920, 1080}},
        {"small 16:9", 384, 216, 1, {0, 0, 1920, 1080}},
        {"UHD", 3840, 2160, 1, {0, 0, 1920, 1080}},
        // 1920 / (9 / 16) = 3413.3
        {"9:16", 1080, 1920, 1, {0, 0, 1920, 3413}},
        {"square", 1080, 1080, 1, {0, 0, 1920, 1920}},
        // 1080 x 2560 / 1080 = 2560
        {"21:9", 2560, 1080, 1, {0, 0, 2560, 1080}},
        // 1920 wide in the project is 1440 pixels: 4:3 pixels, 1920 / (4 / 3) = 1440 high.
        {"anamorphic", 1920, 1080, 4.0 / 3.0, {0, 0, 1920, 1440}},
        {"no size", 0, 0, 0, {0, 0, 1920, 1080}},
        {"no aspect", 1080, 1920, 0, {0, 0, 1920, 1080}},
        {"not finite", NAN, 1080, 1, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(corners(selection_frame(c.width, c.height, c.pixel_aspect)), corners(c.frame))
            << c.what;
    }
}

} // namespace
} // namespace vtc
