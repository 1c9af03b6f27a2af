// Work done in a child nothing else can reach: the id it runs under, what it holds, what it
// leaves, and every way it can fail to answer.

#include "platform/files/file.h"
#include "platform/process/unprivileged_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vtc::platform;
using namespace std::chrono_literals;

// A memory file with the bytes, as the installer's sealed copy is one.
UniqueFd memory_file(const std::string& bytes) {
    UniqueFd fd(::memfd_create("unprivileged-child-test", MFD_CLOEXEC));
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

UniqueFd open_folder_fd(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The processes other than this one whose real user id is `uid`.
std::string other_processes_of(uid_t uid) {
    std::string pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            name == std::to_string(::getpid())) {
            continue;
        }
        const std::string status = vtc::test::read_file(entry.path() / "status");
        const std::size_t at = status.find("\nUid:\t");
        if (at != std::string::npos && std::stoul(status.substr(at + 6)) == uid) {
            pids += name + " ";
        }
    }
    return pids;
}

TEST(UnprivilegedChild, RunsUnderAnIdOfItsOwnAndHoldsOnlyTheFileAndItsFolder) {
    const auto runner = make_unprivileged_runner(30s);
    const vtc::test::TempDir workspace;
    const UniqueFd workspace_fd = open_folder_fd(workspace.path());
    const UniqueFd file = memory_file("package bytes");
    // Also open in this process, and never handed over.
    const UniqueFd other(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(workspace_fd && file && other);

    const auto result = runner->run(
        file.get(), workspace_fd.get(),
        [](int fd, int folder) {
            char bytes[32] = {};
            const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
            std::string open_fds;
            for (int i = 0; i < 1024; ++i) {
                if (::fcntl(i, F_GETFD) >= 0) {
                    open_fds += std::to_string(i) + ",";
                }
            }
            uid_t real = 0;
            uid_t effective = 0;
            uid_t saved = 0;
            ::getresuid(&real, &effective, &saved);
            gid_t group_real = 0;
            gid_t group_effective = 0;
            gid_t group_saved = 0;
            ::getresgid(&group_real, &group_effective, &group_saved);
            struct stat own {};
            ::fstat(folder, &own);
            const int made =
                ::openat(folder, "made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0) + "|" +
                   open_fds + "|" + std::to_string(real) + " " + std::to_string(effective) + " " +
                   std::to_string(saved) + "|" + std::to_string(group_real) + " " +
                   std::to_string(group_effective) + " " + std::to_string(group_saved) + "|" +
                   std::to_string(::getgroups(0, nullptr)) + "|" +
                   std::to_string(::prctl(PR_GET_DUMPABLE)) + "|" + std::to_string(own.st_uid) +
                   " " + std::to_string(own.st_mode & 07777) + "|" + other_processes_of(real) +
                   "|" + (made >= 0 ? "made" : "") + "|" + (::getenv("HOME") ? "HOME" : "");
        },
        4096);
    ASSERT_TRUE(result);
    if (::geteuid() != 0) {
        const std::string uid = std::to_string(::getuid());
        EXPECT_EQ(result->answer.substr(0, result->answer.find("|" + uid + " ")),
                  "package bytes|0,1,2,3,4,5,");
        EXPECT_EQ(result->owner, ::geteuid());
        return;
    }
    const std::uint32_t id = result->owner;
    EXPECT_GE(id, kFirstIsolatedId);
    EXPECT_LE(id, kLastIsolatedId);
    EXPECT_FALSE(account_ids(id)) << id;
    const std::string ids =
        std::to_string(id) + " " + std::to_string(id) + " " + std::to_string(id);
    // Nothing else ran under its id; the folder is its own, made in the workspace.
    EXPECT_EQ(result->answer, "package bytes|0,1,2,3,4,5,|" + ids + "|" + ids + "|0|0|" +
                                  std::to_string(id) + " " + std::to_string(0700) + "||made|");
    struct stat made {};
    ASSERT_EQ(::fstatat(result->folder.get(), "made", &made, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(made.st_uid, id);
    // Once it has ended, the id is free again.
    EXPECT_TRUE(is_unused_id(id));
}

TEST(UnprivilegedChild, WhatItLeftRunningUnderItsIdIsEndedBeforeItsFolderIsHandedBack) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser's children take an id of their own";
    }
    // Orphans come back to this process, so that their end can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto runner = make_unprivileged_runner(30s);
    const vtc::test::TempDir workspace;
    const UniqueFd workspace_fd = open_folder_fd(workspace.path());
    const UniqueFd file = memory_file("x");
    const auto result = runner->run(
        file.get(), workspace_fd.get(),
        [](int, int) {
            // In a session and process group of its own, out of the child's group.
            int ready[2];
            if (::pipe(ready) != 0) {
                return std::string("no pipe");
            }
            const pid_t left = ::fork();
            if (left == 0) {
                ::setsid();
                ::close_range(0, ~0U, 0); // nothing of the child's, the answer pipe included
                for (;;) {
                    ::pause();
                }
            }
            ::close(ready[1]);
            char done = 0;
            ::read(ready[0], &done, 1); // its end of the pipe is closed once it has its session
            return std::to_string(left);
        },
        64);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(result);
    const pid_t left = std::stoi(result->answer);
    int status = 0;
    const pid_t reaped = ::waitpid(left, &status, WNOHANG);
    if (reaped == 0) {
        ::kill(left, SIGKILL);
        ::waitpid(left, &status, 0);
    }
    EXPECT_EQ(reaped, left) << "still running";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(UnprivilegedChild, AnIdIsUnusedOnlyWithoutAccountGroupOrProcess) {
    EXPECT_FALSE(is_unused_id(0)); // the superuser's account and group
    const auto nobody = account_ids("nobody");
    if (nobody) {
        EXPECT_FALSE(is_unused_id(nobody->uid));
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can run a process under another id";
    }
    // An id far from every range in use, so that no other run takes it meanwhile.
    constexpr std::uint32_t kId = 3999999937;
    ASSERT_TRUE(is_unused_id(kId));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        if (::setresgid(kId, kId, kId) != 0 || ::setresuid(kId, kId, kId) != 0) {
            ::_exit(1);
        }
        ::close(ready[1]);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char done = 0;
    ::read(ready[0], &done, 1);
    ::close(ready[0]);
    EXPECT_FALSE(is_unused_id(kId));
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the holder could not take the id";
    EXPECT_TRUE(is_unused_id(kId));
}

TEST(UnprivilegedChild, EveryFailureIsNoAnswer) {
    // A minute for work that ends on its own, however loaded the machine; the runner with the
    // short limit only meets work that never ends.
    const auto runner = make_unprivileged_runner(60s);
    const auto short_runner = make_unprivileged_runner(2s);
    const vtc::test::TempDir workspace;
    const UniqueFd workspace_fd = open_folder_fd(workspace.path());
    const UniqueFd file = memory_file("x");
    struct Case {
        const char* name;
        UnprivilegedRunner::Work work;
    };
    const Case cases[] = {
        {"it throws", [](int, int) -> std::string { throw std::runtime_error("parse error"); }},
        {"it answers too much", [](int, int) { return std::string(65, 'a'); }},
        {"it ends with an error", [](int, int) -> std::string { ::_exit(3); }},
        {"it is killed",
         [](int, int) -> std::string {
             ::raise(SIGKILL);
             return "killed";
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner->run(file.get(), workspace_fd.get(), c.work, 64), std::nullopt) << c.name;
    }
    // Work that outruns the limit is ended there: waited for, it would hold the test for an hour.
    EXPECT_EQ(short_runner->run(
                  file.get(), workspace_fd.get(),
                  [](int, int) {
                      std::this_thread::sleep_for(3600s);
                      return std::string("late");
                  },
                  64),
              std::nullopt);
    const auto answer_x = [](int, int) { return std::string("x"); };
    EXPECT_EQ(runner->run(-1, workspace_fd.get(), answer_x, 64), std::nullopt);
    // A workspace others may enter, or none.
    EXPECT_EQ(runner->run(file.get(), -1, answer_x, 64), std::nullopt);
    std::filesystem::permissions(workspace.path(), std::filesystem::perms(0711));
    EXPECT_EQ(runner->run(file.get(), workspace_fd.get(), answer_x, 64), std::nullopt);
    std::filesystem::permissions(workspace.path(), std::filesystem::perms(0700));
    // An answer of exactly the largest size comes back whole.
    const auto result = runner->run(
        file.get(), workspace_fd.get(), [](int, int) { return std::string(64, 'a'); }, 64);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->answer, std::string(64, 'a'));
}

TEST(UnprivilegedChild, AccountsComeFromTheUserDatabase) {
    const auto root = account_ids("root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->uid, 0u);
    EXPECT_EQ(root->gid, 0u);
    const auto by_id = account_ids(std::uint32_t{0});
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id->gid, 0u);
    EXPECT_FALSE(account_ids("no-such-account-vtc"));
}

} // namespace
