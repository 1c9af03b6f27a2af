#pragma once

// The daily update notice: one process-wide PluginUpdateChecker looks at the update manifest at
// most once every 24 hours on a worker thread of its own, remembers its last check and the last
// release it saw in the per-user file "plugin-update-cache-v1", and hands the newest known
// release to its subscribers.
//
// Use from the effects:
//  - every effect factory's load action calls PluginUpdateChecker::retain() and its unload
//    action PluginUpdateChecker::release(); the last release stops and joins the worker;
//  - while its factory holds a reference, an effect may use PluginUpdateChecker::instance() on
//    the UI thread: subscribe() (keep the subscription as long as the notice is wanted) and
//    request_if_due() (from parameter changes and edit start).
//
// Subscribers are called on the checker's worker thread, outside every lock: with a release that
// is newer than the running plug-in, or with no value when none is known. Every live subscriber
// is called at the start of every check and once more after a fetch that brought a valid
// release, so the same state may arrive many times. To show it, post it to the effect's
// HostSyncNotifier (plugin_services/host_sync_notifier.h), which runs it on the UI thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vtc {

struct PluginUpdateRelease {
    std::string version; // three dot-separated groups of decimal digits
    std::int32_t build = 0;

    bool operator==(const PluginUpdateRelease&) const = default;
};

// What the checker needs from outside; any member may be empty.
struct PluginUpdateCheckerDependencies {
    // Asks the update manifest for the published release; blocks.
    std::function<std::optional<PluginUpdateRelease>()> fetch_latest;
    // The whole cache file, or empty.
    std::function<std::string()> read_cache;
    // Replaces the cache file's content.
    std::function<void(const std::string&)> write_cache;
    // Unix seconds; the system clock when empty at construction.
    std::function<std::int64_t()> now_seconds;
    // Makes a blocked fetch_latest return at once; any thread.
    std::function<void()> cancel_fetch;
};

using PluginUpdateCallback = std::function<void(std::optional<PluginUpdateRelease>)>;
// Shared ownership of one subscriber callback; the checker keeps a weak reference, so dropping
// the subscription ends it.
using PluginUpdateSubscription = std::shared_ptr<PluginUpdateCallback>;

// The cache file's content: the time of the last check (Unix seconds, 0 = never) and the last
// valid release seen.
struct PluginUpdateCache {
    std::int64_t last_check = 0;
    std::optional<PluginUpdateRelease> release;
};

// The running plug-in's build number.
inline constexpr std::int32_t kPluginCurrentBuild = 202611281;
inline constexpr std::int64_t kPluginUpdateCheckInterval = 86400; // seconds
inline constexpr std::size_t kPluginUpdateCacheMaxBytes = 128;

class PluginUpdateChecker {
public:
    // Under the storage lock: one more user (every factory's load action).
    static void retain() noexcept;
    // One user fewer; the last one destroys the checker (joining its worker) after the storage
    // lock is released. Never goes below zero.
    static void release() noexcept;
    // The process-wide checker, made with the running build and the default dependencies when
    // there is none; the worker does not start here. Valid until the last release(). Passes an
    // allocation failure on.
    static PluginUpdateChecker* instance();

    // A checker of its own (tests; the process-wide one is made by instance()).
    PluginUpdateChecker(std::int32_t current_build, PluginUpdateCheckerDependencies dependencies);
    // Stops: cancels a running fetch, wakes and joins the worker. Not on the worker thread.
    ~PluginUpdateChecker();
    PluginUpdateChecker(const PluginUpdateChecker&) = delete;
    PluginUpdateChecker& operator=(const PluginUpdateChecker&) = delete;

    // Adds the callback and asks for a check (which always notifies, even when no fetch is
    // due). The callback is never called inside subscribe(). Passes an allocation failure on.
    PluginUpdateSubscription subscribe(PluginUpdateCallback callback);
    // Asks for a check when the last one is 24 hours old (or none is known). Any thread.
    void request_if_due() noexcept;
    // Asks for a check; with `force` even when the last one is recent. Any thread.
    void request(bool force) noexcept;

private:
    void run_worker();
    void check_once();
    void notify_subscribers(const std::optional<PluginUpdateRelease>& release);
    std::optional<PluginUpdateRelease> newer_release() const;
    void save_cache();
    void stop() noexcept;

    const std::int32_t current_build_;
    PluginUpdateCheckerDependencies dependencies_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    std::vector<std::weak_ptr<PluginUpdateCallback>> subscribers_;
    std::thread worker_;
    bool check_requested_ = false;
    bool stop_requested_ = false;
    std::int64_t published_last_check_ = 0;
    // Worker thread only.
    bool cache_loaded_ = false;
    std::int64_t last_check_ = 0;
    std::optional<PluginUpdateRelease> cached_release_;
};

// The default dependencies: the manifest through the service client's update transport
// ("en"), the cache file in the per-user settings folder (written atomically), no clock (the
// checker takes the system clock).
PluginUpdateCheckerDependencies default_plugin_update_dependencies();

// Build 2026100601 counts as 202610061 on both sides of the comparison.
bool is_newer_plugin_build(std::int32_t release_build, std::int32_t current_build) noexcept;

// A build above 0 and a version of 1 to 32 characters: three non-empty groups of digits
// separated by two dots (leading zeros allowed).
bool is_valid_plugin_update_release(const PluginUpdateRelease& release) noexcept;

// "1\n<last check>\n", then "<build>\n<version>" when a valid release is given.
std::string format_plugin_update_cache(const PluginUpdateCache& cache);
// The empty state for anything that is not exactly that form (2 to 128 bytes).
PluginUpdateCache parse_plugin_update_cache(std::string_view text) noexcept;

// The default cache functions over the per-user file; reading gives empty text for a missing,
// unreadable, empty or oversized file.
std::string read_plugin_update_cache_file();
void write_plugin_update_cache_file(const std::string& text);

} // namespace vtc
