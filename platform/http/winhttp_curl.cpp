/*
 * Turns a WinHTTP-style request into a libcurl easy transfer and reports libcurl's progress back
 * into the shared Request. start_transfer takes snapshots of the request headers and the session
 * overrides under their mutexes, builds the URL and options, and registers the callbacks with the
 * Request as their user data. As libcurl runs the transfer, the callbacks stamp last_activity, set
 * connected, sent and headers_done, fill pending_raw and data, and call advance(r).
 * winhttp_error_from_curl_code turns the final CURLcode into a WinHTTP error number and uses
 * is_secure_failure_curl_code for TLS codes.
 */
#include "platform/http/winhttp_curl.h"
#include "platform/http/winhttp_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace vtc::platform {

// Codes without an explicit case fall through to the TLS check, and anything neither list names
// becomes ERROR_WINHTTP_INTERNAL_ERROR. For example, CURLE_SSL_CIPHER reaches default,
// is_secure_failure_curl_code returns true, and the result is ERROR_WINHTTP_SECURE_FAILURE.
std::uint32_t winhttp_error_from_curl_code(int curl_code) noexcept {
    switch (curl_code) {
    case CURLE_OK:
        return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_WINHTTP_TIMEOUT;
    // Send and receive errors, an empty reply, a short body and HTTP/2 framing errors are all
    // reported as a broken connection.
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return ERROR_WINHTTP_CONNECTION_ERROR;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return ERROR_WINHTTP_INVALID_URL;
    default:
        break;
    }
    if (is_secure_failure_curl_code(curl_code)) {
        return ERROR_WINHTTP_SECURE_FAILURE;
    }
    return ERROR_WINHTTP_INTERNAL_ERROR;
}

bool is_secure_failure_curl_code(int curl_code) noexcept {
    switch (curl_code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

namespace winhttp_detail {
namespace {

// libcurl calls this once per header line of every response, including the status line and the
// blank line that ends the block. The n bytes are not null-terminated. header_bytes adds up across
// all responses, dropped 1xx blocks included. Returning 0 instead of n makes libcurl abort the
// transfer, and layer_error keeps the reason.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    const std::size_t n = size * count;
    r.last_activity = Clock::now();
    r.header_bytes += n;
    if (r.header_bytes > kWinHttpMaxResponseHeaderBytes) {
        r.layer_error = ERROR_WINHTTP_HEADER_SIZE_OVERFLOW;
        return 0;
    }
    const std::string_view line(data, n);
    // A status line also implies the request went out, so sent is set here as well.
    if (line.substr(0, 5) == "HTTP/") {
        // A new response begins (interim 1xx answers come first and are dropped).
        r.pending_raw.clear();
        r.pending_status = response_status_code(line);
        r.sent = true;
    }
    r.pending_raw.append(line);
    // For example, "HTTP/1.1 100 Continue\r\n" followed by "\r\n" has pending_status 100, so only
    // the buffer is cleared. A later "HTTP/1.1 200 OK" block that ends with "\r\n" sets
    // headers_done.
    if (line == "\r\n" || line == "\n") {
        if (r.pending_status >= 100 && r.pending_status < 200) {
            r.pending_raw.clear();
        } else {
            r.headers_done = true;
            advance(r);
        }
    }
    return n;
}

// When the buffer holds at least kPauseThreshold bytes and no read is waiting, the transfer is
// paused without appending anything. Appending before the pause would duplicate the bytes libcurl
// delivers again. Returning 0 rather than n makes libcurl fail the transfer with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    const std::size_t n = size * count;
    r.last_activity = Clock::now();
    if (r.buffered() >= kPauseThreshold && r.pending != Op::Read) {
        // libcurl hands the same bytes again after the transfer is resumed.
        r.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    try {
        r.data.append(data, n);
    } catch (const std::bad_alloc&) {
        r.layer_error = ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    advance(r);
    return n;
}

// Copies no more than libcurl's buffer holds or the body has left. For example, with a 10-byte
// body, body_offset 6 and a 16-byte buffer, n is 4 and body_offset becomes 10, so sent is set. A
// return of 0 tells libcurl the upload is finished.
std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    r.last_activity = Clock::now();
    const std::size_t n = std::min(size * count, r.body.size() - r.body_offset);
    std::memcpy(buffer, r.body.data() + r.body_offset, n);
    r.body_offset += n;
    if (r.body_offset == r.body.size()) {
        r.sent = true;
        advance(r);
    }
    return n;
}

// libcurl rewinds the body when it sends the request again on a fresh connection because the
// reused one had gone away; without this the retry fails.
int on_upload_seek(void* user, curl_off_t offset, int origin) {
    auto& r = *static_cast<Request*>(user);
    // Only absolute seeks inside [0, body.size()] are accepted; an offset equal to the size is
    // allowed and leaves nothing to send.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > r.body.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    r.body_offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// libcurl calls this once the connection is up and before the request goes out. A bodyless request
// never calls on_upload, so sent is marked here instead.
int on_connected(void* user, char*, char*, int, int) {
    auto& r = *static_cast<Request*>(user);
    r.connected = true;
    r.last_activity = Clock::now();
    if (r.body.empty()) {
        r.sent = true;
        advance(r);
    }
    return CURL_PREREQFUNC_OK;
}

// Header names match case-insensitively, so a caller's "accept" counts as "Accept".
bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return ascii_iequal(h.first, name); });
}

} // namespace

std::uint32_t start_transfer(Request& r) {
    std::vector<std::pair<std::string, std::string>> headers;
    {
        std::lock_guard lock(r.mutex);
        headers = r.headers;
    }
    // user_agent and access_type are read through this reference without the session lock; only
    // the overrides are copied under it.
    const Session& session = *r.connection->session;
    WinHttpTransportOverrides overrides;
    {
        std::lock_guard lock(r.connection->session->mutex);
        overrides = session.overrides;
    }
    r.easy = curl().curl_easy_init();
    if (r.easy == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    CURL* e = r.easy;
    std::uint16_t port = r.connection->port;
    if (port == 0) {
        port = r.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    }
    const std::string url = std::string(r.secure ? "https://" : "http://") + r.connection->host +
                            ":" + std::to_string(port) + r.object_name;
    // The allowed protocols and the redirect protocols are both limited to the one scheme the
    // request asked for.
    const char* protocols = r.secure ? "https" : "http";
    bool ok = curl().curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Redirects are not followed, so a 3xx response reaches the caller as it is.
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok &&
         curl().curl_easy_setopt(e, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}) == CURLE_OK;
    ok = ok &&
         curl().curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    // Code that holds only the easy handle can get the Request back through CURLINFO_PRIVATE.
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_PRIVATE, &r) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_HEADERDATA, &r) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_WRITEDATA, &r) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected) == CURLE_OK;
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_PREREQDATA, &r) == CURLE_OK;
    if (!session.user_agent.empty()) {
        ok = ok &&
             curl().curl_easy_setopt(e, CURLOPT_USERAGENT, session.user_agent.c_str()) == CURLE_OK;
    }
    // libcurl's connect timeout also covers name resolution, so the two limits are added together.
    // For example, connect 5000 and resolve 2000 give 7000 ms. A connect_ms of 0 leaves libcurl's
    // built-in limit in place and ignores resolve_ms.
    const Timeouts& t = r.active_timeouts;
    long connect_ms = 0;
    if (t.connect_ms > 0) {
        connect_ms = static_cast<long>(t.connect_ms) + (t.resolve_ms > 0 ? t.resolve_ms : 0);
    }
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK;
    // An empty proxy string turns off proxy use, including proxies taken from environment
    // variables.
    if (session.access_type == WINHTTP_ACCESS_TYPE_NO_PROXY) {
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
    }
    // "*" makes every host bypass any proxy.
    if (overrides.no_proxy) {
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK;
    }
    if (!overrides.ca_pem.empty()) {
        // CURL_BLOB_COPY has libcurl copy the PEM, so this local blob can go out of scope right
        // after the call.
        curl_blob blob{overrides.ca_pem.data(), overrides.ca_pem.size(), CURL_BLOB_COPY};
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    // libcurl keeps the slist pointer instead of copying the list, so the list is kept in r for
    // the life of the transfer.
    for (const auto& entry : overrides.connect_to) {
        curl_slist* next = curl().curl_slist_append(r.connect_to_list, entry.c_str());
        if (next == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        r.connect_to_list = next;
    }
    if (r.connect_to_list != nullptr) {
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_CONNECT_TO, r.connect_to_list) == CURLE_OK;
    }

    // For example, "PUT" with a body takes the POST path with CUSTOMREQUEST "PUT" and streams the
    // body through on_upload. "GET" with a body does the same. "DELETE" without a body only sets
    // the custom method.
    const bool has_body = !r.body.empty();
    if (r.verb == "GET" && !has_body) {
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (r.verb == "HEAD" && !has_body) {
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (r.verb == "POST" || has_body) {
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
        // Giving the exact size lets libcurl send a Content-Length instead of a chunked body.
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                           static_cast<curl_off_t>(r.body.size())) == CURLE_OK;
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_upload) == CURLE_OK;
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_READDATA, &r) == CURLE_OK;
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &on_upload_seek) == CURLE_OK;
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_SEEKDATA, &r) == CURLE_OK;
        if (r.verb != "POST") {
            ok =
                ok && curl().curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str()) == CURLE_OK;
        }
    } else {
        ok = ok && curl().curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str()) == CURLE_OK;
    }

    // libcurl's own defaults are dropped unless the caller asked for them; "Name;" is libcurl's
    // form for a header with an empty value.
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) {
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    // For example, when the caller sends no Expect header, "Expect:" is appended so a POST body is
    // not held back waiting for a 100 Continue.
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
        if (!has_header(headers, name)) {
            lines.push_back(std::string(name) + ":");
        }
    }
    // Like connect_to_list, the header list is kept in r because libcurl reads the slist during
    // the transfer rather than copying it.
    for (const auto& line : lines) {
        curl_slist* next = curl().curl_slist_append(r.header_list, line.c_str());
        if (next == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        r.header_list = next;
    }
    ok = ok && curl().curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.header_list) == CURLE_OK;
    // A failed setopt is only reported here, after the lists are built, and every such failure
    // gives the same error whichever option it was.
    if (!ok) {
        return ERROR_WINHTTP_INTERNAL_ERROR;
    }
    return 0;
}

} // namespace winhttp_detail
} // namespace vtc::platform
