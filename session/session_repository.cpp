/*
 * Loads telemetry sessions through a cache whose entries hold the identity they were loaded for, a
 * weak reference to the shared data and any load in progress. load_path turns a file path into a
 * canonical key and a size-plus-write-time identity. load_verified_bytes uses the content hash for
 * both. Both go through load, which reuses live data, joins a running load through its shared
 * future, or runs the loader itself outside the mutex. The file also maps filesystem errors to
 * VTCError codes and converts wall-clock windows to timeline seconds through the altitude table's
 * rows.
 */
#include "session/session_repository.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "platform/encoding/hex.h"
#include "session/chunk_list.h"

namespace vtc {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotLoaded = "FIT could not be loaded.";
constexpr std::size_t kMaxFitBytes = 134217728; // 128 MiB
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000;

// Goes through the system clock to count 100-nanosecond ticks since 1601; the Unix epoch itself
// gives 0 / 100 + kEpochDifference = kEpochDifference, and integer division drops anything finer
// than 100 ns.
std::int64_t windows_file_time(fs::file_time_type time) {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(time).time_since_epoch());
    return since_unix.count() / 100 + kEpochDifference;
}

} // namespace

SessionRepository::SessionRepository(PathLoader path_loader, BytesLoader bytes_loader)
    : path_loader_(std::move(path_loader)), bytes_loader_(std::move(bytes_loader)) {}

// Any exception, whether from resolving the path or from the loader, becomes code 100, so the
// function never throws.
SessionLoadResult SessionRepository::load_path(const std::string& path, bool force_reload) {
    try {
        if (path.empty()) {
            return {1, "FIT path is required."};
        }
        // Key and identity come from the canonical file, while the loader receives the path
        // exactly as the caller gave it.
        const ResolvedFitPath resolved = resolve_fit_path(path);
        if (!resolved.ok) {
            return {resolved.code, resolved.message};
        }
        return load(resolved.key, resolved.identity, force_reload,
                    [this, &path] { return path_loader_(path); });
    } catch (...) {
        return {100, kNotLoaded};
    }
}

SessionLoadResult
SessionRepository::load_verified_bytes(const std::string& sha256,
                                       std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    try {
        // Only the hash's format is checked here; the bytes are taken to match it as the caller
        // verified.
        if (!platform::is_sha256_hex(sha256) || !bytes) {
            return {1, "Verified FIT bytes and SHA256 are required."};
        }
        // An empty buffer or one above 128 MiB is rejected as a validation failure before any
        // entry is created for it.
        if (bytes->empty() || bytes->size() > kMaxFitBytes) {
            return {4, "FIT validation failed."};
        }
        if (!bytes_loader_) {
            return {100, "FIT bytes loader is unavailable."};
        }
        // The hash is also the identity, so identical content reuses or joins an earlier load;
        // force_reload is never set on this path.
        return load("bytes:" + sha256, sha256, false,
                    [this, &bytes] { return bytes_loader_(bytes); });
    } catch (...) {
        return {100, kNotLoaded};
    }
}

// Running loads are not cut short: their runners still hold their PendingLoad, and after the clear
// they find no entry of theirs, so they leave the map alone.
void SessionRepository::clear() noexcept {
    try {
        std::lock_guard lock(mutex_);
        entries_.clear();
    } catch (...) {
        // Only a failing lock ends here; nothing was removed.
    }
}

SessionLoadResult SessionRepository::load(const std::string& key, const std::string& identity,
                                          bool force_reload,
                                          const std::function<SessionLoadResult()>& loader) {
    std::promise<SessionLoadResult> promise;
    std::shared_ptr<PendingLoad> pending;
    {
        std::unique_lock lock(mutex_);
        // operator[] creates an empty entry for a new key; its expired weak pointer and null
        // pending lead to a fresh load below.
        Entry& entry = entries_[key];
        // Reuse needs both a matching identity and live data; once every holder has released the
        // data, the weak pointer expires and the file is loaded again.
        if (!force_reload && entry.identity == identity) {
            if (auto session = entry.session.lock()) {
                SessionLoadResult reused;
                reused.data = std::move(session);
                reused.generation = entry.generation;
                return reused;
            }
        }
        // A running load of the same identity is joined even under force_reload; the lock is
        // released before waiting so the runner can take it to publish.
        if (entry.pending && entry.pending->identity == identity) {
            const std::shared_ptr<PendingLoad> joined = entry.pending;
            lock.unlock();
            return joined->future.get();
        }
        // Otherwise this load takes over the entry: a running load of another identity loses it
        // and will see a different pending when it finishes, and the old session is dropped so
        // nothing is reused until this load ends.
        pending = std::make_shared<PendingLoad>();
        pending->identity = identity;
        pending->future = promise.get_future().share();
        // Each started load gets a number larger than any earlier one.
        pending->generation = ++load_counter_;
        entry.pending = pending;
        entry.session.reset();
    }

    // From here the promise must be kept on every path, or joiners would wait
    // for ever.
    SessionLoadResult result;
    try {
        result = loader ? loader() : SessionLoadResult(100, kNotLoaded);
        // A loader that reports success without data is turned into a failure, so success always
        // carries data.
        if (!result.data && result.code == 0) {
            result = SessionLoadResult(100, kNotLoaded);
        }
    } catch (...) {
        result = SessionLoadResult(100, kNotLoaded);
    }
    try {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        // Only the load that still owns the entry publishes; after a clear or a newer load, the
        // result reaches only this caller and its joiners.
        if (found != entries_.end() && found->second.pending == pending) {
            if (result.data) {
                found->second.pending.reset();
                found->second.identity = identity;
                found->second.session = result.data;
                found->second.generation = pending->generation;
            } else {
                // A failed load removes the entry, so the next request tries again instead of
                // remembering the error.
                entries_.erase(found);
            }
        }
    } catch (...) {
        result = SessionLoadResult(100, kNotLoaded);
    }
    // Joiners get this same generation through the shared future; a reused session returns the
    // entry's stored generation instead.
    result.generation = pending->generation;
    promise.set_value(result);
    return result;
}

// Permission errors become code 3, a missing file or path component code 2, and anything else 100.
FileErrorResult filesystem_error_result(const std::error_code& error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return {3, "FIT file cannot be read."};
    }
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return {2, "FIT file is unavailable."};
    }
    return {100, kNotLoaded};
}

ResolvedFitPath resolve_fit_path(const std::string& path) {
    ResolvedFitPath resolved;
    if (path.find('\0') != std::string::npos) {
        // No file has such a name; the text must not be cut at the NUL.
        resolved.code = 2;
        resolved.message = "FIT file is unavailable.";
        return resolved;
    }
    auto fail = [&resolved](const std::error_code& error) {
        const FileErrorResult mapped = filesystem_error_result(error);
        resolved.code = mapped.code;
        resolved.message = mapped.message;
        return resolved;
    };
    std::error_code error;
    // canonical resolves links and relative parts and fails for a missing file, so such a path
    // ends here with code 2.
    const fs::path canonical = fs::canonical(fs::path(path), error);
    if (error) {
        return fail(error);
    }
    const fs::file_status status = fs::status(canonical, error);
    if (error) {
        return fail(error);
    }
    // A directory, device or other non-regular file counts as a validation failure, not as
    // unavailable.
    if (status.type() != fs::file_type::regular) {
        resolved.code = 4;
        resolved.message = "FIT validation failed.";
        return resolved;
    }
    const std::uintmax_t size = fs::file_size(canonical, error);
    if (error) {
        return fail(error);
    }
    const fs::file_time_type written = fs::last_write_time(canonical, error);
    if (error) {
        return fail(error);
    }
    resolved.ok = true;
    resolved.code = 0;
    resolved.message = "";
    resolved.key = canonical.string();
    // Rewriting the file changes size or write time and so the identity, which stops reuse of the
    // cached session; 2048 bytes written at the Unix epoch give "2048:116444736000000000".
    resolved.identity = std::to_string(size) + ":" + std::to_string(windows_file_time(written));
    return resolved;
}

// Expects rows in increasing wall_time. Non-finite input gives 0, an empty table passes the time
// through floored at 0, and times outside the table clamp to the first or last elapsed value.
double interpolate_timeline(const std::vector<VTCAltitudePointV2>& table, double wall_time) {
    if (!std::isfinite(wall_time)) {
        return 0.0;
    }
    if (table.empty()) {
        return std::max(wall_time, 0.0);
    }
    if (table.front().wall_time >= wall_time) {
        return table.front().elapsed;
    }
    if (wall_time >= table.back().wall_time) {
        return table.back().elapsed;
    }
    // The search keeps table[lo].wall_time <= wall_time < table[hi].wall_time, which the two
    // checks above establish, until the rows are adjacent.
    std::size_t lo = 0;
    std::size_t hi = table.size() - 1;
    while (lo + 1 < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (wall_time >= table[mid].wall_time) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // Rows (wall 100, elapsed 80) and (wall 160, elapsed 110) at wall 130 give t = 0.5 and 80 + 30
    // × 0.5 = 95.
    const double t = std::clamp(
        (wall_time - table[lo].wall_time) / (table[hi].wall_time - table[lo].wall_time), 0.0, 1.0);
    return table[lo].elapsed + (table[hi].elapsed - table[lo].elapsed) * t;
}

// Each of the three instants is converted separately, so pauses inside the window shrink elapsed
// and length, both floored at 0; now 300, elapsed 60 and length 120 convert wall times 240, 360
// and 300.
TimelineWindow map_timeline_window(const std::vector<VTCAltitudePointV2>& table,
                                   const TimelineWindow& window) {
    if (!window.valid) {
        return {};
    }
    const double start = window.now - window.elapsed;
    const double end = start + window.length;
    const double s = interpolate_timeline(table, start);
    const double e = interpolate_timeline(table, end);
    const double n = interpolate_timeline(table, window.now);
    return {true, n, std::max(n - s, 0.0), std::max(e - s, 0.0)};
}

} // namespace vtc
