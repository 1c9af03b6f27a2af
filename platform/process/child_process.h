#pragma once

// Starting a helper program from a file that was verified and is still open, watching it
// without ever blocking, and ending it with everything it started.
//
// A started child runs in a process group of its own and dies with the thread that started it
// (PR_SET_PDEATHSIG). Its standard output is a pipe to us, standard input and error are
// /dev/null, and no other descriptor reaches it. Exit and output are polled through a pidfd
// and the non-blocking pipe. The child's exit status is read without reaping it, so that its
// process id, and with it the process group, stays ours until the ChildProcess goes away.
//
// A host that ignores SIGCHLD, or reaps children itself, takes the exit status away: the child
// then reports ExitState::lost, never a clean exit.

#include "platform/files/file.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vtc::platform {

struct ChildLaunch {
    int program_fd = -1;   // the verified program file, open for reading; not taken over
    int directory_fd = -1; // the child's working folder; not taken over
    // argv, the program's own path first. The environment is inherited.
    std::vector<std::string> arguments;
};

enum class ChildStartError {
    none,
    resources, // the pipe, /dev/null or the pidfd could not be opened
    spawn,     // fork failed
    exec,      // the program could not be executed
};

class ChildProcess {
public:
    // Starts the program; null with `error` set on failure (a child that could not execute has
    // been reaped already). Never throws.
    static std::unique_ptr<ChildProcess> start(const ChildLaunch& launch,
                                               ChildStartError& error) noexcept;

    // Ends the process group (every process still in it) and reaps the child, waiting up to
    // five seconds for it to go.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }

    enum class PeekResult { ok, closed, failed };
    // The bytes waiting in the output pipe, never blocking. `closed` (with 0 bytes) once every
    // writer has closed its end and nothing is left to read.
    PeekResult peek_output(std::size_t& waiting) noexcept;
    // Reads at most `capacity` bytes that are waiting; false on failure. 0 bytes read means the
    // pipe was closed.
    bool read_output(std::uint8_t* buffer, std::size_t capacity, std::size_t& read) noexcept;

    enum class ExitState {
        running,
        exited, // exit_code() tells how
        lost,   // gone, but its status was taken by someone else
        failed, // the wait itself failed
    };
    // A wait with a zero time-out.
    ExitState poll_exit() noexcept;
    // The exit code of a child that called exit; no value while it runs, when a signal ended
    // it and when its status was lost.
    std::optional<int> exit_code() const noexcept { return exit_code_; }

    // Kills the child alone (SIGKILL) when it still runs and waits up to `wait` for it to end.
    void terminate(std::chrono::milliseconds wait) noexcept;
    // Kills every process left in the child's process group; the child's own status stays
    // readable.
    void kill_group() noexcept;

private:
    ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd output) noexcept;
    bool wait_exit(std::chrono::milliseconds wait) noexcept;

    pid_t pid_;
    UniqueFd pidfd_;
    UniqueFd output_;
    bool ended_ = false;
    std::optional<int> exit_code_;
};

// Starts the program open at `program_fd` (verified, open for reading) as an independent process:
// a session of its own, standard streams on /dev/null, no other descriptor, the working folder
// open at `directory_fd` (-1: the caller's); it outlives the caller and is not its child. False
// when it cannot be started, including when it cannot be executed. Never throws.
bool launch_detached(int program_fd, const std::vector<std::string>& arguments,
                     int directory_fd = -1) noexcept;

} // namespace vtc::platform
