// The C interface must match the OpenFX standard's binary layout on x86-64 Linux, or hosts
// would read our plug-ins (and our host would read theirs) wrongly.

#include <gtest/gtest.h>

#include <cstddef>

#include "ofx/ofx_api.h"

namespace {

// Counts function pointers by dividing the suite's size by one pointer's size. The count is right
// only while a suite holds nothing but function pointers and no padding.
template <typename Suite>
constexpr size_t function_count() {
    return sizeof(Suite) / sizeof(void (*)());
}

// Pointer members step by 8 bytes, but the two version numbers take 4 bytes each at 24 and 28.
// setHost therefore lands at 32, and the struct ends at 48.
TEST(OfxAbi, StructLayoutsMatchTheStandard) {
    EXPECT_EQ(sizeof(OfxPlugin), 48u);
    EXPECT_EQ(offsetof(OfxPlugin, pluginApi), 0u);
    EXPECT_EQ(offsetof(OfxPlugin, apiVersion), 8u);
    EXPECT_EQ(offsetof(OfxPlugin, pluginIdentifier), 16u);
    EXPECT_EQ(offsetof(OfxPlugin, pluginVersionMajor), 24u);
    EXPECT_EQ(offsetof(OfxPlugin, pluginVersionMinor), 28u);
    EXPECT_EQ(offsetof(OfxPlugin, setHost), 32u);
    EXPECT_EQ(offsetof(OfxPlugin, mainEntry), 40u);
    // OfxHost has one 8-byte member before fetchSuite and nothing after it.
    EXPECT_EQ(sizeof(OfxHost), 16u);
    EXPECT_EQ(offsetof(OfxHost, fetchSuite), 8u);
    EXPECT_EQ(sizeof(OfxRectI), 16u);
    EXPECT_EQ(sizeof(OfxRectD), 32u);
    EXPECT_EQ(sizeof(OfxPointD), 16u);
    EXPECT_EQ(sizeof(OfxRangeD), 16u);
    EXPECT_EQ(sizeof(OfxRGBAColourD), 32u);
}

TEST(OfxAbi, SuitesHaveTheStandardsFunctionCountsAndOrder) {
    // The counts catch a missing or extra entry; the offsets below catch entries in the wrong
    // order.
    EXPECT_EQ(function_count<OfxPropertySuiteV1>(), 18u);
    EXPECT_EQ(function_count<OfxImageEffectSuiteV1>(), 13u);
    EXPECT_EQ(function_count<OfxParameterSuiteV1>(), 18u);
    EXPECT_EQ(function_count<OfxMultiThreadSuiteV1>(), 9u);
    EXPECT_EQ(function_count<OfxMessageSuiteV1>(), 1u);
    EXPECT_EQ(function_count<OfxMessageSuiteV2>(), 3u);
    EXPECT_EQ(function_count<OfxMemorySuiteV1>(), 2u);

    // p is one function pointer's size, so an offset of n * p means the member is entry n counting
    // from zero.
    const size_t p = sizeof(void (*)());
    EXPECT_EQ(offsetof(OfxPropertySuiteV1, propGetPointer), 8 * p);
    EXPECT_EQ(offsetof(OfxPropertySuiteV1, propReset), 16 * p);
    EXPECT_EQ(offsetof(OfxPropertySuiteV1, propGetDimension), 17 * p);
    EXPECT_EQ(offsetof(OfxImageEffectSuiteV1, clipGetImage), 5 * p);
    EXPECT_EQ(offsetof(OfxImageEffectSuiteV1, abort), 8 * p);
    EXPECT_EQ(offsetof(OfxImageEffectSuiteV1, imageMemoryUnlock), 12 * p);
    EXPECT_EQ(offsetof(OfxParameterSuiteV1, paramGetValue), 4 * p);
    EXPECT_EQ(offsetof(OfxParameterSuiteV1, paramSetValue), 8 * p);
    EXPECT_EQ(offsetof(OfxParameterSuiteV1, paramGetNumKeys), 10 * p);
    EXPECT_EQ(offsetof(OfxParameterSuiteV1, paramEditEnd), 17 * p);
    EXPECT_EQ(offsetof(OfxMultiThreadSuiteV1, multiThreadIsSpawnedThread), 3 * p);
    EXPECT_EQ(offsetof(OfxMultiThreadSuiteV1, mutexTryLock), 8 * p);
    EXPECT_EQ(offsetof(OfxMessageSuiteV2, clearPersistentMessage), 2 * p);
}

TEST(OfxAbi, StatusCodesHaveTheStandardsValues) {
    const int codes[] = {kOfxStatOK,
                         kOfxStatFailed,
                         kOfxStatErrFatal,
                         kOfxStatErrUnknown,
                         kOfxStatErrMissingHostFeature,
                         kOfxStatErrUnsupported,
                         kOfxStatErrExists,
                         kOfxStatErrFormat,
                         kOfxStatErrMemory,
                         kOfxStatErrBadHandle,
                         kOfxStatErrBadIndex,
                         kOfxStatErrValue,
                         kOfxStatReplyYes,
                         kOfxStatReplyNo,
                         kOfxStatReplyDefault};
    // The codes must run from 0 to 14 in the listed order, so kOfxStatOK is 0 and
    // kOfxStatReplyDefault is 14. The loop bound of 15 must equal the array length.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(codes[i], i);
}

} // namespace
