// Base folders of the user's own configuration ($XDG_DATA_HOME, $HOME, $XDG_RUNTIME_DIR): links
// on their path are followed, and the folder reached must be the user's (or root's) and closed
// to everyone else's writes.

#include "platform/files/pinned_files.h"
#include "platform/process/local_socket.h"
#include "platform/process/safe_path.h"

#include "tests/support/ordinary_user.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using vtc::platform::UniqueFd;

constexpr uid_t kNobodyId = 65534;

unsigned base_mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The user's primary group when it is a group of the user's alone (named as the user, no other
// member listed), as systems with user private groups make them.
std::optional<gid_t> users_private_group() {
    const passwd* user = ::getpwuid(::geteuid());
    const group* entry = user != nullptr ? ::getgrgid(user->pw_gid) : nullptr;
    if (entry == nullptr || std::strcmp(entry->gr_name, user->pw_name) != 0) {
        return std::nullopt;
    }
    for (char** member = entry->gr_mem; *member != nullptr; ++member) {
        if (std::strcmp(*member, user->pw_name) != 0) {
            return std::nullopt;
        }
    }
    return user->pw_gid;
}

class UserBaseFolder : public ::testing::Test {
protected:
    UserBaseFolder() {
        fs::create_directory(real_);
        fs::permissions(real_, fs::perms::owner_all);
    }

    // 0 or the errno of opening `path`; on success, the kernel's path of the folder opened.
    int open(const fs::path& path, bool create, std::string* reached = nullptr) {
        UniqueFd folder;
        const int error = vtc::platform::open_user_base_folder(path, create, folder);
        EXPECT_EQ(error == 0, static_cast<bool>(folder)) << path;
        if (reached != nullptr) {
            *reached = vtc::platform::final_path_of(folder.get());
        }
        return error;
    }

    vtc::test::TempDir temp_;
    fs::path real_ = fs::canonical(temp_.path()) / "real";
};

TEST_F(UserBaseFolder, LinksOnTheWayAreTheUsersOwnAndFollowed) {
    fs::create_directory(real_ / "share");
    fs::permissions(real_ / "share", fs::perms::owner_all);
    fs::create_directory_symlink(real_, temp_.path() / "home");            // a linked home
    fs::create_directory_symlink("real/share", temp_.path() / "relative"); // a relative link
    struct Case {
        const char* name;
        fs::path path;
        fs::path reached;
    };
    const Case cases[] = {
        {"the folder itself", real_, real_},
        {"a link to it", temp_.path() / "home", real_},
        {"a folder below a link", temp_.path() / "home" / "share", real_ / "share"},
        {"a relative link", temp_.path() / "relative", real_ / "share"},
        {"a trailing slash", real_.string() + "/", real_},
        {"the root", "/", "/"},
    };
    for (const Case& c : cases) {
        std::string reached;
        EXPECT_EQ(open(c.path, false, &reached), 0) << c.name;
        EXPECT_EQ(reached, c.reached.string()) << c.name;
    }
}

TEST_F(UserBaseFolder, MissingFoldersAreMadeOnlyWhenAsked) {
    fs::create_directory_symlink(real_, temp_.path() / "home");
    const fs::path wanted = temp_.path() / "home" / ".local" / "share";
    EXPECT_EQ(open(wanted, false), ENOENT);
    EXPECT_FALSE(fs::exists(real_ / ".local"));
    std::string reached;
    ASSERT_EQ(open(wanted, true, &reached), 0);
    EXPECT_EQ(reached, (real_ / ".local" / "share").string()); // made where the link leads
    EXPECT_EQ(base_mode_of(real_ / ".local"), 0700u);
    EXPECT_EQ(base_mode_of(real_ / ".local" / "share"), 0700u);
    EXPECT_EQ(open(wanted, true), 0); // there now
}

// Folders are made only below the deepest one that exists, once every missing name passed its
// checks, so a base that cannot be made leaves no folder behind.
TEST_F(UserBaseFolder, ABaseThatCannotBeMadeLeavesNoFolderBehind) {
    const std::string long_name(NAME_MAX + 1, 'n');
    struct Case {
        const char* name;
        fs::path path;
        int error;
    };
    const Case cases[] = {
        {"a name too long", real_ / "a" / "b" / long_name / "c", ENAMETOOLONG},
        {"a step back up", real_ / "a" / "b" / ".." / "c", ENOENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.path, true), c.error) << c.name;
        EXPECT_FALSE(fs::exists(real_ / "a")) << c.name;
    }
}

TEST_F(UserBaseFolder, AStepThatFailsAfterTheFirstFolderRemovesIt) {
    // Under this mask a new folder is read-only to its owner, so the second cannot be made in it
    // (but by the superuser). The base must be the user's own.
    vtc::test::give_to_ordinary_user(temp_.path());
    vtc::test::give_to_ordinary_user(real_);
    const fs::path path = real_ / "a" / "b";
    EXPECT_EQ(vtc::test::run_as_ordinary_user([&path] {
                  ::umask(0277);
                  UniqueFd folder;
                  return vtc::platform::open_user_base_folder(path, true, folder);
              }),
              EACCES);
    EXPECT_FALSE(fs::exists(real_ / "a"));
}

TEST_F(UserBaseFolder, OnlyAFolderNoOneElseMayWriteIsABase) {
    const fs::path file = temp_.path() / "file";
    std::fclose(std::fopen(file.c_str(), "w"));
    struct Case {
        const char* name;
        fs::path path;
        unsigned mode;
        int error;
    };
    const Case cases[] = {
        {"owner only", real_, 0700, 0},
        {"readable by all", real_, 0755, 0},
        {"writable by others", real_, 0757, EPERM},
        {"writable by all, sticky", real_, 01777, EPERM},
        {"not a folder", file, 0600, ENOTDIR},
        {"a relative path", "relative/folder", 0, EINVAL},
    };
    for (const Case& c : cases) {
        if (c.mode != 0) {
            ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0) << c.name;
        }
        EXPECT_EQ(open(c.path, false), c.error) << c.name;
    }
    // A link to a folder others may write does not make it a base either.
    fs::create_directory_symlink(real_, temp_.path() / "via");
    ASSERT_EQ(::chmod(real_.c_str(), 0777), 0);
    EXPECT_EQ(open(temp_.path() / "via", true), EPERM);
}

TEST_F(UserBaseFolder, AGroupMayWriteOnlyWhenItIsTheUsersOwn) {
    ASSERT_EQ(::chmod(real_.c_str(), 0770), 0);
    if (const auto own = users_private_group()) {
        ASSERT_EQ(::chown(real_.c_str(), static_cast<uid_t>(-1), *own), 0);
        EXPECT_EQ(open(real_, false), 0);
    }
    if (::chown(real_.c_str(), static_cast<uid_t>(-1), kNobodyId) != 0) {
        GTEST_SKIP() << "cannot give a folder to another group here";
    }
    EXPECT_EQ(open(real_, false), EPERM);
    ASSERT_EQ(::chmod(real_.c_str(), 0750), 0);
    EXPECT_EQ(open(real_, false), 0); // the group may only read
}

// The group database as a case of the test has it.
vtc::platform::GroupEntry g_group;
bool g_group_known = false;

bool staged_group(std::uint32_t, vtc::platform::GroupEntry& out) {
    out = g_group;
    return g_group_known;
}

// A group-writable base is the user's own when its group is the user's primary group, is named as
// the user and lists no one else; the group database says which.
TEST_F(UserBaseFolder, AGroupThatListsAnotherMemberIsNotTheUsersOwn) {
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string name = user->pw_name;
    const gid_t primary = user->pw_gid;
    struct Case {
        const char* name;
        bool primary;
        bool known;
        vtc::platform::GroupEntry group;
        int error;
    };
    const Case cases[] = {
        {"listing no member", true, true, {name, {}}, 0},
        {"listing only its owner", true, true, {name, {name}}, 0},
        {"listing its owner and another", true, true, {name, {name, "guest"}}, EPERM},
        {"listing another before its owner", true, true, {name, {"guest", name}}, EPERM},
        {"listing only another", true, true, {name, {"guest"}}, EPERM},
        {"named otherwise", true, true, {"staff", {}}, EPERM},
        {"not in the database", true, false, {}, EPERM},
        {"not the primary group", false, true, {name, {}}, EPERM},
    };
    struct Restore {
        ~Restore() { vtc::platform::set_group_lookup_for_testing(nullptr); }
    } restore;
    vtc::platform::set_group_lookup_for_testing(&staged_group);
    ASSERT_EQ(::chmod(real_.c_str(), 0770), 0);
    for (const Case& c : cases) {
        const gid_t group = c.primary ? primary : (primary == kNobodyId ? 0 : kNobodyId);
        if (::chown(real_.c_str(), static_cast<uid_t>(-1), group) != 0) {
            // Only the superuser may give a folder to a group it is not in.
            EXPECT_TRUE(!c.primary && ::geteuid() != 0) << c.name << ": " << std::strerror(errno);
            continue;
        }
        g_group = c.group;
        g_group_known = c.known;
        EXPECT_EQ(open(real_, false), c.error) << c.name;
    }
}

TEST_F(UserBaseFolder, AnotherUsersFolderIsNoBase) {
    if (::geteuid() != 0) {
        EXPECT_EQ(open("/", false), 0); // root's folders are every user's bases
        GTEST_SKIP() << "cannot give a folder to another user here";
    }
    ASSERT_EQ(::chown(real_.c_str(), kNobodyId, kNobodyId), 0);
    EXPECT_EQ(open(real_, false), EPERM);
}

TEST_F(UserBaseFolder, TheRuntimeFolderIsOneToo) {
    fs::create_directory_symlink(real_, temp_.path() / "run");
    const std::string runtime = (temp_.path() / "run").string();
    const auto lookup = [&runtime](const char* name) -> const char* {
        return std::string_view(name) == "XDG_RUNTIME_DIR" ? runtime.c_str() : nullptr;
    };
    UniqueFd folder;
    ASSERT_EQ(vtc::platform::open_private_runtime_folder(lookup, "velotrace", true, folder), 0);
    EXPECT_EQ(vtc::platform::final_path_of(folder.get()), (real_ / "velotrace").string());
    ASSERT_EQ(::chmod(real_.c_str(), 0777), 0);
    EXPECT_EQ(vtc::platform::open_private_runtime_folder(lookup, "velotrace", false, folder),
              EPERM);
}

} // namespace
