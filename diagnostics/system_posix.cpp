/*
 * Gives the diagnostics runtime POSIX versions of its system calls, built on lstat, open, flock,
 * the read and write loops, dladdr1 and sysconf. open_without_following opens with O_NOFOLLOW and
 * O_NONBLOCK, takes a non-blocking flock, then clears O_NONBLOCK again. Callers use the descriptor
 * it returns with regular_file_size, read_exact, write_all, rewrite_file and flush_file.
 * Interrupted open, read and write calls are retried, so a signal does not count as a failure.
 */
#include "diagnostics/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace vtc::internal::diagnostics_system {

namespace {

// The mode matters only when the flags include O_CREAT; an open that a signal interrupts is tried
// again.
int retry_open(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

EntryKind look_without_following(const std::filesystem::path& path) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // lstat reports ENOENT for a missing last or middle component; any other failure, such as
        // a denied search, gives error.
        return errno == ENOENT ? EntryKind::missing : EntryKind::error;
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryKind::directory;
    }
    // lstat describes a symbolic link itself, so a link, even one to a directory, counts as other.
    return S_ISREG(info.st_mode) ? EntryKind::regular : EntryKind::other;
}

bool make_folders(const std::filesystem::path& path) noexcept {
    if (path.empty()) {
        return false;
    }
    struct stat info {};
    // stat follows links here, so a link to an existing directory counts as done.
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    // Only a missing entry is created; any other failure, such as a denied permission, stops at
    // once.
    if (errno != ENOENT) {
        return false;
    }
    auto parent = path.parent_path();
    // Ancestors are made first by recursion. Example: "a/b/c" with only "a" present makes "a/b",
    // then "a/b/c". The parent == path test ends at "/", whose parent is itself; a bare relative
    // name has an empty parent.
    if (parent != path && !parent.empty() && !make_folders(parent)) {
        return false;
    }
    // EEXIST is accepted because something may appear between the stat and the mkdir; the final
    // stat then requires a directory.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool remove_entry(const std::filesystem::path& path) noexcept {
    // std::remove unlinks a file or a link (never its target) and removes an empty directory.
    return std::remove(path.c_str()) == 0 || errno == ENOENT;
}

OpenResult open_without_following(const std::filesystem::path& path, OpenMode mode) noexcept {
    OpenResult result;
    // O_NONBLOCK keeps the open from waiting on a FIFO, O_CLOEXEC keeps the descriptor out of
    // child programs, and O_NOCTTY keeps a terminal from becoming the controlling one.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // Both writing modes lock exclusively; read_shared takes a shared lock so readers can coexist.
    int lock = LOCK_EX;
    switch (mode) {
    case OpenMode::read_shared:
        flags |= O_RDONLY;
        lock = LOCK_SH;
        break;
    case OpenMode::create_new:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    case OpenMode::read_write_always:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    int raw = retry_open(path.c_str(), flags, 0600);
    if (raw < 0) {
        // ENOENT comes from read_shared on a missing file and EEXIST from O_EXCL in create_new;
        // anything else, such as ELOOP for a link refused by O_NOFOLLOW, is failed.
        result.status = errno == ENOENT   ? OpenStatus::not_found
                        : errno == EEXIST ? OpenStatus::exists
                                          : OpenStatus::failed;
        return result;
    }
    platform::UniqueFd fd(raw);
    // LOCK_NB turns a conflicting lock into an immediate failure; on return, the UniqueFd closes
    // the descriptor and the status stays failed.
    if (::flock(fd.get(), lock | LOCK_NB) != 0) {
        return result;
    }
    // With the lock held, O_NONBLOCK is cleared so later reads and writes block normally.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return result;
    }
    result.fd = std::move(fd);
    result.status = OpenStatus::ok;
    return result;
}

std::optional<std::uint64_t> regular_file_size(int fd) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool read_exact(int fd, char* out, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        auto n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero return means end of file before `size` bytes, which is a failure, as is any error
        // other than EINTR.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, std::string_view bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write is treated as a failure so the loop cannot spin.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool rewrite_file(int fd, std::string_view bytes) noexcept {
    // The order is seek to the start, write, then truncate to the new length, which drops the tail
    // of longer old content; for example, 100 old bytes and 40 new ones leave 40.
    return ::lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, bytes) &&
           ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

bool flush_file(int fd) noexcept {
    return ::fsync(fd) == 0;
}

bool pin_this_module() noexcept {
    Dl_info info{};
    struct link_map* map = nullptr;
    // RTLD_DL_LINKMAP makes dladdr1 return the link_map of the object that contains this
    // function's own address.
    if (::dladdr1(reinterpret_cast<void*>(&pin_this_module), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return false;
    }
    // Code linked into the program itself is never unloaded.
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return true;
    }
    // RTLD_NODELETE on an already loaded library keeps it for good; the handle is never closed.
    return ::dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

MachineFacts machine_facts() noexcept {
    MachineFacts facts;
    // Memory is the page count times the page size in unsigned 64-bit; for example, 4194304 pages
    // × 4096 bytes = 17179869184.
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        facts.memory_size =
            static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
    long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell, which is stored as 0.
    facts.processor_count = processors > 0 ? static_cast<std::uint64_t>(processors) : 0;
#if defined(__x86_64__)
    // The architecture comes from the compile target, not from the running machine.
    facts.arch = "x86_64";
#elif defined(__aarch64__)
    facts.arch = "arm64";
#else
    facts.arch = "unknown";
#endif
    return facts;
}

std::uint64_t unix_time_ns() noexcept {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A clock before 1970 gives 0 rather than wrapping on the unsigned cast.
    if (now.tv_sec < 0) {
        return 0;
    }
    // For example, 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace vtc::internal::diagnostics_system
