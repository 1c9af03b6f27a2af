#pragma once

// Starting another program by its path with an argument vector (never through a shell), with
// chosen standard streams and descriptors, and waiting for it with a time limit; waiting for a
// process that is not our child; the names of the running processes.
//
// The started program gets exactly: standard input and output as asked (else /dev/null),
// standard error on /dev/null, the listed descriptors as 3, 4, ..., default signal handling and
// an empty signal mask. One implementation per platform (process_spawn_linux.cpp).

#include "platform/files/file.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vtc::platform {

struct ProcessSpec {
    std::string program;                // absolute path
    std::vector<std::string> arguments; // argv, the program's name first
    // The program's environment; none: the caller's.
    std::optional<std::vector<std::string>> environment;
    int stdin_fd = -1;  // -1: /dev/null
    int stdout_fd = -1; // -1: /dev/null
    // Descriptors that become 3, 4, ... in the program, in this order. Not taken over.
    std::vector<int> inherited_fds;
    int directory_fd = -1;    // the working folder; -1: the caller's
    bool new_session = false; // a session (and process group) of its own
};

struct ProcessExit {
    bool exited = false; // true: ended by exit() with `code`; false: ended by `signal`
    int code = 0;
    int signal = 0;
};

// A started child process. Destroying the object neither kills nor waits for it.
class Process {
public:
    // Null on failure (including a program that cannot be executed), with an errno value in
    // `error`. Never throws.
    static std::unique_ptr<Process> start(const ProcessSpec& spec, int& error) noexcept;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const noexcept { return pid_; }

    enum class WaitResult { ended, running, failed };
    // Waits up to `limit` (0: just looks). After `ended`, exit() tells how.
    WaitResult wait_for(std::chrono::milliseconds limit) noexcept;
    const ProcessExit& exit() const noexcept { return exit_; }

    // SIGKILL; the process must still be waited for.
    void kill() noexcept;

private:
    Process(pid_t pid, UniqueFd pidfd) noexcept;

    pid_t pid_;
    UniqueFd pidfd_;
    bool ended_ = false;
    ProcessExit exit_;
};

// Runs a tool to its end and reports whether it exited with 0; a tool still running after
// `limit` is killed and counts as failed. The tool gets `environment` (or a plain one: PATH
// /usr/bin:/bin and LC_ALL C). Never throws.
bool run_tool(ProcessSpec spec, std::chrono::milliseconds limit) noexcept;

enum class ForeignWait {
    ended,     // it ended while we waited
    gone,      // there was no such process
    timed_out, // it still runs
    failed,    // it could not be watched
};

// Waits up to `limit` for the end of a process that need not be our child.
ForeignWait wait_for_process_end(pid_t pid, std::chrono::milliseconds limit) noexcept;

// The command names of the running processes (/proc/<pid>/comm, at most 15 bytes each);
// nothing when the list cannot be read. Processes that end while the list is read are left out.
std::optional<std::vector<std::string>> running_process_names() noexcept;

// Starts the program in a session of its own and does not wait for it; false when it cannot be
// started or executed. The caller's environment and working folder; standard streams on
// /dev/null. The program stays the caller's child: a caller that lives on reaps it.
bool spawn_detached(const std::string& program, const std::vector<std::string>& arguments) noexcept;

} // namespace vtc::platform
