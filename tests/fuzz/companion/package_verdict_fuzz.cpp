// The verdict the package installer reads back from its unprivileged check.

#include "companion/install/package_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto verdict = vtc::parse_package_verdict(text);
    // A verdict that reads is exactly what the check writes for it.
    if (verdict && vtc::format_package_verdict(*verdict) != text) {
        __builtin_trap();
    }
    return 0;
}
