#pragma once

// The COROS sign-in hand-off. The browser returns to the callback URL
// (activity_import/coros/urls.h), which the desktop hands to a second Velodesk process
// ("--coros-callback" URL). That process checks the URL and passes it to the import window
// waiting for that authorization's state, over a local socket named after the state in the
// user's private runtime folder; both ends check that the other runs as the same user.
//
// The record on the socket: the tag 0x56544343 and the payload's byte count (each 4 bytes,
// little-endian), then the URL in UTF-16LE with one NUL unit after it. The window answers one
// byte: 1 accepted, 0 refused.

#include "activity_import/coros/urls.h"
#include "companion/ui/ui_port.h"
#include "platform/files/file.h"
#include "platform/system/app_data.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtc {

inline constexpr std::uint32_t kCallbackRecordTag = 0x56544343;
inline constexpr std::size_t kCallbackHeaderBytes = 8;
inline constexpr std::size_t kMinCallbackPayload = 4;
inline constexpr std::size_t kMaxCallbackPayload = 16386;
// The sender's whole time: connecting, sending and the answer.
inline constexpr std::chrono::milliseconds kCallbackDeadline{5000};
// The folder inside $XDG_RUNTIME_DIR that holds the waiting windows' sockets.
inline constexpr std::string_view kCallbackFolder = "velotrace";

// The socket's name for a state.
std::string callback_socket_name(std::string_view state);
// The whole record for a URL.
std::vector<std::uint8_t> callback_record(std::string_view url);
// The URL a record's payload carries: 4 to 16386 bytes, even, ending in the one NUL unit, every
// unit below 0x80; none otherwise.
std::optional<std::string> callback_record_url(std::span<const std::uint8_t> payload);

// The "--coros-callback" mode: 0 when the waiting window accepted the URL, else 2.
int forward_coros_callback(std::string_view url, const platform::EnvironmentLookup& lookup);

// The window's side of a browser wait, driven by the window's loop. Destroying it stops the wait
// and removes the socket.
class CallbackWait {
public:
    // Gets the record's tag and payload; answers whether it was accepted. May destroy the wait.
    using Receive = std::function<bool(std::uint32_t tag, std::span<const std::uint8_t> payload)>;

    virtual ~CallbackWait() = default;
    // From the window's handler; a wait ignores what is not its own. May destroy the wait.
    virtual void on_readable(int watch) = 0;
    virtual void on_timer(int timer) = 0;
};

// The socket of one awaited state, watched through `window`. Null when the folder or the
// socket cannot be made.
std::unique_ptr<CallbackWait> listen_for_coros_callback(ui::Window& window,
                                                        const platform::EnvironmentLookup& lookup,
                                                        std::string_view state,
                                                        CallbackWait::Receive receive);

// The window timer the wait uses to drop connections that did not finish in time.
inline constexpr int kCallbackSweepTimer = 71;

} // namespace vtc
