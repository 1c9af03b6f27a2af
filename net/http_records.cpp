/*
 * Checks a client configuration and a request against fixed limits before any network work, and
 * names each result kind. validate_request runs validate_client_config first, so no request passes
 * under a bad configuration, and each check returns false at the first rule broken. Character
 * rules come from small ASCII predicates, and reserved header names are matched case-insensitively
 * by folding only A to Z.
 */
#include "net/http_records.h"

#include <algorithm>
#include <string_view>

namespace vtc::windows_http {
namespace {

// Ceilings for the configuration itself: a client may allow request bodies up to 16 MiB and
// responses up to 64 MiB, and no more.
constexpr std::uint64_t kMaxRequestBody = 16u * 1024 * 1024;
constexpr std::uint64_t kMaxResponseBody = 64u * 1024 * 1024;
constexpr std::size_t kMaxHeaders = 32;
// Bounds the summed size of all request headers, counted as in validate_request with 4 extra
// characters per header.
constexpr std::size_t kMaxHeaderCharacters = 16384;

// TAB and printable ASCII 0x20..0x7E only, so every other control and every non-ASCII wide
// character is refused.
bool is_text_char(wchar_t c) {
    return c == L'\t' || (c >= 0x20 && c <= 0x7E);
}

bool is_host_char(wchar_t c) {
    return c == L'-' || c == L'.' || (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') ||
           (c >= L'a' && c <= L'z');
}

bool is_header_name_char(wchar_t c) {
    return c == L'-' || (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') ||
           (c >= L'a' && c <= L'z');
}

// `lower` must already be lowercase, since only A to Z in `name` are folded; "Content-Length"
// matches "content-length", and a non-ASCII letter never matches.
bool equals_folded(std::wstring_view name, std::wstring_view lower) {
    if (name.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        wchar_t c = name[i];
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

const char* to_string(ResultKind kind) noexcept {
    switch (kind) {
    case ResultKind::Completed:
        return "Completed";
    case ResultKind::Cancelled:
        return "Cancelled";
    case ResultKind::TimedOut:
        return "TimedOut";
    case ResultKind::InvalidRequest:
        return "InvalidRequest";
    case ResultKind::ResponseTooLarge:
        return "ResponseTooLarge";
    case ResultKind::RedirectRefused:
        return "RedirectRefused";
    case ResultKind::TransportError:
        return "TransportError";
    case ResultKind::InternalError:
        return "InternalError";
    case ResultKind::ClientStopped:
        return "ClientStopped";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to ResultKind.
    return "unknown";
}

bool validate_client_config(const ClientConfig& config) noexcept {
    const auto& agent = config.user_agent;
    const auto& host = config.host;
    if (agent.empty() || agent.size() > 256) {
        return false;
    }
    if (host.empty() || host.size() > 255) {
        return false;
    }
    // A leading or trailing dot is refused; inner dots, even "a..b", pass the character check
    // below.
    if (host.front() == L'.' || host.back() == L'.') {
        return false;
    }
    if (!config.https || config.port != 443) {
        return false;
    }
    if (config.max_request_body < 1 || config.max_request_body > kMaxRequestBody) {
        return false;
    }
    if (config.max_response_body < 1 || config.max_response_body > kMaxResponseBody) {
        return false;
    }
    if (config.timeout_ms < 1 || config.timeout_ms > 15000) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), is_host_char) &&
           std::all_of(agent.begin(), agent.end(), is_text_char);
}

bool validate_request(const ClientConfig& config, const Request& request) noexcept {
    if (!validate_client_config(config)) {
        return false;
    }
    const std::wstring_view path = request.path;
    if (path.empty() || path.front() != L'/') {
        return false;
    }
    // An embedded scheme is refused so the path cannot be read as an absolute URL.
    if (path.find(L"://") != std::wstring_view::npos) {
        return false;
    }
    // Visible ASCII only, so spaces, controls, backslash and the fragment mark are refused; the
    // caller must percent-encode anything else.
    if (!std::all_of(path.begin(), path.end(),
                     [](wchar_t c) { return c >= 0x21 && c <= 0x7E && c != L'\\' && c != L'#'; })) {
        return false;
    }
    if (request.body.size() > config.max_request_body) {
        return false;
    }
    if (request.max_response_bytes < 1 || request.max_response_bytes > config.max_response_body) {
        return false;
    }
    // A default-constructed deadline sits at the epoch and counts as missing.
    if (request.deadline.time_since_epoch().count() == 0) {
        return false;
    }
    if (request.method == Method::Get && !request.body.empty()) {
        return false;
    }
    if (request.headers.size() > kMaxHeaders) {
        return false;
    }
    std::size_t total = 0;
    for (const auto& header : request.headers) {
        const std::wstring_view name = header.name;
        if (name.empty()) {
            return false;
        }
        for (const wchar_t* reserved :
             {L"host", L"content-length", L"transfer-encoding", L"connection"}) {
            if (equals_folded(name, reserved)) {
                return false;
            }
        }
        if (!std::all_of(name.begin(), name.end(), is_header_name_char)) {
            return false;
        }
        if (!std::all_of(header.value.begin(), header.value.end(), is_text_char)) {
            return false;
        }
        total += name.size() + header.value.size() + 4;
        if (total > kMaxHeaderCharacters) {
            return false;
        }
    }
    return true;
}

} // namespace vtc::windows_http
