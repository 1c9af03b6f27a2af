#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "platform/text/text.h"
#include "render/canvas/text.h"
#include "tests/render/test_image.h"

namespace vtc {
namespace {

using internal::rasterize_text;
using test::TestImage;

// Each character becomes one glyph: a block 3 wide and 5 high whose bottom sits on the baseline,
// advanced by 2 pixels so that neighbours overlap; a space has no ink.
class BlockTextSystem final : public platform::TextSystem {
public:
    int layouts = 0;
    bool families = true;
    std::int32_t glyph_height = 5;

    bool family_present(std::string_view) override { return families; }
    std::unique_ptr<platform::TextLayout> layout_line(std::u32string_view text, std::string_view,
                                                      int, float) override {
        ++layouts;
        auto layout = std::make_unique<Layout>();
        layout->block.assign(static_cast<std::size_t>(3 * glyph_height), 100);
        layout->block[1] = 200;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != U' ') {
                layout->glyphs.push_back({static_cast<std::int32_t>(2 * i), 10 - glyph_height, 3,
                                          glyph_height, layout->block.data()});
            }
        }
        return layout;
    }

private:
    struct Layout final : platform::TextLayout {
        std::vector<std::uint8_t> block;
        std::vector<platform::GlyphCoverage> glyphs;
        float first_baseline() const override { return 10.0f; }
        std::size_t glyph_count() const override { return glyphs.size(); }
        platform::GlyphCoverage glyph(std::size_t i) const override { return glyphs[i]; }
    };
};

class TextWithFakeFonts : public ::testing::Test {
protected:
    void SetUp() override { platform::set_thread_text_system(&fonts_); }
    void TearDown() override { platform::set_thread_text_system(nullptr); }
    BlockTextSystem fonts_;
};

TEST_F(TextWithFakeFonts, MaskIsInkPlusMarginWithBaselineAndMaxMerge) {
    const auto mask = rasterize_text("AB", 0, 0, 20.0f);
    ASSERT_NE(mask, nullptr);
    // Ink spans x 0..5 and rows 5..10: 5 x 5 plus 2 pixels on every side.
    EXPECT_EQ(mask->width, 9);
    EXPECT_EQ(mask->height, 9);
    EXPECT_EQ(mask->baseline, 7);
    ASSERT_EQ(mask->coverage.size(), 81u);
    EXPECT_EQ(mask->coverage[0], 0);
    EXPECT_EQ(mask->coverage[2 * 9 + 3], 200); // overlap keeps the larger coverage
    EXPECT_EQ(mask->coverage[2 * 9 + 4], 100);
    const InkBounds ink = text_ink_bounds(*mask);
    EXPECT_EQ(ink.x, 2);
    EXPECT_EQ(ink.y, 2);
    EXPECT_EQ(ink.width, 5);
    EXPECT_EQ(ink.height, 5);
}

TEST_F(TextWithFakeFonts, RefusedArgumentsAreNotCached) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [text, size] :
         std::vector<std::pair<std::string, float>>{{"", 20.0f},
                                                    {std::string(4097, 'A'), 20.0f},
                                                    {"A", 0.0f},
                                                    {"A", -1.0f},
                                                    {"A", nan},
                                                    {"A", 4097.0f}}) {
        EXPECT_EQ(rasterize_text(text, 0, 0, size), nullptr);
    }
    EXPECT_EQ(internal::text_cache_size(), 0u);
    EXPECT_NE(rasterize_text(std::string(4096, 'A'), 0, 0, 4096.0f), nullptr);
}

TEST_F(TextWithFakeFonts, CacheKeysRoundTheSizeAndEvictTheOldest) {
    const auto a = rasterize_text("12", 0, 2, 20.0f);
    EXPECT_EQ(rasterize_text("12", 0, 2, 20.005f), a);
    EXPECT_NE(rasterize_text("12", 0, 2, 20.01f), a);
    EXPECT_NE(rasterize_text("12", 1, 2, 20.0f), a);
    EXPECT_NE(rasterize_text("12", 0, 1, 20.0f), a);
    const int before = fonts_.layouts;
    EXPECT_EQ(rasterize_text("12", 0, 2, 20.0f), a);
    EXPECT_EQ(fonts_.layouts, before);

    platform::set_thread_text_system(&fonts_); // starts an empty cache
    const auto first = rasterize_text("T0", 0, 0, 10.0f);
    for (int i = 1; i < 96; ++i) {
        rasterize_text(std::to_string(i) + "T", 0, 0, 10.0f);
    }
    EXPECT_EQ(internal::text_cache_size(), 96u);
    EXPECT_EQ(rasterize_text("T0", 0, 0, 10.0f), first);
    rasterize_text("96T", 0, 0, 10.0f);
    EXPECT_EQ(internal::text_cache_size(), 96u);
    const int layouts = fonts_.layouts;
    EXPECT_NE(rasterize_text("T0", 0, 0, 10.0f), first);
    EXPECT_EQ(fonts_.layouts, layouts + 1);
}

TEST_F(TextWithFakeFonts, FailuresAreCachedAsEmptyMasks) {
    const int before = fonts_.layouts;
    for (const std::string text : {"   ", "\xC0\x80", "\xED\xA0\x80", "A\xE2\x82"}) {
        const auto mask = rasterize_text(text, 0, 0, 12.0f);
        ASSERT_NE(mask, nullptr) << text;
        EXPECT_EQ(mask->width, 0);
        EXPECT_EQ(rasterize_text(text, 0, 0, 12.0f), mask);
    }
    EXPECT_EQ(fonts_.layouts, before + 1); // invalid UTF-8 never reaches the font system
    fonts_.glyph_height = 5000;
    EXPECT_EQ(rasterize_text("TALL", 0, 0, 12.0f)->width, 0);
}

TEST_F(TextWithFakeFonts, FamilyChoiceFallsBackToSegoeUi) {
    EXPECT_EQ(pick_font_family(&fonts_, 2), "Consolas");
    EXPECT_EQ(pick_font_family(&fonts_, 3), "Arial");
    EXPECT_EQ(pick_font_family(&fonts_, 9), "Segoe UI");
    fonts_.families = false;
    EXPECT_EQ(pick_font_family(&fonts_, 2), "Consolas");
    EXPECT_FALSE(font_family_present(nullptr, "Arial"));
    EXPECT_EQ(font_weight_value(1), 500);
    EXPECT_EQ(font_weight_value(2), 700);
    EXPECT_EQ(font_weight_value(7), 400);
}

TEST_F(TextWithFakeFonts, TrimAndFit) {
    TextLine line = make_text_line("AB", 0, 0, 20.0f, 1);
    ASSERT_TRUE(line.has_mask());
    const TextLine trimmed = trim_text_line(line);
    EXPECT_EQ(trimmed.source_x, 2);
    EXPECT_EQ(trimmed.source_y, 2);
    EXPECT_EQ(trimmed.width, 5);
    EXPECT_EQ(trimmed.height, 5);
    EXPECT_EQ(trimmed.baseline, 5);

    // The fake's width does not follow the size, so only the bitmap cell shows the fitting.
    const TextLine fitted = fit_text("ABCDEFGHIJ", 0, 0, 20.0f, 4, 5);
    EXPECT_EQ(fitted.cell, 1);
}

TEST(TextBitmapFont, MetricsAndDrawing) {
    platform::select_text_backend(platform::TextBackend::bitmap_only);
    const TextLine clock = make_text_line("12:05", 0, 0, 20.0f, 2);
    EXPECT_FALSE(clock.has_mask());
    EXPECT_EQ(clock.width, 58);
    EXPECT_EQ(clock.height, 14);
    EXPECT_EQ(clock.baseline, 14);
    const TextLine spaces = make_text_line("   ", 0, 0, 20.0f, 3);
    EXPECT_EQ(spaces.width, 3 * 17);
    const TextLine empty = make_text_line("", 0, 0, 20.0f, 3);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    EXPECT_EQ(bitmap_text_width(100000, std::numeric_limits<std::int32_t>::max()),
              std::numeric_limits<std::int32_t>::max());

    // "-" lights the fourth row only: five dots of 2 x 2 pixels.
    TestImage image(12, 14);
    std::fill(image.bytes().begin(), image.bytes().end(), 0);
    Canvas canvas(image.target(), image.bounds(), nullptr, nullptr);
    const TextLine dash = make_text_line("-", 0, 0, 10.0f, 2);
    ASSERT_TRUE(draw_text_line(canvas, 0, 0, "-", dash, {1, 1, 1, 1}, 1.0f));
    int lit = 0;
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 12; ++x) {
            lit += image.u8(x, y)[3] != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(lit, 20);
    EXPECT_EQ(image.u8(0, 6)[3], 255);
    EXPECT_EQ(image.u8(9, 7)[3], 255);

    // 300 bitmap pixels into 100: the cell shrinks until the text fits.
    const TextLine fitted = fit_text("ABCDEFGHIJ", 0, 0, 30.0f, 5, 100);
    EXPECT_LE(fitted.width, 100);
    platform::select_text_backend(platform::TextBackend::system);
}

} // namespace
} // namespace vtc
