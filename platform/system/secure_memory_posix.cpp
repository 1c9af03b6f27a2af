#include "platform/system/secure_memory.h"

#include <string.h>

namespace vtc::platform {

void secure_zero(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) {
        ::explicit_bzero(data, size);
    }
}

void wipe(std::string& text) noexcept {
    // Bytes between the size and the capacity may still hold an earlier, longer secret.
    text.resize(text.capacity());
    secure_zero(text.data(), text.size());
    text.clear();
}

void wipe(std::vector<unsigned char>& bytes) noexcept {
    bytes.resize(bytes.capacity());
    secure_zero(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace vtc::platform
