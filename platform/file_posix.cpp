/*
 * Implements descriptor ownership and the checked open of a regular file with POSIX calls. After
 * the open succeeds, the descriptor lives in a local UniqueFd, so each failing return hands back
 * an empty one while the local one closes the file.
 */
#include "platform/file.h"

#include "platform/errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::platform {

void UniqueFd::reset(int fd) noexcept {
    // The held descriptor is closed before the new one is taken; -1 stands for none.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

UniqueFd open_regular_file(const std::filesystem::path& path, FollowLinks follow,
                           std::error_code& error) noexcept {
    error.clear();
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (follow == FollowLinks::no) {
        flags |= O_NOFOLLOW;
    }
    int raw = -1;
    do {
        // An open interrupted by a signal is retried rather than reported.
        raw = ::open(path.c_str(), flags);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        error = last_error();
        return {};
    }
    UniqueFd fd(raw);

    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        error = last_error();
        return {};
    }
    // The directory test comes first so that a directory reports is_a_directory, not the
    // invalid_argument of other non-regular files.
    if (S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    // Regular files never block; restore ordinary reads.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        error = last_error();
        return {};
    }
    return fd;
}

} // namespace vtc::platform
