#include "platform/files/private_files.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vtc::platform;
namespace fs = std::filesystem;

std::string read_fd(int fd) {
    char buffer[64] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PrivateFolder, OnlyAnOwnedFolderNobodyElseMayWriteOpens) {
    vtc::test::TempDir dir;
    const fs::path made = dir.path() / "a" / "b" / "updates";
    ASSERT_TRUE(ensure_private_folder(made));
    struct stat status {};
    ASSERT_EQ(::stat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(::stat(made.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    const fs::path link = dir.path() / "link";
    fs::create_symlink(made, link);
    const fs::path shared = dir.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::others_write);
    const fs::path file = dir.path() / "file";
    std::ofstream(file) << "x";
    for (const fs::path& refused : {link, shared, file, dir.path() / "missing"}) {
        EXPECT_FALSE(open_private_folder(refused)) << refused;
    }
    // An existing folder keeps what it has; a shared one is not taken over.
    EXPECT_FALSE(ensure_private_folder(shared));
    EXPECT_FALSE(ensure_private_folder(link));
    EXPECT_FALSE(ensure_private_folder("relative/updates"));
}

TEST(PrivateFolder, NewFilesReplaceWithoutTouchingHeldOnes) {
    vtc::test::TempDir dir;
    const UniqueFd folder = ensure_private_folder(dir.path() / "updates");
    ASSERT_TRUE(folder);
    const UniqueFd first = write_new_file(folder.get(), "update.msi", bytes_of("first"), 0600);
    ASSERT_TRUE(first);
    const UniqueFd second = write_new_file(folder.get(), "update.msi", bytes_of("second"), 0640);
    ASSERT_TRUE(second);
    EXPECT_EQ(read_fd(first.get()), "first");
    EXPECT_EQ(read_fd(second.get()), "second");
    const UniqueFd reopened = open_regular_file_in(folder.get(), "update.msi");
    EXPECT_EQ(read_fd(reopened.get()), "second");
    struct stat status {};
    ASSERT_EQ(::fstat(reopened.get(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    const UniqueFd copy = copy_to_new_file(folder.get(), "copy", second.get(), 0700);
    EXPECT_EQ(read_fd(copy.get()), "second");
    ASSERT_EQ(::fstat(copy.get(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // Only the two names: no temporary is left behind.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(dir.path() / "updates"), fs::directory_iterator()), 2);

    EXPECT_EQ(folder_entry(folder.get(), "update.msi"), FolderEntry::regular);
    EXPECT_EQ(folder_entry(folder.get(), "absent"), FolderEntry::missing);
    fs::create_symlink("update.msi", dir.path() / "updates" / "link");
    EXPECT_EQ(folder_entry(folder.get(), "link"), FolderEntry::symbolic_link);
    EXPECT_FALSE(open_regular_file_in(folder.get(), "link"));
    for (const char* name : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(write_new_file(folder.get(), name, bytes_of("x"), 0600)) << name;
        EXPECT_EQ(folder_entry(folder.get(), name), FolderEntry::error) << name;
    }
    // A folder in the way is left as it is.
    fs::create_directories(dir.path() / "updates" / "taken");
    EXPECT_FALSE(write_new_file(folder.get(), "taken", bytes_of("x"), 0600));
    EXPECT_TRUE(fs::is_directory(dir.path() / "updates" / "taken"));
}

// A download killed while it writes leaves its temporary; the next file written into the folder
// clears it, and only what it can prove a dead writer of its own left.
TEST(PrivateFolder, ANewFileClearsWhatAWriterKilledMidWriteLeft) {
    vtc::test::TempDir dir;
    const UniqueFd folder = ensure_private_folder(dir.path() / "updates");
    ASSERT_TRUE(folder);
    const std::string large(64u << 20, 'p');
    const auto hidden = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir.path() / "updates")) {
            if (entry.path().filename().string().starts_with(".")) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        write_new_file(folder.get(), "update.msi", bytes_of(large), 0600);
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<fs::path> left;
    while (left.empty() && std::chrono::steady_clock::now() < deadline) {
        left = hidden();
    }
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string dead = std::to_string(writer);
    EXPECT_TRUE(left[0].filename().string().starts_with(".vtc-" + dead + "-")) << left[0];

    // Which names count as a writer's is the atomic settings writer's test (tests/session); here
    // a live writer's file and one of another form stay.
    const std::vector<fs::path> kept = {
        dir.path() / "updates" / (".vtc-" + std::to_string(::getpid()) + "-AbCdE_-123.tmp"),
        dir.path() / "updates" / ".update.msi.0123456789abcdef.tmp",
    };
    for (const auto& path : kept) {
        std::ofstream(path) << "x";
    }
    ASSERT_TRUE(write_new_file(folder.get(), "notes", bytes_of("n"), 0600));
    EXPECT_FALSE(fs::exists(left[0]));
    for (const auto& path : kept) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "updates" / "update.msi"));
}

TEST(PrivateFolder, TheRunningProgramHasAPath) {
    const std::string path = current_executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::canonical("/proc/self/exe").string(), path);
}

} // namespace
