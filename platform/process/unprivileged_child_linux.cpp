#include "platform/process/unprivileged_child.h"

#include "platform/process/proc_walk.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vtc::platform {

namespace {

// Where the child finds what it holds.
constexpr int kFileFd = 3;
constexpr int kAnswerFd = 4;
constexpr int kFolderFd = 5;
// The exit code of a child that did not get as far as its answer.
constexpr int kChildFailed = 125;
// How long the processes of a used id may take to end once killed.
constexpr auto kEndLimit = std::chrono::seconds(30);
constexpr int kClaimAttempts = 4;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

template <typename Entry, typename Lookup>
bool found_in_database(Lookup lookup) {
    std::vector<char> buffer(1024);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An error other than "no such entry" cannot clear the id.
        return found != nullptr || (error != 0 && error != ENOENT && error != ESRCH &&
                                    error != EBADF && error != EPERM);
    }
}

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

// The four ids (real, effective, saved, file system) of a "Uid:" or "Gid:" line of a process's
// status.
bool has_id(std::string_view status, std::string_view label, std::uint32_t id) {
    const std::size_t at = status.find(label);
    if (at == std::string_view::npos) {
        return true; // unreadable: counts as in use
    }
    std::string_view line = status.substr(at + label.size());
    line = line.substr(0, line.find('\n'));
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            break;
        }
        line.remove_prefix(start);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (error != std::errc()) {
            return true;
        }
        if (value == id) {
            return true;
        }
        line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    }
    return false;
}

// Whether a process has the id among its user or group ids; with `ended_too`, also one that has
// ended and waits to be reaped (it can do nothing any more). None when /proc cannot be read.
std::optional<bool> any_process_with(std::uint32_t id, bool ended_too) {
    std::array<char, 8192> buffer{};
    return walk_processes("status", buffer, [id, ended_too](std::string_view status) {
        if (status.empty()) {
            return false; // ended meanwhile
        }
        if (!ended_too && status.find("\nState:\tZ") != std::string_view::npos) {
            return false;
        }
        return has_id(status, "\nUid:", id) || has_id(status, "\nGid:", id);
    });
}

// Takes the id for good: no groups, every user and group id changed, no way back.
bool take_id(std::uint32_t id) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
        ::setresuid(id, id, id) != 0) {
        return false;
    }
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    gid_t group_real = 0;
    gid_t group_effective = 0;
    gid_t group_saved = 0;
    return ::getresuid(&real, &effective, &saved) == 0 && real == id && effective == id &&
           saved == id && ::getresgid(&group_real, &group_effective, &group_saved) == 0 &&
           group_real == id && group_effective == id && group_saved == id &&
           ::getgroups(0, nullptr) == 0 && ::setuid(0) != 0;
}

// The claim on an id while a child uses it: its file locked in both folders of claims, removed
// (still locked) when the claim ends.
class Claim final : public IsolatedIdClaim {
public:
    Claim(std::uint32_t id, UniqueFd own_folder, UniqueFd own_lock, UniqueFd manager_folder,
          UniqueFd manager_lock)
        : id_(id), name_(std::to_string(id)), own_folder_(std::move(own_folder)),
          own_lock_(std::move(own_lock)), manager_folder_(std::move(manager_folder)),
          manager_lock_(std::move(manager_lock)) {}
    ~Claim() override {
        ::unlinkat(manager_folder_.get(), name_.c_str(), 0);
        ::unlinkat(own_folder_.get(), name_.c_str(), 0);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    std::uint32_t id() const noexcept override { return id_; }

private:
    std::uint32_t id_;
    std::string name_;
    UniqueFd own_folder_;
    UniqueFd own_lock_;
    UniqueFd manager_folder_;
    UniqueFd manager_lock_;
};

// The folder at `path`, and those above it, made with `mode` where missing.
void make_folders(const std::string& path, mode_t mode) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), mode);
        if (slash == std::string::npos) {
            return;
        }
    }
}

// A folder of claims: the superuser's, and nobody else may write in it (`closed`: nor enter).
UniqueFd open_claims_folder(const std::string& path, mode_t mode, bool closed) {
    if (path.empty() || path.front() != '/') {
        return {};
    }
    make_folders(path, mode);
    UniqueFd folder(::open(path.c_str(), kDirectoryFlags));
    struct stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0 || status.st_uid != 0 ||
        (status.st_mode & (closed ? 077 : 022)) != 0) {
        return {};
    }
    return folder;
}

// Locks the claim file of the id as systemd does (made when missing, an exclusive BSD lock that
// lasts as long as the descriptor); empty when another claimant holds it.
UniqueFd lock_claim(int folder, const std::string& name) {
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        UniqueFd lock(::openat(folder, name.c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (!lock) {
            return {};
        }
        int locked = -1;
        do {
            locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            return {};
        }
        // The holder before us may have removed it after we opened it.
        struct stat held {};
        struct stat now {};
        if (::fstat(lock.get(), &held) == 0 &&
            ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            return lock;
        }
    }
    return {};
}

UniqueFd duplicate(int fd) {
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// Ends every process that runs under the id, through a process of that id (which may signal
// exactly those), and waits until none is left running.
bool end_processes_of(std::uint32_t id) {
    const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
    for (;;) {
        const pid_t killer = ::fork();
        if (killer == 0) {
            ::_exit(take_id(id) && (::kill(-1, SIGKILL) == 0 || errno == ESRCH) ? 0 : 1);
        }
        if (killer < 0) {
            return false;
        }
        int status = 0;
        while (::waitpid(killer, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return false;
        }
        const std::optional<bool> running = any_process_with(id, false);
        if (running == false) {
            return true;
        }
        if (!running || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        ::poll(nullptr, 0, 5); // killed processes take a moment to end
    }
}

bool write_all_to(int fd, const std::string& bytes) {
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

// In the forked child: the file, the answer pipe and the folder become 3, 4 and 5, the standard
// streams /dev/null, every other descriptor is closed; then the id is taken, whatever else ran
// under it is ended, and the work runs.
[[noreturn]] void run_child(int fd, int answer, int folder, std::optional<std::uint32_t> id,
                            pid_t parent, const UnprivilegedRunner::Work& work) {
    if (::setpgid(0, 0) != 0) {
        ::_exit(kChildFailed);
    }
    ::signal(SIGCHLD, SIG_DFL); // the work waits for the tools it runs
    const int file_copy = ::fcntl(fd, F_DUPFD, 10);
    const int answer_copy = ::fcntl(answer, F_DUPFD, 10);
    const int folder_copy = ::fcntl(folder, F_DUPFD, 10);
    const int null = ::open("/dev/null", O_RDWR);
    if (file_copy < 0 || answer_copy < 0 || folder_copy < 0 || null < 0 || ::dup2(null, 0) < 0 ||
        ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::dup2(file_copy, kFileFd) < 0 ||
        ::dup2(answer_copy, kAnswerFd) < 0 || ::dup2(folder_copy, kFolderFd) < 0 ||
        ::close_range(kFolderFd + 1, ~0U, 0) != 0 || ::chdir("/") != 0) {
        ::_exit(kChildFailed);
    }
    // Changing the ids clears the parent-death signal: it is set after them.
    if ((id && !take_id(*id)) || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
        ::getppid() != parent) {
        ::_exit(kChildFailed);
    }
    // Nothing but this child may run under its id.
    if (id && ::kill(-1, SIGKILL) != 0 && errno != ESRCH) {
        ::_exit(kChildFailed);
    }
    try {
        // The caller's environment is not the child's business.
        ::clearenv();
        ::setenv("PATH", "/usr/bin:/bin", 1);
        ::setenv("LC_ALL", "C", 1);
        const std::string result = work(kFileFd, kFolderFd);
        ::_exit(write_all_to(kAnswerFd, result) ? 0 : kChildFailed);
    } catch (...) {
        ::_exit(kChildFailed);
    }
}

// The workspace is this process's user's folder and open to nobody else.
bool is_closed_folder(int fd) {
    struct stat status {};
    return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// A new folder of its own in the workspace, for the child.
UniqueFd make_child_folder(int workspace) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != sizeof random) {
            return {};
        }
        const std::string name = "child-" + std::to_string(random);
        if (::mkdirat(workspace, name.c_str(), 0700) == 0) {
            return UniqueFd(::openat(workspace, name.c_str(), kDirectoryFlags));
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

class ForkingRunner final : public UnprivilegedRunner {
public:
    ForkingRunner(std::chrono::milliseconds limit, IsolatedIds ids)
        : limit_(limit), ids_(std::move(ids)) {}

    std::optional<ChildResult> run(int fd, int workspace, const Work& work,
                                   std::size_t max_answer) noexcept override {
        try {
            if (fd < 0 || !is_closed_folder(workspace)) {
                return std::nullopt;
            }
            std::unique_ptr<IsolatedIdClaim> claim;
            std::optional<std::uint32_t> id;
            if (::geteuid() == 0 || ::getuid() == 0) {
                claim = claim_isolated_id(ids_);
                if (!claim) {
                    return std::nullopt;
                }
                id = claim->id();
            }
            UniqueFd folder = make_child_folder(workspace);
            if (!folder || (id && ::fchown(folder.get(), *id, *id) != 0)) {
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
                run_child(fd, write_end.get(), folder.get(), id, parent, work);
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
            // What it left under its id, in any process group, ends before its folder is read.
            if (id && !end_processes_of(*id)) {
                return std::nullopt;
            }
            if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                return std::nullopt;
            }
            return ChildResult{std::move(answer), std::move(folder), id.value_or(::geteuid())};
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

    std::chrono::milliseconds limit_;
    IsolatedIds ids_;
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

bool is_unused_id(std::uint32_t id) noexcept {
    try {
        const bool account = found_in_database<passwd>(
            [id](passwd* entry, char* buffer, std::size_t size, passwd** found) {
                return ::getpwuid_r(id, entry, buffer, size, found);
            });
        const bool group = found_in_database<struct group>(
            [id](struct group* entry, char* buffer, std::size_t size, struct group** found) {
                return ::getgrgid_r(id, entry, buffer, size, found);
            });
        return !account && !group && any_process_with(id, true) == false;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<IsolatedIdClaim> claim_isolated_id(const IsolatedIds& ids) noexcept {
    try {
        if (ids.first > ids.last) {
            return nullptr;
        }
        const UniqueFd own = open_claims_folder(ids.claims, 0700, true);
        // Made as systemd makes it, where no service manager has yet.
        const UniqueFd manager = open_claims_folder(ids.service_manager_claims, 0755, false);
        if (!own || !manager) {
            return nullptr;
        }
        const std::uint64_t count = std::uint64_t{ids.last} - ids.first + 1;
        std::uint32_t start = 0;
        if (::getrandom(&start, sizeof start, 0) != sizeof start) {
            start = static_cast<std::uint32_t>(::getpid());
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto id = static_cast<std::uint32_t>(ids.first + (start + i) % count);
            const std::string name = std::to_string(id);
            UniqueFd own_lock = lock_claim(own.get(), name);
            if (!own_lock) {
                continue;
            }
            // systemd's lock too: an id that a service holds, or takes while the child runs,
            // would be shared with it, and the clean-up would end the service's processes.
            UniqueFd manager_lock = lock_claim(manager.get(), name);
            UniqueFd own_folder = duplicate(own.get());
            UniqueFd manager_folder = duplicate(manager.get());
            if (!manager_lock || !own_folder || !manager_folder) {
                ::unlinkat(own.get(), name.c_str(), 0);
                if (manager_lock) {
                    ::unlinkat(manager.get(), name.c_str(), 0);
                }
                continue;
            }
            auto claim =
                std::make_unique<Claim>(id, std::move(own_folder), std::move(own_lock),
                                        std::move(manager_folder), std::move(manager_lock));
            if (is_unused_id(id)) {
                return claim;
            }
        }
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<UnprivilegedRunner> make_unprivileged_runner(std::chrono::milliseconds limit,
                                                             IsolatedIds ids) {
    return std::make_unique<ForkingRunner>(limit, std::move(ids));
}

} // namespace vtc::platform
