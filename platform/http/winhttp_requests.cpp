/*
 * Implements request-side calls in the WinHTTP style on a Request shared with a pump thread.
 * Callers add headers, then send, receive the response and read body data. Send, receive and read
 * each claim the request's single operation slot under its mutex, fill the fields the pump needs,
 * post a Command, and then either return at once (async) or block until op_done is set. Header
 * queries read the stored status code and raw response headers under the same mutex, once
 * headers_available is true. Errors go out through fail and successes through succeed.
 */
#include "platform/http/winhttp_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vtc::platform {

using namespace winhttp_detail;

namespace {

// Claims the request's single operation slot.
bool begin_op(Request& r, bool need_send, bool need_headers) {
    std::lock_guard lock(r.mutex);
    // Rejects an overlapping operation in every case. need_send also rejects a call made before
    // any send, and need_headers rejects one made before response headers exist.
    if (r.op_outstanding || (need_send && !r.send_issued) ||
        (need_headers && !r.headers_available)) {
        return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    }
    // Clears the result fields so that wait_op cannot see the outcome of the previous operation.
    r.op_outstanding = true;
    r.op_done = false;
    r.op_error = 0;
    r.op_bytes = 0;
    return true;
}

// Frees the slot when the command never reached the pump, so that the next call can claim it.
void abandon_op(Request& r) {
    std::lock_guard lock(r.mutex);
    r.op_outstanding = false;
}

bool wait_op(Request& r, std::uint32_t* bytes) {
    std::unique_lock lock(r.mutex);
    // Blocks until op_done is set for the operation claimed earlier; the predicate form also copes
    // with spurious wakeups. When bytes is given, it receives op_bytes even if the operation
    // failed.
    r.cv.wait(lock, [&] { return r.op_done; });
    if (bytes != nullptr) {
        *bytes = r.op_bytes;
    }
    // A nonzero op_error becomes this call's error.
    if (r.op_error != 0) {
        return fail(r.op_error);
    }
    return succeed();
}

bool issue(const std::shared_ptr<Request>& r, Command::Type type, std::uint32_t* bytes) {
    // If the command cannot be posted, the slot is freed and the call fails as cancelled. Async
    // requests succeed right after posting, and synchronous ones wait for the outcome.
    if (!r->pump->post(Command{type, r})) {
        abandon_op(*r);
        return fail(ERROR_WINHTTP_OPERATION_CANCELLED);
    }
    if (r->async) {
        return succeed();
    }
    return wait_op(*r, bytes);
}

// Splits a header block into (name, value) pairs; false on a malformed line.
bool parse_header_block(std::string_view block,
                        std::vector<std::pair<std::string, std::string>>& out) {
    while (!block.empty()) {
        // Lines end at CRLF, and a last line without one is taken whole. Example: "A: b\r\n\r\nC:
        // d" yields (A, b) and (C, d), and the blank line is skipped.
        std::size_t end = block.find("\r\n");
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        if (line.empty()) {
            continue;
        }
        const std::size_t colon = line.find(':');
        // A line with no colon or with an empty name is malformed. The name must consist only of
        // token characters, so a space before the colon also fails.
        if (colon == 0 || colon == std::string_view::npos) {
            return false;
        }
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), is_token_char)) {
            return false;
        }
        std::string_view value = line.substr(colon + 1);
        // Only leading spaces and tabs are stripped; trailing blanks stay in the value.
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        for (const char c : value) {
            const auto u = static_cast<unsigned char>(c);
            // Control characters other than tab, and DEL, reject the whole block. merge_headers
            // then applies nothing from it, because it acts only after the whole block has parsed.
            if ((u < 0x20 && c != '\t') || u == 0x7F) {
                return false;
            }
        }
        out.emplace_back(std::string(name), std::string(value));
    }
    return true;
}

bool merge_headers(Request& r, std::string_view block, std::uint32_t modifiers) {
    std::vector<std::pair<std::string, std::string>> parsed;
    if (!parse_header_block(block, parsed)) {
        return fail(ERROR_WINHTTP_INVALID_HEADER);
    }
    // With REPLACE, an existing header (names compared case-insensitively) takes the new value, or
    // is removed when the value is empty and ADD is unset. A missing header is appended with ADD
    // and fails as not found without it. Without REPLACE, ADD_IF_NEW fails on an existing name,
    // and every other case appends, so duplicate names are kept.
    const bool add = (modifiers & WINHTTP_ADDREQ_FLAG_ADD) != 0;
    const bool replace = (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) != 0;
    const bool add_if_new = (modifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) != 0;
    std::lock_guard lock(r.mutex);
    // Request headers cannot change once a send has been issued.
    if (r.send_issued) {
        return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    }
    // A failure partway through leaves the earlier headers of the block already applied.
    for (auto& header : parsed) {
        std::string& name = header.first;
        std::string& value = header.second;
        const auto it = std::find_if(r.headers.begin(), r.headers.end(),
                                     [&](const auto& h) { return ascii_iequal(h.first, name); });
        const bool exists = it != r.headers.end();
        if (replace) {
            if (exists) {
                if (value.empty() && !add) {
                    r.headers.erase(it);
                } else {
                    it->second = std::move(value);
                }
            } else if (add) {
                r.headers.emplace_back(std::move(name), std::move(value));
            } else {
                return fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
            }
        } else if (add_if_new && exists) {
            return fail(ERROR_INVALID_PARAMETER);
        } else {
            r.headers.emplace_back(std::move(name), std::move(value));
        }
    }
    return succeed();
}

} // namespace

namespace winhttp_detail {

// Reads at most three digits after the first space, and gives 0 when there is no space or no
// digit. Example: "HTTP/1.1 404 Not Found" gives 404, and "HTTP/1.1 2000" gives 200.
std::uint32_t response_status_code(std::string_view status_line) {
    const std::size_t space = status_line.find(' ');
    std::uint32_t status = 0;
    if (space == std::string_view::npos) {
        return status;
    }
    std::size_t i = space + 1;
    for (int digits = 0;
         i < status_line.size() && digits < 3 && status_line[i] >= '0' && status_line[i] <= '9';
         ++i, ++digits) {
        status = status * 10 + static_cast<std::uint32_t>(status_line[i] - '0');
    }
    return status;
}

// Lines are split on LF with a trailing CR dropped, and the first line is skipped as the status
// line. Lines without a colon are ignored. The first name that matches case-insensitively wins,
// and its value is passed through trim_blanks.
std::optional<std::string_view> find_response_header(std::string_view raw, std::string_view name) {
    bool first = true;
    while (!raw.empty()) {
        const std::size_t end = raw.find('\n');
        std::string_view line = raw.substr(0, end);
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (first) {
            first = false; // the status line
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && ascii_iequal(line.substr(0, colon), name)) {
            return trim_blanks(line.substr(colon + 1));
        }
    }
    return std::nullopt;
}

} // namespace winhttp_detail

bool winhttp_add_request_headers(WinHttpHandle handle, std::wstring_view headers,
                                 std::uint32_t modifiers) noexcept {
    // Any exception, from the handle lookup or from conversion, is reported as out of memory.
    try {
        auto request = find_handle<Request>(handle, HandleKind::Request);
        if (!request) {
            return false;
        }
        std::string block;
        if (!to_utf8(headers, block)) {
            return fail(ERROR_WINHTTP_INVALID_HEADER);
        }
        return merge_headers(*request, block, modifiers);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool winhttp_send_request(WinHttpHandle handle, std::wstring_view headers, const void* optional,
                          std::uint32_t optional_length, std::uint32_t total_length,
                          std::uint64_t context) noexcept {
    try {
        auto request = find_handle<Request>(handle, HandleKind::Request);
        if (!request) {
            return false;
        }
        // The whole body must come with this call: total_length has to equal optional_length, and
        // a null body is allowed only with length 0.
        if (total_length != optional_length || (optional == nullptr && optional_length != 0)) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // A synchronous send on the pump thread would block in wait_op on that same thread, so it
        // is refused there.
        if (!request->async && on_pump_thread(*request)) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        // Extra headers are merged with ADD before send_issued is set, because merge_headers
        // refuses once it is true.
        if (!headers.empty()) {
            std::string block;
            if (!to_utf8(headers, block)) {
                return fail(ERROR_WINHTTP_INVALID_HEADER);
            }
            if (!merge_headers(*request, block, WINHTTP_ADDREQ_FLAG_ADD)) {
                return false;
            }
        }
        {
            std::lock_guard lock(request->mutex);
            // Checked again under the lock, since another call may have sent or started an
            // operation after merge_headers released the mutex.
            if (request->send_issued || request->op_outstanding) {
                return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
            }
            request->send_issued = true;
            // Marks the send as issued and the slot as taken in one locked step, so a concurrent
            // second send fails the check above.
            request->op_outstanding = true;
            request->op_done = false;
            // A context of 0 keeps the context already stored.
            if (context != 0) {
                request->context = context;
            }
            // Without per-request timeouts, the session's are copied. The session mutex is taken
            // while the request mutex is held, so the two nest request first, then session.
            if (!request->timeouts_set) {
                std::lock_guard session_lock(request->connection->session->mutex);
                request->timeouts = request->connection->session->timeouts;
            }
            // Read by the pump only after the command below reaches it.
            request->active_timeouts = request->timeouts;
            if (optional_length != 0) {
                request->body.assign(static_cast<const char*>(optional), optional_length);
            }
        }
        return issue(request, Command::Type::Send, nullptr);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool winhttp_receive_response(WinHttpHandle handle) noexcept {
    try {
        auto request = find_handle<Request>(handle, HandleKind::Request);
        if (!request) {
            return false;
        }
        if (!request->async && on_pump_thread(*request)) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        // A receive needs an issued send and no outstanding operation.
        if (!begin_op(*request, true, false)) {
            return false;
        }
        return issue(request, Command::Type::Receive, nullptr);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool winhttp_query_status_code(WinHttpHandle handle, std::uint32_t& status) noexcept {
    auto request = find_handle<Request>(handle, HandleKind::Request);
    if (!request) {
        return false;
    }
    std::lock_guard lock(request->mutex);
    // The status code is readable only once response headers are available.
    if (!request->headers_available) {
        return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    }
    status = request->status_code;
    return succeed();
}

bool winhttp_query_raw_headers(WinHttpHandle handle, std::wstring& headers) noexcept {
    try {
        auto request = find_handle<Request>(handle, HandleKind::Request);
        if (!request) {
            return false;
        }
        std::lock_guard lock(request->mutex);
        if (!request->headers_available) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        headers = widen_bytes(request->raw_headers);
        return succeed();
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool winhttp_query_header(WinHttpHandle handle, std::wstring_view name,
                          std::wstring& value) noexcept {
    try {
        auto request = find_handle<Request>(handle, HandleKind::Request);
        if (!request) {
            return false;
        }
        std::string wanted;
        // A name that is empty or cannot be converted is invalid.
        if (!to_utf8(name, wanted) || wanted.empty()) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        std::lock_guard lock(request->mutex);
        if (!request->headers_available) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        // Matching and widening both happen while the lock still guards raw_headers.
        const auto found = find_response_header(request->raw_headers, wanted);
        if (!found) {
            return fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
        }
        value = widen_bytes(*found);
        return succeed();
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool winhttp_read_data(WinHttpHandle handle, void* buffer, std::uint32_t to_read,
                       std::uint32_t* read) noexcept {
    try {
        auto request = find_handle<Request>(handle, HandleKind::Request);
        if (!request) {
            return false;
        }
        // A null buffer or zero size is rejected first; *read is cleared next, so every later
        // failure leaves 0 there.
        if (buffer == nullptr || to_read == 0) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (read != nullptr) {
            *read = 0;
        }
        if (!request->async && on_pump_thread(*request)) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        // A read needs both a sent request and available response headers.
        if (!begin_op(*request, true, true)) {
            return false;
        }
        {
            std::lock_guard lock(request->mutex);
            // Read by the pump only after the command below reaches it.
            request->read_buffer = static_cast<unsigned char*>(buffer);
            request->read_size = to_read;
        }
        // Only synchronous reads report the byte count through read; async callers keep the 0
        // stored above.
        return issue(request, Command::Type::Read, request->async ? nullptr : read);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // namespace vtc::platform
