/*
 * File operations on POSIX, done relative to open directory descriptors. Each returns 0 or the
 * errno of the failed call, and none throws. Opens add close-on-exec and refuse a symlink as the
 * last name, and lookups do not follow one. Created folders and files are owner-only. Starting
 * from open_filesystem_root, a tree can be walked by descriptor alone.
 */
#include "platform/pinned_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::platform {
namespace {

int answer(int result) noexcept {
    // Turns a 0 or -1 system-call result into 0 or errno. It must run right after the call, before
    // anything else can change errno.
    return result == 0 ? 0 : errno;
}

int open_at(int directory, const std::string& name, int flags, mode_t mode,
            UniqueFd& out) noexcept {
    out.reset();
    int fd = -1;
    do {
        // O_NOFOLLOW makes a symlink as the final name fail (ELOOP) instead of being followed, and
        // EINTR retries the open.
        fd = ::openat(directory, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    out.reset(fd);
    return 0;
}

void fill(const struct stat& info, NodeInfo& out) noexcept {
    out.directory = S_ISDIR(info.st_mode);
    out.regular = S_ISREG(info.st_mode);
    out.owned_by_user = info.st_uid == ::geteuid();
    out.links = static_cast<std::uint64_t>(info.st_nlink);
    // A negative st_size is reported as 0.
    out.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
}

} // namespace

int open_filesystem_root(UniqueFd& out) noexcept {
    out.reset();
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    out.reset(fd);
    return 0;
}

int make_private_directory_at(int directory, const std::string& name) noexcept {
    // The umask can only remove bits from 0700, never add them.
    return answer(::mkdirat(directory, name.c_str(), 0700));
}

int open_directory_at(int directory, const std::string& name, UniqueFd& out) noexcept {
    return open_at(directory, name, O_RDONLY | O_DIRECTORY, 0, out);
}

int open_file_for_reading_at(int directory, const std::string& name, UniqueFd& out) noexcept {
    // Opened non-blocking so that opening a FIFO does not wait for a writer, then switched back to
    // blocking for later reads.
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
    // O_EXCL fails with EEXIST when the name already exists, even as a symlink, so an existing
    // file is never reused.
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
    // AT_SYMLINK_NOFOLLOW describes a symlink itself, not its target.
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
        // A zero-byte step ends the loop with 0 and done below size. For example, reading 10 bytes
        // from a 6-byte file leaves got at 6, so callers must compare the count.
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
    // Both names are in the same directory, and renameat replaces an existing target.
    return answer(::renameat(directory, from.c_str(), directory, to.c_str()));
}

int remove_file_at(int directory, const std::string& name) noexcept {
    return answer(::unlinkat(directory, name.c_str(), 0));
}

int remove_directory_at(int directory, const std::string& name) noexcept {
    // Removes only an empty directory; otherwise unlinkat fails, for example with ENOTEMPTY.
    return answer(::unlinkat(directory, name.c_str(), AT_REMOVEDIR));
}

} // namespace vtc::platform
