// The service's rate-limit answer: the status (first two bytes), then "Retry-After" and
// "X-Sentry-Rate-Limits" values separated by a line feed.

#include "diagnostics/sentry/internal.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const int status = data[0] | (data[1] << 8);
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t split = rest.find('\n');
    const std::string_view retry_after = rest.substr(0, split);
    const std::string_view rate_limits =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
    vtc::internal::sentry::RateLimits limits;
    limits.update(status, retry_after, rate_limits, 1000.0);
    for (std::string_view category : {"error", "transaction", "", "ERROR"}) {
        limits.limited(category, 1000.0);
        limits.limited(category, HUGE_VAL);
    }
    return 0;
}
