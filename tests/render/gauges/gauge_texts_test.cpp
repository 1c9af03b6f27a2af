// What the progress, time-date, weather and altitude gauges write, and where: each frame is
// compared with one drawn from the same gauge without the text, with the text the layout asks
// for laid on top at the place the layout gives. Positions are worked out below from the
// reference sizes; the built-in bitmap font makes every pixel exact.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "render/canvas/canvas.h"
#include "render/canvas/text.h"
#include "render/frame/render.h"
#include "tests/render/test_image.h"

namespace vtc {
namespace {

using test::TestImage;

struct PlacedText {
    std::string text;
    std::int32_t x;
    std::int32_t y;
    std::int32_t cell; // bitmap font: a line is cell x (6n - 1) wide and 7 cells high
    Rgba color;
};

using Draw = std::function<RenderStatus(TestImage&)>;

class GaugeTexts : public ::testing::Test {
protected:
    void SetUp() override { platform::select_text_backend(platform::TextBackend::bitmap_only); }
    void TearDown() override { platform::select_text_backend(platform::TextBackend::system); }

    // The frame `without_text` draws, with the texts on top.
    static TestImage expected(const Draw& without_text, const std::vector<PlacedText>& texts,
                              std::int32_t depth = kPixelDepth8) {
        TestImage image(1920, 1080, depth);
        EXPECT_EQ(without_text(image), kRenderOk);
        Canvas canvas(image.target(), image.bounds(), nullptr, nullptr);
        for (const PlacedText& t : texts) {
            const TextLine line = make_text_line(t.text, 0, 0, 12.0f, t.cell);
            EXPECT_TRUE(draw_text_line(canvas, t.x, t.y, t.text, line, t.color, 1.0f));
        }
        return image;
    }

    static void expect_same(const Draw& with_text, TestImage reference) {
        TestImage image(1920, 1080, reference.target().depth);
        ASSERT_EQ(with_text(image), kRenderOk);
        EXPECT_TRUE(image.bytes() == reference.bytes());
    }
};

Draw gauge(std::int32_t kind, const GaugeSample& sample, const GaugeStyle& style,
           const AltitudeView& altitude = {}) {
    return [=](TestImage& image) {
        return render_gauge(image.target(), image.bounds(), kind, sample, style, {}, altitude,
                            nullptr, nullptr);
    };
}

TEST_F(GaugeTexts, ClockOfTheTimeDateGauge) {
    // Layout 1920 x 1080 at scale 1: s = 1, centre (960, 540). The clock line has cells of
    // round(3 s) = 3 and is 21 high; alone it starts at 540 - 21/2 = 530 and ends at the anchor
    // 960 + round(150 s) = 1110.
    struct Case {
        double clock;
        double offset;
        std::int32_t format;
        std::string text;
    };
    const Case cases[] = {
        {47109, 0, 1, "01:05:09 PM"}, // 13:05:09 on the 12-hour clock, a space before PM
        {1800, 0, 1, "12:30:00 AM"},  {43200, 0, 1, "12:00:00 PM"},
        {47109, 0, 0, "13:05:09"},    {0, 3600, 0, "01:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GaugeSample sample;
        sample.field_bits = sample_bits::kClockTime;
        sample.clock_time = c.clock;
        GaugeStyle style;
        style.shows_elapsed = style.shows_date = false;
        style.clock_format = c.format;
        style.clock_offset_seconds = c.offset;
        GaugeStyle none = style;
        none.shows_clock = false;
        const auto width = static_cast<std::int32_t>(3 * (6 * c.text.size() - 1));
        expect_same(gauge(kGaugeTimeDate, sample, style),
                    expected(gauge(kGaugeTimeDate, sample, none),
                             {{c.text, 1110 - width, 530, 3, style.unit_color}}));
    }
}

TEST_F(GaugeTexts, WeatherDetailPlaceholderGivesWayToTheHumidity) {
    // "--%" counts as no detail text; any other text is shown as it is.
    GaugeSample humid;
    humid.field_bits = sample_bits::kHumidity;
    humid.humidity = 80;
    const GaugeSample dry;
    const auto with_detail = [](const char* detail) {
        GaugeStyle style;
        style.weather_detail = detail;
        return style;
    };
    const auto frame = [](const Draw& draw) {
        TestImage image(1920, 1080);
        EXPECT_EQ(draw(image), kRenderOk);
        return image.bytes();
    };
    EXPECT_EQ(frame(gauge(kGaugeWeather, humid, with_detail("--%"))),
              frame(gauge(kGaugeWeather, humid, with_detail("80%"))));
    EXPECT_EQ(frame(gauge(kGaugeWeather, dry, with_detail("--%"))),
              frame(gauge(kGaugeWeather, dry, with_detail("--"))));
    EXPECT_EQ(frame(gauge(kGaugeWeather, humid, with_detail(""))),
              frame(gauge(kGaugeWeather, humid, with_detail("80%"))));
    EXPECT_NE(frame(gauge(kGaugeWeather, humid, with_detail("--% "))),
              frame(gauge(kGaugeWeather, humid, with_detail("80%"))));
}

TEST_F(GaugeTexts, OnlyTheCurrentDistanceFollowsTheRoundingSwitch) {
    // s = 1: a 1650-pixel track inset by 72 gives X = 960 - 825 + 72 = 207 and R = 1713, four
    // pixels thick from T = 538 to B = 542. 1299 of 1299.9 m fills w = lround(1506 x
    // 0.99930764) = 1505. Every text has cells of 2: 14 high, 82 wide for 7 characters. The
    // start and end texts sit on y = T - 14 - 6 = 518; the current one is centred on the dot,
    // 207 + 1505 - 41 = 1671, kept at R - 82 = 1631, on y = B + 8 = 550.
    GaugeSample sample;
    sample.field_bits = sample_bits::kDistance | sample_bits::kTotalDistance;
    sample.distance = 1299.0;
    sample.total_distance = 1299.9;
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut);
        GaugeStyle style;
        style.distance_unit = 1;
        style.distance_decimal_places = 2;
        style.current_distance_rounding = cut;
        GaugeStyle bare = style;
        bare.element_shows_label = bare.element_shows_unit = bare.shows_value = false;
        expect_same(gauge(kGaugeTopProgress, sample, style),
                    expected(gauge(kGaugeTopProgress, sample, bare),
                             {{"0.00 km", 207, 518, 2, style.label_color},
                              {"1.30 km", 1713 - 82, 518, 2, style.unit_color},
                              {cut ? "1.29 km" : "1.30 km", 1631, 550, 2, style.value_color}}));
    }
}

TEST_F(GaugeTexts, ProgressTextsClearALargeKnob) {
    // s = 1 with a 14-pixel track and a 28-pixel knob (the distance progress effect's own
    // sizes): X = 207, R = 1713, T = 540 - 7 = 533, B = 547; knob radius 14, halo 16, at X at
    // distance 0. Texts have cells of 2: 14 high, 82 wide for "0.00 km". Above the track the
    // row would start at T - 14 - 6 = 513 and below it at B + 8 = 555, inside the halo's rows
    // 524..556; with the knob they move to 540 - 16 + 1 - 14 = 511 and 540 + 16 + 1 = 557.
    GaugeSample sample;
    sample.field_bits = sample_bits::kDistance | sample_bits::kTotalDistance;
    sample.distance = 0.0;
    sample.total_distance = 1299.9;
    for (const bool knob : {true, false}) {
        SCOPED_TRACE(knob);
        GaugeStyle style;
        style.route_line_width = 14.0f;
        style.route_marker_size = 28.0f;
        style.distance_unit = 1;
        style.distance_decimal_places = 2;
        style.shows_marker = knob;
        GaugeStyle bare = style;
        bare.element_shows_label = bare.element_shows_unit = bare.shows_value = false;
        const std::int32_t above = knob ? 511 : 513;
        const std::int32_t below = knob ? 557 : 555;
        expect_same(gauge(kGaugeTopProgress, sample, style),
                    expected(gauge(kGaugeTopProgress, sample, bare),
                             {{"0.00 km", 207, above, 2, style.label_color},
                              {"1.30 km", 1713 - 82, above, 2, style.unit_color},
                              {"0.00 km", 207, below, 2, style.value_color}}));
    }
}

TEST_F(GaugeTexts, AltitudeValueInFeetOrMetres) {
    // s = t = 1: the panel is 840 x 520 around (960, 540), from (540, 280) to (1380, 800);
    // padding 24, so the value's line starts at y = 304. Without a unit the value ends at
    // 1380 - 24 = 1356; its cells are round(4 t) = 4, 140 wide for six characters.
    const std::vector<AltitudeViewPoint> profile{{0, 900}, {1000, 1100}};
    const AltitudeView view{profile.data(), profile.size(), 900, 1100, 1000};
    GaugeSample sample;
    sample.field_bits = sample_bits::kDistance | sample_bits::kAltitude;
    sample.distance = 500;
    sample.altitude = 1000;
    struct Case {
        std::int32_t units;
        std::string text;
    };
    for (const Case& c : {Case{1, "3280.8"}, Case{0, "1000.0"}}) { // 1000 m x 3.28083989501312
        SCOPED_TRACE(c.text);
        GaugeStyle style;
        style.units = c.units;
        style.shows_unit = false;
        GaugeStyle bare = style;
        bare.altitude_shows_value = false;
        expect_same(gauge(kGaugeAltitude, sample, style, view),
                    expected(gauge(kGaugeAltitude, sample, bare, view),
                             {{c.text, 1356 - 140, 304, 4, style.value_color}}));
    }
}

TEST_F(GaugeTexts, AltitudeMinMaxLabelsSitAtTheHeightsTheyName) {
    // s = t = f = 1: the panel runs from (540, 280) to (1380, 800) with padding 24; without the
    // distance labels the plot is L = 540 + 24 + 58 = 622, T = 280 + 24 + 58 = 362, B = 776,
    // 414 high. Its range is max(50, max - min) x (1 + 2 x 0.12) about the middle of the
    // extremes, from base, and altitude a sits at y = 776 - 414 (a - base) / range. Axis labels
    // have cells of 2 (14 high, 34 wide for three digits, 46 for four), end at L - max(5, 24/4) =
    // 616 and are centred on their height: top = lround(y) - 7.
    struct Case {
        const char* name;
        double min;
        double max;
        std::vector<PlacedText> labels; // colour filled in below
    };
    const Case cases[] = {
        // 8 m: range 62 from 73. y(108) = 776 - 414 x 35/62 = 542.29, y(100) = 595.71: the plot
        // is widened, so its top and bottom are 65 and 3, not 108 and 100.
        {"8 m", 100, 108, {{"108", 582, 535, 2, {}}, {"100", 582, 589, 2, {}}}},
        // 300 m: range 372 from 1164 (the padding alone moves the extremes off the edges).
        // y(1500) = 776 - 414 x 336/372 = 402.06, y(1200) = 776 - 414 x 36/372 = 735.94.
        {"300 m", 1200, 1500, {{"1500", 570, 395, 2, {}}, {"1200", 570, 729, 2, {}}}},
        // 2 m: y(102) = 776 - 414 x 32/62 = 562.32 and y(100) = 575.68 are closer than half
        // of both heights plus a gap of round(2 t), 16; they part about their middle 569 to 561
        // and 577.
        {"2 m", 100, 102, {{"102", 582, 554, 2, {}}, {"100", 582, 570, 2, {}}}},
        // Flat: one label on the middle of the plot, 776 - 207 = 569.
        {"flat", 100, 100, {{"100", 582, 562, 2, {}}}},
    };
    const Rgba axis_color{1.0f, 0.5f, 0.25f, 1.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<AltitudeViewPoint> profile{{0, c.min}, {1000, c.max}};
        const AltitudeView view{profile.data(), profile.size(), c.min, c.max, 1000};
        GaugeSample sample;
        sample.field_bits = sample_bits::kDistance;
        sample.distance = 500;
        GaugeStyle style;
        style.altitude_shows_time_labels = false;
        style.axis_uses_unit_color = false;
        style.axis_color = axis_color;
        GaugeStyle bare = style;
        bare.axis_color.a = 0.0f;
        std::vector<PlacedText> labels = c.labels;
        for (PlacedText& label : labels) {
            label.color = axis_color;
        }
        // The gauge effect draws one gauge, the overlay a list of them: both lay it out alike.
        const auto overlay = [&](const GaugeStyle& item_style) -> Draw {
            GaugeRenderItem item;
            item.kind = kGaugeAltitude;
            item.style = item_style;
            item.altitude = view;
            return [=](TestImage& image) {
                return render_gauges(image.target(), image.bounds(), image.bounds(), sample, &item,
                                     1, nullptr, nullptr);
            };
        };
        for (const std::int32_t depth : {kPixelDepth8, kPixelDepthFloat}) {
            SCOPED_TRACE(depth);
            expect_same(gauge(kGaugeAltitude, sample, style, view),
                        expected(gauge(kGaugeAltitude, sample, bare, view), labels, depth));
            expect_same(overlay(style), expected(overlay(bare), labels, depth));
        }
    }
}

} // namespace
} // namespace vtc
