#include "platform/folders.h"

#include "platform/errors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::platform {

EntryKind entry_kind(const std::filesystem::path& path) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? EntryKind::missing : EntryKind::error;
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryKind::directory;
    }
    return S_ISREG(info.st_mode) ? EntryKind::regular : EntryKind::other;
}

bool create_private_folders(const std::filesystem::path& folder, std::error_code& error) noexcept {
    try {
        error.clear();
        std::filesystem::path partial;
        for (const auto& element : folder) {
            partial /= element;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                error = last_error();
                return false;
            }
        }
        std::error_code status_error;
        const auto status = std::filesystem::status(folder, status_error);
        if (status.type() == std::filesystem::file_type::none) {
            error = status_error;
            return false;
        }
        if (status.type() != std::filesystem::file_type::directory) {
            error = std::make_error_code(std::errc::not_a_directory);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
}

void keep_folder_private(const std::filesystem::path& folder) noexcept {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0 &&
        info.st_uid == ::geteuid()) {
        ::chmod(folder.c_str(), 0700);
    }
}

UniqueFd open_folder(const std::filesystem::path& path) noexcept {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool may_change_folder(const std::filesystem::path& folder) noexcept {
    return ::geteuid() == 0 || ::access(folder.c_str(), W_OK) == 0;
}

bool remove_entry(const std::filesystem::path& path) noexcept {
    return std::remove(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace vtc::platform
