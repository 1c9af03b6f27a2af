// Work done in a child nothing else can reach: the id it runs under, what it holds, what it
// leaves, and every way it can fail to answer.

#include "platform/files/file.h"
#include "platform/process/unprivileged_child.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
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
    // An id far from every range in use, and random, so that no other run takes it meanwhile:
    // this test also runs inside its program's whole run at the same time. Clear of the ids the
    // claim tests below pick from.
    std::uint32_t random = 0;
    ASSERT_EQ(::getrandom(&random, sizeof random, 0), static_cast<ssize_t>(sizeof random));
    const std::uint32_t id = 3990000000u + random % 9000000u;
    ASSERT_TRUE(is_unused_id(id));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        if (::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) {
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
    EXPECT_FALSE(is_unused_id(id));
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the holder could not take the id";
    EXPECT_TRUE(is_unused_id(id));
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

// --- the claim on an id, beside systemd's claims on the same range -------------------------

// Folders of claims of the test's own, so that systemd's real ones stay untouched, and ids far
// from every range in use, a random run of them per test so that no other run of the same test
// takes them meanwhile.
class IsolatedIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only the superuser claims ids";
        }
        std::uint32_t random = 0;
        ASSERT_EQ(::getrandom(&random, sizeof random, 0), static_cast<ssize_t>(sizeof random));
        const std::uint32_t first = 3900000000u + random % 90000000u;
        ids_.first = first;
        ids_.last = first + 2;
        ids_.claims = (root_.path() / "vtc-isolated-ids").string();
        ids_.service_manager_claims = (root_.path() / "systemd" / "dynamic-uid").string();
        for (std::uint32_t id = ids_.first; id <= ids_.last; ++id) {
            ASSERT_TRUE(is_unused_id(id)) << id;
        }
    }

    std::filesystem::path service_manager_file(std::uint32_t id) const {
        return std::filesystem::path(ids_.service_manager_claims) / std::to_string(id);
    }

    // Claims the id as systemd does: opens its file in systemd's folder (made when missing) and
    // takes an exclusive BSD lock on it without waiting. Empty, with errno, when that fails.
    UniqueFd lock_as_service_manager(std::uint32_t id) const {
        std::filesystem::create_directories(ids_.service_manager_claims);
        UniqueFd lock(::open(service_manager_file(id).c_str(),
                             O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            return {};
        }
        return lock;
    }

    vtc::test::TempDir root_;
    IsolatedIds ids_;
};

TEST_F(IsolatedIdTest, AnIdTheServiceManagerHoldsIsNeverChosen) {
    const std::uint32_t free_id = ids_.first + 1;
    const UniqueFd first = lock_as_service_manager(ids_.first);
    const UniqueFd last = lock_as_service_manager(ids_.last);
    ASSERT_TRUE(first && last);
    // A file that nobody holds locked, as a service that ended leaves it: it claims nothing.
    { const UniqueFd left(::open(service_manager_file(free_id).c_str(), O_CREAT | O_RDWR, 0600)); }
    // The start is random: every one of the three is tried first sooner or later.
    for (int run = 0; run < 24; ++run) {
        const auto claim = claim_isolated_id(ids_);
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->id(), free_id);
    }
    // With every id held, there is none to claim.
    const UniqueFd middle = lock_as_service_manager(free_id);
    ASSERT_TRUE(middle);
    EXPECT_FALSE(claim_isolated_id(ids_));
}

TEST_F(IsolatedIdTest, WhileAClaimLivesNeitherTheServiceManagerNorAnotherRunTakesItsId) {
    ids_.last = ids_.first;
    {
        const auto claim = claim_isolated_id(ids_);
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->id(), ids_.first);
        errno = 0;
        EXPECT_FALSE(lock_as_service_manager(ids_.first));
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_FALSE(claim_isolated_id(ids_));
    }
    // Released: the files are gone, and the id is free for either again.
    EXPECT_FALSE(std::filesystem::exists(service_manager_file(ids_.first)));
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::path(ids_.claims) / std::to_string(ids_.first)));
    {
        const UniqueFd service = lock_as_service_manager(ids_.first);
        EXPECT_TRUE(service);
    }
    const auto again = claim_isolated_id(ids_);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id(), ids_.first);
}

TEST_F(IsolatedIdTest, FoldersOfClaimsOthersMayWriteInClaimNothing) {
    // Made where missing: ours open to nobody else, systemd's as systemd makes it.
    ASSERT_TRUE(claim_isolated_id(ids_));
    struct stat own {};
    struct stat manager {};
    ASSERT_EQ(::stat(ids_.claims.c_str(), &own), 0);
    ASSERT_EQ(::stat(ids_.service_manager_claims.c_str(), &manager), 0);
    EXPECT_EQ(own.st_mode & 07777, 0700u);
    EXPECT_EQ(manager.st_mode & 022, 0u);
    struct Case {
        const char* name;
        const std::string& folder;
        std::filesystem::perms perms;
    };
    const Case cases[] = {
        {"ours open to others", ids_.claims, std::filesystem::perms(0755)},
        {"systemd's writable by its group", ids_.service_manager_claims,
         std::filesystem::perms(0775)},
        {"systemd's writable by everyone", ids_.service_manager_claims,
         std::filesystem::perms(0757)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::perms before = std::filesystem::status(c.folder).permissions();
        std::filesystem::permissions(c.folder, c.perms);
        EXPECT_FALSE(claim_isolated_id(ids_));
        std::filesystem::permissions(c.folder, before);
    }
    ASSERT_EQ(::chown(ids_.service_manager_claims.c_str(), 1, 1), 0);
    EXPECT_FALSE(claim_isolated_id(ids_)) << "systemd's folder of another owner";
    ASSERT_EQ(::chown(ids_.service_manager_claims.c_str(), 0, 0), 0);
    EXPECT_TRUE(claim_isolated_id(ids_));
}

// The runner's child takes nothing but an id it holds from systemd too, and holds it until the
// clean-up after the child is done.
TEST_F(IsolatedIdTest, TheChildRunsOnlyUnderAnIdHeldFromTheServiceManagerToo) {
    ids_.last = ids_.first;
    const auto runner = make_unprivileged_runner(60s, ids_);
    const vtc::test::TempDir workspace;
    const UniqueFd workspace_fd = open_folder_fd(workspace.path());
    const UniqueFd file = memory_file("x");
    ASSERT_TRUE(workspace_fd && file);

    // A service holds the only id: no child starts.
    {
        const UniqueFd service = lock_as_service_manager(ids_.first);
        ASSERT_TRUE(service);
        EXPECT_EQ(
            runner->run(
                file.get(), workspace_fd.get(), [](int, int) { return std::string("ran"); }, 64),
            std::nullopt);
        EXPECT_TRUE(std::filesystem::is_empty(workspace.path())) << "a child folder was made";
    }

    // While the child works, another claimant doing what systemd does is refused; it tells the
    // child so through the child's folder.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t claimant = ::fork();
    if (claimant == 0) {
        std::filesystem::path folder;
        const bool started = vtc::test::eventually([&] {
            std::error_code ignored;
            for (const auto& entry :
                 std::filesystem::directory_iterator(workspace.path(), ignored)) {
                if (std::filesystem::exists(entry.path() / "started", ignored)) {
                    folder = entry.path();
                    return true;
                }
            }
            return false;
        });
        errno = 0;
        const bool locked = started && lock_as_service_manager(ids_.first);
        const std::string text = !started ? "not started"
                                 : locked ? "locked"
                                          : std::to_string(errno);
        const bool written =
            ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const int checked =
            started ? ::open((folder / "checked").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)
                    : -1;
        ::_exit(written && checked >= 0 ? 0 : 1);
    }
    ::close(report[1]);
    const auto result = runner->run(
        file.get(), workspace_fd.get(),
        [](int, int folder) {
            const int started = ::openat(folder, "started", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (started < 0) {
                return std::string("no start mark");
            }
            ::close(started);
            struct stat ignored {};
            return vtc::test::eventually([folder, &ignored] {
                return ::fstatat(folder, "checked", &ignored, AT_SYMLINK_NOFOLLOW) == 0;
            })
                       ? std::string("checked")
                       : std::string("never checked");
        },
        64);
    std::string seen;
    char buffer[64];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(claimant, &status, 0), claimant);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->owner, ids_.first);
    EXPECT_EQ(result->answer, "checked");
    EXPECT_EQ(seen, std::to_string(EWOULDBLOCK));
    // Once the child and its clean-up are done, the id is systemd's to give again.
    EXPECT_TRUE(lock_as_service_manager(ids_.first));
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
