#include "platform/http/winhttp_curl.h"
#include "platform/http/winhttp_internal.h"

#include <algorithm>
#include <cstring>

namespace vtc::platform::winhttp_detail {

void finish_op_locked(Request& r, std::uint32_t error, std::uint32_t bytes) {
    r.op_outstanding = false;
    r.op_done = true;
    r.op_error = error;
    r.op_bytes = bytes;
    r.cv.notify_all();
}

namespace {

// Notifications gathered during one round of the pump, delivered after it.
thread_local std::vector<Note>* t_notes = nullptr;

void push_note(Note note) {
    if (t_notes != nullptr) {
        t_notes->push_back(std::move(note));
    }
}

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
    std::uint64_t api = API_SEND_REQUEST;
    if (r.pending == Op::Receive) {
        api = API_RECEIVE_RESPONSE;
    } else if (r.pending == Op::Read) {
        api = API_READ_DATA;
    }
    r.pending = Op::None;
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
    if (r.paused && r.easy != nullptr && r.buffered() < kPauseThreshold / 2) {
        r.paused = false;
        curl().curl_easy_pause(r.easy, CURLPAUSE_CONT);
    }
}

} // namespace

void advance(Request& r) {
    switch (r.pending) {
    case Op::None:
        return;
    case Op::Send:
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

namespace {

void end_transfer(Pump& pump, Request& r, std::uint32_t error) {
    if (r.in_multi) {
        curl().curl_multi_remove_handle(pump.multi, r.easy);
        r.in_multi = false;
    }
    r.transfer_done = true;
    r.error = error;
}

void handle_command(Pump& pump, const Command& command) {
    Request& r = *command.request;
    if (r.closed_by_pump) {
        return;
    }
    switch (command.type) {
    case Command::Type::Send: {
        r.pending = Op::Send;
        r.op_started = Clock::now();
        r.last_activity = r.op_started;
        const std::uint32_t error = start_transfer(r);
        if (error != 0) {
            r.transfer_done = true;
            r.error = error;
        } else if (curl().curl_multi_add_handle(pump.multi, r.easy) != CURLM_OK) {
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
        if (r.pending == Op::Read) {
            resume_if_drained(r);
        }
        return;
    case Command::Type::Close:
        if (r.in_multi) {
            curl().curl_multi_remove_handle(pump.multi, r.easy);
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
    const auto since = std::max(r.op_started, r.last_activity);
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    if (idle >= limit) {
        end_transfer(pump, r, ERROR_WINHTTP_TIMEOUT);
        advance(r);
        return -1;
    }
    return limit - static_cast<long>(idle);
}

// At exit: stops every transfer without a notification. A caller blocked in a synchronous call
// stays blocked; the process is ending around it.
void abandon_transfers(Pump& pump, std::vector<std::shared_ptr<Request>>& started) {
    for (const auto& r : started) {
        if (r->easy != nullptr) {
            // A name lookup still running is not waited for: the process is ending.
            curl().curl_easy_setopt(r->easy, CURLOPT_QUICK_EXIT, 1L);
        }
        if (r->in_multi) {
            curl().curl_multi_remove_handle(pump.multi, r->easy);
            r->in_multi = false;
        }
        r->release_transfer();
        r->closed_by_pump = true;
        r->pending = Op::None;
    }
    started.clear();
}

void deliver(const Note& note) {
    Request& r = *note.request;
    WinHttpStatusCallback callback = nullptr;
    std::uint64_t context = 0;
    {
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

} // namespace

void Pump::run() {
    std::vector<Note> notes;
    std::vector<std::shared_ptr<Request>> active;  // in the multi handle
    std::vector<std::shared_ptr<Request>> started; // sent and not closed: they own easy handles
    std::deque<Command> batch;
    for (;;) {
        bool abandon = false;
        {
            std::lock_guard lock(mutex);
            if (shutting_down) {
                exited = true;
                abandon = true;
                batch.swap(commands);
            } else if (stopping && live_requests == 0 && commands.empty()) {
                exited = true;
                break;
            } else {
                batch.swap(commands);
            }
        }
        if (abandon) {
            abandon_transfers(*this, started);
            break;
        }
        t_notes = &notes;
        for (const Command& command : batch) {
            handle_command(*this, command);
            const auto& r = command.request;
            if (command.type == Command::Type::Send && r->in_multi) {
                active.push_back(r);
            }
            if (command.type == Command::Type::Close) {
                std::erase(started, r);
            } else if (command.type == Command::Type::Send && r->easy != nullptr &&
                       std::find(started.begin(), started.end(), r) == started.end()) {
                started.push_back(r);
            }
        }
        batch.clear();

        int running = 0;
        curl().curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl().curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Request* r = nullptr;
            curl().curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &r);
            if (r == nullptr) {
                continue;
            }
            const int code = message->data.result;
            r->secure_failure = is_secure_failure_curl_code(code);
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
                wait_ms = std::min(wait_ms, std::max(next, 1L));
            }
        }
        std::erase_if(active, [](const auto& r) { return !r->in_multi; });
        t_notes = nullptr;

        if (!notes.empty() && begin_delivery()) {
            for (const Note& note : notes) {
                if (shutting_down) {
                    break;
                }
                deliver(note);
            }
            end_delivery();
        }
        notes.clear();

        {
            std::lock_guard lock(mutex);
            if (!commands.empty() || (stopping && live_requests == 0) || shutting_down) {
                continue;
            }
        }
        curl().curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
    // All of the thread's libcurl work ends here, before whoever joins it goes on.
    batch.clear();
    active.clear();
    curl().curl_multi_cleanup(multi);
    {
        std::lock_guard lock(mutex);
        multi = nullptr;
        finished = true;
    }
    changed.notify_all();
}

bool Pump::begin_delivery() {
    std::lock_guard lock(mutex);
    if (shutting_down) {
        return false;
    }
    delivering = true;
    return true;
}

void Pump::end_delivery() {
    std::unique_lock lock(mutex);
    delivering = false;
    changed.notify_all();
    // Left behind by the exit, which has gone on to clean up libcurl and its TLS library: the
    // thread must not touch either again, nor free anything of its transfers. It waits here until
    // the process ends around it.
    while (left_behind) {
        changed.wait(lock);
    }
}

namespace {

// Pumps whose threads have not been joined yet. Never destroyed: sessions may still be closed
// during static destruction.
struct PumpRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Pump>> pumps;
    bool shut_down = false;
};

PumpRegistry& registry() {
    static auto* pumps = new PumpRegistry;
    return *pumps;
}

// Made with the first pump, after libcurl's set-up, which registered the TLS library's own exit
// clean-up; so this is destroyed before that clean-up runs, and also when a module holding this
// layer is unloaded.
struct ExitGuard {
    ExitGuard() = default;
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;
    ~ExitGuard() { shut_down_pumps(); }
};

// Joins the threads of pumps that ended on their own (quick: they are about to return).
void reap_locked(PumpRegistry& pumps) {
    std::erase_if(pumps.pumps, [](const std::shared_ptr<Pump>& pump) {
        bool done = false;
        {
            std::lock_guard lock(pump->mutex);
            done = pump->finished;
        }
        if (done) {
            pump->thread.join();
        }
        return done;
    });
}

} // namespace

std::shared_ptr<Pump> start_pump(std::uint32_t& error) {
    static ExitGuard exit_guard;
    auto& pumps = registry();
    std::lock_guard lock(pumps.mutex);
    if (pumps.shut_down) {
        error = ERROR_WINHTTP_OPERATION_CANCELLED;
        return nullptr;
    }
    reap_locked(pumps);
    auto pump = std::make_shared<Pump>();
    pump->multi = curl().curl_multi_init();
    if (pump->multi == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    pumps.pumps.push_back(pump);
    try {
        // The thread keeps its pump alive, also when it had to be left running at exit.
        pump->thread = std::thread([pump] { pump->run(); });
    } catch (...) {
        pumps.pumps.pop_back();
        throw;
    }
    pump->thread_id = pump->thread.get_id();
    return pump;
}

// Stops the pump once its requests are closed. When every request handle is closed already,
// the thread only has their last notifications left to deliver and is joined; otherwise it ends
// on its own and is joined by a later start_pump or at exit.
void stop_pump(const std::shared_ptr<Pump>& pump) {
    bool join = false;
    {
        std::lock_guard lock(pump->mutex);
        pump->stopping = true;
        pump->wake_locked();
        join = pump->open_handles == 0 && std::this_thread::get_id() != pump->thread_id;
    }
    if (!join) {
        return;
    }
    auto& pumps = registry();
    {
        std::lock_guard lock(pumps.mutex);
        const auto it = std::find(pumps.pumps.begin(), pumps.pumps.end(), pump);
        if (it == pumps.pumps.end()) {
            return; // shut_down_pumps has it
        }
        pumps.pumps.erase(it);
    }
    pump->thread.join();
}

namespace {

std::atomic<int> exit_callback_wait_ms{2000};

// Waits until the pump's thread is done with libcurl: without bound while it works there (it
// stops at once), until `deadline` while a status callback holds it. False when the deadline
// passed with the thread still in a callback: it is then left there for good.
bool wait_for_pump(Pump& pump, Clock::time_point deadline) {
    std::unique_lock lock(pump.mutex);
    for (;;) {
        if (pump.finished) {
            return true;
        }
        if (!pump.delivering) {
            pump.changed.wait(lock, [&] { return pump.finished || pump.delivering; });
            continue;
        }
        if (!pump.changed.wait_until(lock, deadline,
                                     [&] { return pump.finished || !pump.delivering; })) {
            pump.left_behind = true;
            pump.exited = true; // takes no commands, and nobody wakes its multi handle
            return false;
        }
    }
}

} // namespace

void shut_down_pumps() noexcept {
    auto& registered = registry();
    std::vector<std::shared_ptr<Pump>> pumps;
    {
        std::lock_guard lock(registered.mutex);
        if (registered.shut_down) {
            return;
        }
        registered.shut_down = true;
        pumps.swap(registered.pumps);
    }
    for (const auto& pump : pumps) {
        std::lock_guard lock(pump->mutex);
        pump->shutting_down = true;
        pump->wake_locked();
    }
    // Each thread abandons its transfers as soon as the status callback it may be in returns; the
    // clean-up that follows must not find it inside libcurl. One deadline for all: a callback
    // that sleeps, or waits for a lock the exiting thread holds, delays the exit at most this long.
    const auto deadline = Clock::now() + std::chrono::milliseconds(exit_callback_wait_ms.load());
    for (const auto& pump : pumps) {
        if (std::this_thread::get_id() == pump->thread_id) {
            // The process ends from a status callback on this very thread: it never returns into
            // libcurl.
            pump->thread.detach();
        } else if (wait_for_pump(*pump, deadline)) {
            pump->thread.join();
        } else {
            // It keeps its pump, its requests and its multi handle alive; nothing it may still
            // touch is freed.
            pump->thread.detach();
        }
    }
}

bool on_pump_thread(const Request& r) {
    return r.pump && std::this_thread::get_id() == r.pump->thread_id;
}

} // namespace vtc::platform::winhttp_detail

namespace vtc::platform {

void set_exit_callback_wait_for_testing(int milliseconds) noexcept {
    winhttp_detail::exit_callback_wait_ms = milliseconds;
}

} // namespace vtc::platform
