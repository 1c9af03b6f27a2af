#include "platform/files/private_files.h"

#include "platform/files/folders.h"

#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::platform {
namespace {

bool is_single_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

int retry_open_at(int folder, const char* name, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::openat(folder, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool is_private_folder(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates a new temporary file next to `name` (after clearing what writers that died left
// there), lets `fill` write it, then publishes it under `name`.
template <typename Fill>
UniqueFd publish_new_file(int folder, std::string_view name, unsigned mode, Fill fill) noexcept {
    try {
        if (folder < 0 || !is_single_component(name)) {
            return {};
        }
        remove_dead_writer_temporaries(folder);
        std::string temporary;
        UniqueFd written;
        for (int attempt = 0; attempt < 8 && !written; ++attempt) {
            temporary = new_writer_temporary_name();
            if (temporary.empty()) {
                return {};
            }
            written.reset(retry_open_at(folder, temporary.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        0600));
            if (!written && errno != EEXIST) {
                return {};
            }
        }
        if (!written) {
            return {};
        }
        UniqueFd reader;
        const bool ok =
            fill(written.get()) &&
            ::fchmod(written.get(), static_cast<mode_t>(mode & 07777)) == 0 &&
            ::fsync(written.get()) == 0 &&
            (reader =
                 UniqueFd(::open(descriptor_path(written.get()).c_str(), O_RDONLY | O_CLOEXEC))) &&
            ::renameat(folder, temporary.c_str(), folder, std::string(name).c_str()) == 0;
        if (!ok) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return {};
        }
        ::fsync(folder);
        return reader;
    } catch (...) {
        return {};
    }
}

} // namespace

UniqueFd open_private_folder(const std::filesystem::path& folder) noexcept {
    if (folder.empty()) {
        return {};
    }
    UniqueFd fd(
        retry_open_at(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !is_private_folder(fd.get())) {
        return {};
    }
    return fd;
}

UniqueFd ensure_private_folder(const std::filesystem::path& folder) noexcept {
    try {
        if (folder.empty() || !folder.is_absolute()) {
            return {};
        }
        std::error_code error;
        if (folder.has_parent_path() && !create_private_folders(folder.parent_path(), error)) {
            return {};
        }
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return {};
        }
        return open_private_folder(folder);
    } catch (...) {
        return {};
    }
}

UniqueFd make_private_folder_in(int folder, std::string_view name) noexcept {
    try {
        if (folder < 0 || !is_single_component(name)) {
            return {};
        }
        const std::string text(name);
        if (::mkdirat(folder, text.c_str(), 0700) != 0) {
            return {};
        }
        return open_folder_in(folder, name);
    } catch (...) {
        return {};
    }
}

UniqueFd open_folder_in(int folder, std::string_view name) noexcept {
    try {
        if (folder < 0 || !is_single_component(name)) {
            return {};
        }
        return UniqueFd(retry_open_at(folder, std::string(name).c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } catch (...) {
        return {};
    }
}

FolderEntry folder_entry(int folder, std::string_view name) noexcept {
    try {
        if (folder < 0 || !is_single_component(name)) {
            return FolderEntry::error;
        }
        struct stat status {};
        if (::fstatat(folder, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? FolderEntry::missing : FolderEntry::error;
        }
        if (S_ISREG(status.st_mode)) {
            return FolderEntry::regular;
        }
        if (S_ISDIR(status.st_mode)) {
            return FolderEntry::directory;
        }
        if (S_ISLNK(status.st_mode)) {
            return FolderEntry::symbolic_link;
        }
        return FolderEntry::other;
    } catch (...) {
        return FolderEntry::error;
    }
}

UniqueFd open_regular_file_in(int folder, std::string_view name) noexcept {
    try {
        if (folder < 0 || !is_single_component(name)) {
            return {};
        }
        UniqueFd fd(retry_open_at(folder, std::string(name).c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat status {};
        if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return {};
        }
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            return {};
        }
        return fd;
    } catch (...) {
        return {};
    }
}

UniqueFd write_new_file(int folder, std::string_view name, std::span<const std::uint8_t> bytes,
                        unsigned mode) noexcept {
    return publish_new_file(folder, name, mode,
                            [bytes](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

UniqueFd copy_to_new_file(int folder, std::string_view name, int source, unsigned mode) noexcept {
    struct stat status {};
    if (source < 0 || ::fstat(source, &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    return publish_new_file(folder, name, mode, [source](int fd) {
        std::array<std::uint8_t, 65536> buffer{};
        std::uint64_t offset = 0;
        for (;;) {
            const std::int64_t got = read_at(source, offset, buffer.data(), buffer.size());
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            if (!write_all(fd, buffer.data(), static_cast<std::size_t>(got))) {
                return false;
            }
            offset += static_cast<std::uint64_t>(got);
        }
    });
}

std::string current_executable_path() noexcept {
    try {
        std::string buffer(PATH_MAX + 1, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            return {};
        }
        buffer.resize(static_cast<std::size_t>(length));
        constexpr std::string_view kDeleted = " (deleted)";
        if (buffer.front() != '/' ||
            (buffer.size() >= kDeleted.size() &&
             buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)) {
            return {};
        }
        return buffer;
    } catch (...) {
        return {};
    }
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace vtc::platform
