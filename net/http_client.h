#pragma once

// The asynchronous HTTPS client. One client talks to one host on port 443 and owns one worker
// thread that drives all its requests; any number may be in flight. Every started request ends
// in exactly one Result, delivered to its completion callback on the worker thread with no lock
// held. Requests are never retried and redirects never followed.
//
// Nothing here throws across the interface: creation answers null, a start answers a status.
// The worker lives until the process ends (destroying a Client never joins it; requests in
// flight still complete).

#include "net/http_records.h"

#include <functional>
#include <memory>

namespace vtc::windows_http {

class Backend;
class Client;

// A move-only handle to one request in flight. Destroying it cancels the request.
class Operation {
public:
    struct State;

    Operation() noexcept = default;
    explicit Operation(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    ~Operation();
    Operation(Operation&& other) noexcept;
    Operation& operator=(Operation&& other) noexcept;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Asks the worker to end the request as Cancelled (unless it already completed) and empties
    // the handle. Any thread.
    void cancel() noexcept;

    bool empty() const noexcept { return !state_; }

private:
    std::shared_ptr<State> state_;
};

struct StartResult {
    StartStatus status = StartStatus::Unavailable;
    Operation operation; // holds the request only when status is Started
};

class Client {
public:
    struct Control;

    // A client over the platform's HTTP layer; null when the configuration is invalid or the
    // worker cannot start. shutdown() is not allowed on it.
    static std::unique_ptr<Client> create(ClientConfig config) noexcept;

    // As create, with the given backend (null gives null) and with shutdown() allowed.
    static std::unique_ptr<Client> create_with_backend(ClientConfig config,
                                                       std::unique_ptr<Backend> backend) noexcept;

    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Queues the request. Any thread, also from inside a callback. The callback is called once
    // exactly when the answer is Started, and never otherwise.
    StartResult start(Request request, std::function<void(Result)> on_complete) noexcept;

    // Stops accepting, cancels every request and joins the worker; true when all that finished
    // within the timeout. False at once for create() clients, on the worker thread, and for a
    // negative timeout.
    bool shutdown(std::int64_t timeout_ms) noexcept;

    explicit Client(std::shared_ptr<Control> control) noexcept : control_(std::move(control)) {}

private:
    std::shared_ptr<Control> control_;
};

} // namespace vtc::windows_http
