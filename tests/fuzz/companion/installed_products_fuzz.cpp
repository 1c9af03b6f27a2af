// The installed-products record as the update helper and the package installer read it.

#include "companion/install/installed_products.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto products = vtc::parse_installed_products(text);
    if (!products) {
        return 0;
    }
    // A record that reads is written in the current form, which reads back as the same products;
    // a record already in that form is written back byte for byte.
    const std::string written = vtc::format_installed_products(*products);
    const auto again = vtc::parse_installed_products(written);
    if (written.empty() || !again || vtc::format_installed_products(*again) != written) {
        __builtin_trap();
    }
    constexpr std::string_view kCurrent = "VTC-INSTALLED-PRODUCTS-2\n";
    if (text.substr(0, kCurrent.size()) == kCurrent && written != text) {
        __builtin_trap();
    }
    return 0;
}
