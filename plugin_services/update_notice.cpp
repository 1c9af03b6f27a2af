/*
 * Checks for a newer plug-in build on one shared background thread and tells subscribers. Effect
 * instances retain and release a single process-wide PluginUpdateChecker, which instance() creates
 * on first use. subscribe and request_if_due wake the worker. The worker loads a small text cache
 * once, notifies subscribers of the cached newer release, and fetches the latest release only when
 * the last check is at least kPluginUpdateCheckInterval seconds old. It saves the check time
 * before the fetch and the release after it. stop sets the stop flag, cancels a running fetch and
 * joins the worker; the destructor calls it.
 */
#include "plugin_services/update_notice.h"

#include "net/update_transport.h"
#include "platform/files/folders.h"
#include "platform/files/small_file.h"
#include "session/user_settings.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>

namespace vtc {
namespace {

// users counts retain calls not yet released. checker is created by instance() and destroyed when
// users drops back to zero; both are guarded by mutex.
struct CheckerStorage {
    std::mutex mutex;
    std::int32_t users = 0;
    std::unique_ptr<PluginUpdateChecker> checker;
};

CheckerStorage& storage() {
    static CheckerStorage instance;
    return instance;
}

// Through normalized, the single build number kBuildAlias compares as kBuildAliasValue, which is
// smaller. So a release numbered kBuildAliasValue + 1 counts as newer than a running kBuildAlias.
constexpr std::int32_t kBuildAlias = 2026100601;
constexpr std::int32_t kBuildAliasValue = 202610061;

std::int32_t normalized(std::int32_t build) {
    return build == kBuildAlias ? kBuildAliasValue : build;
}

// An optional '-' and at least one decimal digit, nothing else, within T.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
    // '+' is refused, and the whole text must be used: "12" and "-12" parse, while "", " 12" and
    // "12a" do not; values out of T's range also fail.
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Whole seconds since the system clock's epoch; the default for now_seconds.
std::int64_t system_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool is_newer_plugin_build(std::int32_t release_build, std::int32_t current_build) noexcept {
    // Example: release 5 against current 4 is newer; equal builds are not.
    return normalized(release_build) > normalized(current_build);
}

bool is_valid_plugin_update_release(const PluginUpdateRelease& release) noexcept {
    const std::string& version = release.version;
    if (release.build <= 0 || version.empty() || version.size() > 32) {
        return false;
    }
    int dots = 0;
    char previous = '.'; // a dot at the start counts as following a dot
    for (const char c : version) {
        if (c == '.') {
            if (previous == '.') {
                return false;
            }
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
        previous = c;
    }
    return dots == 2 && previous != '.';
}

std::string format_plugin_update_cache(const PluginUpdateCache& cache) {
    // The layout is "1", the last check, then the build and the version, with no trailing newline.
    // Example: last check 500, build 42 and version "1.2.3" give "1\n500\n42\n1.2.3"; without a
    // valid release the text ends after "500\n".
    std::string text = "1\n" + std::to_string(cache.last_check) + "\n";
    if (cache.release && is_valid_plugin_update_release(*cache.release)) {
        text += std::to_string(cache.release->build) + "\n" + cache.release->version;
    }
    return text;
}

PluginUpdateCache parse_plugin_update_cache(std::string_view text) noexcept {
    try {
        // Any refusal answers a default cache rather than a partly filled one. The first line must
        // be exactly "1".
        if (text.size() < 2 || text.size() > kPluginUpdateCacheMaxBytes ||
            text.substr(0, 2) != "1\n") {
            return {};
        }
        std::string_view rest = text.substr(2);
        const std::size_t check_end = rest.find('\n');
        if (check_end == std::string_view::npos) {
            return {};
        }
        const auto last_check = parse_decimal<std::int64_t>(rest.substr(0, check_end));
        // A check time of zero or below is refused.
        if (!last_check || *last_check <= 0) {
            return {};
        }
        rest = rest.substr(check_end + 1);
        PluginUpdateCache cache;
        cache.last_check = *last_check;
        // "1\n500\n" ends here, giving a check time with no release.
        if (rest.empty()) {
            return cache;
        }
        const std::size_t build_end = rest.find('\n');
        if (build_end == std::string_view::npos) {
            return {};
        }
        const auto build = parse_decimal<std::int32_t>(rest.substr(0, build_end));
        if (!build) {
            return {};
        }
        // Everything after the build line is the version, so a trailing newline or an extra line
        // makes it invalid. Example: the rest "42\n1.2.3" gives build 42 and version "1.2.3".
        PluginUpdateRelease release{std::string(rest.substr(build_end + 1)), *build};
        if (!is_valid_plugin_update_release(release)) {
            return {};
        }
        cache.release = std::move(release);
        return cache;
    } catch (...) {
        return {};
    }
}

std::string read_plugin_update_cache_file() {
    const auto path = plugin_update_cache_path();
    if (!path) {
        return {};
    }
    std::string text;
    platform::read_small_file(*path, kPluginUpdateCacheMaxBytes, platform::FollowLinks::yes, text);
    return text; // empty unless the whole file was read
}

void write_plugin_update_cache_file(const std::string& text) {
    const auto path = plugin_update_cache_path();
    if (!path) {
        return;
    }
    std::error_code error;
    // The parent folders are created with private access first. A failure there or in the write is
    // not reported.
    if (!platform::create_private_folders(std::filesystem::path(*path).parent_path(), error)) {
        return;
    }
    write_file_atomically(*path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                          ReplacedFileAccess::owner_only);
}

PluginUpdateCheckerDependencies default_plugin_update_dependencies() {
    // Both lambdas share one transport, so cancel_fetch reaches the request that fetch_latest is
    // running.
    auto transport = std::make_shared<WindowsUpdateHttpTransport>("en");
    PluginUpdateCheckerDependencies dependencies;
    // Build 1 as the running one, so that any published build gives its release; the checker
    // compares with the running build itself.
    dependencies.fetch_latest = [transport]() -> std::optional<PluginUpdateRelease> {
        const WindowsUpdateCheckResult result = check_windows_update(*transport, 1);
        switch (result.status) {
        case WindowsUpdateCheckStatus::UpToDate:
        case WindowsUpdateCheckStatus::UpdateAvailable:
        case WindowsUpdateCheckStatus::ManifestOlder:
            // With 1 as the running build, UpToDate and ManifestOlder still carry the published
            // release. Only failures and an unpublished manifest give no value.
            return PluginUpdateRelease{result.release.version, result.release.build};
        case WindowsUpdateCheckStatus::NotPublished:
        case WindowsUpdateCheckStatus::InvalidManifest:
        case WindowsUpdateCheckStatus::TransportFailed:
            return std::nullopt;
        }
        return std::nullopt;
    };
    dependencies.cancel_fetch = [transport] { transport->cancel(); };
    dependencies.read_cache = read_plugin_update_cache_file;
    dependencies.write_cache = write_plugin_update_cache_file;
    return dependencies;
}

// Counts one user under the storage mutex; pairs with release.
void PluginUpdateChecker::retain() noexcept {
    try {
        std::lock_guard lock(storage().mutex);
        ++storage().users;
    } catch (...) {
    }
}

void PluginUpdateChecker::release() noexcept {
    std::unique_ptr<PluginUpdateChecker> retired; // destroyed after the storage lock
    try {
        std::lock_guard lock(storage().mutex);
        CheckerStorage& s = storage();
        // A release with no users left does nothing. The last release moves the checker out, so
        // its destructor, which stops and joins the worker, runs after the storage lock is gone; a
        // later instance() builds a new checker.
        if (s.users > 0 && --s.users == 0) {
            retired = std::move(s.checker);
        }
    } catch (...) {
    }
}

PluginUpdateChecker* PluginUpdateChecker::instance() {
    CheckerStorage& s = storage();
    std::lock_guard lock(s.mutex);
    // Created on first use with the real dependencies, even without a retain.
    if (!s.checker) {
        s.checker = std::make_unique<PluginUpdateChecker>(kPluginCurrentBuild,
                                                          default_plugin_update_dependencies());
    }
    return s.checker.get();
}

PluginUpdateChecker::PluginUpdateChecker(std::int32_t current_build,
                                         PluginUpdateCheckerDependencies dependencies)
    : current_build_(current_build), dependencies_(std::move(dependencies)) {
    // Tests may pass their own clock; otherwise the system clock is used.
    if (!dependencies_.now_seconds) {
        dependencies_.now_seconds = system_seconds;
    }
}

PluginUpdateChecker::~PluginUpdateChecker() {
    stop();
}

PluginUpdateSubscription PluginUpdateChecker::subscribe(PluginUpdateCallback callback) {
    // Subscribers are held weakly, so dropping the returned holder unsubscribes; expired entries
    // are pruned on each subscribe.
    auto holder = std::make_shared<PluginUpdateCallback>(std::move(callback));
    {
        std::lock_guard lock(mutex_);
        std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
        subscribers_.push_back(holder);
    }
    // Forced, so a new subscriber always gets a worker pass that reports the cached answer. The
    // fetch itself still waits for its interval in check_once.
    request(true);
    return holder;
}

void PluginUpdateChecker::request_if_due() noexcept {
    request(false);
}

void PluginUpdateChecker::request(bool force) noexcept {
    try {
        // Read before the lock is taken, as the clock may be a test's function.
        const std::int64_t now = dependencies_.now_seconds();
        std::lock_guard lock(mutex_);
        if (stop_requested_) {
            return;
        }
        // Skips only while the published check is recent; a clock earlier than that check counts
        // as due. Example with an interval of N: after a check at 100, a now of 100 + N - 1 skips,
        // 100 + N runs, and 90 runs.
        if (!force && published_last_check_ > 0 && now >= published_last_check_ &&
            now - published_last_check_ < kPluginUpdateCheckInterval) {
            return;
        }
        // Requests made before the worker wakes collapse into one check.
        check_requested_ = true;
        if (!worker_.joinable()) {
            // Started on the first request. It captures this, so stop must join it before the
            // checker goes.
            worker_ = std::thread([this] { run_worker(); });
        }
        wake_.notify_one();
    } catch (...) {
        // A thread that could not start is tried again by the next request.
    }
}

void PluginUpdateChecker::run_worker() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The flag is cleared before the check, so a request that arrives during check_once
            // causes one more pass.
            wake_.wait(lock, [this] { return stop_requested_ || check_requested_; });
            if (stop_requested_) {
                return;
            }
            check_requested_ = false;
        }
        check_once();
    }
}

void PluginUpdateChecker::check_once() {
    try {
        // In this file cache_loaded_, last_check_ and cached_release_ are touched only by
        // check_once and the functions it calls, all on the worker thread, so they are used
        // without the mutex.
        if (!cache_loaded_) {
            cache_loaded_ = true;
            if (dependencies_.read_cache) {
                try {
                    const PluginUpdateCache cache =
                        parse_plugin_update_cache(dependencies_.read_cache());
                    last_check_ = cache.last_check;
                    cached_release_ = cache.release;
                } catch (...) {
                }
            }
        }
        // Sent on every pass, so each forced request reports the cached release, or none, before
        // any fetch.
        notify_subscribers(newer_release());
        if (!dependencies_.now_seconds) {
            return;
        }
        const std::int64_t now = dependencies_.now_seconds();
        {
            std::lock_guard lock(mutex_);
            // Published so that request_if_due can skip waking the worker while the loaded check
            // is still recent.
            published_last_check_ = last_check_;
        }
        // A non-positive current build or clock value disables fetching, after subscribers have
        // already been told.
        if (current_build_ <= 0 || now <= 0 || !dependencies_.fetch_latest) {
            return;
        }
        // A clock that went back before the last check makes the check due.
        if (last_check_ > 0 && now >= last_check_ &&
            now - last_check_ < kPluginUpdateCheckInterval) {
            return;
        }
        last_check_ = now;
        {
            std::lock_guard lock(mutex_);
            if (stop_requested_) {
                return;
            }
            published_last_check_ = now;
        }
        // Stored before the fetch: a failing fetch still counts as the day's check.
        save_cache();
        // Runs without the mutex; stop interrupts it through cancel_fetch.
        const std::optional<PluginUpdateRelease> fetched = dependencies_.fetch_latest();
        // A failed or invalid fetch keeps the cached release and sends no second notice.
        if (fetched && is_valid_plugin_update_release(*fetched)) {
            cached_release_ = fetched;
            save_cache();
            notify_subscribers(newer_release());
        }
    } catch (...) {
    }
}

void PluginUpdateChecker::notify_subscribers(const std::optional<PluginUpdateRelease>& release) {
    // Strong references are copied under the lock, and the calls run unlocked on the worker
    // thread. A subscription dropped in between still receives this call.
    std::vector<std::shared_ptr<PluginUpdateCallback>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (stop_requested_) {
            return;
        }
        for (const auto& weak : subscribers_) {
            if (auto callback = weak.lock()) {
                callbacks.push_back(std::move(callback));
            }
        }
    }
    for (const auto& callback : callbacks) {
        try {
            (*callback)(release);
        } catch (...) {
        }
    }
}

std::optional<PluginUpdateRelease> PluginUpdateChecker::newer_release() const {
    // Example: a cached build 43 with current 42 is reported; 42 or lower gives no value.
    if (cached_release_ && is_newer_plugin_build(cached_release_->build, current_build_)) {
        return cached_release_;
    }
    return std::nullopt;
}

void PluginUpdateChecker::save_cache() {
    if (!dependencies_.write_cache) {
        return;
    }
    try {
        // Writes the check time together with the cached release; the formatter leaves out an
        // invalid release.
        dependencies_.write_cache(format_plugin_update_cache({last_check_, cached_release_}));
    } catch (...) {
    }
}

void PluginUpdateChecker::stop() noexcept {
    std::thread worker;
    try {
        {
            std::lock_guard lock(mutex_);
            stop_requested_ = true;
            // Taking the thread out under the lock means a second stop finds nothing to join, and
            // later requests return early on stop_requested_.
            worker = std::move(worker_);
        }
        if (dependencies_.cancel_fetch) {
            try {
                // Cancels a fetch in progress so that the join does not wait for the network.
                dependencies_.cancel_fetch();
            } catch (...) {
            }
        }
        wake_.notify_all();
        if (worker.joinable()) {
            worker.join();
        }
    } catch (...) {
    }
}

} // namespace vtc
