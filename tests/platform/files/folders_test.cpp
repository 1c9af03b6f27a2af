#include "platform/files/folders.h"

#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

unsigned folder_mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class PrivateFolders : public ::testing::Test {
protected:
    vtc::test::TempDir temp_;
    const fs::path top_ = temp_.path() / "a"; // missing until a case makes it
};

TEST_F(PrivateFolders, MissingFoldersAreMadeOwnerOnlyAndExistingOnesKeepTheirMode) {
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    std::error_code error;
    ASSERT_TRUE(vtc::platform::create_private_folders(top_ / "b" / "c/", error)) << error;
    EXPECT_EQ(folder_mode_of(temp_.path()), 0755u);
    EXPECT_EQ(folder_mode_of(top_), 0700u);
    EXPECT_EQ(folder_mode_of(top_ / "b" / "c"), 0700u);
    EXPECT_TRUE(vtc::platform::create_private_folders(top_ / "b", error)) << error; // there now
}

// A folder that cannot be made leaves none of the folders above it behind: the names are
// checked before the first is made, and what was made goes again when a later step fails.
TEST_F(PrivateFolders, AFolderThatCannotBeMadeLeavesNoneBehind) {
    const std::string long_name(NAME_MAX + 1, 'n');
    fs::path too_deep = top_;
    while (too_deep.native().size() < PATH_MAX) {
        too_deep /= std::string(200, 'd');
    }
    std::fclose(std::fopen((temp_.path() / "file").c_str(), "w"));
    struct Case {
        const char* name;
        fs::path path;
        std::errc error;
    };
    const Case cases[] = {
        {"a name too long", top_ / "b" / long_name / "c", std::errc::filename_too_long},
        {"a path too long", too_deep, std::errc::filename_too_long},
        {"a step back up", top_ / "b" / ".." / "c", std::errc::no_such_file_or_directory},
        {"a file in the way", temp_.path() / "file" / "a", std::errc::not_a_directory},
    };
    for (const Case& c : cases) {
        std::error_code error;
        EXPECT_FALSE(vtc::platform::create_private_folders(c.path, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name << ": " << error.message();
        EXPECT_FALSE(fs::exists(top_)) << c.name;
    }
}

TEST_F(PrivateFolders, AStepThatFailsAfterTheFirstFolderRemovesIt) {
    // Under this mask a new folder is read-only to its owner, so the second cannot be made in it
    // (but by the superuser).
    vtc::test::give_to_ordinary_user(temp_.path());
    const int error = vtc::test::run_as_ordinary_user([this] {
        ::umask(0277);
        std::error_code made_error;
        return vtc::platform::create_private_folders(top_ / "b", made_error) ? 0
                                                                             : made_error.value();
    });
    EXPECT_EQ(error, EACCES);
    EXPECT_FALSE(fs::exists(top_));
}

} // namespace
