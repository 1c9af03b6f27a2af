// Garmin activities: one page of the activity list as summaries, and one activity's file.

#include "activity_import/common/message_keys.h"
#include "activity_import/garmin/client.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

namespace vtc::activity {
namespace {

// Cap on one activity download, set as the request's max_response_bytes. It equals kMaxFitBytes.
constexpr std::uint64_t kMaxDownloadBytes = 67108864;
// 2^63 exactly as a double. INT64_MAX is not representable and rounds to this value, so the range
// check uses a strict bound against it.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Accepts a string, an unsigned number or a positive signed number, writing numbers as decimal
// text. Anything else yields empty, which is_garmin_activity_id then rejects.
std::string activity_id_of(const Json& entry) {
    const auto member = entry.find("activityId");
    if (member == entry.end()) {
        return {};
    }
    if (member->is_string()) {
        return member->get<std::string>();
    }
    if (member->is_number_unsigned()) {
        return std::to_string(member->get<std::uint64_t>());
    }
    if (member->is_number_integer() && member->get<std::int64_t>() >= 1) {
        return std::to_string(member->get<std::int64_t>());
    }
    return {};
}

const Json& member_or_null(const Json& object, const char* name) {
    // The static null lets a missing member return a reference without a dangling temporary.
    static const Json kNull;
    const auto member = object.find(name);
    return member == object.end() ? kNull : *member;
}

// A decimal floating-point number as strtod reads it, but in the classic locale and only when
// nothing is left over.
std::optional<double> read_whole_number(std::string_view text) {
    // Leading whitespace is skipped, as strtod does.
    while (!text.empty() &&
           std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The sign is handled here because from_chars refuses a leading '+'. A second sign, as in
    // "--1", is refused.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    auto format = std::chars_format::general;
    // from_chars in hex format wants no "0x", so the prefix is stripped. "0x" alone stays in
    // general format and fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, format);
    // "12.5km" stops at 'k' and is refused.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::tm> read_fields(const std::string& text, const char* format) {
    std::istringstream in(text);
    // The classic locale keeps parsing the same whatever the global locale is.
    in.imbue(std::locale::classic());
    std::tm fields{};
    in >> std::get_time(&fields, format);
    if (in.fail()) {
        return std::nullopt;
    }
    return fields;
}

} // namespace

// Numbers pass through as seconds, and values outside int64 become 0. Strings are read as
// "YYYY-MM-DD HH:MM:SS" with ' ' or 'T', optionally followed by Z or ±HH:MM. A result of 0 means
// unreadable, and the caller treats it as missing.
std::int64_t parse_garmin_time(const Json& value, bool local) {
    // nlohmann counts unsigned numbers as integers too: ask for them first.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(number)
                   : 0;
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return std::isfinite(number) && number >= -kTwoTo63 && number < kTwoTo63
                   ? static_cast<std::int64_t>(number)
                   : 0;
    }
    if (!value.is_string()) {
        return 0;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // The first 19 characters hold date and time; index 10 picks which separator format to read.
    if (text.size() < 19) {
        return 0;
    }
    const auto fields = read_fields(text.substr(0, 19),
                                    text[10] == 'T' ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S");
    if (!fields) {
        return 0;
    }
    const int month = fields->tm_mon + 1;
    // get_time gives tm_mon as 0 to 11. Days are checked only against 1 to 31, not each month's
    // length, and a second of 60 is let through.
    if (month < 1 || month > 12 || fields->tm_mday < 1 || fields->tm_mday > 31 ||
        fields->tm_hour < 0 || fields->tm_hour > 23 || fields->tm_min < 0 || fields->tm_min > 59 ||
        fields->tm_sec < 0 || fields->tm_sec > 60) {
        return 0;
    }
    // The search starts after the seconds, so the '-' characters in the date are not taken for a
    // zone. Fractional seconds before the zone are simply skipped over.
    const std::size_t zone = text.find_first_of("Zz+-", 19);
    // A string without a zone is read as local time only when the caller asks for it.
    if (zone == std::string::npos && local) {
        std::tm local_fields = *fields;
        // Let the C library decide whether summer time applies on that date.
        local_fields.tm_isdst = -1;
        const std::time_t converted = std::mktime(&local_fields);
        return converted == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(converted);
    }
    const std::int64_t t = utc_seconds(*fields);
    // With no zone and local false, or with Z, the fields are taken as UTC.
    if (zone == std::string::npos || text[zone] == 'Z' || text[zone] == 'z') {
        return t;
    }
    const auto digit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; };
    // The offset must be exactly "+HH:MM" or "-HH:MM" and end the string.
    if (text.size() != zone + 6 || !digit(zone + 1) || !digit(zone + 2) || text[zone + 3] != ':' ||
        !digit(zone + 4) || !digit(zone + 5)) {
        return 0;
    }
    const int hours = (text[zone + 1] - '0') * 10 + (text[zone + 2] - '0');
    const int minutes = (text[zone + 4] - '0') * 10 + (text[zone + 5] - '0');
    if (hours > 23 || minutes > 59) {
        return 0;
    }
    const std::int64_t offset = (hours * 60LL + minutes) * 60;
    // "10:00:00+02:00" is 08:00 UTC, so a '+' offset is subtracted and a '-' offset added.
    return text[zone] == '+' ? t - offset : t + offset;
}

// Takes a number or a numeric string. Missing, unreadable, non-finite, zero or negative values all
// give 0.
double positive_number_member(const Json& object, std::string_view name) {
    const auto member = object.find(name);
    if (member == object.end()) {
        return 0;
    }
    double value = 0;
    if (member->is_number()) {
        value = member->get<double>();
    } else if (member->is_string()) {
        value = read_whole_number(member->get_ref<const std::string&>()).value_or(0);
    }
    return std::isfinite(value) && value > 0 ? value : 0;
}

// Allows 1 to 20 digits, not all zeros; 20 digits is the length of the largest uint64 in decimal.
bool is_garmin_activity_id(std::string_view id) {
    return !id.empty() && id.size() <= 20 &&
           id.find_first_not_of("0123456789") == std::string_view::npos &&
           id.find_first_not_of('0') != std::string_view::npos;
}

std::vector<ActivitySummary> GarminClient::fetch_activity_page(const GarminSession& session,
                                                               std::uint64_t start,
                                                               std::uint64_t limit) {
    const std::string path =
        "/activitylist-service/activities/search/activities?start=" + std::to_string(start) +
        "&limit=" + std::to_string(limit);
    const Response response =
        execute(garmin_api_request(session.region, path, session.access_token));
    if (response.status != 200) {
        raise_http_failure(response.status, {});
    }
    const Json page = parse_garmin_response(text_of(response.body), false);
    // One bad entry, a page that is not an array, or a page longer than kMaxActivitiesPerPage
    // refuses the whole page.
    if (!page.is_array() || page.size() > kMaxActivitiesPerPage) {
        throw Error(keys::kGarminUnsupported);
    }
    std::vector<ActivitySummary> activities;
    activities.reserve(page.size());
    for (const Json& entry : page) {
        if (!entry.is_object()) {
            throw Error(keys::kGarminUnsupported);
        }
        ActivitySummary summary;
        summary.id = activity_id_of(entry);
        if (!is_garmin_activity_id(summary.id)) {
            throw Error(keys::kGarminUnsupported);
        }
        summary.name = json_string_member(entry, "activityName");
        // The GMT start is tried first. Its 0 means absent or unreadable, so the local start is
        // then tried, with zone-less text read in local time.
        summary.start = parse_garmin_time(member_or_null(entry, "startTimeGMT"), false);
        if (summary.start == 0) {
            summary.start = parse_garmin_time(member_or_null(entry, "startTimeLocal"), true);
        }
        summary.distance = positive_number_member(entry, "distance");
        summary.duration = positive_number_member(entry, "duration");
        const Json& type = member_or_null(entry, "activityType");
        if (type.is_object()) {
            summary.type_key = json_string_member(type, "typeKey");
        }
        activities.push_back(std::move(summary));
    }
    return activities;
}

Bytes GarminClient::fetch_activity_file(const GarminSession& session,
                                        const std::string& activity_id) {
    Request request = garmin_api_request(
        session.region, "/download-service/files/activity/" + activity_id, session.access_token);
    for (auto& [name, value] : request.headers) {
        if (name == "Accept") {
            value = "*/*";
        }
    }
    request.max_response_bytes = kMaxDownloadBytes;
    Response response = execute(std::move(request));
    if (response.status != 200) {
        raise_http_failure(response.status, {});
    }
    // An empty 200 body is reported as an unavailable file instead of being passed on.
    if (response.body.empty()) {
        throw Error(keys::kGarminFitUnavailable);
    }
    return std::move(response.body);
}

} // namespace vtc::activity
