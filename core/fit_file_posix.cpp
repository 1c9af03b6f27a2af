/*
 * POSIX file access for the loaders. file_status stats a path and follows links. open_file opens
 * through the platform helper, then takes the size from fstat on the opened descriptor. read_until
 * drains a descriptor into a vector in 16 KiB pieces up to a cap.
 */
#include "core/fit_file.h"

#include "platform/errors.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::internal {

std::error_code file_status(const char* path, FileStatus& status) {
    struct stat info {};
    if (::stat(path, &info) != 0) {
        return platform::last_error();
    }
    status.regular = S_ISREG(info.st_mode);
    status.size = static_cast<uint64_t>(info.st_size);
    return {};
}

std::error_code open_file(const char* path, platform::UniqueFd& fd, uint64_t& size) {
    std::error_code error;
    fd = platform::open_regular_file(path, platform::FollowLinks::yes, error);
    if (!fd) {
        return error;
    }
    struct stat info {};
    // The size comes from the open descriptor, not the path, so it describes the file that was
    // actually opened.
    if (::fstat(fd.get(), &info) != 0) {
        error = platform::last_error();
        // On failure the descriptor is closed, so the caller never holds an open fd without a
        // size.
        fd.reset();
        return error;
    }
    size = static_cast<uint64_t>(info.st_size);
    return {};
}

std::error_code read_until(int fd, uint64_t cap, uint64_t expected, std::vector<uint8_t>& out) {
    constexpr uint64_t kPiece = 16384;
    // Reserving the smaller of cap and expected keeps an oversized hint from reserving past the
    // cap.
    out.reserve(static_cast<size_t>(std::min(cap, expected)));
    uint8_t piece[kPiece];
    while (out.size() < cap) {
        // Never asks for more than remains under cap, so out never grows past cap.
        const uint64_t want = std::min<uint64_t>(kPiece, cap - out.size());
        const ssize_t got = ::read(fd, piece, static_cast<size_t>(want));
        if (got < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) {
                continue;
            }
            return platform::last_error();
        }
        if (got == 0) {
            // End of file is not an error: the bytes read so far are returned, so a file shorter
            // than expected still succeeds.
            break;
        }
        out.insert(out.end(), piece, piece + got);
    }
    return {};
}

} // namespace vtc::internal
