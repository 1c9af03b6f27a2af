/*
 * Turns one OpenWeather timeline response page into weather records, and builds and checks the
 * URLs those pages come from. parse_timeline_page walks the top-level object with a
 * TimelineReader, descending through parse_data_array, parse_record and parse_condition and
 * skipping every member it does not use. A page's records are merged into the caller's list only
 * when the whole page is accepted. check_timeline_url limits any link to the API host, port 443
 * and the timeline path.
 */
#include "weather/timeline.h"

#include "platform/encoding/hex.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iterator>
#include <locale>
#include <sstream>

namespace vtc {
namespace {

constexpr double max_weather_time = 253402300799.0;
constexpr char message_empty_or_large[] = "Weather response is empty or too large.";
constexpr char message_no_timeline[] = "Weather response has no timeline data.";
constexpr char message_no_records[] = "Weather response has no usable records.";
constexpr char message_unparsable[] = "Weather response could not be parsed.";
constexpr char message_bad_next[] = "Weather pagination URL is invalid.";

// These are the bounds every record must meet; the temperature bounds keep the rounded value
// within std::int32_t, so the cast in parse_record is defined.
bool in_record_ranges(double dt, double temp, double humidity) noexcept {
    return std::isfinite(dt) && dt >= 0.0 && dt <= max_weather_time && std::isfinite(temp) &&
           temp >= -2147483648.0 && temp <= 2147483647.0 && std::isfinite(humidity) &&
           humidity >= 0.0 && humidity <= 100.0;
}

} // namespace

bool TimelineReader::parse_condition(std::string& condition) {
    condition.clear();
    if (!consume('[')) {
        return false;
    }
    if (consume(']')) {
        return true;
    }
    std::string main;
    std::string key;
    bool first = true;
    do {
        if (!consume('{')) {
            return false;
        }
        if (!consume('}')) {
            do {
                if (!read_string(key) || !consume(':')) {
                    return false;
                }
                // Only the first element's "main" is read and later elements are skipped whole, so
                // a first element without "main" leaves the condition empty even when a later one
                // has it. A repeated "main" keeps the last value.
                if (first && key == "main") {
                    if (!read_string(main)) {
                        return false;
                    }
                } else if (!skip_value(0)) {
                    return false;
                }
            } while (consume(','));
            if (!consume('}')) {
                return false;
            }
        }
        first = false;
    } while (consume(','));
    if (!consume(']')) {
        return false;
    }
    condition = std::move(main);
    return true;
}

bool TimelineReader::parse_record(WeatherRecord& record) {
    if (!consume('{') || peek('}')) {
        return false;
    }
    double dt = 0.0;
    double temp = 0.0;
    double humidity = 0.0;
    bool has_dt = false;
    bool has_temp = false;
    bool has_humidity = false;
    std::string condition;
    std::string key;
    do {
        if (!read_string(key) || !consume(':')) {
            return false;
        }
        bool ok = true;
        // A repeated key overwrites the earlier value; ranges are checked only after the closing
        // brace, so member order does not matter.
        if (key == "dt") {
            ok = has_dt = read_number(dt);
        } else if (key == "temp") {
            ok = has_temp = read_number(temp);
        } else if (key == "humidity") {
            ok = has_humidity = read_number(humidity);
        } else if (key == "weather") {
            ok = parse_condition(condition);
        } else {
            ok = skip_value(0);
        }
        if (!ok) {
            return false;
        }
    } while (consume(','));
    if (!consume('}') || !has_dt || !has_temp || !has_humidity ||
        !in_record_ranges(dt, temp, humidity)) {
        return false;
    }
    record.time = dt;
    // std::round goes half away from zero: 21.5 becomes 22 and -0.5 becomes -1.
    record.temperature = static_cast<std::int32_t>(std::round(temp));
    record.humidity = static_cast<std::int32_t>(std::round(humidity));
    record.condition = std::move(condition);
    return true;
}

bool TimelineReader::parse_data_array(std::vector<WeatherRecord>& records) {
    // An empty array fails, and one bad record fails the whole array; records already appended
    // stay in the output, which is why the caller parses into its own vector.
    if (!consume('[') || peek(']')) {
        return false;
    }
    do {
        WeatherRecord record;
        if (!parse_record(record)) {
            return false;
        }
        records.push_back(std::move(record));
    } while (consume(','));
    return consume(']');
}

bool parse_timeline_page(std::string_view body, std::vector<WeatherRecord>& records,
                         std::string& next, std::string& error) {
    next.clear();
    const auto fail = [&](const char* message) {
        next.clear();
        error = message;
        return false;
    };
    if (body.empty() || body.size() > timeline_max_page_bytes) {
        return fail(message_empty_or_large);
    }
    try {
        TimelineReader reader(body);
        if (!reader.consume('{')) {
            return fail(message_unparsable);
        }
        if (reader.peek('}')) {
            return fail(message_no_timeline);
        }
        std::vector<WeatherRecord> page;
        bool had_data = false;
        std::string key;
        do {
            if (!reader.read_string(key) || !reader.consume(':')) {
                return fail(message_unparsable);
            }
            if (key == "data") {
                // A second "data" member is refused rather than merged.
                if (had_data || !reader.parse_data_array(page)) {
                    return fail(message_no_records);
                }
                had_data = true;
            } else if (key == "next") {
                if (!reader.read_string(next)) {
                    return fail(message_bad_next);
                }
            } else if (!reader.skip_value(0)) {
                return fail(message_unparsable);
            }
        } while (reader.consume(','));
        if (!reader.consume('}')) {
            return fail(message_unparsable);
        }
        // Anything left after the closing brace rejects the page, as does a page with no "data"
        // member.
        if (!reader.at_end() || !had_data) {
            return fail(message_no_records);
        }
        records.insert(records.end(), std::make_move_iterator(page.begin()),
                       std::make_move_iterator(page.end()));
        // A stable sort followed by std::unique keeps the first record of each time, so a record
        // already in the list beats one from this page. Existing {3600} with page {3600, 7200}
        // ends as the existing 3600, then 7200.
        std::stable_sort(
            records.begin(), records.end(),
            [](const WeatherRecord& a, const WeatherRecord& b) { return a.time < b.time; });
        records.erase(std::unique(records.begin(), records.end(),
                                  [](const WeatherRecord& a, const WeatherRecord& b) {
                                      return a.time == b.time;
                                  }),
                      records.end());
        error.clear();
        return true;
    } catch (...) {
        return fail(message_unparsable);
    }
}

std::string build_timeline_url(const WeatherRequest& request) {
    std::ostringstream url;
    // The classic locale keeps the decimal point a dot whatever the process locale is.
    url.imbue(std::locale::classic());
    // The start is floored to a whole hour: 7199.5 gives 3600, and -1 gives -3600.
    const auto hour_start =
        static_cast<std::int64_t>(std::floor(request.start / 3600.0)) * std::int64_t{3600};
    // Fixed notation with eight decimals writes latitude 51.5 as 51.50000000; the integer start is
    // unaffected by these flags.
    url << "https://" << openweather_api_host << timeline_endpoint_path << std::fixed
        << std::setprecision(8) << "?lat=" << request.latitude << "&lon=" << request.longitude
        << "&start=" << hour_start
        << "&units=metric&lang=" << platform::percent_encode(request.language)
        << "&appid=" << platform::percent_encode(request.api_key);
    return url.str();
}

bool check_timeline_url(std::string_view url, std::string_view& target) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < 9 || url.substr(0, scheme.size()) != scheme) {
        return false;
    }
    if (url.find('#') != std::string_view::npos) {
        return false;
    }
    // The authority runs to the first slash or question mark. An empty authority is refused, as is
    // a URL with neither character after the scheme.
    const std::size_t target_begin = url.find_first_of("/?", scheme.size());
    if (target_begin == std::string_view::npos || target_begin == scheme.size()) {
        return false;
    }
    const std::string_view authority = url.substr(scheme.size(), target_begin - scheme.size());
    if (authority.find('@') != std::string_view::npos) {
        return false;
    }
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    // The host is compared ASCII case-insensitively against the lowercase constant, so
    // API.OpenWeatherMap.org passes, but a trailing dot or any other length fails.
    if (host.size() != openweather_api_host.size()) {
        return false;
    }
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != openweather_api_host[i]) {
            return false;
        }
    }
    // A port is allowed only when written as 443; an empty port after the colon also fails.
    if (colon != std::string_view::npos && authority.substr(colon + 1) != "443") {
        return false;
    }
    const std::string_view rest = url.substr(target_begin);
    // The path and query must be printable ASCII with no spaces or backslashes, which also lets
    // the caller widen them byte for byte.
    for (const char ch : rest) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E || c == '\\') {
            return false;
        }
    }
    // The path before any query must equal the endpoint exactly, so a trailing slash, or a query
    // with no path, fails.
    if (rest.substr(0, rest.find('?')) != timeline_endpoint_path) {
        return false;
    }
    target = rest;
    return true;
}

std::string http_status_message(std::uint32_t status) {
    // 401 and 403 mean the key lacks access and 429 means the rate limit; every other status
    // shares one message.
    if (status == 401 || status == 403) {
        return "API key cannot access OpenWeather One Call 4.0.";
    }
    if (status == 429) {
        return "OpenWeather request limit reached.";
    }
    return "OpenWeather request failed.";
}

} // namespace vtc
