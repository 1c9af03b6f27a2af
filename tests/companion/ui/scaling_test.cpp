#include "companion/ui/scaling.h"

#include "tests/support/fake_ui.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc;

TEST(WindowScale, LengthsAtCommonResolutions) {
    const struct {
        int n;
        int dpi;
        int scaled;
    } cases[] = {
        {20, 144, 30},   {10, 144, 15},   {14, 144, 21}, {32, 144, 48},
        {360, 144, 540}, {10, 120, 13},   {20, 96, 20},  {20, 0, 20},
        {28, 192, 56},   {118, 144, 177}, {20, -1, 20}, // a DPI not known yet counts as 96 in both
                                                        // windows
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::scale_for_dpi(c.n, c.dpi), c.scaled) << c.n << " at " << c.dpi;
    }
}

TEST(WindowScale, MulDivRoundsHalfAwayFromZero) {
    EXPECT_EQ(ui::mul_div(9, 96, 72), 12);
    EXPECT_EQ(ui::mul_div(16, 96, 72), 21); // 21.33
    EXPECT_EQ(ui::mul_div(3, 1, 2), 2);     // 1.5
    EXPECT_EQ(ui::mul_div(-3, 1, 2), -2);   // -1.5
    EXPECT_EQ(ui::mul_div(3, -1, 2), -2);
    EXPECT_EQ(ui::mul_div(1, 1, 0), -1);
    EXPECT_EQ(ui::mul_div(2147483647, 2, 1), -1); // does not fit
}

TEST(WindowScale, PointsAtTheWindowsResolution) {
    EXPECT_EQ(ui::points_to_pixels(10, 96), 13); // 13.33
    EXPECT_EQ(ui::points_to_pixels(10, 144), 20);
    EXPECT_EQ(ui::points_to_pixels(9, 0), 12);
}

TEST(WindowWrap, ChineseAndJapaneseMayBreakBetweenFullWidthCharacters) {
    for (UiLanguage language : {0, 4, 5, 6, 7}) {
        EXPECT_EQ(ui::text_wrap_policy(language), ui::WrapPolicy::words) << language;
    }
    for (UiLanguage language : {1, 2, 3, 9, -1}) {
        EXPECT_EQ(ui::text_wrap_policy(language), ui::WrapPolicy::words_and_ideographs) << language;
    }
    // The fake measures as the toolkit does: a Japanese line wraps inside a run of full-width
    // characters only when the policy allows it; English wraps at words.
    const std::string japanese = "\u30A2\u30C3\u30D7\u30C7\u30FC\u30C8\u3092\u78BA\u8A8D"; // 9
    EXPECT_EQ(test::fake_wrap(japanese, 6, 60, ui::WrapPolicy::words_and_ideographs).size(), 2u);
    EXPECT_EQ(test::fake_wrap(japanese, 6, 60, ui::WrapPolicy::words).size(),
              2u); // too long a word
    EXPECT_EQ(test::fake_wrap(japanese, 6, 120, ui::WrapPolicy::words).size(), 1u);
    const auto english = test::fake_wrap("Check the updates now", 6, 60, ui::WrapPolicy::words);
    ASSERT_EQ(english.size(), 3u);
    EXPECT_EQ(english[0], U"Check the ");
    EXPECT_EQ(english[1], U"updates ");
    EXPECT_EQ(english[2], U"now");
}

} // namespace
