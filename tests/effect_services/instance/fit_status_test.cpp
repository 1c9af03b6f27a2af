/*
 * Checks the status text for a FIT clip. An unrecognised load error gets a generic relink hint, a
 * known message is kept in English and translated in German, and the ready line gives the duration
 * to one decimal.
 */
#include "effect_services/instance/fit_status.h"

#include <gtest/gtest.h>

namespace vtc {
namespace {

TEST(FitStatusText, KnownMessagesAndTheDropFrameWarning) {
    EXPECT_EQ(fit_error_status_text(kUiEnglish, "something odd"),
              "Error: FIT could not be loaded. Use Choose FIT File to relink this clip, then "
              "retry.");
    EXPECT_EQ(localize_fit_error(kUiEnglish, "FIT file is unavailable."),
              "FIT file is unavailable.");
    EXPECT_NE(localize_fit_error(kUiGerman, "FIT file is unavailable."),
              "FIT file is unavailable.");
    EXPECT_EQ(fit_ready_status_text(kUiEnglish, 30000.0 / 1001.0, 3720),
              "Warning: 29.97 fps may use Non-Drop Frame; confirm Drop Frame. Ready: 3720.0 s");
    // 29.98 fps is near 29.97 but gets no drop-frame warning.
    EXPECT_EQ(fit_ready_status_text(kUiEnglish, 29.98, 3720), "Ready: 3720.0 s");
    // The halfway value 12.25 is expected to print as 12.2, not 12.3.
    EXPECT_EQ(fit_ready_status_text(kUiEnglish, 25, 12.25), "Ready: 12.2 s");
}

} // namespace
} // namespace vtc
