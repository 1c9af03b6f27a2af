/*
 * Tests the per-user settings under APPDATA/Velotrace and write_file_atomically. The settings
 * tests cover the stored files' paths, the rules for writing and reading the API key, the
 * permission repair done on read, and the exact content of the tip flag. The atomic-write tests
 * cover whole-file replacement through a hidden temporary file. They also cover which permission
 * bits the replacement keeps, cleanup after failed or killed writers, refusal of links and missing
 * folders, and removal of only dead writers' temporaries. hidden_files is the common check that no
 * temporary file, whose name starts with a dot, was left behind.
 */
#include "session/user_settings.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vtc {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;

// Writes raw bytes with default permissions and no atomicity, to set up on-disk state without
// going through the code under test.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Masks the mode down to the nine rwx bits, so comparisons ignore setuid, setgid and sticky bits.
fs::perms permissions(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

// Lists only entries whose name starts with a dot, which is where write_file_atomically's ".vtc-…"
// temporaries show up.
std::vector<fs::path> hidden_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().front() == '.') {
            found.push_back(entry.path());
        }
    }
    return found;
}

class UserSettingsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Members initialise in declaration order, so dir already exists when its path is put into
    // APPDATA.
    ScopedEnv appdata{"APPDATA", dir.path().c_str()};
    fs::path folder() const { return dir.path() / "Velotrace"; }
    fs::path key_file() const { return folder() / "openweather-api-key"; }
};

TEST_F(UserSettingsTest, PathsLieInTheProductFolder) {
    EXPECT_EQ(openweather_api_key_path(), key_file().string());
    EXPECT_EQ(plugin_update_cache_path(), (folder() / "plugin-update-cache-v1").string());
    // Asking for the paths must not create the product folder.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(UserSettingsTest, ApiKeyIsStoredTrimmedAndOwnerOnly) {
    // Starts non-empty to show that a successful write clears the error.
    std::string error = "stale";
    // Leading and trailing whitespace, the newline included, is trimmed before saving.
    ASSERT_TRUE(write_openweather_api_key("  abc \n", error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(read_file(key_file()), "abc");
    EXPECT_EQ(permissions(key_file()), fs::perms::owner_read | fs::perms::owner_write);
    // A key written over a file others could read is the owner's alone again.
    fs::permissions(key_file(), fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add);
    // Rewriting the same key resets the file to owner read/write and removes the group and other
    // bits added just before.
    ASSERT_TRUE(write_openweather_api_key("abc", error));
    EXPECT_EQ(permissions(key_file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(permissions(folder()), fs::perms::owner_all);
    EXPECT_EQ(read_openweather_api_key(), "abc");
    EXPECT_TRUE(hidden_files(folder()).empty());

    // 4096 characters is the longest key accepted; the 4097-character one below is refused.
    const std::string longest(4096, 'k');
    ASSERT_TRUE(write_openweather_api_key(longest, error));
    EXPECT_EQ(read_openweather_api_key(), longest);

    for (const std::string& bad :
         {std::string("a\nb"), std::string("a\rb"), std::string(4097, 'k')}) {
        EXPECT_FALSE(write_openweather_api_key(bad, error));
        EXPECT_EQ(error, "OpenWeather API key is invalid.");
    }
    // Each refused write leaves the previously stored key in place.
    EXPECT_EQ(read_openweather_api_key(), longest);

    // A key that trims to nothing deletes the file, and doing so again when no file exists still
    // succeeds with an empty error.
    ASSERT_TRUE(write_openweather_api_key(" \t\n", error));
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_TRUE(write_openweather_api_key("   ", error));
    EXPECT_EQ(error, "");
}

// Reading trims whitespace, including a trailing CR LF, and yields no key for an empty, over-long,
// multi-line or whitespace-only file.
TEST_F(UserSettingsTest, ApiKeyFileReadRules) {
    fs::create_directories(folder());
    const struct {
        std::string content;
        std::optional<std::string> key;
    } cases[] = {
        {"", std::nullopt},     {std::string(4097, 'k'), std::nullopt},
        {"key\r\n", "key"},     {"  key  ", "key"},
        {"a\nb", std::nullopt}, {" \n ", std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(key_file(), c.content);
        // Only the first ten characters are printed, so the 4097-character case does not flood the
        // failure message.
        EXPECT_EQ(read_openweather_api_key(), c.key) << c.content.substr(0, 10);
    }
    fs::remove(key_file());
    EXPECT_EQ(read_openweather_api_key(), std::nullopt);
}

TEST_F(UserSettingsTest, AKeyFileOthersCanReadIsMadeOwnerOnlyOrRefused) {
    fs::create_directories(folder());
    write_file(key_file(), "abc");
    fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
    // A readable file that group and others could also read is still used, after being narrowed to
    // owner read/write.
    EXPECT_EQ(read_openweather_api_key(), "abc");
    EXPECT_EQ(permissions(key_file()), fs::perms::owner_read | fs::perms::owner_write);

    // Someone else's key file cannot be made private: it is not used.
    fs::permissions(key_file(), fs::perms::group_read, fs::perm_options::add);
    // Changing the owner needs privilege; without it the rest of the test is skipped.
    if (::chown(key_file().c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "cannot hand a file to another user here";
    }
    // With group_read set and a different owner, the read cannot make the file private and returns
    // no key.
    EXPECT_EQ(read_openweather_api_key(), std::nullopt);
    fs::permissions(key_file(), fs::perms::group_read, fs::perm_options::remove);
    EXPECT_EQ(read_openweather_api_key(), "abc"); // private already, whoever owns it
}

// With APPDATA, XDG_CONFIG_HOME and HOME all unset there is nowhere to keep settings, so every
// read and write fails.
TEST_F(UserSettingsTest, NoPerUserFolderMeansNoSettings) {
    ScopedEnv no_appdata("APPDATA", nullptr);
    ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv no_home("HOME", nullptr);
    std::string error;
    EXPECT_FALSE(write_openweather_api_key("abc", error));
    EXPECT_EQ(error, "User settings location is unavailable.");
    EXPECT_EQ(read_openweather_api_key(), std::nullopt);
    EXPECT_FALSE(write_hide_composite_performance_tip());
}

TEST_F(UserSettingsTest, KeyThatCannotBeSavedSaysSo) {
    // A regular file where the product folder belongs makes creating the folder, and so the save,
    // fail.
    write_file(folder(), "a file where the folder belongs");
    std::string error;
    EXPECT_FALSE(write_openweather_api_key("abc", error));
    EXPECT_EQ(error, "OpenWeather API key could not be saved.");
}

TEST_F(UserSettingsTest, TipFlag) {
    EXPECT_FALSE(read_hide_composite_performance_tip());
    ASSERT_TRUE(write_hide_composite_performance_tip());
    EXPECT_EQ(read_file(folder() / "hide-composite-performance-tip"), "1");
    EXPECT_TRUE(read_hide_composite_performance_tip());
    // Only the exact content "1" hides the tip; a trailing newline, extra digits, "0" or an empty
    // file do not.
    for (const char* content : {"1\n", "11", "0", ""}) {
        write_file(folder() / "hide-composite-performance-tip", content);
        EXPECT_FALSE(read_hide_composite_performance_tip()) << content;
    }
}

TEST(WriteFileAtomically, ReplacesTheWholeFile) {
    test::TempDir dir;
    const fs::path target = dir.path() / "cache";
    const std::string first = "first content";
    const std::string second = "second";
    ASSERT_TRUE(write_file_atomically(target, reinterpret_cast<const std::uint8_t*>(first.data()),
                                      first.size()));
    EXPECT_EQ(read_file(target), first);
    ASSERT_TRUE(write_file_atomically(target, reinterpret_cast<const std::uint8_t*>(second.data()),
                                      second.size()));
    EXPECT_EQ(read_file(target), second);
    EXPECT_EQ(permissions(target), fs::perms::owner_read | fs::perms::owner_write);
    // "sub" does not exist, so this only succeeds if the ".." is resolved in the path text rather
    // than by the file system. A null pointer with size 0 writes an empty file.
    ASSERT_TRUE(write_file_atomically(dir.path() / "sub" / ".." / "empty", nullptr, 0));
    EXPECT_EQ(read_file(dir.path() / "empty"), "");
    EXPECT_TRUE(hidden_files(dir.path()).empty());
}

// A file put in place of another keeps the permission bits the user gave the old one; a new file
// and every secret are the owner's alone.
TEST(WriteFileAtomically, AReplacedFileKeepsItsPermissionsButSecretsStayPrivate) {
    test::TempDir dir;
    const fs::path target = dir.path() / "Sunday ride.vtclayout";
    struct Case {
        const char* name;
        std::optional<unsigned> before; // none: no file yet
        ReplacedFileAccess access;
        unsigned after;
    };
    const Case cases[] = {
        {"new", std::nullopt, ReplacedFileAccess::kept, 0600},
        {"shared with all", 0644, ReplacedFileAccess::kept, 0644},
        {"shared with the group", 0660, ReplacedFileAccess::kept, 0660},
        {"the group may write", 0664, ReplacedFileAccess::kept, 0664}, // beyond the umask
        {"owner only", 0600, ReplacedFileAccess::kept, 0600},
        {"read only", 0444, ReplacedFileAccess::kept, 0444},
        {"a new secret", std::nullopt, ReplacedFileAccess::owner_only, 0600},
        {"a secret others could read", 0644, ReplacedFileAccess::owner_only, 0600},
    };
    // A fixed umask of 022 keeps the results independent of the caller's. The 0664 case then shows
    // that group write was copied from the old file, since the umask would clear it on a fresh
    // file.
    const mode_t umask_before = ::umask(022);
    for (const Case& c : cases) {
        fs::remove(target);
        if (c.before) {
            write_file(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), *c.before), 0) << c.name;
        }
        const std::string text = "new";
        ASSERT_TRUE(write_file_atomically(
            target, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), c.access))
            << c.name;
        EXPECT_EQ(read_file(target), text) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0) << c.name;
        // Masking with 07777 also compares the setuid, setgid and sticky bits, so any extra bit
        // fails the case.
        EXPECT_EQ(info.st_mode & 07777, c.after) << c.name;
    }
    ::umask(umask_before);
    EXPECT_TRUE(hidden_files(dir.path()).empty());
}

// A write that fails once its temporary file exists takes the temporary file away again and
// leaves the old file as it was.
TEST(WriteFileAtomically, AFailedWriteLeavesNoTemporaryFile) {
    test::TempDir dir;
    const std::string text(64 * 1024, 'n');
    const auto data = reinterpret_cast<const std::uint8_t*>(text.data());

    // The move fails: a folder with something inside holds the name.
    const fs::path folder_named = dir.path() / "cache";
    // A directory with an entry inside cannot be replaced by renaming a file over it.
    fs::create_directory(folder_named);
    write_file(folder_named / "inside", "kept");
    EXPECT_FALSE(write_file_atomically(folder_named, data, text.size()));
    EXPECT_EQ(read_file(folder_named / "inside"), "kept");
    EXPECT_TRUE(hidden_files(dir.path()).empty());

    // Writing fails: the file-size limit stands for a full disk, in a process of its own.
    const fs::path target = dir.path() / "settings";
    write_file(target, "old");
    // The child's file-size limit of 4096 bytes makes writing the 64 KiB text fail. SIGXFSZ is
    // ignored so that the write returns an error instead of killing the process. Exit code 1 means
    // the expected failure, 0 an unexpected success, and 2 that the limit could not be set; _exit
    // skips the test framework's exit handlers in the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(2);
        }
        ::_exit(write_file_atomically(target, data, text.size()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_TRUE(hidden_files(dir.path()).empty());
}

TEST(WriteFileAtomically, RefusesLinksAndMissingFolders) {
    test::TempDir dir;
    const fs::path elsewhere = dir.path() / "elsewhere";
    write_file(elsewhere, "untouched");
    const fs::path link = dir.path() / "link";
    fs::create_symlink(elsewhere, link);
    const std::uint8_t byte = 'x';
    // A symbolic link as the target is refused, and neither the link nor the file it points to
    // changes.
    EXPECT_FALSE(write_file_atomically(link, &byte, 1));
    EXPECT_EQ(read_file(elsewhere), "untouched");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "file", &byte, 1));
    // A directory as the target is refused.
    EXPECT_FALSE(write_file_atomically(dir.path(), &byte, 1));
    EXPECT_TRUE(hidden_files(dir.path()).empty());
}

TEST(WriteFileAtomically, WriterKilledMidWriteLeavesTheOldFile) {
    test::TempDir dir;
    const fs::path target = dir.path() / "layout.vtclayout";
    const std::string old_content = "old layout";
    write_file(target, old_content);
    // The 64 MiB buffer makes the write last long enough for the kill to land while the temporary
    // file is still being filled.
    const std::vector<std::uint8_t> large(64u << 20, 'n');

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        write_file_atomically(target, large.data(), large.size());
        ::_exit(0);
    }
    // Kill the writer as soon as its temporary file exists.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<fs::path> temps;
    // The loop polls without sleeping, so the kill follows the temporary file's appearance as
    // closely as possible.
    while (temps.empty() && std::chrono::steady_clock::now() < deadline) {
        temps = hidden_files(dir.path());
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_FALSE(temps.empty());
    // Had the child finished before the kill, there would be no half-written temporary file to
    // test.
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(read_file(target), old_content);

    // The next write clears what the dead writer left, and leaves the complete new file.
    const pid_t finisher = ::fork();
    ASSERT_GE(finisher, 0);
    if (finisher == 0) {
        ::_exit(write_file_atomically(target, large.data(), large.size()) ? 0 : 1);
    }
    ::waitpid(finisher, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The full 64 MiB file and an empty hidden list show that the second writer removed the killed
    // child's temporary file and completed its own.
    EXPECT_EQ(fs::file_size(target), large.size());
    EXPECT_TRUE(hidden_files(dir.path()).empty());
}

TEST(WriteFileAtomically, ClearsOnlyTheTemporariesOfWritersThatDied) {
    test::TempDir dir;
    // Forking and reaping a child yields a process id known to belong to no running process.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string live = std::to_string(::getpid());
    // The pattern removed is ".vtc-", a dead process id, "-", exactly ten characters from letters,
    // digits, '_' and '-', then ".tmp". "AbCdE_-123" has ten; the nine- and eleven-character and
    // '!' variants below do not match.
    const fs::path stale = dir.path() / (".vtc-" + dead + "-AbCdE_-123.tmp");
    write_file(stale, "left by a writer that died");
    const std::vector<fs::path> kept = {
        dir.path() / (".vtc-" + live + "-AbCdE_-123.tmp"),  // a writer of this process
        dir.path() / (".vtc-" + dead + "-AbCdE_-12.tmp"),   // not a name the writer makes
        dir.path() / (".vtc-" + dead + "-AbCdE_-1234.tmp"), // nor this
        dir.path() / (".vtc-" + dead + "-AbCdE_-12!.tmp"),  // nor this
        dir.path() / ".other",
    };
    for (const auto& path : kept) {
        write_file(path, "x");
    }
    // "FolderName" and "LinkName12" fit the pattern, but only regular files are removed, so this
    // folder and the link below stay.
    const fs::path folder_named = dir.path() / (".vtc-" + dead + "-FolderName.tmp");
    fs::create_directory(folder_named);
    const fs::path link_named = dir.path() / (".vtc-" + dead + "-LinkName12.tmp");
    fs::create_symlink(kept[0], link_named);

    const std::uint8_t byte = 'x';
    ASSERT_TRUE(write_file_atomically(dir.path() / "settings", &byte, 1));
    EXPECT_FALSE(fs::exists(stale));
    for (const auto& path : kept) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(fs::is_directory(folder_named));
    EXPECT_TRUE(fs::is_symlink(link_named));
}

} // namespace
} // namespace vtc
