#pragma once

// Files as the features use them: owned descriptors, opens that never block on a FIFO or a
// device, what a file is, reads and writes that retry interrupted calls, locked opens, and the
// operations on names that the atomic writers need. One implementation per platform
// (file_posix.cpp). Failures are reported, never thrown.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// What identifies a file and its state.
struct FileInfo {
    bool regular = false;
    bool directory = false;
    std::uint64_t device = 0;
    std::uint64_t file_index = 0;
    std::uint64_t size = 0;      // bytes
    std::int64_t last_write = 0; // 100-nanosecond units since 1601-01-01 UTC
};

bool same_file(const FileInfo& a, const FileInfo& b) noexcept;
// Same file with the same size and last-write time.
bool same_unchanged_file(const FileInfo& a, const FileInfo& b) noexcept;

// The file behind an open descriptor.
bool file_info(int fd, FileInfo& out) noexcept;
// The file a path names, following links as opening it again would. On failure `error` holds
// the reason; on success it is cleared.
bool file_info(const std::filesystem::path& path, FileInfo& out, std::error_code& error) noexcept;
bool file_info(const std::filesystem::path& path, FileInfo& out) noexcept;

// Opens an existing regular file for reading. The open never blocks on a FIFO or device
// (O_NONBLOCK, cleared once the descriptor is known to be a regular file). With
// FollowLinks::no a symbolic link as the last path component is refused
// (errc::too_many_symbolic_link_levels). A directory gives errc::is_a_directory, any other
// non-regular file errc::invalid_argument; other failures carry errno. On failure the result
// is empty and `error` is set; on success `error` is cleared.
UniqueFd open_regular_file(const std::filesystem::path& path, FollowLinks follow,
                           std::error_code& error) noexcept;

// Creates a new file exclusively, owner read/write only, not inherited by child processes,
// never through a symbolic link. `error` is errc::file_exists when the name is taken.
UniqueFd create_new_file(const std::filesystem::path& path, std::error_code& error) noexcept;

// Opens a file for writing, creating it owner-only or truncating it; refuses to follow a
// symbolic link as the last path element.
UniqueFd open_for_overwrite(const std::filesystem::path& path, std::error_code& error) noexcept;

// Opens shaped like a Windows open without sharing: never through a link in the last
// component, never blocking on a FIFO, and locked so that another process holding a
// conflicting lock makes the open fail.
enum class LockedOpenMode {
    read_shared,       // existing file, read only; other readers allowed, writers not
    create_new,        // new file (0600), written alone; fails when anything is there
    read_write_always, // created (0600) when missing, read and written alone
};
enum class LockedOpenStatus { ok, not_found, exists, failed };
struct LockedFile {
    UniqueFd fd;
    LockedOpenStatus status = LockedOpenStatus::failed;
};
LockedFile open_locked(const std::filesystem::path& path, LockedOpenMode mode) noexcept;

// Reads up to `size` bytes at `offset`, retrying short reads until the end of the file.
// Returns the count read, or -1 on an error.
std::int64_t read_at(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept;

// Appends from the current position in pieces of at most 16 KiB until the end of the file or
// until `out` holds `cap` bytes. `expected` is only a hint for the reservation. Throws only
// when memory runs out.
std::error_code read_to_end(int fd, std::uint64_t cap, std::uint64_t expected,
                            std::vector<std::uint8_t>& out);

bool write_all(int fd, const void* data, std::size_t size) noexcept;
// Replaces the whole content with `bytes`.
bool rewrite_file(int fd, std::string_view bytes) noexcept;
bool flush_to_disk(int fd) noexcept;

// Moves `from` to `to` only when `to` does not exist; errc::file_exists otherwise. The change
// is made durable.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& error) noexcept;
// Moves `from` over `to` and makes the change durable.
bool rename_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::error_code& error) noexcept;
// True for errors another process may clear by itself (a busy target).
bool is_transient_rename_error(const std::error_code& error) noexcept;

// Removes a file (or a link); false when it could not be removed.
bool remove_file(const std::filesystem::path& path) noexcept;

// Takes group and other permissions away from an open file this user owns. False when the file
// stays open to others: another user's file, or the change failed.
bool keep_file_private(int fd) noexcept;

// The permission bits (read, write and execute of owner, group and others) of the regular file a
// path names, not following a link; false when there is none or they cannot be told.
bool regular_file_permissions(const std::filesystem::path& path, unsigned& bits) noexcept;
// Gives an open file these permission bits as they are, whatever the process's umask.
bool set_permissions(int fd, unsigned bits) noexcept;

// Temporary files of the writers that publish a file by renaming a new one over it
// (write_new_file, write_file_atomically): ".vtc-<process id>-<10 random characters>.tmp". The
// process id lets a later write tell what a writer that died mid-write left from the file of a
// writer still at work. Empty when no random bytes could be had.
std::string new_writer_temporary_name() noexcept;

// Removes from the folder what writers that died mid-write left: regular files of this user with
// a writer's temporary name whose process no longer runs. Nothing else is touched.
void remove_dead_writer_temporaries(int folder) noexcept;
void remove_dead_writer_temporaries(const std::filesystem::path& folder) noexcept;

} // namespace vtc::platform
