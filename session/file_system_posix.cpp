/*
 * Implements the file operations on POSIX. File records come from stat, with times converted to
 * 100-nanosecond units since 1601. Reads, writes and opens retry on EINTR. New files are created
 * owner-only, either exclusively or by truncating, and a link as the last path element is refused.
 * Renames fsync the target's folder afterwards so the new name is made durable.
 */
#include "session/file_system.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"

namespace vtc::internal {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600;

void fill_record(const struct stat& info, FileRecord& out) {
    out.directory = S_ISDIR(info.st_mode);
    out.device = static_cast<std::uint64_t>(info.st_dev);
    out.file_index = static_cast<std::uint64_t>(info.st_ino);
    out.size = static_cast<std::uint64_t>(info.st_size);
    // Seconds are shifted to the 1601 epoch and scaled by 10^7, and nanoseconds are divided by
    // 100. For example, 1 s plus 250 ns after 1970 gives (1 + 11644473600) × 10000000 + 2.
    out.last_write =
        (static_cast<std::int64_t>(info.st_mtim.tv_sec) + kEpochDifference) * 10000000 +
        static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 100;
}

bool sync_folder(const std::filesystem::path& folder) noexcept {
    // An empty parent means the current folder. O_DIRECTORY makes the open fail on anything but a
    // folder.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool same_file(const FileRecord& a, const FileRecord& b) noexcept {
    return a.device == b.device && a.file_index == b.file_index;
}

bool same_unchanged_file(const FileRecord& a, const FileRecord& b) noexcept {
    return same_file(a, b) && a.size == b.size && a.last_write == b.last_write;
}

bool file_record(int fd, FileRecord& out) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    fill_record(info, out);
    return true;
}

bool file_record(const std::filesystem::path& path, FileRecord& out) noexcept {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    fill_record(info, out);
    return true;
}

// pread leaves the descriptor's file offset untouched. A 0 return means end of file, so the count
// returned can be below `size`; EINTR retries the same step.
std::int64_t read_at(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        // A short write advances and loops; only an error other than EINTR fails.
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool flush_to_disk(int fd) noexcept {
    return ::fsync(fd) == 0;
}

platform::UniqueFd create_new_file(const std::filesystem::path& path,
                                   std::error_code& error) noexcept {
    error.clear();
    int raw = -1;
    do {
        // O_EXCL with O_CREAT fails when the name exists, even as a link, and O_NOFOLLOW refuses a
        // link as the last element. The umask can narrow 0600 further.
        raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        error = platform::last_error();
        return {};
    }
    return platform::UniqueFd(raw);
}

platform::UniqueFd open_for_overwrite(const std::filesystem::path& path,
                                      std::error_code& error) noexcept {
    error.clear();
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        error = platform::last_error();
        return {};
    }
    return platform::UniqueFd(raw);
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& error) noexcept {
    error.clear();
    // RENAME_NOREPLACE makes the existence check and the move one step, so a file created between
    // them is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        sync_folder(to.parent_path());
        return true;
    }
    // Only EINVAL and ENOSYS, meaning the flag is unsupported, fall through to the link method;
    // every other error, including an existing target, is reported.
    if (errno != EINVAL && errno != ENOSYS) {
        error = platform::last_error();
        return false;
    }
    // File systems without RENAME_NOREPLACE: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = platform::last_error();
        return false;
    }
    ::unlink(from.c_str());
    sync_folder(to.parent_path());
    return true;
}

bool rename_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::error_code& error) noexcept {
    error.clear();
    // rename replaces an existing target in one step.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = platform::last_error();
        return false;
    }
    sync_folder(to.parent_path());
    return true;
}

bool is_transient_rename_error(const std::error_code& error) noexcept {
    return error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy;
}

bool remove_file(const std::filesystem::path& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

} // namespace vtc::internal
