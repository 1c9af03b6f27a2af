/*
 * Checks that open_regular_file returns a usable descriptor only for a regular file. In every
 * other case it returns an empty result with an error code naming the reason, under either link
 * policy.
 */
#include "platform/files/file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vtc::platform::FollowLinks;
using vtc::platform::open_regular_file;

class OpenRegularFile : public testing::Test {
protected:
    vtc::test::TempDir dir;
    std::filesystem::path file = dir.path() / "data.fit";

    // The seven bytes of "payload" are what the read below expects to count.
    void SetUp() override { std::ofstream(file) << "payload"; }
};

TEST_F(OpenRegularFile, OpensAndReadsRegularFile) {
    std::error_code error;
    auto fd = open_regular_file(file, FollowLinks::no, error);
    ASSERT_TRUE(fd) << error.message();
    char buffer[16] = {};
    EXPECT_EQ(::read(fd.get(), buffer, sizeof buffer), 7);
    EXPECT_FALSE(error);
}

TEST_F(OpenRegularFile, RefusesWhatIsNotARegularFile) {
    const auto link = dir.path() / "link.fit";
    std::filesystem::create_symlink(file, link);
    const auto fifo = dir.path() / "pipe.fit";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::filesystem::path path;
        FollowLinks follow;
        std::errc expected;
    };
    // A link is refused only when links are not followed; the check after the loop shows the same
    // link opens when they are.
    const Case cases[] = {
        {link, FollowLinks::no, std::errc::too_many_symbolic_link_levels},
        {dir.path(), FollowLinks::yes, std::errc::is_a_directory},
        // A FIFO with no writer would block a plain open forever.
        {fifo, FollowLinks::yes, std::errc::invalid_argument},
        {dir.path() / "missing.fit", FollowLinks::yes, std::errc::no_such_file_or_directory},
        {file / "below", FollowLinks::yes, std::errc::not_a_directory},
    };
    for (const auto& c : cases) {
        std::error_code error;
        auto fd = open_regular_file(c.path, c.follow, error);
        EXPECT_FALSE(fd) << c.path;
        // Comparing with std::errc matches by generic condition, so the platform's own error value
        // need not be named.
        EXPECT_TRUE(error == c.expected) << c.path << ": " << error.message();
    }

    std::error_code error;
    EXPECT_TRUE(open_regular_file(link, FollowLinks::yes, error)) << error.message();
}

} // namespace
