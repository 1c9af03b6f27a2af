/*
 * Maps the standard stream helpers onto the POSIX descriptors, fstat, fcntl, signal and write.
 */
#include "platform/system/standard_streams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::platform {

int standard_input() noexcept {
    return STDIN_FILENO;
}

int standard_output() noexcept {
    return STDOUT_FILENO;
}

bool standard_output_is_pipe() noexcept {
    struct stat info {};
    // Both checks must hold: fstat must report a FIFO, and F_GETFD must succeed on the descriptor.
    return ::fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode) &&
           ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

void ignore_broken_pipe() noexcept {
    std::signal(SIGPIPE, SIG_IGN);
}

std::int64_t write_once(int fd, std::string_view bytes) noexcept {
    ssize_t written = -1;
    do {
        // A partial write is returned as it is; only a call failing with EINTR is repeated.
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return written;
}

} // namespace vtc::platform
