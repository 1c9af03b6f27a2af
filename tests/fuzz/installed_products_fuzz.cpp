// The installed-products record as the update helper reads it.

#include "companion/install/installed_products.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto products = vtc::parse_installed_products(text);
    if (!products) {
        return 0;
    }
    // A record that reads is written back byte for byte.
    if (vtc::format_installed_products(*products) != text) {
        __builtin_trap();
    }
    return 0;
}
