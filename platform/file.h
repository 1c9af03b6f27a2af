#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace vtc::platform {

// Owns one POSIX file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

enum class FollowLinks { yes, no };

// Opens an existing regular file for reading. The open never blocks on a FIFO or device
// (O_NONBLOCK, cleared once the descriptor is known to be a regular file). With
// FollowLinks::no a symbolic link as the last path component is refused
// (errc::too_many_symbolic_link_levels). A directory gives errc::is_a_directory, any other
// non-regular file errc::invalid_argument; other failures carry errno. On failure the result
// is empty and `error` is set; on success `error` is cleared.
UniqueFd open_regular_file(const std::filesystem::path& path, FollowLinks follow,
                           std::error_code& error) noexcept;

} // namespace vtc::platform
