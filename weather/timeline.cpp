#include "weather/timeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <iterator>
#include <locale>
#include <sstream>
#include <system_error>

namespace vtc {
namespace {

constexpr double max_weather_time = 253402300799.0;
constexpr char message_empty_or_large[] = "Weather response is empty or too large.";
constexpr char message_no_timeline[] = "Weather response has no timeline data.";
constexpr char message_no_records[] = "Weather response has no usable records.";
constexpr char message_unparsable[] = "Weather response could not be parsed.";
constexpr char message_bad_next[] = "Weather pagination URL is invalid.";

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// from_chars reports both overflow and underflow as out of range; strtod semantics keep an
// underflow as a (finite) zero, so tell them apart by the decimal magnitude of the token.
bool is_underflow(std::string_view token) noexcept {
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') {
        ++i;
    }
    long long magnitude = 0;
    bool found = false;
    long long int_digits = 0;
    for (; i < token.size() && is_digit(token[i]); ++i, ++int_digits) {
        if (!found && token[i] != '0') {
            found = true;
            magnitude = -int_digits;
        }
    }
    if (found) {
        magnitude += int_digits - 1;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        for (long long frac = 1; i < token.size() && is_digit(token[i]); ++i, ++frac) {
            if (!found && token[i] != '0') {
                found = true;
                magnitude = -frac;
            }
        }
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            negative = token[i] == '-';
            ++i;
        }
        long long exponent = 0;
        for (; i < token.size() && is_digit(token[i]); ++i) {
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1000000000LL);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return found && magnitude < 0;
}

bool in_record_ranges(double dt, double temp, double humidity) noexcept {
    return std::isfinite(dt) && dt >= 0.0 && dt <= max_weather_time && std::isfinite(temp) &&
           temp >= -2147483648.0 && temp <= 2147483647.0 && std::isfinite(humidity) &&
           humidity >= 0.0 && humidity <= 100.0;
}

} // namespace

void TimelineReader::skip_whitespace() noexcept {
    while (pos_ < data_.size()) {
        const char c = data_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
        }
        ++pos_;
    }
}

bool TimelineReader::consume(char c) noexcept {
    skip_whitespace();
    if (pos_ < data_.size() && data_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

bool TimelineReader::peek(char c) noexcept {
    skip_whitespace();
    return pos_ < data_.size() && data_[pos_] == c;
}

bool TimelineReader::at_end() noexcept {
    skip_whitespace();
    return pos_ == data_.size();
}

bool TimelineReader::skip_literal(std::string_view literal) noexcept {
    if (data_.substr(pos_, literal.size()) != literal) {
        return false;
    }
    pos_ += literal.size();
    return true;
}

bool TimelineReader::read_hex4(std::uint32_t& value) noexcept {
    if (data_.size() - pos_ < 4) {
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(data_[pos_ + i]);
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return true;
}

bool TimelineReader::parse_string(std::string& out) {
    out.clear();
    if (!consume('"')) {
        return false;
    }
    while (pos_ < data_.size()) {
        const auto c = static_cast<unsigned char>(data_[pos_++]);
        if (c == '"') {
            return true;
        }
        if (c < 0x20) {
            return false;
        }
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (pos_ >= data_.size()) {
            return false;
        }
        switch (data_[pos_++]) {
        case '"':
            out.push_back('"');
            break;
        case '/':
            out.push_back('/');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'u': {
            std::uint32_t cp = 0;
            if (!read_hex4(cp)) {
                return false;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                // Only a directly following low-surrogate escape completes the pair; what else
                // follows is read on its own.
                const std::size_t after_high = pos_;
                std::uint32_t low = 0;
                if (data_.substr(pos_, 2) == "\\u" && (pos_ += 2, read_hex4(low)) &&
                    low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    pos_ = after_high;
                    cp = 0xFFFD;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            append_utf8(out, cp);
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

bool TimelineReader::read_number(double& out) {
    skip_whitespace();
    const std::size_t begin = pos_;
    const std::size_t n = data_.size();
    if (pos_ < n && data_[pos_] == '-') {
        ++pos_;
    }
    if (pos_ >= n) {
        return false;
    }
    if (data_[pos_] == '0') {
        ++pos_;
    } else if (data_[pos_] >= '1' && data_[pos_] <= '9') {
        while (pos_ < n && is_digit(data_[pos_])) {
            ++pos_;
        }
    } else {
        return false;
    }
    if (pos_ < n && data_[pos_] == '.') {
        ++pos_;
        if (pos_ >= n || !is_digit(data_[pos_])) {
            return false;
        }
        while (pos_ < n && is_digit(data_[pos_])) {
            ++pos_;
        }
    }
    if (pos_ < n && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (data_[pos_] == '+' || data_[pos_] == '-')) {
            ++pos_;
        }
        if (pos_ >= n || !is_digit(data_[pos_])) {
            return false;
        }
        while (pos_ < n && is_digit(data_[pos_])) {
            ++pos_;
        }
    }
    const std::string_view token = data_.substr(begin, pos_ - begin);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec == std::errc::result_out_of_range) {
        if (!is_underflow(token)) {
            return false;
        }
        value = token.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc{} || end != token.data() + token.size()) {
        return false;
    }
    if (!std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

bool TimelineReader::skip_value(int depth) {
    if (depth > timeline_max_skip_depth) {
        return false;
    }
    skip_whitespace();
    if (pos_ >= data_.size()) {
        return false;
    }
    switch (data_[pos_]) {
    case '"':
        return parse_string(scratch_);
    case 't':
        return skip_literal("true");
    case 'f':
        return skip_literal("false");
    case 'n':
        return skip_literal("null");
    case '{':
        ++pos_;
        if (consume('}')) {
            return true;
        }
        do {
            if (!parse_string(scratch_) || !consume(':') || !skip_value(depth + 1)) {
                return false;
            }
        } while (consume(','));
        return consume('}');
    case '[':
        ++pos_;
        if (consume(']')) {
            return true;
        }
        do {
            if (!skip_value(depth + 1)) {
                return false;
            }
        } while (consume(','));
        return consume(']');
    default: {
        double ignored = 0.0;
        return read_number(ignored);
    }
    }
}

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
                if (!parse_string(key) || !consume(':')) {
                    return false;
                }
                if (first && key == "main") {
                    if (!parse_string(main)) {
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
        if (!parse_string(key) || !consume(':')) {
            return false;
        }
        bool ok = true;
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
    record.temperature = static_cast<std::int32_t>(std::round(temp));
    record.humidity = static_cast<std::int32_t>(std::round(humidity));
    record.condition = std::move(condition);
    return true;
}

bool TimelineReader::parse_data_array(std::vector<WeatherRecord>& records) {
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
            if (!reader.parse_string(key) || !reader.consume(':')) {
                return fail(message_unparsable);
            }
            if (key == "data") {
                if (had_data || !reader.parse_data_array(page)) {
                    return fail(message_no_records);
                }
                had_data = true;
            } else if (key == "next") {
                if (!reader.parse_string(next)) {
                    return fail(message_bad_next);
                }
            } else if (!reader.skip_value(0)) {
                return fail(message_unparsable);
            }
        } while (reader.consume(','));
        if (!reader.consume('}')) {
            return fail(message_unparsable);
        }
        if (!reader.at_end() || !had_data) {
            return fail(message_no_records);
        }
        records.insert(records.end(), std::make_move_iterator(page.begin()),
                       std::make_move_iterator(page.end()));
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

std::string percent_encode(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string build_timeline_url(const WeatherRequest& request) {
    std::ostringstream url;
    url.imbue(std::locale::classic());
    const auto hour_start =
        static_cast<std::int64_t>(std::floor(request.start / 3600.0)) * std::int64_t{3600};
    url << "https://" << openweather_api_host << timeline_endpoint_path << std::fixed
        << std::setprecision(8) << "?lat=" << request.latitude << "&lon=" << request.longitude
        << "&start=" << hour_start << "&units=metric&lang=" << percent_encode(request.language)
        << "&appid=" << percent_encode(request.api_key);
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
    if (colon != std::string_view::npos && authority.substr(colon + 1) != "443") {
        return false;
    }
    const std::string_view rest = url.substr(target_begin);
    for (const char ch : rest) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E || c == '\\') {
            return false;
        }
    }
    if (rest.substr(0, rest.find('?')) != timeline_endpoint_path) {
        return false;
    }
    target = rest;
    return true;
}

std::string http_status_message(std::uint32_t status) {
    if (status == 401 || status == 403) {
        return "API key cannot access OpenWeather One Call 4.0.";
    }
    if (status == 429) {
        return "OpenWeather request limit reached.";
    }
    return "OpenWeather request failed.";
}

} // namespace vtc
