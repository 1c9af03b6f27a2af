#include "platform/process/process_spawn.h"

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vtc::platform;
using namespace std::chrono_literals;

ProcessSpec shell(std::string script) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.arguments = {"sh", "-c", std::move(script)};
    return spec;
}

std::string read_output(int fd) {
    char buffer[256] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

TEST(ProcessSpawn, ToolsSucceedOnlyByExitingWithZeroInTime) {
    EXPECT_TRUE(run_tool(shell("exit 0"), 10s));
    EXPECT_FALSE(run_tool(shell("exit 3"), 10s));
    EXPECT_FALSE(run_tool(shell("kill -9 $$"), 10s));
    // Ended at its limit, not waited for: a tool that outwaited it would hold the test ten
    // minutes.
    EXPECT_FALSE(run_tool(shell("exec sleep 600"), 200ms));
    ProcessSpec missing;
    missing.program = "/nonexistent/tool";
    missing.arguments = {"tool"};
    EXPECT_FALSE(run_tool(missing, 10s));
    ProcessSpec relative = shell("exit 0");
    relative.program = "sh";
    EXPECT_FALSE(run_tool(relative, 10s));
}

TEST(ProcessSpawn, AToolGetsExactlyItsStreamsDescriptorsAndPlainEnvironment) {
    vtc::test::TempDir dir;
    std::ofstream(dir.path() / "input") << "package bytes";
    const UniqueFd input(::open((dir.path() / "input").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd extra(::open((dir.path() / "input").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd output(::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ProcessSpec spec = shell("cat; echo; cat /proc/self/fd/3; echo; pwd; echo \"$PATH|$HOME\"; "
                             "ls /proc/self/fd | sort -n | tr '\\n' ' '");
    spec.stdin_fd = input.get();
    spec.stdout_fd = output.get();
    spec.inherited_fds = {extra.get()};
    spec.directory_fd = folder.get();
    ASSERT_TRUE(run_tool(spec, 10s));
    // 0, 1, 2, 3, and the one ls reads the folder through.
    const std::string expected = "package bytes\npackage bytes\n" +
                                 std::filesystem::canonical(dir.path()).string() +
                                 "\n/usr/bin:/bin|\n0 1 2 3 ";
    EXPECT_EQ(read_output(output.get()).substr(0, expected.size()), expected);
}

TEST(ProcessSpawn, WaitingEndsWithTheProcessOrTheLimit) {
    int error = 0;
    auto process = Process::start(shell("exit 4"), error);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->wait_for(60s), Process::WaitResult::ended);
    EXPECT_TRUE(process->exit().exited);
    EXPECT_EQ(process->exit().code, 4);

    auto sleeper = Process::start(shell("exec sleep 30"), error);
    ASSERT_TRUE(sleeper);
    EXPECT_EQ(sleeper->wait_for(100ms), Process::WaitResult::running);
    EXPECT_EQ(wait_for_process_end(sleeper->pid(), 100ms), ForeignWait::timed_out);
    std::thread killer([&] {
        std::this_thread::sleep_for(100ms);
        sleeper->kill();
    });
    EXPECT_EQ(wait_for_process_end(sleeper->pid(), 60s), ForeignWait::ended);
    killer.join();
    EXPECT_EQ(sleeper->wait_for(60s), Process::WaitResult::ended);
    EXPECT_FALSE(sleeper->exit().exited);
    EXPECT_EQ(sleeper->exit().signal, SIGKILL);
    // Reaped: no such process any more.
    EXPECT_EQ(wait_for_process_end(sleeper->pid(), 10s), ForeignWait::gone);
    EXPECT_EQ(wait_for_process_end(0, 10s), ForeignWait::failed);
}

TEST(ProcessSpawn, TheProcessListHasThisProcess) {
    const auto names = running_process_names();
    ASSERT_TRUE(names);
    std::ifstream comm("/proc/self/comm");
    std::string own;
    std::getline(comm, own);
    EXPECT_NE(std::find(names->begin(), names->end(), own), names->end());
}

TEST(ProcessSpawn, ADetachedProgramLeadsASessionOfItsOwn) {
    vtc::test::TempDir dir;
    const auto record = dir.path() / "session";
    ASSERT_TRUE(spawn_detached(
        "/bin/sh", {"sh", "-c",
                    "cut -d' ' -f6 /proc/$$/stat > \"$0.part\"; echo $$ >> \"$0.part\"; "
                    "mv \"$0.part\" \"$0\"",
                    record.string()}));
    ASSERT_TRUE(vtc::test::eventually([&] { return std::filesystem::exists(record); }));
    std::ifstream in(record);
    long session = 0;
    long pid = 0;
    in >> session >> pid;
    EXPECT_EQ(session, pid);
    EXPECT_NE(session, static_cast<long>(::getsid(0)));
    EXPECT_FALSE(spawn_detached("/nonexistent/program", {"program"}));
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

} // namespace
