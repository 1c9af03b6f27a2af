// The journal an interrupted file switch leaves, as the next update reads it.

#include "platform/files/folder_update.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto journal = vtc::platform::parse_folder_update_journal(text);
    if (!journal) {
        return 0;
    }
    // A journal that reads is written back byte for byte.
    if (vtc::platform::format_folder_update_journal(*journal) != text) {
        __builtin_trap();
    }
    return 0;
}
