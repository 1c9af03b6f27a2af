#include "companion/manager_layout.h"

#include "tests/support/fake_ui.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc;

TEST(ManagerScale, LengthsAtCommonResolutions) {
    const struct {
        int n;
        int dpi;
        int scaled;
    } cases[] = {
        {20, 144, 30}, {10, 144, 15}, {14, 144, 21}, {32, 144, 48}, {360, 144, 540},
        {10, 120, 13}, {20, 96, 20},  {20, 0, 20},   {28, 192, 56}, {118, 144, 177},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scale_for_dpi(c.n, c.dpi), c.scaled) << c.n << " at " << c.dpi;
    }
}

TEST(ManagerScale, MulDivRoundsHalfAwayFromZero) {
    EXPECT_EQ(mul_div(9, 96, 72), 12);
    EXPECT_EQ(mul_div(16, 96, 72), 21); // 21.33
    EXPECT_EQ(mul_div(3, 1, 2), 2);     // 1.5
    EXPECT_EQ(mul_div(-3, 1, 2), -2);   // -1.5
    EXPECT_EQ(mul_div(3, -1, 2), -2);
    EXPECT_EQ(mul_div(1, 1, 0), -1);
    EXPECT_EQ(mul_div(2147483647, 2, 1), -1); // does not fit
}

TEST(ManagerFonts, MessageFontScaledFromTheScreenToTheWindow) {
    const ui::SystemFont message{"Sans", 12}; // 9 points at 96 DPI
    const struct {
        int screen;
        int dpi;
        int points;
        int pixels;
    } cases[] = {
        {96, 96, 16, 17},                     // 12 * 145 % = 17.4
        {96, 96, 11, 14},                     // 12 * 118 % = 14.16
        {96, 96, 9, 12},                      // 100 %
        {96, 96, 10, 12},                     // 10 points is still 100 %
        {96, 144, 16, 26},                    // 18 * 145 % = 26.1
        {96, 144, 9, 18},  {96, 192, 11, 28}, // 24 * 118 % = 28.32
        {0, 144, 9, 18},                      // an unknown screen resolution counts as 96
        {144, 144, 9, 12},                    // the message font was measured at 144 already
    };
    for (const auto& c : cases) {
        const ui::Font font = create_ui_font(message, c.screen, c.dpi, c.points, 600);
        EXPECT_EQ(font.pixel_size, c.pixels) << c.points << " pt at " << c.dpi;
        EXPECT_EQ(font.face, "Sans");
        EXPECT_EQ(font.weight, 600);
    }
}

TEST(ManagerFonts, WithoutAMessageFontThePointsAreScaledOnce) {
    // Scaling the fallback a second time, as for a measured message font, would give 30 px for
    // the title at 96 DPI and 27 px for body text at 144 DPI.
    EXPECT_EQ(create_ui_font(std::nullopt, 96, 96, 16, 600).pixel_size, 21);
    EXPECT_EQ(create_ui_font(std::nullopt, 96, 144, 9, 400).pixel_size, 18);
    EXPECT_EQ(create_ui_font(std::nullopt, 96, 96, 11, 600).pixel_size, 15);
    EXPECT_FALSE(create_ui_font(std::nullopt, 96, 96, 9, 400).face.empty());
    // A message font without a height gives the points at the window's DPI too.
    EXPECT_EQ(create_ui_font(ui::SystemFont{"Cantarell", 0}, 96, 144, 9, 400).pixel_size, 18);
}

TEST(ManagerWrap, ChineseAndJapaneseMayBreakBetweenFullWidthCharacters) {
    using ui::WrapPolicy;
    for (UiLanguage language : {0, 4, 5, 6, 7}) {
        EXPECT_EQ(text_wrap_policy(language), WrapPolicy::words) << language;
    }
    for (UiLanguage language : {1, 2, 3, 9, -1}) {
        EXPECT_EQ(text_wrap_policy(language), WrapPolicy::words_and_ideographs) << language;
    }
    // The fake measures as the toolkit does: a Japanese line wraps inside a run of full-width
    // characters only when the policy allows it; English wraps at words.
    const std::string japanese = "\u30A2\u30C3\u30D7\u30C7\u30FC\u30C8\u3092\u78BA\u8A8D"; // 9
    EXPECT_EQ(test::fake_wrap(japanese, 6, 60, WrapPolicy::words_and_ideographs).size(), 2u);
    EXPECT_EQ(test::fake_wrap(japanese, 6, 60, WrapPolicy::words).size(), 2u); // too long a word
    EXPECT_EQ(test::fake_wrap(japanese, 6, 120, WrapPolicy::words).size(), 1u);
    const auto english = test::fake_wrap("Check the updates now", 6, 60, WrapPolicy::words);
    ASSERT_EQ(english.size(), 3u);
    EXPECT_EQ(english[0], U"Check the ");
    EXPECT_EQ(english[1], U"updates ");
    EXPECT_EQ(english[2], U"now");
}

} // namespace
