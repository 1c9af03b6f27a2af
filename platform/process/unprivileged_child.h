#pragma once

// Work on bytes not yet known to be good, done where no other process can steer it: a copy of
// this process (fork) that holds nothing but the one file it is to read and a folder of its own,
// and hands back its answer as bytes through a pipe. The caller learns those bytes and what the
// child left in its folder, or that the child failed, nothing else.
//
// When this process runs as the superuser the child takes for good an id of its own, chosen per
// run as a service manager chooses ids for services that have no account: in kFirstIsolatedId to
// kLastIsolatedId, given to no account or group, used by no process, and claimed so that neither
// another run nor the service manager hands it out while the child and its clean-up use it
// (claim_isolated_id). It drops the supplementary groups, changes its real, effective and saved
// ids, cannot be traced or dumped, and gains no privileges through the programs it runs. Before it
// works it ends whatever else runs under that id; after it has ended, so is everything it or its
// programs left running. Only the superuser can signal or trace a process of that id, and the
// child's folder (made in a workspace only the superuser may enter, reached through an inherited
// descriptor) is out of every other process's reach. So nothing that another unprivileged process
// can signal, trace, read, write or replace takes part in what the child answers or leaves.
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

// The range where systemd places the services that run without an account (DynamicUser=). Its
// ids are shared with systemd rather than taken from a range nobody allocates (none is
// documented as such): a run claims its id in systemd's way too, so that neither side hands out
// an id the other holds.
inline constexpr std::uint32_t kFirstIsolatedId = 61184;
inline constexpr std::uint32_t kLastIsolatedId = 65519;
// The superuser's folder of claims, one locked file per id in use.
inline constexpr std::string_view kIsolatedIdClaims = "/run/vtc-isolated-ids";
// systemd's claims on the range: an id is taken while an exclusive BSD lock (flock) is held on the
// file named after it (in decimal) in this folder; a file nobody holds locked claims nothing.
inline constexpr std::string_view kServiceManagerIdClaims = "/run/systemd/dynamic-uid";

// The ids a run chooses from and the folders it claims them in; tests give their own.
struct IsolatedIds {
    std::uint32_t first = kFirstIsolatedId;
    std::uint32_t last = kLastIsolatedId;
    std::string claims = std::string(kIsolatedIdClaims);
    std::string service_manager_claims = std::string(kServiceManagerIdClaims);
};

// An id held for one run: while it lives, the id's file is locked in both folders of claims the
// way systemd locks it, so that neither another run nor the service manager takes the id; both
// files are removed, still locked, when it ends.
class IsolatedIdClaim {
public:
    virtual ~IsolatedIdClaim() = default;
    virtual std::uint32_t id() const noexcept = 0;
};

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

// Claims an id of `ids`, tried from a random start: one whose file nobody holds locked in either
// folder of claims and that is_unused_id. The folders are made where missing (ours 0700,
// systemd's 0755 as systemd makes it) and must be the superuser's, writable by nobody else, and
// ours open to nobody else. None when every id is taken or a folder is unfit (and for any caller
// but the superuser, who alone may write there). Never throws.
std::unique_ptr<IsolatedIdClaim> claim_isolated_id(const IsolatedIds& ids = {}) noexcept;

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

// The runner that forks, its superuser's children under an id claimed from `ids`. A child still
// running after `limit` is killed with everything it started.
std::unique_ptr<UnprivilegedRunner> make_unprivileged_runner(std::chrono::milliseconds limit,
                                                             IsolatedIds ids = {});

} // namespace vtc::platform
