// The HTTPS exchange of the diagnostics transport over the WinHTTP-shaped layer: 200 ms per
// network step, one second in all, re-checking between steps whether it may still send.

#include "diagnostics/transport.h"

#include "platform/encoding/utf8.h"
#include "platform/http/winhttp.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vtc {

namespace {

using namespace vtc::platform;

constexpr std::size_t max_line_bytes = 8192;
constexpr std::size_t max_header_value = 1024;
// How often a wait looks whether the transport was stopped.
constexpr std::chrono::milliseconds kStopPoll{10};

std::optional<std::wstring> widen(std::string_view text) {
    if (text.size() > max_line_bytes || !is_valid_utf8(text)) {
        return std::nullopt;
    }
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t code = extra == 0   ? lead
                        : extra == 1 ? (lead & 0x1F)
                        : extra == 2 ? (lead & 0x0F)
                                     : (lead & 0x07);
        for (std::size_t k = 1; k <= extra; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return out;
}

struct Handle {
    WinHttpHandle handle = nullptr;
    ~Handle() {
        if (handle != nullptr) {
            winhttp_close_handle(handle);
        }
    }
};

// The completions of the request, as its status callback reports them on the session's pump
// thread. It lives until the session is closed, which waits for the request's last callback.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t completed = 0; // the latest completion notification, 0 before one
};

void on_status(WinHttpHandle, std::uint64_t context, std::uint32_t status, void*, std::uint32_t) {
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING || context == 0) {
        return;
    }
    auto& progress = *reinterpret_cast<Progress*>(static_cast<std::uintptr_t>(context));
    std::lock_guard lock(progress.mutex);
    progress.completed = status;
    progress.changed.notify_all();
}

} // namespace

bool post_envelope(DiagnosticsTransport& state, const sentry_http_request_t* request,
                   sentry_http_response_t* response, const char* body, std::size_t length) {
    // One deadline for the whole exchange, however the server paces its answer; stopping cuts
    // the wait short too. The calls are asynchronous so that giving up never waits on the
    // network: the request handle is simply closed.
    const auto deadline = std::chrono::steady_clock::now() + state.exchange_limit;
    auto halted = [&] { return state.shutdown.load() || (state.stop && state.stop->load()); };
    auto gate = [&] { return state.sendable() && std::chrono::steady_clock::now() < deadline; };

    auto url = widen(sentry_http_request_get_url(request));
    WinHttpUrlComponents parts;
    if (!url || !winhttp_crack_url(*url, parts) || parts.scheme != INTERNET_SCHEME_HTTPS) {
        return false;
    }
    Progress progress;
    // Closed last: closing the session waits for the request's last callback.
    Handle session{
        winhttp_open(L"VTC Diagnostics", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_FLAG_ASYNC)};
    const auto step = static_cast<int>(state.step_timeout.count());
    if (session.handle == nullptr ||
        !winhttp_set_timeouts(session.handle, step, step, step, step)) {
        return false;
    }
    if (state.routing != nullptr &&
        !winhttp_set_transport_overrides(session.handle, *state.routing)) {
        return false;
    }
    const std::wstring object = parts.url_path + parts.extra_info;

    if (!gate()) {
        return false;
    }
    Handle connection{winhttp_connect(session.handle, parts.host, parts.port)};
    if (connection.handle == nullptr || halted()) {
        return false;
    }
    Handle http{winhttp_open_request(connection.handle, L"POST", object, WINHTTP_FLAG_SECURE)};
    const std::uint32_t never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (http.handle == nullptr ||
        !winhttp_set_option(http.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
        !winhttp_set_status_callback(http.handle, on_status,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS)) {
        return false;
    }
    for (std::size_t i = 0, n = sentry_http_request_get_header_count(request); i < n; ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        if (sentry_http_request_get_header(request, i, &name, &value) == 0) {
            return false;
        }
        auto line = widen(std::string(name) + ": " + value);
        if (!line || !winhttp_add_request_headers(http.handle, *line, WINHTTP_ADDREQ_FLAG_ADD)) {
            return false;
        }
    }
    // Waits for the completion `wanted`; false on any other completion, at the deadline, or
    // once the transport stops.
    auto finished = [&](std::uint32_t wanted) {
        std::unique_lock lock(progress.mutex);
        while (progress.completed == 0) {
            if (halted() || std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            progress.changed.wait_until(
                lock, std::min(deadline, std::chrono::steady_clock::now() + kStopPoll));
        }
        const bool ok = progress.completed == wanted;
        progress.completed = 0;
        return ok;
    };
    const auto size = static_cast<std::uint32_t>(length);
    const auto context = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&progress));
    if (!gate() || !winhttp_send_request(http.handle, L"", body, size, size, context) ||
        !finished(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE)) {
        return false;
    }
    if (!gate() || !winhttp_receive_response(http.handle) ||
        !finished(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)) {
        return false;
    }
    std::uint32_t status = 0;
    if (!gate() || !winhttp_query_status_code(http.handle, status)) {
        return false;
    }
    sentry_http_response_set_status_code(response, static_cast<int>(status));
    for (const char* name : {"Retry-After", "X-Sentry-Rate-Limits"}) {
        std::wstring value;
        if (!winhttp_query_header(http.handle, widen(name).value_or(L""), value)) {
            continue;
        }
        if (auto zero = value.find(L'\0'); zero != std::wstring::npos) {
            value.resize(zero);
        }
        // A value that does not fit the buffer is not taken (rather than cut).
        if (value.size() > max_header_value) {
            continue;
        }
        std::string ascii;
        bool plain = true;
        for (wchar_t c : value) {
            if (static_cast<std::uint32_t>(c) > 127) {
                plain = false;
                break;
            }
            ascii.push_back(static_cast<char>(c));
        }
        if (plain && !ascii.empty()) {
            sentry_http_response_set_header(response, name, ascii.c_str());
        }
    }
    return true;
}

} // namespace vtc
