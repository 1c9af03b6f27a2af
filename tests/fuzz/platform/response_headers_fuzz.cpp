// A server's response header block as the WinHTTP-shaped layer keeps it (status line first),
// looked up the way the HTTPS client and the diagnostics transport query it.

#include "platform/http/winhttp_internal.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace detail = vtc::platform::winhttp_detail;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (detail::response_status_code(raw.substr(0, raw.find('\n'))) > 999) {
        __builtin_trap();
    }
    for (std::string_view name : {"Content-Length", "Retry-After", "X-Sentry-Rate-Limits",
                                  "Location", "Content-Type", "x"}) {
        if (const auto value = detail::find_response_header(raw, name)) {
            const bool inside = value->data() >= raw.data() &&
                                value->data() + value->size() <= raw.data() + raw.size();
            const bool trimmed = value->empty() || (value->front() != ' ' && value->back() != ' ');
            if (!inside || !trimmed || value->find('\n') != std::string_view::npos) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
