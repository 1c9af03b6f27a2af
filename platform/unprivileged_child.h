#pragma once

// Work on bytes not yet known to be good, done by a process that has given up the superuser's
// rights: a copy of this process (fork) that holds nothing but the one file it is to read, takes
// another user's ids for good (supplementary groups dropped, real, effective and saved ids
// changed, no new privileges through the programs it runs), and hands back its answer as bytes
// through a pipe. The caller learns those bytes, or that the child failed, nothing else.
//
// The child runs the work in a copy of this process: the caller should have one thread (a lock
// another thread held at the fork would stay held in the child; the time limit then ends it).
// One implementation per platform (unprivileged_child_linux.cpp); tests give their own runner.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vtc::platform {

struct UserIds {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// The ids of the account of that name (for example "nobody"), or of that user id with its
// primary group, from the user database; none when there is no such account.
std::optional<UserIds> account_ids(std::string_view name) noexcept;
std::optional<UserIds> account_ids(std::uint32_t uid) noexcept;

class UnprivilegedRunner {
public:
    // Reads the file open as `fd` in the child (the descriptor's number there) and returns the
    // answer.
    using Work = std::function<std::string(int fd)>;

    virtual ~UnprivilegedRunner() = default;
    // Runs `work` on the file open at `fd` in a child as above. Its answer; none when the child
    // could not be started or could not give up its rights, threw, ended other than by returning
    // the answer, answered more than `max_answer` bytes or outran the runner's time limit.
    // Never throws.
    virtual std::optional<std::string> run(int fd, const Work& work,
                                           std::size_t max_answer) noexcept = 0;
};

// The runner that forks. When this process runs as the superuser the child takes `ids` (never
// the superuser's: such a child fails); otherwise it has nothing to give up and keeps this
// process's ids. A child still running after `limit` is killed with everything it started.
std::unique_ptr<UnprivilegedRunner> make_unprivileged_runner(UserIds ids,
                                                             std::chrono::milliseconds limit);

} // namespace vtc::platform
