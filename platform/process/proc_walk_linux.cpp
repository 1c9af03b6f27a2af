/*
 * Scans /proc for entries named only by digits, reads one file per process into the caller's
 * buffer and passes the bytes to the visitor until it returns true or the listing ends. Processes
 * that vanish while open or read are skipped.
 */
#include "platform/process/proc_walk.h"

#include "platform/files/file.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string>

namespace vtc::platform {

std::optional<bool> walk_processes(std::string_view file, std::span<char> buffer,
                                   const std::function<bool(std::string_view)>& visit) {
    DIR* directory = ::opendir("/proc");
    if (directory == nullptr) {
        return std::nullopt;
    }
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{directory};
    const int proc = ::dirfd(directory);
    for (;;) {
        // Cleared, because readdir answers null both at the end and on an error.
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            if (errno != 0) {
                return std::nullopt;
            }
            return false;
        }
        const std::string_view name(entry->d_name);
        // Only process ids qualify; entries such as "self" are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        const std::string path = std::string(name) + "/" + std::string(file);
        UniqueFd fd(::openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            if (errno == ENOENT || errno == ESRCH) {
                continue; // ended meanwhile
            }
            return std::nullopt;
        }
        // Reads at most buffer.size() bytes from offset 0, so longer files arrive cut short.
        const std::int64_t got =
            read_at(fd.get(), 0, reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
        if (got < 0) {
            if (errno == ESRCH) {
                continue;
            }
            return std::nullopt;
        }
        // The view points into `buffer`, which the next process overwrites, so the visitor must
        // copy what it keeps.
        if (visit(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
            return true;
        }
    }
}

} // namespace vtc::platform
