/*
 * Provides the doubles shared by the HTTP client tests. FakeScript is the shared record and setup,
 * FakeBackend implements the backend interface against it, ResultBox gathers completion results,
 * and test_config and test_request build default inputs. A test keeps the FakeScript through a
 * shared_ptr and gives FakeBackend a copy, so it can script failures and responses and read back
 * calls while the client's worker drives the backend. A response is chosen when open_request runs,
 * by exact path or else the fallback, so it must be set before the request starts.
 */
#pragma once

// A scripted Backend for the client's state machine: it records every call and, in automatic
// mode, answers like a server (send, headers, body reads and HANDLE_CLOSING delivered at once
// through the real status callback). For a manual response nothing is delivered and the test
// injects notifications itself.

#include "net/http_backend.h"
#include "net/http_client.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vtc::test {

struct FakeResponse {
    std::uint32_t status = 200;
    std::string body;
    bool endless = false; // a body that never ends (one byte per read)
    bool manual = false;  // deliver nothing; the test sends the notifications
};

// Builds a response that is never manual; a test that wants manual delivery sets that flag on the
// result.
inline FakeResponse fake_response(std::uint32_t status, std::string body, bool endless = false) {
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    response.endless = endless;
    return response;
}

// Every member is guarded by mutex. Tests that change the maps directly must take the lock
// themselves, as the helper methods do.
struct FakeScript {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<std::string, std::uint32_t> failures;  // call name -> error, until erased
    std::map<std::wstring, FakeResponse> responses; // by path
    FakeResponse fallback;
    std::vector<std::uint64_t> contexts;         // of set_context, in order
    std::vector<windows_http::Request> requests; // as opened (without callbacks)

    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& call : calls) {
            n += call == name ? 1 : 0;
        }
        return n;
    }
    // index follows the order of set_context calls. An index not yet reached answers 0 instead of
    // throwing, so callers poll for the call before asking.
    std::uint64_t context(std::size_t index) {
        std::lock_guard lock(mutex);
        return index < contexts.size() ? contexts[index] : 0;
    }
    // The failure stays in force for every later call of that name until the test erases it from
    // failures.
    void fail(const std::string& name, std::uint32_t error) {
        std::lock_guard lock(mutex);
        failures[name] = error;
    }
};

class FakeBackend final : public windows_http::Backend {
public:
    using Handle = windows_http::Handle;

    explicit FakeBackend(std::shared_ptr<FakeScript> script) : script_(std::move(script)) {}

    bool open_session(const windows_http::ClientConfig&, Handle& session,
                      std::uint32_t& error) override {
        // Each method first records itself through call(), so a scripted failure returns before
        // any handle is made.
        if (!call("open_session", error)) {
            return false;
        }
        session = next_handle();
        return true;
    }
    bool connect(Handle, const windows_http::ClientConfig&, Handle& connection,
                 std::uint32_t& error) override {
        if (!call("connect", error)) {
            return false;
        }
        connection = next_handle();
        return true;
    }
    bool open_request(Handle, const windows_http::ClientConfig&,
                      const windows_http::Request& request, Handle& request_handle,
                      std::uint32_t& error) override {
        if (!call("open_request", error)) {
            return false;
        }
        request_handle = next_handle();
        // The lock is taken only after call() has released it: both use the same non-recursive
        // mutex, and holding it across call() would deadlock.
        std::lock_guard lock(script_->mutex);
        auto copy = request;
        // Dropping on_progress keeps the stored copy from holding a callable that may refer to the
        // request owner's state after the request ends.
        copy.on_progress = nullptr;
        script_->requests.push_back(copy);
        const auto it = script_->responses.find(request.path);
        // Each request handle gets its own Exchange holding a copy of the chosen response. Later
        // edits to responses or fallback do not affect requests already opened.
        exchanges_[request_handle] =
            Exchange{it != script_->responses.end() ? it->second : script_->fallback};
        return true;
    }
    bool set_context(Handle request, std::uint64_t context, std::uint32_t& error) override {
        if (!call("set_context", error)) {
            return false;
        }
        std::lock_guard lock(script_->mutex);
        script_->contexts.push_back(context);
        // notify passes this context to the status callback; before set_context it is 0.
        exchanges_[request].context = context;
        return true;
    }
    bool set_status_callback(Handle, std::uint32_t& error) override {
        return call("set_status_callback", error);
    }
    bool add_headers(Handle, const std::vector<windows_http::Header>&,
                     std::uint32_t& error) override {
        return call("add_headers", error);
    }
    bool send_request(Handle request, std::uint64_t, const std::vector<std::uint8_t>&,
                      std::uint32_t& error) override {
        if (!call("send_request", error)) {
            return false;
        }
        // In automatic mode the completion notice is delivered synchronously on the calling
        // thread, before send_request returns.
        notify(request, platform::WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, nullptr, 0);
        return true;
    }
    bool receive_response(Handle request, std::uint32_t& error) override {
        if (!call("receive_response", error)) {
            return false;
        }
        notify(request, platform::WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, nullptr, 0);
        return true;
    }
    bool query_status_code(Handle request, std::uint32_t& status, std::uint32_t& error) override {
        if (!call("query_status_code", error)) {
            return false;
        }
        std::lock_guard lock(script_->mutex);
        // exchanges_ belongs to the backend, but it is read and written only under the script's
        // mutex.
        status = exchanges_[request].response.status;
        return true;
    }
    bool read_data(Handle request, std::uint8_t* buffer, std::uint32_t count,
                   std::uint32_t& error) override {
        if (!call("read_data", error)) {
            return false;
        }
        std::uint32_t n = 0;
        {
            std::lock_guard lock(script_->mutex);
            auto& exchange = exchanges_[request];
            // An endless body writes one byte per read whatever count is, and never advances
            // offset, so the body never runs out.
            if (exchange.response.endless) {
                buffer[0] = 'e';
                n = 1;
            } else {
                // Once the body is used up, left is 0 and the read completes with zero bytes. For
                // example, a 70000-byte body read with counts 65536, 4464 and then 1 yields 65536,
                // 4464 and then 0 bytes.
                const std::size_t left = exchange.response.body.size() - exchange.offset;
                n = static_cast<std::uint32_t>(std::min<std::size_t>(left, count));
                std::memcpy(buffer, exchange.response.body.data() + exchange.offset, n);
                exchange.offset += n;
            }
        }
        // The READ_COMPLETE notice carries the caller's buffer and the number of bytes actually
        // copied.
        notify(request, platform::WINHTTP_CALLBACK_STATUS_READ_COMPLETE, buffer, n);
        return true;
    }
    windows_http::HandleCloseResult close_handle_checked(Handle handle) override {
        std::uint32_t error = 0;
        if (!call("close_handle_checked", error)) {
            return {false, error};
        }
        // Only a successful checked close sends HANDLE_CLOSING. A scripted failure returns its
        // error and sends nothing, so the handle never reports that it closed.
        notify(handle, platform::WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, nullptr, 0);
        return {true, 0};
    }
    void close_handle(Handle) override {
        std::uint32_t error = 0;
        // Only records the call; a scripted failure for close_handle has no effect and no notice
        // is sent.
        call("close_handle", error);
    }

private:
    struct Exchange {
        FakeResponse response;
        std::size_t offset = 0;
        std::uint64_t context = 0;
    };

    // Records the call before checking for a failure, so failed calls still show in count().
    bool call(const std::string& name, std::uint32_t& error) {
        std::lock_guard lock(script_->mutex);
        script_->calls.push_back(name);
        const auto it = script_->failures.find(name);
        if (it != script_->failures.end()) {
            error = it->second;
            return false;
        }
        error = 0;
        return true;
    }

    Handle next_handle() {
        // Gives handles 16, 32, 48 and so on. They are distinct and non-null, and the fake only
        // uses them as map keys, never dereferencing them.
        return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(++handle_counter_ * 16));
    }

    // For a handle never opened as a request, such as a session, operator[] adds a default
    // non-manual exchange, so the notice goes out with context 0.
    void notify(Handle request, std::uint32_t status, void* info, std::uint32_t length) {
        std::uint64_t context = 0;
        {
            std::lock_guard lock(script_->mutex);
            const auto& exchange = exchanges_[request];
            if (exchange.response.manual) {
                return;
            }
            context = exchange.context;
        }
        // The callback runs after the lock is released, because the client's handler may call
        // straight back into backend methods that take the same mutex.
        windows_http::winhttp_status_callback(request, context, status, info, length);
    }

    std::shared_ptr<FakeScript> script_;
    std::uintptr_t handle_counter_ = 0;
    std::map<Handle, Exchange> exchanges_;
};

// Collects the results of completion callbacks.
struct ResultBox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<windows_http::Result> results;

    // The callable captures this, so the box must outlive every request it is given.
    std::function<void(windows_http::Result)> callback() {
        return [this](windows_http::Result result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
            cv.notify_all();
        };
    }
    // The first result, waiting up to a minute (a hang, not a slow machine); nullopt when none
    // came.
    std::optional<windows_http::Result> wait(std::size_t count = 1) {
        std::unique_lock lock(mutex);
        // With count above 1, it waits until that many results have arrived and answers the
        // count-th. Later results are not included.
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() >= count; })) {
            return std::nullopt;
        }
        return results[count - 1];
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

// The port is left at its default. ClientCreation shows that create refuses a port of 80.
inline windows_http::ClientConfig test_config(std::wstring host = L"api.example.invalid") {
    windows_http::ClientConfig config;
    config.user_agent = L"Velotrace/1.0";
    config.host = std::move(host);
    config.max_request_body = 16384;
    config.max_response_body = 1 << 20;
    config.timeout_ms = 15000;
    return config;
}

// The deadline is computed from the clock when the request is built, not when it is started. A
// test that wants an already-passed deadline overwrites the field afterwards.
inline windows_http::Request
test_request(std::wstring path = L"/data", std::uint64_t limit = 1 << 20,
             std::chrono::milliseconds budget = std::chrono::seconds(60)) {
    windows_http::Request request;
    request.path = std::move(path);
    request.max_response_bytes = limit;
    request.deadline = std::chrono::steady_clock::now() + budget;
    return request;
}

} // namespace vtc::test
