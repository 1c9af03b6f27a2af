/*
 * Wraps POSIX file calls for the rest of the platform layer: opening, locking, reading and writing
 * descriptors, renaming with or without replacing, permission checks and naming writers' temporary
 * files. Descriptors come back in UniqueFd, which closes the one it holds when reset. Errors come
 * back as std::error_code or as false. Renames sync the parent folder afterwards so that the new
 * name survives a crash. Temporary names carry the writer's process id, so
 * remove_dead_writer_temporaries can delete the files of processes that no longer run, reading
 * each name back with temporary_owner.
 */
#include "platform/files/file.h"

#include "platform/system/errors.h"
#include "platform/system/system_info.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::platform {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600;

// These are 64 characters, so a random byte masked with 63 picks any of them with equal chance.
// They are also the only characters temporary_owner accepts after the dash.
constexpr char kNameAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
constexpr std::string_view kTemporaryPrefix = ".vtc-";
constexpr std::string_view kTemporarySuffix = ".tmp";
// The count of random characters in a temporary name, used both when a name is made and when it is
// parsed back.
constexpr std::size_t kTemporaryRandom = 10;

// The process id in a writer's temporary name, or none for any other name.
std::optional<std::int64_t> temporary_owner(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
        return std::nullopt;
    }
    // Example: ".vtc-1234-AbCdEfGhIj.tmp" leaves "1234-AbCdEfGhIj". The dash is at 4 and 15 - 4 -
    // 1 = 10 random characters follow, so the owner is 1234.
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const std::size_t dash = name.find('-');
    // The first dash ends the id, which must hold 1 to 10 digits; that keeps the decimal
    // accumulation below within std::int64_t. Exactly kTemporaryRandom characters must follow the
    // dash.
    if (dash == std::string_view::npos || dash == 0 || dash > 10 ||
        name.size() - dash - 1 != kTemporaryRandom) {
        return std::nullopt;
    }
    std::int64_t id = 0;
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        id = id * 10 + (c - '0');
    }
    for (const char c : name.substr(dash + 1)) {
        if (std::string_view(kNameAlphabet).find(c) == std::string_view::npos) {
            return std::nullopt;
        }
    }
    return id;
}

// last_write counts 100-nanosecond ticks since 1601. An mtime of 0 s and 250 ns becomes (0 +
// 11644473600) * 10000000 + 250 / 100 = 116444736000000002.
void fill_info(const struct stat& info, FileInfo& out) {
    out.regular = S_ISREG(info.st_mode);
    out.directory = S_ISDIR(info.st_mode);
    out.device = static_cast<std::uint64_t>(info.st_dev);
    out.file_index = static_cast<std::uint64_t>(info.st_ino);
    out.size = static_cast<std::uint64_t>(info.st_size);
    out.last_write =
        (static_cast<std::int64_t>(info.st_mtim.tv_sec) + kEpochDifference) * 10000000 +
        static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 100;
}

// Repeats open while a signal interrupts it. Any other failure returns -1 with errno left for the
// caller.
int open_retrying(const char* path, int flags, mode_t mode = 0) noexcept {
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// An empty path means the current folder, which is what parent_path() gives for a bare file name.
// Syncing the folder makes its entries durable, such as a name a rename has just made.
bool sync_folder(const std::filesystem::path& folder) noexcept {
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

// Closes the descriptor held before, if any, then takes fd; a negative fd leaves it holding
// nothing.
void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

// Device and inode identify a file whatever names it has. same_unchanged_file also compares size
// and modification time, to notice a rewrite in place.
bool same_file(const FileInfo& a, const FileInfo& b) noexcept {
    return a.device == b.device && a.file_index == b.file_index;
}

bool same_unchanged_file(const FileInfo& a, const FileInfo& b) noexcept {
    return same_file(a, b) && a.size == b.size && a.last_write == b.last_write;
}

bool file_info(int fd, FileInfo& out) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    fill_info(info, out);
    return true;
}

bool file_info(const std::filesystem::path& path, FileInfo& out, std::error_code& error) noexcept {
    error.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = last_error();
        return false;
    }
    fill_info(info, out);
    return true;
}

bool file_info(const std::filesystem::path& path, FileInfo& out) noexcept {
    std::error_code error;
    return file_info(path, out, error);
}

UniqueFd open_regular_file(const std::filesystem::path& path, FollowLinks follow,
                           std::error_code& error) noexcept {
    error.clear();
    // O_NONBLOCK keeps open from hanging on a FIFO or device before fstat can reject it. O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (follow == FollowLinks::no) {
        flags |= O_NOFOLLOW;
    }
    const int raw = open_retrying(path.c_str(), flags);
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
    // The type is tested on the open descriptor, not on the path, so it is the type of the file
    // actually opened.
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

// O_CREAT with O_EXCL fails with EEXIST when the name exists, a link included, so a descriptor is
// returned only for a newly made file with at most mode 0600.
UniqueFd create_new_file(const std::filesystem::path& path, std::error_code& error) noexcept {
    error.clear();
    const int raw =
        open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0) {
        error = last_error();
        return {};
    }
    return UniqueFd(raw);
}

// Truncates an existing file to zero length or makes a new one with mode 0600; an existing file
// keeps its mode. O_NOFOLLOW makes a link at the final name fail instead of being followed.
UniqueFd open_for_overwrite(const std::filesystem::path& path, std::error_code& error) noexcept {
    error.clear();
    const int raw =
        open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0) {
        error = last_error();
        return {};
    }
    return UniqueFd(raw);
}

LockedFile open_locked(const std::filesystem::path& path, LockedOpenMode mode) noexcept {
    LockedFile result;
    // O_NONBLOCK only keeps open from waiting; the lock uses LOCK_NB, and the flag is cleared
    // after locking. read_shared takes LOCK_SH, while both writing modes take LOCK_EX.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int lock = LOCK_EX;
    switch (mode) {
    case LockedOpenMode::read_shared:
        flags |= O_RDONLY;
        lock = LOCK_SH;
        break;
    case LockedOpenMode::create_new:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    case LockedOpenMode::read_write_always:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    const int raw = open_retrying(path.c_str(), flags, 0600);
    // ENOENT is what read_shared gets on a missing file, and EEXIST is what create_new gets on an
    // existing one.
    if (raw < 0) {
        result.status = errno == ENOENT   ? LockedOpenStatus::not_found
                        : errno == EEXIST ? LockedOpenStatus::exists
                                          : LockedOpenStatus::failed;
        return result;
    }
    UniqueFd fd(raw);
    // A lock held elsewhere makes flock fail at once. UniqueFd then closes the file and no fd is
    // returned.
    if (::flock(fd.get(), lock | LOCK_NB) != 0) {
        return result;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return result;
    }
    result.fd = std::move(fd);
    result.status = LockedOpenStatus::ok;
    return result;
}

// Positional reads leave the descriptor's offset alone. Returns the count read, which falls short
// of size only when end of file comes first, or -1 on a failure other than EINTR.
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

// Appends up to cap bytes read from the current offset. expected only sizes the reservation, so a
// file that grew or shrank since it was measured still reads in full. Example: cap 100000 and
// expected 40000 reserve 40000, then reads go in 16384-byte pieces until end of file or 100000
// bytes.
std::error_code read_to_end(int fd, std::uint64_t cap, std::uint64_t expected,
                            std::vector<std::uint8_t>& out) {
    constexpr std::uint64_t kPiece = 16384;
    out.reserve(static_cast<std::size_t>(std::min(cap, expected)));
    std::uint8_t piece[kPiece];
    while (out.size() < cap) {
        const std::uint64_t want = std::min<std::uint64_t>(kPiece, cap - out.size());
        const ssize_t got = ::read(fd, piece, static_cast<std::size_t>(want));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (got == 0) {
            break;
        }
        out.insert(out.end(), piece, piece + got);
    }
    return {};
}

bool write_all(int fd, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes counts as a failure, so the loop cannot spin without progress.
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Writes from offset 0, then truncates to the new length, so a shorter text leaves no tail of the
// old content. Any failed step returns false, possibly with the file partly written.
bool rewrite_file(int fd, std::string_view bytes) noexcept {
    return ::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, bytes.data(), bytes.size()) &&
           ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

bool flush_to_disk(int fd) noexcept {
    return ::fsync(fd) == 0;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& error) noexcept {
    error.clear();
    // RENAME_NOREPLACE fails with EEXIST when to exists. Only EINVAL or ENOSYS, which mean the
    // flag is unsupported, lead to the link fallback.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        sync_folder(to.parent_path());
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        error = last_error();
        return false;
    }
    // File systems without RENAME_NOREPLACE: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = last_error();
        return false;
    }
    ::unlink(from.c_str());
    sync_folder(to.parent_path());
    return true;
}

// rename replaces an existing to in one step; only the folder of to is synced.
bool rename_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::error_code& error) noexcept {
    error.clear();
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = last_error();
        return false;
    }
    sync_folder(to.parent_path());
    return true;
}

// These busy errors can pass, so a caller may retry the rename.
bool is_transient_rename_error(const std::error_code& error) noexcept {
    return error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy;
}

bool remove_file(const std::filesystem::path& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

// True when group and others have no permission bits. Otherwise only the owner may change the
// mode, and the new mode keeps just the owner's rwx: 0644 becomes 0600, and set-id or sticky bits
// are dropped.
bool keep_file_private(int fd) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    if ((info.st_mode & 077) == 0) {
        return true;
    }
    return info.st_uid == ::geteuid() && ::fchmod(fd, info.st_mode & 0700) == 0;
}

// lstat reports a link as not regular instead of following it. bits keeps only the rwx bits, so
// 0100644 gives 0644.
bool regular_file_permissions(const std::filesystem::path& path, unsigned& bits) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    bits = info.st_mode & 0777;
    return true;
}

bool set_permissions(int fd, unsigned bits) noexcept {
    return ::fchmod(fd, static_cast<mode_t>(bits & 0777)) == 0;
}

// Example: process 1234 gives ".vtc-1234-", then ten characters from the random bytes, then
// ".tmp", the form temporary_owner parses. Returns empty when getrandom delivers fewer bytes or a
// string allocation throws.
std::string new_writer_temporary_name() noexcept {
    try {
        std::array<std::uint8_t, kTemporaryRandom> random{};
        ssize_t got = -1;
        do {
            got = ::getrandom(random.data(), random.size(), 0);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(random.size())) {
            return {};
        }
        std::string name(kTemporaryPrefix);
        name += std::to_string(current_process_id());
        name += '-';
        for (const std::uint8_t byte : random) {
            name.push_back(kNameAlphabet[byte & 63u]);
        }
        name += kTemporarySuffix;
        return name;
    } catch (...) {
        return {};
    }
}

// Deletes temporaries whose owner is another process that no longer runs. Names of the current
// process or of live processes stay. Only regular files of the effective user are removed, checked
// without following links.
void remove_dead_writer_temporaries(int folder) noexcept {
    // A descriptor of its own: closedir closes it.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    const std::int64_t self = current_process_id();
    while (const dirent* entry = ::readdir(entries)) {
        const auto owner = temporary_owner(entry->d_name);
        if (!owner || *owner == self || process_exists(*owner)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// Opens the path as a folder and deletes through that descriptor; a path that cannot be opened is
// left as it is.
void remove_dead_writer_temporaries(const std::filesystem::path& folder) noexcept {
    const UniqueFd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        remove_dead_writer_temporaries(fd.get());
    }
}

} // namespace vtc::platform
