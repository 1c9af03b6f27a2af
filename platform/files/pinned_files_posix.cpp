#include "platform/files/pinned_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vtc::platform {
namespace {

int answer(int result) noexcept {
    return result == 0 ? 0 : errno;
}

int open_at(int directory, const std::string& name, int flags, mode_t mode,
            UniqueFd& out) noexcept {
    out.reset();
    int fd = -1;
    do {
        fd = ::openat(directory, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    out.reset(fd);
    return 0;
}

// Opens a folder, following a link at `name` as the user configured it.
int open_folder_following(int directory, const std::string& name) noexcept {
    int fd = -1;
    do {
        fd = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Calls `lookup` (a getpwuid_r or getgrgid_r) with a buffer large enough for the entry.
template <typename Entry, typename Lookup>
bool look_up(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
    buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found != nullptr;
    }
}

bool system_group(std::uint32_t id, GroupEntry& out) {
    ::group entry{};
    std::vector<char> buffer;
    if (!look_up(entry, buffer,
                 [id](::group* found_entry, char* data, std::size_t size, ::group** found) {
                     return ::getgrgid_r(static_cast<gid_t>(id), found_entry, data, size, found);
                 })) {
        return false;
    }
    out.name = entry.gr_name;
    out.members.clear();
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        out.members.emplace_back(*member);
    }
    return true;
}

std::atomic<GroupLookup> group_lookup{nullptr};

// Where each user has a group of their own (user private groups), the user's folders are
// group-writable: that group is the user's primary group, carries the user's name and lists no
// other member.
bool is_private_group(gid_t group) {
    passwd user{};
    std::vector<char> user_buffer;
    if (!look_up(user, user_buffer,
                 [](passwd* entry, char* buffer, std::size_t size, passwd** found) {
                     return ::getpwuid_r(::geteuid(), entry, buffer, size, found);
                 })) {
        return false;
    }
    const GroupLookup lookup = group_lookup.load();
    GroupEntry entry;
    if (user.pw_gid != group || !(lookup != nullptr ? lookup : &system_group)(group, entry) ||
        entry.name != user.pw_name) {
        return false;
    }
    for (const std::string& member : entry.members) {
        if (member != user.pw_name) {
            return false;
        }
    }
    return true;
}

void fill(const struct stat& info, NodeInfo& out) noexcept {
    out.directory = S_ISDIR(info.st_mode);
    out.regular = S_ISREG(info.st_mode);
    out.owned_by_user = info.st_uid == ::geteuid();
    out.links = static_cast<std::uint64_t>(info.st_nlink);
    out.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
}

} // namespace

int open_user_base_folder(const std::filesystem::path& folder, bool create,
                          UniqueFd& out) noexcept {
    out.reset();
    // Folders made here, each with the folder it was made in, to be removed again when a later
    // step fails: a failure leaves nothing behind.
    struct Made {
        UniqueFd parent;
        std::string name;
    };
    std::vector<Made> made;
    const auto fail = [&made](int error) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            ::unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR);
        }
        return error;
    };
    try {
        if (!folder.is_absolute()) {
            return EINVAL;
        }
        std::vector<std::string> names;
        for (const auto& part : folder.relative_path()) {
            if (!part.empty()) { // a trailing or doubled '/' gives an empty one
                names.push_back(part.string());
            }
        }
        UniqueFd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!at) {
            return errno;
        }
        std::size_t next_name = 0;
        for (; next_name < names.size(); ++next_name) {
            UniqueFd next(open_folder_following(at.get(), names[next_name]));
            if (!next) {
                if (errno == ENOENT && create) {
                    break;
                }
                return errno;
            }
            at = std::move(next);
        }
        // The rest is missing: made below `at`, the deepest folder that exists, once every name
        // passed its checks.
        for (std::size_t i = next_name; i < names.size(); ++i) {
            if (names[i] == "." || names[i] == "..") {
                return ENOENT; // no folder is made through such a name
            }
            if (names[i].size() > NAME_MAX) {
                return ENAMETOOLONG;
            }
        }
        made.reserve(names.size() - next_name);
        for (; next_name < names.size(); ++next_name) {
            std::string& name = names[next_name];
            const bool created = ::mkdirat(at.get(), name.c_str(), 0700) == 0;
            if (!created && errno != EEXIST) {
                return fail(errno);
            }
            UniqueFd next(open_folder_following(at.get(), name));
            const int error = next ? 0 : errno;
            if (created) {
                made.push_back({std::move(at), std::move(name)});
            }
            if (!next) {
                return fail(error);
            }
            at = std::move(next);
        }
        struct stat info {};
        if (::fstat(at.get(), &info) != 0) {
            return fail(errno);
        }
        if (info.st_uid != ::geteuid() && info.st_uid != 0) {
            return fail(EPERM);
        }
        if ((info.st_mode & S_IWOTH) != 0 ||
            ((info.st_mode & S_IWGRP) != 0 && !is_private_group(info.st_gid))) {
            return fail(EPERM);
        }
        out = std::move(at);
        return 0;
    } catch (...) {
        return fail(ENOMEM);
    }
}

void set_group_lookup_for_testing(GroupLookup lookup) noexcept {
    group_lookup = lookup;
}

int make_private_directory_at(int directory, const std::string& name) noexcept {
    return answer(::mkdirat(directory, name.c_str(), 0700));
}

int open_directory_at(int directory, const std::string& name, UniqueFd& out) noexcept {
    return open_at(directory, name, O_RDONLY | O_DIRECTORY, 0, out);
}

int open_file_for_reading_at(int directory, const std::string& name, UniqueFd& out) noexcept {
    const int error = open_at(directory, name, O_RDONLY | O_NONBLOCK, 0, out);
    if (error != 0) {
        return error;
    }
    const int status = ::fcntl(out.get(), F_GETFL);
    if (status < 0 || ::fcntl(out.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int failure = errno;
        out.reset();
        return failure;
    }
    return 0;
}

int create_private_file_at(int directory, const std::string& name, UniqueFd& out) noexcept {
    return open_at(directory, name, O_WRONLY | O_CREAT | O_EXCL, 0600, out);
}

int describe(int fd, NodeInfo& out) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    fill(info, out);
    return 0;
}

int describe_at(int directory, const std::string& name, NodeInfo& out) noexcept {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    fill(info, out);
    return 0;
}

int restrict_to_owner(int fd, bool directory) noexcept {
    return answer(::fchmod(fd, directory ? 0700 : 0600));
}

namespace {

// Repeats `step`, which moves bytes from offset `done` on and returns what read(2) or write(2)
// would, until `size` bytes have moved or one call moves none; EINTR repeats the call. Returns
// 0 or the errno.
template <typename Step>
int move_fully(std::size_t size, std::size_t& done, Step step) noexcept {
    done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

int read_fully(int fd, std::span<std::uint8_t> out, std::size_t& got) noexcept {
    return move_fully(out.size(), got,
                      [&](std::size_t at) { return ::read(fd, out.data() + at, out.size() - at); });
}

int write_fully(int fd, std::span<const std::uint8_t> data, std::size_t& written) noexcept {
    return move_fully(data.size(), written, [&](std::size_t at) {
        return ::write(fd, data.data() + at, data.size() - at);
    });
}

int sync_descriptor(int fd) noexcept {
    return answer(::fsync(fd));
}

int rename_at(int directory, const std::string& from, const std::string& to) noexcept {
    return answer(::renameat(directory, from.c_str(), directory, to.c_str()));
}

int remove_file_at(int directory, const std::string& name) noexcept {
    return answer(::unlinkat(directory, name.c_str(), 0));
}

int remove_directory_at(int directory, const std::string& name) noexcept {
    return answer(::unlinkat(directory, name.c_str(), AT_REMOVEDIR));
}

} // namespace vtc::platform
