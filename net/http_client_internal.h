#pragma once

// The shared state behind Client and Operation; used by net/http_client.cpp and
// net/http_backend.cpp only.

#include "net/http_backend.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vtc::windows_http {

enum class WorkerStage : std::uint8_t { NotStarted, Starting, Running, Exited, Failed };

enum class OperationStage : std::uint8_t {
    Queued,    // in the table, nothing opened yet
    Opening,   // opening and registering
    Sending,   // waiting for SendComplete
    Receiving, // waiting for HeadersAvailable
    Reading,   // a read is pending
    Closing,   // completed; waiting for HANDLE_CLOSING
    Closed,    // released; out of the table
    Abandoned, // closing the request handle failed; stays in the table
};

struct Operation::State {
    std::uint64_t id = 0;
    Request request;
    std::function<void(Result)> on_complete;
    std::weak_ptr<Client::Control> control;
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> handle_closed{false};
    EventQueue events;
    // Only the worker thread touches the members below once the state is queued.
    OperationStage stage = OperationStage::Queued;
    Handle connection = nullptr;
    Handle request_handle = nullptr;
    Handle closing_handle = nullptr;
    std::uint64_t context_id = 0;
    bool callback_installed = false;
    bool close_started = false;
    bool completed = false;
    bool probe_read = false;
    std::uint64_t read_size = 0;
    std::array<std::uint8_t, 65536> read_buffer{};
    Result result;

    bool closing() const {
        return stage == OperationStage::Closing || stage == OperationStage::Closed ||
               stage == OperationStage::Abandoned;
    }
};

struct Client::Control : std::enable_shared_from_this<Client::Control> {
    Control(ClientConfig c, std::unique_ptr<Backend> b, bool allowed)
        : config(std::move(c)), backend(std::move(b)), shutdown_allowed(allowed) {}
    ~Control();

    const ClientConfig config;
    const std::unique_ptr<Backend> backend;
    const bool shutdown_allowed;

    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable state_cv;
    std::condition_variable drain_cv;
    std::condition_variable exit_cv;
    // Guarded by mutex.
    WorkerStage worker_stage = WorkerStage::NotStarted;
    bool accepting = false;
    bool stop_requested = false;
    bool worker_exited = false;
    std::uint64_t wake_count = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<Operation::State>> operations;
    // The id served last; the next scan starts after it so that no request starves the others.
    std::uint64_t last_served = 0;

    Handle session = nullptr; // worker thread only
    std::thread worker;
    std::atomic<std::thread::id> worker_thread_id{};

    void wake() noexcept;
};

} // namespace vtc::windows_http
