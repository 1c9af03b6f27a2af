/*
 * Checks that standard_output_is_pipe is true only while descriptor 1 is a pipe: a character
 * device and a closed descriptor both give false.
 */
#include "platform/system/standard_streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace vtc::platform {
namespace {

TEST(StandardStreams, OutputMustBeAnOpenPipe) {
    // Saved first so that the test runner's own output comes back after the swaps below.
    const int saved = ::dup(STDOUT_FILENO);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::dup2(ends[1], STDOUT_FILENO);
    EXPECT_TRUE(standard_output_is_pipe());
    const int file = ::open("/dev/null", O_WRONLY);
    ::dup2(file, STDOUT_FILENO);
    EXPECT_FALSE(standard_output_is_pipe());
    ::close(STDOUT_FILENO);
    EXPECT_FALSE(standard_output_is_pipe());
    ::dup2(saved, STDOUT_FILENO);
    for (int fd : {saved, file, ends[0], ends[1]}) {
        ::close(fd);
    }
}

} // namespace
} // namespace vtc::platform
