#include "platform/process/process_spawn.h"

#include "platform/process/proc_walk.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vtc::platform {
namespace {

// Descriptors the parent hands over are first copied this high, so that placing them at 0, 1,
// 2, 3, ... in the child never overwrites one that is still to be placed.
constexpr int kHighFd = 100;

UniqueFd duplicate_high(int fd) {
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, kHighFd));
}

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::vector<char*> pointers_of(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnSetup {
public:
    SpawnSetup() {
        actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    }
    ~SpawnSetup() {
        if (actions_ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
        if (attributes_ok_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool ok() const { return actions_ok_ && attributes_ok_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actions_ok_ = false;
    bool attributes_ok_ = false;
};

// Sets up the child's streams, descriptors, folder, signals and session, and spawns it.
int spawn(const ProcessSpec& spec, pid_t& pid) {
    if (spec.program.empty() || spec.program.front() != '/' || spec.arguments.empty()) {
        return EINVAL;
    }
    UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device) {
        return errno;
    }
    std::vector<UniqueFd> held;
    auto high_or_null = [&](int fd) -> int {
        if (fd < 0) {
            return null_device.get();
        }
        held.push_back(duplicate_high(fd));
        return held.back().get();
    };
    const int in = high_or_null(spec.stdin_fd);
    const int out = high_or_null(spec.stdout_fd);
    std::vector<int> extra;
    for (const int fd : spec.inherited_fds) {
        extra.push_back(high_or_null(fd));
    }
    int directory = -1;
    if (spec.directory_fd >= 0) {
        held.push_back(duplicate_high(spec.directory_fd));
        directory = held.back().get();
    }
    for (const UniqueFd& fd : held) {
        if (!fd) {
            return EBADF;
        }
    }

    SpawnSetup setup;
    if (!setup.ok()) {
        return ENOMEM;
    }
    posix_spawn_file_actions_t* actions = setup.actions();
    int result = 0;
    if (directory >= 0) {
        result |= ::posix_spawn_file_actions_addfchdir_np(actions, directory);
    }
    result |= ::posix_spawn_file_actions_adddup2(actions, in, 0);
    result |= ::posix_spawn_file_actions_adddup2(actions, out, 1);
    result |= ::posix_spawn_file_actions_adddup2(actions, null_device.get(), 2);
    for (std::size_t i = 0; i < extra.size(); ++i) {
        result |= ::posix_spawn_file_actions_adddup2(actions, extra[i], 3 + static_cast<int>(i));
    }
    result |=
        ::posix_spawn_file_actions_addclosefrom_np(actions, 3 + static_cast<int>(extra.size()));

    posix_spawnattr_t* attributes = setup.attributes();
    sigset_t empty;
    sigset_t all;
    ::sigemptyset(&empty);
    ::sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.new_session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    result |= ::posix_spawnattr_setsigmask(attributes, &empty);
    result |= ::posix_spawnattr_setsigdefault(attributes, &all);
    result |= ::posix_spawnattr_setflags(attributes, flags);
    if (result != 0) {
        return EINVAL;
    }

    std::vector<std::string> arguments = spec.arguments;
    std::vector<char*> argv = pointers_of(arguments);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    char** env = environ;
    if (spec.environment) {
        environment = *spec.environment;
        envp = pointers_of(environment);
        env = envp.data();
    }
    return ::posix_spawn(&pid, spec.program.c_str(), actions, attributes, argv.data(), env);
}

bool wait_readable(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int timeout = left.count() <= 0              ? 0
                            : left.count() > 1'000'000'000 ? 1'000'000'000
                                                           : static_cast<int>(left.count());
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready == 0 && timeout == 0) {
            return false;
        }
    }
}

} // namespace

Process::Process(pid_t pid, UniqueFd pidfd) noexcept : pid_(pid), pidfd_(std::move(pidfd)) {}

Process::~Process() {
    if (!ended_) {
        // Reaps a child that has ended; one still running is left alone.
        int status = 0;
        ::waitpid(pid_, &status, WNOHANG);
    }
}

std::unique_ptr<Process> Process::start(const ProcessSpec& spec, int& error) noexcept {
    try {
        pid_t pid = -1;
        error = spawn(spec, pid);
        if (error != 0) {
            return nullptr;
        }
        UniqueFd pidfd(pidfd_open(pid));
        if (!pidfd) {
            error = errno;
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return nullptr;
        }
        return std::unique_ptr<Process>(new Process(pid, std::move(pidfd)));
    } catch (...) {
        error = ENOMEM;
        return nullptr;
    }
}

Process::WaitResult Process::wait_for(std::chrono::milliseconds limit) noexcept {
    if (ended_) {
        return WaitResult::ended;
    }
    if (!wait_readable(pidfd_.get(), limit)) {
        // Not readable in time, or poll failed: look once more without blocking.
        limit = std::chrono::milliseconds(0);
    }
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) {
        return WaitResult::running;
    }
    if (reaped != pid_) {
        return WaitResult::failed;
    }
    ended_ = true;
    if (WIFEXITED(status)) {
        exit_.exited = true;
        exit_.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit_.signal = WTERMSIG(status);
    }
    return WaitResult::ended;
}

void Process::kill() noexcept {
    if (!ended_) {
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    }
}

bool run_tool(ProcessSpec spec, std::chrono::milliseconds limit) noexcept {
    try {
        if (!spec.environment) {
            spec.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C"};
        }
        int error = 0;
        std::unique_ptr<Process> process = Process::start(spec, error);
        if (!process) {
            return false;
        }
        if (process->wait_for(limit) != Process::WaitResult::ended) {
            process->kill();
            process->wait_for(std::chrono::seconds(5));
            return false;
        }
        return process->exit().exited && process->exit().code == 0;
    } catch (...) {
        return false;
    }
}

ForeignWait wait_for_process_end(pid_t pid, std::chrono::milliseconds limit) noexcept {
    if (pid <= 0) {
        return ForeignWait::failed;
    }
    UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd) {
        return errno == ESRCH ? ForeignWait::gone : ForeignWait::failed;
    }
    return wait_readable(pidfd.get(), limit) ? ForeignWait::ended : ForeignWait::timed_out;
}

std::optional<std::vector<std::string>> running_process_names() noexcept {
    try {
        std::vector<std::string> names;
        std::array<char, 64> buffer{};
        const auto walked = walk_processes("comm", buffer, [&names](std::string_view comm) {
            std::string process(comm);
            if (!process.empty() && process.back() == '\n') {
                process.pop_back();
            }
            names.push_back(std::move(process));
            return false;
        });
        if (!walked) {
            return std::nullopt;
        }
        return names;
    } catch (...) {
        return std::nullopt;
    }
}

bool spawn_detached(const std::string& program,
                    const std::vector<std::string>& arguments) noexcept {
    try {
        ProcessSpec spec;
        spec.program = program;
        spec.arguments = arguments;
        spec.new_session = true;
        pid_t pid = -1;
        return spawn(spec, pid) == 0;
    } catch (...) {
        return false;
    }
}

} // namespace vtc::platform
