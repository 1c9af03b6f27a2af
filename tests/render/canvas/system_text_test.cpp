// Text with the installed fonts: exact pixels depend on the font files, so these tests check
// structure only.

#include <gtest/gtest.h>

#include <string>

#include "platform/text/text.h"
#include "render/canvas/text.h"
#include "render/frame/render.h"
#include "tests/render/test_image.h"

namespace vtc {
namespace {

using internal::rasterize_text;
using test::TestImage;

long ink_sum(const internal::RasterizedText& mask) {
    long sum = 0;
    for (std::uint8_t byte : mask.coverage) {
        sum += byte;
    }
    return sum;
}

TEST(SystemText, LatinCjkAndWeatherSymbolsRasterise) {
    for (const std::string text :
         {"PACE", "5:07", "配速", "心率", "ペース", "페이스", "12°C", "\u2600\uFE0E",
          "\u2601\uFE0E", "\u2602\uFE0E", "\u2744\uFE0E", "\u26A1\uFE0E", "\u224B", "\u2248"}) {
        const auto mask = rasterize_text(text, 0, 2, 32.0f);
        ASSERT_NE(mask, nullptr) << text;
        EXPECT_GT(mask->width, 4) << text;
        EXPECT_GT(ink_sum(*mask), 0) << text;
        const InkBounds ink = text_ink_bounds(*mask);
        EXPECT_EQ(ink.x, 2) << text;
        EXPECT_EQ(ink.y, 2) << text;
        EXPECT_EQ(mask->width - ink.width, 4) << text;
        EXPECT_GT(mask->baseline, 2) << text;
        EXPECT_LE(mask->baseline, mask->height) << text;
    }
}

TEST(SystemText, WeightsAndMonospacedValues) {
    const auto regular = rasterize_text("DISTANCE", 0, 0, 40.0f);
    const auto bold = rasterize_text("DISTANCE", 0, 2, 40.0f);
    ASSERT_TRUE(regular && bold && regular->width > 0 && bold->width > 0);
    EXPECT_GT(ink_sum(*bold), ink_sum(*regular));
    // The value font keeps every digit the same width, so changing values do not jitter.
    const auto ones = rasterize_text("10:00", 2, 2, 36.0f);
    const auto eights = rasterize_text("88:88", 2, 2, 36.0f);
    ASSERT_TRUE(ones && eights);
    EXPECT_NEAR(ones->width, eights->width, 6);
    EXPECT_TRUE(font_family_present(platform::thread_text_system(), "Arial"));
    EXPECT_TRUE(font_family_present(platform::thread_text_system(), "Consolas"));
    EXPECT_FALSE(font_family_present(platform::thread_text_system(), "No Such Family 42"));
}

TEST(SystemText, HardLineBreaksStackLines) {
    const auto one = rasterize_text("AB", 0, 0, 30.0f);
    const auto two = rasterize_text("AB\nAB", 0, 0, 30.0f);
    const auto crlf = rasterize_text("AB\r\nAB", 0, 0, 30.0f);
    ASSERT_TRUE(one && two && crlf && one->width > 0);
    EXPECT_EQ(two->width, one->width);
    EXPECT_GT(two->height, 2 * one->height - 8);
    EXPECT_EQ(two->baseline, one->baseline);
    EXPECT_EQ(crlf->height, two->height);
    // A tab takes room but draws no missing-glyph box.
    const auto tab = rasterize_text("\t", 0, 0, 30.0f);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->width, 0);
}

TEST(SystemText, GaugeInkStaysInsideThePanelAndBaselinesAlign) {
    GaugeSample sample;
    sample.field_bits = sample_bits::kSpeed;
    sample.speed = 3.0;
    GaugeStyle style;
    style.unit = "KM"; // no descender, so the unit's ink ends on the baseline
    style.shows_label = false;
    style.value_color = {1, 0, 0, 1};
    style.unit_color = {0, 1, 0, 1};
    TestImage with_panel(1920, 1080);
    ASSERT_EQ(render_gauge(with_panel.target(), with_panel.bounds(), kGaugePace, sample, style, {},
                           nullptr, nullptr),
              kRenderOk);
    style.shows_panel = false;
    TestImage text_only(1920, 1080);
    ASSERT_EQ(render_gauge(text_only.target(), text_only.bounds(), kGaugePace, sample, style, {},
                           nullptr, nullptr),
              kRenderOk);
    int value_bottom = -1;
    int unit_bottom = -1;
    int inked = 0;
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            const auto px = text_only.u8(x, y);
            if (px[3] == 0) {
                continue;
            }
            ++inked;
            EXPECT_NE(with_panel.u8(x, y)[3], 0) << x << "," << y;
            if (px[0] > 128 && px[1] == 0) {
                value_bottom = y;
            }
            if (px[1] > 128 && px[0] == 0) {
                unit_bottom = y;
            }
        }
    }
    EXPECT_GT(inked, 100);
    ASSERT_GE(value_bottom, 0);
    EXPECT_NEAR(value_bottom, unit_bottom, 1);
}

// One weather panel with the installed fonts: real text (anti-aliased, unlike the bitmap font
// the goldens use), the rain symbol, and the symbol placed by its ink.
TEST(SystemText, WeatherPanelWithRealFontsPlacesTheSymbolByItsInk) {
    GaugeSample sample;
    sample.field_bits = sample_bits::kTemperature | sample_bits::kHumidity;
    sample.temperature = 12;
    sample.humidity = 80;
    GaugeStyle style;
    style.shows_panel = false;
    style.weather_text = "light rain";
    style.label_color = {1, 0, 0, 1};
    style.value_color = {0, 1, 0, 1};
    style.unit_color = {0, 0, 1, 1}; // the symbol and the humidity
    TestImage image(RenderRect{0, 0, 1920, 1080}, kPixelDepthFloat);
    ASSERT_EQ(render_gauge(image.target(), image.bounds(), kGaugeWeather, sample, style, {},
                           nullptr, nullptr),
              kRenderOk);

    // Placement scale 1 on 1920 x 1080: s = 1, so the gap between symbol and humidity is
    // g = max(3, round(6 s)) = 6 pixels below the symbol's ink; the humidity's mask has a
    // 2-pixel margin above its ink.
    constexpr int g = 6;
    struct Ink {
        int pixels = 0;
        int partial = 0; // edge pixels: only real glyph outlines give them
    };
    Ink red;
    Ink green;
    Ink blue;
    std::vector<int> blue_rows(1080, 0);
    std::vector<long> blue_x_sum(1080, 0);
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            const auto p = image.f32(x, y);
            if (p[3] <= 0.0f) {
                continue;
            }
            Ink& ink = p[0] > p[1] && p[0] > p[2] ? red : (p[1] > p[2] ? green : blue);
            ++ink.pixels;
            ink.partial += p[3] < 0.99f ? 1 : 0;
            if (&ink == &blue) {
                ++blue_rows[static_cast<std::size_t>(y)];
                blue_x_sum[static_cast<std::size_t>(y)] += x;
            }
        }
    }
    for (const Ink* ink : {&red, &green, &blue}) {
        EXPECT_GT(ink->pixels, 20);
        EXPECT_GT(ink->partial, 5);
    }
    // Blue ink in two runs of rows: the symbol, then the humidity.
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < 1080; ++y) {
        if (blue_rows[static_cast<std::size_t>(y)] == 0) {
            continue;
        }
        if (runs.empty() || runs.back().second != y - 1) {
            runs.push_back({y, y});
        } else {
            runs.back().second = y;
        }
    }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].first - runs[0].second - 1, g + 2);
    const auto centre = [&](std::pair<int, int> run) {
        long sum = 0;
        long count = 0;
        for (int y = run.first; y <= run.second; ++y) {
            sum += blue_x_sum[static_cast<std::size_t>(y)];
            count += blue_rows[static_cast<std::size_t>(y)];
        }
        return static_cast<double>(sum) / static_cast<double>(count);
    };
    // Both are centred on the same column (ink centres differ by the glyphs' shapes only).
    EXPECT_NEAR(centre(runs[0]), centre(runs[1]), 6.0);
}

} // namespace
} // namespace vtc
