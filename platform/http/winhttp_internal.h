// Internals of the WinHTTP-shaped layer, shared by its own source files only:
// winhttp_handles.cpp   the handle table, sessions, connections and requests and their settings
// winhttp_requests.cpp  a request's operations as the caller issues them (send, receive, read,
//                       queries)
// winhttp_pump.cpp      the thread per session that drives its transfers and delivers
//                       notifications
// winhttp_curl.cpp      the libcurl transfer: easy-handle set-up, callbacks, error numbers
// winhttp_url.cpp       URL cracking
// libcurl itself is called through its table (curl_functions.h), opened on first use.
#pragma once

#include "platform/http/curl_functions.h"
#include "platform/http/winhttp.h"
#include "platform/system/secure_memory.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vtc::platform {

enum class HandleKind : std::uint8_t { Session, Connection, Request };

struct WinHttpObject {
    explicit WinHttpObject(HandleKind k) : kind(k) {}
    virtual ~WinHttpObject() = default;
    WinHttpObject(const WinHttpObject&) = delete;
    WinHttpObject& operator=(const WinHttpObject&) = delete;
    const HandleKind kind;
};

namespace winhttp_detail {

using Clock = std::chrono::steady_clock;

// Transfers pause once this much body is buffered and no read takes it.
inline constexpr std::size_t kPauseThreshold = 128 * 1024;

// Every call answers through these: false with the thread's last error set, or true with it
// cleared.
bool fail(std::uint32_t error) noexcept;
bool succeed() noexcept;

// libcurl, opened and set up on first use; false when it cannot be (every caller then fails
// with ERROR_WINHTTP_INTERNAL_ERROR).
bool curl_ready() noexcept;
// libcurl's functions; only once curl_ready() answered true (every session, and so every
// connection, request and pump, exists only after that).
inline const CurlFunctions& curl() noexcept {
    return *curl_functions();
}

// Text of the interface: wide strings in, UTF-8 out (false for a lone surrogate); bytes widened
// one to one.
bool to_utf8(std::wstring_view in, std::string& out);
std::wstring widen_bytes(std::string_view in);
bool ascii_iequal(std::string_view a, std::string_view b);
bool is_token_char(char c);
std::string_view trim_blanks(std::string_view text);

struct Timeouts {
    int resolve_ms = 0;
    int connect_ms = 60000;
    int send_ms = 30000;
    int receive_ms = 30000;
};

struct Request;

struct Command {
    enum class Type : std::uint8_t { Send, Receive, Read, Close };
    Type type;
    std::shared_ptr<Request> request;
};

// Owns one CURLM and the thread that drives it. The thread runs until the session was closed and
// every request of the session was closed, or until the process ends (shut_down_pumps).
struct Pump {
    std::mutex mutex;
    std::deque<Command> commands;
    bool stopping = false;
    // Set at exit: the thread abandons its transfers and delivers nothing more.
    std::atomic<bool> shutting_down{false};
    bool exited = false;             // the thread takes no more commands
    bool finished = false;           // the thread is done with libcurl and about to return
    bool delivering = false;         // the thread is handing notifications to status callbacks
    bool left_behind = false;        // the exit stopped waiting for it inside a status callback
    std::condition_variable changed; // `delivering` or `finished` changed
    std::size_t live_requests = 0;   // requests the thread has not closed yet
    std::size_t open_handles = 0;    // requests whose handles the caller has not closed yet
    CURLM* multi = nullptr;          // cleaned up by the thread itself before `finished`
    std::thread thread;              // joined by whoever takes the pump out of the registry
    std::thread::id thread_id;

    ~Pump() {
        if (multi != nullptr) {
            curl().curl_multi_cleanup(multi);
        }
    }

    // Wakes the thread; callers hold `mutex`, and the thread marks `exited` under it before it
    // lets go of the multi handle.
    void wake_locked() {
        if (!exited && multi != nullptr) {
            curl().curl_multi_wakeup(multi);
        }
    }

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
    // Around the status callbacks of one round: false when the exit has begun (nothing more is
    // delivered). A thread the exit left behind does not return from end_delivery.
    bool begin_delivery();
    void end_delivery();
};

struct Session final : WinHttpObject {
    Session() : WinHttpObject(HandleKind::Session) {}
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
    std::shared_ptr<Session> session;
    std::string host;
    std::uint16_t port = 0;
};

enum class Op : std::uint8_t { None, Send, Receive, Read };

struct Note {
    std::shared_ptr<Request> request;
    std::uint32_t status = 0;
    void* information = nullptr;
    std::uint32_t length = 0;
    WinHttpAsyncResult async_result{};
    std::uint32_t flags = 0;
};

struct Request final : WinHttpObject, std::enable_shared_from_this<Request> {
    Request() : WinHttpObject(HandleKind::Request) {}
    ~Request() override {
        release_transfer();
        for (auto& header : headers) {
            wipe(header.second);
        }
    }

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
    bool send_issued = false;
    bool op_outstanding = false;
    bool op_done = false;
    std::uint32_t op_error = 0;
    std::uint32_t op_bytes = 0;
    bool headers_available = false;
    std::uint32_t status_code = 0;
    std::string raw_headers;

    // Owned by the pump thread.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_slist* connect_to_list = nullptr;
    std::string body;
    std::size_t body_offset = 0;
    Op pending = Op::None;
    unsigned char* read_buffer = nullptr;
    std::uint32_t read_size = 0;
    Clock::time_point op_started;
    Clock::time_point last_activity;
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
    std::uint32_t layer_error = 0;
    std::size_t header_bytes = 0;
    std::uint32_t pending_status = 0;
    std::string pending_raw;
    std::string data;
    std::size_t data_offset = 0;

    void release_transfer() {
        if (easy != nullptr) {
            curl().curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (header_list != nullptr) {
            // Header values and the body may carry tokens and passwords.
            for (curl_slist* item = header_list; item != nullptr; item = item->next) {
                secure_zero(item->data, std::strlen(item->data));
            }
            curl().curl_slist_free_all(header_list);
            header_list = nullptr;
        }
        wipe(body);
        if (connect_to_list != nullptr) {
            curl().curl_slist_free_all(connect_to_list);
            connect_to_list = nullptr;
        }
    }

    std::size_t buffered() const { return data.size() - data_offset; }
};

// The handle table: a handle is valid while it is in here.
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<WinHttpObject*, std::shared_ptr<WinHttpObject>> objects;
};

HandleTable& handle_table();
WinHttpHandle register_handle(std::shared_ptr<WinHttpObject> object);

template <typename T>
std::shared_ptr<T> find_handle(WinHttpHandle handle, HandleKind kind) {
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

// Response headers as the server sent them (winhttp_requests.cpp): the status code of a status
// line such as "HTTP/1.1 200 OK" (up to three digits after the first space, 0 when there are
// none), and the value of the first header of a name (ASCII case folded) in a block whose first
// line is the status line, blanks trimmed; none when absent.
std::uint32_t response_status_code(std::string_view status_line);
std::optional<std::string_view> find_response_header(std::string_view raw, std::string_view name);

// The pump thread (winhttp_pump.cpp).
void finish_op_locked(Request& r, std::uint32_t error, std::uint32_t bytes);
// Finishes the pending operation when the transfer's state allows it.
void advance(Request& r);
// A new pump with its thread running; null with `error` set when libcurl has no memory for it
// or the process is ending.
std::shared_ptr<Pump> start_pump(std::uint32_t& error);
void stop_pump(const std::shared_ptr<Pump>& pump);
// Stops every pump and joins its thread; run once when the process ends or the module holding
// this layer is unloaded, before libcurl's TLS library cleans up. A thread inside a status
// callback is waited for until the exit wait has passed; one still inside then is left there and
// never goes back into libcurl (it delivers nothing more and leaves its transfers to end with the
// process). The thread that ends the process from inside a status callback is not waited for:
// it is the one running the clean-up. Later sessions get no pump.
void shut_down_pumps() noexcept;
bool on_pump_thread(const Request& r);

// The libcurl transfer (winhttp_curl.cpp): builds the easy handle from the request's settings;
// answers the WinHTTP error or 0.
std::uint32_t start_transfer(Request& r);

} // namespace winhttp_detail
} // namespace vtc::platform
