// The HTTP transport: one background thread sends queued envelopes through the caller's request
// function and keeps the service's rate limits.

#include "diagnostics/sentry/internal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// State shared between the caller's thread and the background sender. Everything declared after
// mutex is guarded by it: busy is set while one envelope is being sent with the lock released, and
// closing tells run to exit once the queue is empty.
struct sentry_transport_s {
    sentry_http_client_factory_t factory = nullptr;
    // Passed to factory to make the client; when no factory is given it is used as the client
    // directly, and so is the pointer free_client receives in the destructor.
    void* client_template = nullptr;
    sentry_http_send_func_t send = nullptr;
    sentry_http_client_free_t free_client = nullptr;
    sentry_http_client_shutdown_t shutdown = nullptr;

    void* client = nullptr;
    vtc::internal::sentry::Dsn dsn;
    vtc::internal::sentry::RateLimits limits;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<sentry_envelope_t*> queue;
    bool busy = false;
    bool closing = false;
    std::thread thread;

    // Runs only after the thread has been joined or was never started; envelopes still queued
    // belong to the transport and are freed here.
    ~sentry_transport_s() {
        for (auto* envelope : queue) {
            sentry_envelope_free(envelope);
        }
        if (client != nullptr && free_client != nullptr) {
            free_client(client);
        }
    }
};

namespace {

// More than this many waiting envelopes means the service cannot keep up: drop new ones.
constexpr std::size_t max_queued_envelopes = 64;
// Seconds to back off when Retry-After cannot be parsed, or when a 429 arrives with no limit
// headers.
constexpr double default_retry_seconds = 60;

// A monotonic clock, so deadlines are unaffected by changes to the wall clock.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Strips only spaces and tabs; all-blank input gives an empty view.
std::string_view trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The whole trimmed text must be one number: " 60 " gives 60, while "60s", an empty string and
// negative values give nothing. The >= test also rejects NaN, which compares false.
std::optional<double> parse_seconds(std::string_view text) {
    text = trim(text);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !(value >= 0)) {
        return std::nullopt;
    }
    return value;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower expects an unsigned char value; passing a negative char directly would be undefined.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Category of an envelope item, as the service names it in rate limits.
std::string_view item_category(std::string_view type) {
    if (type == "event") {
        return "error";
    }
    return type;
}

// Sends the whole envelope if at least one item type is not rate-limited; an envelope whose items
// are all limited, or that has no items, is dropped without a request. The envelope stays owned by
// the caller.
void send_one(sentry_transport_t* transport, sentry_envelope_t* envelope) {
    double now = steady_seconds();
    const auto& types = vtc::internal::sentry::envelope_item_types(envelope);
    bool any_allowed = std::any_of(types.begin(), types.end(), [&](const std::string& type) {
        return !transport->limits.limited(item_category(type), now);
    });
    if (!any_allowed) {
        return;
    }
    std::size_t length = 0;
    char* bytes = sentry_envelope_serialize(envelope, &length);
    if (bytes == nullptr) {
        return;
    }
    sentry_http_request_t request;
    request.method = "POST";
    request.url = transport->dsn.envelope_url;
    request.body.assign(bytes, length);
    sentry_free(bytes);
    request.headers = {{"x-sentry-auth", transport->dsn.auth_header},
                       {"content-type", "application/x-sentry-envelope"},
                       {"content-length", std::to_string(length)}};
    sentry_http_response_t response;
    // When send returns nonzero, the status and the two limit headers recorded in the response
    // update the limits, timed from a fresh clock reading since the request may have taken a
    // while.
    if (transport->send(transport->client, &request, &response) != 0) {
        transport->limits.update(response.status, response.retry_after, response.rate_limits,
                                 steady_seconds());
    }
}

// Body of the background thread. It returns only when the queue is empty and closing is set, so
// envelopes queued before shutdown are still sent.
void run(sentry_transport_t* transport) {
    std::unique_lock lock(transport->mutex);
    for (;;) {
        transport->changed.wait(lock,
                                [&] { return transport->closing || !transport->queue.empty(); });
        if (transport->queue.empty()) {
            return;
        }
        auto* envelope = transport->queue.front();
        transport->queue.pop_front();
        transport->busy = true;
        // The lock is released during the send so transport_send can keep queueing; busy stays
        // true so shutdown does not see the queue as drained while this envelope is in flight.
        lock.unlock();
        try {
            send_one(transport, envelope);
        } catch (...) {
            // A failed send drops the envelope; the thread keeps serving.
        }
        sentry_envelope_free(envelope);
        lock.lock();
        transport->busy = false;
        // Wakes shutdown, which waits for an empty queue with busy false.
        transport->changed.notify_all();
    }
}

} // namespace

namespace vtc::internal::sentry {

// Priority: a rate-limits header is used instead of Retry-After, which is used instead of the bare
// 429 check. Deadlines only lengthen, each kept as the later of old and new. Example:
// "60:error;transaction:org, 10::org" limits error and transaction for 60 seconds, and the second
// group, having no categories, limits everything for 10 seconds.
void RateLimits::update(int status, std::string_view retry_after, std::string_view rate_limits,
                        double now) {
    if (!rate_limits.empty()) {
        std::size_t start = 0;
        // The <= lets an empty group after a trailing comma be visited; its empty seconds field
        // fails to parse, so it is skipped.
        while (start <= rate_limits.size()) {
            auto end = rate_limits.find(',', start);
            auto group = rate_limits.substr(
                start, end == std::string_view::npos ? std::string_view::npos : end - start);
            auto colon = group.find(':');
            // Without a colon the whole group is read as seconds and, having no categories, limits
            // every category.
            auto seconds = parse_seconds(group.substr(0, colon));
            if (seconds) {
                double until = now + *seconds;
                std::string_view categories;
                if (colon != std::string_view::npos) {
                    categories = group.substr(colon + 1);
                    // Only the second field names categories; any later fields are ignored.
                    categories = categories.substr(0, categories.find(':'));
                }
                categories = trim(categories);
                if (categories.empty()) {
                    all_until_ = std::max(all_until_, until);
                } else {
                    std::size_t c = 0;
                    while (c <= categories.size()) {
                        auto semi = categories.find(';', c);
                        // Names are trimmed and lowercased; empty names, as in "a;;b", are
                        // skipped.
                        auto name = lower(trim(categories.substr(c, semi == std::string_view::npos
                                                                        ? std::string_view::npos
                                                                        : semi - c)));
                        if (!name.empty()) {
                            auto it =
                                std::find_if(categories_.begin(), categories_.end(),
                                             [&](auto& entry) { return entry.first == name; });
                            if (it == categories_.end()) {
                                categories_.emplace_back(name, until);
                            } else {
                                it->second = std::max(it->second, until);
                            }
                        }
                        if (semi == std::string_view::npos) {
                            break;
                        }
                        c = semi + 1;
                    }
                }
            }
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
        return;
    }
    if (!retry_after.empty()) {
        all_until_ =
            std::max(all_until_, now + parse_seconds(retry_after).value_or(default_retry_seconds));
        return;
    }
    if (status == 429) {
        all_until_ = std::max(all_until_, now + default_retry_seconds);
    }
}

// A global deadline covers every category; otherwise the category must match a stored name exactly
// and that name's deadline must lie in the future.
bool RateLimits::limited(std::string_view category, double now) const {
    if (now < all_until_) {
        return true;
    }
    for (const auto& [name, until] : categories_) {
        if (name == category && now < until) {
            return true;
        }
    }
    return false;
}

// Must run before transport_send. With a DSN, success means the client exists and the thread is
// running; false is returned if the client cannot be made or the thread cannot start.
bool transport_start(sentry_transport_t* transport, const Dsn* dsn) {
    try {
        if (dsn == nullptr) {
            // Without a usable DSN nothing is sent: the transport stays idle.
            return true;
        }
        transport->dsn = *dsn;
        transport->client = transport->factory != nullptr
                                ? transport->factory(transport->client_template)
                                : transport->client_template;
        if (transport->client == nullptr) {
            return false;
        }
        transport->thread = std::thread(run, transport);
        return true;
    } catch (...) {
        return false;
    }
}

void transport_send(sentry_transport_t* transport, sentry_envelope_t* envelope) {
    // Takes ownership of the envelope on every path: it is either queued for run or freed here.
    // Without a running thread, as after a start with no DSN, every envelope is freed at once.
    if (transport == nullptr || !transport->thread.joinable()) {
        sentry_envelope_free(envelope);
        return;
    }
    std::lock_guard lock(transport->mutex);
    // A full queue drops the new envelope, not an older one.
    if (transport->closing || transport->queue.size() >= max_queued_envelopes) {
        sentry_envelope_free(envelope);
        return;
    }
    try {
        transport->queue.push_back(envelope);
    } catch (...) {
        sentry_envelope_free(envelope);
        return;
    }
    transport->changed.notify_all();
}

// Waits up to timeout_ms for the queue to drain, then sets closing, calls the client's shutdown
// hook only if the wait timed out, joins the thread and deletes the transport. The thread still
// sends what remains queued before it exits, so the join can outlast the time-out.
void transport_shutdown_and_free(sentry_transport_t* transport, std::uint64_t timeout_ms) {
    if (transport == nullptr) {
        return;
    }
    if (transport->thread.joinable()) {
        std::unique_lock lock(transport->mutex);
        // Let queued envelopes go out first; past the time-out the client is told to give up.
        auto drained = [&] { return transport->queue.empty() && !transport->busy; };
        bool done;
        // Beyond this bound the millisecond count times one million would not fit in a signed
        // 64-bit nanosecond count, so such time-outs wait without limit.
        if (timeout_ms >= static_cast<std::uint64_t>(INT64_MAX / 1000000)) {
            transport->changed.wait(lock, drained);
            done = true;
        } else {
            // With a predicate, wait_for returns whether the queue drained; with a time-out of 0
            // this is just the current state.
            done =
                transport->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), drained);
        }
        transport->closing = true;
        transport->changed.notify_all();
        lock.unlock();
        if (!done && transport->shutdown != nullptr) {
            transport->shutdown(transport->client);
        }
        transport->thread.join();
    }
    // The destructor frees the client and any envelopes left.
    delete transport;
}

} // namespace vtc::internal::sentry

extern "C" {

// Returns null without a send function or on allocation failure; the client itself is made later,
// in transport_start.
sentry_transport_t* sentry_http_transport_new(sentry_http_client_factory_t factory,
                                              void* client_template, sentry_http_send_func_t send,
                                              sentry_http_client_free_t free_client) {
    if (send == nullptr) {
        return nullptr;
    }
    try {
        auto* transport = new sentry_transport_t;
        transport->factory = factory;
        transport->client_template = client_template;
        transport->send = send;
        transport->free_client = free_client;
        return transport;
    } catch (...) {
        return nullptr;
    }
}

void sentry_http_transport_set_client_shutdown_func(sentry_transport_t* transport,
                                                    sentry_http_client_shutdown_t shutdown) {
    if (transport != nullptr) {
        transport->shutdown = shutdown;
    }
}

void sentry_transport_free(sentry_transport_t* transport) {
    // A zero time-out: the queue is not waited on, so the shutdown hook is called unless nothing
    // is pending, and then the thread is joined.
    vtc::internal::sentry::transport_shutdown_and_free(transport, 0);
}

const char* sentry_http_request_get_method(const sentry_http_request_t* request) {
    return request != nullptr ? request->method.c_str() : "";
}

const char* sentry_http_request_get_url(const sentry_http_request_t* request) {
    return request != nullptr ? request->url.c_str() : "";
}

size_t sentry_http_request_get_header_count(const sentry_http_request_t* request) {
    return request != nullptr ? request->headers.size() : 0;
}

// Returns 1 and fills both pointers for a valid index, else 0 and leaves them untouched. The
// strings belong to the request and stay valid only while it lives.
int sentry_http_request_get_header(const sentry_http_request_t* request, size_t index,
                                   const char** name, const char** value) {
    if (request == nullptr || index >= request->headers.size() || name == nullptr ||
        value == nullptr) {
        return 0;
    }
    *name = request->headers[index].first.c_str();
    *value = request->headers[index].second.c_str();
    return 1;
}

// An empty body is reported as null with length 0, not as an empty buffer.
const char* sentry_http_request_get_body(const sentry_http_request_t* request, size_t* length) {
    if (request == nullptr || request->body.empty()) {
        if (length != nullptr) {
            *length = 0;
        }
        return nullptr;
    }
    if (length != nullptr) {
        *length = request->body.size();
    }
    return request->body.data();
}

// Request bodies are always held in memory, so there is never a file path.
const char* sentry_http_request_get_body_file_path(const sentry_http_request_t*) {
    return nullptr;
}

void sentry_http_response_set_status_code(sentry_http_response_t* response, int status) {
    if (response != nullptr) {
        response->status = status;
    }
}

// Names compare case-insensitively; only these three headers are kept, and a repeated header
// replaces the earlier value.
void sentry_http_response_set_header(sentry_http_response_t* response, const char* name,
                                     const char* value) {
    if (response == nullptr || name == nullptr || value == nullptr) {
        return;
    }
    try {
        auto key = lower(name);
        if (key == "retry-after") {
            response->retry_after = value;
        } else if (key == "x-sentry-rate-limits") {
            response->rate_limits = value;
        } else if (key == "location") {
            response->location = value;
        }
    } catch (...) {
        // Out of memory: the header is simply not kept.
    }
}

} // extern "C"
