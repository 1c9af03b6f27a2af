// Blocks for large arrays: aligned to a large page, zeroed, usable to their last byte, and
// none for a size that cannot be mapped.
#include "platform/system/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vtc::platform {
namespace {

TEST(LargePages, BlocksAreAlignedZeroedAndWholeOrNone) {
    // One page, and a size that ends inside the second page.
    for (const std::size_t size : {kLargePage, kLargePage + 4096 + 3}) {
        auto* block = static_cast<unsigned char*>(map_large_block(size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLargePage, 0u) << size;
        EXPECT_EQ(block[0], 0) << size;
        EXPECT_EQ(block[size - 1], 0) << size;
        block[0] = 1;
        block[size - 1] = 2;
        EXPECT_EQ(block[0] + block[size - 1], 3) << size;
        release_large_block(block, size);
    }
    EXPECT_EQ(map_large_block(std::numeric_limits<std::size_t>::max()), nullptr);
    EXPECT_EQ(map_large_block(std::numeric_limits<std::size_t>::max() - kLargePage), nullptr);
    release_large_block(nullptr, kLargePage);
}

} // namespace
} // namespace vtc::platform
