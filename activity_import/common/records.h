#pragma once

// The records through which the provider clients reach the outside and report what they found.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtc::activity {

using Bytes = std::vector<std::uint8_t>;

// The bytes as text (an answer's body to parse).
inline std::string_view text_of(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One HTTPS exchange as a provider client asks for it.
struct Request {
    std::string url;            // absolute https URL; must pass the host allow-list
    std::string method = "GET"; // "GET", "POST" or "DELETE"
    HeaderList headers;         // sent in this order, names unchanged
    Bytes body;
    std::uint64_t max_response_bytes = 2097152;
    std::int32_t timeout_seconds = 30; // each step's limit
    // False for the one request that must leave even after the user cancelled (revoking a
    // relay connection nobody will use); such an exchange ignores the cancellation and gets at
    // most kUncancellableTimeoutSeconds.
    bool cancellable = true;
};

inline constexpr std::int32_t kUncancellableTimeoutSeconds = 5;

struct Response {
    std::int32_t status = 0; // every status comes back; callers map them
    HeaderList headers;      // in order received; names as sent, values trimmed of blanks
    Bytes body;
};

// The seven members through which the clients reach the outside. Copies share the state of the
// runtime that made them.
struct Runtime {
    std::function<Response(const Request&)> http;
    // The stored credential of "coros" or "garmin"; empty when none is stored.
    std::function<std::string(const std::string& provider)> read_credential;
    // Stores a credential (the empty value deletes it); false on any failure, never throws.
    std::function<bool(const std::string& provider, const std::string& value)> write_credential;
    // Throws Error("activity.cancelled") once the user cancelled.
    std::function<void()> check_cancelled = [] {};
    std::function<Bytes(std::size_t count)> random_bytes;
    std::function<Bytes(const Bytes& data)> sha256; // 32 bytes
    std::function<std::int64_t()> now;              // UTC, whole Unix seconds
};

enum class GarminRegion : std::int32_t { International = 0, China = 1 };

// One selectable part of a COROS activity; the relay's values, sent back on download.
struct ActivityPart {
    std::int32_t index = 0;
    std::int32_t mode = 0;
    double distance = 0; // metres
    double duration = 0; // seconds
};

// One activity of a provider's list.
struct ActivitySummary {
    std::string id;
    std::string name;                // may be empty
    std::int64_t start = 0;          // Unix seconds; 0 when unknown
    double distance = 0;             // metres
    double duration = 0;             // seconds
    std::int32_t mode = 0;           // COROS only
    std::int32_t subMode = 0;        // COROS only
    std::string type_key;            // Garmin only
    std::vector<ActivityPart> parts; // COROS only
};

} // namespace vtc::activity
