/*
 * Implements a WinHTTP-style handle API on libcurl. Handles are raw pointers into a global table
 * that owns session, connection and request objects. Each session starts one Pump on its first
 * request, and that thread drives a CURLM and does all transfer work. Public calls check their
 * input and set request state under the request mutex, then post Send, Receive, Read or Close
 * commands. On the pump thread, libcurl callbacks advance the pending operation. Each completion
 * wakes a blocked synchronous caller through the condition variable and queues a Note, which is
 * delivered to the status callback after that pass's work.
 */
#include "platform/winhttp_curl.h"
#include "platform/utf8.h"
#include "platform/winhttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

namespace vtc::platform {

// Stored in every object so find_handle can check the kind before its unchecked
// static_pointer_cast.
enum class HandleKind : std::uint8_t { Session, Connection, Request };

// Copying is deleted because the object's address is the handle value that callers hold.
struct WinHttpObject {
    explicit WinHttpObject(HandleKind k) : kind(k) {}
    virtual ~WinHttpObject() = default;
    WinHttpObject(const WinHttpObject&) = delete;
    WinHttpObject& operator=(const WinHttpObject&) = delete;
    const HandleKind kind;
};

// Codes not listed here go to is_secure_failure_curl_code and end as SECURE_FAILURE or
// INTERNAL_ERROR. For example, CURLE_PEER_FAILED_VERIFICATION reaches the default case and becomes
// ERROR_WINHTTP_SECURE_FAILURE.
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

namespace {

using Clock = std::chrono::steady_clock;

// Transfers pause once this much body is buffered and no read takes it.
constexpr std::size_t kPauseThreshold = 128 * 1024;

// Per thread, so concurrent calls on different threads keep separate results; fail and succeed set
// it, and winhttp_last_error reads it.
thread_local std::uint32_t t_last_error = 0;

// Returns false so a caller can record the error and return in one statement.
bool fail(std::uint32_t error) noexcept {
    t_last_error = error;
    return false;
}

bool succeed() noexcept {
    t_last_error = 0;
    return true;
}

// Called by winhttp_open and winhttp_crack_url, the two entry points that touch libcurl first.
void global_init() {
    static std::once_flag once;
    // Never cleaned up: pump threads may run until the process ends.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each wchar_t is converted as one code point. A unit in U+D800..U+DFFF, or above U+10FFFF, makes
// the call return false with out holding the bytes converted so far.
bool to_utf8(std::wstring_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (const wchar_t c : in) {
        if (!append_utf8(out, static_cast<char32_t>(c))) {
            return false;
        }
    }
    return true;
}

// Maps each byte to the wchar_t of the same value without decoding UTF-8, so the two bytes C3 A9
// become two characters.
std::wstring widen_bytes(std::string_view in) {
    std::wstring out;
    out.reserve(in.size());
    for (const char c : in) {
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

// Only ASCII A-Z are folded, so this matches header names and verbs but not other letters.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Accepts the HTTP token character set; header names and request verbs are checked with it.
bool is_token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Strips only spaces and tabs, the blanks allowed around a header value.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// All values are milliseconds. A send_ms or receive_ms of 0 turns off the idle check, and
// resolve_ms is only ever added to connect_ms.
struct Timeouts {
    int resolve_ms = 0;
    int connect_ms = 60000;
    int send_ms = 30000;
    int receive_ms = 30000;
};

struct Request;

// Holds a shared_ptr so the request stays alive until the pump handles the command, even when its
// handle was closed meanwhile.
struct Command {
    enum class Type : std::uint8_t { Send, Receive, Read, Close };
    Type type;
    std::shared_ptr<Request> request;
};

// Owns one CURLM and the thread that drives it. The thread runs until the session was closed and
// every request of the session was closed.
struct Pump {
    std::mutex mutex;
    // Filled by post and emptied when run swaps it into its local batch.
    std::deque<Command> commands;
    bool stopping = false;
    // Set by run under mutex, so post and wake_locked stop using the thread once it has left its
    // loop.
    bool exited = false;
    std::size_t live_requests = 0; // requests the thread has not closed yet
    std::size_t open_handles = 0;  // requests whose handles the caller has not closed yet
    CURLM* multi = nullptr;
    std::thread thread;
    // Kept so on_pump_thread can compare without touching the std::thread object.
    std::thread::id thread_id;

    // The session, each request and the thread's lambda share the Pump, so the multi handle is
    // released only after the last of them lets go.
    ~Pump() {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
    }

    // Wakes the thread; callers hold `mutex`, and the thread marks `exited` under it before it
    // lets go of the multi handle.
    void wake_locked() {
        if (!exited && multi != nullptr) {
            curl_multi_wakeup(multi);
        }
    }

    // False once the thread has exited; issue reports that as OPERATION_CANCELLED.
    bool post(Command command) {
        std::lock_guard lock(mutex);
        if (exited) {
            return false;
        }
        commands.push_back(std::move(command));
        wake_locked();
        return true;
    }

    void run();
};

struct Session final : WinHttpObject {
    Session() : WinHttpObject(HandleKind::Session) {}
    // user_agent, access_type and async are set once in winhttp_open and read later without the
    // lock.
    std::string user_agent;
    std::uint32_t access_type = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    bool async = false;
    std::mutex mutex; // guards the members below
    Timeouts timeouts;
    WinHttpTransportOverrides overrides;
    std::shared_ptr<Pump> pump;
    bool closed = false;
};

struct Connection final : WinHttpObject {
    Connection() : WinHttpObject(HandleKind::Connection) {}
    // Keeps the session object alive while connections or their requests exist, even after the
    // session handle is closed.
    std::shared_ptr<Session> session;
    std::string host;
    std::uint16_t port = 0;
};

// The one operation the pump is trying to finish for a request.
enum class Op : std::uint8_t { None, Send, Receive, Read };

// A callback raised during a pump pass and delivered by deliver later. information and length are
// filled only for READ_COMPLETE; deliver substitutes its own data for the other statuses it
// handles.
struct Note {
    std::shared_ptr<Request> request;
    std::uint32_t status = 0;
    void* information = nullptr;
    std::uint32_t length = 0;
    WinHttpAsyncResult async_result{};
    std::uint32_t flags = 0;
};

// enable_shared_from_this lets complete_op and fail_op put an owning pointer into each Note from
// inside libcurl callbacks that only have a raw pointer.
struct Request final : WinHttpObject, std::enable_shared_from_this<Request> {
    Request() : WinHttpObject(HandleKind::Request) {}
    // Frees the libcurl resources when no Close command ran before the last reference went away.
    ~Request() override { release_transfer(); }

    std::shared_ptr<Connection> connection;
    std::shared_ptr<Pump> pump;
    bool async = false;
    bool secure = false;
    std::string verb;
    std::string object_name;

    // Shared with caller threads; guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable cv;
    WinHttpStatusCallback callback = nullptr;
    std::uint32_t notification_mask = 0;
    std::uint64_t context = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    Timeouts timeouts;
    bool timeouts_set = false;
    // Once set, headers and timeouts can no longer change, and Receive and Read become allowed.
    bool send_issued = false;
    // The single operation slot: set by begin_op or send, cleared by finish_op_locked or
    // abandon_op; op_done, op_error and op_bytes are the result wait_op returns.
    bool op_outstanding = false;
    bool op_done = false;
    std::uint32_t op_error = 0;
    std::uint32_t op_bytes = 0;
    // Published from pending_status and pending_raw by complete_op at HEADERS_AVAILABLE, under the
    // mutex, so query calls never see a partial response.
    bool headers_available = false;
    std::uint32_t status_code = 0;
    std::string raw_headers;

    // Owned by the pump thread.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_slist* connect_to_list = nullptr;
    // Copy of the send body taken at send time; on_upload hands it out from body_offset.
    std::string body;
    std::size_t body_offset = 0;
    Op pending = Op::None;
    // Caller memory that advance fills for a Read; it must stay valid until the Read completes.
    unsigned char* read_buffer = nullptr;
    std::uint32_t read_size = 0;
    // op_started and last_activity drive check_idle; the later of the two is where idle time
    // counts from.
    Clock::time_point op_started;
    Clock::time_point last_activity;
    // Snapshot taken at send, so later timeout changes do not reach a running transfer.
    Timeouts active_timeouts;
    bool in_multi = false;
    bool connected = false;
    bool sent = false;
    bool headers_done = false;
    bool transfer_done = false;
    bool paused = false;
    bool closed_by_pump = false;
    bool secure_failure = false;
    bool secure_reported = false;
    std::uint32_t error = 0;
    // Set by a callback that aborts by returning 0; run prefers it over the error derived from the
    // curl code.
    std::uint32_t layer_error = 0;
    // Counts every header line, interim responses included, against
    // kWinHttpMaxResponseHeaderBytes.
    std::size_t header_bytes = 0;
    std::uint32_t pending_status = 0;
    std::string pending_raw;
    // Received body not yet read; bytes before data_offset are already consumed.
    std::string data;
    std::size_t data_offset = 0;

    void release_transfer() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (header_list != nullptr) {
            curl_slist_free_all(header_list);
            header_list = nullptr;
        }
        if (connect_to_list != nullptr) {
            curl_slist_free_all(connect_to_list);
            connect_to_list = nullptr;
        }
    }

    // Unread body bytes, the value the pause and resume thresholds compare against.
    std::size_t buffered() const { return data.size() - data_offset; }
};

// The handle table: a handle is valid while it is in here.
struct HandleTable {
    std::mutex mutex;
    // Maps each handle value to the owning pointer; erasing the entry ends the handle's validity.
    std::unordered_map<WinHttpObject*, std::shared_ptr<WinHttpObject>> objects;
};

HandleTable& handle_table() {
    // Never destroyed: pump threads and late callers may outlive static destruction.
    static auto* table = new HandleTable;
    return *table;
}

// The raw pointer becomes the handle and the table keeps the shared_ptr that owns it.
WinHttpHandle register_handle(std::shared_ptr<WinHttpObject> object) {
    auto& table = handle_table();
    std::lock_guard lock(table.mutex);
    WinHttpObject* raw = object.get();
    table.objects.emplace(raw, std::move(object));
    return raw;
}

template <typename T>
std::shared_ptr<T> find_handle(WinHttpHandle handle, HandleKind kind) {
    // The shared_ptr is copied under the table lock, so the object stays alive after a concurrent
    // close removes the entry.
    std::shared_ptr<WinHttpObject> object;
    {
        auto& table = handle_table();
        std::lock_guard lock(table.mutex);
        const auto it = table.objects.find(handle);
        if (it != table.objects.end()) {
            object = it->second;
        }
    }
    if (!object) {
        fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (object->kind != kind) {
        fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

// ---- The pump thread --------------------------------------------------------------------------

thread_local std::vector<Note>* t_notes = nullptr;

void push_note(Note note) {
    // Notes are collected only while run has t_notes set; outside a pump pass they are dropped.
    if (t_notes != nullptr) {
        t_notes->push_back(std::move(note));
    }
}

// Callers hold r.mutex; notify_all wakes any wait_op blocked on op_done.
void finish_op_locked(Request& r, std::uint32_t error, std::uint32_t bytes) {
    r.op_outstanding = false;
    r.op_done = true;
    r.op_error = error;
    r.op_bytes = bytes;
    r.cv.notify_all();
}

// Pending is cleared first, so later callbacks in the same pass find no operation to finish.
void complete_op(Request& r, std::uint32_t status, std::uint32_t bytes) {
    r.pending = Op::None;
    Note note;
    note.request = r.shared_from_this();
    note.status = status;
    if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
        note.information = r.read_buffer;
        note.length = bytes;
    }
    {
        // The headers are published under the same lock as the operation result, so a synchronous
        // caller woken by wait_op already sees them.
        std::lock_guard lock(r.mutex);
        if (status == WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE) {
            r.headers_available = true;
            r.status_code = r.pending_status;
            r.raw_headers = r.pending_raw;
        }
        finish_op_locked(r, 0, bytes);
    }
    push_note(std::move(note));
}

void fail_op(Request& r, std::uint32_t error) {
    // The API id names the operation that failed: Receive and Read map to their own ids, anything
    // else counts as send.
    std::uint64_t api = API_SEND_REQUEST;
    if (r.pending == Op::Receive) {
        api = API_RECEIVE_RESPONSE;
    } else if (r.pending == Op::Read) {
        api = API_READ_DATA;
    }
    r.pending = Op::None;
    // At most one SECURE_FAILURE note per request, queued just before its REQUEST_ERROR. It
    // carries INVALID_CA when the stored error is SECURE_FAILURE and SECURITY_CHANNEL_ERROR
    // otherwise.
    if (r.secure_failure && !r.secure_reported) {
        r.secure_reported = true;
        Note secure;
        secure.request = r.shared_from_this();
        secure.status = WINHTTP_CALLBACK_STATUS_SECURE_FAILURE;
        secure.flags = r.error == ERROR_WINHTTP_SECURE_FAILURE
                           ? WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA
                           : WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
        push_note(std::move(secure));
    }
    Note note;
    note.request = r.shared_from_this();
    note.status = WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
    note.async_result.result = api;
    note.async_result.error = error;
    {
        std::lock_guard lock(r.mutex);
        finish_op_locked(r, error, 0);
    }
    push_note(std::move(note));
}

void resume_if_drained(Request& r) {
    // Gives the pause a gap. on_body pauses at 128 KiB buffered and the transfer resumes only once
    // reads bring it below 64 KiB, so the transfer does not stop and start on every small read.
    if (r.paused && r.easy != nullptr && r.buffered() < kPauseThreshold / 2) {
        r.paused = false;
        curl_easy_pause(r.easy, CURLPAUSE_CONT);
    }
}

// Finishes the pending operation when the transfer's state allows it.
void advance(Request& r) {
    // Send completes once the body is fully handed over, a response starts, or the transfer ends
    // cleanly. Receive needs a finished header block. Read copies whatever is buffered. Otherwise
    // the operation waits for the next callback.
    switch (r.pending) {
    case Op::None:
        return;
    case Op::Send:
        // headers_done also counts because a server may answer before the upload finishes.
        if (r.sent || r.headers_done) {
            complete_op(r, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, 0);
        } else if (r.transfer_done) {
            if (r.error != 0) {
                fail_op(r, r.error);
            } else {
                complete_op(r, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, 0);
            }
        }
        return;
    case Op::Receive:
        if (r.headers_done) {
            complete_op(r, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, 0);
        } else if (r.transfer_done) {
            fail_op(r, r.error != 0 ? r.error : ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
        }
        return;
    case Op::Read:
        if (r.buffered() > 0) {
            // Example: with 200000 bytes buffered and read_size 65536, three reads move
            // data_offset to 65536, 131072 and 196608. Only the third passes kPauseThreshold, so
            // the consumed front is erased then.
            const std::size_t n = std::min<std::size_t>(r.buffered(), r.read_size);
            std::memcpy(r.read_buffer, r.data.data() + r.data_offset, n);
            r.data_offset += n;
            if (r.data_offset == r.data.size()) {
                r.data.clear();
                r.data_offset = 0;
            } else if (r.data_offset > kPauseThreshold) {
                r.data.erase(0, r.data_offset);
                r.data_offset = 0;
            }
            complete_op(r, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, static_cast<std::uint32_t>(n));
            resume_if_drained(r);
        } else if (r.transfer_done) {
            if (r.error != 0) {
                fail_op(r, r.error);
            } else {
                complete_op(r, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, 0);
            }
        }
        return;
    }
}

// libcurl calls this once per header line, CRLF included. Returning 0 aborts the transfer, and
// layer_error supplies the WinHTTP error.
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
    // The status is read from up to three digits after the first space, so "HTTP/1.1 204 No
    // Content" gives 204. A response line also means the request went out, hence sent.
    if (line.substr(0, 5) == "HTTP/") {
        // A new response begins (interim 1xx answers come first and are dropped).
        r.pending_raw.clear();
        r.pending_status = 0;
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            std::uint32_t status = 0;
            std::size_t i = space + 1;
            for (int digits = 0; i < line.size() && digits < 3 && line[i] >= '0' && line[i] <= '9';
                 ++i, ++digits) {
                status = status * 10 + static_cast<std::uint32_t>(line[i] - '0');
            }
            r.pending_status = status;
        }
        r.sent = true;
    }
    r.pending_raw.append(line);
    // A blank line ends a header block. Interim 1xx blocks are discarded and parsing goes on with
    // the next response; any other block finishes the headers, and advance may complete a pending
    // Send or Receive.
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

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    const std::size_t n = size * count;
    r.last_activity = Clock::now();
    // The pause happens only when no Read is waiting; with a Read pending the bytes are appended
    // and advance hands them out at once.
    if (r.buffered() >= kPauseThreshold && r.pending != Op::Read) {
        // libcurl hands the same bytes again after the transfer is resumed.
        r.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    try {
        // bad_alloc is caught here because an exception must not cross back into libcurl's C code;
        // returning 0 makes libcurl fail the transfer.
        r.data.append(data, n);
    } catch (const std::bad_alloc&) {
        r.layer_error = ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    advance(r);
    return n;
}

std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& r = *static_cast<Request*>(user);
    r.last_activity = Clock::now();
    // Copies the next slice of the body. Once every byte is handed over, a pending Send can finish
    // before the response arrives.
    const std::size_t n = std::min(size * count, r.body.size() - r.body_offset);
    std::memcpy(buffer, r.body.data() + r.body_offset, n);
    r.body_offset += n;
    if (r.body_offset == r.body.size()) {
        r.sent = true;
        advance(r);
    }
    return n;
}

// libcurl runs this after the connection is made and before the request goes out. From then on,
// check_idle applies the send timeout instead of leaving the phase to the connect timeout.
int on_connected(void* user, char*, char*, int, int) {
    auto& r = *static_cast<Request*>(user);
    r.connected = true;
    r.last_activity = Clock::now();
    // Without a body there is nothing to upload, so the send counts as done here.
    if (r.body.empty()) {
        r.sent = true;
        advance(r);
    }
    return CURL_PREREQFUNC_OK;
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return ascii_iequal(h.first, name); });
}

// Builds the easy handle from the request's settings; answers the WinHTTP error or 0.
std::uint32_t start_transfer(Request& r) {
    // Headers and overrides are copied under their own mutexes, and the rest of the setup works on
    // the copies with no lock held.
    std::vector<std::pair<std::string, std::string>> headers;
    {
        std::lock_guard lock(r.mutex);
        headers = r.headers;
    }
    // user_agent and access_type are read without the lock because they never change after
    // winhttp_open.
    const Session& session = *r.connection->session;
    WinHttpTransportOverrides overrides;
    {
        std::lock_guard lock(r.connection->session->mutex);
        overrides = session.overrides;
    }
    // Resources stored into r here are freed by release_transfer even when this returns an error
    // midway.
    r.easy = curl_easy_init();
    if (r.easy == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    CURL* e = r.easy;
    std::uint16_t port = r.connection->port;
    // Port 0 selects the scheme's default port.
    if (port == 0) {
        port = r.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    }
    const std::string url = std::string(r.secure ? "https://" : "http://") + r.connection->host +
                            ":" + std::to_string(port) + r.object_name;
    // Both the transfer and any redirect are limited to the request's own scheme.
    const char* protocols = r.secure ? "https" : "http";
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    // Lets run map a finished easy handle back to its Request.
    ok = ok && curl_easy_setopt(e, CURLOPT_PRIVATE, &r) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &r) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &r) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PREREQDATA, &r) == CURLE_OK;
    if (!session.user_agent.empty()) {
        ok = ok && curl_easy_setopt(e, CURLOPT_USERAGENT, session.user_agent.c_str()) == CURLE_OK;
    }
    const Timeouts& t = r.active_timeouts;
    long connect_ms = 0;
    if (t.connect_ms > 0) {
        // The resolve time is folded into the connect limit: resolve 5000 with connect 60000 gives
        // 65000. A connect_ms of 0 passes 0, which leaves libcurl's default, whatever resolve_ms
        // is.
        connect_ms = static_cast<long>(t.connect_ms) + (t.resolve_ms > 0 ? t.resolve_ms : 0);
    }
    ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK;
    if (session.access_type == WINHTTP_ACCESS_TYPE_NO_PROXY) {
        // An empty proxy string tells libcurl not to use any proxy, including one from the
        // environment.
        ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
    }
    if (overrides.no_proxy) {
        ok = ok && curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK;
    }
    if (!overrides.ca_pem.empty()) {
        // CURL_BLOB_COPY has libcurl keep its own copy, so the local overrides may be destroyed
        // after this call.
        curl_blob blob{overrides.ca_pem.data(), overrides.ca_pem.size(), CURL_BLOB_COPY};
        ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    for (const auto& entry : overrides.connect_to) {
        curl_slist* next = curl_slist_append(r.connect_to_list, entry.c_str());
        if (next == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        r.connect_to_list = next;
    }
    if (r.connect_to_list != nullptr) {
        ok = ok && curl_easy_setopt(e, CURLOPT_CONNECT_TO, r.connect_to_list) == CURLE_OK;
    }

    const bool has_body = !r.body.empty();
    // GET and HEAD without a body use libcurl's own modes. Any body switches to POST mode with
    // on_upload feeding it, and other verbs keep their name through CUSTOMREQUEST; for example,
    // PUT with a body is sent as PUT with that upload.
    if (r.verb == "GET" && !has_body) {
        ok = ok && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (r.verb == "HEAD" && !has_body) {
        ok = ok && curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (r.verb == "POST" || has_body) {
        ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                    static_cast<curl_off_t>(r.body.size())) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_READFUNCTION, &on_upload) == CURLE_OK;
        ok = ok && curl_easy_setopt(e, CURLOPT_READDATA, &r) == CURLE_OK;
        if (r.verb != "POST") {
            ok = ok && curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str()) == CURLE_OK;
        }
    } else {
        ok = ok && curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str()) == CURLE_OK;
    }

    // libcurl's own defaults are dropped unless the caller asked for them; "Name;" is libcurl's
    // form for a header with an empty value.
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) {
        // ("X-A", "1") becomes "X-A: 1" and ("X-B", "") becomes "X-B;".
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
        if (!has_header(headers, name)) {
            // A bare "Name:" line makes libcurl leave out the header it would add by itself.
            lines.push_back(std::string(name) + ":");
        }
    }
    for (const auto& line : lines) {
        curl_slist* next = curl_slist_append(r.header_list, line.c_str());
        if (next == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        r.header_list = next;
    }
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.header_list) == CURLE_OK;
    if (!ok) {
        return ERROR_WINHTTP_INTERNAL_ERROR;
    }
    return 0;
}

// The easy handle is only taken out of the multi here; it stays allocated until Close, and error 0
// means success.
void end_transfer(Pump& pump, Request& r, std::uint32_t error) {
    if (r.in_multi) {
        curl_multi_remove_handle(pump.multi, r.easy);
        r.in_multi = false;
    }
    r.transfer_done = true;
    r.error = error;
}

void handle_command(Pump& pump, const Command& command) {
    Request& r = *command.request;
    // A command queued behind Close is ignored, since its transfer is already freed.
    if (r.closed_by_pump) {
        return;
    }
    switch (command.type) {
    case Command::Type::Send: {
        r.pending = Op::Send;
        r.op_started = Clock::now();
        r.last_activity = r.op_started;
        const std::uint32_t error = start_transfer(r);
        // A setup failure is recorded as a finished transfer, so the advance below reports it
        // through fail_op like any transfer error.
        if (error != 0) {
            r.transfer_done = true;
            r.error = error;
        } else if (curl_multi_add_handle(pump.multi, r.easy) != CURLM_OK) {
            r.transfer_done = true;
            r.error = ERROR_WINHTTP_INTERNAL_ERROR;
        } else {
            r.in_multi = true;
        }
        advance(r);
        return;
    }
    case Command::Type::Receive:
    case Command::Type::Read:
        r.pending = command.type == Command::Type::Receive ? Op::Receive : Op::Read;
        r.op_started = Clock::now();
        advance(r);
        // If the Read is still waiting, a paused transfer is resumed so more body can arrive.
        if (r.pending == Op::Read) {
            resume_if_drained(r);
        }
        return;
    case Command::Type::Close:
        // Close frees the transfer, cancels an outstanding operation so a blocked synchronous
        // caller wakes with OPERATION_CANCELLED, and lowers live_requests so the thread may exit.
        // HANDLE_CLOSING is the last note queued for the request.
        if (r.in_multi) {
            curl_multi_remove_handle(pump.multi, r.easy);
            r.in_multi = false;
        }
        r.release_transfer();
        r.closed_by_pump = true;
        r.pending = Op::None;
        {
            std::lock_guard lock(r.mutex);
            if (r.op_outstanding) {
                finish_op_locked(r, ERROR_WINHTTP_OPERATION_CANCELLED, 0);
            }
        }
        {
            std::lock_guard lock(pump.mutex);
            --pump.live_requests;
        }
        Note note;
        note.request = command.request;
        note.status = WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING;
        push_note(std::move(note));
        return;
    }
}

// The idle rule of the send and receive timeouts; answers the time until the next check.
long check_idle(Pump& pump, Request& r, Clock::time_point now) {
    // Paused transfers are skipped because their silence is caused by the unread buffer.
    if (!r.in_multi || r.pending == Op::None || r.paused) {
        return -1;
    }
    int limit = 0;
    if (r.pending == Op::Send) {
        if (!r.connected) {
            return -1; // the connect timeout covers this phase
        }
        limit = r.active_timeouts.send_ms;
    } else {
        limit = r.active_timeouts.receive_ms;
    }
    if (limit <= 0) {
        return -1;
    }
    // Example: receive_ms 30000 and last activity 12000 ms ago returns 18000, the time until this
    // transfer must be checked again.
    const auto since = std::max(r.op_started, r.last_activity);
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    if (idle >= limit) {
        end_transfer(pump, r, ERROR_WINHTTP_TIMEOUT);
        advance(r);
        return -1;
    }
    return limit - static_cast<long>(idle);
}

void deliver(const Note& note) {
    Request& r = *note.request;
    WinHttpStatusCallback callback = nullptr;
    std::uint64_t context = 0;
    {
        // Callback, mask and context are read under the lock and the callback runs without it, so
        // the callback can call back into this API for the same request.
        std::lock_guard lock(r.mutex);
        if ((r.notification_mask & note.status) != 0) {
            callback = r.callback;
        }
        context = r.context;
    }
    if (callback == nullptr) {
        return;
    }
    void* information = note.information;
    std::uint32_t length = note.length;
    WinHttpAsyncResult async_result = note.async_result;
    std::uint32_t flags = note.flags;
    WinHttpHandle handle = &r;
    // For these statuses the information pointer refers to a local copy that lives only for the
    // duration of the call.
    if (note.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
        information = &async_result;
        length = sizeof(async_result);
    } else if (note.status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
        information = &flags;
        length = sizeof(flags);
    } else if (note.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        information = &handle;
        length = sizeof(handle);
    }
    callback(&r, context, note.status, information, length);
}

void Pump::run() {
    // Each pass takes the queued commands, runs them, lets libcurl work, ends finished transfers,
    // applies idle timeouts, delivers the collected notes and then polls.
    std::vector<Note> notes;
    std::vector<std::shared_ptr<Request>> active;
    std::deque<Command> batch;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            // The thread exits only when the session is closed, every request has been closed by
            // Close, and no command is left.
            if (stopping && live_requests == 0 && commands.empty()) {
                exited = true;
                break;
            }
            batch.swap(commands);
        }
        // Notes raised by commands and by libcurl callbacks during this pass are collected in
        // notes.
        t_notes = &notes;
        for (const Command& command : batch) {
            handle_command(*this, command);
            // Only transfers that made it into the multi are tracked for idle checks.
            if (command.type == Command::Type::Send && command.request->in_multi) {
                active.push_back(command.request);
            }
        }
        batch.clear();

        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Request* r = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &r);
            if (r == nullptr) {
                continue;
            }
            const int code = message->data.result;
            r->secure_failure = is_secure_failure_curl_code(code);
            // A callback that aborted with 0 makes libcurl report a generic failure, so the
            // callback's own reason takes precedence.
            std::uint32_t error = r->layer_error;
            if (error == 0) {
                error = winhttp_error_from_curl_code(code);
            }
            end_transfer(*this, *r, error);
            advance(*r);
        }

        const auto now = Clock::now();
        long wait_ms = 10000; // commands and sockets wake the thread earlier
        for (const auto& r : active) {
            const long next = check_idle(*this, *r, now);
            if (next >= 0) {
                // The wait is the shortest time until an idle check is due, at least 1 ms and at
                // most 10 s.
                wait_ms = std::min(wait_ms, std::max(next, 1L));
            }
        }
        std::erase_if(active, [](const auto& r) { return !r->in_multi; });
        t_notes = nullptr;

        // Delivery happens after all of this pass's work. A callback that calls into the API only
        // queues commands, which the next pass picks up.
        for (const Note& note : notes) {
            deliver(note);
        }
        notes.clear();

        {
            std::lock_guard lock(mutex);
            // Skips the poll when commands arrived during delivery or when the exit condition now
            // holds.
            if (!commands.empty() || (stopping && live_requests == 0)) {
                continue;
            }
        }
        // The poll returns early on socket activity or on curl_multi_wakeup from wake_locked.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
}

void start_pump_thread(const std::shared_ptr<Pump>& pump) {
    // The lambda holds its own shared_ptr, so the Pump outlives the session and its requests while
    // the thread runs.
    pump->thread = std::thread([pump] { pump->run(); });
    pump->thread_id = pump->thread.get_id();
}

// Stops the pump once its requests are closed. When every request handle is closed already,
// the thread only has their last notifications left to deliver and is joined.
void stop_pump(const std::shared_ptr<Pump>& pump) {
    bool join = false;
    {
        std::lock_guard lock(pump->mutex);
        pump->stopping = true;
        pump->wake_locked();
        join = pump->open_handles == 0;
    }
    if (!pump->thread.joinable()) {
        return;
    }
    // The thread is never joined from itself, as when a status callback closes the session; in
    // that case, or while request handles stay open, it is detached.
    if (join && std::this_thread::get_id() != pump->thread.get_id()) {
        pump->thread.join();
    } else {
        pump->thread.detach();
    }
}

bool on_pump_thread(const Request& r) {
    // A synchronous call made on the pump thread, such as from a status callback, would wait on
    // the thread that must finish it, so callers refuse it.
    return r.pump && std::this_thread::get_id() == r.pump->thread_id;
}

// Claims the request's single operation slot.
bool begin_op(Request& r, bool need_send, bool need_headers) {
    std::lock_guard lock(r.mutex);
    // Receive and Read need a send already issued, Read also needs headers, and a second operation
    // is refused while one is outstanding.
    if (r.op_outstanding || (need_send && !r.send_issued) ||
        (need_headers && !r.headers_available)) {
        return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    }
    r.op_outstanding = true;
    r.op_done = false;
    r.op_error = 0;
    r.op_bytes = 0;
    return true;
}

// Gives back the slot when the command could not be posted, so the request is not stuck as busy.
void abandon_op(Request& r) {
    std::lock_guard lock(r.mutex);
    r.op_outstanding = false;
}

bool wait_op(Request& r, std::uint32_t* bytes) {
    std::unique_lock lock(r.mutex);
    // Wakes only when finish_op_locked sets op_done. bytes is written even on failure, and failure
    // then holds 0.
    r.cv.wait(lock, [&] { return r.op_done; });
    if (bytes != nullptr) {
        *bytes = r.op_bytes;
    }
    if (r.op_error != 0) {
        return fail(r.op_error);
    }
    return succeed();
}

bool issue(const std::shared_ptr<Request>& r, Command::Type type, std::uint32_t* bytes) {
    if (!r->pump->post(Command{type, r})) {
        abandon_op(*r);
        return fail(ERROR_WINHTTP_OPERATION_CANCELLED);
    }
    // Async callers get success at once and learn the result from the status callback.
    if (r->async) {
        return succeed();
    }
    return wait_op(*r, bytes);
}

bool valid_host(std::string_view host) {
    // Only letters, digits, hyphens and dots up to 255 characters pass, so bracketed IPv6 literals
    // and underscores are refused.
    if (host.empty() || host.size() > 255) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '-' || c == '.';
    });
}

// Splits a header block into (name, value) pairs; false on a malformed line.
bool parse_header_block(std::string_view block,
                        std::vector<std::pair<std::string, std::string>>& out) {
    // Lines are split on CRLF, and a last line without CRLF still counts. Empty lines are skipped,
    // so "A: 1\r\n\r\nB:2" gives (A, "1") and (B, "2"). Only leading blanks are removed from
    // values.
    while (!block.empty()) {
        std::size_t end = block.find("\r\n");
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        if (line.empty()) {
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) {
            return false;
        }
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), is_token_char)) {
            return false;
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        for (const char c : value) {
            const auto u = static_cast<unsigned char>(c);
            // Control characters other than tab are refused, so a bare CR or LF left inside a line
            // cannot start another header.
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
    // The whole block is parsed before the request lock is taken.
    if (!parse_header_block(block, parsed)) {
        return fail(ERROR_WINHTTP_INVALID_HEADER);
    }
    const bool add = (modifiers & WINHTTP_ADDREQ_FLAG_ADD) != 0;
    const bool replace = (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) != 0;
    const bool add_if_new = (modifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) != 0;
    std::lock_guard lock(r.mutex);
    if (r.send_issued) {
        return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    }
    for (auto& header : parsed) {
        std::string& name = header.first;
        std::string& value = header.second;
        const auto it = std::find_if(r.headers.begin(), r.headers.end(),
                                     [&](const auto& h) { return ascii_iequal(h.first, name); });
        const bool exists = it != r.headers.end();
        // REPLACE on an existing name overwrites the first match, or removes it when the value is
        // empty and ADD is absent. REPLACE on a missing name appends with ADD and otherwise fails.
        // ADD_IF_NEW fails on an existing name, and every other case appends, duplicates included.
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

std::uint32_t winhttp_last_error() noexcept {
    // Reports the result of the last call made on the calling thread.
    return t_last_error;
}

WinHttpHandle winhttp_open(std::wstring_view user_agent, std::uint32_t access_type,
                           std::uint32_t flags) noexcept {
    try {
        // Any other access type is refused with INVALID_PARAMETER before libcurl is set up.
        if (access_type != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY &&
            access_type != WINHTTP_ACCESS_TYPE_NO_PROXY &&
            access_type != WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
            fail(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        global_init();
        auto session = std::make_shared<Session>();
        if (!to_utf8(user_agent, session->user_agent)) {
            fail(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        session->access_type = access_type;
        session->async = (flags & WINHTTP_FLAG_ASYNC) != 0;
        WinHttpHandle handle = register_handle(std::move(session));
        succeed();
        return handle;
    } catch (...) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

bool winhttp_set_timeouts(WinHttpHandle handle, int resolve_ms, int connect_ms, int send_ms,
                          int receive_ms) noexcept {
    // -1 is taken as 0, which turns a limit off, and other negative values are refused: (-1, 5000,
    // -1, -1) stores (0, 5000, 0, 0).
    for (int* value : {&resolve_ms, &connect_ms, &send_ms, &receive_ms}) {
        if (*value == -1) {
            *value = 0;
        } else if (*value < 0) {
            return fail(ERROR_INVALID_PARAMETER);
        }
    }
    const Timeouts timeouts{resolve_ms, connect_ms, send_ms, receive_ms};
    std::shared_ptr<WinHttpObject> object;
    {
        auto& table = handle_table();
        std::lock_guard lock(table.mutex);
        const auto it = table.objects.find(handle);
        if (it != table.objects.end()) {
            object = it->second;
        }
    }
    if (!object) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // Session timeouts are the defaults a request copies at open and again at send, unless the
    // request got its own.
    if (object->kind == HandleKind::Session) {
        auto& session = static_cast<Session&>(*object);
        std::lock_guard lock(session.mutex);
        session.timeouts = timeouts;
        return succeed();
    }
    if (object->kind == HandleKind::Request) {
        auto& request = static_cast<Request&>(*object);
        std::lock_guard lock(request.mutex);
        // Once the send is issued, the request's timeouts are fixed.
        if (request.send_issued) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        request.timeouts = timeouts;
        request.timeouts_set = true;
        return succeed();
    }
    return fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
}

WinHttpHandle winhttp_connect(WinHttpHandle session_handle, std::wstring_view server,
                              std::uint16_t port) noexcept {
    try {
        auto session = find_handle<Session>(session_handle, HandleKind::Session);
        if (!session) {
            return nullptr;
        }
        auto connection = std::make_shared<Connection>();
        // The host is checked after conversion; a bad host is reported as INVALID_URL.
        if (!to_utf8(server, connection->host) || !valid_host(connection->host)) {
            fail(ERROR_WINHTTP_INVALID_URL);
            return nullptr;
        }
        connection->session = std::move(session);
        connection->port = port;
        WinHttpHandle handle = register_handle(std::move(connection));
        succeed();
        return handle;
    } catch (...) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

WinHttpHandle winhttp_open_request(WinHttpHandle connection_handle, std::wstring_view verb,
                                   std::wstring_view object_name, std::uint32_t flags) noexcept {
    try {
        auto connection = find_handle<Connection>(connection_handle, HandleKind::Connection);
        if (!connection) {
            return nullptr;
        }
        auto request = std::make_shared<Request>();
        // An empty verb means GET and an empty object name means "/". A given name must start with
        // '/' and contain only printable ASCII without spaces.
        if (verb.empty()) {
            request->verb = "GET";
        } else if (!to_utf8(verb, request->verb) ||
                   !std::all_of(request->verb.begin(), request->verb.end(), is_token_char)) {
            fail(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (object_name.empty()) {
            request->object_name = "/";
        } else if (!to_utf8(object_name, request->object_name) ||
                   request->object_name.front() != '/' ||
                   !std::all_of(request->object_name.begin(), request->object_name.end(),
                                [](char c) { return c >= 0x21 && c <= 0x7E; })) {
            fail(ERROR_WINHTTP_INVALID_URL);
            return nullptr;
        }
        request->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
        Session& session = *connection->session;
        request->async = session.async;
        {
            std::lock_guard lock(session.mutex);
            // Checked under the same lock that creates the pump, so no pump is started for a
            // session already closed.
            if (session.closed) {
                fail(ERROR_WINHTTP_OPERATION_CANCELLED);
                return nullptr;
            }
            if (!session.pump) {
                auto pump = std::make_shared<Pump>();
                pump->multi = curl_multi_init();
                if (pump->multi == nullptr) {
                    fail(ERROR_NOT_ENOUGH_MEMORY);
                    return nullptr;
                }
                start_pump_thread(pump);
                session.pump = std::move(pump);
            }
            request->pump = session.pump;
            request->timeouts = session.timeouts;
        }
        {
            // live_requests keeps the thread running until this request's Close is processed;
            // open_handles decides whether stop_pump joins or detaches.
            std::lock_guard lock(request->pump->mutex);
            ++request->pump->live_requests;
            ++request->pump->open_handles;
        }
        request->connection = std::move(connection);
        WinHttpHandle handle = register_handle(request);
        succeed();
        return handle;
    } catch (...) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

bool winhttp_set_option(WinHttpHandle handle, std::uint32_t option, const void* buffer,
                        std::uint32_t length) noexcept {
    auto request = find_handle<Request>(handle, HandleKind::Request);
    if (!request) {
        return false;
    }
    if (buffer == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    switch (option) {
    case WINHTTP_OPTION_CONTEXT_VALUE: {
        // The context is exactly 8 bytes and is copied out of the caller's buffer.
        if (length != sizeof(std::uint64_t)) {
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::uint64_t value = 0;
        std::memcpy(&value, buffer, sizeof(value));
        std::lock_guard lock(request->mutex);
        request->context = value;
        return succeed();
    }
    case WINHTTP_OPTION_REDIRECT_POLICY:
    case WINHTTP_OPTION_DISABLE_FEATURE: {
        if (length != sizeof(std::uint32_t)) {
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::uint32_t value = 0;
        std::memcpy(&value, buffer, sizeof(value));
        // The redirect policy value is range-checked but has no effect.
        if (option == WINHTTP_OPTION_REDIRECT_POLICY &&
            value > WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // Redirects are never followed and cookies and authentication never handled, whatever
        // these options say.
        return succeed();
    }
    default:
        return fail(ERROR_WINHTTP_INVALID_OPTION);
    }
}

bool winhttp_set_status_callback(WinHttpHandle handle, WinHttpStatusCallback callback,
                                 std::uint32_t notification_flags) noexcept {
    auto request = find_handle<Request>(handle, HandleKind::Request);
    if (!request) {
        return false;
    }
    // Replaces any earlier callback and mask; notes delivered afterwards use the new pair.
    std::lock_guard lock(request->mutex);
    request->callback = callback;
    request->notification_mask = notification_flags;
    return succeed();
}

bool winhttp_add_request_headers(WinHttpHandle handle, std::wstring_view headers,
                                 std::uint32_t modifiers) noexcept {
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
        // The whole body must come with this call, so total_length has to equal optional_length.
        if (total_length != optional_length || (optional == nullptr && optional_length != 0)) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        if (!request->async && on_pump_thread(*request)) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        if (!headers.empty()) {
            std::string block;
            if (!to_utf8(headers, block)) {
                return fail(ERROR_WINHTTP_INVALID_HEADER);
            }
            // Extra headers are merged with ADD before send_issued is set, while changes are still
            // allowed.
            if (!merge_headers(*request, block, WINHTTP_ADDREQ_FLAG_ADD)) {
                return false;
            }
        }
        {
            std::lock_guard lock(request->mutex);
            if (request->send_issued || request->op_outstanding) {
                return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
            }
            request->send_issued = true;
            request->op_outstanding = true;
            request->op_done = false;
            // A context of 0 keeps the value set earlier through WINHTTP_OPTION_CONTEXT_VALUE.
            if (context != 0) {
                request->context = context;
            }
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
        // The command is posted after the lock is released; the pump then takes the body and
        // timeouts set above.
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
        // Requires a send issued and a free operation slot.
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
    // headers_available is set only when the pending Receive completes.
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
        // The text includes the status line and the closing blank line, each byte widened as it
        // is.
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
        if (!to_utf8(name, wanted) || wanted.empty()) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        std::lock_guard lock(request->mutex);
        if (!request->headers_available) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        // Scans the stored block, skips the status line and returns the first name matching
        // case-insensitively, with blanks trimmed from its value.
        std::string_view rest = request->raw_headers;
        bool first = true;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            if (first) {
                first = false; // the status line
                continue;
            }
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos && ascii_iequal(line.substr(0, colon), wanted)) {
                value = widen_bytes(trim_blanks(line.substr(colon + 1)));
                return succeed();
            }
        }
        return fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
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
        if (buffer == nullptr || to_read == 0) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        // *read is cleared before any later check can fail.
        if (read != nullptr) {
            *read = 0;
        }
        if (!request->async && on_pump_thread(*request)) {
            return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        }
        if (!begin_op(*request, true, true)) {
            return false;
        }
        {
            std::lock_guard lock(request->mutex);
            // Read by the pump only after the command below reaches it.
            request->read_buffer = static_cast<unsigned char*>(buffer);
            request->read_size = to_read;
        }
        // Async calls get their byte count from READ_COMPLETE instead, so no out-pointer is passed
        // on.
        return issue(request, Command::Type::Read, request->async ? nullptr : read);
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool winhttp_close_handle(WinHttpHandle handle) noexcept {
    try {
        std::shared_ptr<WinHttpObject> object;
        {
            auto& table = handle_table();
            std::lock_guard lock(table.mutex);
            const auto it = table.objects.find(handle);
            if (it == table.objects.end()) {
                return fail(ERROR_INVALID_HANDLE);
            }
            // Removing the entry first makes every later lookup of this handle fail.
            object = std::move(it->second);
            table.objects.erase(it);
        }
        if (object->kind == HandleKind::Request) {
            auto request = std::static_pointer_cast<Request>(object);
            {
                std::lock_guard lock(request->pump->mutex);
                // The count is lowered before Close is posted, so a later stop_pump sees this
                // handle as closed. If the thread has exited, the post fails and its result is
                // ignored.
                --request->pump->open_handles;
            }
            request->pump->post(Command{Command::Type::Close, request});
        } else if (object->kind == HandleKind::Session) {
            // Closing the session stops its pump once all requests are closed; a connection handle
            // is simply dropped and lives on through its requests.
            auto& session = static_cast<Session&>(*object);
            std::shared_ptr<Pump> pump;
            {
                std::lock_guard lock(session.mutex);
                session.closed = true;
                pump = session.pump;
            }
            if (pump) {
                stop_pump(pump);
            }
        }
        return succeed();
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool winhttp_crack_url(std::wstring_view url, WinHttpUrlComponents& components) noexcept {
    try {
        std::string text;
        if (!to_utf8(url, text)) {
            return fail(ERROR_WINHTTP_INVALID_URL);
        }
        global_init();
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
        if (!parsed) {
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so the check below can report
        // UNRECOGNIZED_SCHEME instead of INVALID_URL.
        if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                         CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
            return fail(ERROR_WINHTTP_INVALID_URL);
        }
        auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
            char* value = nullptr;
            out.clear();
            if (curl_url_get(parsed.get(), which, &value, flags) == CURLUE_OK && value != nullptr) {
                out = value;
                curl_free(value);
                return true;
            }
            return false;
        };
        std::string scheme, host, port, user, password, path, query, fragment;
        part(CURLUPART_SCHEME, 0, scheme);
        WinHttpUrlComponents result;
        if (scheme == "https") {
            result.scheme = INTERNET_SCHEME_HTTPS;
        } else if (scheme == "http") {
            result.scheme = INTERNET_SCHEME_HTTP;
        } else {
            return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        }
        part(CURLUPART_HOST, 0, host);
        part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port);
        part(CURLUPART_USER, 0, user);
        part(CURLUPART_PASSWORD, 0, password);
        part(CURLUPART_PATH, 0, path);
        const bool has_query = part(CURLUPART_QUERY, 0, query);
        const bool has_fragment = part(CURLUPART_FRAGMENT, 0, fragment);
        unsigned long port_number = 0;
        // Each character is taken as a digit, and a value above 65535 is refused as soon as it is
        // passed.
        for (const char c : port) {
            port_number = port_number * 10 + static_cast<unsigned long>(c - '0');
            if (port_number > 65535) {
                return fail(ERROR_WINHTTP_INVALID_URL);
            }
        }
        result.host = widen_bytes(host);
        result.port = static_cast<std::uint16_t>(port_number);
        result.user_name = widen_bytes(user);
        result.password = widen_bytes(password);
        result.url_path = widen_bytes(path);
        if (has_query) {
            result.extra_info = L"?" + widen_bytes(query);
        }
        if (has_fragment) {
            result.extra_info += L"#" + widen_bytes(fragment);
        }
        components = std::move(result);
        return succeed();
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

bool winhttp_set_transport_overrides(WinHttpHandle handle,
                                     const WinHttpTransportOverrides& overrides) noexcept {
    try {
        auto session = find_handle<Session>(handle, HandleKind::Session);
        if (!session) {
            return false;
        }
        // The copy is read at every later send, so changes reach only requests sent afterwards.
        std::lock_guard lock(session->mutex);
        session->overrides = overrides;
        return succeed();
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // namespace vtc::platform
