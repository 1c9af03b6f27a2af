// Garmin requests: the region endpoints, the mobile-app headers, executing a request with its
// cancellation checks and error mapping, JSON answers, and the single-sign-on cookie jar.

#include "activity_import/common/ascii.h"
#include "activity_import/common/message_keys.h"
#include "activity_import/common/provider_hosts.h"
#include "activity_import/garmin/client.h"
#include "platform/encoding/base64.h"
#include "platform/encoding/hex.h"
#include "platform/system/secure_memory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace vtc::activity {
namespace {

// The response cap equals kMaxGarminJsonBytes, so any answer that execute accepts fits the JSON
// size limit.
constexpr std::uint64_t kMaxRequestBytes = 2097152;
constexpr std::int32_t kRequestTimeoutSeconds = 30;
// The query is placed after the SSO path and followed by the percent-encoded service URL.
constexpr const char* kSsoClientQuery = "?clientId=QVB_ZAV_HELM&locale=en-US&service=";
constexpr const char* kSsoUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Mobile/15E148";
// Characters that reject a cookie name: separators, space and tab.
constexpr std::string_view kCookieNameForbidden = "()<>@,:\\\"/[]?={} \t";

// Header values that may carry a token or a session cookie.
bool secret_header(std::string_view name) {
    // Header names are compared case-insensitively.
    const std::string lower = ascii_lowered(name);
    return lower == "authorization" || lower == "cookie";
}

// Only the body and the Authorization and Cookie header values are wiped; the other headers stay
// as they are.
void wipe_request(Request& request) {
    platform::wipe(request.body);
    for (auto& [name, value] : request.headers) {
        if (secret_header(name)) {
            platform::wipe(value);
        }
    }
}

// Accepts the number 429 in any numeric form, or the exact string "429"; "429.0" as a string does
// not match.
bool json_is_429(const Json& code) {
    if (code.is_number_integer() || code.is_number_unsigned()) {
        return code.get<std::int64_t>() == 429;
    }
    if (code.is_number_float()) {
        return code.get<double>() == 429.0;
    }
    return code.is_string() && code.get_ref<const std::string&>() == "429";
}

// strtoll's reading of the whole text: optional sign and digits, in range.
std::optional<long long> read_whole_integer(const std::string& text) {
    // An empty text, trailing characters ("12a") or overflow give none; "-3" gives -3.
    if (text.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

// "%a, %d %b %Y %H:%M:%S GMT" in the classic locale.
std::optional<std::int64_t> read_cookie_date(const std::string& text) {
    std::istringstream in(text);
    // The classic locale makes the English day and month names parse regardless of the user's
    // locale. The literal "GMT" is required.
    in.imbue(std::locale::classic());
    std::tm fields{};
    in >> std::get_time(&fields, "%a, %d %b %Y %H:%M:%S GMT");
    if (in.fail()) {
        return std::nullopt;
    }
    return utc_seconds(fields);
}

// The cookie path must be a prefix of the request path that ends on a segment boundary. Cookie
// "/mobile/api" matches "/mobile/api/login" but not "/mobile/apix". A cookie path ending in '/'
// matches anything it prefixes.
bool path_matches(std::string_view cookie_path, std::string_view request_path) {
    if (request_path.substr(0, cookie_path.size()) != cookie_path) {
        return false;
    }
    return (!cookie_path.empty() && cookie_path.back() == '/') ||
           cookie_path.size() == request_path.size() || request_path[cookie_path.size()] == '/';
}

} // namespace

// The same URL goes into the SSO query and the ticket exchange form, so both requests name one
// service.
std::string garmin_service_url(GarminRegion region) {
    std::string url("https://");
    url.append(garmin_endpoints(region).mobile_host).append("/gcm/ios");
    return url;
}

// Always uses the international API host, for both regions.
std::string garmin_grant_uri() {
    std::string url("https://");
    url.append(garmin_endpoints(GarminRegion::International).api_host)
        .append("/di-oauth2-service/oauth/grant/service_ticket");
    return url;
}

HeaderList garmin_mobile_headers(const std::string& authorization, const std::string& accept) {
    return {
        {"User-Agent", "GCM-Android-5.23"},
        {"X-Garmin-User-Agent", "com.garmin.android.apps.connectmobile/5.23; ; "
                                "Google/sdk_gphone64_arm64/google; Android/33; Dalvik/2.1.0"},
        {"X-Garmin-Paired-App-Version", "10861"},
        {"X-Garmin-Client-Platform", "Android"},
        {"X-App-Ver", "10861"},
        {"X-Lang", "en"},
        {"X-GCExperience", "GC5"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Authorization", authorization},
        {"Accept", accept},
    };
}

// The local Authorization string is wiped after it has been copied into the headers. execute wipes
// the header copy.
Request garmin_api_request(GarminRegion region, std::string_view path,
                           std::string_view access_token) {
    Request request;
    request.method = "GET";
    request.url = std::string("https://") + garmin_endpoints(region).api_host + std::string(path);
    std::string authorization = "Bearer " + std::string(access_token);
    request.headers = garmin_mobile_headers(authorization, "application/json");
    platform::wipe(authorization);
    request.max_response_bytes = kMaxRequestBytes;
    request.timeout_seconds = kRequestTimeoutSeconds;
    return request;
}

Request garmin_token_request(GarminRegion region, std::string_view client_id, std::string form,
                             bool accept_html) {
    Request request;
    request.method = "POST";
    request.url = std::string("https://") + garmin_endpoints(region).token_host +
                  "/di-oauth2-service/oauth/token";
    // The client id followed by ":" gives Basic credentials with an empty secret. The
    // HTML-accepting variant is used only for the ticket exchange.
    const std::string credentials = std::string(client_id) + ":";
    request.headers = garmin_mobile_headers(
        "Basic " +
            platform::base64_encode(std::span(
                reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size())),
        accept_html ? "application/json,text/html;q=0.9,*/*;q=0.8" : "application/json");
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.headers.emplace_back("Cache-Control", "no-cache");
    request.body.assign(form.begin(), form.end());
    // The form is wiped after being copied into the body; execute wipes that copy later.
    platform::wipe(form);
    request.max_response_bytes = kMaxRequestBytes;
    request.timeout_seconds = kRequestTimeoutSeconds;
    return request;
}

void raise_http_failure(int status, std::string_view key) {
    // A given key overrides the status mapping, while the status is still carried; for example 404
    // with no key gives kGarminFitUnavailable.
    if (!key.empty()) {
        throw HTTPFailure(std::string(key), status);
    }
    switch (status) {
    case 401:
        throw HTTPFailure(keys::kGarminReconnect, status);
    case 403:
        throw HTTPFailure(keys::kGarminBlocked, status);
    case 404:
        throw HTTPFailure(keys::kGarminFitUnavailable, status);
    case 413:
        throw HTTPFailure(keys::kGarminTooLarge, status);
    case 429:
        throw HTTPFailure(keys::kGarminRateLimited, status);
    default:
        throw HTTPFailure(keys::kGarminFailed, status);
    }
}

Json parse_json_body(std::string_view text, bool object_required) {
    // Size is checked before parsing. Errors from the limited parser pass unchanged, and any other
    // exception becomes kGarminUnsupported. With object_required false, arrays and scalars are
    // returned too.
    if (text.size() > kMaxGarminJsonBytes) {
        throw Error(keys::kGarminTooLarge);
    }
    Json value;
    try {
        value = parse_json_limited(text, false);
    } catch (const Error&) {
        throw;
    } catch (...) {
        throw Error(keys::kGarminUnsupported);
    }
    if (object_required && !value.is_object()) {
        throw Error(keys::kGarminUnsupported);
    }
    return value;
}

Json parse_garmin_response(std::string_view text, bool object_required) {
    Json value = parse_json_body(text, object_required);
    // An object such as {"error":{"status-code":429}} raises kGarminRateLimited even inside a 200
    // answer.
    if (value.is_object()) {
        const auto error = value.find("error");
        if (error != value.end() && error->is_object()) {
            const auto code = error->find("status-code");
            if (code != error->end() && json_is_429(*code)) {
                throw Error(keys::kGarminRateLimited);
            }
        }
    }
    return value;
}

std::string dump_json(const Json& value) {
    try {
        return write_json(value);
    } catch (...) {
        throw Error(keys::kGarminUnsupported);
    }
}

// A non-object value, a missing member or a non-string member all give an empty string,
// indistinguishable from an empty string value.
std::string json_string_member(const Json& value, std::string_view name) {
    if (!value.is_object()) {
        return {};
    }
    const auto member = value.find(name);
    if (member == value.end() || !member->is_string()) {
        return {};
    }
    return member->get<std::string>();
}

std::string response_status_type(const Json& value) {
    if (!value.is_object()) {
        return {};
    }
    const auto status = value.find("responseStatus");
    if (status == value.end() || !status->is_object()) {
        return {};
    }
    return json_string_member(*status, "type");
}

std::int64_t utc_seconds(const std::tm& fields) {
    using namespace std::chrono;
    // tm_year counts from 1900 and tm_mon from 0. Year 70, month 0, day 2, hour 1 gives 86400 +
    // 3600 = 90000.
    const sys_days date =
        year_month_day{year{fields.tm_year + 1900}, month{static_cast<unsigned>(fields.tm_mon + 1)},
                       day{static_cast<unsigned>(fields.tm_mday)}};
    return date.time_since_epoch().count() * 86400LL + fields.tm_hour * 3600LL +
           fields.tm_min * 60LL + fields.tm_sec;
}

std::string trim_space(std::string_view text) {
    // Only space, CR, LF and tab are trimmed; other control bytes stay.
    const auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// An empty text counts as printable.
bool is_printable(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

Response GarminClient::execute(Request request) {
    // The guard wipes the request's secrets on every exit, including throws, so each caller's
    // request is consumed here.
    struct Consumed {
        Request& request;
        ~Consumed() { wipe_request(request); }
    } consumed{request};
    check_cancelled();
    if (!runtime_.http) {
        throw Error(keys::kGarminFailed);
    }
    Response response;
    try {
        response = runtime_.http(request);
    } catch (const Error& error) {
        // Cancellation is checked before a runtime error is mapped. Size and cancellation errors
        // pass through. The runtime's own too-large key becomes kGarminTooLarge, and anything else
        // becomes kGarminFailed while keeping its operation, native code and status.
        check_cancelled();
        if (error.key == keys::kGarminTooLarge || error.key == keys::kActivityCancelled) {
            throw;
        }
        Error mapped(error.key == keys::kActivityTooLarge ? keys::kGarminTooLarge
                                                          : keys::kGarminFailed,
                     error.operation, error.native_code);
        mapped.status = error.status;
        throw mapped;
    } catch (...) {
        check_cancelled();
        throw Error(keys::kGarminFailed);
    }
    check_cancelled();
    // The cap is enforced here as well, whatever the runtime did; the status is kept on the error.
    if (response.body.size() > request.max_response_bytes) {
        throw Error(keys::kGarminTooLarge, response.status);
    }
    return response;
}

Response GarminClient::sso_request(std::string_view path, const std::string& body,
                                   GarminRegion region) {
    const GarminEndpoints& endpoints = garmin_endpoints(region);
    Request request;
    request.method = "POST";
    request.url = std::string("https://") + endpoints.sso_host + std::string(path) +
                  kSsoClientQuery + platform::percent_encode(garmin_service_url(region));
    request.headers = {
        {"User-Agent", kSsoUserAgent},
        {"Accept", "application/json, text/plain, */*"},
        {"Content-Type", "application/json"},
        {"Origin", std::string("https://") + endpoints.sso_host},
    };
    // Cookies are sent only while the jar belongs to this region.
    if (region == cookie_region_) {
        std::string cookie = cookie_header(path);
        if (!cookie.empty()) {
            request.headers.emplace_back("Cookie", std::move(cookie));
        }
    }
    request.body.assign(body.begin(), body.end());
    request.max_response_bytes = kMaxRequestBytes;
    request.timeout_seconds = kRequestTimeoutSeconds;
    Response response = execute(std::move(request));
    // Cookies are taken from every answer that arrives, including failures; a throw from execute
    // stores none.
    store_cookies(response, region);
    return response;
}

std::string GarminClient::cookie_header(std::string_view path) const {
    const std::int64_t current = now();
    std::string header;
    for (const GarminCookie& cookie : cookies_) {
        // A cookie whose expiry equals the current time already counts as expired. Cookies are
        // joined with "; " in jar order.
        if ((cookie.expires && *cookie.expires <= current) || !path_matches(cookie.path, path)) {
            continue;
        }
        if (!header.empty()) {
            header += "; ";
        }
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

void GarminClient::clear_jar() noexcept {
    for (GarminCookie& cookie : cookies_) {
        platform::wipe(cookie.value);
    }
    cookies_.clear();
}

// Switching region first empties the jar, so cookies never cross regions.
void GarminClient::store_cookies(const Response& response, GarminRegion region) {
    if (region != cookie_region_) {
        clear_jar();
        cookie_region_ = region;
    }
    const GarminEndpoints& endpoints = garmin_endpoints(region);
    const std::int64_t current = now();
    for (const auto& [header_name, header_value] : response.headers) {
        if (ascii_lowered(header_name) != "set-cookie" ||
            header_value.size() > kMaxSetCookieBytes || !is_printable(header_value)) {
            continue;
        }
        // The header is split on every ';', keeping empty segments. The first segment must be
        // name=value.
        std::vector<std::string_view> segments;
        std::string_view rest = header_value;
        for (;;) {
            const std::size_t semicolon = rest.find(';');
            segments.push_back(rest.substr(0, semicolon));
            if (semicolon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(semicolon + 1);
        }
        const std::string_view first = segments.front();
        const std::size_t equals = first.find('=');
        if (first.empty() || equals == std::string_view::npos) {
            continue;
        }
        GarminCookie cookie;
        cookie.name = trim_space(first.substr(0, equals));
        cookie.value = trim_space(first.substr(equals + 1));
        bool accepted = !cookie.name.empty() &&
                        cookie.name.find_first_of(kCookieNameForbidden) == std::string::npos;
        for (std::size_t i = 1; i < segments.size() && accepted; ++i) {
            const std::string_view segment = segments[i];
            const std::size_t sign = segment.find('=');
            const std::string name = ascii_lowered(trim_space(segment.substr(0, sign)));
            const std::string value = sign == std::string_view::npos
                                          ? std::string()
                                          : trim_space(segment.substr(sign + 1));
            // A Domain attribute that is neither the region's domain nor its SSO host, after
            // dropping a leading dot and lowering case, rejects the whole cookie and ends the
            // attribute loop.
            if (name == "domain") {
                std::string domain = ascii_lowered(value);
                if (!domain.empty() && domain.front() == '.') {
                    domain.erase(0, 1);
                }
                accepted = domain == ascii_lowered(endpoints.domain) ||
                           domain == ascii_lowered(endpoints.sso_host);
            } else if (name == "path") {
                // A path that does not start with '/' is ignored and the default path is kept.
                if (!value.empty() && value.front() == '/') {
                    cookie.path = value;
                }
            } else if (name == "max-age") {
                // Max-Age 0 or below sets expiry 0, which means delete. A positive value is capped
                // at one day: Max-Age 200000 from now 1000 gives 87400. An unreadable value is
                // ignored.
                if (const auto seconds = read_whole_integer(value)) {
                    cookie.expires =
                        *seconds > 0 ? current + std::min<long long>(*seconds, kMaxCookieAgeSeconds)
                                     : 0;
                }
            } else if (name == "expires") {
                // Expires applies only when no earlier Max-Age was seen, and a later Max-Age
                // overwrites it. The Expires date is not capped.
                if (!cookie.expires) {
                    if (const auto when = read_cookie_date(value)) {
                        cookie.expires = *when;
                    }
                }
            }
        }
        if (!accepted) {
            platform::wipe(cookie.value);
            continue;
        }
        // A cookie with the same name and path replaces the held one.
        for (auto it = cookies_.begin(); it != cookies_.end();) {
            if (it->name == cookie.name && it->path == cookie.path) {
                platform::wipe(it->value);
                it = cookies_.erase(it);
            } else {
                ++it;
            }
        }
        if (cookie.expires && *cookie.expires <= current) {
            continue; // it only deleted its namesakes
        }
        // Counting only names and values, a cookie that would exceed 64 entries or 32,768 bytes is
        // dropped, even though its namesakes are already gone.
        std::size_t bytes = cookie.name.size() + cookie.value.size();
        for (const GarminCookie& held : cookies_) {
            bytes += held.name.size() + held.value.size();
        }
        if (cookies_.size() < kMaxCookies && bytes <= kMaxCookieJarBytes) {
            cookies_.push_back(std::move(cookie));
        }
    }
}

} // namespace vtc::activity
