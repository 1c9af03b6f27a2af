#include <string_view>

#include "platform/encoding/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t expected = (std::size_t{data[0]} << 8) | data[1];
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<std::uint8_t> out;
    if (vtc::platform::base64_decode(text, expected, out) &&
        vtc::platform::base64_encode(out) != text) {
        __builtin_trap(); // strict decoding admits one text per byte string
    }
    return 0;
}
