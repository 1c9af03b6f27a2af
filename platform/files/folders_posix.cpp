#include "platform/files/folders.h"

#include "platform/system/errors.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    error.clear();
    // Folders made so far, to be removed again when a later one cannot be: a failure leaves
    // nothing behind.
    std::vector<std::filesystem::path> made;
    const auto fail = [&](std::error_code reason) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            ::rmdir(it->c_str());
        }
        error = reason;
        return false;
    };
    try {
        // The folders to make, deepest first: the path up to the deepest folder that exists.
        // Every name is checked before the first is made.
        std::vector<std::filesystem::path> missing;
        std::filesystem::path at = folder;
        while (!at.has_filename() && at.has_relative_path()) {
            at = at.parent_path(); // a trailing '/'
        }
        for (;;) {
            struct stat info {};
            if (::stat(at.c_str(), &info) == 0) {
                if (!S_ISDIR(info.st_mode)) {
                    return fail(error_from_errno(ENOTDIR));
                }
                break;
            }
            if (errno != ENOENT || !at.has_relative_path()) {
                return fail(last_error());
            }
            const std::filesystem::path name = at.filename();
            if (name == "." || name == "..") {
                return fail(error_from_errno(ENOENT)); // no folder is made through such a name
            }
            if (name.native().size() > NAME_MAX || folder.native().size() >= PATH_MAX) {
                return fail(error_from_errno(ENAMETOOLONG));
            }
            missing.push_back(at);
            at = at.parent_path();
            if (at.empty()) {
                break; // a relative path: below the working folder
            }
        }
        made.reserve(missing.size());
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0700) == 0) {
                made.push_back(std::move(*it));
            } else if (errno != EEXIST) {
                return fail(last_error());
            }
        }
        std::error_code status_error;
        const auto status = std::filesystem::status(folder, status_error);
        if (status.type() == std::filesystem::file_type::none) {
            return fail(status_error);
        }
        if (status.type() != std::filesystem::file_type::directory) {
            return fail(std::make_error_code(std::errc::not_a_directory));
        }
        return true;
    } catch (const std::bad_alloc&) {
        return fail(std::make_error_code(std::errc::not_enough_memory));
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
