// The one place where telemetry sessions are loaded: each activity at most
// once per load key and identity, shared by every requester, remembered only
// through weak references.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/vtc_core.h"
#include "session/session_data.h"

namespace vtc {

class SessionRepository {
public:
    using PathLoader = std::function<SessionLoadResult(const std::string& path)>;
    using BytesLoader =
        std::function<SessionLoadResult(std::shared_ptr<const std::vector<std::uint8_t>> bytes)>;

    // One load in progress, shared by the map entry, its runner and its joiners.
    struct PendingLoad {
        std::string identity;
        std::shared_future<SessionLoadResult> future;
        std::uint64_t generation = 0;
    };

    struct Entry {
        std::string identity;
        std::weak_ptr<const SessionData> session;
        std::shared_ptr<PendingLoad> pending;
        std::uint64_t generation = 0;
    };

    SessionRepository(PathLoader path_loader, BytesLoader bytes_loader);

    // The module's repository, loading through the core's C interface.
    static SessionRepository& instance();

    // Key: the canonical path; identity: size and last-write time. The loader
    // gets `path` as given. `force_reload` skips reuse of a cached session but
    // still joins a running load of the same identity. Never throws.
    SessionLoadResult load_path(const std::string& path, bool force_reload);

    // Content the caller has verified against `sha256` (64 lower-case hex
    // digits); key "bytes:" + sha256. Never throws.
    SessionLoadResult load_verified_bytes(const std::string& sha256,
                                          std::shared_ptr<const std::vector<std::uint8_t>> bytes);

    // Forgets every entry; loads in progress finish for their own callers.
    void clear() noexcept;

    // Reuses, joins or runs one load of `key`; `loader` runs at most once, on
    // the calling thread, without the lock.
    SessionLoadResult load(const std::string& key, const std::string& identity, bool force_reload,
                           const std::function<SessionLoadResult()>& loader);

private:
    PathLoader path_loader_;
    BytesLoader bytes_loader_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t load_counter_ = 0;
};

struct ResolvedFitPath {
    bool ok = false;
    std::int32_t code = 100;
    const char* message = "FIT could not be loaded.";
    std::string key;
    std::string identity;
};

// Canonical path as key; "<size>:<last-write time in 100 ns since 1601>" as
// identity. Throws std::bad_alloc only.
ResolvedFitPath resolve_fit_path(const std::string& path);

struct FileErrorResult {
    std::int32_t code = 100;
    const char* message = "FIT could not be loaded.";
};
FileErrorResult filesystem_error_result(const std::error_code& error);

// A window on the activity. As an argument the times are wall-clock seconds
// since the activity's start (pauses included); as a result timeline seconds.
struct TimelineWindow {
    bool valid = false;
    double now = 0.0;
    double elapsed = 0.0; // from the window's start to `now`
    double length = 0.0;  // from the window's start to its end
};

TimelineWindow map_timeline_window(const std::vector<VTCAltitudePointV2>& table,
                                   const TimelineWindow& window);
// Wall-clock seconds to timeline seconds through the table's rows.
double interpolate_timeline(const std::vector<VTCAltitudePointV2>& table, double wall_time);

} // namespace vtc
