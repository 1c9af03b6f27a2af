#include "platform/files/sealed_memory.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sys/mman.h>

namespace vtc::platform {

UniqueFd sealed_copy(int source, std::uint64_t size) noexcept {
    FileInfo info;
    if (source < 0 || !file_info(source, info) || !info.regular || info.size != size) {
        return {};
    }
    UniqueFd copy(::memfd_create("sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy) {
        return {};
    }
    std::array<std::uint8_t, 65536> buffer{};
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        if (read_at(source, done, buffer.data(), want) != static_cast<std::int64_t>(want) ||
            !write_all(copy.get(), buffer.data(), want)) {
            return {};
        }
        done += want;
    }
    if (::fcntl(copy.get(), F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return {};
    }
    return copy;
}

} // namespace vtc::platform
