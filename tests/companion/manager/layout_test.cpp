#include "companion/manager/layout.h"

#include "tests/support/fake_ui.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc;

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

} // namespace
