#include "platform/files/small_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

using vtc::platform::FollowLinks;
using vtc::platform::read_small_file;
using vtc::platform::SmallFileStatus;

class SmallFile : public testing::Test {
protected:
    vtc::test::TempDir dir;

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(SmallFile, StatusTable) {
    const auto ten = write("ten", "0123456789");
    const auto empty = write("empty", "");
    const auto link = dir.path() / "link";
    std::filesystem::create_symlink(ten, link);
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::filesystem::path path;
        std::size_t cap;
        FollowLinks follow;
        SmallFileStatus status;
        std::string bytes;
    };
    const Case cases[] = {
        {ten, 10, FollowLinks::no, SmallFileStatus::ok, "0123456789"}, // the cap is inclusive
        {ten, 9, FollowLinks::no, SmallFileStatus::too_large, ""},
        {empty, 0, FollowLinks::no, SmallFileStatus::ok, ""},
        {link, 10, FollowLinks::yes, SmallFileStatus::ok, "0123456789"},
        {link, 10, FollowLinks::no, SmallFileStatus::open_failed, ""},
        {fifo, 10, FollowLinks::yes, SmallFileStatus::open_failed, ""}, // never blocks
        {dir.path(), 10, FollowLinks::yes, SmallFileStatus::open_failed, ""},
        {dir.path() / "missing", 10, FollowLinks::yes, SmallFileStatus::open_failed, ""},
    };
    for (const auto& c : cases) {
        std::string bytes = "stale";
        EXPECT_EQ(read_small_file(c.path, c.cap, c.follow, bytes), c.status) << c.path;
        EXPECT_EQ(bytes, c.bytes) << c.path;
    }
}

TEST_F(SmallFile, TailKeepsTheLastBytes) {
    const auto path = write("log", "first line\nlast line\n");
    EXPECT_EQ(vtc::platform::read_file_tail(path, 10), "last line\n");
    EXPECT_EQ(vtc::platform::read_file_tail(path, 1000), "first line\nlast line\n");
    EXPECT_EQ(vtc::platform::read_file_tail(dir.path() / "missing", 10), "");
}

} // namespace
