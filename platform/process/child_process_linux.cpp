/*
 * Starts a program from an open descriptor in a forked child and follows it through a pidfd.
 * ChildProcess::start forks while every signal is blocked. The child resets its handlers, arranges
 * to be killed with its parent and leads a new process group. It then waits on a socket pair for
 * the parent's go byte before placing /dev/null, the output pipe, the program and a status pipe at
 * descriptors 0 to 4 and calling execveat. The close-on-exec status pipe tells the parent how exec
 * went: end of file with no bytes means it ran, and an errno value means it failed. The object
 * then reads output through a non-blocking pipe and learns of the exit by polling the pidfd;
 * launch_detached forks twice, so the program is no longer a child of the caller.
 */
#include "platform/process/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The caller's environment, handed unchanged to every program started here.
extern char** environ;

#ifndef P_PIDFD
// Defined for C library headers that lack it, with the kernel's value, so waitid can name the
// child by its pidfd.
#define P_PIDFD 3
#endif

namespace vtc::platform {
namespace {

// Descriptors the child moves out of the way first, so that placing 0 to 4 overwrites nothing
// it still needs.
constexpr int kHighFd = 16;
// The program sits here for execveat; close-on-exec, so the started program does not keep it.
constexpr int kProgramFd = 3;
// Carries the child's errno on failure; close-on-exec, so a successful exec closes it and the
// parent reads end of file.
constexpr int kStatusFd = 4;

// Two owned ends; for a socket pair, `read` is the child's end and `write` the parent's.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close-on-exec, so no end leaks into programs that other threads start; the child
// copies out what it needs.
bool make_pipe(Pipe& pipe) {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    return true;
}

bool make_socket_pair(Pipe& pair) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return false;
    }
    pair.read.reset(fds[0]);
    pair.write.reset(fds[1]);
    return true;
}

// Answers the new descriptor, or -1 with errno set.
int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Signals through the pidfd rather than the pid, so a pid reused by another process cannot receive
// it.
int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// In a forked child: only system calls from here on, nothing that allocates or locks.
[[noreturn]] void child_fail(int status_fd) {
    // Saved first, because write may overwrite errno before it is sent.
    const int error = errno;
    // The parent reads exactly sizeof(int) bytes, so the write is retried when interrupted; exit
    // code 127 marks the failure.
    while (::write(status_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Puts every handler, including ignored ones such as SIGPIPE, back to default, so no host handler
// runs once signals are unblocked and the program starts with default dispositions.
void child_reset_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &action, nullptr); // glibc's own signals refuse; that is fine
        }
    }
}

// The mask survives exec and the fork inherited a full block, so it must be emptied just before
// exec.
void child_unblock_signals() {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Loops until `size` bytes, end of file or an error, and answers the count read. For the status
// pipe, 0 means exec succeeded and 4 means an errno arrived.
int read_full(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int>(done);
}

// Blocks every signal on this thread while it forks, so that no handler of the host runs in
// the child before the child has reset them.
class SignalBlock {
public:
    // Saves the thread's mask; the destructor restores it in the parent, while the child leaves
    // only by exec or _exit.
    SignalBlock() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t saved_{};
};

// The pointers point into `arguments`, which must outlive the result; the trailing null ends argv
// for exec. Built before fork, so the child never allocates.
std::vector<char*> argv_of(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const ChildLaunch& launch,
                                                  ChildStartError& error) noexcept {
    // Preset, so every early return before fork reports a lack of resources.
    error = ChildStartError::resources;
    try {
        if (launch.program_fd < 0 || launch.directory_fd < 0 || launch.arguments.empty()) {
            return nullptr;
        }
        Pipe output;
        Pipe status;
        // The child waits for one byte on it, as a suspended process waits to be resumed. A
        // socket, so that sending to a child that died meanwhile raises no SIGPIPE here.
        Pipe go;
        if (!make_pipe(output) || !make_pipe(status) || !make_socket_pair(go)) {
            return nullptr;
        }
        // Only our end polls; the child's end stays blocking for its writes.
        const int flags = ::fcntl(output.read.get(), F_GETFL);
        if (flags < 0 || ::fcntl(output.read.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            return nullptr;
        }
        // Becomes the child's standard input and standard error.
        UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null_device) {
            return nullptr;
        }
        std::vector<char*> argv = argv_of(launch.arguments);
        // Recorded before fork, so the child can tell whether its parent already died.
        const pid_t parent = ::getpid();

        pid_t pid = -1;
        {
            const SignalBlock block;
            pid = ::fork();
            if (pid == 0) {
                const int status_fd = status.write.get();
                child_reset_signals();
                // Kills the child when the thread that forked it ends, so a crashed host leaves no
                // program behind.
                if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
                    child_fail(status_fd);
                }
                // Without this check, a parent that died between fork and prctl would never send
                // the signal.
                if (::getppid() != parent) {
                    ::_exit(127); // the parent is gone already
                }
                // Own group, so kill_group reaches the program's descendants as well.
                if (::setpgid(0, 0) != 0) {
                    child_fail(status_fd);
                }
                ::close(go.write.get());
                char resume = 0;
                // End of file arrives when the parent closes its end without sending, for instance
                // when pidfd_open failed.
                if (read_full(go.read.get(), &resume, 1) != 1) {
                    ::_exit(127); // the parent gave up
                }
                // Every source is copied to 16 or higher first. If launch.program_fd were 1, dup2
                // onto 1 would otherwise close it before it reached 3.
                const int null_high = ::fcntl(null_device.get(), F_DUPFD_CLOEXEC, kHighFd);
                const int output_high = ::fcntl(output.write.get(), F_DUPFD_CLOEXEC, kHighFd);
                const int program_high = ::fcntl(launch.program_fd, F_DUPFD_CLOEXEC, kHighFd);
                const int status_high = ::fcntl(status_fd, F_DUPFD_CLOEXEC, kHighFd);
                if (null_high < 0 || output_high < 0 || program_high < 0 || status_high < 0) {
                    child_fail(status_fd);
                }
                // Done before descriptors 0 to 4 are replaced, since directory_fd may be one of
                // them.
                if (::fchdir(launch.directory_fd) != 0) {
                    child_fail(status_fd);
                }
                // Status moves to 4 first, so later failures still reach the parent; from here on
                // child_fail uses 4, because the old status number may be overwritten below.
                if (::dup3(status_high, kStatusFd, O_CLOEXEC) < 0) {
                    child_fail(status_fd);
                }
                // dup2 clears close-on-exec, so 0, 1 and 2 survive exec.
                if (::dup2(null_high, 0) < 0 || ::dup2(output_high, 1) < 0 ||
                    ::dup2(null_high, 2) < 0 || ::dup3(program_high, kProgramFd, O_CLOEXEC) < 0) {
                    child_fail(kStatusFd);
                }
                // Closes 5 and above, the high copies included, so the program keeps only 0 to 4.
                if (::close_range(kStatusFd + 1, ~0U, 0) != 0) {
                    child_fail(kStatusFd);
                }
                child_unblock_signals();
                ::execveat(kProgramFd, "", argv.data(), environ, AT_EMPTY_PATH);
                // Reached only when execveat returned, that is, failed.
                child_fail(kStatusFd);
            }
        }
        if (pid < 0) {
            error = ChildStartError::spawn;
            return nullptr;
        }
        // The parent drops the child's ends, so the status read sees end of file and the output
        // pipe hangs up once the child's copies close.
        go.read.reset();
        status.write.reset();
        output.write.reset();
        null_device.reset();
        // Set here as well, so the group exists whichever of us runs first.
        ::setpgid(pid, pid);
        // The child stays unreaped until this process waits for it, so the pid still names it even
        // if it has already exited.
        UniqueFd pidfd(pidfd_open(pid));
        const char resume = 1;
        // The child is released only when a pidfd exists; otherwise no byte is sent, closing
        // go.write gives the child end of file, and it exits.
        const bool resumed = pidfd && ::send(go.write.get(), &resume, 1, MSG_NOSIGNAL) == 1;
        go.write.reset();
        int child_errno = 0;
        // Zero bytes means the close-on-exec status pipe closed at exec; any other count, a
        // partial one included, is a failure.
        const bool exec_failed =
            !resumed || read_full(status.read.get(), &child_errno, sizeof child_errno) != 0;
        if (exec_failed) {
            ::kill(pid, SIGKILL);
            // Reaped, so no zombie remains.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            // With a pidfd the child ran and reported or died, so exec is blamed; without one the
            // failure was ours.
            error = pidfd ? ChildStartError::exec : ChildStartError::resources;
            return nullptr;
        }
        error = ChildStartError::none;
        return std::unique_ptr<ChildProcess>(
            new ChildProcess(pid, std::move(pidfd), std::move(output.read)));
    } catch (...) {
        return nullptr;
    }
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd output) noexcept
    : pid_(pid), pidfd_(std::move(pidfd)), output_(std::move(output)) {}

// Kills the group first, then the child itself through the pidfd in case it left that group.
ChildProcess::~ChildProcess() {
    kill_group();
    if (!ended_) {
        pidfd_send_signal(pidfd_.get(), SIGKILL); // it may have left its group
    }
    // Waits at most five seconds; the waitid below collects the exit without blocking.
    wait_exit(std::chrono::seconds(5));
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                    WEXITED | WNOHANG) < 0 &&
           errno == EINTR) {
    }
}

// FIONREAD gives the bytes ready. At zero, a zero-timeout poll tells open from hung up. Example: a
// child exits leaving 10 bytes; the first peek answers ok with 10, and once they are read, POLLHUP
// without POLLIN answers closed.
ChildProcess::PeekResult ChildProcess::peek_output(std::size_t& waiting) noexcept {
    waiting = 0;
    int available = 0;
    if (::ioctl(output_.get(), FIONREAD, &available) != 0 || available < 0) {
        return PeekResult::failed;
    }
    if (available > 0) {
        waiting = static_cast<std::size_t>(available);
        return PeekResult::ok;
    }
    pollfd watch{output_.get(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, 0);
    if (ready < 0) {
        // An interrupted poll counts as ok, so the caller just asks again.
        return errno == EINTR ? PeekResult::ok : PeekResult::failed;
    }
    if (ready > 0 && (watch.revents & (POLLERR | POLLNVAL)) != 0) {
        return PeekResult::failed;
    }
    // Hang-up with nothing left: every writer has closed its end.
    if (ready > 0 && (watch.revents & POLLHUP) != 0 && (watch.revents & POLLIN) == 0) {
        return PeekResult::closed;
    }
    return PeekResult::ok;
}

// On this non-blocking pipe, no data yet makes read fail (EAGAIN) and returns false, while end of
// file returns true with `read` 0.
bool ChildProcess::read_output(std::uint8_t* buffer, std::size_t capacity,
                               std::size_t& read) noexcept {
    read = 0;
    ssize_t n = -1;
    do {
        n = ::read(output_.get(), buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return false;
    }
    read = static_cast<std::size_t>(n);
    return true;
}

// The pidfd becomes readable when the child exits, and ended_ latches that. WNOWAIT leaves the
// child reapable, so repeated calls give the same answer and the destructor can still reap it.
ChildProcess::ExitState ChildProcess::poll_exit() noexcept {
    if (!ended_) {
        pollfd watch{pidfd_.get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, 0);
        if (ready < 0) {
            return errno == EINTR ? ExitState::running : ExitState::failed;
        }
        if (ready == 0) {
            return ExitState::running;
        }
        ended_ = true;
    }
    siginfo_t info{};
    int result = -1;
    do {
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                          WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        exit_code_.reset();
        return errno == ECHILD ? ExitState::lost : ExitState::failed;
    }
    if (info.si_pid == 0) {
        return ExitState::lost; // readable but nothing to collect: taken by someone else
    }
    // Only a normal exit has a code; a child ended by a signal answers exited with exit_code_
    // empty.
    if (info.si_code == CLD_EXITED) {
        exit_code_ = info.si_status;
    } else {
        exit_code_.reset();
    }
    return ExitState::exited;
}

// The deadline is fixed once and the time left recomputed each round, so interrupted polls do not
// stretch the wait; a wait of 0 polls once with no timeout.
bool ChildProcess::wait_exit(std::chrono::milliseconds wait) noexcept {
    if (ended_) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watch{pidfd_.get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0) {
            ended_ = true;
            return true;
        }
        if ((ready < 0 && errno != EINTR) || (ready == 0 && left.count() <= 0)) {
            return false;
        }
    }
}

void ChildProcess::terminate(std::chrono::milliseconds wait) noexcept {
    // Signals only a child still running; exited, lost or failed ones are left alone.
    if (poll_exit() != ExitState::running) {
        return;
    }
    pidfd_send_signal(pidfd_.get(), SIGKILL);
    wait_exit(wait);
}

void ChildProcess::kill_group() noexcept {
    // Unreaped, the child keeps its id, so the group id still names the group it leads.
    ::kill(-pid_, SIGKILL);
}

// Only a status pipe and /dev/null are prepared, since the program's output is not read;
// directory_fd below 0 keeps the caller's folder.
bool launch_detached(int program_fd, const std::vector<std::string>& arguments,
                     int directory_fd) noexcept {
    try {
        if (program_fd < 0 || arguments.empty()) {
            return false;
        }
        Pipe status;
        if (!make_pipe(status)) {
            return false;
        }
        UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!null_device) {
            return false;
        }
        std::vector<char*> argv = argv_of(arguments);
        pid_t pid = -1;
        {
            const SignalBlock block;
            pid = ::fork();
            if (pid == 0) {
                const int status_fd = status.write.get();
                child_reset_signals();
                // A new session, so the program has no controlling terminal and no shared group
                // with the caller.
                if (::setsid() < 0) {
                    child_fail(status_fd);
                }
                // The middle child exits at once and the grandchild runs the program; the
                // grandchild keeps the status pipe until its exec.
                const pid_t grandchild = ::fork();
                if (grandchild < 0) {
                    child_fail(status_fd);
                }
                if (grandchild > 0) {
                    ::_exit(0); // the program runs on as nobody's child
                }
                if (directory_fd >= 0 && ::fchdir(directory_fd) != 0) {
                    child_fail(status_fd);
                }
                const int null_high = ::fcntl(null_device.get(), F_DUPFD_CLOEXEC, kHighFd);
                const int program_high = ::fcntl(program_fd, F_DUPFD_CLOEXEC, kHighFd);
                // Status is placed at 4 in the same step, so the later failures below can report
                // through kStatusFd.
                const int status_high = ::fcntl(status_fd, F_DUPFD_CLOEXEC, kHighFd);
                if (null_high < 0 || program_high < 0 || status_high < 0 ||
                    ::dup3(status_high, kStatusFd, O_CLOEXEC) < 0) {
                    child_fail(status_fd);
                }
                if (::dup2(null_high, 0) < 0 || ::dup2(null_high, 1) < 0 ||
                    ::dup2(null_high, 2) < 0 || ::dup3(program_high, kProgramFd, O_CLOEXEC) < 0 ||
                    ::close_range(kStatusFd + 1, ~0U, 0) != 0) {
                    child_fail(kStatusFd);
                }
                child_unblock_signals();
                ::execveat(kProgramFd, "", argv.data(), environ, AT_EMPTY_PATH);
                child_fail(kStatusFd);
            }
        }
        if (pid < 0) {
            return false;
        }
        // Drops the parent's write end, so the read below sees end of file once the grandchild's
        // copy closes at exec.
        status.write.reset();
        // Reaps only the middle child, which exits right after its fork, so this returns quickly.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        int child_errno = 0;
        // Blocks until the grandchild execs or reports; zero bytes means exec succeeded.
        return read_full(status.read.get(), &child_errno, sizeof child_errno) == 0;
    } catch (...) {
        return false;
    }
}

} // namespace vtc::platform
