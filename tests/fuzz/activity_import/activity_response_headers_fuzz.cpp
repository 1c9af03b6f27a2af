#include "activity_import/common/error.h"
#include "activity_import/runtime/https_exchange.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The layer hands raw header bytes over one to one as wide characters.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vtc::activity;
    const std::wstring raw(data, data + size);
    try {
        const HeaderList headers = parse_raw_response_headers(raw);
        if (headers.size() > kMaxResponseHeaders) {
            __builtin_trap();
        }
        check_content_length(headers, 1 + size % kMaxResponseBytes);
    } catch (const Error&) {
    }
    return 0;
}
