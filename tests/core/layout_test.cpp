/*
 * Pins the byte sizes of the public records, including a sample size reported by a C-compiled
 * function.
 */
#include "core/vtc_core.h"

#include <gtest/gtest.h>

extern "C" int vtc_c_header_sample_size(void);

TEST(CoreLayout, RecordSizesMatchBetweenCAndCxx) {
    EXPECT_EQ(vtc_c_header_sample_size(), 200);
    EXPECT_EQ(sizeof(VTCError), 268u);
    EXPECT_EQ(sizeof(VTCParseDiagnostics), 296u);
    EXPECT_EQ(sizeof(VTCSeriesSample), 256u);
}
