// Work done in a child that gave up the superuser's rights: what it runs as, what it holds, and
// every way it can fail to answer.

#include "platform/file.h"
#include "platform/unprivileged_child.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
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

TEST(UnprivilegedChild, RunsAsTheGivenUserAndHoldsOnlyTheFile) {
    const UserIds nobody = account_ids("nobody").value_or(UserIds{65534, 65534});
    const auto runner = make_unprivileged_runner(nobody, 30s);
    const UniqueFd file = memory_file("package bytes");
    // Also open in this process, and never handed over.
    const UniqueFd other(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(file && other);

    const auto answer = runner->run(
        file.get(),
        [](int fd) {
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
            gid_t groups[64];
            const int group_count = ::getgroups(64, groups);
            return std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0) + "|" +
                   open_fds + "|" + std::to_string(real) + " " + std::to_string(effective) + " " +
                   std::to_string(saved) + " " + std::to_string(::getgid()) + "|" +
                   std::to_string(group_count) + "|" + (::getenv("HOME") ? "HOME" : "");
        },
        4096);
    ASSERT_TRUE(answer);
    const std::string ids =
        ::geteuid() == 0 ? std::to_string(nobody.uid) + " " + std::to_string(nobody.uid) + " " +
                               std::to_string(nobody.uid) + " " + std::to_string(nobody.gid)
                         : std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + " " +
                               std::to_string(::geteuid()) + " " + std::to_string(::getgid());
    const std::string groups = ::geteuid() == 0 ? "0" : std::to_string(::getgroups(0, nullptr));
    EXPECT_EQ(*answer, "package bytes|0,1,2,3,4,|" + ids + "|" + groups + "|");
}

TEST(UnprivilegedChild, EveryFailureIsNoAnswer) {
    // A minute for work that ends on its own, however loaded the machine; the runner with the
    // short limit only meets work that never ends.
    const auto runner = make_unprivileged_runner(UserIds{65534, 65534}, 60s);
    const auto short_runner = make_unprivileged_runner(UserIds{65534, 65534}, 2s);
    const UniqueFd file = memory_file("x");
    struct Case {
        const char* name;
        UnprivilegedRunner::Work work;
    };
    const Case cases[] = {
        {"it throws", [](int) -> std::string { throw std::runtime_error("parse error"); }},
        {"it answers too much", [](int) { return std::string(65, 'a'); }},
        {"it ends with an error", [](int) -> std::string { ::_exit(3); }},
        {"it is killed",
         [](int) -> std::string {
             ::raise(SIGKILL);
             return "killed";
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner->run(file.get(), c.work, 64), std::nullopt) << c.name;
    }
    // Work that outruns the limit is ended there: waited for, it would hold the test for an hour.
    EXPECT_EQ(short_runner->run(
                  file.get(),
                  [](int) {
                      std::this_thread::sleep_for(3600s);
                      return std::string("late");
                  },
                  64),
              std::nullopt);
    EXPECT_EQ(runner->run(
                  -1, [](int) { return std::string("x"); }, 64),
              std::nullopt);
    // An answer of exactly the largest size comes back whole.
    EXPECT_EQ(runner->run(
                  file.get(), [](int) { return std::string(64, 'a'); }, 64),
              std::string(64, 'a'));
}

TEST(UnprivilegedChild, TheSuperuserIsNeverTheUserToBecome) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the superuser has rights to give up";
    }
    const auto runner = make_unprivileged_runner(UserIds{0, 0}, 10s);
    const UniqueFd file = memory_file("x");
    EXPECT_EQ(runner->run(
                  file.get(), [](int) { return std::string("ran"); }, 64),
              std::nullopt);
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
