/*
 * Parses the input as one timeline page and, only when that succeeds, checks the page's next link
 * as a URL; nothing else is asserted.
 */
#include "weather/timeline.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::vector<vtc::WeatherRecord> records;
    std::string next;
    std::string error;
    if (vtc::parse_timeline_page(body, records, next, error)) {
        std::string_view target;
        vtc::check_timeline_url(next, target);
    }
    return 0;
}
