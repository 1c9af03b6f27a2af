#pragma once

// The OpenWeather One Call 4.0 hourly timeline: page URLs and a strict reader for one page.
// Nothing here touches the network or the process locale.

#include "platform/encoding/json_reader.h"
#include "weather/weather_types.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vtc {

// The real public API host. Tests reach a local server only through the client's backend.
inline constexpr std::string_view openweather_api_host = "api.openweathermap.org";
inline constexpr std::string_view timeline_endpoint_path = "/data/4.0/onecall/timeline/1h";

inline constexpr std::size_t timeline_max_page_bytes = 4194304;     // 4 MiB
inline constexpr std::uint64_t timeline_max_total_bytes = 67108864; // 64 MiB
inline constexpr std::uint64_t timeline_max_pages = 16;
inline constexpr int timeline_max_skip_depth = 12;

// How the timeline is read: strings keep their raw bytes, \u escapes become UTF-8 (a surrogate
// pair written as two escapes becomes one four-byte character and a lone surrogate U+FFFD),
// every number must be finite, and ignored values nest at most 12 deep.
inline constexpr platform::JsonRules timeline_json_rules{
    platform::JsonStrings::lenient, timeline_max_skip_depth,
    std::numeric_limits<std::size_t>::max(), true};

// Cursor over one response body, which it does not own (see platform::JsonReader), with the
// timeline's own members.
class TimelineReader : public platform::JsonReader {
public:
    explicit TimelineReader(std::string_view body) noexcept
        : platform::JsonReader(body, timeline_json_rules) {}

    // The "data" array: at least one record, every one usable; appends them.
    bool parse_data_array(std::vector<WeatherRecord>& records);
    // One hourly object with "dt", "temp" and "humidity" in range; "weather" optional.
    bool parse_record(WeatherRecord& record);
    // The "weather" array: "main" of its first element, empty when missing or empty.
    bool parse_condition(std::string& condition);
};

// Reads one page. Records are appended to `records` only when the page is accepted; the whole
// list is then sorted by time with one record per time. `next` is emptied first and receives
// the page's "next" link. On failure returns false with the English message in `error`.
bool parse_timeline_page(std::string_view body, std::vector<WeatherRecord>& records,
                         std::string& next, std::string& error);

// The first page's URL (contains the API key: never log it).
std::string build_timeline_url(const WeatherRequest& request);

// True when `url` is https on port 443 of the API host with the timeline path and a printable
// query; `target` is then the path and query.
bool check_timeline_url(std::string_view url, std::string_view& target);

// Message for an HTTP status outside 200..299.
std::string http_status_message(std::uint32_t status);

} // namespace vtc
