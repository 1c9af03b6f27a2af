#pragma once

// Work on bytes not yet known to be good, done where no other process can steer it: a copy of
// this process (fork) that holds nothing but the one file it is to read and a folder of its own,
// and hands back its answer as bytes through a pipe. The caller learns those bytes and what the
// child left in its folder, or that the child failed, nothing else.
//
// When this process runs as the superuser the child takes for good an id of its own, chosen per
// run as a service manager chooses ids for services that have no account: in kFirstIsolatedId to
// kLastIsolatedId, given to no account or group, used by no process, and claimed under
// kIsolatedIdClaims so that two runs never share one. It drops the supplementary groups, changes
// its real, effective and saved ids, cannot be traced or dumped, and gains no privileges through
// the programs it runs. Before it works it ends whatever else runs under that id; after it has
// ended, so is everything it or its programs left running. Only the superuser can signal or trace
// a process of that id, and the child's folder (made in a workspace only the superuser may enter,
// reached through an inherited descriptor) is out of every other process's reach. So nothing
// that another unprivileged process can signal, trace, read, write or replace takes part in what
// the child answers or leaves.
//
// A caller that is not the superuser has no rights to protect: its child keeps its ids.
//
// The child runs the work in a copy of this process: the caller should have one thread (a lock
// another thread held at the fork would stay held in the child; the time limit then ends it).
// One implementation per platform (unprivileged_child_linux.cpp); tests give their own runner.

#include "platform/files/file.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vtc::platform {

inline constexpr std::uint32_t kFirstIsolatedId = 61184;
inline constexpr std::uint32_t kLastIsolatedId = 65519;
// The superuser's folder of claims, one locked file per id in use.
inline constexpr std::string_view kIsolatedIdClaims = "/run/vtc-isolated-ids";

struct UserIds {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// The ids of the account of that name (for example "nobody"), or of that user id with its
// primary group, from the user database; none when there is no such account.
std::optional<UserIds> account_ids(std::string_view name) noexcept;
std::optional<UserIds> account_ids(std::uint32_t uid) noexcept;

// No account and no group has the id, and no process (ended ones not yet reaped included) runs
// with it among its user or group ids. False when that cannot be told.
bool is_unused_id(std::uint32_t id) noexcept;

// What the child answered, and its folder: once the child has ended, nothing but this process can
// change what is in it (the child's id has no process left; the folder lies in the workspace).
struct ChildResult {
    std::string answer;
    UniqueFd folder;
    std::uint32_t owner = 0; // the user id of the folder and of what the child made in it
};

class UnprivilegedRunner {
public:
    // Runs in the child: `file` is the file to read, `folder` the child's own folder, both as the
    // child's descriptors (3 and 5). Programs it starts get the folder through a descriptor too.
    using Work = std::function<std::string(int file, int folder)>;

    virtual ~UnprivilegedRunner() = default;
    // Runs `work` in a child as above, on the file open at `fd`, with a new folder in the folder
    // open at `workspace` (this process's own, open to nobody else). None when the workspace is
    // not such a folder, the child could not be started or could not take its id, threw, ended
    // other than by returning the answer, answered more than `max_answer` bytes, outran the
    // runner's time limit, or left a process of its id that could not be ended. Never throws.
    virtual std::optional<ChildResult> run(int fd, int workspace, const Work& work,
                                           std::size_t max_answer) noexcept = 0;
};

// The runner that forks. A child still running after `limit` is killed with everything it
// started.
std::unique_ptr<UnprivilegedRunner> make_unprivileged_runner(std::chrono::milliseconds limit);

} // namespace vtc::platform
