/*
 * Carries a COROS sign-in callback URL from a second process, started with the URL, to the waiting
 * companion window over a local socket in a private runtime folder. The socket's name comes from
 * the URL's state. The sender, forward_coros_callback, connects, checks that the peer is the same
 * user, writes one record and waits for a one-byte answer, all within kCallbackDeadline. The
 * receiver, SocketWait, accepts connections through the window's readable watches, assembles each
 * record, hands its tag and payload to Receive and answers with that verdict. A sweep timer drops
 * connections that pass their deadline.
 */
#include "companion/import/coros_callback.h"

#include "platform/process/local_socket.h"

#include <algorithm>
#include <cerrno>

namespace vtc {

namespace {

// Exit codes of forward_coros_callback: 0 only when the answer byte is kAccepted, and 2 for every
// failure.
constexpr int kExitAccepted = 0;
constexpr int kExitFailed = 2;
constexpr std::uint8_t kAccepted = 1;
constexpr std::uint8_t kRefused = 0;
// Connections the wait keeps at once; a sender is expected to finish in a moment.
constexpr std::size_t kMaxConnections = 4;
// A connection that overruns its deadline is dropped at the first sweep after the deadline passes.
constexpr std::chrono::milliseconds kSweepPeriod{250};

// Little-endian order: 10 is written as 0A 00 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The inverse of put_u32. The caller must provide at least 4 readable bytes.
std::uint32_t get_u32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

class SocketWait final : public CallbackWait {
public:
    SocketWait(ui::Window& window, platform::UniqueFd folder, std::string name,
               platform::UniqueFd listener, Receive receive)
        : window_(window), folder_(std::move(folder)), name_(std::move(name)),
          listener_(std::move(listener)), receive_(std::move(receive)) {
        // A watch of 0 marks a failure. watching() reports it, and listen_for_coros_callback then
        // discards the wait.
        listener_watch_ = window_.watch_readable(listener_.get());
    }

    // Unwatches every connection and the listener, stops the sweep and removes the socket's name
    // from the folder.
    ~SocketWait() override {
        for (Connection& connection : connections_) {
            window_.unwatch(connection.watch);
        }
        window_.kill_timer(kCallbackSweepTimer);
        window_.unwatch(listener_watch_);
        platform::remove_socket_in_folder(folder_.get(), name_);
    }

    bool watching() const { return listener_watch_ != 0; }

    void on_readable(int watch) override {
        if (watch == listener_watch_) {
            accept_waiting();
            return;
        }
        const auto it = std::find_if(connections_.begin(), connections_.end(),
                                     [watch](const Connection& c) { return c.watch == watch; });
        if (it != connections_.end()) {
            read_from(it);
        }
    }

    // Drops each connection whose deadline has passed, without an answer. The timer stops once no
    // connections remain, and accept_waiting arms it again.
    void on_timer(int timer) override {
        if (timer != kCallbackSweepTimer) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(connections_, [&](Connection& connection) {
            if (now < connection.deadline) {
                return false;
            }
            window_.unwatch(connection.watch);
            return true;
        });
        if (connections_.empty()) {
            window_.kill_timer(kCallbackSweepTimer);
        }
    }

private:
    struct Connection {
        platform::UniqueFd socket;
        int watch = 0;
        std::vector<std::uint8_t> data;
        std::chrono::steady_clock::time_point deadline;
    };

    // Takes every pending connection in one readable event and stops at the first nonzero result
    // from accept_connection.
    void accept_waiting() {
        for (;;) {
            platform::UniqueFd socket;
            if (platform::accept_connection(listener_.get(), socket) != 0) {
                return;
            }
            bool same_user = false;
            // A socket from another user, or one arriving while kMaxConnections (4) are already
            // held, is released at the end of this iteration without a reply.
            if (platform::peer_is_same_user(socket.get(), same_user) != 0 || !same_user ||
                connections_.size() >= kMaxConnections) {
                continue; // closed unanswered
            }
            Connection connection;
            connection.watch = window_.watch_readable(socket.get());
            if (connection.watch == 0) {
                continue;
            }
            connection.socket = std::move(socket);
            connection.deadline = std::chrono::steady_clock::now() + kCallbackDeadline;
            connections_.push_back(std::move(connection));
            // Armed again on every accepted connection so that the sweep runs while any connection
            // is held.
            window_.set_timer(kCallbackSweepTimer, kSweepPeriod);
        }
    }

    // Reads what the sender has written so far; a whole record is answered. The receiver may
    // end this wait, so nothing of it is touched after the record has been handed over.
    void read_from(std::vector<Connection>::iterator it) {
        std::uint8_t buffer[4096];
        for (;;) {
            // Before the header is complete, this is the rest of the header; after that, it is the
            // rest of the declared payload. Reading no more than this means the record never
            // overshoots and no bytes beyond it are taken.
            const std::size_t wanted = expected_size(it->data) - it->data.size();
            std::size_t got = 0;
            const int error = platform::receive_some(it->socket.get(), buffer,
                                                     std::min(wanted, sizeof buffer), got);
            // Nothing more for now. The partial data is kept until the next readable event.
            if (error == EAGAIN) {
                return;
            }
            // A read error, or a peer that closed its end (got == 0), ends the connection without
            // an answer.
            if (error != 0 || got == 0) {
                drop(it);
                return;
            }
            it->data.insert(it->data.end(), buffer, buffer + got);
            // Checked at the moment the header completes, before any payload is buffered, so an
            // oversized length is refused with a zero byte without being read.
            if (it->data.size() == kCallbackHeaderBytes &&
                get_u32(it->data.data() + 4) > kMaxCallbackPayload) {
                answer(std::move(*it), false);
                drop(it);
                return;
            }
            if (it->data.size() >= kCallbackHeaderBytes &&
                it->data.size() == expected_size(it->data)) {
                // The connection is moved out and dropped, and receive_ is copied to a local,
                // before the call. The callable and the socket therefore stay valid even if the
                // receiver destroys this wait.
                Connection finished = std::move(*it);
                drop(it);
                const Receive receive = receive_;
                // The receiver gets the record's first u32 as the tag and everything after the
                // header as the payload.
                const bool accepted = receive(
                    get_u32(finished.data.data()),
                    std::span<const std::uint8_t>(finished.data).subspan(kCallbackHeaderBytes));
                answer(std::move(finished), accepted);
                return;
            }
        }
    }

    // The total record size known so far: the bare header until it is complete, then the header
    // plus the length field read from offset 4.
    static std::size_t expected_size(const std::vector<std::uint8_t>& data) {
        return data.size() < kCallbackHeaderBytes ? kCallbackHeaderBytes
                                                  : kCallbackHeaderBytes + get_u32(data.data() + 4);
    }

    // The erase invalidates `it`, so every caller returns right after calling this.
    void drop(std::vector<Connection>::iterator it) {
        window_.unwatch(it->watch);
        connections_.erase(it);
    }

    // Static: the wait may be gone by now.
    static void answer(Connection connection, bool accepted) {
        const std::uint8_t reply = accepted ? kAccepted : kRefused;
        std::size_t sent = 0;
        // A single send attempt whose result is ignored. If the byte cannot be sent, the sender
        // fails when its own deadline runs out.
        platform::send_some(connection.socket.get(), &reply, 1, sent);
    }

    ui::Window& window_;
    platform::UniqueFd folder_;
    std::string name_;
    platform::UniqueFd listener_;
    Receive receive_;
    int listener_watch_ = 0;
    std::vector<Connection> connections_;
};

} // namespace

// Sender and listener derive the same name from the sign-in's state, so they meet on one socket. A
// state of abc gives coros-abc.sock.
std::string callback_socket_name(std::string_view state) {
    return "coros-" + std::string(state) + ".sock";
}

// For the URL "ab": the tag, a length of (2+1)*2 = 6, then 61 00 62 00 00 00.
std::vector<std::uint8_t> callback_record(std::string_view url) {
    std::vector<std::uint8_t> record;
    put_u32(record, kCallbackRecordTag);
    put_u32(record, static_cast<std::uint32_t>((url.size() + 1) * 2));
    for (char c : url) {
        record.push_back(static_cast<std::uint8_t>(c));
        record.push_back(0);
    }
    record.push_back(0);
    record.push_back(0);
    return record;
}

// Accepts only an even size within the payload bounds, with exactly one zero unit at the end and
// every unit below 0x80. For example, 61 00 62 00 00 00 gives "ab".
std::optional<std::string> callback_record_url(std::span<const std::uint8_t> payload) {
    if (payload.size() < kMinCallbackPayload || payload.size() > kMaxCallbackPayload ||
        payload.size() % 2 != 0) {
        return std::nullopt;
    }
    const std::size_t units = payload.size() / 2;
    std::string url;
    url.reserve(units - 1);
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned unit = payload[2 * i] | static_cast<unsigned>(payload[2 * i + 1]) << 8;
        const bool last = i + 1 == units;
        if ((unit == 0) != last) {
            return std::nullopt;
        }
        if (unit >= 0x80) {
            // Never part of a callback URL, which is printable ASCII.
            return std::nullopt;
        }
        if (!last) {
            url += static_cast<char>(unit);
        }
    }
    return url;
}

int forward_coros_callback(std::string_view url, const platform::EnvironmentLookup& lookup) {
    // One deadline covers both sending and waiting for the reply, and left_ms never goes below 0.
    const auto deadline = std::chrono::steady_clock::now() + kCallbackDeadline;
    const auto left_ms = [&deadline] {
        return static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count()));
    };
    // Without a state there is no socket name to connect to.
    const std::optional<std::string> state = activity::coros_callback_state(url);
    if (!state) {
        return kExitFailed;
    }
    platform::UniqueFd folder;
    platform::UniqueFd socket;
    bool same_user = false;
    // Checking the peer on the connected socket makes sure the URL is written only to a listener
    // owned by the same user.
    if (platform::open_private_runtime_folder(lookup, kCallbackFolder, false, folder) != 0 ||
        platform::connect_in_folder(folder.get(), callback_socket_name(*state), socket) != 0 ||
        platform::peer_is_same_user(socket.get(), same_user) != 0 || !same_user) {
        return kExitFailed;
    }
    const std::vector<std::uint8_t> record = callback_record(url);
    std::size_t done = 0;
    // Sends may be partial. EAGAIN counts as no progress, and the loop waits for the socket to
    // become writable again.
    while (done < record.size()) {
        if (platform::wait_socket(socket.get(), false, left_ms()) != 0) {
            return kExitFailed;
        }
        std::size_t sent = 0;
        const int error =
            platform::send_some(socket.get(), record.data() + done, record.size() - done, sent);
        if (error != 0 && error != EAGAIN) {
            return kExitFailed;
        }
        done += sent;
    }
    for (;;) {
        if (platform::wait_socket(socket.get(), true, left_ms()) != 0) {
            return kExitFailed;
        }
        std::uint8_t reply = kRefused;
        std::size_t got = 0;
        // EAGAIN waits again. Otherwise the first byte decides, and a peer that closes without a
        // byte counts as a failure.
        const int error = platform::receive_some(socket.get(), &reply, 1, got);
        if (error == EAGAIN) {
            continue;
        }
        return error == 0 && got == 1 && reply == kAccepted ? kExitAccepted : kExitFailed;
    }
}

// Returns nullptr if the folder, the listener or the listener's watch cannot be set up. In the
// last case, destroying the wait also removes the socket name just created.
std::unique_ptr<CallbackWait> listen_for_coros_callback(ui::Window& window,
                                                        const platform::EnvironmentLookup& lookup,
                                                        std::string_view state,
                                                        CallbackWait::Receive receive) {
    platform::UniqueFd folder;
    platform::UniqueFd listener;
    const std::string name = callback_socket_name(state);
    if (platform::open_private_runtime_folder(lookup, kCallbackFolder, true, folder) != 0 ||
        platform::listen_in_folder(folder.get(), name, listener) != 0) {
        return nullptr;
    }
    auto wait = std::make_unique<SocketWait>(window, std::move(folder), name, std::move(listener),
                                             std::move(receive));
    if (!wait->watching()) {
        return nullptr;
    }
    return wait;
}

} // namespace vtc
