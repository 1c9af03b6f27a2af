#include "platform/files/small_file.h"

#include <algorithm>
#include <new>

namespace vtc::platform {

SmallFileStatus read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                                FollowLinks follow, std::string& out) noexcept {
    out.clear();
    std::error_code error;
    const UniqueFd fd = open_regular_file(path, follow, error);
    if (!fd) {
        return SmallFileStatus::open_failed;
    }
    return read_small_file(fd.get(), max_bytes, out);
}

SmallFileStatus read_small_file(int fd, std::size_t max_bytes, std::string& out) noexcept {
    out.clear();
    FileInfo info;
    if (!file_info(fd, info)) {
        return SmallFileStatus::read_failed;
    }
    if (!info.regular) {
        return SmallFileStatus::open_failed;
    }
    if (info.size > max_bytes) {
        return SmallFileStatus::too_large;
    }
    try {
        out.resize(static_cast<std::size_t>(info.size));
    } catch (const std::bad_alloc&) {
        return SmallFileStatus::read_failed;
    }
    const std::int64_t got =
        read_at(fd, 0, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    if (got < 0 || static_cast<std::size_t>(got) != out.size()) {
        out.clear();
        return SmallFileStatus::read_failed;
    }
    return SmallFileStatus::ok;
}

std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) noexcept {
    try {
        std::error_code error;
        const UniqueFd fd = open_regular_file(path, FollowLinks::yes, error);
        FileInfo info;
        if (!fd || !file_info(fd.get(), info)) {
            return {};
        }
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(info.size, max_bytes));
        std::string tail(count, '\0');
        const std::int64_t got = read_at(fd.get(), info.size - count,
                                         reinterpret_cast<std::uint8_t*>(tail.data()), count);
        tail.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return tail;
    } catch (...) {
        return {};
    }
}

} // namespace vtc::platform
