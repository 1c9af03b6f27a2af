#include "platform/unprivileged_child.h"

#include "platform/file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vtc::platform {

namespace {

// Where the child finds what it holds.
constexpr int kFileFd = 3;
constexpr int kAnswerFd = 4;
// The exit code of a child that did not get as far as its answer.
constexpr int kChildFailed = 125;

std::optional<UserIds>
look_up(const std::function<int(passwd*, char*, std::size_t, passwd**)>& lookup) {
    std::vector<char> buffer(1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return UserIds{entry.pw_uid, entry.pw_gid};
    }
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Gives up the superuser's rights for good: the ids cannot be taken back afterwards.
bool give_up_rights(UserIds ids) {
    if (::geteuid() != 0 && ::getuid() != 0) {
        return true; // nothing to give up
    }
    if (ids.uid == 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(ids.gid, ids.gid, ids.gid) != 0 ||
        ::setresuid(ids.uid, ids.uid, ids.uid) != 0) {
        return false;
    }
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    return ::getresuid(&real, &effective, &saved) == 0 && real == ids.uid && effective == ids.uid &&
           saved == ids.uid && ::setuid(0) != 0;
}

// In the forked child: the file and the answer pipe become 3 and 4, the standard streams
// /dev/null, every other descriptor is closed; then the rights go, and the work runs.
[[noreturn]] void run_child(int fd, int answer, UserIds ids, pid_t parent,
                            const UnprivilegedRunner::Work& work) {
    if (::setpgid(0, 0) != 0) {
        ::_exit(kChildFailed);
    }
    ::signal(SIGCHLD, SIG_DFL); // the work waits for the tools it runs
    const int file_copy = ::fcntl(fd, F_DUPFD, 10);
    const int answer_copy = ::fcntl(answer, F_DUPFD, 10);
    const int null = ::open("/dev/null", O_RDWR);
    if (file_copy < 0 || answer_copy < 0 || null < 0 || ::dup2(null, 0) < 0 ||
        ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::dup2(file_copy, kFileFd) < 0 ||
        ::dup2(answer_copy, kAnswerFd) < 0 || ::close_range(kAnswerFd + 1, ~0U, 0) != 0 ||
        ::chdir("/") != 0) {
        ::_exit(kChildFailed);
    }
    // Changing the ids clears the parent-death signal: it is set after them.
    if (!give_up_rights(ids) || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(kChildFailed);
    }
    try {
        // The caller's environment is not the child's business.
        ::clearenv();
        ::setenv("PATH", "/usr/bin:/bin", 1);
        ::setenv("LC_ALL", "C", 1);
        const std::string result = work(kFileFd);
        ::_exit(write_all(kAnswerFd, result) ? 0 : kChildFailed);
    } catch (...) {
        ::_exit(kChildFailed);
    }
}

class ForkingRunner final : public UnprivilegedRunner {
public:
    ForkingRunner(UserIds ids, std::chrono::milliseconds limit) : ids_(ids), limit_(limit) {}

    std::optional<std::string> run(int fd, const Work& work,
                                   std::size_t max_answer) noexcept override {
        try {
            if (fd < 0) {
                return std::nullopt;
            }
            int ends[2] = {-1, -1};
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                return std::nullopt;
            }
            UniqueFd read_end(ends[0]);
            UniqueFd write_end(ends[1]);
            const pid_t parent = ::getpid();
            const pid_t pid = ::fork();
            if (pid < 0) {
                return std::nullopt;
            }
            if (pid == 0) {
                run_child(fd, write_end.get(), ids_, parent, work);
            }
            ::setpgid(pid, pid); // as the child does, so that its group is there to end
            write_end.reset();
            std::string answer;
            const bool complete = read_answer(read_end.get(), max_answer, answer);
            if (!complete) {
                ::kill(pid, SIGKILL);
            }
            // Its end is awaited before it is reaped, so that its process group id stays its
            // own while whatever it started and left behind is ended.
            siginfo_t ended{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
            ::kill(-pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                return std::nullopt;
            }
            return answer;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    // Reads until the child closes the pipe; false when the answer grows too long or the time
    // limit passes first.
    bool read_answer(int fd, std::size_t max_answer, std::string& answer) const {
        const auto deadline = std::chrono::steady_clock::now() + limit_;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd waiting{fd, POLLIN, 0};
            const int ready =
                ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            if (ready <= 0) {
                continue;
            }
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            answer.append(buffer, static_cast<std::size_t>(got));
            if (answer.size() > max_answer) {
                return false;
            }
        }
    }

    UserIds ids_;
    std::chrono::milliseconds limit_;
};

} // namespace

std::optional<UserIds> account_ids(std::string_view name) noexcept {
    try {
        const std::string text(name);
        return look_up([&text](passwd* entry, char* buffer, std::size_t size, passwd** found) {
            return ::getpwnam_r(text.c_str(), entry, buffer, size, found);
        });
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<UserIds> account_ids(std::uint32_t uid) noexcept {
    try {
        return look_up([uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
            return ::getpwuid_r(uid, entry, buffer, size, found);
        });
    } catch (...) {
        return std::nullopt;
    }
}

std::unique_ptr<UnprivilegedRunner> make_unprivileged_runner(UserIds ids,
                                                             std::chrono::milliseconds limit) {
    return std::make_unique<ForkingRunner>(ids, limit);
}

} // namespace vtc::platform
