#pragma once

// The OpenWeather One Call 4.0 hourly timeline: page URLs and a strict reader for one page.
// Nothing here touches the network or the process locale.

#include "weather/weather_types.h"

#include <cstddef>
#include <cstdint>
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

// Cursor over one response body, which it does not own. Every operation skips leading
// whitespace (space, tab, LF, CR), advances over what it consumed and returns false on a
// malformation (the position is then unspecified).
class TimelineReader {
public:
    explicit TimelineReader(std::string_view body) noexcept : data_(body) {}

    // JSON string. \u escapes become UTF-8; a surrogate pair written as two escapes becomes one
    // four-byte character and a lone surrogate becomes U+FFFD. Raw bytes are copied unchanged.
    bool parse_string(std::string& out);
    // JSON number grammar, converted without the process locale; the value must be finite.
    bool read_number(double& out);
    // Passes over any value; nesting deeper than 12 below the starting depth fails.
    bool skip_value(int depth);
    // The "data" array: at least one record, every one usable; appends them.
    bool parse_data_array(std::vector<WeatherRecord>& records);
    // One hourly object with "dt", "temp" and "humidity" in range; "weather" optional.
    bool parse_record(WeatherRecord& record);
    // The "weather" array: "main" of its first element, empty when missing or empty.
    bool parse_condition(std::string& condition);

    void skip_whitespace() noexcept;
    bool consume(char c) noexcept; // skips whitespace, then takes c when it is next
    bool peek(char c) noexcept;    // skips whitespace, then tells whether c is next
    bool at_end() noexcept;        // skips whitespace, then tells whether the body is used up

private:
    bool skip_literal(std::string_view literal) noexcept;
    bool read_hex4(std::uint32_t& value) noexcept;

    std::string_view data_;
    std::size_t pos_ = 0;
    std::string scratch_; // skipped strings land here, reusing its capacity
};

// Reads one page. Records are appended to `records` only when the page is accepted; the whole
// list is then sorted by time with one record per time. `next` is emptied first and receives
// the page's "next" link. On failure returns false with the English message in `error`.
bool parse_timeline_page(std::string_view body, std::vector<WeatherRecord>& records,
                         std::string& next, std::string& error);

// The first page's URL (contains the API key: never log it).
std::string build_timeline_url(const WeatherRequest& request);

// Letters, digits and -._~ are kept; every other byte becomes %XX (upper-case hex).
std::string percent_encode(std::string_view bytes);

// True when `url` is https on port 443 of the API host with the timeline path and a printable
// query; `target` is then the path and query.
bool check_timeline_url(std::string_view url, std::string_view& target);

// Message for an HTTP status outside 200..299.
std::string http_status_message(std::uint32_t status);

} // namespace vtc
