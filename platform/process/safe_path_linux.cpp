#include "platform/process/safe_path.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vtc::platform {
namespace {

bool is_single_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

int open_at(int directory, const std::string& name, int flags) {
    int fd = -1;
    do {
        fd = ::openat(directory, name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

UniqueFd open_subdirectory(int directory, std::string_view name) noexcept {
    try {
        if (directory < 0 || !is_single_component(name)) {
            return {};
        }
        UniqueFd fd(
            open_at(directory, std::string(name), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const auto info = fd ? entry_info(fd.get()) : std::nullopt;
        if (!info || info->type != EntryType::directory) {
            return {};
        }
        return fd;
    } catch (...) {
        return {};
    }
}

UniqueFd open_entry(int directory, std::string_view name, EntryAccess access) noexcept {
    try {
        if (directory < 0 || !is_single_component(name)) {
            return {};
        }
        const int flags = access == EntryAccess::attributes
                              ? O_PATH | O_NOFOLLOW | O_CLOEXEC
                              : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        return UniqueFd(open_at(directory, std::string(name), flags));
    } catch (...) {
        return {};
    }
}

std::optional<EntryInfo> entry_info(int fd) noexcept {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    EntryInfo info;
    if (S_ISDIR(status.st_mode)) {
        info.type = EntryType::directory;
    } else if (S_ISREG(status.st_mode)) {
        info.type = EntryType::regular;
    } else if (S_ISLNK(status.st_mode)) {
        info.type = EntryType::symbolic_link;
    }
    info.links = static_cast<std::uint64_t>(status.st_nlink);
    info.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return info;
}

std::string final_path_of(int fd) noexcept {
    try {
        if (fd < 0) {
            return {};
        }
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        std::string buffer(PATH_MAX + 1, '\0');
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            return {};
        }
        buffer.resize(static_cast<std::size_t>(length));
        // The kernel marks an entry removed since it was opened; such a name is no answer.
        constexpr std::string_view kDeleted = " (deleted)";
        if (buffer.size() >= kDeleted.size() &&
            buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            struct stat status {};
            if (::fstat(fd, &status) != 0 || status.st_nlink == 0) {
                return {};
            }
        }
        if (buffer.empty() || buffer.front() != '/') {
            return {};
        }
        return buffer;
    } catch (...) {
        return {};
    }
}

} // namespace vtc::platform
